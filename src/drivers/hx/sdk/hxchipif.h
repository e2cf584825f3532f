// What the HX driver core uses of the chip layer: the chip command objects ScanCommand
// (scanner procedures) and DriverCommand (command handlers) of hxcommand.h, the
// scan-state record m_ScanInfo and the chip-layer values the scanner procedures read.
#pragma once

#include <cstddef>
#include <cstdint>

// Path buffers of the chip layer, in characters.
constexpr size_t kHXPathChars = 260;

// The chip command object and its scan-state record are the chip layer's own.
#include "hxcommand.h"

// The driver core's view of the scan-state record, which lives in AsicState.
extern HXScanInfo &m_ScanInfo;

// Chip-layer state used by the scanner procedures.
extern char (&g_szChipDataFolder)[kHXPathChars];    // narrow data folder: AsicState.dataFolder
extern char16_t g_wszChipDataFolder[kHXPathChars];  // its wide copy
extern int g_iChipModelCode;
extern uint8_t g_bStepLogWritten;  // the step log has a line in this library's life

// Vendor id, product id and device release read from the device descriptor.
uint16_t ChipUsbVendorId();
uint16_t ChipUsbProductId();
uint16_t ChipUsbDeviceRelease();
