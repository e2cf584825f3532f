// Speed of the program image library's heavy operations on a full 35 mm scan (5100 x 3400
// pixels, RGB). Each benchmark reports its time over the nearest counterpart's, measured in
// the same run ("vs_cv_medianBlur" with a 5 x 5 window, "vs_cv_LUT"), or over the 3 s a
// scanner needs to deliver a 16-bit frame of that size over USB 2.0 ("vs_usb_delivery",
// about 35 MB/s).
// Goals: the despeckle filter within 1.5 x medianBlur, the curve within 1.5 x LUT, the
// uniform-colour filter at most 0.5 of the frame delivery, the yellowed-film gains at most
// 0.2, the merge of three exposures at most 0.3, the shift measurement of two frames at
// most 0.2 and the tone-mapping curve at most 0.05 of it.
#include <benchmark/benchmark.h>

#include "benchframe.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "ipcore.h"
#include "ipcurve.h"
#include "ipequalize.h"
#include "ipfilters.h"
#include "ipimageprocess.h"
#include "ipmultiexpo.h"
#include "iprawimg.h"
#include "ipyellowing.h"

namespace {

constexpr int kWidth = 5100;
constexpr int kHeight = 3400;
constexpr double kUsbFrameSeconds = 3.0;

using Clock = std::chrono::steady_clock;

// A scan-like picture: smooth gradients, grain and a sprinkling of dust specks.
template <typename T>
cv::Mat Picture() {
  const int depth = sizeof(T) == 1 ? CV_8UC3 : CV_16UC3;
  const double top = sizeof(T) == 1 ? 255.0 : 65535.0;
  cv::Mat m(kHeight, kWidth, depth);
  std::mt19937 rng(11);
  std::normal_distribution<double> grain(0.0, top * 0.01);
  for (int y = 0; y < kHeight; ++y) {
    T *row = m.ptr<T>(y);
    for (int x = 0; x < kWidth; ++x)
      for (int k = 0; k < 3; ++k) {
        double v = top * (0.2 + 0.3 * x / kWidth + 0.2 * y / kHeight + 0.1 * k) + grain(rng);
        if (rng() % 997 == 0) v = top;
        row[x * 3 + k] = static_cast<T>(std::clamp(v, 0.0, top));
      }
  }
  return m;
}

template <typename Fn>
double Seconds(const Fn &fn) {
  Clock::time_point t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The best of three runs: the counterpart's time on this machine now.
template <typename Fn>
double Baseline(const Fn &fn) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) best = std::min(best, Seconds(fn));
  return best;
}

// Ratio counter `name` ("vs_<counterpart>"): the time per iteration over baseline seconds,
// with its goal `atMost`.
template <typename Fn>
void Measure(benchmark::State &state, const char *name, double baseline, double atMost, const Fn &fn) {
  double total = 0;
  for (auto _ : state) total += Seconds(fn);
  state.counters[name] = total / state.iterations() / baseline;
  bench::Goal(state, name, atMost);
  state.counters["seconds"] = total / state.iterations();
}

// The despeckle filter into its new result and cv::medianBlur into an output it reuses,
// one after the other in each iteration, so both see the same load.
template <typename T>
void BM_MedianDespeckle(benchmark::State &state) {
  cv::Mat in = Picture<T>();
  cv::Mat blurred;
  cv::medianBlur(in, blurred, 5);
  MedianDespeckleImage im;
  im.iWidth = kWidth;
  im.iHeight = kHeight;
  im.iBits = sizeof(T) * 8;
  im.pData8 = in.ptr<uint8_t>();
  im.pData16 = in.ptr<uint16_t>();
  bench::SideBySide side(state);
  side.Goal("cv_medianBlur", 1.5);
  for (auto _ : state) {
    side.Kernel([&] {
      MedianDespeckle f;
      f.Init(im, 5);
      uint8_t *out8 = nullptr;
      uint16_t *out16 = nullptr;
      f.Run(&out8, &out16);
      std::free(out8);
      std::free(out16);
    });
    side.Counterpart("cv_medianBlur", [&] { cv::medianBlur(in, blurred, 5); });
  }
}
BENCHMARK_TEMPLATE(BM_MedianDespeckle, uint8_t)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK_TEMPLATE(BM_MedianDespeckle, uint16_t)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

void BM_CurveApplyToBuffer8(benchmark::State &state) {
  cv::Mat in = Picture<uint8_t>(), work = in.clone(), out;
  IP_Curve curve;
  curve.AddPoint({0, 0});
  curve.AddPoint({128, 192});
  curve.AddPoint({255, 255});
  cv::Mat lut(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v)
    lut.at<uint8_t>(v) = static_cast<uint8_t>(curve.Map8(static_cast<uint8_t>(v)));
  const double baseline = Baseline([&] { cv::LUT(in, lut, out); });
  Measure(state, "vs_cv_LUT", baseline, 1.5,
          [&] { curve.ApplyToBuffer8(kWidth, kHeight, work.ptr<uint8_t>(), 3); });
}
BENCHMARK(BM_CurveApplyToBuffer8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_UniformColor16Strips(benchmark::State &state) {
  cv::Mat in = Picture<uint16_t>();
  *IPCore().imageWidth = kWidth;
  *IPCore().imageBits = 16;
  const size_t lineSamples = static_cast<size_t>(kWidth) * 3;
  std::vector<uint16_t> strip(lineSamples * 50);
  Measure(state, "vs_usb_delivery", kUsbFrameSeconds, 0.5, [&] {
    TavroUniformColor f;
    f.Init();
    f.InitAlternate(100);
    for (int s = 0; s < kHeight; s += 50) {
      const int n = std::min(50, kHeight - s);
      std::copy_n(in.ptr<uint16_t>(s), lineSamples * n, strip.begin());
      f.Process(n, strip.data());
    }
  });
}
BENCHMARK(BM_UniformColor16Strips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A 16-bit frame image holding the picture.
void FrameImage(CIP_RawImg &img, const cv::Mat &picture) {
  img.Allocate("bench", 16, 3, kWidth, kHeight, 2400);
  std::copy_n(picture.ptr<uint8_t>(), img.dwDataSize, img.pImageData);
}

void BM_ApplyCmyGains16(benchmark::State &state) {
  const cv::Mat in = Picture<uint16_t>();
  CIP_RawImg img;
  FrameImage(img, in);
  Measure(state, "vs_usb_delivery", kUsbFrameSeconds, 0.2,
          [&] { ApplyCmyGains(&img, 1, 1.1f, 0.95f, 0.8f); });
}
BENCHMARK(BM_ApplyCmyGains16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MergeExposures16(benchmark::State &state) {
  const cv::Mat in = Picture<uint16_t>();
  CIP_RawImg normal, low, high, out;
  FrameImage(normal, in);
  FrameImage(low, in * 0.5);
  FrameImage(high, cv::Mat(in * 2.0));
  FrameImage(out, in);
  MultiExpoParams p{};
  p.iFilmKind = 1;
  p.fDark = 0.1f;
  p.fBright = 0.9f;
  p.fResample = 1.0f;
  p.fSkipNoise = 0.001f;
  p.fMinWeight = 0.3f;
  p.fHighCap = 0.95f;
  p.fSatRatioLimit = 15.0f;
  p.fSaturateWeight = 100.0f;
  p.iOutChannels = 3;
  MeasureExposureLevels(&normal, &low, &high, &p);
  Measure(state, "vs_usb_delivery", kUsbFrameSeconds, 0.3,
          [&] { normal.MergeExposures(&low, &high, &out, &p); });
}
BENCHMARK(BM_MergeExposures16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Equalize16(benchmark::State &state) {
  const cv::Mat in = Picture<uint16_t>();
  cv::Mat moved;
  cv::warpAffine(in, moved, cv::Mat_<double>({2, 3}, {1, 0, 3, 0, 1, 2}), in.size(), cv::INTER_NEAREST,
                 cv::BORDER_REPLICATE);
  CIP_RawImg a, b;
  FrameImage(a, in);
  FrameImage(b, moved);
  std::vector<uint8_t> large(a.dwDataSize), second(a.dwDataSize);
  IPCore().largeWorkBuffer = large.data();
  IPCore().largeWorkBufferSize = large.size();
  IPCore().workBuffer2 = second.data();
  IPCore().workBuffer2Size = second.size();
  auto engine = std::make_unique<CIP_ImageProcess>();
  int x = 0, y = 0;
  Measure(state, "vs_usb_delivery", kUsbFrameSeconds, 0.2, [&] { engine->iEqualize(&a, &b, &x, &y, 0); });
}
BENCHMARK(BM_Equalize16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ToneMappingCurve16(benchmark::State &state) {
  const cv::Mat in = Picture<uint16_t>();
  CIP_RawImg img;
  FrameImage(img, in);
  auto engine = std::make_unique<CIP_ImageProcess>();
  engine->m_bSaveLog = 0;
  Measure(state, "vs_usb_delivery", kUsbFrameSeconds, 0.05, [&] { engine->iToneMappingCurve(&img); });
}
BENCHMARK(BM_ToneMappingCurve16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

TAVRO_BENCHMARK_MAIN()
