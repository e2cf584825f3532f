// The automatic exposure, the exposure limits, the bottom-light check and the Kodachrome
// test's record, and the exposure against a frame of the synthetic film re-rendered with
// the gain the exposure chose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>
#include <vector>

#include "ipcore.h"
#include "ipexposure.h"
#include "ipimageprocess.h"
#include "iptestutil.h"
#include "isdrbands.h"
#include "simfilm.h"

namespace {

using tavro::simfilm::Scene;

class ExposureTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    engine_ = std::make_unique<CIP_ImageProcess>();
    engine_->m_strLogFolder = dir_.string().c_str();
    engine_->m_iModelId = 9;
    for (int c = 0; c < 3; ++c) IPCore().currentExposure[c] = -1;
  }
  // A width x height image with every sample `fill`; the process area is the image.
  void Image(CIP_RawImg &img, int bits, int width, int height, unsigned fill) {
    img.Allocate("e.raw", bits, 3, width, height, 300);
    for (size_t i = 0; i < static_cast<size_t>(width) * height * 3; ++i) Set(img, i, fill);
    engine_->m_rtProcessArea = IPRect{0, 0, width, height};
  }
  static void Set(CIP_RawImg &img, size_t sample, unsigned v) {
    if (img.iBits > 8)
      reinterpret_cast<uint16_t *>(img.pImageData)[sample] = static_cast<uint16_t>(v);
    else
      img.pImageData[sample] = static_cast<uint8_t>(v);
  }
  std::vector<int> Run(CIP_RawImg &img, int filmKind, std::vector<int> exposures) {
    EXPECT_EQ(engine_->iAutoExposure(&img, &img, filmKind, exposures.data()), 0);
    const int *e = IPCore().currentExposure;
    return {e[0], e[1], e[2]};
  }
  std::unique_ptr<CIP_ImageProcess> engine_;
};

TEST_F(ExposureTest, HighlightFactorAndClippedBranch) {
  struct Case {
    const char *name;
    int bits;
    unsigned fill;  // every sample
    int topPixels;  // pixels whose red sample is `top`
    unsigned top;
    std::vector<int> expected;  // from exposures 1000, 1000, 1000
  };
  const Case cases[] = {
      // 0.4 % of the 10000 pixels at 255: f = 1 - 0.01 x 0.32.
      {"8-bit clipped", 8, 100, 40, 255, {996, 996, 996}},
      // Every pixel at 255 would give 0.2: the floor 0.68 holds.
      {"8-bit clipped floor", 8, 100, 10000, 255, {680, 680, 680}},
      {"8-bit highlight 200", 8, 200, 0, 0, {1200, 1200, 1200}},
      {"16-bit highlight 40000", 16, 40000, 0, 0, {1536, 1536, 1536}},
      // An all-black area has no highlight: the exposures stay as given.
      {"all black", 8, 0, 0, 0, {1000, 1000, 1000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CIP_RawImg img;
    Image(img, c.bits, 100, 100, c.fill);
    for (int i = 0; i < c.topPixels; ++i) Set(img, static_cast<size_t>(i) * 3, c.top);
    EXPECT_EQ(Run(img, 1, {1000, 1000, 1000}), c.expected);
  }
}

TEST_F(ExposureTest, SixteenBitHighlightOf255IsScaledNotClipped) {
  // A near-black 16-bit preview whose highlight is exactly 255: f = 61440 / 255, then the
  // red limit of 5000 scales all three.
  CIP_RawImg img;
  Image(img, 16, 100, 100, 255);
  const std::vector<int> e = Run(img, 1, {30, 20, 10});
  const double f = 61440.0 / 255.0;
  ASSERT_GT(30 * f, 5000.0) << "the scaled red exceeds its limit";
  EXPECT_EQ(e[0], 5000);
  EXPECT_NEAR(e[1], 20 * 5000.0 / 30, 2.0);
  EXPECT_NEAR(e[2], 10 * 5000.0 / 30, 2.0);
}

TEST_F(ExposureTest, TargetsByFilmKindAndModel) {
  struct Case {
    int model, kind, expected;  // exposure 1000 with an 8-bit highlight of 160
  };
  for (const Case c : {Case{20, 2, 1250}, Case{24, 4, 1250}, Case{21, 1, 1500}, Case{9, 2, 1500}}) {
    SCOPED_TRACE(::testing::Message() << "model " << c.model << " kind " << c.kind);
    engine_->m_iModelId = c.model;
    CIP_RawImg img;
    Image(img, 8, 100, 100, 160);
    // Models 20, 21, 22 and 25 measure without a margin of the image; the image is uniform.
    EXPECT_EQ(Run(img, c.kind, {1000, 1000, 1000})[1], c.expected);
  }
}

TEST(ExposureLimits, LimitTableInItsOrder) {
  struct Case {
    const char *name;
    int model, kind;
    std::vector<int> in, out;
  };
  const Case cases[] = {
      {"red above 5000", 9, 1, {10000, 900, 800}, {5000, 450, 400}},
      {"green above 6000", 9, 1, {3000, 12000, 800}, {1500, 6000, 400}},
      {"red below 50", 9, 1, {40, 100, 100}, {50, 125, 125}},
      {"model 21 negative above 700", 21, 2, {800, 600, 600}, {700, 525, 525}},
      {"model 21 positive uses the general limits", 21, 1, {800, 600, 600}, {800, 600, 600}},
      {"model 24 red raised to 110", 24, 1, {100, 200, 300}, {110, 220, 330}},
      {"inside the limits", 9, 1, {1000, 1000, 1000}, {1000, 1000, 1000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int e[3] = {c.in[0], c.in[1], c.in[2]};
    IPApplyExposureLimits(e, c.model, c.kind);
    EXPECT_EQ(std::vector<int>(e, e + 3), c.out);
  }
}

TEST_F(ExposureTest, BottomBrightCheckOnlyForModelFive) {
  struct Case {
    const char *name;
    int model;
    unsigned bottom, upper;  // levels of the bottom lines and of the rest
    uint8_t result;
  };
  const Case cases[] = {
      {"other model leaves the byte", 9, 250, 10, 1},
      {"dark bottom", 5, 10, 10, 1},
      {"light under the frame, frame dark", 5, 250, 10, 0},
      {"bright everywhere", 5, 250, 250, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    engine_->m_iModelId = c.model;
    CIP_RawImg img;
    Image(img, 8, 200, 200, c.upper);
    for (int y = 190; y < 200; ++y)
      for (int x = 0; x < 200 * 3; ++x) img.pImageData[y * 600 + x] = static_cast<uint8_t>(c.bottom);
    uint8_t result = 1;
    EXPECT_EQ(engine_->iCheckBottomBright(&img, &img, &result), 0);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(ExposureTest, KodachromeTestFillsTheRecordAndShrinksTheArea) {
  auto scene = Scene::Create("negative-135");
  const isdrtest::Frame f = isdrtest::RenderFrame(*scene, 0, 300);
  engine_->m_iFilmKind = 4;
  engine_->m_iModelId = 21;
  IPRect area;
  EXPECT_EQ(isdrtest::AnalyseFrame(*engine_, f, &area), 0);
  const IsdrParams &p = engine_->m_IsdrParams;
  EXPECT_EQ(p.iFilmKind, 2);
  EXPECT_EQ(p.iDpi, 300);
  EXPECT_FLOAT_EQ(p.fThresholdFactor, 1.01f);
  EXPECT_EQ(p.bKodachrome, 0);
  // The frame is film to its edges: the area is the whole image less 3 % a side.
  const int dx = static_cast<int>(static_cast<float>(f.width - 1) * 0.03f);
  EXPECT_EQ(area.left, dx);
  EXPECT_EQ(area.right, f.width - 1 - dx);
  std::ifstream log(dir_ / "SaveLog.txt");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(".raw is Generic film."), std::string::npos);

  CIP_RawImg rgb, ir;
  rgb.Allocate("f.raw", 8, 3, 10, 10, 300);
  ir.Allocate("i.raw", 8, 2, 10, 10, 300);
  EXPECT_EQ(engine_->iIsKodachrome(&rgb, &ir, &area, 300), 1003);
}

// A frame of the synthetic film rendered with a gain (a longer exposure), 16-bit RGB.
std::vector<uint16_t> RenderWithGain(const Scene &scene, int frame, double dpi, double gain, int *w, int *h) {
  const tavro::simfilm::Rect r = scene.Frames()[frame];
  const double pitch = 25.4 / dpi;
  *w = static_cast<int>(r.Width() / pitch);
  *h = static_cast<int>(r.Height() / pitch);
  std::vector<uint16_t> rgbi(static_cast<size_t>(*w) * 4), rgb(static_cast<size_t>(*w) * *h * 3);
  tavro::simfilm::LineRequest line;
  line.start = r.left;
  line.dpi = dpi;
  line.count = *w;
  line.gain = gain;
  for (int y = 0; y < *h; ++y) {
    line.position = r.top + (y + 0.5) * pitch;
    scene.RenderLine(line, rgbi.data());
    for (int x = 0; x < *w; ++x)
      for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * *w + x) * 3 + c] = rgbi[x * 4 + c];
  }
  return rgb;
}

// The level above which lie 0.05 % of the samples of all channels.
int Highlight(const std::vector<uint16_t> &rgb) {
  std::vector<size_t> hist(65536, 0);
  for (uint16_t v : rgb) ++hist[v];
  const size_t clip = rgb.size() * 5 / 10000;
  size_t total = 0;
  for (int v = 65535; v >= 1; --v) {
    total += hist[v];
    if (total > clip) return v;
  }
  return 0;
}

TEST_F(ExposureTest, ReRenderedFrameLandsOnTheTarget) {
  struct Case {
    const char *scene;
    int kind;
    double gain;  // the preview's exposure
  };
  for (const Case c :
       {Case{"negative-135", 2, 0.5}, Case{"slide-135", 1, 0.6}, Case{"negative-135", 2, 1.2}}) {
    SCOPED_TRACE(::testing::Message() << c.scene << " gain " << c.gain);
    auto scene = Scene::Create(c.scene);
    int w = 0, h = 0;
    const std::vector<uint16_t> preview = RenderWithGain(*scene, 2, 300, c.gain, &w, &h);
    CIP_RawImg img;
    img.Allocate("p.raw", 16, 3, w, h, 300);
    std::memcpy(img.pImageData, preview.data(), preview.size() * 2);
    engine_->m_iModelId = 4;
    engine_->m_rtProcessArea = IPRect{0, 0, w, h};
    const std::vector<int> e = Run(img, c.kind, {1000, 1000, 1000});
    ASSERT_GT(e[0], 50);
    ASSERT_LT(e[0], 5000);
    const std::vector<uint16_t> scan = RenderWithGain(*scene, 2, 300, c.gain * e[0] / 1000.0, &w, &h);
    const int target = 61440;
    EXPECT_NEAR(Highlight(scan), target, target * 0.03) << "exposure " << e[0];
  }
}

}  // namespace
