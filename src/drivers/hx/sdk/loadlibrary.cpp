// Command 1: a device that an earlier find left open is primed with five white line
// reads and closed, lamps off. The entry answers 1 whatever happens here.
#include "hxchipif.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

int ScannerDriver::OnLoadLibrary() {
  if (!g_bDeviceFound) return 1;
  for (int &b : DriverCommand().m_iBalance) b = 100;
  DriverCommand().ResetRegisters();
  g_FwFunction.PrimeLineReads();
  DriverCommand().SetLampPower(false);
  DriverCommand().SetIRLamp(false);
  DriverCommand().CloseDevice();
  return 1;
}
