// Infrared defect detection and repair, measured on the synthetic film's ground truth
// (defect mask and clean picture), and the edge cases of the analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cip_imageprocess.h"
#include "ip_defect.h"
#include "simfilm.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

using test::Rgb;

// The colour and infrared planes of a rendered frame as the scanner delivers them: linear
// 16-bit samples.
void Linear(const simfilm::FrameImage &film, CIP_RawImg &colour) {
  // ASSERT_EQ returns from the function it stands in, so a failed Create ends this helper but not
  // the test that called it.
  ASSERT_EQ(colour.Create("frame.raw", 16, 3, film.width, film.height), kIpOk);
  // The loop below stores red first, so the flag must say that the samples are not in blue-first
  // order.
  colour.bgrFlag = 0;
  auto *rgb = reinterpret_cast<uint16_t *>(colour.data);
  // The film has four samples a pixel and the colour image three: pixel i is read from 4 * i and
  // written to 3 * i. The fourth sample, infrared, is left to Planes.
  for (size_t i = 0; i < static_cast<size_t>(film.width) * film.height; ++i)
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = film.rgbi[4 * i + c];
}

// The infrared pass is exposed so that clear film reads 90 % of full scale (the film
// base's infrared transmission is brought to that level).
void Planes(const simfilm::Scene &scene, const simfilm::FrameImage &film, CIP_RawImg &colour,
            CIP_RawImg &infrared) {
  Linear(film, colour);
  ASSERT_EQ(infrared.Create("frame_ir.raw", 16, 1, film.width, film.height), kIpOk);
  // BaseLevels()[3] is the infrared level of the bare base, and the gain brings it to 0.90 x
  // 65535, about 58981. Brighter samples are cut at 65535, because the 16-bit cast below could not
  // hold them.
  const double gain = 0.90 * 65535.0 / scene.BaseLevels()[3];
  auto *ir = reinterpret_cast<uint16_t *>(infrared.data);
  for (size_t i = 0; i < static_cast<size_t>(film.width) * film.height; ++i)
    ir[i] = static_cast<uint16_t>(std::min(65535.0, film.rgbi[4 * i + 3] * gain));
}

// The errors are sums of the absolute differences of the three channels in 16-bit levels, averaged
// over the mask pixels or, for the frame errors, over the whole picture.
struct Quality {
  double recall = 0;         // share of mask pixels marked
  double falseMarks = 0;     // share of pixels outside the grown mask that are marked
  double repairedError = 0;  // mean error on mask pixels after repair
  double dirtyError = 0;     // the same without repair
  double frameErrorBefore = 0, frameErrorAfter = 0;
};

// Compares the unrepaired and the repaired picture with the clean rendering, pixel by pixel. All
// images must have the size of the dirty frame, since one index i runs through them together.
Quality Measure(const simfilm::FrameImage &dirty, const simfilm::FrameImage &clean, const CIP_RawImg &colour,
                const CIP_RawImg &marks, const CIP_RawImg &output, int grow) {
  const int w = dirty.width, h = dirty.height;
  // Each mask pixel is spread to a square of 2 * grow + 1 pixels a side, cut at the picture's
  // edges. A pixel in the ring between mask and grown mask counts neither as a hit nor as a false
  // mark, so the repair's own margin is not held against it.
  std::vector<uint8_t> grown(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (dirty.defectMask[static_cast<size_t>(y) * w + x])
        for (int yy = std::max(0, y - grow); yy <= std::min(h - 1, y + grow); ++yy)
          for (int xx = std::max(0, x - grow); xx <= std::min(w - 1, x + grow); ++xx)
            grown[static_cast<size_t>(yy) * w + xx] = 1;
  CIP_RawImg cleanImg;
  Linear(clean, cleanImg);
  Quality q;
  int64_t mask = 0, hit = 0, outside = 0, falseHit = 0;
  double errRep = 0, errDirty = 0, frameBefore = 0, frameAfter = 0;
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    // In the marks plane 0 means defect; any other value means the pixel was left alone.
    const bool marked = marks.Sample(i) == 0;
    double eRep = 0, eDirty = 0;
    for (int c = 0; c < 3; ++c) {
      const double truth = cleanImg.Sample(3 * i + c);
      eRep += std::fabs(output.Sample(3 * i + c) - truth);
      eDirty += std::fabs(colour.Sample(3 * i + c) - truth);
    }
    // The frame sums take in the ring and the clean area too, so damage done by the repair outside
    // the mask shows up here.
    frameBefore += eDirty;
    frameAfter += eRep;
    if (dirty.defectMask[i]) {
      ++mask;
      hit += marked;
      errRep += eRep;
      errDirty += eDirty;
    } else if (!grown[i]) {
      ++outside;
      falseHit += marked;
    }
  }
  // Without a single mask pixel the recall is 1 and the mask errors are 0, which avoids a division
  // by zero. Such a frame would pass the recall and error limits without having tested anything.
  q.recall = mask ? static_cast<double>(hit) / mask : 1.0;
  q.falseMarks = outside ? static_cast<double>(falseHit) / outside : 0.0;
  q.repairedError = mask ? errRep / mask : 0;
  q.dirtyError = mask ? errDirty / mask : 0;
  q.frameErrorBefore = frameBefore / (static_cast<double>(w) * h);
  q.frameErrorAfter = frameAfter / (static_cast<double>(w) * h);
  return q;
}

// Renders one frame with and without defects, repairs the dirty one and measures the result
// against the clean one. If params is given, it receives the engine's defect parameters as they
// stand after the repair.
Quality RunRepair(const std::string &sceneName, int frame, int dpi, DefectParams *params = nullptr) {
  const auto scene = simfilm::Scene::Create(sceneName);
  // Frame and resolution must be the same in both renderings; the last argument alone differs, so
  // any difference between the pictures comes from the defects.
  const simfilm::FrameImage dirty = scene->RenderFrame(frame, dpi, true);
  const simfilm::FrameImage clean = scene->RenderFrame(frame, dpi, false);
  CIP_RawImg colour, infrared, output;
  Planes(*scene, dirty, colour, infrared);
  CIP_ImageProcess engine;
  engine.modelClass = 4;
  const Rect all{0, 0, colour.width, colour.height};
  // EXPECT_EQ is used because ASSERT_EQ cannot stand in a function that returns a value. The film
  // decision and the grow radius are read back from engine.defectParams after both calls.
  EXPECT_EQ(engine.iIsKodachrome(infrared, all), kIpOk);
  EXPECT_EQ(engine.iRepairInfraredDefects(colour, infrared, output, 0, colour.height, all, dpi), kIpOk);
  if (params) *params = engine.defectParams;
  // The mask is grown by one pixel more than the engine's own radius, so a mark that lies one
  // pixel off is not counted as false.
  return Measure(dirty, clean, colour, engine.defectMarks, output, engine.defectParams.growRadius + 1);
}

TEST(InfraredRepair, ColourFilmOnTheSyntheticFilm) {
  for (const char *name : {"slide-135", "negative-135"}) {
    for (int dpi : {1200, 3600}) {
      DefectParams p;
      const Quality q = RunRepair(name, 2, dpi, &p);
      const std::string where = std::string(name) + " at " + std::to_string(dpi);
      EXPECT_EQ(p.isKodachrome, 0) << where;
      EXPECT_GE(q.recall, 0.90) << where;
      EXPECT_LE(q.falseMarks, 0.01) << where;
      // The repair must take away at least three quarters of the error that the defects cause on
      // the mask pixels.
      EXPECT_LE(q.repairedError, 0.25 * q.dirtyError) << where;
    }
  }
}

// No recall is asked for here. Equal errors pass, so a repair that changes nothing is accepted,
// while one that damages the picture is not.
TEST(InfraredRepair, BlackAndWhiteFilmIsLeftNoWorse) {
  for (int dpi : {1200, 3600}) {
    DefectParams p;
    const Quality q = RunRepair("bw-135", 2, dpi, &p);
    EXPECT_LE(q.frameErrorAfter, q.frameErrorBefore) << dpi;
  }
}

void FlatIr(CIP_RawImg &ir, int w, int h, int level) {
  ASSERT_EQ(ir.Create("ir.raw", 8, 1, w, h), kIpOk);
  std::fill(ir.data, ir.data + static_cast<size_t>(w) * h, static_cast<uint8_t>(level));
}

TEST(InfraredAnalysis, KodachromeByTheHistogram) {
  CIP_RawImg ir;
  FlatIr(ir, 100, 100, 20);  // everything in the lowest 15 % of levels
  DefectParams p;
  ASSERT_EQ(ir.DetectKodachrome(Rect{0, 0, 100, 100}, p), kIpOk);
  EXPECT_EQ(p.isKodachrome, 1);
  // The same parameter record is used again, so the second analysis must set the flag back to 0
  // and not just leave it.
  FlatIr(ir, 100, 100, 230);
  ASSERT_EQ(ir.DetectKodachrome(Rect{0, 0, 100, 100}, p), kIpOk);
  EXPECT_EQ(p.isKodachrome, 0);
  EXPECT_EQ(p.topLevel, 230);
  CIP_RawImg colour;
  // A three-channel image is refused where an infrared plane is expected, and an empty rectangle
  // is refused by the search for the valid area.
  test::MakeImage(colour, 8, 10, 10, Rgb{1, 1, 1});
  EXPECT_EQ(colour.DetectKodachrome(Rect{0, 0, 10, 10}, p), kIpInputRefused);
  EXPECT_EQ(colour.MeasureDefectRanges(colour, Rect{0, 0, 10, 10}, p), kIpInputRefused);
  EXPECT_EQ(colour.FindValidArea(Rect{}, p.validArea, Rect{}, 15), kIpInputRefused);
}

TEST(InfraredAnalysis, SingleSpeckBecomesATwoByTwoSquare) {
  CIP_RawImg colour, ir, marks;
  test::MakeImage(colour, 8, 200, 200, Rgb{120, 120, 120});
  FlatIr(ir, 200, 200, 230);
  ir.data[100 * 200 + 100] = 10;
  ASSERT_EQ(marks.Create("m.raw", 8, 1, 200, 200), kIpOk);
  // The plane starts at 255, unmarked, so the zeros counted below come from the analysis.
  std::fill(marks.data, marks.data + 40000, 255);
  // The limits are set by hand in place of a measured range: the speck at 10 lies far below irLow,
  // while the rest at 230 equals irTop.
  DefectParams p;
  p.growRadius = 1;
  p.irTop = 230;
  p.irLow = 200;
  p.lumaTop = 120;
  p.lumaLow = 100;
  ASSERT_EQ(colour.MarkDefectsInTile(ir, marks, Rect{0, 0, 200, 200}, p, 1.03f), kIpOk);
  EXPECT_LE(p.defectCount, 4);
  int zeros = 0;
  for (int i = 0; i < 40000; ++i) zeros += marks.data[i] == 0;
  EXPECT_EQ(zeros, 4);
  for (auto [x, y] : {std::pair{99, 99}, {100, 99}, {99, 100}, {100, 100}})
    EXPECT_EQ(marks.data[y * 200 + x], 0) << x << "," << y;
}

TEST(InfraredAnalysis, EmptyRectangleAndStop) {
  CIP_RawImg colour, ir, output;
  test::MakeImage(colour, 8, 30, 30, Rgb{50, 60, 70});
  FlatIr(ir, 30, 30, 230);
  ir.data[15 * 30 + 15] = 5;
  CIP_ImageProcess engine;
  // The rectangle lies wholly outside the 30 x 30 image, so nothing is left to repair although the
  // infrared plane holds a speck. The call still succeeds and fills the output.
  ASSERT_EQ(engine.iRepairInfraredDefects(colour, ir, output, 0, 30, Rect{40, 40, 50, 50}, 1200), kIpOk);
  ASSERT_EQ(output.width, 30);
  EXPECT_EQ(std::memcmp(output.data, colour.data, colour.dataSize), 0) << "an empty rectangle leaves a copy";
  // A real speck on a flat frame is repaired to the frame's colour.
  test::SetPixel(colour, 15, 15, Rgb{0, 0, 0});
  ASSERT_EQ(engine.iRepairInfraredDefects(colour, ir, output, 0, 30, Rect{0, 0, 30, 30}, 1200), kIpOk);
  EXPECT_EQ(test::GetPixel(output, 15, 15).g, 60);
  EXPECT_EQ(test::GetPixel(output, 3, 3).b, 70);

  CIP_RawImg marks;
  ASSERT_EQ(marks.Create("m.raw", 8, 1, 30, 30), kIpOk);
  // Zero marks the whole plane as defect, so the repair has work to do when the stop request is
  // seen.
  std::fill(marks.data, marks.data + 900, 0);
  DefectParams p;
  // The request is made through a free function and so lives outside the images and the parameter
  // record. The reset must come before the next repair, which then completes with the same
  // arguments.
  StopDefectAnalysis();
  EXPECT_EQ(RepairDefects(colour, ir, marks, output, Rect{0, 0, 30, 30}, p, 0), kDefectStopped);
  ResetDefectStop();
  EXPECT_EQ(RepairDefects(colour, ir, marks, output, Rect{0, 0, 30, 30}, p, 0), kIpOk);
}

TEST(InfraredAnalysis, SimilarColourAndTolerance) {
  const int grey[3] = {100, 100, 100}, grey2[3] = {105, 105, 105}, bright[3] = {200, 200, 200},
            red[3] = {250, 10, 10};
  EXPECT_TRUE(IsSimilarColour(grey, grey2, 256));
  EXPECT_FALSE(IsSimilarColour(grey, bright, 256));
  EXPECT_FALSE(IsSimilarColour(grey, red, 256));
  // At a level of 100 a difference of 4 passes and one of 5 does not. Negative levels are refused
  // even when both are equal.
  EXPECT_TRUE(IsWithinTolerance(100, 104, 100));
  EXPECT_FALSE(IsWithinTolerance(100, 105, 100));
  EXPECT_FALSE(IsWithinTolerance(-1, -1, 100));
}

}  // namespace
}  // namespace tavro::drvimg
