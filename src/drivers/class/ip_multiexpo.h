// The multi-exposure job module of the driver image library: an exposure-settings file
// lists per-channel thresholds and factors for pairs of exposures; a merge reads it,
// interpolates the entry for the requested exposure, builds per-channel tables and
// combines a normal and a high exposure. Helpers measure calibration blocks, write the
// block file, choose a block and measure the ratio of two exposures at a level.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <vector>

#include "cip_rawimg.h"

namespace tavro::drvimg {

enum : int {
  kMerCannotWrite = 503,
  kMerNoSettings = 504,
  kMerBadEntry = 505,
  kMerNoBlock = 506,
  kMerOutside = 509,
};

struct tagK_MER_FILE_Entry {
  int32_t exposureLow = 0;
  int32_t exposureHigh = 0;
  int32_t threshold[3] = {0, 0, 0};
  float factor[3] = {0, 0, 0};
  int32_t colorBit = 0;
};
static_assert(sizeof(tagK_MER_FILE_Entry) == 36);

// Entries sorted by exposureLow; one list for exposure ratio 2, one for ratio 4.
using MerList = std::list<std::unique_ptr<tagK_MER_FILE_Entry>>;
struct MerLists {
  MerList ratio2;
  MerList ratio4;
};

struct BlockLayout {
  int32_t count = 0;
  int32_t x = 0, y = 0;
  int32_t step = 0;
  int32_t height = 0;
  int32_t innerLeft = 0, innerTop = 0, innerRight = 0, innerBottom = 0;
  std::vector<float> means;  // count x channels, block-major
};

int ReadExposureSettings(const std::filesystem::path &path, MerLists &lists);
int AppendExposureSettings(const std::filesystem::path &path, const CIP_RawImg &low, const CIP_RawImg &high,
                           const uint32_t *thresholds, const float *factors);
int ChooseBlock(const BlockLayout &a, const BlockLayout &b, int32_t *result, int mode);
// The whole merge: 0, or 504, 505, 509.
int MergeMultiExposure(CIP_RawImg &normal, CIP_RawImg &high, CIP_RawImg &output,
                       const std::filesystem::path &settings, float *factorOut, const int32_t *lowExposures,
                       const int32_t *highExposures, int mode);

// The block file's name: the image's name up to its last "." followed by "GWM".
std::filesystem::path BlockFileName(const std::filesystem::path &image);

}  // namespace tavro::drvimg
