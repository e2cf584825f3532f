// ZK58's exposure records: the factory commands 1008 and 1009 on the scanner's exposure
// record and the table read of 1025. The record writer is the older line's
// (exposurewrite.cpp).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "cusbinterface.h"
#include "driverglobals.h"
#include "imageread.h"
#include "msgbox.h"
#include "scannerdevice.h"
#include "scsirequest.h"

namespace {

// The exposure record's reply (0xD7, 103 bytes) against the ExposureLimitsBlock.
constexpr int kReplyColour = 60;    // 16 bytes: block bytes 0 to 15
// The last of the 16 colour bytes (60 + 15), so the block copy brings it along in record form.
constexpr int kReplyMode = 75;      // block byte 15
constexpr int kReplyInfrared = 98;  // 5 bytes: block bytes 18 to 22
constexpr uint32_t kColourBytes = 16;
constexpr uint32_t kInfraredBytes = 5;
constexpr int kBlockInfrared = 18;

constexpr uint16_t kShortestIntegration = 4100;
constexpr uint8_t kGainIndexReadLimit = 64;
constexpr uint8_t kGainIndexWriteLimit = 60;
constexpr uint8_t kGainIndexFallback = 10;
constexpr uint8_t kInfraredDefault = 15;  // converter setting and gain index
constexpr uint8_t kRecordModeFirst = 5;   // record modes 5, 6, 7 are block modes 1, 2, 3
constexpr uint8_t kBlockModeLast = 3;

constexpr const char *kOldFirmwareText =
    "Your firmware is old , please download new firmware and update it .";

// Table read (1025): the calibration geometry table, 6-byte entries from byte 8.
constexpr uint32_t kTableLength = 128;
constexpr int kTableFirstEntry = 8;
constexpr int kTableEntryLength = 6;
constexpr int kTableEntries = 8;

// Only lifts short times: 3000 becomes 4100, 5000 stays.
void RaiseIntegrationTimes(ExposureLimitsBlock *b) {
  for (int k = 0; k < 3; ++k)
    b->integrationTimeLow[k] = std::max(b->integrationTimeLow[k], kShortestIntegration);
  b->irIntegrationTime = std::max(b->irIntegrationTime, kShortestIntegration);
}

}  // namespace

int CScannerDevice::ReadExposureRecord(uint8_t reply[103]) {
  return VendorRead(scsi::kReadExposure, 0, reply, scsi::kExposureRecordLength);
}

// Copies the record's bytes into the block first and then corrects them in place, so the fixed
// values below must come after both copies. On a failed read the block is left untouched.
int CScannerDevice::GetExposureLimits(ExposureLimitsBlock *block) {
  uint8_t reply[scsi::kExposureRecordLength] = {};
  if (!ReadExposureRecord(reply)) return 0;
  uint8_t *b = reinterpret_cast<uint8_t *>(block);
  std::memcpy(b, reply + kReplyColour, kColourBytes);
  std::memcpy(b + kBlockInfrared, reply + kReplyInfrared, kInfraredBytes);
  RaiseIntegrationTimes(block);
  for (uint8_t &g : block->gainIndex) {
    // An index above the limit is replaced, not clamped: 64 passes, 65 becomes 10.
    if (g > kGainIndexReadLimit) g = kGainIndexFallback;
  }
  const uint8_t mode = reply[kReplyMode];
  // Record mode 5 gives 1 and 6 gives 2; any other value, not just 7, gives 3.
  block->mode = mode == kRecordModeFirst ? 1 : mode == kRecordModeFirst + 1 ? 2 : 3;
  block->minIntegrationTime = 0;
  // The infrared time, converter setting and gain index are reported as fixed values whatever the
  // record held.
  block->irIntegrationTime = kShortestIntegration;
  block->irAdcSetting = kInfraredDefault;
  block->reserved2 = 0;
  block->irGainIndex = kInfraredDefault;
  // Clears the block from the high time words to its end, so nothing the caller had there is
  // returned as a reading.
  std::memset(b + offsetof(ExposureLimitsBlock, integrationTimeHigh), 0,
              sizeof(ExposureLimitsBlock) - offsetof(ExposureLimitsBlock, integrationTimeHigh));
  return 1;
}

// Block modes 1 to 3 only fill m_StoredExposure and leave the caller's block and the scanner's
// record alone. Any other mode corrects the caller's block in place and writes it to the scanner
// at once.
int CScannerDevice::SetExposureLimits(ExposureLimitsBlock *block) {
  if (block->mode >= 1 && block->mode <= kBlockModeLast) {
    m_StoredExposure = *block;
    RaiseIntegrationTimes(&m_StoredExposure);
    // Clamped here but replaced in the write path below: an index of 62 is stored as 60, yet
    // written as 10.
    for (uint8_t &g : m_StoredExposure.gainIndex) g = std::min(g, kGainIndexWriteLimit);
    // Block modes 1, 2, 3 are stored as record modes 5, 6, 7.
    m_StoredExposure.mode = static_cast<uint8_t>(block->mode + kRecordModeFirst - 1);
    return 1;
  }
  RaiseIntegrationTimes(block);
  for (uint8_t &g : block->gainIndex) {
    if (g > kGainIndexWriteLimit) g = kGainIndexFallback;
  }
  if (WriteExposureRecord(block)) return 1;
  tavro::msgbox::Show(kOldFirmwareText, "", tavro::msgbox::kOk | tavro::msgbox::kTopmost);
  return 0;
}

// Returns the 16-bit word, low byte first, from the first entry whose leading byte is 0. If entry
// 2 is that one, it starts at byte 20 and the word is in bytes 24 and 25.
int CScannerDevice::ReadTable128(uint16_t *value) {
  uint8_t table[kTableLength] = {};
  if (!ReadCalibrationTable(table, false)) return 0;
  int entry = 0;
  while (entry < kTableEntries && table[kTableFirstEntry + entry * kTableEntryLength] != 0) ++entry;
  // When all eight entries are in use, entry is 8 and this points to byte 56, just past them but
  // still within the 128 bytes read.
  const uint8_t *e = table + kTableFirstEntry + entry * kTableEntryLength;
  *value = static_cast<uint16_t>(e[4] | e[5] << 8);
  return 1;
}
