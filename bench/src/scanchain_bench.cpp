// The scan processing chain and the TIFF writing of one 35 mm frame at 3600 dpi (5100 x
// 3400, 16-bit RGB with its infrared image, the synthetic film's slide), debug off: the
// chain with infrared dust removal and the film-term table pass, the 16-bit TIFF writer,
// and both as a frame's whole processing after its passes. `vs_usb_delivery` is the time over the
// time a scanner needs to deliver the frame (RGB and infrared, 139 MB) over USB 2.0 at
// about 35 MB/s, about 4 s; the goal is below 1. `vs_one_thread` is the chain on four threads
// over the chain on one.
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <sys/resource.h>

#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "ipcore.h"
#include "ipimageprocess.h"
#include "simfilm.h"
#include "tavroimagesave_tif.h"
#include "tavrorawsteps.h"
#include "tavroscan_chain.h"

namespace {

using bench::kHeight;
using bench::kWidth;

constexpr double kDpi = 3600;
constexpr double kUsbBytesPerSecond = 35e6;
const double kDeliverySeconds = static_cast<double>(kWidth) * kHeight * 8 / kUsbBytesPerSecond;

void BindLibrary() {
  IPCoreServices &core = IPCore();
  core.largeWorkBuffer = SharedImageBuffer;
  core.largeWorkBufferSize = SharedImageBufferSize;
  core.largeWorkBufferUpperHalf = SharedImageBufferHigh;
  core.workBuffer2 = WorkBuffer1;
  core.workBuffer3 = WorkBuffer2;
}

// The frame's raw files as the passes leave them: scan_crop00_sdkRGB.raw and
// scan_crop00_sdkIR.raw, rendered from the second frame of the slide strip.
void WriteFrameFiles() {
  static const bool written = [] {
    const auto scene = tavro::simfilm::Scene::Create("slide-135");
    const tavro::simfilm::Rect r = scene->Frames()[1];
    std::vector<uint16_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3),
        ir(static_cast<size_t>(kWidth) * kHeight);
    const double pitch = 25.4 / kDpi;
    cv::parallel_for_(cv::Range(0, kHeight), [&](const cv::Range &lines) {
      std::vector<uint16_t> line(static_cast<size_t>(kWidth) * 4);
      tavro::simfilm::LineRequest request;
      request.start = r.left;
      request.dpi = kDpi;
      request.count = kWidth;
      for (int y = lines.start; y < lines.end; ++y) {
        request.position = r.top + (y + 0.5) * pitch;
        scene->RenderLine(request, line.data());
        for (int x = 0; x < kWidth; ++x) {
          const size_t i = static_cast<size_t>(y) * kWidth + x;
          for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = line[x * 4 + c];
          ir[i] = line[x * 4 + 3];
        }
      }
    });
    bench::WriteFile(bench::Path("scan_crop00_sdkRGB.raw"), rgb.data(), rgb.size() * 2);
    bench::WriteFile(bench::Path("scan_crop00_sdkIR.raw"), ir.data(), ir.size() * 2);
    return true;
  }();
  (void)written;
}

struct ChainRun {
  ScanChainSettings settings;
  ScanChainFrame frame;
  ScanChainHost host;
  std::array<std::vector<uint16_t>, 3> lut;

  ChainRun() {
    WriteFrameFiles();
    BindLibrary();
    g_ImageProcess.m_iFilmKind = 1;
    g_ImageProcess.m_iIsdrOption = 1;
    g_ImageProcess.m_strLogFolder = (bench::Folder().string() + "/").c_str();
    DebugFlag = 0;
    DebugDumpFlag = 0;
    settings.modelCode = 65;
    settings.filmType = 0;
    settings.scanMode = 1;
    settings.fileType = 1;
    settings.holderState = 3;
    settings.ir = true;
    settings.firstDpi = 300;
    settings.fourthDpi = 1200;
    settings.lastDpi = 3600;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.bits = 16;
    frame.scanDpi = frame.outputDpi = static_cast<int>(kDpi);
    host.workFolder = bench::Folder().string();
    for (auto &t : lut) t.resize(65536);
    host.lutR = lut[0].data();
    host.lutG = lut[1].data();
    host.lutB = lut[2].data();
    host.checkCancel = [] { return false; };
    host.diskSpace = [](int, int) { return true; };
  }
  // The model's film-term profile stands in as a gamma curve composed onto the tables, so
  // that the film-term table pass runs over the frame as it does in a scan.
  ScanChainOps ops = [] {
    ScanChainOps o = ScanChainOps::Real();
    o.composeProfile = [](uint16_t *r, uint16_t *g, uint16_t *b, int) {
      for (uint16_t *t : {r, g, b})
        for (size_t i = 0; i < 65536; ++i)
          t[i] = static_cast<uint16_t>(65535.0 * std::pow(t[i] / 65535.0, 1.0 / 2.2) + 0.5);
      return true;
    };
    return o;
  }();
  ScanChainResult Run() const { return RunScanChain(settings, frame, host, ops); }
};

bool WriteTiff(const ScanChainResult &r) {
  return WriteTif(r.width, r.height, 16, r.current.c_str(), bench::Path("scan.tif").c_str(), r.dpi, "bench",
                  false);
}

// The first run of a process touches the work buffers for the first time, which the
// program pays once and not for each frame: the timed runs follow one untimed run.
void BM_ScanChain(benchmark::State &state) {
  const ChainRun run;
  run.Run();
  for (auto _ : state) {
    const ScanChainResult r = run.Run();
    if (r.end != ScanChainEnd::Done) state.SkipWithError("the chain failed");
  }
  bench::ReportRatio(state, "vs_usb_delivery", kDeliverySeconds, 1.0);
}

// The chain on four threads against the same chain on one, run one after the other in
// every iteration ("vs_one_thread"): on four cores its bands should make it at least 2.5
// times as fast, at most 0.4 of the one thread's time.
void BM_ScanChainThreads(benchmark::State &state) {
  const ChainRun run;
  run.Run();
  const int saved = cv::getNumThreads();
  {
    bench::SideBySide side(state);
    for (auto _ : state) {
      cv::setNumThreads(4);
      side.Kernel([&] { run.Run(); });
      cv::setNumThreads(1);
      side.Counterpart("one_thread", [&] { run.Run(); });
    }
    side.Goal("one_thread", 0.4);
  }
  cv::setNumThreads(saved);
}

// The page faults of the process so far.
long MinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The first scan after start-up against the scan after it ("vs_later_scan"), each iteration
// with work buffers reserved anew as the program reserves them at start-up. Argument 1 maps
// their pages as the start-up does (MapWorkBuffers, on its own thread, finished before the
// scan as it is while a person sets the scan up); 0 leaves them to the first scan's writes.
void BM_FirstScanChain(benchmark::State &state) {
  const bool mapped = state.range(0) == 1;
  const ChainRun run;
  run.Run();
  double first = 0, later = 0, firstCpu = 0, laterCpu = 0;
  long firstFaults = 0, laterFaults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FreeWorkBuffers();
    if (ReserveWorkBuffers() != 0) {
      state.SkipWithError("no work buffers");
      return;
    }
    if (mapped) {
      MapWorkBuffers();
      WaitWorkBuffersMapped();
    }
    BindLibrary();
    state.ResumeTiming();
    const long faults0 = MinorFaults();
    const double cpu0 = bench::ProcessSeconds();
    first += bench::Seconds([&] { run.Run(); });
    const double cpu1 = bench::ProcessSeconds();
    const long faults1 = MinorFaults();
    state.PauseTiming();
    later += bench::Seconds([&] { run.Run(); });
    firstCpu += cpu1 - cpu0;
    laterCpu += bench::ProcessSeconds() - cpu1;
    firstFaults += faults1 - faults0;
    laterFaults += MinorFaults() - faults1;
    state.ResumeTiming();
  }
  // Processor time and page faults besides the wall clock: a loaded machine disturbs them less.
  const double n = static_cast<double>(state.iterations());
  state.counters["first_faults"] = static_cast<double>(firstFaults) / n;
  state.counters["later_faults"] = static_cast<double>(laterFaults) / n;
  state.counters["cpu_vs_later_scan"] = firstCpu / laterCpu;
  state.counters["vs_later_scan"] = first / later;
  if (mapped) bench::Goal(state, "vs_later_scan", 1.1);
}

void BM_ScanTiff16(benchmark::State &state) {
  const ChainRun run;
  const ScanChainResult r = run.Run();
  for (auto _ : state)
    if (!WriteTiff(r)) state.SkipWithError("the TIFF writer failed");
  bench::ReportRatio(state, "vs_usb_delivery", kDeliverySeconds, 1.0);
}

void BM_ScanChainAndTiff16(benchmark::State &state) {
  const ChainRun run;
  run.Run();
  for (auto _ : state) {
    const ScanChainResult r = run.Run();
    if (r.end != ScanChainEnd::Done || !WriteTiff(r)) state.SkipWithError("the frame failed");
  }
  bench::ReportRatio(state, "vs_usb_delivery", kDeliverySeconds, 1.0);
}

}  // namespace

BENCHMARK(BM_ScanChain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanChainThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FirstScanChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanTiff16)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ScanChainAndTiff16)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

int main(int argc, char **argv) {
  return bench::Main(argc, argv);
}
