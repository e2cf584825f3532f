// The scan processing chain (see tavroscan_chain.h).
#include "tavroscan_chain.h"

#include "tavroglobals.h"
#include "tavrolog.h"

std::atomic<uint8_t> ScanFailedFlag{0};

bool IsScanSuperGroup(int m) {
  return (m >= 90 && m <= 95) || (m >= 97 && m <= 99);
}
bool IsColorRestoreGroup(int m) {
  return (m >= 93 && m <= 95) || (m >= 97 && m <= 99);
}
bool IsScanRotateModel(int m) {
  return m == 47 || m == 58 || m == 81 || m == 85 || m == 88 || m == 89 || m == 95 || m == 99;
}
int ScanBaseDpi(int) {
  return 0;
}
ScanResample ScanResampleFor(int, int, bool, int, int) {
  return {};
}
ScanChainSettings ScanChainSettings::FromProgram(bool driverResamples) {
  ScanChainSettings s;
  s.driverResamples = driverResamples;
  return s;
}
ScanChainHost ScanChainHost::For(TavroScan &, const wxString &statusText) {
  ScanChainHost h;
  h.statusText = statusText;
  return h;
}
ScanChainOps ScanChainOps::Real() {
  return {};
}
uint64_t ScanWriteFailures() {
  return RawOutputFailures.load();
}

ScanChainResult RunScanChain(const ScanChainSettings &, const ScanChainFrame &, const ScanChainHost &host,
                             const ScanChainOps &) {
  // Not built yet: the run ends as failed through the host's cancel check.
  ScanChainResult r;
  r.end = ScanChainEnd::Failed;
  r.failure = "the scan processing chain is not built yet";
  TAVRO_LOG(1, r.failure.c_str());
  ScanFailedFlag = 1;
  ScanCancel = 1;
  if (host.checkCancel) host.checkCancel();
  return r;
}
