// ZT71's handlers whose scanner work is not built yet: each one fails (0) and the caller
// then reads the error word through command 18. The entries are grouped by the routine
// group that will own them; each group's file takes its entries when it is built.
#include "scannerdevice.h"
#include "zt71.h"

// USB interface and image read (usbinterface.cpp): the library's own transport. Until it
// is built no transport object exists, so a request fails, the error word is 0 and there
// is nothing to delete.
int SendToTransport(SrbRequest *) {
  return 0;
}
void DeleteTransport() {}
LastErrorCode zt71::TransportErrorWord() {
  return 0;
}

// Scanner object, find, open, inquiry and status (scannerobject.cpp). Without the find,
// commands 3 and 4 answer "no scanner" and leave the descriptor alone.
int CScannerDevice::FindFirstScanner(ScannerDescriptor *) {
  return 0;
}
int CScannerDevice::FindNextScanner(ScannerDescriptor *) {
  return 0;
}
int CScannerDevice::OpenScanner(ScannerDescriptor *) {
  return 0;
}
int CScannerDevice::GetInquiryData(InquiryBlock *) {
  return 0;
}
int CScannerDevice::GetScannerStatus(ScannerStatusBlock *) {
  return 0;
}

// Device commands (devicecommands.cpp): firmware (the download then closes the device),
// film transport, focus position, multi-sample, capability, reset, exposure limits,
// parameter block, vendor 0xF4 and the motor move.
int CScannerDevice::UpdateFirmware(FirmwareRequest *) {
  return 0;
}
int CScannerDevice::FilmEject(const uint16_t *) {
  return 0;
}
int CScannerDevice::FilmMoveFrame(const uint16_t *) {
  return 0;
}
int CScannerDevice::FilmMoveStep(const uint16_t *) {
  return 0;
}
int CScannerDevice::FilmMoveCheck(const uint16_t *) {
  return 0;
}
int CScannerDevice::GetFilmIndex(int32_t *) {
  return 0;
}
int CScannerDevice::GetFrameCount(int32_t *) {
  return 0;
}
int CScannerDevice::GetFocusPosition(int32_t *) {
  return 0;
}
int CScannerDevice::SetMultiSample(uint8_t) {
  return 0;
}
int CScannerDevice::GetFunctionInfo(FunctionInfoBlock *) {
  return 0;
}
int CScannerDevice::Reset() {
  return 0;
}
int CScannerDevice::GetExposureLimits(ExposureLimitsBlock *) {
  return 0;
}
int CScannerDevice::DumpExposureLimits(ExposureLimitsBlock *) {
  return 0;
}
int CScannerDevice::SetParamBlock10(const uint8_t *) {
  return 0;
}
int CScannerDevice::GetParamBlock10(uint8_t *) {
  return 0;
}
int CScannerDevice::VendorF4Off() {
  return 0;
}
int CScannerDevice::VendorF4On() {
  return 0;
}
int CScannerDevice::MotorMoveEx(const uint8_t *) {
  return 0;
}

// The ZM41QK device commands this library carries unchanged: holder byte, film index,
// focus moves and counters (with the ZM41QK device commands).
int CScannerDevice::GetHolderByte(int *) {
  return 0;
}
int CScannerDevice::SetFilmIndex(int32_t) {
  return 0;
}
int CScannerDevice::FocusHome() {
  return 0;
}
int CScannerDevice::FocusGoto() {
  return 0;
}
int CScannerDevice::GetScanCounter(uint32_t *) {
  return 0;
}
int CScannerDevice::GetCounter2(uint32_t *) {
  return 0;
}
int CScannerDevice::GetCounter3(uint32_t *) {
  return 0;
}
int CScannerDevice::ClearScanCounter() {
  return 0;
}
int CScannerDevice::ClearCounter2() {
  return 0;
}
int CScannerDevice::ClearCounter3() {
  return 0;
}
int CScannerDevice::ClearCounter0() {
  return 0;
}
int CScannerDevice::SetScanCounter(uint32_t) {
  return 0;
}

// Calibration, scan strategy and logs (calibration.cpp): the model log and the shading
// data read with this library's shading split.
int CScannerDevice::SetLogFolder(const char *) {
  return 0;
}
int CScannerDevice::ReadShadingData(void *) {
  return 0;
}

// Scan command and single scan pass (scan.cpp), with the calibration information read
// of commands 1002 and 1019 on this library's calibration-information request.
int CScannerDevice::Scan(ScanBlock *) {
  return 0;
}
int CScannerDevice::ReadCalibrationInfo(int) {
  return 0;
}

// The reference table read of command 1025, built with ZK58's exposure records
// (exposurerecords.cpp).
int CScannerDevice::ReadTable128(uint16_t *) {
  return 0;
}
