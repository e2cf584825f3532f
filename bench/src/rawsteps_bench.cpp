// Raw steps on a 5100 x 3400 16-bit scan against the plain counterpart: reading the file,
// the OpenCV operation and writing the result (target: ratio at most 1.5).
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "benchsupport.h"
#include "tavrorawsize.h"
#include "tavrorawstep.h"
#include "tavrorawsteps.h"

namespace {

using bench::kHeight;
using bench::kWidth;

// Read + op + write of the scan, the counterpart of a step.
double Counterpart(const std::function<cv::Mat(const cv::Mat &)> &op) {
  // The read and the write are inside the timed lambda, so the reference carries the same file
  // traffic as a raw step and not just the OpenCV call.
  return bench::BestSeconds([&] {
    std::vector<uint8_t> data = bench::ReadFile(bench::ScanFile());
    // The matrix wraps the vector's memory without copying it, so `data` must outlive `in` and the
    // file must hold at least 5100 * 3400 * 6 = 104,040,000 bytes.
    const cv::Mat in(kHeight, kWidth, CV_16UC3, data.data());
    const cv::Mat out = op(in);
    // The byte count follows the result's own size and type: a halved 16-bit image writes 2550 *
    // 1700 * 6 = 26,010,000 bytes, an 8-bit one half of that. It assumes rows without gaps, which
    // holds because each operation here allocates its output afresh.
    bench::WriteFile(bench::Path("counterpart.raw"), out.data, out.total() * out.elemSize());
  });
}

cv::Mat Resized(const cv::Mat &in, double scale) {
  cv::Mat out;
  // With an empty size OpenCV derives the output from the factors: 5100 x 3400 at 0.5 gives 2550 x
  // 1700.
  cv::resize(in, out, cv::Size(), scale, scale, cv::INTER_LINEAR);
  return out;
}

void BM_ResizeRawFile(benchmark::State &state) {
  // Measured once before the loop, so its cost stays out of the benchmark's own iterations.
  const double reference = Counterpart([](const cv::Mat &in) { return Resized(in, 0.5); });
  for (auto _ : state) {
    bench::SetScanGeometry();
    ResizeRawFile(bench::ScanFile().c_str(), bench::Path("out.raw").c_str(), 0.5f, 0.5f, 3);
  }
  bench::ReportRatio(state, "vs_read_cv_resize_write", reference, 1.5);
}

void BM_ResizeRawFile16(benchmark::State &state) {
  const double reference = Counterpart([](const cv::Mat &in) { return Resized(in, 0.5); });
  // Both sizes are passed as arguments here, with the halved target matching the reference's
  // factor of 0.5.
  for (auto _ : state)
    ResizeRawFile16(bench::ScanFile().c_str(), kWidth, kHeight, bench::Path("out.raw").c_str(), kWidth / 2,
                    kHeight / 2);
  bench::ReportRatio(state, "vs_read_cv_resize_write", reference, 1.5);
}

void BM_ResizeRawFileTo8Bit(benchmark::State &state) {
  const double reference = Counterpart([](const cv::Mat &in) {
    cv::Mat out;
    // Scaling by 1/256 takes 65535 to 255.996, which rounds to 256 and saturates to 255.
    Resized(in, 0.5).convertTo(out, CV_8UC3, 1.0 / 256.0);
    return out;
  });
  for (auto _ : state) {
    bench::SetScanGeometry();
    ResizeRawFileTo8Bit(bench::ScanFile().c_str(), bench::Path("out.raw").c_str(), kWidth, kHeight, 0.5f,
                        0.5f);
  }
  bench::ReportRatio(state, "vs_read_cv_resize_convertTo_write", reference, 1.5);
}

double InvertCounterpart() {
  return Counterpart([](const cv::Mat &in) {
    cv::Mat out;
    // Each sample v becomes 65535 - v, so 0 and 65535 swap and no result leaves the 16-bit range.
    cv::subtract(cv::Scalar::all(65535), in, out);
    return out;
  });
}

void BM_RawStepInvertColorWhole(benchmark::State &state) {
  const double reference = InvertCounterpart();
  for (auto _ : state) {
    bench::SetScanGeometry();
    RawStepInvertColor(bench::ScanFile().c_str(), bench::Path("out.raw").c_str());
  }
  bench::ReportRatio(state, "vs_read_cv_subtract_write", reference, 1.5);
}

void BM_RawStepInvertColorBanded(benchmark::State &state) {
  const double reference = InvertCounterpart();
  for (auto _ : state) {
    bench::SetScanGeometry();
    RunBandsAlways(bench::ScanFile().c_str(), bench::Path("out.raw").c_str(), kInvertBands, InvertImageOp);
  }
  bench::ReportRatio(state, "vs_read_cv_subtract_write", reference, 1.5);
}

void BM_RawStepMedianFilter(benchmark::State &state) {
  const double reference = Counterpart([](const cv::Mat &in) {
    cv::Mat out;
    // For 16-bit input OpenCV accepts only apertures 3 and 5.
    cv::medianBlur(in, out, 5);
    return out;
  });
  for (auto _ : state) {
    bench::SetScanGeometry();
    RawStepMedianFilter(bench::ScanFile().c_str(), bench::Path("out.raw").c_str());
  }
  bench::ReportRatio(state, "vs_read_cv_medianBlur_write", reference, 1.5);
}

}  // namespace

// Real time counts file waits and work on other threads, which the main thread's processor time
// would miss.
BENCHMARK(BM_ResizeRawFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResizeRawFile16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResizeRawFileTo8Bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawStepInvertColorWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawStepInvertColorBanded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawStepMedianFilter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv) {
  return bench::Main(argc, argv);
}
