// The ZM41QK transport against the simulated scanners: which devices discovery accepts
// and how it lists them, the bridge cycles this library does its own way (doubled set-up
// writes, 1 MiB read pieces, one-transfer writes), the abort marker, the phase waits and
// the request lock between two threads; the multi-exposure read of the 5000-dpi models
// (its line sizes, the three exposures against what the scanner generated, the bracket
// tag errors, a close after an abort).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "folders.h"
#include "imageread.h"
#include "transporttables.h"
#include "zm41qk.h"

#include "packedfield.h"
#include "zm41qk_fixture.h"

namespace zm41qk_test {
namespace {

using zm41qk::CUSBInterface;

struct DiscoveryCase {
  const char *name;
  const char *profile;
  std::map<std::string, std::string> values;
  const char *accepted;
  int index;
  bool found;
  uint16_t modelCode;  // in the inquiry cache after the walk
};
void PrintTo(const DiscoveryCase &c, std::ostream *os) {
  *os << c.name;
}

class DiscoveryTest : public Zm41qkTransportTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryTest, AcceptsItsDevicesAndModels) {
  const DiscoveryCase &c = GetParam();
  Plug(3, ProfileModel(c.profile, c.values));
  CUSBInterface t;
  ScannerDescriptor d;
  std::memset(&d, 0xA5, sizeof d);
  d.acceptedModels = c.accepted;
  const ScannerDescriptor before = d;
  EXPECT_EQ(t.OpenScannerByIndex(c.index, &d), c.found ? 1 : 0);
  if (c.found) {
    EXPECT_EQ(d.hostAdapter, 0);
    EXPECT_EQ(d.deviceIndex, 3);
    EXPECT_EQ(DevicePathOf(d), u"\\\\.\\Usbscan3");
    EXPECT_EQ(std::string(d.vendor, 3), "ZEL");
  } else {
    // Nothing of the descriptor is touched.
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
  }
  if (c.modelCode) {
    EXPECT_EQ(TransportState().CacheModelCode(), c.modelCode);
  }
  EXPECT_FALSE(t.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Walk, DiscoveryTest,
    ::testing::Values(
        DiscoveryCase{"model91", "zm41qk-91", {}, "[H1,", 0, true, '['},
        DiscoveryCase{"model44", "zm41qk-44", {}, "[H1,", 0, true, ','},
        DiscoveryCase{"otherProduct", "zm41qk-49", {{"product", "0x0143"}}, "[H1,", 0, true, '1'},
        // A descriptor reporting vendor 0 counts as vendor 0x05E3, product 0x0144.
        DiscoveryCase{"vendorZeroIsTheFirstProduct",
                      "zm41qk-49",
                      {{"vendor", "0"}, {"product", "0x9999"}},
                      "1",
                      0,
                      true,
                      '1'},
        DiscoveryCase{"referenceProductRefused", "zm41qk-49", {{"product", "0x0146"}}, "[H1,", 0, false, 0},
        DiscoveryCase{"referenceModelRefused", "zk58-65", {{"product", "0x0144"}}, "[H1,A", 0, false, 'A'},
        DiscoveryCase{"variantHBecomesBracket", "zm41qk-72", {{"inquiry53", "1"}}, "[", 0, true, '['},
        DiscoveryCase{"variantHNotListedAsH", "zm41qk-72", {{"inquiry53", "1"}}, "H", 0, false, '['},
        DiscoveryCase{"plainH", "zm41qk-72", {}, "H", 0, true, 'H'},
        DiscoveryCase{"notWanted", "zm41qk-91", {}, "1,", 0, false, '['},
        DiscoveryCase{"indexPastTheMatches", "zm41qk-91", {}, "[H1,", 1, false, '['}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Zm41qkTransportTest, Model44FlagIsSetByTheWalkAndKept) {
  Plug(0, ProfileModel("zm41qk-44"));
  CUSBInterface t;
  ScannerDescriptor d;
  std::memset(&d, 0, sizeof d);
  d.acceptedModels = "1";  // the ',' scanner is enumerated but not wanted
  EXPECT_FALSE(zm41qk::Model44Flag());
  EXPECT_EQ(t.OpenScannerByIndex(0, &d), 0);
  EXPECT_TRUE(zm41qk::Model44Flag());
}

TEST_F(Zm41qkTransportTest, SecondScannerIsFoundByIndex) {
  Plug(1, ProfileModel("zm41qk-49"));
  Plug(5, ProfileModel("zm41qk-91"));
  CUSBInterface t;
  ScannerDescriptor d;
  std::memset(&d, 0, sizeof d);
  d.acceptedModels = "[H1,";
  // The inquiry of the first walk stays cached: both entries are listed under its model.
  ASSERT_EQ(t.OpenScannerByIndex(1, &d), 1);
  EXPECT_EQ(d.deviceIndex, 5);
}

TEST_F(Zm41qkTransportTest, SetUpWritesGoTwiceAndTheScannerRecognisesThem) {
  auto scanner = Plug(0, ProfileModel("zm41qk-49"));
  auto t = Open(0);
  // Open: one reset (0x30) and one enable (0x00) run, after the walk's two resets and one
  // enable and the probe's own reset and enable.
  EXPECT_EQ(scanner->SequenceCount(0x30), 4);
  EXPECT_EQ(scanner->SequenceCount(0x00), 3);
  scanner->ClearTrace();
  const int selects = scanner->SequenceCount(0xE0);
  SrbRequest r;
  FillRequest(&r, {0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  ASSERT_EQ(t->ExecuteSRB(&r), 1);
  EXPECT_EQ(scanner->SequenceCount(0xE0), selects + 1);
  // Every write to 0x87 and 0x88 comes twice in a row; the select run is 8 + 1 data and
  // 2 control writes.
  std::vector<sim::TraceEntry> setup;
  for (const auto &e : scanner->Trace())
    if (e.op == Op::RegisterWrite && (e.request == 0x87 || e.request == 0x88)) setup.push_back(e);
  ASSERT_EQ(setup.size(), 2u * 11u);
  for (size_t i = 0; i < setup.size(); i += 2) {
    EXPECT_EQ(setup[i].request, setup[i + 1].request) << i;
    EXPECT_EQ(setup[i].data, setup[i + 1].data) << i;
  }
  EXPECT_EQ(setup[14].data, std::vector<uint8_t>{0xE0});
}

TEST_F(Zm41qkTransportTest, BulkReadsComeInMebibytePiecesAndWritesInOne) {
  auto scanner = Plug(0, ProfileModel("zm41qk-49"));
  auto t = Open(0);
  struct Case {
    const char *name;
    uint8_t opcode;
    uint8_t flags;
    uint32_t length;
    std::vector<uint32_t> pieces;  // byte counts of the bulk set-ups, in order
  };
  const Case cases[] = {
      {"readOfOneAndAHalfMiB", 0xE0, kSrbDataIn, 0x180000, {0x100000, 0x80000}},
      {"readOfExactlyOneMiB", 0xE0, kSrbDataIn, 0x100000, {0x100000}},
      {"readOfThreeMiB", 0xE0, kSrbDataIn, 0x300000, {0x100000, 0x100000, 0x100000}},
      // Data out: the first byte through the data port, the rest as one transfer (a
      // defect-list write: the scanner takes any length of it).
      {"writeAsOneTransfer", 0xEB, kSrbDataOut, 0x30000, {0x2FFFF}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data(c.length, 0x3C);
    SrbRequest r;
    FillRequest(&r,
                {c.opcode, 0, static_cast<uint8_t>(c.length >> 16), static_cast<uint8_t>(c.length >> 8),
                 static_cast<uint8_t>(c.length), 0},
                c.flags, data.data(), c.length);
    scanner->ClearTrace();
    ASSERT_EQ(t->ExecuteSRB(&r), 1);
    std::vector<uint32_t> pieces;
    size_t transfers = 0;
    for (const auto &e : scanner->Trace()) {
      if (e.op == Op::RegisterWrite && e.request == 0x82 && e.data.size() == 8)
        pieces.push_back(uint32_t(e.data[4]) | uint32_t(e.data[5]) << 8 | uint32_t(e.data[6]) << 16 |
                         uint32_t(e.data[7]) << 24);
      if (e.op == Op::BulkRead || e.op == Op::BulkWrite) ++transfers;
    }
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(transfers, c.pieces.size());
    if (c.flags == kSrbDataOut) {
      EXPECT_EQ(scanner->LastDataOut(c.opcode), data);
    }
  }
}

TEST_F(Zm41qkTransportTest, AbortMarkerHoldsUntilAnotherErrorWord) {
  auto scanner = Plug(0, ProfileModel("zm41qk-91"));
  auto t = Open(0);
  ASSERT_EQ(t->AbortScan(), 1);
  const auto commands = scanner->Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), (sim::Cdb{0x1B, 0, 0, 0, 0, 0}));
  EXPECT_EQ(t->GetLastErrorCode(), 0xB0006u);
  EXPECT_EQ(t->GetLastErrorCode(), 0xB0006u);
  // A request that stores another word ends it.
  sim::ScsiFault f = Fault(Kind::CheckCondition, 0x00);
  f.senseKey = 2;
  f.asc = 4;
  f.ascq = 1;
  scanner->InjectFault(f);
  SrbRequest r;
  FillRequest(&r, {0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  EXPECT_EQ(t->ExecuteSRB(&r), 0);
  EXPECT_EQ(t->GetLastErrorCode(), 0x20401u);
  // An abort the scanner refuses sets no marker.
  sim::ScsiFault refused = Fault(Kind::CheckCondition, 0x1B);
  refused.senseKey = 5;
  refused.asc = 0x24;
  scanner->InjectFault(refused);
  EXPECT_EQ(t->AbortScan(), 0);
  EXPECT_NE(t->GetLastErrorCode(), 0xB0006u);
}

TEST_F(Zm41qkTransportTest, DataInGoesToTheStatusReadAfterSixWaits) {
  auto scanner = Plug(0, ProfileModel("zm41qk-91"));
  auto t = Open(0);
  sim::ScsiFault f = Fault(Kind::StuckPhase, 0xDD);
  f.bytes = 1000;
  scanner->InjectFault(f);
  uint8_t status[13];
  SrbRequest r;
  FillRequest(&r, {0xDD, 0, 0, 0, 13, 0}, kSrbDataIn, status, sizeof status);
  scanner->ClearTrace();
  const uint32_t before = tavro::clock::TickCount();
  EXPECT_EQ(t->ExecuteSRB(&r), 0);
  const uint32_t elapsed = tavro::clock::TickCount() - before;
  EXPECT_GE(elapsed, 3000u);
  EXPECT_LT(elapsed, 3400u);
  // The phase before the data, the one after it, six polls and the status byte.
  size_t phaseReads = 0;
  for (const auto &e : scanner->Trace()) phaseReads += e.op == Op::RegisterRead && e.request == 0x84;
  EXPECT_EQ(phaseReads, 9u);
}

TEST_F(Zm41qkTransportTest, WithoutADeviceARequestFails) {
  CUSBInterface t;
  SrbRequest r;
  FillRequest(&r, {0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  EXPECT_EQ(t.ExecuteSRB(&r), 0);
  ScannerDescriptor d;
  NameDevice(&d, 9);
  EXPECT_EQ(t.OpenDevice(&d), 0);
  EXPECT_FALSE(t.IsOpen());
}

TEST_F(Zm41qkTransportTest, InquiryDataGoBehindTheLengthByte) {
  auto scanner = Plug(0, ProfileModel("zm41qk-49"));
  auto t = Open(0);
  InquiryBlock block;
  std::memset(&block, 0xEE, sizeof block);
  block.length = 173;
  t->GetInquiryData(&block);
  EXPECT_EQ(block.length, 173);
  const auto inquiry = scanner->Inquiry();
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t *>(&block) + 1, inquiry.data(), inquiry.size()), 0);
}

// Requests from two threads on one handle: every command block reaches the scanner
// whole, and every status record comes back whole.
TEST_F(Zm41qkTransportTest, RequestsOfTwoThreadsStayWhole) {
  auto scanner = Plug(0, ProfileModel("zm41qk-91"));
  auto t = Open(0);
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  auto run = [&](uint8_t opcode, uint32_t length) {
    std::vector<uint8_t> data(length);
    for (int i = 0; i < kRounds; ++i) {
      SrbRequest r;
      FillRequest(&r, {opcode, 0, 0, 0, static_cast<uint8_t>(length), 0}, kSrbDataIn, data.data(), length);
      if (t->ExecuteSRB(&r) != 1) ++failures;
    }
  };
  std::thread other([&] { run(0xDD, 13); });
  run(0x12, 164);
  other.join();
  EXPECT_EQ(failures.load(), 0);
  int status = 0, inquiry = 0;
  for (const auto &cdb : scanner->Commands()) {
    if (cdb == sim::Cdb{0xDD, 0, 0, 0, 13, 0}) ++status;
    if (cdb == sim::Cdb{0x12, 0, 0, 0, 164, 0}) ++inquiry;
  }
  EXPECT_EQ(status, kRounds);
  EXPECT_GE(inquiry, kRounds);
}

// ---------------------------------------------------------------------------------------
// The multi-exposure read.

namespace fs = std::filesystem;

class MultiExposureReadTest : public Zm41qkTransportTest {
 protected:
  void SetUp() override {
    Zm41qkTransportTest::SetUp();
    zm41qk::ResetState();
    ImageReadShared &shared = TransportReadShared();
    shared.spoolFileId = 0;
    shared.secondExposure = false;
    shared.lastRecordLength = 0;
    // A spool folder of each test's own: ctest runs the tests side by side.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("zm41qk.") + info->test_suite_name() + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    folder = tavro::folders::LocalAppData() / "TempScanFile" / name;
    fs::create_directories(folder);
    savedFolder = shared.spoolFolder;
    savedChosen = shared.spoolFolderChosen;
    shared.spoolFolder = folder;
    shared.spoolFolderChosen = true;
    scanner = Plug(0, ProfileModel("zm41qk-91"));
    t = Open(0);
  }
  void TearDown() override {
    t.reset();
    TransportTables().Free();
    TransportTables().largestSample = 0xFFFF;
    TransportTransferParams() = {};
    TransportReadShared().lastRecordLength = 0;
    // The other tests go on with the library's own spool folder.
    TransportReadShared().spoolFolder = savedFolder;
    TransportReadShared().spoolFolderChosen = savedChosen;
    std::error_code ec;
    fs::remove_all(folder, ec);
    Zm41qkTransportTest::TearDown();
  }
  // The host applies unity gains of width pixels to tagged lines (the 5000-dpi passes'
  // transfer set-up).
  void Prepare(uint32_t width, int exposures, bool host = true, bool pixelFormat = false) {
    t->SetTransferParams(static_cast<uint8_t>(exposures ? exposures : 2), 16, 1, 0, host ? 1 : 0,
                         exposures != 0, pixelFormat ? 1 : 0);
    std::vector<uint16_t> unity(width, kUnityGain);
    std::vector<uint8_t> mask(width, 0);
    t->LoadChannelTables1(unity.data(), unity.data(), unity.data(), unity.data(),
                          static_cast<uint16_t>(width));
    t->CompactChannelTables1(mask.data(), static_cast<uint16_t>(width), static_cast<uint16_t>(width), 1, 1,
                             1);
    t->SetSampleMask(16);
  }
  // Every call of Get1BlockImage until it answers 0: the lines it delivered.
  std::vector<uint8_t> ReadAll(size_t lineBytes, int *lines) {
    std::vector<uint8_t> data;
    *lines = 0;
    for (int calls = 0; calls < 20000; ++calls) {
      uint8_t *block = nullptr;
      int32_t count = 1000;
      if (!t->Get1BlockImage(&block, &count)) break;
      data.insert(data.end(), block, block + size_t(count) * lineBytes);
      *lines += count;
    }
    return data;
  }
  // The lines of the bracket files of one exposure, in order (the files are consumed).
  std::vector<uint8_t> BracketLines(const char *prefix, const std::vector<int32_t> &counts,
                                    size_t lineBytes) {
    std::vector<uint8_t> data;
    for (size_t n = 0; n < counts.size(); ++n) {
      const fs::path file = SpoolName(folder, prefix, 0, int(n), true);
      std::ifstream in(file, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(bytes.size(), size_t(counts[n]) * lineBytes) << file;
      data.insert(data.end(), bytes.begin(), bytes.end());
      in.close();
      fs::remove(file);
    }
    return data;
  }
  size_t Mismatches(const std::vector<uint8_t> &data, uint32_t width, uint32_t height, int exposure) {
    size_t bad = 0;
    if (data.size() != size_t(width) * height * 6) return size_t(width) * height * 3;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t at = ((size_t(y) * width + x) * 3 + c) * 2;
          bad += uint16_t(data[at] | data[at + 1] << 8) != scanner->ImageValue(c, y, x, exposure);
        }
    return bad;
  }
  std::string ErrorStatus() {
    std::ifstream in(tavro::folders::LocalAppData() / "TavroScope5" / "ErrorStatus.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder, savedFolder;
  bool savedChosen = false;
  std::shared_ptr<sim::OlderLineScanner> scanner;
  std::unique_ptr<CUSBInterface> t;
};

// A three-exposure 16-bit read gives the normal lines and the bracket files, each equal to
// what the scanner generated for its exposure; the close leaves no reader, no spool file
// and clears the single-bracket flag.
TEST_F(MultiExposureReadTest, ThreeExposuresEqualTheScanner) {
  const uint32_t width = 40, height = 150;
  Prepare(width, 3);
  zm41qk::State().singleBracket = 1;
  sim::ImageStreamSpec spec;
  spec.exposures = 3;
  spec.lineDistance = 2;
  scanner->StartImage(width, height, false, true, spec);
  t->OpenReadImageRoutineEx(7, width, height, 1, 0, 5);
  ASSERT_NE(t->MultiExposureRead(), nullptr);
  EXPECT_EQ(t->MultiExposureRead()->geometry.recordLength, 2 * width + 2);
  int lines = 0;
  const std::vector<uint8_t> normal = ReadAll(6 * width, &lines);
  EXPECT_EQ(lines, static_cast<int>(height));
  EXPECT_EQ(Mismatches(normal, width, height, 0), 0u);
  const ImageReadShared &shared = TransportReadShared();
  EXPECT_EQ(
      Mismatches(BracketLines("HighMultiExpoImage", shared.highLineCounts, 6 * width), width, height, 1), 0u);
  EXPECT_EQ(Mismatches(BracketLines("LowMultiExpoImage", shared.lowLineCounts, 6 * width), width, height, 2),
            0u);
  t->CloseReadImageRoutine();
  EXPECT_EQ(t->MultiExposureRead(), nullptr);
  EXPECT_FALSE(TransportState().readerThreadExists.load());
  EXPECT_EQ(zm41qk::State().singleBracket, 0u);
  EXPECT_TRUE(fs::is_empty(folder));
}

// The line size by the fifth and seventh transfer values: the pixel format sizes modes
// 3, 8 as 3 x width and 5, 7, 12 as 6 x width; a grey mode in the pixel format, or any
// mode without the host tables, keeps the previous read's size, and without one the
// read opens with nothing to read.
TEST_F(MultiExposureReadTest, LineSizes) {
  const uint32_t width = 20;
  struct Step {
    const char *name;
    bool host, pixelFormat;
    int mode;
    uint32_t length;  // 0: nothing to read
  };
  const Step steps[] = {
      {"grey first, nothing before", true, true, 2, 0},    {"no host first", false, false, 3, 0},
      {"mode 12 pixel format", true, true, 12, 6 * width}, {"grey keeps it", true, true, 6, 6 * width},
      {"mode 8 pixel format", true, true, 8, 3 * width},   {"mode 5 pixel format", true, true, 5, 6 * width},
      {"no host keeps it", false, true, 3, 6 * width},     {"mode 3 tagged", true, false, 3, width + 2},
      {"mode 7 tagged", true, false, 7, 2 * width + 2},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    Prepare(width, 0, s.host, s.pixelFormat);
    scanner->StartImage(width, 10, false, s.mode > 4, {});
    t->OpenReadImageRoutineEx(s.mode, width, 10, 1, 0, 1);
    ASSERT_NE(t->MultiExposureRead(), nullptr);
    EXPECT_EQ(t->MultiExposureRead()->geometry.recordLength, s.length);
    if (s.length == 0) {
      uint8_t *lines = nullptr;
      int32_t count = 5;
      EXPECT_EQ(t->Get1BlockImage(&lines, &count), 0);
      EXPECT_EQ(count, 0);
    }
    t->CloseReadImageRoutine();
    EXPECT_FALSE(TransportState().readerThreadExists.load());
  }
}

// An unknown tag in a bracket block drops the block and writes error 4 (three exposures)
// or 5 (two).
TEST_F(MultiExposureReadTest, BadBracketTagWritesItsId) {
  struct Case {
    int exposures;
    const char *text;
  };
  const Case cases[] = {{3, "FilterNormalHiLoExpoData : Image Data Error 4 (DRAM Issue) !\n"},
                        {2, "FilterNormalHiLoExpoData : Image Data Error 5 (DRAM Issue) !\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exposures);
    fs::remove(tavro::folders::LocalAppData() / "TavroScope5" / "ErrorStatus.txt");
    const uint32_t width = 10, height = 30;
    Prepare(width, c.exposures);
    sim::ImageStreamSpec spec;
    spec.exposures = c.exposures;
    spec.unknownTagAt = 4;
    scanner->StartImage(width, height, false, true, spec);
    t->OpenReadImageRoutineEx(7, width, height, 1, 0, 1);
    int lines = 0;
    ReadAll(6 * width, &lines);
    EXPECT_LT(lines, static_cast<int>(height));
    EXPECT_EQ(ErrorStatus(), c.text);
    t->CloseReadImageRoutine();
    for (const auto &e : fs::directory_iterator(folder)) fs::remove(e.path());
  }
}

// An abort in the middle of the read stops the reader; the close after it returns.
TEST_F(MultiExposureReadTest, CloseAfterAnAbortReturns) {
  const uint32_t width = 64, height = 2000;
  Prepare(width, 0);
  scanner->StartImage(width, height, false, true, {});
  t->OpenReadImageRoutineEx(7, width, height, 1, 0, 1);
  int delivered = 0;
  // Waits cost no time here: the reader's first block comes in real time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (delivered == 0 && std::chrono::steady_clock::now() < until) {
    uint8_t *lines = nullptr;
    int32_t count = 100;
    ASSERT_EQ(t->Get1BlockImage(&lines, &count), 1);
    delivered += count;
  }
  EXPECT_GT(delivered, 0);
  EXPECT_EQ(t->AbortScan(), 1);
  EXPECT_FALSE(TransportState().readerThreadExists.load());
  t->CloseReadImageRoutine();
  EXPECT_EQ(t->MultiExposureRead(), nullptr);
  EXPECT_EQ(t->GetLastErrorCode(), 0xB0006u);
  for (const auto &e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find("ReadImage"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace zm41qk_test
