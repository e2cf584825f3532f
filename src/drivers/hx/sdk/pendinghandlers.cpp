// Handlers that need the scanner driver object's device state. They are not built yet:
// each one fails (0) and command 18 then reports 0, as with no chip interface. The
// entries are grouped by the routine group that will own them; each group's file takes
// its entries when it is built.
#include "scannerdriver.h"
#include "zel_fwfunction.h"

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
int ScannerDriver::DminColourBalance(HXScanBlock *, int) {
  return 0;
}
