// The ZM41QK model log: command 47 names its folder (or switches it off), every write
// opens the model's log file for appending and closes it again, and the scan engine and
// the strategy add their records: the settings of each pass, the firmware calibration
// state and the scan parameters, the result of a pass and the calibration tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "scannerdevice.h"

namespace zm41qk {

// The settings record of a pass; the first one of a library load empties the log and
// writes its header.
void DumpScanSettings(CScannerDevice &s, const ScanBlock &block);
// Kind 1: the 123-byte firmware calibration block (the log stays open for kind 2);
// kind 2: the scan parameter block.
void DumpStrategyBlocks(CScannerDevice &s, int kind, const uint8_t *block);
// The image size of the pass, the transport's error word and the infrared state.
void DumpScanResult(CScannerDevice &s);
// One line per pixel of the four tables into an open file.
void DumpShadingTable(std::FILE *file, uint32_t pixels, const uint16_t *r, const uint16_t *g,
                      const uint16_t *b, const uint16_t *ir);
// A file of the log folder (the calibration tables), or an empty path while the log is off.
std::filesystem::path LogFolderFile(const CScannerDevice &s, const char *name);

}  // namespace zm41qk
