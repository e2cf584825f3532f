// The film-base balance of a slide holder against the simulated HX scanner: a scan with
// the D-min flag runs it first and succeeds, its band dump goes to the data folder while
// no log folder is set, and the exposures that reach the block are the library's D-min
// balance of that dump: the band inverted once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "autoprocedures.h"
#include "cautoalign.h"
#include "cip_imageprocess.h"
#include "hxdriverfixture.h"

namespace {

extern "C" void IgnoreLines(ScanLineInfo *) {}

class FilmBaseSimTest : public HxDriverSimTest {};

TEST_F(FilmBaseSimTest, ScanWithTheDminFlagBalancesTheFilmBaseFirst) {
  HXScanBlock b{};
  b.block.flags = kScanDminAlignment | kScanNoInfrared;
  b.block.dpi = 500;
  b.block.colorMode = 3;
  b.block.left = 0.4f;
  b.block.top = 0.3f;
  b.block.right = 0.9f;
  b.block.bottom = 0.5f;
  for (int c = 0; c < 3; ++c) b.block.colorBalance[c] = b.block.highlight[c] = 100;
  b.block.mediaType = 32;
  b.block.chunkLines = 255;
  b.block.lineCallback = &IgnoreLines;
  ASSERT_EQ(driver_->Dispatch(ID_Scan, &b), 1);

  // The band dump: 500 dpi over 0.4639 to 1.019 inch and 0.1111 inch, inverted.
  std::vector<std::filesystem::path> dumps;
  for (const auto &e : std::filesystem::directory_iterator(dataFolder_))
    if (e.path().filename().string().rfind("DMin1_", 0) == 0) dumps.push_back(e.path());
  ASSERT_EQ(dumps.size(), 1u) << "the dump goes to the data folder without a log folder";
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(dumps[0].filename().c_str(), "DMin1_%d_%d.Raw", &width, &height), 2);
  EXPECT_NEAR(width, (1.019 - 0.4639) * 500, 2);
  EXPECT_NEAR(height, 0.1111 * 500, 2);
  std::ifstream in(dumps[0], std::ios::binary);
  const std::vector<uint8_t> band((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(band.size(), size_t(width) * height * 3);

  // The exposures are the D-min colour balance of the inverted band.
  tavro::drvimg::CIP_RawImg image;
  std::vector<uint8_t> copy = band;
  image.width = width;
  image.height = image.totalHeight = height;
  image.bits = 8;
  image.channels = 3;
  image.data = copy.data();
  image.dataSize = uint32_t(copy.size());
  tavro::drvimg::CIP_ImageProcess process;
  tavro::drvimg::FilmBaseGains gains;
  process.DminColourBalance(image, 0, 2, gains);
  image.data = nullptr;
  EXPECT_EQ(b.block.colorBalance[0], gains.red);
  EXPECT_EQ(b.block.colorBalance[1], gains.green);
  EXPECT_EQ(b.block.colorBalance[2], gains.blue);
}

// A strip taken in by the film loader, ready at a frame of the scene (the second unless a
// test says), with the film moved by offsetMm (along the film's x) from where that frame
// stands centred under the sensor. The loader takes the strip in with the scene's last
// frame first: the frame index counts the scene's frames from the last.
class StripSimTest : public HxDriverSimTest {
 protected:
  static constexpr double kChipToFilm = 600.0 / 5000.0;
  int IndexOf(int frame) { return static_cast<int>(dev_->SceneModel()->Frames().size()) - 1 - frame; }
  void LoadStrip(double offsetMm, int frame = 1) {
    dev_->InsertFilmAtShift(CentredShiftMm(frame) + offsetMm);
    AsicState.holderState = hxauto::kHolderStripReady;
    AsicState.filmReversed = 1;  // taken in by the film load
    AsicState.frameIndex = static_cast<uint8_t>(IndexOf(frame));
    g_bStripHolder = 1;
    driver_->m_bFilmStrip = 1;
  }
  // The film shift at which the ground-truth frame stands centred in the view.
  double CentredShiftMm(int frame) {
    const auto &f = dev_->SceneModel()->Frames().at(frame);
    return ViewCentreMm() - (f.left + f.right) / 2;
  }
  // The film the whole sensor line sees (mm, holder coordinates): from the machine edge,
  // 1.44 inch of film.
  double ViewLeftMm() const { return g_FwFunction.m_iMachineEdge * 25.4 / 600 * kChipToFilm; }
  double ViewRightMm() const { return ViewLeftMm() + 1.44 * 25.4; }
  double ViewCentreMm() const { return (ViewLeftMm() + ViewRightMm()) / 2; }
  // How far the ground-truth frame sticks out of the view (0: inside).
  double FrameOutsideMm(int frame) {
    const double shift = dev_->FilmShiftMm();
    const auto &f = dev_->SceneModel()->Frames().at(frame);
    return std::max(0.0, ViewLeftMm() - (f.left + shift)) + std::max(0.0, f.right + shift - ViewRightMm());
  }
};

// The frame analysis of the auto align on the strip: its scan (500 dpi, the last 40
// lines dropped, each line turned round by the driver), halved, gives the columns by
// which the film must move; times the half image's column on the film that is the
// frame's ground-truth offset from the centred position, whichever side the frame lies.
struct AlignCase {
  const char *name;
  double offsetMm;
};

class StripAlignSimTest : public StripSimTest, public testing::WithParamInterface<AlignCase> {};

TEST_P(StripAlignSimTest, AnalysisFindsTheFrameOffset) {
  const AlignCase &c = GetParam();
  LoadStrip(c.offsetMm);
  HXScanBlock hb = hxauto::ProcedureBlock(500, 0.0f, 0.1f, 1.44f, 0.857f, 2, 255);
  std::unique_ptr<uint8_t[]> image;
  ASSERT_EQ(driver_->ScanToBuffer(&hb, 0, &image), 1);
  const int width = driver_->m_wScanImageWidth, height = driver_->m_wScanImageHeight - 40;
  std::vector<uint8_t> half(size_t(width / 2) * (height / 2) * 3);
  driver_->HalveImage(image.get(), half.data(), width, height, width / 2, height / 2);
  CAutoAlign align(half.data(), width / 2, height / 2);
  ASSERT_TRUE(align.AnalyzeImage());
  const int32_t steps = align.FindSteps();
  const double columnMm = 2 * 1.44 * 25.4 / width;
  EXPECT_NEAR(-steps * columnMm, c.offsetMm, 0.3) << "steps " << steps << " case " << align.GetCase();
  // The frame move of that result, with the mirror flag set, brings a frame that lies to
  // the right back (the film moves towards the scene's higher x), and one to the left
  // towards the next frame, which comes in from the left.
  const AnalysisMove m = MoveForAnalysis(steps, width, true, 93);
  EXPECT_FALSE(m.frame);
  EXPECT_EQ(m.direction, c.offsetMm > 0 ? hxauto::kBack : hxauto::kTowardsNext);
}

const AlignCase kAlignCases[] = {
    {"right", 4.0}, {"left", -4.0}, {"slightlyRight", 1.5}, {"slightlyLeft", -1.5}};
INSTANTIATE_TEST_SUITE_P(Offsets, StripAlignSimTest, testing::ValuesIn(kAlignCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The D-min alignment on the negative strip: its exposures bring the ground-truth film
// base to one level in red, green and blue (exposure x base transmission equal within
// 5 %), and reach the caller, m_wExposure and m_iDminExposure.
class DminAlignmentSimTest : public StripSimTest {};

TEST_F(DminAlignmentSimTest, ExposuresEqualiseTheFilmBase) {
  LoadStrip(0.0);
  uint16_t exposure[3] = {1, 2, 3};
  ASSERT_EQ(driver_->Dispatch(ID_DminAlignment, exposure), 1);
  const std::vector<uint16_t> base = dev_->SceneModel()->BaseLevels();
  double level[3];
  for (int c = 0; c < 3; ++c) {
    level[c] = double(exposure[c]) * base[c];
    EXPECT_EQ(driver_->m_wExposure[c], exposure[c]);
    EXPECT_EQ(driver_->m_iDminExposure[c], exposure[c]);
  }
  const double mean = (level[0] + level[1] + level[2]) / 3;
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(level[c], mean, 0.05 * mean) << exposure[0] << " " << exposure[1] << " " << exposure[2];
  EXPECT_TRUE(std::filesystem::exists(dataFolder_ / "DminAlignment.raw"));
  EXPECT_TRUE(std::filesystem::exists(dataFolder_ / "NewDminAlignment.raw"));
}

// The D-min alignment's end: the exposures found reach the caller and m_wExposure; when
// the analysis asks for a frame forward and that move fails (a stuck motor), it ends with
// 0 and the fallback exposures, as every failed end of the procedure does.
TEST_F(DminAlignmentSimTest, FailedFrameMoveEndsWithTheFallback) {
  const struct {
    const char *name;
    int32_t steps;
    bool stuck;
    int result;
    uint16_t exposure[3];
  } cases[] = {
      {"noMove", 0, false, 1, {90, 100, 120}},
      {"frameMoveFails", 864, true, 0, {194, 416, 707}},
  };
  LoadStrip(0.0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    dev_->SetStuckMotor(c.stuck);
    driver_->m_wScanImageWidth = 864;
    const uint16_t found[3] = {90, 100, 120};
    uint16_t exposure[3] = {1, 2, 3};
    EXPECT_EQ(driver_->FinishDminAlignment(found, c.steps, exposure), c.result);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(exposure[k], c.exposure[k]) << k;
      EXPECT_EQ(driver_->m_wExposure[k], c.exposure[k]) << k;
    }
  }
  dev_->SetStuckMotor(false);
}

// The whole procedures, started with the film off by part of a frame: auto align (command
// 23) and the D-min alignment (command 27) scan, analyse and move the film, and end with
// the ground-truth frame inside the sensor's view within 0.3 mm and what the step count
// leaves (below). The D-min alignment first
// moves the film 70 steps (7.3 mm) back, away from the next frame (the mirror flag is set
// and the frame index is not 0), so from the left of the frame it corrects 11.3 mm and
// from slightly left 8.8 mm, with the gap to frame 2 in the view. Frame 1 of the negative
// is under-exposed, frame 2 over-exposed (the densest): beside a gap its columns must read
// as picture, not as the dark gap of a positive film.
// The film move counts trunc(|s| / 1.125) film steps for s columns of the half image on
// model 93, whatever that image's resolution. A step moves the film 0.104 mm (a frame
// move's 360 steps and up to 10 single steps carry the 38 mm frame pitch): auto align's
// 250-dpi half image has 1.125 columns in 0.114 mm, so it corrects 9 % short; the D-min
// alignment's 300-dpi half image 1.125 columns in 0.095 mm, so it corrects 9.2 % too far,
// 1.04 mm of its 11.3 mm and 0.81 mm of its 8.8 mm.
constexpr double kDminOvershoot = 0.104 / (1.125 * 25.4 / 300) - 1;
struct ProcedureCase {
  const char *name;
  bool dmin;
  double offsetMm;
  int frame;
  double boundMm;  // how far the frame may stick out of the view at the end
};

class StripAlignProcedureSimTest : public StripSimTest, public testing::WithParamInterface<ProcedureCase> {};

TEST_P(StripAlignProcedureSimTest, EndsWithTheFrameInTheView) {
  const ProcedureCase &c = GetParam();
  LoadStrip(c.offsetMm, c.frame);
  ASSERT_GT(FrameOutsideMm(c.frame), 1.0) << "the frame starts outside the view";
  if (c.dmin) {
    uint16_t exposure[3] = {1, 2, 3};
    ASSERT_EQ(driver_->Dispatch(ID_DminAlignment, exposure), 1);
  } else {
    ASSERT_EQ(driver_->AutoAlign(), 1);
  }
  EXPECT_LE(FrameOutsideMm(c.frame), c.boundMm)
      << "off by " << dev_->FilmShiftMm() - CentredShiftMm(c.frame) << " mm";
  EXPECT_EQ(AsicState.frameIndex, IndexOf(c.frame)) << "no frame move";
}

const ProcedureCase kProcedureCases[] = {
    {"autoAlignRight", false, 4.0, 1, 0.3},
    {"autoAlignLeft", false, -4.0, 1, 0.3},
    {"autoAlignSlightlyLeft", false, -1.5, 1, 0.3},
    {"autoAlignFar", false, 8.0, 1, 0.3},
    {"autoAlignDenseFrameRight", false, 4.0, 2, 0.3},
    {"dminAlignRight", true, 4.0, 1, 0.3},
    {"dminAlignLeft", true, -4.0, 1, 0.3 + kDminOvershoot * 11.3},
    {"dminAlignSlightlyLeft", true, -1.5, 1, 0.3 + kDminOvershoot * 8.8},
    {"dminAlignFar", true, 8.0, 1, 0.3},
    {"dminAlignDenseFrameLeft", true, -4.0, 2, 0.3 + kDminOvershoot * 11.3},
};
INSTANTIATE_TEST_SUITE_P(Offsets, StripAlignProcedureSimTest, testing::ValuesIn(kProcedureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A strip with an unexposed frame: auto align finds no frame in the view, takes the next
// frame and aligns it. On slide film the unexposed frame is black, on the colour negative
// clear film base.
class BlankFrameSimTest : public StripSimTest, public testing::WithParamInterface<const char *> {
 protected:
  std::map<std::string, std::string> Settings() const override {
    return {{"scene", GetParam()}, {"blank_frames", "2"}};  // frame 1
  }
};

TEST_P(BlankFrameSimTest, AutoAlignTakesTheNextFrameAndAlignsIt) {
  LoadStrip(2.0);
  ASSERT_EQ(driver_->AutoAlign(), 1);
  EXPECT_EQ(AsicState.frameIndex, IndexOf(0)) << "one frame on";
  EXPECT_EQ(AsicState.holderState & 0x20, 0);
  EXPECT_LE(FrameOutsideMm(0), 0.3) << "off by " << dev_->FilmShiftMm() - CentredShiftMm(0) << " mm";
}

INSTANTIATE_TEST_SUITE_P(Scenes, BlankFrameSimTest, testing::Values("slide-135", "negative-135"),
                         [](const auto &info) {
                           std::string name = info.param;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

// A negative strip with no exposed frame: auto align moves on frame by frame and ends
// with 0 at the film's end.
class NoUsableFrameSimTest : public StripSimTest {
 protected:
  std::map<std::string, std::string> Settings() const override { return {{"blank_frames", "0x3F"}}; }
};

TEST_F(NoUsableFrameSimTest, AutoAlignEndsAtTheFilmsEnd) {
  LoadStrip(0.0);
  EXPECT_EQ(driver_->AutoAlign(), 0);
  EXPECT_EQ(AsicState.holderState & 0x20, 0x20) << "at the film's end";
  EXPECT_EQ(AsicState.filmEndReached, 1);
  EXPECT_EQ(AsicState.frameIndex, 5);
}

}  // namespace
