// The library's global objects, constructed at load in this order and destroyed at
// unload: the scanner procedures first, so the driver object can use them to the end.
#include "cusbinterface.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

// Before the driver object: it is made with no chip interface and deletes its own.
std::unique_ptr<CUSBInterface> g_pScannerInterface;
int g_bLoadImage = 0;
char g_szDataFolder[260] = {};
char16_t g_wszDataFolder[260] = {};
int g_bAlignmentTool = 0;
uint16_t g_wSlideFocusPos = 1;
uint16_t g_wStripFocusPos = 1;

ZEL_FwFunction g_FwFunction;
ScannerDriver g_ScannerDriver;
int g_bDeviceFound = 0;
int g_bMainProgramFound = 0;
int g_bFactoryTestTool = 0;
