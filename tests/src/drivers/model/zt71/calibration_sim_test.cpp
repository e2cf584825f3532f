// The ZT71 calibrations and model log against the simulated scanners: the log of each
// model with its banners, the calibration table's key, the gain calibration's words and
// step-defect maps against the defects the simulated sensor carries, the white
// calibration's gains against its response, the waits on the tick counter, the geometry a
// pass refuses, the new-DRAM reread and the shading data of command 1005.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scan_fixture.h"

namespace zt71_test {
namespace {

std::string ReadText(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The channel arrays of a calibration, lines x pixels each.
struct Arrays {
  std::vector<uint16_t> c[4];
  Arrays(uint16_t lines, uint16_t pixels) {
    for (auto &v : c) v.assign(size_t(lines) * pixels, 0);
  }
};

class Zt71CalibrationTest : public Zt71ScanTest {
 protected:
  // Opens the profile, reads the calibration table and starts the scan whose calibration
  // lines follow.
  std::shared_ptr<sim::OlderLineScanner> StartCalibration(sim::OlderLineModel model) {
    auto scanner = Plug(0, std::move(model));
    std::memset(&desc, 0, sizeof desc);
    desc.acceptedModels = zt71::kModelCodes;
    EXPECT_EQ(device->FindFirstScanner(&desc), 1);
    EXPECT_EQ(device->OpenScanner(&desc), 1);
    Inquire();
    EXPECT_EQ(zt71::__GetCalibrationInfo(*device, 0), 1);
    // The mode page of the infrared pass (byte 4 = 0x90), whose start calibrates with the
    // dark lines first on model ':'.
    const uint8_t page[16] = {0, 0x0F, 0xE8, 0x03, 0x90, 4, 4, 0, 1, 0, 0, 0, 0, 0x80, 0x10, 0};
    EXPECT_EQ(device->VendorWrite(scsi::kModeSelect, 0, page, sizeof page), 1);
    EXPECT_EQ(device->VendorNoData(scsi::kScan, 0, 1), 1);
    return scanner;
  }
  uint16_t L() const { return zt71::State().calLines; }
  uint16_t P() const { return zt71::State().calPixels; }
  int Gain(Arrays &a) {
    return zt71::DoGainCalibration(*device, a.c[0].data(), a.c[1].data(), a.c[2].data(), a.c[3].data(), P(),
                                   L(), 0x80, zt71::State().calKey);
  }
  int White(Arrays &a) {
    return zt71::DoWhiteCalibration(*device, a.c[0].data(), a.c[1].data(), a.c[2].data(), a.c[3].data(), P(),
                                    L(), 0x80, zt71::State().calKey);
  }
};

// ---------------------------------------------------------------------------------------
// Model log (command 47).

struct LogCase {
  const char *name;
  const char *profile;
  std::map<std::string, std::string> values;
  const char *file;
  const char *text;
};

class Zt71LogTest : public Zt71ScanTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(Zt71LogTest, OpensItsModelsLogWithTheBanners) {
  const LogCase &c = GetParam();
  OpenScanner(c.profile, c.values);
  EXPECT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
  EXPECT_EQ(ReadText(logFolder / c.file), c.text);
  // The log is open: a second call keeps it as it is, and writers append to it.
  EXPECT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
  device->WriteModelLog("line %d\n", 1);
  EXPECT_EQ(ReadText(logFolder / c.file), std::string(c.text) + "line 1\n");
  // No folder turns the log off; nothing is written and nothing closed.
  EXPECT_EQ(device->SetLogFolder(nullptr), 1);
  device->WriteModelLog("line %d\n", 2);
  EXPECT_EQ(ReadText(logFolder / c.file), std::string(c.text) + "line 1\n");
  EXPECT_EQ(device->SetLogFolder(""), 1);
  EXPECT_EQ(device->m_bLogEnabled, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Zt71, Zt71LogTest,
    ::testing::Values(
        LogCase{"Model58",
                "zt71-58",
                {},
                "ZT71_LOG.TXT",
                "Without HW ID , will do dark calibration .\nHW ID\t  = 58\t,\t32\nIt's not a new DRAM "
                "device.\n"},
        LogCase{"Model58HardwareId",
                "zt71-58hw",
                {},
                "ZT71_LOG.TXT",
                "With HW ID , doesn't do dark calibration .\nHW ID\t  = 58\t,\t32\nIt's not a new DRAM "
                "device.\n"},
        LogCase{
            "Model47",
            "zt71-47",
            {{"mode_bits", "0"}},
            "ZN52_LOG.TXT",
            "Without HW ID , will do dark calibration .\nHW ID\t  = 47\t,\t0\nIt's not a new DRAM device.\n"},
        LogCase{"Model85NewDram",
                "zt71-85",
                {{"stored_model", "3"}},
                "ZT82_LOG.TXT",
                "Without HW ID , will do dark calibration .\nIt's a new DRAM device.\n"},
        LogCase{"Model89",
                "zt71-89",
                {},
                "ZNQ_LOG.TXT",
                "Without HW ID , will do dark calibration .\nHW ID\t  = 89\t,\t32\nIt's not a new DRAM "
                "device.\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// The scan-parameter dump: the block's values with the edges in inches and in pixels of
// the scan area.
TEST_F(Zt71ScanTest, DumpsTheScanParameters) {
  OpenScanner("zt71-47");
  ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
  ScanBlock b = PassBlock(1200, 0.25f, 0.5f, 1.0f, 1.5f);
  b.mediaType = 0x20;
  uint16_t sent[4];
  ASSERT_EQ(zt71::__SetScanFrame(*device, b.left, b.top, b.right, b.bottom, false, sent), 1);
  device->DumpScanParameters(reinterpret_cast<const uint8_t *>(&b) + kScanParamsOffset);
  const std::string text = ReadText(logFolder / "ZN52_LOG.TXT");
  for (const char *line :
       {"=====UI ScanImage Parameter==============================\n", "                     DPI = 1200\n",
        "                    Left = 0.250000 inch   900 pixel\n",
        "                  Bottom = 1.500000 inch  5400 pixel\n", "           ScanColorMode = 3\n",
        "              Media Type = 20\n", "               Threshold = 128\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(Zt71LogName, ModelWithoutScanner) {
  EXPECT_STREQ(ModelLogFileName('+'), "ZX20_LOG.TXT");
  EXPECT_STREQ(ModelLogFileName('<'), "ZT71_LOG.TXT");
}

// ---------------------------------------------------------------------------------------
// Gain calibration: the dark words and the step-defect maps.

struct DefectCase {
  const char *name;
  uint16_t depth, rise;  // of the dark column at 105 and the hot pixel beside it at 106
  bool marked;
};

class Zt71DefectTest : public Zt71CalibrationTest, public ::testing::WithParamInterface<DefectCase> {};

TEST_P(Zt71DefectTest, MapsExactlyTheSensorsSteps) {
  const DefectCase &c = GetParam();
  sim::OlderLineModel model = ProfileModel("zt71-58");
  model.darkColumns = {105, 300};
  model.hotPixels = {106, 500};
  model.darkColumnDepth = c.depth;
  model.hotPixelRise = c.rise;
  StartCalibration(model);
  Arrays a(L(), P());
  ASSERT_EQ(Gain(a), 1);
  const zt71::DeviceState &st = zt71::State();
  EXPECT_TRUE(st.defectMapsValid);
  for (int ch = 0; ch < 3; ++ch) {
    SCOPED_TRACE(ch);
    ASSERT_EQ(st.defectMap[ch].size(), P());
    std::vector<uint8_t> want(P(), 0);
    if (c.marked) {
      want[105] = zt71::kDefectLow;
      want[106] = zt71::kDefectHigh;
    }
    EXPECT_EQ(st.defectMap[ch], want);
    // Half the dark row's mean.
    EXPECT_NEAR(st.defectThreshold[ch], 200, 1);
    EXPECT_TRUE(st.meanRow[ch].empty());
  }
  // The dark words: 3276800 over each pixel's trimmed mean.
  EXPECT_EQ(a.c[0][10], 3276800 / 400);
  EXPECT_EQ(a.c[0][105], 3276800 / (400 - c.depth));
}

INSTANTIATE_TEST_SUITE_P(Zt71, Zt71DefectTest,
                         ::testing::Values(DefectCase{"StepOf230", 80, 150, true},
                                           DefectCase{"StepOf34", 17, 17, false},
                                           DefectCase{"StepOf35", 17, 18, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A dim sensor's dark words pass 16 bits: they saturate instead of wrapping.
TEST_F(Zt71CalibrationTest, DimDarkWordsSaturate) {
  StartCalibration(ProfileModel("zt71-58", {{"dark_level", "40"}}));
  Arrays a(L(), P());
  ASSERT_EQ(Gain(a), 1);
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(a.c[ch][50], 65535) << ch;
}

// ---------------------------------------------------------------------------------------
// White calibration.

// Key 16: the words times the sensor's light level are flat; another key keeps the first
// line as read.
TEST_F(Zt71CalibrationTest, WhiteWordsByKey) {
  for (const char *key : {"16", "12"}) {
    SCOPED_TRACE(key);
    FreshBus();
    auto scanner = StartCalibration(ProfileModel("zt71-47", {{"calibration_info", key}}));
    ASSERT_EQ(zt71::State().calKey, std::stoi(key));
    Arrays a(L(), P());
    tavro::msgbox::Recorder boxes;
    ASSERT_EQ(White(a), 1);
    EXPECT_TRUE(boxes.Requests().empty());
    for (int ch = 0; ch < 4; ++ch) {
      for (uint32_t x = 0; x < P(); x += 97) {
        const double level = scanner->LightLevel(ch, x);
        if (std::string(key) == "16") {
          EXPECT_NEAR(a.c[ch][x] * level / 251658240.0, 1.0, 3e-4) << ch << " " << x;
        } else {
          EXPECT_NEAR(a.c[ch][x], level, 2) << ch << " " << x;
        }
      }
    }
  }
}

// Without infrared lines: model '+' takes the colour lines alone; every other model
// reports the data error once and goes on, its colour channels getting their gains from
// their own lines (not their first line as read) and the infrared one left as it was.
TEST_F(Zt71CalibrationTest, WhiteWithoutInfraredLines) {
  for (bool plus : {true, false}) {
    SCOPED_TRACE(plus);
    FreshBus();
    StartCalibration(ProfileModel("zt71-47", {{"calibration_order", "RGBX"}}));
    if (plus) device->m_InquiryData[116] = '+';
    Arrays a(L(), P());
    tavro::msgbox::Recorder boxes;
    EXPECT_EQ(White(a), 1);
    EXPECT_NEAR(a.c[0][40] * 61440.0 / 251658240.0, 1.0, 0.05);
    EXPECT_EQ(a.c[3][40], 0);
    if (plus) {
      EXPECT_TRUE(boxes.Requests().empty());
    } else {
      ASSERT_EQ(boxes.Requests().size(), 1u);
      EXPECT_EQ(boxes.Requests()[0].text, "Calibration Data Error !");
      EXPECT_EQ(boxes.Requests()[0].caption, "TavroScope5");
    }
  }
}

// Dark lines missing a channel: the dark calibration goes on without a word (the white
// calibration tells it): the colour channels get their dark words, the infrared one is
// left as it was, and the defect maps, made only from a calibration with all four
// channels' lines, are not made, so the step-defect repair stays off.
TEST_F(Zt71CalibrationTest, GainWithoutInfraredLinesGoesOn) {
  StartCalibration(ProfileModel("zt71-58", {{"calibration_order", "RGBX"}}));
  Arrays full(L(), P());
  {
    Arrays a(L(), P());
    tavro::msgbox::Recorder boxes;
    EXPECT_EQ(Gain(a), 1);
    EXPECT_FALSE(zt71::State().defectMapsValid);
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(zt71::State().defectMap[c].empty()) << c;
    EXPECT_TRUE(boxes.Requests().empty());
    EXPECT_EQ(a.c[3][40], 0);
    full = a;
  }
  // The dark words are those of a calibration with every channel's lines.
  FreshBus();
  StartCalibration(ProfileModel("zt71-58", {}));
  Arrays a(L(), P());
  ASSERT_EQ(Gain(a), 1);
  for (int c = 0; c < 3; ++c)
    for (uint32_t x = 0; x < P(); x += 97) EXPECT_EQ(full.c[c][x], a.c[c][x]) << c << " " << x;
}

// The fixed waits of the calibrations, on the tick counter.
TEST_F(Zt71CalibrationTest, WaitsShowOnTheTickCounter) {
  struct Case {
    const char *profile;
    bool gain;
    uint32_t leastMs;
  };
  for (const Case &c :
       {Case{"zt71-58", true, 17000 + 15000 + 500}, Case{"zt71-58hw", false, 16000 + 500 + 15000},
        Case{"zt71-47", false, 15000 + 500 + 15000}}) {
    SCOPED_TRACE(c.profile);
    FreshBus();
    StartCalibration(ProfileModel(c.profile));
    Arrays a(L(), P());
    const uint32_t start = tavro::clock::TickCount();
    EXPECT_EQ(c.gain ? Gain(a) : White(a), 1);
    const uint32_t took = tavro::clock::TickCount() - start;
    EXPECT_GE(took, c.leastMs);
    EXPECT_LT(took, c.leastMs + 8000);
  }
}

// A calibration geometry the read cannot take fails before anything is read.
TEST_F(Zt71CalibrationTest, RefusesGeometryBeforeReading) {
  struct Case {
    uint16_t lines, pixels;
  };
  auto scanner = StartCalibration(ProfileModel("zt71-47"));
  const size_t before = scanner->Commands().size();
  for (const Case &c : {Case{10, 100}, Case{66, 100}, Case{20, 0}, Case{20, 8191}}) {
    SCOPED_TRACE(std::to_string(c.lines) + " x " + std::to_string(c.pixels));
    std::vector<uint16_t> none(1);
    EXPECT_EQ(zt71::DoGainCalibration(*device, none.data(), none.data(), none.data(), none.data(), c.pixels,
                                      c.lines, 0x80, 16),
              0);
    EXPECT_EQ(zt71::DoWhiteCalibration(*device, none.data(), none.data(), none.data(), none.data(), c.pixels,
                                       c.lines, 0x80, 16),
              0);
  }
  EXPECT_EQ(scanner->Commands().size(), before);
}

// With the new DRAM each line group is read again as shading data after command 1019.
TEST_F(Zt71CalibrationTest, NewDramRereadsEveryGroup) {
  auto scanner = StartCalibration(ProfileModel("zt71-85", {{"stored_model", "3"}}));
  ASSERT_EQ(zt71::State().newDram, 1);
  Arrays a(L(), P());
  const size_t before = scanner->Commands().size();
  ASSERT_EQ(White(a), 1);
  EXPECT_EQ(CommandsOf(*scanner, 0xE0, before).size(), L());
  const auto e1 = CommandsOf(*scanner, 0xE1, before);
  ASSERT_EQ(e1.size(), 1u);
  EXPECT_EQ(e1[0][4], 1);
  EXPECT_EQ(zt71::State().shadingWide, 1);
}

// ---------------------------------------------------------------------------------------
// Command 1005 after 1002 or 1019, and command 1025.

TEST_F(Zt71CalibrationTest, ShadingDataInBothForms) {
  auto scanner = OpenScanner("zt71-47");
  for (int wide : {1, 0}) {
    SCOPED_TRACE(wide);
    ASSERT_EQ(device->ReadCalibrationInfo(wide), 1);
    const uint16_t p = zt71::State().calPixels;
    std::vector<uint8_t> out(size_t(p) * 8, 0);
    ASSERT_EQ(device->ReadShadingData(out.data()), 1);
    const auto e0 = CommandsOf(*scanner, 0xE0);
    const uint32_t length = uint32_t(e0.back()[3]) << 8 | e0.back()[4];
    EXPECT_EQ(length, (wide ? 8u : 4u) * p + 8);
    for (uint32_t x = 0; x < p; x += 101)
      for (int ch = 0; ch < 4; ++ch) {
        const uint16_t level = scanner->LightLevel(ch, x);
        if (wide) {
          EXPECT_EQ(out[8 * x + 2 * ch] | out[8 * x + 2 * ch + 1] << 8, level);
        } else {
          EXPECT_EQ(out[4 * x + ch], level >> 8);
        }
      }
  }
  // A refused read is a failure, with its reason for command 18.
  scanner->InjectFault(Sense(0xE0, 0x44400));
  std::vector<uint8_t> out(size_t(zt71::State().calPixels) * 8);
  EXPECT_EQ(device->ReadShadingData(out.data()), 0);
  EXPECT_EQ(device->GetLastError(), 0x44400u);
  uint16_t pixels = 0;
  EXPECT_EQ(device->ReadTable128(&pixels), 1);
  EXPECT_EQ(pixels, zt71::State().calPixels);
}

TEST_F(Zt71CalibrationTest, ShadingDataWithoutGeometryFails) {
  auto scanner = OpenScanner("zt71-47");
  std::vector<uint8_t> out(64);
  EXPECT_EQ(device->ReadShadingData(out.data()), 0);
  EXPECT_TRUE(CommandsOf(*scanner, 0xE0).empty());
}

}  // namespace
}  // namespace zt71_test
