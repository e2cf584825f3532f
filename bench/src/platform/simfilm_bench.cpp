// The synthetic film renders a 3600-dpi frame on every core: against the same frame on
// one core and against the time a scanner needs to deliver it (16-bit RGB and infrared)
// over USB 2.0. The simulated scanners render line by line as they stream, so that path is
// timed too, against the same delivery time. The film is the simulation, not the product,
// so its ratios are for comparison.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <vector>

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

// One line at a time, as a simulated scanner samples the film while it streams a scan.
void BM_RenderLines(benchmark::State &state) {
  const auto scene = tavro::simfilm::Scene::Create("slide-135");
  const tavro::simfilm::Rect frame = scene->Frames()[2];
  const double dpi = 3600, pitch = 25.4 / dpi;
  const int width = static_cast<int>(frame.Width() / pitch),
            height = static_cast<int>(frame.Height() / pitch);
  std::vector<uint16_t> line(static_cast<size_t>(width) * 4);
  bench::SideBySide side(state);
  for (auto _ : state) {
    side.Kernel([&] {
      tavro::simfilm::LineRequest request;
      request.start = frame.left;
      request.dpi = dpi;
      request.count = width;
      for (int y = 0; y < height; ++y) {
        request.position = frame.top + (y + 0.5) * pitch;
        scene->RenderLine(request, line.data());
        benchmark::DoNotOptimize(line.data());
      }
    });
  }
  side.Against("usb_delivery", bench::UsbSeconds(static_cast<double>(width) * height * 4 * 2));
}
BENCHMARK(BM_RenderLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TAVRO_BENCHMARK_MAIN()
