// Discovery and open of the transport against simulated buses: the accepted identities,
// the device walk with its first-contact inquiry, the model filter and the candidate
// limit, the descriptor it fills, the speed probe, open, the inquiry copy and the error
// word after an abort.
#include "transport_fixture.h"

namespace transport_test {
namespace {

// A scanner with the given model code; the default vendor and product are an accepted identity, so
// a test names them when the identity itself matters.
sim::OlderLineModel Model(uint16_t code, uint16_t vendor = 0x05E3, uint16_t product = 0x0146) {
  sim::OlderLineModel m;
  m.modelCode = code;
  m.descriptor.vendor = vendor;
  m.descriptor.product = product;
  return m;
}

// Looks for the listed scanner at `position`, counted from 0, and returns 1 when there is one. A
// new transport is made for each call, so anything that carries over from one find to the next
// does so through the module state and not through the object.
int Find(int position, DescriptorBytes *d, const char *accepted = "ABCFGZ<0.") {
  d->SetAccepted(accepted);
  CUSBInterface t;
  return t.OpenScannerByIndex(position, d->get());
}

// A USB identity and whether a scanner carrying it is listed. The model code is 'A' throughout,
// which Find accepts by default, so the identity alone decides.
struct AcceptCase {
  const char *name;
  uint16_t vendor;
  uint16_t product;
  bool accepted;
};
void PrintTo(const AcceptCase &c, std::ostream *os) {
  *os << c.name;
}

class AcceptTest : public TransportTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(AcceptTest, DeviceIdentityDecidesWhetherTheScannerIsListed) {
  const AcceptCase &c = GetParam();
  auto scanner = Plug(4, Model('A', c.vendor, c.product));
  DescriptorBytes d;
  EXPECT_EQ(Find(0, &d), c.accepted ? 1 : 0);
  // A refused device is not even asked for its inquiry data.
  EXPECT_EQ(scanner->Commands().size(), c.accepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Identities, AcceptTest,
    ::testing::Values(AcceptCase{"product0146", 0x05E3, 0x0146, true},
                      AcceptCase{"product0145", 0x05E3, 0x0145, true},
                      // Vendor 0 stands for the first product, whatever the product reads.
                      AcceptCase{"vendor0TakenAs0146", 0x0000, 0x0000, true},
                      AcceptCase{"vendor0AnyProduct", 0x0000, 0x0144, true},
                      AcceptCase{"hxController0144", 0x05E3, 0x0144, false},
                      AcceptCase{"otherProduct", 0x05E3, 0x0147, false},
                      AcceptCase{"otherVendor", 0x1234, 0x0146, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TransportTest, FirstFindWakesAsksAndReopensTheChosenScanner) {
  auto scanner = Plug(2);
  DescriptorBytes d;
  // The filler shows which fields the find writes. It also overwrites the acceptedModels pointer,
  // which does no harm because Find sets it again before the transport reads it.
  std::memset(d.bytes, 0xCC, sizeof d.descriptor);
  ASSERT_EQ(Find(0, &d), 1);
  // Walk: ctl 04, two 30 runs and one 00 run, INQUIRY; reopen: a 30 run and a 00 run.
  EXPECT_EQ(scanner->SequenceCount(0x30), 3);
  EXPECT_EQ(scanner->SequenceCount(0x00), 2);
  auto cmds = scanner->Commands();
  ASSERT_EQ(cmds.size(), 1u);
  // One inquiry for 164 bytes is all the scanner is asked; the reopening adds wake-up runs but no
  // second command.
  EXPECT_EQ(cmds[0], (sim::Cdb{0x12, 0, 0, 0, 164, 0}));

  // The text fields have fixed widths, filled up with spaces and without a terminator, so they are
  // compared by explicit length.
  EXPECT_EQ(std::string(d.descriptor.vendor, 8), "ZEL     ");
  EXPECT_EQ(std::string(d.descriptor.product, 16), "FilmScan 3600   ");
  EXPECT_EQ(std::string(d.descriptor.revision, 4), "1.00");
  EXPECT_EQ(d.descriptor.noDevice, 0xCC);  // noDevice belongs to the driver
  EXPECT_EQ(d.descriptor.hostAdapter, 0);
  EXPECT_EQ(d.descriptor.deviceIndex, 2);
  EXPECT_EQ(d.Path(), u"\\\\.\\Usbscan2");

  // The speed probe: set-up then read, on the reopened handle; every handle is closed.
  auto trace = scanner->Trace();
  auto setup = std::find_if(trace.begin(), trace.end(), [](const sim::TraceEntry &e) {
    return e.op == Op::RegisterWrite && e.request == kBridgeSpeedSetup;
  });
  ASSERT_NE(setup, trace.end());
  EXPECT_EQ(setup->index, kBridgeSpeedSetupIndex);
  EXPECT_EQ(setup->data, std::vector<uint8_t>{kBridgeSpeedSetupData});
  ASSERT_NE(setup + 1, trace.end());
  EXPECT_EQ((setup + 1)->request, kBridgeSpeedProbe);
  // Request 0 makes CountOps match on the operation alone, so this compares all opens with all
  // closes.
  EXPECT_EQ(CountOps(trace, Op::Open, 0), CountOps(trace, Op::Close, 0));
  // This transport never opened a device, so the speed it reports is the one the find left in the
  // module state.
  CUSBInterface t;
  int high = -1;
  t.IsHighSpeed(&high);
  EXPECT_EQ(high, 1);

  // A second find asks the device again: the walk identifies every device itself.
  DescriptorBytes again;
  ASSERT_EQ(Find(0, &again), 1);
  EXPECT_EQ(scanner->Commands().size(), 2u);
  // Three 30 runs for each of the two finds: the second walk is as long as the first.
  EXPECT_EQ(scanner->SequenceCount(0x30), 6);
}

TEST_F(TransportTest, PositionsFollowDeviceNumbersAndAMissingPositionLeavesTheDescriptor) {
  // Plugged in descending order, so that a listing by order of plugging would give 5 first and
  // fail.
  Plug(5);
  Plug(2);
  DescriptorBytes d;
  ASSERT_EQ(Find(0, &d), 1);
  EXPECT_EQ(d.descriptor.deviceIndex, 2);
  ASSERT_EQ(Find(1, &d), 1);
  EXPECT_EQ(d.descriptor.deviceIndex, 5);
  DescriptorBytes untouched;
  // With position 2 empty, the bytes checked below must still hold this filler after the failed
  // find.
  std::memset(untouched.bytes, 0xCC, sizeof untouched.descriptor);
  EXPECT_EQ(Find(2, &untouched), 0);
  EXPECT_EQ(untouched.descriptor.deviceIndex, 0xCC);
  EXPECT_EQ(static_cast<uint8_t>(untouched.descriptor.vendor[0]), 0xCC);
}

TEST_F(TransportTest, SixteenMatchingDevicesYieldFifteenCandidates) {
  // The devices are numbers 10 to 25. Position 14 is device 24, the fifteenth candidate; device 25
  // would be the sixteenth and is no longer listed, though it matches.
  for (int n = 0; n < 16; ++n) Plug(10 + n);
  DescriptorBytes d;
  ASSERT_EQ(Find(14, &d), 1);
  EXPECT_EQ(d.descriptor.deviceIndex, 24);
  EXPECT_EQ(Find(15, &d), 0);
}

TEST_F(TransportTest, DevicePathOfTheLastNumberFillsAllFifteenUnits) {
  Plug(127);
  DescriptorBytes d;
  // The filler matters for the last unit: the path is 4 + 7 + 3 = 14 characters long, so a zero at
  // index 14 must have been written by the find.
  std::memset(d.bytes, 0xCC, sizeof d.descriptor);
  ASSERT_EQ(Find(0, &d), 1);
  EXPECT_EQ(d.descriptor.deviceIndex, 127);
  EXPECT_EQ(d.Path(), u"\\\\.\\Usbscan127");
  EXPECT_EQ(+d.descriptor.devicePath[14], 0);  // the terminator is the 15th unit
}

// A device's model code, the inquiry byte that can change it, and the caller's list of accepted
// codes, with the outcome for the listing and for FindScanner.
struct FilterCase {
  const char *name;
  uint16_t model;
  uint8_t inquiry53;
  const char *accepted;
  bool listed;
  int reported;  // FindScanner afterwards
};
void PrintTo(const FilterCase &c, std::ostream *os) {
  *os << c.name;
}

class ModelFilterTest : public TransportTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ModelFilterTest, WantedCodesAreTheDriversCodesTheCallerAccepts) {
  const FilterCase &c = GetParam();
  auto scanner = Plug(0, Model(c.model));
  scanner->SetInquiryByte(53, c.inquiry53);
  DescriptorBytes d;
  EXPECT_EQ(Find(0, &d, c.accepted), c.listed ? 1 : 0);
  // FindScanner takes no accepted list, so it still reports a model that the filter has just kept
  // out of the listing.
  CUSBInterface t;
  int code = -1;
  t.FindScanner(&code);
  EXPECT_EQ(code, c.reported);
}

// A code must be both in the caller's list and among those the driver serves: 'Q' is in the list
// "AQ" and is still refused, and 'V' fails because the long list lacks it. A 'G' whose inquiry
// byte 53 is 1 counts as 'Z' everywhere, so the list "Z" finds it and "G" does not.
INSTANTIATE_TEST_SUITE_P(Models, ModelFilterTest,
                         ::testing::Values(FilterCase{"accepted", 'A', 0, "A", true, 'A'},
                                           FilterCase{"notAccepted", 'A', 0, "BC", false, 'A'},
                                           FilterCase{"notServed", 'Q', 0, "AQ", false, 'Q'},
                                           FilterCase{"servedButNotInProgramList", 'V', 0,
                                                      ",-./0123456:<=@ABCFGHLQUWXYZ[\\]^_abc", false, 'V'},
                                           FilterCase{"gWithVariantListedAsZ", 'G', 1, "Z", true, 'Z'},
                                           FilterCase{"gWithVariantNotG", 'G', 1, "G", false, 'Z'},
                                           FilterCase{"gPlain", 'G', 0, "G", true, 'G'}),
                         [](const auto &info) { return std::string(info.param.name); });

// With no device on the bus the caller's variable keeps its -1. Afterwards device 3 wins over
// device 1 as the later one, and device 4, refused by its product number, neither counts nor
// receives a command.
TEST_F(TransportTest, FindScannerReportsTheLastAcceptedDeviceOrNothing) {
  CUSBInterface t;
  int code = -1;
  t.FindScanner(&code);
  EXPECT_EQ(code, -1);
  Plug(1, Model('A'));
  Plug(3, Model('F'));
  auto other = Plug(4, Model('0', 0x05E3, 0x0144));
  t.FindScanner(&code);
  EXPECT_EQ(code, 'F');
  EXPECT_TRUE(other->Commands().empty());
}

// Every device answers for itself: a second scanner of another model behind the first
// is listed by its own model code and opened with its own inquiry data.
TEST_F(TransportTest, EachDeviceIsIdentifiedByItsOwnInquiry) {
  sim::OlderLineModel a = Model('A');
  sim::OlderLineModel f = Model('F');
  f.productText = "FilmScan 5000";
  auto first = Plug(1, a);
  auto second = Plug(3, f);
  DescriptorBytes d;
  ASSERT_EQ(Find(0, &d, "F"), 1);
  EXPECT_EQ(d.descriptor.deviceIndex, 3);
  EXPECT_EQ(std::string(d.descriptor.product, 16), "FilmScan 5000   ");
  // The module's cached model code must match the scanner this find returned, even though another
  // model is on the bus too.
  EXPECT_EQ(TransportState().CacheModelCode(), 'F');
  ASSERT_EQ(Find(0, &d, "A"), 1);
  EXPECT_EQ(d.descriptor.deviceIndex, 1);
  EXPECT_EQ(std::string(d.descriptor.product, 16), "FilmScan 3600   ");
  EXPECT_EQ(TransportState().CacheModelCode(), 'A');
  // Positions count accepted scanners only: with the list "A" the 'F' scanner takes no place, so
  // nothing stands at position 1.
  EXPECT_EQ(Find(1, &d, "A"), 0);
}

// A device that is not the line's (another vendor or product) is skipped without a
// single cycle of the wake-up sequences.
TEST_F(TransportTest, ForeignDevicesAreSkippedUntouched) {
  // One device has the wrong product and the other the wrong vendor, each with the other half of
  // its identity right, so both halves have to be compared.
  auto zero = Plug(0, Model('A', 0x05E3, 0x0147));
  auto foreign = Plug(1, Model('A', 0x1234, 0x0146));
  Plug(2);
  DescriptorBytes d;
  ASSERT_EQ(Find(0, &d), 1);
  EXPECT_EQ(d.descriptor.deviceIndex, 2);
  CUSBInterface t;
  int code = -1;
  // FindScanner makes a walk of its own, so the checks below cover both ways of going over the
  // bus.
  t.FindScanner(&code);
  for (const auto &s : {zero, foreign}) {
    EXPECT_EQ(s->SequenceCount(0x30), 0);
    EXPECT_EQ(s->SequenceCount(0x00), 0);
    EXPECT_EQ(CountOps(s->Trace(), Op::RegisterWrite, 0), 0u);
    EXPECT_TRUE(s->Commands().empty());
  }
}

TEST_F(TransportTest, FailedInquirySkipsTheDeviceAndTheNextOneIsAsked) {
  auto first = Plug(0);
  // Sense 02/04/01 on the inquiry: the device wakes up normally but answers its first command with
  // not ready, which must cost it its place in this walk.
  sim::ScsiFault f;
  f.kind = sim::ScsiFault::Kind::CheckCondition;
  f.opcode = 0x12;
  f.senseKey = 2;
  f.asc = 4;
  f.ascq = 1;
  first->InjectFault(f);
  auto second = Plug(1);
  DescriptorBytes d;
  ASSERT_EQ(Find(0, &d), 1);
  EXPECT_EQ(d.descriptor.deviceIndex, 1);
  // The next walk asks the first device again; answering now, it is listed first.
  EXPECT_EQ(Find(1, &d), 1);
  EXPECT_EQ(d.descriptor.deviceIndex, 1);
  ASSERT_EQ(Find(0, &d), 1);
  EXPECT_EQ(d.descriptor.deviceIndex, 0);
}

TEST_F(TransportTest, DeviceWhoseDescriptorCannotBeReadIsSkipped) {
  auto first = Plug(0, Model('A'));
  // Gone before its first cycle, so the device is on the bus list but even its USB descriptor
  // cannot be read.
  first->UnplugAfterCycles(0);
  Plug(1);
  DescriptorBytes d;
  ASSERT_EQ(Find(0, &d), 1);
  EXPECT_EQ(d.descriptor.deviceIndex, 1);
  EXPECT_TRUE(first->Commands().empty());
}

TEST_F(TransportTest, DeviceThatDisappearsDuringTheWalkIsSkipped) {
  auto first = Plug(0);
  // Five cycles succeed before the device goes, so the walk loses it after having begun to work
  // with it.
  first->UnplugAfterCycles(5);
  Plug(1);
  DescriptorBytes d;
  ASSERT_EQ(Find(0, &d), 1);
  EXPECT_EQ(d.descriptor.deviceIndex, 1);
}

// A USB identity, the scanner's real speed and the bus speed the open should store: 2 for high, 1
// for full, 0 where no probe runs.
struct SpeedCase {
  const char *name;
  uint16_t vendor;
  uint16_t product;
  bool highSpeed;
  int busSpeed;
};
void PrintTo(const SpeedCase &c, std::ostream *os) {
  *os << c.name;
}

class SpeedProbeTest : public TransportTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedProbeTest, ProbeRunsForBridgeProductsOnly) {
  const SpeedCase &c = GetParam();
  sim::OlderLineModel m = Model('A', c.vendor, c.product);
  m.highSpeed = c.highSpeed;
  auto scanner = Plug(0, m);
  auto t = Open(0);
  EXPECT_EQ(TransportState().busSpeed, c.busSpeed);
  // Shows that the probe itself was left out, not just its result: no set-up write is expected
  // where the stored speed stays 0.
  EXPECT_EQ(CountOps(scanner->Trace(), Op::RegisterWrite, kBridgeSpeedSetup), c.busSpeed ? 1u : 0u);
  int high = -1;
  t->IsHighSpeed(&high);
  EXPECT_EQ(high, c.busSpeed == kBusSpeedHigh ? 1 : 0);
}

// The probed products run from 0x0142 to 0x014B, and both ends are tried. 0x014C lies just
// outside, so its high speed goes unnoticed. Vendor 0 is accepted for the listing but is not
// probed.
INSTANTIATE_TEST_SUITE_P(Products, SpeedProbeTest,
                         ::testing::Values(SpeedCase{"highSpeed", 0x05E3, 0x0146, true, 2},
                                           SpeedCase{"fullSpeed", 0x05E3, 0x0145, false, 1},
                                           SpeedCase{"firstProbed", 0x05E3, 0x0142, true, 2},
                                           SpeedCase{"lastProbed", 0x05E3, 0x014B, false, 1},
                                           SpeedCase{"notProbed", 0x05E3, 0x014C, true, 0},
                                           SpeedCase{"vendor0NotProbed", 0, 0, true, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TransportTest, OpenDeviceAsksTheVersionPreparesTheBridgeAndKeepsTheHandle) {
  auto scanner = Plug(3);
  // Starts from the opposite of what the scanner will answer, so finding high speed afterwards
  // proves that the open ran the probe again.
  TransportState().busSpeed = kBusSpeedFull;
  auto t = Open(3);
  EXPECT_TRUE(t->IsOpen());
  auto trace = scanner->Trace();
  EXPECT_EQ(CountOps(trace, Op::Version, 0), 1u);
  EXPECT_EQ(scanner->SequenceCount(0x30), 1);
  EXPECT_EQ(scanner->SequenceCount(0x00), 1);
  EXPECT_EQ(TransportState().busSpeed, kBusSpeedHigh);
  // Opening goes as far as the version, the wake-up runs and the probe; it sends no SCSI command.
  EXPECT_TRUE(scanner->Commands().empty());
  t->CloseDevice();
  EXPECT_FALSE(t->IsOpen());

  CUSBInterface missing;
  DescriptorBytes d;
  std::u16string path = u"\\\\.\\Usbscan9";
  // Copies the terminator as well: (size + 1) units of two bytes. Device 9 is not plugged in, so
  // the open has to fail and leave no handle.
  std::memcpy(d.descriptor.devicePath, path.c_str(), (path.size() + 1) * 2);
  EXPECT_EQ(missing.OpenDevice(d.get()), 0);
  EXPECT_FALSE(missing.IsOpen());
}

TEST_F(TransportTest, GetInquiryDataCopiesTheCacheWithTheFirmwareRevision) {
  auto scanner = Plug(0);
  // Sets the inquiry byte that the module's firmware letter flag, checked at the end, depends on.
  scanner->SetInquiryByte(144, 'F');
  DescriptorBytes d;
  ASSERT_EQ(Find(0, &d), 1);
  CUSBInterface t;
  // Two rounds, because handing out the copy must not change what the next caller gets: the
  // revision has to read 1.10 both times.
  for (int round = 0; round < 2; ++round) {
    InquiryBlock inquiry;
    uint8_t *block = reinterpret_cast<uint8_t *>(&inquiry);
    std::memset(block, 0xCC, sizeof inquiry);
    inquiry.length = kInquiryBlockLength;
    t.GetInquiryData(&inquiry);
    EXPECT_EQ(block[0], 173);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block) + 33, 4), "1.10") << round;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block) + 97, 4), "1.10") << round;
    EXPECT_EQ(+inquiry.modelCode, 'A');  // + reads the packed field by value
    EXPECT_EQ(std::string(inquiry.revision, 4), "1.10") << round;
    // The inquiry data starts at block byte 1, behind the length byte, so inquiry offset 120 is
    // found at 121.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block) + 121, 3), "ZEL");
    // 164 inquiry bytes fill block bytes 1 to 164; byte 165 lies beyond them and must keep its
    // filler.
    EXPECT_EQ(block[165], 0xCC);
  }
  EXPECT_EQ(TransportState().firmwareLetterFlag, 1);
}

// The abort replaces an error word already stored. Reading does not clear it, so the second read
// gives the same word; only storing a new one, here 0, removes it.
TEST_F(TransportTest, AbortReportedOnceThenTheWordStays) {
  CUSBInterface t;
  t.SetLastErrorCode(0x20401);
  t.ReportAbort();
  EXPECT_EQ(t.GetLastErrorCode(), kAbortedErrorWord);
  EXPECT_EQ(t.GetLastErrorCode(), kAbortedErrorWord);
  t.SetLastErrorCode(0);
  EXPECT_EQ(t.GetLastErrorCode(), 0u);
}

// The base class can be called without a device: its calls return 0 and leave the caller's
// variables as they were.
TEST_F(TransportTest, InterfaceBaseDoesNothing) {
  std::unique_ptr<CAspiemu> base = std::make_unique<CAspiemu>();
  SrbRequest r = MakeRequest({0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  EXPECT_EQ(base->fnSendASPI32Command(&r), 0);
  int code = -1;
  base->FindScanner(&code);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(base->GetLastErrorCode(), 0u);
  EXPECT_EQ(base->RegisterOp(0xE7, 1, nullptr), 0);
  // A transport deleted through the interface closes its device.
  auto scanner = Plug(0);
  std::unique_ptr<CAspiemu> t = Open(0);
  // Deletes through the base pointer, which reaches the transport's own clean-up only as long as
  // the base destructor is virtual. Equal numbers of opens and closes show that it did.
  t.reset();
  auto trace = scanner->Trace();
  EXPECT_EQ(CountOps(trace, Op::Open, 0), CountOps(trace, Op::Close, 0));
}

}  // namespace
}  // namespace transport_test
