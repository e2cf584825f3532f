// The whole scan of one 35 mm frame as the program makes it: the scan dialog's set-up and
// the scan thread (TavroScan) with its own preview pass, the frame's scan at 3600 dpi with
// infrared through the staged ZK58 library in front of the simulated scanner of model 65
// (zk58-65) on the synthetic slide film, the processing chain with dust removal and the
// 16-bit TIFF, every wait scaled to nothing. Each repetition starts a process of its own
// that reserves and maps the work buffers and finds and opens the scanner through the
// start-up's driver discovery, as the program's start-up does, and then scans the frame
// kScans times; row BM_WholeScan/<n> is the n-th scan after the start (1 the first), the
// table's figure the median of the repetitions.
//
// The simulated scanner renders the film's samples of the scanned area when the scan
// starts (the preview pass's area in between, so in every scan), in the path of the scan;
// a scanner's firmware does nothing of the kind. After its scans the scan process measures
// that rendering in a process of its own, on a simulated scanner of its own
// (SimulatorRender), and the rows leave it out: "vs_usb_delivery" (goal 0.3) is the scan's wall time less the
// rendering, over the time USB 2.0 needs to move the frame's bytes (16-bit RGB and infrared);
// "vs_usb_delivery_with_sim" keeps the rendering in; "cpu_vs_usb_delivery" is the
// processor time of all threads less the rendering's over the same USB time (a loaded
// machine disturbs it less). The scan process runs on kCores processors (the first of those
// it may use; all of them on a smaller machine), the count the goal is set for, and the rows
// give the count as "cores". The first scan's row also gives "vs_later_scan" (goal 1.1)
// and "cpu_vs_later_scan": its time over the later scans' mean. "setup_ms" is the scan
// dialog's set-up on the window thread (the film terms loaded there when none are).
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "benchsupport.h"
#include "ipcore.h"
#include "ipimageprocess.h"
#include "msgbox.h"
#include "scanratios.h"
#include "simfilm.h"
#include "tavroapp.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavroprescan.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "threadinit.h"
#include "tavromainstate.h"

namespace {

namespace fs = std::filesystem;
namespace film = tavro::simfilm;

constexpr int kScans = 3;
constexpr int kCores = 4;
constexpr int kDpi = 3600;
constexpr double kCropMarginMm = 1.0;  // the crop area lies this far inside the film's frame
constexpr const char *kScanOption = "--scan-process";
constexpr const char *kRenderOption = "--render-process";
// The lines a scan process writes to its error output (the chain prints its times on the
// standard output).
constexpr const char *kScanLine = "whole scan";
constexpr const char *kRenderLine = "simulator render";

// Keeps this process (and the threads it starts later) on at most kCores of the processors
// it may use; returns how many it may use now.
int KeepToGoalCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  int n = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && n < kCores; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &kept);
      ++n;
    }
  return ::sched_setaffinity(0, sizeof kept, &kept) == 0 ? n : CPU_COUNT(&allowed);
}

long MinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

std::string ReadText(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The film's first frame and where the profile places the film: 2 mm right of and below
// the holder's corner.
struct Placement {
  film::Rect frame;
  double x = 0, y = 0;  // millimetres
};
Placement FilmPlacement() {
  const std::unique_ptr<film::Scene> scene = film::Scene::Create("slide-135");
  Placement p;
  p.frame = scene->Frames().at(0);
  p.x = p.frame.left - 2.0;
  p.y = p.frame.top - 2.0;
  return p;
}

// The run's settings: slides, infrared, no automatic exposure, a fixed crop area
// kCropMarginMm inside the film's first frame, a 16-bit TIFF at the scan's resolution.
void SetUpSettings(const Placement &film) {
  ResetSettings();
  DebugFlag = 0;
  ScanCancel = 0;
  ScanFailedFlag = 0;
  LoadImageTestMode = 0;
  HandOverMode = 0;
  ScanDebugStepCounter = 0;
  PrescanFocusDone = PrescanFocusDoneOther = PrescanDminDone = 1;
  FilmTypeIndex = 0;
  ScanMode = 1;
  IR[0] = true;
  AutoExposure[0] = false;
  MultipleExposure[0] = MultipleSampling[0] = false;
  ROC[0] = GEM[0] = false;
  DNR[0] = false;
  DMin = false;
  ImageName = "scan";
  TrailingIndex = true;
  Digits = 2;
  StartNumber = 1;
  EnableDefaultDPI[0] = false;
  FileType = 1;
  ColorDepth = 1;
  DPI = OutputDPI = kDpi;
  AutoCrop[0] = true;
  const double p = 1.0 / 25.4;  // inches a millimetre
  const double holderW = 1.5, holderH = 9.0;
  const film::Rect &f = film.frame;
  AutoCrop_X[0] = static_cast<float>(((f.left - film.x) + kCropMarginMm) * p / holderW);
  AutoCrop_Y[0] = static_cast<float>(((f.top - film.y) + kCropMarginMm) * p / holderH);
  AutoCrop_Width[0] = static_cast<float>((f.Width() - 2 * kCropMarginMm) * p / holderW);
  AutoCrop_Height[0] = static_cast<float>((f.Height() - 2 * kCropMarginMm) * p / holderH);
}

// The final image's size that the run's report gives last.
std::pair<int, int> ReportedSize(const fs::path &folder) {
  static const std::regex size("Image Size : (\\d+)  (\\d+)");
  std::pair<int, int> last{0, 0};
  for (const auto &entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 13 || name.compare(name.size() - 13, 13, "scan_info.txt") != 0) continue;
    const std::string report = ReadText(entry.path());
    for (auto it = std::sregex_iterator(report.begin(), report.end(), size); it != std::sregex_iterator();
         ++it)
      last = {std::stoi((*it)[1]), std::stoi((*it)[2])};
  }
  return last;
}

// The simulated scanner's rendering of the scanned area, measured on a simulated scanner of
// the same profile in this process, reading the same area at the same resolution in the
// driver's blocks: `first` the first reading of a fresh scanner (the film and the sensed
// samples rendered into new buffers, as in the first scan after start) less a reading that
// renders nothing; `again` a reading after one of a small other area (rendered again into
// the kept buffers, as in every later scan, whose preview pass reads another area first)
// less the same. Wall seconds, and the processor seconds of all threads (`cpu`).
struct SimulatorRender {
  double first = 0, again = 0, firstCpu = 0, againCpu = 0;
};
struct Timed {
  double wall = 1e30, cpu = 1e30;
};
template <typename F>
Timed Time(F &&f) {
  const double c0 = bench::ProcessSeconds();
  Timed t;
  t.wall = bench::Seconds(f);
  t.cpu = bench::ProcessSeconds() - c0;
  return t;
}
SimulatorRender MeasureRender(const std::string &profile, const bench::ScanFrame &frame) {
  // The driver's READ: as many four-colour lines as its 2 MB block holds.
  auto records = [](uint32_t width, uint32_t, uint32_t) {
    const uint32_t lines = (0x1FFFE0u / (2 * width + 2)) / 4;
    return 4 * std::max(1u, lines - lines % 3);
  };
  constexpr uint32_t kBulkPiece = 0x200000;
  SimulatorRender r;
  std::unique_ptr<bench::SimulatorOnly> sim;
  const Timed first =
      Time([&] { sim = std::make_unique<bench::SimulatorOnly>(profile, frame, records, kBulkPiece); });
  if (!sim->Ready()) return r;
  Timed handOut, again;
  const bench::ScanFrame small{300, 300, 200, frame.left, frame.top};
  auto least = [](Timed &into, const Timed &t) {
    into.wall = std::min(into.wall, t.wall);
    into.cpu = std::min(into.cpu, t.cpu);
  };
  for (int i = 0; i < 2; ++i) {
    least(handOut, Time([&] { sim->ReadFrame(); }));
    sim->ReadFrame(small);
    least(again, Time([&] { sim->ReadFrame(); }));
  }
  r.first = std::max(0.0, first.wall - handOut.wall);
  r.again = std::max(0.0, again.wall - handOut.wall);
  r.firstCpu = std::max(0.0, first.cpu - handOut.cpu);
  r.againCpu = std::max(0.0, again.cpu - handOut.cpu);
  return r;
}

// The scan process: start-up as the program's, the scanner opened, then kScans scans, each
// one line on the error output (wall and processor seconds, page faults, the frame's
// bytes), then the simulator's rendering of the frame's area (a line of its own).
// A process's own folder, removed however the process ends.
struct ProcessFolder {
  explicit ProcessFolder(const char *kind)
      : path(fs::temp_directory_path() / (std::string(kind) + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ProcessFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  const fs::path path;
};

// The simulated scanner's profile in the folder: zk58-65 with the slide film placed as the
// film says; every wait scaled to nothing.
std::string WriteProfile(const fs::path &folder, const Placement &film) {
  const std::string profile = (folder / "bench.profile").string();
  std::ofstream(profile) << "profile = zk58-65\nscene = slide-135\nplacement = " << film.x << ", " << film.y
                         << "\ndefects = 1\n";
  setenv("TAVRO_TIME_SCALE", "0", 1);
  return profile;
}

// The simulator's rendering of a scan's area, measured in a process of its own: with a fresh
// heap its first reading pays for the new buffers' pages as the first scan's does (in the scan
// process, after its scans, the memory they freed would serve them).
int RenderProcess(int width, int height) {
  KeepToGoalCores();
  const ProcessFolder folder("tavro_scanthread_render_");
  const Placement film = FilmPlacement();
  const std::string profile = WriteProfile(folder.path, film);
  // The crop area's corner in inches from the holder's.
  const double left = (film.frame.left - film.x + kCropMarginMm) / 25.4;
  const double top = (film.frame.top - film.y + kCropMarginMm) / 25.4;
  const SimulatorRender render = MeasureRender(profile, {kDpi, width, height, left, top});
  std::fprintf(stderr, "%s %.6f %.6f %.6f %.6f\n", kRenderLine, render.first, render.again, render.firstCpu,
               render.againCpu);
  return 0;
}

int ScanProcess() {
  const int cores = KeepToGoalCores();
  const ProcessFolder folder("tavro_scanthread_bench_");
  const fs::path &home = folder.path;
  fs::create_directories(home / "pictures");
  const Placement film = FilmPlacement();
  const std::string profile = WriteProfile(home, film);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  setenv("TAVRO_SIMULATED_SCANNER", profile.c_str(), 1);

  // The start-up's work buffers and their binding to the image library.
  if (ReserveWorkBuffers() != 0) return 1;
  MapWorkBuffers();
  IPCoreServices &core = IPCore();
  core.programFolder = std::string(TAVRO_STAGE) + "/";
  core.largeWorkBuffer = SharedImageBuffer;
  core.largeWorkBufferSize = SharedImageBufferSize;
  core.largeWorkBufferUpperHalf = SharedImageBufferHigh;
  core.workBuffer2 = WorkBuffer1;
  core.workBuffer3 = WorkBuffer2;
  WorkFolder = home;
  PicturesFolder = home / "pictures";
  g_ImageProcess.m_strLogFolder = (home.string() + "/log/").c_str();
  SetUpSettings(film);

  int result = 0;
  std::pair<int, int> size{0, 0};
  {
    tavro::msgbox::Recorder messages;
    // The start-up's driver discovery finds, opens and waits for the simulated scanner.
    // Its status poller stops: with every wait scaled to nothing it would ask without pause.
    ProgramFolder = TAVRO_STAGE;
    {
      std::atomic<uint8_t> ended{0};
      const ThreadInit discovery(&ended);
      while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!TheScanner || !TheScanner->m_bDeviceAnswered) {
      delete TheScanner;
      TheScanner = nullptr;
      FreeWorkBuffers();
      return 2;
    }
    TavroScanner &scanner = *TheScanner;
    scanner.StopPoller();
    // What the start-up leaves to threads of its own is done while a person sets the
    // first scan up, which is not timed.
    WaitWorkBuffersMapped();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int n = 1; n <= kScans && result == 0; ++n) {
      ScanStatus status;
      const long faults = MinorFaults();
      const double cpu = bench::ProcessSeconds();
      double setUp = 0;
      const double wall = bench::Seconds([&] {
        // The scan dialog's set-up (on the window thread), then its thread, polled until it
        // ends.
        setUp = bench::Seconds([] { ScanPrepareFilmTerms(); });
        TavroScan scan(&status);
        scan.SetStartFlag();
        while (!scan.IsFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        scan.Join();
      });
      const double cpuUsed = bench::ProcessSeconds() - cpu;
      const long faultsUsed = MinorFaults() - faults;
      size = ReportedSize(home);
      if (status.done != 1 || status.cancelled != 0 || size.first <= 0) {
        result = 3;
        break;
      }
      const double bytes = 8.0 * size.first * size.second;
      std::fprintf(stderr, "%s %d %.6f %.6f %ld %.0f %.6f %d\n", kScanLine, n, wall, cpuUsed, faultsUsed,
                   bytes, setUp, cores);
      // The next scan writes the same names again.
      for (const auto &entry : fs::directory_iterator(PicturesFolder)) fs::remove(entry.path());
      StartNumber = 1;
    }
    scanner.Close();
    delete TheScanner;
    TheScanner = nullptr;
  }
  ClearFilmTermLists();
  FreeWorkBuffers();
  if (result == 0) {
    // Its line goes to this process's error output.
    const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe " + kRenderOption + " " +
                                std::to_string(size.first) + " " + std::to_string(size.second);
    if (std::system(command.c_str()) != 0) result = 4;
  }
  return result;
}

// What one scan process measured.
struct ScanFigures {
  double wall = 0, cpu = 0, bytes = 0, setUp = 0;
  long faults = 0;
  int cores = 0;
};
struct ProcessFigures {
  std::vector<ScanFigures> scans;
  SimulatorRender render;
  // The n-th scan's (from 1) wall and processor time less the simulator's rendering.
  double Program(int n) const { return scans[n - 1].wall - (n == 1 ? render.first : render.again); }
  double ProgramCpu(int n) const { return scans[n - 1].cpu - (n == 1 ? render.firstCpu : render.againCpu); }
};

// Runs a scan process; false when it failed.
bool RunScanProcess(ProcessFigures *figures) {
  const std::string command =
      "/proc/" + std::to_string(::getpid()) + "/exe " + kScanOption + " 2>&1 >/dev/null";
  std::FILE *p = ::popen(command.c_str(), "r");
  if (!p) return false;
  const std::string scanFormat = std::string(kScanLine) + " %d %lf %lf %ld %lf %lf %d";
  const std::string renderFormat = std::string(kRenderLine) + " %lf %lf %lf %lf";
  bool rendered = false;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    ScanFigures f;
    int n = 0;
    if (std::sscanf(line, scanFormat.c_str(), &n, &f.wall, &f.cpu, &f.faults, &f.bytes, &f.setUp, &f.cores) ==
        7)
      figures->scans.push_back(f);
    else if (std::sscanf(line, renderFormat.c_str(), &figures->render.first, &figures->render.again,
                         &figures->render.firstCpu, &figures->render.againCpu) == 4)
      rendered = true;
  }
  return ::pclose(p) == 0 && rendered && figures->scans.size() == kScans;
}

// The scan processes so far; each row's k-th repetition takes the k-th.
std::vector<ProcessFigures> &Processes() {
  static std::vector<ProcessFigures> processes;
  return processes;
}

// The n-th scan after the start (the argument, from 1) of one scan process per
// repetition; see the top of the file for the counters.
void BM_WholeScan(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  static std::map<int, size_t> repetition;
  const size_t k = repetition[n]++;
  std::vector<ProcessFigures> &processes = Processes();
  while (processes.size() <= k) {
    ProcessFigures f;
    if (!RunScanProcess(&f)) {
      state.SkipWithError("the scan process failed");
      return;
    }
    processes.push_back(f);
  }
  const ProcessFigures &p = processes[k];
  const ScanFigures &scan = p.scans[n - 1];
  for (auto _ : state) state.SetIterationTime(p.Program(n));
  const double usb = bench::UsbSeconds(scan.bytes);
  state.counters["MB"] = scan.bytes / 1e6;
  state.counters["cores"] = scan.cores;
  state.counters["faults"] = static_cast<double>(scan.faults);
  state.counters["setup_ms"] = scan.setUp * 1e3;
  state.counters["sim_render_ms"] = (scan.wall - p.Program(n)) * 1e3;
  state.counters["vs_usb_delivery"] = p.Program(n) / usb;
  state.counters["vs_usb_delivery_with_sim"] = scan.wall / usb;
  state.counters["cpu_vs_usb_delivery"] = p.ProgramCpu(n) / usb;
  bench::Goal(state, "vs_usb_delivery", 0.3);
  if (n == 1) {
    double later = 0, laterCpu = 0;
    for (int i = 2; i <= kScans; ++i) {
      later += p.Program(i) / (kScans - 1);
      laterCpu += p.ProgramCpu(i) / (kScans - 1);
    }
    state.counters["vs_later_scan"] = p.Program(1) / later;
    state.counters["cpu_vs_later_scan"] = p.ProgramCpu(1) / laterCpu;
    bench::Goal(state, "vs_later_scan", 1.1);
  }
}
BENCHMARK(BM_WholeScan)
    ->DenseRange(1, kScans)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::string(argv[1]) == kScanOption) return ScanProcess();
  if (argc == 4 && std::string(argv[1]) == kRenderOption)
    return RenderProcess(std::atoi(argv[2]), std::atoi(argv[3]));
  return bench::Main(argc, argv);
}
