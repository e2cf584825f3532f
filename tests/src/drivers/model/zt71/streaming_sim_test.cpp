// The streaming scan routines through the scan command against the simulated scanners:
// the delivery forms (RGB, green only, RGBI, RGB with the infrared plane in its own file)
// with the scanner's colour delay priming the rings, the balance below 100 as a gain, the
// chunk size, the mirror of model '/', cancel, and a transport ending early.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "linecallback.h"
#include "scan_fixture.h"

namespace zt71_test {
namespace {

class Zt71StreamTest : public Zt71ScanTest {
 protected:
  void SetUp() override {
    Zt71ScanTest::SetUp();
    Got() = Received();
    std::error_code ec;
    fs::remove(zt71::InfraredFilePath(), ec);
  }

  // A scan of a small area through the scan command, after which the received lines are
  // in Got().
  int ScanArea(ScanBlock b, size_t pixelBytes) {
    Got().pixelBytes = pixelBytes;
    b.lineCallback = Collect;
    return device->Scan(&b);
  }

  // The value the driver should deliver: the scanner's sample with its sensor response
  // taken off by the shading gains.
  static double Expected(const sim::OlderLineScanner &s, int channel, uint32_t line, uint32_t pixel,
                         bool wide) {
    const double v = s.ImageValue(channel, line, pixel) / s.SensorResponse(channel, 24 + pixel);
    return wide ? v : std::floor(v);
  }
};

struct DeliveryCase {
  const char *name;
  const char *profile;
  uint32_t flags;
  int32_t colorMode;
  int32_t chunkLines;
  std::vector<int> channels;  // the delivered samples of a pixel, by channel
  bool wide;
  bool infraredFile;
  // The calibration line-group reads of the scan, two a calibration: on model ':' the
  // RGB routine runs the white calibration alone; the infrared routine's first scan runs
  // the pre-scan, whose gain and white calibrations leave it none of its own.
  size_t groupReads;
};
void PrintTo(const DeliveryCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71DeliveryTest : public Zt71StreamTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(Zt71DeliveryTest, DeliversTheScannersImage) {
  const DeliveryCase &c = GetParam();
  auto scanner = OpenScanner(c.profile, {{"scene", "slide-135"}, {"defects", "0"}, {"noise", "64"}});
  // Green two lines, blue and infrared four lines behind red: rings of five lines.
  sim::ImageStreamSpec spec;
  spec.lineDistance = 2;
  scanner->SetImageStream(spec);
  ScanBlock b = PassBlock(1000, 0.3f, 0.3f, 0.45f, 0.4f);
  b.flags = c.flags;
  b.colorMode = c.colorMode;
  b.chunkLines = c.chunkLines;
  const size_t sampleBytes = c.wide ? 2 : 1;
  ASSERT_EQ(ScanArea(b, c.channels.size() * sampleBytes), 1);
  const Received &r = Got();
  ASSERT_EQ(r.width, 150u);
  ASSERT_EQ(r.height, 100u);
  EXPECT_EQ(r.colorMode, uint32_t(c.colorMode));
  // Every line once, the last chunk marked on the last call only.
  ASSERT_EQ(r.bytes.size(), size_t(r.width) * r.height * c.channels.size() * sampleBytes);
  ASSERT_FALSE(r.last.empty());
  EXPECT_EQ(r.last.back(), 1);
  EXPECT_EQ(std::count(r.last.begin(), r.last.end(), 1), 1);
  for (uint32_t n : r.chunks) EXPECT_LE(n, uint32_t(c.chunkLines));
  double worst = 0;
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x)
      for (size_t k = 0; k < c.channels.size(); ++k) {
        const size_t at = (size_t(y) * r.width + x) * c.channels.size() + k;
        const double got = c.wide ? double(r.bytes[2 * at] | r.bytes[2 * at + 1] << 8) : double(r.bytes[at]);
        const double want = Expected(*scanner, c.channels[k], y, x, c.wide);
        if (want >= (c.wide ? 65000 : 254)) continue;
        // Samples the sensor saturated are left out.
        if (scanner->ImageValue(c.channels[k], y, x) >= (c.wide ? 65000 : 250)) continue;
        worst = std::max(worst, std::fabs(got - want) - (c.wide ? 0.002 * want + 2 : 1));
      }
  EXPECT_LE(worst, 0);
  ExpectStagesPaired();
  EXPECT_EQ(CountCalls('b', 3), 1u);
  EXPECT_EQ(GroupReads(*scanner, 0), c.groupReads);

  // The infrared plane of a scan with its own file: header, then the plane.
  const fs::path file = zt71::InfraredFilePath();
  ASSERT_EQ(fs::exists(file), c.infraredFile);
  if (!c.infraredFile) return;
  const std::vector<uint8_t> ir = ReadAll(file);
  ASSERT_EQ(ir.size(), 5 + size_t(r.width) * r.height * sampleBytes);
  EXPECT_EQ(ir[0] | ir[1] << 8, int(r.width));
  EXPECT_EQ(ir[2] | ir[3] << 8, int(r.height));
  EXPECT_EQ(ir[4], c.colorMode);
  worst = 0;
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x) {
      const size_t at = size_t(y) * r.width + x;
      const double got = c.wide ? double(ir[5 + 2 * at] | ir[6 + 2 * at] << 8) : double(ir[5 + at]);
      const double want = Expected(*scanner, 3, y, x, c.wide);
      if (want >= (c.wide ? 65000 : 254)) continue;
      worst = std::max(worst, std::fabs(got - want) - (c.wide ? 0.002 * want + 2 : 1));
    }
  EXPECT_LE(worst, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Zt71DeliveryTest,
    ::testing::Values(DeliveryCase{"Rgb8", "zt71-58", 0, 3, 40, {0, 1, 2}, false, false, 2},
                      DeliveryCase{"Rgb16", "zt71-85", 0, 7, 40, {0, 1, 2}, true, false, 2},
                      DeliveryCase{"Rgb16Model58", "zt71-58", 0, 7, 40, {0, 1, 2}, true, false, 2},
                      DeliveryCase{"Rgb16OneLineChunks", "zt71-89", 0, 7, 1, {0, 1, 2}, true, false, 2},
                      DeliveryCase{"GreenOnly8", "zt71-85", 0, 2, 40, {1}, false, false, 2},
                      DeliveryCase{"GreenOnly16", "zt71-85", 0, 6, 40, {1}, true, false, 2},
                      DeliveryCase{"Rgbi8", "zt71-85", 0, 8, 255, {0, 1, 2, 3}, false, false, 2},
                      DeliveryCase{"Rgbi16", "zt71-58", 0, 12, 255, {0, 1, 2, 3}, true, false, 4},
                      DeliveryCase{"InfraredFile8", "zt71-85", 0x20, 3, 40, {0, 1, 2}, false, true, 2},
                      DeliveryCase{"InfraredFile16", "zt71-58", 0x20, 7, 40, {0, 1, 2}, true, true, 4}),
    [](const auto &info) { return std::string(info.param.name); });

// A balance below 100 scans at 100 with the balance as a gain in the shading gains: 50
// halves the delivered samples; the scanner is asked for the exposure of 100.
TEST_F(Zt71StreamTest, BalanceBelowHundredIsAGain) {
  auto scanner = OpenScanner("zt71-85", {{"scene", "slide-135"}, {"defects", "0"}, {"noise", "0"}});
  ScanBlock b = PassBlock(1000, 0.3f, 0.3f, 0.4f, 0.35f);
  b.colorMode = 7;
  b.chunkLines = 50;
  b.colorBalance[0] = 50;
  b.colorBalance[1] = 100;
  b.colorBalance[2] = 150;
  ASSERT_EQ(ScanArea(b, 6), 1);
  const Received &r = Got();
  ASSERT_EQ(r.bytes.size(), size_t(r.width) * r.height * 6);
  EXPECT_EQ(device->m_Balance[0], 100);
  EXPECT_EQ(device->m_Balance[2], 150);
  double worst = 0;
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x) {
      const size_t at = (size_t(y) * r.width + x) * 3;
      const double red = r.bytes[2 * at] | r.bytes[2 * at + 1] << 8;
      const double want = Expected(*scanner, 0, y, x, true) / 2;
      worst = std::max(worst, std::fabs(red - want) - (0.002 * want + 2));
    }
  EXPECT_LE(worst, 0);
}

// The model log's transfer line of a scan gives the transfer ticks the calibration read
// measured, which the strategy's insert count works with.
TEST_F(Zt71StreamTest, LogsTheMeasuredReadImageTime) {
  OpenScanner("zt71-85", {{"scene", "slide-135"}, {"defects", "0"}, {"noise", "0"}});
  ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
  ScanBlock b = PassBlock(1000, 0.3f, 0.3f, 0.4f, 0.35f);
  b.chunkLines = 50;
  ASSERT_EQ(ScanArea(b, 3), 1);  // the first scan calibrates
  zt71::State().transferTicks = 1234.5;
  ASSERT_EQ(ScanArea(b, 3), 1);
  std::ifstream in(logFolder / "ZT82_LOG.TXT");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("         Read Image Time = 1234.500000\n"), std::string::npos);
}

// Model '/' mirrors each line left to right; its frame is mirrored too.
TEST_F(Zt71StreamTest, ModelSlashMirrorsTheLines) {
  auto scanner = OpenScanner("zt71-47", {{"scene", "slide-135"}, {"defects", "0"}, {"noise", "0"}});
  ScanBlock b = PassBlock(900, 0.3f, 0.3f, 0.5f, 0.4f);
  b.colorMode = 12;
  ASSERT_EQ(ScanArea(b, 8), 1);
  const Received &r = Got();
  ASSERT_EQ(r.bytes.size(), size_t(r.width) * r.height * 8);
  double worst = 0;
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x)
      for (int k = 0; k < 4; ++k) {
        const size_t at = (size_t(y) * r.width + (r.width - 1 - x)) * 4 + k;
        const double got = r.bytes[2 * at] | r.bytes[2 * at + 1] << 8;
        const double want = Expected(*scanner, k, y, x, true);
        if (want >= 65000) continue;
        worst = std::max(worst, std::fabs(got - want) - (0.002 * want + 2));
      }
  EXPECT_LE(worst, 0);
}

// A cancel on the first chunk: 0, no infrared file, the scan aborted, every stage closed.
TEST_F(Zt71StreamTest, CancelOnTheFirstChunk) {
  auto scanner = OpenScanner("zt71-85");
  Got().cancelAfter = 0;
  ScanBlock b = PassBlock(1000, 0.3f, 0.3f, 0.45f, 0.4f);
  b.flags = 0x20;
  b.chunkLines = 10;
  const size_t before = scanner->Commands().size();
  EXPECT_EQ(ScanArea(b, 3), 0);
  Got().cancelAfter = -1;
  EXPECT_EQ(Got().chunks.size(), 1u);
  EXPECT_FALSE(fs::exists(zt71::InfraredFilePath()));
  // The abort: a SCAN with byte 4 = 0 after the start.
  bool aborted = false;
  for (const sim::Cdb &c : CommandsOf(*scanner, 0x1B, before)) aborted = aborted || c[4] == 0;
  EXPECT_TRUE(aborted);
  ExpectStagesPaired();
  EXPECT_EQ(SpoolFilesLeft(), 0u);
}

// A READ failing mid-image: the last chunk says so, the scan fails (0) and no infrared
// file is written; the next scan works.
TEST_F(Zt71StreamTest, ReadFailingMidImage) {
  struct Case {
    const char *name;
    uint32_t flags;
    int32_t colorMode;
    size_t pixelBytes;
  };
  for (const Case &c : {Case{"Rgb", 0, 7, 6}, Case{"InfraredFile", 0x20, 3, 3}, Case{"Rgbi", 0, 12, 8}}) {
    SCOPED_TRACE(c.name);
    FreshBus();
    Got() = Received();
    std::error_code ec;
    fs::remove(zt71::InfraredFilePath(), ec);
    auto scanner = OpenScanner("zt71-85", {{"read_fail_after", "1"}});
    ScanBlock b = PassBlock(1000, 0.1f, 0.1f, 1.0f, 1.2f);
    b.flags = c.flags;
    b.colorMode = c.colorMode;
    b.chunkLines = 64;
    EXPECT_EQ(ScanArea(b, c.pixelBytes), 0);
    const Received &r = Got();
    ASSERT_FALSE(r.last.empty());
    EXPECT_EQ(r.last.back(), 1);
    EXPECT_EQ(r.chunks.back(), 0u);
    EXPECT_LT(r.bytes.size(), size_t(r.width) * r.height * c.pixelBytes);
    EXPECT_FALSE(fs::exists(zt71::InfraredFilePath()));
    ExpectStagesPaired();
    Got() = Received();
    b = PassBlock(1000, 0.1f, 0.1f, 0.3f, 0.3f);
    b.colorMode = c.colorMode;
    b.flags = c.flags;
    b.chunkLines = 64;
    EXPECT_EQ(ScanArea(b, c.pixelBytes), 1);
  }
}

// A holder reversed (status byte 6 bit 0x80): the infrared routine scans in the reversed
// direction without calibrating (mode-page byte 9 bit 3), the chunks say so, and the
// lines are the scanner's.
TEST_F(Zt71StreamTest, ReversedHolder) {
  auto scanner = OpenScanner("zt71-85", {{"scene", "slide-135"}, {"defects", "0"}, {"noise", "0"}});
  ScanBlock b = PassBlock(1000, 0.3f, 0.3f, 0.4f, 0.35f);
  b.colorMode = 12;
  ASSERT_EQ(ScanArea(b, 8), 1);  // calibrates
  EXPECT_EQ(Got().status, 0u);
  scanner->SetStatusByte(6, static_cast<uint8_t>(scanner->StatusRecordNow()[6] | 0x80));
  Got() = Received();
  ASSERT_EQ(ScanArea(b, 8), 1);
  const Received &r = Got();
  EXPECT_EQ(r.status, 1u);
  const auto page = scanner->LastDataOut(0x15);
  ASSERT_EQ(page.size(), 16u);
  EXPECT_TRUE(page[9] & 0x08);
  ASSERT_EQ(r.bytes.size(), size_t(r.width) * r.height * 8);
  double worst = 0;
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x) {
      const size_t at = (size_t(y) * r.width + x) * 4 + 1;
      const double got = r.bytes[2 * at] | r.bytes[2 * at + 1] << 8;
      const double want = Expected(*scanner, 1, y, x, true);
      if (want >= 65000) continue;
      worst = std::max(worst, std::fabs(got - want) - (0.002 * want + 2));
    }
  EXPECT_LE(worst, 0);
}

// At 3000 dpi the infrared routine ends with one zero line in place of the last line
// once a chunk leaves exactly one (chunks of one line here), outside the four-channel
// delivery; the RGB routine does not.
TEST_F(Zt71StreamTest, ZeroLineAt3000Dpi) {
  struct Case {
    const char *name;
    uint32_t flags;
    bool zeroLine;
  };
  for (const Case &c : {Case{"InfraredFile", 0x20, true}, Case{"Rgb", 0, false}}) {
    SCOPED_TRACE(c.name);
    FreshBus();
    Got() = Received();
    auto scanner = OpenScanner("zt71-85", {{"scene", "slide-135"}, {"defects", "0"}, {"noise", "0"}});
    ScanBlock b = PassBlock(3000, 0.3f, 0.3f, 0.35f, 0.33f);
    b.flags = c.flags;
    b.colorMode = 7;
    b.chunkLines = 1;
    ASSERT_EQ(ScanArea(b, 6), 1);
    const Received &r = Got();
    ASSERT_EQ(r.bytes.size(), size_t(r.width) * r.height * 6);
    EXPECT_EQ(r.last.back(), 1);
    const size_t line = size_t(r.width) * 6;
    const bool zeros = std::all_of(r.bytes.end() - static_cast<std::ptrdiff_t>(line), r.bytes.end(),
                                   [](uint8_t v) { return v == 0; });
    EXPECT_EQ(zeros, c.zeroLine);
    if (c.zeroLine) {
      EXPECT_EQ(r.chunks.back(), 1u);
    }
  }
}

// A channel line of an unknown tag is dropped; its channel then lags a whole ring (of one
// line here) behind the others and the next line of another channel does not fit: the
// read ends, the last chunk comes, the image is not complete and the result is 0.
TEST_F(Zt71StreamTest, UnknownTagLeavesTheImageIncomplete) {
  auto scanner = OpenScanner("zt71-85");
  sim::ImageStreamSpec spec;
  spec.unknownTagAt = 10;
  scanner->SetImageStream(spec);
  ScanBlock b = PassBlock(1000, 0.3f, 0.3f, 0.45f, 0.4f);
  b.colorMode = 7;
  b.chunkLines = 20;
  EXPECT_EQ(ScanArea(b, 6), 0);
  const Received &r = Got();
  ASSERT_FALSE(r.last.empty());
  EXPECT_EQ(r.last.back(), 1);
  EXPECT_LT(r.bytes.size(), size_t(r.width) * r.height * 6);
  ExpectStagesPaired();
  EXPECT_EQ(SpoolFilesLeft(), 0u);
}

}  // namespace
}  // namespace zt71_test
