// The scan processing chain: which steps run for each model group, film and switch set,
// how the tone tables are composed and spent, the colour restore in blocks of rows, the
// resampling by the base resolution, and the ends of a run (cancel, a failed write, a full
// disk).
#include "tavroscan_chain.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <cmath>
#include <cstring>
#include <array>
#include <numeric>
#include <optional>
#include <fstream>
#include <sstream>

#include "imagelib/isdrbands.h"
#include "failwrite.h"
#include "smalldisk.h"
#include "msgbox.h"
#include "rawshifttest.h"
#include "rawsteptest.h"
#include "tavrofilmtermprofile.h"
#include "tavroimage.h"
#include "tavroimagemodify_curve.h"
#include "tavroimagemodify_geometry.h"
#include "tavroimagemodify_tone.h"
#include "tavrolang.h"
#include "tavrorawsteps.h"
#include "tavrorg.h"
#include "tavroscanshared.h"

namespace {

std::string Base(const std::string &path) {
  return std::filesystem::path(path).filename().string();
}

class ScanChainTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    ScanCancel = 0;
    ScanFailedFlag = 0;
    // The program's own folder, where the chain writes its memory report and log: one of
    // the test's, beside the frame's folder so that the steps' files are all the frame's
    // folder holds.
    savedWorkFolder = WorkFolder;
    WorkFolder = m_dir.string() + "_program";
    std::filesystem::create_directories(WorkFolder);
    host.workFolder = m_dir.string();
    host.lutR = lut[0].data();
    host.lutG = lut[1].data();
    host.lutB = lut[2].data();
    host.checkCancel = [this] {
      ++cancelChecks;
      if (cancelAt && cancelChecks >= cancelAt) ScanCancel = 1;
      return ScanCancel != 0;
    };
    host.diskSpace = [this](int, int) { return diskOk; };
    ops = FakeOps();
    frame.width = 600;
    frame.height = 600;
    frame.bits = 16;
    frame.scanDpi = frame.outputDpi = 1200;
    settings.fileType = 1;
    settings.holderState = 3;
    settings.driverResamples = true;
  }
  void TearDown() override {
    ScanCancel = 0;
    ScanFailedFlag = 0;
    std::filesystem::remove_all(WorkFolder);
    WorkFolder = savedWorkFolder;
    RawStepTestBase::TearDown();
  }
  std::filesystem::path savedWorkFolder;

  // Fakes that copy their input to their output and note what ran; the tone tables add a
  // value per kind so a test sees what each pass applied.
  ScanChainOps FakeOps() {
    ScanChainOps o = ScanChainOps::Real();
    const auto copy = [this](const char *name) {
      return [this, name](const char *in, const char *out) {
        log.push_back(std::string(name) + ":" + Base(in));
        std::error_code ec;
        std::filesystem::copy_file(in, out, std::filesystem::copy_options::overwrite_existing, ec);
        return !ec;
      };
    };
    o.invert = copy("invert");
    o.it8Hsb = copy("it8hsb");
    o.saturation = copy("saturation");
    o.readBalance = copy("yellowing");
    o.medianFilter = copy("median");
    o.uniformColor = [copy](const char *in, const char *out, int) { return copy("dnr")(in, out); };
    o.autoContrast = [this, copy](const char *in, const char *out, CropRecord) {
      pending = 10000;
      return copy("autocontrast")(in, out);
    };
    o.rotateLeft = [this](int *w, int *h, const char *path) {
      log.push_back("rotate:" + Base(path));
      std::swap(*w, *h);
      return true;
    };
    o.colorRestore = [copy](const char *in, const char *out, CropRecord, const char *) {
      return copy("restore")(in, out);
    };
    o.isdr = [this](const char *in, const char *, const char *out, CropRecord, const char *, int, int *, bool,
                    bool) {
      log.push_back("isdr:" + Base(in));
      std::filesystem::copy_file(in, out, std::filesystem::copy_options::overwrite_existing);
      return 1;
    };
    o.yellowingSwitch = [this] { return yellowed; };
    o.rocGem = [this](const char *in, const char *out, int, bool negative, const char *, int, int, int) {
      log.push_back(std::string("rocgem:") + in + (negative ? ":negative" : ""));
      std::error_code ec;
      const std::filesystem::path folder = host.workFolder;
      std::filesystem::copy_file(folder / in, folder / out, std::filesystem::copy_options::overwrite_existing,
                                 ec);
      return !ec;
    };
    o.loadTable = [this](const char *path) {
      const std::string name = Base(path);
      log.push_back("load:" + name);
      if (!std::filesystem::exists(path)) return false;
      pending = name.rfind("autobalance", 0) == 0 ? 100 : name.rfind("autocolor", 0) == 0 ? 1000 : 10;
      return true;
    };
    o.composeTables = [this](uint16_t *r, uint16_t *, uint16_t *) {
      r[0] = static_cast<uint16_t>(r[0] + pending);
    };
    o.composeProfile = [this](uint16_t *r, uint16_t *, uint16_t *, int mode) {
      log.push_back("profile:" + std::to_string(mode));
      r[0] = static_cast<uint16_t>(r[0] + 1);
      return true;
    };
    o.composeSelectedTerm = [this](uint16_t *, uint16_t *, uint16_t *) {
      log.push_back("selected");
      return true;
    };
    o.applyTables = [this](const uint16_t *r, const uint16_t *, const uint16_t *, const char *in,
                           const char *out) {
      log.push_back("apply:" + Base(out) + "@" + std::to_string(r[0]));
      std::error_code ec;
      std::filesystem::copy_file(in, out, std::filesystem::copy_options::overwrite_existing, ec);
      return !ec;
    };
    return o;
  }

  // The frame's RGB (and infrared) file and the preview's tone tables of record 0.
  void GivenFrame() {
    SetGeometry(frame.width, frame.height, frame.bits);
    WriteBytes(Path("scan_crop00_sdkRGB.raw"), Pattern(frame.width, frame.height, frame.bits, 3, 5));
    WriteBytes(Path("scan_crop00_sdkIR.raw"), Pattern(frame.width, frame.height, frame.bits, 1, 6));
    for (const char *kind : {"autobalance", "autocolor", "gammacurve", "midtonecurve"})
      WriteBytes(Path(std::string(kind) + "_0_0.tab"), {1});
  }
  ScanChainResult Run() {
    GivenFrame();
    return RunScanChain(settings, frame, host, ops);
  }
  static std::string Join(const std::vector<std::string> &v) {
    std::ostringstream s;
    for (size_t i = 0; i < v.size(); ++i) s << (i ? " " : "") << v[i];
    return s.str();
  }
  bool Logged(const std::string &entry) const {
    return std::find(log.begin(), log.end(), entry) != log.end();
  }

  ScanChainSettings settings;
  ScanChainFrame frame;
  ScanChainHost host;
  ScanChainOps ops;
  std::array<std::array<uint16_t, kToneTableEntries>, 3> lut{};
  std::vector<std::string> log;
  uint16_t pending = 0;
  bool yellowed = false;
  bool diskOk = true;
  int cancelChecks = 0, cancelAt = 0;
};

// Which steps run, by model group, film, scan mode, file type and the run's switches.
TEST_F(ScanChainTest, StepsFollowTheModelGroupFilmAndSwitches) {
  struct Case {
    const char *name;
    int model, film, mode, fileType;
    bool roc, balance, colour, contrast, it8, restore, yellow, ir;
    int holder;
    const char *steps;
  } cases[] = {
      {"OtherNegativeBalanceColour", 65, 1, 1, 1, false, true, true, false, false, false, false, false, 3,
       "B5.2 B5.3a B5.4 B5.5"},
      {"OtherPositiveBalanced", 65, 0, 1, 1, false, true, false, false, false, false, false, false, 3,
       "B5.2 B5.5"},
      {"RocNegativeOnlyInvertsAtTheEnd", 65, 1, 1, 1, true, false, false, false, false, false, false, false,
       3, "C4"},
      // With ROC on no balance, colour, gamma, film-term or saturation step runs, on a slide too.
      {"RocPositiveRunsNoToneStep", 65, 0, 1, 1, true, false, false, false, false, false, false, false, 3,
       ""},
      {"RocSuperPositiveRunsNoToneStep", 93, 0, 1, 1, true, false, false, false, false, false, false, false,
       3, ""},
      {"SuperNegativeEverything", 93, 1, 1, 0, false, true, true, true, false, true, true, false, 3,
       "B5.1 B5.2 B5.3b B5.5 B5.6 B5.7 B5.8"},
      {"YellowingNeedsTheVerdict", 93, 1, 1, 1, false, false, false, false, false, true, false, false, 3,
       "B5.3b B5.4 B5.5 B5.8"},
      {"SuperFastNegativeRestores", 93, 1, 0, 1, false, false, false, false, false, false, false, false, 3,
       "A2 B5.4 B5.5 B5.8"},
      {"SuperBlackAndWhite", 92, 2, 1, 1, false, false, false, false, false, false, false, false, 3,
       "B5.3b B5.4 B5.5 B5.8 B5.9"},
      {"It8Positive", 99, 0, 1, 1, false, false, false, false, true, false, false, false, 3, "B2 B5.5"},
      {"RotatedModel", 58, 0, 1, 1, false, false, false, false, false, false, false, false, 0,
       "B1 B5.4 B5.5"},
      {"RotatedModelInHolder3", 58, 0, 1, 1, false, false, false, false, false, false, false, false, 3,
       "B5.4 B5.5"},
      {"DngPositiveGoesStraightOut", 93, 0, 1, 2, false, true, false, false, false, false, false, false, 3,
       ""},
      {"DngFastNegativeRestoresOnly", 93, 1, 0, 2, false, true, false, false, false, false, false, false, 3,
       "A2"},
      {"DngNegative", 93, 1, 1, 2, false, true, false, false, false, false, false, false, 3, "B4"},
      {"RawSetStopsAfterPartA", 58, 1, 1, 3, false, true, true, true, false, false, false, true, 0, "A3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    settings.modelCode = c.model;
    settings.filmType = c.film;
    settings.scanMode = c.mode;
    settings.fileType = c.fileType;
    settings.roc = c.roc;
    settings.autoBalance = c.balance;
    settings.autoColor = c.colour;
    settings.autoContrast = c.contrast;
    settings.it8 = c.it8;
    settings.colorRestore = c.restore;
    settings.ir = c.ir;
    settings.holderState = c.holder;
    yellowed = c.yellow;
    const ScanChainResult r = Run();
    EXPECT_EQ(r.end, ScanChainEnd::Done);
    EXPECT_EQ(Join(r.stepsRun), c.steps);
  }
}

// The frame's restoration is measured on the preview it was chosen on as that preview's
// ROC/GEM step was given it (its film base around the frame), at the preview's resolution,
// and on the frame itself where there is none.
TEST_F(ScanChainTest, RocIsMeasuredOnThePreviewTheFrameWasChosenOn) {
  std::string measured;
  int measuredWidth = 0, measuredHeight = 0, measuredDpi = 0, scanDpi = 0;
  std::vector<uint8_t> measuredBytes;
  ops.rocGem = [&](const char *in, const char *out, int dpi, bool, const char *m, int mw, int mh, int mdpi) {
    measured = m ? m : "";
    measuredWidth = mw, measuredHeight = mh, measuredDpi = mdpi, scanDpi = dpi;
    if (m) measuredBytes = ReadBytes(Path(m));
    std::filesystem::copy_file(Path(in), Path(out), std::filesystem::copy_options::overwrite_existing);
    return true;
  };
  settings.modelCode = 65;
  settings.filmType = 1;
  settings.scanMode = 3;
  settings.roc = true;
  settings.rocLevel = 75;
  frame.bits = 16;
  EXPECT_EQ(Join(Run().stepsRun), "RocGem C4");
  EXPECT_EQ(measured, "") << "no preview: the frame itself";

  std::vector<uint16_t> preview(30 * 20 * 3);
  for (size_t i = 0; i < preview.size(); ++i) preview[i] = static_cast<uint16_t>(i * 97);
  frame.preview = &preview;
  frame.previewWidth = 30, frame.previewHeight = 20, frame.previewDpi = 150;
  // A Super-group negative too: the preview is measured as given, no table applied again.
  for (int model : {65, 93}) {
    SCOPED_TRACE(model);
    settings.modelCode = model;
    measuredBytes.clear();
    EXPECT_NE(Join(Run().stepsRun).find("RocGem C4"), std::string::npos);
    EXPECT_EQ(measured, "scan_crop0_gempreview.raw");
    EXPECT_EQ(measuredWidth, 30);
    EXPECT_EQ(measuredHeight, 20);
    EXPECT_EQ(measuredDpi, 150) << "the preview's resolution";
    EXPECT_EQ(scanDpi, 1200) << "the scan's resolution";
    ASSERT_EQ(measuredBytes.size(), preview.size() * 2);
    EXPECT_EQ(std::memcmp(measuredBytes.data(), preview.data(), measuredBytes.size()), 0);
  }
  frame.preview = nullptr;
}

// Digital ROC and GEM reach the frame as they reached its preview: on the frame after its
// tones, a negative under ROC in its negative form (restored, then inverted by C4); GEM
// alone on the finished picture; nothing in fast scan mode or with both strengths 0.
TEST_F(ScanChainTest, RocAndGemRunOnTheFrameAsOnThePreview) {
  struct Case {
    const char *name;
    int film, mode;
    bool roc;
    int rocLevel, gemLevel;
    const char *steps;
    std::vector<std::string> expected;  // the ROC/GEM and inversion entries of the log
  } cases[] = {
      {"RocNegativeRestoredThenInverted",
       1,
       3,
       true,
       75,
       0,
       "RocGem C4",
       {"rocgem:scan_crop00_sdkRGB.raw:negative", "invert:scan_crop0_gem.raw"}},
      {"GemNegativeOnTheFinishedPicture",
       1,
       3,
       false,
       0,
       75,
       "B5.4 B5.5 RocGem",
       {"rocgem:scan_crop00_gamma.raw"}},
      {"RocAndGemSlideOnTheScannedLight", 0, 3, true, 75, 60, "RocGem", {"rocgem:scan_crop00_sdkRGB.raw"}},
      {"FastModeRunsNeither", 1, 0, true, 75, 75, "C4", {"invert:scan_crop00_sdkRGB.raw"}},
      {"BothOffRunsNeither", 0, 3, false, 0, 0, "B5.4 B5.5", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    settings.modelCode = 65;
    settings.filmType = c.film;
    settings.scanMode = c.mode;
    settings.roc = c.roc;
    settings.rocLevel = c.rocLevel;
    settings.gemLevel = c.gemLevel;
    const ScanChainResult r = Run();
    EXPECT_EQ(r.end, ScanChainEnd::Done);
    EXPECT_EQ(Join(r.stepsRun), c.steps);
    std::vector<std::string> seen;
    for (const std::string &entry : log)
      if (entry.rfind("rocgem:", 0) == 0 || entry.rfind("invert:", 0) == 0) seen.push_back(entry);
    EXPECT_EQ(seen, c.expected);
    if (!c.expected.empty() && c.expected.back().rfind("rocgem:", 0) == 0)
      EXPECT_EQ(Base(r.current), "scan_crop0_gem.raw");
  }
}

// The film-term pass composes the profiles by mode onto what was loaded, in one pass; a
// balance the Super group applied early is not applied a second time.
TEST_F(ScanChainTest, TablesAreComposedAndSpentOnce) {
  struct Case {
    const char *name;
    int model, film;
    bool balance, colour;
    std::vector<std::string> expected;
  } cases[] = {
      {"OtherNegativeOnePassForBalanceColourGamma",
       65,
       1,
       true,
       true,
       {"load:autobalance_0_0.tab", "load:autocolor_0_0.tab", "load:gammacurve_0_0.tab", "profile:0",
        "apply:scan_crop00_gamma.raw@1111"}},
      {"OtherPositivePlain",
       65,
       0,
       false,
       false,
       {"load:gammacurve_0_0.tab", "profile:1", "profile:3", "apply:scan_crop00_gamma.raw@12"}},
      {"SuperColourOnlyBalanceAppliedOnce",
       93,
       1,
       false,
       true,
       {"load:autobalance_0_0.tab", "apply:scan_crop00_rgbbalance.raw@100",
        "saturation:scan_crop00_rgbbalance.raw", "profile:0", "apply:scan_crop00_gamma.raw@1",
        "load:autocolor_0_0.tab", "apply:scan_crop00_autocolor.raw@1000", "load:midtonecurve_0_0.tab",
        "apply:scan_crop00_midtone.raw@10"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    settings.modelCode = c.model;
    settings.filmType = c.film;
    settings.autoBalance = c.balance;
    settings.autoColor = c.colour;
    ASSERT_EQ(Run().end, ScanChainEnd::Done);
    EXPECT_EQ(Join(log), Join(c.expected));
  }
}

// A record without its own balance table takes record 0's; model 64 adds the selected film
// term.
TEST_F(ScanChainTest, MissingBalanceTableFallsBackToRecordZero) {
  settings.modelCode = 64;
  settings.filmType = 1;
  settings.autoBalance = true;
  frame.recordIndex = 2;
  ASSERT_EQ(Run().end, ScanChainEnd::Done);
  EXPECT_TRUE(Logged("load:autobalance_0_0.tab"));
  EXPECT_TRUE(Logged("selected"));
}

// A step that fails without a write failure keeps the current file: the next step reads
// the failed step's input.
TEST_F(ScanChainTest, FailedStepGoesOnWithItsInput) {
  settings.modelCode = 93;
  settings.filmType = 1;
  ops.saturation = [](const char *, const char *) { return false; };
  const ScanChainResult r = Run();
  EXPECT_EQ(r.end, ScanChainEnd::Done);
  EXPECT_TRUE(Logged("apply:scan_crop00_gamma.raw@11"));
  EXPECT_EQ(Base(r.current), "scan_crop00_midtone.raw");
  EXPECT_FALSE(Exists(Path("scan_crop00_saturation.raw")));
}

// Tables that stay the identity (no table file, no profile) cost no pass over the image.
TEST_F(ScanChainTest, IdentityTablesAreNotApplied) {
  settings.modelCode = 65;
  settings.filmType = 1;
  ops.composeProfile = [](uint16_t *, uint16_t *, uint16_t *, int) { return false; };
  GivenFrame();
  std::filesystem::remove(Path("gammacurve_0_0.tab"));
  const ScanChainResult r = RunScanChain(settings, frame, host, ops);
  EXPECT_EQ(Join(r.stepsRun), "B5.4 B5.5");
  EXPECT_EQ(Join(log), "load:gammacurve_0_0.tab");
  EXPECT_EQ(Base(r.current), "scan_crop00_sdkRGB.raw");
}

// Small images are enlarged around the median filter and shrunk back (300 x 200 by 4).
TEST_F(ScanChainTest, SmallImageIsEnlargedAndShrunkBack) {
  settings.modelCode = 88;
  settings.scanMode = 3;
  settings.roc = true;  // nothing but part C
  settings.filmType = 0;
  frame.width = 300;
  frame.height = 200;
  int enlargedW = 0, enlargedH = 0;
  ops.medianFilter = [&](const char *in, const char *out) {
    enlargedW = g_iImageWidth, enlargedH = g_iImageHeight;
    std::filesystem::copy_file(in, out);
    return true;
  };
  const ScanChainResult r = Run();
  EXPECT_EQ(Join(r.stepsRun), "C1 C2 C3");
  EXPECT_EQ(enlargedW, 1200);
  EXPECT_EQ(enlargedH, 800);
  EXPECT_EQ(r.width, 300);
  EXPECT_EQ(r.height, 200);
  EXPECT_EQ(Base(r.current), "scan_crop0_resize2.raw");
}

// A run over a reduced copy of a frame (the preview's) is enlarged where the scanned frame
// it stands in for would be small, and only there.
TEST_F(ScanChainTest, AReducedCopyIsEnlargedOnlyWhereTheScannedFrameWouldBe) {
  settings.modelCode = 88;
  settings.scanMode = 3;
  settings.roc = true;
  settings.filmType = 0;
  frame.width = 300;
  frame.height = 200;
  frame.scannedWidth = 1200, frame.scannedHeight = 800;
  EXPECT_EQ(Join(Run().stepsRun), "C2");
  frame.scannedWidth = 600, frame.scannedHeight = 400;
  EXPECT_EQ(Join(Run().stepsRun), "C1 C2 C3");
}

// The base resolution table and the factors of the resampling.
TEST(ScanResampleTest, FactorsFollowTheBaseResolution) {
  struct Case {
    const char *name;
    int model, dpi;
    bool driverResamples;
    int first, last;
    bool run;
    float width, height;
  } cases[] = {
      {"PlusAt10000", 93, 10000, false, 300, 10000, true, 2.0f, 2.0f},
      {"PlusWidthCappedAt2", 93, 20000, false, 300, 20000, true, 2.0f, 4.0f},
      {"Model58Height", 58, 7200, false, 300, 7200, true, 1.0f, 1.44f},
      {"OtherWidthOnly", 65, 7200, false, 300, 7200, true, 2.0f, 1.0f},
      {"AtTheBase", 65, 3600, false, 300, 7200, false, 1.0f, 1.0f},
      {"DriverResamples", 65, 7200, true, 300, 7200, false, 1.0f, 1.0f},
      {"Model91Both", 91, 7500, false, 300, 7500, true, 1.5f, 1.5f},
      {"Model90WidthCapped", 90, 15000, false, 300, 15000, true, 2.0f, 1.0f},
      {"NoBase", 1, 9600, false, 300, 9600, false, 1.0f, 1.0f},
      {"Model49Above3600", 49, 4800, false, 300, 4800, true, 4800.0f / 3600, 4800.0f / 3600},
      {"Model49ClampedToList", 49, 9600, false, 300, 4800, true, 4800.0f / 3600, 4800.0f / 3600},
      {"Model49At3600", 49, 3600, false, 300, 4800, false, 1.0f, 1.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ScanResample r = ScanResampleFor(c.model, c.dpi, c.driverResamples, c.first, c.last);
    EXPECT_EQ(r.run, c.run);
    EXPECT_FLOAT_EQ(r.widthFactor, c.width);
    EXPECT_FLOAT_EQ(r.heightFactor, c.height);
  }
  EXPECT_EQ(ScanBaseDpi(96), 3600);
  EXPECT_EQ(ScanBaseDpi(97), 3200);
  EXPECT_EQ(ScanBaseDpi(88), 1800);
  EXPECT_EQ(ScanBaseDpi(100), 5000);
  EXPECT_EQ(ScanBaseDpi(47), 0);
}

// The resampling runs in the chain and hands the output resolution to the writers.
TEST_F(ScanChainTest, ResamplingGivesTheOutputResolution) {
  settings.modelCode = 93;
  settings.driverResamples = false;
  settings.roc = true;
  frame.width = frame.height = 600;
  frame.scanDpi = 10000;
  frame.outputDpi = 10000;
  const ScanChainResult r = Run();
  EXPECT_EQ(Join(r.stepsRun), "C5");
  EXPECT_EQ(r.width, 1200);
  EXPECT_EQ(r.height, 1200);
  EXPECT_EQ(r.dpi, 10000);
}

// The fast colour restore works in blocks of at most 250 rows and gives back the whole
// image; a cancel between blocks ends the run without the restored file.
TEST_F(ScanChainTest, ColourRestoreRunsInBlocks) {
  struct Case {
    const char *name;
    int height;
    std::vector<int> blocks;
  } cases[] = {
      {"MultipleOf250", 500, {250, 250}},
      {"OneRowMore", 501, {250, 250, 1}},
      {"Short", 40, {40}},
  };
  settings.modelCode = 95;
  settings.filmType = 1;
  settings.scanMode = 0;
  settings.fileType = 2;  // a fast negative written as DNG: nothing after part A
  // Outside the loop: the cancelled run after it calls the same restore.
  std::vector<int> blocks;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    blocks.clear();
    ops.invert = [](const char *in, const char *out) {
      std::filesystem::copy_file(in, out, std::filesystem::copy_options::overwrite_existing);
      return true;
    };
    ops.colorRestore = [&](const char *in, const char *out, CropRecord rec, const char *reference) {
      blocks.push_back(g_iImageHeight);
      EXPECT_EQ(rec.y1, g_iImageHeight - 1);
      EXPECT_EQ(Base(reference), "0_preview_crop0_cropimage.raw");
      std::filesystem::copy_file(in, out, std::filesystem::copy_options::overwrite_existing);
      return true;
    };
    frame.height = c.height;
    const ScanChainResult r = Run();
    EXPECT_EQ(r.end, ScanChainEnd::Done);
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(ScanProgress.load(), 100);
    EXPECT_EQ(ReadBytes(Path("scan_crop00_colorrestore.raw")), Pattern(frame.width, c.height, 16, 3, 5));
    EXPECT_EQ(Base(r.current), "scan_crop00_sdkRGB.raw");
    std::filesystem::remove(Path("scan_crop00_colorrestore.raw"));
  }
  cancelChecks = 0;
  cancelAt = 2;
  frame.height = 1000;
  const ScanChainResult r = Run();
  EXPECT_EQ(r.end, ScanChainEnd::Cancelled);
  EXPECT_FALSE(Exists(Path("scan_crop00_colorrestore.raw")));
  EXPECT_FALSE(Exists(Path("color_restore_image.raw")));
}

// A restore that produced nothing makes the inversion back fail: a message and the end of
// the run (not a disk failure).
TEST_F(ScanChainTest, FailedRestoreEndsTheRunWithItsMessage) {
  settings.modelCode = 95;
  settings.filmType = 1;
  settings.scanMode = 0;
  ops.invert = RawStepInvertColor;
  ops.colorRestore = [](const char *, const char *, CropRecord, const char *) { return false; };
  TavroLang german;
  ASSERT_TRUE(
      german.Load((std::filesystem::path(TAVRO_SOURCE_DIR) / "assets/lang/TavroScope/German.inf").string()));
  TavroLang *const language = CurrentLanguage;
  // The English text, and in a German session the German one.
  for (const auto &[session, text] :
       {std::pair{language, "InvertColor - scan_crop0_invertcolor_2.raw failed !"},
        std::pair{&german, "InvertColor - scan_crop0_invertcolor_2.raw ist fehlgeschlagen!"}}) {
    SCOPED_TRACE(text);
    CurrentLanguage = session;
    ScanCancel = 0;
    ScanFailedFlag = 0;
    tavro::msgbox::Recorder messages;
    const ScanChainResult r = Run();
    EXPECT_EQ(r.end, ScanChainEnd::Failed);
    EXPECT_EQ(ScanFailedFlag.load(), 0);
    EXPECT_EQ(ScanCancel.load(), 1);
    EXPECT_EQ(messages.Count(), 1u);
    if (messages.Count() == 1u) EXPECT_EQ(messages.Requests()[0].text, text);
  }
  CurrentLanguage = language;
}

// A full disk at the end and a failed write in any step end the run as failed; only the
// full disk raises the disk-full flag.
TEST_F(ScanChainTest, FullDiskAndFailedWriteEndTheRun) {
  diskOk = false;
  ScanChainResult r = Run();
  EXPECT_EQ(r.end, ScanChainEnd::Failed);
  EXPECT_EQ(ScanFailedFlag.load(), 1);
  EXPECT_EQ(ScanCancel.load(), 1);
  EXPECT_GE(cancelChecks, 1);

  diskOk = true;
  ScanCancel = 0;
  ScanFailedFlag = 0;
  settings.dnr = true;
  ops.uniformColor = [](const char *, const char *, int) {
    ++RawOutputFailures;
    return false;
  };
  ClearRunFailure();
  r = Run();
  EXPECT_EQ(r.end, ScanChainEnd::Failed);
  // The disk has room: the write failure is told as what it is, not as a full disk.
  EXPECT_EQ(ScanFailedFlag.load(), 0);
  std::string told;
  EXPECT_TRUE(TakeRunFailure(&told));
  EXPECT_NE(told.find("writing"), std::string::npos) << told;
  EXPECT_EQ(Join(r.stepsRun), "A1");
}

// A cancel after a step ends the chain at once.
TEST_F(ScanChainTest, CancelEndsTheChain) {
  settings.dnr = true;
  settings.ir = true;
  cancelAt = 1;
  const ScanChainResult r = Run();
  EXPECT_EQ(r.end, ScanChainEnd::Cancelled);
  EXPECT_EQ(Join(r.stepsRun), "A1");
}

// The real noise reduction on a failing disk or a used-up quota (the write-failing
// interposer on its output), and on a disk with room but no file entry left (a small disk
// with a file-entry limit, all taken): the run ends as failed, told as the write that failed
// with the cause the disk reported, not as a full disk, and the step leaves no output.
TEST_F(ScanChainTest, AFailedStepWriteNamesTheFileAndItsCause) {
  const struct {
    int error;  // 0: the disk's own refusal
    const char *cause;
  } cases[] = {{EIO, "the disk reports an input/output error (EIO)"},
               {EDQUOT, "your disk quota is used up (EDQUOT)"},
               {0, "the disk can hold no more files (ENOSPC)"}};
  settings.dnr = true;
  settings.dnrIntensity = 3;
  ops.uniformColor = RawStepUniformColor;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cause);
    std::optional<tavrotest::SmallDisk> disk;
    if (c.error == 0) {
      disk.emplace(m_dir, 64, 12);
      if (!disk->Mounted()) {
        ADD_FAILURE() << "no small disk can be mounted here";
        continue;
      }
    }
    GivenFrame();
    if (disk)
      for (int i = 0; std::ofstream(m_dir / ("taken" + std::to_string(i))); ++i) {
      }
    ClearRunFailure();
    ScanCancel = 0;
    ScanFailedFlag = 0;
    ScanChainResult r;
    {
      std::optional<tavrotest::FailingWrites> failing;
      if (c.error) failing.emplace(c.error, "scan_crop00_dnr_rgb.raw");
      r = RunScanChain(settings, frame, host, ops);
    }
    EXPECT_EQ(r.end, ScanChainEnd::Failed);
    EXPECT_EQ(ScanFailedFlag.load(), 0) << "told as a full disk";
    std::string told;
    EXPECT_TRUE(TakeRunFailure(&told));
    EXPECT_EQ(told, "writing " + Path("scan_crop00_dnr_rgb.raw") + " failed because " + c.cause);
    EXPECT_FALSE(std::filesystem::exists(Path("scan_crop00_dnr_rgb.raw")));
    EXPECT_FALSE(std::filesystem::exists(Path("scan_crop00_dnr_rgb.raw.part")));
  }
}

// The real noise reduction under a file-size limit: the write fails, the run ends as failed
// with the write named (the disk itself has room) and the step leaves no output. Runs in a child, which the
// limit binds.
TEST_F(ScanChainTest, WriteFailureUnderFileSizeLimitEndsTheRun) {
  settings.dnr = true;
  settings.dnrIntensity = 3;
  ops.uniformColor = RawStepUniformColor;
  GivenFrame();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    ClearRunFailure();
    const ScanChainResult r = RunScanChain(settings, frame, host, ops);
    std::string told;
    const bool ok = r.end == ScanChainEnd::Failed && ScanFailedFlag == 0 && TakeRunFailure(&told) &&
                    told.find("writing") != std::string::npos &&
                    !std::filesystem::exists(Path("scan_crop00_dnr_rgb.raw")) &&
                    !std::filesystem::exists(Path("scan_crop00_dnr_rgb.raw.part"));
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The replay of the preview's adjustments (C6) through each kind of file rewrite: an
// operation's own file form, a curve, and the orientation the operations accumulate.
// Without a limit the frame's file changes; under a file-size limit (a full disk) the
// rewrite fails, the run ends as failed with its reason, the frame's file is as it was and
// no temporary is left. The limited runs happen in a child, which the limit binds.
TEST_F(ScanChainTest, ReplayWriteFailureEndsTheRun) {
  struct Case {
    const char *name;
    std::function<TavroImageModify *()> make;
  } cases[] = {
      {"OperationFileForm",
       [] {
         auto *op = new TavroImageModify_Brightness;
         op->m_nValue = 40;
         op->m_fLightOutLow = 0.2f;
         return op;
       }},
      {"Curve",
       [] {
         auto *op = new TavroImageModify_Curve;
         for (IP_CurvePos p : {IP_CurvePos{0, 0}, IP_CurvePos{128, 170}, IP_CurvePos{255, 255}})
           op->m_curveMaster.AddPoint(p);
         return op;
       }},
      {"Orientation", [] { return new TavroImageModify_RotateR; }},
  };
  settings.modelCode = 65;
  settings.filmType = 0;
  // The steps before the replay leave the frame's file as it is.
  ops.applyTables = [](const uint16_t *, const uint16_t *, const uint16_t *, const char *, const char *) {
    return false;
  };
  // The limited runs come first: a child forked after the image threads have started
  // would find their pool without its threads.
  for (bool limited : {true, false})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (limited ? " limited" : " free"));
      TavroImage document;
      document.m_listModify.push_back(c.make());
      frame.document = &document;
      ScanCancel = 0;
      ScanFailedFlag = 0;
      GivenFrame();
      const std::string source = Path("scan_crop00_sdkRGB.raw");
      const std::vector<uint8_t> before = ReadBytes(source);
      const std::vector<std::string> files = Files();
      if (!limited) {
        const ScanChainResult r = RunScanChain(settings, frame, host, ops);
        EXPECT_EQ(r.end, ScanChainEnd::Done) << r.failure;
        EXPECT_NE(std::find(r.stepsRun.begin(), r.stepsRun.end(), "C6"), r.stepsRun.end());
        EXPECT_EQ(Base(r.current), "scan_crop00_sdkRGB.raw");
        EXPECT_NE(ReadBytes(source), before);
        EXPECT_EQ(Files(), files);
        continue;
      }
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        ClearRunFailure();
        const ScanChainResult r = RunScanChain(settings, frame, host, ops);
        int failed = 0;
        if (r.end != ScanChainEnd::Failed) failed |= 1;
        std::string told;
        if (ScanFailedFlag != 0 || ScanCancel != 1 || !TakeRunFailure(&told)) failed |= 2;
        if (r.failure.find("failed") == std::string::npos || told.find("writing") == std::string::npos)
          failed |= 4;
        if (ReadBytes(source) != before) failed |= 8;
        if (Files() != files) failed |= 16;
        _exit(failed);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      // 1: not failed, 2: flags, 4: no reason, 8: file changed, 16: files left behind.
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  frame.document = nullptr;
}

// The orientation of the preview is replayed on the frame's file at the file's depth: a
// quarter turn right of an 8-bit and of a 16-bit frame gives the reference turn of its
// pixels and the exchanged size. A turn that cannot be made (no scratch space) ends the
// run as failed with its reason instead of saving the frame unturned.
TEST_F(ScanChainTest, OrientationIsReplayedAtTheFileDepth) {
  settings.modelCode = 65;
  settings.filmType = 0;
  ops.applyTables = [](const uint16_t *, const uint16_t *, const uint16_t *, const char *, const char *) {
    return false;
  };
  frame.width = 40;
  frame.height = 24;
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    frame.bits = bits;
    TavroImage document;
    document.m_listModify.push_back(new TavroImageModify_RotateR);
    frame.document = &document;
    ScanCancel = 0;
    ScanFailedFlag = 0;
    GivenFrame();
    const std::string source = Path("scan_crop00_sdkRGB.raw");
    const std::vector<uint8_t> before = ReadBytes(source);
    const ScanChainResult r = RunScanChain(settings, frame, host, ops);
    ASSERT_EQ(r.end, ScanChainEnd::Done) << r.failure;
    EXPECT_EQ(r.width, 24);
    EXPECT_EQ(r.height, 40);
    // Output pixel (j, k) of the clockwise turn is input pixel (k, h - 1 - j).
    const size_t bpp = static_cast<size_t>(bits / 8) * 3;
    std::vector<uint8_t> want(before.size());
    for (int k = 0; k < 40; ++k)
      for (int j = 0; j < 24; ++j)
        std::memcpy(&want[(static_cast<size_t>(k) * 24 + j) * bpp],
                    &before[(static_cast<size_t>(23 - j) * 40 + k) * bpp], bpp);
    EXPECT_TRUE(ReadBytes(r.current) == want) << "the frame is not the turned picture";
  }

  uint8_t *const scratch = SharedImageBuffer;
  SharedImageBuffer = nullptr;
  frame.bits = 8;
  TavroImage document;
  document.m_listModify.push_back(new TavroImageModify_RotateR);
  frame.document = &document;
  ScanCancel = 0;
  ScanFailedFlag = 0;
  ClearRunFailure();
  const ScanChainResult r = Run();
  SharedImageBuffer = scratch;
  EXPECT_EQ(r.end, ScanChainEnd::Failed);
  EXPECT_NE(r.failure.find("orientation"), std::string::npos) << r.failure;
  // Told as what it is, not as a full disk.
  EXPECT_EQ(ScanFailedFlag, 0);
  std::string told;
  EXPECT_TRUE(TakeRunFailure(&told));
  EXPECT_NE(told.find("orientation"), std::string::npos) << told;
  frame.document = nullptr;
}

// The chain's dust removal on a slide frame of the synthetic film, its infrared frame
// search on copies reduced to the fourth listed resolution and the rectangle taken back
// to full size: the defects keep at most a quarter of their error against the clean
// picture.
class FilmChainTest : public ScanChainTest {
 protected:
  // The second frame of the synthetic film's slide strip at 1200 dpi as the passes leave
  // it (colour and infrared raw files), the engine set for a slide with dust removal.
  isdrtest::Frame GivenFilmFrame() {
    shifttest::BindLibraryBuffers();
    DebugDumpFlag = 0;
    isdrtest::SetSlideEngine(g_ImageProcess);
    auto scene = tavro::simfilm::Scene::Create("slide-135");
    EXPECT_TRUE(scene);
    if (!scene) return {};
    isdrtest::Frame f = isdrtest::RenderFrame(*scene, 1, 1200);
    frame.width = f.width;
    frame.height = f.height;
    frame.scanDpi = frame.outputDpi = 1200;
    SetGeometry(f.width, f.height, 16);
    const auto write = [](const std::string &path, const std::vector<uint16_t> &w) {
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(w.data()), w.size() * 2);
    };
    write(Path("scan_crop00_sdkRGB.raw"), f.rgb);
    write(Path("scan_crop00_sdkIR.raw"), f.ir);
    settings.ir = true;
    settings.firstDpi = 300;
    settings.fourthDpi = 600;
    return f;
  }
};

TEST_F(FilmChainTest, DustRemovalRepairsTheFilmsDefects) {
  const isdrtest::Frame f = GivenFilmFrame();
  settings.fileType = 3;
  const ScanChainResult r = RunScanChain(settings, frame, host, ScanChainOps::Real());
  ASSERT_EQ(r.end, ScanChainEnd::Done);
  EXPECT_EQ(Join(r.stepsRun), "A3");
  EXPECT_EQ(Base(r.current), "scan_crop00_isdr.raw");
  EXPECT_TRUE(Exists(Path("scan_crop00_sdkIR_resize.raw")));
  const std::vector<uint8_t> bytes = ReadBytes(r.current);
  ASSERT_EQ(bytes.size(), f.rgb.size() * 2);
  std::vector<uint16_t> out(f.rgb.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  double repaired = 0, unrepaired = 0;
  size_t defects = 0;
  for (size_t i = 0; i < f.defects.size(); ++i) {
    if (!f.defects[i]) continue;
    ++defects;
    for (int c = 0; c < 3; ++c) {
      repaired += std::abs(static_cast<double>(out[i * 3 + c]) - f.clean[i * 3 + c]);
      unrepaired += std::abs(static_cast<double>(f.rgb[i * 3 + c]) - f.clean[i * 3 + c]);
    }
  }
  std::printf("chain dust removal: repaired %.1f unrepaired %.1f over %zu defect pixels\n",
              repaired / defects, unrepaired / defects, defects);
  ASSERT_GT(defects, 100u);
  EXPECT_LE(repaired, 0.25 * unrepaired);
}

// The dust removal leaves its output still being written, and the film-term table pass
// after it reads the file as it arrives (the writer on a thread of its own): the chain
// leaves the same files as when debug dumps keep the hand-over off. A write of the
// cleaned frame that fails, under a file-size limit between the reduced copies' and the
// frame's size, ends the run as failed with that file named and leaves neither it nor the
// table pass's output.
TEST_F(FilmChainTest, TheTablePassFollowingTheDustRemovalLeavesTheSameFiles) {
  const int threads = cv::getNumThreads();
  cv::setNumThreads(std::max(2, threads));
  GivenFilmFrame();
  settings.modelCode = 65;
  settings.filmType = 0;
  ScanChainOps real = ScanChainOps::Real();
  real.composeProfile = [](uint16_t *r, uint16_t *g, uint16_t *b, int) {
    for (uint16_t *t : {r, g, b})
      for (int i = 0; i < kToneTableEntries; ++i) t[i] = static_cast<uint16_t>(65535 - t[i] / 2);
    return true;
  };
  const std::vector<std::string> outputs = {"scan_crop00_isdr.raw", "scan_crop00_gamma.raw"};
  std::vector<std::vector<uint8_t>> files[2];
  for (const int dump : {1, 0}) {
    SCOPED_TRACE(dump ? "debug dumps" : "handed over");
    DebugDumpFlag = dump;
    const ScanChainResult r = RunScanChain(settings, frame, host, real);
    DebugDumpFlag = 0;
    ASSERT_EQ(r.end, ScanChainEnd::Done) << r.failure;
    EXPECT_EQ(Base(r.current), "scan_crop00_gamma.raw");
    for (const std::string &name : outputs) {
      files[dump].push_back(ReadBytes(Path(name)));
      EXPECT_FALSE(Exists(Path(name + ".part")));
    }
    SetGeometry(frame.width, frame.height, 16);
  }
  EXPECT_EQ(files[0], files[1]);
  ASSERT_EQ(files[0][0].size(), static_cast<size_t>(frame.width) * frame.height * 6);

  for (const std::string &name : outputs) std::filesystem::remove(Path(name));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = static_cast<rlim_t>(frame.width) * frame.height * 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  ClearRunFailure();
  const ScanChainResult r = RunScanChain(settings, frame, host, real);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  cv::setNumThreads(threads);
  EXPECT_EQ(r.end, ScanChainEnd::Failed);
  EXPECT_NE(r.failure.find("writing " + Path("scan_crop00_isdr.raw")), std::string::npos) << r.failure;
  EXPECT_EQ(ScanFailedFlag.load(), 0);
  std::string told;
  EXPECT_TRUE(TakeRunFailure(&told));
  for (const std::string &name : outputs) {
    EXPECT_FALSE(Exists(Path(name))) << name;
    EXPECT_FALSE(Exists(Path(name + ".part"))) << name;
  }
}

}  // namespace

namespace {

// The preview's run of the chain against the scan of the same negative, with the real
// Digital ROC kit: a small preview frame of flat patches (sharp edges, as the film's
// picture and the clear light through it have) and the same frame scanned at four times
// the resolution, each at the scanned exposure and with the red exposure raised by half.
class PreviewRunTest : public ScanChainTest {
 protected:
  static constexpr int kW = 200, kH = 150, kScale = 4, kDpi = 300;

  void SetUp() override {
    ScanChainTest::SetUp();
    savedRoc = RocLevel, savedGem = GemLevel;
    RocLevel = 75, GemLevel = 0;
    settings.modelCode = 65;
    settings.filmType = 1;
    settings.roc = true;
    settings.rocLevel = 75;
    host.workFolder = WorkFolder.string();
    // Tiles of 10 x 10 pixels, each channel's levels spread between the densest (dark)
    // and the film base (bright), and every ninth tile clear light: about a ninth of the
    // frame, beside picture levels of every kind.
    preview.resize(static_cast<size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int tile = (y / 10) * (kW / 10) + x / 10;
        for (int c = 0; c < 3; ++c) {
          const int level = tile % 9 == 4 ? 61000 : 6000 + (tile * (37 + 6 * c)) % (18000 + 2000 * c);
          preview[(static_cast<size_t>(y) * kW + x) * 3 + c] = static_cast<uint16_t>(level);
        }
      }
    measured = RocGemPreview{preview, kW, kH, kDpi};
  }
  void TearDown() override {
    RocLevel = savedRoc, GemLevel = savedGem;
    ScanChainTest::TearDown();
  }

  static double Mean(const std::vector<uint16_t> &px, int c) {
    double sum = 0;
    for (size_t i = c; i < px.size(); i += 3) sum += px[i];
    return sum / (px.size() / 3);
  }

  // The scan's finished red mean: the frame at kScale times the preview's resolution,
  // each preview pixel kScale x kScale samples, with the red light multiplied by gain.
  double ScannedRed(float gain) {
    const int w = kW * kScale, h = kH * kScale;
    std::vector<uint16_t> scan(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const float v =
              preview[(static_cast<size_t>(y / kScale) * kW + x / kScale) * 3 + c] * (c ? 1.0f : gain);
          scan[(static_cast<size_t>(y) * w + x) * 3 + c] =
              static_cast<uint16_t>(std::min(65535.0f, v + 0.5f));
        }
    WriteBytes((WorkFolder / "scan_crop00_sdkRGB.raw").string(),
               std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(scan.data()),
                                    reinterpret_cast<const uint8_t *>(scan.data() + scan.size())));
    ScanChainFrame f;
    f.width = w, f.height = h, f.bits = 16;
    f.scanDpi = f.outputDpi = kDpi * kScale;
    f.preview = &preview;
    f.previewWidth = kW, f.previewHeight = kH, f.previewDpi = kDpi;
    EXPECT_TRUE(RGInit());
    const ScanChainResult r = RunScanChain(settings, f, host);
    RGEnd();
    EXPECT_EQ(Join(r.stepsRun), "RocGem C4");
    const std::vector<uint8_t> bytes = ReadBytes(r.current);
    std::vector<uint16_t> px(bytes.size() / 2);
    std::memcpy(px.data(), bytes.data(), px.size() * 2);
    EXPECT_EQ(px.size(), scan.size());
    return Mean(px, 0);
  }

  double PreviewRed(float red, int scanDpi) {
    CropRecord record;
    record.x0 = record.y0 = 0;
    record.x1 = kW, record.y1 = kH;
    const float gain[3] = {red, 1.0f, 1.0f};
    const ScanChainPreview p = RunScanChainOverPreview(settings, 0, 0, record, kDpi, scanDpi, preview.data(),
                                                       kW, kH, gain, &measured);
    EXPECT_EQ(p.width, kW);
    EXPECT_EQ(p.height, kH);
    return p.pixels.empty() ? 0 : Mean(p.pixels, 0);
  }

  std::vector<uint16_t> preview;
  RocGemPreview measured;  // the preview as its ROC/GEM step was given it
  int savedRoc = 0, savedGem = 0;
};

// Digital ROC restores a frame as measured on the preview it was chosen on, so a raised red
// exposure reaches the scan as more red light through the negative (less red in the
// picture); the preview's run over its small frame shows the same change, where an
// enlargement the scan does not make would change the levels it restores.
TEST_F(PreviewRunTest, TheRunOverASmallPreviewFrameChangesRedAsTheScanOfTheFrame) {
  const double scanned = ScannedRed(1.5f) / ScannedRed(1.0f);
  const double shown = PreviewRed(1.5f, kDpi * kScale) / PreviewRed(1.0f, kDpi * kScale);
  std::printf("red: scan x %.4f, preview x %.4f\n", scanned, shown);
  EXPECT_LT(scanned, 0.9) << "the scan took the exposure's change out";
  EXPECT_NEAR(shown, scanned, 0.01) << "the preview's run changes red otherwise than the scan";
}

}  // namespace
