// The tone operations and the eye-droppers: their pixel results through the preview and
// both file forms, the stored mapping and the eye-droppers' streamed file forms.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tavroimagemodify_pixels.h"
#include "tavroimagemodify_tone.h"

using modifytest::PixelTest;
using modifytest::Rgb;

namespace {

// Builds a factory rather than an object, so that a case table can hold it and each call gives a
// new operation whose owner is the caller. The amount is captured by value and outlives this
// function.
template <typename T>
std::function<TavroImageModify *()> Hsl(int value) {
  return [value] {
    auto *op = new T;
    op->m_nValue = value;
    return op;
  };
}

// The same kind of factory for the eye-droppers. The thresholds are given on the 8-bit scale, also
// when the operation later runs on 16-bit samples.
template <typename T>
std::function<TavroImageModify *()> EyeDrop(int r, int g, int b) {
  return [=] {
    auto *op = new T;
    op->m_nThresholdR = r, op->m_nThresholdG = g, op->m_nThresholdB = b;
    return op;
  };
}

// One row of the table: the operation and the exact pixels it must give. Leaving in16 empty skips
// the 16-bit comparison, so out16 is then never looked at.
struct ToneCase {
  const char *name;
  std::function<TavroImageModify *()> make;
  std::vector<Rgb> in, out;      // 8 bits: the preview and the 8-bit file
  std::vector<Rgb> in16, out16;  // 16 bits (empty where the case gives none)
};

class ToneOperations : public PixelTest {};

TEST_F(ToneOperations, CasesThroughPreviewAndBothFileForms) {
  using B = TavroImageModify_Brightness;
  using C = TavroImageModify_Contrast;
  using S = TavroImageModify_Saturation;
  // Worked numbers: saturation 20 gives grey a saturation of 0.1, so 128 / 255 = 0.502 spreads to
  // 0.552 and 0.452, which truncate to 140 and 115. Contrast -100 ends at 0.5 x 255 = 127.5,
  // stored as 127. The eye-dropper comparisons are strict and their 16-bit thresholds are t x 257:
  // with 10 the limit is 2570, so 2569 turns black, while 20 x 257 = 5140 itself stays.
  const ToneCase cases[] = {
      {"brightness 100: grey of lightness 0.5 or more turns white",
       Hsl<B>(100),
       {{128, 128, 128}, {250, 250, 250}},
       {{255, 255, 255}, {255, 255, 255}},
       {{32896, 32896, 32896}},
       {{65535, 65535, 65535}}},
      {"brightness -100: pure red turns black",
       Hsl<B>(-100),
       {{255, 0, 0}},
       {{0, 0, 0}},
       {{65535, 0, 0}},
       {{0, 0, 0}}},
      {"saturation 100 on grey takes hue 0 (a red cast)",
       Hsl<S>(100),
       {{128, 128, 128}},
       {{191, 64, 64}},
       {},
       {}},
      {"saturation 20 on grey", Hsl<S>(20), {{128, 128, 128}}, {{140, 115, 115}}, {}, {}},
      {"saturation -50 keeps the hue of red = green",
       Hsl<S>(-50),
       {{200, 200, 100}},
       {{173, 173, 126}},
       {},
       {}},
      {"contrast -100 puts every lightness on 0.5, hue and saturation kept",
       Hsl<C>(-100),
       {{0, 0, 0}, {255, 255, 255}, {30, 200, 90}},
       {{127, 127, 127}, {127, 127, 127}, {33, 221, 99}},
       {{0, 0, 0}, {65535, 65535, 65535}},
       {{32767, 32767, 32767}, {32767, 32767, 32767}}},
      {"black eye-dropper 10, 20, 30",
       EyeDrop<TavroImageModify_BlackEyeDrop>(10, 20, 30),
       {{9, 20, 31}},
       {{0, 20, 31}},
       {{9 * 257, 20 * 257, 31 * 257}, {2569, 5139, 7711}},
       {{0, 20 * 257, 31 * 257}, {0, 0, 7711}}},
      {"white eye-dropper 200, 200, 200",
       EyeDrop<TavroImageModify_WhiteEyeDrop>(200, 200, 200),
       {{201, 200, 199}},
       {{255, 200, 199}},
       {{201 * 257, 200 * 257, 199 * 257}, {51401, 51400, 51399}},
       {{65535, 200 * 257, 199 * 257}, {65535, 51400, 51399}}},
  };
  for (const ToneCase &c : cases) {
    SCOPED_TRACE(c.name);
    // One object serves the preview and the file calls in turn, so a call must not leave state
    // behind that alters the next result.
    std::unique_ptr<TavroImageModify> op(c.make());
    EXPECT_EQ(Preview(*op, c.in), c.out);
    EXPECT_EQ(File(*op, 8, c.in), c.out);
    // The last argument selects the other file form, which must give the same pixels.
    EXPECT_EQ(File(*op, 8, c.in, true), c.out);
    if (!c.in16.empty()) {
      EXPECT_EQ(File(*op, 16, c.in16), c.out16);
      EXPECT_EQ(File(*op, 16, c.in16, true), c.out16);
    }
  }
}

// Amount 0: the preview stays as it was and the mapping stays the identity; the identity
// mapping still takes the truncating round trip.
TEST_F(ToneOperations, AmountZeroAndTheTruncatingRoundTrip) {
  // All three objects exist before the loop starts and each is taken over only at the top of its
  // own pass. An early return from the body would leave the later ones undeleted, hence EXPECT and
  // not ASSERT inside.
  for (TavroImageModify_HSLLinear *raw : std::initializer_list<TavroImageModify_HSLLinear *>{
           new TavroImageModify_Brightness, new TavroImageModify_Contrast, new TavroImageModify_Saturation}) {
    std::unique_ptr<TavroImageModify_HSLLinear> op(raw);
    EXPECT_EQ(Preview(*op, {{200, 100, 50}}), (std::vector<Rgb>{{200, 100, 50}}));
    EXPECT_EQ(std::make_tuple(op->m_fLightInLow, op->m_fLightInHigh, op->m_fLightOutLow, op->m_fLightOutHigh,
                              op->m_fSatInLow, op->m_fSatInHigh, op->m_fSatOutLow, op->m_fSatOutHigh),
              std::make_tuple(0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f));
    // Unlike the preview, the file form does not skip the conversion at amount 0. 100 and 50 come
    // back from the round trip just under their value and truncation makes them 99 and 49; 200 and
    // the grey survive.
    EXPECT_EQ(File(*op, 8, {{200, 100, 50}, {128, 128, 128}}),
              (std::vector<Rgb>{{200, 99, 49}, {128, 128, 128}}));
    // NewInstance is of the same class, with nothing set.
    op->m_nValue = 40;
    std::unique_ptr<TavroImageModify_HSLLinear> fresh(op->NewInstance());
    // typeid on the dereferenced pointers compares the classes of the objects, not the common base
    // type of the pointers.
    EXPECT_EQ(typeid(*fresh), typeid(*op));
    EXPECT_EQ(fresh->m_nValue, 0);
  }
}

// Preview is called here for its side effect: it turns m_nValue into the range members that are
// then read. The pixel passed in is irrelevant.
TEST_F(ToneOperations, MappingsOfTheAmounts) {
  TavroImageModify_Contrast low;
  low.m_nValue = -100;
  Preview(low, {{1, 2, 3}});
  EXPECT_FLOAT_EQ(low.m_fLightOutLow, 0.4999995f);
  EXPECT_FLOAT_EQ(low.m_fLightOutHigh, 0.5000005f);
  EXPECT_EQ(low.m_fLightInLow, 0.f);
  EXPECT_EQ(low.m_fLightInHigh, 1.f);

  TavroImageModify_Contrast high;
  // The input range is 1 / k wide and centred on 0.5, so k = 2 gives 0.5 - 0.25 and 0.5 + 0.25.
  high.m_nValue = 100;  // k = 2
  Preview(high, {{1, 2, 3}});
  EXPECT_FLOAT_EQ(high.m_fLightInLow, 0.25f);
  EXPECT_FLOAT_EQ(high.m_fLightInHigh, 0.75f);

  TavroImageModify_Brightness bright;
  bright.m_nValue = 500;  // limited to b = 1
  Preview(bright, {{1, 2, 3}});
  // At b = 1 the input range has shrunk to the point 0 and the output range to the point 1.
  EXPECT_EQ(std::make_tuple(bright.m_fLightInLow, bright.m_fLightInHigh, bright.m_fLightOutLow,
                            bright.m_fLightOutHigh),
            std::make_tuple(0.f, 0.f, 1.f, 1.f));
  EXPECT_EQ(bright.m_fSatOutLow, 0.f) << "brightness leaves the saturation range";

  TavroImageModify_Saturation sat;
  // 60 / 200 = 0.3 is cut from the low end of the input and the output ends at 0.7. The tuples are
  // compared exactly, so the expected 0.7 is computed in double and then narrowed, as 1.0 - 0.3f.
  sat.m_nValue = -60;
  Preview(sat, {{1, 2, 3}});
  EXPECT_EQ(std::make_tuple(sat.m_fSatInLow, sat.m_fSatInHigh, sat.m_fSatOutLow, sat.m_fSatOutHigh),
            std::make_tuple(0.3f, 1.f, 0.f, static_cast<float>(1.0 - 0.3f)));
  EXPECT_EQ(sat.m_fLightOutHigh, 1.f) << "saturation leaves the lightness range";
}

// Grey stays grey under every brightness and contrast and under a negative saturation, at
// both depths.
TEST_F(ToneOperations, GreyStaysGrey) {
  std::vector<Rgb> greys, greys16;
  // Steps of 5 reach both 0 and 255, and the factor 257 carries them to 0 and 65535.
  for (int v = 0; v < 256; v += 5) greys.push_back({v, v, v}), greys16.push_back({v * 257, v * 257, v * 257});
  std::vector<std::function<TavroImageModify *()>> makes;
  for (int a : {-100, -37, 25, 100}) {
    makes.push_back(Hsl<TavroImageModify_Brightness>(a));
    makes.push_back(Hsl<TavroImageModify_Contrast>(a));
  }
  // Only negative amounts belong here, as a positive one gives grey the red cast of the first
  // test.
  makes.push_back(Hsl<TavroImageModify_Saturation>(-100));
  makes.push_back(Hsl<TavroImageModify_Saturation>(-30));
  for (const auto &make : makes) {
    std::unique_ptr<TavroImageModify> op(make());
    for (const auto &set : {Preview(*op, greys), File(*op, 16, greys16)})
      for (const Rgb &p : set)
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << p[0] << " " << p[1] << " " << p[2];
  }
}

// The eye-droppers' 16-bit form equals the 8-bit form on samples v x 257, and their file
// forms never take the whole-file path.
TEST_F(ToneOperations, EyeDroppersSixteenBitsAndAlwaysStreamed) {
  std::vector<Rgb> in8, in16;
  // Every channel runs through all 256 values in a different order: up, down, and in steps of 7,
  // which is odd and so meets each value once modulo 256. Each threshold is thus crossed in its
  // channel.
  for (int v = 0; v < 256; ++v) in8.push_back({v, 255 - v, (v * 7) % 256});
  for (const Rgb &p : in8) in16.push_back({p[0] * 257, p[1] * 257, p[2] * 257});
  int opens = 0;
  // Counts the opens and still opens the file, so the calls would go on normally if this path were
  // used. The hook refers to the local counter and is valid only while this test runs.
  ImageModifySeams().openForWrite = [&](const std::string &path, const char *mode) {
    ++opens;
    return std::fopen(path.c_str(), mode);
  };
  for (const auto &make : {EyeDrop<TavroImageModify_BlackEyeDrop>(40, 128, 250),
                           EyeDrop<TavroImageModify_WhiteEyeDrop>(3, 128, 215)}) {
    std::unique_ptr<TavroImageModify> op(make());
    const std::vector<Rgb> out8 = File(*op, 8, in8);
    std::vector<Rgb> expected16;
    for (const Rgb &p : out8) expected16.push_back({p[0] * 257, p[1] * 257, p[2] * 257});
    EXPECT_EQ(File(*op, 16, in16), expected16);
    EXPECT_EQ(Preview(*op, in8), out8);
  }
  EXPECT_EQ(opens, 0) << "the whole-file path was taken";
}

}  // namespace

// Whole rows take the blocked round trip, single pixels the scalar one: both give every pixel
// bit for bit the same, over every 8-bit colour and over 16-bit extremes, every 16-bit sample
// in each channel and a random sample, under mappings that move both ranges each way, one
// range only as the members do, a range that passes its middle through from above 0 (and the
// identity's truncation).
TEST_F(ToneOperations, BlockedRoundTripEqualsThePixelByPixelOne) {
  struct Mapping {
    const char *name;
    float light[4], sat[4];  // in low, in high, out low, out high
  };
  const Mapping mappings[] = {
      {"identity", {0, 1, 0, 1}, {0, 1, 0, 1}},
      {"brighter, more saturated", {0, 0.8f, 0.2f, 1}, {0, 0.7f, 0.3f, 1}},
      {"contrast, less saturated", {0.25f, 0.75f, 0, 1}, {0.3f, 1, 0, 0.7f}},
      {"flat lightness, no colour", {0, 1, 0.4999995f, 0.5000005f}, {0, 1, 0, 0}},
      {"brighter only", {0, 0.8f, 0.2f, 1}, {0, 1, 0, 1}},
      {"less saturated only", {0, 1, 0, 1}, {0.3f, 1, 0, 0.7f}},
      {"saturation cut below 0.3, contrast", {0.25f, 0.75f, 0, 1}, {0.3f, 1, 0.3f, 1}},
  };
  // Sets the ranges directly instead of going through m_nValue, which allows combinations that no
  // single amount produces.
  auto configure = [](TavroImageModify_HSLLinear &op, const Mapping &m) {
    op.m_fLightInLow = m.light[0], op.m_fLightInHigh = m.light[1];
    op.m_fLightOutLow = m.light[2], op.m_fLightOutHigh = m.light[3];
    op.m_fSatInLow = m.sat[0], op.m_fSatInHigh = m.sat[1];
    op.m_fSatOutLow = m.sat[2], op.m_fSatOutHigh = m.sat[3];
  };
  // Counts the differences and reports once, since an expectation for each of some 50 million
  // samples would be slow and flood the output. Dividing the sample index by 3 gives the pixel.
  auto compare = [](const auto &blocked, const auto &single, const char *name, int bits) {
    size_t mismatches = 0, first = 0;
    for (size_t i = 0; i < blocked.size(); ++i)
      if (blocked[i] != single[i] && mismatches++ == 0) first = i / 3;
    EXPECT_EQ(mismatches, 0u) << name << ", " << bits << " bits, first at pixel " << first;
  };

  std::vector<uint8_t> all8((size_t(1) << 24) * 3);
  for (size_t c = 0; c < (size_t(1) << 24); ++c)
    all8[3 * c] = c >> 16, all8[3 * c + 1] = (c >> 8) & 255, all8[3 * c + 2] = c & 255;
  std::vector<uint16_t> some16;
  const uint16_t extremes[] = {0, 1, 2, 255, 256, 32767, 32768, 65533, 65534, 65535};
  for (uint16_t r : extremes)
    for (uint16_t g : extremes)
      for (uint16_t b : extremes) some16.insert(some16.end(), {r, g, b});
  uint32_t seed = 12345;
  // A fixed seed keeps failures repeatable. The arithmetic wraps at 32 bits, and the upper half is
  // taken because the low bits of such a generator repeat quickly.
  auto random16 = [&seed] { return static_cast<uint16_t>((seed = seed * 1664525u + 1013904223u) >> 16); };
  for (int v = 0; v < 65536; ++v)
    for (int c = 0; c < 3; ++c) {
      uint16_t p[3] = {random16(), random16(), random16()};
      p[c] = static_cast<uint16_t>(v);
      some16.insert(some16.end(), p, p + 3);
    }
  // Together with the 1000 extreme and 196608 sweep pixels this makes 1197611, an odd number, so
  // blocks of any even size leave a remainder to handle.
  for (int i = 0; i < 3 * 1000003; ++i) some16.push_back(random16());

  for (const Mapping &m : mappings) {
    // Any concrete class would do, as the ranges are overwritten and m_nValue is not used.
    TavroImageModify_Saturation op;
    configure(op, m);
    std::vector<uint8_t> blocked8 = all8, single8 = all8;
    op.MapPixels8(blocked8.data(), blocked8.size() / 3);
    // A count of 1 forces the scalar path for each pixel; the call above hands over the whole
    // buffer at once.
    for (size_t i = 0; i < single8.size(); i += 3) op.MapPixels8(&single8[i], 1);
    compare(blocked8, single8, m.name, 8);

    std::vector<uint16_t> blocked16 = some16, single16 = some16;
    op.MapPixels16(blocked16.data(), blocked16.size() / 3);
    for (size_t i = 0; i < single16.size(); i += 3) op.MapPixels16(&single16[i], 1);
    compare(blocked16, single16, m.name, 16);
  }
}
