// The ZM41QK transport against the simulated scanners: which devices discovery accepts
// and how it lists them, the bridge cycles this library does its own way (doubled set-up
// writes, 1 MiB read pieces, one-transfer writes), the abort marker, the phase waits and
// the request lock between two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    EXPECT_EQ(std::u16string(d.devicePath), u"\\\\.\\Usbscan3");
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
        DiscoveryCase{"vendorZeroIsFirstProduct",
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

}  // namespace
}  // namespace zm41qk_test
