/*
 * Combines the normal, low and high exposures of a scan into one image and puts the results on
 * disk. MergeLines works line by line with a parameter record that is already filled in, while
 * MergeWholeImage first derives the parameters and then merges everything in one call. The file
 * writers take plain byte buffers and keep no state between calls.
 */
#include "exposuremerge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cip_imageprocess.h"
#include "cip_rawimg.h"
#include "folders.h"
#include "msgbox.h"

namespace multiexpo {

namespace fs = std::filesystem;

namespace {

constexpr const char *kProgramFolder = "TavroScope5";
constexpr const char *kFinalImageName = "FinalMultiExpoImage.raw";

}  // namespace

// The stored set is swapped by halves: a set of 1, 2, 3, 4, 5, 6 follows the scan values as 4, 5,
// 6, 1, 2, 3.
tavro::drvimg::ExposurePair NineExposures(const uint16_t scan[3], const uint16_t set[6]) {
  return {scan[0], scan[1], scan[2], set[3], set[4], set[5], set[0], set[1], set[2]};
}

void MergeLines(bool wide, uint32_t width, uint32_t lines, size_t lineBytes, const uint8_t *normal,
                const uint8_t *low, const uint8_t *high, uint8_t *out,
                const tavro::drvimg::MergeParams &record) {
  const int w = static_cast<int>(width);
  for (uint32_t y = 0; y < lines; ++y) {
    // The same offset serves all four buffers, so they must share one line length; when wide it
    // has to be even, since the lines are read as 16-bit samples.
    const size_t o = size_t(y) * lineBytes;
    if (wide)
      tavro::drvimg::MergeExposureLine16(16, 3, w, 1, reinterpret_cast<const uint16_t *>(normal + o),
                                         reinterpret_cast<const uint16_t *>(low + o),
                                         reinterpret_cast<const uint16_t *>(high + o),
                                         reinterpret_cast<uint16_t *>(out + o), record);
    else
      tavro::drvimg::MergeExposureLine8(8, 3, w, 1, normal + o, low + o, high + o, out + o, record);
  }
}

std::vector<uint8_t> MergeWholeImage(const WholeImages &in, tavro::drvimg::MergeParams &params, int mergeMode,
                                     int holder, int filmKind, tavro::drvimg::ExposurePair &exposures) {
  using tavro::drvimg::CIP_ImageProcess;
  using tavro::drvimg::CIP_RawImg;
  // The product is formed in size_t so that it does not wrap at 32 bits; 1000 x 500 pixels at 16
  // bits give 3,000,000 bytes.
  const size_t bytes = size_t(in.width) * in.height * 3 * (in.bits == 8 ? 1 : 2);
  std::vector<uint8_t> result(bytes, 0);
  // The images borrow the buffers and give them back before they go.
  CIP_RawImg normal, high, low, output;
  auto lend = [&](CIP_RawImg &img, uint8_t *buffer) {
    img.bits = in.bits;
    img.channels = 3;
    img.width = static_cast<int32_t>(in.width);
    img.height = img.totalHeight = static_cast<int32_t>(in.height);
    img.data = buffer;
    img.dataSize = static_cast<uint32_t>(bytes);
  };
  lend(normal, in.normal);
  lend(high, in.high);
  lend(low, in.low);
  lend(output, result.data());
  {
    CIP_ImageProcess engine;
    // Low comes before high here and in the merge call, the reverse of the order in WholeImages.
    // The engine can go before the merge because its outcome is carried in params.
    engine.InitMergeParams(normal, low, high, output, params, mergeMode, holder, filmKind, exposures);
  }
  // Cleared after InitMergeParams so that no value set there survives; these images have three
  // channels.
  params.extraChannel = 0;
  normal.MergeExposuresFwd(low, high, output, params);
  for (CIP_RawImg *img : {&normal, &high, &low, &output}) {
    img->data = nullptr;
    img->dataSize = 0;
  }
  return result;
}

fs::path FinalImagePath() {
  return tavro::folders::LocalAppData() / kProgramFolder / kFinalImageName;
}

bool WriteFinalImage(const uint8_t *image, size_t lineBytes, uint32_t height, bool bottomUp) {
  const fs::path file = FinalImagePath();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Removed before opening, so a failed open does not leave an earlier scan's image to be taken
  // for this one.
  fs::remove(file, ec);
  std::FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (uint32_t y = 0; y < height && ok; ++y) {
    // With height 4 and bottomUp the source lines go out as 3, 2, 1, 0.
    const uint32_t line = bottomUp ? height - 1 - y : y;
    ok = lineBytes == 0 || std::fwrite(image + size_t(line) * lineBytes, 1, lineBytes, f) == lineBytes;
  }
  // fclose stands first so that the file is closed even after a failed write; its own result
  // counts because buffered data may fail only then.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) fs::remove(file, ec);
  return ok;
}

void WriteExpoDumps(const ExpoDump *dumps, size_t count, size_t bytes, const char *caption) {
  for (size_t k = 0; k < count; ++k) {
    const ExpoDump &d = dumps[k];
    if (!d.path || d.path->empty()) continue;
    // With 6 kept bytes, a size of 10 writes them plus 4 zeros and a size of 4 cuts them to 4.
    // Null data gives a file of zeros.
    const size_t size = bytes ? bytes : d.used;
    std::vector<uint8_t> out(size, 0);
    if (d.data) std::memcpy(out.data(), d.data, std::min(size, d.used));
    std::FILE *f = std::fopen(d.path->c_str(), "wb");
    if (!f) {
      tavro::msgbox::Show(d.message, caption, tavro::msgbox::kOk | tavro::msgbox::kTopmost);
      continue;
    }
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
}

}  // namespace multiexpo
