// Command 32 and its engines against the simulated scanner: the engine choice, the
// chunks and records the line callback receives, the image against what the scanner
// sent, the infrared pass, reverse scans, cancel and read failures, the warm-up and
// holder rules, and multi-exposure scans with their side files and merges; checked in
// the callback records and the scanner's command trace.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "device_fixture.h"
#include "imageread.h"
#include "msgbox.h"
#include "scanengine.h"
#include "scsirequest.h"
#include "transporttables.h"

namespace device_test {
namespace {

using Kind = ScsiFault::Kind;

// What the line callback received. The packed record is kept on an aligned address, so that
// its 32-bit fields can be checked in place.
struct alignas(8) Record {
  ScanLineInfo info;
};
struct Received {
  std::vector<Record> records;
  std::vector<uint8_t> bytes;      // the lines of every chunk, in order
  std::vector<uint32_t> gains[4];  // the transport's per-pixel gains while the lines came
  int cancelAtChunk = -1;          // sets cancel in this chunk's record (counted from 0)
  int cancelFromChunk = -1;        // sets cancel in this chunk's record and every later one
  std::function<void(const ScanLineInfo &)> hook;
};
Received g_received;

size_t PixelBytes(const ScanLineInfo &info) {
  const bool wide = info.colorMode != 3 && info.colorMode != 8 && info.colorMode != 2 && info.colorMode != 9;
  const bool four = info.colorMode >= 8;
  return (four ? 4 : 3) * (wide ? 2 : 1);
}

extern "C" void RecordLines(ScanLineInfo *info) {
  Received &r = g_received;
  r.records.push_back({*info});
  if (info->lines && info->data) {
    const size_t n = size_t(info->lines) * info->width * PixelBytes(*info);
    r.bytes.insert(r.bytes.end(), info->data, info->data + n);
  }
  if (r.gains[0].empty()) {
    const CorrectionTables &t = TransportTables();
    for (int c = 0; c < 4; ++c) r.gains[c].assign(t.gains[c].begin(), t.gains[c].end());
  }
  if (r.hook) r.hook(*info);
  if (r.cancelAtChunk >= 0 && static_cast<int>(r.records.size()) - 1 == r.cancelAtChunk) info->cancel = 1;
  if (r.cancelFromChunk >= 0 && static_cast<int>(r.records.size()) - 1 >= r.cancelFromChunk) info->cancel = 1;
}

class ScanTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    g_received = Received{};
    presenter = tavro::msgbox::SetPresenter([this](const tavro::msgbox::Request &q) {
      messages.push_back(q.text);
      return tavro::msgbox::kIdOk;
    });
  }
  void TearDown() override {
    tavro::msgbox::SetPresenter(presenter);
    DeviceTest::TearDown();
  }

  void OpenModel(uint16_t code, uint16_t dpi = 3600, bool multiExposure = false) {
    sim::OlderLineModel m = Model(code, dpi);
    if (multiExposure) m.inquiryBytes[50] = 0x04;
    scanner = Plug(0, m);
    Descriptor d;
    ASSERT_TRUE(FindAndOpen(&d));
    // As the main program does after the open: the model's settings come with it.
    Inquiry inquiry;
    ASSERT_EQ(device->GetInquiryData(inquiry.get()), 1);
    before = scanner->Commands().size();
  }

  // A small area: 300 dpi over 0.3 x 0.1333 inch gives 90 x 40 pixels.
  static ScanBlock Block(uint32_t flags, int colorMode, int chunkLines = 0) {
    ScanBlock b{};
    b.flags = flags;
    b.dpi = 300;
    b.left = 0.5f;
    b.top = 0.2f;
    b.right = 0.8f;
    b.bottom = 0.2f + 40.0f / 300.0f;
    b.colorMode = colorMode;
    for (int c = 0; c < 3; ++c) b.colorBalance[c] = b.highlight[c] = 100;
    b.mediaType = 16;
    b.threshold = 128;
    b.imageQuality = 1;
    b.lineCallback = RecordLines;
    b.chunkLines = chunkLines;
    return b;
  }

  bool Sent(uint8_t opcode, size_t from = 0) const {
    for (const Cdb &c : Since(*scanner, from))
      if (c[0] == opcode) return true;
    return false;
  }
  bool SentExactly(const Cdb &cdb, size_t from = 0) const {
    for (const Cdb &c : Since(*scanner, from))
      if (c == cdb) return true;
    return false;
  }
  std::vector<uint32_t> ChunkLines() const {
    std::vector<uint32_t> lines;
    for (const Record &r : g_received.records) lines.push_back(r.info.lines);
    return lines;
  }
  uint32_t LastError() { return device->GetLastError(); }
  bool SpoolFilesLeft() const {
    const ImageReadShared &shared = TransportReadShared();
    std::error_code ec;
    if (!shared.spoolFolderChosen || !std::filesystem::exists(shared.spoolFolder, ec)) return false;
    for (const auto &e : std::filesystem::directory_iterator(shared.spoolFolder, ec))
      if (e.path().extension() == ".tmp") return true;
    return false;
  }

  // Every received sample equals the scanner's value times the transport's gain of its
  // pixel (and the fourth sample the infrared as sent).
  void ExpectImageAsSent(const ScanLineInfo &info, bool wide, bool four) {
    const uint32_t width = info.width, height = info.height;
    const size_t spp = four ? 4 : 3;
    ASSERT_EQ(g_received.bytes.size(), size_t(width) * height * spp * (wide ? 2 : 1));
    int mismatches = 0;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        for (size_t c = 0; c < spp; ++c) {
          const size_t i = (size_t(y) * width + x) * spp + c;
          const uint32_t got = wide ? uint32_t(g_received.bytes[2 * i] | g_received.bytes[2 * i + 1] << 8)
                                    : g_received.bytes[i];
          // The driver mirrors the lines of a mirrored scanner back; the gains belong to
          // the scanner's pixels.
          const uint32_t sx = device->m_bMirrorFrame ? width - 1 - x : x;
          const uint32_t sent = scanner->ImageValue(static_cast<int>(c), y, sx);
          const uint32_t gain = g_received.gains[c].size() > sx ? g_received.gains[c][sx] : kUnityGain;
          const uint32_t want = GainSample(sent, gain, wide ? 0xFFFF : 0xFF, wide);
          if (got != want && ++mismatches < 5)
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << got << " != " << want;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }

  std::shared_ptr<sim::OlderLineScanner> scanner;
  size_t before = 0;
  std::vector<std::string> messages;
  tavro::msgbox::Presenter presenter;
};

// ---------------------------------------------------------------------------------------
// Delivery.

struct ChunkCase {
  const char *name;
  int chunkLines;
  uint32_t largest;  // the largest chunk the setting allows
};

class ChunkTest : public ScanTest, public ::testing::WithParamInterface<ChunkCase> {};

// The transport hands the 40-line image over in blocks of whole 10-line slots (as many as
// are ready): each block goes out in chunks of chunkLines lines and a shorter rest; 0, or
// anything not below the block, sends each block as one chunk. lastChunk marks the last.
TEST_P(ChunkTest, ColourScanDeliversEachBlockInChunks) {
  OpenModel('A');
  ScanBlock b = Block(kScanNoInfrared, 3, GetParam().chunkLines);
  ASSERT_EQ(device->Scan(&b), 1);
  const std::vector<uint32_t> lines = ChunkLines();
  ASSERT_FALSE(lines.empty());
  uint32_t total = 0, block = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_GT(lines[i], 0u);
    EXPECT_LE(lines[i], GetParam().largest);
    total += lines[i];
    block += lines[i];
    // A chunk shorter than the setting ends its block: the blocks are whole slots.
    if (lines[i] < GetParam().largest || GetParam().chunkLines <= 0) {
      EXPECT_EQ(block % 10, 0u) << "chunk " << i;
      block = 0;
    }
    const ScanLineInfo &r = g_received.records[i].info;
    EXPECT_EQ(r.lastChunk, i + 1 == lines.size() ? 1 : 0) << i;
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.width, 90u);
    EXPECT_EQ(r.height, 40u);
    EXPECT_EQ(r.dpi, 300u);
    EXPECT_EQ(r.colorMode, 3u);
  }
  EXPECT_EQ(total, 40u);
  ExpectImageAsSent(g_received.records.back().info, false, false);
  EXPECT_FALSE(SpoolFilesLeft());
}

INSTANTIATE_TEST_SUITE_P(Chunks, ChunkTest,
                         ::testing::Values(ChunkCase{"Sixteen", 16, 16}, ChunkCase{"Seven", 7, 7},
                                           ChunkCase{"Zero", 0, 40}, ChunkCase{"Larger", 300, 40},
                                           ChunkCase{"Negative", -1, 40}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The engines and their pixel layouts.

struct EngineCase {
  const char *name;
  uint32_t flags;
  int colorMode;
  bool wide, four;    // what the host receives
  uint8_t pageFlags;  // byte 4 of the mode page: 0x90 with the infrared pass
};

class EngineTest : public ScanTest, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(EngineTest, DeliversTheImageAsTheScannerSentIt) {
  const EngineCase &c = GetParam();
  OpenModel('A');
  ScanBlock b = Block(c.flags, c.colorMode, 16);
  ASSERT_EQ(device->Scan(&b), 1);
  ASSERT_FALSE(g_received.records.empty());
  const ScanLineInfo &last = g_received.records.back().info;
  EXPECT_EQ(last.lastChunk, 1);
  EXPECT_EQ(last.colorMode, uint32_t(c.colorMode));
  for (const Record &r : g_received.records) EXPECT_EQ(r.info.status, 0u);
  EXPECT_EQ(scanner->LastDataOut(0x15).at(4), c.pageFlags);
  ExpectImageAsSent(last, c.wide, c.four);
  EXPECT_FALSE(SpoolFilesLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Engines, EngineTest,
    ::testing::Values(EngineCase{"Colour8", kScanNoInfrared, 3, false, false, 0x80},
                      EngineCase{"Colour16", kScanNoInfrared, 7, true, false, 0x80},
                      EngineCase{"PlainColour8", 0, 3, false, false, 0x80},
                      EngineCase{"InfraredDroppedFromColour8", kScanWithInfrared, 3, false, false, 0x90},
                      EngineCase{"InfraredWithColour16", kScanWithInfrared, 12, true, true, 0x90},
                      EngineCase{"InfraredModeEight", 0, 8, false, true, 0x90}),
    [](const auto &info) { return std::string(info.param.name); });

// A scanner that reports the reverse direction (status byte 6 bit 7): every record of the
// scan says so, in both engines.
TEST_F(ScanTest, ReverseScanMarksEveryRecord) {
  OpenModel('A');
  scanner->SetStatusByte(6, 0x80);
  for (const auto &[flags, mode] : {std::pair{kScanNoInfrared, 3}, std::pair{kScanWithInfrared, 12}}) {
    g_received = Received{};
    ScanBlock b = Block(flags, mode, 16);
    ASSERT_EQ(device->Scan(&b), 1) << mode;
    ASSERT_FALSE(g_received.records.empty());
    for (const Record &r : g_received.records) EXPECT_EQ(r.info.status, 1u) << mode;
  }
}

// A split infrared scan with a mode outside the table delivers nothing and asks nothing.
TEST_F(ScanTest, SplitInfraredScanWithAModeOutsideTheTableFailsAtOnce) {
  OpenModel('A');
  for (int mode : {0, 1, 14}) {
    const size_t from = scanner->Commands().size();
    ScanBlock b = Block(kScanWithInfrared, mode);
    EXPECT_EQ(device->Scan(&b), 0) << mode;
    EXPECT_TRUE(Since(*scanner, from).empty()) << mode;
    EXPECT_TRUE(g_received.records.empty());
  }
}

// An area whose bottom lies above its top or whose right edge lies left of its left edge
// is refused before a single request goes to the scanner; the next scan is whole.
TEST_F(ScanTest, ReversedAreaIsRefusedBeforeAnythingIsSent) {
  OpenModel('A');
  ScanBlock bottomAboveTop = Block(0, 7), rightLeftOfLeft = Block(0, 7), empty = Block(0, 7);
  std::swap(bottomAboveTop.top, bottomAboveTop.bottom);
  std::swap(rightLeftOfLeft.left, rightLeftOfLeft.right);
  empty.right = empty.left;
  for (ScanBlock *b : {&bottomAboveTop, &rightLeftOfLeft, &empty}) {
    const size_t from = scanner->Commands().size();
    scanner->ClearTrace();
    EXPECT_EQ(device->Scan(b), 0);
    EXPECT_TRUE(Since(*scanner, from).empty());
    EXPECT_TRUE(scanner->Trace().empty()) << "not a bridge cycle";
    EXPECT_TRUE(g_received.records.empty());
  }
  ScanBlock ordinary = Block(0, 7);
  EXPECT_EQ(device->Scan(&ordinary), 1);
  EXPECT_FALSE(g_received.records.empty());
}

// ---------------------------------------------------------------------------------------
// Cancel and read failures.

// The host cancels in the first chunk: the scan stops on the scanner (abort), the
// carriage stays, command 18 reports the abort, nothing is left behind and the next scan
// works.
TEST_F(ScanTest, CancelFromTheCallbackAbortsTheScan) {
  OpenModel('A');
  for (const auto &[flags, mode] : {std::pair{kScanNoInfrared, 3}, std::pair{kScanWithInfrared, 12}}) {
    g_received = Received{};
    g_received.cancelAtChunk = 0;
    const size_t from = scanner->Commands().size();
    ScanBlock b = Block(flags, mode, 16);
    EXPECT_EQ(device->Scan(&b), 0);
    EXPECT_EQ(g_received.records.size(), 1u);
    EXPECT_TRUE(SentExactly({0x1B, 0, 0, 0, 0, 0}, from));
    EXPECT_FALSE(Sent(0xD2, from));
    EXPECT_EQ(LastError(), kAbortedErrorWord);
    EXPECT_FALSE(SpoolFilesLeft());

    g_received = Received{};
    ScanBlock again = Block(flags, mode, 16);
    EXPECT_EQ(device->Scan(&again), 1);
    EXPECT_EQ(g_received.records.back().info.lastChunk, 1);
  }
}

// A READ that fails mid-image: one more record with cancel 1 and no lines tells the host,
// the scan is aborted and the carriage sent home; the next scan works.
TEST_F(ScanTest, ReadFailureEndsTheScanWithACancelRecord) {
  sim::OlderLineModel m = Model('A');
  OpenModel('A');
  for (const auto &[flags, mode] : {std::pair{kScanNoInfrared, 3}, std::pair{kScanWithInfrared, 12}}) {
    g_received = Received{};
    scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0x08, 1, 0x04, 0x44, 0x00, 0, 0, 4});
    const size_t from = scanner->Commands().size();
    ScanBlock b = Block(flags, mode, 16);
    EXPECT_EQ(device->Scan(&b), 0);
    ASSERT_FALSE(g_received.records.empty());
    const ScanLineInfo &last = g_received.records.back().info;
    EXPECT_EQ(last.cancel, 1);
    EXPECT_EQ(last.lines, 0u);
    uint32_t delivered = 0;
    for (const Record &r : g_received.records) delivered += r.info.lines;
    EXPECT_LT(delivered, 40u);
    EXPECT_TRUE(SentExactly({0x1B, 0, 0, 0, 0, 0}, from));
    EXPECT_TRUE(SentExactly({0xD2, 0, 0, 0, 4, 0}, from));
    EXPECT_FALSE(SpoolFilesLeft());

    g_received = Received{};
    ScanBlock again = Block(flags, mode, 16);
    EXPECT_EQ(device->Scan(&again), 1);
  }
}

// A BUSY answer at every tenth command, for ever: each is waited out, and every scan
// delivers the whole image with no cancel record.
TEST_F(ScanTest, BusyAtEveryTenthCommandIsWaitedOut) {
  OpenModel('A');
  ScsiFault f;
  f.kind = Kind::Busy;
  f.every = 10;
  f.count = 1 << 30;
  scanner->InjectFault(f);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    g_received = Received{};
    ScanBlock b = Block(kScanNoInfrared, 3);
    EXPECT_EQ(device->Scan(&b), 1) << std::hex << LastError();
    uint32_t delivered = 0;
    for (const Record &r : g_received.records) delivered += r.info.lines;
    EXPECT_EQ(delivered, 40u);
  }
}

// The library keeps its calibration buffers between scans. Another model opened by the same
// library reports a larger calibration geometry: its scan gets buffers of that geometry and
// calibrates afresh, instead of its passes writing past the buffers of the first.
TEST_F(ScanTest, AnotherModelsCalibrationGeometryGetsItsOwnBuffers) {
  OpenModel('A');
  ScanBlock first = Block(kScanNoInfrared, 3);
  ASSERT_EQ(device->Scan(&first), 1);
  const size_t firstSamples = size_t(device->m_CalPixels) * device->m_CalLines;
  backend->Remove(0);
  OpenModel('F', 5000);
  g_received = Received{};
  ScanBlock second = Block(kScanNoInfrared, 3);
  EXPECT_EQ(device->Scan(&second), 1);
  const size_t samples = size_t(device->m_CalPixels) * device->m_CalLines;
  ASSERT_GT(samples, firstSamples);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(device->m_LightCalData[c].size(), samples) << c;
  ASSERT_FALSE(g_received.records.empty());
  EXPECT_EQ(g_received.records.back().info.cancel, 0u);
}

// ---------------------------------------------------------------------------------------
// Warm-up and holder rules.

// The lamp was off (status byte 8 = 1): the ready wait runs, and on a 5000-dpi scanner
// the infrared scan first makes a warm-up pass over the small calibration frame at 250
// dpi.
TEST_F(ScanTest, LampOffRunsTheReadyWaitAndTheWarmUpPass) {
  OpenModel('F', 5000);
  scanner->SetStatusByte(8, 1);
  ScanBlock b = Block(kScanWithInfrared, 12, 16);
  ASSERT_EQ(device->Scan(&b), 1);
  const auto pages = scanner->DataOutHistory(0x15);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages.front()[2] | pages.front()[3] << 8, 250);
  EXPECT_EQ(pages.front()[4], 0x80);
  EXPECT_EQ(pages.back()[2] | pages.back()[3] << 8, 300);
  EXPECT_EQ(pages.back()[4], 0x90);
  EXPECT_TRUE(Sent(0xF2, before));
  // The warm-up frame: 0.4063 .. 1.0313 inch across, 0 .. 0.0938 along, in 5000ths.
  const auto frames = scanner->DataOutHistory(0x0A);
  ASSERT_FALSE(frames.empty());
  bool small = false;
  const uint32_t width = 5000u * 3 / 2;  // the holder width in frame units; the frame is mirrored
  const auto units = [](float inches) { return static_cast<uint32_t>(5000.0f * inches); };
  for (const auto &f : frames) {
    if (f.size() != 14 || f[0] != 0x12) continue;
    small =
        small || ((f[6] | f[7] << 8) == width - units(1.0313f) && (f[8] | f[9] << 8) == 0 &&
                  (f[10] | f[11] << 8) == width - units(0.4063f) && (f[12] | f[13] << 8) == units(0.0938f));
  }
  EXPECT_TRUE(small);
}

// A 120-film scanner with the new holder area but no holder ready: error word 0x92001
// and the carriage home, in both engines.
TEST_F(ScanTest, MissingFilmHolderFailsWith92001) {
  OpenModel('<', 3200);
  for (const auto &[flags, mode] : {std::pair{kScanNoInfrared, 3}, std::pair{kScanWithInfrared, 12}}) {
    device->m_bLargeArea = 1;
    scanner->SetStatusByte(9, 0x00);
    const size_t from = scanner->Commands().size();
    ScanBlock b = Block(flags, mode);
    EXPECT_EQ(device->Scan(&b), 0);
    EXPECT_EQ(LastError(), 0x92001u);
    EXPECT_TRUE(SentExactly({0xD2, 0, 0, 0, 4, 0}, from));
    EXPECT_TRUE(g_received.records.empty());
  }
}

// An infrared scan by colour mode alone (the program's form) on a scanner without its own
// dark reference: the first after loading sends the carriage home and waits for the
// scanner to be idle, once for the first image and once for the recalibration due at
// load, before its pass; the next scan does not.
TEST_F(ScanTest, FirstInfraredScanByModeSendsTheCarriageHomeTwice) {
  OpenModel('A');
  zk58::firstImageInfoPending = 1;  // as after loading
  zk58::recalibrationNeeded = 1;
  const auto homes = [&](size_t from) {
    size_t n = 0;
    for (const Cdb &c : Since(*scanner, from)) n += c == Cdb{0xD2, 0, 0, 0, 4, 0};
    return n;
  };
  const auto firstModeSelect = [&](size_t from) {
    const std::vector<Cdb> sent = Since(*scanner, from);
    return std::find_if(sent.begin(), sent.end(), [](const Cdb &c) { return c[0] == 0x15; }) - sent.begin();
  };
  const uint32_t start = tavro::clock::TickCount();
  ScanBlock b = Block(0, 12, 16);
  ASSERT_EQ(device->Scan(&b), 1);
  EXPECT_GE(tavro::clock::TickCount() - start, 2u * 15000u);
  EXPECT_EQ(homes(before), 2u);
  // Both before the pass's mode select.
  const std::vector<Cdb> sent = Since(*scanner, before);
  EXPECT_EQ(std::count(sent.begin(), sent.begin() + firstModeSelect(before), Cdb{0xD2, 0, 0, 0, 4, 0}), 2);

  const size_t from = scanner->Commands().size();
  g_received = Received{};
  b = Block(0, 12, 16);
  ASSERT_EQ(device->Scan(&b), 1);
  EXPECT_EQ(homes(from), 0u);
}

// A 120-film scanner whose scan start fails without sense data (here a status byte
// that is no SCSI status) is taken as starting up: the engine waits its time and goes on
// to the calibration, and the scan delivers its image, in both engines.
TEST_F(ScanTest, StartFailingWithoutSenseOnA120ScannerIsWaitedOut) {
  OpenModel('<', 3200);
  for (const auto &[flags, mode] : {std::pair{kScanNoInfrared, 3}, std::pair{kScanWithInfrared, 12}}) {
    g_received = Received{};
    ScsiFault f;
    f.kind = Kind::StuckPhase;
    f.opcode = 0x1B;
    f.bytes = 0;
    f.value = 0x18;
    scanner->InjectFault(f);
    ScanBlock b = Block(flags, mode, 16);
    EXPECT_EQ(device->Scan(&b), 1) << "flags " << flags;
    ASSERT_FALSE(g_received.records.empty());
    EXPECT_EQ(g_received.records.back().info.lastChunk, 1);
  }
}

// A lamp still warming up at the scan's status check is waited for; one that never lights
// (status byte 5 stays 1, whether or not the lamp had been off) ends the scan within the
// ready bound with error word 0x20401, no line delivered, no scan started and the carriage
// home, in both engines, instead of a scan in the dark reported as done.
struct LampCase {
  const char *name;
  int warmUpReads;  // status reads with byte 5 = 1; -1 for ever
  bool wasOff;      // status byte 8 = 1 as well
  bool infrared;    // the engine of the scans with infrared
  bool scans;
};
void PrintTo(const LampCase &c, std::ostream *os) {
  *os << c.name;
}

class LampTest : public ScanTest, public ::testing::WithParamInterface<LampCase> {};

TEST_P(LampTest, ScansOnceLitAndFailsWith20401WhenItNeverLights) {
  const LampCase &c = GetParam();
  OpenModel('A', 3600);
  scanner->WarmUp(c.warmUpReads);
  if (c.wasOff) scanner->SetStatusByte(8, 1);
  const size_t from = scanner->Commands().size();
  const uint32_t start = tavro::clock::TickCount();
  ScanBlock b = c.infrared ? Block(kScanWithInfrared, 12, 16) : Block(kScanNoInfrared, 3, 16);
  EXPECT_EQ(device->Scan(&b), c.scans ? 1 : 0);
  // A lamp that never lights gives up within the ready bound. A scan that goes on also
  // carries its image, whose simulated time grows with how fast this machine produces it.
  if (!c.scans) {
    EXPECT_LE(tavro::clock::TickCount() - start, 2 * scsi::kScannerReadyLongestMs) << "simulated ms";
  }
  if (c.scans) {
    uint32_t lines = 0;
    for (const Record &r : g_received.records) lines += r.info.lines;
    EXPECT_EQ(lines, 40u);
  } else {
    EXPECT_EQ(LastError(), 0x20401u);
    // The waits ask the callback for a cancel with chunks of no lines.
    for (const Record &r : g_received.records) EXPECT_EQ(r.info.lines, 0u);
    EXPECT_FALSE(Sent(0x1B, from)) << "the scan started in the dark";
    EXPECT_TRUE(SentExactly({0xD2, 0, 0, 0, 4, 0}, from));
  }
}

INSTANTIATE_TEST_SUITE_P(Lamp, LampTest,
                         ::testing::Values(LampCase{"WarmsUpThenLit", 3, false, false, true},
                                           LampCase{"WarmsUpThenLitInfrared", 3, false, true, true},
                                           LampCase{"NeverLights", -1, false, false, false},
                                           LampCase{"NeverLightsInfrared", -1, false, true, false},
                                           LampCase{"WasOffAndNeverLights", -1, true, false, false},
                                           LampCase{"WasOffAndNeverLightsInfrared", -1, true, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A cancel while the lamp never lights (or the scanner was asleep) ends the scan at the
// wait's next poll, in both engines and with the D-min strip first: no line, no scan
// started, the scan refused, long before the ready bound.
struct LampCancelCase {
  const char *name;
  bool wasOff;
  uint32_t flags;
  int colorMode;
};
void PrintTo(const LampCancelCase &c, std::ostream *os) {
  *os << c.name;
}

class LampCancelTest : public ScanTest, public ::testing::WithParamInterface<LampCancelCase> {};

TEST_P(LampCancelTest, ACancelEndsTheLampWaitAtItsNextPoll) {
  const LampCancelCase &c = GetParam();
  OpenModel('A', 3600);
  scanner->WarmUp(-1);
  if (c.wasOff) scanner->SetStatusByte(8, 1);
  const size_t from = scanner->Commands().size();
  // The program answers every poll after its cancel with the cancel byte.
  g_received.cancelFromChunk = 0;
  const uint32_t start = tavro::clock::TickCount();
  ScanBlock b = Block(c.flags, c.colorMode, 16);
  EXPECT_EQ(device->Scan(&b), 0);
  EXPECT_LE(tavro::clock::TickCount() - start, 30000u) << "simulated ms";
  for (const Record &r : g_received.records) EXPECT_EQ(r.info.lines, 0u);
  EXPECT_FALSE(g_received.records.empty());
  EXPECT_FALSE(Sent(0x1B, from)) << "the scan started";
}

INSTANTIATE_TEST_SUITE_P(Lamp, LampCancelTest,
                         ::testing::Values(LampCancelCase{"Warming", false, kScanNoInfrared, 3},
                                           LampCancelCase{"WarmingInfrared", false, kScanWithInfrared, 12},
                                           LampCancelCase{"WasOff", true, kScanNoInfrared, 3},
                                           LampCancelCase{"DminStrip", false, kScanDminAlignment, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Multi-exposure.

struct MultiCase {
  const char *name;
  int colorMode;
  int exposures;         // in the scanner's stream: 3 (normal, high, low) or 2
  uint8_t singleSample;  // 1: the merge runs after the scan, in the driver
};

class MultiExposureTest : public ScanTest, public ::testing::WithParamInterface<MultiCase> {};

// The scanner sends every exposure; the transport sets the extra ones aside in side
// files, the engine reads every one of them back (none is left), merges and delivers the
// whole image; the merge after the scan writes the merged image and the information
// record.
TEST_P(MultiExposureTest, ConsumesEverySideFileAndDeliversTheImage) {
  const MultiCase &c = GetParam();
  OpenModel('A', 3600, true);
  sim::ImageStreamSpec spec;
  spec.exposures = c.exposures;
  scanner->SetImageStream(spec);
  const std::filesystem::path final =
      tavro::folders::LocalAppData() / "TavroScope5" / "FinalMultiExpoImage.raw";
  std::error_code ec;
  std::filesystem::remove(final, ec);

  ScanBlock b = Block(kScanMultiExposureSet, c.colorMode, 16);
  b.singleSample = c.singleSample;
  for (int k = 0; k < 3; ++k) {
    b.highExposure[k] = 200;
    b.lowExposure[k] = c.exposures == 3 ? 50 : 0;
  }
  ASSERT_EQ(device->Scan(&b), 1);
  EXPECT_EQ(device->m_TransferMode, c.exposures);
  uint32_t lines = 0;
  for (const Record &r : g_received.records) lines += r.info.lines;
  EXPECT_EQ(lines, 40u);
  EXPECT_EQ(g_received.records.back().info.lastChunk, 1);
  EXPECT_FALSE(SpoolFilesLeft());
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(device->m_bMultiExposure, 0u);
  if (c.singleSample) {
    const bool wide = c.colorMode != 3 && c.colorMode != 8;
    EXPECT_EQ(std::filesystem::file_size(final, ec), 90u * 40u * 3u * (wide ? 2u : 1u));
    // The record: the merge parameters, then the exposures (normal, high, low).
    int32_t exposures[9];
    std::memcpy(exposures, b.infoRecord + 105, sizeof exposures);
    EXPECT_EQ(exposures[3], 200);
    EXPECT_EQ(exposures[6], c.exposures == 3 ? 50 : 0);
  } else {
    EXPECT_FALSE(std::filesystem::exists(final, ec));
  }
}

INSTANTIATE_TEST_SUITE_P(Exposures, MultiExposureTest,
                         ::testing::Values(MultiCase{"ThreeColourByBlock", 3, 3, 0},
                                           MultiCase{"ThreeColourAfterScan", 3, 3, 1},
                                           MultiCase{"TwoColourByBlock", 3, 2, 0},
                                           MultiCase{"TwoInfraredAfterScan", 12, 2, 1},
                                           MultiCase{"ThreeInfraredByBlock", 12, 3, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// A side file that is not there when the engine wants it: it is told, and the scan goes on
// without its exposure, the block's normal lines standing in for it, to the whole image;
// no side file is left.
TEST_F(ScanTest, MissingSideFilesAreToldAndTheScanGoesOn) {
  OpenModel('A', 3600, true);
  sim::ImageStreamSpec spec;
  spec.exposures = 3;
  scanner->SetImageStream(spec);
  ScanBlock b = Block(kScanMultiExposureSet, 3, 16);
  b.bottom = b.top + 400.0f / 300.0f;  // many blocks
  for (int k = 0; k < 3; ++k) {
    b.highExposure[k] = 200;
    b.lowExposure[k] = 50;
  }
  // After the first chunk the engine looks for the side files in an empty folder; the
  // message puts the folder back.
  ImageReadShared &shared = TransportReadShared();
  std::filesystem::path spool;
  const std::filesystem::path empty = tavro::folders::LocalAppData() / "EmptySpool";
  std::filesystem::create_directories(empty);
  bool hidden = false;
  g_received.hook = [&](const ScanLineInfo &info) {
    if (hidden || info.lines == 0) return;
    hidden = true;
    spool = shared.spoolFolder;
    shared.spoolFolder = empty;
  };
  const tavro::msgbox::Presenter fixture = tavro::msgbox::SetPresenter([&](const tavro::msgbox::Request &q) {
    messages.push_back(q.text);
    shared.spoolFolder = spool;
    return tavro::msgbox::kIdOk;
  });
  const int result = device->Scan(&b);
  tavro::msgbox::SetPresenter(fixture);
  if (!spool.empty()) shared.spoolFolder = spool;
  EXPECT_EQ(result, 1);
  EXPECT_EQ(messages, std::vector<std::string>{"Open ~LowMultiExpoImage file failed (Get1BlockImage) ."});
  uint32_t lines = 0;
  for (const Record &r : g_received.records) lines += r.info.lines;
  EXPECT_EQ(lines, 400u);
  EXPECT_EQ(g_received.records.back().info.lastChunk, 1);
  EXPECT_EQ(g_received.records.back().info.cancel, 0);
  EXPECT_EQ(device->m_bMultiExposure, 0u);
  EXPECT_FALSE(SpoolFilesLeft());
}

// With a colour delay longer than two blocks the first side files hold no lines (their
// lines are still held back): each leaves the block's lines to the next file, and the scan
// delivers the whole image without a message; no side file is left.
class SideFilesOfNoLines : public ScanTest, public ::testing::WithParamInterface<int> {};

TEST_P(SideFilesOfNoLines, LeaveTheBlockToTheNextFile) {
  OpenModel('A', 3600, true);
  sim::ImageStreamSpec spec;
  spec.exposures = GetParam();
  spec.lineDistance = 100;
  scanner->SetImageStream(spec);
  ScanBlock b = Block(kScanMultiExposureSet, 3, 16);
  b.bottom = b.top + 400.0f / 300.0f;
  for (int k = 0; k < 3; ++k) {
    b.highExposure[k] = 200;
    b.lowExposure[k] = spec.exposures == 3 ? 50 : 0;
  }
  EXPECT_EQ(device->Scan(&b), 1);
  const ImageReadShared &shared = TransportReadShared();
  ASSERT_FALSE(shared.highLineCounts.empty());
  EXPECT_EQ(shared.highLineCounts[0], 0);
  uint32_t lines = 0;
  for (const Record &r : g_received.records) lines += r.info.lines;
  EXPECT_EQ(lines, 400u);
  EXPECT_EQ(g_received.records.back().info.lastChunk, 1);
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_FALSE(SpoolFilesLeft());
}

INSTANTIATE_TEST_SUITE_P(Exposures, SideFilesOfNoLines, ::testing::Values(2, 3),
                         [](const auto &info) { return info.param == 3 ? "Three" : "Two"; });

}  // namespace
}  // namespace device_test
