// The HX shading calibration on a white reference file written by the test: trimmed
// levels, colour and infrared gains, the infrared maximum exposures, the level file and
// the reference copies, and a reference that cannot be read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_hxchip.h"
#include "msgbox.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPixels = 7200, kLines = 20;

class HxShadingTest : public testing::Test {
 protected:
  void SetUp() override {
    fakechip::Reset();
    dir_ = fs::temp_directory_path() / ("hxshade_" + std::to_string(getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ScanCommand().SetDataFolder(dir_.c_str());
    driver_ = std::make_unique<ScannerDriver>();
    driver_->m_bWhiteReferenceScanned = 1;  // the reference below stands for the scanned one
    // Every white sample 40000, every infrared one 20000.
    for (int y = 0; y < kLines; ++y)
      for (int x = 0; x < 2 * kPixels; ++x)
        for (int c = 0; c < 3; ++c) At(y, x, c) = x < kPixels ? 40000 : 20000;
  }
  void TearDown() override {
    driver_.reset();
    fakechip::Uninstall();
    fs::remove_all(dir_);
  }
  uint16_t &At(int line, int position, int channel) {
    return raw_[(static_cast<size_t>(line) * 2 * kPixels + position) * 3 + channel];
  }
  void WriteReference() {
    std::FILE *f = std::fopen((dir_ / "white_x14400_y20.raw").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(raw_.data(), 2, raw_.size(), f);
    std::fclose(f);
  }
  float Gain(int pixel, int channel) const { return driver_->m_pShadingGain[pixel * 4 + channel]; }

  fs::path dir_;
  std::unique_ptr<ScannerDriver> driver_;
  std::vector<uint16_t> raw_ = std::vector<uint16_t>(static_cast<size_t>(kLines) * 2 * kPixels * 3);
};

TEST_F(HxShadingTest, LevelsGiveTheGains) {
  for (int y = 0; y < kLines; ++y) {
    At(y, 0, 0) = 16000;                               // above the target: 61440 / 16000
    At(y, 0, 1) = 15360;                               // at the target: unity
    At(y, 0, 2) = y < 5 ? 0 : y < 10 ? 65535 : 20000;  // outliers are dropped
    At(y, kPixels + 0, 1) = 4000;                      // infrared at the floor: unity
    At(y, kPixels + 1, 1) = 30000;                     // infrared: the reference's maximum + 2 over the level
    At(y, 5, 1) = static_cast<uint16_t>(15000 + y * 100);  // middle values 15500-16400
  }
  At(7, kPixels + 2, 1) = 31998;
  WriteReference();
  EXPECT_EQ(driver_->CalibrateShading(kPixels, kLines, 4), 1);
  ASSERT_NE(driver_->m_pShadingGain, nullptr);
  EXPECT_EQ(driver_->m_wMaxWhiteInfrared, 32000);
  EXPECT_FLOAT_EQ(Gain(0, 0), 61440.0f / 16000);
  EXPECT_FLOAT_EQ(Gain(0, 1), 1.0f);
  EXPECT_FLOAT_EQ(Gain(0, 2), 61440.0f / 20000);
  EXPECT_FLOAT_EQ(Gain(0, 3), 1.0f);
  EXPECT_FLOAT_EQ(Gain(1, 3), 32000.0f / 30000);
  EXPECT_FLOAT_EQ(Gain(5, 1), 61440.0f / 15950);  // the mean of 15500 ... 16400
  EXPECT_FLOAT_EQ(Gain(100, 0), 61440.0f / 40000);
  EXPECT_FLOAT_EQ(Gain(100, 3), 32000.0f / 20000);
  for (int i = 0; i < kPixels * 4; ++i) ASSERT_EQ(driver_->m_pShadingOffset[i], 0);
  // The infrared maximum exposures from the infrared samples' 95 % level (20000).
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(driver_->m_iIRMaxExposure[c], static_cast<int>(65535 * 0.95f / 20000 * 100));

  std::ifstream csv(dir_ / "ShadingTxtData.csv");
  std::vector<std::string> rows;
  for (std::string l; std::getline(csv, l);) rows.push_back(l);
  ASSERT_EQ(rows.size(), 7200u);
  EXPECT_EQ(rows[0],
            "R[00000],    16000,    G[00000],    15360,    B[00000],    20000,    I[00000],    4000,    ");
  EXPECT_EQ(rows[7199].rfind("R[07199],    40000,", 0), 0u);
  // The white half alone, twice.
  EXPECT_EQ(fs::file_size(dir_ / "CalibrationData.raw"), 864000u);
  std::ifstream a(dir_ / "CalibrationData.raw", std::ios::binary),
      b(dir_ / "white_x7200_y20.raw", std::ios::binary);
  const std::string sa((std::istreambuf_iterator<char>(a)), {}), sb((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(sa, sb);
  uint16_t first[3];
  std::memcpy(first, sa.data(), sizeof first);
  EXPECT_EQ(first[0], 16000);
  EXPECT_EQ(first[2], 0);
}

TEST_F(HxShadingTest, MeasuredInfraredExposuresAreKept) {
  driver_->m_iIRMaxExposure[0] = 400;
  driver_->m_iIRMaxExposure[1] = 410;
  WriteReference();
  driver_->CalibrateShading(kPixels, kLines, 4);
  EXPECT_EQ(driver_->m_iIRMaxExposure[0], 400);
  EXPECT_EQ(driver_->m_iIRMaxExposure[1], 410);
}

TEST_F(HxShadingTest, UnreadableReferenceKeepsTheTables) {
  tavro::msgbox::Recorder boxes;
  EXPECT_EQ(driver_->CalibrateShading(kPixels, kLines, 4), 1);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "Open shading file failed.");
  ASSERT_NE(driver_->m_pShadingGain, nullptr);
  for (int i = 0; i < kPixels * 4; ++i) ASSERT_EQ(Gain(i / 4, i % 4), 1.0f) << "unity before a calibration";
  EXPECT_FALSE(fs::exists(dir_ / "ShadingTxtData.csv"));
  EXPECT_FALSE(fs::exists(dir_ / "CalibrationData.raw"));

  // After a calibration, a reference that is gone (or short) leaves its gains in place.
  WriteReference();
  driver_->CalibrateShading(kPixels, kLines, 4);
  const float kept = Gain(10, 0);
  ASSERT_FLOAT_EQ(kept, 61440.0f / 40000);
  fs::resize_file(dir_ / "white_x14400_y20.raw", 1000);
  driver_->CalibrateShading(kPixels, kLines, 4);
  EXPECT_FLOAT_EQ(Gain(10, 0), kept);
  EXPECT_EQ(boxes.Requests().size(), 1u) << "a short file opens";
}

}  // namespace
