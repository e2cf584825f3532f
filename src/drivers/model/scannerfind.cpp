// Finding the scanner (commands 3 and 4), the error word (18) and the commands that read
// or write a value stored in the scanner (49, 50, 46, 1017, 1018, 1022, 1023, 1026, 1027,
// 1034, 1035). A find uses a transport object of
// its own and deletes it again, so after any find the driver holds no transport.
#include <cstring>
#include <memory>

#include "cusbinterface.h"
#include "scannerdevice.h"
#include "scsirequest.h"

namespace {

constexpr size_t kDescNoDevice = 36;
constexpr uint8_t kClearSubE804 = 4;

void SetNoDevice(ScannerDescriptor *desc, uint32_t flag) {
  reinterpret_cast<uint8_t *>(desc)[kDescNoDevice] = static_cast<uint8_t>(flag);
}

}  // namespace

void DeleteTransport() {
  m_Aspiemu.reset();
}

int CScannerDevice::FindFirstScanner(ScannerDescriptor *desc) {
  m_FindIndex = 0;
  m_bFindExhausted = 0;
  DeleteTransport();
  int result = std::make_unique<CUSBInterface>()->OpenScannerByIndex(0, desc);
  SetNoDevice(desc, m_bFindExhausted);
  if (result == 1) return result;
  m_bFindExhausted = 1;
  return 0;
}

int CScannerDevice::FindNextScanner(ScannerDescriptor *desc) {
  DeleteTransport();
  ++m_FindIndex;
  if (m_bFindExhausted) return 0;
  int result = std::make_unique<CUSBInterface>()->OpenScannerByIndex(static_cast<int>(m_FindIndex), desc);
  if (result != 1) {
    m_bFindExhausted = 1;
    --m_FindIndex;
  }
  SetNoDevice(desc, m_bFindExhausted);
  return result;
}

LastErrorCode CScannerDevice::GetLastError() {
  return m_Aspiemu ? m_Aspiemu->GetLastErrorCode() : 0;
}

int CScannerDevice::GetInfoBlock(uint8_t *block) {
  return VendorRead(scsi::kInfoBlock, scsi::kGet, block, scsi::kInfoBlockLength);
}

int CScannerDevice::SetInfoBlock(const uint8_t *block) {
  return VendorWrite(scsi::kInfoBlock, scsi::kSet, block, scsi::kInfoBlockLength);
}

int CScannerDevice::GetStoredModelCode(uint8_t *code) {
  return VendorRead(scsi::kStoredModelCode, scsi::kGet, code, scsi::kWordLength);
}

int CScannerDevice::SetStoredModelCode(uint16_t code) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
  return VendorWrite(scsi::kStoredModelCode, scsi::kSet, bytes, sizeof bytes);
}

int CScannerDevice::GetParamBlock10(uint8_t *block) {
  return VendorRead(scsi::kParamBlock, scsi::kGet, block, scsi::kParamBlockLength);
}

int CScannerDevice::SetParamBlock10(const uint8_t *block) {
  return VendorWrite(scsi::kParamBlock, scsi::kSet, block, scsi::kParamBlockLength);
}

int CScannerDevice::GetOptionWord(uint8_t *word) {
  return VendorRead(scsi::kOptionWord, scsi::kGet, word, scsi::kWordLength);
}

int CScannerDevice::SetOptionWord(uint16_t word) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
  return VendorWrite(scsi::kOptionWord, scsi::kSet, bytes, sizeof bytes);
}

int CScannerDevice::SetWordF5(uint16_t word) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
  return VendorWrite(scsi::kWordF5, 0, bytes, sizeof bytes);
}

int CScannerDevice::VendorF6() {
  const uint8_t zeros[2] = {0, 0};
  return VendorWrite(scsi::kVendorF6, 0, zeros, sizeof zeros);
}

int CScannerDevice::VendorE804() {
  return VendorNoData(scsi::kClearCounter, kClearSubE804);
}
