// Command 32 and its engines against the simulated scanner: the engine choice, the
// chunks and records the line callback receives, the image against what the scanner
// sent, the infrared pass, reverse scans, cancel and read failures, the warm-up and
// holder rules, and multi-exposure scans with their side files and merges; checked in
// the callback records and the scanner's command trace.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "imageread.h"
#include "msgbox.h"
#include "scanengine.h"
#include "transporttables.h"

namespace device_test {
namespace {

using Kind = ScsiFault::Kind;

// What the line callback received.
struct Record {
  ScanLineInfo info;
};
struct Received {
  std::vector<Record> records;
  std::vector<uint8_t> bytes;      // the lines of every chunk, in order
  std::vector<uint32_t> gains[4];  // the transport's per-pixel gains while the lines came
  int cancelAtChunk = -1;          // sets cancel in this chunk's record (counted from 0)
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
          const uint32_t sent = scanner->ImageValue(static_cast<int>(c), y, x);
          const uint32_t gain = g_received.gains[c].size() > x ? g_received.gains[c][x] : kUnityGain;
          const uint32_t want = GainSample(sent, gain, wide ? 0xFFFF : 0xFF);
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

}  // namespace
}  // namespace device_test
