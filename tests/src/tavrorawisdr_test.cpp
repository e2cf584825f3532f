// The infrared dust-removal step: the settings it gives every band, its failures and files,
// the inversion rules, and the cleaning measured on frames of the synthetic film against
// their clean pictures and defect masks.
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imagelib/isdrbands.h"
#include "rawshifttest.h"
#include "rawsteptest.h"
#include "tavrorawsteps.h"

namespace {

using tavro::simfilm::Scene;

class RawIsdrTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    shifttest::BindLibraryBuffers();
    DebugDumpFlag = 0;
    CIP_ImageProcess &e = g_ImageProcess;
    isdrtest::SetSlideEngine(e);
    e.m_IsdrParams = IsdrParams{};
    e.m_IsdrParams.iIrLevel = 30000;
    e.m_IsdrParams.iRadius = 2;
  }
  void TearDown() override {
    DebugDumpFlag = 0;
    g_ImageProcess.m_bInvertedData = 0;
    RawStepTestBase::TearDown();
  }

  // A small frame: a pattern in the colour file and clear film in the infrared file.
  void SmallFrame(int width, int height) {
    SetGeometry(width, height, 16);
    WriteBytes(Path("rgb.raw"), Pattern(width, height, 16, 3, 7));
    std::vector<uint16_t> ir(static_cast<size_t>(width) * height, 60000);
    WriteWords(Given("ir.raw"), ir);
  }
  static void WriteWords(const std::string &path, const std::vector<uint16_t> &words) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(words.data()), words.size() * 2);
  }
  int Run(bool plusModel = false, bool restore = true) {
    return RawStepISDR(Path("rgb.raw").c_str(), Given("ir.raw").c_str(), Path("out.raw").c_str(),
                       CropRecord{}, (m_dir.string() + "/").c_str(), 3600, nullptr, plusModel, restore);
  }
};

// The settings of every band, from the engine's option, film kind and the model.
TEST_F(RawIsdrTest, BandSettingsFollowOptionFilmKindAndModel) {
  struct Case {
    const char *name;
    int option;
    float engineFactor;
    int filmKind;
    bool plusModel;
    float factor;
    int radiusBase;
  } cases[] = {
      {"OptionZeroTakesEngineFactor", 0, 1.0f, 1, false, 1.0f, 0},
      {"OptionZeroOtherFactor", 0, 0.95f, 1, false, 0.95f, 0},
      {"OptionOne", 1, 1.0f, 1, false, 0.99f, 0},
      {"OptionTwo", 2, 1.0f, 1, false, 0.9f, 0},
      {"OptionOther", 7, 1.0f, 1, false, 0.99f, 0},
      {"PlusPositive", 1, 1.0f, 1, true, 0.99f, 0},
      {"PlusNegative", 1, 1.0f, 2, true, 0.99f, 1},
      {"PlusBlackAndWhite", 1, 1.0f, 4, true, 0.99f, 1},
      {"OtherModelNegative", 1, 1.0f, 2, false, 0.99f, 0},
  };
  SmallFrame(240, 160);
  for (const Case &c : cases) {
    CIP_ImageProcess &e = g_ImageProcess;
    e.m_iIsdrOption = c.option;
    e.m_fIsdrFactor = c.engineFactor;
    e.m_iFilmKind = c.filmKind;
    e.m_IsdrParams.iMargin[2] = 9;
    e.m_IsdrParams.fAreaPercent[2] = 50.0f;
    e.m_IsdrParams.iRampWidthX = 1;
    ASSERT_EQ(Run(c.plusModel), 1) << c.name;
    const IsdrParams &p = e.m_IsdrParams;
    EXPECT_FLOAT_EQ(p.fThresholdFactor, c.factor) << c.name;
    EXPECT_EQ(p.iRadiusBase, c.radiusBase) << c.name;
    EXPECT_EQ(p.iFilmKind, c.filmKind) << c.name;
    EXPECT_EQ(p.iDpi, 3600) << c.name;
    EXPECT_EQ(p.iMargin[2], 0) << c.name;
    EXPECT_FLOAT_EQ(p.fAreaPercent[2], 100.0f) << c.name;
    EXPECT_FLOAT_EQ(p.fEdgePercent, 8.0f) << c.name;
    EXPECT_EQ(p.iRadiusBaseKodachrome, 1) << c.name;
    EXPECT_EQ(p.iRampWidthX, 150) << c.name;
    EXPECT_EQ(p.iRampKeepY, 980) << c.name;
    EXPECT_FLOAT_EQ(p.fNoisePercent, 0.1f) << c.name;
    EXPECT_EQ(p.iNeighbourDistance, 1) << c.name;
    EXPECT_EQ(p.iRadius, 2) << c.name;
    EXPECT_EQ(ScanProgress.load(), 100) << c.name;
  }
}

TEST(RawIsdrLayout, BandsOfTheWorkBuffer) {
  const IsdrBandLayout l = IsdrBandsFor(10000, 16);
  EXPECT_EQ(l.regionBytes, 0x3C00000u);
  EXPECT_EQ(l.lineBytes, 20000u);
  EXPECT_EQ(l.linesPerBand, 3045);
  EXPECT_EQ(IsdrBandsFor(5100, 16).linesPerBand, 6068);
  EXPECT_EQ(IsdrBandsFor(5100, 8).linesPerBand, 12236);
}

// Nothing is processed and no output made when the step cannot start or its input is
// short; an image of no lines gives an empty output and no band.
TEST_F(RawIsdrTest, FailuresGiveNoBandAndNoOutput) {
  struct Case {
    const char *name;
    bool cancel;
    const char *colour;
    const char *ir;
    int height;  // the geometry's height (the files hold 160 lines)
    bool emptyOutput;
  } cases[] = {
      {"Cancelled", true, "rgb.raw", "ir.raw", 160, false},
      {"NoColour", false, "none.raw", "ir.raw", 160, false},
      {"NoInfrared", false, "rgb.raw", "none.raw", 160, false},
      {"ColourShort", false, "rgb.raw", "ir.raw", 161, false},
      {"NoLines", false, "rgb.raw", "ir.raw", 0, true},
  };
  for (const Case &c : cases) {
    SmallFrame(240, 160);
    g_iImageHeight = c.height;
    StepCancel = c.cancel ? 1 : 0;
    const std::string ir = std::string(c.ir) == "ir.raw" ? Given("ir.raw") : Path(c.ir);
    const int bands = RawStepISDR(Path(c.colour).c_str(), ir.c_str(), Path("out.raw").c_str(), CropRecord{},
                                  (m_dir.string() + "/").c_str(), 3600, nullptr, false, true);
    EXPECT_EQ(bands, 0) << c.name;
    EXPECT_EQ(Exists(Path("out.raw")), c.emptyOutput) << c.name;
    if (c.emptyOutput) {
      EXPECT_TRUE(ReadBytes(Path("out.raw")).empty()) << c.name;
    }
    StepCancel = 0;
    std::filesystem::remove(Path("out.raw"));
  }
}

// Complemented data are cleaned in the complemented form; restoreInversion turns the
// output back.
TEST_F(RawIsdrTest, InvertedDataAreComplementedBackOnlyWhenAsked) {
  SmallFrame(240, 160);
  const std::vector<uint8_t> input = ReadBytes(Path("rgb.raw"));
  g_ImageProcess.m_bInvertedData = 1;
  for (bool restore : {true, false}) {
    ASSERT_EQ(Run(false, restore), 1);
    const std::vector<uint8_t> out = ReadBytes(Path("out.raw"));
    ASSERT_EQ(out.size(), input.size());
    const uint16_t *a = reinterpret_cast<const uint16_t *>(input.data());
    const uint16_t *b = reinterpret_cast<const uint16_t *>(out.data());
    size_t same = 0, complemented = 0;
    for (size_t i = 0; i < input.size() / 2; ++i) {
      same += a[i] == b[i];
      complemented += a[i] == 65535 - b[i];
    }
    const size_t n = input.size() / 2;
    // Clean film (no defect in the infrared image): every sample is passed on.
    EXPECT_EQ(restore ? same : complemented, n) << restore;
  }
}

// The debug band files carry a header of the width and the band's lines; without debug
// mode neither they nor the band's mask are written.
TEST_F(RawIsdrTest, DebugBandFilesOnlyInDebugMode) {
  SmallFrame(240, 160);
  ASSERT_EQ(Run(), 1);
  EXPECT_EQ(Files(), (std::vector<std::string>{"out.raw", "rgb.raw"}));
  DebugDumpFlag = 1;
  ASSERT_EQ(Run(), 1);
  EXPECT_EQ(Files(), (std::vector<std::string>{"IR_00.raw", "ISDR_00.raw", "RGB_00.raw", "aaa_test.tif",
                                               "out.raw", "rgb.raw"}));
  const std::vector<uint8_t> input = ReadBytes(Path("rgb.raw"));
  struct Case {
    const char *file;
    size_t samples;
  } cases[] = {{"RGB_00.raw", 240u * 160 * 3}, {"IR_00.raw", 240u * 160}, {"ISDR_00.raw", 240u * 160 * 3}};
  for (const Case &c : cases) {
    const std::vector<uint8_t> band = ReadBytes(Path(c.file));
    ASSERT_EQ(band.size(), 8 + 2 * c.samples) << c.file;
    EXPECT_EQ(std::vector<uint8_t>(band.begin(), band.begin() + 8),
              (std::vector<uint8_t>{240, 0, 0, 0, 160, 0, 0, 0}))
        << c.file;
  }
  const std::vector<uint8_t> rgbBand = ReadBytes(Path("RGB_00.raw"));
  EXPECT_TRUE(std::equal(input.begin(), input.end(), rgbBand.begin() + 8));
}

// ---- On the synthetic film ----

struct Measure {
  double repaired = 0, unrepaired = 0;  // mean error against the clean picture on the defects
  double changedOutside = 0;            // share of samples changed away from the defects
  size_t defects = 0;
};

// Measures lines [y0, y1) of the output against the frame.
Measure MeasureLines(const isdrtest::Frame &f, const std::vector<uint16_t> &out, int radius, int y0, int y1) {
  Measure m;
  const int W = f.width, H = f.height, g = radius + 1;
  std::vector<uint8_t> grown(static_cast<size_t>(W) * H, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (f.defects[static_cast<size_t>(y) * W + x])
        for (int v = std::max(0, y - g); v <= std::min(H - 1, y + g); ++v)
          for (int u = std::max(0, x - g); u <= std::min(W - 1, x + g); ++u)
            grown[static_cast<size_t>(v) * W + u] = 1;
  size_t outside = 0, changed = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      if (f.defects[i]) {
        ++m.defects;
        for (int c = 0; c < 3; ++c) {
          m.repaired += std::abs(static_cast<double>(out[i * 3 + c]) - f.clean[i * 3 + c]);
          m.unrepaired += std::abs(static_cast<double>(f.rgb[i * 3 + c]) - f.clean[i * 3 + c]);
        }
      } else if (!grown[i]) {
        ++outside;
        for (int c = 0; c < 3; ++c) changed += out[i * 3 + c] != f.rgb[i * 3 + c];
      }
    }
  if (m.defects) {
    m.repaired /= 3.0 * m.defects;
    m.unrepaired /= 3.0 * m.defects;
  }
  m.changedOutside = outside ? static_cast<double>(changed) / (3.0 * outside) : 0;
  return m;
}

struct FilmCase {
  const char *scene;
  int filmKind;
};

class RawIsdrFilmTest : public RawIsdrTest, public ::testing::WithParamInterface<FilmCase> {
 protected:
  // The case's film frame rendered at dpi into the step's input files, with the infrared
  // crop's analysis (the scan chain's step before the dust removal) done on it.
  void PrepareFrame(int dpi, isdrtest::Frame *f, IsdrParams *analysed) {
    const FilmCase c = GetParam();
    auto scene = Scene::Create(c.scene);
    ASSERT_TRUE(scene);
    *f = isdrtest::RenderFrame(*scene, 1, dpi);
    SetGeometry(f->width, f->height, 16);
    WriteWords(Path("scan_crop.raw"), f->rgb);
    WriteWords(Path("scan_ir_crop.raw"), f->ir);
    g_ImageProcess.m_iFilmKind = c.filmKind;
    RawStepIRAutoCrop(Path("scan_crop.raw").c_str(), Path("scan_ir_crop.raw").c_str(), dpi);
    *analysed = g_ImageProcess.m_IsdrParams;
  }
};

// The scan chain's order: the infrared crop (with the Kodachrome test) on the frame, then
// the dust removal. The repaired defects keep at most a quarter of the error they had,
// and away from them the frame passes unchanged.
TEST_P(RawIsdrFilmTest, RepairsTheDefectsOfAFrame) {
  const FilmCase c = GetParam();
  isdrtest::Frame f;
  IsdrParams analysed;
  ASSERT_NO_FATAL_FAILURE(PrepareFrame(3600, &f, &analysed));
  ASSERT_GT(analysed.iIrLevel, 0);
  ASSERT_EQ(RawStepISDR(Path("scan_crop.raw").c_str(), Path("scan_ir_crop.raw").c_str(),
                        Path("scan_isdr.raw").c_str(), CropRecord{}, (m_dir.string() + "/").c_str(), 3600,
                        nullptr, false, true),
            1);
  const std::vector<uint8_t> bytes = ReadBytes(Path("scan_isdr.raw"));
  ASSERT_EQ(bytes.size(), f.rgb.size() * 2);
  std::vector<uint16_t> out(f.rgb.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  const Measure m = MeasureLines(f, out, analysed.iRadius, 0, f.height);
  std::printf("%s: repaired %.1f unrepaired %.1f changed outside %.5f (%zu defect pixels)\n", c.scene,
              m.repaired, m.unrepaired, m.changedOutside, m.defects);
  ASSERT_GT(m.defects, 1000u);
  EXPECT_LE(m.repaired, 0.25 * m.unrepaired);
  EXPECT_LE(m.changedOutside, 0.01);
}

// The step's output and its mask are the same, byte for byte, whether its passes run on
// one thread or on many.
TEST_P(RawIsdrFilmTest, OutputAndMaskAreTheSameAtAnyThreadCount) {
  DebugDumpFlag = 1;  // the mask is a debug image
  isdrtest::Frame f;
  IsdrParams analysed;
  ASSERT_NO_FATAL_FAILURE(PrepareFrame(1200, &f, &analysed));
  const auto run = [&](int threads) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threads);
    g_ImageProcess.m_IsdrParams = analysed;
    EXPECT_EQ(RawStepISDR(Path("scan_crop.raw").c_str(), Path("scan_ir_crop.raw").c_str(),
                          Path("scan_isdr.raw").c_str(), CropRecord{}, (m_dir.string() + "/").c_str(), 1200,
                          nullptr, false, true),
              1);
    cv::setNumThreads(saved);
    return std::make_pair(ReadBytes(Path("scan_isdr.raw")), ReadBytes(Path("aaa_test.tif")));
  };
  const auto one = run(1);
  ASSERT_EQ(one.first.size(), f.rgb.size() * 2);
  EXPECT_NE(0, std::memcmp(one.first.data(), f.rgb.data(), one.first.size()));  // defects were filled
  for (int threads : {3, 8}) {
    const auto many = run(threads);
    EXPECT_TRUE(many.first == one.first) << threads << " threads";
    EXPECT_TRUE(many.second == one.second) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, RawIsdrFilmTest,
                         ::testing::Values(FilmCase{"slide-135", 1}, FilmCase{"negative-135", 2}),
                         [](const ::testing::TestParamInfo<FilmCase> &info) {
                           return std::string(info.param.filmKind == 1 ? "Slide" : "Negative");
                         });

}  // namespace
