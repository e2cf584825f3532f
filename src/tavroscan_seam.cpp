// The stages of a frame that follow its passes: the processing chain and the output
// writers. Until they are part of this build, a run that reaches them ends as a failed
// scan through the one clean-up, and nothing is written.
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavroscan.h"

std::atomic<uint8_t> ScanFailedFlag{0};

bool TavroScan::FrameChain(ScanFrameJob &) {
  TAVRO_LOG(1, "TavroScan: the scan processing chain is not built");
  m_pDialog->failed = 1;
  ScanCancel = 1;
  CheckCancel();
  return false;
}

void TavroScan::FrameOutputNames(ScanFrameJob &) {}

bool TavroScan::FrameOutputs(ScanFrameJob &) {
  TAVRO_LOG(1, "TavroScan: the scan output writers are not built");
  m_pDialog->failed = 1;
  ScanCancel = 1;
  CheckCancel();
  return false;
}

void TavroScan::FrameUploads(const ScanFrameJob &, bool) {}

void TavroScan::ProcessInfoReport() {}
