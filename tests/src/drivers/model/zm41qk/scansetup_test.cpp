// The ZM41QK scan strategy on scripted firmware calibration blocks: balances and
// constants, the gain clamp and the start indices, the search and its passes, the line
// time, the transfer size and the insert count with its limit and adjustments.
#include "scansetup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gaintable.h"
#include "zm41qk.h"

namespace {

using zm41qk::PlanScanStrategy;
using zm41qk::StrategyInputs;
using zm41qk::StrategyPlan;

struct Firmware {
  uint16_t it[3] = {5000, 5000, 5000};
  uint8_t gain[3] = {10, 10, 10};
  uint16_t minTime = 1000;
  uint8_t lamp = 3;
  uint16_t irIt = 3000;
  uint8_t irGain = 9;
  void Write(uint8_t *fw) const {
    for (int c = 0; c < 3; ++c) {
      fw[zm41qk::kFwIntegration + 2 * c] = static_cast<uint8_t>(it[c]);
      fw[zm41qk::kFwIntegration + 2 * c + 1] = static_cast<uint8_t>(it[c] >> 8);
      fw[zm41qk::kFwGain + c] = gain[c];
      fw[zm41qk::kFwAdc + c] = static_cast<uint8_t>(0x30 + c);
      fw[zm41qk::kFwDdc + c] = static_cast<uint8_t>(0x40 + c);
    }
    fw[zm41qk::kFwLamp] = lamp;
    fw[zm41qk::kFwMinTime] = static_cast<uint8_t>(minTime);
    fw[zm41qk::kFwMinTime + 1] = static_cast<uint8_t>(minTime >> 8);
    fw[zm41qk::kFwIrIntegration] = static_cast<uint8_t>(irIt);
    fw[zm41qk::kFwIrIntegration + 1] = static_cast<uint8_t>(irIt >> 8);
    fw[zm41qk::kFwIrGain] = irGain;
  }
};

// A 5000-dpi scan of 1000 x 1500 pixels of 16-bit RGB: 9,000,000 bytes. With the film-type
// byte 3 every channel starts at its own firmware gain, so the times stay the firmware's.
StrategyInputs Inputs() {
  StrategyInputs in;
  in.modelCode = zm41qk::kModel91;
  in.filmTypeByte = 3;
  in.firmwareVersion = 1.101f;
  in.scanDpi = 5000;
  in.opticalResolution = 5000;
  in.maxResolution = 5000;
  in.bitsPerSample = 16;
  in.area[0] = 0;
  in.area[1] = 0;
  in.area[2] = 1000;
  in.area[3] = 1500;
  in.readImageSize = 9000000;
  in.readImageTime = 19600;  // T of the RGB scan
  return in;
}

StrategyPlan Plan(const StrategyInputs &in, const Firmware &f) {
  uint8_t fw[zm41qk::kFirmwareBlockLength] = {};
  f.Write(fw);
  return PlanScanStrategy(in, fw);
}

uint32_t Time(const zm41qk::ScanParameterBlock &b, int c) {
  return uint32_t(b.itHigh[c]) << 16 | b.itLow[c];
}

TEST(ScanStrategy, BalanceBelowHundredBecomesTheConstant) {
  StrategyInputs in = Inputs();
  in.secondTriple[0] = 100;
  in.exposure[0] = 80;
  in.secondTriple[2] = 150;
  in.exposure[2] = 100;
  const StrategyPlan p = Plan(in, {});
  EXPECT_FLOAT_EQ(p.balance[0], 100.0f);
  EXPECT_FLOAT_EQ(p.constant[0], 0.8f);
  EXPECT_FLOAT_EQ(p.constant[1], 1.0f);
  EXPECT_FLOAT_EQ(p.balance[2], 150.0f);
  EXPECT_FLOAT_EQ(p.constant[2], 1.0f);
  EXPECT_TRUE(p.calibrationDue);
  EXPECT_FALSE(Plan(Inputs(), {}).calibrationDue);
}

TEST(ScanStrategy, FirmwareValuesInTheBlock) {
  Firmware f;
  f.lamp = 0;
  f.gain[1] = 63;
  const StrategyPlan p = Plan(Inputs(), f);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.block.lamp, 7);  // a lamp setting of 0
  EXPECT_EQ(p.block.adc[2], 0x32);
  EXPECT_EQ(p.block.ddc[0], 0x40);
  EXPECT_EQ(+p.block.irIt, 3000);
  EXPECT_EQ(p.block.irGain, 9);
  EXPECT_EQ(p.minTime, 1000);
  // Gain 63 is taken as 62: the time is rescaled from the 62nd step to the 62nd step.
  EXPECT_EQ(p.block.gain[1], 62);
  EXPECT_EQ(Time(p.block, 1), 5000u);
}

TEST(ScanStrategy, StartIndices) {
  struct Case {
    const char *name;
    bool sensor, single;
    uint8_t filmType;
    uint8_t expected;  // gain index of every channel (the minimum time is never reached)
  };
  const Case cases[] = {
      {"firmwareGainPlusFive", false, false, 0, 15}, {"sensorFlag", true, false, 0, 63},
      {"sensorFlagWithFilm", true, false, 1, 60},    {"singleResolution", false, true, 0, 63},
      {"filmTypeThreeOwnGain", true, false, 3, 10},
  };
  for (const Case &c : cases) {
    StrategyInputs in = Inputs();
    in.sensorFlag = c.sensor;
    in.singleResolution = c.single;
    in.filmTypeByte = c.filmType;
    Firmware f;
    f.it[0] = f.it[1] = f.it[2] = 50000;
    f.minTime = 1;
    const StrategyPlan p = Plan(in, f);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(p.block.gain[ch], c.expected) << c.name;
      // time x amplification stays: P = 50000 x table[10].
      EXPECT_EQ(Time(p.block, ch), 50000u * GainTableValue(10) / GainTableValue(c.expected)) << c.name;
    }
  }
}

TEST(ScanStrategy, SearchWalksDownToTheMinimumTime) {
  StrategyInputs in = Inputs();
  in.filmTypeByte = 0;  // start at gain + 5
  Firmware f;
  f.it[0] = 5000;
  f.gain[0] = 18;
  f.minTime = 4900;
  const StrategyPlan p = Plan(in, f);
  const uint32_t product = 5000u * GainTableValue(18);
  const int i = p.block.gain[0];
  EXPECT_LT(i, 23);
  EXPECT_GE(product / GainTableValue(i), 4900u);
  EXPECT_LT(product / GainTableValue(i + 1), 4900u);
  // Below the minimum even at index 1: the walk stops there.
  f.minTime = 60000;
  EXPECT_EQ(Plan(in, f).block.gain[0], 1);
}

TEST(ScanStrategy, LongTimesRunFurtherPasses) {
  // A balance of 400 % at gain 0 gives times above 16 bits.
  StrategyInputs in = Inputs();
  in.filmTypeByte = 0;
  for (int c = 0; c < 3; ++c) in.secondTriple[c] = 400;
  Firmware f;
  f.it[0] = f.it[1] = f.it[2] = 60000;
  f.gain[0] = f.gain[1] = f.gain[2] = 0;
  // Model 44: one more pass with red from index 63, where its time fits 16 bits.
  in.modelCode = zm41qk::kModel44;
  StrategyPlan p = Plan(in, f);
  EXPECT_EQ(p.block.gain[0], 63);
  EXPECT_EQ(+p.block.itHigh[0], 0);
  EXPECT_EQ(Time(p.block, 0), 60000u * 100 * 4 / 600);
  EXPECT_GT(+p.block.itHigh[1], 0);
  // Other models: the channel whose time is within the minimum of another's starts one
  // index lower in the next pass (red, then green, then red again), until no two are
  // that close.
  in.modelCode = zm41qk::kModel91;
  p = Plan(in, f);
  EXPECT_EQ(p.block.gain[0], 3);
  EXPECT_EQ(p.block.gain[1], 4);
  EXPECT_EQ(p.block.gain[2], 5);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(Time(p.block, c), 60000u * 100 * 4 / GainTableValue(p.block.gain[c]));
}

TEST(ScanStrategy, LineTime) {
  struct Case {
    const char *name;
    uint16_t r, g, b;
    bool infrared;
    uint32_t expected;
  };
  const Case cases[] = {
      {"allClose", 5000, 5200, 5500, false, 15700},
      {"allCloseWithInfrared", 5000, 5200, 5500, true, 15700 + 3000 + 2 * 1000},
      {"highTwoClose", 5000, 7000, 7500, false, 14500},
      {"lowTwoClose", 5000, 5500, 9000, false, 14000},
      {"noneClose", 3000, 6000, 9000, false, 9000},
  };
  for (const Case &c : cases) {
    StrategyInputs in = Inputs();
    in.irPass = c.infrared;
    Firmware f;
    f.it[0] = c.r;
    f.it[1] = c.g;
    f.it[2] = c.b;
    EXPECT_EQ(Plan(in, f).lineTime, c.expected) << c.name;
  }
}

TEST(ScanStrategy, InsertCount) {
  // S starts at 15000 (three times of 5000 over 1500 lines) and grows by 1000 an insert;
  // the RGB scan's T is 19600, so 5 inserts; the RGBI scan's line time is 20000 and its
  // T 26133, so 7.
  struct Case {
    const char *name;
    std::function<void(StrategyInputs &)> set;
    uint8_t expected;
  };
  const Case cases[] = {
      {"search", [](StrategyInputs &) {}, 4},  // 5, then one less
      {"multiSampleTwo", [](StrategyInputs &in) { in.multiSample = 2; }, 8},
      {"multiSampleFour", [](StrategyInputs &in) { in.multiSample = 4; }, 12},
      {"infrared", [](StrategyInputs &in) { in.irPass = true; }, 6},
      {"multiSampleFourInfrared",
       [](StrategyInputs &in) {
         in.irPass = true;
         in.multiSample = 4;
       },
       8},
      {"multiSampleAwayFrom5000",
       [](StrategyInputs &in) {
         in.multiSample = 4;
         in.scanDpi = 4999;
       },
       4},
      {"modeEightNoSearch", [](StrategyInputs &in) { in.modeByte = 8; }, 0},
      {"oldFirmware",
       [](StrategyInputs &in) {
         in.modeByte = 8;
         in.firmwareVersion = 0.99f;
       },
       1},
      {"limitGivesFifteen", [](StrategyInputs &in) { in.readImageTime = 1e9f; }, 14},
      {"largeTransfer",
       [](StrategyInputs &in) {
         in.area[2] = 5000;
         in.area[3] = 4800;  // 5000 x 4800 x 6 = 144,000,000 bytes
         in.readImageSize = 144000000;
         in.readImageTime = 4800 * 10 + 4500;  // S = 48000 + 3200 an insert: 2 inserts
       },
       2},
      {"newDram2500",
       [](StrategyInputs &in) {
         in.newDram = true;
         in.scanDpi = 2500;
         in.readImageTime = 1;
       },
       1},
      {"newDram5000",
       [](StrategyInputs &in) {
         in.newDram = true;
         in.readImageTime = 1;
       },
       2},
      {"newDramFactory5000",
       [](StrategyInputs &in) {
         in.newDram = true;
         in.factoryTest = true;
         in.readImageTime = 1;
       },
       6},
  };
  for (const Case &c : cases) {
    StrategyInputs in = Inputs();
    c.set(in);
    const StrategyPlan p = Plan(in, {});
    ASSERT_TRUE(p.ok) << c.name;
    EXPECT_EQ(p.block.insertCount, c.expected) << c.name;
  }
}

TEST(ScanStrategy, DefaultTransferRateDoesRealWork) {
  // The read-image time before any measurement: 755.127 ms per 0x80000 bytes, on a line
  // of 5000 pixels.
  StrategyInputs in = Inputs();
  in.area[2] = 5000;
  in.readImageTime = 755.127f;
  in.readImageSize = 0x80000;
  const StrategyPlan p = Plan(in, {});
  EXPECT_GT(p.transferTime, p.scanTime);
  EXPECT_GE(p.scanTimeAfter, p.transferTime);
  EXPECT_GT(p.block.insertCount, 0);
  EXPECT_LT(p.block.insertCount, zm41qk::kInsertLimit);
}

TEST(ScanStrategy, NoOpticalResolutionFails) {
  StrategyInputs in = Inputs();
  in.opticalResolution = 0;
  const StrategyPlan p = Plan(in, {});
  EXPECT_FALSE(p.ok);
  EXPECT_STRNE(p.failure, "");
}

}  // namespace
