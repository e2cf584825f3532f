// The defect-pixel map from dark column means (its flagging rules, margins and holder
// sets, and against the simulated sensor's injected defects), the defect list of mode
// 18, the dither of flagged pixels in image lines, and commands 1005 and 1020.
#include <cmath>
#include <map>
#include <set>

#include "device_fixture.h"
#include "lineutil.h"

namespace device_test {
namespace {

using Kind = ScsiFault::Kind;
constexpr uint8_t kOpDefectList = 0xEB;
constexpr uint8_t kOpControlBits = 0x18;
constexpr uint8_t kOpShadingData = 0xE0;
constexpr uint8_t kOpScan = 0x1B;
constexpr uint8_t kOpModeSelect = 0x15;

class DefectTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    zk58::defectMapValid135 = 0;
    zk58::defectMapValid120 = 0;
    zk58::calibrationRequested = 0;
    zk58::quickStart = 0;
    zk58::shadingDataWide = 0;
    zk58::holder120 = 0;
  }
  void SetModel(uint16_t code) { std::memcpy(device->m_InquiryData + 116, &code, 2); }

  // Builds the map of the holder in use from column means given per channel.
  void BuildFrom(const std::vector<uint16_t> means[3], uint16_t counts[3]) {
    for (int c = 0; c < 3; ++c) device->m_DarkColumnMean[c] = means[c];
    device->BuildDefectMap(&counts[0], &counts[1], &counts[2]);
  }
  std::map<uint32_t, int> Flags(const std::vector<uint8_t> &map) const {
    std::map<uint32_t, int> f;
    for (uint32_t i = 0; i < map.size(); ++i)
      if (map[i]) f[i] = map[i];
    return f;
  }
};

// ---- The flagging rules on column means of 1000 with one feature.

struct MapCase {
  const char *name;
  std::map<uint32_t, int> change;  // pixel -> value added to 1000
  std::map<uint32_t, int> red;     // flags expected in R
  std::map<uint32_t, int> greenBlue;
};

class DefectMapRules : public DefectTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(DefectMapRules, FlagsByChannel) {
  const MapCase &c = GetParam();
  std::vector<uint16_t> means[3];
  for (auto &m : means) {
    m.assign(1000, 1000);
    for (const auto &[pixel, delta] : c.change) m[pixel] = static_cast<uint16_t>(1000 + delta);
  }
  uint16_t counts[3] = {};
  BuildFrom(means, counts);
  EXPECT_EQ(Flags(device->m_DefectMap135[0]), c.red);
  EXPECT_EQ(Flags(device->m_DefectMap135[1]), c.greenBlue);
  EXPECT_EQ(Flags(device->m_DefectMap135[2]), c.greenBlue);
  EXPECT_TRUE(device->m_DarkColumnMean[0].empty());  // the means are freed
  // The 120 set is not the one in use.
  EXPECT_TRUE(device->m_DefectMap120[0].empty());
}

INSTANTIATE_TEST_SUITE_P(
    Defects, DefectMapRules,
    ::testing::Values(
        MapCase{"Flat", {}, {}, {}},
        // A column 60 below both neighbours: flag 1, and its brighter right neighbour 2.
        MapCase{"Dip60", {{510, -60}}, {{510, 1}, {511, 2}}, {{510, 1}, {511, 2}}},
        // 50 below: R pairs on any rise, G and B only on a rise of more than 55.
        MapCase{"Dip50", {{510, -50}}, {{510, 1}, {511, 2}}, {{510, 1}}},
        // A hot pixel: 2, its left neighbour 1 (and that one's level neighbour with it).
        MapCase{"HotPixel", {{515, 60}}, {{513, 1}, {514, 1}, {515, 2}}, {{513, 1}, {514, 1}, {515, 2}}},
        // The 100-pixel margins at both ends: 100 and P - 100 are the last flagged.
        // Pixel 100 rises 80 over its left neighbour: hot, but the neighbour in the margin
        // stays unflagged.
        MapCase{"DipAt99", {{99, -80}}, {{100, 2}}, {{100, 2}}},
        MapCase{"HotPixelAt100", {{100, 80}}, {{100, 2}}, {{100, 2}}},
        MapCase{"DipAt100", {{100, -80}}, {{100, 1}, {101, 2}}, {{100, 1}, {101, 2}}},
        MapCase{"DipAtPMinus100", {{900, -80}}, {{900, 1}}, {{900, 1}}},
        MapCase{"DipAtPMinus99", {{901, -80}}, {}, {}},
        // A dark pixel right at the start of a window pairs with its right neighbour in the
        // window's search.
        MapCase{"DipAtWindowStart", {{600, -40}}, {{600, 1}, {601, 2}}, {{600, 1}, {601, 2}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DefectTest, HolderInUseChoosesTheSet) {
  std::vector<uint16_t> means[3];
  for (auto &m : means) {
    m.assign(1000, 1000);
    m[400] = 900;
  }
  uint16_t counts[3] = {};
  zk58::holder120 = 1;
  BuildFrom(means, counts);
  EXPECT_EQ(Flags(device->m_DefectMap120[1]), (std::map<uint32_t, int>{{400, 1}, {401, 2}}));
  EXPECT_TRUE(device->m_DefectMap135[1].empty());
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[1], 2);
  zk58::holder120 = 0;
  for (auto &m : means) m[400] = 1000;
  BuildFrom(means, counts);
  EXPECT_TRUE(Flags(device->m_DefectMap135[1]).empty());
  EXPECT_EQ(counts[2], 0);
  // The 120 set stays as it was.
  EXPECT_EQ(Flags(device->m_DefectMap120[1]).size(), 2u);
}

// ---- The dark pass against the simulated sensor's defects.

TEST_F(DefectTest, DarkPassFlagsEveryInjectedDefectInsideTheMarginsAndNothingElse) {
  sim::OlderLineModel m = Model('.');
  m.darkColumns = {40, 150, 777, 1603, 2990, 4001, 5350};
  m.hotPixels = {60, 333, 1290, 2500, 4444, 5390};
  auto s = Plug(0, m);
  Descriptor d;
  ASSERT_TRUE(FindAndOpen(&d));
  zk58::holder120 = 0;
  ASSERT_EQ(
      device->__GetCalibrationInfo(0, &device->m_CalLines, &device->m_CalPixels, &device->m_CalInfoByte), 1);
  uint8_t page[16] = {0x00, 0x0F, 0xB0, 0x04, 0x80, 16, 4, 0, 1, 0, 0, 0, 2, 0x80, 0, 0};
  std::memcpy(device->m_ModeSelectPage, page, sizeof page);
  ASSERT_EQ(device->VendorWrite(kOpModeSelect, 0, page, sizeof page), 1);
  ASSERT_EQ(device->VendorNoData(kOpScan, 0, 1), 1);
  const uint16_t P = device->m_CalPixels, L = device->m_CalLines;
  std::vector<uint16_t> ch[4];
  for (auto &c : ch) c.assign(size_t(L) * P, 0);
  ASSERT_EQ(device->__DoDarkCalibration(ch[0].data(), ch[1].data(), ch[2].data(), ch[3].data(), P, L, 0x80),
            1);
  EXPECT_EQ(zk58::defectMapValid135, 1u);
  EXPECT_EQ(zk58::defectMapValid120, 0u);

  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const std::vector<uint8_t> &map = device->m_DefectMap135[c];
    ASSERT_EQ(map.size(), P);
    std::set<uint32_t> explained;
    for (uint32_t x : m.darkColumns) {
      if (x < 100 || x > P - 100u) {
        EXPECT_EQ(map[x], 0) << "dark column " << x << " in the margin";
        continue;
      }
      EXPECT_EQ(map[x], 1) << "dark column " << x;
      EXPECT_EQ(map[x + 1], 2) << "right of dark column " << x;
      explained.insert({x, x + 1});
    }
    for (uint32_t x : m.hotPixels) {
      if (x < 100 || x > P - 100u) {
        EXPECT_EQ(map[x], 0) << "hot pixel " << x << " in the margin";
        continue;
      }
      EXPECT_EQ(map[x], 2) << "hot pixel " << x;
      EXPECT_EQ(map[x - 1], 1) << "left of hot pixel " << x;
      explained.insert({x - 2, x - 1, x});
    }
    for (uint32_t x = 0; x < P; ++x) {
      if (map[x]) {
        EXPECT_TRUE(explained.count(x)) << "pixel " << x << " flagged " << int(map[x]);
      }
    }
  }
}

// ---- The defect list of calibration mode 18, sent before the control bits.

TEST_F(DefectTest, DefectListGoesOutInModeEighteenEmptyAbove800Dpi) {
  struct Case {
    const char *name;
    uint8_t mode;
    uint32_t dpi;
    bool sent;
    bool marked;
  };
  const Case cases[] = {{"Mode18At800", 18, 800, true, true},
                        {"Mode18At400", 18, 400, true, true},
                        {"Mode18At801", 18, 801, true, false},
                        {"Mode2", 2, 800, false, false},
                        {"Mode6", 6, 400, false, false}};
  auto s = Open('.');
  const uint32_t P = s->CalibrationPixels();
  device->m_CalPixels = static_cast<uint16_t>(P);
  zk58::holder120 = 0;
  for (auto &map : device->m_DefectMap135) map.assign(P, 0);
  device->m_DefectMap135[0][300] = 1;
  device->m_DefectMap135[1][301] = 2;
  device->m_DefectMap135[2][2000] = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    device->m_ModeSelectPage[12] = c.mode;
    device->m_ScanDpi = c.dpi;
    const size_t from = s->Commands().size();
    std::vector<uint8_t> bits(P);
    uint16_t kept = 0;
    ASSERT_EQ(device->__GetControlBitList(bits.data(), static_cast<uint16_t>(P), &kept, 1, 1, 1), 1);
    const std::vector<Cdb> cdbs = Since(*s, from);
    ASSERT_FALSE(cdbs.empty());
    if (!c.sent) {
      EXPECT_EQ(cdbs[0][0], kOpControlBits);
      continue;
    }
    EXPECT_EQ(cdbs[0], (Cdb{kOpDefectList, 0, 0, static_cast<uint8_t>(P >> 8), static_cast<uint8_t>(P), 0}));
    EXPECT_EQ(cdbs[1][0], kOpControlBits);
    const std::vector<uint8_t> list = s->LastDataOut(kOpDefectList);
    ASSERT_EQ(list.size(), P);
    std::vector<uint8_t> want(P, 0);
    if (c.marked) want[300] = want[301] = want[2000] = 1;
    EXPECT_EQ(list, want);
  }
}

// ---- The dither.

// A chunk of 16-bit lines with the flags of the kept pixels; model '.' dithers.
class DitherTest : public DefectTest {
 protected:
  void SetUp() override {
    DefectTest::SetUp();
    SetModel('.');
    device->m_ModeSelectPage[12] = 2;
    zk58::defectMapValid135 = 1;
    for (auto &f : device->m_KeptDefectFlags) f.assign(kWidth, 0);
  }
  void Flag(uint32_t j, uint8_t f, int channels = 3) {
    for (int c = 0; c < channels; ++c) device->m_KeptDefectFlags[c][j] = f;
  }
  std::vector<uint16_t> Flat(uint16_t v, uint32_t lines, int stride = 3) const {
    return std::vector<uint16_t>(size_t(kWidth) * stride * lines, v);
  }
  void Dither(std::vector<uint16_t> &data, uint32_t lines, bool four = false, uint32_t dpi = 2400,
              uint32_t colorMode = 7, uint32_t width = kWidth) {
    ScanLineInfo info{};
    info.dpi = dpi;
    info.colorMode = colorMode;
    info.width = width;
    info.lines = lines;
    info.data = reinterpret_cast<uint8_t *>(data.data());
    device->DitherDefectPixels(&info, four ? 1 : 0);
  }
  // A seed whose first random fraction lies in (lo, hi].
  static uint32_t SeedFor(float lo, float hi) {
    for (uint32_t seed = 1;; ++seed) {
      SeedDriverRandom(seed);
      const float u = RandomFraction();
      if (u > lo && u <= hi) return seed;
    }
  }
  static constexpr uint32_t kWidth = 64;
};

TEST_F(DitherTest, SkipRulesLeaveTheChunkAlone) {
  struct Case {
    const char *name;
    uint16_t model;
    uint8_t mode;
    uint32_t raw, valid, dpi, colorMode;
    bool four, changes;
  };
  const Case cases[] = {
      {"Dithers", '.', 2, 0, 1, 2400, 7, false, true},
      {"Mode6", '.', 6, 0, 1, 2400, 7, false, true},
      {"Mode18Above800", '.', 18, 0, 1, 801, 7, false, true},
      {"Mode18At800", '.', 18, 0, 1, 800, 7, false, false},
      {"Mode2At800", '.', 2, 0, 1, 800, 7, false, true},
      {"ModeWithKeepBit", '.', 3, 0, 1, 2400, 7, false, false},
      {"RawMode", '.', 2, 1, 1, 2400, 7, false, false},
      {"MapNotValid", '.', 2, 0, 0, 2400, 7, false, false},
      {"ModelA", 'A', 2, 0, 1, 2400, 7, false, false},
      {"ModelF", 'F', 2, 0, 1, 2400, 7, false, false},
      {"Model120", '<', 2, 0, 1, 2400, 7, false, true},
      {"EightBitFour", '.', 2, 0, 1, 2400, 8, true, false},
      {"EightBitThree", '.', 2, 0, 1, 2400, 3, false, false},
      {"SixteenBitFour", '.', 2, 0, 1, 2400, 12, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetModel(c.model);
    device->m_ModeSelectPage[12] = c.mode;
    device->m_bRawMode = c.raw;
    zk58::holder120 = 0;
    zk58::defectMapValid135 = c.valid;
    for (auto &f : device->m_KeptDefectFlags) f.assign(kWidth, 0);
    Flag(20, 1);
    const int stride = c.four ? 4 : 3;
    std::vector<uint16_t> data = Flat(3000, 2, stride);
    for (uint32_t y = 0; y < 2; ++y)
      for (int ch = 0; ch < 3; ++ch) data[(y * kWidth + 20) * stride + ch] = 100;
    const std::vector<uint16_t> original = data;
    device->m_DitherSeed = 7;
    Dither(data, 2, c.four, c.dpi, c.colorMode);
    EXPECT_EQ(data != original, c.changes);
  }
}

TEST_F(DitherTest, FactorsApplyByTheLinesRandomFraction) {
  // A dark pixel (flag 1) with good neighbours: the mean of the repaired left and the
  // right neighbour, times factor A of the line's fraction. Its bright partner (flag 2)
  // with a dark left one: the mean of the left input and its own value, times factor B.
  struct Case {
    const char *name;
    float lo, hi;
    float a, b;
  };
  const Case cases[] = {{"LowBand", 0.0f, 0.21526f, 1.055f, 0.955f},
                        {"MiddleBand", 0.21526f, 0.29408f, 0.955f, 1.055f},
                        {"AboveBothBands", 0.29408f, 1.0f, 1.0f, 1.0f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (auto &f : device->m_KeptDefectFlags) f.assign(kWidth, 0);
    Flag(20, 1);
    Flag(40, 1);
    Flag(41, 2);
    Flag(42, 2);
    std::vector<uint16_t> data = Flat(4000, 1);
    for (int ch = 0; ch < 3; ++ch) {
      data[19 * 3 + ch] = 4000;
      data[20 * 3 + ch] = 1000;
      data[21 * 3 + ch] = 5000;
      data[40 * 3 + ch] = 1200;
      data[41 * 3 + ch] = 6000;
      data[42 * 3 + ch] = 6000;
    }
    device->m_DitherSeed = SeedFor(c.lo, c.hi);
    Dither(data, 1);
    const int at20 = static_cast<int>(static_cast<float>(4500) * c.a);
    // Pixel 40 (flag 1, right partner 2): the mean of the right input and its own value.
    const int at40 = static_cast<int>(static_cast<float>((6000 + 1200) / 2) * c.a);
    // Pixel 41 (flag 2 between a 1 and a 2): the mean of the left input and its own value.
    const int at41 = static_cast<int>(static_cast<float>((1200 + 6000) / 2) * c.b);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(data[20 * 3 + ch], c.a == 1.0f ? 4500 : at20) << ch;
      EXPECT_EQ(data[40 * 3 + ch], at40) << ch;
      EXPECT_EQ(data[41 * 3 + ch], at41) << ch;
      EXPECT_EQ(data[21 * 3 + ch], 5000) << ch;
    }
  }
}

TEST_F(DitherTest, BrightSamplesInfraredAndPixelsBeyondTheFlagsStay) {
  for (auto &f : device->m_KeptDefectFlags) f.assign(40, 0);  // fewer flags than pixels
  Flag(10, 1);
  Flag(30, 1);
  // Pixel 50 lies beyond the kept flags.
  std::vector<uint16_t> data = Flat(2000, 3, 4);
  for (uint32_t y = 0; y < 3; ++y) {
    for (int ch = 0; ch < 4; ++ch) {
      data[(y * kWidth + 10) * 4 + ch] = 7681;  // above 7680: never changed
      data[(y * kWidth + 30) * 4 + ch] = 500;
      data[(y * kWidth + 50) * 4 + ch] = 500;
    }
  }
  device->m_DitherSeed = 3;
  Dither(data, 3, true, 2400, 12);
  for (uint32_t y = 0; y < 3; ++y) {
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(data[(y * kWidth + 10) * 4 + ch], 7681);
      EXPECT_NE(data[(y * kWidth + 30) * 4 + ch], 500);
      EXPECT_EQ(data[(y * kWidth + 50) * 4 + ch], 500);
    }
    // The infrared sample of a flagged pixel is never dithered.
    EXPECT_EQ(data[(y * kWidth + 30) * 4 + 3], 500);
  }
}

TEST_F(DitherTest, SameSeedSameLinesAndRepairsStayInTheFactorsRange) {
  // The lines of the simulated scanner's scene with dark columns cut in: with one seed the
  // dither gives the same lines twice, and every repaired column lies within the factors'
  // range of its neighbours' mean.
  const uint32_t lines = 200;
  for (auto &f : device->m_KeptDefectFlags) f.assign(kWidth, 0);
  const uint32_t dark[] = {12, 25, 47};
  for (uint32_t j : dark) Flag(j, 1);
  std::vector<uint16_t> data(size_t(kWidth) * 3 * lines);
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      for (int ch = 0; ch < 3; ++ch)
        data[(y * kWidth + x) * 3 + ch] = static_cast<uint16_t>(3000 + 10 * x + 7 * y + 100 * ch);
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t j : dark)
      for (int ch = 0; ch < 3; ++ch) data[(y * kWidth + j) * 3 + ch] /= 3;
  const std::vector<uint16_t> input = data;
  std::vector<uint16_t> again = data;
  device->m_DitherSeed = 12345;
  Dither(data, lines);
  Dither(again, lines);
  EXPECT_EQ(data, again);
  int up = 0, down = 0, plain = 0;
  for (uint32_t y = 0; y < lines; ++y) {
    for (uint32_t j : dark) {
      for (int ch = 0; ch < 3; ++ch) {
        const double left = data[(y * kWidth + j - 1) * 3 + ch], right = input[(y * kWidth + j + 1) * 3 + ch];
        const double mean = (left + right) / 2;
        const double v = data[(y * kWidth + j) * 3 + ch];
        EXPECT_GE(v, std::floor(mean * 0.955) - 1) << y << " " << j;
        EXPECT_LE(v, std::floor(mean * 1.055) + 1) << y << " " << j;
        if (j == 25 && ch == 0) (v > mean + 1 ? up : v < mean - 1 ? down : plain)++;
      }
    }
  }
  // The random factor varies from line to line: up, down and plain all occur.
  EXPECT_GT(up, 0);
  EXPECT_GT(down, 0);
  EXPECT_GT(plain, 0);
  device->m_DitherSeed = 54321;
  std::vector<uint16_t> other = input;
  Dither(other, lines);
  EXPECT_NE(other, data);
}

// ---- Command 1005: the shading data.

struct ShadingCase {
  const char *name;
  int wide;
  std::string order;
};

class ShadingData : public DefectTest, public ::testing::WithParamInterface<ShadingCase> {};

TEST_P(ShadingData, BlocksInAnyOrderInterleavedPerPixel) {
  const ShadingCase &c = GetParam();
  sim::OlderLineModel m = Model('.');
  m.calibrationOrder = c.order;
  auto s = Plug(0, m);
  Descriptor d;
  ASSERT_TRUE(FindAndOpen(&d));
  ASSERT_EQ(device->ReadCalibrationInfo(c.wide), 1);
  const uint32_t P = device->m_CalPixels;
  const uint32_t sampleBytes = c.wide ? 2 : 1;
  std::vector<uint8_t> block(size_t(P) * 4 * sampleBytes, 0xAB);
  const size_t from = s->Commands().size();
  ASSERT_EQ(device->ReadShadingData(block.data()), 1);
  const uint32_t length = 4 * P * sampleBytes + 8;
  EXPECT_EQ(Since(*s, from).front(),
            (Cdb{kOpShadingData, 0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0}));
  for (uint32_t i : {0u, 1u, P / 2, P - 1}) {
    for (int ch = 0; ch < 4; ++ch) {
      const bool sent = c.order.find("RGBI"[ch]) != std::string::npos;
      const uint16_t level = s->LightLevel(ch, i);
      const uint16_t want = !sent ? 0 : c.wide ? level : static_cast<uint16_t>(level >> 8);
      uint16_t got = block[(size_t(i) * 4 + ch) * sampleBytes];
      if (c.wide) got = static_cast<uint16_t>(got | block[(size_t(i) * 4 + ch) * 2 + 1] << 8);
      EXPECT_EQ(got, want) << "pixel " << i << " channel " << ch;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shading, ShadingData,
    ::testing::Values(ShadingCase{"WideInOrder", 1, "RGBI"}, ShadingCase{"NarrowInOrder", 0, "RGBI"},
                      ShadingCase{"WideShuffled", 1, "BIRG"}, ShadingCase{"NarrowShuffled", 0, "IGBR"},
                      // A block of another tag: its channel stays 0.
                      ShadingCase{"WideBlueMissing", 1, "RGXI"}, ShadingCase{"NarrowRedMissing", 0, "XGBI"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DefectTest, FailedShadingReadWritesNothingAndKeepsTheErrorWord) {
  auto s = Open('.');
  ASSERT_EQ(device->ReadCalibrationInfo(1), 1);
  ScsiFault f;
  f.kind = Kind::CheckCondition;
  f.opcode = kOpShadingData;
  f.senseKey = 3;
  f.asc = 0x11;
  s->InjectFault(f);
  std::vector<uint8_t> block(size_t(device->m_CalPixels) * 8, 0xAB);
  EXPECT_EQ(device->ReadShadingData(block.data()), 0);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xAB; }));
  EXPECT_EQ(device->GetLastError(), 0x31100u);
}

// ---- Command 1020: a 120-holder map from the host's dark data.

TEST_F(DefectTest, CalibrationFilesBuildThe120MapWithoutMarkingIt) {
  const uint16_t L = 12, P = 600;
  std::vector<uint16_t> samples[3];
  for (auto &s : samples) {
    s.assign(size_t(L) * P, 800);
    for (uint16_t y = 0; y < L; ++y) s[size_t(y) * P + 300] = 700;
  }
  CalibrationFileRequest req{};
  req.lines = L;
  req.pixels = P;
  for (int c = 0; c < 3; ++c) req.samples[c] = samples[c].data();
  zk58::holder120 = 0;
  EXPECT_EQ(device->LoadCalibrationFiles(&req), 1);
  EXPECT_EQ(zk58::holder120, 1u);
  EXPECT_EQ(zk58::defectMapValid120, 0u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(Flags(device->m_DefectMap120[c]), (std::map<uint32_t, int>{{300, 1}, {301, 2}})) << c;
    EXPECT_EQ(req.flagged[c], 2) << c;
  }
}

TEST_F(DefectTest, CalibrationFilesRefuseAnEmptyBlock) {
  std::vector<uint16_t> samples(100, 800);
  struct Case {
    const char *name;
    uint16_t lines, pixels;
    bool nullSamples;
  };
  for (const Case &c :
       {Case{"NoLines", 0, 10, false}, Case{"NoPixels", 10, 0, false}, Case{"NullSamples", 10, 10, true}}) {
    SCOPED_TRACE(c.name);
    device->m_DefectMap120[0].assign(5, 1);
    zk58::holder120 = 0;
    CalibrationFileRequest req{};
    req.lines = c.lines;
    req.pixels = c.pixels;
    for (int ch = 0; ch < 3; ++ch) req.samples[ch] = c.nullSamples && ch == 1 ? nullptr : samples.data();
    EXPECT_EQ(device->LoadCalibrationFiles(&req), 0);
    EXPECT_EQ(device->m_DefectMap120[0], std::vector<uint8_t>(5, 1));
    EXPECT_EQ(zk58::holder120, 0u);
  }
}

}  // namespace
}  // namespace device_test
