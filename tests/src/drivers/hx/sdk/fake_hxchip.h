// A recording chip for the unit tests of the driver core: command objects that take the
// place of ScanCommand() and DriverCommand(), record every device operation they replace
// in order, and whose test scans write an image that the test chooses. Nothing reaches a
// controller; every other chip operation stays the chip layer's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hxchipif.h"

namespace fakechip {

struct Call {
  std::string op;
  int arg = 0;
  uint8_t lineOutput = 0;  // m_bLineOutput when the operation ran
  int balance[3] = {0, 0, 0};
};

// Every operation since the last Reset.
extern std::vector<Call> calls;
// Fills the test-scan image (pixels x lines, 8-bit R, G, B) for a TestScanBlack call; the
// argument counts the test scans since the last Reset, from 0.
extern std::function<void(int scan, std::vector<uint8_t> &rgb, int pixels, int lines)> testScanImage;

// Installs the recording objects (fresh ones) and clears the record.
void Reset();
// Gives the library's own command objects back.
void Uninstall();
std::vector<std::string> Ops();

}  // namespace fakechip
