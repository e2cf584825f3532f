// The ZM41QK calibration data and shading tables against the simulated scanners: the
// geometry table read (selector by model, the wait, the fallback entry, P by model and
// class, the tables allocated once), its 5000-dpi form, command 1002, the shading read of
// command 1005 with its split into pixels and a bad tag, and the table steps: bad pixels,
// gains, the pixel selection of a scan and the sensor lines it keeps.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "calibration.h"
#include "device_fixture.h"
#include "folders.h"
#include "scansetup.h"

namespace zm41qk_test {
namespace {

using zm41qk::State;

class CalibrationDataTest : public Zm41qkDeviceTest {
 protected:
  std::shared_ptr<sim::OlderLineScanner> Open(const std::string &profile,
                                              std::map<std::string, std::string> values = {}) {
    auto s = OpenModel(profile, std::move(values));
    for (uint16_t &b : device->m_Balance) b = 100;
    return s;
  }
  void SetDpi(uint16_t dpi) {
    device->m_ModeSelectPage[2] = static_cast<uint8_t>(dpi);
    device->m_ModeSelectPage[3] = static_cast<uint8_t>(dpi >> 8);
  }
};

struct GeometryCase {
  const char *name;
  const char *profile;
  uint16_t dpi;
  bool single;
  uint8_t selector;
  bool halved;
  bool high;
};
void PrintTo(const GeometryCase &c, std::ostream *os) {
  *os << c.name;
}

class GeometryTest : public CalibrationDataTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryTest, TableReadAndClassTables) {
  const GeometryCase &c = GetParam();
  auto scanner = Open(c.profile);
  State().singleResolution = c.single;
  SetDpi(c.dpi);
  const size_t before = scanner->Commands().size();
  const uint64_t t0 = tavro::clock::SimulatedTimeUs();
  ASSERT_EQ(zm41qk::__GetCalibrationInfo(*device, 0), 1);
  EXPECT_GE((tavro::clock::SimulatedTimeUs() - t0) / 1000, 500u);
  const auto all = scanner->Commands();
  ASSERT_EQ(all.size() - before, 2u);
  EXPECT_EQ(all[before], (sim::Cdb{0x0A, 0, 0, 0, 6, 0}));
  EXPECT_EQ(scanner->LastDataOut(0x0A), (std::vector<uint8_t>{0x95, 0, c.selector, 0, 0, 0}));
  EXPECT_EQ(all[before + 1], (sim::Cdb{0x08, 0, 0, 0, 0x80, 0}));
  const uint32_t p = scanner->CalibrationPixels();
  const zm41qk::DeviceState &st = State();
  EXPECT_EQ(st.calLines, scanner->Model().calibrationLines);
  EXPECT_EQ(st.calBitDepth, scanner->Model().calibrationInfo);
  EXPECT_EQ(st.calPixels, c.halved ? p / 2 : p);
  const zm41qk::CalibrationClass &cls = c.high ? st.highClass : st.normalClass;
  const zm41qk::CalibrationClass &other = c.high ? st.normalClass : st.highClass;
  EXPECT_EQ(cls.allocated, 1u);
  EXPECT_EQ(other.allocated, 0u);
  EXPECT_EQ(cls.pixelMask.size(), st.calPixels);
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(cls.gain[ch].size(), st.calPixels);
  const bool darkTables = c.high || std::string(c.profile) != "zm41qk-44";
  EXPECT_EQ(cls.dark[0].size(), darkTables ? st.calPixels : 0u);
  EXPECT_EQ(cls.lineMask.size(), c.high ? 64800u : 0u);
  // Allocated once: a second read asks nothing and sets P again.
  State().calPixels = 1;
  ASSERT_EQ(zm41qk::__GetCalibrationInfo(*device, 0), 1);
  EXPECT_EQ(scanner->Commands().size(), all.size());
  EXPECT_EQ(st.calPixels, c.halved ? p / 2 : p);
}

INSTANTIATE_TEST_SUITE_P(
    ByModelAndClass, GeometryTest,
    ::testing::Values(GeometryCase{"model49Normal", "zm41qk-49", 3600, false, 2, true, false},
                      GeometryCase{"model49High", "zm41qk-49", 7200, false, 2, false, true},
                      GeometryCase{"model44Normal", "zm41qk-44", 3600, false, 0, false, false},
                      GeometryCase{"model91Single", "zm41qk-91", 5000, true, 2, false, false}));

TEST_F(CalibrationDataTest, TableWithoutTheIdUsesTheBytesAt56) {
  auto scanner = Open("zm41qk-91");
  State().singleResolution = 1;
  scanner->SetCommandHandler(0x08, [](const sim::Cdb &) {
    sim::ScsiAnswer a;
    a.direction = sim::ScsiAnswer::Direction::In;
    a.dataIn.assign(128, 0);
    // Modes 1 to 8, none of them 0; mode 3 with a geometry of its own.
    for (int i = 0; i < 8; ++i) {
      const uint8_t entry[6] = {
          static_cast<uint8_t>(i + 1), 16, 0, static_cast<uint8_t>(i == 2 ? 30 : 20), 0x10, 0x05};
      std::copy(entry, entry + 6, a.dataIn.begin() + 8 + 6 * i);
    }
    const uint8_t fallback[6] = {9, 8, 0, 24, 0x00, 0x04};
    std::copy(fallback, fallback + 6, a.dataIn.begin() + 56);
    return a;
  });
  ASSERT_EQ(zm41qk::__GetCalibrationInfo(*device, 0), 1);
  EXPECT_EQ(State().calLines, 24);
  EXPECT_EQ(State().calPixels, 0x400);
  EXPECT_EQ(State().calBitDepth, 8);
  // The 5000-dpi form: selector 0, no wait, nothing allocated or changed.
  zm41qk::ResetState();
  const uint64_t t0 = tavro::clock::SimulatedTimeUs();
  uint16_t lines = 0, pixels = 0;
  uint8_t depth = 0;
  ASSERT_EQ(zm41qk::__GetCalibrationInfo(*device, 3, &lines, &pixels, &depth), 1);
  EXPECT_LT((tavro::clock::SimulatedTimeUs() - t0) / 1000, 100u);
  EXPECT_EQ(scanner->LastDataOut(0x0A), (std::vector<uint8_t>{0x95, 0, 0, 0, 0, 0}));
  EXPECT_EQ(lines, 30);
  EXPECT_EQ(pixels, 0x510);
  EXPECT_EQ(depth, 16);
  EXPECT_EQ(State().calPixels, 0);
  EXPECT_EQ(State().normalClass.allocated, 0u);
}

TEST_F(CalibrationDataTest, Command1002) {
  auto scanner = Open("zm41qk-49");
  SetDpi(3600);
  for (int flag : {0, 1}) {
    ASSERT_EQ(device->ReadCalibrationInfo(nullptr, flag), 1);
    EXPECT_EQ(CommandsOf(*scanner, 0xE1).back(), (sim::Cdb{0xE1, 0, 0, 0, static_cast<uint8_t>(flag), 0}));
  }
  zm41qk::ResetState();
  scanner->InjectFault(Fault(Kind::CheckCondition, 0x08));
  const size_t sent = CommandsOf(*scanner, 0xE1).size();
  EXPECT_EQ(device->ReadCalibrationInfo(nullptr, 0), 0);
  EXPECT_EQ(CommandsOf(*scanner, 0xE1).size(), sent);
}

std::string ErrorStatus() {
  std::ifstream in(tavro::folders::LocalAppData() / "TavroScope5" / "ErrorStatus.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(CalibrationDataTest, ShadingReadInPixels) {
  auto scanner = Open("zm41qk-49");
  SetDpi(7200);
  ASSERT_EQ(zm41qk::__GetCalibrationInfo(*device, 0), 1);
  const uint16_t p = State().calPixels;
  std::vector<uint8_t> out(4u * p, 0xEE);
  ASSERT_EQ(device->ReadShadingData(out.data()), 1);
  const uint32_t length = 4u * p + 8;
  EXPECT_EQ(CommandsOf(*scanner, 0xE0).back(),
            (sim::Cdb{0xE0, 0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0}));
  for (uint32_t j : {0u, 1u, p / 2u, p - 1u})
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out[4 * j + c], scanner->LightLevel(c, j) >> 8) << j << " " << c;
  // No buffer: no request.
  const size_t reads = CommandsOf(*scanner, 0xE0).size();
  EXPECT_EQ(device->ReadShadingData(nullptr), 0);
  EXPECT_EQ(CommandsOf(*scanner, 0xE0).size(), reads);
  // A refused read leaves the error word for command 18.
  sim::ScsiFault refused = Fault(Kind::CheckCondition, 0xE0);
  refused.senseKey = 0x04;
  refused.asc = 0x44;
  scanner->InjectFault(refused);
  EXPECT_EQ(device->ReadShadingData(out.data()), 0);
  EXPECT_EQ(device->GetLastError(), 0x44400u);
}

TEST_F(CalibrationDataTest, ShadingBlockWithAnUnknownTag) {
  auto scanner = Open("zm41qk-49", {{"calibration_order", "RGXI"}});
  SetDpi(7200);
  ASSERT_EQ(zm41qk::__GetCalibrationInfo(*device, 0), 1);
  const uint16_t p = State().calPixels;
  std::vector<uint8_t> out(4u * p, 0xEE);
  ASSERT_EQ(device->ReadShadingData(out.data()), 1);
  EXPECT_EQ(ErrorStatus(), "IndexToPixel : Image Data Error 2 (DRAM Issue) !\n");
  for (uint32_t j : {0u, p - 1u}) {
    EXPECT_EQ(out[4 * j + 2], 0) << j;  // blue: not from the read
    EXPECT_EQ(out[4 * j + 3], scanner->LightLevel(3, j) >> 8) << j;
  }
}

// Each pixel found goes into the next free entry, channel after channel, so a pixel hot
// in two channels takes two entries; a full list records no more.
TEST(CalibrationTables, BadPixelsAtMostFive) {
  zm41qk::ResetState();
  std::vector<uint16_t> row(200);
  for (int i = 0; i < 200; ++i) row[i] = static_cast<uint16_t>(400 + (i * 37) % 100);  // a spread baseline
  const uint16_t hot[] = {7, 31, 90, 150, 151, 160, 199};
  for (uint16_t h : {7, 31, 90}) row[h] = 700;
  zm41qk::DetectBadPixels(row.data(), 200);
  EXPECT_EQ(std::vector<uint16_t>(State().badPixels, State().badPixels + 5),
            (std::vector<uint16_t>{7, 31, 90, 0, 0}));
  zm41qk::DetectBadPixels(row.data(), 200);  // the same pixels in the next channel
  EXPECT_EQ(std::vector<uint16_t>(State().badPixels, State().badPixels + 5),
            (std::vector<uint16_t>{7, 31, 90, 7, 31}));
  zm41qk::ResetState();
  for (uint16_t h : hot) row[h] = 700;
  zm41qk::DetectBadPixels(row.data(), 200);
  EXPECT_EQ(std::vector<uint16_t>(State().badPixels, State().badPixels + 5),
            (std::vector<uint16_t>{7, 31, 90, 150, 151}));
  // A rise of 70 over the bright level is not enough.
  zm41qk::ResetState();
  std::vector<uint16_t> flat(50, 400);
  flat[10] = 470;
  zm41qk::DetectBadPixels(flat.data(), 50);
  EXPECT_EQ(State().badPixels[0], 0);
}

TEST(CalibrationTables, GainsSelectionAndLines) {
  zm41qk::ResetState();
  CScannerDevice device;
  device.m_ModeSelectPage[2] = static_cast<uint8_t>(7200);
  device.m_ModeSelectPage[3] = static_cast<uint8_t>(7200 >> 8);
  zm41qk::DeviceState &st = State();
  zm41qk::CalibrationClass &high = st.highClass;
  high.allocated = 1;
  for (int c = 0; c < 4; ++c) high.dark[c] = {10, 11, 12, 13, 14, 15};
  const uint16_t white[] = {61440, 30720, 15360, 0, 40960, 61440};
  zm41qk::SetGainTables(device, white, white, white, white, 6);
  EXPECT_FLOAT_EQ(high.gain[0][0], 1.0f);
  EXPECT_FLOAT_EQ(high.gain[1][1], 2.0f);
  EXPECT_FLOAT_EQ(high.gain[2][2], 4.0f);
  EXPECT_FLOAT_EQ(high.gain[3][3], 61440.0f);  // a white level of 0 counts as 1
  // Pixels 1, 2 and 4 are in the image; the scan is two pixels wide.
  st.scanImageWidth = 2;
  for (int c = 0; c < 4; ++c) {
    st.scanTables.gain[c].assign(2, 0.0f);
    st.scanTables.dark[c].assign(2, 0);
  }
  const uint8_t mask[] = {1, 0, 0, 1, 0, 1};
  zm41qk::SelectCalibrationPixels(device, mask, 6);
  EXPECT_FLOAT_EQ(st.scanTables.gain[0][0], 2.0f);
  EXPECT_FLOAT_EQ(st.scanTables.gain[0][1], 4.0f);
  EXPECT_EQ(st.scanTables.dark[3][0], 11);
  EXPECT_EQ(st.scanTables.dark[3][1], 12);
  // The normal class of a sensor without dark tables: dark levels of 0.
  device.m_ModeSelectPage[2] = static_cast<uint8_t>(3600);
  device.m_ModeSelectPage[3] = static_cast<uint8_t>(3600 >> 8);
  st.normalClass = high;
  st.limit3600 = 1;
  zm41qk::SelectCalibrationPixels(device, mask, 6);
  EXPECT_EQ(st.scanTables.dark[0][0], 0);
  // 4800 dpi on a 7200-dpi sensor: two of every three sensor lines, height + 4 of them.
  device.m_ModeSelectPage[2] = static_cast<uint8_t>(4800);
  device.m_ModeSelectPage[3] = static_cast<uint8_t>(4800 >> 8);
  st.scanImageHeight = 6;
  std::vector<uint8_t> lines(40, 0);
  zm41qk::MarkHighResLines(device, lines.data(), 40);
  const std::vector<uint8_t> expected = {1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0};
  EXPECT_EQ(std::vector<uint8_t>(lines.begin(), lines.begin() + 15), expected);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), 1), 10);
  zm41qk::ResetState();
}

}  // namespace
}  // namespace zm41qk_test
