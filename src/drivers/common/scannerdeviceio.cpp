// The one export of every driver library. The library names its dispatcher and its gate
// step in g_DriverEntry; everything else about the entry is the same everywhere.
#include "driverentry.h"

extern "C" __attribute__((visibility("default"))) int ScannerDeviceIO(int command, void *data) {
  // Created idle on the first call, lives until the library is unloaded.
  static CBusyFlag gate(g_DriverEntry.busyStepMs);
  return RunInsideGate(gate, g_DriverEntry.dispatch, command, data);
}
