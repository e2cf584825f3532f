// ZK58's handlers whose scanner work is not built yet: each one fails (0) and the caller
// then reads the transport's error word through command 18. The entries are grouped by
// the routine group that will own them; each group's file takes its entries when it is
// built. The handlers every older-line library carries unchanged wait in
// corependinghandlers.cpp, in the core.
#include "scannerdevice.h"

// Holder, focus and motor requests (core, motion.cpp; the holder move and the focus
// moves stay ZK58's own, in zk58motion.cpp, since the variants move them their own way).
int CScannerDevice::MoveHolderBack() {
  return 0;
}
int CScannerDevice::FocusHome() {
  return 0;
}
int CScannerDevice::FocusGoto() {
  return 0;
}

// Exposure records and the gain table (exposurerecords.cpp; the parameter block read is
// core, the exposure-limit records and table 128 are ZK58's own).
int CScannerDevice::GetExposureLimits(ExposureLimitsBlock *) {
  return 0;
}
int CScannerDevice::SetExposureLimits(ExposureLimitsBlock *) {
  return 0;
}
int CScannerDevice::ReadTable128(uint16_t *) {
  return 0;
}

// Scan set-up sequence: the calibration information read (scansetup.cpp).
int CScannerDevice::ReadCalibrationInfo(int) {
  return 0;
}

// Firmware download (firmware.cpp).
int CScannerDevice::UpdateFirmware(FirmwareRequest *) {
  return 0;
}

// Scanner status, counters and teardown (status.cpp).
int CScannerDevice::GetScannerStatus(ScannerStatusBlock *) {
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
int CScannerDevice::RegisterAccess(void *) {
  return 0;
}

// Defect-pixel map, dither and shading data (shadingdata.cpp).
int CScannerDevice::ReadShadingData(void *) {
  return 0;
}
int CScannerDevice::LoadCalibrationFiles(CalibrationFileRequest *) {
  return 0;
}

// Scan command and single-pass scan engine (scan.cpp).
int CScannerDevice::Scan(ScanBlock *) {
  return 0;
}

// D-min alignment and calibration on demand (calibration.cpp).
int CScannerDevice::DoCalibration() {
  return 0;
}
