// The median despeckle and the uniform-colour filters on small fields that show each rule.
#include "ipfilters.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "ipcore.h"
#include "ipmediannet.h"

namespace {

// ---- MedianDespeckle ----

struct Free {
  // The filter hands its result over as a buffer to be released with free. A deleter is needed in
  // any case, as a unique_ptr to void has no usable default.
  void operator()(void *p) const { std::free(p); }
};

// Runs the filter on a packed image, 8 or 16 bits a sample according to T, and returns a copy of
// the result. With network false the window levels come from the histograms and not from the
// selection network.
template <typename T>
std::vector<T> Despeckle(const std::vector<T> &in, int width, int height, int channels, int c = 5,
                         bool network = true) {
  MedianDespeckleImage im;
  im.iWidth = width;
  im.iHeight = height;
  im.iChannels = channels;
  im.iBits = sizeof(T) * 8;
  // Sets the pointer that matches the sample type. It must be if constexpr, because the branch for
  // the other type would not compile.
  if constexpr (sizeof(T) == 1)
    im.pData8 = in.data();
  else
    im.pData16 = in.data();
  MedianDespeckle filter;
  filter.Init(im, c);
  filter.SetRankNetwork(network);
  uint8_t *out8 = nullptr;
  uint16_t *out16 = nullptr;
  EXPECT_EQ(filter.Run(&out8, &out16), 1);
  // Takes ownership before anything else can return, so the buffer is released once its samples
  // are copied.
  std::unique_ptr<void, Free> owned(sizeof(T) == 1 ? static_cast<void *>(out8) : static_cast<void *>(out16));
  // Run must leave the output of the other bit depth null, since a caller tells by the pointers
  // which one to read and free.
  EXPECT_EQ(sizeof(T) == 1 ? out16 : static_cast<void *>(out8), nullptr);
  const T *result = static_cast<const T *>(owned.get());
  // The result has the layout and size of the input, with no padding at the row ends.
  return std::vector<T>(result, result + in.size());
}

TEST(MedianDespeckle, RanksOfTheFiveByFiveWindow) {
  MedianDespeckle f;
  // The ranks follow from the window size alone, so an empty image will do. Counted from 1, the
  // median of 25 samples is the 13th, and the band kept around it reaches two ranks to each side.
  f.Init(MedianDespeckleImage{}, 5);
  EXPECT_EQ(f.LowRank(), 11);
  EXPECT_EQ(f.MedianRank(), 13);
  EXPECT_EQ(f.HighRank(), 15);
}

// The values are unsigned so that one table serves both bit depths; bits selects the sample type.
struct SpeckCase {
  const char *name;
  int bits;
  unsigned field, speck, expect;
};

class MedianSpeckTest : public ::testing::TestWithParam<SpeckCase> {};

TEST_P(MedianSpeckTest, LoneSampleInAFlatField) {
  const SpeckCase &p = GetParam();
  // In a 9 x 9 image the centre is four pixels from each edge, well inside the area that is
  // filtered. The offset is (4 x 9 + 4) x 3 + 1 = 121.
  const int w = 9, h = 9, centre = (4 * w + 4) * 3 + 1;  // green of the centre pixel
  std::vector<unsigned> samples(w * h * 3, p.field);
  samples[centre] = p.speck;
  std::vector<unsigned> out;
  if (p.bits == 8) {
    std::vector<uint8_t> in(samples.begin(), samples.end());
    std::vector<uint8_t> r = Despeckle(in, w, h, 3);
    out.assign(r.begin(), r.end());
  } else {
    std::vector<uint16_t> in(samples.begin(), samples.end());
    std::vector<uint16_t> r = Despeckle(in, w, h, 3);
    out.assign(r.begin(), r.end());
  }
  EXPECT_EQ(out[centre], p.expect);
  // With the expected value put into the input, one comparison covers the neighbours and the other
  // two channels as well.
  samples[centre] = p.expect;
  EXPECT_EQ(out, samples);  // nothing else changes
}

// An outlier is replaced by the mean of itself and the median, rounded down: (255 + 100) / 2 =
// 177, (0 + 100) / 2 = 50, and 0x6410 against 0x6400 gives 0x6408.
INSTANTIATE_TEST_SUITE_P(
    Cases, MedianSpeckTest,
    ::testing::Values(SpeckCase{"HotPixelMeetsTheMedianHalfWay", 8, 100, 255, 177},
                      SpeckCase{"DarkPixel", 8, 100, 0, 50},
                      // Inside the high level's 256-wide bin, above its lower edge: an outlier.
                      SpeckCase{"SixteenBitAboveTheBinEdge", 16, 0x6400, 0x6410, 0x6408},
                      SpeckCase{"SixteenBitBelowTheBin", 16, 0x6400, 0x63FE, 0x63FF},
                      SpeckCase{"SixteenBitOnTheBinEdge", 16, 0x6400, 0x6400, 0x6400}),
    [](const auto &info) { return std::string(info.param.name); });

// The 5 x 5 window needs two pixels on each side, so in an 8 x 7 image columns 2 to 5 and rows 2
// to 4 are filtered. Four specks lie just outside that area, at a corner and near three edges, and
// must come through untouched.
TEST(MedianDespeckle, OuterRowsAndColumnsAreCopied) {
  const int w = 8, h = 7;
  std::vector<uint8_t> in(w * h * 3, 100);
  auto at = [&](int x, int y, int k) -> uint8_t & { return in[(y * w + x) * 3 + k]; };
  at(0, 0, 0) = 255;
  at(1, 4, 1) = 255;
  at(6, 3, 2) = 0;
  at(4, 5, 0) = 0;
  at(3, 2, 0) = 255;  // inside: filtered
  std::vector<uint8_t> expect = in;
  // The speck at column 3, row 2 meets the median half way: (255 + 100) / 2 = 177.
  expect[(2 * w + 3) * 3] = 177;
  EXPECT_EQ(Despeckle(in, w, h, 3), expect);
}

// A window centred on the line holds five samples of 200 and twenty of 100, so the line ranks 21
// to 25, beyond the high rank of 15. It must be kept all the same, while a lone speck is pulled
// towards the median.
TEST(MedianDespeckle, ThinVerticalLineKeepsItsValue) {
  const int w = 11, h = 9;
  std::vector<uint8_t> in(w * h * 3, 100);
  for (int y = 0; y < h; ++y)
    for (int k = 0; k < 3; ++k) in[(y * w + 5) * 3 + k] = 200;
  EXPECT_EQ(Despeckle(in, w, h, 3), in);
}

TEST(MedianDespeckle, SampleInsideTheRankBandIsKept) {
  // One channel, 5 x 5: the centre 120 is the median (rank 13), then 90 (rank 10).
  std::vector<uint8_t> in(25);
  // Gives 0, 10, 20 up to 240, so a sample's index plus one is its rank. A 5 x 5 image has a
  // single filtered sample, index 12.
  std::iota(in.begin(), in.end(), 0);
  for (uint8_t &v : in) v = static_cast<uint8_t>(v * 10);
  EXPECT_EQ(Despeckle(in, 5, 5, 1), in);
  std::swap(in[12], in[9]);  // centre 90, rank 10, below the low rank 11: changed
  std::vector<uint8_t> out = Despeckle(in, 5, 5, 1);
  EXPECT_NE(out[12], 90);
  // Put back so that the last comparison shows the other 24 samples unchanged.
  out[12] = 90;
  EXPECT_EQ(out, in);
}

TEST(MedianDespeckle, ParallelBandsEqualOneThread) {
  const int w = 257, h = 301;
  std::mt19937 rng(7);
  std::vector<uint16_t> in(w * h * 3);
  // Noise makes nearly every window differ, so a band that starts on the wrong row would show.
  for (uint16_t &v : in) v = static_cast<uint16_t>(rng());
  std::vector<uint8_t> in8(in.begin(), in.end());
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  std::vector<uint16_t> single = Despeckle(in, w, h, 3);
  std::vector<uint8_t> single8 = Despeckle(in8, w, h, 3);
  // At least four threads, so that the parallel path is asked for even where the default is one.
  cv::setNumThreads(std::max(threads, 4));
  EXPECT_EQ(Despeckle(in, w, h, 3), single);
  EXPECT_EQ(Despeckle(in8, w, h, 3), single8);
  // The thread count is global to OpenCV and would carry over into later tests.
  cv::setNumThreads(threads);
  // Guards the comparison: a filter that returned its input would also agree with itself.
  EXPECT_NE(single, in);
}

// The 5 x 5 window's selection network gives the histograms' levels, sample for sample.
TEST(MedianDespeckle, RankNetworkEqualsTheHistograms) {
  // A fixed seed keeps a failure repeatable.
  std::mt19937 rng(5);
  struct Shape {
    int width, height, channels;
  };
  // Different widths and channel counts vary how many samples are left at the end of a row, and
  // the lowest image, six rows, has just two filtered rows.
  for (Shape s : {Shape{10, 7, 3}, Shape{9, 9, 3}, Shape{23, 11, 1}, Shape{67, 19, 3}, Shape{40, 12, 4},
                  Shape{41, 8, 1}, Shape{16, 6, 3}}) {
    const size_t n = static_cast<size_t>(s.width) * s.height * s.channels;
    for (int pattern = 0; pattern < 3; ++pattern) {
      std::vector<uint16_t> in(n);
      for (size_t i = 0; i < n; ++i) {
        const unsigned r = rng();
        // Pattern 1 is a flat 0x4000 with about one sample in seven raised. Pattern 2 runs from
        // 0x6380 to 0x647F, on both sides of the bin edge at 0x6400, where a level found by bins
        // could differ from one found by sorting.
        in[i] = pattern == 0   ? static_cast<uint16_t>(r)                                       // noise
                : pattern == 1 ? static_cast<uint16_t>(0x4000 + (r % 7 == 0 ? r % 0x3000 : 0))  // specks
                               : static_cast<uint16_t>(0x6380 + r % 0x100);  // one bin edge
      }
      std::vector<uint8_t> in8(n);
      // Pattern 2 uses the low byte, as its high byte takes just two values, 0x63 and 0x64.
      for (size_t i = 0; i < n; ++i) in8[i] = static_cast<uint8_t>(pattern == 2 ? in[i] : in[i] >> 8);
      SCOPED_TRACE(::testing::Message()
                   << s.width << "x" << s.height << "x" << s.channels << " #" << pattern);
      EXPECT_EQ(Despeckle(in, s.width, s.height, s.channels, 5, true),
                Despeckle(in, s.width, s.height, s.channels, 5, false));
      EXPECT_EQ(Despeckle(in8, s.width, s.height, s.channels, 5, true),
                Despeckle(in8, s.width, s.height, s.channels, 5, false));
    }
  }
}

// The network rows of each instruction set the processor has give the rows the processor
// runs (checked against the histograms above), sample for sample.
TEST(MedianDespeckle, EveryInstructionSetGivesTheSameRows) {
  std::mt19937 rng(9);
  struct Shape {
    int width, height, channels;
  };
  for (Shape s : {Shape{67, 19, 3}, Shape{41, 8, 1}, Shape{40, 12, 4}, Shape{300, 9, 3}}) {
    const size_t n = static_cast<size_t>(s.width) * s.height * s.channels;
    std::vector<uint16_t> in(n);
    for (uint16_t &v : in) {
      const unsigned r = rng();
      // About one sample in five is free noise and the rest lie in 0x4000 to 0x47FF, so there are
      // outliers to change and a field to compare them with.
      v = static_cast<uint16_t>(r % 5 == 0 ? r : 0x4000 + r % 0x800);
    }
    std::vector<uint8_t> in8(n);
    // A shift by 6 spreads the field over 32 levels; a shift by 8 would leave eight.
    for (size_t i = 0; i < n; ++i) in8[i] = static_cast<uint8_t>(in[i] >> 6);
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << "x" << s.channels);
    // The output starts as a copy of the input, so samples that a row function does not write
    // compare equal. Rows 2 up to height - 2 leave out the two outer rows at top and bottom.
    auto rows = [&](auto run, const auto &input) {
      auto out = input;
      run(input.data(), out.data(), s.width, s.channels, 2, s.height - 2);
      return out;
    };
    using R8 = void (*)(const uint8_t *, uint8_t *, int, int, int, int);
    using R16 = void (*)(const uint16_t *, uint16_t *, int, int, int, int);
    // The row functions are overloaded by sample type, and the cast picks one to pass to the
    // lambda.
    const auto dispatched8 = rows(static_cast<R8>(DespeckleNetworkRows), in8);
    const auto dispatched16 = rows(static_cast<R16>(DespeckleNetworkRows), in);
    EXPECT_EQ(rows(static_cast<R8>(despeckle_baseline::Rows), in8), dispatched8);
    EXPECT_EQ(rows(static_cast<R16>(despeckle_baseline::Rows), in), dispatched16);
    // Calling these rows on a processor without both extensions would stop the test with an
    // illegal instruction, so there they are skipped.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
      EXPECT_EQ(rows(static_cast<R8>(despeckle_avx2::Rows), in8), dispatched8);
      EXPECT_EQ(rows(static_cast<R16>(despeckle_avx2::Rows), in), dispatched16);
    }
    // Shows that the rows did change something, as equal results would prove little if none of
    // them wrote.
    EXPECT_NE(dispatched16, in);
  }
}

TEST(MedianDespeckle, UndescribedInputFails) {
  MedianDespeckle f;
  f.Init(MedianDespeckleImage{}, 5);
  // Starts as a non-null marker, which is never dereferenced, to prove that a failed Run clears
  // the pointer. Otherwise a caller could free a stale address.
  uint8_t *out8 = reinterpret_cast<uint8_t *>(1);
  uint16_t *out16 = nullptr;
  EXPECT_EQ(f.Run(&out8, &out16), 0);
  EXPECT_EQ(out8, nullptr);
}

// ---- TavroUniformColor ----

class UniformColorTest : public ::testing::Test {
 protected:
  // The width and bit depth live in the shared IPCore state, which other tests use too; TearDown
  // puts them back.
  void SetUp() override {
    savedWidth_ = *IPCore().imageWidth;
    savedBits_ = *IPCore().imageBits;
  }
  void TearDown() override {
    *IPCore().imageWidth = savedWidth_;
    *IPCore().imageBits = savedBits_;
  }
  // The filter takes the line width and bit depth from IPCore and not from its arguments. The
  // tests that run Process call this before Init; keep that order in new ones.
  void Geometry(int width, int bits) {
    *IPCore().imageWidth = width;
    *IPCore().imageBits = bits;
  }
  int savedWidth_ = 0, savedBits_ = 8;
};

TEST_F(UniformColorTest, SimilarFieldGivesTheFiveByFiveMean) {
  const int w = 12, n = 12;
  Geometry(w, 8);
  std::vector<uint8_t> strip(w * n * 3);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) strip[(y * w + x) * 3 + k] = static_cast<uint8_t>(99 + (x + 2 * y + k) % 3);
  // Under Init a level of 100 accepts 99 to 101, which is the whole field, so none of the 25
  // samples is left out of the mean.
  for (int k = 0; k < 3; ++k) strip[(6 * w + 6) * 3 + k] = 100;
  std::vector<uint8_t> in = strip;
  TavroUniformColor f;
  f.Init();
  ASSERT_TRUE(f.Process(n, strip.data()));
  for (int k = 0; k < 3; ++k) {
    int sum = 0;
    for (int y = 4; y <= 8; ++y)
      for (int x = 4; x <= 8; ++x) sum += in[(y * w + x) * 3 + k];
    // The sum is divided as an integer, so the mean is rounded down.
    EXPECT_EQ(strip[(6 * w + 6) * 3 + k], sum / 25) << k;
  }
}

// Checks that the level of a sample chooses its window: 7 x 7 for level 5 and 3 x 3 for level 250.
TEST_F(UniformColorTest, AlternateWindowsFollowTheLevelBand) {
  // 16 bits: levels are high bytes, means use full samples. Columns x - 3 and x + 3 carry
  // the same level with a larger low byte, so only a 7 x 7 window sees them.
  struct Case {
    int level;
    unsigned expect;
  };
  // At level 5 the window holds two marked columns of seven, 14 samples of 0x05FF among 35 of
  // 0x0500: 66290 / 49 = 1352. At level 250 the marked columns are out of reach and the mean stays
  // 0xFA00.
  for (Case c : {Case{5, (35u * 0x0500 + 14u * 0x05FF) / 49}, Case{250, 0xFA00}}) {
    const int w = 15, n = 15, cx = 7, cy = 7;
    Geometry(w, 16);
    std::vector<uint16_t> strip(w * n * 3);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < w; ++x)
        strip[(y * w + x) * 3] = static_cast<uint16_t>((c.level << 8) | (std::abs(x - cx) == 3 ? 0xFF : 0));
    TavroUniformColor f;
    f.Init();
    f.InitAlternate(100);
    f.Process(n, strip.data());
    EXPECT_EQ(strip[(cy * w + cx) * 3], c.expect) << c.level;
  }
}

TEST_F(UniformColorTest, RangesBlendTowardsTheNeighbouringBands) {
  TavroUniformColor f;
  f.Init();
  // Without InitAlternate the tolerance here is one level to each side, cut off at 0 and 255.
  EXPECT_EQ(f.RangeLow(0, 100), 99);
  EXPECT_EQ(f.RangeHigh(0, 100), 101);
  EXPECT_EQ(f.RangeLow(0, 0), 0);  // clamped
  EXPECT_EQ(f.RangeHigh(2, 255), 255);
  f.InitAlternate(100);
  struct Case {
    int channel, level, low, high;
  };
  // Channel 0, band 29-61 (centre 45, tolerance 3), between bands of tolerance 2 and 4.
  for (Case c : {Case{0, 29, 27, 31}, Case{0, 45, 42, 48}, Case{0, 61, 58, 64}, Case{0, 5, 4, 6},
                 Case{2, 250, 241, 255}}) {
    // The tolerance can be read off as half the range: 2 at level 29, 3 at 45 and 61, 1 at 5. For
    // channel 2 at 250 it is 9, and the upper end stops at 255.
    EXPECT_EQ(f.RangeLow(c.channel, c.level), c.low) << c.level;
    EXPECT_EQ(f.RangeHigh(c.channel, c.level), c.high) << c.level;
  }
  // The size is a radius: 3 stands for a 7 x 7 window and 1 for 3 x 3.
  EXPECT_EQ(f.WindowSize(0, 5), 3);
  EXPECT_EQ(f.WindowSize(0, 250), 1);
}

TEST_F(UniformColorTest, ModeFourWidensAnEmptyRangeAndStrengthIsClamped) {
  TavroUniformColor f, g;
  f.Init();
  f.InitAlternate(1);  // tolerances of a hundredth round to nothing: widened to v - 1 .. v + 1
  for (int level : {5, 100, 250}) {
    EXPECT_EQ(f.RangeLow(0, level), level - 1);
    EXPECT_EQ(f.RangeHigh(0, level), level + 1);
  }
  // Reuses the same two filters from call to call, so InitAlternate must replace the ranges and
  // not build on the earlier ones.
  auto sameRanges = [&](int a, int b) {
    f.InitAlternate(a);
    g.InitAlternate(b);
    for (int k = 0; k < 3; ++k)
      for (int v = 0; v < 256; ++v)
        if (f.RangeLow(k, v) != g.RangeLow(k, v) || f.RangeHigh(k, v) != g.RangeHigh(k, v)) return false;
    return true;
  };
  // Strengths are held to 1 up to 200: 500 acts as 200, while 0 and -7 act as 1.
  EXPECT_TRUE(sameRanges(500, 200));
  EXPECT_TRUE(sameRanges(0, 1));
  EXPECT_TRUE(sameRanges(-7, 1));
  // Two strengths inside the limits must differ, or the equalities above would mean nothing.
  EXPECT_FALSE(sameRanges(200, 100));
}

TEST_F(UniformColorTest, FirstStripSeesZerosAbove) {
  const int w = 8, n = 8;
  Geometry(w, 8);
  std::vector<uint8_t> strip(w * n * 3, 1);  // 0 is similar to 1 (range 0 .. 2)
  TavroUniformColor f;
  f.Init();
  f.Process(n, strip.data());
  // In row 0 the window takes in two rows of zeros, so away from the sides the mean is 15 / 25,
  // and in row 1 it is 20 / 25; both round down to 0. From row 2 on the window holds ones alone.
  for (int y = 0; y < n; ++y)
    for (int i = 0; i < w * 3; ++i) ASSERT_EQ(strip[y * w * 3 + i], y < 2 ? 0 : 1) << y;
  // The filter now keeps lines of this strip for the next call to Process.
  EXPECT_TRUE(f.HasHistory());
}

TEST_F(UniformColorTest, NextStripSeesTheUnfilteredLastLines) {
  // Strip 1 ends in a line with a lone 200 that the filter turns into 150; the line of 201
  // below it averages the unfiltered 200 in: (15 x 201 + 200) / 16 = 200.
  const int w = 9, n = 6, x = 4;
  Geometry(w, 8);
  std::vector<uint8_t> first(w * n * 3, 100);
  first[((n - 1) * w + x) * 3] = 200;
  std::vector<uint8_t> second(w * n * 3, 201);
  TavroUniformColor f;
  f.Init();
  f.Process(n, first.data());
  // The stored value is now 150, so the next strip can find 200 only in lines saved before
  // filtering.
  EXPECT_EQ(first[((n - 1) * w + x) * 3], 150);
  f.Process(n, second.data());
  EXPECT_EQ(second[x * 3], 200);
  // Three columns away the 5 x 5 window no longer reaches the 200, and the line keeps its value.
  EXPECT_EQ(second[(x + 3) * 3], 201);
}

TEST_F(UniformColorTest, StripShorterThanSixLinesIsLeftUnchanged) {
  const int w = 6;
  Geometry(w, 8);
  std::vector<uint8_t> strip(w * 5 * 3);
  // A steep ramp, wrapping at 256, makes any filtering of the strip visible.
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<uint8_t>(i * 37);
  std::vector<uint8_t> in = strip;
  TavroUniformColor f;
  f.Init();
  // A strip that is too short still counts as success, so the return value does not tell a caller
  // that nothing was filtered.
  EXPECT_TRUE(f.Process(5, strip.data()));
  EXPECT_EQ(strip, in);
}

TEST_F(UniformColorTest, ParallelLinesEqualOneThread) {
  const int w = 211, n = 50;
  Geometry(w, 16);
  std::mt19937 rng(3);
  std::vector<uint16_t> in(w * n * 3);
  for (uint16_t &v : in) v = static_cast<uint16_t>(0x4000 + rng() % 0x1800);
  // Sends two strips through one filter, so the lines carried from the first to the second are
  // compared as well.
  auto run = [&](int threads) {
    cv::setNumThreads(threads);
    TavroUniformColor f;
    f.Init();
    f.InitAlternate(100);
    std::vector<uint16_t> a = in, b = in;
    f.Process(n, a.data());
    f.Process(n, b.data());
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Must be read before the first run, which changes the global thread count.
  const int threads = cv::getNumThreads();
  std::vector<uint16_t> single = run(1);
  EXPECT_EQ(run(std::max(threads, 4)), single);
  cv::setNumThreads(threads);
}

}  // namespace
