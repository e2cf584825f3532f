// The carriage and raw-scan requests every older-line library sends the same way: the
// motor moves of command 1001, the raw scan start of 1006 and the carriage home of 1007.
// A failed move leaves the scanner's error word (a carriage-move word, or "becoming
// ready") in the transport for command 18.
#include <cstring>

#include "scannerdevice.h"
#include "scsirequest.h"

namespace {

constexpr uint32_t kMoveRecordLength = 5;
constexpr uint8_t kMoveModeFirst = 4;  // kind 0 to 3 give move modes 4 to 7
constexpr uint8_t kMoveKindLast = 3;
constexpr uint8_t kMoveKindWithValues = 1;  // kinds 0 and 1 carry the block's values
constexpr uint8_t kMoveModeCarriageHome = 8;

void PutU16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

int CScannerDevice::MotorMove(const MotorMoveBlock *block) {
  if (block->kind > kMoveKindLast) return 0;
  uint8_t record[kMoveRecordLength] = {static_cast<uint8_t>(kMoveModeFirst + block->kind), 0, 0, 0, 0};
  if (block->kind <= kMoveKindWithValues) {
    PutU16(record + 1, static_cast<uint16_t>(block->second));
    PutU16(record + 3, static_cast<uint16_t>(block->first));
  }
  return VendorWrite(scsi::kCarriageMove, 0, record, sizeof record);
}

int CScannerDevice::StartScanRaw() {
  return VendorNoData(scsi::kScan, 0, 0);
}

int CScannerDevice::CarriageHome() {
  const uint8_t record[kMoveRecordLength] = {kMoveModeCarriageHome, 0, 0, 0, 0};
  return VendorWrite(scsi::kCarriageMove, 0, record, sizeof record);
}
