// The stored-calibration check of the 120-film models: whether the calibration cached in
// the local application-data folder may still be used or the scanner must calibrate.
#include <filesystem>
#include <system_error>

#include "driverfiles.h"
#include "driverglobals.h"
#include "folders.h"
#include "scannerdevice.h"

namespace {

constexpr uint16_t kModel86 = 86;
constexpr uint32_t kScansBeforeRecalibration = 110;

}  // namespace

int CScannerDevice::Is120CalibrationCurrent() {
  if (ModelCode() == kModel86 || !zk58::cacheCapable) return 1;
  // No holder, or the new 120 holder: the scan count since the last calibration comes
  // from the information file of the last load.
  if (zk58::holderPresent == 0 || (zk58::holder120 && m_bLargeArea)) ReadInfoFile();
  std::error_code ec;
  if (std::filesystem::exists(tavro::folders::LocalAppData() / kWhiteCacheName, ec)) {
    if (zk58::scansSinceCalibration < kScansBeforeRecalibration || zk58::storedCalibrationChecked) {
      return 1;
    }
    WriteModelLog(" Scan counter over 100 need to do calibrate .\n");
    return 0;
  }
  WriteModelLog("can't find 120 calibration raw data , need to do calibrate .\n");
  return 0;
}
