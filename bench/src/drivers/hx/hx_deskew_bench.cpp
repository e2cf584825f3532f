// The HX chip layer's line reading: de-skewing and de-interleaving a 16-bit colour and
// infrared frame at 5000 dpi through the line ring (s = 8, 17 ring lines; 7200 pixels a
// half line, 86,400 bytes a line), against one cv::mixChannels pass that picks the same
// three channels out of the same three lines into the same output. "vs_cv_mixChannels" is the ring's
// time over mixChannels' time; the goal is at most 1.5.
#include <benchmark/benchmark.h>

#include "benchframe.h"

#include <chrono>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "asicread.h"

namespace {

constexpr int kPixels = 7200 * 2;  // colour half and infrared half
constexpr uint32_t kBytesPerLine = kPixels * 3 * 2;
constexpr int kShift = 8;
constexpr int kRingLines = 2 * kShift + 1;
constexpr uint32_t kBlockLines = 150;  // one reader block

struct Frame {
  std::vector<uint8_t> block;
  std::vector<uint8_t> out;
  Frame() : block(static_cast<size_t>(kBlockLines) * kBytesPerLine), out(block.size()) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  }
};

void PrepareRing(const Frame &f) {
  AsicState = AsicStateRecord();
  AsicState.bytesPerLine = kBytesPerLine;
  AsicState.is16Bit = 1;
  AsicState.useRing = 1;
  AsicState.shiftLines = kShift;
  AsicState.ringLines = kRingLines;
  AsicState.shiftOrder = 1;
  AsicAllocLineRing();
  AsicState.blockBuffer.assign(f.block.begin(), f.block.end());
  AsicState.blockBuffer.resize(f.block.size() + kBlockSlack);
}

// One block through the ring, as AsicReadLines does after its bulk read.
void RingBlock(Frame &f) {
  AsicState.ring16Cursor = 0;
  for (uint32_t i = 0; i < kBlockLines; ++i)
    AsicShiftLine(f.out.data() + static_cast<size_t>(i) * kBytesPerLine, kBytesPerLine);
}

// The same channel picking with mixChannels: channel c of each output pixel from the
// c-th of three ring lines.
void MixBlock(Frame &f, std::vector<cv::Mat> &ring) {
  const int fromTo[] = {0, 0, 4, 1, 8, 2};
  for (uint32_t i = 0; i < kBlockLines; ++i) {
    const cv::Mat src[3] = {ring[(i + 2 * kShift) % kRingLines], ring[(i + kShift) % kRingLines],
                            ring[i % kRingLines]};
    cv::Mat dst(1, kPixels, CV_16UC3, f.out.data() + static_cast<size_t>(i) * kBytesPerLine);
    cv::mixChannels(src, 3, &dst, 1, fromTo, 3);
  }
}

std::vector<cv::Mat> MixRing(Frame &f) {
  std::vector<cv::Mat> ring;
  for (int i = 0; i < kRingLines; ++i)
    ring.emplace_back(1, kPixels, CV_16UC3, f.block.data() + static_cast<size_t>(i) * kBytesPerLine);
  return ring;
}

void BM_RingDeskew(benchmark::State &state) {
  Frame f;
  PrepareRing(f);
  for (auto _ : state) {
    RingBlock(f);
    benchmark::DoNotOptimize(f.out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockLines * kBytesPerLine);
  AsicFreeLineRing();
}
BENCHMARK(BM_RingDeskew)->Unit(benchmark::kMillisecond);

void BM_MixChannels(benchmark::State &state) {
  Frame f;
  std::vector<cv::Mat> ring = MixRing(f);
  for (auto _ : state) {
    MixBlock(f, ring);
    benchmark::DoNotOptimize(f.out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockLines * kBytesPerLine);
}
BENCHMARK(BM_MixChannels)->Unit(benchmark::kMillisecond);

// Both in turns, with the ratio of their times.
void BM_RingOverMixChannels(benchmark::State &state) {
  Frame f;
  PrepareRing(f);
  std::vector<cv::Mat> ring = MixRing(f);
  double ringTime = 0, mixTime = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    RingBlock(f);
    const auto t1 = Clock::now();
    MixBlock(f, ring);
    const auto t2 = Clock::now();
    ringTime += std::chrono::duration<double>(t1 - t0).count();
    mixTime += std::chrono::duration<double>(t2 - t1).count();
    benchmark::DoNotOptimize(f.out.data());
  }
  state.counters["vs_cv_mixChannels"] = mixTime > 0 ? ringTime / mixTime : 0;
  bench::Goal(state, "vs_cv_mixChannels", 1.5);
  AsicFreeLineRing();
}
BENCHMARK(BM_RingOverMixChannels)->Unit(benchmark::kMillisecond);

}  // namespace

TAVRO_BENCHMARK_MAIN()
