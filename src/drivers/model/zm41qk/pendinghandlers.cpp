// ZM41QK's handlers whose scanner work is not built yet: each one fails (0) and the
// caller then reads the error word through command 18. The entries are grouped by the
// routine group that will own them; each group's file takes its entries when it is
// built.
#include "scannerdevice.h"
#include "zm41qk.h"

// USB interface (usbinterface.cpp): the library's own transport. Until it is built no
// transport object exists, so a request fails, the error word is 0 and there is nothing
// to delete.
int SendToTransport(SrbRequest *) {
  return 0;
}
void DeleteTransport() {}
LastErrorCode zm41qk::TransportErrorWord() {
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

// Device commands (devicecommands.cpp): firmware, focus, holder, capability, model codes,
// counters, exposure limits, vendor words and motor moves.
int CScannerDevice::UpdateFirmware(FirmwareRequest *) {
  return 0;
}
int CScannerDevice::GetFocusPosition(int32_t *) {
  return 0;
}
int CScannerDevice::SetFocusPosition(int32_t) {
  return 0;
}
int CScannerDevice::GetModelCodes(ModelCodeListRequest *) {
  return 0;
}
int CScannerDevice::MoveHolderBack() {
  return 0;
}
int CScannerDevice::GetFunctionInfo(FunctionInfoBlock *) {
  return 0;
}
int CScannerDevice::Reset() {
  return 0;
}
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
int CScannerDevice::GetExposureLimits(ExposureLimitsBlock *) {
  return 0;
}
int CScannerDevice::DumpExposureLimits(ExposureLimitsBlock *) {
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
int CScannerDevice::SetVendorEE(uint8_t) {
  return 0;
}
int CScannerDevice::MotorMoveEx(const uint8_t *) {
  return 0;
}

// Film transport (filmtransport.cpp).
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

// Calibration data and shading tables (calibrationdata.cpp).
int CScannerDevice::ReadCalibrationInfo(void *, int) {
  return 0;
}

// Calibration step, bad-pixel log and shading read (calibrationstep.cpp).
int CScannerDevice::ReadShadingData(void *) {
  return 0;
}

// Model log and settings dumps (modellog.cpp).
int CScannerDevice::SetLogFolder(const char *) {
  return 0;
}

// Scan command and its pass engines (scan.cpp).
int CScannerDevice::Scan(ScanBlock *) {
  return 0;
}

// Auto focus, auto exposure, auto alignment and D-min alignment (autoadjust.cpp).
int CScannerDevice::AutoFocus(const uint8_t *) {
  return 0;
}
int CScannerDevice::AutoExposure(uint16_t *) {
  return 0;
}
int CScannerDevice::AutoAlign() {
  return 0;
}
int CScannerDevice::DminAlignment(uint16_t *) {
  return 0;
}
