// The dust removal's entry, film-area search, defect mask and pixel reader: the edge
// cases of each, and the whole removal against the synthetic film's ground truth.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "ipisdr.h"
#include "isdrbands.h"
#include "iptestutil.h"
#include "simfilm.h"

namespace {

using tavro::simfilm::Scene;

// An image of the given geometry with every sample set to `value`.
void Uniform(CIP_RawImg &img, const char *name, int bits, int channels, int width, int height,
             unsigned value) {
  ASSERT_EQ(img.Allocate(name, bits, channels, width, height, 1200), IP_OK);
  const size_t samples = static_cast<size_t>(width) * height * channels;
  for (size_t i = 0; i < samples; ++i) {
    if (bits > 8)
      reinterpret_cast<uint16_t *>(img.pImageData)[i] = static_cast<uint16_t>(value);
    else
      img.pImageData[i] = static_cast<uint8_t>(value);
  }
}

class IsdrEntryTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    engine_ = std::make_unique<CIP_ImageProcess>();
  }
  IsdrParams Settings() const {
    IsdrParams p;
    p.iFilmKind = 2;
    p.iDpi = 1200;
    p.iIrLevel = 100;
    p.fThresholdFactor = 0.9f;
    return p;
  }
  std::unique_ptr<CIP_ImageProcess> engine_;
};

TEST_F(IsdrEntryTest, TwoSampleBandOfOddWidthIsRefusedAndEvenWidthProcessed) {
  struct Case {
    int width;
    int status;
  };
  for (const Case c : {Case{1001, IP_ERR_ODD_TWOSAMPLE}, Case{1000, IP_OK}}) {
    SCOPED_TRACE(c.width);
    CIP_RawImg colour, ir, out;
    Uniform(colour, "c.raw", 8, 2, c.width, 40, 120);
    Uniform(ir, Path("two.raw").c_str(), 8, 1, c.width, 40, 200);
    Uniform(out, "o.raw", 8, 2, c.width, 40, 7);
    IsdrParams p = Settings();
    EXPECT_EQ(engine_->iMergeFinalImage_ISDR(&colour, &ir, &out, &p), c.status);
    const unsigned expected = c.status == IP_OK ? 120 : 7;
    EXPECT_EQ(out.pImageData[0], expected);
    EXPECT_EQ(out.pImageData[static_cast<size_t>(c.width) * 2 * 40 - 1], expected);
    EXPECT_EQ(std::filesystem::exists(Path("two_test.tif")), c.status == IP_OK);
  }
}

TEST_F(IsdrEntryTest, InfraredOfSeveralChannelsIsRefusedWithOutputUntouched) {
  CIP_RawImg colour, ir, out;
  Uniform(colour, "c.raw", 8, 3, 64, 32, 120);
  Uniform(ir, Path("ir.raw").c_str(), 8, 3, 64, 32, 200);
  Uniform(out, "o.raw", 8, 3, 64, 32, 7);
  IsdrParams p = Settings();
  EXPECT_EQ(engine_->iMergeFinalImage_ISDR(&colour, &ir, &out, &p), IP_ERR_IR_CHANNELS);
  EXPECT_EQ(out.pImageData[100], 7);
  EXPECT_FALSE(std::filesystem::exists(Path("ir_test.tif")));
  EXPECT_EQ(p.iIrLevel, 100);
}

TEST_F(IsdrEntryTest, UniformBandFindsFilmAreaMarksNothingAndWritesMaskAfterInfraredName) {
  // 1000 x 800: the area searched is (0, 0, 999, 799); the film area loses two columns.
  CIP_RawImg colour, ir, out;
  Uniform(colour, "c.raw", 8, 3, 1000, 800, 120);
  Uniform(ir, Path("scan.aaa.raw").c_str(), 8, 1, 1000, 800, 200);
  Uniform(out, "o.raw", 8, 3, 1000, 800, 0);
  IsdrParams p = Settings();
  ASSERT_EQ(engine_->iMergeFinalImage_ISDR(&colour, &ir, &out, &p), IP_OK);
  EXPECT_EQ(p.rtWork.left, 0);
  EXPECT_EQ(p.rtWork.top, 0);
  EXPECT_EQ(p.rtWork.right, 997);
  EXPECT_EQ(p.rtWork.bottom, 799);
  EXPECT_EQ(p.iIrLevel, 90);  // the threshold 0.9 x 100 stays in the record
  EXPECT_EQ(ir.iDpi, 1200);
  EXPECT_EQ(std::memcmp(out.pImageData, colour.pImageData, colour.dwDataSize), 0);
  int w = 0, h = 0;
  const std::vector<uint16_t> mask = isdrtest::ReadMask(Path("scan.aaa_test.tif"), &w, &h);
  ASSERT_EQ(w, 1000);
  ASSERT_EQ(h, 800);
  for (uint16_t v : mask) ASSERT_EQ(v, 255);
}

TEST(IsdrFindValidArea, UniformInfraredAndFilmEdges) {
  struct Case {
    const char *name;
    int darkTop, darkBottom, darkLeft, darkRight;  // rows / columns of holder at each side
    IPRect expected;
  };
  // 200 x 100, film level 200, holder level 5.
  const Case cases[] = {
      {"uniform", 0, 0, 0, 0, {0, 0, 197, 99}},
      // Film columns 9 .. 188 and rows 6 .. 92: the area is the film's first and last.
      {"holder on all sides", 6, 7, 9, 11, {9, 6, 188, 92}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CIP_RawImg ir;
    Uniform(ir, "ir.raw", 8, 1, 200, 100, 200);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x)
        if (y < c.darkTop || y >= 100 - c.darkBottom || x < c.darkLeft || x >= 200 - c.darkRight)
          ir.pImageData[y * 200 + x] = 5;
    IPRect out;
    ASSERT_EQ(FindValidArea(&ir, &out, 8.0f, IPRect{0, 0, 199, 99}, 0, 0, 0, 0), IP_OK);
    EXPECT_EQ(out.left, c.expected.left);
    EXPECT_EQ(out.top, c.expected.top);
    EXPECT_EQ(out.right, c.expected.right);
    EXPECT_EQ(out.bottom, c.expected.bottom);
  }
  CIP_RawImg two;
  Uniform(two, "two.raw", 8, 2, 20, 10, 200);
  IPRect out;
  EXPECT_EQ(FindValidArea(&two, &out, 8.0f, IPRect{0, 0, 20, 10}, 0, 0, 0, 0), IP_ERR_IR_CHANNELS);
  EXPECT_EQ(out.right, 20);
  EXPECT_EQ(out.bottom, 10);
}

TEST(IsdrDefectMask, OnlyPixelsInsideTheRadiusBorderAreExamined) {
  // A dark infrared pixel on every ring of the work rectangle: only those at least
  // iRadius + 1 inside are marked (no dilation with iRadius 0 and a small difference).
  CIP_RawImg colour, ir, mask;
  Uniform(colour, "c.raw", 8, 3, 60, 60, 120);
  Uniform(ir, "ir.raw", 8, 1, 60, 60, 200);
  Uniform(mask, "m.raw", 8, 1, 60, 60, 0);
  for (int i = 10; i <= 16; ++i) ir.pImageData[i * 60 + i] = 150;  // diagonal from the corner
  IsdrParams p;
  p.iFilmKind = 1;
  p.iIrLevel = 180;
  p.iRadius = 2;
  p.rtWork = IPRect{10, 10, 50, 50};
  ASSERT_EQ(BuildDefectMask(&colour, &ir, &mask, &p, 1.0f), IP_OK);
  EXPECT_EQ(p.iIrLevel, 180);
  for (int i = 10; i <= 16; ++i) {
    SCOPED_TRACE(i);
    // Pixels 10, 11, 12 lie within iRadius + 1 = 3 of the rectangle's edge.
    const uint8_t m = mask.pImageData[i * 60 + i];
    if (i < 13) {
      EXPECT_EQ(m, 255);
    } else {
      EXPECT_EQ(m, 0);
    }
  }
}

TEST(IsdrDefectMask, DilationSquareFollowsRadiusDifferenceAndDilationThreshold) {
  // Threshold 240; the dilation threshold is 240 x 0.8 + 1 = 193; a difference above
  // a quarter of full scale (64) adds one to the square.
  struct Case {
    const char *name;
    int radius;
    unsigned ir;
    int side;  // pixels a side of the marked square
  };
  const Case cases[] = {
      {"radius 0", 0, 190, 1},         {"radius 1", 1, 190, 2},        {"radius 2", 2, 190, 3},
      {"large difference", 1, 100, 3}, {"not dark enough", 1, 195, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CIP_RawImg colour, ir, mask;
    Uniform(colour, "c.raw", 8, 3, 60, 60, 120);
    Uniform(ir, "ir.raw", 8, 1, 60, 60, 250);
    Uniform(mask, "m.raw", 8, 1, 60, 60, 0);
    ir.pImageData[30 * 60 + 30] = static_cast<uint8_t>(c.ir);
    IsdrParams p;
    p.iFilmKind = 1;
    p.iIrLevel = 240;
    p.iRadius = c.radius;
    p.rtWork = IPRect{0, 0, 60, 60};
    ASSERT_EQ(BuildDefectMask(&colour, &ir, &mask, &p, 1.0f), IP_OK);
    int marked = 0;
    for (int i = 0; i < 3600; ++i) marked += mask.pImageData[i] == 0;
    EXPECT_EQ(marked, c.side * c.side);
    EXPECT_EQ(mask.pImageData[30 * 60 + 30], 0);
  }
}

TEST(IsdrDefectMask, BandsOfThreadsGiveTheSingleThreadMask) {
  // A synthetic negative with its defects; the mask built over threads must equal the
  // one built on one thread, dilation squares included.
  auto scene = Scene::Create("negative-135");
  const isdrtest::Frame f = isdrtest::RenderFrame(*scene, 2, 1200);
  CIP_RawImg colour, ir;
  colour.Allocate("c.raw", 16, 3, f.width, f.height, 1200);
  ir.Allocate("ir.raw", 16, 1, f.width, f.height, 1200);
  isdrtest::Store(colour, f.rgb.data(), f.rgb.size());
  isdrtest::Store(ir, f.ir.data(), f.ir.size());
  IsdrParams p;
  p.iFilmKind = 2;
  p.iDpi = 1200;
  ASSERT_EQ(AnalyseIrFilm(&colour, &ir, &p, 0, 0, f.width, f.height), IP_OK);
  p.iRadius = 3;  // larger squares, more overlap between neighbouring marks
  ASSERT_EQ(FindValidArea(&ir, &p.rtWork, 8.0f, IPRect{0, 0, f.width - 1, f.height - 1}, 0, 0, 0, 0), IP_OK);
  auto build = [&](int threads, int *level) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threads);
    CIP_RawImg mask;
    mask.Allocate("m.raw", 16, 1, f.width, f.height, 1200);
    IsdrParams q = p;
    EXPECT_EQ(BuildDefectMask(&colour, &ir, &mask, &q, 0.99f), IP_OK);
    cv::setNumThreads(saved);
    *level = q.iIrLevel;
    return std::vector<uint8_t>(mask.pImageData, mask.pImageData + mask.dwDataSize);
  };
  int one = 0, many = 0;
  const std::vector<uint8_t> single = build(1, &one);
  const std::vector<uint8_t> parallel = build(8, &many);
  EXPECT_EQ(one, many);
  EXPECT_TRUE(single == parallel);
  size_t marked = 0;
  for (size_t i = 0; i < single.size(); i += 2) marked += single[i] == 0 && single[i + 1] == 0;
  EXPECT_GT(marked, 1000u);
}

TEST(IsdrReadPixelLuma, TwoSampleAndOrdinaryPixels) {
  const uint8_t twoSample[8] = {10, 100, 20, 110, 30, 120, 40, 130};
  unsigned s[3], l = 0;
  ReadPixelLuma(1, 2, 8, twoSample, 0, s, &l);
  EXPECT_EQ(l, 100u);
  EXPECT_EQ(s[0], 10u);
  EXPECT_EQ(s[2], 20u);
  ReadPixelLuma(1, 2, 8, twoSample, 2, s, &l);  // the second pixel of the pair
  EXPECT_EQ(l, 110u);
  EXPECT_EQ(s[0], 10u);
  EXPECT_EQ(s[2], 20u);
  ReadPixelLuma(1, 2, 8, twoSample, 4, s, &l);
  EXPECT_EQ(l, 120u);
  EXPECT_EQ(s[0], 30u);
  const uint16_t rgb[3] = {1000, 2000, 3000};
  ReadPixelLuma(0, 3, 16, rgb, 0, s, &l);
  EXPECT_EQ(l, (299u * 1000 + 587u * 2000 + 114u * 3000) / 1000u);
  EXPECT_EQ(s[2], 3000u);
  const uint8_t grey[1] = {77};
  ReadPixelLuma(0, 1, 8, grey, 0, nullptr, &l);
  EXPECT_EQ(l, 77u);
}

// The removal over synthetic frames in the scan step's bands, measured against the
// film's own defect mask and clean picture.
struct GroundTruthCase {
  const char *scene;
  int dpi;
  int filmKind;  // the engine's film kind
  int bits = 16;
};

class IsdrGroundTruthTest : public TempFolderTest, public ::testing::WithParamInterface<GroundTruthCase> {};

TEST_P(IsdrGroundTruthTest, MarksTheDefectsAndFillsThemFromTheirSurroundings) {
  const GroundTruthCase c = GetParam();
  auto scene = Scene::Create(c.scene);
  ASSERT_TRUE(scene);
  const isdrtest::Frame f = isdrtest::RenderFrame(*scene, 1, c.dpi, c.bits);
  auto engine = std::make_unique<CIP_ImageProcess>();
  engine->m_iFilmKind = c.filmKind;
  engine->m_iModelId = 4;
  engine->m_strLogFolder = dir_.string().c_str();
  IPRect area;
  ASSERT_EQ(isdrtest::AnalyseFrame(*engine, f, &area), 0);
  EXPECT_EQ(engine->m_IsdrParams.bKodachrome, 0) << "generic film";
  const IsdrParams analysed = engine->m_IsdrParams;
  const isdrtest::Result res = isdrtest::RunInBands(*engine, f, analysed, c.filmKind, dir_.string());
  ASSERT_EQ(res.status, 0);

  const int W = f.width, H = f.height;
  cv::Mat truth(H, W, CV_8U, const_cast<uint8_t *>(f.defects.data()));
  cv::Mat grown;
  const int g = analysed.iRadius + 1;
  cv::dilate(truth, grown, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * g + 1, 2 * g + 1)));
  size_t defects = 0, found = 0, outside = 0, falseMarks = 0;
  // The error against the clean picture of the defect pixels that were filled, and the
  // error the same pixels would keep unfilled.
  double filledError = 0, unfilledError = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      const bool marked = res.marked[i] != 0;
      if (f.defects[i]) {
        ++defects;
        found += marked;
        if (marked)
          for (int ch = 0; ch < 3; ++ch) {
            filledError += std::abs(static_cast<double>(res.rgb[i * 3 + ch]) - f.clean[i * 3 + ch]);
            unfilledError += std::abs(static_cast<double>(f.rgb[i * 3 + ch]) - f.clean[i * 3 + ch]);
          }
      }
      if (!grown.at<uint8_t>(y, x)) {
        ++outside;
        falseMarks += marked;
      }
    }
  ASSERT_GT(defects, 100u);
  const double coverage = static_cast<double>(found) / defects;
  const double falseRate = static_cast<double>(falseMarks) / outside;
  RecordProperty("coverage", std::to_string(coverage));
  std::printf("%s %d: coverage %.4f false %.5f filled error %.1f unfilled %.1f radius %d level %d\n", c.scene,
              c.dpi, coverage, falseRate, filledError / (3.0 * found), unfilledError / (3.0 * found),
              analysed.iRadius, analysed.iIrLevel);
  EXPECT_GE(coverage, 0.90);
  EXPECT_LE(falseRate, 0.01);
  EXPECT_LE(filledError, 0.25 * unfilledError);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, IsdrGroundTruthTest,
    ::testing::Values(GroundTruthCase{"negative-135", 1200, 2}, GroundTruthCase{"negative-135", 3600, 2},
                      GroundTruthCase{"slide-135", 1200, 1}, GroundTruthCase{"slide-135", 3600, 1},
                      GroundTruthCase{"negative-135", 1200, 2, 8}, GroundTruthCase{"slide-135", 1200, 1, 8}),
    [](const ::testing::TestParamInfo<GroundTruthCase> &info) {
      return std::string(info.param.scene[0] == 'n' ? "Negative" : "Slide") + std::to_string(info.param.dpi) +
             "Bits" + std::to_string(info.param.bits);
    });

// The band's mask and the copy its file is written from in the third work buffer (the
// program binds it) or allocated (no buffer bound): the same cleaned frame and the same mask
// files, whatever the buffer held before, and the buffer stays the caller's.
TEST_F(IsdrEntryTest, MaskInTheWorkBufferGivesTheAllocatedMasksResult) {
  auto scene = Scene::Create("negative-135");
  ASSERT_TRUE(scene);
  for (const int bits : {16, 8}) {
    SCOPED_TRACE(bits);
    const isdrtest::Frame f = isdrtest::RenderFrame(*scene, 1, 1200, bits);
    engine_->m_iFilmKind = 2;
    engine_->m_iModelId = 4;
    engine_->m_strLogFolder = dir_.string().c_str();
    IPRect area;
    ASSERT_EQ(isdrtest::AnalyseFrame(*engine_, f, &area), 0);
    const IsdrParams analysed = engine_->m_IsdrParams;

    IPCoreServices &core = IPCore();
    uint8_t *const saved = core.workBuffer3;
    core.workBuffer3 = nullptr;
    const isdrtest::Result allocated = isdrtest::RunInBands(*engine_, f, analysed, 2, dir_.string());
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kWorkBufferHalf]);
    std::memset(buffer.get(), 0x5A, static_cast<size_t>(f.width) * f.height * 4);
    core.workBuffer3 = buffer.get();
    const isdrtest::Result lent = isdrtest::RunInBands(*engine_, f, analysed, 2, dir_.string());
    EXPECT_EQ(core.workBuffer3, buffer.get());
    core.workBuffer3 = saved;

    ASSERT_EQ(allocated.status, 0);
    ASSERT_EQ(lent.status, 0);
    EXPECT_GT(std::count(allocated.marked.begin(), allocated.marked.end(), 1), 100);
    EXPECT_TRUE(lent.marked == allocated.marked);
    EXPECT_TRUE(lent.rgb == allocated.rgb);
  }
}

// Black-and-white silver blocks infrared like the picture: the test calls it Kodachrome,
// and the removal, which then trusts the infrared image much less, must not take the
// frame farther from its clean picture.
TEST_F(IsdrEntryTest, InfraredFollowingThePictureIsKodachromeAndTheRemovalDoesNoHarm) {
  auto scene = Scene::Create("bw-135");
  const isdrtest::Frame f = isdrtest::RenderFrame(*scene, 1, 1200);
  engine_->m_iFilmKind = 4;
  engine_->m_iModelId = 4;
  engine_->m_strLogFolder = dir_.string().c_str();
  IPRect area;
  ASSERT_EQ(isdrtest::AnalyseFrame(*engine_, f, &area), 0);
  ASSERT_EQ(engine_->m_IsdrParams.bKodachrome, 1);
  const isdrtest::Result res =
      isdrtest::RunInBands(*engine_, f, engine_->m_IsdrParams, 4, dir_.string(), false);
  ASSERT_EQ(res.status, 0);
  double before = 0, after = 0;
  for (size_t i = 0; i < f.rgb.size(); ++i) {
    before += std::abs(static_cast<double>(f.rgb[i]) - f.clean[i]);
    after += std::abs(static_cast<double>(res.rgb[i]) - f.clean[i]);
  }
  EXPECT_LE(after, before);
}

}  // namespace
