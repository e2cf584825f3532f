// The main window's tests under Xvfb: a fixture that opens TavroMain over the staged
// program folder, with the scanner a test chooses at discovery (the staged ZK58 on the
// simulated scanner the environment names, or the scriptable fake driver as one scanner of
// a given model), stops its timer so that the test runs the ticks, and closes it again; and
// what the viewer shows on the screen.
#pragma once

#include <wx/app.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "scannerio.h"
#include "screengrab.h"
#include "servicedialog_fixture.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogthumbnail.h"
#include "tavrolang.h"
#include "tavromain.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "tavroviewer.h"
#include "testhome.h"
#include "wxguienv.h"

namespace mainwindowtest {

// Discovery of the staged ZK58 on the simulated scanner TAVRO_SIMULATED_SCANNER names. The
// driver answers no status request yet: there is no answer to wait for.
inline void OpenStagedZk58(wxWindow *) {
  TheScanner = new TavroScanner();
  const wxString path = wxString::FromUTF8((ProgramFolder / "plugins" / "libZK58.so").string());
  if (TheScanner->Init(path, "ZK58") && TheScanner->FindScanner()) TheScanner->SetScanner();
}

// The fake driver with one scanner of a model, which answers its status as ready, holder
// in place and answered (0x0E); a test adds the answers its own commands need.
struct FakeScanner : servicetest::FakeControl {
  explicit FakeScanner(int model) {
    Reset();
    Bind<decltype(&FakeDriver_AddScanner)>("FakeDriver_AddScanner")(model, "ZEL", "Fake");
    InquiryBlock inquiry{};
    inquiry.length = kInquiryBlockLength;
    inquiry.inquiryFlags = 29;
    inquiry.modelCode = static_cast<uint16_t>(model);
    inquiry.resolutions[0] = 1200;
    inquiry.resolutions[1] = 2400;
    SetAnswer(ID_OpenScanner, 1);
    SetAnswer(ID_GetInquiryData, 1, &inquiry, sizeof inquiry);
    SetAnswer(ID_GetFunctionInfo, 1);
    ScannerStatusBlock status{0x2F, 0x0E};
    SetAnswer(ID_GetScannerStatus, 1, &status, sizeof status);
    SetAnswer(ID_SetWorkFolder, 1);
    SetAnswer(ID_SetLogFolder, 1);
  }
  ~FakeScanner() { Reset(); }
  FakeScanner(const FakeScanner &) = delete;
  FakeScanner &operator=(const FakeScanner &) = delete;
  // Discovery of the fake driver's scanner; waits (at most about five seconds) for its
  // first status answer.
  static void Open(wxWindow *) {
    TheScanner = new TavroScanner();
    if (!TheScanner->Init(FAKE_DRIVER_PATH, "Fake") || !TheScanner->FindScanner() ||
        !TheScanner->SetScanner())
      return;
    for (int i = 0; i < 500 && !TheScanner->m_bDeviceAnswered; ++i) wxMilliSleep(10);
  }
};

// The share of the display image's pixels that the main window's viewer shows on the
// screen at its top-left corner (each channel within 12), read back from the display
// server after a repaint; what the companion windows cover is not compared, and the
// frame outlines differ. 0 when less than a quarter could be compared.
inline double ViewerShows(TavroMain *frame, const wxImage &display) {
  TavroViewer *viewer = frame->m_pViewer;
  frame->Raise();
  viewer->Refresh(false);
  viewer->Update();
  PumpEvents(300);
  const wxRect screen = viewer->GetScreenRect();
  const int w = std::min(screen.GetWidth(), display.GetWidth());
  const int h = std::min(screen.GetHeight(), display.GetHeight());
  if (w <= 0 || h <= 0) return 0;
  const wxImage seen = GrabScreen(wxRect(screen.GetTopLeft(), wxSize(w, h)));
  if (!seen.IsOk()) return 0;
  std::vector<wxRect> covered;
  for (wxWindow *c :
       {static_cast<wxWindow *>(frame->m_pFrameSetting), static_cast<wxWindow *>(ThumbnailPanel)})
    if (c && c->IsShown()) covered.push_back(c->GetScreenRect());
  long same = 0, compared = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const wxPoint at(screen.GetX() + x, screen.GetY() + y);
      if (std::any_of(covered.begin(), covered.end(), [&](const wxRect &r) { return r.Contains(at); }))
        continue;
      ++compared;
      same += std::abs(seen.GetRed(x, y) - display.GetRed(x, y)) <= 12 &&
              std::abs(seen.GetGreen(x, y) - display.GetGreen(x, y)) <= 12 &&
              std::abs(seen.GetBlue(x, y) - display.GetBlue(x, y)) <= 12;
    }
  return compared > w * h / 4 ? double(same) / compared : 0;
}

class MainWindowTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    std::filesystem::create_directories(m_work);
    WorkFolder = m_work;
    LocalAppDataFolder = m_data;
    ProgramFolder = TAVRO_STAGE_DIR;
    LanguageName = "English";  // stored: the language dialog is not shown
  }
  void TearDown() override {
    if (m_pFrame) m_pFrame->Destroy();
    m_pFrame = nullptr;
    wxTheApp->ProcessPendingEvents();
    PumpEvents(50);
    TavroMain::SetStartupDiscovery(nullptr);
    ClearLanguageList();
    LanguageName.clear();
    ProgramFolder = "./";
    TestHome::TearDown();
  }
  // Opens the main window with discover as its scanner discovery; the timer the window
  // started is stopped (the tests run the ticks themselves) after its state is kept.
  void OpenMainWindow(std::function<void(wxWindow *)> discover = OpenStagedZk58, int pumpMs = 300) {
    TavroMain::SetStartupDiscovery(std::move(discover));
    m_pFrame = new TavroMain("TavroScope5");
    m_bTimerStarted = m_pFrame->Timer().IsRunning();
    m_nTimerPeriod = m_pFrame->Timer().GetInterval();
    m_pFrame->Timer().Stop();
    m_pFrame->Show();
    PumpEvents(pumpMs);
  }

  TavroMain *m_pFrame = nullptr;
  bool m_bTimerStarted = false;
  int m_nTimerPeriod = 0;
};

}  // namespace mainwindowtest
