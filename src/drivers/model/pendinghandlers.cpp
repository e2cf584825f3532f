// Handlers that talk to the scanner through the transport. The device layer of this
// library is not linked in yet: each one fails (0) and the caller then reads an error
// word of 0 through command 18. Each handler moves to its own source file when the
// request layer that it needs is in place.
#include "scannerdevice.h"

int CScannerDevice::UpdateFirmware(FirmwareRequest *) {
  return 0;
}
int CScannerDevice::GetScannerStatus(ScannerStatusBlock *) {
  return 0;
}
int CScannerDevice::MoveHolderBack() {
  return 0;
}
int CScannerDevice::Scan(ScanBlock *) {
  return 0;
}
int CScannerDevice::DoCalibration() {
  return 0;
}
int CScannerDevice::MotorMove(const MotorMoveBlock *) {
  return 0;
}
int CScannerDevice::ReadCalibrationInfo(int) {
  return 0;
}
int CScannerDevice::FocusHome() {
  return 0;
}
int CScannerDevice::FocusGoto() {
  return 0;
}
int CScannerDevice::ReadShadingData(void *) {
  return 0;
}
int CScannerDevice::StartScanRaw() {
  return 0;
}
int CScannerDevice::CarriageHome() {
  return 0;
}
int CScannerDevice::GetExposureLimits(ExposureLimitsBlock *) {
  return 0;
}
int CScannerDevice::SetExposureLimits(ExposureLimitsBlock *) {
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
int CScannerDevice::LoadCalibrationFiles(CalibrationFileRequest *) {
  return 0;
}
int CScannerDevice::GetParamBlock(ParamBlock *) {
  return 0;
}
int CScannerDevice::ReadTable128(uint16_t *) {
  return 0;
}
int CScannerDevice::SetScanCounter(uint32_t) {
  return 0;
}
int CScannerDevice::RegisterAccess(void *) {
  return 0;
}
