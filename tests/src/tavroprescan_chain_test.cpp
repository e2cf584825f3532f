// The preview processing chain: which steps run by model group and switches, the enlarge
// factor, the failures that end a run and their reports, and the paste-back into the
// combined preview (with fake steps where the real step is not the point).
#include "tavroprescan_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "failwrite.h"
#include "msgbox.h"
#include "rawsteptest.h"
#include "smalldisk.h"
#include "tavrofilmterm.h"
#include "tavrofilmtermprofile.h"
#include "tavroglobals.h"
#include "tavrorawsteps.h"
#include "tavroscanshared.h"

namespace {

// Fake steps: every step copies its input to its output, filled with fill when it is
// not negative; the film-term steps answer from the codes by mode.
struct FakeSteps {
  // Works as a switch rather than a value: at 0 or above, the contrast step fills its output with
  // the frame's x0, so a test can tell which frame a pixel came from. The other steps copy
  // unchanged whatever it holds.
  int fill = -1;
  // Indexed by film-term mode, 0 to 5. A code other than 0 is returned as the step's failure, and
  // the output file is then not written. In the reports checked below, 1 stands for an unreadable
  // list and 4 for no list.
  int codeForMode[6] = {};
  const char *termName = "Generic Negative";
  bool yellowed = false;
  // Read when a step runs, not when Ops() builds it, because the lambdas hold a pointer to this
  // object. The object must therefore outlive the chain that uses them.
  bool failInvert = false, failColorRestore = false, failInvert2 = false, failAutoColor = false,
       failMidtone = false, failTable = false;
  // Both lists record the attempt before its outcome is decided: a table whose save is made to
  // fail and a mode with a failure code are listed too.
  std::vector<std::string> tables;
  std::vector<int> modes;
  int pauses = 0;

  // The input is read whole before the output is opened, since opening truncates, so the same path
  // may be given for both. An input that cannot be opened fails the step, which brings out a wrong
  // file name handed on by the chain.
  static bool Copy(const char *in, const char *out, int fill) {
    std::ifstream src(in, std::ios::binary);
    if (!src) return false;
    std::string data((std::istreambuf_iterator<char>(src)), std::istreambuf_iterator<char>());
    if (fill >= 0) std::fill(data.begin(), data.end(), static_cast<char>(fill));
    std::ofstream(out, std::ios::binary) << data;
    return true;
  }

  PreviewChainOps Ops() {
    PreviewChainOps o;
    auto copy = [this](const char *in, const char *out) { return Copy(in, out, -1); };
    o.invert = [this](const char *in, const char *out) {
      // One operation serves both inversions, so they are told apart by the output name: step 6
      // writes invertcolor_2, step 3 invertcolor. The HDR preview's invert3 counts as a first
      // inversion here.
      const bool second = std::string(out).find("invertcolor_2") != std::string::npos;
      if ((second && failInvert2) || (!second && failInvert)) return false;
      return Copy(in, out, -1);
    };
    o.it8Hsb = copy;
    o.saturation = copy;
    o.readBalance = copy;
    o.selectedFilmTerm = copy;
    o.cutFrame = [](const char *in, const char *out, int, int, int, int) { return Copy(in, out, -1); };
    o.colorRestore = [this](const char *in, const char *out, CropRecord, const char *) {
      return !failColorRestore && Copy(in, out, -1);
    };
    auto rec = [](const char *in, const char *out, CropRecord) { return Copy(in, out, -1); };
    o.yellowing = rec;
    o.autoBalance = rec;
    o.autoColor = [this](const char *in, const char *out, CropRecord) {
      return !failAutoColor && Copy(in, out, -1);
    };
    o.autoContrast = [this](const char *in, const char *out, CropRecord r) {
      // A record with x0 101 turns every byte of the output into 101, while -1 asks for a plain
      // copy. The x0 must be 255 or below to survive the cast to char.
      return Copy(in, out, fill >= 0 ? r.x0 : -1);
    };
    o.midtone = [this](const char *in, const char *out, CropRecord) {
      return !failMidtone && Copy(in, out, -1);
    };
    o.gammaCurve = [](const char *in, const char *out, CropRecord, bool) { return Copy(in, out, -1); };
    o.filmTermGamma = [this](const char *in, const char *out, int mode, int, char *name) {
      modes.push_back(mode);
      // Copies the letters without the closing null, so the name reads correctly only from a
      // buffer the caller has zeroed and made long enough.
      std::memcpy(name, termName, std::strlen(termName));
      if (codeForMode[mode] != 0) return codeForMode[mode];
      Copy(in, out, -1);
      return 0;
    };
    o.saveTable = [this](const char *path) {
      tables.push_back(std::filesystem::path(path).filename().string());
      return !failTable;
    };
    o.resize = [](const char *in, const char *out, float f) {
      // Scales the two size globals but leaves the bytes of the file alone. With factor 4, 300 x
      // 200 becomes 1200 x 800, and 0.25 takes it back; the casts drop any fraction.
      g_iImageWidth = static_cast<int>(g_iImageWidth * f);
      g_iImageHeight = static_cast<int>(g_iImageHeight * f);
      return Copy(in, out, -1);
    };
    // False means that no output was made, and the chain then keeps the file of the step before as
    // the frame's current one.
    o.rocGem = [](const std::string &, const std::string &, int, bool, bool) { return false; };
    o.yellowingSwitch = [this] { return yellowed; };
    o.pause = [this](uint32_t) { ++pauses; };
    return o;
  }
};

class PreviewChainTest : public RawStepTestBase {
 protected:
  // Writes a base preview of width * height * 3 bytes, each 7, and lays the frames out in strips
  // 20 rows high and 30 rows apart: at width 600, frame 0 is 10 5 590 25 and frame 1 is 11 35 590
  // 55. The strips are not checked against the height; 600 rows have room for 20 frames, the last
  // ending at row 595.
  PreviewChainInput Input(int width, int height, int frames) {
    PreviewChainInput in;
    in.workFolder = m_dir.string();
    in.baseFile = Path("preview_sdkRGB.raw");
    WriteBytes(in.baseFile, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 7));
    in.width = width;
    in.height = height;
    in.bits = 8;
    // Shows up in file names: as the 3 in autobalance_3_0.tab (owner, then frame) and as the
    // prefix of 3_preview_crop0_cropimage.raw.
    in.ownerId = 3;
    for (int i = 0; i < frames; ++i) {
      CropRecord r;
      r.x0 = 10 + i, r.y0 = 5 + 30 * i, r.x1 = width - 10, r.y1 = 25 + 30 * i;
      in.records.push_back(r);
    }
    return in;
  }
  PreviewChainResult Run(const PreviewChainSettings &s, PreviewChainInput in, FakeSteps &fake) {
    return PreviewChain(kPrescanChainVariant, s, std::move(in), fake.Ops()).Run();
  }
};

// ---- Which steps run ----

struct ConditionCase {
  const char *name;
  // Film type 0 is positive, 1 negative and 2 black and white, as the case names pair them.
  int model, filmType, scanMode;
  bool roc, balance, colour, contrast, colorRestore, yellowed;
  int fileType;
  std::vector<int> steps;  // of frame 0, on a large preview
};

class PreviewChainConditions : public PreviewChainTest,
                               public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(PreviewChainConditions, RunsTheStepsOfTheModelGroupAndSwitches) {
  const ConditionCase &c = GetParam();
  PreviewChainSettings s;
  s.modelCode = c.model, s.filmType = c.filmType, s.scanMode = c.scanMode, s.roc = c.roc;
  s.autoBalance = c.balance, s.autoColor = c.colour, s.autoContrast = c.contrast;
  s.colorRestore = c.colorRestore, s.fileType = c.fileType;
  FakeSteps fake;
  fake.yellowed = c.yellowed;
  // At 600 x 600 both sides exceed 512, so the enlarging and shrinking steps 20 and 22 stay out of
  // the list.
  const PreviewChainResult r = Run(s, Input(600, 600, 1), fake);
  ASSERT_TRUE(r.ok);
  std::vector<int> steps = r.stepsRun;
  // Calling pop_back on an empty vector is undefined, so an empty list has to stop the test here.
  ASSERT_FALSE(steps.empty());
  steps.pop_back();  // the frame's end mark
  EXPECT_EQ(steps, c.steps);
}

// Rows are easiest to read in pairs. On model 93 with positive film, file type 2 gives the IT8
// steps 1 and 2 where file type 0 gives 11, 13 and 15. On its negative, scan mode 0 brings steps 3
// to 6 in and takes step 12 out. The automatic colour step is 10 on model 65 and 16 on model 91. A
// new row must list its steps in running order, without the closing 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewChainConditions,
    ::testing::Values(
        // IT8 on: steps 1 and 2, no gamma curve, no film-term gamma.
        ConditionCase{
            "It8PositiveModel99", 99, 0, 1, false, false, false, false, false, false, 0, {1, 2, 21}},
        ConditionCase{
            "DngPositiveModel93", 93, 0, 1, false, false, false, false, false, false, 2, {1, 2, 21}},
        ConditionCase{
            "TiffPositiveModel93", 93, 0, 1, false, false, false, false, false, false, 0, {11, 13, 15, 21}},
        // ROC on: the automatic steps and the film terms are skipped, the negative inverted back.
        ConditionCase{"RocNegativeModel97", 97, 1, 1, true, true, true, true, false, false, 0, {18, 21, 23}},
        // A slide under ROC as well: the kit's restoration is its finished picture.
        ConditionCase{"RocPositiveModel65", 65, 0, 1, true, true, true, true, false, false, 0, {21}},
        ConditionCase{"RocPositiveModel93", 93, 0, 1, true, false, false, false, false, false, 0, {21}},
        // A Plus model's negative in scan mode 0: the cut-out and colour restore.
        ConditionCase{"PlusNegativeFastModel93",
                      93,
                      1,
                      0,
                      false,
                      false,
                      false,
                      false,
                      false,
                      false,
                      0,
                      {3, 4, 5, 6, 11, 13, 18, 21}},
        ConditionCase{"PlusNegativeNormalModel93",
                      93,
                      1,
                      1,
                      false,
                      false,
                      false,
                      false,
                      false,
                      false,
                      0,
                      {11, 12, 13, 18, 21}},
        // Yellowing: the analysis always, the correction only when the engine found yellowing.
        ConditionCase{"YellowingNotFound",
                      94,
                      1,
                      1,
                      false,
                      false,
                      false,
                      false,
                      true,
                      false,
                      0,
                      {7, 11, 12, 13, 18, 21}},
        ConditionCase{"YellowingFound",
                      94,
                      1,
                      1,
                      false,
                      false,
                      false,
                      false,
                      true,
                      true,
                      0,
                      {7, 8, 11, 12, 13, 18, 21}},
        ConditionCase{
            "ColorRestoreOnPositive", 94, 0, 1, false, false, false, false, true, true, 0, {11, 13, 15, 21}},
        // Outside the Super group: balance and colour early, positive film without gamma curve.
        ConditionCase{"AutoPositiveModel65",
                      65,
                      0,
                      1,
                      false,
                      true,
                      true,
                      true,
                      false,
                      false,
                      0,
                      {9, 10, 13, 15, 17, 21}},
        ConditionCase{
            "AutoNegativeModel65", 65, 1, 1, false, true, true, false, false, false, 0, {9, 10, 11, 13, 21}},
        // In the Super group the colour step comes late, after the film terms.
        ConditionCase{"AutoNegativeModel91",
                      91,
                      1,
                      1,
                      false,
                      true,
                      true,
                      false,
                      false,
                      false,
                      0,
                      {9, 11, 12, 13, 16, 18, 21}},
        ConditionCase{"BlackAndWhiteModel95",
                      95,
                      2,
                      1,
                      false,
                      false,
                      false,
                      false,
                      false,
                      false,
                      0,
                      {11, 12, 13, 18, 19, 21}},
        // Model 64 runs its selected film term after step 13.
        ConditionCase{"SelectedFilmTermModel64",
                      64,
                      1,
                      1,
                      false,
                      false,
                      false,
                      false,
                      false,
                      false,
                      0,
                      {11, 13, 14, 21}}),
    [](const ::testing::TestParamInfo<ConditionCase> &info) { return std::string(info.param.name); });

TEST_F(PreviewChainTest, FilmTermModesFollowTheAutomaticSwitches) {
  PreviewChainSettings s;
  s.modelCode = 65, s.filmType = 0;
  FakeSteps plain;
  Run(s, Input(600, 600, 1), plain);
  // Step 13 asks for mode 1 and step 15 for mode 3; with the automatic balance on, the same two
  // steps ask for 0 and 2. The last check also shows that positive film saves no gamma curve
  // table, just the one of the balance.
  EXPECT_EQ(plain.modes, (std::vector<int>{1, 3}));
  s.autoBalance = true;
  FakeSteps balanced;
  Run(s, Input(600, 600, 1), balanced);
  EXPECT_EQ(balanced.modes, (std::vector<int>{0, 2}));
  EXPECT_EQ(balanced.tables, (std::vector<std::string>{"autobalance_3_0.tab"}));
}

// ---- The enlarge factor and the small-frame resize ----

TEST(PreviewChainEnlarge, FactorDoublesUntilBothSidesExceed512) {
  // A side of exactly 512 does not count as exceeding it. So 256 x 600 is not done at factor 2
  // (512 x 1200) and stops at 4 (1024 x 2400), and 1 x 1 needs 1024. The smallest factor here is
  // 2, enough for 511 x 511. Powers of two are exact in float, so the check can use plain
  // equality.
  struct Case {
    int w, h;
    float f;
  } cases[] = {{300, 200, 4.0f}, {300, 300, 2.0f}, {256, 600, 4.0f},
               {100, 600, 8.0f}, {511, 511, 2.0f}, {1, 1, 1024.0f}};
  for (const Case &c : cases) EXPECT_EQ(EnlargeFactor(c.w, c.h), c.f) << c.w << " x " << c.h;
}

TEST_F(PreviewChainTest, SmallFrameIsEnlargedAndShrunkBack) {
  PreviewChainSettings s;
  s.modelCode = 65, s.filmType = 1;
  FakeSteps fake;
  const PreviewChainResult r = Run(s, Input(300, 200, 1), fake);
  ASSERT_TRUE(r.ok);
  // The 200 rows need factor 4, so step 20 enlarges before step 21 and step 22 shrinks after it.
  // The finished frame must be reported at 300 x 200 again. The closing 0 is the frame's end mark.
  EXPECT_EQ(r.stepsRun, (std::vector<int>{11, 13, 20, 21, 22, 0}));
  ASSERT_EQ(r.processedSizes.size(), 1u);
  EXPECT_EQ(r.processedSizes[0], std::make_pair(300, 200));
  EXPECT_EQ(std::filesystem::path(r.processedFrames[0]).filename(), "preview_crop0_resize2.raw");
}

// The final frame detection without the infrared pass reads the combined preview, but on
// models 95 and 99 with black-and-white film the last frame's file right after the contrast
// step, whatever steps follow it (the midtone and dark-gamma steps of those models).
struct FinalDetectionCase {
  const char *name;
  int model, filmType;
  bool contrast;
  const char *file;  // the file the detection reads
};

class PreviewChainFinalDetection : public PreviewChainTest,
                                   public ::testing::WithParamInterface<FinalDetectionCase> {};

TEST_P(PreviewChainFinalDetection, ReadsTheFileOfItsModelAndFilm) {
  const FinalDetectionCase &c = GetParam();
  PreviewChainSettings s;
  s.modelCode = c.model, s.filmType = c.filmType, s.scanMode = 1, s.autoContrast = c.contrast;
  FakeSteps fake;
  const PreviewChainResult r = Run(s, Input(600, 600, 2), fake);
  ASSERT_TRUE(r.ok);
  const std::string file = FinalDetectionFile(r, c.model, c.filmType);
  // The combined preview can carry the file name of frame 0, so the full path is compared first
  // and replaced by the word the table uses.
  EXPECT_EQ(file == r.baseFile ? std::string("combined") : std::filesystem::path(file).filename().string(),
            c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewChainFinalDetection,
    ::testing::Values(
        FinalDetectionCase{"Model99BlackAndWhite", 99, 2, true, "preview_crop1_autocontrast.raw"},
        FinalDetectionCase{"Model95BlackAndWhite", 95, 2, true, "preview_crop1_autocontrast.raw"},
        // Without the contrast step: the file the contrast step would have read.
        FinalDetectionCase{"Model99BlackAndWhiteNoContrast", 99, 2, false, "preview_crop1_gamma.raw"},
        FinalDetectionCase{"Model99Negative", 99, 1, true, "combined"},
        FinalDetectionCase{"Model93BlackAndWhite", 93, 2, true, "combined"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Failures ----

TEST_F(PreviewChainTest, FilmTermFailureOfStep13EndsTheRunWithItsReport) {
  tavro::msgbox::Recorder recorder;
  PreviewChainSettings s;
  s.modelCode = 65, s.filmType = 1;
  FakeSteps fake;
  // Mode 1 belongs to step 13 while the automatic switches are off. The failure already comes in
  // frame 0, so neither of the two frames reaches the list of finished ones.
  fake.codeForMode[1] = 4;
  const PreviewChainResult r = Run(s, Input(600, 600, 2), fake);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failedStep, 13);
  EXPECT_TRUE(r.processedFrames.empty());
  ASSERT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(recorder.Requests()[0].text, "8. FilmTermGamma : No any film term list!");
  EXPECT_EQ(recorder.Requests()[0].caption, "Message");
  std::ifstream log(Path("SaveLog.txt"));
  std::stringstream text;
  text << log.rdbuf();
  // The same report goes to SaveLog.txt: six asterisks, the text of the box and a CR LF, with a
  // newline before and after.
  EXPECT_EQ(text.str(), "\n******8. FilmTermGamma : No any film term list!\r\n\n");
}

TEST_F(PreviewChainTest, FilmTermFailureOfStep15OnlyReports) {
  tavro::msgbox::Recorder recorder;
  PreviewChainSettings s;
  s.modelCode = 65, s.filmType = 0;
  FakeSteps fake;
  // Mode 3 is the one step 15 asks for. Code 1 leads to the report that quotes the list's name, so
  // a name other than the fake's default shows that it is passed through.
  fake.codeForMode[3] = 1;
  fake.termName = "Default Positive 2";
  const PreviewChainResult r = Run(s, Input(600, 600, 1), fake);
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(recorder.Requests()[0].text,
            "9. FilmTermGamma : Can not read the film term list(Default Positive 2)!");
  // The chain goes on with the file the step was to write.
  EXPECT_EQ(std::filesystem::path(r.processedFrames[0]).filename(), "preview_crop0_gamma2.raw");
}

struct FailureCase {
  const char *name;
  int model, filmType, scanMode;
  bool colour;
  bool FakeSteps::*fault;
  int step;
  const char *message;  // empty: none
};

class PreviewChainFailures : public PreviewChainTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PreviewChainFailures, EndTheRunWithTheirMessage) {
  const FailureCase &c = GetParam();
  tavro::msgbox::Recorder recorder;
  PreviewChainSettings s;
  s.modelCode = c.model, s.filmType = c.filmType, s.scanMode = c.scanMode, s.autoColor = c.colour;
  FakeSteps fake;
  fake.*(c.fault) = true;
  const PreviewChainResult r = Run(s, Input(600, 600, 1), fake);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failedStep, c.step);
  // The failed step is itself listed and no end mark follows it, so it must be the last entry.
  EXPECT_EQ(r.stepsRun.back(), c.step);
  if (*c.message) {
    ASSERT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(recorder.Requests()[0].text, c.message);
  } else {
    EXPECT_EQ(recorder.Count(), 0u);
  }
}

// The settings put each fault within reach of its step. With failTable set, the run ends at step
// 16 when the colour switch is on and at step 18 when it is off, because step 16 then does not
// run. Table saves of earlier steps do not get in the way, as the next test shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewChainFailures,
    ::testing::Values(FailureCase{"Invert", 93, 1, 0, false, &FakeSteps::failInvert, 3,
                                  "InvertColor - preview_crop0_invertcolor.raw failed !"},
                      FailureCase{"ColorRestore", 93, 1, 0, false, &FakeSteps::failColorRestore, 5,
                                  "Colorrestore - preview_crop0_colorrestore.raw failed !"},
                      FailureCase{"InvertBack", 93, 1, 0, false, &FakeSteps::failInvert2, 6,
                                  "InvertColor - preview_crop0_invertcolor_2.raw failed !"},
                      FailureCase{"LateAutoColor", 91, 1, 1, true, &FakeSteps::failAutoColor, 16,
                                  "AutoColor - preview_crop0_autocolor.raw failed !"},
                      FailureCase{"LateAutoColorTable", 91, 1, 1, true, &FakeSteps::failTable, 16,
                                  "SaveGammaTable - autocolor_3_0.tab failed !"},
                      FailureCase{"Midtone", 91, 1, 1, false, &FakeSteps::failMidtone, 18,
                                  "AdjustMidtoneCurve - preview_crop0_midtone.raw failed !"},
                      FailureCase{"MidtoneTable", 91, 1, 1, false, &FakeSteps::failTable, 18,
                                  "SaveGammaTable - midtonecurve_3_0.tab failed !"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(PreviewChainTest, EarlyTableSavesAreNotChecked) {
  PreviewChainSettings s;
  s.modelCode = 65, s.filmType = 1, s.autoBalance = true, s.autoColor = true;
  FakeSteps fake;
  // Steps 9, 10 and 11 each save a table here, and a false from the save is passed over, unlike in
  // steps 16 and 18. A real write error on the balance table does end the run at step 9, as the
  // failed-write cases show.
  fake.failTable = true;
  EXPECT_TRUE(Run(s, Input(600, 600, 1), fake).ok);
  EXPECT_EQ(fake.tables,
            (std::vector<std::string>{"autobalance_3_0.tab", "autocolor_3_0.tab", "gammacurve_3_0.tab"}));
}

// ---- The cut-out of a Plus model's negative in scan mode 0 ----

TEST_F(PreviewChainTest, PlusNegativeInFastModeKeepsTheInvertedAndCutOutFiles) {
  tavro::msgbox::Recorder recorder;
  PreviewChainSettings s;
  s.modelCode = 97, s.filmType = 1, s.scanMode = 0;
  PreviewChainInput in = Input(600, 600, 1);
  // Clears whatever else the record holds, then sets an area of 220 - 20 = 200 by 130 - 30 = 100
  // pixels. At three bytes each, the cut-out is 60000 bytes.
  in.records[0] = CropRecord{};
  in.records[0].x0 = 20, in.records[0].y0 = 30, in.records[0].x1 = 220, in.records[0].y1 = 130;
  const PreviewChainResult r = PreviewChain(kPrescanChainVariant, s, in).Run();  // the real steps
  EXPECT_TRUE(Exists(Path("3_preview_crop0_invertcolor.raw")));
  EXPECT_TRUE(Exists(Path("3_preview_crop0_cropimage.raw")));
  EXPECT_EQ(r.cropImagePath, Path("3_preview_crop0_cropimage.raw"));
  EXPECT_EQ(CropImageWidth, 200);
  EXPECT_EQ(CropImageHeight, 100);
  EXPECT_EQ(std::filesystem::file_size(Path("3_preview_crop0_cropimage.raw")), 200u * 100u * 3u);
}

// A work file the disk refuses for room ends the run (the steps after it would read a file
// cut short): a disk out of space is told as a full disk; a disk with space but no file
// entry left (a small disk with a file-entry limit, all taken) is told by that cause, not as
// a full disk.
TEST_F(PreviewChainTest, AWorkDiskWithoutFileEntriesIsToldByItsCause) {
  // The disk is mounted over the work folder, so this has to come before Input writes the base
  // preview there; a file written earlier would be hidden by the mount.
  tavrotest::SmallDisk disk(m_dir, 64, 8);
  ASSERT_TRUE(disk.Mounted()) << "no small disk can be mounted here";
  tavro::msgbox::Recorder recorder;
  PreviewChainSettings s;
  s.modelCode = 97, s.filmType = 1, s.scanMode = 0;
  PreviewChainInput in = Input(600, 600, 1);
  // Each turn makes an empty file and closes it at once, so it takes an entry and no room for
  // data. The loop ends when no further file can be created.
  for (int i = 0; std::ofstream(m_dir / ("taken" + std::to_string(i))); ++i) {
  }
  // Both belong to the process and not to the chain, so a failure left by an earlier test would be
  // read as this one's.
  ScanFailedFlag = 0;
  ClearRunFailure();
  const PreviewChainResult r = PreviewChain(kPrescanChainVariant, s, in).Run();  // the real steps
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(ScanFailedFlag, 0) << "told as a full disk";
  std::string told;
  EXPECT_TRUE(TakeRunFailure(&told));
  EXPECT_EQ(told, "writing " + Path("3_preview_crop0_invertcolor.raw") +
                      " failed because the disk can hold no more files (ENOSPC)");
  ScanFailedFlag = 0;
}

// A write of the chain that fails (the write-failing interposer on the real writes of the
// automatic balance's tone table, the automatic contrast's output, a later frame's piece
// for the paste-back, and the paste into the combined preview) ends the run at that write,
// whatever the error: refused for room on a disk that has file entries left, it is told as
// a full disk; any other error as the file that failed and the cause it reported. A new
// file that failed is not left under its name, nor its temporary.
struct FailedWriteCase {
  const char *name;
  const char *file;  // the file whose writes fail
  int step;          // the step that ends the run
  bool afterFrames;  // the writes fail from the end of the last frame on
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const FailedWriteCase &c, std::ostream *os) {
  *os << c.name;
}

class PreviewChainFailedWrites : public PreviewChainTest,
                                 public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(PreviewChainFailedWrites, EndTheRunWithTheirCause) {
  const FailedWriteCase &c = GetParam();
  const struct {
    int error;
    const char *cause;  // null: told as a full disk
  } errors[] = {{ENOSPC, nullptr},
                {EDQUOT, "your disk quota is used up (EDQUOT)"},
                {EIO, "the disk reports an input/output error (EIO)"},
                {EFBIG, "the file would grow larger than the system allows (EFBIG)"}};
  tavro::msgbox::Recorder recorder;
  PreviewChainSettings s;
  // On model 65 these two switches bring in steps 9 and 17, whose writes are under test.
  s.modelCode = 65, s.filmType = 1, s.autoBalance = true, s.autoContrast = true;
  for (const auto &e : errors) {
    SCOPED_TRACE(e.error);
    FakeSteps fake;
    PreviewChainOps ops = fake.Ops();
    // Just these three operations are the program's own, so that the failing writes pass through
    // its real code; the rest stay fakes.
    ops.autoBalance = RawStepAutoRGBBalance;
    ops.saveTable = SaveGammaTable;
    ops.autoContrast = [&](const char *in, const char *out, CropRecord r) {
      const bool ok = RawStepAutoContrast(in, out, r);
      // The combined preview is frame 0's own output file. Were its writes to fail from the start,
      // step 17 would end the run, so the failure is switched on after the contrast step has
      // written crop1, the last frame, which leaves the paste to fail.
      if (c.afterFrames && std::string(out).find("crop1_") != std::string::npos)
        tavrotest::FailWrites(e.error, c.file);
      return ok;
    };
    PreviewChainInput in = Input(600, 600, 2);
    // Files left by the run with the previous error would make the check for a missing file below
    // fail without cause.
    for (const char *name : {c.file, "preview_crop1_crop.raw"}) std::filesystem::remove(Path(name));
    ScanFailedFlag = 0;
    ClearRunFailure();
    PreviewChainResult r;
    {
      std::optional<tavrotest::FailingWrites> failing;
      if (!c.afterFrames) failing.emplace(e.error, c.file);
      r = PreviewChain(kPrescanChainVariant, s, in, ops).Run();
      tavrotest::StopFailingWrites();
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failedStep, c.step);
    std::string told;
    const bool said = TakeRunFailure(&told);
    // A full disk is told by ScanFailedFlag alone and leaves no text to take; the other three
    // errors leave the flag at 0 and a text that names the file and the cause. Which of the two
    // applies depends on the error, not on the step that fails.
    if (!e.cause) {
      EXPECT_EQ(ScanFailedFlag.load(), 1) << "not told as a full disk";
      EXPECT_FALSE(said) << told;
    } else {
      EXPECT_EQ(ScanFailedFlag.load(), 0) << "told as a full disk";
      EXPECT_TRUE(said);
      EXPECT_EQ(told, "writing " + Path(c.file) + " failed because " + e.cause);
    }
    // With afterFrames the file was finished before the writes began to fail, so it is still
    // there. The temporary ending in .part must be gone in either case.
    if (!c.afterFrames) {
      EXPECT_FALSE(Exists(Path(c.file)));
    }
    EXPECT_FALSE(Exists(Path(c.file) + ".part"));
  }
  ScanFailedFlag = 0;
}

// The file preview_crop0_autocontrast.raw appears twice: when its writes fail from the start it
// ends the run at step 17, and when they fail after the frames it ends it at the paste-back.
INSTANTIATE_TEST_SUITE_P(
    Writes, PreviewChainFailedWrites,
    ::testing::Values(FailedWriteCase{"BalanceTable", "autobalance_3_0.tab", 9, false},
                      FailedWriteCase{"ContrastOutput", "preview_crop0_autocontrast.raw", 17, false},
                      FailedWriteCase{"PasteBackPiece", "preview_crop1_crop.raw", kPasteBackStep, false},
                      FailedWriteCase{"PasteIntoTheCombinedPreview", "preview_crop0_autocontrast.raw",
                                      kPasteBackStep, true}),
    [](const ::testing::TestParamInfo<FailedWriteCase> &info) { return std::string(info.param.name); });

// ---- The paste-back ----

TEST_F(PreviewChainTest, EmptyListLeavesTheBasePreview) {
  PreviewChainSettings s;
  s.modelCode = 65;
  FakeSteps fake;
  PreviewChainInput in = Input(600, 600, 0);
  const std::string base = in.baseFile;
  const PreviewChainResult r = Run(s, in, fake);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.baseFile, base);
  EXPECT_TRUE(r.processedFrames.empty());
}

struct PasteCase {
  const char *name;
  std::vector<int> bottoms;  // y1 of each record
  // Rows of the combined preview and the frame whose value (its x0) each must hold.
  std::vector<std::pair<int, int>> rows;
};

class PreviewChainPasteBack : public PreviewChainTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PreviewChainPasteBack, EveryLaterFrameReplacesThePartBelowThePreviousOne) {
  const PasteCase &c = GetParam();
  // Above 512 on both sides, so no frame is enlarged, and a multiple of 36, which makes the margin
  // below a frame exactly 540 / 36 = 15 rows.
  constexpr int W = 540, H = 540;
  PreviewChainSettings s;
  s.modelCode = 65, s.filmType = 1, s.autoContrast = true;
  FakeSteps fake;
  fake.fill = 0;  // the contrast step fills each frame's file with its record's x0
  PreviewChainInput in = Input(W, H, static_cast<int>(c.bottoms.size()));
  for (size_t i = 0; i < c.bottoms.size(); ++i) {
    // Each frame is marked by its own value: frame 0 gives 100, frame 1 gives 101 and frame 2
    // gives 102. The values must differ and fit in a byte.
    in.records[i].x0 = 100 + static_cast<int>(i);
    in.records[i].y1 = c.bottoms[i];
  }
  const PreviewChainResult r = Run(s, in, fake);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.baseFile, r.processedFrames[0]);
  const std::vector<uint8_t> image = ReadBytes(r.baseFile);
  ASSERT_EQ(image.size(), static_cast<size_t>(W) * H * 3);
  for (const auto &[row, frame] : c.rows) {
    // Offset of the row's first byte. In the three-frame case row 115 starts at 115 * 540 * 3 =
    // 186300: that byte stays 100, while column 1 at 186303 and column 539 at 187917 hold 101.
    const size_t line = static_cast<size_t>(row) * W * 3;
    EXPECT_EQ(image[line + 0], 100) << "row " << row << ", column 0 stays frame 0's";
    EXPECT_EQ(image[line + 3 * 1], 100 + frame) << "row " << row;
    EXPECT_EQ(image[line + 3 * (W - 1)], 100 + frame) << "row " << row;
  }
}

// Where a frame is pasted follows from the bottom of the one before it, not from its own. With 530
// and 200 the second frame would start at 530 + 15 = 545, past the last row 539, although its own
// bottom lies high in the image. The bottom of the last record has no effect on the rows checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewChainPasteBack,
    ::testing::Values(PasteCase{"OneFrame", {100}, {{0, 0}, {539, 0}}},
                      // 540 / 36 = 15: frame 1 from row 115, frame 2 from row 315 + 15 = 330.
                      PasteCase{
                          "ThreeFrames", {100, 315, 500}, {{114, 0}, {115, 1}, {329, 1}, {330, 2}, {539, 2}}},
                      // A previous frame whose bottom plus the margin lies below the image: nothing pasted.
                      PasteCase{"PreviousFrameAtTheBottom", {530, 200}, {{0, 0}, {538, 0}}}),
    [](const ::testing::TestParamInfo<PasteCase> &info) { return std::string(info.param.name); });

// ---- The scan preview pass's variant ----

class ScanPreviewChainTest : public PreviewChainTest {
 protected:
  // What one run leaves behind. The pauses are counted here because RunVariant replaces the fake's
  // pause operation, so FakeSteps::pauses stays 0 in these tests.
  struct VariantRun {
    PreviewChainResult result;
    std::vector<std::string> info;  // the report's lines, time values cut off
    int pauses = 0;
  };
  VariantRun RunVariant(const PreviewChainVariant &variant, const PreviewChainSettings &s,
                        PreviewChainInput in, FakeSteps &fake) {
    VariantRun run;
    const std::string report = Path("report.txt");
    FILE *fp = std::fopen(report.c_str(), "w+b");
    in.info = fp;
    PreviewChainOps ops = fake.Ops();
    ops.pause = [&run](uint32_t ms) {
      EXPECT_EQ(ms, 1000u);
      ++run.pauses;
    };
    run.result = PreviewChain(variant, s, std::move(in), ops).Run();
    std::fclose(fp);
    std::ifstream text(report, std::ios::binary);
    std::string line;
    while (std::getline(text, line)) {
      // "Name: 12\r" -> "Name:"; blank lines stay as "".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Measured times differ from run to run, so the value is cut off and the colon kept. The
      // crop line "preview Crop 0: 10 5 590 25" has a colon as well but not the word Time, so its
      // numbers are still compared.
      if (const size_t colon = line.rfind(": ");
          colon != std::string::npos && line.find("Time") != std::string::npos)
        line.resize(colon + 1);
      run.info.push_back(line);
    }
    return run;
  }
};

TEST_F(ScanPreviewChainTest, TimingLinesOfEachVariantInOrder) {
  PreviewChainSettings s;
  s.modelCode = 91, s.filmType = 1, s.autoBalance = true, s.autoColor = true, s.autoContrast = true;
  struct Case {
    const PreviewChainVariant &variant;
    std::vector<std::string> lines;
  } cases[] = {
      {kScanPreviewChainVariant,
       {"preview Crop 0: 10 5 590 25", "Preview Crop0 AutoRGBBalance Time:", "Preview Crop0 GammaCurve Time:",
        "Preview Crop0 FilmTermGamma Time:", "AutoColor Analysis Time:", "Preview Crop0 AutoContrast Time:",
        "Preview Crop0 Gem Time:"}},
      {kPrescanChainVariant,
       {"preview Crop 0: 10 5 590 25", "", "AutoRGBBalance Analysis Time:", "",
        "Compute Gamma Curve Analysis Time:", "", "AutoColor Analysis Time:"}},
  };
  for (const Case &c : cases) {
    FakeSteps fake;
    const VariantRun run = RunVariant(c.variant, s, Input(600, 600, 1), fake);
    ASSERT_TRUE(run.result.ok) << c.variant.name;
    // Both variants run the same steps and differ in the report. The scan's pass times steps 9,
    // 11, 13, 16, 17 and 21 and names the crop in each line but that of step 16. The prescan times
    // steps 9, 11 and 16 and puts a blank line before each time.
    EXPECT_EQ(run.result.stepsRun, (std::vector<int>{9, 11, 12, 13, 16, 17, 18, 21, 0})) << c.variant.name;
    EXPECT_EQ(run.info, c.lines) << c.variant.name;
  }
}

TEST_F(ScanPreviewChainTest, YellowingAndColourRestoreLines) {
  PreviewChainSettings s;
  s.modelCode = 93, s.filmType = 1, s.scanMode = 0, s.colorRestore = true;
  FakeSteps fake;
  fake.yellowed = true;
  const VariantRun run = RunVariant(kScanPreviewChainVariant, s, Input(600, 600, 1), fake);
  ASSERT_TRUE(run.result.ok);
  // Steps 5, 11, 13 and 21 are the ones with a line in the report. The inversions 3 and 6, the
  // cut-out 4 and the midtone step 18 have none either.
  EXPECT_EQ(run.result.stepsRun, (std::vector<int>{3, 4, 5, 6, 7, 8, 11, 13, 18, 21, 0}));
  // Steps 7 and 8 write no timing line in the scan's pass.
  EXPECT_EQ(run.info,
            (std::vector<std::string>{"preview Crop 0: 10 5 590 25",
                                      "Preview Crop0 Colorrestore Time:", "Preview Crop0 GammaCurve Time:",
                                      "Preview Crop0 FilmTermGamma Time:", "Preview Crop0 Gem Time:"}));
}

struct FilmTermReportCase {
  const char *name;
  // The mode picks the film-term call that fails: 1 for step 13, 3 for step 15, 4 for step 19 and
  // 5 for step 2.
  int model, filmType, mode, code;
  const char *message;  // the message box
  const char *log;      // SaveLog.txt
  const char *current;  // the frame's last file
};

class ScanPreviewFilmTermReports : public ScanPreviewChainTest,
                                   public ::testing::WithParamInterface<FilmTermReportCase> {};

TEST_P(ScanPreviewFilmTermReports, AreNumberedForTheScanAndTheRunGoesOn) {
  const FilmTermReportCase &c = GetParam();
  tavro::msgbox::Recorder recorder;
  PreviewChainSettings s;
  s.modelCode = c.model, s.filmType = c.filmType;
  FakeSteps fake;
  fake.codeForMode[c.mode] = c.code;
  fake.termName = "Default Negative";
  const VariantRun run = RunVariant(kScanPreviewChainVariant, s, Input(600, 600, 1), fake);
  // The same failure of step 13 ends the prescan; in the scan's pass it is reported once and the
  // run goes on.
  EXPECT_TRUE(run.result.ok);
  ASSERT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(recorder.Requests()[0].text, c.message);
  EXPECT_EQ(recorder.Requests()[0].caption, "Message");
  std::ifstream log(Path("SaveLog.txt"));
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_EQ(text.str(), std::string("\n") + c.log + "\n");
  EXPECT_EQ(std::filesystem::path(run.result.processedFrames[0]).filename(), c.current);
}

// The texts must match to the letter. Steps 13, 15 and 19 are numbered 11, 12 and 13 here, where
// the prescan reports steps 13 and 15 as 8 and 9. Step 13 also words its two reports differently:
// Preview for code 1, Scan for code 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPreviewFilmTermReports,
    ::testing::Values(
        FilmTermReportCase{
            "Step13Unreadable", 65, 1, 1, 1,
            "11. Preview FilmTermGamma : Can not read the film term list(Default Negative)!",
            "******11. Preview FilmTermGamma : Can not read the film term list(Default Negative)!\r\n",
            "preview_crop0_gamma.raw"},
        FilmTermReportCase{"Step13NoList", 65, 1, 1, 4, "11. Scan FilmTermGamma : No any film term list!",
                           "******11. Scan FilmTermGamma : No any film term list!\r\n",
                           "preview_crop0_gamma.raw"},
        FilmTermReportCase{"Step15Unreadable", 65, 0, 3, 1,
                           "12. FilmTermGamma : Can not read the film term list(Default Negative)!",
                           "******12. FilmTermGamma : Can not read the film term list(Default Negative)!\r\n",
                           "preview_crop0_gamma2.raw"},
        FilmTermReportCase{"Step19NoList", 95, 2, 4, 4, "13. FilmTermGamma : No any film term list!",
                           "******13. FilmTermGamma : No any film term list!\r\n",
                           "preview_crop0_darkgamma.raw"},
        // Step 2 keeps the prescan's number.
        FilmTermReportCase{"Step2NoList", 99, 0, 5, 4, "9. FilmTermGamma : No any film term list!",
                           "******9. FilmTermGamma : No any film term list!\r\n",
                           "preview_crop0_it8_gamma.raw"},
        FilmTermReportCase{"Step15NoList", 65, 0, 3, 4, "12. FilmTermGamma : No any film term list!",
                           "******12. FilmTermGamma : No any film term list!\r\n",
                           "preview_crop0_gamma2.raw"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScanPreviewChainTest, PausesOnlyAfterTheIt8FilmTerm) {
  struct Case {
    int model, filmType;
    // The prescan pauses after each film-term step. Model 65 with positive film runs steps 13 and
    // 15, hence 0 pauses in the scan and 2 in the prescan; its negative runs step 13, hence 0 and
    // 1.
    int scanPauses, prescanPauses;
  } cases[] = {{99, 0, 1, 1}, {65, 0, 0, 2}, {65, 1, 0, 1}};
  for (const Case &c : cases) {
    PreviewChainSettings s;
    s.modelCode = c.model, s.filmType = c.filmType;
    FakeSteps scanFake, prescanFake;
    EXPECT_EQ(RunVariant(kScanPreviewChainVariant, s, Input(600, 600, 1), scanFake).pauses, c.scanPauses)
        << c.model;
    EXPECT_EQ(RunVariant(kPrescanChainVariant, s, Input(600, 600, 1), prescanFake).pauses, c.prescanPauses)
        << c.model;
  }
}

struct ScanFailureCase {
  const char *name;
  int model, filmType, scanMode;
  bool colour;
  bool FakeSteps::*fault;
  int endsAt;  // 0: the run goes on
  const char *message;
};

class ScanPreviewChainFailures : public ScanPreviewChainTest,
                                 public ::testing::WithParamInterface<ScanFailureCase> {};

TEST_P(ScanPreviewChainFailures, EndTheRunOrAreNotLookedAt) {
  const ScanFailureCase &c = GetParam();
  tavro::msgbox::Recorder recorder;
  PreviewChainSettings s;
  s.modelCode = c.model, s.filmType = c.filmType, s.scanMode = c.scanMode, s.autoColor = c.colour;
  FakeSteps fake;
  fake.*(c.fault) = true;
  const VariantRun run = RunVariant(kScanPreviewChainVariant, s, Input(600, 600, 1), fake);
  EXPECT_EQ(run.result.ok, c.endsAt == 0);
  EXPECT_EQ(run.result.failedStep, c.endsAt);
  if (*c.message) {
    ASSERT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(recorder.Requests()[0].text, c.message);
  } else {
    EXPECT_EQ(recorder.Count(), 0u);
  }
}

// The inversion, the colour restore and the late colour table end the run as they do in the
// prescan. The two midtone rows use the settings that end the prescan at step 18; here they finish
// without a message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPreviewChainFailures,
    ::testing::Values(ScanFailureCase{"Invert", 93, 1, 0, false, &FakeSteps::failInvert, 3,
                                      "InvertColor - preview_crop0_invertcolor.raw failed !"},
                      ScanFailureCase{"ColorRestore", 93, 1, 0, false, &FakeSteps::failColorRestore, 5,
                                      "Colorrestore - preview_crop0_colorrestore.raw failed !"},
                      ScanFailureCase{"LateAutoColorTable", 91, 1, 1, true, &FakeSteps::failTable, 16,
                                      "SaveGammaTable - autocolor_3_0.tab failed !"},
                      // The midtone step and its table are not looked at.
                      ScanFailureCase{"Midtone", 91, 1, 1, false, &FakeSteps::failMidtone, 0, ""},
                      ScanFailureCase{"MidtoneTable", 91, 1, 1, false, &FakeSteps::failTable, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScanPreviewChainTest, BalanceFileRocGemAndEngineSwitches) {
  PreviewChainSettings s;
  s.modelCode = 91, s.filmType = 1, s.scanMode = 1, s.autoBalance = true, s.colorRestore = true;
  FakeSteps fake;
  std::vector<bool> runs;
  PreviewChainOps ops = fake.Ops();
  // Takes the place of the fake so that the names and the run flag can be seen. Returning the flag
  // means that a step asked to run would count as done.
  ops.rocGem = [&runs](const std::string &in, const std::string &out, int, bool run, bool) {
    EXPECT_EQ(out, "preview_crop0_gem.raw");
    EXPECT_EQ(in, "preview_crop0_midtone.raw");  // described relative to the work folder
    runs.push_back(run);
    return run;
  };
  // The engine's switches as the scan left them.
  g_ImageProcess.m_bInvertedData = 1;
  // The start values let a change show: the prescan's balance step would clear the invert switch,
  // and positive film would clear the IT8 switch and, in the prescan, set the fading-film switch.
  g_ImageProcess.m_bIt8Flag = 1;
  g_ImageProcess.m_bColorRestore = 0;
  const PreviewChainResult r = PreviewChain(kScanPreviewChainVariant, s, Input(600, 600, 1), ops).Run();
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(Exists(Path("preview_crop0_rgbbalance.raw")));
  EXPECT_FALSE(Exists(Path("preview_crop0_autobalance.raw")));
  // ROC/GEM is described but never run, even outside scan mode 0.
  EXPECT_EQ(runs, (std::vector<bool>{false}));
  EXPECT_FALSE(Exists(Path("preview_crop0_gem.raw")));
  EXPECT_EQ(std::filesystem::path(r.processedFrames[0]).filename(), "preview_crop0_midtone.raw");
  // Negative film: the invert, IT8 and fading-film switches are left alone.
  EXPECT_EQ(g_ImageProcess.m_bInvertedData, 1);
  EXPECT_EQ(g_ImageProcess.m_bIt8Flag, 1);
  EXPECT_EQ(g_ImageProcess.m_bColorRestore, 0);
  // The switches belong to the global engine and outlast the test, so those set to 1 are put back
  // to 0 for the tests that follow.
  g_ImageProcess.m_bInvertedData = 0;
  g_ImageProcess.m_bIt8Flag = 0;
}

// The image the ROC/GEM step is given (here a Plus model's negative after its yellowing
// correction and midtone curve) is kept per frame at 16 bits with the preview's resolution,
// by the prescan and by the scan's preview pass, for the scans of the frame to be restored
// as measured on it; nothing is kept where Digital ROC measures nothing.
TEST_F(ScanPreviewChainTest, WhatRocMeasuresIsKeptForTheScan) {
  const struct Case {
    const char *name;
    const PreviewChainVariant *variant;
    bool roc;
    int scanMode;
    bool kept;
  } cases[] = {{"Prescan", &kPrescanChainVariant, true, 1, true},
               {"ScanPreviewPass", &kScanPreviewChainVariant, true, 3, true},
               {"RocOff", &kPrescanChainVariant, false, 1, false},
               {"FastMode", &kPrescanChainVariant, true, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PreviewChainSettings s;
    s.modelCode = 93, s.filmType = 1, s.scanMode = c.scanMode, s.roc = c.roc, s.colorRestore = true;
    s.prescanDpi = 300;
    FakeSteps fake;
    fake.yellowed = true;
    PreviewChainOps ops = fake.Ops();
    // Marks the output of the yellowing correction with 42, a value the base preview of 7s does
    // not hold, so it can be recognised in the image handed to ROC/GEM.
    ops.readBalance = [](const char *in, const char *out) { return FakeSteps::Copy(in, out, 42); };
    std::vector<uint8_t> given;
    ops.rocGem = [&](const std::string &in, const std::string &, int dpi, bool, bool) {
      EXPECT_EQ(dpi, 300);
      // Read at the time of the call and replaced with each frame, so after the run it holds the
      // image of frame 1, the one compared below.
      given = ReadBytes(Path(in));
      return false;
    };
    // Both 640 and 560 exceed 512, so the image is not enlarged and reaches ROC/GEM at the
    // preview's own size and resolution.
    const PreviewChainResult r = PreviewChain(*c.variant, s, Input(640, 560, 2), ops).Run();
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rocGemPreviews.size(), 2u);
    const RocGemPreview &p = r.rocGemPreviews[1];
    // An entry exists for each frame even when nothing is kept; Ok() tells the two apart.
    ASSERT_EQ(p.Ok(), c.kept);
    if (!c.kept) continue;
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 560);
    EXPECT_EQ(p.dpi, 300);
    ASSERT_EQ(given.size(), p.pixels.size());
    EXPECT_EQ(given[0], 42) << "the yellowing correction is in what ROC/GEM was given";
    size_t same = 0;
    // Times 257 spreads 8 bits over 16: 0 stays 0, 42 becomes 10794 and 255 becomes 65535. The
    // matches are counted and checked once, since a check per sample could print over a million
    // failures (640 * 560 * 3 = 1075200).
    for (size_t i = 0; i < given.size(); ++i) same += p.pixels[i] == given[i] * 257;
    EXPECT_EQ(same, given.size()) << "the kept preview is what ROC/GEM was given";
  }
}

TEST_F(ScanPreviewChainTest, PositiveFilmSetsTheIt8SwitchOnly) {
  PreviewChainSettings s;
  s.modelCode = 65, s.filmType = 0, s.colorRestore = true;
  g_ImageProcess.m_bIt8Flag = 1;
  g_ImageProcess.m_bColorRestore = 0;
  FakeSteps fake;
  // The scan's pass has to run first: the prescan sets the fading-film switch to 1, after which it
  // could not be seen that the scan left it at 0.
  ASSERT_TRUE(PreviewChain(kScanPreviewChainVariant, s, Input(600, 600, 1), fake.Ops()).Run().ok);
  EXPECT_EQ(g_ImageProcess.m_bIt8Flag, 0);
  EXPECT_EQ(g_ImageProcess.m_bColorRestore, 0);
  FakeSteps prescan;
  ASSERT_TRUE(PreviewChain(kPrescanChainVariant, s, Input(600, 600, 1), prescan.Ops()).Run().ok);
  EXPECT_EQ(g_ImageProcess.m_bColorRestore, 1);
  g_ImageProcess.m_bColorRestore = 0;
}

TEST_F(ScanPreviewChainTest, PasteBackPiecesCarryTheAutoExposureName) {
  PreviewChainSettings s;
  s.modelCode = 65, s.filmType = 1;
  FakeSteps fake;
  std::vector<std::string> debug;
  PreviewChainInput in = Input(540, 540, 2);
  in.debugStep = [&](const wxString &step) { debug.push_back(step.utf8_string()); };
  const PreviewChainResult r = PreviewChain(kScanPreviewChainVariant, s, in, fake.Ops()).Run();
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(Exists(Path("preview_AutoExposure_crop1_crop.raw")));
  EXPECT_FALSE(Exists(Path("preview_crop1_crop.raw")));
  ASSERT_FALSE(debug.empty());
  // The name handed to the callback is that of the piece's file without .raw, and the paste-back
  // comes last, after the steps of both frames.
  EXPECT_EQ(debug.back(), "preview_AutoExposure_crop1_crop");
}

// ---- The HDR preview's variant ----

struct HdrCase {
  const char *name;
  int model, filmType, scanMode;
  bool balance, colour;
  int fileType;
  std::vector<int> steps;
  int pauses;
};

class PreviewChainHdr : public PreviewChainTest, public ::testing::WithParamInterface<HdrCase> {};

// One frame over the whole preview: no ROC/GEM steps, step 10 also on model 92, the extra
// inversion before the film terms outside the Plus group, the one pause after step 2.
TEST_P(PreviewChainHdr, RunsTheHdrStepsOfTheModelGroupAndSwitches) {
  const HdrCase &c = GetParam();
  PreviewChainSettings s;
  s.modelCode = c.model, s.filmType = c.filmType, s.scanMode = c.scanMode, s.fileType = c.fileType;
  s.autoBalance = c.balance, s.autoColor = c.colour;
  FakeSteps fake;
  PreviewChainInput in = Input(600, 400, 1);
  in.records[0] = CropRecord{};
  // With 400 rows, below 512, the prescan would enlarge this frame; the expected lists hold no
  // step 20 or 22, so the HDR preview must work at the original size.
  in.records[0].x1 = 600, in.records[0].y1 = 400;
  ScanProgress = 7;
  const PreviewChainResult r = PreviewChain(kHdrChainVariant, s, in, fake.Ops()).Run();
  ASSERT_TRUE(r.ok);
  std::vector<int> steps = r.stepsRun;
  ASSERT_FALSE(steps.empty());
  steps.pop_back();
  EXPECT_EQ(steps, c.steps);
  EXPECT_EQ(fake.pauses, c.pauses);
  EXPECT_EQ(ScanProgress.load(), 7) << "no progress values";
  // In the rows below, step 13 follows the inversion, so both sides come out false: the inverted
  // file is an intermediate one and must not end as the frame's result. Both would be true for a
  // row that ended with the inversion.
  if (std::find(c.steps.begin(), c.steps.end(), kHdrInvertStep) != c.steps.end()) {
    EXPECT_EQ(std::filesystem::path(r.processedFrames[0]).filename() == "preview_crop0_invert3.raw",
              c.steps.back() == kHdrInvertStep);
  }
}

// Step 9 also runs with the colour switch alone, as the rows of 91 and 92 show, and model 92 has
// both colour steps, 10 and 16. The extra inversion is in the negative rows of 91, 92 and 65
// without automatic balance; the row of 65 with balance and colour on does without it, and so do
// model 93, positive film and black-and-white film.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewChainHdr,
    ::testing::Values(
        HdrCase{"It8PositiveModel99", 99, 0, 1, false, false, 0, {1, 2}, 1},
        HdrCase{"PlusNegativeFastModel93", 93, 1, 0, false, false, 0, {3, 4, 5, 6, 11, 13, 18}, 0},
        HdrCase{"AutoColorModel92", 92, 1, 1, false, true, 0, {9, 10, 11, 12, kHdrInvertStep, 13, 16, 18}, 0},
        HdrCase{"AutoColorModel91", 91, 1, 1, false, true, 0, {9, 11, 12, kHdrInvertStep, 13, 16, 18}, 0},
        HdrCase{"NegativeModel65", 65, 1, 1, false, false, 0, {11, kHdrInvertStep, 13}, 0},
        HdrCase{"BalancedNegativeModel65", 65, 1, 1, true, true, 0, {9, 10, 11, 13}, 0},
        HdrCase{"PositiveModel65", 65, 0, 1, false, false, 0, {11, 13, 15}, 0},
        HdrCase{"BlackAndWhiteModel95", 95, 2, 1, false, false, 0, {11, 12, 13, 18, 19}, 0}),
    [](const ::testing::TestParamInfo<HdrCase> &info) { return std::string(info.param.name); });

// The film-term failures of steps 13, 15 and 19 end the HDR preview after their report;
// the prescan goes on after 15 and 19. A failure of step 2 goes on in both.
TEST_F(PreviewChainTest, HdrFilmTermFailuresEndTheRun) {
  struct Case {
    const char *name;
    // The step is the one that ends the HDR preview, or 0 where the run goes on.
    int model, filmType, mode, step;
    bool prescanOk;
  } cases[] = {{"Step13", 65, 1, 1, 13, false},
               {"Step15", 65, 0, 3, 15, true},
               {"DarkBlackAndWhite19", 95, 2, 4, 19, true},
               {"It8Step2", 99, 0, 5, 0, true}};
  for (const Case &c : cases) {
    PreviewChainSettings s;
    s.modelCode = c.model, s.filmType = c.filmType;
    for (const PreviewChainVariant *v : {&kHdrChainVariant, &kPrescanChainVariant}) {
      tavro::msgbox::Recorder recorder;
      FakeSteps fake;
      fake.codeForMode[c.mode] = 4;
      const PreviewChainResult r = PreviewChain(*v, s, Input(600, 600, 1), fake.Ops()).Run();
      const bool hdr = v == &kHdrChainVariant;
      // For step 15 the HDR run must fail with failedStep 15, while the prescan succeeds with
      // failedStep 0. One message box is expected in either case.
      EXPECT_EQ(r.ok, hdr ? c.step == 0 : c.prescanOk) << c.name << " " << v->name;
      EXPECT_EQ(r.failedStep, r.ok ? 0 : c.step) << c.name << " " << v->name;
      EXPECT_EQ(recorder.Count(), 1u) << c.name << " " << v->name;
    }
  }
}

// Step 9 leaves the engine's invert switch in the HDR preview; the prescan resets it.
TEST_F(PreviewChainTest, HdrKeepsTheInvertSwitchAfterTheBalance) {
  PreviewChainSettings s;
  s.modelCode = 65, s.filmType = 1, s.autoBalance = true;
  for (const PreviewChainVariant *v : {&kHdrChainVariant, &kPrescanChainVariant}) {
    // Set again for each variant, because a run may clear it and the next would then start from 0.
    SetInvertedDataFlag(1);
    FakeSteps fake;
    ASSERT_TRUE(PreviewChain(*v, s, Input(600, 600, 1), fake.Ops()).Run().ok);
    EXPECT_EQ(g_ImageProcess.m_bInvertedData, v == &kHdrChainVariant ? 1 : 0) << v->name;
  }
  SetInvertedDataFlag(0);
}

}  // namespace
