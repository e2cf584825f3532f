// Milestone: the main program's scanner wrapper loads the staged HX driver library under
// its HX name and, in front of the simulated HX scanner, finds and opens it (warm-up,
// calibration and shading run) and scans a corner of the first frame of the negative
// strip at 2500 dpi into the raw RGB and infrared files, which hold the requested area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "simdevice.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "testhome.h"

namespace {

namespace fs = std::filesystem;

const char *kLibrary = TAVRO_STAGE_DIR "/plugins/libHXZM41QK.so";
constexpr int kDpi = 2500;

std::vector<uint16_t> ReadWords(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint16_t> words(bytes.size() / 2);
  std::memcpy(words.data(), bytes.data(), words.size() * 2);
  return words;
}

class TavroScannerHx : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    WorkFolder = m_work;
    fs::create_directories(m_work);
    DebugFlag = 0;
    ASSERT_TRUE(scanner.Init(kLibrary, "HXZM41QK"));
    ASSERT_TRUE(scanner.FindScanner());
    ASSERT_TRUE(scanner.SetScanner());
    scanner.StopPoller();
    ScanMode = 1;
    FilmTypeIndex = 1;
    ExposurePass = 5;
    for (int i = 0; i < kFilmTypes; ++i) MultipleExposure[i] = MultipleSampling[i] = false;
  }
  void TearDown() override {
    scanner.Close();
    TestHome::TearDown();
  }
  bool ScanArea(float left, float top, float right, float bottom) {
    ScanBlock &b = scanner.m_ScanParam;
    b.flags = 0;
    b.dpi = kDpi;
    b.left = left;
    b.top = top;
    b.right = right;
    b.bottom = bottom;
    b.colorMode = kColorRGBI16;
    b.singleSample = 0;
    b.imageQuality = 1;
    return scanner.Scan("rgb.raw", "ir.raw", 0);
  }

  tavrotest::SimulatedScannerProfile profile{"hx-93"};
  TavroScanner scanner;
};

TEST_F(TavroScannerHx, ScansAFrameCornerOfTheNegativeStrip) {
  EXPECT_EQ(scanner.GetModelCode(), 93);
  const float left = 0.5f, top = 0.25f, right = 1.4f, bottom = 0.7f;
  ASSERT_TRUE(ScanArea(left, top, right, bottom));
  const int width = scanner.m_nWidth, height = scanner.m_nHeight;
  EXPECT_EQ(width, 2250);
  EXPECT_EQ(height, 1125);
  EXPECT_EQ(scanner.m_bHasIR, 1);
  const std::vector<uint16_t> rgb = ReadWords(m_work / "rgb.raw");
  const std::vector<uint16_t> ir = ReadWords(m_work / "ir.raw");
  ASSERT_EQ(rgb.size(), size_t(width) * height * 3);
  ASSERT_EQ(ir.size(), size_t(width) * height);

  // The picture is there: the colour channels vary over the area and the infrared was
  // lit (a dark infrared half reads only its offset, a few hundred).
  for (int c = 0; c < 3; ++c) {
    const auto [lo, hi] = std::minmax_element(rgb.begin() + c, rgb.end() - (2 - c));
    EXPECT_GT(*hi - *lo, 2000) << "channel " << c;
  }
  double irMean = 0;
  for (uint16_t v : ir) irMean += v;
  EXPECT_GT(irMean / ir.size(), 5000.0);
}

}  // namespace
