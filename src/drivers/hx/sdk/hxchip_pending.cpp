// The chip command object's device operations that the chip layer does not provide yet:
// each one fails as a controller that does not answer would. Each entry names the chip
// routine group that will provide it and then leaves this list.
#include "hxchipif.h"

// Scan start, line reading and scan end.
int HXCommand::ScanLines(uint8_t *, int mode) {
  m_ScanInfo.iColorMode = mode;
  return 0;
}
// Raw test scans of the scanner driver object.
bool HXCommand::TestScanBlack() {
  return false;
}
// The focus test image of the auto focus.
bool HXCommand::ScanFocusImage() {
  return false;
}
