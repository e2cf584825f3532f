// The line utilities of the older line's drivers on the full-resolution frame (16-bit
// samples) against their OpenCV equivalents at OpenCV's default threading and against
// memcpy of the block (the bandwidth a pass that only moves samples can reach). Goals: within
// 1.5 x the OpenCV equivalent, and at least a quarter of memcpy's bandwidth (at most 4 x
// its time).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "benchframe.h"
#include "lineutil.h"

namespace {

// Times one line kernel per benchmark and sets it beside an OpenCV call and a plain memcpy in the
// same loop pass. Each benchmark builds its own Block, which copies the test frame into buffers
// the kernels may overwrite and wraps the same memory in cv::Mat headers, so both sides read the
// same samples. SideBySide takes the three timings and the limits, tied together by the label
// strings. Results are not compared, only times.
struct Block {
  const bench::Frame &f = bench::FullFrame();
  std::vector<uint16_t> rgb = f.rgb, rgbi, r, g, b, out;
  std::vector<uint8_t> copy;
  // A header over rgb, not a copy: resizing rgb would leave it dangling, and a kernel that changes
  // rgb in place also changes what OpenCV reads next. It must stay declared after f and rgb, which
  // its initializer uses.
  cv::Mat mat{f.height, f.width, CV_16UC3, rgb.data()};
  cv::Mat mat4;
  Block() : rgbi(f.Pixels() * 4), r(f.Pixels()), g(f.Pixels()), b(f.Pixels()), out(f.Pixels() * 4) {
    for (size_t i = 0; i < f.Pixels(); ++i) {
      // Interleaves the infrared plane behind each colour triple: for pixel 2, rgb samples 6 to 8
      // go to rgbi 8 to 10 and ir[2] goes to 11.
      for (int c = 0; c < 3; ++c) rgbi[4 * i + c] = f.rgb[3 * i + c];
      rgbi[4 * i + 3] = f.ir[i];
    }
    mat4 = cv::Mat(f.height, f.width, CV_16UC4, rgbi.data());
    // Sized in bytes for the largest source, four 16-bit samples or 8 bytes a pixel, because
    // Memcpy does not check the length.
    copy.resize(rgbi.size() * 2);
  }
  static uint8_t *Bytes(std::vector<uint16_t> &v) { return reinterpret_cast<uint8_t *>(v.data()); }
  uint32_t W() const { return static_cast<uint32_t>(f.width); }
  uint32_t H() const { return static_cast<uint32_t>(f.height); }
  // memcpy of the bytes the pass reads.
  void Memcpy(const std::vector<uint16_t> &from) { std::memcpy(copy.data(), from.data(), from.size() * 2); }
};

void BM_SplitPlanes(benchmark::State &state) {
  Block p;
  std::vector<cv::Mat> planes;
  bench::SideBySide side(state);
  side.Goal("cv_split", 1.5);
  side.Goal("memcpy", 4.0);
  for (auto _ : state) {
    side.Kernel([&] {
      SplitPlanes(Block::Bytes(p.rgb), Block::Bytes(p.r), Block::Bytes(p.g), Block::Bytes(p.b), p.W(), p.H(),
                  kSample16);
    });
    side.Counterpart("cv_split", [&] { cv::split(p.mat, planes); });
    side.Counterpart("memcpy", [&] { p.Memcpy(p.rgb); });
  }
}
// Manual time makes the library report the time handed to it for each iteration; the loop's own
// clock would count the two counterparts as well.
BENCHMARK(BM_SplitPlanes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_JoinPlanes(benchmark::State &state) {
  Block p;
  // The plane headers share memory with the kernel's inputs. The planes stay at their initial
  // zeros, as only the speed matters here.
  const cv::Mat planes[3] = {cv::Mat(p.f.height, p.f.width, CV_16UC1, p.r.data()),
                             cv::Mat(p.f.height, p.f.width, CV_16UC1, p.g.data()),
                             cv::Mat(p.f.height, p.f.width, CV_16UC1, p.b.data())};
  cv::Mat merged;
  bench::SideBySide side(state);
  side.Goal("cv_merge", 1.5);
  side.Goal("memcpy", 4.0);
  for (auto _ : state) {
    side.Kernel([&] {
      JoinPlanes(Block::Bytes(p.r), Block::Bytes(p.g), Block::Bytes(p.b), Block::Bytes(p.out), p.W(), p.H(),
                 kSample16);
    });
    side.Counterpart("cv_merge", [&] { cv::merge(planes, 3, merged); });
    // The interleaved rgb stands in for the three planes: both come to 6 bytes a pixel.
    side.Counterpart("memcpy", [&] { p.Memcpy(p.rgb); });
  }
}
BENCHMARK(BM_JoinPlanes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ExtractChannel(benchmark::State &state) {
  Block p;
  cv::Mat plane;
  bench::SideBySide side(state);
  side.Goal("cv_extractChannel", 1.5);
  side.Goal("memcpy", 4.0);
  for (auto _ : state) {
    side.Kernel([&] { ExtractChannel(Block::Bytes(p.rgb), Block::Bytes(p.g), p.W(), p.H(), kSample16, 1); });
    side.Counterpart("cv_extractChannel", [&] { cv::extractChannel(p.mat, plane, 1); });
    side.Counterpart("memcpy", [&] { p.Memcpy(p.rgb); });
  }
}
BENCHMARK(BM_ExtractChannel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DropFourthSample(benchmark::State &state) {
  Block p;
  cv::Mat rgb;
  bench::SideBySide side(state);
  side.Goal("cv_cvtColor", 1.5);
  side.Goal("memcpy", 4.0);
  for (auto _ : state) {
    side.Kernel(
        [&] { DropFourthSample(Block::Bytes(p.rgbi), Block::Bytes(p.out), p.W(), p.H(), kSample16); });
    side.Counterpart("cv_cvtColor", [&] { cv::cvtColor(p.mat4, rgb, cv::COLOR_RGBA2RGB); });
    // The source is rgbi, so the copy moves the 8 bytes a pixel that the pass reads, not the 6 it
    // keeps.
    side.Counterpart("memcpy", [&] { p.Memcpy(p.rgbi); });
  }
}
BENCHMARK(BM_DropFourthSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TakeFourthSample(benchmark::State &state) {
  Block p;
  cv::Mat plane;
  bench::SideBySide side(state);
  side.Goal("cv_extractChannel", 1.5);
  side.Goal("memcpy", 4.0);
  for (auto _ : state) {
    side.Kernel([&] { TakeFourthSample(Block::Bytes(p.rgbi), Block::Bytes(p.r), p.W(), p.H(), kSample16); });
    // Channel 3, counted from zero, is the infrared sample that Block stored last in each pixel.
    side.Counterpart("cv_extractChannel", [&] { cv::extractChannel(p.mat4, plane, 3); });
    side.Counterpart("memcpy", [&] { p.Memcpy(p.rgbi); });
  }
}
BENCHMARK(BM_TakeFourthSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MirrorLines3(benchmark::State &state) {
  Block p;
  cv::Mat flipped;
  bench::SideBySide side(state);
  side.Goal("cv_flip", 1.5);
  side.Goal("memcpy", 4.0);
  for (auto _ : state) {
    // The kernel gets a single buffer and works in place, while cv::flip, whose code 1 mirrors
    // left to right, writes to a separate Mat.
    side.Kernel([&] { MirrorLines3(Block::Bytes(p.rgb), p.W(), p.H(), kSample16); });
    side.Counterpart("cv_flip", [&] { cv::flip(p.mat, flipped, 1); });
    side.Counterpart("memcpy", [&] { p.Memcpy(p.rgb); });
  }
}
BENCHMARK(BM_MirrorLines3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ChannelGain3(benchmark::State &state) {
  Block p;
  cv::Mat scaled;
  bench::SideBySide side(state);
  side.Goal("cv_multiply", 1.5);
  side.Goal("memcpy", 4.0);
  for (auto _ : state) {
    // The gains build up in rgb over the iterations: ten passes at 1.02 come to about 1.22, before
    // rounding or clipping.
    side.Kernel([&] { ChannelGain3(Block::Bytes(p.rgb), p.W(), p.H(), kSample16, 1.01f, 0.99f, 1.02f); });
    side.Counterpart("cv_multiply", [&] { cv::multiply(p.mat, cv::Scalar(1.01, 0.99, 1.02), scaled); });
    side.Counterpart("memcpy", [&] { p.Memcpy(p.rgb); });
  }
}
BENCHMARK(BM_ChannelGain3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_InvertSamples(benchmark::State &state) {
  Block p;
  cv::Mat inverted;
  bench::SideBySide side(state);
  side.Goal("cv_bitwise_not", 1.5);
  side.Goal("memcpy", 4.0);
  for (auto _ : state) {
    // The length is in bytes, hence the sample count times 2, and the block goes in as one run
    // without width or height.
    side.Kernel([&] { InvertSamples(Block::Bytes(p.rgb), p.rgb.size() * 2, 0); });
    side.Counterpart("cv_bitwise_not", [&] { cv::bitwise_not(p.mat, inverted); });
    side.Counterpart("memcpy", [&] { p.Memcpy(p.rgb); });
  }
}
BENCHMARK(BM_InvertSamples)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

TAVRO_BENCHMARK_MAIN()
