// ZT71's handlers whose scanner work is not built yet: each one fails (0) and the caller
// then reads the error word through command 18. The entries are grouped by the routine
// group that will own them; each group's file takes its entries when it is built.
#include "scannerdevice.h"
#include "zt71.h"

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
