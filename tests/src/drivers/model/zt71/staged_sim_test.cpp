// The staged ZT71 library through the main program: discovery over the whole driver
// table in front of a ZT71 scanner passes the HX libraries and binds this one; the
// scanner wrapper opens and identifies the scanner (model code, firmware, resolution
// list, function information). The library claims no ZK58 scanner and finds no '+'
// scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "filmmatch.h"
#include "folders.h"
#include "scannerio.h"
#include "simdevice.h"
#include "simfilm.h"
#include "stagedscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "testhome.h"
#include "threadinit.h"

namespace {

const char *kLibrary = TAVRO_STAGE_FILE("plugins/libZT71.so");

using StagedZt71 = tavrotest::StagedDriverTest;

struct DiscoveryCase {
  const char *profile;
  int model;
};
void PrintTo(const DiscoveryCase &c, std::ostream *os) {
  *os << c.profile;
}

class StagedDiscoveryTest : public StagedZt71, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(StagedDiscoveryTest, BindsTheScannersLibrary) {
  const DiscoveryCase &c = GetParam();
  tavrotest::SimulatedScannerProfile profile(c.profile);
  auto done = std::async(std::launch::async, [] { ThreadInit::Discover(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  ASSERT_NE(TheScanner, nullptr);
  ASSERT_TRUE(TheScanner->IsLoaded());
  // Only this library serves these models on USB product 0x0142.
  EXPECT_EQ(TheScanner->GetModelCode(), c.model);
  EXPECT_EQ(std::string(TheScanner->m_DeviceList.at(0).vendor, 3), "ZEL");
}

INSTANTIATE_TEST_SUITE_P(Models, StagedDiscoveryTest,
                         ::testing::Values(DiscoveryCase{"zt71-58", 58}, DiscoveryCase{"zt71-47", 47}),
                         [](const auto &info) {
                           std::string name = info.param.profile;
                           for (char &ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

TEST_F(StagedZt71, OpensAndIdentifiesTheScanner) {
  tavrotest::SimulatedScannerProfile profile("zt71-58");
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(kLibrary, "ZT71"));
  ASSERT_TRUE(scanner.FindScanner());
  ASSERT_EQ(scanner.m_DeviceList.size(), 1u);
  ASSERT_TRUE(scanner.SetScanner());
  scanner.StopPoller();
  EXPECT_EQ(scanner.GetModelCode(), ':');
  EXPECT_EQ(scanner.GetFirmwareVersion(), "1.10");
  ASSERT_EQ(scanner.m_nResolutionCount, 7);
  const std::vector<uint16_t> list(scanner.m_Inquiry.resolutions, scanner.m_Inquiry.resolutions + 7);
  EXPECT_EQ(list, (std::vector<uint16_t>{250, 500, 1000, 2500, 5000, 7500, 10000}));
  // Function information of the ':' scanner.
  const uint8_t expected[18] = {16, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(scanner.m_FunctionInfo.flags, expected, 18));
  EXPECT_TRUE(scanner.Close());
}

struct NotFoundCase {
  const char *name;
  std::string profile;
};

TEST_F(StagedZt71, FindsNoScannerOfAnotherLibrary) {
  // A ZT71 scanner of the '+' model, which this library does not serve.
  const std::filesystem::path plus = m_home / "plus.profile";
  std::ofstream(plus) << "profile = zt71-58\nmodel = 43\n";
  for (const NotFoundCase &c :
       {NotFoundCase{"ZK58Scanner", "zk58-65"}, NotFoundCase{"ZM41QKScanner", "zm41qk-91"},
        NotFoundCase{"PlusModel", plus.string()}}) {
    SCOPED_TRACE(c.name);
    tavrotest::SimulatedScannerProfile profile(c.profile.c_str());
    TavroScanner scanner;
    ASSERT_TRUE(scanner.Init(kLibrary, "ZT71"));
    EXPECT_FALSE(scanner.FindScanner());
    EXPECT_TRUE(scanner.m_DeviceList.empty());
  }
}

namespace film = tavro::simfilm;

constexpr uint32_t kNoise = 96;  // 16-bit steps of the simulated noise

struct FilmCase {
  const char *name;
  const char *profile;
  int dpi;
  float left, top, right, bottom;  // inches the scan asks for
  int colorMode;
  bool defectSquare;  // the area is placed over a few of the film's defects
};
void PrintTo(const FilmCase &c, std::ostream *os) {
  *os << c.name;
}

// The truth's pixel of the scanned pixel p: the film's pixel p. Model '/', whose sensor
// runs against the holder's x, sends the frame mirrored and mirrors its lines back; model
// ':' reads with the holder's x and takes the lines as they come.
struct ScannedToFilm {
  size_t operator()(size_t p) const { return p; }
};

class StagedFilmScan : public tavrotest::StagedFilmTest, public ::testing::WithParamInterface<FilmCase> {
 protected:
  void SetUp() override {
    StagedFilmTest::SetUp();
    const FilmCase &c = GetParam();
    slash = std::string(c.profile) == "zt71-47";
    unit = slash ? 3600.0 : 10000.0;
    ASSERT_NO_FATAL_FAILURE(CreateScene(film::Axis::Y));  // the strip along the scan
    // Where on the film the scan should land: 2 mm before the first frame, or a small
    // square holding a few defects.
    const film::Rect frame = scene->Frames().at(0);
    double fx = frame.left - 2.0, fy = frame.top - 2.0;
    if (c.defectSquare) {
      const double side = (c.right - c.left) * 25.4;
      bool found = false;
      for (int j = 0; j < 20 && !found; ++j)
        for (int i = 0; i < 30 && !found; ++i) {
          const double x = frame.left + side / 2 * i, y = frame.top + side / 2 * j;
          const film::FrameImage img =
              scene->RenderArea(x, y, 300, int(side / 25.4 * 300), int(side / 25.4 * 300), false);
          const size_t flagged = std::count(img.defectMask.begin(), img.defectMask.end(), 1);
          if (flagged > 2 && flagged < img.defectMask.size() / 4) {
            found = true;
            fx = x;
            fy = y;
          }
        }
      ASSERT_TRUE(found);
    }
    // The image's first pixel lies on the area's left edge, its first line on the top edge.
    const double placementX = fx - 25.4 * Units(c.left) / unit;
    const double placementY = fy - 25.4 * Units(c.top) / unit;
    truthX = fx;
    truthY = fy;
    // The strip without the holder's frame windows: the area's picture is the film's alone.
    ASSERT_NO_FATAL_FAILURE(
        OpenFilm(kLibrary, "ZT71", c.profile, placementX, placementY, kNoise, "holder_windows = 0\n"));
  }

  // The frame record's units of an edge, and the image's width the scanner gives.
  double Units(float inches) const { return std::floor(static_cast<float>(unit) * inches); }
  int Width() const {
    const FilmCase &c = GetParam();
    return static_cast<int>((Units(c.right) - Units(c.left)) * c.dpi / unit);
  }
  // The case's area into "rgb.raw" and "ir.raw"; flags 0x04 with infoReturn 1 (block byte
  // 84) takes exposure brackets merged once at the end.
  bool ScanCase(uint8_t flags = 0, uint8_t infoReturn = 0) {
    const FilmCase &c = GetParam();
    ScanBlock &b = scanner.m_ScanParam;
    b.flags = flags;
    b.dpi = c.dpi;
    b.left = c.left;
    b.top = c.top;
    b.right = c.right;
    b.bottom = c.bottom;
    b.colorMode = c.colorMode;
    b.singleSample = infoReturn;
    b.imageQuality = 1;
    return scanner.Scan("rgb.raw", "ir.raw", 0);
  }
  // The clean film under the scanned image, and where each scanned pixel lies on it.
  film::FrameImage Truth() const {
    return scene->RenderArea(truthX, truthY, GetParam().dpi, scanner.m_nWidth, scanner.m_nHeight, false);
  }
  ScannedToFilm ToFilm() const { return {}; }

  bool slash = false;
  double unit = 10000;
  double truthX = 0, truthY = 0;
};

// The samples of a raw file on the 16-bit scale: 8-bit samples (the colour modes 3 and 8)
// as their high byte.
std::vector<uint16_t> ReadRawSamples(const std::filesystem::path &path, bool wide) {
  if (wide) return tavrotest::ReadSamples16(path);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint16_t> words;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
    words.push_back(static_cast<uint16_t>(static_cast<uint8_t>(*it) << 8));
  return words;
}

TEST_P(StagedFilmScan, RawFilesMatchTheFilm) {
  const FilmCase &c = GetParam();
  ASSERT_TRUE(ScanCase());
  const int width = scanner.m_nWidth, height = scanner.m_nHeight;
  EXPECT_EQ(width, Width());
  EXPECT_EQ(height, static_cast<int>((Units(c.bottom) - Units(c.top)) * c.dpi / unit));
  const film::FrameImage truth = Truth();
  const bool wide = c.colorMode == kColorRGB16 || c.colorMode == kColorRGBI16;
  // An 8-bit sample is a 16-bit value cut to its high byte before the driver's shading
  // gains: up to three steps of 256 away.
  tavrotest::FilmNoise noise{double(kNoise)};
  if (!wide) noise.noise += 3 * 256;
  const std::vector<uint16_t> rgb = ReadRawSamples(m_work / "rgb.raw", wide);
  ASSERT_EQ(rgb.size(), size_t(width) * height * 3);
  const tavrotest::FilmMatch m = tavrotest::MatchFilm(rgb, 3, truth, noise, ToFilm());
  EXPECT_GT(m.compared, rgb.size() / 2);
  EXPECT_EQ(m.bad, 0u) << "worst excess " << m.worstExcess;

  const bool infrared = c.colorMode >= 8;
  EXPECT_EQ(scanner.m_bHasIR, infrared ? 1 : 0);
  if (!infrared) return;
  const std::vector<uint16_t> ir = ReadRawSamples(m_work / "ir.raw", wide);
  ASSERT_EQ(ir.size(), size_t(width) * height);
  const tavrotest::InfraredMatch dark = tavrotest::MatchInfrared(ir, 1, 0, truth, ToFilm());
  ASSERT_GT(dark.level, 20000);
  if (c.defectSquare) {
    EXPECT_GT(dark.flagged, 0u);
  }
  EXPECT_EQ(dark.wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Milestone, StagedFilmScan,
    ::testing::Values(
        FilmCase{"Model58FrameRgbi1000", "zt71-58", 1000, 0.05f, 0.08f, 1.1f, 1.02f, kColorRGBI16, false},
        FilmCase{"Model58FrameRgb1000", "zt71-58", 1000, 0.05f, 0.08f, 1.1f, 1.02f, kColorRGB16, false},
        // The preview's form: 8-bit samples with infrared at the lowest resolution.
        FilmCase{"Model58FrameRgbi250", "zt71-58", 250, 0.05f, 0.08f, 1.1f, 1.02f, kColorRGBI8, false},
        FilmCase{"Model58SquareRgbi5000", "zt71-58", 5000, 0.1f, 0.1f, 0.18f, 0.18f, kColorRGBI16, true},
        FilmCase{"Model47FrameRgbi900", "zt71-47", 900, 0.05f, 0.08f, 1.1f, 1.02f, kColorRGBI16, false},
        FilmCase{"Model47FrameRgb900", "zt71-47", 900, 0.05f, 0.08f, 1.1f, 1.02f, kColorRGB16, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A bracket scan through the staged library, merged once at the end: the raw file holds
// the normal exposure (the film within the noise outside its defects), the merged image of
// the three exposures goes to "FinalMultiExpoImage.raw" with the same size and tones of its
// own, and no bracket file is left.
class StagedBracketScan : public StagedFilmScan {};

TEST_P(StagedBracketScan, MergedAtTheEnd) {
  MultipleExposure[0] = true;
  const uint16_t exposures[9] = {100, 100, 100, 400, 400, 400, 50, 50, 50};
  std::memcpy(scanner.m_Exposure, exposures, sizeof exposures);
  const std::filesystem::path merged =
      tavro::folders::LocalAppData() / "TavroScope5" / "FinalMultiExpoImage.raw";
  std::error_code ec;
  std::filesystem::remove(merged, ec);
  ASSERT_TRUE(ScanCase(0x04, 1));
  const film::FrameImage truth = Truth();
  const std::vector<uint16_t> rgb = tavrotest::ReadSamples16(m_work / "rgb.raw");
  ASSERT_EQ(rgb.size(), size_t(scanner.m_nWidth) * scanner.m_nHeight * 3);
  const tavrotest::FilmMatch normal = tavrotest::MatchFilm(rgb, 3, truth, {kNoise}, ToFilm());
  EXPECT_EQ(normal.bad, 0u) << "worst excess " << normal.worstExcess;
  EXPECT_GT(normal.compared, rgb.size() / 2);
  const std::vector<uint16_t> final = tavrotest::ReadSamples16(merged);
  ASSERT_EQ(final.size(), rgb.size());
  // The merge moves the bright and the dark tones: many samples leave the normal exposure.
  const tavrotest::FilmMatch moved = tavrotest::MatchFilm(final, 3, truth, {kNoise}, ToFilm());
  EXPECT_GT(moved.bad, moved.compared / 100);
  size_t left = 0;
  for (const auto &e :
       std::filesystem::directory_iterator(tavro::folders::LocalAppData() / "TempScanFile", ec))
    left += e.path().filename().string().find("MultiExpoImage") != std::string::npos;
  EXPECT_EQ(left, 0u);
}

INSTANTIATE_TEST_SUITE_P(Brackets, StagedBracketScan,
                         ::testing::Values(FilmCase{"Model58FrameRgb1000", "zt71-58", 1000, 0.05f, 0.08f,
                                                    1.1f, 1.02f, kColorRGB16, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
