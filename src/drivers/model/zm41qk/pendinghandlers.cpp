// ZM41QK's handlers whose scanner work is not built yet: each one fails (0) and the
// caller then reads the error word through command 18. The entries are grouped by the
// routine group that will own them; each group's file takes its entries when it is
// built.
#include "scannerdevice.h"
#include "zm41qk.h"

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
