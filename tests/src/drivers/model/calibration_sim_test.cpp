// The D-min alignment and the calibration on demand against the simulated scanner: the
// strip of each model group and holder (frame, resolution, film byte), the missing 120
// holder, the dump of the log, the balance measured on the synthetic film's base (also on
// the scanners `make run` stages), the two-pass group's film test and black channels;
// command 51's carriage move, waits, calibrate-only pass and status poll with its bound,
// checked in the scanner's trace.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "runstage.h"
#include "scanengine.h"
#include "simfilm.h"

namespace device_test {
namespace {

namespace fs = std::filesystem;
using Kind = ScsiFault::Kind;

constexpr uint8_t kOpModeSelect = 0x15;
constexpr uint8_t kOpWrite6 = 0x0A;
constexpr uint8_t kOpStatus = 0xDD;
constexpr uint8_t kOpCarriageHome = 0xD2;
constexpr uint8_t kOpScan = 0x1B;
constexpr uint8_t kOpImageInformation = 0x0F;
constexpr uint16_t kFallback[3] = {194, 416, 707};

// A scene of plain areas in scanner inches: the film strip near the start of the travel
// and the open light at its end, each with its own transmission per channel.
class StripScene : public sim::SimScene {
 public:
  StripScene(std::array<double, 3> film, std::array<double, 3> end) : m_film(film), m_end(end) {}
  uint16_t Sample(int channel, double, double y) const override {
    if (channel == 3) return 60000;
    const double t = y < 1.0 ? m_film[channel] : y > 8.0 ? m_end[channel] : 0.0;
    return static_cast<uint16_t>(t * 65535.0);
  }

 private:
  std::array<double, 3> m_film, m_end;
};

constexpr std::array<double, 3> kOrangeBase = {0.70, 0.40, 0.20};
constexpr std::array<double, 3> kOpen = {0.9, 0.9, 0.9};

class AlignmentTest : public DeviceTest {
 protected:
  void OpenModel(sim::OlderLineModel model) {
    scanner = Plug(0, std::move(model));
    // Every code the driver serves, also those the main program does not take.
    Descriptor d;
    d.accepted = tavro::models::kReferenceServed;
    std::memcpy(d.bytes + 28, &d.accepted, sizeof d.accepted);
    ASSERT_TRUE(FindAndOpen(&d));
    Inquiry inquiry;
    ASSERT_EQ(device->GetInquiryData(inquiry.get()), 1);
    before = scanner->Commands().size();
    pagesBefore = scanner->DataOutHistory(kOpModeSelect).size();
    writesBefore = scanner->DataOutHistory(kOpWrite6).size();
  }

  // The scan block of a D-min measurement without a scan (flag bit 3 alone).
  static ScanBlock DminBlock() {
    ScanBlock b{};
    b.flags = kScanDminAlignment;
    b.dpi = 300;
    b.left = 0.3f;
    b.top = 0.25f;
    b.right = 0.9f;
    b.bottom = 0.45f;
    b.colorMode = 3;
    for (int c = 0; c < 3; ++c) b.colorBalance[c] = b.highlight[c] = 100;
    b.mediaType = 32;
    b.threshold = 128;
    return b;
  }
  int Dmin(uint16_t balance[3]) {
    ScanBlock b = DminBlock();
    const int result = device->Scan(&b);
    std::copy(b.colorBalance, b.colorBalance + 3, balance);
    return result;
  }

  // The mode pages and frame records sent since the open.
  std::vector<std::vector<uint8_t>> Pages() const {
    auto all = scanner->DataOutHistory(kOpModeSelect);
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(pagesBefore, all.size())), all.end()};
  }
  struct FrameUnits {
    uint32_t left, top, right, bottom;
    bool operator==(const FrameUnits &o) const {
      return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
  };
  // The frames of the frame records, unmirrored.
  std::vector<FrameUnits> Frames() const {
    auto all = scanner->DataOutHistory(kOpWrite6);
    const uint32_t width = scanner->Inquiry()[40] | scanner->Inquiry()[41] << 8;
    std::vector<FrameUnits> frames;
    for (size_t i = writesBefore; i < all.size(); ++i) {
      const auto &f = all[i];
      if (f.size() != 14 || f[0] != 0x12) continue;
      auto u16 = [&](int at) { return uint32_t(f[at] | f[at + 1] << 8); };
      FrameUnits u{u16(6), u16(8), u16(10), u16(12)};
      if (device->m_bMirrorFrame) u = FrameUnits{width - u.right, u.top, width - u.left, u.bottom};
      frames.push_back(u);
    }
    return frames;
  }
  int Sent(uint8_t opcode) const {
    int n = 0;
    for (const Cdb &c : Since(*scanner, before)) n += c[0] == opcode;
    return n;
  }
  bool SentExactly(const Cdb &cdb) const {
    for (const Cdb &c : Since(*scanner, before))
      if (c == cdb) return true;
    return false;
  }
  std::string ModelLog() const {
    std::ifstream in(device->m_LogPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path LogFolder() {
    const fs::path folder = tavro::folders::LocalAppData() / "dminlog";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    return folder;
  }
  static std::vector<fs::path> DminDumps(const fs::path &folder) {
    std::vector<fs::path> dumps;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
      if (e.path().filename().string().rfind("DMin1_", 0) == 0) dumps.push_back(e.path());
    return dumps;
  }

  std::shared_ptr<sim::OlderLineScanner> scanner;
  size_t before = 0, pagesBefore = 0, writesBefore = 0;
};

// ---------------------------------------------------------------------------------------
// The strip of each group.

struct StripCase {
  const char *name;
  uint16_t model;
  uint16_t baseDpi;
  uint8_t holderKind;  // status byte 10
  bool largeArea;
  int dpi;
  float frame[4];  // inches; the block's frame for a model outside the groups
  uint8_t filmByte;
};
void PrintTo(const StripCase &c, std::ostream *os) {
  *os << c.name;
}

class DminStripTest : public AlignmentTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(DminStripTest, ScansTheStripOfTheModelAndHolder) {
  const StripCase &c = GetParam();
  OpenModel(Model(c.model, c.baseDpi));
  scanner->SetStatusByte(10, c.holderKind);
  device->m_bLargeArea = c.largeArea ? 1 : 0;
  uint16_t balance[3];
  EXPECT_EQ(Dmin(balance), 1);
  const auto pages = Pages();
  const auto frames = Frames();
  ASSERT_FALSE(pages.empty());
  ASSERT_FALSE(frames.empty());
  // The first pass is the strip.
  EXPECT_EQ(pages.front()[2] | pages.front()[3] << 8, c.dpi);
  EXPECT_EQ(pages.front()[14], c.filmByte);
  const auto units = [&](float inches) { return static_cast<uint32_t>(float(c.baseDpi) * inches); };
  const FrameUnits want{units(c.frame[0]), units(c.frame[1]), units(c.frame[2]), units(c.frame[3])};
  EXPECT_TRUE(frames.front() == want) << frames.front().left << " " << frames.front().top << " "
                                      << frames.front().right << " " << frames.front().bottom;
  // Flags the alignment changes for its passes are back.
  EXPECT_EQ(device->m_bRawMode, 0u);
  EXPECT_EQ(device->m_bMultiExposure, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, DminStripTest,
    ::testing::Values(
        StripCase{"Model60With120Holder", '<', 3200, 0x01, false, 640, {0, 0, 2.3275f, 0.375f}, 0x10},
        StripCase{"Model60WithLargeArea", '<', 3200, 0x00, true, 640, {0, 0, 2.3275f, 0.375f}, 0x10},
        StripCase{"Model60With135Holder", '<', 3200, 0x02, false, 640, {0.4063f, 0, 1.0313f, 0.0938f}, 0x10},
        StripCase{"Model65", 'A', 3600, 0x00, false, 600, {0.4639f, 0, 1.0190f, 0.1111f}, 0x10},
        StripCase{"Model46", '.', 3600, 0x00, false, 900, {0, 0.1f, 1.5f, 0.5f}, 0x21},
        StripCase{"Model70", 'F', 5000, 0x02, false, 900, {0, 0.1f, 1.5f, 0.5f}, 0x21},
        StripCase{"Model77With135Holder", 'M', 3600, 0x02, false, 640, {0.4063f, 0, 1.0313f, 0.0938f}, 0x10},
        // Neither holder bit: the scan block's frame.
        StripCase{
            "Model77KeepsTheBlockFrame", 'M', 3600, 0x00, false, 640, {0.3f, 0.25f, 0.9f, 0.45f}, 0x10}),
    [](const auto &info) { return std::string(info.param.name); });

// A 120-film scanner with the new holder area but no holder ready: the fallback, no
// pass, and the error word of the missing holder.
TEST_F(AlignmentTest, DminWithoutThe120HolderGivesTheFallbackAnd92001) {
  OpenModel(Model('<', 3200));
  device->m_bLargeArea = 1;
  scanner->SetStatusByte(9, 0x00);
  uint16_t balance[3] = {0, 0, 0};
  EXPECT_EQ(Dmin(balance), 1);
  EXPECT_TRUE(std::equal(balance, balance + 3, kFallback));
  EXPECT_EQ(device->GetLastError(), 0x92001u);
  EXPECT_TRUE(Pages().empty());
}

TEST_F(AlignmentTest, DminFailsOnlyWhenTheFirstStatusReadFails) {
  OpenModel(Model('A'));
  ScsiFault f;
  f.kind = Kind::CheckCondition;
  f.opcode = kOpStatus;
  f.senseKey = 4;
  f.asc = 0x44;
  scanner->InjectFault(f);
  ScanBlock b = DminBlock();
  b.colorBalance[0] = 123;
  EXPECT_EQ(device->Scan(&b), 0);
  // The scan keeps its balance.
  EXPECT_EQ(b.colorBalance[0], 123);
  EXPECT_EQ(device->m_bInDminAlignment, 0u);
}

// The holder reversed: the holder goes back first.
TEST_F(AlignmentTest, DminMovesAReversedHolderBack) {
  OpenModel(Model('A'));
  scanner->SetStatusByte(6, 0x80);
  uint16_t balance[3];
  EXPECT_EQ(Dmin(balance), 1);
  const auto sent = Since(*scanner, before);
  const auto home = std::find(sent.begin(), sent.end(), Cdb{kOpCarriageHome, 0, 0, 0, 4, 0});
  const auto page =
      std::find_if(sent.begin(), sent.end(), [](const Cdb &c) { return c[0] == kOpModeSelect; });
  EXPECT_TRUE(home != sent.end());
  EXPECT_TRUE(home < page);
}

// ---------------------------------------------------------------------------------------
// The film-base group, measured on the synthetic film.

struct FilmBaseCase {
  const char *name;
  uint16_t model;
  uint16_t baseDpi;
  const char *scene;
  double placementY;  // mm: the strip over the film base before the first frame
};
void PrintTo(const FilmBaseCase &c, std::ostream *os) {
  *os << c.name;
}

class DminFilmBaseTest : public AlignmentTest, public ::testing::WithParamInterface<FilmBaseCase> {};

// The balance the alignment returns, applied to the film base, makes it neutral; with
// the log on the dump holds the inverted strip, with it off there is no dump and the
// same balance.
TEST_P(DminFilmBaseTest, BalanceMakesTheFilmBaseNeutral) {
  const FilmBaseCase &c = GetParam();
  sim::OlderLineModel m = Model(c.model, c.baseDpi);
  m.placementY = c.placementY;
  OpenModel(m);
  tavro::simfilm::SceneOptions options;
  options.filmLength = tavro::simfilm::Axis::Y;
  options.dustPerFrame = 0;
  options.hairsPerFrame = 0;
  options.scratchesPerFrame = 0;
  std::shared_ptr<const tavro::simfilm::Scene> film = tavro::simfilm::Scene::Create(c.scene, options);
  ASSERT_TRUE(film);
  scanner->SetFilm(film);
  if (tavro::models::Is120Film(c.model)) scanner->SetStatusByte(10, 0x01);

  uint16_t balance[3] = {0, 0, 0};
  ASSERT_EQ(Dmin(balance), 1);
  EXPECT_FALSE(std::equal(balance, balance + 3, kFallback));
  const std::vector<uint16_t> base = film->BaseLevels();
  double level[3];
  for (int ch = 0; ch < 3; ++ch) level[ch] = (base[ch] >> 8) * balance[ch] / 100.0;
  const double high = *std::max_element(level, level + 3), low = *std::min_element(level, level + 3);
  EXPECT_LE((high - low) / high, 0.10) << balance[0] << " " << balance[1] << " " << balance[2];

  // No log, no dump.
  const fs::path folder = LogFolder();
  EXPECT_TRUE(DminDumps(folder).empty());
  // With the log on: the same balance and the inverted strip in the dump.
  ASSERT_EQ(device->SetLogFolder((folder.string() + "/").c_str()), 1);
  uint16_t logged[3] = {0, 0, 0};
  ASSERT_EQ(Dmin(logged), 1);
  EXPECT_TRUE(std::equal(balance, balance + 3, logged));
  const auto dumps = DminDumps(folder);
  ASSERT_EQ(dumps.size(), 1u);
  const std::string name = dumps[0].filename().string();
  EXPECT_EQ(name, "DMin1_" + std::to_string(device->m_ScanWidth) + "_" +
                      std::to_string(device->m_ScanHeight) + ".Raw");
  EXPECT_EQ(fs::file_size(dumps[0]), size_t(device->m_ScanWidth) * device->m_ScanHeight * 3);
  // The film base of the dump is inverted: blue, the densest dye of the orange mask
  // scanned, is the brightest channel.
  std::ifstream in(dumps[0], std::ios::binary);
  std::vector<uint8_t> strip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double sum[3] = {0, 0, 0};
  for (size_t i = 0; i + 2 < strip.size(); i += 3)
    for (int ch = 0; ch < 3; ++ch) sum[ch] += strip[i + ch];
  EXPECT_GT(sum[2], sum[1]);
  EXPECT_GT(sum[1], sum[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Film, DminFilmBaseTest,
    ::testing::Values(FilmBaseCase{"Model65OnNegative135", 'A', 3600, "negative-135", 11.0},
                      FilmBaseCase{"Model92OnNegative135", '\\', 3600, "negative-135", 11.0},
                      FilmBaseCase{"Model60OnNegative120", '<', 3200, "negative-120", 11.0}),
    [](const auto &info) { return std::string(info.param.name); });

// A film-base strip without blue light: nothing to measure, the fallback.
TEST_F(AlignmentTest, FilmBaseStripWithABlackChannelGivesTheFallback) {
  OpenModel(Model('A'));
  scanner->SetScene(std::make_shared<StripScene>(std::array<double, 3>{0.70, 0.40, 0.0}, kOpen));
  uint16_t balance[3] = {0, 0, 0};
  ASSERT_EQ(Dmin(balance), 1);
  EXPECT_TRUE(std::equal(balance, balance + 3, kFallback));
}

// The film-base group on the scanners `make run` stages (tools/run-stage), with the exposure
// acting on the light: the band at the top of the field that the alignment measures lies
// on the strip's film base, so the balance is the film's own, not the fixed one, and it
// brings the base neutral to the alignment's level of 240 of 255, just below full scale.
// The fixed balance would drive this film's base over full scale in every channel.
class DminStagedTest : public AlignmentTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(DminStagedTest, TheBandMeasuresTheStagedFilmsBase) {
  const std::string text = tavrotest::RunStageProfile(GetParam());
  ASSERT_FALSE(text.empty()) << "tools/run-stage gave no profile";
  const fs::path file = fs::path(::testing::TempDir()) / (std::string(GetParam()) + ".profile");
  std::ofstream(file) << text;
  sim::SimProfile profile;
  std::string why;
  ASSERT_TRUE(sim::LoadProfile(file.string(), &profile, &why)) << why;
  const sim::OlderLineModel model = sim::OlderLineModel::FromProfile(profile);
  ASSERT_TRUE(model.exposureGain) << text;
  OpenModel(model);
  uint16_t balance[3] = {0, 0, 0};
  ASSERT_EQ(Dmin(balance), 1);
  EXPECT_FALSE(std::equal(balance, balance + 3, kFallback)) << "the band saw no film base";
  const std::vector<uint16_t> base = tavro::simfilm::Scene::Create(model.scene)->BaseLevels();
  for (int ch = 0; ch < 3; ++ch) {
    const double level = base[ch] / 65535.0 * balance[ch] / 100.0;
    EXPECT_GE(level, 0.88) << "channel " << ch << ": " << balance[0] << " " << balance[1] << " "
                           << balance[2];
    EXPECT_LT(level, 1.0) << "channel " << ch << ": " << balance[0] << " " << balance[1] << " " << balance[2];
  }
}

INSTANTIATE_TEST_SUITE_P(Staged, DminStagedTest, ::testing::Values("zk58-65", "zk58-70"),
                         [](const auto &info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ---------------------------------------------------------------------------------------
// The two-pass group: the film strip, then the end of the travel.

struct TwoPassCase {
  const char *name;
  std::array<double, 3> film, end;
  bool measured;    // false: the fallback balance
  bool holderBack;  // the film test failed: the holder goes back
  int passes;
};
void PrintTo(const TwoPassCase &c, std::ostream *os) {
  *os << c.name;
}

class DminTwoPassTest : public AlignmentTest, public ::testing::WithParamInterface<TwoPassCase> {};

TEST_P(DminTwoPassTest, BalanceFromTheFilmAndTheOpenLight) {
  const TwoPassCase &c = GetParam();
  OpenModel(Model('.'));
  const fs::path folder = LogFolder();
  ASSERT_EQ(device->SetLogFolder((folder.string() + "/").c_str()), 1);
  scanner->SetScene(std::make_shared<StripScene>(c.film, c.end));
  uint16_t balance[3] = {0, 0, 0};
  ASSERT_EQ(Dmin(balance), 1);
  EXPECT_EQ(static_cast<int>(Pages().size()), c.passes);
  EXPECT_EQ(SentExactly({kOpCarriageHome, 0, 0, 0, 4, 0}), c.holderBack);
  if (!c.measured) {
    EXPECT_TRUE(std::equal(balance, balance + 3, kFallback));
    return;
  }
  double level[3];
  for (int ch = 0; ch < 3; ++ch) level[ch] = 255.0 * c.film[ch] * balance[ch] / 100.0;
  const double high = *std::max_element(level, level + 3), low = *std::min_element(level, level + 3);
  EXPECT_LE((high - low) / high, 0.10) << balance[0] << " " << balance[1] << " " << balance[2];
  // The second pass runs at the end of the travel (9 inches) with the first pass's balance.
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].bottom, 9u * 3600);
  EXPECT_EQ(frames[1].top, static_cast<uint32_t>(3600.0f * (9.0f - 0.4f)));
  const std::string log = ModelLog();
  char line[80];
  std::snprintf(line, sizeof line, " ColorBalanceInfo[R,G,B] = %d %d %d\n", balance[0], balance[1],
                balance[2]);
  EXPECT_NE(log.find(std::string(line) + "No Do Alignment\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DminTwoPassTest,
    ::testing::Values(TwoPassCase{"OrangeBaseAndOpenLight", kOrangeBase, kOpen, true, false, 2},
                      // Blue 200 or above: no film in the strip.
                      TwoPassCase{"NoFilm", kOpen, kOpen, false, true, 1},
                      // Dark edges: the holder alone.
                      TwoPassCase{"HolderOnly", {0, 0, 0}, kOpen, false, true, 1},
                      // A channel black in either strip has no balance.
                      TwoPassCase{"BlackBlueInTheFilm", {0.70, 0.40, 0.0}, kOpen, false, false, 1},
                      TwoPassCase{"BlackBlueAtTheEnd", kOrangeBase, {0.9, 0.9, 0.0}, false, false, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Calibration on demand (command 51).

struct OnDemandCase {
  const char *name;
  uint16_t model;
  uint16_t baseDpi;
  uint32_t carriageHomeMs;
  int result;
  bool carriageHome;
  bool calibrationPass;
  uint32_t atLeastMs, belowMs;  // the waits, the pass and the poll, on the tick counter
};
void PrintTo(const OnDemandCase &c, std::ostream *os) {
  *os << c.name;
}

class OnDemandTest : public AlignmentTest, public ::testing::WithParamInterface<OnDemandCase> {};

TEST_P(OnDemandTest, CarriageHomeWaitsCalibrationAndThePoll) {
  const OnDemandCase &c = GetParam();
  sim::OlderLineModel m = Model(c.model, c.baseDpi);
  m.carriageHomeMs = c.carriageHomeMs;
  OpenModel(m);
  device->m_bLargeArea = 1;
  // At least the waits on the tick counter; at most on the device's own time, which a loaded
  // machine's real time does not move.
  const uint32_t start = tavro::clock::TickCount();
  const uint64_t startDevice = tavro::clock::SimulatedTimeUs();
  EXPECT_EQ(device->Dispatch(ID_DoCalibration, nullptr), c.result);
  const uint32_t elapsed = tavro::clock::TickCount() - start;
  EXPECT_GE(elapsed, c.atLeastMs);
  EXPECT_LT((tavro::clock::SimulatedTimeUs() - startDevice) / 1000, c.belowMs);

  const std::vector<Cdb> sent = Since(*scanner, before);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(SentExactly({kOpCarriageHome, 0, 0, 0, 4, 0}), c.carriageHome);
  if (c.carriageHome) {
    EXPECT_EQ(sent.front()[0], kOpCarriageHome);
  }
  // The calibrate-only pass: a scan start and its stop, no image.
  EXPECT_EQ(SentExactly({kOpScan, 0, 0, 0, 1, 0}), c.calibrationPass);
  EXPECT_EQ(Sent(kOpImageInformation), 0);
  // The poll ends on the first status read whose byte 5 is 0.
  EXPECT_EQ(sent.back()[0], kOpStatus);
  EXPECT_EQ(scanner->StatusRecordNow()[5], 0);
  if (c.model == 86) {
    EXPECT_EQ(device->m_bLargeArea, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, OnDemandTest,
    ::testing::Values(
        // 15 s after the carriage move, 8 s more, then the first poll finds it idle.
        OnDemandCase{"Model65", 'A', 3600, 6000, 0, true, false, 23000 + 1100, 23000 + 2000},
        // A carriage still moving after 23 s: the poll waits for it in 1.1 s steps.
        OnDemandCase{"Model65SlowCarriage", 'A', 3600, 30000, 0, true, false, 30000, 32000},
        // The calibrate-only pass (with its own waits), then 12 s of storing the
        // calibration: 8 s, and polls until they have passed.
        OnDemandCase{"Model60", '<', 3200, 6000, 1, true, true, 15000 + 12000 + 1000, 15000 + 30000},
        OnDemandCase{"Model86NoCarriageMove", 'V', 3200, 6000, 1, false, true, 12000 + 1000, 30000}),
    [](const auto &info) { return std::string(info.param.name); });

// The busy period of the simulated scanner after a calibrate-only pass shows in the poll.
TEST_F(AlignmentTest, PollWaitsWhileTheScannerStoresItsCalibration) {
  sim::OlderLineModel m = Model('<', 3200);
  m.calibrationStoreMs = 20000;
  OpenModel(m);
  EXPECT_EQ(device->Dispatch(ID_DoCalibration, nullptr), 1);
  const std::vector<Cdb> sent = Since(*scanner, before);
  const auto stop = std::find(sent.rbegin(), sent.rend(), Cdb{kOpScan, 0, 0, 0, 0, 0});
  ASSERT_TRUE(stop != sent.rend());
  // Every request after the stop is a status read: 8 s, then 1.1 s a read for 12 s more.
  const auto polls = std::count(sent.rbegin(), stop, Cdb{kOpStatus, 0, 0, 0, 18, 0});
  EXPECT_EQ(polls, stop - sent.rbegin());
  EXPECT_GE(polls, 10);
  EXPECT_LE(polls, 13);

  // The 120-film calibration log: a new log for every calibration, step by step.
  std::ifstream in(tavro::folders::LocalAppData() / "TavroScope5" / "120Cali.log");
  std::stringstream s;
  s << in.rdbuf();
  const std::string log = s.str();
  EXPECT_EQ(log.rfind("Start do calibration ....................\nfnCCDGoHome\n__GetScannerStatus\n"
                      "__ScanOneImage ..........\n",
                      0),
            0u)
      << log;
  const std::string tail =
      "__GetScannerStatus\n__TestUnitReady\nDo calibration complete ....................\n";
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

// Commands 1017 and 1018 stay out of the recent-command list, also when they come without
// a block and are refused: a calibration three of them after a successful one is not
// repeated.
TEST_F(AlignmentTest, StoredModelCodeCommandsWithoutABlockLeaveTheRecentList) {
  OpenModel(Model('<', 3200));
  ASSERT_EQ(device->Dispatch(ID_DoCalibration, nullptr), 1);
  const size_t afterFirst = scanner->Commands().size();
  for (int command : {ID_GetStoredModelCode, ID_SetStoredModelCode, ID_GetStoredModelCode})
    EXPECT_EQ(device->Dispatch(command, nullptr), 0);
  EXPECT_EQ(device->Dispatch(ID_DoCalibration, nullptr), 1);
  EXPECT_EQ(scanner->Commands().size(), afterFirst);
}

// A scanner that never stops being busy, or stops answering: the poll gives up with 0
// and says why in the model log.
TEST_F(AlignmentTest, PollEndsOnABusyOrSilentScanner) {
  struct Case {
    const char *name;
    uint16_t model;
    ScsiFault fault;
    uint32_t atLeastMs, belowMs;
  };
  ScsiFault stuck;
  stuck.kind = Kind::StuckMotor;
  stuck.opcode = kOpCarriageHome;
  ScsiFault gone;
  gone.kind = Kind::Disappear;
  gone.opcode = kOpStatus;
  const Case cases[] = {
      // The bound: ten minutes of polling after the 15 s and 8 s waits.
      {"busyForEver", '<', stuck, 600000 + 23000, 600000 + 40000},
      // Five failed reads in a row.
      {"deviceGone", 'A', gone, 23000 + 5 * 1100, 23000 + 6 * 1100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_Aspiemu.reset();
    device = std::make_unique<CScannerDevice>();
    OpenModel(Model(c.model, tavro::models::Is120Film(c.model) ? 3200 : 3600));
    const fs::path folder = LogFolder();
    ASSERT_EQ(device->SetLogFolder((folder.string() + "/").c_str()), 1);
    scanner->InjectFault(c.fault);
    const uint32_t start = tavro::clock::TickCount();
    const uint64_t startDevice = tavro::clock::SimulatedTimeUs();
    EXPECT_EQ(device->Dispatch(ID_DoCalibration, nullptr), 0);
    const uint32_t elapsed = tavro::clock::TickCount() - start;
    EXPECT_GE(elapsed, c.atLeastMs);
    EXPECT_LT((tavro::clock::SimulatedTimeUs() - startDevice) / 1000, c.belowMs);
    EXPECT_NE(ModelLog().find("giving up"), std::string::npos);
  }
}

}  // namespace
}  // namespace device_test

namespace device_test {
namespace {

// A lamp that never lights: the strip pass gives up after the driver's longest wait for
// the scanner, and the scan fails at once with the scanner's "becoming ready" word, both
// the measurement alone and the one that comes before a scan pass, instead of going on
// with a balance measured in the dark (and, with a pass, waiting as long again).
TEST_F(AlignmentTest, ADarkLampFailsTheDminAndItsScanWithinOneWait) {
  for (const uint32_t flags :
       {uint32_t(kScanDminAlignment), uint32_t(kScanDminAlignment | kScanNoInfrared)}) {
    SCOPED_TRACE(flags);
    m_Aspiemu.reset();
    device = std::make_unique<CScannerDevice>();
    sim::OlderLineModel model = Model('A');
    model.darkLamp = true;
    OpenModel(std::move(model));
    ScanBlock b = DminBlock();
    b.flags = flags;
    const uint32_t start = tavro::clock::TickCount();
    EXPECT_EQ(device->Scan(&b), 0);
    EXPECT_EQ(device->GetLastError(), 0x20401u);
    EXPECT_LT(tavro::clock::TickCount() - start, 600000u + 120000u);
  }
}

}  // namespace
}  // namespace device_test
