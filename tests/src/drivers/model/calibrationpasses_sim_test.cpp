// The calibration passes against the simulated scanner: the three reads of a raw
// calibration block with the link timing, the split by tag, the trimmed means and the
// dark, light and middle words (the light words against the sensor's response), the
// 120-film calibration cache, the geometry the passes refuse, and the dumps of the log.
#include <cmath>
#include <fstream>
#include <sstream>

#include "device_fixture.h"
#include "driverfiles.h"

namespace device_test {
namespace {

using Kind = ScsiFault::Kind;
namespace fs = std::filesystem;

constexpr uint8_t kOpRead = 0x08;
constexpr uint8_t kOpScan = 0x1B;
constexpr uint8_t kOpModeSelect = 0x15;

enum class Pass { Dark, Light, Middle };

// The four channel arrays a scan engine keeps for one pass.
struct Arrays {
  std::vector<uint16_t> ch[4];
  Arrays(uint16_t lines, uint16_t pixels) {
    for (auto &c : ch) c.assign(size_t(lines) * pixels, 0);
  }
};

class CalibrationTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    zk58::calibrationRequested = 0;
    zk58::defectMapValid135 = 0;
    zk58::defectMapValid120 = 0;
    zk58::quickStart = 0;
    std::error_code ec;
    fs::remove(tavro::folders::LocalAppData() / kDarkCacheName, ec);
    fs::remove(tavro::folders::LocalAppData() / kWhiteCacheName, ec);
    logFolder = fs::path(::testing::TempDir()) / "refcal-log" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(logFolder, ec);
    fs::create_directories(logFolder, ec);
  }

  // Opens a scanner of the model, reads its geometry and starts a scan in the
  // calibration mode, as the scan engine does before its passes.
  std::shared_ptr<sim::OlderLineScanner> Start(sim::OlderLineModel model, uint8_t mode = 2) {
    auto s = Plug(0, std::move(model));
    Descriptor d;
    // Every code the driver serves ('V' too, which the main program does not list).
    d.accepted = tavro::models::kReferenceServed;
    std::memcpy(d.bytes + 28, &d.accepted, sizeof d.accepted);
    EXPECT_TRUE(FindAndOpen(&d));
    zk58::holder120 = tavro::models::Is120Film(s->Model().modelCode) ? 1 : 0;
    EXPECT_EQ(
        device->__GetCalibrationInfo(0, &device->m_CalLines, &device->m_CalPixels, &device->m_CalInfoByte),
        1);
    uint8_t page[16] = {0x00, 0x0F, 0xB0, 0x04, 0x80, 16, 4, 0, 1, 0, 0, 0, mode, 0x80, 0, 0};
    std::memcpy(device->m_ModeSelectPage, page, sizeof page);
    EXPECT_EQ(device->VendorWrite(kOpModeSelect, 0, page, sizeof page), 1);
    EXPECT_EQ(device->VendorNoData(kOpScan, 0, 1), 1);
    before = s->Commands().size();
    return s;
  }

  // Takes the scanner away (with the transport's inquiry cache) for the next Start.
  void Unplug() {
    m_Aspiemu.reset();
    backend->Remove(0);
    std::memset(TransportState().inquiryCache, 0, sizeof TransportState().inquiryCache);
  }

  int Run(Pass p, Arrays &a, uint8_t modeFlags = 0x80) {
    uint16_t *ch[4] = {a.ch[0].data(), a.ch[1].data(), a.ch[2].data(), a.ch[3].data()};
    const uint16_t P = device->m_CalPixels, L = device->m_CalLines;
    switch (p) {
      case Pass::Dark: return device->__DoDarkCalibration(ch[0], ch[1], ch[2], ch[3], P, L, modeFlags);
      case Pass::Light: return device->__DoCalibration(ch[0], ch[1], ch[2], ch[3], P, L, modeFlags);
      case Pass::Middle:
      default: return device->__DoMiddleCalibration(ch[0], ch[1], ch[2], ch[3], P, L, modeFlags);
    }
  }
  Arrays Make() const { return Arrays(device->m_CalLines, device->m_CalPixels); }

  std::vector<Cdb> Reads(const sim::OlderLineScanner &s) const {
    std::vector<Cdb> reads;
    for (const Cdb &c : Since(s, before))
      if (c[0] == kOpRead) reads.push_back(c);
    return reads;
  }

  // Answers every READ with channel lines of one value per channel, the tags in `tags`
  // order line after line (cycled).
  void ConstantLines(sim::OlderLineScanner &s, std::array<uint16_t, 4> values, std::string tags = "RGBI") {
    const uint32_t pixels = s.CalibrationPixels();
    auto next = std::make_shared<size_t>(0);
    s.SetCommandHandler(kOpRead, [=](const Cdb &cdb) {
      sim::ScsiAnswer a;
      a.direction = sim::ScsiAnswer::Direction::In;
      for (uint32_t n = 0; n < cdb[4]; ++n) {
        const char tag = tags[(*next)++ % tags.size()];
        const int c = static_cast<int>(std::string("RGBI").find(tag));
        a.dataIn.push_back(static_cast<uint8_t>(tag));
        a.dataIn.push_back(static_cast<uint8_t>(tag));
        for (uint32_t i = 0; i < pixels; ++i) {
          const uint16_t v = c >= 0 ? values[c] : 0;
          a.dataIn.push_back(static_cast<uint8_t>(v));
          a.dataIn.push_back(static_cast<uint8_t>(v >> 8));
        }
      }
      return a;
    });
  }

  std::string ModelLog() const {
    std::ifstream in(device->m_LogPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> LogFolderFiles() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(logFolder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  size_t before = 0;
  fs::path logFolder;
};

// ---- The raw read: three READs of 1, L - 2 and 1 line sets, the timing, the link speed.

struct SpeedCase {
  const char *name;
  bool highSpeed;
  const char *logLine;
};

class CalibrationReadSpeed : public CalibrationTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(CalibrationReadSpeed, ThreeReadsTimeTheLinkAndNameItsSpeed) {
  sim::OlderLineModel m = Model('.');
  m.highSpeed = GetParam().highSpeed;
  auto s = Start(m);
  ASSERT_EQ(device->SetLogFolder(logFolder.string().c_str()), 1);
  const uint16_t L = device->m_CalLines, P = device->m_CalPixels;
  std::vector<uint8_t> block((P + 1u) * 8u * L);
  ASSERT_EQ(device->__DoUSBReadCalibrationData(block.data(), 0x80, L, P, 0), 1);

  const std::vector<Cdb> reads = Reads(*s);
  const std::vector<Cdb> want = {{kOpRead, 0, 0, 0, 4, 0},
                                 {kOpRead, 0, 0, 0, static_cast<uint8_t>((L - 2) * 4), 0},
                                 {kOpRead, 0, 0, 0, 4, 0}};
  EXPECT_EQ(reads, want);
  EXPECT_EQ(device->m_CalWord, (L - 2u) * (P + 1u) * 8u);
  EXPECT_TRUE(std::isfinite(device->m_CalScale));
  EXPECT_GT(device->m_CalScale, 0.0f);
  EXPECT_EQ(device->m_bTimingValid, 1u);
  EXPECT_EQ(device->m_bUsbHighSpeed, GetParam().highSpeed ? 1u : 0u);
  EXPECT_NE(ModelLog().find(GetParam().logLine), std::string::npos);
  // The block is the scanner's L line sets in order: R, G, B, I tags.
  for (uint32_t n = 0; n < 4u * L; ++n) EXPECT_EQ(block[n * (P + 1u) * 2], "RGBI"[n % 4]) << n;
}

INSTANTIATE_TEST_SUITE_P(Calibration, CalibrationReadSpeed,
                         ::testing::Values(SpeedCase{"HighSpeed", true, "USB 2.0\n"},
                                           SpeedCase{"FullSpeed", false, "USB 1.1\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CalibrationTest, ReadFailuresAndAClearModeBitEndThePass) {
  struct Case {
    const char *name;
    int readHit;  // which READ fails (0: none)
    uint8_t modeFlags;
    size_t reads;
  };
  const Case cases[] = {{"FirstRead", 1, 0x80, 1},
                        {"TimedRead", 2, 0x80, 2},
                        {"LastRead", 3, 0x80, 3},
                        {"ModeBitClear", 0, 0x00, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Unplug();
    auto s = Start(Model('.'));
    if (c.readHit) {
      ScsiFault f;
      f.kind = Kind::CheckCondition;
      f.opcode = kOpRead;
      f.senseKey = 3;
      f.after = c.readHit - 1;
      s->InjectFault(f);
    }
    Arrays a = Make();
    EXPECT_EQ(Run(Pass::Light, a, c.modeFlags), 0);
    EXPECT_EQ(Reads(*s).size(), c.reads);
  }
}

// ---- Geometry: L of 10 or less has nothing between the trimmed ends, above 65 the
// count byte of the timed read would overflow.

TEST_F(CalibrationTest, GeometryOutsideElevenToSixtyFiveLinesFailsWithAReason) {
  struct Case {
    uint8_t lines;
    int result;
  };
  for (const Case c : {Case{10, 0}, Case{11, 1}, Case{65, 1}, Case{66, 0}}) {
    SCOPED_TRACE(int(c.lines));
    Unplug();
    sim::OlderLineModel m = Model('.');
    m.calibrationLines = static_cast<uint8_t>(std::clamp<int>(c.lines, 11, 65));
    auto s = Start(m);
    ASSERT_EQ(device->SetLogFolder(logFolder.string().c_str()), 1);
    device->m_CalLines = c.lines;
    Arrays a = Make();
    EXPECT_EQ(Run(Pass::Dark, a), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(Reads(*s).empty());
      EXPECT_NE(ModelLog().find("calibration lines cannot be read"), std::string::npos);
    } else {
      EXPECT_EQ(Reads(*s).size(), 3u);
      EXPECT_NEAR(a.ch[0][0], 3276800 / 400, 60);  // the dark level of the simulated sensor
    }
  }
}

// ---- Words from the trimmed means.

struct WordCase {
  const char *name;
  Pass pass;
  uint16_t mean;
  uint16_t word;
};

class CalibrationWords : public CalibrationTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(CalibrationWords, RowZeroGetsTheWordOfTheMean) {
  const WordCase &c = GetParam();
  auto s = Start(Model('.'), 6);
  ConstantLines(*s, {c.mean, c.mean, c.mean, c.mean});
  Arrays a = Make();
  ASSERT_EQ(Run(c.pass, a), 1);
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(a.ch[ch][0], c.word) << ch;
    EXPECT_EQ(a.ch[ch][device->m_CalPixels - 1], c.word) << ch;
    // The rows below row 0 keep the samples as split.
    EXPECT_EQ(a.ch[ch][device->m_CalPixels], c.mean) << ch;
  }
  if (c.pass == Pass::Light) {
    EXPECT_FLOAT_EQ(device->m_ShadingGain[0][0], 61440.0f / std::max<uint16_t>(c.mean, 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Calibration, CalibrationWords,
                         ::testing::Values(WordCase{"DarkMean400", Pass::Dark, 400, 8192},
                                           // Mean 0 counts as 1: 3276800 keeps its low 16 bits, 0.
                                           WordCase{"DarkMeanZero", Pass::Dark, 0, 0},
                                           WordCase{"DarkMean1000", Pass::Dark, 1000, 3276},
                                           WordCase{"MiddleMean1000Wraps", Pass::Middle, 1000, 26214},
                                           WordCase{"MiddleMeanZero", Pass::Middle, 0, 0},
                                           WordCase{"MiddleMean30720", Pass::Middle, 30720, 5120},
                                           // A light quotient above 16 bits saturates: the dim pixel gets the
                                           // largest gain.
                                           WordCase{"LightMean3840Saturates", Pass::Light, 3840, 65535},
                                           WordCase{"LightMean3841", Pass::Light, 3841, 65518},
                                           WordCase{"LightMeanZeroSaturates", Pass::Light, 0, 65535},
                                           WordCase{"LightMean61440", Pass::Light, 61440, 4096}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CalibrationTest, TrimmedMeanLeavesOutTheFiveLargestAndSmallest) {
  // Rank r of L in a column has the value 0 for the five smallest ranks, 60000 for the five
  // largest and 1000 + r between: only the middle ranks count, in whatever order the lines
  // bring them.
  struct Case {
    const char *name;
    uint32_t (*rank)(uint32_t set, uint32_t lines);  // the rank that line set `set` carries
  };
  const Case cases[] = {{"RanksInLineOrder", [](uint32_t set, uint32_t) { return set; }},
                        {"RanksReversed", [](uint32_t set, uint32_t lines) { return lines - 1 - set; }},
                        // The odd ranks first, the largest of them leading, then the even ones rising.
                        {"RanksInterleaved", [](uint32_t set, uint32_t lines) {
                           const uint32_t odd = lines / 2;
                           return set < odd ? 2 * (odd - set) - 1 : 2 * (set - odd);
                         }}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Unplug();
    auto s = Start(Model('.'));
    const uint16_t L = device->m_CalLines;
    const uint32_t pixels = s->CalibrationPixels();
    auto line = std::make_shared<uint32_t>(0);
    s->SetCommandHandler(kOpRead, [=](const Cdb &cdb) {
      sim::ScsiAnswer a;
      a.direction = sim::ScsiAnswer::Direction::In;
      for (uint32_t n = 0; n < cdb[4]; ++n, ++*line) {
        const uint32_t rank = c.rank(*line / 4 % L, L);
        const uint16_t v = rank < 5 ? 0 : rank >= L - 5u ? 60000 : static_cast<uint16_t>(1000 + rank);
        a.dataIn.push_back("RGBI"[*line % 4]);
        a.dataIn.push_back("RGBI"[*line % 4]);
        for (uint32_t i = 0; i < pixels; ++i) {
          a.dataIn.push_back(static_cast<uint8_t>(v));
          a.dataIn.push_back(static_cast<uint8_t>(v >> 8));
        }
      }
      return a;
    });
    Arrays a = Make();
    ASSERT_EQ(Run(Pass::Dark, a), 1);
    uint32_t sum = 0;
    for (uint32_t rank = 5; rank < L - 5u; ++rank) sum += 1000 + rank;
    EXPECT_EQ(a.ch[1][7], static_cast<uint16_t>(3276800 / (sum / (L - 10u))));
  }
}

// ---- Splitting by tag.

TEST_F(CalibrationTest, LinesSplitByTagInAnyOrderAndAShortChannelFailsWithoutWords) {
  struct Case {
    const char *name;
    std::string order;
    bool words;
  };
  const Case cases[] = {{"InOrder", "RGBI", true},
                        {"Reversed", "IBGR", true},
                        {"Shuffled", "GIRB", true},
                        {"UnknownTagDropped", "RGBX", false},
                        {"TagTwiceInEverySet", "RGBR", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Unplug();
    sim::OlderLineModel m = Model('.');
    m.calibrationOrder = c.order;
    auto s = Start(m, 0);  // no dark pass: the first block is the light one
    Arrays a = Make();
    // A short channel fails the pass: the lines as read must not be taken for gains.
    EXPECT_EQ(Run(Pass::Light, a), c.words ? 1 : 0);
    // With words the first row holds 61440 / m in 1/4096 (about 4096); without, the
    // first line's samples (about 61440) stay.
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(a.ch[ch][10] < 8192, c.words) << ch << " " << a.ch[ch][10];
  }
}

TEST_F(CalibrationTest, AChannelTagComingLPlusOneTimesLeavesAnotherShort) {
  // One block where R comes L + 1 times and G L - 1 times: the extra R line is dropped,
  // not counted, and every pass fails without words.
  for (Pass pass : {Pass::Dark, Pass::Light, Pass::Middle}) {
    SCOPED_TRACE(static_cast<int>(pass));
    Unplug();
    auto s = Start(Model('.'));
    const uint16_t L = device->m_CalLines;
    std::string tags;
    for (uint16_t set = 0; set < L; ++set) tags += set == 3 ? "RRBI" : "RGBI";
    ConstantLines(*s, {1000, 2000, 3000, 4000}, tags);
    Arrays a = Make();
    EXPECT_EQ(Run(pass, a), 0);
    EXPECT_EQ(a.ch[0][0], 1000);
    EXPECT_EQ(a.ch[0][size_t(L - 1) * device->m_CalPixels], 1000);
    EXPECT_EQ(a.ch[2][0], 3000);
    EXPECT_EQ(zk58::defectMapValid135, 0u);
  }
}

// ---- The passes on the simulated sensor.

TEST_F(CalibrationTest, LightWordsFlattenTheSensorResponse) {
  auto s = Start(Model('.'), 6);
  Arrays dark = Make(), light = Make(), middle = Make();
  ASSERT_EQ(Run(Pass::Dark, dark), 1);
  ASSERT_EQ(Run(Pass::Light, light), 1);
  ASSERT_EQ(Run(Pass::Middle, middle), 1);
  const uint32_t P = device->m_CalPixels;
  double worst = 0;
  for (int c = 0; c < 4; ++c) {
    for (uint32_t x = 0; x < P; ++x) {
      // A flat white area through the sensor and the light word: the same level at every
      // pixel (61440) within the rounding of the word and the noise of the mean.
      const double flat = double(s->LightLevel(c, x)) * light.ch[c][x] / 4096.0;
      worst = std::max(worst, std::abs(flat - 61440.0));
      EXPECT_NEAR(device->m_ShadingGain[c][x] * s->LightLevel(c, x), 61440.0, 61440.0 * 0.0002);
    }
  }
  // The response spreads by a few percent, about 1800 levels; the words leave 20 at most.
  EXPECT_LT(worst, 20.0);
  // Dark words of the dark level 400, middle words of half the light level.
  EXPECT_NEAR(dark.ch[0][P / 2], 3276800 / 400, 60);
  EXPECT_NEAR(double(middle.ch[1][P / 2]) * s->LightLevel(1, P / 2) / 2, 157286400.0, 157286400 * 0.001);
  EXPECT_EQ(zk58::recalibrationNeeded, 0u);
}

// ---- The 120-film cache.

struct CacheCase {
  const char *name;
  uint16_t model;
  uint32_t largeArea, holderPresent, holder120, cacheCapable;
  long cacheBytes;  // cache file written before the pass: -1 none, 0 the right size
  bool fromCache;   // no READ, the cache's block, m_CalWord 1967064
  bool written;     // the pass writes the cache
};

class CalibrationCache : public CalibrationTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CalibrationCache, NewHolderReadsOldHolderWrites) {
  const CacheCase &c = GetParam();
  auto s = Start(Model(c.model, tavro::models::Is120Film(c.model) ? 3200 : 3600));
  const uint16_t L = device->m_CalLines, P = device->m_CalPixels;
  const size_t blockBytes = (P + 1u) * 8u * L;
  const fs::path white = tavro::folders::LocalAppData() / kWhiteCacheName;
  if (c.cacheBytes >= 0) {
    // A cache of constant lines 40000 in the scanner's tag order.
    std::vector<uint16_t> words((P + 1u) * 4u * L, 40000);
    for (uint32_t n = 0; n < 4u * L; ++n) words[n * (P + 1u)] = static_cast<uint16_t>("RGBI"[n % 4] * 0x101);
    std::ofstream out(white, std::ios::binary);
    out.write(reinterpret_cast<const char *>(words.data()),
              static_cast<std::streamsize>(c.cacheBytes == 0 ? blockBytes : size_t(c.cacheBytes)));
  }
  device->m_bLargeArea = c.largeArea;
  zk58::holderPresent = c.holderPresent;
  zk58::holder120 = c.holder120;
  zk58::cacheCapable = c.cacheCapable;
  zk58::calibrationDue = 1;
  zk58::calibrationRequested = 1;
  zk58::scansSinceCalibration = 40;
  device->m_CalScale = 123.5f;
  device->m_CalWord = 1;
  if (c.cacheBytes < 0) {
    std::error_code ec;
    fs::remove(white, ec);
  }

  Arrays a = Make();
  ASSERT_EQ(Run(Pass::Light, a), 1);
  if (c.fromCache) {
    EXPECT_TRUE(Reads(*s).empty());
    EXPECT_EQ(device->m_CalWord, 1967064u);
    EXPECT_EQ(device->m_CalScale, 123.5f);
    EXPECT_EQ(a.ch[0][0], 251658240 / 40000);
  } else {
    EXPECT_EQ(Reads(*s).size(), 3u);
    EXPECT_EQ(device->m_CalWord, (L - 2u) * (P + 1u) * 8u);
  }
  std::error_code ec;
  const bool exists = fs::exists(white, ec);
  if (c.written) {
    ASSERT_TRUE(exists);
    EXPECT_EQ(fs::file_size(white, ec), blockBytes);
    EXPECT_EQ(zk58::scansSinceCalibration, 1u);
    EXPECT_EQ(zk58::calibrationDue, 0u);
    EXPECT_EQ(zk58::calibrationRequested, 0u);
  } else {
    EXPECT_EQ(zk58::scansSinceCalibration, 40u);
    EXPECT_EQ(zk58::calibrationDue, 1u);
    if (c.cacheBytes < 0) {
      EXPECT_FALSE(exists);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calibration, CalibrationCache,
    ::testing::Values(
        // The new 120 holder with a cache: no READ at all.
        CacheCase{"NewHolderWithCache", '<', 1, 1, 1, 1, 0, true, false},
        // A cache of another size is not this geometry's calibration: the scanner is read.
        CacheCase{"NewHolderShortCache", '<', 1, 1, 1, 1, 4000, false, false},
        CacheCase{"NewHolderNoCache", '<', 1, 1, 1, 1, -1, false, false},
        CacheCase{"OldHolderWritesTheCache", '<', 0, 1, 1, 0, -1, false, true},
        CacheCase{"NoHolderOnACacheScanner", 'B', 0, 0, 0, 1, -1, false, true},
        CacheCase{"NoHolderWithoutTheCache", 'B', 0, 0, 0, 0, -1, false, false},
        CacheCase{"The135HolderKeepsNoCache", '<', 0, 1, 0, 1, -1, false, false},
        // Outside the 120-film models there is no cache, whatever the scanner announces.
        CacheCase{"OtherModelNeverReadsOrWrites", '.', 1, 0, 0, 1, 0, false, false},
        CacheCase{"OtherModelWritesNone", '.', 0, 0, 0, 1, -1, false, false},
        // The 'V' model keeps no cache either.
        CacheCase{"SampleRangerNeverReads", 'V', 1, 1, 1, 1, 0, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CalibrationTest, DarkPassWritesTheDarkCache) {
  auto s = Start(Model('<', 3200));
  zk58::holderPresent = 1;
  zk58::holder120 = 1;
  device->m_bLargeArea = 0;
  Arrays a = Make();
  ASSERT_EQ(Run(Pass::Dark, a), 1);
  std::error_code ec;
  EXPECT_TRUE(fs::exists(tavro::folders::LocalAppData() / kDarkCacheName, ec));
  EXPECT_FALSE(fs::exists(tavro::folders::LocalAppData() / kWhiteCacheName, ec));
  EXPECT_EQ(zk58::defectMapValid120, 1u);
  EXPECT_EQ(zk58::defectMapValid135, 0u);
}

// ---- Dumps: the dark and middle passes' raw dumps in the system folder on every pass
// that gets complete data; everything else only in the log folder while the log is on.

TEST_F(CalibrationTest, RawDumpsOfDarkAndMiddleAlwaysTheRestOnlyWhileTheLogIsOn) {
  auto s = Start(Model('.'), 6);
  const uint16_t L = device->m_CalLines, P = device->m_CalPixels;
  const uintmax_t rgb = uintmax_t(L) * P * 6;
  const fs::path system = tavro::folders::SystemRoot();
  std::error_code ec;
  for (const char *name : {"DarkCalibrationRawData.RAW", "MiddleCalibrationRawData.RAW"})
    fs::remove(system / name, ec);
  // Log off, folder set: no file of any pass in it, the two raw dumps in the system folder.
  device->m_strLogFolder = logFolder;
  device->m_bLogEnabled = 0;
  Arrays a = Make();
  ASSERT_EQ(Run(Pass::Dark, a), 1);
  ASSERT_EQ(Run(Pass::Light, a), 1);
  ASSERT_EQ(Run(Pass::Middle, a), 1);
  EXPECT_TRUE(LogFolderFiles().empty());
  EXPECT_EQ(fs::file_size(system / "DarkCalibrationRawData.RAW", ec), rgb);
  EXPECT_EQ(fs::file_size(system / "MiddleCalibrationRawData.RAW", ec), rgb);
  EXPECT_FALSE(fs::exists(system / "CalibrationRawData.raw", ec));

  ASSERT_EQ(device->SetLogFolder(logFolder.string().c_str()), 1);
  ASSERT_EQ(Run(Pass::Dark, a), 1);
  ASSERT_EQ(Run(Pass::Light, a), 1);
  ASSERT_EQ(Run(Pass::Middle, a), 1);
  const std::vector<std::string> want = {"CaliData_B.raw",
                                         "CaliData_G.raw",
                                         "CaliData_R.raw",
                                         "CalibrationRawData.raw",
                                         "DarkShadingTxtData.txt",
                                         "MiddleShadingTxtData.txt",
                                         std::string(ModelLogFileName('.')),
                                         "ShadingGain.csv",
                                         "ShadingTxtData.csv"};
  std::vector<std::string> sortedWant = want;
  std::sort(sortedWant.begin(), sortedWant.end());
  EXPECT_EQ(LogFolderFiles(), sortedWant);
  EXPECT_EQ(fs::file_size(system / "DarkCalibrationRawData.RAW", ec), rgb);
  EXPECT_EQ(fs::file_size(logFolder / "CalibrationRawData.raw", ec), rgb);
  EXPECT_EQ(fs::file_size(logFolder / "CaliData_G.raw", ec), uintmax_t(L) * P * 2);

  // A dark pass whose read fails starts its dump afresh and leaves it empty.
  s->InjectFault(ScsiFault{Kind::CheckCondition, 0x08, 1, 2, 4, 1});
  ASSERT_EQ(Run(Pass::Dark, a), 0);
  EXPECT_EQ(fs::file_size(system / "DarkCalibrationRawData.RAW", ec), 0u);

  // The text dump: one line per pixel with the R, G and B means ('.' dumps the largest
  // sample of the column instead).
  std::ifstream text(logFolder / "ShadingGain.csv");
  std::string first;
  std::getline(text, first);
  EXPECT_EQ(first.rfind("R[00000],    ", 0), 0u) << first;
  size_t lines = 1;
  for (std::string l; std::getline(text, l);) ++lines;
  EXPECT_EQ(lines, P);
}

TEST_F(CalibrationTest, SettleAndDarkWaitsByModel) {
  // The simulated time between the scan start and the first calibration READ.
  struct Case {
    const char *name;
    uint16_t model;
    Pass pass;
    uint32_t requested;
    uint32_t quick;
    uint32_t waitMs;
  };
  const Case cases[] = {
      {"DarkOn135Model", '.', Pass::Dark, 0, 0, 10000 + 3000},
      {"LightOn135Model", '.', Pass::Light, 0, 0, 3000},
      {"QuickStartSkipsTheSettle", '.', Pass::Light, 0, 1, 0},
      {"DarkOn120Model", '<', Pass::Dark, 0, 0, 12000},
      {"DarkOn120ModelRequested", '<', Pass::Dark, 1, 0, 12000 + 12000},
      {"LightOn120Model", '<', Pass::Light, 0, 0, 6000},
      {"FiveThousandDpiModel", 'F', Pass::Light, 0, 0, 9000},
      {"SampleRanger", 'V', Pass::Light, 0, 0, 6000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Unplug();
    auto s = Start(Model(c.model, tavro::models::Is120Film(c.model) ? 3200 : 3600));
    zk58::calibrationRequested = c.requested;
    zk58::quickStart = c.quick;
    const uint64_t start = tavro::clock::SimulatedTimeUs();
    Arrays a = Make();
    ASSERT_EQ(Run(c.pass, a), 1);
    const std::vector<Cdb> all = s->Commands();
    const std::vector<uint64_t> times = s->CommandTimesUs();
    size_t first = before;
    while (first < all.size() && all[first][0] != kOpRead) ++first;
    ASSERT_LT(first, all.size());
    const uint64_t waited = (times[first] - start) / 1000;
    // The strategy's requests between take no simulated time of their own.
    EXPECT_GE(waited, c.waitMs);
    EXPECT_LT(waited, c.waitMs + 100);
  }
}

}  // namespace
}  // namespace device_test
