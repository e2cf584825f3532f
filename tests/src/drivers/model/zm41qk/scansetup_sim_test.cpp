// The ZM41QK scan set-up requests against the simulated scanners, with the command
// blocks and data the scanner saw: the scan frame with its flip, clamps and mirrored X;
// the multi-sample record; the mode page (transfer flags, the calibration-due bit on the
// first scan of each resolution class, dump suppression, bytes 10 and 14); the scan
// parameter block by model and with brackets, and a refused one; the image information
// in both forms; the control bit list in both forms.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "device_fixture.h"
#include "modellog.h"
#include "msgbox.h"
#include "scansetup.h"

namespace zm41qk_test {
namespace {

using zm41qk::State;

// Joins two bytes low byte first, the order of the words in the scanner's data blocks. There is no
// range check, so callers assert the block's size before reading from it.
uint16_t U16(const std::vector<uint8_t> &v, size_t at) {
  return static_cast<uint16_t>(v[at] | v[at + 1] << 8);
}
// Each byte is widened before its shift, because a top byte of 0x80 or more shifted as a plain int
// would run into the sign bit. The bytes 02 00 01 00 give 65538.
uint32_t U32(const std::vector<uint8_t> &v, size_t at) {
  return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

class ScanSetupTest : public Zm41qkDeviceTest {
 protected:
  // Opens the named model and puts every balance entry at 100, so that exposure times pass through
  // unscaled unless a test lowers an entry itself. The returned scanner is where the tests read
  // back commands and data.
  std::shared_ptr<sim::OlderLineScanner> Open(const std::string &profile) {
    auto s = OpenModel(profile);
    // The scan engine sets the exposure percentages before the set-up.
    for (uint16_t &b : device->m_Balance) b = 100;
    return s;
  }
  // Reads the whole log from the start on each call, so a later call also returns the lines of
  // earlier requests. A file that cannot be opened gives an empty string.
  std::string ReadLog() {
    std::ifstream in(device->m_LogPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Holds the arguments that do not vary between tests. By default flag bit 3 is set, the mode is
  // 1 and the option is 0; these come back in page bytes 9, 10 and 14. The result is the driver's
  // own: 1 when the page was sent, 0 when a step failed.
  int ModeSelect(uint16_t dpi, uint8_t flags = 0x08, uint8_t mode = 1, uint8_t option = 0) {
    return zm41qk::__SetModeSelect(*device, dpi, 0x80, 16, 0, flags, mode, option);
  }
};

// ---------------------------------------------------------------------------------------
// Scan frame.

struct FrameCase {
  const char *name;
  const char *profile;
  // Edges in inches. The driver multiplies them by the optical resolution, so 0.25 at 7200 dpi
  // becomes 1800.
  float left, top, right, bottom;
  // With 1, Y is counted from the far end of the 64800-line holder: edges at 1 and 2 inches give
  // 64800 - 14400 = 50400 and 64800 - 7200 = 57600. Top and bottom swap roles, which keeps y1
  // below y2.
  int flip;
  // Limits apply before mirroring. On the 7500-pixel model a right edge of 2 inches is 10000, cut
  // to 7500, and the mirrored frame is then 0 to 7500.
  uint16_t sent[4];    // X1, y1, X2, y2 in the record
  // Differs from the sent words where X is mirrored: the edges 0.2 and 1.0 at 5000 dpi are stored
  // as 1000 and 5000 but sent as 7500 - 5000 = 2500 and 7500 - 1000 = 6500.
  uint32_t stored[4];  // the scan area members
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const FrameCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanFrameTest : public ScanSetupTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ScanFrameTest, SendsTheFrameRecord) {
  const FrameCase &c = GetParam();
  auto scanner = Open(c.profile);
  // The two mirrored cases run with this flag set, and it has to be in place before the frame
  // request.
  if (std::string(c.profile) == "zm41qk-91") State().reversedTransport = 1;
  // Opening the device may already have sent commands; counting from here limits the check below
  // to this one request.
  const size_t before = scanner->Commands().size();
  ASSERT_EQ(zm41qk::__SetScanFrame(*device, c.left, c.top, c.right, c.bottom, c.flip), 1);
  const auto cdbs = CommandsOf(*scanner, 0x0A, before);
  ASSERT_EQ(cdbs.size(), 1u);
  // Byte 4 of the command is the data length, 0x0E for the 14-byte record.
  EXPECT_EQ(cdbs[0], (sim::Cdb{0x0A, 0, 0, 0, 0x0E, 0}));
  const auto data = scanner->LastDataOut(0x0A);
  ASSERT_EQ(data.size(), 14u);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 6),
            (std::vector<uint8_t>{0x12, 0, 0x0A, 0, 0x80, 0}));
  // The four coordinates follow the six header bytes as 16-bit words, at offsets 6, 8, 10 and 12.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(U16(data, 6 + 2 * i), c.sent[i]) << i;
    EXPECT_EQ(State().scanArea[i], c.stored[i]) << i;
  }
}

// zm41qk-49: 7200 dpi optical, 10800 pixels across, 64800 along; zm41qk-91: 5000, 7500,
// 45000, its X mirrored.
INSTANTIATE_TEST_SUITE_P(
    Frames, ScanFrameTest,
    ::testing::Values(
        FrameCase{"plain",
                  "zm41qk-49",
                  0.25f,
                  1.0f,
                  1.25f,
                  2.5f,
                  0,
                  {1800, 7200, 9000, 18000},
                  {1800, 7200, 9000, 18000}},
        FrameCase{"clamped",
                  "zm41qk-49",
                  0.5f,
                  8.0f,
                  2.0f,
                  9.5f,
                  0,
                  {3600, 57600, 10800, 64800},
                  {3600, 57600, 10800, 64800}},
        FrameCase{
            "flip", "zm41qk-49", 0.0f, 1.0f, 1.0f, 2.0f, 1, {0, 50400, 7200, 57600}, {0, 50400, 7200, 57600}},
        // The bottom edge beyond the holder's height: y1 = 0.
        FrameCase{"flipBeyondHolder",
                  "zm41qk-49",
                  0.0f,
                  8.5f,
                  1.0f,
                  9.5f,
                  1,
                  {0, 0, 7200, 3600},
                  {0, 0, 7200, 3600}},
        FrameCase{"mirroredX",
                  "zm41qk-91",
                  0.2f,
                  0.0f,
                  1.0f,
                  1.0f,
                  0,
                  {2500, 0, 6500, 5000},
                  {1000, 0, 5000, 5000}},
        FrameCase{"mirroredXClamped",
                  "zm41qk-91",
                  0.0f,
                  0.0f,
                  2.0f,
                  1.0f,
                  0,
                  {0, 0, 7500, 5000},
                  {0, 0, 7500, 5000}}));

// At 5000 dpi the edges give x 2500 to 5000 and y 1000 to 5000. The frame lies in the middle of
// the 7500-pixel line, so mirroring it yields the same two X values.
TEST_F(ScanSetupTest, FrameLogLines) {
  auto scanner = Open("zm41qk-91");
  State().reversedTransport = 1;
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("zm41qk_frame_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ASSERT_EQ(device->SetLogFolder(folder.string().c_str()), 1);
  ASSERT_EQ(zm41qk::__SetScanFrame(*device, 0.5f, 0.2f, 1.0f, 1.0f, 0), 1);
  // The whole file is compared, so an extra log line in the frame request, or a changed order,
  // fails the test.
  EXPECT_EQ(ReadLog(),
            "TavroScope X5 SDK Version : 2.0\n"
            "Set scan area x1 to FW = 2500\n"
            "Set scan area y1 to FW = 1000\n"
            "Set scan area x2 to FW = 5000\n"
            "Set scan area xy to FW = 5000\n");
  std::filesystem::remove_all(folder);
}

// Shares command 0x0A with the scan frame; the first data byte, 0x17 here and 0x12 there, tells
// the records apart. The sample count 4 lands in byte 4.
TEST_F(ScanSetupTest, MultiSampleRecord) {
  auto scanner = Open("zm41qk-49");
  ASSERT_EQ(zm41qk::__SetMultiSample(*device, 4), 1);
  EXPECT_EQ(CommandsOf(*scanner, 0x0A).back(), (sim::Cdb{0x0A, 0, 0, 0, 6, 0}));
  EXPECT_EQ(scanner->LastDataOut(0x0A), (std::vector<uint8_t>{0x17, 0, 2, 0, 4, 0}));
}

// ---------------------------------------------------------------------------------------
// Mode select.

struct TransferCase {
  const char *name;
  const char *profile;
  // Runs after the common starting values are set, so a case names just what it changes.
  std::function<void(zm41qk::DeviceState &, CScannerDevice &)> set;
  uint16_t dpi;
  uint8_t byte12;
};
void PrintTo(const TransferCase &c, std::ostream *os) {
  *os << c.name;
}

class TransferFlagsTest : public ScanSetupTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferFlagsTest, Byte12) {
  const TransferCase &c = GetParam();
  auto scanner = Open(c.profile);
  zm41qk::DeviceState &st = State();
  // A common start for all cases: the 3600 dpi limit on, a firmware version above both versions
  // tried below, and no new DRAM. Set before the case's own changes, which would otherwise be
  // overwritten.
  st.limit3600 = 1;
  st.firmwareVersion = 1.101f;
  st.newDram = 0;
  c.set(st, *device);
  ASSERT_EQ(ModeSelect(c.dpi), 1);
  const auto page = scanner->LastDataOut(0x15);
  ASSERT_EQ(page.size(), 16u);
  EXPECT_EQ(page[12], c.byte12);
  EXPECT_EQ(CommandsOf(*scanner, 0x15).back(), (sim::Cdb{0x15, 0, 0, 0, 0x10, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    ModePage, TransferFlagsTest,
    ::testing::Values(
        TransferCase{"none", "zm41qk-49", [](auto &, auto &) {}, 7200, 0},
        TransferCase{"modeBitAbove3600", "zm41qk-49", [](auto &st, auto &) { st.inquiryModeBit = 1; }, 7200,
                     2},
        TransferCase{"modeBitAt3600", "zm41qk-49", [](auto &st, auto &) { st.inquiryModeBit = 1; }, 3600, 0},
        TransferCase{"noLimitFirmware103", "zm41qk-49",
                     [](auto &st, auto &) {
                       // With the limit off, value 2 appears at 3600 dpi without the inquiry bit,
                       // provided the firmware is recent enough. This version gets it and 1.021
                       // does not, so the threshold lies between the two.
                       st.limit3600 = 0;
                       st.firmwareVersion = 1.031f;
                     },
                     3600, 2},
        TransferCase{"noLimitFirmware102", "zm41qk-49",
                     [](auto &st, auto &) {
                       st.limit3600 = 0;
                       st.firmwareVersion = 1.021f;
                     },
                     3600, 0},
        TransferCase{"noLimitModel44", "zm41qk-44", [](auto &st, auto &) { st.limit3600 = 0; }, 3600, 0},
        TransferCase{"singleResolution", "zm41qk-91", [](auto &st, auto &) { st.singleResolution = 1; }, 5000,
                     1},
        TransferCase{"singleWithModeBit", "zm41qk-91",
                     [](auto &st, auto &) {
                       // The two flags add up: single resolution gives 1, the inquiry mode bit
                       // above 3600 dpi gives 2, together 3.
                       st.singleResolution = 1;
                       st.inquiryModeBit = 1;
                     },
                     5000, 3},
        TransferCase{"singleWithInfrared", "zm41qk-91",
                     [](auto &st, auto &s) {
                       st.singleResolution = 1;
                       st.inquiryModeBit = 1;
                       // An infrared pass takes the 2 away again, leaving 1 of the 3 in the case
                       // before.
                       s.m_bIRPass = 1;
                     },
                     5000, 1},
        TransferCase{"singleResultMerge", "zm41qk-91",
                     [](auto &st, auto &) {
                       st.singleResolution = 1;
                       st.inquiryModeBit = 1;
                       // Merging results removes the single-resolution 1 instead and leaves the 2.
                       st.resultMerge = 1;
                     },
                     5000, 2},
        TransferCase{"newDram", "zm41qk-91",
                     [](auto &st, auto &) {
                       st.singleResolution = 1;
                       // New DRAM adds 0x20 to the single-resolution 1, hence 0x21.
                       st.newDram = 1;
                     },
                     5000, 0x21}));

// The order of the scans matters. 3600 is the first scan up to 3600 dpi and 7200 the first above
// it, so both go out with bit 3 cleared; 2400, 4800 and 600 find their class already marked and
// keep the bit.
TEST_F(ScanSetupTest, PageBytesAndCalibrationDueByClass) {
  auto scanner = Open("zm41qk-49");
  // dpi, the flag byte's bit 3 as sent: cleared on the first scan of each class.
  const std::pair<uint16_t, uint8_t> scans[] = {
      {3600, 0}, {2400, 0x08}, {7200, 0}, {4800, 0x08}, {600, 0x08}};
  for (const auto &[dpi, bit3] : scans) {
    // Flags 0x0C set bits 2 and 3 together, to show that the first scan of a class clears bit 3
    // and leaves bit 2 alone.
    ASSERT_EQ(ModeSelect(dpi, 0x0C, 1, 0x03), 1);
    const auto page = scanner->LastDataOut(0x15);
    EXPECT_EQ(page[9] & 0x08, bit3) << dpi;
    EXPECT_EQ(page[9] & 0x04, 0x04) << dpi;
    EXPECT_EQ(U16(page, 2), dpi);
    EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 2), (std::vector<uint8_t>{0x00, 0x0F}));
    EXPECT_EQ(page[4], 0x80);
    EXPECT_EQ(page[5], 16);
    EXPECT_EQ(page[7], 0x00);
    EXPECT_EQ(page[8], 0x01);
    EXPECT_EQ(page[10], 1);
    EXPECT_EQ(page[13], 0x80);
    EXPECT_EQ(page[14], 0x03);  // flag bit 3 keeps the option's bit 0
    // The strategy ran first: its read and its block came before the page.
    const auto cdbs = scanner->Commands();
    // Guards the indexing from the end: the page is the last command, the parameter block 0xDC
    // comes before it and the firmware read 0xD7 before that.
    ASSERT_GE(cdbs.size(), 3u);
    EXPECT_EQ(cdbs[cdbs.size() - 3][0], 0xD7);
    EXPECT_EQ(cdbs[cdbs.size() - 2][0], 0xDC);
  }
  EXPECT_EQ(State().calibratedNormal, 1u);
  EXPECT_EQ(State().calibratedHigh, 1u);
  // The 5000-dpi models' one class.
  State().singleResolution = 1;
  // The loop has already marked both classes, so no calibration is due and bit 3 goes out as
  // passed.
  ASSERT_EQ(ModeSelect(7200), 1);
  EXPECT_EQ(scanner->LastDataOut(0x15)[9] & 0x08, 0x08);
}

TEST_F(ScanSetupTest, OptionBitAndMultiExposureMode) {
  auto scanner = Open("zm41qk-49");
  // Marks the class as calibrated, so that the first-scan handling does not touch the flags.
  State().calibratedNormal = 1;
  ASSERT_EQ(ModeSelect(3600, 0x00, 2, 0x03), 1);
  // With flag bit 3 clear the option loses its bit 0, so 0x03 becomes 0x02. The single-frame
  // holder mode below keeps that bit even then.
  EXPECT_EQ(scanner->LastDataOut(0x15)[14], 0x02);
  State().singleFrameHolderMode = 1;
  ASSERT_EQ(ModeSelect(3600, 0x00, 2, 0x03), 1);
  EXPECT_EQ(scanner->LastDataOut(0x15)[14], 0x03);
  // The multi-exposure flag adds 4 to the mode, unless all six bracket values are 0.
  State().multiExposure = 1;
  ASSERT_EQ(ModeSelect(3600, 0x08, 2), 1);
  EXPECT_EQ(scanner->LastDataOut(0x15)[10], 2);
  // With all bracket values 0 the request clears the flag itself, which is why it has to be set
  // again for the next call.
  EXPECT_EQ(State().multiExposure, 0u);
  State().multiExposure = 1;
  // One non-zero bracket value out of six is enough: the mode goes out as 2 + 4 = 6.
  device->m_ExposureSet[3] = 150;
  ASSERT_EQ(ModeSelect(3600, 0x08, 2), 1);
  EXPECT_EQ(scanner->LastDataOut(0x15)[10], 6);
}

TEST_F(ScanSetupTest, DumpSuppressedWithoutCalibration) {
  auto scanner = Open("zm41qk-49");
  // Without this the first scan would count as calibration due, and the strategy's report would be
  // logged despite the clear flag bit.
  State().calibratedNormal = 1;
  const auto folder =
      std::filesystem::temp_directory_path() / ("zm41qk_suppress_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ASSERT_EQ(device->SetLogFolder(folder.string().c_str()), 1);
  ASSERT_EQ(zm41qk::__SetScanFrame(*device, 0.0f, 0.0f, 1.0f, 1.0f, 0), 1);
  // Flag bit 3 clear and no calibration due: the strategy's report stays out.
  ASSERT_EQ(ModeSelect(3600, 0x00), 1);
  EXPECT_EQ(ReadLog().find("=====ScanStratagy DATA====="), std::string::npos);
  // The suppression lasts for one request. Were it left set, the next call's report would be lost
  // as well.
  EXPECT_EQ(State().dumpSuppress, 0u);
  ASSERT_EQ(ModeSelect(3600, 0x08), 1);
  const std::string log = ReadLog();
  EXPECT_NE(log.find("=====ScanStratagy DATA=====\n"), std::string::npos);
  EXPECT_NE(log.find("F/W Calibration Status"), std::string::npos);
  EXPECT_NE(log.find("before : Transfer Time = "), std::string::npos);
  std::filesystem::remove_all(folder);
}

// ---------------------------------------------------------------------------------------
// Scan parameter block.

class ParameterBlockTest : public ScanSetupTest,
                           public ::testing::WithParamInterface<std::pair<const char *, int>> {};

// Calls the strategy directly, without a frame or a mode page before it. The block is 23 bytes on
// one model and 29 on the other two, and byte 4 of the command must agree with the data sent.
TEST_P(ParameterBlockTest, LengthByModel) {
  const auto [profile, length] = GetParam();
  auto scanner = Open(profile);
  ASSERT_EQ(zm41qk::__ScanStratagy(*device), 1);
  EXPECT_EQ(CommandsOf(*scanner, 0xDC).back(), (sim::Cdb{0xDC, 0, 0, 0, static_cast<uint8_t>(length), 0}));
  const auto block = scanner->LastDataOut(0xDC);
  ASSERT_EQ(block.size(), static_cast<size_t>(length));
  EXPECT_EQ(block[15], 7);  // the simulated firmware's lamp setting
  // Bytes 0 to 5 hold one 16-bit time per channel and bytes 12 to 14 one sensor index per channel,
  // at most 63.
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_LE(block[12 + ch], 63);
    EXPECT_GE(U16(block, 2 * ch), 4100);  // never below the firmware's minimum time
  }
}

INSTANTIATE_TEST_SUITE_P(Models, ParameterBlockTest,
                         ::testing::Values(std::make_pair("zm41qk-44", 23), std::make_pair("zm41qk-49", 29),
                                           std::make_pair("zm41qk-91", 29)));

TEST_F(ScanSetupTest, SimulatedFirmwareTimesMakeTheSearchAndInsertsWork) {
  // A 1.4-inch line at 3600 dpi in 16-bit RGB from the sensor's start index 63: every
  // channel walks down to the minimum time, and at the default transfer rate the line
  // needs inserts to let the transfer keep up.
  auto scanner = Open("zm41qk-49");
  // The frame goes first because the line's width depends on it: 1.4 inches is 10080 of the 10800
  // optical pixels, so nothing is clamped.
  ASSERT_EQ(zm41qk::__SetScanFrame(*device, 0.0f, 0.0f, 1.4f, 1.0f, 0), 1);
  ASSERT_EQ(ModeSelect(3600), 1);
  const auto block = scanner->LastDataOut(0xDC);
  ASSERT_EQ(block.size(), 29u);
  for (int ch = 0; ch < 3; ++ch) {
    // Strictly below 63 proves that the search moved off its start index; the test by model
    // accepts 63 as well.
    EXPECT_LT(block[12 + ch], 63) << ch;
    EXPECT_GE(U16(block, 2 * ch), 4100) << ch;
  }
  // Byte 16 carries the inserts. A value above 1 shows that the line was lengthened for the
  // transfer.
  EXPECT_GT(block[16], 1);
  EXPECT_LT(block[16], 56);
}

// With brackets the block grows from 29 to 53 bytes: three 32-bit high times at offset 29, then
// three low times at 41. Each time is the bracket's percentage of the channel's full time.
TEST_F(ScanSetupTest, BracketBlocks) {
  struct Case {
    const char *name;
    uint16_t set[6];  // low R, G, B, high R, G, B
    uint8_t count;
    uint32_t singleBracket;
  };
  const Case cases[] = {
      {"highOnly", {0, 0, 0, 150, 150, 150}, 2, 1}, {"lowOnly", {50, 50, 50, 0, 0, 0}, 2, 0},
      {"both", {50, 60, 70, 150, 160, 170}, 3, 0},  {"lowBelowMinimum", {50, 10, 70, 150, 150, 150}, 3, 0},
      {"none", {0, 0, 0, 0, 0, 0}, 2, 1},
  };
  auto scanner = Open("zm41qk-91");
  for (const Case &c : cases) {
    // Set again for every case, because the request changes these flags and one case's result
    // would leak into the next.
    State().multiExposure = 1;
    State().singleBracket = 0;
    std::copy(c.set, c.set + 6, device->m_ExposureSet);
    // Green was timed at 50 % balance, so its 6000 counts as 12000 at full balance before the
    // bracket percentage is applied.
    device->m_Balance[1] = 50;  // the times are taken back to 100 %
    zm41qk::ScanParameterBlock b = {};
    b.itLow[0] = 6000;
    b.itLow[1] = 6000;
    // Blue's time is split over two 16-bit words: 2 + 1 * 65536 = 65538. It shows that the high
    // word is not dropped.
    b.itLow[2] = 2;
    b.itHigh[2] = 1;  // 65538
    // The strategy is not run here, so the floor for the low times has to be given by hand.
    State().minTime = 4100;
    ASSERT_EQ(zm41qk::__SetScanParameter(*device, &b), 1) << c.name;
    EXPECT_EQ(CommandsOf(*scanner, 0xDC).back(), (sim::Cdb{0xDC, 0, 0, 0, 0x35, 0})) << c.name;
    const auto sent = scanner->LastDataOut(0xDC);
    ASSERT_EQ(sent.size(), 53u);
    const uint32_t full[3] = {6000, 12000, 65538};
    // The high bracket alone sends no low times, so the scanner streams two exposures.
    const bool highOnly =
        c.set[0] == 0 && c.set[1] == 0 && c.set[2] == 0 && c.set[3] + c.set[4] + c.set[5] != 0;
    for (int ch = 0; ch < 3; ++ch) {
      // High times have no floor: 150 % of 6000 is 9000 and of 65538 is 98307, which needs the
      // 32-bit field, while 0 % is sent as 0.
      EXPECT_EQ(U32(sent, 29 + 4 * ch), static_cast<uint32_t>(c.set[3 + ch] / 100.0 * full[ch])) << c.name;
      // Low times are raised to the minimum: 10 % of green's 12000 is 1200 and goes out as 4100.
      // With all six values 0 the low times are also 4100, since the zeros apply to a high bracket
      // alone.
      EXPECT_EQ(U32(sent, 41 + 4 * ch),
                highOnly ? 0u : std::max<uint32_t>(4100, static_cast<uint32_t>(c.set[ch] / 100.0 * full[ch])))
          << c.name;
    }
    EXPECT_EQ(State().exposureCount, c.count) << c.name;
    EXPECT_EQ(State().singleBracket, c.singleBracket) << c.name;
  }
}

// The parameter block is sent before the mode page, so a refusal there stops the request, returns
// 0 and leaves the page unsent.
TEST_F(ScanSetupTest, RefusedParameterBlockShowsTheMessageAndSendsNoPage) {
  auto scanner = Open("zm41qk-49");
  scanner->InjectFault(Fault(Kind::CheckCondition, 0xDC));
  // Has to exist before the request, as it collects the message boxes shown while it is in scope.
  tavro::msgbox::Recorder boxes;
  EXPECT_EQ(ModeSelect(3600), 0);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "Your firmware is old , please download new firmware and update it .");
  EXPECT_TRUE(CommandsOf(*scanner, 0x15).empty());
  // A scan without calibration suppressed the dumps for the strategy only.
  State().calibratedNormal = 1;
  scanner->InjectFault(Fault(Kind::CheckCondition, 0xDC));
  EXPECT_EQ(ModeSelect(3600, 0x00), 0);
  // The suppression is lifted on the failing path too; otherwise later requests would log no
  // report.
  EXPECT_EQ(State().dumpSuppress, 0u);
}

// The firmware read is the first step of the strategy. When it fails nothing further is sent and,
// unlike with a refused block, the user sees no message.
TEST_F(ScanSetupTest, FailedFirmwareReadEndsQuietly) {
  auto scanner = Open("zm41qk-49");
  scanner->InjectFault(Fault(Kind::CheckCondition, 0xD7));
  tavro::msgbox::Recorder boxes;
  EXPECT_EQ(ModeSelect(3600), 0);
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_TRUE(CommandsOf(*scanner, 0xDC).empty());
  EXPECT_TRUE(CommandsOf(*scanner, 0x15).empty());
}

// The constant is the balance as a fraction: 80 % gives 0.8. Any channel at full balance stays at
// 1, and putting red back to 100 withdraws the calibration request at the next run.
TEST_F(ScanSetupTest, ConstantBelowOneMarksCalibrationDue) {
  auto scanner = Open("zm41qk-49");
  device->m_Balance[0] = 80;  // second triple 100: balance 80
  ASSERT_EQ(zm41qk::__ScanStratagy(*device), 1);
  EXPECT_FLOAT_EQ(State().constant[0], 0.8f);
  EXPECT_EQ(State().calibrationDue, 1u);
  EXPECT_EQ(State().calibrationDueEngine, 1u);
  device->m_Balance[0] = 100;
  ASSERT_EQ(zm41qk::__ScanStratagy(*device), 1);
  EXPECT_EQ(State().calibrationDue, 0u);
}

// ---------------------------------------------------------------------------------------
// Image information.

struct InfoCase {
  const char *name;
  uint16_t dpi;
  // A highHeight of 0 means that the case does not check that member.
  uint16_t width, height, highHeight;
};
void PrintTo(const InfoCase &c, std::ostream *os) {
  *os << c.name;
}

class ImageInfoTest : public ScanSetupTest, public ::testing::WithParamInterface<InfoCase> {};

// The scanner works out the size from the frame and the page, so both have to be sent before the
// read. Half an inch is 1800 lines at 3600 dpi, and 3600 - 4 = 3596 lines at 7200.
TEST_P(ImageInfoTest, FromFrameAndPage) {
  const InfoCase &c = GetParam();
  auto scanner = Open("zm41qk-49");
  // Starts both indices at a non-zero value, so that the reset to 0 further down can be seen.
  State().keepCountIndex = State().keepCopyIndex = 9;
  ASSERT_EQ(zm41qk::__SetScanFrame(*device, 0.0f, 0.0f, 1.0f, 0.5f, 0), 1);
  ASSERT_EQ(ModeSelect(c.dpi), 1);
  ASSERT_EQ(zm41qk::__GetScanImageInfo(*device, 1), 1);
  EXPECT_EQ(CommandsOf(*scanner, 0x0F).back(), (sim::Cdb{0x0F, 0, 0, 0, 0x12, 0}));
  const zm41qk::DeviceState &st = State();
  EXPECT_EQ(st.scanImageWidth, c.width);
  EXPECT_EQ(st.scanImageHeight, c.height);
  if (c.highHeight) {
    EXPECT_EQ(st.highResHeight, c.highHeight);
  }
  EXPECT_EQ(st.linesPerBlock, 1u);
  EXPECT_EQ(st.calibrationSkipMask, 0xFF);
  // The high-resolution line removal starts its walk again.
  EXPECT_EQ(st.keepCountIndex, 0u);
  EXPECT_EQ(st.keepCopyIndex, 0u);
  for (int ch = 0; ch < 4; ++ch) {
    // The tables get one entry per image pixel for each of the four channels, with every checked
    // byte preset to 1.
    ASSERT_EQ(st.scanTables.gain[ch].size(), c.width);
    ASSERT_EQ(st.scanTables.dark[ch].size(), c.width);
    EXPECT_EQ(st.scanTables.dark[ch][0], 0x0101);
    uint32_t bits;
    // Copies the bit pattern of the last gain entry, since a conversion to an integer would lose
    // it.
    std::memcpy(&bits, &st.scanTables.gain[ch][c.width - 1], 4);
    EXPECT_EQ(bits, 0x01010101u);
  }
}

// One inch across and half an inch along on zm41qk-49 (7200 dpi optical); above 3600 dpi
// both heights lose 4 lines.
INSTANTIATE_TEST_SUITE_P(Classes, ImageInfoTest,
                         ::testing::Values(InfoCase{"normal", 3600, 3600, 1800, 0},
                                           InfoCase{"high", 7200, 7200, 3596, 3596}));

// Tries the widths just outside the valid range of 1 to 10800. The request must fail before it
// stores a size or sizes a table.
TEST_F(ScanSetupTest, ImageWidthOutsideTheSensorFailsWithNothingAllocated) {
  auto scanner = Open("zm41qk-49");
  for (uint16_t width : {uint16_t(0), uint16_t(10801)}) {
    // Replaces the scanner's answer with an 18-byte one carrying the width low byte first: 10801
    // is 0x2A31, sent as 0x31, 0x2A.
    scanner->SetCommandHandler(0x0F, [width](const sim::Cdb &) {
      sim::ScsiAnswer a;
      a.direction = sim::ScsiAnswer::Direction::In;
      a.dataIn.assign(18, 0);
      a.dataIn[0] = static_cast<uint8_t>(width);
      a.dataIn[1] = static_cast<uint8_t>(width >> 8);
      // The height is a usable 100, so the width alone causes the failure.
      a.dataIn[2] = 100;
      return a;
    });
    EXPECT_EQ(zm41qk::__GetScanImageInfo(*device, 0), 0) << width;
    EXPECT_EQ(State().scanImageWidth, 0);
    EXPECT_EQ(State().scanImageHeight, 0);
    for (int ch = 0; ch < 4; ++ch) EXPECT_TRUE(State().scanTables.gain[ch].empty()) << width;
    EXPECT_NE(State().calibrationSkipMask, 0xFF);
  }
}

// Time is read from the simulated clock. A focus scan waits 6000 ms before its image information,
// and new DRAM skips that; the 100 ms of slack covers the commands themselves.
TEST_F(ScanSetupTest, FocusScanWaitsUnlessNewDram) {
  auto scanner = Open("zm41qk-49");
  ASSERT_EQ(zm41qk::__SetScanFrame(*device, 0.0f, 0.0f, 1.0f, 0.1f, 0), 1);
  ASSERT_EQ(ModeSelect(3600), 1);
  State().focusScan = 1;
  for (uint8_t dram : {uint8_t(0), uint8_t(1)}) {
    State().newDram = dram;
    const uint64_t before = tavro::clock::SimulatedTimeUs();
    ASSERT_EQ(zm41qk::__GetScanImageInfo(*device, 0), 1);
    const uint64_t ms = (tavro::clock::SimulatedTimeUs() - before) / 1000;
    if (dram) {
      EXPECT_LT(ms, 100u);
    } else {
      EXPECT_GE(ms, 6000u);
      EXPECT_LT(ms, 6100u);
    }
  }
}

// This overload returns its results through pointers and leaves the device state as it was. One
// inch by half an inch at 2500 dpi gives 2500 by 1250.
TEST_F(ScanSetupTest, ImageInformation5000FormTouchesNoMember) {
  auto scanner = Open("zm41qk-91");
  ASSERT_EQ(zm41qk::__SetScanFrame(*device, 0.0f, 0.0f, 1.0f, 0.5f, 0), 1);
  State().singleResolution = 1;
  ASSERT_EQ(ModeSelect(2500), 1);
  const size_t before = scanner->Commands().size();
  uint16_t w = 0, h = 0, word = 0;
  uint32_t count = 0;
  ASSERT_EQ(zm41qk::__GetScanImageInfo(*device, &w, &h, &word, &count), 1);
  EXPECT_EQ(w, 2500);
  EXPECT_EQ(h, 1250);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(State().scanImageWidth, 0);
  const auto all = scanner->Commands();
  // The information read is followed by two all-zero command blocks, which in SCSI are Test Unit
  // Ready.
  ASSERT_EQ(all.size() - before, 3u);
  EXPECT_EQ(all[before + 1], (sim::Cdb{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(all[before + 2], (sim::Cdb{0, 0, 0, 0, 0, 0}));
  scanner->InjectFault(Fault(Kind::CheckCondition, 0x0F));
  EXPECT_EQ(zm41qk::__GetScanImageInfo(*device, &w, &h, &word, &count), 0);
  // The width and height still held 2500 and 1250 from the first call, so a failed read has to
  // clear the outputs rather than leave them.
  EXPECT_EQ(w | h | word, 0);
  EXPECT_EQ(count, 0u);
}

// ---------------------------------------------------------------------------------------
// Control bit list.

TEST_F(ScanSetupTest, ControlBitListStandardForm) {
  auto scanner = Open("zm41qk-49");
  // The length travels high byte first in the command block, unlike the words in the data: 300 is
  // 0x012C, sent as 0x01, 0x2C.
  State().calPixels = 300;
  // The filler is neither 0 nor 1, so an entry that was not written cannot pass for a result.
  std::vector<uint8_t> mask(300, 0xAA);
  tavro::msgbox::Recorder boxes;
  uint64_t before = tavro::clock::SimulatedTimeUs();
  ASSERT_EQ(zm41qk::__GetControlBitList(*device, mask.data()), 1);
  uint64_t ms = (tavro::clock::SimulatedTimeUs() - before) / 1000;
  EXPECT_GE(ms, 2000u);
  EXPECT_LT(ms, 2100u);
  EXPECT_EQ(CommandsOf(*scanner, 0x18).back(), (sim::Cdb{0x18, 0, 0, 0x01, 0x2C, 0}));
  const uint32_t unused = scanner->Model().unusedPixels;
  // Pixels at the unused edge are marked 1; the first one inside the used range is 0.
  EXPECT_EQ(mask[0], 1);
  EXPECT_EQ(mask[unused], 0);
  EXPECT_EQ(boxes.Count(), 0u);
  // The focus strip does not wait; a failed read shows the message.
  State().focusScan = 1;
  scanner->InjectFault(Fault(Kind::CheckCondition, 0x18));
  before = tavro::clock::SimulatedTimeUs();
  EXPECT_EQ(zm41qk::__GetControlBitList(*device, mask.data()), 0);
  EXPECT_LT((tavro::clock::SimulatedTimeUs() - before) / 1000, 100u);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "GetControlBitList Command Error .");
}

TEST_F(ScanSetupTest, ControlBitList5000FormCountsZeros) {
  auto scanner = Open("zm41qk-91");
  const uint32_t p = scanner->CalibrationPixels(), unused = scanner->Model().unusedPixels;
  std::vector<uint8_t> list(p, 0xAA);
  uint16_t count = 0;
  tavro::msgbox::Recorder boxes;
  // The first call waits 3500 ms and the second 1500 ms, so the order of this list is part of the
  // check.
  const uint32_t waits[] = {500 + 3000, 500 + 1000};
  for (uint32_t wait : waits) {
    const uint64_t before = tavro::clock::SimulatedTimeUs();
    ASSERT_EQ(
        zm41qk::__GetControlBitList(*device, list.data(), static_cast<uint16_t>(p), &count, 1.0f, 1.0f, 1.0f),
        1);
    const uint64_t ms = (tavro::clock::SimulatedTimeUs() - before) / 1000;
    EXPECT_GE(ms, wait);
    EXPECT_LT(ms, wait + 100);
    // The count covers the zero entries, which are the used pixels: the full line less the unused
    // ones at both ends.
    EXPECT_EQ(count, p - 2 * unused);
  }
  scanner->InjectFault(Fault(Kind::CheckCondition, 0x18));
  // A failed read in this form leaves the caller's count alone and shows no message, whereas the
  // standard form does show one.
  count = 7;
  EXPECT_EQ(
      zm41qk::__GetControlBitList(*device, list.data(), static_cast<uint16_t>(p), &count, 1.0f, 1.0f, 1.0f),
      0);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(boxes.Count(), 0u);
}

}  // namespace
}  // namespace zm41qk_test
