// The one export of the HX driver library. One command runs at a time: a second caller
// waits in 1000 ms steps until the running command ends.
#include "busyflag.h"
#include "scannerdriver.h"

namespace {

CBusyFlag g_Busy(1000);

}  // namespace

extern "C" __attribute__((visibility("default"))) int ScannerDeviceIO(int command, void *data) {
  g_Busy.Enter();
  int result = 0;
  try {
    result = g_ScannerDriver.Dispatch(command, data);
  } catch (...) {
    result = 0;
  }
  g_Busy.Leave();
  return result;
}
