// The HX scan passes' per-block corrections over a 5000-dpi 16-bit frame with infrared
// (7200 x 4740 pixels): the flat-field correction ApplyShading (mode 12, film-base
// factors on) against cv::multiply of each line by the same gain row, and the
// recombination CombineInfraredHalves against one cv::mixChannels pass that picks the
// same four channels out of the white and infrared halves. Both counterparts run over
// lines on OpenCV's parallel loop as the kernels do. "vs_cv_multiply" and
// "vs_cv_mixChannels" are the kernel's time over its counterpart's; the goal is at most 1.5.
#include <benchmark/benchmark.h>

#include "benchframe.h"

#include <chrono>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace {

constexpr int kWidth = 7200, kLines = 4740;
constexpr size_t kSamples = size_t{kWidth} * 4;

struct Frame {
  std::vector<uint16_t> rgbi, out;
  std::vector<uint16_t> halves;
  std::vector<float> gainRow;
  Frame()
      : rgbi(kSamples * kLines),
        out(kSamples * kLines),
        halves(size_t{kWidth} * 6 * kLines),
        gainRow(kSamples) {
    for (size_t i = 0; i < rgbi.size(); ++i) rgbi[i] = static_cast<uint16_t>((i * 2654435761u) >> 18);
    for (size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<uint16_t>(i * 7);
    for (size_t i = 0; i < gainRow.size(); ++i) gainRow[i] = 0.9f + static_cast<float>(i % 97) / 400.0f;
  }
};

Frame &TheFrame() {
  static Frame f;
  return f;
}

void PrepareTables(ScannerDriver &d, const Frame &f) {
  m_ScanInfo.iPixels = kWidth;
  d.m_wScanDpi = 5000;
  d.ResampleShading(1);
  std::memcpy(d.m_pLineGain.get(), f.gainRow.data(), kSamples * sizeof(float));
  d.m_fChannelGain[0] = d.m_fChannelGain[1] = d.m_fChannelGain[2] = 1.0f;
}

void Shade(ScannerDriver &d, Frame &f) {
  d.ApplyShading(reinterpret_cast<uint8_t *>(f.rgbi.data()), kWidth, kLines, 12, false, 32);
}

void Multiply(Frame &f) {
  const cv::Mat gain(1, static_cast<int>(kSamples), CV_32F, f.gainRow.data());
  cv::parallel_for_(cv::Range(0, kLines), [&](const cv::Range &r) {
    for (int y = r.start; y < r.end; ++y) {
      cv::Mat line(1, static_cast<int>(kSamples), CV_16U, f.rgbi.data() + kSamples * y);
      cv::multiply(line, gain, line, 1.0, CV_16U);
    }
  });
}

void Combine(ScannerDriver &d, Frame &f) {
  int largest = 0;
  d.CombineInfraredHalves(reinterpret_cast<const uint8_t *>(f.halves.data()),
                          reinterpret_cast<uint8_t *>(f.out.data()), 12, kWidth, kLines, &largest);
  benchmark::DoNotOptimize(largest);
}

void Mix(Frame &f) {
  const int fromTo[] = {0, 0, 1, 1, 2, 2, 4, 3};
  const size_t step = size_t{kWidth} * 6 * sizeof(uint16_t);
  cv::parallel_for_(cv::Range(0, kLines), [&](const cv::Range &r) {
    uint16_t *base = f.halves.data() + size_t{kWidth} * 6 * r.start;
    const int rows = r.end - r.start;
    const cv::Mat src[2] = {cv::Mat(rows, kWidth, CV_16UC3, base, step),
                            cv::Mat(rows, kWidth, CV_16UC3, base + size_t{kWidth} * 3, step)};
    cv::Mat dst(rows, kWidth, CV_16UC4, f.out.data() + kSamples * r.start);
    cv::mixChannels(src, 2, &dst, 1, fromTo, 4);
  });
}

template <typename A, typename B>
void Ratio(benchmark::State &state, const std::string &name, A subject, B counterpart) {
  double a = 0, b = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    subject();
    const auto t1 = Clock::now();
    counterpart();
    const auto t2 = Clock::now();
    a += std::chrono::duration<double>(t1 - t0).count();
    b += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters[name] = b > 0 ? a / b : 0;
  bench::Goal(state, name, 1.5);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSamples * kLines * 2);
}

void BM_ApplyShadingOverMultiply(benchmark::State &state) {
  ScannerDriver driver;
  Frame &f = TheFrame();
  PrepareTables(driver, f);
  Ratio(
      state, "vs_cv_multiply", [&] { Shade(driver, f); }, [&] { Multiply(f); });
}
BENCHMARK(BM_ApplyShadingOverMultiply)->Unit(benchmark::kMillisecond);

void BM_CombineInfraredHalvesOverMixChannels(benchmark::State &state) {
  ScannerDriver driver;
  Frame &f = TheFrame();
  Ratio(
      state, "vs_cv_mixChannels", [&] { Combine(driver, f); }, [&] { Mix(f); });
}
BENCHMARK(BM_CombineInfraredHalvesOverMixChannels)->Unit(benchmark::kMillisecond);

}  // namespace

TAVRO_BENCHMARK_MAIN()
