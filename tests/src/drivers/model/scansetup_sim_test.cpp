// The scan set-up sequence: the calibration geometry, the frame conversion with its
// holder clamps and mirroring, the mode page rules, the control bits handed to the
// transport, the image information, and commands 1002 and 1019; checked in the command
// trace and the bytes the scanner received.
#include <fstream>
#include <sstream>

#include "device_fixture.h"
#include "msgbox.h"
#include "transporttables.h"

namespace device_test {
namespace {

using Kind = ScsiFault::Kind;
using Bytes = std::vector<uint8_t>;
using sim::FilmHolder;

// Two bytes, low byte first: 0x10, 0x02 gives 0x0210. There is no length to check against, so p
// must point at two readable bytes.
uint16_t U16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// The same low-byte-first read at an offset of a captured record. Indexing is unchecked, so o + 1
// has to lie inside b; callers assert the record size before they read.
uint16_t U16(const Bytes &b, size_t o) {
  return static_cast<uint16_t>(b[o] | b[o + 1] << 8);
}

class ScanSetupTest : public DeviceTest {
 protected:
  // Opens the simulated scanner and notes how many commands the opening itself issued, so that
  // Since(*scanner, before) returns just what the test caused. A test that does more set-up
  // traffic has to take the count again.
  void OpenModel(uint16_t code, uint16_t dpi = 3600) {
    scanner = Open(code, dpi);
    before = scanner->Commands().size();
  }
  uint16_t Inq(int offset) const { return U16(device->m_InquiryData + offset); }
  std::shared_ptr<sim::OlderLineScanner> scanner;
  size_t before = 0;
};

// Runs the same query twice: first against the simulated scanner's own answer, then against a
// hand-built one in which the requested type has no entry. The first pass also fixes the exchange:
// a 6-byte request goes out with 0x0A before the 128 bytes are fetched with 0x08.
TEST_F(ScanSetupTest, CalibrationInfoTakesTheEntryOfTheType) {
  OpenModel('A');
  uint16_t lines = 0, pixels = 0, info = 0;
  ASSERT_EQ(device->__GetCalibrationInfo(0, &lines, &pixels, &info), 1);
  EXPECT_EQ(lines, 20);
  EXPECT_EQ(pixels, scanner->CalibrationPixels());
  EXPECT_EQ(info, 16);
  EXPECT_EQ(Since(*scanner, before), (std::vector<Cdb>{{0x0A, 0, 0, 0, 6, 0}, {0x08, 0, 0, 0, 128, 0}}));

  // No entry of type 3: the bytes just behind the eighth entry.
  scanner->SetCommandHandler(0x08, [](const Cdb &) {
    sim::ScsiAnswer a;
    a.direction = sim::ScsiAnswer::Direction::In;
    // All entries are zero, so none carries type 3 and the lookup has to run through to its
    // fallback.
    a.dataIn.assign(128, 0);
    // Laid out like an entry: byte 1 is the info value (14), byte 3 the line count (33), and bytes
    // 4 and 5 the pixel count, low byte first (0x0210). Byte 0 holds 9, not the requested 3, so
    // the values are taken without a type match.
    const uint8_t fallback[6] = {9, 14, 0, 33, 0x10, 0x02};
    std::copy(fallback, fallback + 6, a.dataIn.begin() + 56);
    return a;
  });
  ASSERT_EQ(device->__GetCalibrationInfo(3, &lines, &pixels, &info), 1);
  EXPECT_EQ(lines, 33);
  EXPECT_EQ(pixels, 0x0210);
  EXPECT_EQ(info, 14);
}

// Commands 1002 and 1019: the geometry into the object and the shading format.
TEST_F(ScanSetupTest, ReadCalibrationInfoChoosesTheShadingFormat) {
  OpenModel('A');
  // Both formats in turn, 1 before 0, so the second pass has to overwrite the global the first one
  // left behind.
  for (int wide : {1, 0}) {
    const size_t from = scanner->Commands().size();
    // Cleared in each pass so that a count left over from the previous read cannot satisfy the
    // check below.
    device->m_CalPixels = 0;
    ASSERT_EQ(device->ReadCalibrationInfo(wide), 1);
    EXPECT_EQ(device->m_CalPixels, scanner->CalibrationPixels());
    EXPECT_EQ(zk58::shadingDataWide, uint32_t(wide));
    // The format command comes after the geometry read, with the choice in byte 4 of the command.
    EXPECT_EQ(Since(*scanner, from).back(), (Cdb{0xE1, 0, 0, 0, static_cast<uint8_t>(wide), 0}));
  }
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0x08, 1, 5, 0x24, 0});
  // Preset to the opposite of the requested format: if the geometry read fails, the global must
  // still be 1, which shows that the format is switched only after a successful read.
  zk58::shadingDataWide = 1;
  EXPECT_EQ(device->ReadCalibrationInfo(0), 0);
  EXPECT_EQ(zk58::shadingDataWide, 1u);
}

// ---------------------------------------------------------------------------------------
// The frame.

struct FrameCase {
  const char *name;
  uint16_t model;
  FilmHolder holder;  // 120-film scanners: the holder the status shows
  uint32_t largeArea, mirror, raw, fixedBalance, reverse;
  // In inches. The conversion multiplies by the units per inch of the opened model, so 0.5 is 1800
  // on a 3600 scanner and 1600 on a 3200 one.
  float left, top, right, bottom;
  // Expected in frame units, by inquiry offsets where they are limits: the values sent
  // and the unmirrored ones kept.
  std::function<std::array<uint32_t, 4>(const uint8_t *inq)> sent, kept;
  // Expected holder flag after the call. It is preset to 1, so a 0 here means the call itself
  // cleared it.
  uint32_t holder120;
};

// GoogleTest prints a parameter through this operator; without it a failing case would be shown as
// raw bytes.
std::ostream &operator<<(std::ostream &os, const FrameCase &c) {
  return os << c.name;
}

class Frame : public ScanSetupTest, public ::testing::WithParamInterface<FrameCase> {};

// Each case checks four views of one conversion: the output arguments, the frame kept in the
// object, the record the scanner received and the holder flag. The outputs and the record must
// agree with each other, while the kept frame may differ from them when mirroring is on.
TEST_P(Frame, ConvertedClampedMirroredAndSent) {
  const FrameCase &c = GetParam();
  OpenModel(c.model, tavro::models::OpticalDpi(c.model));
  if (tavro::models::Is120Film(c.model)) scanner->SetHolder(c.holder);
  device->m_bLargeArea = c.largeArea;
  device->m_bMirrorFrame = c.mirror;
  device->m_bRawMode = c.raw;
  device->m_bFixedBalance = c.fixedBalance;
  zk58::holder120 = 1;
  // Taken again after the holder and the flags are set, so that front() below is the first command
  // of __SetScanFrame.
  before = scanner->Commands().size();
  uint16_t out[4] = {};
  ASSERT_EQ(
      device->__SetScanFrame(c.left, c.top, c.right, c.bottom, &out[0], &out[1], &out[2], &out[3], c.reverse),
      1);
  // The limits are read from the inquiry data of the opened object, so the expectations follow the
  // simulated model instead of repeating its sizes here.
  const std::array<uint32_t, 4> sent = c.sent(device->m_InquiryData), kept = c.kept(device->m_InquiryData);
  EXPECT_EQ((std::array<uint32_t, 4>{out[0], out[1], out[2], out[3]}), sent);
  EXPECT_EQ((std::array<uint32_t, 4>{device->m_FrameLeft, device->m_FrameTop, device->m_FrameRight,
                                     device->m_FrameBottom}),
            kept);
  const Bytes record = scanner->LastDataOut(0x0A);
  ASSERT_EQ(record.size(), 14u);
  // The 10 in bytes 2 and 3 counts what follows the first four bytes: two more fixed bytes and
  // four 16-bit edges, 14 bytes in total. The edges then stand in the order left, top, right,
  // bottom.
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 6), (Bytes{0x12, 0, 10, 0, 0x80, 0}));
  EXPECT_EQ((std::array<uint32_t, 4>{U16(record, 6), U16(record, 8), U16(record, 10), U16(record, 12)}),
            sent);
  EXPECT_EQ(zk58::holder120, c.holder120);
  const bool statusRead = tavro::models::Is120Film(c.model);
  // On a 120-film scanner the holder decides which limits apply, so its status has to be read
  // before the frame is clamped and sent. A 135 scanner needs no such read and starts with the
  // record.
  EXPECT_EQ(Since(*scanner, before).front()[0], statusRead ? 0xDD : 0x0A);
}

// Gives a constant expectation the same signature as the ones computed from inquiry data. The
// array is captured by value because the function runs long after this call has returned.
auto Fixed(std::array<uint32_t, 4> v) {
  return [v](const uint8_t *) { return v; };
}
uint32_t InqU16(const uint8_t *inq, int o) {
  return static_cast<uint32_t>(inq[o] | inq[o + 1] << 8);
}

INSTANTIATE_TEST_SUITE_P(
    ScanSetup, Frame,
    ::testing::Values(
        // 3600 units per inch: 0.5 to 1.0 inch across, 1 to 2 inches along.
        FrameCase{"Plain135", 'A', FilmHolder::Strip135, 0, 0, 0, 0, 0, 0.5f, 1.0f, 1.0f, 2.0f,
                  Fixed({1800, 3600, 3600, 7200}), Fixed({1800, 3600, 3600, 7200}), 1},
        // Mirrored against the width of inquiry byte 40 (5400): the kept frame is unmirrored.
        FrameCase{"Mirrored135", 'A', FilmHolder::Strip135, 0, 1, 0, 0, 0, 0.5f, 1.0f, 1.0f, 2.0f,
                  Fixed({5400 - 3600, 3600, 5400 - 1800, 7200}), Fixed({1800, 3600, 3600, 7200}), 1},
        // Reverse on a 135 scanner: measured from the far end of the length at byte 42.
        FrameCase{"Reverse135", 'A', FilmHolder::Strip135, 0, 0, 0, 0, 1, 0.5f, 1.0f, 1.0f, 2.0f,
                  [](const uint8_t *inq) {
                    const uint32_t h = InqU16(inq, 42);
                    // The edges swap roles: the bottom at 7200 becomes the new top, h - 7200, and
                    // the top at 3600 becomes the new bottom, h - 3600, so top stays below bottom.
                    // Unlike mirroring, the reversal also shows in the kept frame.
                    return std::array<uint32_t, 4>{1800, h - 7200, 3600, h - 3600};
                  },
                  [](const uint8_t *inq) {
                    const uint32_t h = InqU16(inq, 42);
                    return std::array<uint32_t, 4>{1800, h - 7200, 3600, h - 3600};
                  },
                  1},
        // Clamped to the 135 limits at bytes 40 and 42.
        FrameCase{"Clamped135", 'A', FilmHolder::Strip135, 0, 0, 0, 0, 0, 0.0f, 0.0f, 5.0f, 20.0f,
                  [](const uint8_t *inq) {
                    // At 3600 units per inch the request is 18000 by 72000. The second value does
                    // not even fit the 16-bit outputs, so the limit has to act on the wider
                    // number.
                    return std::array<uint32_t, 4>{0, 0, InqU16(inq, 40), InqU16(inq, 42)};
                  },
                  [](const uint8_t *inq) {
                    return std::array<uint32_t, 4>{0, 0, InqU16(inq, 40), InqU16(inq, 42)};
                  },
                  1},
        // The raw fixed-balance pass takes 0.9375 inch off a bottom beyond it.
        FrameCase{"RawFixedBalanceTrim", 'A', FilmHolder::Strip135, 0, 0, 1, 1, 0, 0.0f, 0.0f, 1.0f, 2.0f,
                  Fixed({0, 0, 3600, 3825}), Fixed({0, 0, 3600, 3825}), 1},
        FrameCase{"RawFixedBalanceShortFrame", 'A', FilmHolder::Strip135, 0, 0, 1, 1, 0, 0.0f, 0.0f, 1.0f,
                  0.9f, Fixed({0, 0, 3600, 3240}), Fixed({0, 0, 3600, 3240}), 1},
        // 120-film scanner (3200 units per inch), reverse: from 0, the length of the frame.
        FrameCase{"Reverse120", '<', FilmHolder::Old120, 0, 0, 0, 0, 1, 0.5f, 1.0f, 1.0f, 2.0f,
                  Fixed({1600, 0, 3200, 3200}), Fixed({1600, 0, 3200, 3200}), 1},
        // The 135 holder in a 120-film scanner: clamped to bytes 108 and 110.
        FrameCase{"Holder135In120Scanner", '<', FilmHolder::Strip135, 0, 0, 0, 0, 0, 0.0f, 0.0f, 5.0f, 20.0f,
                  [](const uint8_t *inq) {
                    // The same 5 by 20 inch request is 16000 by 64000 at 3200 units per inch. With
                    // the 135 holder in, the smaller limits apply and the holder flag drops from 1
                    // to 0.
                    return std::array<uint32_t, 4>{0, 0, InqU16(inq, 108), InqU16(inq, 110)};
                  },
                  [](const uint8_t *inq) {
                    return std::array<uint32_t, 4>{0, 0, InqU16(inq, 108), InqU16(inq, 110)};
                  },
                  0},
        // The old 120 holder: bytes 40 and 42.
        FrameCase{"Old120Holder", '<', FilmHolder::Old120, 0, 0, 0, 0, 0, 0.0f, 0.0f, 5.0f, 20.0f,
                  [](const uint8_t *inq) {
                    return std::array<uint32_t, 4>{0, 0, InqU16(inq, 40), InqU16(inq, 42)};
                  },
                  [](const uint8_t *inq) {
                    return std::array<uint32_t, 4>{0, 0, InqU16(inq, 40), InqU16(inq, 42)};
                  },
                  1},
        // The new 120 holder: bytes 112 and 114, wider than byte 40. Mirrored, a right
        // edge beyond the width of byte 40 gives 0, not a wrapped value.
        FrameCase{"New120HolderMirrored", '<', FilmHolder::New120, 1, 1, 0, 0, 0, 0.0f, 0.0f, 5.0f, 20.0f,
                  [](const uint8_t *inq) {
                    // Mirroring subtracts from the width at byte 40, although the clamp used the
                    // wider one at byte 112. The left edge 0 becomes the sent right edge, the full
                    // width of byte 40, while the right edge would go below zero and is held at 0.
                    return std::array<uint32_t, 4>{0, 0, InqU16(inq, 40), InqU16(inq, 114)};
                  },
                  [](const uint8_t *inq) {
                    // The kept frame is the clamped one before mirroring, so it retains the full
                    // width of the new holder.
                    return std::array<uint32_t, 4>{0, 0, InqU16(inq, 112), InqU16(inq, 114)};
                  },
                  1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScanSetupTest, FrameIsLoggedWhileTheLogIsOn) {
  OpenModel('A');
  const std::filesystem::path folder = tavro::folders::LocalAppData() / "framelog";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(device->SetLogFolder((folder.string() + "/").c_str()), 1);
  // With mirroring on, the left and right edges would be taken from the far side and the 1800 and
  // 3600 looked for below would not hold.
  device->m_bMirrorFrame = 0;
  uint16_t o[4];
  ASSERT_EQ(device->__SetScanFrame(0.5f, 1.0f, 1.0f, 2.0f, &o[0], &o[1], &o[2], &o[3], 0), 1);
  std::ifstream in(device->m_LogPath);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(
      text.str().find("\n         Left      = 1800\n         Right     = 3600\n         Top       = 3600\n"
                      "         Bottom    = 7200\n\n"),
      std::string::npos);
  device->SetLogFolder(nullptr);
}

// ---------------------------------------------------------------------------------------
// The mode page.

struct PageCase {
  const char *name;
  uint16_t model;
  uint32_t raw, firstPending, calibrate, fixedBalance, irPass, modeBit3, override, largeArea;
  // The object keeps this byte from one select to the next, so each case states what the previous
  // scan left in it.
  uint8_t calibrationMode;  // byte 12 before the select
  uint8_t control9;
  uint8_t byte9, byte12;  // sent
  uint32_t quickStart;
};

std::ostream &operator<<(std::ostream &os, const PageCase &c) {
  return os << c.name;
}

class ModePage : public ScanSetupTest, public ::testing::WithParamInterface<PageCase> {};

// Compares the page as sent with the page left in the object. Some bits exist just for the
// transfer, so a case can expect different values in the two places.
TEST_P(ModePage, Bytes9And12) {
  const PageCase &c = GetParam();
  OpenModel(c.model);
  device->m_bRawMode = c.raw;
  device->m_bFixedBalance = c.fixedBalance;
  device->m_bIRPass = c.irPass;
  device->m_bModeBit3 = c.modeBit3;
  device->m_bLargeArea = c.largeArea;
  device->m_ModeSelectPage[12] = c.calibrationMode;
  zk58::firstImageInfoPending = c.firstPending;
  zk58::calibrateThisScan = c.calibrate;
  zk58::calibrationOverride = c.override;
  zk58::cacheCapable = 1;
  before = scanner->Commands().size();
  ASSERT_EQ(device->__SetModeSelect(2400, 0x80, 16, 4, c.control9, 0, 128, 0x20), 1);
  const Bytes page = scanner->LastDataOut(0x15);
  ASSERT_EQ(page.size(), 16u);
  // The resolution 2400 is 0x0960, sent low byte first as 0x60, 0x09. The next three arguments
  // follow unchanged in bytes 4 to 6.
  EXPECT_EQ(Bytes(page.begin(), page.begin() + 9), (Bytes{0x00, 0x0F, 0x60, 0x09, 0x80, 16, 4, 0x00, 0x01}));
  EXPECT_EQ(page[9], c.byte9);
  EXPECT_EQ(page[10], 0);
  EXPECT_EQ(page[12], c.byte12);
  EXPECT_EQ(page[13], 0x80);
  EXPECT_EQ(page[14], 0x20);
  EXPECT_EQ(zk58::quickStart, c.quickStart);
  // The calibration request holds for one scan: the select uses it up, also in the case that
  // started with it set.
  EXPECT_EQ(zk58::calibrateThisScan, 0u);
  // The strategy's record went first, the page after it; the page keeps the engine's
  // control byte and no quick-start bit.
  const std::vector<Cdb> sent = Since(*scanner, before);
  // Guards the index size() - 2 below, which would wrap around on a shorter trace.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2][0], 0xDC);
  EXPECT_EQ(sent.back(), (Cdb{0x15, 0, 0, 0, 16, 0}));
  // Quick start removes bit 0x08 from the stored byte for good: 8 becomes 0. The 0x08 added for
  // the new 120 holder is different: it goes to the scanner, but the stored byte remains the
  // requested 0.
  EXPECT_EQ(device->m_ModeSelectPage[9], c.quickStart ? (c.control9 & ~0x08) : c.control9);
  EXPECT_EQ(device->m_ModeSelectPage[12] & 0x08, 0);
}

// Where bit 0x01 is the point of a case, the start value holds its opposite: LaterScan goes from 2
// to 3, RawScan from 3 to 2. Bit 0x40 is tried both ways too, 2 to 0x43 and 0x42 to 0x03.
// InfraredOnF has fixed balance on, yet expects plain 0x01, because there the whole byte is
// replaced and no 0x40 is added.
INSTANTIATE_TEST_SUITE_P(ScanSetup, ModePage,
                         ::testing::Values(
                             // A later scan keeps the stored dark reference (bit 0x01).
                             PageCase{"LaterScan", 'A', 0, 0, 0, 0, 0, 0, 0, 0, 2, 8, 8, 0x03, 0},
                             PageCase{"RawScan", 'A', 1, 0, 0, 0, 0, 0, 0, 0, 3, 8, 8, 0x02, 0},
                             PageCase{"FirstScan", 'A', 0, 1, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0x02, 0},
                             PageCase{"CalibrateScan", 'A', 0, 0, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0x02, 0},
                             PageCase{"FixedBalance", 'A', 0, 0, 0, 1, 0, 0, 0, 0, 2, 8, 8, 0x43, 0},
                             PageCase{"NotFixedClears0x40", 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0x42, 8, 8, 0x03, 0},
                             PageCase{"Override", 'A', 0, 0, 0, 0, 0, 0, 1, 0, 3, 8, 8, 0x02, 0},
                             // An infrared pass on 'F': the byte becomes 1 (0 for a raw scan).
                             PageCase{"InfraredOnF", 'F', 0, 0, 0, 1, 1, 0, 0, 0, 2, 8, 8, 0x01, 0},
                             PageCase{"InfraredOnFRaw", 'F', 1, 0, 0, 0, 1, 0, 0, 0, 2, 8, 8, 0x00, 0},
                             PageCase{"InfraredOnA", 'A', 0, 0, 0, 0, 1, 0, 0, 0, 2, 8, 8, 0x03, 0},
                             // Quick start: bit 0x08 in byte 12 and none in byte 9 while sending.
                             PageCase{"QuickStart", 'A', 0, 0, 0, 0, 0, 1, 0, 0, 2, 8, 0, 0x0B, 1},
                             PageCase{"NoQuickStartOnFirstScan", 'A', 0, 1, 0, 0, 0, 1, 0, 0, 2, 8, 8, 0x02,
                                      0},
                             // The new 120 holder adds 0x08 to byte 9 (not on 'V').
                             PageCase{"New120Holder", '<', 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 8, 0x03, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Three selects on one object. The first turns 2 into 3, the second must leave 3 alone rather than
// toggle the bit, and the third, with a calibration requested, takes it back to 2.
TEST_F(ScanSetupTest, Bit0x01StaysSetBetweenScans) {
  OpenModel('A');
  // A pending first image would make these selects count as a first scan, which clears the bit.
  zk58::firstImageInfoPending = 0;
  device->m_ModeSelectPage[12] = 2;
  ASSERT_EQ(device->__SetModeSelect(1200, 0x80, 16, 4, 8, 0, 128, 0x20), 1);
  EXPECT_EQ(device->m_ModeSelectPage[12], 0x03);
  ASSERT_EQ(device->__SetModeSelect(1200, 0x80, 16, 4, 8, 0, 128, 0x20), 1);
  EXPECT_EQ(device->m_ModeSelectPage[12], 0x03);
  zk58::calibrateThisScan = 1;
  ASSERT_EQ(device->__SetModeSelect(1200, 0x80, 16, 4, 8, 0, 128, 0x20), 1);
  EXPECT_EQ(device->m_ModeSelectPage[12], 0x02);
}

TEST_F(ScanSetupTest, MultiExposureBitAndNoFactorsClearTheSwitch) {
  OpenModel('A');
  device->m_bMultiExposure = 1;
  const uint16_t set[6] = {50, 50, 50, 200, 200, 200};
  std::memcpy(device->m_ExposureSet, set, sizeof set);
  // The sixth argument supplies bit 0x01 of byte 10 and multi-exposure adds 0x04, giving 0x05. The
  // strategy record grows from 29 to 53 bytes, which is six more 32-bit times.
  ASSERT_EQ(device->__SetModeSelect(1200, 0x80, 16, 4, 8, 1, 128, 0x20), 1);
  EXPECT_EQ(scanner->LastDataOut(0x15)[10], 0x05);
  EXPECT_EQ(scanner->LastDataOut(0xDC).size(), 53u);
  // The switch is still on from the first select, but with all six factors zero there is nothing
  // to expose. The select then turns the switch off itself and falls back to the single-exposure
  // page and the 29-byte record.
  std::memset(device->m_ExposureSet, 0, sizeof set);
  ASSERT_EQ(device->__SetModeSelect(1200, 0x80, 16, 4, 8, 1, 128, 0x20), 1);
  EXPECT_EQ(device->m_bMultiExposure, 0u);
  EXPECT_EQ(scanner->LastDataOut(0x15)[10], 0x01);
  EXPECT_EQ(scanner->LastDataOut(0xDC).size(), 29u);
}

// A strategy whose record the scanner rejects: the user is told, no page is sent.
TEST_F(ScanSetupTest, RejectedStrategySendsNoPage) {
  for (uint32_t large : {0u, 1u}) {
    OpenModel(large ? '<' : 'A');
    // A new recorder for each pass, so the box counted for the 135 scanner is not carried into the
    // pass with the 120 holder.
    tavro::msgbox::Recorder boxes;
    device->m_bLargeArea = large;
    zk58::calibrateThisScan = 1;
    scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0xDC, 1, 5, 0x24, 0});
    EXPECT_EQ(device->__SetModeSelect(1200, 0x80, 16, 4, 8, 0, 128, 0x20), 0);
    for (const Cdb &c : Since(*scanner, before)) EXPECT_NE(c[0], 0x15);
    // Not with the new 120 holder in.
    EXPECT_EQ(boxes.Requests().size(), large ? 0u : 1u);
    if (!large) {
      EXPECT_EQ(boxes.Requests()[0].text,
                "Your firmware is old , please download new firmware and update it .");
    }
    // The calibration request is dropped on the failure path too, so the next scan does not
    // inherit it.
    EXPECT_EQ(zk58::calibrateThisScan, 0u);
    // The control byte is already in the object's page when the strategy runs, so it is there even
    // though the page was not sent.
    EXPECT_EQ(device->m_ModeSelectPage[9], 8);
    // The transport goes before the simulated device it talks to, and the device is removed so
    // that the next pass can open another model in its place.
    m_Aspiemu.reset();
    backend->Remove(0);
  }
}

// ---------------------------------------------------------------------------------------
// Control bits and image information.

TEST_F(ScanSetupTest, ControlBitsGoToTheTransportWithTheFactors) {
  OpenModel('A');
  const uint16_t p = static_cast<uint16_t>(scanner->CalibrationPixels());
  TransportTransferParams().hostProcessing = 1;
  std::vector<uint16_t> table(p);
  // Each entry encodes its own index, so a gain in the result shows which pixel it came from: 1024
  // can come only from pixel 24.
  for (uint16_t i = 0; i < p; ++i) table[i] = static_cast<uint16_t>(1000 + i);
  m_Aspiemu->LoadChannelTables1(table.data(), table.data(), table.data(), table.data(), p);
  device->m_ModeSelectPage[12] = 2;
  // Filled with a value that is neither 0 nor 1, so an entry the call did not write would stand
  // out in the checks below.
  std::vector<uint8_t> bits(p, 0xEE);
  uint16_t kept = 0;
  ASSERT_EQ(device->__GetControlBitList(bits.data(), p, &kept, 1.0f, 2.0f, 0.5f), 1);
  EXPECT_EQ(kept, scanner->KeptPixels());
  // The pixel count stands high byte first in the command, the reverse of the order used inside
  // the data records.
  EXPECT_EQ(Since(*scanner, before).back(), (Cdb{0x18, 0, 0, uint8_t(p >> 8), uint8_t(p), 0}));
  // 1 marks a pixel to drop and 0 one to keep. The first 24 are left out of the tables, so table
  // index 0 corresponds to pixel 24.
  EXPECT_EQ(bits[0], 1);
  EXPECT_EQ(bits[24], 0);
  const CorrectionTables &t = TransportTables();
  ASSERT_EQ(t.gains[0].size(), kept);
  EXPECT_EQ(t.gains[0][0], 1024);  // the first kept pixel (24) with factor 1
  // The same 1024 with the second factor, 2.0; the third channel has 0.5 and gives 512.
  EXPECT_EQ(t.gains[1][0], 2048);
  EXPECT_EQ(t.gains[2][0], 512);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(device->m_KeptDefectFlags[c].size(), kept);
  // The tables and the transfer parameters are shared by the whole process, so they are put back
  // for the tests that run later.
  TransportTables().Free();
  TransportTransferParams() = {};
}

TEST_F(ScanSetupTest, ImageInformationAndZerosAfterAFailure) {
  OpenModel('A');
  sim::ImageStreamSpec spec;
  spec.lineDistance = 4;
  scanner->SetImageStream(spec);
  uint16_t o[4];
  device->m_bMirrorFrame = 0;
  // 1.0 by 0.5 inch at 3600 units per inch gives 3600 by 1800, which the reported width and height
  // below are measured against.
  ASSERT_EQ(device->__SetScanFrame(0.0f, 0.0f, 1.0f, 0.5f, &o[0], &o[1], &o[2], &o[3], 0), 1);
  // The 7 makes sure that the 0 expected afterwards was really written.
  uint16_t width = 0, height = 0, v14 = 7;
  uint32_t distance = 0;
  zk58::firstImageInfoPending = 1;
  ASSERT_EQ(device->__GetScanImageInfo(&width, &height, &v14, &distance), 1);
  // A line cannot be wider than the pixels the scanner keeps, so the smaller of the two counts is
  // expected.
  EXPECT_EQ(width, std::min<uint32_t>(3600, scanner->KeptPixels()));
  EXPECT_EQ(height, 1800);
  EXPECT_EQ(v14, 0);
  EXPECT_EQ(distance, 9u);
  EXPECT_EQ(zk58::firstImageInfoPending, 0u);

  // Set again, since the successful call cleared it. The failing call must clear it as well, and
  // must overwrite the good values still in the four outputs with zeros.
  zk58::firstImageInfoPending = 1;
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0x0F, 1, 5, 0x24, 0});
  EXPECT_EQ(device->__GetScanImageInfo(&width, &height, &v14, &distance), 0);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(v14, 0);
  EXPECT_EQ(distance, 0u);
  EXPECT_EQ(zk58::firstImageInfoPending, 0u);
}

// The step names in the 120-film calibration log.
TEST_F(ScanSetupTest, StepsAreNamedInTheCalibrationLog) {
  OpenModel('<', 3200);
  // The empty text adds no line: the expected log below begins directly with the first calibration
  // step.
  device->WriteLog("", 1);
  uint16_t a, b, c;
  uint32_t d;
  // The results of these four calls are ignored on purpose; the test is about the order in which
  // they name their steps.
  device->__GetCalibrationInfo(0, &a, &b, &c);
  uint16_t o[4];
  device->__SetScanFrame(0.0f, 0.0f, 1.0f, 1.0f, &o[0], &o[1], &o[2], &o[3], 0);
  device->__SetModeSelect(1200, 0x80, 16, 4, 8, 0, 128, 0x20);
  device->__GetScanImageInfo(&a, &b, &c, &d);
  std::ifstream in(tavro::folders::LocalAppData() / "TavroScope5" / "120Cali.log");
  std::stringstream text;
  text << in.rdbuf();
  // The whole file is compared, so an added, lost or reordered step fails the test. The order also
  // shows the nesting: the strategy's own steps lie between the two unit-ready checks of the mode
  // select, before its page is written.
  EXPECT_EQ(text.str(),
            "__GetCalibrationInfo --- __WriteSCSICommand\n"
            "__GetCalibrationInfo --- __ReadSCSICommand-IN\n"
            "__GetCalibrationInfo --- __ReadSCSICommand-OUT\n"
            "__SetScanFrame -- __GetScannerStatus\n"
            "__SetScanFrame -- __WriteSCSICommand\n"
            "__SetModeSelect -- __TestUnitReady\n"
            "__SetModeSelect -- __ScanStratagy\n"
            "__ScanStratagy -- __GetCalibrationStatus\n"
            "__ScanStratagy -- __SetScanParameter\n"
            "__SetModeSelect -- __TestUnitReady\n"
            "__SetModeSelect -- __WriteSCSICommand\n"
            "__GetScanImageInfo --- __ReadSCSICommand-IN\n"
            "__GetScanImageInfo --- __ReadSCSICommand-OUT\n"
            "__GetScanImageInfo --- __TestUnitReady-IN\n"
            "__GetScanImageInfo --- __TestUnitReady-OUT\n");
}

}  // namespace
}  // namespace device_test
