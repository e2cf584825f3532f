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

}  // namespace zk58
