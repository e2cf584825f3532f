// The threaded image read against the simulated scanner: lines compared pixel for pixel
// with what the scanner generated, the ring and its overflow, and every fault ending the
// read with the reader joined and no spool file left.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "folders.h"
#include "msgbox.h"
#include "transport_fixture.h"
#include "transporttables.h"

namespace transport_test {
namespace {

namespace fs = std::filesystem;
using Kind = sim::ScsiFault::Kind;

struct ReadResult {
  int lines = 0;
  std::vector<uint8_t> data;
  std::vector<int> deliveries;  // line counts of the calls that delivered
  int emptyCalls = 0;
  bool ended = false;  // Get1BlockImage returned 0
};

class ImageReadTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    TransportReadShared().spoolFileId = 0;
    TransportReadShared().secondExposure = false;
    // A spool folder of each test's own: ctest runs the tests side by side.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path folder = tavro::folders::LocalAppData() / "TempScanFile" / name;
    fs::create_directories(folder);
    TransportReadShared().spoolFolder = folder;
    TransportReadShared().spoolFolderChosen = true;
    scanner = Plug(0);
    t = Open(0);
  }
  void TearDown() override {
    t.reset();
    TransportTables().Free();
    TransportTables().largestSample = 0xFFFF;
    TransportTransferParams() = {};
    TransportTest::TearDown();
  }

  // Transfer parameters with host processing and unity gains of width pixels.
  void Prepare(uint32_t width, bool infrared, int bits, int exposures = 0) {
    t->SetTransferParams(exposures ? static_cast<uint8_t>(exposures) : 2, 0, 0, infrared, 1, exposures != 0,
                         0);
    std::vector<uint16_t> unity(width, kUnityGain);
    std::vector<uint8_t> mask(width, 0);
    t->LoadChannelTables1(unity.data(), unity.data(), unity.data(), unity.data(),
                          static_cast<uint16_t>(width));
    t->CompactChannelTables1(mask.data(), static_cast<uint16_t>(width), static_cast<uint16_t>(width), 1, 1,
                             1);
    t->SetSampleMask(bits);
  }

  ReadResult ReadAll(size_t lineBytes, int32_t want = 1000) {
    ReadResult r;
    // Bounded by time, not by calls: on a loaded machine the reader thread can leave many
    // calls empty before the block that ends the read arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      uint8_t *lines = nullptr;
      int32_t count = want;
      const int ok = t->Get1BlockImage(&lines, &count);
      if (!ok) {
        r.ended = true;
        break;
      }
      if (count == 0) {
        ++r.emptyCalls;
        continue;
      }
      r.deliveries.push_back(count);
      r.data.insert(r.data.end(), lines, lines + size_t(count) * lineBytes);
      r.lines += count;
    }
    return r;
  }

  // Every sample of every line equals the scanner's value.
  void ExpectPixels(const ReadResult &r, uint32_t width, uint32_t height, int colours, bool wide,
                    int exposure = 0) {
    ASSERT_EQ(r.lines, static_cast<int>(height));
    const size_t bytes = wide ? 2 : 1;
    int mismatches = 0;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < colours; ++c) {
          const size_t at = ((size_t(y) * width + x) * colours + c) * bytes;
          const uint16_t got = wide ? uint16_t(r.data[at] | r.data[at + 1] << 8) : r.data[at];
          const uint16_t want = scanner->ImageValue(c, y, x, c < 3 ? exposure : 0);
          if (got != want && ++mismatches < 5)
            ADD_FAILURE() << "line " << y << " pixel " << x << " colour " << c << ": " << got
                          << " != " << want;
        }
    EXPECT_EQ(mismatches, 0);
  }

  std::vector<fs::path> SpoolFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(TransportReadShared().spoolFolder, ec))
      if (e.path().filename().string().find("ReadImage_") != std::string::npos) files.push_back(e.path());
    return files;
  }

  // Close ends the reader; nothing of the read stays behind.
  void CloseAndCheck() {
    t->CloseReadImageRoutine();
    EXPECT_EQ(t->ImageRead(), nullptr);
    EXPECT_FALSE(TransportState().readerThreadExists.load());
    EXPECT_TRUE(SpoolFiles().empty());
  }

  std::shared_ptr<sim::OlderLineScanner> scanner;
  std::unique_ptr<CUSBInterface> t;
};

TEST_F(ImageReadTest, StaggeredMultiSampledInfraredLinesEqualTheScanner) {
  const uint32_t width = 40, height = 90, distance = 3;
  Prepare(width, true, 16);
  sim::ImageStreamSpec spec;
  spec.lineDistance = distance;
  spec.samples = 4;
  scanner->StartImage(width, height, true, true, spec);
  t->OpenReadImageRoutine(5, width, height, 4, 3600, 2 * distance + 1);
  const ReadResult r = ReadAll(4 * width * 2);
  EXPECT_TRUE(r.ended);
  ExpectPixels(r, width, height, 4, true);
  // Each READ asked for (3 x 4 + 1) records per pixel line of its block.
  for (const auto &cdb : scanner->Commands())
    if (cdb[0] == 0x08) {
      EXPECT_EQ((cdb[3] << 8 | cdb[4]) % 13, 0);
    }
  CloseAndCheck();
}

TEST_F(ImageReadTest, StaggeredEightBitLinesEqualTheScanner) {
  const uint32_t width = 300, height = 200;
  Prepare(width, false, 8);
  sim::ImageStreamSpec spec;
  spec.lineDistance = 2;
  scanner->StartImage(width, height, false, false, spec);
  t->OpenReadImageRoutine(3, width, height, 1, 3600, 5);
  const ReadResult r = ReadAll(3 * width);
  EXPECT_TRUE(r.ended);
  ExpectPixels(r, width, height, 3, false);
  CloseAndCheck();
}

TEST_F(ImageReadTest, SlotOverflowComesBeforeTheNextBlock) {
  // Infrared, one sample: 24-record blocks, six lines a slot; the stagger makes the last
  // block complete seven lines, one of them for the overflow.
  const uint32_t width = 16, height = 24;
  Prepare(width, true, 8);
  sim::ImageStreamSpec spec;
  spec.lineDistance = 1;
  scanner->StartImage(width, height, true, false, spec);
  t->OpenReadImageRoutine(3, width, height, 1, 3600, 3);
  ASSERT_EQ(t->ImageRead()->geometry.recordsPerBlock, 24u);
  const ReadResult r = ReadAll(4 * width, 1);
  EXPECT_TRUE(r.ended);
  ASSERT_FALSE(r.deliveries.empty());
  ASSERT_GE(r.deliveries.size(), 2u);
  EXPECT_EQ(r.deliveries.back(), 1);
  EXPECT_EQ(r.deliveries[r.deliveries.size() - 2], 6);
  for (int n : r.deliveries) EXPECT_LE(n, 6);
  ExpectPixels(r, width, height, 4, false);
  CloseAndCheck();
}

TEST_F(ImageReadTest, BeforeTheFirstBlockNothingIsReadyThenBriefBusyPasses) {
  const uint32_t width = 20, height = 30;
  Prepare(width, false, 8);
  scanner->StartImage(width, height, false, false);
  sim::ScsiFault busy;
  busy.kind = Kind::Busy;
  busy.opcode = 0x08;
  busy.count = 3000;
  scanner->InjectFault(busy);
  t->OpenReadImageRoutine(3, width, height, 1, 3600, 1);
  uint8_t *lines = nullptr;
  int32_t count = 10;
  const uint32_t before = tavro::clock::TickCount();
  EXPECT_EQ(t->Get1BlockImage(&lines, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_GE(tavro::clock::TickCount() - before, 200u);
  // Let the reader through its BUSY answers before the caller's waits add to the clock (in real
  // time: a loaded or sanitized run takes far longer than a plain one).
  const auto start = std::chrono::steady_clock::now();
  while (!t->ImageRead()->firstBlockSpooled && !t->ImageRead()->readerDone &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(t->ImageRead()->readerError) << std::hex << t->GetLastErrorCode();
  const ReadResult r = ReadAll(3 * width);
  EXPECT_TRUE(r.ended);
  ExpectPixels(r, width, height, 3, false);
  CloseAndCheck();
}

TEST_F(ImageReadTest, OneBlockPackedScan) {
  const uint32_t width = 8;
  t->SetTransferParams(2, 0, 0, 0, 1, 0, 1);
  std::vector<uint16_t> gain(width, kUnityGain * 2);
  std::vector<uint8_t> mask(width, 0);
  t->LoadChannelTables1(gain.data(), gain.data(), gain.data(), nullptr, width);
  t->CompactChannelTables1(mask.data(), width, width, 1, 1, 1);
  t->SetSampleMask(8);
  scanner->SetCommandHandler(0x08, [&](const sim::Cdb &cdb) {
    sim::ScsiAnswer a;
    a.direction = sim::ScsiAnswer::Direction::In;
    for (uint32_t i = 0; i < cdb[4] * width * 3; ++i) a.dataIn.push_back(static_cast<uint8_t>(i));
    return a;
  });
  t->OpenReadImageRoutine(3, width, 1, 1, 3600, 1);
  const ReadResult r = ReadAll(3 * width);
  EXPECT_TRUE(r.ended);
  ASSERT_EQ(r.lines, 1);
  for (uint32_t i = 0; i < 3 * width; ++i) EXPECT_EQ(r.data[i], std::min<uint32_t>(255, 2 * i));
  EXPECT_TRUE(t->ImageRead()->lastBlock);
  int reads = 0;
  for (const auto &cdb : scanner->Commands()) reads += cdb[0] == 0x08;
  EXPECT_EQ(reads, 1);
  CloseAndCheck();
}

TEST_F(ImageReadTest, OneChannelModesMakeNoLines) {
  for (int mode : {2, 6}) {
    SCOPED_TRACE(mode);
    const uint32_t width = 10, height = 12;
    t->SetTransferParams(2, 0, 0, 0, 1, 0, 0);
    scanner->StartImage(width, height, false, mode == 6);
    t->OpenReadImageRoutine(mode, width, height, 1, 3600, 1);
    const ReadResult r = ReadAll(width);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.lines, 0);
    CloseAndCheck();
  }
}

TEST_F(ImageReadTest, TwoExposuresGiveTheNormalLinesAndTheExtraSideFiles) {
  const uint32_t width = 12, height = 40;
  Prepare(width, false, 16, 2);
  sim::ImageStreamSpec spec;
  spec.exposures = 2;
  scanner->StartImage(width, height, false, true, spec);
  t->OpenReadImageRoutine(5, width, height, 1, 3600, 1);
  const ReadResult r = ReadAll(3 * width * 2);
  EXPECT_TRUE(r.ended);
  ExpectPixels(r, width, height, 3, true);
  // The extra stream (low without the second-exposure flag) in the side files.
  ReadResult side;
  const auto &counts = TransportReadShared().lowLineCounts;
  for (size_t n = 0; n < counts.size(); ++n) {
    const fs::path file = SpoolName(TransportReadShared().spoolFolder, "MultiExpoImage", 0, int(n), true);
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.size(), size_t(counts[n]) * 3 * width * 2);
    side.data.insert(side.data.end(), bytes.begin(), bytes.end());
    side.lines += counts[n];
    fs::remove(file);
  }
  ExpectPixels(side, width, height, 3, true, 1);
  CloseAndCheck();
}

// The transport keeps a read's buffers for the next one: reads of other shapes one after
// another on one transport each give the scanner's lines, as on a fresh transport (the
// two-exposure read fills the side stream's buffers, the 8-bit one follows wider reads, and
// a read closed after its first lines, as a cancelled scan's, leaves lines in its ring).
TEST_F(ImageReadTest, ReadsOneAfterAnotherEachEqualTheScanner) {
  struct Read {
    uint32_t width, height;
    bool infrared, wide;
    int exposures, mode;
    uint32_t lineDistance;
    bool closedEarly;
  };
  const Read reads[] = {{40, 90, true, true, 0, 5, 3, false},    {12, 40, false, true, 2, 5, 0, false},
                        {300, 200, false, false, 0, 3, 2, true}, {300, 200, false, false, 0, 3, 2, false},
                        {16, 24, true, false, 0, 3, 1, false},   {40, 90, true, true, 0, 5, 3, false}};
  for (const Read &read : reads) {
    SCOPED_TRACE(::testing::Message()
                 << read.width << " x " << read.height << (read.closedEarly ? " closed early" : ""));
    Prepare(read.width, read.infrared, read.wide ? 16 : 8, read.exposures);
    sim::ImageStreamSpec spec;
    spec.lineDistance = read.lineDistance;
    spec.exposures = read.exposures ? read.exposures : 1;
    scanner->StartImage(read.width, read.height, read.infrared, read.wide, spec);
    t->OpenReadImageRoutine(read.mode, static_cast<int32_t>(read.width), static_cast<int32_t>(read.height), 1,
                            3600, static_cast<int32_t>(2 * read.lineDistance + 1));
    if (read.closedEarly) {
      // Until the first lines come; the reader has spooled further blocks by then.
      uint8_t *lines = nullptr;
      int32_t count = 0;
      while (count == 0) {
        count = 1;
        ASSERT_EQ(t->Get1BlockImage(&lines, &count), 1);
      }
      CloseAndCheck();
      continue;
    }
    const int colours = read.infrared ? 4 : 3;
    const ReadResult r = ReadAll(size_t(colours) * read.width * (read.wide ? 2 : 1));
    EXPECT_TRUE(r.ended);
    ExpectPixels(r, read.width, read.height, colours, read.wide);
    CloseAndCheck();
  }
}

TEST_F(ImageReadTest, UnknownTagInAThreeExposureBlockWritesErrorStatus) {
  const fs::path status = tavro::folders::LocalAppData() / "TavroScope5" / "ErrorStatus.txt";
  fs::remove(status);
  const uint32_t width = 10, height = 30;
  Prepare(width, false, 16, 3);
  sim::ImageStreamSpec spec;
  spec.exposures = 3;
  spec.unknownTagAt = 4;
  scanner->StartImage(width, height, false, true, spec);
  t->OpenReadImageRoutine(5, width, height, 1, 3600, 1);
  const ReadResult r = ReadAll(3 * width * 2);
  EXPECT_TRUE(r.ended);
  EXPECT_LT(r.lines, static_cast<int>(height));  // the block was dropped
  std::ifstream in(status);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "FilterNormalHiLoExpoData : Image Data Error 1 (DRAM Issue) !\n");
  for (const auto &e : fs::directory_iterator(TransportReadShared().spoolFolder))
    if (e.path().filename().string().find("MultiExpoImage") != std::string::npos) fs::remove(e.path());
  CloseAndCheck();
}

// Faults that end the read: Get1BlockImage answers 0 in bounded time.
struct FaultCase {
  const char *name;
  std::function<void(sim::OlderLineScanner &, sim::ImageStreamSpec &)> set;
  uint32_t expectWord;  // error word kept for command 18 (0: not checked)
};

class ImageReadFaultTest : public ImageReadTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ImageReadFaultTest, EndsTheReadWithZero) {
  const uint32_t width = 20, height = 100, distance = 1;
  Prepare(width, false, 8);
  sim::ImageStreamSpec spec;
  spec.lineDistance = distance;
  GetParam().set(*scanner, spec);
  scanner->StartImage(width, height, false, false, spec);
  t->OpenReadImageRoutine(3, width, height, 1, 3600, 2 * distance + 1);
  const ReadResult r = ReadAll(3 * width);
  EXPECT_TRUE(r.ended);
  EXPECT_LT(r.lines, static_cast<int>(height));
  if (GetParam().expectWord) {
    EXPECT_EQ(t->GetLastErrorCode(), GetParam().expectWord);
  }
  CloseAndCheck();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ImageReadFaultTest,
    ::testing::Values(FaultCase{"colourAhead",
                                [](sim::OlderLineScanner &, sim::ImageStreamSpec &s) { s.greenLag = 4; }, 0},
                      FaultCase{"readFailsAfterTwoBlocks",
                                [](sim::OlderLineScanner &sc, sim::ImageStreamSpec &) {
                                  sim::ScsiFault f;
                                  f.kind = Kind::CheckCondition;
                                  f.opcode = 0x08;
                                  f.after = 2;
                                  f.senseKey = 3;
                                  f.asc = 0x11;
                                  sc.InjectFault(f);
                                },
                                0x31100u},
                      FaultCase{"busyBeyondTheBound",
                                [](sim::OlderLineScanner &sc, sim::ImageStreamSpec &) {
                                  sim::ScsiFault f;
                                  f.kind = Kind::Busy;
                                  f.opcode = 0x08;
                                  f.count = 1 << 30;
                                  sc.InjectFault(f);
                                },
                                kErrWordBusyTooLong}),
    [](const auto &info) { return std::string(info.param.name); });

// The person is told, in the driver's message box, that the block could not be spooled.
TEST_F(ImageReadTest, SpoolFileThatCannotBeCreatedEndsTheReadWithItsMessage) {
  const uint32_t width = 20, height = 30;
  Prepare(width, false, 8);
  scanner->StartImage(width, height, false, false);
  // Choose the folder, then block the in-progress name of block 1 with a folder.
  t->OpenReadImageRoutine(3, width, height, 1, 3600, 1);
  t->CloseReadImageRoutine();
  const fs::path blocker = SpoolName(TransportReadShared().spoolFolder, "ReadImage", 0, 1, false);
  fs::create_directories(blocker / "x");
  Prepare(width, false, 8);
  scanner->StartImage(width, height, false, false);
  tavro::msgbox::Recorder boxes;
  t->OpenReadImageRoutine(3, width, height, 1, 3600, 1);
  const ReadResult r = ReadAll(3 * width);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.lines, 0);
  EXPECT_TRUE(t->ImageRead()->readerError);
  t->CloseReadImageRoutine();
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "Open image file failed (Read) .");
  fs::remove_all(blocker);
  EXPECT_TRUE(SpoolFiles().empty());
}

TEST_F(ImageReadTest, WidthAboveTheGainTablesIsRefused) {
  Prepare(10, false, 8);
  scanner->StartImage(20, 10, false, false);
  t->OpenReadImageRoutine(3, 20, 10, 1, 3600, 1);
  const ReadResult r = ReadAll(60);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.lines, 0);
  CloseAndCheck();
}

TEST_F(ImageReadTest, CloseThenAbortReportsTheAbortWord) {
  const uint32_t width = 20, height = 300;
  Prepare(width, false, 8);
  scanner->StartImage(width, height, false, false);
  t->OpenReadImageRoutine(3, width, height, 1, 3600, 1);
  uint8_t *lines = nullptr;
  int32_t count = 5;
  t->Get1BlockImage(&lines, &count);
  CloseAndCheck();
  t->AbortScan();
  EXPECT_EQ(scanner->Commands().back(), (sim::Cdb{0x1B, 0, 0, 0, 0, 0}));
  EXPECT_EQ(t->GetLastErrorCode(), kAbortedErrorWord);
}

}  // namespace
}  // namespace transport_test
