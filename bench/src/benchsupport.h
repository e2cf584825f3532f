// Shared pieces of the benchmarks of the main program's core: the full-resolution frame
// (benchframe.h) as a 16-bit RGB raw file, the work buffers, and the ratio counter of a
// subject against a counterpart timed beside it.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "benchframe.h"
#include "scratchfolder.h"
#include "tavroapp.h"
#include "tavroglobals.h"

namespace bench {

inline std::filesystem::path Folder() {
  static const std::filesystem::path dir = ScratchFolder("core");
  return dir;
}
inline std::string Path(const char *name) {
  return (Folder() / name).string();
}

inline void WriteFile(const std::string &path, const void *data, size_t bytes) {
  FILE *fp = std::fopen(path.c_str(), "wb");
  std::fwrite(data, 1, bytes, fp);
  std::fclose(fp);
}
inline std::vector<uint8_t> ReadFile(const std::string &path) {
  std::vector<uint8_t> data(std::filesystem::file_size(path));
  FILE *fp = std::fopen(path.c_str(), "rb");
  if (std::fread(data.data(), 1, data.size(), fp) != data.size()) data.clear();
  std::fclose(fp);
  return data;
}

// The scan: the synthetic film's frame, 16-bit RGB.
inline const std::string &ScanFile() {
  static const std::string path = [] {
    const Frame &frame = FullFrame();
    const std::string p = Path("scan.raw");
    WriteFile(p, frame.rgb.data(), frame.rgb.size() * 2);
    return p;
  }();
  return path;
}

inline void SetScanGeometry() {
  g_iImageWidth = kWidth;
  g_iImageHeight = kHeight;
  g_iImageBits = 16;
}

// Seconds of the fastest of three runs of fn.
inline double BestSeconds(const std::function<void()> &fn) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// The ratio counter `name` ("vs_<counterpart>"): the subject's time per iteration over
// reference seconds, the counterpart's time.
inline void ReportRatio(benchmark::State &state, const std::string &name, double referenceSeconds) {
  state.counters[name] = benchmark::Counter(
      referenceSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same with its goal: the value the ratio must not exceed.
inline void ReportRatio(benchmark::State &state, const std::string &name, double referenceSeconds,
                        double atMost) {
  ReportRatio(state, name, referenceSeconds);
  Goal(state, name, atMost);
}

// Reserves the program's work buffers, runs the benchmarks, removes the files.
inline int Main(int argc, char **argv) {
  if (ReserveWorkBuffers() != 0) return 1;
  RunBenchmarks(argc, argv);
  std::filesystem::remove_all(Folder());
  FreeWorkBuffers();
  return 0;
}

}  // namespace bench
