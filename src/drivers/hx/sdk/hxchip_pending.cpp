// The chip command object's device operations. The scan, motor and lamp operations of
// the chip layer are not linked in yet: each one fails as a controller that does not
// answer would, and moves out of here when the chip layer provides it.
#include "hxchipif.h"

int HXCommand::ScanLines(uint8_t *, int mode) {
  m_ScanInfo.iColorMode = mode;
  return 0;
}
bool HXCommand::TestScanBlack() {
  return false;
}
