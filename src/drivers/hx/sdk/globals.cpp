// The library's global objects, constructed at load in this order and destroyed at
// unload: the scanner procedures first, so the driver object can use them to the end.
#include "scannerdriver.h"
#include "zel_fwfunction.h"

ZEL_FwFunction g_FwFunction;
ScannerDriver g_ScannerDriver;
int g_bDeviceFound = 0;
int g_bMainProgramFound = 0;
int g_bFactoryTestTool = 0;
