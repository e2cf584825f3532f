// The staged ZM41QK library through the main program: discovery over the whole driver
// table in front of a ZM41QK scanner passes the HX, ZT71 and ZK58 libraries and binds
// this one; the scanner wrapper opens and identifies the scanner (model code, firmware,
// resolution list, function information), and its poller sees the frame index change
// after a frame move.
//
// Milestone: the wrapper scans the synthetic slide film through the staged library on the
// standard and the 5000-dpi model, into its raw RGB and infrared files. Outside the
// defect mask the RGB is the clean picture of the area the frame record asked for
// (61440 / white takes the sensor's response off), within the noise; the infrared plane
// is dark exactly on the mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "filmmatch.h"
#include "simdevice.h"
#include "simfilm.h"
#include "stagedscanner.h"
#include "tavroscanner.h"
#include "tavroscannerupdate.h"
#include "threadinit.h"

namespace {

const char *kLibrary = TAVRO_STAGE_FILE("plugins/libZM41QK.so");

using StagedZm41qk = tavrotest::StagedDriverTest;

struct DiscoveryCase {
  const char *profile;
  int model;
};
void PrintTo(const DiscoveryCase &c, std::ostream *os) {
  *os << c.profile;
}

class StagedDiscoveryTest : public StagedZm41qk, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(StagedDiscoveryTest, BindsTheZM41QKLibrary) {
  const DiscoveryCase &c = GetParam();
  tavrotest::SimulatedScannerProfile profile(c.profile);
  auto done = std::async(std::launch::async, [] { ThreadInit::Discover(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  ASSERT_NE(TheScanner, nullptr);
  ASSERT_TRUE(TheScanner->IsLoaded());
  EXPECT_EQ(TheScanner->GetModelCode(), c.model);
  EXPECT_EQ(std::string(TheScanner->m_DeviceList.at(0).vendor, 3), "ZEL");
}

INSTANTIATE_TEST_SUITE_P(Models, StagedDiscoveryTest,
                         ::testing::Values(DiscoveryCase{"zm41qk-91", 91}, DiscoveryCase{"zm41qk-44", 44}),
                         [](const auto &info) { return std::string(info.param.profile + 7); });

TEST_F(StagedZm41qk, OpensIdentifiesAndFollowsTheFrame) {
  tavrotest::SimulatedScannerProfile profile("zm41qk-91");
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(kLibrary, "ZM41QK"));
  ASSERT_TRUE(scanner.FindScanner());
  ASSERT_EQ(scanner.m_DeviceList.size(), 1u);
  ASSERT_TRUE(scanner.SetScanner());
  scanner.StopPoller();
  EXPECT_EQ(scanner.GetModelCode(), 91);
  EXPECT_EQ(scanner.GetFirmwareVersion(), "1.10");
  ASSERT_EQ(scanner.m_nResolutionCount, 7);
  const std::vector<uint16_t> list(scanner.m_Inquiry.resolutions, scanner.m_Inquiry.resolutions + 7);
  EXPECT_EQ(list, (std::vector<uint16_t>{250, 500, 1000, 2500, 5000, 7500, 10000}));
  // Function information of a 5000-dpi scanner with the infrared channel.
  const uint8_t expected[18] = {16, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1};
  EXPECT_EQ(0, std::memcmp(scanner.m_FunctionInfo.flags, expected, 18));

  TavroScannerUpdate poller(&scanner, false);
  poller.Iterate();
  EXPECT_EQ(scanner.GetFilmIndex(), 0);
  ASSERT_TRUE(scanner.FilmNext(0));
  poller.Iterate();
  EXPECT_EQ(scanner.GetFilmIndex(), 1);
  EXPECT_TRUE(scanner.Close());
}

namespace film = tavro::simfilm;

constexpr uint32_t kNoise = 96;  // 16-bit steps of the simulated noise

struct FilmCase {
  const char *name;
  const char *profile;
  int dpi;
  // Inches from the holder's origin, 2 mm before the frame (infrared: a square of this
  // size where the film has defects).
  float left, top, right, bottom;
  int colorMode;
};
void PrintTo(const FilmCase &c, std::ostream *os) {
  *os << c.name;
}

class StagedFilmScan : public tavrotest::StagedFilmTest, public ::testing::WithParamInterface<FilmCase> {
 protected:
  void SetUp() override {
    StagedFilmTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(CreateScene());
    const film::Rect frame = scene->Frames().at(0);
    placementX = frame.left - 2.0;
    placementY = frame.top - 2.0;
    ASSERT_NO_FATAL_FAILURE(OpenFilm(kLibrary, "ZM41QK", GetParam().profile, placementX, placementY, kNoise));
  }

  double placementX = 0, placementY = 0;
};

TEST_P(StagedFilmScan, RawFilesMatchTheFilm) {
  FilmCase c = GetParam();
  // The infrared cases scan the first square of the frame that holds a few defects.
  if (c.colorMode >= 8) {
    const float side = c.right - c.left;
    bool found = false;
    for (int j = 0; j < 20 && !found; ++j)
      for (int i = 0; i < 30 && !found; ++i) {
        const float l = 0.1f + side / 2 * i, t = 0.1f + side / 2 * j;
        const film::FrameImage img = scene->RenderArea(placementX + l * 25.4, placementY + t * 25.4, 300,
                                                       int(side * 300), int(side * 300), false);
        const size_t flagged = std::count(img.defectMask.begin(), img.defectMask.end(), 1);
        if (flagged > 2 && flagged < img.defectMask.size() / 4) {
          found = true;
          c.left = l;
          c.top = t;
          c.right = l + side;
          c.bottom = t + side;
        }
      }
    ASSERT_TRUE(found);
  }
  ASSERT_TRUE(ScanArea(c.dpi, c.left, c.top, c.right, c.bottom, c.colorMode));
  const int width = scanner.m_nWidth, height = scanner.m_nHeight;
  // The frame record holds the area in whole units of the optical resolution.
  const float optical = std::string(c.profile) == "zm41qk-91" ? 5000.0f : 3600.0f;
  auto units = [optical](float inches) { return static_cast<int>(optical * inches); };
  EXPECT_EQ(width, (units(c.right) - units(c.left)) * c.dpi / static_cast<int>(optical));
  EXPECT_EQ(height, (units(c.bottom) - units(c.top)) * c.dpi / static_cast<int>(optical));
  const film::FrameImage truth =
      scene->RenderArea(placementX + units(c.left) / optical * 25.4,
                        placementY + units(c.top) / optical * 25.4, c.dpi, width, height, false);
  const std::vector<uint16_t> rgb = tavrotest::ReadSamples16(m_work / "rgb.raw");
  ASSERT_EQ(rgb.size(), size_t(width) * height * 3);
  // The calibration leaves the film's own transmission: a factor of 1.
  const tavrotest::FilmMatch m = tavrotest::MatchFilm(rgb, 3, truth, {kNoise});
  EXPECT_GT(m.compared, rgb.size() / 2);
  EXPECT_EQ(m.bad, 0u) << "worst excess " << m.worstExcess;

  const bool infrared = c.colorMode >= 8;
  EXPECT_EQ(scanner.m_bHasIR, infrared ? 1 : 0);
  if (!infrared) return;
  const std::vector<uint16_t> ir = tavrotest::ReadSamples16(m_work / "ir.raw");
  ASSERT_EQ(ir.size(), size_t(width) * height);
  const tavrotest::InfraredMatch dark = tavrotest::MatchInfrared(ir, 1, 0, truth);
  EXPECT_GT(dark.flagged, 0u);
  ASSERT_GT(dark.level, 20000);
  EXPECT_EQ(dark.wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Milestone, StagedFilmScan,
    ::testing::Values(
        FilmCase{"Model44Frame1800", "zm41qk-44", 1800, 0.08f, 0.08f, 1.48f, 1.02f, kColorRGB16},
        FilmCase{"Model44Infrared3600", "zm41qk-44", 3600, 0, 0, 0.12f, 0.12f, kColorRGBI16},
        FilmCase{"Model91Frame2500", "zm41qk-91", 2500, 0.08f, 0.08f, 1.48f, 1.02f, kColorRGB16},
        FilmCase{"Model91Infrared5000", "zm41qk-91", 5000, 0, 0, 0.08f, 0.08f, kColorRGBI16}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
