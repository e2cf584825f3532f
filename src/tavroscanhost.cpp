// The threads' host (see tavroscanhost.h): set once by the main window, read by the threads.
#include "tavroscanhost.h"

#include <atomic>

namespace {
std::atomic<ScanSideHost *> g_host{nullptr};
}  // namespace

void SetScanSideHost(ScanSideHost *host) {
  g_host.store(host);
}

void ScanSideKeepAwake(bool on) {
  if (ScanSideHost *host = g_host.load()) host->SetKeepAwake(on);
}

void ScanSideSnapshot(bool afterScan) {
  if (ScanSideHost *host = g_host.load()) host->SaveDiagnosticSnapshot(afterScan);
}
