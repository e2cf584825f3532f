// The commands that read or write a value stored in the scanner (49, 50, 46, 1017, 1018,
// 1026, 1027, 1033, 1034, 1035): every older-line library that serves one of them sends
// the same request for it.
#include <cstdint>

#include "scannerdevice.h"
#include "scsirequest.h"

namespace {

// Goes out under the same command as the counter clears, which use sub-codes 0 to 3.
constexpr uint8_t kClearSubE804 = 4;

}  // namespace

// The caller's buffer must hold kInfoBlockLength bytes; no length is passed in to check it
// against.
int CScannerDevice::GetInfoBlock(uint8_t *block) {
  return VendorRead(scsi::kInfoBlock, scsi::kGet, block, scsi::kInfoBlockLength);
}

int CScannerDevice::SetInfoBlock(const uint8_t *block) {
  return VendorWrite(scsi::kInfoBlock, scsi::kSet, block, scsi::kInfoBlockLength);
}

int CScannerDevice::GetStoredModelCode(uint8_t *code) {
  return VendorRead(scsi::kStoredModelCode, scsi::kGet, code, scsi::kWordLength);
}

// The word is split by hand, low byte first, so the host's byte order does not matter: 0x0130 is
// sent as 0x30, 0x01.
int CScannerDevice::SetStoredModelCode(uint16_t code) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
  return VendorWrite(scsi::kStoredModelCode, scsi::kSet, bytes, sizeof bytes);
}

int CScannerDevice::GetOptionWord(uint8_t *word) {
  return VendorRead(scsi::kOptionWord, scsi::kGet, word, scsi::kWordLength);
}

int CScannerDevice::SetOptionWord(uint16_t word) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
  return VendorWrite(scsi::kOptionWord, scsi::kSet, bytes, sizeof bytes);
}

// Sends sub-code 0, not kSet as the other word setters do.
int CScannerDevice::SetWordF5(uint16_t word) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
  return VendorWrite(scsi::kWordF5, 0, bytes, sizeof bytes);
}

// The request carries two zero bytes as data, unlike VendorE804, which has no data stage.
int CScannerDevice::VendorF6() {
  const uint8_t zeros[2] = {0, 0};
  return VendorWrite(scsi::kVendorF6, 0, zeros, sizeof zeros);
}

int CScannerDevice::VendorE804() {
  return VendorNoData(scsi::kClearCounter, kClearSubE804);
}

// Kept as a separate entry point, but the request is identical to SetWordF5.
int CScannerDevice::SetWordF5Alt(uint16_t word) {
  return SetWordF5(word);
}
