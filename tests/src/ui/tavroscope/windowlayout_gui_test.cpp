// Every dialog and tool window in every shipped language, under Xvfb against the fake
// driver: each shown control at least as wide and tall as the text it shows, no two
// controls of one window lying over each other, and a screenshot of each window per
// language in the build folder. One table of windows, run over every language.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/statbox.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controlsizes_fixture.h"
#include "preferencemodel.h"
#include "setupdialog_fixture.h"
#include "tavrodialogabout.h"
#include "tavrodialogadvancedsetting.h"
#include "tavrodialogcalibration.h"
#include "tavrodialogexposure.h"
#include "tavrodialogfilmmanual.h"
#include "tavrodialogfilmmove.h"
#include "tavrodialogprescanstop.h"
#include "tavrodialogscansetup.h"
#include "tavrodialogfilmindex.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogmanualfocus.h"
#include "tavrodialogmultiprescan.h"
#include "tavrodialogpreference.h"
#include "tavrodialogscan.h"
#include "tavrodialogthumbnail.h"
#include "tavrodialogupdatechecking.h"
#include "tavrodialogupdatefw.h"
#include "tavroimagelist.h"
#include "tavroscanshared.h"
#include "tavrotoolstatus.h"
#include "updatecheck.h"

using namespace setuptest;

namespace {

// A scan worker that ends at once without touching the driver: the scan dialog is shown
// here for its layout only.
class IdleScanWorker : public TavroThread {
 public:
  explicit IdleScanWorker(ScanStatus *status) : m_pStatus(status) {}
  ~IdleScanWorker() override {
    if (StartFlag()) Join();
  }
  void Entry() override {}

 private:
  ScanStatus *m_pStatus;
};

// The text a text box or an editable combo box shows, when it is not the whole of what
// the toolkit measures as the control's best size. A read-only box holds a picked folder's
// path, which scrolls in it.
wxString ShownValue(wxWindow *w) {
  if (auto *text = dynamic_cast<wxTextCtrl *>(w))
    return text->IsMultiLine() || !text->IsEditable() ? wxString() : text->GetValue();
  if (auto *combo = dynamic_cast<wxComboBox *>(w)) return combo->GetValue();
  return {};
}

// The shown non-box controls of parent (its direct children).
std::vector<wxWindow *> ShownControls(wxWindow *parent) {
  std::vector<wxWindow *> out;
  for (wxWindow *child : parent->GetChildren())
    if (!child->IsTopLevel() && child->IsShown() && !dynamic_cast<wxStaticBox *>(child)) out.push_back(child);
  return out;
}

// One line per fault: a control narrower than its text, one reaching past its window's
// edge, or two controls over each other.
void CollectLayoutFaults(wxWindow *window, std::vector<std::string> &found) {
  // A combo box is measured by the choice it shows (below), not by its longest one.
  for (const std::string &line : UndersizedControls(window))
    if (line.rfind("wxComboBox", 0) != 0) found.push_back("cut: " + line);
  std::function<void(wxWindow *)> walk = [&](wxWindow *parent) {
    const std::vector<wxWindow *> controls = ShownControls(parent);
    for (size_t i = 0; i < controls.size(); ++i) {
      wxWindow *a = controls[i];
      const wxString value = ShownValue(a);
      if (!value.empty()) {
        auto *combo = dynamic_cast<wxComboBox *>(a);
        const int need = combo
                             ? combo->GetSizeFromTextSize(combo->GetTextExtent(value).x).x
                             : static_cast<wxTextCtrl *>(a)->GetSizeFromTextSize(a->GetTextExtent(value).x).x;
        if (a->GetSize().x < need)
          found.push_back("cut: text box \"" + value.utf8_string() + "\" " + std::to_string(a->GetSize().x) +
                          " < " + std::to_string(need));
      }
      // Inside its parent's client area: what reaches past it the window cuts off (a
      // notebook's own frame aside; its pages are checked).
      const wxRect client(wxPoint(0, 0), parent->GetClientSize());
      if (!dynamic_cast<wxBookCtrlBase *>(a) && !client.Contains(a->GetRect()))
        found.push_back("outside: " + wxString(a->GetClassInfo()->GetClassName()).utf8_string() + " \"" +
                        a->GetLabel().utf8_string() + "\" reaches past " + std::to_string(client.width) +
                        "x" + std::to_string(client.height));
      for (size_t j = i + 1; j < controls.size(); ++j) {
        wxWindow *b = controls[j];
        const wxRect both = a->GetRect().Intersect(b->GetRect());
        if (both.width > 0 && both.height > 0)
          found.push_back("over: " + wxString(a->GetClassInfo()->GetClassName()).utf8_string() + " \"" +
                          a->GetLabel().utf8_string() + "\" and " +
                          wxString(b->GetClassInfo()->GetClassName()).utf8_string() + " \"" +
                          b->GetLabel().utf8_string() + "\" by " + std::to_string(both.width) + "x" +
                          std::to_string(both.height));
      }
      walk(a);
    }
  };
  walk(window);
}

class WindowLayoutTest : public SetupDialogTest {
 protected:
  void SetUp() override {
    SetupDialogTest::SetUp();
    TheScanner->m_Inquiry.baseResolution = 4800;
    TheScanner->m_Inquiry.maxWidth = 7200;
    TheScanner->m_Inquiry.maxHeight = 4800;
    TheScanner->m_strFirmwareVersion = "1.05";
    TheScanner->m_nPollState = 1;
    TavroDialogScanBase::SetWorkerFactory([](ScanStatus *s) { return std::make_unique<IdleScanWorker>(s); });
    m_fake.Hold(ID_DoCalibration);  // the calibration dialog keeps its waiting text
    auto image = std::make_unique<TavroImage>();
    image->m_nHolderKey = 0;
    image->m_nScanDPI = 2400;
    image->AddFrame(1200, 800, 300);
    ImageList.push_back(std::move(image));
    CurrentImageIndex = 0;
    for (int ft = 0; ft < kFilmTypes; ++ft) DNRIntensity[ft] = 100;
  }
  void TearDown() override {
    for (wxWindow *w : m_windows) w->Destroy();
    m_fake.Reset();
    PumpEvents(30);
    ImageList.clear();
    CurrentImageIndex = -1;
    TavroDialogScanBase::SetWorkerFactory(nullptr);
    SetupDialogTest::TearDown();
  }

 public:
  using SetupDialogTest::SetModel;
  template <class W>
  W *Keep(W *w) {
    m_windows.push_back(w);
    return w;
  }
  std::vector<wxWindow *> m_windows;
};

// A window of the table: its name and how the test opens it (the windows to check).
struct Window {
  const char *name;
  std::function<std::vector<wxWindow *>(WindowLayoutTest &)> open;
};

const Window kWindows[] = {
    {"About",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> { return {t.Keep(new TavroDialogAbout(nullptr))}; }},
    {"Calibration",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       auto *d = t.Keep(new TavroDialogCalibration(nullptr));
       d->m_timer.Stop();
       return {d};
     }},
    {"ScanProgress",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       auto *d = t.Keep(new TavroDialogScan(nullptr));
       d->m_timer.Stop();
       return {d};
     }},
    {"MultiPrescan",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       return {t.Keep(new TavroDialogMultiPrescanSetup(nullptr))};
     }},
    {"FilmIndex",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       return {t.Keep(new TavroDialogFilmIndex(nullptr))};
     }},
    {"ManualFocus",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       return {t.Keep(new TavroDialogManualFocus(nullptr))};
     }},
    {"UpdateChecking",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       ResetUpdateState();
       ReleaseNoteList.clear();
       NewVersionText = "5.21.85";
       NewSoftwareVersion = 5.2185f;
       return {t.Keep(new TavroDialogUpdateChecking(nullptr))};
     }},
    {"FirmwareUpdate",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       auto *d = t.Keep(new TavroDialogUpdateFW(nullptr));
       d->m_timer.Stop();
       return {d};
     }},
    {"Preference",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       RocGemAvailable = 1;
       return {t.Keep(new TavroDialogPreference(nullptr))};
     }},
    {"PreferenceWithUpdateCheck",  // the HX model's scan-setting page offers the update check
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       t.SetModel(93);
       return {t.Keep(new TavroDialogPreference(nullptr))};
     }},
    {"AdvancedSettings",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       AdvancedSettingFilmType = 1;
       return {t.Keep(new TavroDialogAdvancedSetting(nullptr))};
     }},
    {"FrameSettingsAndThumbnails",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       auto *frame = t.Keep(new TavroDialogActiveFrameSetting(nullptr));
       auto *thumbs = t.Keep(new TavroDialogThumbnailPanel(nullptr));
       wxCommandEvent click(wxEVT_BUTTON, TavroDialogActiveFrameSetting::ID_ButtonAdvance);
       click.SetEventObject(frame->m_pButtonAdvance);
       frame->GetEventHandler()->ProcessEvent(click);
       thumbs->RefreshPage();
       return {frame, thumbs};
     }},
    {"ScanSetup",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       return {t.Keep(new TavroDialogScanSetup(nullptr))};
     }},
    {"Exposure",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       return {t.Keep(new TavroDialogExposureSetting(nullptr))};
     }},
    {"FilmMove",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       return {t.Keep(new TavroDialogFilmMove(nullptr))};
     }},
    {"FilmManualMode",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       return {t.Keep(new TavroDialogFilmManualModeMsg(nullptr))};
     }},
    {"StopConfirmation",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       return {t.Keep(new TavroDialogPrescanStop(nullptr))};
     }},
    {"StatusStrip",
     [](WindowLayoutTest &t) -> std::vector<wxWindow *> {
       auto *frame = t.Keep(new wxFrame(nullptr, wxID_ANY, "status", wxDefaultPosition, wxSize(1280, 60)));
       new TavroToolStatus(frame, wxPoint(0, 0), wxSize(1280, 22));
       ExposureR = ExposureG = ExposureB = 100;
       TavroToolStatus::ShowColor(255, 255, 255);
       TavroToolStatus::ShowMouse(10000, 10000);
       TavroToolStatus::ShowExposure();
       return {frame};
     }},
};

class WindowLayoutInLanguage : public WindowLayoutTest,
                               public ::testing::WithParamInterface<std::tuple<size_t, const char *>> {};

TEST_P(WindowLayoutInLanguage, EveryTextWholeAndNoControlOverAnother) {
  const Window &window = kWindows[std::get<0>(GetParam())];
  const char *language = std::get<1>(GetParam());
  ASSERT_TRUE(UseShippedLanguage(language));
  const std::vector<wxWindow *> shown = window.open(*this);
  for (wxWindow *w : shown) w->Show();
  PumpEvents(60);
  int n = 0;
  for (wxWindow *w : shown) {
    SCOPED_TRACE(w->GetName().utf8_string());
    // A notebook shows one page at a time: each page is checked while it is shown.
    auto *preference = dynamic_cast<TavroDialogPreference *>(w);
    const size_t pages = preference ? preference->m_pNotebook->GetPageCount() : 1;
    for (size_t page = 0; page < pages; ++page) {
      if (preference) {
        preference->m_pNotebook->SetSelection(page);
        PumpEvents(30);
      }
      std::vector<std::string> faults;
      CollectLayoutFaults(w, faults);
      for (const std::string &fault : faults) ADD_FAILURE() << "page " << page << ": " << fault;
      const std::string file = std::string(TAVRO_BINARY_DIR "/layout_") + window.name + "_" +
                               std::to_string(n++) + "_" + language + ".png";
      EXPECT_TRUE(SaveWindowScreenshot(w, file)) << file;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<size_t, const char *>> &info) {
  std::string language = std::get<1>(info.param);
  for (char &c : language)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return std::string(kWindows[std::get<0>(info.param)].name) + "_" + language;
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowLayoutInLanguage,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kWindows)),
                                            ::testing::ValuesIn(LanguageNames)),
                         CaseName);

}  // namespace
