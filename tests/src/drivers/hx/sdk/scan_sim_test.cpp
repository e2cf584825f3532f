// The HX scan command against the simulated HX controller with the real chip layer: a
// driver object opened with the library's own warm-up, calibration and shading, then
// scans through command 32. The delivered chunks, the raw dump and the device's window
// agree; a cancel from the callback and a device that vanishes end the command with 0
// without a hang or a spool file left; the direction of film-strip previews alternates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chipdiag.h"
#include "cusbinterface.h"
#include "folders.h"
#include "hxchipif.h"
#include "hxdriverfixture.h"
#include "scannerdriver.h"
#include "simfilm.h"
#include "zel_fwfunction.h"

namespace fs = std::filesystem;

namespace {

// What the line callback saw.
struct Delivery {
  std::vector<uint32_t> chunkLines;  // every call, 0 for a poll without lines
  std::vector<uint8_t> data;
  int lastChunks = 0;
  uint32_t width = 0, height = 0, colorMode = 0, status = 0;
  int cancelAfterPolls = -1;      // set the cancel byte at this many calls
  bool cancelOnce = false;        // ... at that call only (a later pass runs on)
  bool unplugAfterChunk = false;  // the device vanishes after the first chunk with lines
  size_t pixelBytes = 0;          // bytes a delivered pixel takes, when not the colour mode's
  int calls = 0;
};
Delivery *g_delivery = nullptr;
tavro::simhx::SimHxController *g_device = nullptr;
tavro::simhx::SimHxController::ScanWindow g_window;

size_t BytesPerPixel(uint32_t mode) {
  switch (mode) {
    case 3: return 3;
    case 7: return 6;
    case 8: return 4;
    case 12: return 8;
    default: return 0;
  }
}

extern "C" void RecordLines(ScanLineInfo *info) {
  Delivery &d = *g_delivery;
  ++d.calls;
  // The window of the pass that delivers the first lines (0-line calls come before it).
  if (g_device && info->lines > 0 &&
      d.chunkLines.end() ==
          std::find_if(d.chunkLines.begin(), d.chunkLines.end(), [](uint32_t n) { return n > 0; }))
    g_window = g_device->LastScanWindow();
  d.chunkLines.push_back(info->lines);
  d.width = info->width;
  d.height = info->height;
  d.colorMode = info->colorMode;
  d.status = info->status;
  if (info->lines && info->data)
    d.data.insert(d.data.end(), info->data,
                  info->data + size_t(info->lines) * info->width *
                                   (d.pixelBytes ? d.pixelBytes : BytesPerPixel(info->colorMode)));
  if (info->lastChunk) ++d.lastChunks;
  if (d.cancelAfterPolls >= 0 && d.calls >= d.cancelAfterPolls) {
    info->cancel = 1;
    if (d.cancelOnce) d.cancelAfterPolls = -1;
  }
  if (d.unplugAfterChunk && info->lines && g_device) g_device->Unplug();
}

class HxScanSimTest : public HxDriverSimTest {
 protected:
  void SetUp() override {
    HxDriverSimTest::SetUp();
    g_delivery = &delivery_;
    g_device = dev_.get();
  }
  void TearDown() override {
    g_delivery = nullptr;
    HxDriverSimTest::TearDown();
  }
  HXScanBlock Block(int dpi, int mode, float left, float top, float right, float bottom) {
    HXScanBlock b{};
    b.block.dpi = dpi;
    b.block.colorMode = mode;
    b.block.left = left;
    b.block.top = top;
    b.block.right = right;
    b.block.bottom = bottom;
    for (int c = 0; c < 3; ++c) {
      b.block.colorBalance[c] = 100;
      b.block.highlight[c] = 100;
    }
    b.block.mediaType = 32;
    b.block.imageQuality = 1;
    b.block.chunkLines = 255;
    b.block.singleSample = 0;
    b.block.lineCallback = &RecordLines;
    return b;
  }

  Delivery delivery_;
};

// Fraction of the samples outside the defect mask whose residual after a linear fit per
// channel lies beyond the bound, and the fit's residual RMS; the truth is rendered at the
// device's window shifted by dx, dy pixels.
struct Fit {
  double rms[3] = {0, 0, 0};
  double slope[3] = {0, 0, 0};
};

Fit FitToTruth(const std::vector<uint8_t> &data, int width, int height,
               const tavro::simfilm::FrameImage &truth, int dx, int dy) {
  Fit fit;
  for (int c = 0; c < 3; ++c) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    auto sample = [&](int x, int y, double *t, double *v) {
      const int tx = x + dx, ty = y + dy;
      if (tx < 0 || ty < 0 || tx >= truth.width || ty >= truth.height) return false;
      const size_t tp = size_t(ty) * truth.width + tx;
      if (truth.defectMask[tp]) return false;
      uint16_t w;
      std::memcpy(&w, data.data() + (size_t(y) * width + x) * 8 + 2 * c, 2);
      *t = truth.rgbi[4 * tp + c];
      *v = w;
      return *v < 65000;
    };
    for (int y = 0; y < height; y += 2)
      for (int x = 0; x < width; x += 2) {
        double t, v;
        if (!sample(x, y, &t, &v)) continue;
        n += 1;
        sx += t;
        sy += v;
        sxx += t * t;
        sxy += t * v;
      }
    const double a = (n * sxy - sx * sy) / (n * sxx - sx * sx), b = (sy - a * sx) / n;
    double e = 0, m = 0;
    for (int y = 0; y < height; y += 2)
      for (int x = 0; x < width; x += 2) {
        double t, v;
        if (!sample(x, y, &t, &v)) continue;
        e += (v - a * t - b) * (v - a * t - b);
        m += 1;
      }
    fit.rms[c] = std::sqrt(e / m);
    fit.slope[c] = a;
  }
  return fit;
}

// One frame corner of negative-135 at 2500 dpi in 16-bit RGBI: the chunks add up to the
// image, every chunk but the last holds whole blocks, the raw dump holds every line, the
// colour follows the clean picture after one linear fit per channel within the
// simulated noise (a one-pixel shift of the truth fits clearly worse), and the infrared
// is dark where the defect mask marks the film.
TEST_F(HxScanSimTest, ScansAFrameCornerAgainstTheGroundTruth) {
  HXScanBlock b = Block(2500, 12, 0.5f, 0.25f, 1.4f, 0.7f);
  ASSERT_EQ(driver_->Dispatch(ID_Scan, &b), 1);
  const auto w = g_window;
  const int width = int(delivery_.width), height = int(delivery_.height);
  EXPECT_EQ(width, 2250);
  EXPECT_EQ(height, 1125);
  EXPECT_EQ(delivery_.colorMode, 12u);
  EXPECT_EQ(delivery_.lastChunks, 1);
  ASSERT_EQ(delivery_.data.size(), size_t(width) * height * 8);
  EXPECT_GT(CUSBInterface::EmptyPolls(), 0) << "the lines are paced: the collector waited for blocks";
  EXPECT_EQ(std::count(delivery_.chunkLines.begin(), delivery_.chunkLines.end(), 0u) > 0, true)
      << "the callback is called with 0 lines while no block is ready";
  EXPECT_EQ(fs::file_size(dataFolder_ / "RawImageRGB_2500.raw"), size_t(width) * height * 8);
  ASSERT_NEAR(w.xDpi / 0.12, 2500.0, 1.0);
  ASSERT_NEAR(w.yDpi, 2500.0, 1.0);

  const auto *scene = dev_->SceneModel();
  const int margin = 3;
  const tavro::simfilm::FrameImage truth = scene->RenderArea(
      dev_->WindowFilmLeftMm(w) - margin * 25.4 / 2500, w.y0 - dev_->SceneTopMm() - margin * 25.4 / 2500,
      2500, width + 2 * margin, height + 2 * margin, false);
  const Fit best = FitToTruth(delivery_.data, width, height, truth, margin, margin);
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(best.slope[c], 0.2) << "channel " << c;
    EXPECT_LT(best.rms[c], 3.0 * tavro::simhx::kSensorNoise * best.slope[c] + 200) << "channel " << c;
  }
  for (const auto &[dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
    const Fit off = FitToTruth(delivery_.data, width, height, truth, margin + dx, margin + dy);
    for (int c = 0; c < 3; ++c)
      EXPECT_GT(off.rms[c], 1.5 * best.rms[c]) << "shift " << dx << "," << dy << " channel " << c;
  }
  // The infrared: dark on the defects, clear elsewhere.
  double onMask = 0, offMask = 0;
  size_t nOn = 0, nOff = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t tp = size_t(y + margin) * truth.width + x + margin;
      uint16_t ir;
      std::memcpy(&ir, delivery_.data.data() + (size_t(y) * width + x) * 8 + 6, 2);
      (truth.defectMask[tp] ? onMask : offMask) += ir;
      ++(truth.defectMask[tp] ? nOn : nOff);
    }
  ASSERT_GT(nOn, 20u) << "the area holds defects";
  EXPECT_LT(onMask / nOn, 0.6 * offMask / nOff);
}

size_t SpoolFilesLeft() {
  size_t n = 0;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(CUSBInterface::SpoolFolder(), ec))
    if (e.path().filename().string().find("ReadImage_") != std::string::npos) ++n;
  return n;
}

// A cancel from the callback and a device that vanishes mid-scan end the command with 0,
// the reader joined and no spool file left; after the cancel the next scan succeeds.
TEST_F(HxScanSimTest, CancelEndsTheScanAndTheNextOneSucceeds) {
  HXScanBlock b = Block(1000, 3, 0.3f, 0.3f, 0.8f, 0.6f);
  delivery_.cancelAfterPolls = 2;
  EXPECT_EQ(driver_->Dispatch(ID_Scan, &b), 0);
  EXPECT_EQ(delivery_.calls, 2) << "no call after the cancel";
  EXPECT_EQ(delivery_.lastChunks, 0);
  EXPECT_EQ(SpoolFilesLeft(), 0u);
  delivery_ = Delivery{};
  HXScanBlock again = Block(1000, 3, 0.3f, 0.3f, 0.8f, 0.6f);
  EXPECT_EQ(driver_->Dispatch(ID_Scan, &again), 1);
  EXPECT_EQ(delivery_.lastChunks, 1);
  EXPECT_EQ(delivery_.data.size(), size_t(delivery_.width) * delivery_.height * 3);
}

// A standard pass that ends with 0 (cancelled from the callback) and the infrared pass
// after it that delivers every line: the command reports the failure, the later pass's
// success does not replace it.
TEST_F(HxScanSimTest, AFailedPassFailsTheCommandThoughALaterPassSucceeds) {
  HXScanBlock b = Block(1000, 3, 0.3f, 0.3f, 0.8f, 0.6f);
  b.block.flags = kScanMultiExposureSet | kScanWithInfrared;
  delivery_.cancelAfterPolls = 2;
  delivery_.cancelOnce = true;
  EXPECT_EQ(driver_->Dispatch(ID_Scan, &b), 0);
  EXPECT_EQ(delivery_.lastChunks, 1) << "the infrared pass ran to its last chunk";
  EXPECT_GT(delivery_.calls, 2);
  EXPECT_EQ(SpoolFilesLeft(), 0u);
}

// In the factory test mode an infrared pass of colour mode 3 writes its infrared plane as
// "ImageIR.Raw" into the driver's data folder, not into the current folder.
TEST_F(HxScanSimTest, FactoryInfraredPlaneGoesToTheDataFolder) {
  const fs::path current = fs::current_path() / "ImageIR.Raw", data = dataFolder_ / "ImageIR.Raw";
  fs::remove(current);
  fs::remove(data);
  g_bFactoryTestTool = 1;
  HXScanBlock b = Block(1000, 3, 0.3f, 0.3f, 0.8f, 0.6f);
  b.block.flags = kScanWithInfrared;
  const int result = driver_->Dispatch(ID_Scan, &b);
  g_bFactoryTestTool = 0;
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(fs::exists(data));
  EXPECT_EQ(fs::exists(data) ? fs::file_size(data) : 0u, 5 + size_t(delivery_.width) * delivery_.height)
      << "the header and one byte a pixel";
  EXPECT_FALSE(fs::exists(current));
}

// In the factory test mode an ordinary pass of colour mode 3 reads colour and infrared
// halves; they are joined into whole pixels, so the colour of the 4-sample pixels the
// callback receives is the colour of the same area scanned outside the factory test.
TEST_F(HxScanSimTest, FactoryStandardPassJoinsTheHalvesOfEachLine) {
  HXScanBlock normal = Block(1000, 3, 0.3f, 0.3f, 0.8f, 0.6f);
  ASSERT_EQ(driver_->Dispatch(ID_Scan, &normal), 1);
  const std::vector<uint8_t> plain = delivery_.data;
  const size_t pixels = size_t(delivery_.width) * delivery_.height;
  ASSERT_EQ(plain.size(), pixels * 3);

  delivery_ = Delivery{};
  delivery_.pixelBytes = 4;
  g_bFactoryTestTool = 1;
  HXScanBlock factory = Block(1000, 3, 0.3f, 0.3f, 0.8f, 0.6f);
  const int result = driver_->Dispatch(ID_Scan, &factory);
  g_bFactoryTestTool = 0;
  ASSERT_EQ(result, 1);
  ASSERT_EQ(size_t(delivery_.width) * delivery_.height, pixels);
  ASSERT_EQ(delivery_.data.size(), pixels * 4);
  for (int c = 0; c < 3; ++c) {
    double a = 0, b = 0, difference = 0;
    for (size_t p = 0; p < pixels; ++p) {
      a += plain[p * 3 + c];
      b += delivery_.data[p * 4 + c];
      difference += std::abs(int(plain[p * 3 + c]) - int(delivery_.data[p * 4 + c]));
    }
    EXPECT_NEAR(b / pixels, a / pixels, 0.05 * a / pixels + 2) << "channel " << c;
    EXPECT_LT(difference / pixels, 8.0) << "channel " << c << ": pixel by pixel";
  }
}

// A resolution above the sensor's 5000 dpi is refused with 0 and a model-log line before
// anything moves or scans.
TEST_F(HxScanSimTest, ResolutionAboveTheSensorsIsRefusedBeforeAnythingMoves) {
  const uint32_t moves = dev_->MoveCount();
  dev_->ClearTrace();
  HXScanBlock b = Block(7500, 3, 0.3f, 0.3f, 0.8f, 0.6f);
  EXPECT_EQ(driver_->Dispatch(ID_Scan, &b), 0);
  EXPECT_EQ(dev_->MoveCount(), moves);
  EXPECT_TRUE(dev_->BulkUploads().empty());
  EXPECT_FALSE(dev_->Scanning());
  EXPECT_EQ(delivery_.calls, 0);
  std::ifstream log(dataFolder_ / "HXZMQA.TXT");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("7500 dpi is above the sensor's 5000 dpi"), std::string::npos);
}

std::vector<double> ChannelMeans(const Delivery &d) {
  std::vector<double> mean(3, 0.0);
  const size_t pixels = d.data.size() / 3;
  for (size_t i = 0; i < pixels * 3; ++i) mean[i % 3] += d.data[i];
  for (double &m : mean) m /= pixels ? pixels : 1;
  return mean;
}

// An area whose bottom lies above its top, whose right edge lies left of its left edge or
// whose top or left edge lies before the origin is refused at once: nothing moves, nothing is sent, no line
// is delivered, and the next ordinary scan gives the same picture as before.
TEST_F(HxScanSimTest, ReversedAreaIsRefusedAtOnceAndTheNextScanIsRight) {
  HXScanBlock first = Block(1000, 3, 0.3f, 0.3f, 0.8f, 0.6f);
  ASSERT_EQ(driver_->Dispatch(ID_Scan, &first), 1);
  const std::vector<double> before = ChannelMeans(delivery_);
  ASSERT_GT(before[1], 40.0) << "the ordinary scan sees the film";

  struct Area {
    const char *name;
    float left, top, right, bottom;
  };
  for (const Area &a :
       {Area{"bottomAboveTop", 0.3f, 0.6f, 0.8f, 0.3f}, Area{"rightLeftOfLeft", 0.8f, 0.3f, 0.3f, 0.6f},
        Area{"empty", 0.3f, 0.3f, 0.3f, 0.3f},
        // An edge before the origin would wrap to a run of some 65,000 lines or pixels.
        Area{"topAboveTheOrigin", 0.3f, -0.02f, 0.8f, 0.6f},
        Area{"leftOfTheOrigin", -0.02f, 0.3f, 0.8f, 0.6f}}) {
    SCOPED_TRACE(a.name);
    delivery_ = Delivery{};
    const uint32_t moves = dev_->MoveCount();
    dev_->ClearTrace();
    HXScanBlock b = Block(1000, 3, a.left, a.top, a.right, a.bottom);
    EXPECT_EQ(driver_->Dispatch(ID_Scan, &b), 0);
    EXPECT_EQ(dev_->MoveCount(), moves);
    EXPECT_TRUE(dev_->Requests().empty()) << "nothing is sent";
    EXPECT_TRUE(dev_->BulkUploads().empty());
    EXPECT_FALSE(dev_->Scanning());
    EXPECT_EQ(delivery_.calls, 0);

    delivery_ = Delivery{};
    HXScanBlock again = Block(1000, 3, 0.3f, 0.3f, 0.8f, 0.6f);
    ASSERT_EQ(driver_->Dispatch(ID_Scan, &again), 1);
    const std::vector<double> after = ChannelMeans(delivery_);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(after[c], before[c], 0.1 * before[c] + 2) << "channel " << c;
  }
}

// Command 1005 writes one line of 7200 R, G, B, infrared pixels, exactly the bytes named
// beside the command, and nothing past them.
TEST_F(HxScanSimTest, ShadingReadWritesExactlyTheNamedBytes) {
  constexpr size_t kGuard = 64;
  std::vector<uint8_t> buffer(kHXShadingDataBytes + kGuard, 0xA5);
  ASSERT_EQ(driver_->Dispatch(ID_ReadShadingData, buffer.data()), 1);
  EXPECT_TRUE(std::all_of(buffer.end() - kGuard, buffer.end(), [](uint8_t v) { return v == 0xA5; }))
      << "nothing past the line";
  EXPECT_GT(std::count_if(buffer.begin(), buffer.end() - kGuard, [](uint8_t v) { return v != 0xA5; }),
            static_cast<long>(kHXShadingDataBytes / 2))
      << "the line is written";
}

TEST_F(HxScanSimTest, DeviceVanishingMidScanEndsTheScan) {
  HXScanBlock b = Block(2000, 7, 0.3f, 0.3f, 1.0f, 0.8f);
  delivery_.unplugAfterChunk = true;
  EXPECT_EQ(driver_->Dispatch(ID_Scan, &b), 0);
  EXPECT_EQ(delivery_.lastChunks, 0);
  EXPECT_LT(delivery_.data.size(), size_t(delivery_.width) * delivery_.height * 6);
  EXPECT_EQ(SpoolFilesLeft(), 0u);
}

// Two preview-type passes over a film strip: forward with the carriage left at the far
// end, then in reverse with the reverse flag in every chunk and the carriage back home.
TEST_F(HxScanSimTest, StripPreviewsAlternateTheirDirection) {
  AsicState.holderState = 5;
  const double start = dev_->Position(tavro::simhx::Motor::Carriage);
  std::vector<uint32_t> status;
  std::vector<double> ends;
  for (int pass = 0; pass < 2; ++pass) {
    delivery_ = Delivery{};
    HXScanBlock b = Block(500, 3, 0.1f, 0.2f, 1.3f, 0.8f);
    b.block.flags = kScanNoInfrared;
    b.block.singleSample = 1;
    ASSERT_EQ(driver_->Dispatch(ID_Scan, &b), 1) << "pass " << pass;
    EXPECT_EQ(delivery_.lastChunks, 1);
    status.push_back(delivery_.status);
    ends.push_back(dev_->Position(tavro::simhx::Motor::Carriage));
  }
  EXPECT_EQ(status, (std::vector<uint32_t>{0, 1}));
  EXPECT_GT(ends[0], start + 1000) << "the first pass leaves the carriage at the far end";
  EXPECT_LT(ends[1], ends[0] - 1000) << "the second pass brings it back";
  EXPECT_EQ(AsicState.backwardScan, 0);
}

// The program's preview of a strip, two preview-type passes over the device's whole area
// at 250 dpi (the colour pass forward, the next one in reverse from the far end, the area
// measured from there), each against the film: every pass's lines cover the film's first
// frame, which the machine holds from the holder's start line on, and the reverse pass's
// lines lie where the forward pass's lie (apart from the colour pass's few early lines),
// so that a frame chosen on either preview is the same piece of film. The first pass
// starts from home, or from the holder sensor where the film transport leaves the carriage.
TEST_F(HxScanSimTest, BothStripPreviewPassesCoverTheFilmsFrame) {
  AsicState.holderState = 5;
  const tavro::simfilm::Rect frame = dev_->SceneModel()->Frames().front();
  const double frameTop = dev_->SceneTopMm() + frame.top, frameBottom = dev_->SceneTopMm() + frame.bottom;
  for (const bool fromSensor : {false, true}) {
    SCOPED_TRACE(fromSensor ? "from the holder sensor" : "from home");
    if (fromSensor) g_FwFunction.PositionCarriage();
    double passFrom[2] = {0, 0}, passTo[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "forward pass" : "reverse pass");
      delivery_ = Delivery{};
      HXScanBlock b = Block(250, 3, 0.0f, 0.0f, 1.44f, 0.948f);
      b.block.flags = kScanNoInfrared;
      b.block.singleSample = 1;
      ASSERT_EQ(driver_->Dispatch(ID_Scan, &b), 1);
      EXPECT_EQ(delivery_.status, static_cast<uint32_t>(pass));
      const double length = g_window.lines * 25.4 / g_window.yDpi;
      const double from = pass == 0 ? g_window.y0 : g_window.y0 - length;
      const double to = pass == 0 ? g_window.y0 + length : g_window.y0;
      EXPECT_NEAR(from, frameTop, 1.0) << "lines from " << from << " to " << to << " mm";
      EXPECT_NEAR(to, frameBottom, 1.0) << "lines from " << from << " to " << to << " mm";
      passFrom[pass] = from;
      passTo[pass] = to;
    }
    EXPECT_NEAR(passFrom[1], passFrom[0], 0.15) << "the passes' first lines, in mm from home";
    EXPECT_NEAR(passTo[1], passTo[0], 0.15) << "the passes' last lines, in mm from home";
  }
}

// Where the rows of an 8-bit RGB picture lie on the film along the scan: the film y (mm
// of the scene) of its first row, at which the film's clean picture under the picture's
// columns (from the film x `xMm`) correlates best with the picture's luminance inside
// the film's first frame past `filmFromMm` (where the holder's alignment target ends),
// searched a row at a time within `searchMm` of `guessMm` and
// refined on the parabola through the best row and its neighbours.
double FilmRowZeroMm(const std::vector<uint8_t> &rgb, int width, int height, int dpi,
                     const tavro::simfilm::Scene &scene, double xMm, double guessMm, double searchMm,
                     double filmFromMm) {
  const double pitch = 25.4 / dpi;
  const int margin = int(std::ceil(searchMm / pitch)) + 1;
  const tavro::simfilm::FrameImage truth =
      scene.RenderArea(xMm, guessMm - margin * pitch, dpi, width, height + 2 * margin, false);
  // The picture's pixels that lie well inside the frame at every offset searched.
  const tavro::simfilm::Rect f = scene.Frames().front();
  const int x0 = std::max(0, int((f.left + 1 - xMm) / pitch)),
            x1 = std::min(width, int((f.right - 1 - xMm) / pitch));
  const int y0 = std::max(0, int((std::max(f.top, filmFromMm) + searchMm + 1 - guessMm) / pitch)),
            y1 = std::min(height, int((f.bottom - searchMm - 1 - guessMm) / pitch));
  EXPECT_GT(x1 - x0, 20);
  EXPECT_GT(y1 - y0, 20);
  auto correlation = [&](int shift) {
    double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t *v = rgb.data() + (size_t(y) * width + x) * 3;
        const uint16_t *t = truth.rgbi.data() + (size_t(y + shift) * width + x) * 4;
        const double a = v[0] + v[1] + v[2], b = double(t[0]) + t[1] + t[2];
        n += 1, sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
      }
    return (n * sab - sa * sb) / std::sqrt((n * saa - sa * sa) * (n * sbb - sb * sb));
  };
  std::vector<double> c(2 * margin + 1);
  for (int s = 0; s <= 2 * margin; ++s) c[s] = correlation(s);
  const int best = int(std::max_element(c.begin() + 1, c.end() - 1) - c.begin());
  EXPECT_GT(c[best], 0.9) << "the picture shows the film";
  const double curve = c[best - 1] - 2 * c[best] + c[best + 1];
  const double fraction = curve < 0 ? 0.5 * (c[best - 1] - c[best + 1]) / curve : 0.0;
  return guessMm + (best - margin + fraction) * pitch;
}

// A crop of the program's preview of a strip is scanned from the film where its begin
// line puts it: the preview's two passes over the device's whole area at 250 dpi (the
// first from home, or from the holder sensor where the film transport leaves the
// carriage), then scans of a crop of it from home at two resolutions. Each picture's
// first row is found on the film's clean picture. A begin line counts optical lines, 2400
// an inch: half the area's top in lines of 5000 an inch, plus the offset of where the
// carriage stood, the start scan position at home or the sensor's start position at the
// holder sensor. Both offsets name the longest area's first line, so a preview from the
// holder sensor begins on the film where one from home begins, and the crop's first row
// lies as far past the preview's as its begin line lies past the preview's, counted from
// that first line, within a tenth of a millimetre. A top of 0.32 inch is a begin line of
// 800, 0.333 inch: the crop begins 0.34 mm past the preview's row at its top.
TEST_F(HxScanSimTest, ACropOfTheStripPreviewScansTheFilmWhereItsBeginLineLies) {
  AsicState.holderState = 5;
  const auto *scene = dev_->SceneModel();
  constexpr int kPreviewDpi = 250;
  constexpr float kTop = 0.32f;  // the crop's top: 80 rows of the preview, past the holder's target
  // Where the film shows past the holder's alignment target, in mm of the scene.
  const double filmFrom =
      (Profile().holderStartLine / tavro::simhx::kScanStepsPerInch + tavro::simhx::kHolderTargetInch) * 25.4 -
      dev_->SceneTopMm();
  double homeRowZero = 0;
  for (const bool fromSensor : {false, true}) {
    SCOPED_TRACE(fromSensor ? "preview from the holder sensor" : "preview from home");
    if (fromSensor) g_FwFunction.PositionCarriage();
    // Where a pass's begin line lies past the longest area's first line, in mm: past the
    // sensor's start position at the holder sensor, else past the start scan position.
    const auto atSensor = [] {
      return AsicState.carriagePosition == AsicState.home2Position && AsicState.carriagePosition > 0;
    };
    const auto beginMm = [](bool sensor) {
      const int offset = sensor ? m_ScanInfo.iSensorStartPosition : m_ScanInfo.iStartScanPosition;
      return (m_ScanInfo.iScanBeginLine - offset) * 25.4 / tavro::simhx::kOpticalDpi;
    };
    double previewRowZero[2] = {0, 0}, previewBegin = 0;
    for (int pass = 0; pass < 2; ++pass) {
      delivery_ = Delivery{};
      HXScanBlock b = Block(kPreviewDpi, 3, 0.0f, 0.0f, 1.44f, 0.948f);
      b.block.flags = kScanNoInfrared;
      b.block.singleSample = 1;
      const bool sensor = atSensor();
      ASSERT_EQ(sensor, fromSensor && pass == 0) << "where the pass starts";
      ASSERT_EQ(driver_->Dispatch(ID_Scan, &b), 1);
      if (pass == 0) previewBegin = beginMm(sensor);
      ASSERT_EQ(delivery_.status, static_cast<uint32_t>(pass));
      const int width = int(delivery_.width), height = int(delivery_.height);
      ASSERT_EQ(delivery_.data.size(), size_t(width) * height * 3);
      std::vector<uint8_t> rows = delivery_.data;
      if (pass == 1)  // the reverse pass delivers its lines last first, as the program turns them
        for (int y = 0; y < height / 2; ++y)
          std::swap_ranges(rows.begin() + size_t(y) * width * 3, rows.begin() + size_t(y + 1) * width * 3,
                           rows.begin() + size_t(height - 1 - y) * width * 3);
      const double length = g_window.lines * 25.4 / g_window.yDpi;
      const double guess = (pass == 0 ? g_window.y0 : g_window.y0 - length) - dev_->SceneTopMm();
      previewRowZero[pass] = FilmRowZeroMm(rows, width, height, kPreviewDpi, *scene,
                                           dev_->WindowFilmLeftMm(g_window), guess, 1.5, filmFrom);
    }
    // The passes lie up to a preview row apart: at resolutions with no line shift between
    // the colours the chip's line ring discards the first line of each pass, the top line
    // of a forward pass and the bottom line of a reverse one.
    EXPECT_NEAR(previewRowZero[1], previewRowZero[0], 25.4 / kPreviewDpi + 0.02)
        << "the preview passes' first rows on the film";
    if (!fromSensor) homeRowZero = previewRowZero[0];
    EXPECT_NEAR(previewRowZero[0], homeRowZero, 0.05)
        << "the first preview pass from home and from the sensor";
    for (const int dpi : {500, 250}) {
      SCOPED_TRACE(testing::Message() << "scan at " << dpi << " dpi");
      delivery_ = Delivery{};
      HXScanBlock b = Block(dpi, 3, 0.3f, kTop, 1.2f, 0.9f);
      ASSERT_FALSE(atSensor());
      ASSERT_EQ(driver_->Dispatch(ID_Scan, &b), 1);
      ASSERT_EQ(m_ScanInfo.iScanBeginLine, m_ScanInfo.iStartScanPosition + 800)
          << "the crop counts from home";
      const double cropBegin = beginMm(false);
      ASSERT_EQ(delivery_.status, 0u);
      const int width = int(delivery_.width), height = int(delivery_.height);
      ASSERT_EQ(delivery_.data.size(), size_t(width) * height * 3);
      const double guess = g_window.y0 - dev_->SceneTopMm();
      const double scanRowZero = FilmRowZeroMm(delivery_.data, width, height, dpi, *scene,
                                               dev_->WindowFilmLeftMm(g_window), guess, 1.5, filmFrom);
      EXPECT_NEAR(scanRowZero, previewRowZero[0] + cropBegin - previewBegin, 0.1)
          << "the crop's first row on the film; the preview's first row at " << previewRowZero[0] << " mm";
    }
  }
}

// A mounted slide in the slide holder: the program's preview of the device's whole area
// shows the film (its rows found on the film's clean picture) with the slide's whole
// opening inside it, the mount around it on every side, the opening in the middle.
class HxSlideScanSimTest : public HxScanSimTest {
 protected:
  std::map<std::string, std::string> Settings() const override { return {{"scene", "slide-mounted"}}; }
};

TEST_F(HxSlideScanSimTest, ThePreviewOfTheSlideHolderShowsTheWholeOpening) {
  dev_->SetSlideHolder(true);
  ScannerStatusBlock status{0x2F, 0};
  ASSERT_EQ(driver_->Dispatch(ID_GetScannerStatus, &status), 1);
  ASSERT_EQ(status.status & (kStatusHolderPresent | kStatusHolderInPlace), kStatusHolderPresent)
      << "a slide holder: present, no film ready";
  constexpr int kDpi = 250;
  HXScanBlock b = Block(kDpi, 3, 0.0f, 0.0f, 1.44f, 0.948f);
  b.block.flags = kScanNoInfrared;
  b.block.singleSample = 1;
  ASSERT_EQ(driver_->Dispatch(ID_Scan, &b), 1);
  const int width = int(delivery_.width), height = int(delivery_.height);
  ASSERT_EQ(delivery_.data.size(), size_t(width) * height * 3);
  const tavro::simfilm::Scene &scene = *dev_->SceneModel();
  const tavro::simfilm::Rect opening = scene.Frames().front();
  const double pitch = 25.4 / kDpi;
  // The film x of the picture's first column, and the film y of its first row.
  const double left = dev_->WindowFilmLeftMm(g_window) - dev_->FilmShiftMm();
  const double top = FilmRowZeroMm(delivery_.data, width, height, kDpi, scene, left,
                                   g_window.y0 - dev_->SceneTopMm(), 1.5, opening.top);
  const double right = left + width * pitch, bottom = top + height * pitch;
  EXPECT_GT(opening.left - left, 2 * pitch) << "the mount on the left";
  EXPECT_GT(right - opening.right, 2 * pitch) << "the mount on the right";
  EXPECT_GT(opening.top - top, 2 * pitch) << "the mount at the top";
  EXPECT_GT(bottom - opening.bottom, 2 * pitch) << "the mount at the bottom";
  EXPECT_NEAR((left + right) / 2, (opening.left + opening.right) / 2, 1.0) << "across the picture";
  EXPECT_NEAR((top + bottom) / 2, (opening.top + opening.bottom) / 2, 1.0) << "along the scan";
}

// An open of a scanner that has been opened before loads the alignment record that the
// first open measured and stored, and ends where that first open ended: the same
// positions, machine edge and calibration, so that what a later open scans is what the
// first open would have scanned. Every scan gets the same noise here, so that the two
// calibrations read the same lines.
class HxReopenSimTest : public HxScanSimTest {
 protected:
  std::map<std::string, std::string> Settings() const override { return {{"noise_per_scan", "0"}}; }
};

TEST_F(HxReopenSimTest, AnOpenWithTheStoredRecordEndsAsTheFirstOpenDid) {
  const Record &first = FirstOpen();
  ASSERT_TRUE(first.stored) << "the first open stores the record";
  EXPECT_EQ(g_FwFunction.m_bStoredPositions, 1) << "this open loaded it";
  const HXScanInfo &a = first.scanInfo, &b = m_ScanInfo;
  EXPECT_EQ(g_FwFunction.m_iMachineEdge, first.machineEdge);
  EXPECT_EQ(AsicState.home2Position, first.sensorPosition);
  EXPECT_EQ(b.iStartScanPosition, a.iStartScanPosition);
  EXPECT_EQ(b.iSensorStartPosition, a.iSensorStartPosition);
  EXPECT_EQ(b.iCalibrationPosition, a.iCalibrationPosition);
  EXPECT_EQ(b.iScanXPos, a.iScanXPos);
  EXPECT_EQ(b.iEdgeOffset, a.iEdgeOffset);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(b.m_iCalibExpo[c], a.m_iCalibExpo[c]);
    EXPECT_EQ(b.m_iCalibGain[c], a.m_iCalibGain[c]);
    EXPECT_EQ(b.m_iCalibDCOffset[c], a.m_iCalibDCOffset[c]);
    EXPECT_EQ(b.m_iCalibExpoIR[c], a.m_iCalibExpoIR[c]);
    EXPECT_EQ(b.m_iCalibGainIR[c], a.m_iCalibGainIR[c]);
    EXPECT_EQ(b.m_iCalibDCOffsetIR[c], a.m_iCalibDCOffsetIR[c]);
    EXPECT_EQ(b.iGain[c], a.iGain[c]);
    EXPECT_EQ(b.iOffset[c], a.iOffset[c]);
    EXPECT_EQ(b.fExposure[c], a.fExposure[c]);
  }
}

// Command 1010 counts the stored counter and the scans of this load; a counter that
// cannot be read is not reported as 0.
TEST_F(HxScanSimTest, ScanCounterAddsTheSessionsScans) {
  int32_t counter = -1;
  ASSERT_EQ(driver_->Dispatch(ID_ClearScanCounter, nullptr), 1);
  driver_->Dispatch(ID_ScanDone, nullptr);
  driver_->Dispatch(ID_ScanDone, nullptr);
  ASSERT_EQ(driver_->Dispatch(ID_GetScanCounter, &counter), 1);
  EXPECT_EQ(counter, 2);
  int32_t stored = 40;
  ASSERT_EQ(driver_->Dispatch(ID_SetScanCounter, &stored), 1);
  ASSERT_EQ(driver_->Dispatch(ID_GetScanCounter, &counter), 1);
  EXPECT_EQ(counter, 42);
  dev_->Unplug();
  counter = -1;
  EXPECT_EQ(driver_->Dispatch(ID_GetScanCounter, &counter), 0);
  EXPECT_EQ(counter, -1);
}

}  // namespace
