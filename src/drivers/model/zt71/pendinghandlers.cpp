// ZT71's scan routines whose work is not built yet: each one fails (0) and the caller
// then reads the error word through command 18. The streaming routines of the scan
// command (streaming.cpp) take their entries when they are built.
#include "scanpass.h"

int zt71::fnScanImageData(CScannerDevice &, ScanBlock *, int) {
  return 0;
}

int zt71::DICEScanAndProcess(CScannerDevice &, ScanBlock *, int) {
  return 0;
}
