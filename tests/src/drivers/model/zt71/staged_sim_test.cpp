// The staged ZT71 library through the main program: discovery over the whole driver
// table in front of a ZT71 scanner passes the HX libraries and binds this one; the
// scanner wrapper opens and identifies the scanner (model code, firmware, resolution
// list, function information). The library claims no ZK58 scanner and finds no '+'
// scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <optional>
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

const char *kLibrary = TAVRO_STAGE_DIR "/plugins/libZT71.so";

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

constexpr uint32_t kNoise = 96;       // 16-bit steps of the simulated noise
constexpr double kHolderWidth = 1.5;  // inches across the holder

std::vector<uint16_t> ReadWords(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint16_t> words(bytes.size() / 2);
  std::memcpy(words.data(), bytes.data(), words.size() * 2);
  return words;
}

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

class StagedFilmScan : public StagedZt71, public ::testing::WithParamInterface<FilmCase> {
 protected:
  void SetUp() override {
    StagedZt71::SetUp();
    const FilmCase &c = GetParam();
    slash = std::string(c.profile) == "zt71-47";
    unit = slash ? 3600.0 : 10000.0;
    scene = film::Scene::Create("slide-135");
    ASSERT_TRUE(scene);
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
    // The sensor runs against the holder's x: the scanner's pixels go from the mirrored
    // right edge of the frame record leftwards. Model '/' sends the frame mirrored and
    // mirrors the lines back; model ':' delivers them as the sensor reads them.
    const double recordRight = slash ? Units(c.right) : kHolderWidth * unit - Units(c.left);
    const int w = Width();
    // Film x of the area's left edge = placement + 25.4 x (record right / unit - width / dpi).
    placementX = fx - 25.4 * (recordRight / unit - double(w) / c.dpi);
    placementY = fy - 25.4 * Units(c.top) / unit;
    truthX = fx;
    truthY = fy;
    const std::filesystem::path file = m_home / "film.profile";
    WriteFile(file, std::string("profile = ") + c.profile +
                        "\nscene = slide-135\nplacement = " + std::to_string(placementX) + ", " +
                        std::to_string(placementY) + "\nnoise = " + std::to_string(kNoise) + "\n");
    profile.emplace(file.c_str());
    ASSERT_TRUE(scanner.Init(kLibrary, "ZT71"));
    ASSERT_TRUE(scanner.FindScanner());
    ASSERT_TRUE(scanner.SetScanner());
    ScanMode = 1;
    FilmTypeIndex = 0;
    ExposurePass = 5;
    for (int i = 0; i < kFilmTypes; ++i) MultipleExposure[i] = MultipleSampling[i] = false;
  }
  void TearDown() override {
    scanner.Close();
    profile.reset();
    StagedZt71::TearDown();
  }

  // The frame record's units of an edge, and the image's width the scanner gives.
  double Units(float inches) const { return std::floor(static_cast<float>(unit) * inches); }
  int Width() const {
    const FilmCase &c = GetParam();
    return static_cast<int>((Units(c.right) - Units(c.left)) * c.dpi / unit);
  }

  bool slash = false;
  double unit = 10000;
  std::unique_ptr<film::Scene> scene;
  double placementX = 0, placementY = 0, truthX = 0, truthY = 0;
  std::optional<tavrotest::SimulatedScannerProfile> profile;
  TavroScanner scanner;
};

TEST_P(StagedFilmScan, RawFilesMatchTheFilm) {
  const FilmCase &c = GetParam();
  ScanBlock &b = scanner.m_ScanParam;
  b.flags = 0;
  b.dpi = c.dpi;
  b.left = c.left;
  b.top = c.top;
  b.right = c.right;
  b.bottom = c.bottom;
  b.colorMode = c.colorMode;
  b.singleSample = 0;
  b.imageQuality = 1;
  ASSERT_TRUE(scanner.Scan("rgb.raw", "ir.raw", 0));
  const int width = scanner.m_nWidth, height = scanner.m_nHeight;
  EXPECT_EQ(width, Width());
  EXPECT_EQ(height, static_cast<int>((Units(c.bottom) - Units(c.top)) * c.dpi / unit));
  const film::FrameImage truth = scene->RenderArea(truthX, truthY, c.dpi, width, height, false);
  // Image pixel i of a line: the film's pixel i ('/'), or w - 1 - i (':').
  auto at = [&](size_t p) {
    const size_t y = p / width, x = p % width;
    return y * width + (slash ? x : width - 1 - x);
  };
  const std::vector<uint16_t> rgb = ReadWords(m_work / "rgb.raw");
  ASSERT_EQ(rgb.size(), size_t(width) * height * 3);
  const tavrotest::FilmMatch m = tavrotest::MatchFilm(rgb, 3, truth, {kNoise}, at);
  EXPECT_GT(m.compared, rgb.size() / 2);
  EXPECT_EQ(m.bad, 0u) << "worst excess " << m.worstExcess;

  const bool infrared = c.colorMode >= 8;
  EXPECT_EQ(scanner.m_bHasIR, infrared ? 1 : 0);
  if (!infrared) return;
  const std::vector<uint16_t> ir = ReadWords(m_work / "ir.raw");
  ASSERT_EQ(ir.size(), size_t(width) * height);
  const tavrotest::InfraredMatch dark = tavrotest::MatchInfrared(ir, 1, 0, truth, at);
  ASSERT_GT(dark.level, 20000);
  if (c.defectSquare) {
    EXPECT_GT(dark.flagged, 0u);
  }
  EXPECT_EQ(dark.wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Milestone, StagedFilmScan,
    ::testing::Values(
        FilmCase{"Model58FrameRgbi1000", "zt71-58", 1000, 0.05f, 0.08f, 1.45f, 1.02f, kColorRGBI16, false},
        FilmCase{"Model58FrameRgb1000", "zt71-58", 1000, 0.05f, 0.08f, 1.45f, 1.02f, kColorRGB16, false},
        FilmCase{"Model58SquareRgbi5000", "zt71-58", 5000, 0.1f, 0.1f, 0.18f, 0.18f, kColorRGBI16, true},
        FilmCase{"Model47FrameRgbi900", "zt71-47", 900, 0.05f, 0.08f, 1.45f, 1.02f, kColorRGBI16, false},
        FilmCase{"Model47FrameRgb900", "zt71-47", 900, 0.05f, 0.08f, 1.45f, 1.02f, kColorRGB16, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A bracket scan through the staged library, merged once at the end: the raw file holds
// the normal exposure (the film within the noise outside its defects), the merged image of
// the three exposures goes to "FinalMultiExpoImage.raw" with the same size and tones of its
// own, and no bracket file is left.
class StagedBracketScan : public StagedFilmScan {};

TEST_P(StagedBracketScan, MergedAtTheEnd) {
  const FilmCase &c = GetParam();
  ScanBlock &b = scanner.m_ScanParam;
  b.dpi = c.dpi;
  b.left = c.left;
  b.top = c.top;
  b.right = c.right;
  b.bottom = c.bottom;
  b.colorMode = c.colorMode;
  b.singleSample = 0;
  b.imageQuality = 1;
  b.flags = 0x04;
  b.driverMultiExposure = 1;
  MultipleExposure[0] = true;
  const uint16_t exposures[9] = {100, 100, 100, 400, 400, 400, 50, 50, 50};
  std::memcpy(scanner.m_Exposure, exposures, sizeof exposures);
  const std::filesystem::path merged =
      tavro::folders::LocalAppData() / "TavroScope5" / "FinalMultiExpoImage.raw";
  std::error_code ec;
  std::filesystem::remove(merged, ec);
  ASSERT_TRUE(scanner.Scan("rgb.raw", "ir.raw", 0));
  const int width = scanner.m_nWidth, height = scanner.m_nHeight;
  const film::FrameImage truth = scene->RenderArea(truthX, truthY, c.dpi, width, height, false);
  auto at = [&](size_t p) {
    const size_t y = p / width, x = p % width;
    return y * width + (slash ? x : width - 1 - x);
  };
  // The film outside its defects, within the noise: samples compared, and those beyond.
  auto compare = [&](const std::vector<uint16_t> &rgb, size_t *compared) {
    size_t bad = 0;
    *compared = 0;
    for (size_t p = 0; p < truth.defectMask.size(); ++p) {
      const size_t q = at(p);
      if (truth.defectMask[q]) continue;
      for (int k = 0; k < 3; ++k) {
        const double want = truth.rgbi[4 * q + k];
        if (want > 65000) continue;
        ++*compared;
        bad += std::fabs(rgb[3 * p + k] - want) > kNoise + 0.003 * want + 4;
      }
    }
    return bad;
  };
  const std::vector<uint16_t> rgb = ReadWords(m_work / "rgb.raw");
  ASSERT_EQ(rgb.size(), size_t(width) * height * 3);
  size_t compared = 0;
  EXPECT_EQ(compare(rgb, &compared), 0u);
  EXPECT_GT(compared, rgb.size() / 2);
  const std::vector<uint16_t> final = ReadWords(merged);
  ASSERT_EQ(final.size(), rgb.size());
  // The merge moves the bright and the dark tones: many samples leave the normal exposure.
  EXPECT_GT(compare(final, &compared), compared / 100);
  size_t left = 0;
  for (const auto &e :
       std::filesystem::directory_iterator(tavro::folders::LocalAppData() / "TempScanFile", ec))
    left += e.path().filename().string().find("MultiExpoImage") != std::string::npos;
  EXPECT_EQ(left, 0u);
}

INSTANTIATE_TEST_SUITE_P(Brackets, StagedBracketScan,
                         ::testing::Values(FilmCase{"Model58FrameRgb1000", "zt71-58", 1000, 0.05f, 0.08f,
                                                    1.45f, 1.02f, kColorRGB16, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
