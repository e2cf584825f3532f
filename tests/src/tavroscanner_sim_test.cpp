// Milestone: the main program's scanner wrapper loads the staged reference driver and,
// in front of the simulated scanner of model 65, finds it, opens it, reads its inquiry
// block and function information, and closes it; without a simulated scanner it finds
// nothing. The calibration dialog's worker calibrates it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "filmmatch.h"
#include "simdevice.h"
#include "simfilm.h"
#include "stagedscanner.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "tavroscannerupdate.h"
#include "testhome.h"
#include "ui/tavroscope/tavrodialogcalibration.h"

namespace {

const char *kLibrary = TAVRO_STAGE_FILE("plugins/libZK58.so");

class TavroScannerZk58 : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    WorkFolder = m_work;
    std::filesystem::create_directories(m_work);
    DebugFlag = 0;
  }
};

TEST_F(TavroScannerZk58, FindsOpensIdentifiesAndClosesModel65) {
  tavrotest::SimulatedScannerProfile profile("zk58-65");
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(kLibrary, "ZK58"));
  ASSERT_TRUE(scanner.FindScanner());
  ASSERT_EQ(scanner.m_DeviceList.size(), 1u);
  EXPECT_EQ(scanner.m_DeviceList[0].noDevice, 0);
  EXPECT_EQ(std::string(scanner.m_DeviceList[0].vendor, 3), "ZEL");

  ASSERT_TRUE(scanner.SetScanner());
  EXPECT_EQ(scanner.GetModelCode(), 65);
  EXPECT_EQ(ModelCode, 65);
  EXPECT_EQ(+scanner.m_Inquiry.baseResolution, 3600);  // + reads the packed field by value
  EXPECT_EQ(std::string(scanner.m_Inquiry.revision, 4), "1.10");
  EXPECT_EQ(scanner.GetFirmwareVersion(), "1.10");
  EXPECT_EQ(scanner.GetDriverVersion(), "2.00");
  ASSERT_EQ(scanner.m_nResolutionCount, 7);
  const std::vector<uint16_t> list(scanner.m_Inquiry.resolutions, scanner.m_Inquiry.resolutions + 7);
  EXPECT_EQ(list, (std::vector<uint16_t>{300, 600, 900, 1200, 1800, 2400, 3600}));
  EXPECT_GT(scanner.GetMaxAreaWidth(), 0.0f);

  // Function information of a 3600-dpi 135 scanner.
  const uint8_t expected[18] = {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(scanner.m_FunctionInfo.flags, expected, 18));
  EXPECT_EQ(scanner.GetLastError(), 0u);

  EXPECT_TRUE(scanner.Close());
  EXPECT_FALSE(scanner.IsLoaded());
}

// The status poller in front of a simulated scanner whose holder is taken out after 100
// status reads and put back after 200: the ready state and the holder bits follow,
// through the driver's status command.
struct HolderCase {
  const char *name;
  const char *profile;
  int model;
  uint32_t statusIn;  // the status word with the holder in; 0x08 (answered) with it out
};
void PrintTo(const HolderCase &c, std::ostream *os) {
  *os << c.name;
}

class TavroScannerZk58Holder : public TavroScannerZk58, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(TavroScannerZk58Holder, PollerSeesTheHolderTakenOutAndPutBack) {
  const HolderCase &c = GetParam();
  const std::filesystem::path file = m_home / "holder.profile";
  WriteFile(file,
            std::string("profile = ") + c.profile + "\nholder_out_after = 100\nholder_in_after = 200\n");
  tavrotest::SimulatedScannerProfile profile(file.c_str());
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(kLibrary, "ZK58"));
  ASSERT_TRUE(scanner.FindScanner());
  ASSERT_TRUE(scanner.SetScanner());
  // The poller of the open is stopped; this one is driven pass by pass.
  scanner.StopPoller();
  ASSERT_EQ(scanner.GetModelCode(), c.model);
  TavroScannerUpdate poller(&scanner, false);
  // Ready and the ready, holder and answered bits of the status word, at each change (the
  // 120-film scanner also asks for its first calibration, 0x80).
  std::vector<std::pair<int, uint32_t>> states;
  for (int pass = 0; pass < 400; ++pass) {
    poller.Iterate();
    const std::pair<int, uint32_t> now{scanner.m_bReady.load(), poller.StatusWord() & 0x0F};
    if (states.empty() || states.back() != now) states.push_back(now);
  }
  EXPECT_EQ(states, (std::vector<std::pair<int, uint32_t>>{{1, c.statusIn}, {0, 0x08}, {1, c.statusIn}}));
  EXPECT_TRUE(scanner.Close());
}

INSTANTIATE_TEST_SUITE_P(Poller, TavroScannerZk58Holder,
                         ::testing::Values(HolderCase{"Model60", "zk58-60", 60, 0x0B},
                                           HolderCase{"Model65", "zk58-65", 65, 0x0F}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TavroScannerZk58, WithoutASimulatedScannerFindsNothing) {
  tavrotest::SimulatedScannerProfile profile(nullptr);
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(kLibrary, "ZK58"));
  EXPECT_FALSE(scanner.FindScanner());
  EXPECT_TRUE(scanner.m_DeviceList.empty());
  EXPECT_FALSE(scanner.SetScanner());
  EXPECT_TRUE(scanner.Close());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Milestone: the wrapper scans the synthetic slide film through the driver. The frame
// lies 2 mm from the holder's corner; the simulated sensor has a response ripple and
// noise. Outside the defect mask the raw RGB is the clean picture of the area the frame
// record asked for, times one factor (what the light calibration makes of the white
// level), within the noise; the infrared plane is dark on the mask's pixels and clear
// elsewhere.

namespace film = tavro::simfilm;

constexpr uint32_t kNoise = 96;   // 16-bit steps of the simulated noise
constexpr double kRipple = 0.01;  // the sensor's response ripple

class TavroScannerZk58Film : public tavrotest::StagedFilmTest {
 protected:
  void SetUp() override {
    StagedFilmTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(CreateScene());
    const film::Rect frame = scene->Frames().at(0);
    placementX = frame.left - 2.0;
    placementY = frame.top - 2.0;
    ASSERT_NO_FATAL_FAILURE(OpenFilm(kLibrary, "ZK58", "zk58-65", placementX, placementY, kNoise,
                                     "response_ripple = " + std::to_string(kRipple) + "\n"));
  }

  // Compares the raw RGB with the clean picture of the area: one factor for the whole
  // image, every sample outside the mask within the noise and the ripple of it.
  void ExpectClean(const film::FrameImage &truth, const std::vector<uint16_t> &rgb) {
    ASSERT_EQ(rgb.size(), size_t(truth.width) * truth.height * 3);
    std::vector<double> ratios;
    for (size_t p = 0; p < truth.defectMask.size(); p += 7)
      for (int c = 0; c < 3; ++c)
        if (!truth.defectMask[p] && truth.rgbi[4 * p + c] > 4000)
          ratios.push_back(rgb[3 * p + c] / double(truth.rgbi[4 * p + c]));
    ASSERT_GT(ratios.size(), 100u);
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    const double k = ratios[ratios.size() / 2];
    EXPECT_GT(k, 0.5);
    EXPECT_LT(k, 2.5);
    tavrotest::FilmNoise noise;
    noise.noise = kNoise;
    noise.spread = 2 * kRipple;
    noise.floor = 2;
    noise.factor = k;
    const tavrotest::FilmMatch m = tavrotest::MatchFilm(rgb, 3, truth, noise);
    EXPECT_GT(m.compared, rgb.size() / 2);
    EXPECT_EQ(m.bad, 0u) << "worst excess " << m.worstExcess;
  }

  double placementX = 0, placementY = 0;
};

// The frame at 900 dpi without the infrared pass (16-bit RGB).
TEST_F(TavroScannerZk58Film, ScansTheFrameAt900DpiWithoutInfrared) {
  ASSERT_TRUE(ScanArea(900, 0.0f, 0.0f, 1.5f, 1.125f, kColorRGB16));
  EXPECT_EQ(scanner.m_nWidth, 1350);
  EXPECT_EQ(scanner.m_nHeight, 1012);
  EXPECT_EQ(scanner.m_bHasIR, 0);
  const film::FrameImage truth = scene->RenderArea(placementX, placementY, 900, 1350, 1012, false);
  ExpectClean(truth, tavrotest::ReadSamples16(m_work / "rgb.raw"));
}

// A small area at 3600 dpi with the infrared pass (16-bit RGBI), where the film has
// defects: the colour is clean outside the mask, the infrared marks the mask.
TEST_F(TavroScannerZk58Film, ScansASmallAreaAt3600DpiWithInfrared) {
  // The first quarter-inch square of the frame's area that holds defects.
  const int side = 900;
  film::FrameImage truth;
  float left = 0, top = 0;
  bool found = false;
  for (int j = 0; j < 4 && !found; ++j) {
    for (int i = 0; i < 5 && !found; ++i) {
      left = 0.25f * i;
      top = 0.25f * j;
      truth = scene->RenderArea(placementX + left * 25.4, placementY + top * 25.4, 3600, side, side, false);
      const size_t flagged = std::count(truth.defectMask.begin(), truth.defectMask.end(), 1);
      found = flagged > 50 && flagged < truth.defectMask.size() / 4;
    }
  }
  ASSERT_TRUE(found);
  ASSERT_TRUE(ScanArea(3600, left, top, left + 0.25f, top + 0.25f, kColorRGBI16));
  EXPECT_EQ(scanner.m_nWidth, side);
  EXPECT_EQ(scanner.m_nHeight, side);
  EXPECT_EQ(scanner.m_bHasIR, 1);
  ExpectClean(truth, tavrotest::ReadSamples16(m_work / "rgb.raw"));

  const std::vector<uint16_t> ir = tavrotest::ReadSamples16(m_work / "ir.raw");
  ASSERT_EQ(ir.size(), size_t(side) * side);
  const tavrotest::InfraredMatch dark = tavrotest::MatchInfrared(ir, 1, 0, truth);
  ASSERT_GT(dark.level, 20000);
  EXPECT_EQ(dark.wrong, 0u);
}

namespace {

// The calibration dialog's worker against the simulated scanner: it asks for the
// calibration while this thread reads what the dialog's timer reads, and ends with both of
// its flags.
TEST_F(TavroScannerZk58Film, CalibrationWorkerEndsWithItsFlags) {
  TheScanner = &scanner;
  std::atomic<bool> end{false}, succeeded{false};
  {
    ThreadCalibration worker(end, succeeded);
    worker.SetStartFlag();
    while (!end) {
      (void)scanner.m_bDminBusy.load();
      (void)scanner.m_nLinesReceived.load();
      std::this_thread::yield();
    }
  }
  TheScanner = nullptr;
  EXPECT_TRUE(end);
  // Its result flag is the calibration's own answer (model 65 has no calibration command).
  EXPECT_EQ(succeeded.load(), scanner.DoCalibration());
}

}  // namespace
