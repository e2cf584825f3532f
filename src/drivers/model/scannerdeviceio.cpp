// The one export of the reference driver library. One command runs at a time: a second
// caller waits in 2000 ms steps until the running command ends.
#include "busyflag.h"
#include "scannerdevice.h"

namespace {

// Constructed when the library is loaded, destroyed when it is unloaded.
CScannerDevice g_ScannerDevice;
CBusyFlag g_Busy(2000);

}  // namespace

extern "C" __attribute__((visibility("default"))) int ScannerDeviceIO(int command, void *data) {
  g_Busy.Enter();
  int result = 0;
  try {
    result = g_ScannerDevice.Dispatch(command, data);
  } catch (...) {
    result = 0;
  }
  g_Busy.Leave();
  return result;
}
