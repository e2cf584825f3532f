// Speed of the ZM41QK scan-line helpers on a 5100 x 3400 16-bit frame (a 5000-dpi 35 mm
// scan): the shading of RGBI and RGB lines and the expo rates of RGB lines, each against
// cv::subtract plus cv::multiply on the same data (the dark frame subtracted, the gain
// frame multiplied in), goal at most 1.5.
#include <benchmark/benchmark.h>

#include "benchframe.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <random>
#include <vector>

#include "scanlines.h"

namespace {

constexpr int kWidth = 5100, kHeight = 3400;

std::vector<uint16_t> Frame(int channels) {
  std::vector<uint16_t> v(static_cast<size_t>(kWidth) * kHeight * channels);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(0, 2000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>((i * 13) % 50000 + noise(rng));
  return v;
}

zm41qk::ScanTables Tables() {
  zm41qk::ScanTables t;
  for (int c = 0; c < 4; ++c)
    for (int x = 0; x < kWidth; ++x) {
      t.dark[c].push_back(static_cast<uint16_t>(300 + (x * 7 + c) % 200));
      t.gain[c].push_back(0.95f + 0.0001f * static_cast<float>((x * 11 + c) % 1000));
    }
  return t;
}

template <typename F>
double Seconds(F &&f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The counterpart on the same frame: dark and gain frames of the image's layout.
struct Counterpart {
  explicit Counterpart(int channels, const zm41qk::ScanTables &t)
      : type(CV_16UC(channels)), dark(kHeight, kWidth, type), gain(kHeight, kWidth, type) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < channels; ++c) {
          dark.ptr<uint16_t>(y)[x * channels + c] = t.dark[c][x];
          gain.ptr<uint16_t>(y)[x * channels + c] = static_cast<uint16_t>(t.gain[c][x] * 4096);
        }
  }
  void Run(cv::Mat &img) {
    cv::subtract(img, dark, img);
    cv::multiply(img, gain, img, 1.0 / 4096);
  }
  int type;
  cv::Mat dark, gain;
};

void BM_Shading(benchmark::State &state) {
  const bool infrared = state.range(0) != 0;
  const int channels = infrared ? 4 : 3;
  const zm41qk::ScanTables tables = Tables();
  std::vector<uint16_t> frame = Frame(channels), copy = frame;
  Counterpart counterpart(channels, tables);
  cv::Mat img(kHeight, kWidth, counterpart.type, copy.data());
  const float rates[3] = {1.02f, 0.97f, 1.1f};
  double total = 0, reference = 0;
  for (auto _ : state) {
    const double t = Seconds([&] {
      uint8_t *lines = reinterpret_cast<uint8_t *>(frame.data());
      zm41qk::ApplyShading(lines, 6, kWidth, kHeight, infrared, tables);
      if (!infrared) zm41qk::ApplyExpoRates(lines, 7, kWidth, kHeight, rates);
    });
    state.SetIterationTime(t);
    total += t;
    // The counterpart runs beside each measured call, so both see the same machine load.
    reference += Seconds([&] { counterpart.Run(img); });
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frame_s"] = total / static_cast<double>(state.iterations());
  state.counters["cv_s"] = reference / static_cast<double>(state.iterations());
  state.counters["vs_cv_subtract_multiply"] = total / reference;
  bench::Goal(state, "vs_cv_subtract_multiply", 1.5);
}
BENCHMARK(BM_Shading)->ArgName("rgbi")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

TAVRO_BENCHMARK_MAIN()
