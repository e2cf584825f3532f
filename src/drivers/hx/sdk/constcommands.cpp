// The HX commands whose answer is fixed: they neither read nor write the caller's block
// (63 writes its constant exposure), and none of them touches the scanner.
#include "scannerdriver.h"

int ScannerDriver::OnFreeLibrary() {
  return 1;
}
int ScannerDriver::UpdateFirmware(void *) {
  return 1;
}
int ScannerDriver::SetMultiSample(uint8_t) {
  return 1;
}
int ScannerDriver::Reserved34(void *) {
  return 0;
}
int ScannerDriver::Reserved41(void *) {
  return 0;
}
int ScannerDriver::SetWorkFolder(const char *) {
  return 1;
}
int ScannerDriver::SetInfoBlock(void *) {
  return 1;
}
int ScannerDriver::GetInfoBlock(void *) {
  return 1;
}
int ScannerDriver::ReadCalibrationInfo(void *) {
  return 1;
}
int ScannerDriver::GetCounter2(void *) {
  return 1;
}
int ScannerDriver::GetCounter3(void *) {
  return 1;
}
int ScannerDriver::LoadCalibrationFiles(void *) {
  return 0;
}
int ScannerDriver::SetParamBlock10(void *) {
  return 1;
}
int ScannerDriver::GetParamBlock10(void *) {
  return 1;
}
int ScannerDriver::MotorMoveEx(void *) {
  return 1;
}

int ScannerDriver::GetDefaultExposure(uint16_t *exposure) {
  exposure[0] = exposure[1] = exposure[2] = 1500;
  return 1;
}
