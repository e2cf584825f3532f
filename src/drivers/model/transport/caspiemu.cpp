/*
 * Supplies an empty body for every transport operation, so that the base class can be instantiated
 * and a derived transport needs to override only what it supports. Operations that return a value
 * return 0, and none writes through its pointer arguments, so callers must initialise their
 * outputs beforehand. No call depends on an earlier one, since nothing is stored apart from the
 * type field.
 */
#include "caspiemu.h"

CAspiemu::~CAspiemu() {
  m_Type = 0;
}
int CAspiemu::fnSendASPI32Command(SrbRequest *) {
  return 0;
}
void CAspiemu::FindScanner(int *) {}
int CAspiemu::OpenScannerByIndex(int, ScannerDescriptor *) {
  return 0;
}
int CAspiemu::OpenDevice(ScannerDescriptor *) {
  return 0;
}
// A word of 0 makes GetScannerStatus give up after its second failed read in a row.
uint32_t CAspiemu::GetLastErrorCode() {
  return 0;
}
void CAspiemu::SetLastErrorCode(uint32_t) {}
void CAspiemu::OpenReadImageRoutine(int32_t, int32_t, int32_t, uint8_t, int32_t, int32_t) {}
void CAspiemu::CloseReadImageRoutine() {}
void CAspiemu::AbortScan() {}
int CAspiemu::Get1BlockImage(uint8_t **, int32_t *) {
  return 0;
}
void CAspiemu::LoadChannelTables1(const uint16_t *, const uint16_t *, const uint16_t *, const uint16_t *,
                                  uint16_t) {}
void CAspiemu::LoadChannelTables2(const uint16_t *, const uint16_t *, const uint16_t *, const uint16_t *,
                                  uint16_t) {}
void CAspiemu::LoadChannelTables3(const uint16_t *, const uint16_t *, const uint16_t *, const uint16_t *,
                                  uint16_t) {}
void CAspiemu::CompactChannelTables1(const uint8_t *, uint16_t, uint16_t, float, float, float) {}
void CAspiemu::CompactChannelTables2(const uint8_t *, uint16_t, uint16_t) {}
void CAspiemu::CompactChannelTables3(const uint8_t *, uint16_t, uint16_t) {}
void CAspiemu::SetSampleMask(int, int, int) {}
void CAspiemu::LoadGammaTables(const uint16_t *, const uint16_t *, const uint16_t *, int, int, int) {}
void CAspiemu::CloseDevice() {}
void CAspiemu::SetTransferParams(uint8_t, uint16_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void CAspiemu::IsHighSpeed(int *) {}
void CAspiemu::GetInquiryData(InquiryBlock *) {}
void CAspiemu::Nop() {}
void CAspiemu::LoadOffsetTables(const uint32_t *, const uint32_t *, const uint32_t *, uint16_t) {}
void CAspiemu::CompactOffsetTables(const uint8_t *, uint16_t, uint16_t) {}
// The counter code takes 0 as failure, so GetScanCounter on model '0' reports 0 with a value of 0.
int CAspiemu::RegisterOp(int, int, uint32_t *) {
  return 0;
}
