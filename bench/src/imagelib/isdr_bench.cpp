// Speed of the infrared dust removal on a full 35 mm scan: a 5100 x 3400 16-bit RGB frame
// of the synthetic film with its infrared image, cleaned in the scan step's bands (a
// seventh of the work buffer less 100 lines, 50 lines of overlap), the mask file of every
// band written. `vs_usb_delivery` is the time over the 3 s a scanner needs to deliver the frame's
// RGB over USB 2.0 (104 MB at about 35 MB/s); goal at most 0.5. The mask and the fill
// alone are reported beside it, for comparison.
#include <benchmark/benchmark.h>

#include "benchframe.h"
#include "scratchfolder.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ipimageprocess.h"
#include "ipisdr.h"
#include "simfilm.h"

namespace {

constexpr int kWidth = 5100;
constexpr int kHeight = 3400;
constexpr int kDpi = 3600;
constexpr double kUsbFrameSeconds = 3.0;
constexpr size_t kBandBytes = 0x3C00000;

using Clock = std::chrono::steady_clock;

struct Frame {
  std::vector<uint16_t> rgb, ir;
  IsdrParams analysed;
  std::string folder;
};

// The frame, its analysis by the Kodachrome test, and a folder for the mask files.
const Frame &TheFrame() {
  static const Frame frame = [] {
    Frame f;
    auto scene = tavro::simfilm::Scene::Create("negative-135");
    const tavro::simfilm::Rect r = scene->Frames()[1];
    const tavro::simfilm::FrameImage img = scene->RenderArea(r.left, r.top, kDpi, kWidth, kHeight, true);
    const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
    f.rgb.resize(pixels * 3);
    f.ir.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
      for (int c = 0; c < 3; ++c) f.rgb[i * 3 + c] = img.rgbi[i * 4 + c];
      f.ir[i] = img.rgbi[i * 4 + 3];
    }
    CIP_RawImg rgb, ir;
    rgb.Allocate("frame.raw", 16, 3, kWidth, kHeight, kDpi);
    ir.Allocate("frame_ir.raw", 16, 1, kWidth, kHeight, kDpi);
    std::memcpy(rgb.pImageData, f.rgb.data(), f.rgb.size() * 2);
    std::memcpy(ir.pImageData, f.ir.data(), f.ir.size() * 2);
    auto engine = std::make_unique<CIP_ImageProcess>();
    engine->m_iFilmKind = 2;
    f.folder = bench::ScratchFolder("isdr").string();
    engine->m_strLogFolder = f.folder.c_str();
    IPRect area;
    engine->iIsKodachrome(&rgb, &ir, &area, kDpi);
    f.analysed = engine->m_IsdrParams;
    return f;
  }();
  return frame;
}

// The scan step's settings for a band, over the analysed values.
void BandSettings(IsdrParams &p, const Frame &f) {
  p = f.analysed;
  p.iFilmKind = 2;
  p.iDpi = kDpi;
  p.fThresholdFactor = 0.99f;
  p.iRadiusBase = 0;
  p.iNeighbourDistance = 1;
}

// The three band images over buffers reserved once, as the scan step lends them the
// regions of the work buffer.
struct BandImages {
  CIP_RawImg colour, ir, out;
  int capacity = 0;
  void Load(const Frame &f, int first, int lines) {
    if (lines > capacity) {
      colour.Allocate("band.raw", 16, 3, kWidth, lines, kDpi);
      ir.Allocate((f.folder + "/aaa.raw").c_str(), 16, 1, kWidth, lines, kDpi);
      out.Allocate("out.raw", 16, 3, kWidth, lines, kDpi);
      std::memset(out.pImageData, 0, out.dwDataSize);
      capacity = lines;
    }
    colour.iHeight = ir.iHeight = out.iHeight = lines;
    std::memcpy(colour.pImageData, f.rgb.data() + static_cast<size_t>(first) * kWidth * 3,
                static_cast<size_t>(lines) * kWidth * 3 * 2);
    std::memcpy(ir.pImageData, f.ir.data() + static_cast<size_t>(first) * kWidth,
                static_cast<size_t>(lines) * kWidth * 2);
  }
};

void BM_IsdrScanBands(benchmark::State &state) {
  const Frame &f = TheFrame();
  CIP_ImageProcess *engine = new CIP_ImageProcess();
  const int R = static_cast<int>(kBandBytes / (2 * kWidth)) - 100;
  BandImages band;
  double total = 0;
  for (auto _ : state) {
    for (int s = 0; s < kHeight; s += R) {
      const int e = s == 0 ? 0 : s - 50;
      const int r = std::min(s == 0 ? R + 50 : R + 100, kHeight - e);
      band.Load(f, e, r);  // the step reads the band from its files
      const Clock::time_point t0 = Clock::now();
      BandSettings(engine->m_IsdrParams, f);
      engine->iMergeFinalImage_ISDR(&band.colour, &band.ir, &band.out, &engine->m_IsdrParams);
      total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
  }
  state.counters["seconds"] = total / state.iterations();
  state.counters["vs_usb_delivery"] = total / state.iterations() / kUsbFrameSeconds;
  bench::Goal(state, "vs_usb_delivery", 0.5);
  delete engine;
}

void BM_IsdrMaskAndFill(benchmark::State &state) {
  const Frame &f = TheFrame();
  BandImages band;
  band.Load(f, 0, kHeight);
  CIP_RawImg mask;
  mask.Allocate("mask.raw", 16, 1, kWidth, kHeight, kDpi);
  IsdrParams p;
  BandSettings(p, f);
  FindValidArea(&band.ir, &p.rtWork, 8.0f, IPRect{0, 0, kWidth - 1, kHeight - 1}, 0, 0, 0, 0);
  const IsdrParams start = p;
  double maskSeconds = 0, fillSeconds = 0;
  for (auto _ : state) {
    band.Load(f, 0, kHeight);
    p = start;
    Clock::time_point t0 = Clock::now();
    BuildDefectMask(&band.colour, &band.ir, &mask, &p, p.fThresholdFactor);
    Clock::time_point t1 = Clock::now();
    FillDefects(&band.colour, &band.ir, &mask, &band.out, &p);
    Clock::time_point t2 = Clock::now();
    maskSeconds += std::chrono::duration<double>(t1 - t0).count();
    fillSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["mask_seconds"] = maskSeconds / n;
  state.counters["fill_seconds"] = fillSeconds / n;
  state.counters["vs_usb_delivery_mask"] = maskSeconds / n / kUsbFrameSeconds;
  state.counters["vs_usb_delivery_fill"] = fillSeconds / n / kUsbFrameSeconds;
}

}  // namespace

BENCHMARK(BM_IsdrScanBands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_IsdrMaskAndFill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

TAVRO_BENCHMARK_MAIN()
