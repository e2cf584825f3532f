// The scan thread object and its cancel check.
#include "tavroscan.h"

#include <numeric>

#include "tavroglobals.h"
#include "tavrorg.h"
#include "tavroscanshared.h"

namespace {
constexpr size_t kLutEntries = 65536;
}  // namespace

TavroScan::TavroScan(ScanStatus *dialog)
    : m_pDialog(dialog),
      m_pLutR(new uint16_t[kLutEntries]),
      m_pLutG(new uint16_t[kLutEntries]),
      m_pLutB(new uint16_t[kLutEntries]) {}

TavroScan::~TavroScan() {
  // The thread must have ended before its object goes; one never started is let go
  // without running by the thread base.
  if (StartFlag()) Join();
}

void TavroScan::Entry() {
  TavroAutoMutex lock(PipelineLock);
  ActivityMark = 1;
  for (uint16_t *lut : {m_pLutR.get(), m_pLutG.get(), m_pLutB.get()})
    std::iota(lut, lut + kLutEntries, uint16_t{0});
  // The scan's passes (preview, exposures, processing, output) are not part of this
  // build yet: the run ends as a failed scan through the one clean-up.
  m_pDialog->failed = 1;
  ScanCancel = 1;
  CheckCancel();
}

bool TavroScan::CheckCancel() {
  ActivityMark = 1;
  if (ScanCancel == 0) return false;
  if (ScanReportFile) {
    std::fclose(ScanReportFile);
    ScanReportFile = nullptr;
  }
  // Deletes the instance if there is one, unloads the library in any case and writes
  // 100 through the ROC/GEM progress pointer.
  RGEnd();
  m_pDialog->cancelled.store(1);
  m_pDialog->done.store(1);
  // The object stays alive: its owner frees it after joining the thread.
  SetStatusText(wxString());
  return true;
}
