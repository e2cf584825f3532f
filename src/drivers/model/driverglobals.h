// Driver-wide values of the reference driver: state that outlives a single command and
// is shared by the procedures of several commands (inquiry, status, calibration, scan).
// One copy per loaded library.
#pragma once

#include <cstdint>

namespace zk58 {

extern uint32_t cacheCapable;              // the scanner reports its calibration state
extern uint32_t calibrationDue;            // the scanner needs a calibration (status 0x80)
extern uint32_t storedCalibrationChecked;  // the stored-calibration check has run once
extern uint32_t holder120;                 // a 120 holder is in (1 at load)
extern uint32_t holder120Saved;            // its remembered copy (1 at load)
extern uint32_t holderPresent;             // a film holder is present
extern uint32_t scansSinceCalibration;     // scans since the last calibration (1 at load)
extern uint32_t recalibrationNeeded;       // the next pass calibrates afresh (1 at load)
extern uint32_t infoFileLoaded;            // the information file was read in this load
extern uint32_t dateStampPending;          // the next counted scan stamps the date (model '0')
extern uint32_t bridgeDateWord;            // the bridge's date word as last read (model '0')
extern uint16_t minIntegrationTime;        // lower bound of the low exposure times
extern uint32_t quickStart;                // the last mode select started without calibration
extern uint32_t calibrateThisScan;         // the next mode select asks for a calibration
extern uint32_t calibrationOverride;       // mode selects never skip the dark pass
extern uint32_t firstImageInfoPending;     // no image information read yet (1 at load)
extern uint32_t shadingDataWide;           // command 1005 delivers 16-bit shading words
extern uint32_t labScanStrategy;           // the LabScan form of the scan strategy
extern uint32_t exposureMissing;           // the scanner's exposure record had no red time
extern uint32_t calibrationRequested;      // the calibrate command asked for a calibration
extern uint32_t defectMapValid135;         // the 135 holder's defect map came from a dark pass
extern uint32_t defectMapValid120;         // the 120 holder's defect map came from a dark pass

}  // namespace zk58
