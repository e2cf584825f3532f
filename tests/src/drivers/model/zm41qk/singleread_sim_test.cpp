// The ZM41QK single-exposure read against the simulated scanners: the packed blocks
// equal, pixel for pixel, the lines the scanner generated (with the colour line gap, the
// column stagger above 3600 dpi and BUSY answers), and every fault, an unwritable spool
// folder and an abort end the read in bounded time with the reader joined, no block file
// left and the next read working.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "folders.h"
#include "imageread.h"
#include "msgbox.h"
#include "zm41qk_fixture.h"

namespace zm41qk_test {
namespace {

namespace fs = std::filesystem;
using zm41qk::CUSBInterface;

struct ReadSpec {
  uint32_t width = 64, keep = 120;
  int mode = 3;
  bool infrared = false;
  uint32_t lineDistance = 3;
  uint32_t dpi = 2400;
  bool evenOdd = false;  // the scanner staggers and the driver asks for 4 more lines
  bool reversed = false;
  int gap = -1;  // the line gap the read is given; -1: the stream's (2 x line distance + 1)
};

// Runs one read to its end: the packed lines and whether it ended short.
struct ReadResult {
  std::vector<uint8_t> lines;
  uint32_t count = 0;
  bool endedShort = false;
  uint32_t packedLineBytes = 0;
};

ReadResult RunRead(CUSBInterface &t, sim::OlderLineScanner &scanner, const ReadSpec &r,
                   sim::ImageStreamSpec stream = {}) {
  const uint32_t lines = r.keep + (r.evenOdd ? 4 : 0);
  stream.lineDistance = r.lineDistance;
  stream.stagger = r.evenOdd;
  scanner.StartImage(r.width, lines, r.infrared, r.mode > 3, stream);
  // The good pixels: all but the unused ones at both ends of the calibration line.
  const uint32_t unused = scanner.Model().unusedPixels;
  std::vector<uint8_t> flags(r.width + 2 * unused, 0);
  std::fill(flags.begin(), flags.begin() + unused, 1);
  std::fill(flags.end() - unused, flags.end(), 1);
  t.SetPixelSelection(r.reversed ? 1 : 0, flags.data(), static_cast<uint16_t>(flags.size()),
                      static_cast<uint16_t>(flags.size()));
  t.OpenReadImageRoutine(r.infrared, 0, 4, static_cast<int>(r.width), static_cast<int>(lines), r.mode,
                         r.gap >= 0 ? r.gap : static_cast<int>(2 * r.lineDistance + 1),
                         static_cast<int>(r.dpi));
  ReadResult out;
  if (const zm41qk::ReadLayout *l = t.Layout()) out.packedLineBytes = l->packedLineBytes;
  for (int calls = 0; calls < 100000 && out.count < lines; ++calls) {
    void *data = nullptr;
    int n = 0;
    if (t.GetPackedBlock(&data, &n) == 1) {
      const uint8_t *p = static_cast<const uint8_t *>(data);
      out.lines.insert(out.lines.end(), p, p + size_t(n) * out.packedLineBytes);
      out.count += static_cast<uint32_t>(n);
    } else if (t.ReadEndedShort()) {
      out.endedShort = true;
      break;
    }
  }
  t.ReleaseResources();
  return out;
}

// The samples of the lines the caller keeps that differ from what the scanner generated.
size_t Mismatches(const sim::OlderLineScanner &scanner, const ReadSpec &r, const ReadResult &got) {
  const bool wide = r.mode > 3;
  const uint32_t channels = r.infrared ? 4 : 3;
  const uint32_t pixelBytes = wide ? 2 * channels : 3;
  size_t n = 0;
  for (uint32_t line = 0; line < r.keep && line < got.count; ++line) {
    for (uint32_t p = 0; p < r.width; ++p) {
      const uint8_t *px = got.lines.data() + size_t(line) * got.packedLineBytes + size_t(p) * pixelBytes;
      for (uint32_t c = 0; c < (wide ? channels : 3); ++c) {
        const uint16_t v = wide ? static_cast<uint16_t>(px[2 * c] | px[2 * c + 1] << 8) : px[c];
        n += v != scanner.ImageValue(static_cast<int>(c), line, p);
      }
    }
  }
  return n;
}

// Every packed line the caller keeps equals what the scanner generated.
void ExpectImage(const sim::OlderLineScanner &scanner, const ReadSpec &r, const ReadResult &got) {
  const uint32_t pixelBytes = r.mode > 3 ? 2 * (r.infrared ? 4 : 3) : 3;
  ASSERT_EQ(got.packedLineBytes, pixelBytes * r.width);
  ASSERT_GE(got.count, r.keep);
  EXPECT_EQ(Mismatches(scanner, r, got), 0u);
}

size_t SpoolFilesLeft() {
  size_t n = 0;
  std::error_code ec;
  for (const fs::path &folder : {TransportSpoolFolder(), tavro::folders::LocalAppData()}) {
    for (const auto &e : fs::directory_iterator(folder, ec))
      n += e.path().filename().string().find("ReadImage_") != std::string::npos;
  }
  return n;
}

std::string ErrorStatusText() {
  std::ifstream in(tavro::folders::LocalAppData() / "TavroScope5" / "ErrorStatus.txt");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ImageCase {
  const char *name;
  const char *profile;
  ReadSpec read;
  int busyReads;  // image READs answered BUSY first
};
void PrintTo(const ImageCase &c, std::ostream *os) {
  *os << c.name;
}

class ImageReadTest : public Zm41qkTransportTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageReadTest, PackedLinesEqualTheScannersImage) {
  const ImageCase &c = GetParam();
  auto scanner = Plug(0, ProfileModel(c.profile));
  auto t = Open(0);
  if (c.busyReads) scanner->InjectFault(Fault(Kind::Busy, 0x08, 1, c.busyReads));
  const ReadResult got = RunRead(*t, *scanner, c.read);
  EXPECT_FALSE(got.endedShort);
  EXPECT_EQ(got.count, c.read.keep + (c.read.evenOdd ? 4 : 0));
  ExpectImage(*scanner, c.read, got);
  EXPECT_EQ(SpoolFilesLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ImageReadTest,
    ::testing::Values(
        ImageCase{"model44At2400Dpi8Bit", "zm41qk-44", {300, 200, 3, false, 4, 2400, false}, 0},
        ImageCase{
            "model49At4800Dpi16BitInfraredStaggered", "zm41qk-49", {240, 150, 5, true, 6, 4800, true}, 0},
        ImageCase{"model91At5000Dpi", "zm41qk-91", {200, 160, 7, true, 5, 5000, false}, 0},
        ImageCase{"model91ImageBusyRetried", "zm41qk-91", {120, 100, 5, false, 3, 5000, false}, 3},
        // A small image: blocks of 4 lines, the rest split at once.
        ImageCase{"smallImage", "zm41qk-44", {50, 7, 3, false, 1, 1200, false}, 0},
        // A width whose block budget gives few lines per block.
        ImageCase{"wideLine", "zm41qk-49", {3000, 60, 5, true, 4, 2400, false}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Zm41qkTransportTest, StaggerIsRestoredOnlyWithTheHoldersSelector) {
  auto scanner = Plug(0, ProfileModel("zm41qk-49"));
  auto t = Open(0);
  // 16-bit, so that lines four apart differ (green rises along the film).
  ReadSpec r{80, 60, 5, false, 2, 4800, true, false};
  ExpectImage(*scanner, r, RunRead(*t, *scanner, r));
  // The holder reads reversed: the scanner staggers the even pixels, and only the even
  // selector restores them.
  scanner->SetStatusByte(6, 0x80 | 0x01);
  r.reversed = true;
  ExpectImage(*scanner, r, RunRead(*t, *scanner, r));
  r.reversed = false;
  EXPECT_GT(Mismatches(*scanner, r, RunRead(*t, *scanner, r)), r.keep * r.width / 4);
  // At 3600 dpi the read restores nothing: a staggered stream stays staggered.
  scanner->SetStatusByte(6, 0x01);
  r.dpi = 3600;
  EXPECT_GT(Mismatches(*scanner, r, RunRead(*t, *scanner, r)), r.keep * r.width / 4);
}

struct FaultCase {
  const char *name;
  std::vector<sim::ScsiFault> faults;
  sim::ImageStreamSpec stream;
  bool endsShort;
  const char *errorStatus;  // ErrorStatus.txt afterwards, or null
};
void PrintTo(const FaultCase &c, std::ostream *os) {
  *os << c.name;
}

class ReadFaultTest : public Zm41qkTransportTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReadFaultTest, EndsInBoundedTimeAndTheNextReadWorks) {
  const FaultCase &c = GetParam();
  auto scanner = Plug(0, ProfileModel("zm41qk-91"));
  auto t = Open(0);
  std::error_code ec;
  fs::remove(tavro::folders::LocalAppData() / "TavroScope5" / "ErrorStatus.txt", ec);
  for (const auto &f : c.faults) scanner->InjectFault(f);
  const ReadSpec r{100, 200, 3, false, 4, 2400, false};
  const ReadResult got = RunRead(*t, *scanner, r, c.stream);
  EXPECT_EQ(got.endedShort, c.endsShort);
  if (c.endsShort) {
    EXPECT_LT(got.count, r.keep);
  }
  if (c.errorStatus) {
    EXPECT_EQ(ErrorStatusText(), c.errorStatus);
  }
  EXPECT_EQ(t->Layout(), nullptr);
  EXPECT_EQ(SpoolFilesLeft(), 0u);
  if (scanner->Present()) {
    scanner->ClearFaults();
    const ReadResult next = RunRead(*t, *scanner, r);
    EXPECT_FALSE(next.endedShort);
    ExpectImage(*scanner, r, next);
  }
}

sim::ScsiFault SenseFault(int opcode, int after) {
  sim::ScsiFault f = Fault(Kind::CheckCondition, opcode, after);
  f.senseKey = 4;
  f.asc = 0x44;
  return f;
}

sim::ScsiFault ShortFault(int opcode, int after) {
  sim::ScsiFault f = Fault(Kind::ShortRead, opcode, after);
  f.bytes = 100;
  return f;
}

sim::ImageStreamSpec Stream(uint32_t greenLag, int unknownTagAt) {
  sim::ImageStreamSpec s;
  s.greenLag = greenLag;
  s.unknownTagAt = unknownTagAt;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFaultTest,
    ::testing::Values(
        FaultCase{"readFailsAfterTwoBlocks", {SenseFault(0x08, 2)}, {}, true, nullptr},
        FaultCase{"firstReadFails", {SenseFault(0x08, 0)}, {}, true, nullptr},
        FaultCase{"shortBulkRead", {ShortFault(0x08, 1)}, {}, true, nullptr},
        FaultCase{"deviceVanishes", {Fault(Kind::Disappear, 0x08, 1)}, {}, true, nullptr},
        // A colour far beyond the ring: green falls behind blue.
        FaultCase{"colourBeyondTheRing",
                  {},
                  Stream(40, -1),
                  true,
                  "PackingRGB : Image Data Error 1 (DRAM Issue) !\n"},
        // An unknown tag is logged and its line skipped; the read goes on
        // and comes one line short.
        FaultCase{"unknownTag", {}, Stream(0, 30), true, "PackingRGB : Image Data Error 1 (DRAM Issue) !\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// The scanner's colours lie further apart than the line gap the read was given: red runs
// a whole ring ahead of blue, and the read ends short instead of overwriting lines.
TEST_F(Zm41qkTransportTest, ColourAheadBeyondTheRingEndsShort) {
  auto scanner = Plug(0, ProfileModel("zm41qk-91"));
  auto t = Open(0);
  std::error_code ec;
  fs::remove(tavro::folders::LocalAppData() / "TavroScope5" / "ErrorStatus.txt", ec);
  ReadSpec r{100, 300, 3, false, 40, 2400, false};
  r.gap = 3;
  const ReadResult got = RunRead(*t, *scanner, r);
  EXPECT_TRUE(got.endedShort);
  EXPECT_LT(got.count, r.keep);
  EXPECT_EQ(ErrorStatusText(), "PackingRGB : Image Data Error 1 (DRAM Issue) !\n");
  EXPECT_EQ(SpoolFilesLeft(), 0u);
}

TEST_F(Zm41qkTransportTest, UnwritableSpoolFolderEndsTheReadWithItsMessage) {
  auto scanner = Plug(0, ProfileModel("zm41qk-44"));
  auto t = Open(0);
  const ReadSpec r{100, 120, 3, false, 3, 2400, false};
  ExpectImage(*scanner, r, RunRead(*t, *scanner, r));
  // The folder chosen by the first read becomes a plain file.
  const fs::path folder = TransportSpoolFolder();
  ASSERT_NE(folder, tavro::folders::LocalAppData());
  fs::remove_all(folder);
  std::ofstream(folder.string()) << "not a folder";
  {
    tavro::msgbox::Recorder boxes;
    const ReadResult got = RunRead(*t, *scanner, r);
    EXPECT_TRUE(got.endedShort);
    EXPECT_EQ(got.count, 0u);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, "Open image file failed (Read) .");
  }
  fs::remove(folder);
  fs::create_directories(folder);
  ExpectImage(*scanner, r, RunRead(*t, *scanner, r));
}

// Abort and release in either order, or neither before the transport goes: each returns
// with the reader joined and leaves no block file.
TEST_F(Zm41qkTransportTest, AbortReleaseAndDestructionInAnyOrder) {
  auto scanner = Plug(0, ProfileModel("zm41qk-91"));
  const ReadSpec r{200, 400, 5, false, 3, 2400, false};
  enum class End { AbortThenRelease, ReleaseThenAbort, AbortOnly, DestroyOnly };
  for (End end : {End::AbortThenRelease, End::ReleaseThenAbort, End::AbortOnly, End::DestroyOnly}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto t = Open(0);
    scanner->StartImage(r.width, r.keep, false, true, {});
    // The scanner keeps answering BUSY: the reader is stuck in its retries when the end
    // comes.
    scanner->InjectFault(Fault(Kind::Busy, 0x08, 2, 1000000));
    t->OpenReadImageRoutine(0, 0, 4, static_cast<int>(r.width), static_cast<int>(r.keep), r.mode, 7, 2400);
    void *data = nullptr;
    int n = 0;
    int got = 0;
    for (int i = 0; i < 20 && got == 0; ++i) got = t->GetPackedBlock(&data, &n);
    EXPECT_EQ(got, 1);
    switch (end) {
      case End::AbortThenRelease:
        scanner->ClearFaults();
        EXPECT_EQ(t->AbortScan(), 1);
        EXPECT_EQ(t->GetPackedBlock(&data, &n), 0);
        EXPECT_TRUE(t->ReadEndedShort() || n == 0);
        t->ReleaseResources();
        break;
      case End::ReleaseThenAbort:
        t->ReleaseResources();
        scanner->ClearFaults();
        EXPECT_EQ(t->AbortScan(), 1);
        break;
      case End::AbortOnly:
        scanner->ClearFaults();
        EXPECT_EQ(t->AbortScan(), 1);
        break;
      case End::DestroyOnly: break;
    }
    t.reset();
    scanner->ClearFaults();
    EXPECT_EQ(SpoolFilesLeft(), 0u);
    EXPECT_FALSE(TransportState().readerThreadExists.load());
  }
  // The next read works.
  auto t = Open(0);
  ExpectImage(*scanner, r, RunRead(*t, *scanner, r));
}

// Status reads of another thread while the reader reads: every request stays whole, the
// image is unharmed and every status read succeeds.
TEST_F(Zm41qkTransportTest, StatusReadsDuringAReadStayWhole) {
  auto scanner = Plug(0, ProfileModel("zm41qk-49"));
  auto t = Open(0);
  std::atomic<bool> stop{false}, reading{false};
  std::atomic<int> failures{0}, inside{0};
  std::thread poller([&] {
    while (!stop.load()) {
      uint8_t status[13];
      SrbRequest r;
      FillRequest(&r, {0xDD, 0, 0, 0, 13, 0}, kSrbDataIn, status, sizeof status);
      const bool during = reading.load();
      if (t->ExecuteSRB(&r) == 1 && status[0] == 1) {
        // Counted only when the image read ran before and after it: the status read lay
        // inside the image read.
        if (during && reading.load()) ++inside;
      } else {
        ++failures;
      }
      std::this_thread::yield();
    }
  });
  // The poller thread may not get a processor before a whole read has ended on a busy
  // machine: the read is repeated, each checked whole, until a status read fell inside one.
  const ReadSpec r{400, 300, 5, true, 5, 4800, true};
  for (int attempt = 0; attempt < 20 && inside.load() == 0; ++attempt) {
    reading = true;
    const ReadResult got = RunRead(*t, *scanner, r);
    reading = false;
    EXPECT_FALSE(got.endedShort);
    ExpectImage(*scanner, r, got);
  }
  stop = true;
  poller.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(inside.load(), 0);
  for (const auto &cdb : scanner->Commands()) {
    const bool known =
        cdb == sim::Cdb{0xDD, 0, 0, 0, 13, 0} || (cdb[0] == 0x08 && cdb[4] != 0) || cdb[0] == 0x12;
    EXPECT_TRUE(known) << std::hex << int(cdb[0]) << " " << int(cdb[4]);
  }
}

TEST_F(Zm41qkTransportTest, ImpossibleGeometryEndsAtOnce) {
  auto scanner = Plug(0, ProfileModel("zm41qk-91"));
  auto t = Open(0);
  const size_t before = scanner->Commands().size();
  t->OpenReadImageRoutine(1, 0, 4, 100, 4000, 7, 70, 2400);  // 71 x 4 channel lines in one READ
  EXPECT_TRUE(t->ReadEndedShort());
  void *data = nullptr;
  int n = 5;
  EXPECT_EQ(t->GetPackedBlock(&data, &n), 0);
  EXPECT_EQ(n, 0);
  int L = -1, last = -1;
  t->GetBlockLines(&L, &last);
  EXPECT_EQ(L, 0);
  t->ReleaseResources();
  EXPECT_EQ(scanner->Commands().size(), before);
}

TEST_F(Zm41qkTransportTest, BlockLinesOfTheRunningRead) {
  auto scanner = Plug(0, ProfileModel("zm41qk-44"));
  auto t = Open(0);
  scanner->StartImage(100, 90, false, false, {});
  t->OpenReadImageRoutine(0, 0, 4, 100, 90, 3, 3, 2400);
  int L = 0, last = 0;
  t->GetBlockLines(&L, &last);
  EXPECT_EQ(L, 20);  // 90 / 4 + 1 = 23, rounded to 20
  EXPECT_EQ(last, 10);
  t->ReleaseResources();
}

}  // namespace
}  // namespace zm41qk_test
