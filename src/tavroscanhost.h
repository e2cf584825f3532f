// What the prescan and scan threads ask of the program around them: keeping the system
// awake while the frames of a run are scanned, and the diagnostic snapshot after a run on
// the HX models. The main window sets the host when it is made and clears it when it goes;
// without a host (the threads run on their own, as in their tests) the requests do nothing.
#pragma once

class ScanSideHost {
 public:
  virtual ~ScanSideHost() = default;
  virtual void SetKeepAwake(bool on) = 0;
  virtual void SaveDiagnosticSnapshot(bool afterScan) = 0;
};

// The host the threads reach; null clears it.
void SetScanSideHost(ScanSideHost *host);

// The requests of the threads, passed to the host when one is set.
void ScanSideKeepAwake(bool on);
void ScanSideSnapshot(bool afterScan);
