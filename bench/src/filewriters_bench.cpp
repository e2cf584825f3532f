// The frame's file passes of the main program: the TIFF writer against a direct libtiff
// write of the same raw file, and the quarter turn of a raw file through its temporary-file
// path (a work buffer of a quarter of the frame) against its in-memory path (goal at most
// 3); the TIFF writer's ratios are for comparison.
#include <tiffio.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "benchsupport.h"
#include "orientgrid.h"
#include "tavroimagesave_tif.h"

namespace {

using bench::kHeight;
using bench::kWidth;

// libtiff writing the raw file's rows as they are: 16-bit RGB, one strip.
bool DirectTiff(const std::string &in, const std::string &out) {
  std::FILE *f = std::fopen(in.c_str(), "rb");
  TIFF *tif = TIFFOpen(out.c_str(), "w");
  bool ok = f && tif;
  if (ok) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kWidth));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kHeight));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(kHeight));
    std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 6);
    for (int y = 0; y < kHeight && ok; ++y)
      ok = std::fread(row.data(), 1, row.size(), f) == row.size() &&
           TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
  }
  if (tif) TIFFClose(tif);
  if (f) std::fclose(f);
  return ok;
}

void BM_WriteTif16(benchmark::State &state) {
  const std::string in = bench::ScanFile(), out = bench::Path("scan.tif"), direct = bench::Path("direct.tif");
  bench::SideBySide side(state);
  for (auto _ : state) {
    // Each write makes a new file, as a scan's output is: a file truncated and written again
    // is written out to the disk when it is closed (ext4's replace-by-truncate rule), which
    // would time the disk instead of the writer.
    std::remove(out.c_str());
    std::remove(direct.c_str());
    side.Kernel([&] {
      if (!WriteTif(kWidth, kHeight, 16, in.c_str(), out.c_str(), 3600, "bench", false))
        state.SkipWithError("the TIFF writer failed");
    });
    side.Counterpart("libtiff_direct", [&] { DirectTiff(in, direct); });
  }
  side.Against("usb_delivery", bench::UsbSeconds(static_cast<double>(kWidth) * kHeight * 6));
}
BENCHMARK(BM_WriteTif16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Quarter turns of the frame's raw file: the program's buffer takes the in-memory path, a
// quarter of the frame's size the temporary-file path.
void BM_RawRotateRightTempFile(benchmark::State &state) {
  const std::vector<uint8_t> scan = bench::ReadFile(bench::ScanFile());
  const std::string path = bench::Path("turn.raw");
  WorkFolder = bench::Folder();
  const size_t full = SharedImageBufferSize;
  const auto turn = [&](size_t bufferSize) {
    bench::WriteFile(path, scan.data(), scan.size());
    SharedImageBufferSize = bufferSize;
    int w = kWidth, h = kHeight;
    const double t = bench::Seconds([&] {
      if (!OrientGrid::RawRotateRight(&w, &h, path, nullptr)) state.SkipWithError("the turn failed");
    });
    SharedImageBufferSize = full;
    return t;
  };
  double kernel = 0, memory = 0;
  for (auto _ : state) {
    const double t = turn(scan.size() / 4);
    state.SetIterationTime(t);
    kernel += t;
    memory += turn(full);
  }
  state.counters["vs_in_memory"] = kernel / memory;
  bench::Goal(state, "vs_in_memory", 3.0);
}
BENCHMARK(BM_RawRotateRightTempFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  return bench::Main(argc, argv);
}
