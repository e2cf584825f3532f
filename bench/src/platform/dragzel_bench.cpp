// The ROC/GEM library's statistics and processing passes over the full-resolution frame
// (16-bit RGB, both steps at strength 50) through row callbacks over images in memory,
// against the time a scanner needs to deliver the frame's RGB over USB 2.0; the callbacks'
// own copying is timed beside it as the floor any library of this interface pays. Goal:
// at most 0.3 of the delivery time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "benchframe.h"
#include "dragzel.h"

namespace {

// An image in planes, as the callbacks exchange rows.
struct Planar {
  int width = 0, height = 0, channels = 0;
  std::vector<uint16_t> samples;
  void Set(int w, int h, int c) {
    width = w;
    height = h;
    channels = c;
    samples.assign(static_cast<size_t>(w) * h * c, 0);
  }
  DRAGImageRef Whole() { return DRAGImageRef{this, width, height, channels, {width, 0, 0, height}}; }
  size_t Plane() const { return static_cast<size_t>(width) * height; }
};

int ReadRows(const DRAGRect *r, uint16_t *rows, void *image) {
  const auto *img = static_cast<const Planar *>(image);
  const int cols = r->endColumn - r->startColumn, n = r->endRow - r->startRow;
  for (int c = 0; c < img->channels; ++c)
    for (int y = 0; y < n; ++y)
      std::memcpy(rows + (static_cast<size_t>(c) * n + y) * cols,
                  &img->samples[c * img->Plane() + static_cast<size_t>(r->startRow + y) * img->width +
                                r->startColumn],
                  sizeof(uint16_t) * cols);
  return 0;
}

int WriteRows(const DRAGRect *r, const uint16_t *rows, void *image) {
  auto *img = static_cast<Planar *>(image);
  const int cols = r->endColumn - r->startColumn, n = r->endRow - r->startRow;
  for (int c = 0; c < img->channels; ++c)
    for (int y = 0; y < n; ++y)
      std::memcpy(&img->samples[c * img->Plane() + static_cast<size_t>(r->startRow + y) * img->width +
                                r->startColumn],
                  rows + (static_cast<size_t>(c) * n + y) * cols, sizeof(uint16_t) * cols);
  return 0;
}

int Alloc(void **block, size_t size) {
  *block = std::malloc(size);
  return *block ? 0 : DRAG_ERROR_MEMORY;
}
int Free(void *block) {
  std::free(block);
  return 0;
}

struct Run {
  Planar source, statistics, work, destination;
  DRAGHandle handle;
  DRAGStatus status{};
  Run() {
    const bench::Frame &f = bench::FullFrame();
    source.Set(f.width, f.height, 3);
    for (size_t i = 0; i < f.Pixels(); ++i)
      for (int c = 0; c < 3; ++c) source.samples[c * source.Plane() + i] = f.rgb[3 * i + c];
    work.Set(f.width + 2 * DRAG_WORK_BORDER, f.height + 2 * DRAG_WORK_BORDER, 3);
    destination.Set(f.width, f.height, 3);
    DRAGLoad();
    handle = DRAGNew(64, 0, 0);
  }
  ~Run() {
    DRAGDelete(handle);
    DRAGUnload();
  }
  DRAGParams Common() const {
    DRAGParams p{};
    p.size = DRAG_PARAMS_SIZE;
    p.reserved4 = p.reserved8 = p.reserved280 = 1;
    p.bits = 16;
    p.resolution = 3600;
    p.lastRow = source.height - 1;
    p.readRows = ReadRows;
    p.writeRows = WriteRows;
    p.alloc = Alloc;
    p.free = Free;
    return p;
  }
  bool Pass() {
    if (DRAGBegin(handle, &status) != 0) return false;
    while (!DRAGComplete(handle)) {
      unsigned progress = 0;
      if (DRAGProcess(handle, 256, &progress, &status) != 0) return false;
    }
    return DRAGEnd(handle, &status) == 0;
  }
  bool Both() {
    DRAGParams p = Common();
    p.pass = DRAG_PASS_STATISTICS;
    p.statisticsSource = source.Whole();
    DRAGInitInfo info{12, 0, 0, 0};
    if (DRAGInit(handle, &p, &info, &status) != 0) return false;
    statistics.Set(info.statisticsWidth, info.statisticsHeight, 1);
    p.statisticsImage = statistics.Whole();
    if (DRAGSetStatisticsImageInfo(handle, &p.statisticsImage) != 0 || !Pass()) return false;
    p = Common();
    p.pass = DRAG_PASS_PROCESS;
    p.source = source.Whole();
    p.work = work.Whole();
    p.work.rect = DRAGRect{work.width - DRAG_WORK_BORDER, DRAG_WORK_BORDER, DRAG_WORK_BORDER,
                           work.height - DRAG_WORK_BORDER};
    p.statistics = statistics.Whole();
    p.destination = destination.Whole();
    p.rocOn = p.gemOn = 1;
    p.rocLevel = p.gemLevel = 50;
    DRAGInitInfo info2{12, 0, 0, 0};
    return DRAGInit(handle, &p, &info2, &status) == 0 && Pass();
  }
};

void BM_RocGemFrame(benchmark::State &state) {
  Run run;
  bench::SideBySide side(state);
  side.Goal("usb_delivery", 0.3);
  std::vector<uint16_t> rows(static_cast<size_t>(run.source.width) * 256 * 3);
  for (auto _ : state) {
    side.Kernel([&] {
      if (!run.Both()) state.SkipWithError("a pass failed");
    });
    // What the callbacks alone cost: the source read twice, the work image written and
    // read, the destination written.
    side.Counterpart("callbacks_only", [&] {
      for (int y = 0; y < run.source.height; y += 256) {
        const DRAGRect r{run.source.width, 0, y, std::min(y + 256, run.source.height)};
        ReadRows(&r, rows.data(), &run.source);
        ReadRows(&r, rows.data(), &run.source);
        WriteRows(&r, rows.data(), &run.destination);
        WriteRows(&r, rows.data(), &run.destination);
        ReadRows(&r, rows.data(), &run.destination);
      }
    });
  }
  side.Against("usb_delivery", bench::UsbSeconds(static_cast<double>(run.source.samples.size()) * 2));
}
BENCHMARK(BM_RocGemFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TAVRO_BENCHMARK_MAIN()
