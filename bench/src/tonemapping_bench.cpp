// Tone mapping of a 5100 x 3400 16-bit scan: the retinex against the 3 s frame budget
// (target: ratio at most 1) and the table pass against reading and writing the same file
// (target: at most 1.5).
#include <opencv2/core.hpp>

#include "benchsupport.h"
#include "tavrofilmtermprofile.h"
#include "tavroretinex.h"

namespace {

using bench::kHeight;
using bench::kWidth;

// The ratio reported below is measured against this time, so a pass of 1.5 s would give 0.5.
constexpr double kFrameBudgetSeconds = 3.0;

void BM_ToneMapALTMRetinex(benchmark::State &state) {
  std::vector<uint8_t> data = bench::ReadFile(bench::ScanFile());
  for (auto _ : state) {
    state.PauseTiming();
    // The Mat built over data only borrows the vector's bytes; the clone gives each pass its own
    // pixels, fresh from the scan. It is made while the timer is paused, so the copy does not
    // count.
    cv::Mat image = cv::Mat(kHeight, kWidth, CV_16UC3, data.data()).clone();
    state.ResumeTiming();
    RetinexOptions options;
    ToneMapALTMRetinex(image, options, nullptr);
    state.counters["strips"] = options.iStrips;
  }
  bench::ReportRatio(state, "vs_frame_budget", kFrameBudgetSeconds, 1.0);
}

void BM_ApplyTablesToRawFile(benchmark::State &state) {
  const double reference = bench::BestSeconds([] {
    std::vector<uint8_t> data = bench::ReadFile(bench::ScanFile());
    bench::WriteFile(bench::Path("copy.raw"), data.data(), data.size());
  });
  std::vector<uint16_t> R(kToneTableEntries), G(kToneTableEntries), B(kToneTableEntries);
  // Three different curves, one falling and two rising: entry 1000 holds 64535 in R, 500 in G and
  // 1000 in B.
  for (int i = 0; i < kToneTableEntries; ++i) {
    R[i] = static_cast<uint16_t>(65535 - i);
    G[i] = static_cast<uint16_t>(i / 2);
    B[i] = static_cast<uint16_t>(i);
  }
  for (auto _ : state) {
    bench::SetScanGeometry();
    ApplyTablesToRawFile(R.data(), G.data(), B.data(), bench::ScanFile().c_str(),
                         bench::Path("out.raw").c_str());
  }
  bench::ReportRatio(state, "vs_read_write", reference, 1.5);
}

}  // namespace

// Wall-clock time is used because the main thread's processor time leaves out waits for the disk
// and work done on other threads.
BENCHMARK(BM_ToneMapALTMRetinex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplyTablesToRawFile)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
  return bench::Main(argc, argv);
}
