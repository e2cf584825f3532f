// Scan register programming of the HX chip layer against the simulated HX controller:
// the register helpers, the memory segments, and AsicProgramScan for moving and
// stationary scans with the dummy-line speed adjustment and its trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asicmotor.h"
#include "asicscan.h"
#include "hxsimfixture.h"

namespace {

// Moving() hands out a fresh parameter set that a test changes in the few fields it is about
// before AsicProgramScan turns it into registers. The checks then compare the simulated chip's
// registers with what the driver keeps in AsicState, so both sides of the programming have to
// agree.
class ScanTest : public HxSimTest {
 protected:
  // A moving 8-bit colour scan of 1000 pixels and 100 lines at 2400 dpi.
  static AsicScanParams Moving() {
    // The three exposures differ from each other and from the line period, so a value written to
    // another channel's register shows up in the checks.
    AsicScanParams p;
    p.startX = 120;
    p.startY = 480;
    p.width = 1000;
    p.lines = 100;
    p.xDpi = 2400;
    p.yDpi = 2400;
    p.bitsPerSample = 8;
    p.scanExpLperiod = 3.1f;
    p.scanExp0 = 2.0f;
    p.scanExp1 = 2.5f;
    p.scanExp2 = 3.0f;
    p.scanExpDummy = 0.1f;
    p.pixelMode = 1;
    p.colourShift = 1;
    p.scanStepType = 1;
    p.fastStepType = 2;
    p.motorCurrent = 6;
    p.movePps = 1428.57f;
    return p;
  }
};

// Follows one moving scan from its parameters to the trace, the registers and AsicState.
TEST_F(ScanTest, MovingColourScan) {
  AsicScanParams p = Moving();
  testing::internal::CaptureStdout();
  ASSERT_EQ(AsicProgramScan(p), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\n TG Line period 7750 , 3.100000\n"), std::string::npos) << out;
  // One line is 2400/5000 of a motor step's worth of clocks per step: 7750 * 2400 / 5000 = 3720,
  // and 2500000 / 3720 gives 672.04 steps/s. AsicState.finalPps below keeps the whole number, 672.
  EXPECT_NE(out.find(" Scan PPS  672.04"), std::string::npos) << out;
  EXPECT_NE(out.find(" Move PPS  1428.569946\n\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Dummy Line"), std::string::npos) << "the speed is fixed until the first open";

  // Times in milliseconds become clocks at 2500 a millisecond: 3.1 gives 7750, the exposures 2.0,
  // 2.5 and 3.0 give 5000, 6250 and 7500, and the dummy time 0.1 gives 250.
  EXPECT_EQ(AsicState.tgLinePeriod, 7750u);
  EXPECT_EQ(Reg24(125), 7750u);
  EXPECT_EQ(Reg24(138), 5000u);
  EXPECT_EQ(Reg24(141), 6250u);
  EXPECT_EQ(Reg24(144), 7500u);
  EXPECT_EQ(Reg16(136), 250u);
  EXPECT_EQ(AsicState.useRing, 1);
  EXPECT_EQ(AsicState.shiftLines, 3);
  // The ring spans two shifts of 3 lines and the current line, 2 * 3 + 1 = 7. The chip must
  // deliver these lines on top of the 100 wanted, hence 107 in register 37 and in the byte count.
  EXPECT_EQ(AsicState.ringLines, 7);
  EXPECT_EQ(AsicState.shiftOrder, 1);
  EXPECT_EQ(Reg24(37), 107u) << "lines and ring lines";
  EXPECT_EQ(AsicState.bytesPerLine, 3000u);
  EXPECT_EQ(AsicState.bytesRemaining, 107u * 3000);
  EXPECT_EQ(AsicState.finalPps, 672);
  EXPECT_EQ(AsicState.exposureBase, Reg16(31) + 2 * Reg16(33));
  // Both window edges move by the exposure base, so the width stays 1120 - 120 = 1000 pixels.
  EXPECT_EQ(Reg24(130), 120u + AsicState.exposureBase);
  EXPECT_EQ(Reg24(133), 1120u + AsicState.exposureBase);
  EXPECT_EQ(Reg16(44), 2400u);
  EXPECT_EQ(dev_->Register(5) >> 6, 2) << "resolution class of 2400 dpi";
  EXPECT_EQ(dev_->Register(2) & 0x14, 0x10) << "forward, motor power on";
  EXPECT_EQ(dev_->Register(13), 5);
  EXPECT_EQ(dev_->Register(4) >> 4, 0) << "24 bits per pixel";
  EXPECT_EQ(dev_->Register(50) & 0x02, 0x02) << "no infrared pass";
  EXPECT_EQ(dev_->Register(3) & 0x10, 0x10) << "lamp on";
  EXPECT_EQ(dev_->Register(59), 0xFF) << "currents (6, 6, 14, 14)";
  // The feed to the first line: 480 optical lines are 1000 steps at the motor base.
  const uint32_t s164 = Reg16(164), f174 = Reg16(174) / 2;
  // Signed arithmetic matters here: when the two register 174 parts and register 164 take more
  // than the 1000 steps, the rest goes negative and selects the other branch. With a positive rest
  // the feed register holds twice that rest, otherwise 1000 less register 164 alone.
  const int64_t rest = 1000 - 2 * static_cast<int64_t>(f174) - s164 - 1;
  EXPECT_EQ(Reg24(61), static_cast<uint32_t>(rest > 0 ? rest * 2 : 1000 - s164));
  EXPECT_NE(Reg24(178) | Reg24(181), 0u);
}

// A stationary scan keeps the colour shift in its parameters, yet gets no ring and no extra lines:
// register 37 holds just the 100 lines asked for.
TEST_F(ScanTest, StationaryScanRegisters) {
  AsicScanParams p = Moving();
  p.stationary = 1;
  ASSERT_EQ(AsicProgramScan(p), 1);
  EXPECT_EQ(Reg24(61), 1u);
  EXPECT_EQ(dev_->Register(2) & 0x18, 0) << "scan-speed feed, motor power off";
  EXPECT_EQ(Reg24(178), 0u);
  EXPECT_EQ(Reg24(181), 0u);
  EXPECT_EQ(Reg16(164), 4u);
  // The slope table is flat, its four entries equal to the line period of 7750 clocks, and
  // register 164 gives the same count of four.
  EXPECT_EQ(Slope(0x10000000, 4), (std::vector<uint16_t>{7750, 7750, 7750, 7750}));
  EXPECT_EQ(AsicState.useRing, 0);
  EXPECT_EQ(AsicState.ringLines, 0);
  EXPECT_EQ(Reg24(37), 100u);
}

// Bytes per line are 1000 pixels * 3 channels * sample bytes, doubled for a double read: 16 bits
// read twice give 1000 * 3 * 2 * 2 = 12000. One-bit output packs eight samples in a byte, 3000 / 8
// = 375.
TEST_F(ScanTest, BytesPerLineAndLineMode) {
  const struct {
    const char *name;
    uint8_t bits, doubleRead, bitOutput;
    uint32_t bytes;
    int lineMode;
  } cases[] = {{"8-bit colour", 8, 0, 0, 3000, 0},
               {"8-bit colour read twice", 8, 1, 0, 6000, 1},
               {"16-bit colour read twice", 16, 1, 0, 12000, 1},
               {"1-bit output", 8, 0, 1, 375, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    AsicScanParams p = Moving();
    p.bitsPerSample = c.bits;
    p.doubleRead = c.doubleRead;
    p.bitOutput = c.bitOutput;
    // Standing still leaves the ring lines out of register 37, so that it shows only the doubling
    // by line mode: 100 or 200.
    p.stationary = 1;
    ASSERT_EQ(AsicProgramScan(p), 1);
    EXPECT_EQ(AsicState.bytesPerLine, c.bytes);
    EXPECT_EQ(AsicState.lineMode, c.lineMode);
    EXPECT_EQ(dev_->Register(12) & 0x0F, c.lineMode);
    EXPECT_EQ(Reg24(37), 100u * (c.lineMode + 1));
    EXPECT_EQ(AsicState.doubleRead, c.doubleRead);
    EXPECT_EQ(dev_->Register(184) >> 3 & 1, c.doubleRead);
    if (c.doubleRead) {
      EXPECT_EQ(Reg16(35), 4u);
    }
  }
}

// The field has five bits. Merely masking 40 would leave 8, so reading 31 shows that the value is
// limited before it is written, and AsicState has to keep the limited value too.
TEST_F(ScanTest, DummyLinesAboveTheRegisterAreWrittenAs31) {
  AsicScanParams p = Moving();
  p.dummyLines = 40;
  p.stationary = 1;
  ASSERT_EQ(AsicProgramScan(p), 1);
  EXPECT_EQ(dev_->Register(29) & 0x1F, 31);
  EXPECT_EQ(AsicState.dummyLines, 31);
  EXPECT_EQ(AsicState.dummyLinesPlusOne, 32);
}

// With the speed adjustment on, a speed in a band the motor avoids raises the dummy
// lines until it leaves the band, and never beyond the register's 31.
TEST_F(ScanTest, SpeedAdjustment) {
  const struct {
    const char *name;
    float linePeriod;
    uint16_t yDpi;
    int dummy;
    int pps;
  } cases[] = {
      // 3.3332 ms at 5000 dpi: 8333 clocks a step, 300 steps/s, then 150.
      {"300 steps/s falls below 196", 3.3332f, 5000, 1, 150},
      // 16 us lines: 62500 steps/s, still above 1666 at 31 dummy lines (1953).
      {"a fast speed stops at 31 dummy lines", 0.016f, 5000, 31, 1953},
      {"672 steps/s needs nothing", 3.1f, 2400, 0, 672},
  };
  // The adjustment runs only with this flag at 0. Each dummy line adds a line period to the line,
  // so the speed is divided by dummy lines + 1: 300 / 2 = 150, and 62500 / 32 = 1953.
  AsicScanConfig.speedFixed = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    AsicScanParams p = Moving();
    p.scanExpLperiod = c.linePeriod;
    p.yDpi = c.yDpi;
    p.colourShift = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(AsicProgramScan(p), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // AsicProgramScan writes the raised count back into the caller's parameters, so a set that is
    // used again starts from the new value.
    EXPECT_EQ(p.dummyLines, c.dummy);
    EXPECT_EQ(AsicState.dummyLines, c.dummy);
    EXPECT_EQ(dev_->Register(29) & 0x1F, c.dummy);
    EXPECT_EQ(AsicState.finalPps, c.pps);
    if (c.dummy) {
      EXPECT_NE(out.find(" Dummy Line  " + std::to_string(c.dummy) + "\n"), std::string::npos) << out;
      EXPECT_NE(out.find(" New Scan PPS  "), std::string::npos) << out;
    }
  }
  // The same 300 steps/s scan with the speed fixed keeps its dummy lines.
  AsicScanConfig.speedFixed = 1;
  AsicScanParams p = Moving();
  p.scanExpLperiod = 3.3332f;
  p.yDpi = 5000;
  testing::internal::CaptureStdout();
  ASSERT_EQ(AsicProgramScan(p), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.dummyLines, 0);
  EXPECT_EQ(AsicState.finalPps, 300);
}

// The addresses are compared, not the values: both names must be one variable, so that a write
// through either is seen through the other.
TEST_F(ScanTest, FirstOpenFlagIsTheSpeedFixedFlag) {
  EXPECT_EQ(&g_bFirstOpenPending, &AsicScanConfig.speedFixed);
  EXPECT_EQ(AsicScanConfigRecord().speedFixed, 1) << "set when the library loads";
}

TEST_F(ScanTest, ScanModes) {
  const struct {
    int bits, filter, result, field;
  } cases[] = {{48, 0, 1, 4}, {24, 0, 1, 0},  {16, 1, 1, 6}, {8, 2, 1, 3},
               {1, 0, 1, 9},  {12, 0, 0, -1}, {8, 3, 0, -1}, {16, -1, 0, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, filter " + std::to_string(c.filter));
    // Filling the upper four bits with 15, which no accepted case here expects, tells a refused
    // mode that left the register alone from one that wrote to it.
    ASSERT_EQ(AsicWriteRegister(4, 0xF0), 1);
    EXPECT_EQ(AsicSetScanMode(c.bits, c.filter), c.result);
    EXPECT_EQ(dev_->Register(4) >> 4, c.result ? c.field : 0xF) << "a refused mode writes nothing";
  }
}

TEST_F(ScanTest, ResolutionClasses) {
  // Resolutions can share a class, 1600 with 2400 and 3200 with 4800. The value beside the refused
  // 1000 dpi is not compared.
  const struct {
    int dpi, result, value;
  } cases[] = {{600, 1, 0},  {1200, 1, 1}, {1600, 1, 2}, {2400, 1, 2},
               {3200, 1, 3}, {4800, 1, 3}, {1000, 0, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(AsicSetResolutionClass(c.dpi), c.result);
    if (c.result) {
      EXPECT_EQ(dev_->Register(5) >> 6, c.value);
    }
  }
}

TEST_F(ScanTest, MemoryBanks) {
  ASSERT_EQ(AsicState.shadingSize, 256);
  ASSERT_EQ(AsicSetMemoryBanks(0, 0), 1);
  // Six inclusive segments follow one another without a gap, as start and end pairs: 296 to 928 is
  // 633 long, and the next begins at 929.
  const uint32_t colour[12] = {296, 928, 929, 1561, 1562, 2194, 2195, 2827, 2828, 3460, 3461, 4093};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Reg16(224 + 2 * i), colour[i]) << i;
  EXPECT_EQ(AsicState.memorySegment, 633u);
  EXPECT_EQ(dev_->Register(248), 5);
  const struct {
    int filter;
    uint8_t routing;
  } mono[] = {{0, 1}, {1, 0x23}, {2, 0x45}, {7, 0x45}};
  // Filter 7 gets the same routing as filter 2. In mono there are two segments of 1900, 296 to
  // 2195 and 2196 to 4095, and the three channels are given the same pair.
  for (const auto &m : mono) {
    ASSERT_EQ(AsicSetMemoryBanks(1, m.filter), 1);
    EXPECT_EQ(dev_->Register(248), m.routing) << m.filter;
  }
  EXPECT_EQ(AsicState.memorySegment, 1900u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(Reg16(224 + 8 * c), 296u);
    EXPECT_EQ(Reg16(226 + 8 * c), 2195u);
    EXPECT_EQ(Reg16(228 + 8 * c), 2196u);
    EXPECT_EQ(Reg16(230 + 8 * c), 4095u);
  }
}

TEST_F(ScanTest, TimingTablesAndExposureBase) {
  EXPECT_EQ(AsicLoadTimingTable(3), 0);
  ASSERT_EQ(AsicLoadTimingTable(4), 1);
  EXPECT_EQ(dev_->Register(0x16), 0xB7);
  ASSERT_EQ(AsicSetExposureBase(), 1);
  // The base is built from timing registers 31 and 33, so a table has to be loaded first: 34 + 2 *
  // 14 = 62.
  EXPECT_EQ(AsicState.exposureBase, 0x22 + 2 * 0x0E);
  EXPECT_EQ(Reg16(128), 62u);
  // Pixel mode 4 divides the window edges by four before the base is added: 400 / 4 + 62 = 162 and
  // 800 / 4 + 62 = 262.
  AsicState.pixelMode = 4;
  ASSERT_EQ(AsicSetPixelWindow(400, 800), 1);
  EXPECT_EQ(Reg24(130), 100u + 62);
  EXPECT_EQ(Reg24(133), 200u + 62);
  for (int mode : {1, 2, 8}) {
    dev_->ClearTrace();
    ASSERT_EQ(AsicLoadTimingTable(mode), 1);
    EXPECT_EQ(dev_->RegisterWrites().size(), 2u) << mode;
  }
}

TEST_F(ScanTest, SmallHelpers) {
  ASSERT_EQ(AsicSetLampSettle(450), 1);
  EXPECT_EQ(dev_->Register(30) >> 4, 15);
  EXPECT_EQ(dev_->Register(28) & 0x08, 0);
  ASSERT_EQ(AsicSetRegister6Mode(1), 1);
  EXPECT_EQ(dev_->Register(6) & 7, 2);
  EXPECT_EQ(dev_->Register(254) & 0x0F, 8);
  ASSERT_EQ(AsicSetRegister6Mode(2), 1);
  EXPECT_EQ(dev_->Register(6) & 7, 3);
  ASSERT_EQ(AsicSetRegister6Mode(0), 1);
  EXPECT_EQ(dev_->Register(6) & 7, 0);
  ASSERT_EQ(AsicSetShadingEnable(1), 1);
  EXPECT_EQ(dev_->Register(1) & 0x20, 0x20);
  EXPECT_EQ(dev_->Register(6) & 0x08, 0x08) << "gain scale 0x4000";
  ASSERT_EQ(AsicSetRegister0D(1, 0), 1);
  EXPECT_EQ(dev_->Register(13), 1);
  // AsicSetLineBytes works from the segment length left in AsicState, so the test sets it by hand.
  AsicState.memorySegment = 633;
  ASSERT_EQ(AsicSetLineBytes(3000, 0, 2), 1);
  // Traced through: 3000 / 2 / 6 * 2 = 500, plus 633 * 16 = 10128, less 4 is 10624, and a quarter
  // of that is 2656.
  EXPECT_EQ(Reg24(40), static_cast<uint32_t>((3000.0 / 2 / 6 * 2 + 633 * 16 - 4) / 4));
}

TEST_F(ScanTest, FailedWriteEndsTheProgramming) {
  dev_->FailRequest(0x83);
  AsicScanParams p = Moving();
  // A failed transfer has to come back as 0 through the programming steps, both from the free
  // function and from the member of the parameter set.
  EXPECT_EQ(AsicProgramScan(p), 0);
  EXPECT_EQ(p.AsicSetupScan(), 0);
}

}  // namespace
