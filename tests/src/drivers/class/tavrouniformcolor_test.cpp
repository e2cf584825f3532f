// Uniform colour correction: ranges, presets and the strip filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tavrouniformcolor.h"

namespace tavro::drvimg {
namespace {

// These tests check a colour filter that builds tables for each channel from presets and a
// strength, then smooths image strips in place. The first test reads the tables; the later ones
// filter flat, noisy and hard-edged strips, and compare the filter with a slow version written
// from its definition. The filter object keeps the last unfiltered lines of a strip as the lines
// above the next one. The order of Process calls on one object therefore matters, and a test that
// needs a first strip takes a new object.
TEST(UniformColor, RangesAndWindows) {
  TavroUniformColor u;
  ASSERT_TRUE(u.LoadPreset(3, 3, 3, 100));
  const auto &red = u.ChannelTables(0);
  EXPECT_EQ(red.levelWindow[30], 6);
  // The table entry is turned into a radius with integer division: (6 + 3) / 2 = 4, so the window
  // spans 4 + 1 + 4 = 9 samples each way.
  EXPECT_EQ((red.levelWindow[30] + 3) / 2, 4) << "a 9 x 9 window";
  // Level 30 accepts neighbours 16 levels to either side, 14 to 46.
  EXPECT_EQ(red.rangeLow[30], 14);
  EXPECT_EQ(red.rangeHigh[30], 46);
  EXPECT_EQ(red.bandStart[1], 45);
  EXPECT_EQ(red.bandEnd[5], 255);
  EXPECT_EQ(red.rangeHigh[250], 253) << "band 5: d = 3";
  EXPECT_EQ(red.rangeHigh[255], 255) << "clipped";

  // Strength is clamped to 1..200.
  const struct { int a, b; } same[] = {{0, 1}, {500, 200}, {-20, 1}};
  // Two objects loaded with the raw and the clamped strength must give identical ranges, for
  // example 500 and 200.
  for (const auto &s : same) {
    TavroUniformColor x, y;
    x.LoadPreset(2, 1, 0, s.a);
    y.LoadPreset(2, 1, 0, s.b);
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 256; ++k) {
        ASSERT_EQ(x.ChannelTables(c).rangeLow[k], y.ChannelTables(c).rangeLow[k]) << s.a << " level " << k;
        ASSERT_EQ(x.ChannelTables(c).rangeHigh[k], y.ChannelTables(c).rangeHigh[k]) << s.a << " level " << k;
      }
  }
  // Defaults and mode 4's widening of an empty range.
  TavroUniformColor d;
  EXPECT_EQ(d.ChannelTables(1).bandEnd[0], 159);
  EXPECT_EQ(d.ChannelTables(2).levelWindow[0], 1);
  TavroUniformColor m4;
  m4.LoadPreset(4, 4, 4, 1);  // d x 0.01 rounds to 0 everywhere
  // Mode 4 opens an empty range by one level to each side, while mode 3 below keeps it at the
  // level itself.
  EXPECT_EQ(m4.ChannelTables(0).rangeLow[100], 99);
  EXPECT_EQ(m4.ChannelTables(0).rangeHigh[100], 101);
  TavroUniformColor m3;
  m3.LoadPreset(3, 3, 3, 1);
  EXPECT_EQ(m3.ChannelTables(0).rangeLow[100], 100);
  // Bands 1 to 4 move linearly towards the neighbouring band's deviation.
  const auto &g = u.ChannelTables(1);
  const int mid = (g.bandStart[2] + g.bandEnd[2]) / 2;
  // The full deviation of band 2 applies at its middle. By the band's end it has moved towards the
  // next band's value, hence the 8 to 10 below.
  EXPECT_EQ(g.rangeHigh[mid] - mid, 10);
  EXPECT_LE(g.rangeHigh[g.bandEnd[2]] - g.bandEnd[2], 10);
  EXPECT_GE(g.rangeHigh[g.bandEnd[2]] - g.bandEnd[2], 8);
}

// Samples spread evenly over base - amplitude to base + amplitude, which must fit T because the
// cast does not clamp. The fixed seed repeats the same noise on each run.
template <typename T>
std::vector<T> Noisy(int w, int h, int ch, int base, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<T> v(static_cast<size_t>(w) * h * ch);
  for (auto &s : v) s = static_cast<T>(base + d(rng));
  return v;
}

TEST(UniformColor, StripCases) {
  for (int bits : {8, 16}) {
    // The scale lifts an 8-bit level into the high byte of a 16-bit sample: 128 * 256 = 32768,
    // whose high byte is 128 again.
    const int w = 40, h = 24, scale = bits == 8 ? 1 : 256;
    TavroUniformColor u;
    u.LoadPreset(3, 3, 3, 100);
    // A flat strip (below the first strip's zero carry only the edge rows see zeros) keeps
    // every sample of the lines whose windows stay inside the strip.
    if (bits == 8) {
      std::vector<uint8_t> flat(w * h * 3, 120);
      u.Process(w, h, flat.data(), 3, 8);
      TavroUniformColor second;
      second.LoadPreset(3, 3, 3, 100);
      std::vector<uint8_t> a(w * h * 3, 120), b(w * h * 3, 120);
      second.Process(w, h, a.data(), 3, 8);
      // The lines above this strip come from the previous one and hold 120 as well, so even its
      // first lines average to 120.
      second.Process(w, h, b.data(), 3, 8);
      EXPECT_EQ(b, std::vector<uint8_t>(w * h * 3, 120)) << "a flat strip after a flat strip is unchanged";
      for (int y = 5; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) ASSERT_EQ(flat[y * w * 3 + x], 120) << y;
    } else {
      // 30000 is not a multiple of 256, so getting it back exactly shows that the mean uses full
      // samples and not just their high bytes.
      std::vector<uint16_t> a(w * h * 3, 30000), b(w * h * 3, 30000);
      u.Process(w, h, a.data(), 3, 16);
      u.Process(w, h, b.data(), 3, 16);
      EXPECT_EQ(b, std::vector<uint16_t>(w * h * 3, 30000));
    }
    // Noise within the tolerance is smoothed: the spread shrinks.
    TavroUniformColor n;
    // A new object is needed here, since the one above still carries lines of the flat strips.
    n.LoadPreset(3, 3, 3, 100);
    if (bits == 8) {
      auto img = Noisy<uint8_t>(w, h, 3, 128, 6, 7);
      auto before = img;
      n.Process(w, h, img.data(), 3, 8);
      double dev0 = 0, dev1 = 0;
      // The first ten lines are skipped to keep clear of the zero lines above a first strip.
      for (size_t i = 10 * w * 3; i < img.size(); ++i) {
        dev0 += std::abs(before[i] - 128);
        dev1 += std::abs(img[i] - 128);
      }
      EXPECT_LT(dev1, dev0 * 0.5);
    } else {
      auto img = Noisy<uint16_t>(w, h, 3, 128 * scale, 6 * scale, 7);
      auto before = img;
      n.Process(w, h, img.data(), 3, 16);
      double dev0 = 0, dev1 = 0;
      for (size_t i = 10 * w * 3; i < img.size(); ++i) {
        dev0 += std::abs(before[i] - 128 * scale);
        dev1 += std::abs(img[i] - 128 * scale);
      }
      EXPECT_LT(dev1, dev0 * 0.5);
    }
  }
}

// The filter written straight from its definition: one window pass per sample, the carry
// lines above the strip, the edge-directed average for isolated samples.
template <typename T>
std::vector<T> Reference(const TavroUniformColor &u, int w, int L, const std::vector<T> &strip,
                         const std::vector<T> &carry, int ch) {
  // The tables have 256 levels, so a 16-bit sample is looked up by its high byte while the sums
  // keep all its bits.
  const int shift = sizeof(T) == 2 ? 8 : 0;
  const auto at = [&](int y, int x, int c) -> int64_t {
    // The carry holds six lines: y = -6 is its first and y = -1 its last.
    if (y < 0) return carry[(static_cast<size_t>(y + 6) * w + x) * ch + c];
    return strip[(static_cast<size_t>(y) * w + x) * ch + c];
  };
  // Results go into a copy, so windows keep reading unfiltered samples and a fourth channel passes
  // through unchanged.
  std::vector<T> out = strip;
  for (int y = 0; y < L; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const auto &t = u.ChannelTables(c);
        const int64_t e = at(y, x, c);
        const int k = static_cast<int>(e >> shift);
        const int r = (t.levelWindow[k] + 3) / 2;
        int64_t count = 0, sum = 0, n = 0;
        // The window reaches no more than five lines above the strip and is cut at its last line
        // and at the sides, so n shrinks there.
        for (int wy = std::max(y - r, -5); wy <= std::min(y + r, L - 1); ++wy)
          for (int wx = std::max(x - r, 0); wx <= std::min(x + r, w - 1); ++wx) {
            const int64_t v = at(wy, wx, c);
            ++n;
            if ((v >> shift) >= t.rangeLow[k] && (v >> shift) <= t.rangeHigh[k]) {
              ++count;
              sum += v;
            }
          }
        int64_t result;
        // In a full 9 x 9 window 81 / 3 = 27 similar samples are enough for the plain mean. With
        // fewer, the centre counts as isolated.
        if (count >= n / 3) {
          result = sum / count;
        } else {
          const int up = std::max(y - 1, 0), dn = std::min(y + 1, L - 1);
          const int lf = std::max(x - 1, 0), rt = std::min(x + 1, w - 1);
          const int64_t A = at(up, rt, c) + at(dn, lf, c), D = at(up, lf, c) + at(dn, rt, c);
          int64_t S, m;
          const int64_t dA = std::llabs(A / 2 - e), dD = std::llabs(D / 2 - e);
          // A diagonal wins alone when its mean is nearer to the sample by more than 18, otherwise
          // both are pooled. Distances 5 and 30 choose the first, 20 and 10 take all four samples.
          if (dA + 18 < dD) {
            S = A, m = 2;
          } else if (dA < dD + 18) {
            S = A + D, m = 4;
          } else {
            S = D, m = 2;
          }
          // The vertical pair goes first, because the horizontal one is judged against the sum it
          // leaves. A pair replaces the sum, joins it or is dropped by the same margin of 18, and
          // m keeps the number of samples in S.
          for (int64_t P : {at(up, x, c) + at(dn, x, c), at(y, lf, c) + at(y, rt, c)}) {
            const int64_t dP = std::llabs(P / 2 - e), dS = std::llabs(S / m - e);
            if (dP + 18 < dS) {
              S = P, m = 2;
            } else if (dP < dS + 18) {
              S += P, m += 2;
            }
          }
          result = S / m;
        }
        out[(static_cast<size_t>(y) * w + x) * ch + c] = static_cast<T>(result);
      }
  return out;
}

template <typename T>
void MatchesReference(int bits, int ch) {
  const int w = 61, L = 14, full = bits == 8 ? 255 : 65535;
  std::mt19937 rng(bits * 10 + ch);
  std::uniform_int_distribution<int> level(0, full), noise(-full / 30, full / 30);
  // Patches of levels with noise, so that every band, the isolated rule and the edges occur.
  std::vector<T> a(static_cast<size_t>(w) * L * ch), b(a.size());
  for (auto *img : {&a, &b})
    for (int y = 0; y < L; ++y)
      for (int x = 0; x < w; ++x) {
        // Patches are 9 samples wide and 5 lines high. At x = 10, y = 5 the patch is 2, so channel
        // 1 has base (74 + 50) = 124, or 31868 in 16 bits.
        const int patch = (x / 9 + y / 5) % 7;
        for (int c = 0; c < ch; ++c) {
          const int base = (patch * 37 + c * 50) % 256 * full / 255;
          // Positions on this sparse grid take a random level instead of the patch's, which
          // produces outliers.
          const int v = (x * 7 + y * 3) % 23 == 0 ? level(rng) : base + noise(rng);
          (*img)[(static_cast<size_t>(y) * w + x) * ch + c] = static_cast<T>(std::clamp(v, 0, full));
        }
      }
  TavroUniformColor u;
  u.LoadPreset(3, 1, 4, 150);
  const std::vector<T> zeros(static_cast<size_t>(6) * w * ch, 0);
  const auto expectA = Reference<T>(u, w, L, a, zeros, ch);
  // Both references and this carry must be taken before Process runs, because it overwrites the
  // strips and the carry consists of unfiltered lines.
  const std::vector<T> carryB(a.end() - 6 * w * ch, a.end());
  const auto expectB = Reference<T>(u, w, L, b, carryB, ch);
  u.Process(w, L, a.data(), ch, bits);
  u.Process(w, L, b.data(), ch, bits);
  EXPECT_EQ(a, expectA) << bits << " bits, first strip";
  EXPECT_EQ(b, expectB) << bits << " bits, second strip with the carry";
}

TEST(UniformColor, MatchesTheDefinition) {
  MatchesReference<uint8_t>(8, 3);
  MatchesReference<uint16_t>(16, 3);
  MatchesReference<uint8_t>(8, 4);
}

TEST(UniformColor, EdgesIsolatedSamplesAndShortStrips) {
  const int w = 30, h = 20;
  TavroUniformColor u;
  u.LoadPreset(3, 3, 3, 100);
  // A hard vertical edge stays sharp; a single outlier takes its neighbours' level.
  std::vector<uint8_t> img(w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img[(y * w + x) * 3 + c] = x < 15 ? 60 : 200;
  // One green-position sample of 140 stands in a field of 60. Its neighbours in the four
  // directions average 60, so whichever pairs are used the result is 60.
  img[(12 * w + 5) * 3 + 1] = 140;
  // The fourth channel is carried untouched.
  std::vector<uint8_t> four(w * h * 4, 9);
  for (int i = 0; i < w * h; ++i) std::memcpy(&four[i * 4], &img[i * 3], 3);
  // A second object keeps the three-channel strip's carry out of the four-channel run.
  TavroUniformColor u4;
  u4.LoadPreset(3, 3, 3, 100);
  u.Process(w, h, img.data(), 3, 8);
  u4.Process(w, h, four.data(), 4, 8);
  // Next to the edge more than a third of the window lies on the sample's own side, and the other
  // side is out of range, so the mean stays at 60 or 200.
  EXPECT_EQ(img[(12 * w + 14) * 3], 60);
  EXPECT_EQ(img[(12 * w + 15) * 3], 200);
  EXPECT_EQ(img[(12 * w + 5) * 3 + 1], 60) << "isolated sample";
  EXPECT_EQ(four[(12 * w + 5) * 4 + 1], 60);
  EXPECT_EQ(four[(12 * w + 5) * 4 + 3], 9);

  // A strip of 3 lines is left as it is and reads nothing before it.
  std::vector<uint8_t> shortStrip = {1, 2, 3, 200, 5, 6, 7, 8, 9};
  const auto copy = shortStrip;
  // The object has already filtered a strip 30 samples wide, and those kept lines must not affect
  // this one.
  EXPECT_EQ(u.Process(1, 3, shortStrip.data(), 3, 8), 1);
  EXPECT_EQ(shortStrip, copy);
}

}  // namespace
}  // namespace tavro::drvimg
