// Auto exposure against the simulated HX scanner on the negative strip: the exposures it
// returns bring the brightest band of its measuring scan (the clear film between frames)
// to 180 when that stretch is scanned again with them, the film ends where it started,
// and a slide holder gets the neutral exposures without a scan.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "autoprocedures.h"
#include "hxdriverfixture.h"

using tavro::simhx::Motor;

namespace {

struct ExposureCase {
  const char *name;
  int frameIndex;  // 0: the film moves forward first, else back first
};

class AutoExposureSimTest : public HxDriverSimTest, public testing::WithParamInterface<ExposureCase> {
 protected:
  // A strip in the loader, loaded and ready at a frame, that frame centred in the view.
  // The loader takes the strip in with the scene's last frame first: frame index k is the
  // scene's frame n - 1 - k.
  void LoadStrip(int frameIndex) {
    const auto &frames = dev_->SceneModel()->Frames();
    const auto &f = frames.at(frames.size() - 1 - static_cast<size_t>(frameIndex));
    start_ = (g_FwFunction.m_iMachineEdge + 3600) * 25.4 / 5000 - (f.left + f.right) / 2;
    dev_->InsertFilmAtShift(start_);
    AsicState.holderState = hxauto::kHolderStripReady;
    AsicState.frameIndex = frameIndex;
    g_bStripHolder = 1;
    driver_->m_bFilmStrip = 1;
  }
  // The brightest 7-column red band of the measuring stretch at the given exposures.
  float BandAt(const uint16_t exposure[3]) {
    HXScanBlock hb = hxauto::ProcedureBlock(600, 0.0f, 0.1f, 1.44f, 0.857f, 2, 255);
    HXCommand &cmd = DriverCommand();
    for (int c = 0; c < 3; ++c) cmd.m_iBalance[c] = hb.block.colorBalance[c] = exposure[c];
    cmd.ResetRegisters();
    std::unique_ptr<uint8_t[]> image;
    EXPECT_EQ(driver_->ScanToBuffer(&hb, 0, &image), 1);
    if (!image) return 0.0f;
    float level[3];
    driver_->MeasureLevels(image.get(), driver_->m_wScanImageWidth, driver_->m_wScanImageHeight, &level[0],
                           &level[1], &level[2]);
    return level[0];
  }
  double start_ = 0.0;  // the film's shift at the start
};

TEST_P(AutoExposureSimTest, ReturnedExposuresBringTheClearFilmTo180) {
  const ExposureCase &c = GetParam();
  LoadStrip(c.frameIndex);
  uint16_t exposure[3] = {100, 100, 100};
  ASSERT_EQ(driver_->Dispatch(ID_AutoExposure, exposure), 1);
  EXPECT_NEAR(dev_->FilmShiftMm(), start_, 0.5) << "the film comes back";
  for (int c3 = 0; c3 < 3; ++c3) EXPECT_EQ(driver_->m_wExposure[c3], exposure[c3]);
  // An orange base passes most red and least blue: blue needs the longest exposure.
  EXPECT_GT(exposure[2], exposure[1]);
  EXPECT_GT(exposure[1], exposure[0]);

  // The measuring stretch again, at the exposures found.
  hxauto::MoveSteps(*driver_, c.frameIndex == 0 ? hxauto::kTowardsNext : hxauto::kBack, 70);
  const float band = BandAt(exposure);
  EXPECT_NEAR(band, 180.0f, 180.0f * 0.05f) << exposure[0] << " " << exposure[1] << " " << exposure[2];
}

const ExposureCase kExposureCases[] = {{"firstFrame", 0}, {"laterFrame", 1}};
INSTANTIATE_TEST_SUITE_P(Frames, AutoExposureSimTest, testing::ValuesIn(kExposureCases),
                         [](const auto &info) { return std::string(info.param.name); });

class AutoExposureSlideSimTest : public HxDriverSimTest {};

TEST_F(AutoExposureSlideSimTest, SlideHolderGetsTheNeutralExposuresWithoutAScan) {
  dev_->SetSlideHolder(true);
  const auto before = dev_->LastScanWindow();
  uint16_t exposure[3] = {7, 8, 9};
  ASSERT_EQ(driver_->Dispatch(ID_AutoExposure, exposure), 1);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(exposure[c], 100);
    EXPECT_EQ(driver_->m_wExposure[c], 100);
  }
  const auto after = dev_->LastScanWindow();
  EXPECT_EQ(after.y0, before.y0) << "no scan";
  EXPECT_EQ(after.lines, before.lines);
}

}  // namespace
