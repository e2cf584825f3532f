// The tone, colour, curve and levels operations on a 5100 x 3400 frame:
// - the HSL round trip of the tone operations (16-bit) against OpenCV's RGB to HLS and back
//   on the same frame as float, both on one thread (target: ratio at most 1.5);
// - colour balance and levels on the 8-bit preview form against cv::LUT on the same
//   pixels (target: at most 1.5);
// - each member's whole ApplyToFile16 against the 3 s a scanner needs to deliver the
//   16-bit frame over USB 2.0 (target: at most 0.2).
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "benchsupport.h"
#include "tavroimagemodify_colour.h"
#include "tavroimagemodify_curve.h"
#include "tavroimagemodify_tone.h"

namespace {

using bench::kHeight;
using bench::kWidth;

constexpr double kUsbSeconds = 3.0;

const std::vector<uint16_t> &Frame16() {
  static const std::vector<uint16_t> frame = [] {
    const std::vector<uint8_t> bytes = bench::ReadFile(bench::ScanFile());
    std::vector<uint16_t> f(bytes.size() / 2);
    std::memcpy(f.data(), bytes.data(), f.size() * 2);
    return f;
  }();
  return frame;
}

wxImage Frame8() {
  const std::vector<uint16_t> &f = Frame16();
  wxImage image(kWidth, kHeight, false);
  uint8_t *d = image.GetData();
  for (size_t i = 0; i < f.size(); ++i) d[i] = static_cast<uint8_t>(f[i] >> 8);
  return image;
}

void BM_HslRoundTrip16(benchmark::State &state) {
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat rgb(kHeight, kWidth, CV_16UC3, const_cast<uint16_t *>(Frame16().data())), f32, hls, back;
  rgb.convertTo(f32, CV_32FC3, 1.0 / 65535);
  TavroImageModify_Saturation op;
  op.m_nValue = 40;
  wxImage tiny(1, 1);
  op.ApplyPreview(tiny);  // computes the mapping
  std::vector<uint16_t> work(Frame16().size());
  // OpenCV's results allocated before the timing (a first touch of fresh pages costs more
  // than the conversion), then the round trip and OpenCV's in turn, so that the load of a
  // shared machine falls on both.
  cv::cvtColor(f32, hls, cv::COLOR_RGB2HLS);
  cv::cvtColor(hls, back, cv::COLOR_HLS2RGB);
  bench::SideBySide side(state);
  side.Goal("cv_cvtColor", 1.5);
  for (auto _ : state) {
    // A fresh frame each time, outside the measured round trip (the reference converts
    // without a copy).
    std::memcpy(work.data(), Frame16().data(), work.size() * 2);
    side.Kernel([&] {
      cv::parallel_for_(cv::Range(0, kHeight), [&](const cv::Range &r) {
        op.MapPixels16(work.data() + static_cast<size_t>(r.start) * kWidth * 3,
                       static_cast<size_t>(r.end - r.start) * kWidth);
      });
    });
    side.Counterpart("cv_cvtColor", [&] {
      cv::cvtColor(f32, hls, cv::COLOR_RGB2HLS);
      cv::cvtColor(hls, back, cv::COLOR_HLS2RGB);
    });
  }
  cv::setNumThreads(threads);
}

// The 8-bit preview form of a per-channel member against cv::LUT on the same pixels.
void TableAgainstLut(benchmark::State &state, TavroImageModify &op) {
  const wxImage source = Frame8();
  cv::Mat in(kHeight, kWidth, CV_8UC3, source.GetData()), out;
  cv::Mat table(1, 256, CV_8UC3);
  for (int i = 0; i < 256; ++i) table.at<cv::Vec3b>(i) = cv::Vec3b(255 - i, i / 2, i);
  wxImage work = source.Copy();
  cv::LUT(in, table, out);  // allocates the result before the timing
  bench::SideBySide side(state);
  side.Goal("cv_LUT", 1.5);
  for (auto _ : state) {
    std::memcpy(work.GetData(), source.GetData(), static_cast<size_t>(kWidth) * kHeight * 3);
    side.Kernel([&] { op.ApplyPreview(work); });
    side.Counterpart("cv_LUT", [&] { cv::LUT(in, table, out); });
  }
}

void BM_ColourBalancePreview(benchmark::State &state) {
  TavroImageModify_CyanRed op(40);
  TableAgainstLut(state, op);
}

void BM_LevelsPreview(benchmark::State &state) {
  TavroImageModify_Histogram op;
  op.m_fInLow[0] = 0.1f, op.m_fMid[0] = 0.45f, op.m_fInHigh[2] = 0.8f;
  TableAgainstLut(state, op);
}

// The members of the file application with the parameters a user would set.
std::vector<std::pair<const char *, std::function<TavroImageModify *()>>> Members() {
  auto hsl = [](TavroImageModify_HSLLinear *op, int value) {
    op->m_nValue = value;
    wxImage tiny(1, 1);
    op->ApplyPreview(tiny);
    return op;
  };
  return {
      {"Brightness", [=] { return hsl(new TavroImageModify_Brightness, 30); }},
      {"Contrast", [=] { return hsl(new TavroImageModify_Contrast, 30); }},
      {"Saturation", [=] { return hsl(new TavroImageModify_Saturation, 30); }},
      {"BlackEyeDrop",
       [] {
         auto *op = new TavroImageModify_BlackEyeDrop;
         op->m_nThresholdR = op->m_nThresholdG = op->m_nThresholdB = 20;
         return op;
       }},
      {"WhiteEyeDrop",
       [] {
         auto *op = new TavroImageModify_WhiteEyeDrop;
         op->m_nThresholdR = op->m_nThresholdG = op->m_nThresholdB = 230;
         return op;
       }},
      {"CyanRed", [] { return new TavroImageModify_CyanRed(30); }},
      {"MagentaGreen", [] { return new TavroImageModify_MagentaGreen(30); }},
      {"YellowBlue", [] { return new TavroImageModify_YellowBlue(30); }},
      {"MoreRed", [] { return new TavroImageModify_MoreRed(2); }},
      {"Curve",
       [] {
         auto *op = new TavroImageModify_Curve;
         for (IP_CurvePos p : {IP_CurvePos{0, 0}, IP_CurvePos{128, 170}, IP_CurvePos{255, 255}})
           op->m_curveMaster.AddPoint(p);
         return op;
       }},
      {"Histogram",
       [] {
         auto *op = new TavroImageModify_Histogram;
         op->m_fInLow[0] = 0.05f, op->m_fMid[0] = 0.45f;
         return op;
       }},
  };
}

void BM_ApplyToFile16(benchmark::State &state, const std::function<TavroImageModify *()> &make) {
  const std::string file = bench::Path("frame.raw");
  const std::vector<uint8_t> scan = bench::ReadFile(bench::ScanFile());
  std::unique_ptr<TavroImageModify> op(make());
  const auto apply = [&] {
    int width = kWidth, height = kHeight, progress = 0;
    op->ApplyToFile16(&width, &height, wxString(file), &progress);
  };
  // One untimed run first: the first operation of the program would otherwise also pay for
  // the work buffers' first touch.
  bench::WriteFile(file, scan.data(), scan.size());
  apply();
  for (auto _ : state) {
    state.PauseTiming();
    bench::WriteFile(file, scan.data(), scan.size());
    state.ResumeTiming();
    apply();
  }
  bench::ReportRatio(state, "vs_usb_delivery", kUsbSeconds, 0.2);
}

}  // namespace

BENCHMARK(BM_HslRoundTrip16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_ColourBalancePreview)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_LevelsPreview)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

int main(int argc, char **argv) {
  for (const auto &[name, make] : Members())
    benchmark::RegisterBenchmark((std::string("BM_ApplyToFile16/") + name).c_str(), BM_ApplyToFile16, make)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  return bench::Main(argc, argv);
}
