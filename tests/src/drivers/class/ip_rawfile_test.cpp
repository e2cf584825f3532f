// The raw-file routines: bands, tables, crop, paste, resize, rotate, cancel and refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numeric>
#include <vector>

#include "ip_rawfile.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

// The routines take their geometry, tables and work buffer from one shared job, so each test sets
// the job before it calls them and sets it again where a call has changed the size.
class RawFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::TempFolder("rawfiles"); }
  // A work buffer lent to the job is a local vector of the test and is gone by now; the null
  // pointer keeps the job from holding on to it.
  void TearDown() override { SetRawJob(0, 0, 8, 1, 0, nullptr, 0); }
  // A file that cannot be opened gives an empty vector, so the size checks in the tests also catch
  // missing output.
  std::vector<uint8_t> Read(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  // An 8-bit RGB file whose sample (x, y, c) is (x + 3 y + 50 c) mod 256.
  std::vector<uint8_t> Ramp(int w, int h) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          v[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(x + 3 * y + 50 * c);
    return v;
  }
  std::filesystem::path dir;
};

TEST_F(RawFiles, UniformColorInBandsLeavesAShortLastBand) {
  // In bands of 100 lines, 208 lines make two full bands and a rest of 8.
  const int w = 20, h = 208;
  std::vector<uint8_t> noisy(static_cast<size_t>(w) * h * 3);
  // The remainder runs from 0 to 10, so the samples stay between 115 and 125: small variations
  // that the filter can even out.
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<uint8_t>(120 + (i * 7919 % 11) - 5);
  test::WriteBytes(dir / "in.raw", noisy);
  SetRawJob(w, h, 8, 1, 0, nullptr, 0);
  int progress = -1;
  ASSERT_TRUE(RawUniformColorFile(dir / "in.raw", dir / "out.raw", 100, &progress));
  EXPECT_EQ(progress, 100);
  const auto out = Read(dir / "out.raw");
  ASSERT_EQ(out.size(), noisy.size());
  const size_t lastBand = static_cast<size_t>(200) * w * 3;
  EXPECT_TRUE(std::equal(out.begin() + lastBand, out.end(), noisy.begin() + lastBand))
      << "8 lines: unchanged";
  EXPECT_FALSE(std::equal(out.begin(), out.begin() + lastBand, noisy.begin()))
      << "the first band is filtered";
  EXPECT_EQ(Read(dir / "in.raw"), noisy);

  CancelRawJob();
  // Reset so that the 100 checked below comes from the cancelled run. Progress ends at 100 there
  // too, so only the return value tells success from cancelling.
  progress = -1;
  EXPECT_FALSE(RawUniformColorFile(dir / "in.raw", dir / "cancelled.raw", 100, &progress));
  EXPECT_EQ(progress, 100);
  EXPECT_FALSE(std::filesystem::exists(dir / "cancelled.raw"));
  // The two entries are in.raw and out.raw; a temporary left behind would be a third.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2) << "no temporary left";
}

TEST_F(RawFiles, CropPasteResizeRotate) {
  const int w = 10, h = 6;
  const auto ramp = Ramp(w, h);
  test::WriteBytes(dir / "in.raw", ramp);
  SetRawJob(w, h, 8, 1, 0, nullptr, 0);
  // Crop counts the right and bottom edges as inside, so columns 5 to 4 give a width of 4 - 5 + 1
  // = 0.
  EXPECT_FALSE(CropRawFile(dir / "in.raw", dir / "c.raw", Rect{5, 2, 4, 3}, 3)) << "empty rectangle";
  ASSERT_TRUE(CropRawFile(dir / "in.raw", dir / "c.raw", Rect{6, 1, 40, 3}, 3));
  EXPECT_EQ(RawJob().width, 4) << "clipped at the last column";
  EXPECT_EQ(RawJob().height, 3);
  const auto crop = Read(dir / "c.raw");
  ASSERT_EQ(crop.size(), 4u * 3 * 3);
  EXPECT_EQ(crop[0], ramp[(1 * w + 6) * 3]);
  EXPECT_EQ(crop.back(), ramp[(3 * w + 9) * 3 + 2]);

  SetRawJob(w, h, 8, 1, 0, nullptr, 0);
  test::WriteBytes(dir / "patch.raw", std::vector<uint8_t>(2 * 2 * 3, 255));
  ASSERT_TRUE(PasteRawFile(dir / "in.raw", dir / "patch.raw", Rect{3, 1, 5, 3}));
  const auto pasted = Read(dir / "in.raw");
  EXPECT_EQ(pasted[(1 * w + 3) * 3], 255);
  EXPECT_EQ(pasted[(2 * w + 4) * 3 + 2], 255);
  EXPECT_EQ(pasted[(2 * w + 5) * 3], ramp[(2 * w + 5) * 3]);
  // Column 10 would lie beyond the last column, 9. Paste refuses such a rectangle where crop would
  // clip it.
  EXPECT_FALSE(PasteRawFile(dir / "in.raw", dir / "patch.raw", Rect{9, 1, 11, 3})) << "outside the target";
  // The paste changed in.raw, and the rotation below is compared with the plain ramp.
  test::WriteBytes(dir / "in.raw", ramp);

  SetRawJob(w, h, 8, 1, 0, nullptr, 0);
  ASSERT_TRUE(RotateRawFile(dir / "in.raw", dir / "r.raw", nullptr));
  // A quarter turn to the left swaps the sides: 10 lines of 6 pixels, hence the line length h in
  // the output index below.
  const auto rot = Read(dir / "r.raw");
  ASSERT_EQ(rot.size(), ramp.size());
  // Output line k is input column w - 1 - k from top to bottom.
  for (int k = 0; k < w; ++k)
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(rot[(static_cast<size_t>(k) * h + y) * 3 + 1], ramp[(y * w + w - 1 - k) * 3 + 1]);

  // 101 x 101 at 0.5: 50 x 50, every second pixel.
  const auto big = Ramp(101, 101);
  test::WriteBytes(dir / "big.raw", big);
  SetRawJob(101, 101, 8, 1, 0, nullptr, 0);
  // 101 x 0.001 is cut to 0 pixels, and a result without pixels is refused.
  EXPECT_FALSE(ResizeRawFile(dir / "big.raw", dir / "s.raw", 0.001, 3)) << "no pixel";
  ASSERT_TRUE(ResizeRawFile(dir / "big.raw", dir / "s.raw", 0.5, 3));
  EXPECT_EQ(RawJob().width, 50);
  const auto small = Read(dir / "s.raw");
  ASSERT_EQ(small.size(), 50u * 50 * 3);
  EXPECT_EQ(small[(10 * 50 + 7) * 3], big[(20 * 101 + 14) * 3]);
  EXPECT_EQ(small[(49 * 50 + 49) * 3 + 2], big[(98 * 101 + 98) * 3 + 2]);
}

// The resize against the rule written out pixel by pixel, on every sample size, one and
// three channels, shrinking and enlarging by steps that are not whole, through the lent work
// buffer and through a buffer of the routine's own.
TEST_F(RawFiles, ResizeTakesTheNearestSourcePixel) {
  struct Case {
    const char *name;
    int w, h, bits, channels;
    double scale;
    bool lent;
  };
  const Case cases[] = {
      {"half 8-bit RGB", 101, 101, 8, 3, 0.5, false},
      {"half 8-bit RGB lent", 101, 101, 8, 3, 0.5, true},
      {"third 16-bit RGB", 257, 31, 16, 3, 0.37, false},
      {"third 16-bit RGB lent", 257, 31, 16, 3, 0.37, true},
      {"enlarged 16-bit RGB", 33, 17, 16, 3, 2.6, false},
      {"enlarged 8-bit grey lent", 33, 17, 8, 1, 1.5, true},
      {"16-bit grey", 640, 9, 16, 1, 0.75, false},
      {"one pixel enlarged", 1, 1, 16, 3, 3.0, false},
      {"one output line of 8-bit RGB", 500, 10, 8, 3, 0.1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t pixel = static_cast<size_t>(c.channels) * (c.bits / 8), line = pixel * c.w;
    std::vector<uint8_t> in(line * c.h);
    // Bits taken from the middle of a large product make neighbouring bytes differ irregularly, so
    // a sample fetched from the wrong place is likely to show.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    test::WriteBytes(dir / "in.raw", in);
    std::vector<uint8_t> work(c.lent ? in.size() : 0);
    // Without a lent buffer the job gets a null pointer and size 0, and the routine has to provide
    // its own.
    SetRawJob(c.w, c.h, c.bits, 1, 0, c.lent ? work.data() : nullptr, work.size());
    ASSERT_TRUE(ResizeRawFile(dir / "in.raw", dir / "out.raw", c.scale, c.channels));
    const int w2 = static_cast<int>(c.w * c.scale), h2 = static_cast<int>(c.h * c.scale);
    EXPECT_EQ(RawJob().width, w2);
    EXPECT_EQ(RawJob().height, h2);
    // Steps are 16.16 fixed point, rounded down, and have to be formed exactly like this to pick
    // the same pixels. Rounding down also keeps the last position inside the source: for 33 pixels
    // enlarged to 85 the step is 25443, and 84 x 25443 >> 16 = 32, the last column.
    const uint64_t stepX = (static_cast<uint64_t>(c.w) << 16) / w2,
                   stepY = (static_cast<uint64_t>(c.h) << 16) / h2;
    std::vector<uint8_t> want;
    for (int i = 0; i < h2; ++i)
      for (int j = 0; j < w2; ++j) {
        // The shift comes before the multiplication by line or pixel size, so the address falls on
        // the start of a whole pixel.
        const uint8_t *src = in.data() + ((i * stepY) >> 16) * line + ((j * stepX) >> 16) * pixel;
        want.insert(want.end(), src, src + pixel);
      }
    EXPECT_EQ(Read(dir / "out.raw"), want);
    EXPECT_EQ(Read(dir / "in.raw"), in) << "the input is left as it was";
  }
  // 299 bytes where 10 x 10 x 3 = 300 are needed: one missing byte is enough for a refusal, and no
  // output file may appear.
  test::WriteBytes(dir / "short.raw", std::vector<uint8_t>(10 * 10 * 3 - 1));
  SetRawJob(10, 10, 8, 1, 0, nullptr, 0);
  EXPECT_FALSE(ResizeRawFile(dir / "short.raw", dir / "x.raw", 0.5, 3)) << "shorter than its geometry";
  EXPECT_FALSE(std::filesystem::exists(dir / "x.raw"));
}

TEST_F(RawFiles, TablesAndRefusals) {
  const int w = 4, h = 3;
  SetRawJob(w, h, 8, 1, 0, nullptr, 0);
  // A reference into the job, so filling it sets the tables the calls below use: 65536 entries per
  // channel, one channel after the other.
  auto &lut = RawJob().lut;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 65536; ++i) lut[c * 65536 + i] = static_cast<uint16_t>(65535 - i);
  ASSERT_TRUE(SaveLutFile(dir / "t.lut"));
  // Each channel takes 65536 entries of 2 bytes, which is 0x20000 bytes, with no header.
  EXPECT_EQ(std::filesystem::file_size(dir / "t.lut"), 3u * 0x20000);
  const auto ramp = Ramp(w, h);
  test::WriteBytes(dir / "in.raw", ramp);
  ASSERT_TRUE(ApplyLutFile(dir / "in.raw", dir / "a.raw"));
  // Sample 4 is green at column 1, value 51. The job's table is indexed by the sample itself:
  // entry 51 is 65484, or 0xFFCC, with low byte 204.
  EXPECT_EQ(Read(dir / "a.raw")[4], static_cast<uint8_t>((65535 - ramp[4]) & 0xFF))
      << "low byte of the entry";
  // With the job's tables cleared, the right result below can only come from the file.
  std::fill(lut.begin(), lut.end(), 0);
  ASSERT_TRUE(ApplyLutFileFrom(dir / "t.lut", dir / "in.raw", dir / "b.raw"));
  // Here the sample is first widened to 16 bits: 51 x 256 = 13056, the entry is 52479, and the
  // division gives 204 again.
  EXPECT_EQ(Read(dir / "b.raw")[4], (65535 - ramp[4] * 256) / 256) << "entry at v x 256, divided by 256";

  test::WriteBytes(dir / "short.raw", std::vector<uint8_t>(ramp.size() - 1));
  EXPECT_FALSE(ApplyLutFile(dir / "short.raw", dir / "x.raw"));
  EXPECT_FALSE(CropRawFile(dir / "short.raw", dir / "x.raw", Rect{0, 0, 1, 1}, 3));
  EXPECT_FALSE(RotateRawFile(dir / "short.raw", dir / "x.raw", nullptr));
  EXPECT_FALSE(RawAutoLevelFile(dir / "missing.raw", dir / "x.raw", Rect{0, 0, w, h}));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.raw"));

  int32_t bounds[7];
  EXPECT_FALSE(RawImageBoundsFile(bounds, dir / "missing.raw"));
  // Even on failure the bounds are filled in, with the whole frame as inclusive edges, 0, 0, 3, 2,
  // followed by 0, 1, 2.
  const int32_t fallback[7] = {0, 0, w - 1, h - 1, 0, 1, 2};
  EXPECT_TRUE(std::equal(bounds, bounds + 7, fallback));
}

TEST_F(RawFiles, EngineRoutinesOnAFile) {
  const int w = 64, h = 48;
  std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        img[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(60 + x + c * 10);
  test::WriteBytes(dir / "in.raw", img);
  std::vector<uint8_t> work(img.size());
  SetRawJob(w, h, 8, 0, 0, work.data(), work.size());
  RawJob().engine.dataFolder = dir;
  ASSERT_TRUE(RawAutoLevelFile(dir / "in.raw", dir / "lev.raw", Rect{0, 0, w, h}));
  const auto lev = Read(dir / "lev.raw");
  // Red here is 65 and blue below is 140, neither the extreme of its channel (60 and 143), yet
  // they reach 0 and 255: levelling clips a little at both ends.
  EXPECT_EQ(lev[(10 * w + 5) * 3], 0);
  EXPECT_EQ(lev[(10 * w + 60) * 3 + 2], 255);
  EXPECT_EQ(Read(dir / "in.raw"), img) << "the input never changes";
  // The exposures are both input and result: the routine starts from the values in the job and
  // writes the new ones back there. Red peaks at 60 + 63 = 123, so its exposure has to rise.
  RawJob().exposures[0] = RawJob().exposures[1] = RawJob().exposures[2] = 100;
  ASSERT_TRUE(RawAutoExposureFile(dir / "in.raw", Rect{0, 0, w, h}));
  EXPECT_GT(RawJob().exposures[0], 100);
}

}  // namespace
}  // namespace tavro::drvimg
