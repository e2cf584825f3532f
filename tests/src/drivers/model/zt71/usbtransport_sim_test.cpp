// The ZT71 transport against the simulated scanners: its bridge cycles (set-up writes
// sent once, one bulk transfer per data-in phase, data-out in 0xFE00-byte pieces, a short
// read failing the request, the pauses of the holder request during a reset), and the
// image read: multi-block reads with and without infrared and with two and three
// exposures hand over exactly the scanner's lines and bracket files, and every fault (a
// failed READ, an unwritable spool folder, a bad tag, streams running apart, an abort in
// any order with the release) ends the read in bounded time with the reader joined and
// no block file left.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "msgbox.h"
#include "zt71_fixture.h"

namespace zt71_test {
namespace {

using zt71::CUSBInterface;

std::string ErrorStatusText() {
  std::ifstream in(tavro::folders::LocalAppData() / "TavroScope5" / "ErrorStatus.txt");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<sim::TraceEntry> TraceOf(const sim::OlderLineScanner &s, Op op, uint32_t request = 0) {
  std::vector<sim::TraceEntry> out;
  for (const auto &e : s.Trace())
    if (e.op == op && (request == 0 || e.request == request)) out.push_back(e);
  return out;
}

class Zt71TransportTest : public Zt71Test {};

// ---------------------------------------------------------------------------------------
// Bridge cycles.

TEST_F(Zt71TransportTest, SetupWritesGoOnce) {
  auto scanner = Plug(0, ProfileModel("zt71-58"));
  auto t = OpenTransport();
  scanner->ClearTrace();
  EXPECT_EQ(t->TestUnitReady(0, 0), 1);
  // The select run FF AA 55 00 FF 87 78 E0, the strobe 05 04 and the closing FF.
  EXPECT_EQ(TraceOf(*scanner, Op::RegisterWrite, 0x88).size(), 9u);
  EXPECT_EQ(TraceOf(*scanner, Op::RegisterWrite, 0x87).size(), 2u);
}

struct TransferCase {
  const char *name;
  uint8_t opcode;
  uint8_t flags;
  uint32_t length;
  std::vector<uint32_t> pieces;  // bulk transfers of the data phase
};
void PrintTo(const TransferCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71TransferTest : public Zt71TransportTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(Zt71TransferTest, BulkTransfersOfOneRequest) {
  const TransferCase &c = GetParam();
  auto scanner = Plug(0, ProfileModel("zt71-58"));
  auto t = OpenTransport();
  std::vector<uint8_t> data(c.length, 0x5A);
  SrbRequest r;
  FillRequest(&r,
              {c.opcode, 0, static_cast<uint8_t>(c.length >> 16), static_cast<uint8_t>(c.length >> 8),
               static_cast<uint8_t>(c.length), 0},
              c.flags, data.data(), c.length);
  scanner->ClearTrace();
  ASSERT_EQ(t->ExecuteSRB(&r), 1);
  const Op op = c.flags == kSrbDataIn ? Op::BulkRead : Op::BulkWrite;
  std::vector<uint32_t> pieces;
  for (const auto &e : TraceOf(*scanner, op)) pieces.push_back(e.length);
  EXPECT_EQ(pieces, c.pieces);
  // Each transfer is announced on register 0x82 with its direction and length.
  const auto setups = TraceOf(*scanner, Op::RegisterWrite, 0x82);
  ASSERT_EQ(setups.size(), c.pieces.size());
  for (size_t i = 0; i < setups.size(); ++i) {
    uint32_t direction, count;
    std::memcpy(&direction, setups[i].data.data(), 4);
    std::memcpy(&count, setups[i].data.data() + 4, 4);
    EXPECT_EQ(direction, c.flags == kSrbDataIn ? 0u : 1u);
    EXPECT_EQ(count, c.pieces[i]);
  }
}

const TransferCase kTransfers[] = {
    // Data in: one transfer, however long (the reference reads in 0xFE00-byte pieces).
    {"ReadOfOneAndAHalfMiB", 0xD7, kSrbDataIn, 0x180000, {0x180000}},
    {"ReadOfOneByte", 0xD7, kSrbDataIn, 1, {1}},
    // Data out: the first byte on the data port, the rest in 0xFE00-byte pieces.
    {"WriteInPieces", 0xDC, kSrbDataOut, 0x20001, {0xFE00, 0xFE00, 0x400}},
    {"WriteOfAFirmwareBlock", 0xDC, kSrbDataOut, 0xFE00, {0xFDFF}},
    // Up to 255 bytes go byte by byte on the data port.
    {"ShortWriteNoBulk", 0xDC, kSrbDataOut, 29, {}},
};
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71TransferTest, ::testing::ValuesIn(kTransfers),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Zt71TransportTest, ShortBulkReadFailsTheRequest) {
  auto scanner = Plug(0, ProfileModel("zt71-58"));
  auto t = OpenTransport();
  sim::ScsiFault f = Fault(Kind::ShortRead, 0xD7);
  f.bytes = 50;
  scanner->InjectFault(f);
  std::vector<uint8_t> data(103);
  SrbRequest r;
  FillRequest(&r, {0xD7, 0, 0, 0, 103, 0}, kSrbDataIn, data.data(), 103);
  EXPECT_EQ(t->ExecuteSRB(&r), 0);
  EXPECT_NE(t->GetLastErrorCode(), 0u);
  // The next request runs as usual.
  FillRequest(&r, {0xD7, 0, 0, 0, 103, 0}, kSrbDataIn, data.data(), 103);
  EXPECT_EQ(t->ExecuteSRB(&r), 1);
}

// While the reset flag is set, the holder request waits 6 s after its data and 4 s after
// its status byte; other requests, and the holder request without the flag, do not.
TEST_F(Zt71TransportTest, HolderRequestPausesDuringReset) {
  auto scanner = Plug(0, ProfileModel("zt71-58"));
  auto t = OpenTransport();
  struct PauseCase {
    const char *name;
    bool flag;
    uint8_t opcode;
    bool pauses;
  };
  for (const PauseCase &c :
       {PauseCase{"HolderDuringReset", true, 0xD1, true}, PauseCase{"HolderOtherwise", false, 0xD1, false},
        PauseCase{"OtherDuringReset", true, 0xDC, false}}) {
    SCOPED_TRACE(c.name);
    zt71::ResetInProgress = c.flag;
    uint8_t data[4] = {64, 0, 0, 0};
    SrbRequest r;
    FillRequest(&r, {c.opcode, 0, 0, 0, 4, 0}, kSrbDataOut, data, 4);
    const uint32_t before = tavro::clock::TickCount();
    EXPECT_EQ(t->ExecuteSRB(&r), 1);
    const uint32_t took = tavro::clock::TickCount() - before;
    if (c.pauses) {
      EXPECT_GE(took, 10000u);
    } else {
      EXPECT_LT(took, 1000u);
    }
  }
  zt71::ResetInProgress = false;
}

// ---------------------------------------------------------------------------------------
// The image read.

struct ReadSpec {
  int mode = 3;
  uint32_t width = 40, lines = 100;
  bool infrared = false;
  int exposures = 1;  // 1: no brackets; 2 or 3
  bool highBracket = false;
};

// One read to its end: the lines handed over and how many calls it took.
struct ReadResult {
  std::vector<uint8_t> bytes;
  uint32_t lines = 0;
  uint32_t lineBytes = 0;
  bool failed = false;
  bool lastBlock = false;
  int lastResult = -1, lastLines = -1;
};

ReadResult RunRead(CUSBInterface &t, sim::OlderLineScanner &scanner, const ReadSpec &r,
                   sim::ImageStreamSpec stream = {}) {
  stream.exposures = r.exposures;
  scanner.StartImage(r.width, r.lines, r.infrared, r.mode == 5 || r.mode == 7, stream);
  TransportReadShared().secondExposure = r.highBracket;
  t.SetTransferParams(r.exposures, 0, r.infrared ? 1 : 0, r.exposures > 1 ? 1 : 0, 0);
  EXPECT_EQ(t.OpenReadImageRoutine(r.mode, static_cast<int>(r.width), static_cast<int>(r.lines)), 1);
  ReadResult out;
  if (const zt71::ReadLayout *l = t.Layout()) out.lineBytes = l->lineBytes;
  for (int calls = 0; calls < 100000; ++calls) {
    void *data = nullptr;
    int n = 100000;
    const int result = t.Get1BlockImage(&data, &n);
    if (result == 1 && n > 0) {
      const uint8_t *p = static_cast<const uint8_t *>(data);
      out.bytes.insert(out.bytes.end(), p, p + size_t(n) * out.lineBytes);
      out.lines += static_cast<uint32_t>(n);
    }
    if (result == 0) {
      out.lastResult = result;
      out.lastLines = n;
      break;
    }
  }
  out.failed = t.ReadFailed();
  out.lastBlock = t.LastBlockTaken();
  return out;
}

// The device line of a channel (0 to 3 for R, G, B, I) and exposure as the scanner sends
// it, with its tag.
void AppendLine(std::vector<uint8_t> &out, const sim::OlderLineScanner &s, const ReadSpec &r, int channel,
                uint32_t line, int exposure, char second) {
  static constexpr char kColours[] = {'R', 'G', 'B', 'I'};
  out.push_back(static_cast<uint8_t>(kColours[channel]));
  out.push_back(static_cast<uint8_t>(second ? second : kColours[channel]));
  for (uint32_t i = 0; i < r.width; ++i) {
    const uint16_t v = s.ImageValue(channel, line, i, exposure);
    if (r.mode == 3) {
      out.push_back(static_cast<uint8_t>(v));
    } else {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
}

// The normal stream (0) and the bracket streams (1 high, 2 low) of a stream without line
// distance: per pixel line the colours of each exposure, then the infrared line, which
// every stream carries.
std::vector<uint8_t> ExpectedStream(const sim::OlderLineScanner &s, const ReadSpec &r, int which) {
  std::vector<uint8_t> out;
  static constexpr char kBracketTag[] = {0, '1', '2'};
  for (uint32_t line = 0; line < r.lines; ++line) {
    for (int e = 0; e < std::max(1, r.exposures); ++e) {
      const bool wanted = r.exposures == 1 || e == (which == 0 ? 0 : r.exposures == 3 ? which : 1);
      if (!wanted) continue;
      for (int c = 0; c < 3; ++c) AppendLine(out, s, r, c, line, e, r.exposures == 3 ? kBracketTag[e] : 0);
    }
    if (r.infrared) AppendLine(out, s, r, 3, line, 0, 0);
  }
  return out;
}

std::vector<uint8_t> BracketFiles(const char *prefix, int count) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    std::ifstream in(SpoolName(TransportSpoolFolder(), prefix, zt71::kFileId, i, true), std::ios::binary);
    EXPECT_TRUE(in.good()) << prefix << " " << i;
    out.insert(out.end(), std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

uint32_t Sum(const std::vector<uint8_t> &counts) {
  uint32_t n = 0;
  for (uint8_t c : counts) n += c;
  return n;
}

struct ImageCase {
  const char *name;
  const char *profile;
  ReadSpec read;
};
void PrintTo(const ImageCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71ImageTest : public Zt71TransportTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(Zt71ImageTest, HandsOverTheScannersLines) {
  const ImageCase &c = GetParam();
  auto scanner = Plug(0, ProfileModel(c.profile));
  auto t = OpenTransport();
  const ReadSpec &r = c.read;
  scanner->ClearTrace();
  const ReadResult got = RunRead(*t, *scanner, r);
  const std::vector<uint8_t> normal = ExpectedStream(*scanner, r, 0);
  const uint32_t perLine = (r.infrared ? 4 : 3);
  EXPECT_FALSE(got.failed);
  EXPECT_TRUE(got.lastBlock);
  EXPECT_EQ(got.lastResult, 0);
  EXPECT_EQ(got.lastLines, 0);
  EXPECT_EQ(got.lines, r.lines * perLine);
  EXPECT_TRUE(got.bytes == normal) << "the handed-over lines differ from the scanner's";
  // Several blocks, every one read with its own READ.
  const zt71::ReadLayout *l = t->Layout();
  ASSERT_NE(l, nullptr);
  const size_t reads = CommandsOf(*scanner, 0x08).size();
  EXPECT_EQ(reads, (l->totalLines + l->blockLines - 1) / l->blockLines);
  EXPECT_GT(reads, 2u);
  // One bulk transfer a READ, of its whole block.
  const auto bulk = TraceOf(*scanner, Op::BulkRead);
  ASSERT_EQ(bulk.size(), reads);
  uint32_t bytes = 0;
  for (const auto &e : bulk) {
    EXPECT_EQ(e.length % l->lineBytes, 0u);
    EXPECT_LE(e.length, l->blockLines * l->lineBytes);
    EXPECT_EQ(e.transferred, e.length);
    bytes += e.length;
  }
  EXPECT_EQ(bytes, l->totalLines * l->lineBytes);
  if (r.exposures == 3) {
    const int files = zt71::BracketFileCount();
    EXPECT_EQ(static_cast<size_t>(files), reads);
    EXPECT_TRUE(BracketFiles("HighMultiExpoImage", files) == ExpectedStream(*scanner, r, 1));
    EXPECT_TRUE(BracketFiles("LowMultiExpoImage", files) == ExpectedStream(*scanner, r, 2));
    EXPECT_EQ(Sum(zt71::HighLineCounts()), r.lines * perLine);
    EXPECT_EQ(zt71::HighLineCounts(), zt71::LowLineCounts());
  } else if (r.exposures == 2) {
    const int files = zt71::BracketFileCount();
    EXPECT_TRUE(BracketFiles("MultiExpoImage", files) == ExpectedStream(*scanner, r, 1));
    const auto &used = r.highBracket ? zt71::HighLineCounts() : zt71::LowLineCounts();
    const auto &unused = r.highBracket ? zt71::LowLineCounts() : zt71::HighLineCounts();
    EXPECT_EQ(used.size(), static_cast<size_t>(files));
    EXPECT_EQ(Sum(used), r.lines * perLine);
    EXPECT_TRUE(unused.empty());
  }
  t->ReleaseResources();
  EXPECT_EQ(SpoolFilesLeft(), 0u);
  // The release ends the two-exposure read's choice of bracket.
  EXPECT_FALSE(TransportReadShared().secondExposure.load());
}

const ImageCase kImages[] = {
    {"Rgb8", "zt71-58", {3, 100, 300, false, 1}},
    {"Rgb16Infrared", "zt71-58", {5, 64, 300, true, 1}},
    {"Rgb16Mode7", "zt71-89", {7, 50, 200, false, 1}},
    {"ThreeExposuresInfrared", "zt71-58", {7, 40, 120, true, 3}},
    {"ThreeExposures", "zt71-85", {3, 40, 150, false, 3}},
    {"TwoExposuresInfraredLow", "zt71-58", {5, 40, 120, true, 2, false}},
    {"TwoExposuresHigh", "zt71-47", {3, 40, 150, false, 2, true}},
};
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71ImageTest, ::testing::ValuesIn(kImages),
                         [](const auto &info) { return std::string(info.param.name); });

// A stream whose colours come a line apart splits unevenly at the block ends: the
// streams carry their surplus into the next block, every slot holds the common count,
// and at the end every line has come out of every stream.
TEST_F(Zt71TransportTest, BracketStreamsCarryTheirSurplus) {
  auto scanner = Plug(0, ProfileModel("zt71-58"));
  auto t = OpenTransport();
  const ReadSpec r{3, 40, 150, true, 3};
  sim::ImageStreamSpec stream;
  stream.lineDistance = 1;
  const ReadResult got = RunRead(*t, *scanner, r, stream);
  EXPECT_FALSE(got.failed);
  EXPECT_EQ(got.lines, r.lines * 4);
  const int files = zt71::BracketFileCount();
  const std::vector<uint8_t> high = BracketFiles("HighMultiExpoImage", files);
  EXPECT_EQ(high.size(), size_t(r.lines) * 4 * got.lineBytes);
  EXPECT_EQ(Sum(zt71::HighLineCounts()), r.lines * 4);
  // The counts differ from block to block where the surplus was carried.
  const auto &counts = zt71::HighLineCounts();
  EXPECT_NE(*std::min_element(counts.begin(), counts.end()), *std::max_element(counts.begin(), counts.end()));
  // Each stream keeps its order: the red lines of the high stream carry the tag "R1"
  // and come one per pixel line.
  size_t red = 0;
  for (size_t i = 0; i + 1 < high.size(); i += got.lineBytes) red += high[i] == 'R' && high[i + 1] == '1';
  EXPECT_EQ(red, r.lines);
  t->ReleaseResources();
}

// Streams that run apart by more than the six lines a stream can carry: the read ends
// as a read error in the error log, instead of losing lines.
TEST_F(Zt71TransportTest, StreamsRunningApartEndTheRead) {
  auto scanner = Plug(0, ProfileModel("zt71-58"));
  auto t = OpenTransport();
  const uint32_t width = 20, lineBytes = width + 2;
  // Every line of the first block is a normal red line.
  scanner->SetCommandHandler(0x08, [&](const sim::Cdb &cdb) {
    sim::ScsiAnswer a;
    a.direction = sim::ScsiAnswer::Direction::In;
    for (uint32_t n = 0; n < cdb[4]; ++n) {
      a.dataIn.push_back('R');
      a.dataIn.push_back('R');
      a.dataIn.insert(a.dataIn.end(), width, 7);
    }
    return a;
  });
  t->SetTransferParams(3, 0, 0, 1, 0);
  ASSERT_EQ(t->OpenReadImageRoutine(3, width, 200), 1);
  ASSERT_EQ(t->Layout()->lineBytes, lineBytes);
  int result = 1, n = 0;
  for (int calls = 0; calls < 1000 && result == 1; ++calls) {
    void *data = nullptr;
    n = 1000;
    result = t->Get1BlockImage(&data, &n);
    EXPECT_EQ(n, 0);
  }
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(t->ReadFailed());
  EXPECT_EQ(ErrorStatusText(), "PackingRGB : Image Data Error 1 (DRAM Issue) !\n");
  t->ReleaseResources();
  EXPECT_EQ(SpoolFilesLeft(), 0u);
}

// A line of an unknown tag: the error log has it, the block is not split and the read
// goes on to the end.
TEST_F(Zt71TransportTest, UnknownTagLeavesItsBlockOut) {
  auto scanner = Plug(0, ProfileModel("zt71-58"));
  auto t = OpenTransport();
  const ReadSpec r{3, 40, 150, false, 2};
  sim::ImageStreamSpec stream;
  stream.unknownTagAt = 5;
  const ReadResult got = RunRead(*t, *scanner, r, stream);
  EXPECT_EQ(ErrorStatusText(), "EvenOddPacking : Image Data Error 2 (DRAM Issue) !\n");
  EXPECT_FALSE(got.failed);
  EXPECT_EQ(got.lastResult, 0);
  const uint32_t block = t->Layout()->blockLines / 2;  // normal lines of a whole block
  EXPECT_EQ(got.lines, r.lines * 3 - block);
  t->ReleaseResources();
}

// Faults that end the read: each ends in bounded time with 0 and no lines, the reader
// joined and no block file left, and the next read works.
TEST_F(Zt71TransportTest, FailedReadEndsInBoundedTime) {
  // The first READ failing (before any block is written), or a later one.
  for (const char *after : {"0", "2"}) {
    SCOPED_TRACE(after);
    bus.emplace();
    auto scanner = Plug(0, ProfileModel("zt71-58", {{"read_fail_after", after}}));
    auto t = OpenTransport();
    const ReadSpec r{3, 100, 300, false, 1};
    const ReadResult got = RunRead(*t, *scanner, r);
    EXPECT_TRUE(got.failed);
    EXPECT_EQ(got.lastResult, 0);
    EXPECT_EQ(got.lastLines, 0);
    EXPECT_LT(got.lines, r.lines * 3);
    if (std::string(after) == "0") {
      EXPECT_EQ(got.lines, 0u);
    }
    t->ReleaseResources();
    EXPECT_EQ(SpoolFilesLeft(), 0u);
    EXPECT_FALSE(TransportState().readerThreadExists.load());
    const ReadResult again = RunRead(*t, *scanner, r);
    EXPECT_FALSE(again.failed);
    EXPECT_EQ(again.lines, r.lines * 3);
    t->ReleaseResources();
  }
}

TEST_F(Zt71TransportTest, UnwritableSpoolFolderEndsTheReadWithItsMessage) {
  auto scanner = Plug(0, ProfileModel("zt71-58"));
  auto t = OpenTransport();
  const ReadSpec r{3, 100, 200, false, 1};
  EXPECT_EQ(RunRead(*t, *scanner, r).lines, r.lines * 3);
  t->ReleaseResources();
  // The folder chosen by the first read becomes a plain file.
  const fs::path folder = TransportSpoolFolder();
  ASSERT_NE(folder, tavro::folders::LocalAppData());
  fs::remove_all(folder);
  std::ofstream(folder.string()) << "not a folder";
  {
    tavro::msgbox::Recorder boxes;
    const ReadResult got = RunRead(*t, *scanner, r);
    EXPECT_TRUE(got.failed);
    EXPECT_EQ(got.lines, 0u);
    EXPECT_EQ(got.lastResult, 0);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, "Open image file failed (Read) .");
    t->ReleaseResources();
  }
  fs::remove(folder);
  fs::create_directories(folder);
  EXPECT_EQ(RunRead(*t, *scanner, r).lines, r.lines * 3);
  t->ReleaseResources();
}

// Abort and release in either order, or neither before the transport goes: each returns
// with the reader joined and leaves no block file; a successful abort reports 0xB0006.
TEST_F(Zt71TransportTest, AbortReleaseAndDestructionInAnyOrder) {
  auto scanner = Plug(0, ProfileModel("zt71-58"));
  enum class End { AbortThenRelease, ReleaseThenAbort, DestroyOnly };
  for (End end : {End::AbortThenRelease, End::ReleaseThenAbort, End::DestroyOnly}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto t = OpenTransport();
    scanner->StartImage(200, 600, true, true, {});
    t->SetTransferParams(3, 0, 1, 0, 0);
    ASSERT_EQ(t->OpenReadImageRoutine(5, 200, 600), 1);
    void *data = nullptr;
    int n = 1000;
    t->Get1BlockImage(&data, &n);
    const size_t scans = CommandsOf(*scanner, 0x1B).size();
    if (end == End::AbortThenRelease) {
      EXPECT_EQ(t->AbortScan(), 1);
      t->ReleaseResources();
    } else if (end == End::ReleaseThenAbort) {
      t->ReleaseResources();
      EXPECT_EQ(t->AbortScan(), 1);
    }
    if (end != End::DestroyOnly) {
      EXPECT_EQ(CommandsOf(*scanner, 0x1B).size(), scans + 1);
      EXPECT_EQ(t->GetLastErrorCode(), 0xB0006u);
      n = 1000;
      EXPECT_EQ(t->Get1BlockImage(&data, &n), 0);
      EXPECT_EQ(n, 0);
    }
    t.reset();
    EXPECT_EQ(SpoolFilesLeft(), 0u);
    EXPECT_FALSE(TransportState().readerThreadExists.load());
  }
}

// Colour modes other than 3, 5 and 7 open a read but take nothing from it; on the
// library's first read such a mode has no line size and reads nothing at all.
TEST_F(Zt71TransportTest, OtherColourModesReadNothing) {
  auto scanner = Plug(0, ProfileModel("zt71-58"));
  auto t = OpenTransport();
  const size_t readsBefore = CommandsOf(*scanner, 0x08).size();
  const ReadResult first = RunRead(*t, *scanner, {2, 100, 50, false, 1});
  EXPECT_EQ(first.lines, 0u);
  EXPECT_EQ(first.lastResult, 0);
  EXPECT_EQ(CommandsOf(*scanner, 0x08).size(), readsBefore);
  t->ReleaseResources();
  EXPECT_EQ(RunRead(*t, *scanner, {3, 100, 50, false, 1}).lines, 150u);
  t->ReleaseResources();
  const ReadResult grey = RunRead(*t, *scanner, {6, 100, 50, false, 1});
  EXPECT_EQ(grey.lines, 0u);
  EXPECT_EQ(grey.lastResult, 0);
  t->ReleaseResources();
  EXPECT_EQ(SpoolFilesLeft(), 0u);
}

// Once everything is handed over, every further call answers 0 with 0 lines.
TEST_F(Zt71TransportTest, AfterTheEndNothingMore) {
  auto scanner = Plug(0, ProfileModel("zt71-58"));
  auto t = OpenTransport();
  EXPECT_EQ(RunRead(*t, *scanner, {3, 64, 100, false, 1}).lines, 300u);
  for (int i = 0; i < 3; ++i) {
    void *data = nullptr;
    int n = 500;
    EXPECT_EQ(t->Get1BlockImage(&data, &n), 0);
    EXPECT_EQ(n, 0);
  }
  t->ReleaseResources();
  void *data = nullptr;
  int n = 500;
  EXPECT_EQ(t->Get1BlockImage(&data, &n), 0);
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace zt71_test
