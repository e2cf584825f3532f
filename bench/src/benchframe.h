// What every benchmark program shares, with no part of the program linked: the one
// full-resolution frame made by the synthetic film, the side-by-side timing of a kernel
// and its counterpart with their ratio as a counter, and the program's main, which adds
// the program's ratios to the table that `make bench` prints at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <time.h>

#include "simfilm.h"

namespace bench {

// A 35 mm frame at 3600 dpi.
constexpr int kWidth = 5100, kHeight = 3400;
constexpr double kUsbBytesPerSecond = 35e6;  // what a scanner delivers over USB 2.0

// Seconds a scanner needs to deliver `bytes` over USB 2.0.
inline double UsbSeconds(double bytes) {
  return bytes / kUsbBytesPerSecond;
}

// The frame: slide film frame 2 of the synthetic film at 3600 dpi with its dust, hair and
// scratch, cut to kWidth x kHeight; 16-bit RGB interleaved and the infrared plane.
struct Frame {
  int width = kWidth, height = kHeight;
  std::vector<uint16_t> rgb, ir;
  size_t Pixels() const { return static_cast<size_t>(width) * height; }
};

inline const Frame &FullFrame() {
  static const Frame frame = [] {
    Frame f;
    const auto scene = tavro::simfilm::Scene::Create("slide-135");
    const tavro::simfilm::FrameImage film = scene->RenderFrame(2, 3600, true);
    f.rgb.resize(f.Pixels() * 3);
    f.ir.resize(f.Pixels());
    for (int y = 0; y < f.height; ++y) {
      const int sy = std::min(y, film.height - 1);
      for (int x = 0; x < f.width; ++x) {
        const int sx = std::min(x, film.width - 1);
        const uint16_t *px = &film.rgbi[(static_cast<size_t>(sy) * film.width + sx) * 4];
        const size_t i = static_cast<size_t>(y) * f.width + x;
        for (int c = 0; c < 3; ++c) f.rgb[3 * i + c] = px[c];
        f.ir[i] = px[3];
      }
    }
    return f;
  }();
  return frame;
}

// The frame's colour reduced to 8 bits.
inline const std::vector<uint8_t> &FullFrame8() {
  static const std::vector<uint8_t> frame = [] {
    const Frame &f = FullFrame();
    std::vector<uint8_t> v(f.rgb.size());
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(f.rgb[i] >> 8);
    return v;
  }();
  return frame;
}

template <typename F>
double Seconds(F &&f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of the whole process (every thread) in seconds.
inline double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Declares the goal of the ratio counter `ratio` ("vs_cv_medianBlur", "vs_usb_delivery",
// ...): the value the ratio must not exceed. The table prints it beside the ratio and lists
// the rows that miss their goals at its end. A ratio without a declared goal is reported
// for comparison only.
inline void Goal(benchmark::State &state, const std::string &ratio, double atMost) {
  state.counters["goal_" + ratio] = atMost;
}

// Times a kernel and its counterparts one after the other in every iteration, so all see
// the same load on the machine; the kernel's time is the benchmark's (manual) time.
// Benchmarks using it are registered with UseManualTime(). Beside the wall-time ratios it
// reports the processor time of all threads (counters "cpu_ms", the kernel's per iteration,
// and "cpu_vs_<name>"), which a loaded machine disturbs less.
class SideBySide {
 public:
  explicit SideBySide(benchmark::State &state) : state_(state) {}
  ~SideBySide() { Report(); }
  template <typename F>
  void Kernel(F &&f) {
    const double c0 = ProcessSeconds();
    const double t = bench::Seconds(f);
    kernelCpu_ += ProcessSeconds() - c0;
    state_.SetIterationTime(t);
    kernel_ += t;
  }
  // Counter "vs_<name>": the kernel's time over the counterpart's.
  template <typename F>
  void Counterpart(const std::string &name, F &&f) {
    const double c0 = ProcessSeconds();
    const double t = bench::Seconds(f);
    const double cpu = ProcessSeconds() - c0;
    for (auto &[n, total] : counterparts_)
      if (n == name) {
        total += t;
        Cpu(name) += cpu;
        return;
      }
    counterparts_.emplace_back(name, t);
    counterpartCpu_.emplace_back(name, cpu);
  }
  // Counter "vs_<name>": the kernel's time per iteration over a fixed time (the USB
  // delivery of the frame, for one).
  void Against(const std::string &name, double seconds) { fixed_.emplace_back(name, seconds); }
  // The goal of counter "vs_<name>" (see Goal).
  void Goal(const std::string &name, double atMost) { bench::Goal(state_, "vs_" + name, atMost); }

 private:
  double &Cpu(const std::string &name) {
    for (auto &[n, total] : counterpartCpu_)
      if (n == name) return total;
    return counterpartCpu_.emplace_back(name, 0.0).second;
  }
  void Report() {
    const double n = static_cast<double>(std::max<int64_t>(state_.iterations(), 1));
    for (const auto &[name, total] : counterparts_)
      if (total > 0) state_.counters["vs_" + name] = kernel_ / total;
    for (const auto &[name, seconds] : fixed_)
      if (seconds > 0) state_.counters["vs_" + name] = kernel_ / n / seconds;
    state_.counters["cpu_ms"] = kernelCpu_ / n * 1e3;
    for (const auto &[name, total] : counterpartCpu_)
      if (total > 0) state_.counters["cpu_vs_" + name] = kernelCpu_ / total;
  }
  benchmark::State &state_;
  double kernel_ = 0, kernelCpu_ = 0;
  std::vector<std::pair<std::string, double>> counterparts_, counterpartCpu_, fixed_;
};

// Runs the benchmarks with the console output and, when TAVRO_BENCH_TABLE names a file,
// appends one line per ratio counter to it: program, benchmark, time in ms, counter,
// value and its goal ("-" for none), tab-separated; with --benchmark_repetitions, those of
// the repetitions' median.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  explicit TableReporter(std::string program) : ConsoleReporter(OO_Tabular), program_(std::move(program)) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || !Tabled(run)) continue;
      const double ms = run.GetAdjustedRealTime() * Scale(run.time_unit);
      // The benchmark with its arguments ("BM_FirstScanChain/1"), so that each row says which.
      const std::string benchmark =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      for (const auto &[name, counter] : run.counters) {
        if (!IsRatio(name)) continue;
        const auto goal = run.counters.find("goal_" + name);
        rows_.push_back(program_ + "\t" + benchmark + "\t" + std::to_string(ms) + "\t" + name + "\t" +
                        std::to_string(counter.value) + "\t" +
                        (goal == run.counters.end() ? std::string("-") : std::to_string(goal->second.value)));
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const char *path = std::getenv("TAVRO_BENCH_TABLE");
    if (!path || !*path) return;
    if (std::FILE *f = std::fopen(path, "a")) {
      for (const std::string &row : rows_) std::fprintf(f, "%s\n", row.c_str());
      std::fclose(f);
    }
  }

 private:
  // The run a row is made of: the run itself, or with repetitions their median.
  static bool Tabled(const Run &run) {
    if (run.repetitions > 1) return run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    return run.run_type == Run::RT_Iteration;
  }
  // Ratio counters: "vs_<counterpart>".
  static bool IsRatio(const std::string &name) { return name.rfind("vs_", 0) == 0; }
  static double Scale(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1e-6;
      case benchmark::kMicrosecond: return 1e-3;
      case benchmark::kMillisecond: return 1.0;
      default: return 1e3;
    }
  }
  std::string program_;
  std::vector<std::string> rows_;
};

inline int RunBenchmarks(int argc, char **argv) {
  std::string program = argc > 0 ? argv[0] : "bench";
  program = program.substr(program.find_last_of('/') + 1);
  benchmark::Initialize(&argc, argv);
  TableReporter reporter(program);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench

// The main of a benchmark program that needs nothing set up.
#define TAVRO_BENCHMARK_MAIN()               \
  int main(int argc, char **argv) {          \
    return bench::RunBenchmarks(argc, argv); \
  }
