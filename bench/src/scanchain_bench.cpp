// The scan processing chain and the TIFF writing of one 35 mm frame at 3600 dpi (5100 x
// 3400, 16-bit RGB with its infrared image, the synthetic film's slide), debug off: the
// chain with infrared dust removal and the film-term table pass, the 16-bit TIFF writer,
// and both as a frame's whole processing after its passes. `vs_usb_delivery` is the time over the
// time a scanner needs to deliver the frame (RGB and infrared, 139 MB) over USB 2.0 at
// about 35 MB/s, about 4 s; the goal is below 1. `vs_one_thread` is the chain on four threads
// over the chain on one; `vs_later_scan` the first chain of a freshly started process over
// the ones after it.
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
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

constexpr const char *kFrameFiles[] = {"scan_crop00_sdkRGB.raw", "scan_crop00_sdkIR.raw"};

// The folder whose frame files a first-scan process links to instead of rendering the film
// again (the files the passes left are in the page cache, as they are in a scan); empty
// in the benchmark process itself.
std::string &FrameSource() {
  static std::string folder;
  return folder;
}

// The frame's raw files as the passes leave them: scan_crop00_sdkRGB.raw and
// scan_crop00_sdkIR.raw, rendered from the second frame of the slide strip.
void WriteFrameFiles() {
  static const bool written = [] {
    if (!FrameSource().empty()) {
      std::error_code ec;
      for (const char *name : kFrameFiles)
        std::filesystem::create_hard_link(std::filesystem::path(FrameSource()) / name, bench::Path(name), ec);
      return true;
    }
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
    bench::WriteFile(bench::Path(kFrameFiles[0]), rgb.data(), rgb.size() * 2);
    bench::WriteFile(bench::Path(kFrameFiles[1]), ir.data(), ir.size() * 2);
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
  // that the film-term table pass runs over the frame as it does in a scan. A profile's
  // tables are read once and composed by lookup, as the curve is here.
  ScanChainOps ops = [] {
    ScanChainOps o = ScanChainOps::Real();
    o.composeProfile = [](uint16_t *r, uint16_t *g, uint16_t *b, int) {
      static const std::vector<uint16_t> curve = [] {
        std::vector<uint16_t> c(65536);
        for (size_t i = 0; i < c.size(); ++i)
          c[i] = static_cast<uint16_t>(65535.0 * std::pow(static_cast<double>(i) / 65535.0, 1.0 / 2.2) + 0.5);
        return c;
      }();
      for (uint16_t *t : {r, g, b})
        for (size_t i = 0; i < 65536; ++i) t[i] = curve[t[i]];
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

// What a process measures of its chain runs: wall and processor seconds and page faults.
struct RunFigures {
  double wall = 0, cpu = 0;
  long faults = 0;
};

constexpr const char *kFirstScanOption = "--first-scan-process";
constexpr int kLaterScans = 2;
// The start of a run's line on the error output (the dust removal prints its times on the
// standard output).
constexpr const char *kRunLine = "chain run";

// The first-scan process (started by BM_FirstScanChain): the start-up's work buffers, their
// pages mapped when `mapped` (MapWorkBuffers, finished before the scan as it is while a
// person sets the scan up), then the frame's chain once as the first scan after start and
// kLaterScans times more, each run's figures written as one line to the error output.
int FirstScanProcess(const char *frameFolder, bool mapped) {
  FrameSource() = frameFolder;
  if (ReserveWorkBuffers() != 0) return 1;
  if (mapped) {
    MapWorkBuffers();
    WaitWorkBuffersMapped();
  }
  int result = 0;
  {
    const ChainRun run;
    for (int i = 0; i <= kLaterScans && result == 0; ++i) {
      const long faults = MinorFaults();
      const double cpu = bench::ProcessSeconds();
      bool done = false;
      const double wall = bench::Seconds([&] { done = run.Run().end == ScanChainEnd::Done; });
      if (done)
        std::fprintf(stderr, "%s %.6f %.6f %ld\n", kRunLine, wall, bench::ProcessSeconds() - cpu,
                     MinorFaults() - faults);
      else
        result = 2;
    }
  }
  std::filesystem::remove_all(bench::Folder());
  FreeWorkBuffers();
  return result;
}

// Runs a first-scan process; false when it failed. The first run's figures, the later runs'
// summed.
bool RunFirstScanProcess(bool mapped, RunFigures *first, RunFigures *later) {
  WriteFrameFiles();
  const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe " + kFirstScanOption + " '" +
                              bench::Folder().string() + "' " + (mapped ? "1" : "0") + " 2>&1 >/dev/null";
  std::FILE *p = ::popen(command.c_str(), "r");
  if (!p) return false;
  int runs = 0;
  const std::string format = std::string(kRunLine) + " %lf %lf %ld";
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    RunFigures f;
    if (std::sscanf(line, format.c_str(), &f.wall, &f.cpu, &f.faults) != 3) continue;
    RunFigures &into = runs++ == 0 ? *first : *later;
    into.wall += f.wall;
    into.cpu += f.cpu;
    into.faults += f.faults;
  }
  return ::pclose(p) == 0 && runs == kLaterScans + 1;
}

// The first scan after start-up against the scans after it ("vs_later_scan", goal 1.1: the
// first as fast as the rest): each iteration starts a process of its own that reserves the
// work buffers as the program's start-up does and runs the frame's chain, first once and
// then kLaterScans times; the benchmark's time is the first run's. Argument 1 maps the
// buffers' pages as the start-up does, 0 leaves them to the first scan's writes (for
// comparison). "vs_usb_delivery" is the first run over the frame's delivery time.
void BM_FirstScanChain(benchmark::State &state) {
  const bool mapped = state.range(0) == 1;
  RunFigures first, later;
  for (auto _ : state) {
    RunFigures f, l;
    if (!RunFirstScanProcess(mapped, &f, &l)) {
      state.SkipWithError("the first-scan process failed");
      return;
    }
    state.SetIterationTime(f.wall);
    first.wall += f.wall, first.cpu += f.cpu, first.faults += f.faults;
    later.wall += l.wall, later.cpu += l.cpu, later.faults += l.faults;
  }
  // Processor time and page faults besides the wall clock: a loaded machine disturbs them less.
  const double n = static_cast<double>(state.iterations());
  state.counters["first_faults"] = static_cast<double>(first.faults) / n;
  state.counters["later_faults"] = static_cast<double>(later.faults) / n / kLaterScans;
  state.counters["cpu_vs_later_scan"] = first.cpu / (later.cpu / kLaterScans);
  state.counters["vs_later_scan"] = first.wall / (later.wall / kLaterScans);
  state.counters["vs_usb_delivery"] = first.wall / n / kDeliverySeconds;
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
BENCHMARK(BM_FirstScanChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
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
  if (argc == 4 && std::string(argv[1]) == kFirstScanOption)
    return FirstScanProcess(argv[2], std::string(argv[3]) == "1");
  return bench::Main(argc, argv);
}
