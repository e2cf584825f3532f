// Bracket scans of the streaming routines through the scan command against the simulated
// scanners with the synthetic film. The scanner sends each exposure as its own tagged
// lines ("R1".."B2" with three exposures, doubled tags with two) at the exposure the
// driver asked for; the transport spools the brackets to files that the routines take
// back block by block, assemble with their own rings and gains and merge: line by line
// (the delivered lines are the merge kernel's result on the kept exposures), or once at
// the end into "FinalMultiExpoImage.raw" with the result area filled. A bracket file that
// is missing or short, a cancel, or exposures the memory cannot hold, end the scan with 0
// and leave no file behind.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

#include "exposuremerge.h"
#include "failalloc.h"
#include "linecallback.h"
#include "multiexposure.h"
#include "scan_fixture.h"

namespace zt71_test {
namespace {

// Bracket, spool and dump files that outlived a scan.
size_t FilesLeft(const fs::path &logFolder) {
  size_t n = 0;
  std::error_code ec;
  for (const fs::path &folder : {TransportSpoolFolder(), logFolder})
    for (const auto &e : fs::directory_iterator(folder, ec)) {
      const std::string name = e.path().filename().string();
      if (name.find("ExpoImage") == std::string::npos && name.find("ReadImage") == std::string::npos)
        continue;
      ADD_FAILURE() << "left: " << e.path();
      ++n;
    }
  return n;
}

// What a bracket scan asks for.
struct BracketCase {
  const char *name;
  const char *profile;
  int32_t colorMode;   // 7: fnScanImageData, 12: DICEScanAndProcess (RGBI delivery)
  uint16_t low, high;  // percent; 0 leaves that bracket out (two exposures)
};
void PrintTo(const BracketCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71BracketTest : public Zt71ScanTest {
 protected:
  void SetUp() override {
    Zt71ScanTest::SetUp();
    Got() = Received(6);
    std::error_code ec;
    fs::remove(multiexpo::FinalImagePath(), ec);
  }
  std::shared_ptr<sim::OlderLineScanner> Open(const char *profile,
                                              std::map<std::string, std::string> v = {}) {
    v.emplace("scene", "slide-135");
    v.emplace("defects", "0");
    v.emplace("noise", "0");
    v.emplace("placement", "15, 15");  // the first frame under the small areas
    return OpenScanner(profile, v);
  }
  // A bracket scan of a small area; atEnd: the merge runs once at the end.
  ScanBlock Brackets(const BracketCase &c, bool atEnd) const {
    ScanBlock b = PassBlock(1000, 0.6f, 0.5f, 0.75f, 0.6f);
    b.colorMode = c.colorMode;
    // The normal exposure at twice the time leaves room below it for the low one.
    for (int k = 0; k < 3; ++k) b.colorBalance[k] = 200;
    b.chunkLines = 30;
    b.flags = 0x04;
    b.imageQuality = 1;
    b.singleSample = atEnd ? 1 : 0;
    for (int k = 0; k < 3; ++k) {
      b.lowExposure[k] = c.low;
      b.highExposure[k] = c.high;
    }
    return b;
  }
  int Scan(ScanBlock b, size_t pixelBytes) {
    // A bracket left out is 0 in the stored values too (a 0 in the block takes the stored
    // value).
    for (int k = 0; k < 3; ++k) {
      if (b.lowExposure[k] == 0) device->m_ExposureSet[k] = 0;
      if (b.highExposure[k] == 0) device->m_ExposureSet[3 + k] = 0;
    }
    Got().pixelBytes = pixelBytes;
    b.lineCallback = Collect;
    int r = device->Scan(&b);
    lastBlock = b;
    return r;
  }
  static std::vector<uint16_t> Words(const std::vector<uint8_t> &bytes) {
    std::vector<uint16_t> w(bytes.size() / 2);
    std::memcpy(w.data(), bytes.data(), w.size() * 2);
    return w;
  }
  std::vector<uint16_t> Dump(const char *kind, const Received &r) const {
    return Words(ReadAll(logFolder / (std::string(kind) + "ExpoImage_16_W" + std::to_string(r.width) + "_H" +
                                      std::to_string(r.height) + ".raw")));
  }
  // The exposure's largest deviation from the scene's clean image at that exposure (the
  // sensor response taken off), over samples that do not saturate; stride 3 or 4, the
  // first three samples compared.
  static double WorstAgainstScene(const sim::OlderLineScanner &s, const std::vector<uint16_t> &img,
                                  uint32_t w, uint32_t h, int stride, int exposure, bool mirrored = false) {
    double worst = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint32_t sx = mirrored ? w - 1 - x : x;
          if (s.ImageValue(c, y, sx, exposure) >= 65000) continue;
          const double want = s.ImageValue(c, y, sx, exposure) / s.SensorResponse(c, 24 + sx);
          if (want >= 65000) continue;
          const double got = img[(size_t(y) * w + x) * stride + c];
          worst = std::max(worst, std::fabs(got - want) - (0.002 * want + 2));
        }
    return worst;
  }
  ScanBlock lastBlock{};
};

class Zt71BracketMerge : public Zt71BracketTest, public ::testing::WithParamInterface<BracketCase> {};

// Line by line: the exposures the log keeps are the scene at the normal, high and low
// exposure (not swapped, not the normal one thrice); each delivered line is the kernel's
// merge of them with the frame's record, which differs from the normal exposure. The same
// lines come without the log (the buffers then hold one block), and no bracket file is
// left.
TEST_P(Zt71BracketMerge, LineMergeDeliversTheMergedExposures) {
  const BracketCase &c = GetParam();
  auto scanner = Open(c.profile);
  const int stride = c.colorMode >= 8 ? 4 : 3;
  const size_t pixelBytes = size_t(stride) * 2;
  // A merge at the end sets the frame's record up, as a first bracket scan does.
  ASSERT_EQ(Scan(Brackets(c, true), pixelBytes), 1);
  ASSERT_TRUE(fs::exists(multiexpo::FinalImagePath()));

  ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
  Got() = Received(6);
  ASSERT_EQ(Scan(Brackets(c, false), pixelBytes), 1);
  const Received logged = Got();
  const uint32_t w = logged.width, h = logged.height;
  ASSERT_EQ(logged.bytes.size(), size_t(w) * h * pixelBytes);
  EXPECT_EQ(logged.last.back(), 1);
  // A two-exposure scan keeps no buffer of the exposure it leaves out: the merge takes the
  // normal one in its place.
  const std::vector<uint16_t> normal = Dump("Normal", logged), final = Dump("Final", logged);
  const std::vector<uint16_t> high = c.high ? Dump("High", logged) : normal;
  const std::vector<uint16_t> low = c.low ? Dump("Low", logged) : normal;
  EXPECT_EQ(
      fs::exists(logFolder / ("HighExpoImage_16_W" + std::to_string(w) + "_H" + std::to_string(h) + ".raw")),
      c.high != 0);
  const size_t samples = size_t(w) * h * stride;
  ASSERT_EQ(normal.size(), samples);
  ASSERT_EQ(high.size(), samples);
  ASSERT_EQ(low.size(), samples);
  // Each exposure against the scene at its own exposure (the scanner's second exposure
  // is the one bracket of a two-exposure scan).
  EXPECT_LE(WorstAgainstScene(*scanner, normal, w, h, stride, 0), 0);
  const int highIndex = 1, lowIndex = c.low && c.high ? 2 : 1;
  if (c.high) {
    EXPECT_LE(WorstAgainstScene(*scanner, high, w, h, stride, highIndex), 0);
  }
  if (c.low) {
    EXPECT_LE(WorstAgainstScene(*scanner, low, w, h, stride, lowIndex), 0);
  }
  if (c.high) {
    EXPECT_GT(WorstAgainstScene(*scanner, high, w, h, stride, 0), 1000);
  }
  if (c.low) {
    EXPECT_GT(WorstAgainstScene(*scanner, low, w, h, stride, 0), 1000);
  }

  tavro::drvimg::MergeParams record = zt71::State().resultTable[zt71::State().mergeFrameIndex];
  EXPECT_EQ(record.extraChannel, stride == 4 ? 1 : 0);
  std::vector<uint16_t> expected(samples);
  for (uint32_t y = 0; y < h; ++y) {
    const size_t o = size_t(y) * w * stride;
    tavro::drvimg::MergeExposureLine16(16, 3, int(w), 1, normal.data() + o, low.data() + o, high.data() + o,
                                       expected.data() + o, record);
  }
  EXPECT_NE(expected, normal);
  EXPECT_EQ(Words(logged.bytes), expected);
  EXPECT_EQ(final, expected);
  EXPECT_EQ(SpoolFilesLeft("MultiExpoImage"), 0u);

  ASSERT_EQ(device->SetLogFolder(""), 1);
  Got() = Received(6);
  ASSERT_EQ(Scan(Brackets(c, false), pixelBytes), 1);
  // The same lines (a new calibration may move a sample by one).
  const std::vector<uint16_t> again = Words(Got().bytes);
  ASSERT_EQ(again.size(), expected.size());
  int apart = 0;
  for (size_t i = 0; i < again.size(); ++i)
    apart = std::max(apart, std::abs(int(again[i]) - int(expected[i])));
  EXPECT_LE(apart, 1);
  EXPECT_EQ(SpoolFilesLeft("MultiExpoImage"), 0u);
  EXPECT_EQ(SpoolFilesLeft("ReadImage"), 0u);
  ExpectStagesPaired();
}

INSTANTIATE_TEST_SUITE_P(Exposures, Zt71BracketMerge,
                         ::testing::Values(BracketCase{"ThreeRgb", "zt71-85", 7, 50, 400},
                                           BracketCase{"ThreeRgbi", "zt71-58", 12, 50, 400},
                                           BracketCase{"TwoLowRgb", "zt71-89", 7, 50, 0},
                                           BracketCase{"TwoLowRgbi", "zt71-85", 12, 50, 0},
                                           // The high bracket alone: the low times go as 0, so
                                           // that the scanner streams the two exposures the
                                           // read expects.
                                           BracketCase{"TwoHighRgb", "zt71-89", 7, 0, 400},
                                           BracketCase{"TwoHighRgbi", "zt71-58", 12, 0, 400}),
                         [](const auto &info) { return std::string(info.param.name); });

// Once at the end: the callback gets the normal exposure (the scene); the merged image of
// the three exposures goes to "FinalMultiExpoImage.raw", last line first on a reversed
// holder, and the result area holds record 0 and the nine exposure values.
TEST_F(Zt71BracketTest, MergeAtTheEndWritesTheMergedImage) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "upright");
    FreshBus();
    Got() = Received(6);
    auto scanner = Open("zt71-85");
    if (reversed) {
      ScanBlock plain = PassBlock(1000, 0.3f, 0.3f, 0.35f, 0.33f);
      plain.colorMode = 7;
      ASSERT_EQ(Scan(plain, 6), 1);  // the calibration, before the holder turns
      scanner->SetStatusByte(6, static_cast<uint8_t>(scanner->StatusRecordNow()[6] | 0x80));
      Got() = Received(6);
    }
    ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
    const BracketCase c{"Three", "zt71-85", 12, 50, 200};
    ASSERT_EQ(Scan(Brackets(c, true), 8), 1);
    const Received &r = Got();
    const uint32_t w = r.width, h = r.height;
    ASSERT_EQ(r.bytes.size(), size_t(w) * h * 8);
    EXPECT_EQ(r.status, reversed ? 1u : 0u);
    const std::vector<uint16_t> delivered = Words(r.bytes);
    EXPECT_LE(WorstAgainstScene(*scanner, delivered, w, h, 4, 0), 0);
    // The merge takes the RGB copies the routine kept.
    const std::vector<uint16_t> normal = Dump("Normal", r), high = Dump("High", r), low = Dump("Low", r);
    ASSERT_EQ(normal.size(), size_t(w) * h * 3);
    EXPECT_LE(WorstAgainstScene(*scanner, high, w, h, 3, 1), 0);
    EXPECT_LE(WorstAgainstScene(*scanner, low, w, h, 3, 2), 0);
    const zt71::DeviceState &st = zt71::State();
    const tavro::drvimg::MergeParams record = st.resultTable[st.mergeFrameIndex];
    EXPECT_EQ(record.extraChannel, 0);
    std::vector<uint16_t> merged(normal.size());
    tavro::drvimg::MergeExposureLine16(16, 3, int(w), int(h), normal.data(), low.data(), high.data(),
                                       merged.data(), record);
    EXPECT_NE(merged, normal);
    const std::vector<uint16_t> file = Words(ReadAll(multiexpo::FinalImagePath()));
    ASSERT_EQ(file.size(), merged.size());
    const size_t line = size_t(w) * 3;
    bool same = true;
    for (uint32_t y = 0; y < h; ++y)
      same = same &&
             std::equal(merged.begin() + (reversed ? h - 1 - y : y) * line,
                        merged.begin() + ((reversed ? h - 1 - y : y) + 1) * line, file.begin() + y * line);
    EXPECT_TRUE(same);
    // The result area: the first 105 bytes of record 0, then the nine exposure values.
    const uint8_t *area = lastBlock.infoRecord;
    EXPECT_EQ(std::memcmp(area, &st.resultTable[0], 105), 0);
    uint32_t nine[9];
    std::memcpy(nine, area + 105, sizeof nine);
    EXPECT_EQ(nine[0], device->m_Balance[0]);
    EXPECT_EQ(nine[3], 200u);
    EXPECT_EQ(nine[6], 50u);
    EXPECT_EQ(std::memcmp(st.lastResult, area, 141), 0);
    EXPECT_EQ(SpoolFilesLeft("MultiExpoImage"), 0u);
    ASSERT_EQ(device->SetLogFolder(""), 1);
  }
}

// A bracket file the routine cannot take: its message once; a missing one, and the merge
// goes on to the whole image without that exposure; one shorter than its lines, the last
// chunk and 0. No bracket, spool or dump file is left, and the next scan works.
std::function<void()> &AfterChunk() {
  static std::function<void()> hook;
  return hook;
}
void CollectAndHook(ScanLineInfo *info) {
  Collect(info);
  if (AfterChunk()) AfterChunk()();
}

TEST_F(Zt71BracketTest, MissingBracketFileIsToldAndShortOneFailsCleanly) {
  struct Case {
    const char *name;
    BracketCase scan;
    bool shortFile;  // a one-byte file where the routine looks for the next low file
    const char *message;
  };
  const Case cases[] = {
      {"MissingLow",
       {"", "zt71-85", 7, 50, 200},
       false,
       "Open ~LowMultiExpoImage file failed (Get1BlockImage) ."},
      {"ShortLow",
       {"", "zt71-85", 7, 50, 200},
       true,
       "Open ~LowMultiExpoImage file failed (Get1BlockImage) ."},
      {"MissingOne",
       {"", "zt71-85", 12, 50, 0},
       false,
       "Open ~MultiExpoImage file failed (Get1BlockImage) ."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FreshBus();
    Got() = Received(6);
    auto scanner = Open(c.scan.profile);
    ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
    ImageReadShared &shared = TransportReadShared();
    const fs::path spool = TransportSpoolFolder();
    // After the first chunk the routine looks for the bracket files in another folder;
    // the message puts the folder back, so the scan cleans up where the files are.
    const fs::path other = logFolder / "elsewhere";
    fs::create_directories(other);
    if (c.shortFile) std::ofstream(other / "~LowMultiExpoImage_0_1.tmp", std::ios::binary) << 'R';
    std::vector<std::string> messages;
    const tavro::msgbox::Presenter previous =
        tavro::msgbox::SetPresenter([&](const tavro::msgbox::Request &m) {
          messages.push_back(m.text);
          shared.spoolFolder = spool;
          return tavro::msgbox::kIdOk;
        });
    bool moved = false;
    AfterChunk() = [&] {
      if (moved || Got().bytes.empty()) return;
      moved = true;
      shared.spoolFolder = other;
    };
    ScanBlock b = Brackets(c.scan, false);
    b.chunkLines = 1;
    for (int k = 0; k < 3; ++k) {
      if (b.lowExposure[k] == 0) device->m_ExposureSet[k] = 0;
      if (b.highExposure[k] == 0) device->m_ExposureSet[3 + k] = 0;
    }
    Got().pixelBytes = c.scan.colorMode >= 8 ? 8 : 6;
    b.lineCallback = CollectAndHook;
    const int result = device->Scan(&b);
    AfterChunk() = nullptr;
    tavro::msgbox::SetPresenter(previous);
    shared.spoolFolder = spool;
    // A file that is not there is told once and the merge goes on without its exposure to
    // the whole image; one that comes short fails the scan.
    EXPECT_EQ(result, c.shortFile ? 0 : 1);
    EXPECT_EQ(messages, std::vector<std::string>{c.message});
    const Received &r = Got();
    ASSERT_FALSE(r.last.empty());
    EXPECT_EQ(r.last.back(), 1);
    if (c.shortFile) {
      EXPECT_EQ(r.chunks.back(), 0u);
      EXPECT_LT(r.bytes.size(), size_t(r.width) * r.height * r.pixelBytes);
    } else {
      EXPECT_EQ(r.bytes.size(), size_t(r.width) * r.height * r.pixelBytes);
      // The log keeps the exposures of a scan that ended: the dumps are the scan's own.
      std::error_code ec;
      size_t dumps = 0;
      for (const auto &e : fs::directory_iterator(logFolder, ec))
        if (e.path().extension() == ".raw" &&
            e.path().filename().string().find("ExpoImage_") != std::string::npos)
          dumps += fs::remove(e.path(), ec);
      EXPECT_GT(dumps, 0u);
    }
    fs::remove_all(other);
    EXPECT_EQ(FilesLeft(logFolder), 0u);
    ExpectStagesPaired();
    ASSERT_EQ(device->SetLogFolder(""), 1);
    Got() = Received(6);
    EXPECT_EQ(Scan(Brackets(c.scan, false), c.scan.colorMode >= 8 ? 8 : 6), 1);
    EXPECT_EQ(Got().bytes.size(), size_t(Got().width) * Got().height * Got().pixelBytes);
  }
}

// A memory that cannot hold an exposure of the whole image (every request of its size
// refused) while the log keeps the exposures: 0, no bracket, spool or dump file left,
// every stage closed; the next scan works.
TEST_F(Zt71BracketTest, NoRoomForTheWholeImageFailsCleanly) {
  auto scanner = Open("zt71-85");
  const BracketCase c{"", "zt71-85", 7, 50, 200};
  ASSERT_EQ(Scan(Brackets(c, false), 6), 1);
  const size_t wholeImage = size_t(Got().width) * 6 * Got().height;
  ASSERT_EQ(Got().bytes.size(), wholeImage);
  ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
  Got() = Received(6);
  Got().bytes.reserve(wholeImage);  // the callback's own record needs no room later
  int result = -1;
  size_t refused = 0;
  {
    const tavrotest::FailingAllocations noRoom(wholeImage);
    try {
      result = Scan(Brackets(c, false), 6);
    } catch (const std::bad_alloc &) {
      ADD_FAILURE() << "the scan let the failed allocation out";
    }
    refused = noRoom.Refused();
  }
  EXPECT_GE(refused, 1u) << "the scan asked for no exposure of the whole image";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(FilesLeft(logFolder), 0u);
  ExpectStagesPaired();
  ASSERT_EQ(device->SetLogFolder(""), 1);
  Got() = Received(6);
  EXPECT_EQ(Scan(Brackets(c, false), 6), 1);
  EXPECT_EQ(Got().bytes.size(), wholeImage);
}

// A cancel in the middle of a bracket scan: 0, the scan aborted, no bracket, spool or
// dump file left, every stage closed; the next scan works.
TEST_F(Zt71BracketTest, CancelLeavesNoFiles) {
  for (bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "merge at the end" : "line merge");
    FreshBus();
    fs::remove_all(logFolder);
    fs::create_directories(logFolder);
    Got() = Received(6);
    auto scanner = Open("zt71-58");
    ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
    const BracketCase c{"", "zt71-58", 12, 50, 200};
    ScanBlock b = Brackets(c, atEnd);
    Got().cancelAfter = 1;
    EXPECT_EQ(Scan(b, 8), 0);
    Got().cancelAfter = -1;
    EXPECT_EQ(Got().chunks.size(), 2u);
    EXPECT_EQ(FilesLeft(logFolder), 0u);
    EXPECT_FALSE(fs::exists(multiexpo::FinalImagePath()));
    ExpectStagesPaired();
    Got() = Received(6);
    EXPECT_EQ(Scan(Brackets(c, atEnd), 8), 1);
    EXPECT_EQ(Got().bytes.size(), size_t(Got().width) * Got().height * 8);
    ASSERT_EQ(device->SetLogFolder(""), 1);
  }
}

}  // namespace
}  // namespace zt71_test
