// A person's whole run of the staged program in English and in Japanese: start, prescan,
// scan and exit from the menu. What the toolkit prints on the standard error output while
// the program runs is captured: a control given less room than its parts makes GTK print
// a warning or a critical, and none may appear. After the prescan the screen with the main
// window and its panels is written to build/screenshots/ (what a person sees).
#include <gtest/gtest.h>

#include "journey_fixture.h"
#include "launch.h"
#include "screengrab.h"
#include "tavrodialogabout.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogpreference.h"
#include "toolkitcomplaints.h"

// Last: the X library's macros would rename the names of the headers above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace journey {
namespace {

// The tooltip windows the display server shows now: the toolkit's tooltips are mapped
// windows of their own that bypass the window manager (override-redirect), as an open menu
// or list would be, of which a journey's steps have none open at that moment.
int ShownTooltipWindows() {
  std::unique_ptr<Display, int (*)(Display *)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return -1;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  int shown = 0;
  if (XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(display.get(), children[i], &a) && a.map_state == IsViewable &&
          a.override_redirect)
        ++shown;
    }
    if (children) XFree(children);
  }
  return shown;
}

// Before the first prescan there is no image to adjust: the image adjustment button, its
// arrow and the menu's image adjustment items stay grey until a prescan has put an image in
// the strip, and then they can be used.
TEST_F(Journey, TheImageAdjustmentWaitsForTheFirstImage) {
  ASSERT_NO_FATAL_FAILURE(Start(Staged("zk58-65", 600)));
  if (IsSkipped()) return;
  constexpr int kMenuVariations = 1500;
  const auto adjustable = [] {
    const wxMenuItem *item = MainWindow->GetMenuBar()->FindItem(kMenuVariations);
    return std::vector<bool>{ToolButton(toolmain::ToolButton::ImageAdjust)->IsEnabled(),
                             ToolButton(toolmain::ToolButton::ImageAdjustArrow)->IsEnabled(),
                             item && item->IsEnabled()};
  };
  Pump(500);
  ASSERT_TRUE(ImageList.empty());
  EXPECT_EQ(adjustable(), std::vector<bool>({false, false, false}))
      << "button, arrow, menu item before a prescan";
  ASSERT_NO_FATAL_FAILURE(Prescan());
  EXPECT_EQ(adjustable(), std::vector<bool>({true, true, true}))
      << "button, arrow, menu item after the prescan";
}

// The image adjustment button, its arrow and the three image adjustment items of the menu.
std::vector<bool> ImageAdjustmentEnabled() {
  std::vector<bool> enabled;
  for (toolmain::ToolButton b : {toolmain::ToolButton::ImageAdjust, toolmain::ToolButton::ImageAdjustArrow})
    enabled.push_back(MainWindow->m_pToolMain->Button(b)->IsEnabled());
  for (int id : {1500, 1501, 1502}) {
    const wxMenuItem *item = MainWindow->GetMenuBar()->FindItem(id);
    enabled.push_back(item && item->IsEnabled());
  }
  return enabled;
}

// On the transport model, the first frame prescanned and then the film moved one frame on
// with the tool panel's forward button: the frame now under the window has no image, the
// viewer shows none, and the image adjustment controls are grey as before the first
// prescan. One frame back the frame's image is shown again and they can be used again.
TEST_F(Journey, TheImageAdjustmentIsGreyOnAFrameWithoutImage) {
  ASSERT_NO_FATAL_FAILURE(Start(Staged("zm41qk-44", 600)));
  if (IsSkipped()) return;
  const std::vector<bool> all(5, true), none(5, false);
  ASSERT_NO_FATAL_FAILURE(Prescan());
  ASSERT_EQ(ImageList.size(), 1u);
  EXPECT_EQ(ImageAdjustmentEnabled(), all) << "after the prescan of the first frame";

  ASSERT_NO_FATAL_FAILURE(Click(ToolButton(toolmain::ToolButton::Forward)));
  ASSERT_TRUE(PumpUntil([] { return CurrentDocument() == nullptr; }, 30000))
      << "the viewer still shows an image on the second frame";
  Pump(1500);  // a few ticks of the main timer
  EXPECT_EQ(ImageAdjustmentEnabled(), none) << "on the second frame, which has no image";

  ASSERT_NO_FATAL_FAILURE(Click(ToolButton(toolmain::ToolButton::Backward)));
  ASSERT_TRUE(PumpUntil([] { return CurrentDocument() != nullptr; }, 30000))
      << "the first frame's image is not shown again";
  Pump(1500);
  EXPECT_EQ(ImageAdjustmentEnabled(), all) << "back on the first frame";
}

// Help > User Manual on the staged program: the desktop's opener is asked to open the
// manual of the scanner's model in the person's language, a PDF whose text, as an
// independent reader (pdftotext) gives it, is that language's manual of the program.
struct ManualRow {
  const char *language;
  const char *file;        // under the program folder's pdf/
  const char *title;       // the manual's title in its language
  const char *otherTitle;  // the other language's title, which it must not hold
};
void PrintTo(const ManualRow &row, std::ostream *os) {
  *os << row.language;
}

class ManualJourney : public Journey, public ::testing::WithParamInterface<ManualRow> {};

constexpr int kMenuUserManual = 1903;

TEST_P(ManualJourney, TheUserManualOfTheLanguageOpens) {
  const ManualRow &row = GetParam();
  StartOptions options = Staged("zk58-65", 600);
  options.language = row.language;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  std::vector<std::string> opened;
  {
    DesktopOpener opener(m_home->Root() / "programs", DesktopOpener::Recording());
    ASSERT_NO_FATAL_FAILURE(Menu(kMenuUserManual));
    PumpUntil([&] { return !opener.Record().empty() || m_boxes->Count() >= 1; }, 10000);
    opened = opener.Record();
  }
  for (const auto &box : TakeMessages()) ADD_FAILURE() << "message shown: " << box.text;
  ASSERT_EQ(opened.size(), 1u) << "the opener was not asked once";
  const fs::path manual = opened[0];
  EXPECT_TRUE(manual.is_absolute()) << manual;
  EXPECT_EQ(manual.parent_path().parent_path().filename(), "pdf") << manual;
  EXPECT_EQ(manual.parent_path().filename() / manual.filename(), fs::path(row.file)) << manual;
  ASSERT_TRUE(fs::is_regular_file(manual)) << manual;

  const fs::path text = m_home->Root() / "manual.txt";
  ASSERT_EQ(tavro::launch::Run("pdftotext", {"-enc", "UTF-8", manual.string(), text.string()}), 0)
      << manual << " is no PDF that pdftotext reads";
  std::ifstream in(text, std::ios::binary);
  const std::string words((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(words.find("TavroScope"), std::string::npos) << words.substr(0, 200);
  EXPECT_NE(words.find(row.title), std::string::npos) << words.substr(0, 200);
  EXPECT_EQ(words.find(row.otherTitle), std::string::npos) << "the manual of the other language";
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ManualJourney,
    ::testing::Values(ManualRow{"English", "ZJ/TavroScope-EN.pdf", "User Manual", "Benutzerhandbuch"},
                      ManualRow{"German", "ZJ/TavroScope-GER.pdf", "Benutzerhandbuch", "User Manual"}),
    [](const auto &info) { return std::string(info.param.language); });

// Help > User Manual where the program folder holds no manual (a stage of its own whose
// pdf/ folder is empty): a message in the person's language names the file that is missing.
class MissingManualJourney : public Journey,
                             public ::testing::WithParamInterface<std::pair<const char *, const char *>> {};

TEST_P(MissingManualJourney, AMissingUserManualIsNamed) {
  if (!std::getenv(kOwnStageVariable)) {
    const fs::path program =
        OwnStage(m_home->Root() / "stage",
                 {{"pdf", [](const fs::path &, const fs::path &own) { fs::create_directories(own); }}});
    EXPECT_EQ(RunInOwnStage(program), 0) << "the journey in its own stage failed (its output is above)";
    return;
  }
  StartOptions options = Staged("zk58-65", 600);
  options.language = GetParam().first;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Menu(kMenuUserManual));
  ASSERT_TRUE(PumpUntil([&] { return m_boxes->Count() >= 1; }, 10000)) << "nothing was said";
  const std::vector<tavro::msgbox::Request> shown = TakeMessages();
  ASSERT_EQ(shown.size(), 1u);
  const std::string &text = shown[0].text;
  EXPECT_EQ(text.rfind(GetParam().second, 0), 0u) << text;
  // The path it names is the manual of model 65, and there is no such file.
  const size_t at = text.find('/');
  ASSERT_NE(at, std::string::npos) << text;
  const size_t end = text.find(".pdf", at);
  ASSERT_NE(end, std::string::npos) << text;
  const fs::path named = text.substr(at, end + 4 - at);
  EXPECT_EQ(named.parent_path().filename(), "ZJ") << named;
  EXPECT_EQ(named.parent_path().parent_path().filename(), "pdf") << named;
  EXPECT_TRUE(named.is_absolute()) << named;
  EXPECT_FALSE(fs::exists(named)) << named;
}

INSTANTIATE_TEST_SUITE_P(Languages, MissingManualJourney,
                         ::testing::Values(std::pair{"English", "The user manual"},
                                           std::pair{"German", "Das Benutzerhandbuch"}),
                         [](const auto &info) { return std::string(info.param.first); });

// A button that opens a folder, on a desktop where no program to open a folder can be
// started (none on the search path), or where the opener starts and ends with a failure (as
// xdg-open does where no file manager is set): a message names the folder that could not be
// opened and says which of the two happened. The frame settings' Scanned Image Location
// button opens the folder of the scanned images; the About dialog's Open Temp Folder button
// the work folder.
struct FolderButtonRow {
  const char *name;
  bool inAbout;         // the button of the About dialog (Help > About), else of the frame settings
  int openerExit = -1;  // the exit code of the opener on the search path; -1: no opener there
};

class FolderJourney : public Journey, public ::testing::WithParamInterface<FolderButtonRow> {};

TEST_P(FolderJourney, AFolderThatCannotBeOpenedIsNamed) {
  ASSERT_NO_FATAL_FAILURE(Start(Staged("zk58-65", 600)));
  if (IsSkipped()) return;
  std::optional<DesktopOpener> opener(
      std::in_place, m_home->Root() / "programs",
      GetParam().openerExit >= 0 ? DesktopOpener::Exiting(GetParam().openerExit) : std::string());
  if (GetParam().inAbout) {
    constexpr int kMenuAbout = 1902;
    wxUIActionSimulator sim;
    TavroDialogAbout *about = nullptr;
    Steps script({[&] {
                    about = dynamic_cast<TavroDialogAbout *>(ModalDialog());
                    return about && about->m_pButtonOpenTemp->IsShownOnScreen() &&
                           MoveTo(sim, about->m_pButtonOpenTemp);
                  },
                  [&] { return sim.MouseClick(); }, [&] { return m_boxes->Count() >= 1; },
                  [&] { return MoveTo(sim, about->m_pButtonOK); }, [&] { return sim.MouseClick(); },
                  [&] { return !ModalDialog(); }});
    script.Run(30000);
    Menu(kMenuAbout);
    PumpUntil([&script] { return script.Done(); }, 30000);
    script.Stop();
  } else {
    ASSERT_TRUE(FrameSettingsDialog && FrameSettingsDialog->IsShown());
    Click(FrameSettingsDialog->m_pButtonLocation);
    PumpUntil([&] { return m_boxes->Count() >= 1; }, 10000);
  }
  opener.reset();
  const std::vector<tavro::msgbox::Request> shown = TakeMessages();
  ASSERT_EQ(shown.size(), 1u) << "nothing was said";
  const std::string &text = shown[0].text;
  EXPECT_EQ(text.rfind("The folder", 0), 0u) << text;
  const std::string how = GetParam().openerExit < 0
                              ? "no program to open it could be started"
                              : "(xdg-open) ended with error " + std::to_string(GetParam().openerExit);
  EXPECT_NE(text.find(how), std::string::npos) << text;
  const size_t at = text.find('/');
  ASSERT_NE(at, std::string::npos) << text;
  const size_t end = text.find(' ', at);
  const fs::path named = text.substr(at, end == std::string::npos ? end : end - at);
  const fs::path expected = GetParam().inAbout ? m_work : m_pictures;
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(named, expected, ec)) << named << " is not " << expected;
}

INSTANTIATE_TEST_SUITE_P(Buttons, FolderJourney,
                         ::testing::Values(FolderButtonRow{"ScannedImageLocation", false},
                                           FolderButtonRow{"AboutTempFolder", true},
                                           FolderButtonRow{"ScannedImageLocationOpenerFails", false, 4},
                                           FolderButtonRow{"AboutTempFolderOpenerFails", true, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

class TooltipJourney : public Journey {};

// The pointer rests on the preference button until its tooltip shows, then the person
// clicks the button: while the preference dialog is open no tooltip stays on the screen.
TEST_F(TooltipJourney, NoTooltipStaysUpWhileThePreferenceDialogIsOpen) {
  ASSERT_NO_FATAL_FAILURE(Start(Zk5865()));
  if (IsSkipped()) return;
  wxWindow *button = ToolButton(toolmain::ToolButton::Preference);
  ASSERT_TRUE(button && button->IsEnabled());
  ASSERT_EQ(ShownTooltipWindows(), 0);
  const wxString tip = button->GetToolTipText();
  ASSERT_FALSE(tip.empty());
  wxUIActionSimulator sim;
  const wxRect r = button->GetScreenRect();
  const wxPoint middle(r.x + r.width / 2, r.y + r.height / 2);
  sim.MouseMove(middle.x - 3, middle.y);
  Pump(100);
  sim.MouseMove(middle.x, middle.y);
  ASSERT_TRUE(PumpUntil([] { return ShownTooltipWindows() > 0; }, 5000)) << "the button showed no tooltip";
  int seen = -1, shownWhileOpen = 0;
  Steps script({[&] { return dynamic_cast<TavroDialogPreference *>(ModalDialog()) != nullptr; },
                [&] {
                  // The dialog is up: for a second, no tooltip is on the screen.
                  shownWhileOpen = std::max(shownWhileOpen, ShownTooltipWindows());
                  return ++seen >= 10;
                },
                [&] {
                  auto *dialog = dynamic_cast<TavroDialogPreference *>(ModalDialog());
                  if (!dialog) return false;
                  const wxRect c = dialog->m_pButtonCancel->GetScreenRect();
                  sim.MouseMove(c.x + c.width / 2, c.y + c.height / 2);
                  return true;
                },
                [&] { return sim.MouseClick(); }, [&] { return !ModalDialog(); }});
  script.Run(60000);
  sim.MouseClick();
  PumpUntil([&script] { return script.Done(); }, 60000);
  script.Stop();
  EXPECT_TRUE(script.Done()) << script.Left() << " steps of the dialog were not done";
  EXPECT_EQ(shownWhileOpen, 0) << "a tooltip stayed up while the preference dialog was open";
  EXPECT_EQ(button->GetToolTipText(), tip) << "the button has its tooltip again";
}

class WholeRunJourney : public Journey, public ::testing::WithParamInterface<const char *> {};

TEST_P(WholeRunJourney, PrintsNoToolkitWarningFromStartToExit) {
  ::testing::internal::CaptureStderr();
  StartOptions options = Zk5865();
  options.language = GetParam();
  Start(options);
  if (IsSkipped() || HasFatalFailure()) {
    ::testing::internal::GetCapturedStderr();
    return;
  }
  Prescan();
  Pump(1000);
  const fs::path shots = fs::path(TAVRO_BUILD_FILE("screenshots"));
  fs::create_directories(shots);
  const fs::path shot = shots / ("mainwindow-prescan-" + std::string(GetParam()) + ".png");
  const wxImage screen = GrabScreen(wxRect(0, 0, 1280, 1024));
  EXPECT_TRUE(screen.IsOk() && screen.SaveFile(wxString::FromUTF8(shot.string()), wxBITMAP_TYPE_PNG)) << shot;
  const fs::path file = HasFatalFailure() ? fs::path() : Scan();
  EXPECT_TRUE(ReadPicture(file).Ok()) << "the scan wrote no readable picture";
  Menu(kMenuExit);
  EXPECT_TRUE(PumpUntil([] { return MainWindow == nullptr; }, 10000)) << "the program did not end";
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ToolkitComplaints(err), "");
}

INSTANTIATE_TEST_SUITE_P(Languages, WholeRunJourney, ::testing::Values("English", "Japanese"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
}  // namespace journey
