// The synthetic film renders a 3600-dpi frame on every core: against the same frame on
// one core and against the time a scanner needs to deliver it (16-bit RGB and infrared)
// over USB 2.0.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "benchframe.h"
#include "simfilm.h"

namespace {

void BM_RenderFrame(benchmark::State &state) {
  const auto scene = tavro::simfilm::Scene::Create("slide-135");
  bench::SideBySide side(state);
  size_t bytes = 0;
  for (auto _ : state) {
    side.Kernel([&] { bytes = scene->RenderFrame(2, 3600, true).rgbi.size() * 2; });
    side.Counterpart("one_core", [&] {
      const int threads = cv::getNumThreads();
      cv::setNumThreads(1);
      benchmark::DoNotOptimize(scene->RenderFrame(2, 3600, true));
      cv::setNumThreads(threads);
    });
  }
  side.Against("usb_delivery", bench::UsbSeconds(static_cast<double>(bytes)));
}
BENCHMARK(BM_RenderFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TAVRO_BENCHMARK_MAIN()
