// Handlers that need the scanner driver object's device state. They are not built yet:
// each one fails (0) and command 18 then reports 0, as with no chip interface. The
// entries are grouped by the routine group that will own them; each group's file takes
// its entries when it is built.
#include "scannerdriver.h"
#include "zel_fwfunction.h"

// Device commands: film transport (devicecommands.cpp).
int ScannerDriver::FilmEject(void *) {
  return 0;
}
int ScannerDriver::FilmMoveFrame(void *) {
  return 0;
}
int ScannerDriver::FilmMoveStep(void *) {
  return 0;
}
int ScannerDriver::FilmMoveCheck(void *) {
  return 0;
}
int ScannerDriver::GetFilmIndex(int32_t *) {
  return 0;
}
int ScannerDriver::GetFrameCount(int32_t *) {
  return 0;
}
int ScannerDriver::Reset() {
  return 0;
}
int ScannerDriver::SetFilmIndex(int32_t) {
  return 0;
}

// Device commands: focus position and focus motor (devicecommands.cpp).
int ScannerDriver::GetFocusPosition(int32_t *) {
  return 0;
}
int ScannerDriver::SetFocusPosition(int32_t) {
  return 0;
}
int ScannerDriver::FocusHome() {
  return 0;
}
int ScannerDriver::FocusGoto() {
  return 0;
}

// Device commands: host callbacks, status and buttons, device notification (devicecommands.cpp).
int ScannerDriver::SetHostData(const HostCallbackBlock *) {
  return 0;
}
int ScannerDriver::GetScannerStatus(ScannerStatusBlock *) {
  return 0;
}
int ScannerDriver::SetNotifyCallback(const NotifyCallback *) {
  return 0;
}

// Device commands: carriage moves, lamps, calibration and the raw read (devicecommands.cpp).
int ScannerDriver::MoveHolderBack() {
  return 0;
}
int ScannerDriver::MotorMove(MotorMoveBlock *) {
  return 0;
}
int ScannerDriver::DoCalibration() {
  return 0;
}
int ScannerDriver::LampOff() {
  return 0;
}
int ScannerDriver::StartScanRaw() {
  return 0;
}
int ScannerDriver::RefreshFwState() {
  return 0;
}
int ScannerDriver::ReadShadingData(void *) {
  return 0;
}

// Device commands: exposure, gain and offset blocks, the line width (devicecommands.cpp).
int ScannerDriver::GetScanExposure(uint16_t *) {
  return 0;
}
int ScannerDriver::GetExposureLimits(ParamBlock *) {
  return 0;
}
int ScannerDriver::DumpExposureLimits(const ParamBlock *) {
  return 0;
}
int ScannerDriver::GetParamBlock(ParamBlock *) {
  return 0;
}
int ScannerDriver::ReadTable128(uint16_t *) {
  return 0;
}

// Device commands: the scan counter (devicecommands.cpp).
int ScannerDriver::ScanDone() {
  return 0;
}
int ScannerDriver::GetScanCounter(int32_t *) {
  return 0;
}
int ScannerDriver::ClearScanCounter() {
  return 0;
}
int ScannerDriver::ClearCounter2() {
  return 0;
}
int ScannerDriver::ClearCounter3() {
  return 0;
}
int ScannerDriver::ClearCounter0() {
  return 0;
}
int ScannerDriver::SetScanCounter(int32_t) {
  return 0;
}

// Scan command (scan.cpp).
int ScannerDriver::Scan(HXScanBlock *) {
  return 0;
}

// Auto focus (autofocus.cpp).
int ScannerDriver::AutoFocus(AutoFocusBlock *) {
  return 0;
}

// Auto exposure (autoexposure.cpp).
int ScannerDriver::AutoExposure(uint16_t *) {
  return 0;
}

// Film-base balance, D-min alignment and auto align (alignment.cpp).
int ScannerDriver::DminAlignment(uint16_t *) {
  return 0;
}
int ScannerDriver::AutoAlign() {
  return 0;
}
