// ZK58's handlers whose scanner work is not built yet: each one fails (0) and the caller
// then reads the transport's error word through command 18. The entries are grouped by
// the routine group that will own them; each group's file takes its entries when it is
// built.
#include "scannerdevice.h"

// D-min alignment and calibration on demand (calibration.cpp).
int CScannerDevice::DoCalibration() {
  return 0;
}
// Until the alignment is built the scan takes the fallback balance of the film base.
int CScannerDevice::AutoDmin(uint16_t *red, uint16_t *green, uint16_t *blue, int) {
  *red = 194;
  *green = 416;
  *blue = 707;
  return 1;
}
