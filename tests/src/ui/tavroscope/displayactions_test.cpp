// The main window's image display actions over a fake of their windows, and the new-film
// moves against the scriptable driver.
#include "displayactions.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakedriver.h"
#include "scannerio.h"
#include "tavroscanner.h"
#include "testhome.h"

namespace {

// Records the actions in call order, so a test can compare the whole sequence at once. The
// questions (sizes, model, modes, transport) leave no entry, and neither does SetScrollBar, whose
// result is compared through h and v instead.
class FakeDisplayHost : public DisplayHost {
 public:
  std::vector<std::string> calls;
  bool image = true;
  // Viewer and picture start at the same size, so a case that resets the bars without changing a
  // size expects both of them off.
  int viewerW = 600, viewerH = 400;
  int bitmapW = 600, bitmapH = 400;
  bool operations = false;
  // Model 65 sends no film moves when the strip is cleared; the cases for 95 and 99 set their own
  // value.
  int model = 65;
  int speedMode = 0;
  int scanMode = 0;
  uint8_t transport = 0;
  // Enabled, position and range. The odd starting positions 37 and 12 differ from what a reset
  // leaves, so a test can tell an untouched bar from one that was set again.
  ScrollBarState h{true, 37, 99}, v{true, 12, 99};

  bool HasImage() override { return image; }
  void Render(int zoom) override { calls.push_back("Render(" + std::to_string(zoom) + ")"); }
  void ViewerClientSize(int *width, int *height) override {
    *width = viewerW;
    *height = viewerH;
  }
  void DisplayBitmapSize(int *width, int *height) override {
    *width = bitmapW;
    *height = bitmapH;
  }
  // Overwrites the bar's whole state. The last call decides what the test sees.
  void SetScrollBar(bool horizontal, const ScrollBarState &state) override { (horizontal ? h : v) = state; }
  void RepaintViews() override { calls.push_back("Repaint"); }
  void ShowZoom() override { calls.push_back("ShowZoom"); }
  // The operation's value is the index into kNames, so the table must follow the order of
  // GeometryOp; a new operation needs an entry here. Setting operations makes a later RevertImage
  // see an edit to undo.
  void AddModify(GeometryOp op) override {
    static const char *const kNames[] = {"RotateL", "RotateR", "MirrorY", "MirrorX"};
    calls.push_back(std::string("Add(") + kNames[static_cast<int>(op)] + ")");
    operations = true;
  }
  bool HasOperations() override { return operations; }
  void UndoAll() override {
    calls.push_back("UndoAll");
    operations = false;
  }
  void ShowImageAdjustment(int page) override { calls.push_back("Adjust(" + std::to_string(page) + ")"); }
  // In the image adjustment case this entry comes last: the companion windows are shown again
  // before the adjustment window is destroyed.
  void DestroyImageAdjustment() override { calls.push_back("~Adjust"); }
  int ModelCode() override { return model; }
  // Records only that the moves were asked for. The commands themselves are checked by
  // NewFilmMovesTest against the fake driver.
  void SendNewFilmMoves() override { calls.push_back("NewFilmMoves"); }
  void UpdateExposure() override { calls.push_back("Exposure"); }
  // Also drops the image, so the bar update that follows in ClearImageStrip takes the path without
  // an image and switches both bars off.
  void ClearImages() override {
    calls.push_back("ClearImages");
    image = false;
  }
  void DisableImageAdjustment() override { calls.push_back("DisableAdjust"); }
  void ResetThumbnails() override { calls.push_back("ResetThumbs"); }
  void ShowFrameSetting(bool show) override {
    calls.push_back(show ? "ShowFrameSetting" : "HideFrameSetting");
  }
  void ShowThumbnails(bool show) override { calls.push_back(show ? "ShowThumbs" : "HideThumbs"); }
  int SpeedMode() override { return speedMode; }
  int ScanMode() override { return scanMode; }
  uint8_t FilmTransport() override { return transport; }
};

using Calls = std::vector<std::string>;

// One row of the table: arrange changes the fake and the zoom before the action, act runs it, and
// the rest is the expected call list, zoom and bars. arrange may be null, which keeps the fake's
// defaults and zoom 1.
struct DisplayCase {
  const char *name;
  std::function<void(FakeDisplayHost &, int &zoom)> arrange;
  std::function<void(DisplayActions &)> act;
  Calls calls;
  int zoomAfter;
  ScrollBarState h, v;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the bytes of the struct.
void PrintTo(const DisplayCase &c, std::ostream *os) {
  *os << c.name;
}

// The zoom cases fix the range at 1 to 3. ZoomIn at 3 and ZoomOut at 1 make no call and leave the
// bars alone. Any other step changes the level first, so ShowZoom is followed by a Render with the
// new number, and the bars are reset.
class DisplayActionsTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayActionsTest, StepsZoomAndBars) {
  const DisplayCase &c = GetParam();
  FakeDisplayHost host;
  int zoom = 1;
  // Calling an empty std::function throws, hence the check. The arrangement must come before the
  // action, since it sets the zoom that the action starts from.
  if (c.arrange) c.arrange(host, zoom);
  DisplayActions actions(host, zoom);
  c.act(actions);
  EXPECT_EQ(host.calls, c.calls);
  // The local variable itself changes, because DisplayActions works on the caller's zoom and keeps
  // no copy of its own.
  EXPECT_EQ(zoom, c.zoomAfter);
  EXPECT_EQ(host.h, c.h);
  EXPECT_EQ(host.v, c.v);
}

// Unchanged bars of the fake.
const ScrollBarState kKeptH{true, 37, 99}, kKeptV{true, 12, 99};
// Expected when there is no image, and after a reset in a direction where the picture does not
// exceed the viewer.
const ScrollBarState kOff{false, 0, 0};

// A bar's range is the picture size minus the viewer size. Width 1200 in a viewer of 600 gives
// 600, height 900 in 400 gives 500, and height 401 gives 1, the smallest bar that is still
// enabled. Equal sizes give a difference of 0 and switch the bar off. Without a reset the bars
// keep their state, even where the picture is 2000 wide, unless there is no image.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayActionsTest,
    ::testing::Values(
        DisplayCase{"BarsWithoutImageAreOffAtZero",
                    [](FakeDisplayHost &h, int &) { h.image = false; },
                    [](DisplayActions &a) { a.UpdateScrollBars(false); },
                    {"Repaint"},
                    1,
                    kOff,
                    kOff},
        DisplayCase{"BarsKeptWithoutReset",
                    [](FakeDisplayHost &h, int &) { h.bitmapW = 2000; },
                    [](DisplayActions &a) { a.UpdateScrollBars(false); },
                    {"Repaint"},
                    1,
                    kKeptH,
                    kKeptV},
        DisplayCase{"PictureAsWideAsTheViewerDisablesTheBar",
                    [](FakeDisplayHost &h, int &) { h.bitmapH = 401; },
                    [](DisplayActions &a) { a.UpdateScrollBars(true); },
                    {"Repaint"},
                    1,
                    kOff,
                    {true, 0, 1}},
        DisplayCase{"RefreshWithResetRendersAndPutsBarsAtZero",
                    [](FakeDisplayHost &h, int &zoom) {
                      // The fake does not scale its picture with the zoom, so the case sets the
                      // doubled size itself: 600 by 400 becomes 1200 by 800.
                      zoom = 2;
                      h.bitmapW = 1200;
                      h.bitmapH = 800;
                    },
                    [](DisplayActions &a) { a.RefreshCurrentImage(true); },
                    {"Render(2)", "Repaint"},
                    2,
                    {true, 0, 600},
                    {true, 0, 400}},
        DisplayCase{"ZoomInAtThreeChangesNothing",
                    [](FakeDisplayHost &, int &zoom) { zoom = 3; },
                    [](DisplayActions &a) { a.ZoomIn(); },
                    {},
                    3,
                    kKeptH,
                    kKeptV},
        DisplayCase{"ZoomOutAtOneChangesNothing",
                    nullptr,
                    [](DisplayActions &a) { a.ZoomOut(); },
                    {},
                    1,
                    kKeptH,
                    kKeptV},
        DisplayCase{"ZoomInRendersAtTheNewLevel",
                    [](FakeDisplayHost &h, int &) { h.bitmapW = 1200; },
                    [](DisplayActions &a) { a.ZoomIn(); },
                    {"ShowZoom", "Render(2)", "Repaint"},
                    2,
                    {true, 0, 600},
                    kOff},
        DisplayCase{"ZoomOutFromThree",
                    [](FakeDisplayHost &, int &zoom) { zoom = 3; },
                    [](DisplayActions &a) { a.ZoomOut(); },
                    {"ShowZoom", "Render(2)", "Repaint"},
                    2,
                    kOff,
                    kOff},
        DisplayCase{"RotatingAScrolledImageShowsItsCorner",
                    [](FakeDisplayHost &h, int &) { h.bitmapH = 900; },
                    [](DisplayActions &a) { a.Apply(GeometryOp::RotateLeft); },
                    {"Add(RotateL)", "Render(1)", "Repaint"},
                    1,
                    kOff,
                    {true, 0, 500}},
        DisplayCase{"FlipsPushTheirMirrors",
                    nullptr,
                    [](DisplayActions &a) {
                      // Three operations in a row show that each one renders and repaints by
                      // itself, with nothing gathered up for the end.
                      a.Apply(GeometryOp::MirrorY);
                      a.Apply(GeometryOp::MirrorX);
                      a.Apply(GeometryOp::RotateRight);
                    },
                    {"Add(MirrorY)", "Render(1)", "Repaint", "Add(MirrorX)", "Render(1)", "Repaint",
                     "Add(RotateR)", "Render(1)", "Repaint"},
                    1,
                    kOff,
                    kOff},
        DisplayCase{"RotateWithoutImageOnlyResetsTheBars",
                    [](FakeDisplayHost &h, int &) { h.image = false; },
                    [](DisplayActions &a) { a.Apply(GeometryOp::RotateRight); },
                    {"Repaint"},
                    1,
                    kOff,
                    kOff},
        DisplayCase{"RevertWithoutEditsAtZoomOneOnlyRerenders",
                    nullptr,
                    [](DisplayActions &a) { a.RevertImage(); },
                    {"Render(1)", "Repaint"},
                    1,
                    kOff,
                    kOff},
        DisplayCase{"RevertAtZoomTwoReturnsToOne",
                    [](FakeDisplayHost &, int &zoom) { zoom = 2; },
                    [](DisplayActions &a) { a.RevertImage(); },
                    {"UndoAll", "Render(1)", "Render(1)", "Repaint"},
                    1,
                    kOff,
                    kOff},
        DisplayCase{"RevertUndoesEveryEdit",
                    [](FakeDisplayHost &h, int &) { h.operations = true; },
                    [](DisplayActions &a) { a.RevertImage(); },
                    {"UndoAll", "Render(1)", "Render(1)", "Repaint"},
                    1,
                    kOff,
                    kOff},
        DisplayCase{"RevertWithoutImage",
                    [](FakeDisplayHost &h, int &zoom) {
                      // Without an image the zoom stays at 3 and nothing is undone or rendered.
                      // The cases before this one show the other paths: with an edit or a zoom
                      // above 1, RevertImage calls UndoAll, returns to zoom 1 and renders twice;
                      // with neither, it renders once.
                      h.image = false;
                      zoom = 3;
                    },
                    [](DisplayActions &a) { a.RevertImage(); },
                    {"Repaint"},
                    3,
                    kOff,
                    kOff},
        DisplayCase{"ImageAdjustmentAroundTheCompanions",
                    [](FakeDisplayHost &h, int &) { h.transport = 1; },
                    [](DisplayActions &a) { a.OpenImageAdjustment(2); },
                    {"HideFrameSetting", "HideThumbs", "Adjust(2)", "Render(1)", "Repaint",
                     "ShowFrameSetting", "ShowThumbs", "~Adjust"},
                    1,
                    kOff,
                    kOff},
        DisplayCase{"ClearStripWithFilmMoveOnModel99",
                    [](FakeDisplayHost &h, int &) { h.model = 99; },
                    [](DisplayActions &a) { a.ClearImageStrip(true); },
                    {"NewFilmMoves", "Exposure", "ClearImages", "DisableAdjust", "ResetThumbs", "Repaint"},
                    1,
                    kOff,
                    kOff},
        DisplayCase{"ClearStripWithFilmMoveOnModel95",
                    [](FakeDisplayHost &h, int &) { h.model = 95; },
                    [](DisplayActions &a) { a.ClearImageStrip(true); },
                    {"NewFilmMoves", "Exposure", "ClearImages", "DisableAdjust", "ResetThumbs", "Repaint"},
                    1,
                    kOff,
                    kOff},
        DisplayCase{"ClearStripOnModel65MovesNothing",
                    nullptr,
                    [](DisplayActions &a) { a.ClearImageStrip(true); },
                    {"Exposure", "ClearImages", "DisableAdjust", "ResetThumbs", "Repaint"},
                    1,
                    kOff,
                    kOff},
        DisplayCase{"ClearStripForAPrescanMovesNothing",
                    [](FakeDisplayHost &h, int &) { h.model = 99; },
                    [](DisplayActions &a) { a.ClearImageStrip(false); },
                    {"Exposure", "ClearImages", "DisableAdjust", "ResetThumbs", "Repaint"},
                    1,
                    kOff,
                    kOff}),
    [](const ::testing::TestParamInfo<DisplayCase> &info) { return std::string(info.param.name); });

// Which companion windows come back.
struct CompanionCase {
  const char *name;
  // speedMode matters only in the rows for model 81; in the rows for model 65 the film transport
  // decides.
  int model, speedMode;
  uint8_t transport;
  bool thumbnails;
};
void PrintTo(const CompanionCase &c, std::ostream *os) {
  *os << c.name;
}
class CompanionTest : public ::testing::TestWithParam<CompanionCase> {};

TEST_P(CompanionTest, RestoreShowsTheFrameSettingsAndMaybeTheThumbnails) {
  const CompanionCase &c = GetParam();
  FakeDisplayHost host;
  host.model = c.model;
  host.speedMode = c.speedMode;
  host.transport = c.transport;
  int zoom = 1;
  DisplayActions actions(host, zoom);
  // Hides both windows whatever the transport is: the expected list has HideThumbs in each case,
  // including the one without film transport.
  actions.HideCompanionWindows();
  actions.RestoreCompanionWindows();
  Calls expected{"HideFrameSetting", "HideThumbs", "ShowFrameSetting"};
  if (c.thumbnails) expected.push_back("ShowThumbs");
  EXPECT_EQ(host.calls, expected);
}

// Model 81 with speed mode 2 shows the thumbnails although its transport is 0, and with speed mode
// 0 leaves them hidden although its transport is 1. The two rows for model 65 differ in both
// values, and the result follows the transport.
INSTANTIATE_TEST_SUITE_P(Cases, CompanionTest,
                         ::testing::Values(CompanionCase{"TransportShowsThumbnails", 65, 0, 1, true},
                                           CompanionCase{"NoTransportHidesThem", 65, 1, 0, false},
                                           CompanionCase{"Model81FollowsItsSpeedMode", 81, 2, 0, true},
                                           CompanionCase{"Model81InSpeedModeZero", 81, 0, 1, false}),
                         [](const ::testing::TestParamInfo<CompanionCase> &info) {
                           return std::string(info.param.name);
                         });

// Around the settings dialogs the thumbnail window is touched only with film transport,
// and model 81 keeps it hidden afterwards while its scan mode is 0.
TEST(SettingsDialogWrapTest, ThumbnailsFollowTheFilmTransport) {
  // Unlike the companion cases above, model 81 is decided here by its scan mode. In scan mode 0
  // the restore step sends a second HideThumbs instead of merely leaving the window alone.
  const struct {
    const char *name;
    int model, scanMode;
    uint8_t transport;
    Calls calls;
  } cases[] = {
      {"transport", 65, 1, 1, {"HideFrameSetting", "HideThumbs", "ShowFrameSetting", "ShowThumbs"}},
      {"no transport", 65, 1, 0, {"HideFrameSetting", "ShowFrameSetting"}},
      {"model 81 scan mode 0",
       81,
       0,
       1,
       {"HideFrameSetting", "HideThumbs", "ShowFrameSetting", "HideThumbs"}},
      {"model 81 scan mode 3",
       81,
       3,
       1,
       {"HideFrameSetting", "HideThumbs", "ShowFrameSetting", "ShowThumbs"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisplayHost host;
    host.model = c.model;
    host.scanMode = c.scanMode;
    host.transport = c.transport;
    int zoom = 1;
    DisplayActions actions(host, zoom);
    actions.HideForSettingsDialog();
    actions.RestoreAfterSettingsDialog();
    EXPECT_EQ(host.calls, c.calls);
  }
}

// ---- The new-film moves through the driver ----

struct FakeDriverControl {
  // The pointer types come from the declarations in fakedriver.h, so a changed signature there
  // carries over to this struct. The functions are looked up at run time in the loaded library.
  decltype(&FakeDriver_Reset) Reset = nullptr;
  decltype(&FakeDriver_SetAnswer) SetAnswer = nullptr;
  decltype(&FakeDriver_AddScanner) AddScanner = nullptr;
  decltype(&FakeDriver_CallCount) CallCount = nullptr;
  decltype(&FakeDriver_Call) Call = nullptr;
  decltype(&FakeDriver_CallThread) CallThread = nullptr;
  decltype(&FakeDriver_ThreadTag) ThreadTag = nullptr;
  // Must run after dlopen and before any pointer is used. dlsym gives null for a name the library
  // does not export, and the return value is true only if all seven were found.
  bool Bind(void *h) {
// The member's name is also the end of the exported name: TAVRO_BIND(Reset) looks up
// "FakeDriver_Reset". Renaming a member therefore breaks the lookup at run time, not at compile
// time.
#define TAVRO_BIND(name) name = reinterpret_cast<decltype(name)>(dlsym(h, "FakeDriver_" #name))
    TAVRO_BIND(Reset);
    TAVRO_BIND(SetAnswer);
    TAVRO_BIND(AddScanner);
    TAVRO_BIND(CallCount);
    TAVRO_BIND(Call);
    TAVRO_BIND(CallThread);
    TAVRO_BIND(ThreadTag);
#undef TAVRO_BIND
    return Reset && SetAnswer && AddScanner && CallCount && Call && CallThread && ThreadTag;
  }
};

// TestHome is already a test fixture, so the parameter, a model code, comes in through
// WithParamInterface. TestWithParam would add a second testing::Test base.
class NewFilmMovesTest : public TestHome, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    // The base class goes first in SetUp and last in TearDown, so its part surrounds everything
    // done here.
    TestHome::SetUp();
    std::filesystem::create_directories(m_work);
    WorkFolder = m_work;
    // The scanner later opens the same path. The dynamic loader keeps one copy of a library per
    // process, so answers set through m_fake are the ones the scanner receives. RTLD_NOW makes
    // unresolved functions fail here, where dlerror can explain them.
    m_control = dlopen(FAKE_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_control, nullptr) << dlerror();
    ASSERT_TRUE(m_fake.Bind(m_control));
    m_fake.Reset();
  }
  void TearDown() override {
    // The scanner must be closed while the library is still loaded, before the fake's state is
    // reset and this handle is released.
    m_scanner.Close();
    // TearDown also runs when an ASSERT in SetUp failed, so the handle may be null.
    if (m_control) {
      m_fake.Reset();
      dlclose(m_control);
    }
    TestHome::TearDown();
  }
  // Describes the device to the fake first and connects afterwards, because the scanner asks for
  // its data while it connects. The ASSERT macros leave the function with a plain return, so this
  // helper has to return void; a failure ends Open, not the calling test.
  void Open(int model) {
    m_fake.AddScanner(static_cast<uint16_t>(model), "ZEL", "Fake");
    InquiryBlock inquiry{};
    inquiry.length = kInquiryBlockLength;
    // The same model goes into the device entry and the inquiry answer, so the two sources agree.
    inquiry.modelCode = static_cast<uint16_t>(model);
    m_fake.SetAnswer(ID_GetInquiryData, 1, &inquiry, sizeof inquiry);
    // The two film commands are answered without data; the test looks at what was sent, not at
    // what came back.
    m_fake.SetAnswer(ID_FilmMoveFrame, 1, nullptr, 0);
    m_fake.SetAnswer(ID_SetFilmIndex, 1, nullptr, 0);
    ASSERT_TRUE(m_scanner.Init(FAKE_DRIVER_PATH, "Fake"));
    ASSERT_TRUE(m_scanner.FindScanner());
    ASSERT_TRUE(m_scanner.SetScanner());
    m_scanner.StopPoller();
  }
  // The commands this thread sent, each with the first bytes of its block.
  std::vector<std::pair<int, std::vector<uint8_t>>> Calls() {
    std::vector<std::pair<int, std::vector<uint8_t>>> calls;
    for (size_t i = 0; i < m_fake.CallCount(); ++i) {
      // ThreadTag is asked on the current thread, so this method has to be called from the thread
      // that sent the commands. Calls made by other threads are skipped.
      if (m_fake.CallThread(i) != m_fake.ThreadTag()) continue;
      std::vector<uint8_t> block(16);
      size_t size = 0;
      const int command = m_fake.Call(i, block.data(), block.size(), &size);
      // Cuts the 16-byte buffer down to the reported size, so the comparisons below check the
      // block's length as well as its bytes.
      block.resize(size);
      // Drops the other commands, such as the inquiries sent while Open connects, so the indexes
      // in the test count film commands only.
      if (command == ID_FilmMoveFrame || command == ID_SetFilmIndex) calls.emplace_back(command, block);
    }
    return calls;
  }
  void *m_control = nullptr;
  FakeDriverControl m_fake;
  TavroScanner m_scanner;
};

// The real host's step: one frame onward ({direction 2, count 1}), then frame index 0.
TEST_P(NewFilmMovesTest, OneFrameOnwardThenIndexZero) {
  Open(GetParam());
  EXPECT_TRUE(SendNewFilmMoves(&m_scanner));
  // Inside the fixture, Calls is the method; it hides the vector alias of the same name used by
  // the tests above.
  const auto calls = Calls();
  // Stops the test here if the count is wrong, because the lines below index both entries.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, ID_FilmMoveFrame);
  EXPECT_EQ(calls[0].second, (std::vector<uint8_t>{2, 0, 1, 0, 0}));
  EXPECT_EQ(calls[1].first, ID_SetFilmIndex);
  EXPECT_EQ(calls[1].second, (std::vector<uint8_t>{0, 0, 0, 0}));
}

// The same two models for which the ClearImageStrip cases expect NewFilmMoves.
INSTANTIATE_TEST_SUITE_P(Models, NewFilmMovesTest, ::testing::Values(95, 99));

TEST(NewFilmMovesWithoutScannerTest, SendsNothing) {
  // A null scanner gives false. The test needs no fixture, since no driver is loaded for it.
  EXPECT_FALSE(SendNewFilmMoves(nullptr));
}

}  // namespace
