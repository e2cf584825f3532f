// What the ZM41QK library adds to the shared core: its command set, the library-wide
// values its dispatcher and procedures share, the device state of its scanner object
// that the reference object does not keep, and the request steps its handlers share.
#pragma once

#include <cstdint>
#include <vector>

#include "commandtable.h"
#include "scannerdevice.h"

namespace zm41qk {

// 1 while the driver itself runs the current scan as a multi-exposure sequence; the
// dispatcher clears it after every scan command (19 and 32).
extern uint32_t multiExposureRun;

// The current transport's last error word, 0 without a transport.
LastErrorCode TransportErrorWord();

// The per-scan tables of the scan width: gains and dark levels by channel R, G, B, IR.
struct ScanTables {
  std::vector<float> gain[4];
  std::vector<uint16_t> dark[4];
};

// The tables of one calibration class (normal, or high resolution), P entries each; the
// line mask (high resolution only) has one byte per sensor line of the holder height.
struct CalibrationClass {
  uint32_t allocated = 0;
  std::vector<uint16_t> dark[4];
  std::vector<float> gain[4];
  std::vector<uint8_t> pixelMask;
  std::vector<uint8_t> lineMask;
};

// The scanner object's ZM41QK members and the library-wide flags beside it.
struct DeviceState {
  uint32_t sensorFlag = 1;  // status byte 12 is 1 (the second sensor type)
  uint16_t maxResolution = 7200;
  uint32_t singleResolution = 0;   // models 72 and 91
  uint32_t reversedTransport = 0;  // models 72 and 91: frame steps and X mirrored
  uint32_t holderPresent = 0;      // status byte 6 low three bits were 5
  uint32_t inquiryModeBit = 0;
  uint8_t calibrationSkipMask = 0xF7;
  uint32_t multiExposure = 0;  // the current scan takes high and low exposures
  uint8_t exposureCount = 3;
  float firmwareVersion = 1.0f;
  uint8_t newDram = 0;
  uint8_t savedFrameIndex = 0;
  uint32_t singleFrameHolderMode = 0;  // of the scan engine
  // Library-wide.
  uint32_t holderVariant = 0;         // status byte 6 bit 2 at the last status command asking for it
  uint16_t storedFocus[2] = {1, 1};   // by holder variant; the auto-focus pass writes them
  uint32_t limit3600 = 1;             // sensors without dark-level tables
  uint32_t factoryTest = 0;           // the factory tool was found in the current folder
  uint32_t skipHolderBack = 0;        // set by a D-min alignment, consumed by command 26
  uint32_t firstVariantStepDone = 0;  // the one film step on the first variant holder
  uint32_t firmwareLetterFlag = 1;    // inquiry byte 144 was 'F' when the transport handed it out
  const char *caption = "";           // of the library's message boxes

  // Scan set-up (scansetup.cpp).
  uint32_t scanArea[4] = {};                   // x1, y1, x2, y2 in firmware pixels
  uint16_t secondTriple[3] = {100, 100, 100};  // stored by the scan passes
  float expoRate[3] = {1.0f, 1.0f, 1.0f};
  float constant[3] = {1.0f, 1.0f, 1.0f};
  uint32_t calibrationDue = 0;
  uint32_t calibrationDueEngine = 0;  // its companion that the scan engine reads
  uint32_t calibratedNormal = 0, calibratedHigh = 0;
  uint32_t dumpSuppress = 0;
  uint8_t filmTypeByte = 0;        // of the scan engine
  uint32_t resultMerge = 0;        // of the scan engine
  uint32_t focusScan = 0;          // set while the auto-focus pass reads its strip
  float readImageTime = 755.127f;  // ms for readImageSize bytes, measured by the calibration read
  int32_t readImageSize = 0x80000;
  uint16_t scanImageWidth = 0, scanImageHeight = 0, highResHeight = 0;
  uint32_t linesPerBlock = 0;
  ScanTables scanTables;
  // Calibration classes (their tables filled by the calibration of a pass); calPixels is
  // P as the class uses it, tablePixels the table entry's, calLines L.
  uint16_t calPixels = 0, tablePixels = 0, calLines = 0;
  uint8_t calBitDepth = 0;
  uint16_t badPixels[5] = {};  // library-wide; 0 marks a free entry
  uint32_t transferTimed = 0;  // the calibration read timed the transfer (once a load)
  CalibrationClass normalClass, highClass;
  // Running line indexes of the high-resolution line removal, restarted by each
  // image-information read.
  uint32_t keepCountIndex = 0, keepCopyIndex = 0;
  // Library-wide.
  uint16_t minTime = 0;        // the firmware's minimum integration time
  uint32_t singleBracket = 0;  // the bracket scan takes the high exposure only
  uint32_t controlBitsReadOnce = 0;

  // Model log (modellog.cpp).
  int32_t dumpCounter = 1;
};
// The library's one device state.
inline DeviceState &State() {
  static DeviceState state;
  return state;
}
// Back to the values of a freshly loaded library (for the tests).
void ResetState();

// Model codes.
constexpr uint16_t kModel44 = ',';
constexpr uint16_t kModel49 = '1';
constexpr uint16_t kModel72 = 'H';
constexpr uint16_t kModel91 = '[';
inline bool Is5000DpiModel(uint16_t code) {
  return code == kModel72 || code == kModel91;
}

// The 13-byte status record.
constexpr uint32_t kStatusLength = 13;
constexpr int kStatusFrameIndex = 2;
constexpr int kStatusFrameCount = 4;
constexpr int kStatusLoading = 5;
constexpr int kStatusHolder = 6;
constexpr int kStatusLoadRequest = 8;
constexpr int kStatusSensor = 12;
constexpr uint8_t kHolderTypeMask = 0x07;
constexpr uint8_t kHolderWithTransport = 5;
constexpr uint8_t kHolderVariantBit = 0x04;
constexpr uint8_t kHolderEndBit = 0x20;

// Holder-control functions of vendor request 0xD1.
constexpr uint8_t kHolderStep0 = 0, kHolderStep1 = 1;
constexpr uint8_t kHolderEject = 2, kHolderEjectSide1 = 3;
constexpr uint8_t kHolderFrames = 4, kHolderFramesBack = 5;
constexpr uint8_t kHolderFocus = 16;
constexpr uint8_t kHolderReset = 64;
constexpr uint8_t kHolderSetIndex = 128;

// Request steps the handlers share.
// Waits 100 ms and reads the 13-byte status; the request result.
inline int GetScannerStatus13(CScannerDevice &s, uint8_t status[kStatusLength]) {
  return s.ReadStatusRecord(status, kStatusLength);
}
// The steps the ZT71 library shares (sharedcommands.cpp), besides the find of commands 3
// and 4 (the object's interface kinds, a transport made for each try) and the error word.
// TEST UNIT READY until the scanner neither is busy nor reports becoming ready.
void TestUnitReady(CScannerDevice &s);
// One holder-control request {function, value, 0}; the request result.
int SendHolderControl(CScannerDevice &s, uint8_t function, uint16_t value);
// The scan engine's focus step (devicecommands.cpp).
int MoveFocus(CScannerDevice &s, uint16_t position);
// The film-load wait (filmtransport.cpp): 1 when the film is loaded, 0 when a status read
// fails or the scanner keeps loading beyond the longest ready wait
// (scsi::kScannerReadyLongestMs).
int WaitFilmLoaded(CScannerDevice &s);

}  // namespace zm41qk

// The library's command set, row for row (dispatch.cpp).
extern const CommandTable<CScannerDevice> kZM41QKCommands;
