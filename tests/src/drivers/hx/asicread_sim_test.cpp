// Scan start, line reading and scan end of the HX chip layer against the simulated HX
// controller's scan engine: moving colour scans de-skewed through the line ring and
// compared with the synthetic film, 16-bit scans with the infrared half, the ring's slot
// order, plane reordering, the data wait and its faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "asicmotor.h"
#include "asicread.h"
#include "asicscan.h"
#include "clock.h"
#include "hxsimfixture.h"
#include "simfilm.h"

using tavro::simhx::HxProfile;
using tavro::simhx::SampleResponse;

namespace {

constexpr uint16_t kGains[3] = {10, 0, 5};

class ReadTest : public HxSimTest {
 protected:
  HxProfile Profile() const override {
    HxProfile p;
    p.noise = noise_;
    return p;
  }
  // A moving colour scan inside the first frame of negative-135 at 2400 dpi.
  static AsicScanParams FrameScan(uint8_t bits, bool infrared, uint32_t lines) {
    AsicScanParams p;
    p.startX = 1500;  // 15.875 mm
    p.startY = 1512;  // 16.002 mm: 3150 motor base steps
    p.width = 300;
    p.lines = lines;
    p.xDpi = 2400;
    p.yDpi = 2400;
    p.bitsPerSample = bits;
    p.doubleRead = infrared ? 1 : 0;
    p.scanExpLperiod = 3.1f;
    p.scanExp0 = 3.1f;
    p.scanExp1 = 2.0f;
    p.scanExp2 = 1.5f;
    p.pixelMode = 1;
    p.colourShift = 1;
    p.scanStepType = 1;
    p.fastStepType = 2;
    p.motorCurrent = 6;
    p.movePps = 1428.57f;
    return p;
  }
  void Program(AsicScanParams &p, bool infraredLamp) {
    ASSERT_EQ(AsicSetAfeGain(kGains[0], kGains[1], kGains[2]), 1);
    ASSERT_EQ(AsicSetAfeOffset(0, 0, 0), 1);
    ASSERT_EQ(AsicSetRegisterBits(49, 3, 1, infraredLamp ? 1 : 0), 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(AsicProgramScan(p), 1);
    testing::internal::GetCapturedStdout();
  }
  // Reads the whole scan in blocks of up to `block` lines.
  std::vector<uint8_t> ReadScan(uint32_t lines, uint32_t block) {
    std::vector<uint8_t> out(static_cast<size_t>(lines) * AsicState.bytesPerLine);
    EXPECT_EQ(AsicStartScan(), 1);
    for (uint32_t at = 0; at < lines; at += block) {
      const uint32_t n = std::min(block, lines - at);
      EXPECT_EQ(AsicReadScanLines(out.data() + static_cast<size_t>(at) * AsicState.bytesPerLine, n), 1) << at;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(AsicEndScan(), 1);
    const std::string afe = testing::internal::GetCapturedStdout();
    EXPECT_NE(afe.find("AFE read 0x000a ..\n"), std::string::npos) << afe;
    return out;
  }
  // The scene under the test window (300 pixels from chip pixel 1500, lines from 1512, at
  // 2400 dpi) in the order the sensor reads it: across the sensor the chip's 600 pixels
  // an inch image the film at 5000, mirrored, so the window's pixels run from its film's
  // right end to its left.
  tavro::simfilm::FrameImage WindowFilm(uint32_t lines) const {
    const double mm = 25.4 / 2400, chipToFilm = 600.0 / 5000.0;
    tavro::simfilm::FrameImage film;
    film.width = 300;
    film.height = static_cast<int>(lines);
    film.rgbi.resize(static_cast<size_t>(lines) * 300 * 4);
    tavro::simfilm::LineRequest line;
    line.start = dev_->FilmPlaneMm((1500 + 300) * mm * chipToFilm);
    line.dpi = 2400 / chipToFilm;
    line.count = 300;
    std::vector<uint16_t> upright(300 * 4);
    for (uint32_t y = 0; y < lines; ++y) {
      line.position = 1512 * mm + (y + 0.5) * mm;
      dev_->SceneModel()->RenderLine(line, upright.data());
      for (int x = 0; x < 300; ++x)
        std::copy_n(&upright[4 * static_cast<size_t>(299 - x)], 4,
                    &film.rgbi[(static_cast<size_t>(y) * 300 + x) * 4]);
    }
    return film;
  }
  // The expected 16-bit sample of a transmission in channel c.
  uint16_t Expected(uint16_t t, int c, bool lit) const {
    const uint32_t exposure[3] = {7750, 5000, 3750};
    return SampleResponse(t, exposure[c], kGains[c], 0, lit);
  }

  bool noise_ = false;
};

TEST_F(ReadTest, MovingColourScanEqualsTheFilm) {
  const uint32_t lines = 60;
  AsicScanParams p = FrameScan(8, false, lines);
  Program(p, false);
  ASSERT_EQ(AsicState.shiftLines, 3);
  ASSERT_EQ(AsicState.ringLines, 7);
  const std::vector<uint8_t> got = ReadScan(lines, 25);
  EXPECT_EQ(dev_->ScanBytesDelivered(), (lines + 7ull) * 900);
  EXPECT_EQ(dev_->ScanBytesTotal(), (lines + 7ull) * 900);
  EXPECT_EQ(AsicState.bytesRemaining, 0u);
  EXPECT_EQ(dev_->Register(1) & 1, 0) << "scan enable off";

  const auto film = WindowFilm(lines);
  int mismatches = 0;
  for (uint32_t y = 0; y < lines; ++y)
    for (int x = 0; x < 300; ++x)
      for (int c = 0; c < 3; ++c) {
        const uint8_t want = Expected(film.rgbi[(static_cast<size_t>(y) * 300 + x) * 4 + c], c, true) >> 8;
        if (got[(static_cast<size_t>(y) * 300 + x) * 3 + c] != want && ++mismatches < 5)
          ADD_FAILURE() << "line " << y << " pixel " << x << " channel " << c;
      }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(ReadTest, SixteenBitScanWithInfrared) {
  const uint32_t lines = 40;
  AsicScanParams p = FrameScan(16, true, lines);
  Program(p, true);
  ASSERT_EQ(AsicState.bytesPerLine, 300u * 12);
  const std::vector<uint8_t> got = ReadScan(lines, 1);
  EXPECT_EQ(dev_->ScanBytesDelivered(), (lines + 7ull) * 3600);
  const auto film = WindowFilm(lines);
  int mismatches = 0;
  for (uint32_t y = 0; y < lines; ++y) {
    const uint8_t *row = got.data() + static_cast<size_t>(y) * 3600;
    for (int x = 0; x < 300; ++x)
      for (int c = 0; c < 3; ++c) {
        const uint16_t *px = &film.rgbi[(static_cast<size_t>(y) * 300 + x) * 4];
        uint16_t colour, infrared;
        std::memcpy(&colour, row + 2 * (3 * x + c), 2);
        std::memcpy(&infrared, row + 1800 + 2 * (3 * x + c), 2);
        if (colour != Expected(px[c], c, true) && ++mismatches < 5)
          ADD_FAILURE() << "colour: line " << y << " pixel " << x << " channel " << c;
        if (infrared != Expected(px[3], c, true) && ++mismatches < 5)
          ADD_FAILURE() << "infrared: line " << y << " pixel " << x << " channel " << c;
      }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(ReadTest, NoiseStaysWithinTheSimulatedNoise) {
  // A fresh device with its sensor noise on.
  UsbCloseDevice();
  noise_ = true;
  bus_->Remove(3);
  dev_ = std::make_shared<tavro::simhx::SimHxController>(Profile());
  bus_->Plug(3, dev_);
  ASSERT_EQ(UsbOpenDevice(), 1);
  ASSERT_EQ(AsicInitChip(), 1);
  const uint32_t lines = 20;
  AsicScanParams p = FrameScan(16, false, lines);
  Program(p, false);
  const std::vector<uint8_t> got = ReadScan(lines, 10);
  const auto film = WindowFilm(lines);
  int differing = 0, beyond = 0;
  for (size_t i = 0; i < static_cast<size_t>(lines) * 300 * 3; ++i) {
    uint16_t v;
    std::memcpy(&v, got.data() + 2 * i, 2);
    const int want = Expected(film.rgbi[(i / 3) * 4 + i % 3], static_cast<int>(i % 3), true);
    differing += v != want;
    beyond += std::abs(v - want) > tavro::simhx::kSensorNoise;
  }
  EXPECT_EQ(beyond, 0);
  EXPECT_GT(differing, static_cast<int>(lines * 300 * 3 / 2)) << "the noise is there";
}

TEST_F(ReadTest, RingSlotOrder) {
  const struct {
    int order;
    uint8_t first[3];
  } cases[] = {{1, {60, 31, 2}}, {0, {0, 31, 62}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.order);
    AsicState.bytesPerLine = 3;
    AsicState.ringLines = 7;
    AsicState.shiftLines = 3;
    AsicState.shiftOrder = c.order;
    AsicState.is16Bit = 0;
    ASSERT_EQ(AsicAllocLineRing(), 1);
    for (int i = 0; i < 7; ++i)
      for (int b = 0; b < 3; ++b) AsicState.ring8[i][b] = static_cast<uint8_t>(10 * i + b);
    AsicState.blockBuffer = {100, 101, 102, 110, 111, 112};
    AsicState.ring8Cursor = 0;
    uint8_t out[3];
    AsicShiftLine(out, 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(c.first, c.first + 3));
    EXPECT_EQ(AsicState.ring8[0][0], 100) << "the incoming line goes into slot 0";
    EXPECT_EQ(AsicState.ringPosition, 1);
    AsicShiftLine(out, 3);
    EXPECT_EQ(AsicState.ring8[1][0], 110);
    AsicFreeLineRing();
  }
}

// Whole lines of several widths in both sample sizes: every pixel takes channel c from the
// ring line that holds that colour row's part of the output line, however the line is cut
// into runs.
TEST(LineRing, EveryPixelTakesEachChannelFromItsRowsSlot) {
  constexpr int kSlots[3] = {6, 3, 0};  // shift order 1 at ring position 0, 7 lines, shift 3
  for (const bool sixteen : {false, true}) {
    for (const size_t pixels : {1, 15, 16, 17, 31, 32, 33, 100, 7200}) {
      SCOPED_TRACE(testing::Message() << (sixteen ? 16 : 8) << " bits, " << pixels << " pixels");
      const size_t samples = pixels * 3, sampleBytes = sixteen ? 2 : 1;
      AsicState.bytesPerLine = static_cast<uint32_t>(samples * sampleBytes);
      AsicState.ringLines = 7;
      AsicState.shiftLines = 3;
      AsicState.shiftOrder = 1;
      AsicState.is16Bit = sixteen ? 1 : 0;
      AsicState.ringPosition = 0;
      ASSERT_EQ(AsicAllocLineRing(), 1);
      // Sample k of ring line i holds a value of its own (modulo the sample size).
      const auto value = [&](int line, size_t k) { return static_cast<uint16_t>(line * 7919 + k * 31 + 1); };
      for (int i = 0; i < 7; ++i)
        for (size_t k = 0; k < samples; ++k) {
          if (sixteen)
            AsicState.ring16[i][k] = value(i, k);
          else
            AsicState.ring8[i][k] = static_cast<uint8_t>(value(i, k));
        }
      AsicState.blockBuffer.assign(AsicState.bytesPerLine, 0x5A);
      AsicState.ring8Cursor = AsicState.ring16Cursor = 0;
      std::vector<uint8_t> out(AsicState.bytesPerLine);
      AsicShiftLine(out.data(), out.size());
      int wrong = 0;
      for (size_t k = 0; k < samples; ++k) {
        const uint16_t want = value(kSlots[k % 3], k);
        uint16_t got = out[k];
        if (sixteen) std::memcpy(&got, out.data() + 2 * k, 2);
        wrong += got != (sixteen ? want : static_cast<uint8_t>(want));
      }
      EXPECT_EQ(wrong, 0);
      AsicFreeLineRing();
    }
  }
}

TEST(Deinterleave, PlanesBecomePixels) {
  std::vector<uint8_t> line8 = {'r', 'R', 'g', 'G', 'b', 'B'};
  ASSERT_EQ(AsicDeinterleave(line8.data(), 6, 3, 1), 1);
  EXPECT_EQ(std::string(line8.begin(), line8.end()), "rgbRGB");
  const uint16_t planes[6] = {1, 2, 10, 20, 100, 200};
  std::vector<uint8_t> line16(12);
  std::memcpy(line16.data(), planes, 12);
  ASSERT_EQ(AsicDeinterleave(line16.data(), 12, 3, 0), 1);
  uint16_t pixels[6];
  std::memcpy(pixels, line16.data(), 12);
  EXPECT_EQ(std::vector<uint16_t>(pixels, pixels + 6), (std::vector<uint16_t>{1, 10, 100, 2, 20, 200}));
}

TEST_F(ReadTest, DataWait) {
  AsicScanParams p = FrameScan(8, false, 10);
  Program(p, false);
  ASSERT_EQ(AsicSetScanEnable(1), 1);
  ASSERT_EQ(AsicStartMotor(), 1);
  dev_->ClearTrace();
  EXPECT_EQ(AsicWaitScanData(), 1);
  EXPECT_EQ(dev_->Requests().size(), 1u) << "bit 4 already set: one status read";
  ASSERT_EQ(AsicSetScanEnable(0), 1);
}

TEST_F(ReadTest, DataNeverReadyFailsTheStartAfterItsLimit) {
  AsicScanParams p = FrameScan(8, false, 10);
  Program(p, false);
  dev_->SetDataNeverReady(true);
  const uint64_t before = tavro::clock::SimulatedTimeUs() / 1000;  // the clock of the limit
  EXPECT_EQ(AsicStartScan(), 0);
  const uint64_t waited = tavro::clock::SimulatedTimeUs() / 1000 - before;
  EXPECT_GE(waited, 60000u);
  EXPECT_LT(waited, 61000u);
  AsicFreeLineRing();
}

TEST_F(ReadTest, ShortBulkReadFailsTheLineRead) {
  AsicScanParams p = FrameScan(8, false, 10);
  Program(p, false);
  ASSERT_EQ(AsicStartScan(), 1);
  dev_->SetShortBulkRead(3);
  std::vector<uint8_t> buffer(10 * AsicState.bytesPerLine);
  EXPECT_EQ(AsicReadScanLines(buffer.data(), 10), 0);
  EXPECT_TRUE(AsicState.ring8.empty()) << "a failed block read frees the ring";
  EXPECT_TRUE(AsicState.blockBuffer.empty());
}

TEST_F(ReadTest, StationaryScanReadsWithoutTheRing) {
  AsicScanParams p = FrameScan(8, false, 5);
  p.stationary = 1;
  Program(p, false);
  ASSERT_EQ(AsicState.useRing, 0);
  const std::vector<uint8_t> got = ReadScan(5, 5);
  EXPECT_EQ(dev_->ScanBytesDelivered(), 5u * 900);
  for (int y = 1; y < 5; ++y)
    EXPECT_EQ(std::memcmp(got.data(), got.data() + y * 900, 900), 0) << "the carriage stands: line " << y;
}

TEST_F(ReadTest, AutomaticReturnClearsBusyAtHome) {
  AsicScanParams p = FrameScan(8, false, 10);
  p.register2Bit5 = 1;
  Program(p, false);
  ReadScan(10, 10);
  EXPECT_TRUE(dev_->MotorBusy()) << "the carriage is on its way home";
  EXPECT_EQ(AsicWaitMotorStop(), 1);
  EXPECT_EQ(dev_->Position(tavro::simhx::Motor::Carriage), 0.0);
}

}  // namespace

// With the lamp physics, one lamp for the three colours: the colour rows integrate over the
// first exposure less the dummy time, up to the end of the line period, so that a longer
// exposure of the same film brings proportionally more light (the high exposure of a
// multiple-exposure scan reaches the shadows that way).
class LampExposureTest : public ReadTest {
 protected:
  HxProfile Profile() const override {
    HxProfile p;
    p.noise = false;
    p.lampPhysics = true;
    return p;
  }
  // The mean 16-bit sample of a stationary one-lamp scan of exposure `ms`.
  double MeanLevel(float ms, float dummyMs) {
    AsicScanParams p = FrameScan(16, false, 4);
    p.stationary = 1;
    p.register23Mode = 0;
    p.scanExp0 = ms;
    p.scanExpLperiod = ms + 0.1f;
    p.scanExpDummy = dummyMs;
    Program(p, false);
    std::vector<uint8_t> got = ReadScan(4, 4);
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i + 1 < got.size(); i += 2, ++n) sum += got[i] | got[i + 1] << 8;
    return n ? sum / n : 0;
  }
};

TEST_F(LampExposureTest, ALongerExposureGathersMoreLight) {
  ASSERT_EQ(AsicSetRegisterBits(3, 4, 1, 1), 1);  // the lamp on, and warm
  tavro::clock::SleepMs(60000);
  const double nominal = MeanLevel(3.0f, 0.01f);
  ASSERT_GT(nominal, 500.0);
  struct Case {
    float ms, dummyMs;
    double ratio;
  };
  // Twice the exposure gives twice the light; a dummy time of 3 ms (the infrared half of a
  // doubled read) is not integrated by the colour rows.
  for (const Case &c : {Case{6.0f, 0.01f, 2.0}, Case{4.5f, 0.01f, 1.5}, Case{6.0f, 3.0f, 1.0}})
    EXPECT_NEAR(MeanLevel(c.ms, c.dummyMs) / nominal, c.ratio, 0.03 * c.ratio)
        << c.ms << " ms, dummy " << c.dummyMs;
}
