// The frame steps of a multiple-exposure infrared scan on one 5100 x 3400 16-bit frame of
// the synthetic film with its infrared image: the dust removal, the shift measurement in
// its whole-image form and the full-resolution exposure merge in blocks of 250 rows.
// `vs_usb_delivery` is each step's time over the 3 s a scanner needs to deliver the frame's RGB over
// USB 2.0 (104 MB at about 35 MB/s); goals at most 0.5, 0.2 and 0.3.
#include <opencv2/core.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "ipcore.h"
#include "ipimageprocess.h"
#include "simfilm.h"
#include "tavrorawsteps.h"

namespace {

using bench::kHeight;
using bench::kWidth;

constexpr double kFrameSeconds = 3.0;
constexpr double kDpi = 3600;
constexpr int kMargin = 4;  // pixels around the frame for the shifted pass
constexpr int kBlockRows = 250;

void BindLibrary() {
  IPCoreServices &core = IPCore();
  core.largeWorkBuffer = SharedImageBuffer;
  core.largeWorkBufferSize = SharedImageBufferSize;
  core.largeWorkBufferUpperHalf = SharedImageBufferHigh;
  core.workBuffer2 = WorkBuffer1;
  core.workBuffer3 = WorkBuffer2;
}

// An area of the frame and its surroundings at a gain: RGB and infrared, lines rendered
// in parallel.
struct Area {
  int width = 0, height = 0;
  std::vector<uint16_t> rgb, ir;
};
Area Render(double gain) {
  static const auto scene = tavro::simfilm::Scene::Create("negative-135");
  const tavro::simfilm::Rect r = scene->Frames()[1];
  Area a;
  a.width = kWidth + 2 * kMargin;
  a.height = kHeight + 2 * kMargin;
  a.rgb.resize(static_cast<size_t>(a.width) * a.height * 3);
  a.ir.resize(static_cast<size_t>(a.width) * a.height);
  const double pitch = 25.4 / kDpi;
  cv::parallel_for_(cv::Range(0, a.height), [&](const cv::Range &lines) {
    std::vector<uint16_t> line(static_cast<size_t>(a.width) * 4);
    tavro::simfilm::LineRequest request;
    request.start = r.left - kMargin * pitch;
    request.dpi = kDpi;
    request.count = a.width;
    request.gain = gain;
    for (int y = lines.start; y < lines.end; ++y) {
      request.position = r.top + (y - kMargin + 0.5) * pitch;
      scene->RenderLine(request, line.data());
      for (int x = 0; x < a.width; ++x) {
        const size_t i = static_cast<size_t>(y) * a.width + x;
        for (int c = 0; c < 3; ++c) a.rgb[i * 3 + c] = line[x * 4 + c];
        a.ir[i] = line[x * 4 + 3];
      }
    }
  });
  return a;
}

// Writes rows [y0, y0 + rows) of the frame window lying (dx, dy) off the centred one.
void WriteWindow(const Area &a, int dx, int dy, int y0, int rows, int channels, const std::string &path) {
  FILE *fp = std::fopen(path.c_str(), "wb");
  const std::vector<uint16_t> &samples = channels == 3 ? a.rgb : a.ir;
  for (int y = y0; y < y0 + rows; ++y) {
    const size_t at = (static_cast<size_t>(y + kMargin + dy) * a.width + kMargin + dx) * channels;
    std::fwrite(&samples[at], 2, static_cast<size_t>(kWidth) * channels, fp);
  }
  std::fclose(fp);
}

struct Files {
  std::string rgb, ir, shifted;
  std::vector<std::string> normal, high, low;  // one file per block of rows
};

const Files &TheFiles() {
  static const Files files = [] {
    Files f;
    const Area normal = Render(1.0);
    f.rgb = bench::Path("scan_crop.raw");
    f.ir = bench::Path("scan_ir_crop.raw");
    f.shifted = bench::Path("scan_ir_rgb_crop.raw");
    WriteWindow(normal, 0, 0, 0, kHeight, 3, f.rgb);
    WriteWindow(normal, 0, 0, 0, kHeight, 1, f.ir);
    WriteWindow(normal, 3, -2, 0, kHeight, 3, f.shifted);
    const Area high = Render(3.0), low = Render(0.8);
    for (int y = 0, b = 0; y < kHeight; y += kBlockRows, ++b) {
      const int rows = std::min(kBlockRows, kHeight - y);
      const std::string n = std::to_string(b);
      f.normal.push_back(bench::Path(("normal_" + n + ".raw").c_str()));
      f.high.push_back(bench::Path(("high_" + n + ".raw").c_str()));
      f.low.push_back(bench::Path(("low_" + n + ".raw").c_str()));
      WriteWindow(normal, 0, 0, y, rows, 3, f.normal.back());
      WriteWindow(high, 0, 0, y, rows, 3, f.high.back());
      WriteWindow(low, 0, 0, y, rows, 3, f.low.back());
    }
    return f;
  }();
  return files;
}

void BM_RawStepISDR(benchmark::State &state) {
  const Files &f = TheFiles();
  BindLibrary();
  bench::SetScanGeometry();
  g_ImageProcess.m_iFilmKind = 2;
  g_ImageProcess.m_iIsdrOption = 1;
  g_ImageProcess.m_strLogFolder = (bench::Folder().string() + "/").c_str();
  RawStepIRAutoCrop(f.rgb.c_str(), f.ir.c_str(), static_cast<int>(kDpi));
  const IsdrParams analysed = g_ImageProcess.m_IsdrParams;
  const std::string prefix = bench::Folder().string() + "/";
  for (auto _ : state) {
    g_ImageProcess.m_IsdrParams = analysed;
    const int bands = RawStepISDR(f.rgb.c_str(), f.ir.c_str(), bench::Path("scan_isdr.raw").c_str(),
                                  CropRecord{}, prefix.c_str(), static_cast<int>(kDpi), nullptr, false, true);
    benchmark::DoNotOptimize(bands);
  }
  bench::ReportRatio(state, "vs_usb_delivery", kFrameSeconds, 0.5);
}

void BM_RawStepMeasureShiftWhole(benchmark::State &state) {
  const Files &f = TheFiles();
  BindLibrary();
  ShiftDetectDpi = static_cast<int>(kDpi);
  int x = 0, y = 0;
  for (auto _ : state) {
    if (!RawStepMeasureShift(f.rgb.c_str(), f.shifted.c_str(), kWidth, kHeight, 16, &x, &y, 32, 0, nullptr))
      state.SkipWithError("the measurement failed");
  }
  state.counters["x"] = x;
  state.counters["y"] = y;
  bench::ReportRatio(state, "vs_usb_delivery", kFrameSeconds, 0.2);
}

void BM_RawStepMergeExposures(benchmark::State &state) {
  const Files &f = TheFiles();
  // The record of the frame, as the HDR preview leaves it (film kind 2 of a negative).
  g_MultiExpoParams = MultiExpoParams{};
  {
    CIP_RawImg normal, high, low;
    for (CIP_RawImg *img : {&normal, &high, &low}) img->Allocate("block.raw", 16, 3, kWidth, kBlockRows, 500);
    const std::vector<uint8_t> n = bench::ReadFile(f.normal[6]), h = bench::ReadFile(f.high[6]),
                               l = bench::ReadFile(f.low[6]);
    std::memcpy(normal.pImageData, n.data(), n.size());
    std::memcpy(high.pImageData, h.data(), h.size());
    std::memcpy(low.pImageData, l.data(), l.size());
    g_MultiExpoParams.iFilmKind = 2;
    g_MultiExpoParams.iExposures = 2;
    HdrExposureTriples triples{{1000, 1000, 1000}, {3000, 3000, 3000}, {800, 800, 800}};
    g_ImageProcess.iGetParameterMulti_Expo(&normal, &low, &high, &g_MultiExpoParams, 2, &triples);
  }
  bench::SetScanGeometry();
  for (auto _ : state) {
    for (size_t b = 0; b < f.normal.size(); ++b) {
      const int rows = std::min(kBlockRows, kHeight - static_cast<int>(b) * kBlockRows);
      if (!RawStepMergeExposures(f.normal[b].c_str(), f.high[b].c_str(), f.low[b].c_str(),
                                 bench::Path("merged.raw").c_str(), kWidth, rows, 16, 2))
        state.SkipWithError("a block failed");
    }
  }
  bench::ReportRatio(state, "vs_usb_delivery", kFrameSeconds, 0.3);
}

}  // namespace

BENCHMARK(BM_RawStepISDR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RawStepMeasureShiftWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RawStepMergeExposures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv) {
  return bench::Main(argc, argv);
}
