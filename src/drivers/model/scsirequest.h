// The scanner's command set as the reference driver uses it: the 6-byte command block
// (opcode, sub-code, 24-bit big-endian length in bytes 2 to 4, a zero byte) and the
// opcodes with their sub-codes and lengths. The request functions themselves are methods
// of the scanner object (scsirequest.cpp).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "scannerio.h"

// Builds a command block: opcode, sub-code, length in bytes 2 to 4.
void MakeCDB(uint8_t cdb[6], uint8_t opcode, uint8_t sub, uint32_t length);
// Stores the length big-endian in bytes 2 to 4.
void PutCDBLength24(uint8_t cdb[6], uint32_t length);

namespace scsi {

// Standard SCSI-style opcodes.
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kRead6 = 0x08;
constexpr uint8_t kWrite6 = 0x0A;
constexpr uint8_t kImageInformation = 0x0F;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSelect = 0x15;
constexpr uint8_t kControlBits = 0x18;
constexpr uint8_t kScan = 0x1B;
constexpr uint8_t kRead10 = 0x28;

// Vendor opcodes.
constexpr uint8_t kHolderState = 0xD0;       // in 4
constexpr uint8_t kFocusHolder = 0xD1;       // out 4
constexpr uint8_t kHolderBack = 0xD2;        // out 4
constexpr uint8_t kReadExposure = 0xD7;      // in 103
constexpr uint8_t kFirmwareFallback = 0xDB;  // out 0xFE00
constexpr uint8_t kWriteExposure = 0xDC;     // out 29 or 53
constexpr uint8_t kStatusRecord = 0xDD;      // in 18
constexpr uint8_t kCarriageMove = 0xDF;      // out 5
constexpr uint8_t kShadingData = 0xE0;       // in
constexpr uint8_t kCalibrationInfo = 0xE1;   // no data, byte 4 = 0 or 1
constexpr uint8_t kHolderByte = 0xE2;        // in 1
constexpr uint8_t kSetCounter = 0xE3;        // sub 2, out 4
constexpr uint8_t kFirmwareBlock = 0xE5;     // out 0xFE00
constexpr uint8_t kReadCounter = 0xE7;       // sub 1 to 3, in 4
constexpr uint8_t kClearCounter = 0xE8;      // sub 0 to 4, no data
constexpr uint8_t kStoredModelCode = 0xE9;   // GET in 2 / SET out 2
constexpr uint8_t kInfoBlock = 0xEA;         // GET in 14 / SET out 14
constexpr uint8_t kDefectList = 0xEB;        // out, length in bytes 3 and 4
constexpr uint8_t kParamRecord = 0xEC;       // in 21
constexpr uint8_t kParamBlock = 0xED;        // GET in 10 / SET out 10
constexpr uint8_t kOptionWord = 0xEF;        // GET in 2 / SET out 2
constexpr uint8_t kReadyWait = 0xF2;         // no data, byte 4 = 6
constexpr uint8_t kVendorF4 = 0xF4;          // in, byte 2 a selector
constexpr uint8_t kWordF5 = 0xF5;            // out 2
constexpr uint8_t kVendorF6 = 0xF6;          // out 2

// Sub-codes of the vendor opcodes that read or write a value.
constexpr uint8_t kGet = 1;
constexpr uint8_t kSet = 2;

// Lengths.
constexpr uint32_t kInquiryLength = 164;
constexpr uint32_t kStatusLength = 18;
constexpr uint32_t kSenseLength = 14;
constexpr uint32_t kExposureRecordLength = 103;
constexpr uint32_t kParamRecordLength = 21;
constexpr uint32_t kInfoBlockLength = 14;
constexpr uint32_t kParamBlockLength = 10;
constexpr uint32_t kCounterLength = 4;
constexpr uint32_t kWordLength = 2;

// Typed records of WRITE(6): type, 0, length of the rest (uint16 LE), the rest.
constexpr uint8_t kRecordExposure = 0x13;
constexpr uint8_t kRecordHighlightShadow = 0x14;
constexpr uint8_t kRecordMultiSample = 0x17;
constexpr uint8_t kRecordSelector = 0x95;
constexpr uint8_t kChannelRed = 2;
constexpr uint8_t kChannelGreen = 4;
constexpr uint8_t kChannelBlue = 8;

// Error words the procedures act on: the scanner is becoming ready (sense 02/04/01), and
// the transport itself failed.
constexpr uint32_t kErrorBecomingReady = kErrBecomingReady;
constexpr uint32_t kErrorTransportFailure = 0xFFFFFFFF;
// The word the ZM41QK and ZT71 drivers store for command 18 when a calibration fails on
// the data the scanner sent (lines of the wrong count or tag, a geometry that cannot be
// read): vendor-specific sense key 9, as the word of a missing film holder.
constexpr uint32_t kErrorCalibrationFailed = kErrCalibrationFailed;

// The longest the driver waits for a scanner that keeps reporting its lamp warming up or
// keeps answering "becoming ready": ten minutes, far beyond any real warm-up. A wait that
// reaches it ends as a failure with its reason in the model log.
constexpr uint32_t kScannerReadyLongestMs = 600000;
// The status command is the program's poll, not a step that needs the scanner ready: it
// gives a scanner still becoming ready this long, then fails with that error word, and the
// poller asks again after its pause. A poll that held the scanner for minutes would hold
// the program's start and close with it.
constexpr uint32_t kStatusBecomingReadyLongestMs = 10000;

// Scanner status byte of a busy scanner.
constexpr uint8_t kStatusBusy = 8;

// Inquiry data.
constexpr int kInqRevision = 32;
constexpr int kInqMaxResolution = 36;
constexpr int kInqFirmware = 96;
constexpr int kInqModeBits = 100;
constexpr int kInqShadowLimit = 102;
constexpr int kInqModelCode = 116;
constexpr int kInqSignature = 120;
constexpr int kInqResolutions = 132;
constexpr int kInqResolutionEntries = 20;
// The little-endian u16 of a record or the inquiry data at p.
inline uint16_t U16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// True when the inquiry data carry the maker signature "ZEL" at bytes 120 to 122.
bool HasMakerSignature(const uint8_t *inquiry);
// Writes a resolution list into the inquiry data's 20 two-byte entries at byte 132 (low
// byte first), the entries past the list cleared.
void PutResolutionList(uint8_t *inquiry, std::initializer_list<uint16_t> list);

}  // namespace scsi
