// The main tool panel's commands (see toolmaincommands.h).
#include "toolmaincommands.h"

#include "anyid.h"
#include "clock.h"
#include "prescanscanids.h"
#include "scannerio.h"
#include "tavrolog.h"
#include "tavromainstate.h"
#include "tavroscanner.h"

namespace {

constexpr int kModelSlowPoll = 93;
constexpr int kPollRunning = 1;
constexpr int kPollSlow = 4;
constexpr uint16_t kEjectLeft = 1;
constexpr uint16_t kEjectRight = 2;

}  // namespace

namespace {
// Commands nest when a button's popup delivers its entry's command while the button's
// handler runs: only the outermost one slows and restores the poll.
int ScopeDepth = 0;
}  // namespace

ToolMainCommands::Scope::Scope(ToolMainWindow &w)
    : m_w(w), m_bSlow(ScopeDepth == 0 && w.ModelCode() == kModelSlowPoll) {
  ++ScopeDepth;
  ScanRunFrameIndex = 1;
  ScanRunFrameCount = 1;
  if (m_bSlow) m_w.SetPollState(kPollSlow);
}

ToolMainCommands::Scope::~Scope() {
  --ScopeDepth;
  if (m_bSlow) m_w.SetPollState(kPollRunning);
}

void ToolMainCommands::Menu(int id) {
  static const IdRow<ToolMainCommands> kRows[] = {
      {1101, &ToolMainCommands::PrescanIds},      {1102, &ToolMainCommands::PrescanIds},
      {1103, &ToolMainCommands::PrescanIds},      {1104, &ToolMainCommands::PrescanIds},
      {1105, &ToolMainCommands::PrescanIds},      {1106, &ToolMainCommands::PrescanIds},
      {1107, &ToolMainCommands::MultiPrescan},    {1201, &ToolMainCommands::ScanIds},
      {1202, &ToolMainCommands::ScanIds},         {1203, &ToolMainCommands::ScanIds},
      {1204, &ToolMainCommands::ScanIds},         {1205, &ToolMainCommands::ScanRun},
      {1206, &ToolMainCommands::ScanRun},         {1207, &ToolMainCommands::ScanRun},
      {1208, &ToolMainCommands::ScanRun},         {1209, &ToolMainCommands::ScanIds},
      {1500, &ToolMainCommands::ImageAdjustment}, {1501, &ToolMainCommands::ImageAdjustment},
      {1502, &ToolMainCommands::ImageAdjustment},
  };
  DispatchId(*this, kRows, id);
}

void ToolMainCommands::Prescan() {
  NewStripPending = 1;
  m_w.PrescanCurrentFrame();
}

void ToolMainCommands::PrescanIds(int id) {
  RunPrescanId(m_w, id);
}

void ToolMainCommands::MultiPrescan(int) {
  m_w.HideCompanionWindows();
  const std::vector<int> frames = m_w.RunMultiPrescanSetup();
  if (!frames.empty()) {
    NewStripPending = 1;
    m_w.PrescanFrameList(frames);
  }
  m_w.RestoreCompanionWindows();
}

void ToolMainCommands::ScanIds(int id) {
  RunScanId(m_w, id);
}

void ToolMainCommands::ScanRun(int id) {
  static const int kCounts[] = {36, 50, 80, 100};
  const int count = kCounts[id - 1205];
  ScanRunFrameCount = count;
  m_w.ScanListedFrames(std::vector<int>(count, 0));
}

void ToolMainCommands::ImageAdjustment(int id) {
  m_w.OpenImageAdjustment(id - 1500);
}

bool ToolMainCommands::ScannerReady() {
  if (!m_pScanner) {
    TAVRO_LOG(1, "Don't Load DLL Library");
    return false;
  }
  return m_pScanner->CheckRequest(true);
}

bool ToolMainCommands::Backward() {
  return m_pScanner ? m_pScanner->FilmPrev() : ScannerReady();
}

bool ToolMainCommands::Forward() {
  return m_pScanner ? m_pScanner->FilmNext(0) : ScannerReady();
}

bool ToolMainCommands::Eject(int side) {
  TavroScannerAutoLock lock(m_pScanner);
  if (!ScannerReady()) return false;
  uint16_t value = side == 1 ? kEjectLeft : kEjectRight;
  if (!m_pScanner->Send(ID_FilmEject, &value)) {
    TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(m_pScanner->GetLastError()));
    return false;
  }
  TAVRO_LOG(2, side == 1 ? "FilmEjectLeft-ok" : "FilmEjectRight-ok");
  return true;
}

bool ToolMainCommands::SendReset() {
  TavroScannerAutoLock lock(m_pScanner);
  if (!ScannerReady()) return false;
  if (!m_pScanner->Send(ID_Reset, nullptr)) {
    TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(m_pScanner->GetLastError()));
    return false;
  }
  TAVRO_LOG(2, "Reset-ok");
  return true;
}

bool ToolMainCommands::Reset() {
  // The mutex is released before the wait and before the strip is cleared.
  const bool sent = SendReset();
  // The wait can take its whole bound: the windows must not freeze meanwhile.
  if (sent) m_w.WaitBusy([this] { WaitForFrameZero(); });
  m_w.ClearImageStrip(true);
  return sent;
}

void ToolMainCommands::WaitForFrameZero() {
  // The status poll moves the counter while this waits (it only tries the scanner mutex,
  // which is free now). A scanner that never reports frame 0 ends the wait at the bound.
  const uint32_t start = tavro::clock::TickCount();
  while (m_pScanner->m_nFrameIndex != 0) {
    if (tavro::clock::TickCount() - start >= kResetWaitMs) {
      TAVRO_LOGF(0, "Reset: the frame counter is %d, not 0, after %u ms", m_pScanner->m_nFrameIndex.load(),
                 kResetWaitMs);
      return;
    }
    tavro::clock::SleepMs(kResetPollMs);
  }
}
