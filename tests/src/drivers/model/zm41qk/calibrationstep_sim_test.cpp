// The ZM41QK calibration read and passes against the simulated scanners: the read's
// waits by model, its requests in both classes with the strategy between them, the
// new-DRAM re-read, the one-time transfer timing, geometries it refuses, the white
// levels measured against the simulated sensor, a bad tag and a short channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "calibration.h"
#include "device_fixture.h"
#include "folders.h"
#include "msgbox.h"
#include "scansetup.h"

namespace zm41qk_test {
namespace {

using zm41qk::State;

class CalibrationStepTest : public Zm41qkDeviceTest {
 protected:
  std::shared_ptr<sim::OlderLineScanner> Open(const std::string &profile, uint16_t dpi,
                                              std::map<std::string, std::string> values = {}) {
    auto s = OpenModel(profile, std::move(values));
    Prepare(dpi);
    return s;
  }
  // The mode page of a dpi, the calibration geometry and the scan start that makes the
  // scanner deliver its calibration lines.
  void Prepare(uint16_t dpi) {
    for (uint16_t &b : device->m_Balance) b = 100;
    if (zm41qk::Is5000DpiModel(device->ModelCode())) State().singleResolution = 1;
    EXPECT_EQ(zm41qk::__SetScanFrame(*device, 0.0f, 0.0f, 1.0f, 1.0f, 0), 1);
    EXPECT_EQ(zm41qk::__SetModeSelect(*device, dpi, 0x80, 16, 0, 0x08, 1, 0), 1);
    EXPECT_EQ(zm41qk::__GetCalibrationInfo(*device, 0), 1);
    EXPECT_EQ(device->VendorNoData(0x1B, 0, 1), 1);
  }
  std::vector<uint8_t> Buffer() const {
    return std::vector<uint8_t>(size_t(4) * State().calLines * (State().calPixels + 1u) * 2u);
  }
  // The opcodes and READ counts of the commands after `from`, TEST UNIT READY left out.
  static std::vector<std::pair<uint8_t, uint8_t>> Trace(const sim::OlderLineScanner &s, size_t from) {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    const auto all = s.Commands();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i][0] != 0x00) out.push_back({all[i][0], all[i][4]});
    return out;
  }
};

TEST_F(CalibrationStepTest, NormalReadWithStrategyAndNewDramReRead) {
  auto scanner = Open("zm41qk-91", 2500);
  const uint8_t l = State().calLines;
  const uint16_t p = State().calPixels;
  ASSERT_EQ(State().newDram, 1);  // stored model code 3 with inquiry byte 100 bit 5
  std::vector<uint8_t> buffer = Buffer();
  const size_t from = scanner->Commands().size();
  const uint64_t t0 = tavro::clock::SimulatedTimeUs();
  ASSERT_EQ(zm41qk::__DoUSBReadCalibrationData(*device, buffer.data(), false), 1);
  EXPECT_GE((tavro::clock::SimulatedTimeUs() - t0) / 1000, 6000u + 500u);
  std::vector<std::pair<uint8_t, uint8_t>> expected = {
      {0x08, 4}, {0x08, static_cast<uint8_t>(4 * (l - 2))}, {0xD7, 0x7B}, {0xDC, 0x1D}, {0x08, 4}, {0xE1, 1}};
  const uint32_t set = (p + 1u) * 8;
  for (int i = 0; i < l; ++i) expected.push_back({0xE0, static_cast<uint8_t>(set)});
  EXPECT_EQ(Trace(*scanner, from), expected);
  // The re-read line sets replace the lines: tag, then the light level of every pixel.
  EXPECT_EQ(buffer[0], 'R');
  const uint16_t first = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
  EXPECT_EQ(first, scanner->LightLevel(0, 0));
}

TEST_F(CalibrationStepTest, HighResolutionReadInThreeParts) {
  auto scanner = Open("zm41qk-49", 7200);
  const uint8_t l = State().calLines;
  std::vector<uint8_t> buffer = Buffer();
  const size_t from = scanner->Commands().size();
  ASSERT_EQ(zm41qk::__DoUSBReadCalibrationData(*device, buffer.data(), true), 1);
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {
      {0x08, 16}, {0x08, static_cast<uint8_t>(4 * l - 32)}, {0x08, 16}};
  EXPECT_EQ(Trace(*scanner, from), expected);
  // No timing on a high-resolution read.
  EXPECT_EQ(State().transferTimed, 0u);
}

struct WaitCase {
  const char *profile;
  uint16_t dpi;
  uint32_t waitMs;
};
void PrintTo(const WaitCase &c, std::ostream *os) {
  *os << c.profile;
}

class CalibrationWaitTest : public CalibrationStepTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(CalibrationWaitTest, ByModelBeforeTheFirstRead) {
  const WaitCase &c = GetParam();
  auto scanner = Open(c.profile, c.dpi);
  State().newDram = 0;
  std::vector<uint8_t> buffer = Buffer();
  const uint64_t t0 = tavro::clock::SimulatedTimeUs();
  ASSERT_EQ(zm41qk::__DoUSBReadCalibrationData(*device, buffer.data(), true), 1);
  const uint64_t ms = (tavro::clock::SimulatedTimeUs() - t0) / 1000;
  // The model's wait, then 500 ms between the first two reads.
  EXPECT_GE(ms, c.waitMs + 500);
  EXPECT_LT(ms, c.waitMs + 600);
}

INSTANTIATE_TEST_SUITE_P(Models, CalibrationWaitTest,
                         ::testing::Values(WaitCase{"zm41qk-44", 3600, 8000},
                                           WaitCase{"zm41qk-49", 3600, 2000},
                                           WaitCase{"zm41qk-72", 2500, 6000}));

TEST_F(CalibrationStepTest, TransferTimedOnceOnTheFirstNormalRead) {
  auto scanner = Open("zm41qk-49", 3600);
  State().newDram = 0;
  const uint8_t l = State().calLines;
  const uint16_t p = State().calPixels;
  EXPECT_EQ(p, scanner->CalibrationPixels() / 2);
  std::vector<uint8_t> buffer = Buffer();
  ASSERT_EQ(zm41qk::__DoUSBReadCalibrationData(*device, buffer.data(), true), 1);
  EXPECT_EQ(State().transferTimed, 1u);
  EXPECT_EQ(State().readImageSize, static_cast<int32_t>(4 * (l - 2) * (p + 1) * 2));
  EXPECT_GE(State().readImageTime, 0.0f);
  // The binned lines carry every second sensor pixel.
  const size_t lineBytes = (p + 1u) * 2;
  for (int n = 0; n < 8; ++n) {
    const uint8_t *line = buffer.data() + n * lineBytes;
    EXPECT_EQ(line[0], "RGBI"[n % 4]);
  }
  State().readImageSize = 7;
  ASSERT_EQ(device->VendorNoData(0x1B, 0, 1), 1);
  ASSERT_EQ(zm41qk::__DoUSBReadCalibrationData(*device, buffer.data(), true), 1);
  EXPECT_EQ(State().readImageSize, 7);
}

TEST_F(CalibrationStepTest, TimingMeasuresThePacedTransferAndSetsTheInsertCount) {
  // The simulated bus carries 35 MB/s by default; at 10 MB/s the reads take longer.
  for (const char *rate : {"35", "10"}) {
    auto scanner = Open("zm41qk-91", 5000, {{"bulk_rate", rate}});
    State().newDram = 0;
    std::vector<uint8_t> buffer = Buffer();
    ASSERT_EQ(zm41qk::__DoUSBReadCalibrationData(*device, buffer.data(), true), 1);
    const double expectedMs = State().readImageSize / (std::stod(rate) * 1000.0);
    EXPECT_NEAR(State().readImageTime, expectedMs, expectedMs * 0.1) << rate;
    // The strategy's transfer time is that rate's, and its inserts let the scan keep up.
    const zm41qk::StrategyInputs in = zm41qk::CurrentStrategyInputs(*device);
    uint8_t fw[zm41qk::kFirmwareBlockLength] = {};
    ASSERT_EQ(device->VendorRead(0xD7, 0, fw, sizeof fw), 1);
    const zm41qk::StrategyPlan plan = zm41qk::PlanScanStrategy(in, fw);
    ASSERT_TRUE(plan.ok);
    const double transferMs = plan.totalBytes / (std::stod(rate) * 1000.0);
    EXPECT_NEAR(plan.transferTime, transferMs, transferMs * 0.1) << rate;
    if (plan.searched) {
      EXPECT_GE(plan.scanTimeAfter, plan.transferTime) << rate;
    }
    device = std::make_unique<CScannerDevice>();
    DeleteTransport();
    bus.reset();
    bus.emplace();
    zm41qk::ResetState();
    std::memset(TransportState().inquiryCache, 0, sizeof TransportState().inquiryCache);
  }
}

TEST_F(CalibrationStepTest, GeometriesThatCannotBeReadFailBeforeAnyRequest) {
  auto scanner = Open("zm41qk-91", 2500);
  struct Case {
    const char *name;
    uint16_t lines, pixels;
  };
  for (const Case &c : {Case{"tenLines", 10, 2000}, Case{"eightLines", 8, 2000}, Case{"noPixels", 20, 0},
                        Case{"lineSetTooLong", 20, 8191}, Case{"readCountTooLarge", 66, 100}}) {
    State().calLines = c.lines;
    State().calPixels = c.pixels;
    std::vector<uint8_t> buffer(size_t(4) * 70 * 8192 * 2);
    const size_t from = scanner->Commands().size();
    EXPECT_EQ(zm41qk::__DoUSBReadCalibrationData(*device, buffer.data(), false), 0) << c.name;
    EXPECT_EQ(scanner->Commands().size(), from) << c.name;
    EXPECT_EQ(zm41qk::__DoCalibrationStd(*device, c.pixels, c.lines, 0, 0x80), 0) << c.name;
    EXPECT_EQ(scanner->Commands().size(), from) << c.name;
  }
}

// After the calibration step the class's gain times the white level the simulated
// sensor shows, less its dark level, is the white reference, 61440, at every calibration
// pixel. A new-DRAM scanner's line sets come again from its shading data, after the dark
// pass as after the light one.
struct WhiteCase {
  const char *name;
  const char *profile;
  int dpi;
  bool newDram;
};
void PrintTo(const WhiteCase &c, std::ostream *os) {
  *os << c.name;
}

class WhiteLevelTest : public CalibrationStepTest, public ::testing::WithParamInterface<WhiteCase> {};

TEST_P(WhiteLevelTest, GainTimesWhiteIsTheReference) {
  const WhiteCase &c = GetParam();
  auto scanner = Open(c.profile, static_cast<uint16_t>(c.dpi));
  State().newDram = c.newDram ? 1 : 0;
  // Model 49's sensor of the first type: its dark levels count at 3600 dpi and below too.
  if (device->ModelCode() == zm41qk::kModel49) State().limit3600 = 0;
  const uint16_t p = State().calPixels, l = State().calLines;
  ASSERT_EQ(zm41qk::__DoCalibrationStd(*device, p, l, 0, 0x80), 1);
  const zm41qk::CalibrationClass &cls = zm41qk::CurrentClass(*device);
  const uint32_t step = scanner->CalibrationBinning();
  double worst = 0;
  for (int ch = 0; ch < 4; ++ch)
    for (uint16_t x = 0; x < p; ++x) {
      const double offset = cls.dark[ch].size() > x ? cls.dark[ch][x] : 0;
      const double product = cls.gain[ch][x] * (scanner->LightLevel(ch, x * step) - offset);
      worst = std::max(worst, std::abs(product - 61440.0));
    }
  // The trimmed mean of the noisy lines is within a few steps of the level.
  EXPECT_LT(worst, 61440.0 * 5 / 30000);
}

// Model 49's dark step on a sensor with hot pixels (hot in every channel): the bad-pixel
// list takes red's three, then green's first two fill it; the class's dark tables are 0
// afterwards (the scanner takes its dark level off the lines it sends).
TEST_F(CalibrationStepTest, Model49DarkStepListsTheHotPixels) {
  const std::vector<uint32_t> hot = {150, 2222, 4000};
  sim::OlderLineModel model = ProfileModel("zm41qk-49", {{"calibration_info", "2"}, {"stored_model", "0"}});
  model.hotPixels = hot;
  auto scanner = Plug(0, model);
  std::memset(&desc, 0, sizeof desc);
  desc.acceptedModels = "[H1,";
  ASSERT_EQ(device->FindFirstScanner(&desc), 1);
  ASSERT_EQ(device->OpenScanner(&desc), 1);
  Prepare(7200);
  ASSERT_EQ(State().calBitDepth, 2);
  const uint16_t p = State().calPixels, l = State().calLines;
  ASSERT_GT(p, 4000);
  ASSERT_EQ(zm41qk::__DoCalibrationStd(*device, p, l, 0, 0x80), 1);
  EXPECT_EQ(std::vector<uint32_t>(State().badPixels, State().badPixels + 5),
            (std::vector<uint32_t>{150, 2222, 4000, 150, 2222}));
  const zm41qk::CalibrationClass &cls = zm41qk::CurrentClass(*device);
  ASSERT_GE(cls.dark[0].size(), p);
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(std::count(cls.dark[c].begin(), cls.dark[c].end(), uint16_t(0)), long(cls.dark[c].size())) << c;
}

INSTANTIATE_TEST_SUITE_P(Models, WhiteLevelTest,
                         ::testing::Values(WhiteCase{"Model44", "zm41qk-44", 3600, false},
                                           WhiteCase{"Model91", "zm41qk-91", 2500, false},
                                           WhiteCase{"Model49High", "zm41qk-49", 7200, false},
                                           WhiteCase{"Model49Binned", "zm41qk-49", 3600, false},
                                           WhiteCase{"Model49BinnedNewDram", "zm41qk-49", 3600, true}),
                         [](const auto &info) { return std::string(info.param.name); });

std::string ErrorStatus() {
  std::ifstream in(tavro::folders::LocalAppData() / "TavroScope5" / "ErrorStatus.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A calibration data error is reported, nothing is uploaded, and the step gives the read's
// success: the pass goes on with the shading it had.
TEST_F(CalibrationStepTest, UnknownTagReportsAndUploadsNothing) {
  auto scanner = Open("zm41qk-91", 2500, {{"calibration_order", "RGXI"}});
  State().newDram = 0;
  const uint16_t p = State().calPixels, l = State().calLines;
  const std::vector<float> before = zm41qk::CurrentClass(*device).gain[0];
  tavro::msgbox::Recorder boxes;
  EXPECT_EQ(zm41qk::__DoCalibrationStd(*device, p, l, 0, 0x80), 1);
  EXPECT_EQ(ErrorStatus(), "Calibration : Image Data Error (DRAM Issue) !\n");
  EXPECT_EQ(zm41qk::CurrentClass(*device).gain[0], before);
  EXPECT_EQ(boxes.Count(), 0u);
}

// Rows of the wrong count are told once; nothing is uploaded and the pass goes on.
TEST_F(CalibrationStepTest, WithoutCalibrationDataTheRowCountsAreWrong) {
  auto scanner = Open("zm41qk-91", 2500);
  const uint16_t p = State().calPixels, l = State().calLines;
  const std::vector<float> before = zm41qk::CurrentClass(*device).gain[0];
  tavro::msgbox::Recorder boxes;
  const size_t from = scanner->Commands().size();
  EXPECT_EQ(zm41qk::__DoCalibrationStd(*device, p, l, 0, 0x00), 1);
  EXPECT_EQ(scanner->Commands().size(), from);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "Calibration Data Index Incorrect!");
  EXPECT_EQ(zm41qk::CurrentClass(*device).gain[0], before);
}

// White shading lines missing a channel: the step gives the read's success; the channels
// with all their lines get their gains in row 0 (not their first line as read), and the
// one sent no lines keeps its table.
TEST_F(CalibrationStepTest, WhiteShadingWithAChannelMissingGoesOn) {
  auto scanner = Open("zm41qk-91", 2500, {{"calibration_order", "RGBR"}});
  State().newDram = 0;
  const uint16_t p = State().calPixels, l = State().calLines;
  std::vector<uint16_t> t[4];
  for (auto &v : t) v.assign(size_t(l) * p, 7);
  EXPECT_EQ(zm41qk::__DoCalibration(*device, t[0].data(), t[1].data(), t[2].data(), t[3].data(), p, l, 0x80),
            1);
  for (int c = 0; c < 3; ++c) {
    const double level = scanner->LightLevel(c, 0);
    EXPECT_NEAR(t[c][0], 251658240.0 / level, 251658240.0 / level * 0.001 + 1) << c;
  }
  EXPECT_EQ(t[3][0], 7);
}

TEST_F(CalibrationStepTest, WhiteShadingGainsInRowZero) {
  auto scanner = Open("zm41qk-91", 2500);
  State().newDram = 0;
  const uint16_t p = State().calPixels, l = State().calLines;
  std::vector<uint16_t> t[4];
  for (auto &v : t) v.assign(size_t(l) * p, 0);
  ASSERT_EQ(zm41qk::__DoCalibration(*device, t[0].data(), t[1].data(), t[2].data(), t[3].data(), p, l, 0x80),
            1);
  for (int c = 0; c < 4; ++c)
    for (uint16_t x : {uint16_t(0), uint16_t(p - 1)}) {
      const double level = scanner->LightLevel(c, x);
      EXPECT_NEAR(t[c][x], 251658240.0 / level, 251658240.0 / level * 0.001 + 1) << c << " " << x;
      // Below row 0 the column is sorted, brightest first.
      EXPECT_GE(t[c][size_t(p) + x], t[c][size_t(l - 1) * p + x]);
    }
  // Without the calibration bit the tables stay as they are.
  std::fill(t[0].begin(), t[0].end(), uint16_t(9));
  ASSERT_EQ(zm41qk::__DoCalibration(*device, t[0].data(), t[1].data(), t[2].data(), t[3].data(), p, l, 0x00),
            1);
  EXPECT_EQ(t[0][0], 9);
}

}  // namespace
}  // namespace zm41qk_test
