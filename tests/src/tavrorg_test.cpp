// Digital ROC/GEM glue through the real library: the row callbacks on raw files, the two
// passes and their records, the edge cases of start and end, a cancel between slices, and
// the restoration measured on the synthetic film against its clean frames.
#include "tavrorg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rawsteptest.h"
#include "simfilm.h"

namespace {

using tavro::simfilm::Scene;
using tavro::simfilm::SceneOptions;

// 16-bit RGB of a synthetic frame (the infrared channel dropped).
std::vector<uint16_t> FrameRgb(const std::string &scene, const SceneOptions &options, int *w, int *h) {
  auto film = Scene::Create(scene, options);
  const auto frame = film->RenderFrame(1, 300.0, false);
  *w = frame.width;
  *h = frame.height;
  std::vector<uint16_t> rgb(static_cast<size_t>(frame.width) * frame.height * 3);
  for (size_t p = 0; p < rgb.size() / 3; ++p)
    for (int c = 0; c < 3; ++c) rgb[3 * p + c] = frame.rgbi[4 * p + c];
  return rgb;
}

class RocGemTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    WorkFolder = m_dir;
    ScanCancel = 0;
    RocLevel = 0;
    GemLevel = 0;
    ASSERT_TRUE(RGInit());
  }
  void TearDown() override {
    RGEnd();
    ScanCancel = 0;
    RocLevel = GemLevel = 0;
    WorkFolder.clear();
    RawStepTestBase::TearDown();
  }
  void WriteWords(const std::string &name, const std::vector<uint16_t> &words) {
    std::vector<uint8_t> bytes(words.size() * 2);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    WriteBytes(Path(name), bytes);
  }
  std::vector<uint16_t> ReadWords(const std::string &name) {
    const std::vector<uint8_t> bytes = ReadBytes(Path(name));
    std::vector<uint16_t> words(bytes.size() / 2);
    std::memcpy(words.data(), bytes.data(), words.size() * 2);
    return words;
  }
  void Describe(int w, int h, int bits) {
    RocGemSource.Set(w, h, 3, bits, "source.raw");
    RocGemSource.resolution = 300;
    RocGemDestination.Set(w, h, 3, bits, "destination.raw");
  }
};

TEST_F(RocGemTest, BothStrengthsOffRunsNothing) {
  Describe(40, 30, 16);
  WriteWords("source.raw", std::vector<uint16_t>(40 * 30 * 3, 1000));
  EXPECT_FALSE(RGRun(false));
  EXPECT_EQ(Files(), std::vector<std::string>{"source.raw"});
}

TEST_F(RocGemTest, ProcessingPassRecordHoldsTheWorkImageAndTheStrengths) {
  Describe(100, 80, 16);
  WriteWords("source.raw", std::vector<uint16_t>(100 * 80 * 3, 20000));
  GemLevel = 60;
  ASSERT_TRUE(RGRun(true));
  const DRAGParams &p = RocGemParams;
  EXPECT_EQ(p.size, sizeof(DRAGParams));
  EXPECT_EQ(p.pass, DRAG_PASS_PROCESS);
  EXPECT_EQ(p.negative, 1);
  EXPECT_EQ(p.lastRow, 79);
  EXPECT_EQ(p.resolution, 300);
  EXPECT_EQ((std::array<int, 4>{p.rocOn, p.rocLevel, p.gemOn, p.gemLevel}),
            (std::array<int, 4>{0, 0, 1, 60}));
  EXPECT_EQ(p.work.width, 148);
  EXPECT_EQ(p.work.height, 128);
  EXPECT_EQ((std::array<int, 4>{p.work.rect.endColumn, p.work.rect.startColumn, p.work.rect.startRow,
                                p.work.rect.endRow}),
            (std::array<int, 4>{124, 24, 24, 104}));
  EXPECT_EQ(p.reserved280, 1);
  EXPECT_EQ(ReadBytes(Path("destination.raw")).size(), 100u * 80 * 6);
  EXPECT_EQ(ReadBytes(Path("work.raw")).size(), 148u * 128 * 6);
  EXPECT_EQ(ScanProgress, 99);
  EXPECT_EQ(RocGemSource.file, nullptr);
  EXPECT_EQ(RocGemWork.file, nullptr);
}

// A scan measured on its preview: the statistics pass describes the preview (whole, its
// resolution and last row), the processing pass the scan; a run without one measures the
// source itself.
TEST_F(RocGemTest, StatisticsPassDescribesTheImageItMeasures) {
  Describe(400, 300, 16);
  RocGemSource.resolution = 2400;
  TavroRGImage preview;
  preview.Set(60, 45, 3, 16, "preview.raw");
  preview.resolution = 300;
  FillStatisticsPass(true, preview);
  EXPECT_EQ(RocGemParams.pass, DRAG_PASS_STATISTICS);
  EXPECT_EQ(RocGemParams.resolution, 300);
  EXPECT_EQ(RocGemParams.lastRow, 44);
  EXPECT_EQ(RocGemParams.bits, 16);
  EXPECT_EQ(RocGemParams.negative, 1);
  EXPECT_EQ(RocGemParams.statisticsSource.image, &preview);
  EXPECT_EQ((std::array<int, 4>{
                RocGemParams.statisticsSource.rect.endColumn, RocGemParams.statisticsSource.rect.startColumn,
                RocGemParams.statisticsSource.rect.startRow, RocGemParams.statisticsSource.rect.endRow}),
            (std::array<int, 4>{60, 0, 0, 45}));

  // Both passes of a run over the scan, measured on the preview.
  WriteWords("source.raw", std::vector<uint16_t>(400 * 300 * 3, 20000));
  WriteWords("preview.raw", std::vector<uint16_t>(60 * 45 * 3, 20000));
  RocLevel = 75;
  ASSERT_TRUE(RGRun(true, &preview));
  EXPECT_EQ(RocGemParams.pass, DRAG_PASS_PROCESS);
  EXPECT_EQ(RocGemParams.resolution, 2400);
  EXPECT_EQ(RocGemParams.lastRow, 299);
  EXPECT_EQ(preview.file, nullptr);
}

TEST_F(RocGemTest, RowCallbacksSeekAbsolutelyAndKeepEightBitSamples) {
  // An 8-bit image with a distinct value per row and channel.
  const int w = 10, h = 6;
  std::vector<uint8_t> bytes(w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) bytes[(y * w + x) * 3 + c] = static_cast<uint8_t>(y * 30 + c * 10 + x);
  WriteBytes(Path("img.raw"), bytes);
  TavroRGImage img;
  img.Set(w, h, 3, 8, "img.raw");
  ASSERT_TRUE(img.OpenForRead());
  std::vector<uint16_t> rows(3 * w * h);
  // Two reads in a row: the second one must read its own rows, not rows relative to the first.
  const DRAGRect narrow{7, 2, 3, 5};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(RocGemReadRows(&narrow, rows.data(), &img), 0);
    const int plane = 5 * 2;
    EXPECT_EQ(rows[0], 3 * 30 + 0 + 2);
    EXPECT_EQ(rows[plane + 4], 3 * 30 + 10 + 6);      // channel 1, row 3, column 6
    EXPECT_EQ(rows[2 * plane + 9], 4 * 30 + 20 + 6);  // channel 2, row 4, column 6
  }
  const DRAGRect full{w, 0, 0, h};
  ASSERT_EQ(RocGemReadRows(&full, rows.data(), &img), 0);
  EXPECT_EQ(rows[0], 0);

  // A value written to an 8-bit file keeps its low byte.
  TavroRGImage out;
  out.Set(w, h, 3, 8, "out.raw");
  ASSERT_TRUE(out.Create());
  std::vector<uint16_t> values(3 * 2 * 1, 0x1234);
  const DRAGRect piece{6, 4, 1, 2};
  ASSERT_EQ(RocGemWriteRows(&piece, values.data(), &out), 0);
  out.Close();
  const std::vector<uint8_t> written = ReadBytes(Path("out.raw"));
  ASSERT_EQ(written.size(), bytes.size());
  EXPECT_EQ(written[(1 * w + 4) * 3], 0x34);
  EXPECT_EQ(written[(1 * w + 3) * 3], 0);

  // Rectangles outside the image or empty are refused without I/O.
  for (DRAGRect bad :
       {DRAGRect{11, 0, 0, 1}, DRAGRect{5, 0, 5, 7}, DRAGRect{3, 3, 0, 1}, DRAGRect{3, -1, 0, 1}})
    EXPECT_NE(RocGemReadRows(&bad, rows.data(), &img), 0);
}

TEST_F(RocGemTest, StartAndEndEdgeCases) {
  EXPECT_NE(RocGemHandle, nullptr);
  // A second start replaces the instance instead of leaving it behind.
  EXPECT_TRUE(RGInit());
  EXPECT_TRUE(RGEnd());
  EXPECT_EQ(RocGemHandle, nullptr);
  ScanProgress = 5;
  EXPECT_TRUE(RGEnd());
  EXPECT_EQ(ScanProgress, 100);
  EXPECT_TRUE(RGInit());
  int target = 0;
  EXPECT_EQ(RocGemPassValue(42, 0, 0, &target), 0);
  EXPECT_EQ(target, 42);
}

TEST_F(RocGemTest, CancelBetweenSlicesEndsTheRunAndTheInstanceStaysUsable) {
  Describe(60, 700, 16);
  WriteWords("source.raw", std::vector<uint16_t>(60 * 700 * 3, 30000));
  GemLevel = 40;
  ScanCancel = 1;
  EXPECT_FALSE(RGRun(false));
  EXPECT_FALSE(Exists(Path("destination.raw")));
  EXPECT_EQ(RocGemSource.file, nullptr);
  EXPECT_EQ(RocGemStatistics.file, nullptr);
  ScanCancel = 0;
  EXPECT_TRUE(RGRun(false));
}

TEST_F(RocGemTest, MissingSourceOrUnwritableDestinationFails) {
  Describe(40, 30, 16);
  RocLevel = 50;
  EXPECT_FALSE(RGRun(false));
  WriteWords("source.raw", std::vector<uint16_t>(40 * 30 * 3, 1000));
  RocGemDestination.Set(40, 30, 3, 16, "no/destination.raw");
  EXPECT_FALSE(RGRun(false));
  EXPECT_EQ(RocGemWork.file, nullptr);
}

// Channel means of an interleaved 16-bit RGB image.
std::array<double, 3> Means(const std::vector<uint16_t> &rgb) {
  std::array<double, 3> m{0, 0, 0};
  for (size_t i = 0; i < rgb.size(); ++i) m[i % 3] += rgb[i];
  for (double &v : m) v /= static_cast<double>(rgb.size() / 3);
  return m;
}

TEST_F(RocGemTest, RestorationReducesTheCastOfAFadedSlide) {
  SceneOptions faded, clean;
  faded.fadedDyes = true;
  faded.grain = 0;
  clean.grain = 0;
  int w = 0, h = 0;
  const std::vector<uint16_t> source = FrameRgb("slide-135", faded, &w, &h);
  const std::vector<uint16_t> reference = FrameRgb("slide-135", clean, &w, &h);
  Describe(w, h, 16);
  WriteWords("source.raw", source);
  RocLevel = 100;
  ASSERT_TRUE(RGRun(false));
  const std::vector<uint16_t> restored = ReadWords("destination.raw");
  ASSERT_EQ(restored.size(), source.size());
  // The cast: how far the red and blue balances against green are from the clean frame's.
  auto cast = [&](const std::vector<uint16_t> &img) {
    const auto m = Means(img), r = Means(reference);
    return std::abs(m[0] / m[1] - r[0] / r[1]) + std::abs(m[2] / m[1] - r[2] / r[1]);
  };
  EXPECT_LT(cast(restored), 0.8 * cast(source))
      << "faded " << cast(source) << ", restored " << cast(restored);
}

TEST_F(RocGemTest, GrainSmoothingLowersTheGrainAndKeepsEdges) {
  SceneOptions grainy, clean;
  grainy.grain = 15.0;  // clearly visible at a preview's 300 dpi
  clean.grain = 0;
  int w = 0, h = 0;
  const std::vector<uint16_t> source = FrameRgb("negative-135", grainy, &w, &h);
  const std::vector<uint16_t> reference = FrameRgb("negative-135", clean, &w, &h);
  Describe(w, h, 16);
  WriteWords("source.raw", source);
  GemLevel = 80;
  ASSERT_TRUE(RGRun(true));
  const std::vector<uint16_t> smoothed = ReadWords("destination.raw");
  ASSERT_EQ(smoothed.size(), source.size());

  // Grain: the deviation from the clean frame where the clean frame is flat (its green
  // varies by under 1 % over 5 x 5 pixels).
  std::vector<size_t> flat;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) {
      int lo = 65535, hi = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int v = reference[(static_cast<size_t>(y + dy) * w + x + dx) * 3 + 1];
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      if (hi - lo <= hi / 100) flat.push_back((static_cast<size_t>(y) * w + x) * 3 + 1);
    }
  ASSERT_GT(flat.size(), static_cast<size_t>(w) * h / 20);
  auto noise = [&](const std::vector<uint16_t> &img) {
    double sum = 0;
    for (size_t i : flat) sum += std::pow(static_cast<double>(img[i]) - reference[i], 2);
    return sum / static_cast<double>(flat.size());
  };
  EXPECT_LT(noise(smoothed), 0.7 * noise(source)) << noise(source) << " -> " << noise(smoothed);

  // Edges of the clean frame: the largest horizontal steps of green keep 90 % of their size.
  double cleanStep = 0, smoothStep = 0;
  int edges = 0;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 3; ++x) {
      const size_t a = (static_cast<size_t>(y) * w + x) * 3 + 1, b = a + 3 * 2;
      const double step = std::abs(static_cast<double>(reference[b]) - reference[a]);
      if (step < 8000) continue;
      cleanStep += step;
      smoothStep += std::abs(static_cast<double>(smoothed[b]) - smoothed[a]);
      ++edges;
    }
  ASSERT_GT(edges, 20);
  EXPECT_GE(smoothStep, 0.9 * cleanStep) << edges << " edges";
}

}  // namespace
