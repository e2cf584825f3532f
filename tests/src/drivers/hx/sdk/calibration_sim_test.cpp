// The gain and offset calibration and the shading calibration against the simulated HX
// controller's front end, lamp and white strip: the calibrated gains put each channel's
// robust maximum at 90 % of full scale, the offsets put the dark level just above zero,
// a calibrated object keeps its offsets, and after shading a white line is flat although
// the lamp's profile falls by more than a quarter towards the sensor's ends.
#include <algorithm>
#include <cmath>

#include "hxprocfixture.h"
#include "msgbox.h"

using tavro::drvimg::CIP_RawImg;
namespace fs = std::filesystem;

namespace {

class HxCalibrationSimTest : public HxProcedureTest {
 protected:
  tavro::simhx::HxProfile Profile() const override {
    tavro::simhx::HxProfile p;
    EXPECT_TRUE(tavro::simhx::FindProfile("hx-blank", &p));
    return p;
  }
  void SetUp() override {
    HxProcedureTest::SetUp();
    ASSERT_EQ(g_FwFunction.iCCDWarmUpCheck(), 0) << StepLogText();
  }
  // One line of the type (0 white, 2 infrared) with the live settings, lit or dark.
  std::vector<uint8_t> Line(int mode, bool lit) {
    std::vector<uint8_t> line(kFwLineBytes);
    ScanCommand().m_bLampSelect = lit ? 1 : 0;
    ScanCommand().ScanLines(line.data(), mode);
    ScanCommand().m_bLampSelect = 1;
    return line;
  }
  // The level that the calibration measures: the second-highest sample of the window.
  static float RobustMax(const std::vector<uint8_t> &line, int loc, int c) {
    std::vector<int> v;
    for (int x = loc - 25; x < loc + 25; ++x) v.push_back(line[3 * x + c]);
    std::sort(v.rbegin(), v.rend());
    return static_cast<float>(v[1]);
  }
  static float Mean(const std::vector<uint8_t> &line, int loc, int c) {
    double s = 0;
    for (int x = loc - 25; x < loc + 25; ++x) s += line[3 * x + c];
    return static_cast<float>(s / 50);
  }
};

TEST_F(HxCalibrationSimTest, GainsAndOffsetsMeetTheirTargets) {
  for (int type : {1, 2}) {
    ASSERT_EQ(g_FwFunction.fnAdjustCalibParam(type), 0) << type << StepLogText();
    const int mode = type == 1 ? 0 : 2;
    const int loc = g_FwFunction.m_iCCDMaxPixelLocWhite;
    const std::vector<uint8_t> lit = Line(mode, true);
    // The dark level over several lines. Every scan draws its own sensor noise: the
    // calibration met its target of 0.25 to 0.5 on the 50 samples of one line, whose
    // mean strays from the level that many lines give by up to 0.2 (three standard
    // deviations of a mean of 50 samples that are 0 or 1).
    constexpr int kDarkLines = 8;
    constexpr float kWindowSpread = 0.2f;
    ScanCommand().SetLampPower(false);
    std::vector<std::vector<uint8_t>> dark;
    for (int k = 0; k < kDarkLines; ++k) dark.push_back(Line(mode, false));
    ScanCommand().SetLampPower(true);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(RobustMax(lit, loc, c), 229.5f, 5.0f) << "type " << type << " channel " << c;
      float level = 0;
      for (const std::vector<uint8_t> &line : dark) level += Mean(line, loc, c) / kDarkLines;
      EXPECT_GE(level, 0.25f - kWindowSpread) << "type " << type << " channel " << c;
      EXPECT_LE(level, 0.5f + kWindowSpread) << "type " << type << " channel " << c;
    }
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(m_ScanInfo.m_iCalibGain[c], m_ScanInfo.iGain[c]);
    EXPECT_EQ(m_ScanInfo.m_iCalibDCOffset[c], m_ScanInfo.iOffset[c]);
    EXPECT_EQ(m_ScanInfo.m_iCalibGainIR[c], m_ScanInfo.iGainIR[c]);
    EXPECT_EQ(m_ScanInfo.m_iCalibDCOffsetIR[c], m_ScanInfo.iOffsetIR[c]);
    EXPECT_LT(m_ScanInfo.iOffset[c], 256) << "the dark level had to be raised";
  }
  EXPECT_TRUE(fs::exists(dir_ / "out_x7200_y1_d24_white_gain.raw"));
  EXPECT_TRUE(fs::exists(dir_ / "out_x7200_y1_d24_ir_dc.raw"));

  // Once calibrated, a run adjusts the gains from wherever they are and searches no
  // offset: the live offsets, whatever they are, go into the record unchanged.
  g_FwFunction.m_bCalibrated = 1;
  for (int &g : m_ScanInfo.iGain) g = 15;
  for (int &o : m_ScanInfo.iOffset) o = 200;
  ASSERT_EQ(g_FwFunction.fnAdjustCalibParam(1), 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(m_ScanInfo.iOffset[c], 200);
    EXPECT_EQ(m_ScanInfo.m_iCalibDCOffset[c], 200);
    EXPECT_NE(m_ScanInfo.iGain[c], 15);
  }
}

TEST_F(HxCalibrationSimTest, ShadingFlattensTheLampProfile) {
  ASSERT_EQ(g_FwFunction.fnAdjustCalibParam(1), 0);
  ASSERT_EQ(g_FwFunction.fnAdjustCalibParam(2), 0);
  g_FwFunction.m_bCalibrated = 1;
  ScannerDriver driver;
  tavro::msgbox::Recorder boxes;
  ASSERT_EQ(driver.CalibrateShading(7200, 20, 4), 1);
  EXPECT_TRUE(boxes.Requests().empty());
  ASSERT_NE(driver.m_pShadingGain, nullptr);
  EXPECT_GT(driver.m_wMaxWhiteInfrared, 4000);
  // The reference levels lie above the target, so every colour pixel got a gain.
  for (int i = 0; i < 7200 * 4; ++i)
    if (i % 4 != 3) {
      ASSERT_GT(driver.m_pShadingGain[i], 1.0f) << i;
    }

  // A fresh white line at the machine edge, corrected as a 5000-dpi pass corrects it.
  m_ScanInfo.iScanXPos = g_FwFunction.m_iMachineEdge;
  std::vector<uint8_t> line = Line(0, true);
  const std::vector<uint8_t> raw = line;
  driver.m_wScanDpi = 5000;
  m_ScanInfo.iPixels = 7200;
  driver.ResampleShading(0);
  driver.ApplyShading(line.data(), 7200, 1, 3, false, 0);
  for (int c = 0; c < 3; ++c) {
    double sum = 0, rawMin = 255, rawMax = 0;
    for (int x = 100; x < 7100; ++x) {
      sum += line[3 * x + c];
      rawMin = std::min<double>(rawMin, raw[3 * x + c]);
      rawMax = std::max<double>(rawMax, raw[3 * x + c]);
    }
    const double mean = sum / 7000;
    EXPECT_LT(rawMin / rawMax, 0.8) << "the lamp profile shows before shading";
    int off = 0;
    for (int x = 100; x < 7100; ++x) off += std::fabs(line[3 * x + c] - mean) > 0.01 * mean;
    EXPECT_EQ(off, 0) << "channel " << c << " mean " << mean;
  }

  // A second calibration in the same load reads the same reference file: without it the
  // gains stay as they were.
  const float kept = driver.m_pShadingGain[4000];
  fs::remove(dir_ / "white_x14400_y20.raw");
  driver.CalibrateShading(7200, 20, 4);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "Open shading file failed.");
  EXPECT_FALSE(fs::exists(dir_ / "white_x14400_y20.raw")) << "no second scan";
  EXPECT_EQ(driver.m_pShadingGain[4000], kept);
}

}  // namespace
