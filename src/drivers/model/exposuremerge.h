// What the older line's libraries share of a multi-exposure scan once its exposures are
// kept whole: the merge of the whole image through the image library, the merged image's
// file "FinalMultiExpoImage.raw" and the dumps of the kept exposures while the log is on.
// Each library brings its own buffers, merge mode and messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "ip_merge.h"

namespace multiexpo {

// Three-channel images of width x height pixels of `bits` (8 or 16) each, row after row;
// the merge reads them in place.
struct WholeImages {
  uint8_t *normal = nullptr;
  uint8_t *high = nullptr;
  uint8_t *low = nullptr;
  uint32_t width = 0, height = 0;
  int bits = 8;
  WholeImages() = default;
  // Images in the order normal, high, low.
  WholeImages(std::vector<uint8_t> images[3], uint32_t width, uint32_t height, int bits)
      : normal(images[0].data()),
        high(images[1].data()),
        low(images[2].data()),
        width(width),
        height(height),
        bits(bits) {}
};

// The nine exposure values of a merge: the scan's exposure R, G, B, then the high and the
// low exposure (the stored set holds low R, G, B, then high R, G, B).
tavro::drvimg::ExposurePair NineExposures(const uint16_t scan[3], const uint16_t set[6]);

// Merges `lines` lines of `lineBytes` each, one line at a time with the line kernel of the
// sample size (16 bits when wide, else 8; three colour samples a pixel and the record's
// stride field for a fourth), from the normal, low and high lines into out.
void MergeLines(bool wide, uint32_t width, uint32_t lines, size_t lineBytes, const uint8_t *normal,
                const uint8_t *low, const uint8_t *high, uint8_t *out,
                const tavro::drvimg::MergeParams &record);

// The merge parameters from the three exposures (CIP_ImageProcess::InitMergeParams with
// the merge mode, the holder value, the film kind and the exposure values), then the merge
// of the whole image with the stride field cleared. The merged pixels, as large as one
// exposure.
std::vector<uint8_t> MergeWholeImage(const WholeImages &images, tavro::drvimg::MergeParams &params,
                                     int mergeMode, int holder, int filmKind,
                                     tavro::drvimg::ExposurePair &exposures);

// "FinalMultiExpoImage.raw" in the folder "TavroScope5" under the local application-data
// folder.
std::filesystem::path FinalImagePath();
// Deletes any older final image and writes `height` lines of `lineBytes`, the last line
// first when bottomUp; false when the file cannot be written (none is left then).
bool WriteFinalImage(const uint8_t *image, size_t lineBytes, uint32_t height, bool bottomUp);

// One exposure dump: its file name (null or empty: no dump), the kept bytes and the message
// shown when the file cannot be created.
struct ExpoDump {
  const std::filesystem::path *path = nullptr;
  const uint8_t *data = nullptr;
  size_t used = 0;
  const char *message = "";
};
// Writes each present dump with `bytes` bytes (the kept bytes, zero-filled beyond them);
// bytes 0 writes the kept bytes as they are. A file that cannot be created shows its
// message with the caption and the others are still written.
void WriteExpoDumps(const ExpoDump *dumps, size_t count, size_t bytes, const char *caption);

}  // namespace multiexpo
