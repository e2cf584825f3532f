/*
 * Gives the driver-wide state its storage and its values at load; what one command leaves here is
 * what later commands find until the library is unloaded.
 */
#include "driverglobals.h"

namespace zk58 {

uint32_t cacheCapable = 0;
uint32_t calibrationDue = 0;
uint32_t storedCalibrationChecked = 0;
uint32_t holder120 = 1;
uint32_t holder120Saved = 1;
uint32_t holderPresent = 0;
// ReadInfoFile falls back to the same 1 when the stored count is 0 or above 500.
uint32_t scansSinceCalibration = 1;
uint32_t recalibrationNeeded = 1;
uint32_t infoFileLoaded = 0;
uint32_t dateStampPending = 0;
uint32_t bridgeDateWord = 0xFFFFFFFF;
uint16_t minIntegrationTime = 0;
uint32_t quickStart = 0;
uint32_t calibrateThisScan = 0;
uint32_t calibrationOverride = 0;
uint32_t firstImageInfoPending = 1;
uint32_t shadingDataWide = 0;
uint32_t labScanStrategy = 0;
uint32_t exposureMissing = 0;
uint32_t calibrationRequested = 0;
uint32_t defectMapValid135 = 0;
uint32_t defectMapValid120 = 0;

}  // namespace zk58
