// The ZT71 scanner object against the simulated scanners: the find over the interface
// kinds with the library's USB identity and model codes, the open (descriptor texts,
// firmware version, new-DRAM flag, the kinds that open nothing), the inquiry block with
// the per-model lists and values, the status command's mapping and its waits for a
// scanner becoming ready, and the error word.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "packedfield.h"
#include "scsirequest.h"
#include "statusretry.h"
#include "zt71_fixture.h"

namespace zt71_test {
namespace {

class Zt71ObjectTest : public Zt71Test {};

// ---------------------------------------------------------------------------------------
// Find (3, 4).

struct FindCase {
  const char *name;
  const char *profile;
  std::map<std::string, std::string> values;
  bool found;
};
void PrintTo(const FindCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71FindTest : public Zt71ObjectTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(Zt71FindTest, AcceptsItsIdentityOnly) {
  const FindCase &c = GetParam();
  Plug(3, ProfileModel(c.profile, c.values));
  std::memset(&desc, 0, sizeof desc);
  desc.acceptedModels = zt71::kModelCodes;
  EXPECT_EQ(device->FindFirstScanner(&desc), c.found ? 1 : 0);
  if (c.found) {
    EXPECT_EQ(desc.noDevice, 0);
    EXPECT_EQ(desc.deviceIndex, 3);
    EXPECT_EQ(std::string(desc.vendor, 3), "ZEL");
    EXPECT_EQ(DevicePathOf(desc), u"\\\\.\\Usbscan3");
  } else {
    // Every interface kind was tried; the last one found nothing.
    EXPECT_EQ(desc.noDevice, 2);
  }
  // The find leaves no transport behind.
  EXPECT_EQ(zt71::m_Aspiemu, nullptr);
}

const FindCase kFinds[] = {
    {"Model58", "zt71-58", {}, true},
    {"Model85", "zt71-85", {}, true},
    {"Model89", "zt71-89", {}, true},
    {"Model47", "zt71-47", {}, true},
    // A descriptor reporting vendor 0 counts as vendor 0x05E3, product 0x0142.
    {"VendorZeroIsTheLibrarysProduct", "zt71-58", {{"vendor", "0"}, {"product", "0x9999"}}, true},
    // The '+' scanner is not one of the library's model codes.
    {"NoPlusModel", "zt71-58", {{"model", "43"}}, false},
    // A ZK58 or ZM41QK scanner on its own USB product is not claimed.
    {"NoZK58Scanner", "zk58-65", {}, false},
    {"NoZK58ScannerWithAcceptedCode", "zk58-65", {{"model", "58"}}, false},
    {"NoZM41QKScanner", "zm41qk-91", {}, false},
};
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71FindTest, ::testing::ValuesIn(kFinds),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Zt71ObjectTest, FindNextWalksTheScanners) {
  Plug(1, ProfileModel("zt71-58"));
  Plug(4, ProfileModel("zt71-47"));
  std::memset(&desc, 0, sizeof desc);
  desc.acceptedModels = zt71::kModelCodes;
  ASSERT_EQ(device->FindFirstScanner(&desc), 1);
  EXPECT_EQ(desc.deviceIndex, 1);
  ASSERT_EQ(device->FindNextScanner(&desc), 1);
  EXPECT_EQ(desc.deviceIndex, 4);
  EXPECT_EQ(device->FindNextScanner(&desc), 0);
  EXPECT_EQ(desc.noDevice, 2);
  // The index stays at the last scanner found.
  EXPECT_EQ(device->m_FindIndex, 1u);
}

// ---------------------------------------------------------------------------------------
// Open (5).

struct OpenCase {
  const char *name;
  std::map<std::string, std::string> values;
  float firmwareVersion;
  uint8_t newDram;
};
void PrintTo(const OpenCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71OpenTest : public Zt71ObjectTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(Zt71OpenTest, IdentifiesTheScanner) {
  const OpenCase &c = GetParam();
  OpenModel("zt71-58", c.values);
  ASSERT_NE(zt71::m_Aspiemu, nullptr);
  EXPECT_FLOAT_EQ(zt71::State().firmwareVersion, c.firmwareVersion);
  EXPECT_EQ(zt71::State().newDram, c.newDram);
  EXPECT_STREQ(zt71::State().caption, "TavroScope");
  EXPECT_EQ(std::string(desc.product, 14), "FilmScan 5000T");
  EXPECT_EQ(device->ModelCode(), ':');
  EXPECT_EQ(device->m_Target, 0);
}

const OpenCase kOpens[] = {
    {"Revision107", {{"revision", "1.07"}}, 1.071f, 0},
    {"Revision210", {{"revision", "2.10"}}, 2.101f, 0},
    {"NewDram", {{"stored_model", "3"}, {"mode_bits", "32"}}, 1.001f, 1},
    {"StoredModelWithoutModeBit", {{"stored_model", "3"}, {"mode_bits", "0"}}, 1.001f, 0},
    {"ModeBitWithOtherStoredModel", {{"stored_model", "4"}, {"mode_bits", "32"}}, 1.001f, 0},
};
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71OpenTest, ::testing::ValuesIn(kOpens),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Zt71ObjectTest, OtherKindsOpenNothing) {
  Plug(0, ProfileModel("zt71-58"));
  for (uint8_t kind : {1, 2, 7}) {
    SCOPED_TRACE(int(kind));
    std::memset(&desc, 0, sizeof desc);
    desc.noDevice = kind;
    EXPECT_EQ(device->OpenScanner(&desc), 0);
    EXPECT_EQ(zt71::m_Aspiemu, nullptr);
  }
  // A device path that names no device: no transport is left.
  std::memset(&desc, 0, sizeof desc);
  const std::u16string path = u"\\\\.\\Usbscan9";
  std::memcpy(desc.devicePath, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  EXPECT_EQ(device->OpenScanner(&desc), 0);
  EXPECT_EQ(zt71::m_Aspiemu, nullptr);
}

// ---------------------------------------------------------------------------------------
// Inquiry (22).

std::vector<uint16_t> Resolutions(const InquiryBlock &block) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&block) + 133;
  std::vector<uint16_t> out;
  for (int i = 0; i < 20 && (p[2 * i] | p[2 * i + 1] << 8); ++i) out.push_back(p[2 * i] | p[2 * i + 1] << 8);
  return out;
}

struct InquiryCase {
  const char *name;
  const char *profile;
  std::map<std::string, std::string> values;
  int model;  // 0: as the profile; else put into the cached inquiry data after the open
  std::vector<uint16_t> resolutions;
  uint16_t optical;
  uint32_t orientation, gainStart;
  uint8_t modeByte, hardwareFlag;
};
void PrintTo(const InquiryCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71InquiryTest : public Zt71ObjectTest, public ::testing::WithParamInterface<InquiryCase> {};

const std::vector<uint16_t> kSeven5000 = {250, 500, 1000, 2500, 5000, 7500, 10000};
const std::vector<uint16_t> kFive5000 = {250, 500, 1000, 2500, 5000};
const std::vector<uint16_t> k3600 = {300, 600, 900, 1200, 1800, 2400, 3600};

TEST_P(Zt71InquiryTest, ModelTable) {
  const InquiryCase &c = GetParam();
  OpenModel(c.profile, c.values);
  zt71::State().orientation = 7;  // unchanged where the table leaves it
  zt71::State().gainStartIndex = 33;
  device->m_OpticalDpi = 1;
  if (c.model) device->m_InquiryData[116] = static_cast<uint8_t>(c.model);
  InquiryBlock block;
  std::memset(&block, 0xEE, sizeof block);
  block.length = kInquiryBlockLength;
  EXPECT_EQ(device->GetInquiryData(&block), 1);
  EXPECT_EQ(Resolutions(block), c.resolutions);
  EXPECT_EQ(device->m_OpticalDpi, c.optical);
  EXPECT_EQ(zt71::State().orientation, c.orientation);
  EXPECT_EQ(zt71::State().gainStartIndex, c.gainStart);
  EXPECT_EQ(zt71::State().modeByte, c.modeByte);
  EXPECT_EQ(device->GetHardwareFlag(), c.hardwareFlag);
  EXPECT_EQ(block.inquiryFlags, 27);
  // The inquiry data behind the length byte.
  EXPECT_EQ(0, std::memcmp(reinterpret_cast<uint8_t *>(&block) + 1, "\x06", 1));
}

const InquiryCase kInquiries[] = {
    {"Model58TopResolution", "zt71-58", {}, 0, kSeven5000, 5000, 0, 40, 0, 0},
    {"Model58ModeBytes6", "zt71-58", {{"mode_bits", "0x26"}}, 0, kSeven5000, 5000, 0, 40, 6, 0},
    {"Model58ModeByte2", "zt71-58", {{"mode_bits", "0x22"}}, 0, kSeven5000, 5000, 0, 40, 2, 0},
    {"Model58ModeByte4IsNone", "zt71-58", {{"mode_bits", "0x24"}}, 0, kSeven5000, 5000, 0, 40, 0, 0},
    // The hardware variant sets the flag and clears the mode byte.
    {"Model58HardwareVariant", "zt71-58hw", {{"mode_bits", "0x26"}}, 0, kSeven5000, 5000, 0, 40, 0, 1},
    // On the other 5000-dpi models byte 53 sets nothing.
    {"Model85VariantByteIgnored",
     "zt71-85",
     {{"inquiry53", "8"}, {"mode_bits", "0x22"}},
     0,
     kFive5000,
     5000,
     0,
     40,
     2,
     0},
    {"Model89", "zt71-89", {}, 0, kFive5000, 5000, 0, 40, 0, 0},
    {"Model47Mirrored", "zt71-47", {}, 0, k3600, 3600, 1, 25, 0, 0},
    {"Model60KeepsOrientation", "zt71-58", {}, '<', {320, 400, 800, 1600, 3200, 6400}, 5000, 7, 33, 0, 0},
    {"OtherModel", "zt71-58", {}, 'A', k3600, 1, 7, 33, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71InquiryTest, ::testing::ValuesIn(kInquiries),
                         [](const auto &info) { return std::string(info.param.name); });

// A failed INQUIRY fails the open (deleting its transport) and the inquiry command, with
// the sense left for command 18: no open with an empty vendor, product and revision, and no inquiry block
// left as the caller filled it reported as answered.
TEST_F(Zt71ObjectTest, OpenFailsWhenItsOwnInquiryFails) {
  auto scanner =
      Plug(0, ProfileModel("zt71-58", {{"inquiry_120", "0"}, {"inquiry_121", "0"}, {"inquiry_122", "0"}}));
  std::memset(&desc, 0, sizeof desc);
  desc.acceptedModels = zt71::kModelCodes;
  ASSERT_EQ(device->FindFirstScanner(&desc), 1);
  scanner->InjectFault(Sense(0x12, 0x20401));
  EXPECT_EQ(device->OpenScanner(&desc), 0);
  EXPECT_EQ(device->GetLastError(), 0x20401u);
  EXPECT_EQ(device->ModelCode(), 0);
  // The open left no transport: the status command finds no scanner, and the error word
  // still says why the open failed.
  ScannerStatusBlock status{0x2F, 0};
  EXPECT_EQ(device->GetScannerStatus(&status), 0);
  EXPECT_EQ(device->GetLastError(), 0x20401u);
}

TEST_F(Zt71ObjectTest, InquiryCommandFailsWhenTheInquiryFails) {
  auto scanner = OpenModel("zt71-58");
  std::memset(device->m_InquiryData, 0, sizeof device->m_InquiryData);
  scanner->InjectFault(Sense(0x12, 0x20401));
  InquiryBlock block;
  std::memset(&block, 0xA5, sizeof block);
  block.length = kInquiryBlockLength;
  EXPECT_EQ(device->GetInquiryData(&block), 0);
  EXPECT_EQ(device->GetLastError(), 0x20401u);
  // The next inquiry that succeeds answers again.
  ASSERT_EQ(device->GetInquiryData(&block), 1);
  EXPECT_EQ(std::string(block.vendor, 3), "ZEL");
}

// A block whose length byte is not 173 gets the inquiry data and byte 6, but no list.
TEST_F(Zt71ObjectTest, InquiryOfAnotherLengthWritesNoList) {
  OpenModel("zt71-58", {{"inquiry_144", "70"}});
  InquiryBlock block;
  std::memset(&block, 0xEE, sizeof block);
  block.length = 164;
  EXPECT_EQ(device->GetInquiryData(&block), 1);
  EXPECT_EQ(block.inquiryFlags, 29);  // inquiry byte 144 is 'F'
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&block);
  EXPECT_EQ(p[165], 0xEE);
  EXPECT_EQ(p[171], 0xEE);
  EXPECT_EQ(device->m_OpticalDpi, 3600);
}

// With the log on, the inquiry appends the firmware revision to the model log.
TEST_F(Zt71ObjectTest, InquiryLogsTheRevision) {
  OpenModel("zt71-58", {{"revision", "1.08"}});
  device->m_bLogEnabled = 1;
  device->m_LogPath = tavro::folders::LocalAppData() / "zt71-inquiry.log";
  std::filesystem::remove(device->m_LogPath);
  InquiryBlock block;
  std::memset(&block, 0, sizeof block);
  block.length = kInquiryBlockLength;
  device->GetInquiryData(&block);
  device->GetInquiryData(&block);
  std::ifstream in(device->m_LogPath);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "Firmware Version : 1.08\nFirmware Version : 1.08\n");
  EXPECT_EQ(device->m_pLogFile, nullptr);
  std::filesystem::remove(device->m_LogPath);
}

// ---------------------------------------------------------------------------------------
// Status (21) and the error word (18).

struct StatusCase {
  const char *name;
  uint32_t mask;
  std::map<std::string, std::string> status;  // status bytes
  uint32_t flags;
};
void PrintTo(const StatusCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71StatusTest : public Zt71ObjectTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Zt71StatusTest, MapsTheStatusRecord) {
  const StatusCase &c = GetParam();
  auto scanner = OpenModel("zt71-58", c.status);
  const size_t before = scanner->Commands().size();
  ScannerStatusBlock block{c.mask, 0xFFFFFFFF};
  EXPECT_EQ(device->GetScannerStatus(&block), 1);
  EXPECT_EQ(block.request, c.mask);
  EXPECT_EQ(block.status, c.flags);
  // One 12-byte status read.
  const auto reads = CommandsOf(*scanner, 0xDD, before);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0][4], 12);
}

const StatusCase kStatuses[] = {
    {"FilmStateOne", 0x1, {{"status_0", "1"}, {"status_1", "0"}}, 0x1},
    {"FilmStateTwo", 0x1, {{"status_0", "2"}, {"status_1", "0"}}, 0x20},
    {"FilmStateNotAsked", 0x2E, {{"status_0", "2"}, {"status_1", "0"}, {"status_6", "0"}}, 0x8},
    {"FilmStateWide", 0x1, {{"status_0", "1"}, {"status_1", "1"}}, 0x0},
    {"HolderLowBits", 0x2, {{"status_6", "0x05"}}, 0x2},
    {"HolderLowBitsTwo", 0x2, {{"status_6", "0x06"}}, 0x0},
    {"HolderBit2", 0x4, {{"status_6", "0x04"}}, 0x4},
    {"AlwaysBit8", 0x8, {{"status_6", "0"}, {"status_0", "0"}}, 0x8},
    {"HolderEnd", 0x10, {{"status_6", "0x25"}}, 0x10},
    {"EverythingAsked", 0x1F, {{"status_0", "1"}, {"status_1", "0"}, {"status_6", "0x25"}}, 0x1F},
    {"NothingAsked", 0x0, {{"status_0", "1"}, {"status_6", "0x25"}}, 0x0},
};
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71StatusTest, ::testing::ValuesIn(kStatuses),
                         [](const auto &info) { return std::string(info.param.name); });

// A scanner becoming ready is asked again every 3 s within the status command's bound; the
// wait ends with its first good answer.
TEST_F(Zt71ObjectTest, StatusWaitsWhileBecomingReady) {
  auto scanner = OpenModel("zt71-58", {{"status_6", "0x05"}});
  for (int n : {1, 3}) {
    SCOPED_TRACE(n);
    scanner->InjectFault(Sense(0xDD, 0x20401, n));
    const size_t before = scanner->Commands().size();
    const uint32_t start = tavro::clock::TickCount();
    ScannerStatusBlock block{0x2, 0};
    EXPECT_EQ(device->GetScannerStatus(&block), 1);
    EXPECT_EQ(block.status, 0x2u);
    EXPECT_EQ(CommandsOf(*scanner, 0xDD, before).size(), size_t(n) + 1);
    EXPECT_GE(tavro::clock::TickCount() - start, uint32_t(n) * 3000);
  }
}

// A scanner that stays becoming ready: the status command gives up after its bound with
// the scanner's word, so that the library's other commands (the program's last-error
// request among them) and the poller's next round are not held for good.
TEST_F(Zt71ObjectTest, StatusOfAScannerStuckBecomingReadyFailsAfterTheBound) {
  auto scanner = OpenModel("zt71-58", {{"status_6", "0x05"}});
  scanner->InjectFault(Sense(0xDD, 0x20401, 1 << 30));
  const uint32_t start = tavro::clock::TickCount();
  ScannerStatusBlock block{0x2, 0};
  EXPECT_EQ(device->GetScannerStatus(&block), 0);
  const uint32_t waited = tavro::clock::TickCount() - start;
  EXPECT_GT(waited, scsi::kStatusBecomingReadyLongestMs);
  EXPECT_LE(waited, scsi::kStatusBecomingReadyLongestMs + 3500);
  EXPECT_EQ(device->GetLastError(), 0x20401u);
  scanner->ClearFaults();
}

TEST_F(Zt71ObjectTest, StatusEndsOnAnyOtherError) {
  auto scanner = OpenModel("zt71-58");
  scanner->InjectFault(Sense(0xDD, 0x30000, 5));
  const size_t before = scanner->Commands().size();
  ScannerStatusBlock block{0x8, 0xFF};
  EXPECT_EQ(device->GetScannerStatus(&block), 0);
  EXPECT_EQ(block.status, 0u);
  EXPECT_EQ(CommandsOf(*scanner, 0xDD, before).size(), 1u);
  EXPECT_EQ(device->GetLastError(), 0x30000u);
  scanner->ClearFaults();
}

class Zt71StatusRetry : public Zt71ObjectTest,
                        public ::testing::WithParamInterface<tavrotest::StatusRetryCase> {};

TEST_P(Zt71StatusRetry, RetriesByTheErrorWord) {
  const tavrotest::StatusRetryCase &c = GetParam();
  auto scanner = OpenModel("zt71-58");
  scanner->InjectFault(c.Fault());
  const size_t before = scanner->Commands().size();
  ScannerStatusBlock block{0x8, 0};
  EXPECT_EQ(device->GetScannerStatus(&block), c.result);
  EXPECT_EQ(CommandsOf(*scanner, 0xDD, before).size(), c.reads);
  EXPECT_EQ(block.status, c.result ? 0x8u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Zt71, Zt71StatusRetry, ::testing::ValuesIn(tavrotest::kStatusRetryCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a transport the error word is 0, which allows one more read: the status fails
// after two reads with their waits.
TEST_F(Zt71ObjectTest, StatusWithoutATransportReadsOnceMore) {
  DeleteTransport();
  ScannerStatusBlock block{0x8, 0xFF};
  const uint32_t start = tavro::clock::TickCount();
  EXPECT_EQ(device->GetScannerStatus(&block), 0);
  const uint32_t elapsed = tavro::clock::TickCount() - start;
  EXPECT_GE(elapsed, 2u * (100u + 3000u));
  EXPECT_LT(elapsed, 2u * (100u + 3000u) + 1000u);
  EXPECT_EQ(block.status, 0u);
}

TEST_F(Zt71ObjectTest, ErrorWordMapsTheHolderWord) {
  auto scanner = OpenModel("zt71-58");
  struct WordCase {
    uint32_t sense, reported;
  };
  for (const WordCase &c :
       {WordCase{0x52000, 0x92001}, WordCase{0x52400, 0x52400}, WordCase{0x20401, 0x20401}}) {
    SCOPED_TRACE(c.sense);
    scanner->InjectFault(Sense(0xE9, c.sense));
    uint8_t code[2];
    EXPECT_EQ(device->GetStoredModelCode(code), 0);
    EXPECT_EQ(device->GetLastError(), c.reported);
  }
  DeleteTransport();
  EXPECT_EQ(device->GetLastError(), 0u);
}

}  // namespace
}  // namespace zt71_test
