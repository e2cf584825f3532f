// Filling the marked defects of a band: the walk lengths by resolution, the output gain,
// runs that reach the last column, a band without defects and the directional fill.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ipisdr.h"

namespace {

TEST(IsdrFillSteps, WalkLengthsByResolution) {
  struct Case {
    int dpi, A, B, half, maxSteps;
  };
  const Case cases[] = {
      {600, 4, 4, 2, 4}, {1200, 4, 5, 2, 8}, {4800, 4, 33, 2, 33}, {5000, 5, 35, 3, 35}, {6000, 5, 35, 3, 42},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dpi);
    const IsdrFillSteps s = IsdrFillStepsForDpi(c.dpi);
    EXPECT_EQ(s.A, c.A);
    EXPECT_EQ(s.B, c.B);
    EXPECT_EQ(s.half, c.half);
    EXPECT_EQ(s.maxSteps, c.maxSteps);
  }
}

// An 8-bit RGB band with its infrared band, mask, output and record.
struct Band {
  Band(int width, int height, unsigned value, unsigned irValue = 250) : w(width), h(height) {
    colour.Allocate("c.raw", 8, 3, w, h, 1200);
    ir.Allocate("ir.raw", 8, 1, w, h, 1200);
    mask.Allocate("m.raw", 8, 1, w, h, 1200);
    out.Allocate("o.raw", 8, 3, w, h, 1200);
    std::memset(colour.pImageData, static_cast<int>(value), colour.dwDataSize);
    std::memset(ir.pImageData, static_cast<int>(irValue), ir.dwDataSize);
    std::memset(mask.pImageData, 255, mask.dwDataSize);
    std::memset(out.pImageData, 0, out.dwDataSize);
    p.iDpi = 1200;
    p.iIrLevel = 100;
    p.iRadius = 0;
    p.rtWork = IPRect{0, 0, w, h};
  }
  uint8_t &C(int x, int y, int c) { return colour.pImageData[(static_cast<size_t>(y) * w + x) * 3 + c]; }
  uint8_t &O(int x, int y, int c) { return out.pImageData[(static_cast<size_t>(y) * w + x) * 3 + c]; }
  uint8_t &M(int x, int y) { return mask.pImageData[static_cast<size_t>(y) * w + x]; }
  uint8_t &I(int x, int y) { return ir.pImageData[static_cast<size_t>(y) * w + x]; }
  void SetPixel(int x, int y, unsigned v) {
    for (int c = 0; c < 3; ++c) C(x, y, c) = static_cast<uint8_t>(v);
  }
  int Fill() { return FillDefects(&colour, &ir, &mask, &out, &p); }
  int w, h;
  CIP_RawImg colour, ir, mask, out;
  IsdrParams p;
};

TEST(IsdrFillDefects, FilledValueIsBrightenedInTheOutputAboveSevenPercent) {
  struct Case {
    unsigned surround, written;
  };
  for (const Case c : {Case{100, 102}, Case{10, 10}, Case{250, 255}}) {
    SCOPED_TRACE(c.surround);
    Band b(30, 30, c.surround);
    b.SetPixel(15, 15, 0);
    b.M(15, 15) = 0;
    EXPECT_EQ(b.Fill(), 0);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(b.C(15, 15, ch), c.surround) << "the colour band holds the fill";
      EXPECT_EQ(b.O(15, 15, ch), c.written);
      EXPECT_EQ(b.O(14, 15, ch), c.surround) << "clean pixels are copied";
    }
    EXPECT_EQ(b.M(15, 15), 2);
  }
}

TEST(IsdrFillDefects, BandWithoutDefectsIsCopiedUnchanged) {
  Band b(64, 48, 0);
  std::mt19937 rng(3);
  for (uint32_t i = 0; i < b.colour.dwDataSize; ++i) b.colour.pImageData[i] = static_cast<uint8_t>(rng());
  for (uint32_t i = 0; i < b.ir.dwDataSize; ++i) b.ir.pImageData[i] = static_cast<uint8_t>(rng());
  std::vector<uint8_t> before(b.colour.pImageData, b.colour.pImageData + b.colour.dwDataSize);
  EXPECT_EQ(b.Fill(), 0);
  EXPECT_EQ(std::memcmp(b.out.pImageData, before.data(), before.size()), 0);
  EXPECT_EQ(std::memcmp(b.colour.pImageData, before.data(), before.size()), 0);
}

// The rows the fill reports as done are final: a copy of them taken at each report equals
// the output at the end, and the last report covers the band.
TEST(IsdrFillDefects, RowsReportedDoneAreNotChangedAfterwards) {
  Band b(64, 48, 0);
  std::mt19937 rng(5);
  for (uint32_t i = 0; i < b.colour.dwDataSize; ++i) b.colour.pImageData[i] = static_cast<uint8_t>(rng());
  for (uint32_t i = 0; i < b.mask.dwDataSize; ++i) b.mask.pImageData[i] = rng() % 5 == 0 ? 0 : 255;
  const size_t line = static_cast<size_t>(b.w) * 3;
  std::vector<std::vector<uint8_t>> reports;
  const IsdrRowsDone rowsDone = [&](int rows) {
    reports.emplace_back(b.out.pImageData, b.out.pImageData + static_cast<size_t>(rows) * line);
  };
  std::vector<uint8_t> before(b.colour.pImageData, b.colour.pImageData + b.colour.dwDataSize);
  EXPECT_EQ(FillDefects(&b.colour, &b.ir, &b.mask, &b.out, &b.p, rowsDone), 0);
  EXPECT_NE(std::memcmp(b.out.pImageData, before.data(), before.size()), 0) << "defects were filled";
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().size(), static_cast<size_t>(b.h) * line);
  for (size_t k = 0; k < reports.size(); ++k) {
    SCOPED_TRACE(reports[k].size() / line);
    if (k > 0) {
      EXPECT_GE(reports[k].size(), reports[k - 1].size());
    }
    EXPECT_EQ(std::memcmp(reports[k].data(), b.out.pImageData, reports[k].size()), 0);
  }
}

TEST(IsdrFillDefects, RunReachingTheAreaEdgeIsFilledToTheLastColumn) {
  // 40 columns, radius 0: the scan covers columns 2 .. 37. A run starting at 30 goes on to
  // column 39; a run that starts at 38 is never reached; the top rows are never filled.
  Band b(40, 40, 100);
  for (int x = 30; x < 40; ++x) {
    b.SetPixel(x, 20, 0);
    b.M(x, 20) = 0;
  }
  b.M(38, 25) = 0;
  b.M(39, 25) = 0;
  b.M(10, 1) = 0;
  b.Fill();
  for (int x = 30; x < 40; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(b.M(x, 20), 2);
    EXPECT_EQ(b.O(x, 20, 0), 102);
  }
  EXPECT_EQ(b.M(38, 25), 0);
  EXPECT_EQ(b.M(39, 25), 0);
  EXPECT_EQ(b.M(10, 1), 0);
}

TEST(IsdrFillDefects, DefectInAVerticalLineIsFilledAlongTheLine) {
  // Column 20 is a line of 200 between a field of 50 on the left and 120 on the right.
  Band b(41, 41, 50);
  for (int y = 0; y < 41; ++y) {
    for (int x = 21; x < 41; ++x) b.SetPixel(x, y, 120);
    b.SetPixel(20, y, 200);
  }
  b.SetPixel(20, 20, 0);
  b.M(20, 20) = 0;
  b.I(20, 20) = 10;  // dark in infrared: the direction is analysed
  b.Fill();
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(b.C(20, 20, ch), 200);
    EXPECT_EQ(b.O(20, 20, ch), 205);
  }
}

TEST(IsdrFillDefects, SixteenBitTwoSamplePixelsWriteBrightnessAndSharedColour) {
  // Pairs of (colour, brightness) samples; the defect pixel 11 shares its colour samples
  // with pixel 10.
  const int w = 24, h = 24;
  CIP_RawImg colour, ir, mask, out;
  colour.Allocate("c.raw", 16, 2, w, h, 1200);
  ir.Allocate("ir.raw", 16, 1, w, h, 1200);
  mask.Allocate("m.raw", 16, 1, w, h, 1200);
  out.Allocate("o.raw", 16, 2, w, h, 1200);
  uint16_t *c = reinterpret_cast<uint16_t *>(colour.pImageData);
  for (int i = 0; i < w * h * 2; ++i) c[i] = static_cast<uint16_t>(i % 2 ? 40000 : 20000);
  for (int i = 0; i < w * h; ++i) {
    reinterpret_cast<uint16_t *>(ir.pImageData)[i] = 60000;
    reinterpret_cast<uint16_t *>(mask.pImageData)[i] = 65535;
  }
  const size_t pixel = 12 * w + 11;
  c[pixel * 2 + 1] = 0;
  reinterpret_cast<uint16_t *>(mask.pImageData)[pixel] = 0;
  IsdrParams p;
  p.iDpi = 1200;
  p.iIrLevel = 30000;
  p.rtWork = IPRect{0, 0, w, h};
  FillDefects(&colour, &ir, &mask, &out, &p);
  const uint16_t *o = reinterpret_cast<const uint16_t *>(out.pImageData);
  EXPECT_EQ(o[pixel * 2 + 1], 40000 + 40000 * 20 / 1000);
  EXPECT_EQ(o[pixel * 2 - 2], 20000 + 20000 * 20 / 1000) << "the shared colour sample before the pair";
  EXPECT_EQ(o[pixel * 2], 20000 + 20000 * 20 / 1000);
  EXPECT_EQ(o[pixel * 2 + 2], 20000) << "the next pair is not touched";
  EXPECT_EQ(reinterpret_cast<uint16_t *>(mask.pImageData)[pixel], 2);
}

TEST(IsdrMarkFilled, SetsTwoExceptAtIndexZero) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  uint16_t words[4] = {0, 0, 0, 0};
  EXPECT_EQ(MarkFilled(8, bytes, nullptr, 0), 2);
  EXPECT_EQ(bytes[0], 0);
  MarkFilled(8, bytes, nullptr, 3);
  EXPECT_EQ(bytes[3], 2);
  MarkFilled(16, nullptr, words, 2);
  EXPECT_EQ(words[2], 2);
}

}  // namespace
