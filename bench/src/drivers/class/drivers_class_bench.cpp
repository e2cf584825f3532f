// Speed of the driver image library's heavy steps on a 5100 x 3400 frame (a 5000-dpi
// 35 mm scan). Table lookups are reported against cv::LUT (goal 1.5) and the frame budget
// of 3 s (goal 0.05 for the 16-bit ones); the uniform colour correction and the infrared
// repair against the frame budget (goal 0.5); the raw-file resize and rotation against
// reading, cv::resize or cv::rotate and writing (goal 1.5); the HSB conversions against
// cv::cvtColor (goal 1.5); the merge and the histograms against a plain loop, for
// comparison.
#include <benchmark/benchmark.h>

#include "benchframe.h"
#include "scratchfolder.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "cip_imageprocess.h"
#include "ip_colorspace.h"
#include "ip_merge.h"
#include "ip_curve.h"
#include "ip_rawfile.h"
#include "ip_levels.h"
#include "simfilm.h"
#include "tavrouniformcolor.h"

namespace tavro::drvimg {
namespace {

// Times the image library's routines on generated frames and stores the results as benchmark
// counters. Each benchmark prepares its data outside the measured call, times only the library's
// work and hands that time over as manual time, so reference work does not show in the reported
// time. The earlier benchmarks sum their times by hand and divide by a reference or, in
// ReportBudget, by the frame budget; the later ones leave this to bench::SideBySide, which reports
// when it is destroyed. Counters named "vs_..." become table rows, paired with a goal counter of
// the same name.
constexpr int kWidth = 5100, kHeight = 3400;
constexpr double kFrameBudgetSeconds = 3.0;

template <typename T>
std::vector<T> Frame(int max) {
  // The picture is a diagonal ramp, shifted by 999 per channel, with noise of up to a fortieth of
  // the range: 6 steps for 255, 1638 for 65535. The fixed seed makes every call with the same max
  // return the same frame. The clamp matters near the ends, where a ramp value of 0 with noise of
  // -3 would otherwise wrap round in the unsigned cast.
  std::vector<T> v(static_cast<size_t>(kWidth) * kHeight * 3);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> noise(-max / 40, max / 40);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c)
        v[(static_cast<size_t>(y) * kWidth + x) * 3 + c] =
            static_cast<T>(std::clamp((x + y * 3 + c * 999) % max + noise(rng), 0, max));
  return v;
}

// Three tables of kLutEntries each, one after the other, so channel c starts at c * kLutEntries.
// They fall at different slopes: with max 255 the last used entries are 0, 128 and 170. Entries
// above max stay 0, and max must be below kLutEntries.
std::vector<uint16_t> Tables(int max) {
  std::vector<uint16_t> t(3 * kLutEntries);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i <= max; ++i) t[c * kLutEntries + i] = static_cast<uint16_t>(max - i / (c + 1));
  return t;
}

template <typename F>
double Seconds(F &&f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// "vs_frame_budget": the time per frame over the 3 s frame budget; `atMost` its goal, none
// when negative.
void ReportBudget(benchmark::State &state, double total, double atMost = -1.0) {
  // Must be called after the loop, when the iteration count is final. For example, 0.6 s over 4
  // iterations gives 0.15 s per frame and a ratio of 0.05.
  const double perFrame = total / static_cast<double>(state.iterations());
  state.counters["frame_s"] = perFrame;
  state.counters["vs_frame_budget"] = perFrame / kFrameBudgetSeconds;
  if (atMost >= 0.0) bench::Goal(state, "vs_frame_budget", atMost);
}

void BM_ApplyLut8(benchmark::State &state) {
  auto frame = Frame<uint8_t>(255);
  const auto tables = Tables(255);
  // img wraps the frame's own memory without a copy, so cv::LUT reads the samples as ApplyLut8
  // left them.
  cv::Mat img(kHeight, kWidth, CV_8UC3, frame.data()), out(kHeight, kWidth, CV_8UC3);
  cv::Mat lut(1, 256, CV_8UC3);
  // cv::LUT wants one table with interleaved channels, so the three separate tables are woven into
  // a single row of 256 three-channel entries.
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c)
      lut.at<cv::Vec3b>(0, i)[c] = static_cast<uint8_t>(tables[c * kLutEntries + i]);
  // cv::LUT runs beside each measured call, so both see the same machine load.
  double total = 0, reference = 0;
  for (auto _ : state) {
    const double t = Seconds([&] { ApplyLut8(tables.data(), frame.data(), kWidth, kHeight); });
    state.SetIterationTime(t);
    total += t;
    reference += Seconds([&] { cv::LUT(img, lut, out); });
  }
  // Both sums cover the same iterations, so their quotient needs no division by the count.
  state.counters["vs_cv_LUT"] = total / reference;
  bench::Goal(state, "vs_cv_LUT", 1.5);
  ReportBudget(state, total);
}
BENCHMARK(BM_ApplyLut8)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ApplyLut16(benchmark::State &state) {
  auto frame = Frame<uint16_t>(65535);
  const auto tables = Tables(65535);
  double total = 0;
  for (auto _ : state) {
    const double t = Seconds([&] { ApplyLut16(tables.data(), frame.data(), kWidth, kHeight); });
    state.SetIterationTime(t);
    total += t;
  }
  // A goal of 0.05 of the 3 s budget allows 0.15 s per frame.
  ReportBudget(state, total, 0.05);
}
BENCHMARK(BM_ApplyLut16)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_CurveApplyToBuffer16(benchmark::State &state) {
  auto frame = Frame<uint16_t>(65535);
  IP_Curve curve;
  // Only the first element names its type; the loop's element type is deduced from it, since the
  // nested braces take no part in deduction. The points are given on a scale of 0 to 255 although
  // the samples have 16 bits.
  for (auto [x, y] : {std::pair{0.0, 0.0}, {64.0, 90.0}, {192.0, 210.0}, {255.0, 255.0}})
    curve.AddPoint({x, y});
  double total = 0;
  for (auto _ : state) {
    const double t = Seconds([&] { curve.ApplyToBuffer16(kWidth, kHeight, frame.data(), 3); });
    state.SetIterationTime(t);
    total += t;
  }
  ReportBudget(state, total, 0.05);
}
BENCHMARK(BM_CurveApplyToBuffer16)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// As the band-wise raw-file routine runs it: presets 3, 3, 3, strips of 200 lines.
void BM_UniformColorProcess16(benchmark::State &state) {
  const auto source = Frame<uint16_t>(65535);
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration starts from a fresh copy and a newly loaded filter, so no run works on the
    // samples or the filter state of the run before. Both are made outside the timed lambda.
    auto frame = source;
    TavroUniformColor filter;
    filter.LoadPreset(3, 3, 3, 100);
    state.ResumeTiming();
    const double t = Seconds([&] {
      // The 3400 lines make 17 full strips; the min only matters if the height stops being a
      // multiple of 200.
      for (int y = 0; y < kHeight; y += 200)
        filter.Process(kWidth, std::min(200, kHeight - y), frame.data() + static_cast<size_t>(y) * kWidth * 3,
                       3, 16);
    });
    state.SetIterationTime(t);
    total += t;
  }
  ReportBudget(state, total, 0.5);
}
BENCHMARK(BM_UniformColorProcess16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Detection and repair of a 3600-dpi slide frame (5102 x 3402) with its dust, hair and
// scratch, 16 bits.
void BM_RepairInfraredDefects(benchmark::State &state) {
  const auto scene = simfilm::Scene::Create("slide-135");
  const simfilm::FrameImage film = scene->RenderFrame(2, 3600, true);
  CIP_RawImg colour, infrared, output;
  colour.Create("frame.raw", 16, 3, film.width, film.height);
  infrared.Create("frame_ir.raw", 16, 1, film.width, film.height);
  auto *rgb = reinterpret_cast<uint16_t *>(colour.data);
  auto *ir = reinterpret_cast<uint16_t *>(infrared.data);
  // The film has four samples per pixel, three colours and infrared; they are split into the two
  // images the engine takes. The sizes come from the film and not from kWidth and kHeight.
  for (size_t i = 0; i < static_cast<size_t>(film.width) * film.height; ++i) {
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = film.rgbi[4 * i + c];
    ir[i] = film.rgbi[4 * i + 3];
  }
  double total = 0;
  for (auto _ : state) {
    CIP_ImageProcess engine;
    engine.modelClass = 4;
    const Rect all{0, 0, colour.width, colour.height};
    // The Kodachrome check is timed together with the repair and runs before it on the same
    // engine, which is new in each iteration.
    const double t = Seconds([&] {
      engine.iIsKodachrome(infrared, all);
      engine.iRepairInfraredDefects(colour, infrared, output, 0, colour.height, all, 3600);
    });
    state.SetIterationTime(t);
    total += t;
  }
  ReportBudget(state, total, 0.5);
}
BENCHMARK(BM_RepairInfraredDefects)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// File routines against reading the same file, the OpenCV step and writing the result.
struct FrameFile {
  // dir must stay declared before in and out: members are initialised in this order, and both
  // paths are built from it.
  std::filesystem::path dir = bench::ScratchFolder("frame");
  std::filesystem::path in = dir / "frame.raw", out = dir / "out.raw";
  FrameFile() {
    std::filesystem::create_directories(dir);
    const auto frame = Frame<uint16_t>(65535);
    std::FILE *f = std::fopen(in.c_str(), "wb");
    // Bare interleaved 16-bit samples without a header, 5100 x 3400 x 6 = 104,040,000 bytes, the
    // amount Reference reads back.
    std::fwrite(frame.data(), 2, frame.size(), f);
    std::fclose(f);
  }
  // Deletes the input and the output with the folder, so the object has to live until the last
  // iteration is over.
  ~FrameFile() { std::filesystem::remove_all(dir); }
  template <typename Op>
  double Reference(Op op) const {
    return Seconds([&] {
      // Allocating the image is part of the reference time. The op receives an empty result and
      // must fill it with a continuous matrix, because it is written below as one block.
      cv::Mat img(kHeight, kWidth, CV_16UC3), result;
      std::FILE *f = std::fopen(in.c_str(), "rb");
      std::fread(img.data, 1, img.total() * img.elemSize(), f);
      std::fclose(f);
      op(img, result);
      // The reference writes to the same path that the benchmarks hand to the library as output,
      // so each run replaces the previous result.
      f = std::fopen(out.c_str(), "wb");
      std::fwrite(result.data, 1, result.total() * result.elemSize(), f);
      std::fclose(f);
    });
  }
};

void BM_ResizeRawFile(benchmark::State &state) {
  FrameFile file;
  double total = 0, reference = 0;
  for (auto _ : state) {
    // The job is set again before each call, outside the timed lambda.
    SetRawJob(kWidth, kHeight, 16, 1, 0, nullptr, 0);
    const double t = Seconds([&] { ResizeRawFile(file.in, file.out, 0.5, 3); });
    state.SetIterationTime(t);
    total += t;
    reference += file.Reference([](const cv::Mat &a, cv::Mat &b) {
      // The target of 2550 x 1700 matches the factor 0.5 given to ResizeRawFile. Nearest neighbour
      // copies one source pixel per output pixel, so the reference does little arithmetic beside
      // its file access.
      cv::resize(a, b, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_NEAREST);
    });
  }
  state.counters["vs_read_cv_resize_write"] = total / reference;
  bench::Goal(state, "vs_read_cv_resize_write", 1.5);
}
BENCHMARK(BM_ResizeRawFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RotateRawFile(benchmark::State &state) {
  FrameFile file;
  double total = 0, reference = 0;
  for (auto _ : state) {
    SetRawJob(kWidth, kHeight, 16, 1, 0, nullptr, 0);
    const double t = Seconds([&] { RotateRawFile(file.in, file.out, nullptr); });
    state.SetIterationTime(t);
    total += t;
    reference += file.Reference(
        [](const cv::Mat &a, cv::Mat &b) { cv::rotate(a, b, cv::ROTATE_90_COUNTERCLOCKWISE); });
  }
  state.counters["vs_read_cv_rotate_write"] = total / reference;
  bench::Goal(state, "vs_read_cv_rotate_write", 1.5);
}
BENCHMARK(BM_RotateRawFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The full-resolution frame as the driver library holds an exposure: a CIP_RawImg over
// 16-bit RGB samples, optionally scaled (a shorter or longer exposure).
struct Exposure {
  // img holds no pixels of its own: its data pointer refers to samples, which must not be resized
  // while img is in use.
  CIP_RawImg img;
  std::vector<uint16_t> samples;
  Exposure(float gain) {
    const bench::Frame &f = bench::FullFrame();
    samples.resize(f.rgb.size());
    // Samples that leave the range are clipped as in an overexposed scan: 40000 becomes 65535 at
    // gain 2 and 20000 at gain 0.5.
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<uint16_t>(std::min(65535.0f, static_cast<float>(f.rgb[i]) * gain));
    img.bits = 16;
    img.channels = 3;
    img.width = f.width;
    img.height = f.height;
    img.data = reinterpret_cast<uint8_t *>(samples.data());
  }
  // The vector owns the memory, so the pointer is cleared before img is destroyed; this body runs
  // ahead of the members' destructors.
  ~Exposure() { img.data = nullptr; }
};

// The 16-bit merge of three exposures against a plain per-pixel blend of the same three
// (weights from the normal exposure's brightness, no colour-space round trip).
void BM_MergeExposures16(benchmark::State &state) {
  // out is built like the others just to get a buffer of the full size. The gains 0.5 and 2 stand
  // in the same proportion to 1 as the exposure figures 50 and 200 below do to 100.
  Exposure normal(1.0f), low(0.5f), high(2.0f), out(1.0f);
  CIP_ImageProcess engine;
  MergeParams params;
  ExposurePair exposures{100, 100, 100, 200, 200, 200, 50, 50, 50};
  // Done once before the loop, so the merge time does not contain this preparation.
  engine.InitMergeParams(normal.img, low.img, high.img, out.img, params, 0, 0, 1, exposures);
  std::vector<uint16_t> blend(normal.samples.size());
  bench::SideBySide side(state);
  for (auto _ : state) {
    side.Kernel([&] { normal.img.MergeExposures(low.img, high.img, out.img, params); });
    side.Counterpart("blend_loop", [&] {
      const size_t n = normal.samples.size() / 3;
      for (size_t i = 0; i < n; ++i) {
        const uint16_t *a = &normal.samples[3 * i], *l = &low.samples[3 * i], *h = &high.samples[3 * i];
        // The brightest channel sets the weights. At v = 0.85 the low exposure gets 0.5, at v =
        // 0.15 the high one gets 0.5, and between 0.3 and 0.7 the normal pixel stays as it is. At
        // most one of wl and wh is above 0, so the weights add up to 1 and the result cannot
        // exceed 16 bits.
        const float v = std::max(a[0], std::max(a[1], a[2])) / 65535.0f;
        const float wl = v > 0.7f ? (v - 0.7f) / 0.3f : 0.0f, wh = v < 0.3f ? (0.3f - v) / 0.3f : 0.0f;
        for (int c = 0; c < 3; ++c)
          blend[3 * i + c] = static_cast<uint16_t>(a[c] * (1.0f - wl - wh) + l[c] * wl + h[c] * wh);
      }
      // Nothing reads blend afterwards; without these two calls the compiler could drop the loop
      // and the ratio would mean nothing.
      benchmark::DoNotOptimize(blend.data());
      benchmark::ClobberMemory();
    });
  }
}
BENCHMARK(BM_MergeExposures16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The statistics over the whole frame against a tight histogram loop on one core.
void BM_ComputeHistogram16(benchmark::State &state) {
  Exposure frame(1.0f);
  const Rect all{0, 0, frame.img.width, frame.img.height};
  // One histogram of 65536 bins per channel, laid end to end: a sample of 10 in channel 2 counts
  // in bin 131082. Clearing them belongs to the timed loop.
  std::vector<int32_t> hist(3 * 65536);
  bench::SideBySide side(state);
  for (auto _ : state) {
    side.Kernel([&] { frame.img.ComputeHistogram(all, 0, nullptr, nullptr, -1); });
    side.Counterpart("tight_loop", [&] {
      std::fill(hist.begin(), hist.end(), 0);
      const size_t n = frame.samples.size() / 3;
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) ++hist[c * 65536 + frame.samples[3 * i + c]];
      benchmark::DoNotOptimize(hist.data());
      benchmark::ClobberMemory();
    });
  }
}
BENCHMARK(BM_ComputeHistogram16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ComputeHSBHistogram16(benchmark::State &state) {
  Exposure frame(1.0f);
  const Rect all{0, 0, frame.img.width, frame.img.height};
  std::vector<int32_t> hist(kHsbHistogramSize);
  bench::SideBySide side(state);
  for (auto _ : state) {
    side.Kernel([&] { frame.img.ComputeHSBHistogram(all, 0, -1, -1.0f, 0.0f); });
    side.Counterpart("tight_loop", [&] {
      std::fill(hist.begin(), hist.end(), 0);
      const size_t n = frame.samples.size() / 3;
      for (size_t i = 0; i < n; ++i) {
        const uint16_t *p = &frame.samples[3 * i];
        // Brightness and saturation need only the largest and smallest channel; the loop computes
        // no hue.
        const int mx = std::max(p[0], std::max(p[1], p[2])), mn = std::min(p[0], std::min(p[1], p[2]));
        // Percent bins from 0 to 100. A pixel of 40000, 30000, 20000 counts in brightness 61 and
        // saturation 50. Black has no defined saturation and is counted as 0, which also avoids
        // dividing by zero.
        ++hist[kHsbBrightnessBase + mx * 100 / 65535];
        ++hist[kHsbSaturationBase + (mx == 0 ? 0 : (mx - mn) * 100 / mx)];
      }
      benchmark::DoNotOptimize(hist.data());
      benchmark::ClobberMemory();
    });
  }
}
BENCHMARK(BM_ComputeHSBHistogram16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The row forms of RGBToHSB and HSBToRGB over the frame (as floats) on every core against
// cv::cvtColor's HSV conversions of the same floats at OpenCV's default threading.
struct FloatFrame {
  cv::Mat rgb, hsv, back;
  FloatFrame() {
    const bench::Frame &f = bench::FullFrame();
    // The const_cast only lets a cv::Mat wrap the shared frame, which convertTo reads and does not
    // change. The floats keep the range 0 to 65535. The two result images are allocated here, so
    // the kernels write rows into existing memory.
    cv::Mat(f.height, f.width, CV_16UC3, const_cast<uint16_t *>(f.rgb.data())).convertTo(rgb, CV_32FC3);
    hsv.create(rgb.size(), CV_32FC3);
    back.create(rgb.size(), CV_32FC3);
  }
};

void BM_RGBToHSB(benchmark::State &state) {
  FloatFrame f;
  // OpenCV's float HSV conversion expects channels from 0 to 1, while RGBToHSBRow is given the
  // unscaled floats and the bit depth. The division happens before the loop and is not timed.
  cv::Mat scaled = f.rgb / 65535.0, cvHsv;
  bench::SideBySide side(state);
  // The name must equal the one given to Counterpart, since the goal is found through the ratio
  // counter's name.
  side.Goal("cv_cvtColor", 1.5);
  for (auto _ : state) {
    side.Kernel([&] {
      // Each row belongs to exactly one range, so the threads write to separate memory and need no
      // lock.
      cv::parallel_for_(cv::Range(0, f.rgb.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y)
          RGBToHSBRow(f.rgb.ptr<float>(y), f.hsv.ptr<float>(y), f.rgb.cols, 16);
      });
    });
    side.Counterpart("cv_cvtColor", [&] { cv::cvtColor(scaled, cvHsv, cv::COLOR_RGB2HSV); });
  }
}
BENCHMARK(BM_RGBToHSB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HSBToRGB(benchmark::State &state) {
  FloatFrame f;
  cv::Mat scaled = f.rgb / 65535.0, cvHsv, cvRgb;
  // Both sides convert this one HSV image back, so they start from identical input; making it is
  // not timed.
  cv::cvtColor(scaled, cvHsv, cv::COLOR_RGB2HSV);
  bench::SideBySide side(state);
  side.Goal("cv_cvtColor", 1.5);
  for (auto _ : state) {
    side.Kernel([&] {
      cv::parallel_for_(cv::Range(0, f.rgb.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y)
          HSBToRGBRow(cvHsv.ptr<float>(y), f.back.ptr<float>(y), f.rgb.cols, 65535.0f);
      });
    });
    side.Counterpart("cv_cvtColor", [&] { cv::cvtColor(cvHsv, cvRgb, cv::COLOR_HSV2RGB); });
  }
}
BENCHMARK(BM_HSBToRGB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tavro::drvimg

// Stands outside the namespaces because it defines the program's main.
TAVRO_BENCHMARK_MAIN()
