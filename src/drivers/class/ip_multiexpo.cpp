// The multi-exposure job module; see ip_multiexpo.h.
#include "ip_multiexpo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace tavro::drvimg {

namespace {

// Merges two exposures of one picture and keeps the level data for it in text files.
// ReadExposureSettings turns a settings file into two sorted lists; MergeMultiExposure picks one
// by the exposure ratio, interpolates between neighbouring entries, turns each factor into a
// lookup table and hands the tables to MergeByTables. AppendExposureSettings writes entries in the
// form the reader takes. On the measuring side, MeasureBlocks has to fill a layout's means before
// ChooseBlock or WriteBlockFile uses them. MergeScaled is a separate merge that takes its
// thresholds and factors straight from the caller.
struct Closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

// The writer and the reader share these keys and the reader matches them letter by letter, so
// their spelling and spaces are part of the file format.
constexpr const char *kSetting = "Exposure Setting : ";
constexpr const char *kLowName = "LowExpoFileName : ";
constexpr const char *kHighName = "HighExpoFileName : ";
constexpr const char *kThreshold = "High-Thersholding value for high exposure image - RGB channel : ";
constexpr const char *kFactor = "Factor value for RGB channel : ";
constexpr const char *kColorBit = "Color Bit : ";
constexpr const char *kEnd = "*****************************";

// Goes in before the first entry with a larger low exposure, so the list stays ascending and equal
// exposures keep their file order. The neighbour search in MergeMultiExposure depends on that
// order.
void Insert(MerList &list, std::unique_ptr<tagK_MER_FILE_Entry> e) {
  auto it =
      std::find_if(list.begin(), list.end(), [&](const auto &x) { return x->exposureLow > e->exposureLow; });
  list.insert(it, std::move(e));
}

// The number after "EXPO" in a file's stem.
int ExposureOf(const CIP_RawImg &img) {
  const std::string stem = img.name.stem().string();
  // The last EXPO in the stem counts and the number stops at the first non-digit, so A_EXPO200b
  // gives 200; a stem without it gives 0.
  const size_t at = stem.rfind("EXPO");
  return at == std::string::npos ? 0 : std::atoi(stem.c_str() + at + 4);
}

}  // namespace

std::filesystem::path BlockFileName(const std::filesystem::path &image) {
  const std::string s = image.string();
  const size_t dot = s.rfind('.');
  return dot == std::string::npos ? s + ".GWM" : s.substr(0, dot + 1) + "GWM";
}

// An entry opens with its setting line and reaches a list only at the line of asterisks, so one
// cut off by the end of the file is dropped. Entries read before a bad one stay in the lists
// although the call fails.
int ReadExposureSettings(const std::filesystem::path &path, MerLists &lists) {
  File f(std::fopen(path.c_str(), "r"));
  if (!f) return kMerNoSettings;
  char buffer[1024];
  std::unique_ptr<tagK_MER_FILE_Entry> e;
  const auto after = [](const char *line, const char *key) -> const char * {
    const char *p = std::strstr(line, key);
    return p ? p + std::strlen(key) : nullptr;
  };
  while (std::fgets(buffer, sizeof buffer, f.get())) {
    if (const char *v = after(buffer, kSetting)) {
      e = std::make_unique<tagK_MER_FILE_Entry>();
      e->exposureLow = std::atoi(v);
      // "100-400" gives 100 and 400. Without a dash the high exposure is 0, which the ratio test
      // at the end of the entry rejects.
      const char *dash = std::strchr(v, '-');
      e->exposureHigh = dash ? std::atoi(dash + 1) : 0;
    } else if (!e) {
      // Inserting an entry empties e, so whatever stands between two entries is skipped here.
      continue;
    } else if (const char *t = after(buffer, kThreshold)) {
      // Each round steps past the next comma; a one-channel list ends the loop early and leaves
      // the other two values at 0.
      for (int c = 0; c < 3 && t; ++c) {
        e->threshold[c] = std::atoi(t);
        t = std::strchr(t, ',');
        if (t) ++t;
      }
    } else if (const char *k = after(buffer, kFactor)) {
      for (int c = 0; c < 3 && k; ++c) {
        e->factor[c] = static_cast<float>(std::atof(k));
        k = std::strchr(k, ',');
        if (k) ++k;
      }
    } else if (const char *b = after(buffer, kColorBit)) {
      e->colorBit = std::atoi(b);
    } else if (std::strncmp(buffer, kEnd, std::strlen(kEnd)) == 0) {
      // Whole-number division: 100-250 counts as ratio 2, while 100-300 gives 3 and fails the
      // read. A low exposure of 0 gives ratio 0 and fails as well.
      const int ratio = e->exposureLow ? e->exposureHigh / e->exposureLow : 0;
      if (ratio == 2)
        Insert(lists.ratio2, std::move(e));
      else if (ratio == 4)
        Insert(lists.ratio4, std::move(e));
      else
        return kMerBadEntry;
    }
  }
  return kIpOk;
}

// Both exposures come from the image names, so each needs its EXPO number: a missing one is
// written as 0, and ReadExposureSettings then rejects the file.
int AppendExposureSettings(const std::filesystem::path &path, const CIP_RawImg &low, const CIP_RawImg &high,
                           const uint32_t *thresholds, const float *factors) {
  // Append keeps the earlier entries, and binary mode writes the line ends exactly as given.
  File f(std::fopen(path.c_str(), "ab"));
  if (!f) return kMerCannotWrite;
  const int channels = std::clamp(low.channels, 1, 3);
  std::fprintf(f.get(), "%s%d-%d\r\n", kSetting, ExposureOf(low), ExposureOf(high));
  std::fprintf(f.get(), "%s%s\r\n", kLowName, low.name.stem().string().c_str());
  std::fprintf(f.get(), "%s%s\r\n", kHighName, high.name.stem().string().c_str());
  std::fprintf(f.get(), "%s", kThreshold);
  for (int c = 0; c < channels; ++c) std::fprintf(f.get(), c ? ",%u" : "%u", thresholds[c]);
  std::fprintf(f.get(), "\r\n%s", kFactor);
  for (int c = 0; c < channels; ++c) std::fprintf(f.get(), c ? ",%f" : "%f", static_cast<double>(factors[c]));
  std::fprintf(f.get(), "\r\n%s%d\r\n%s\r\n", kColorBit, low.bits, kEnd);
  // The deleter ignores the result of fclose, so the flush is where a full disk shows up.
  return std::fflush(f.get()) == 0 ? int{kIpOk} : int{kMerCannotWrite};
}

// layout.means must already hold count x channels values. The factor line is written only when
// factors is not null.
int CIP_RawImg::WriteBlockFile(const BlockLayout &layout, const float *factors) const {
  File f(std::fopen(BlockFileName(name).c_str(), "w"));
  if (!f) return kMerCannotWrite;
  std::fprintf(f.get(), "ImportFileName : %s\n", name.string().c_str());
  std::fprintf(f.get(), "BlockCount : %d\n", layout.count);
  const char letters[3] = {'R', 'G', 'B'};
  const int ch = std::clamp(channels, 1, 3);
  for (int c = 0; c < ch; ++c) {
    std::fprintf(f.get(), "%c_Channel : ", letters[c]);
    for (int i = 0; i < layout.count; ++i)
      std::fprintf(f.get(), i ? ",%f" : "%f",
                   static_cast<double>(layout.means[static_cast<size_t>(i) * ch + c]));
    std::fprintf(f.get(), "\n");
  }
  if (factors) {
    std::fprintf(f.get(), "%s", kFactor);
    for (int c = 0; c < ch; ++c) std::fprintf(f.get(), c ? ",%f" : "%f", static_cast<double>(factors[c]));
    std::fprintf(f.get(), "\n");
  }
  return std::fflush(f.get()) == 0 ? int{kIpOk} : int{kMerCannotWrite};
}

// Averages the inner area of each block in a row of equally spaced blocks. With x 10, step 50 and
// innerLeft 5, block 2 starts at 110 and is measured from 115. An error stops the row and leaves
// the remaining means at 0.
int CIP_RawImg::MeasureBlocks(BlockLayout &l) {
  const int ch = std::clamp(channels, 1, 3);
  l.means.assign(static_cast<size_t>(std::max(l.count, 0)) * ch, 0.0f);
  for (int i = 0; i < l.count; ++i) {
    const int bx = l.x + i * l.step;
    const Rect inner{bx + l.innerLeft, l.y + l.innerTop, bx + l.innerRight, l.y + l.innerBottom};
    if (int s = ComputeHistogram(inner, 0, nullptr, nullptr, -1); s != kIpOk) return s;
    for (int c = 0; c < ch; ++c) l.means[static_cast<size_t>(i) * ch + c] = channelMean[c];
  }
  return kIpOk;
}

// Compares the blocks by the ratio of b's mean to a's, each channel on its own, and returns b's
// rounded mean of the chosen block. The first and last blocks are never chosen, hence the minimum
// of three.
int ChooseBlock(const BlockLayout &a, const BlockLayout &b, int32_t *result, int mode) {
  const int ch = a.count ? static_cast<int>(a.means.size() / a.count) : 0;
  if (a.count < 3 || b.count != a.count || ch == 0 || b.means.size() != a.means.size()) return kMerNoBlock;
  for (int c = 0; c < ch; ++c) {
    const auto ratio = [&](int k) {
      const float m = a.means[static_cast<size_t>(k) * ch + c];
      return m != 0.0f ? b.means[static_cast<size_t>(k) * ch + c] / m : 0.0f;
    };
    int chosen = -1;
    // Mode 1 takes the largest ratio, the lowest index on a tie. For ratios 3, 2.5, 2, 2.2, 1 it
    // picks block 1.
    if (mode == 1) {
      for (int k = 1; k <= a.count - 2; ++k)
        if (chosen < 0 || ratio(k) > ratio(chosen)) chosen = k;
    } else {
      // Walks down from the last inner block while the ratio keeps falling, so it stops at the
      // first local minimum: the same ratios start at 2.2 and end at block 2.
      chosen = a.count - 2;
      while (chosen > 1 && ratio(chosen - 1) < ratio(chosen)) --chosen;
    }
    if (chosen < 0) return kMerNoBlock;
    result[c] = static_cast<int32_t>(std::lround(b.means[static_cast<size_t>(chosen) * ch + c]));
  }
  return kIpOk;
}

// Averages other's sample divided by this image's over the pixels where other is at the target
// level; 100 against 200 gives 0.5. The loop runs over this image's size, so other must be at
// least as large.
int CIP_RawImg::MeasureLevelRatio(const CIP_RawImg &other, const int32_t *target, float *result) const {
  const int ch = std::clamp(channels, 1, 3);
  double sum[3] = {0, 0, 0};
  int64_t count[3] = {0, 0, 0};
  const size_t n = static_cast<size_t>(width) * height;
  for (size_t p = 0; p < n; ++p)
    for (int c = 0; c < ch; ++c) {
      const int l = static_cast<int>(other.Sample(p * other.channels + c));
      const int h = static_cast<int>(Sample(p * channels + c));
      // Above 8 bits the level may be off by 128 either way: a target of 20000 accepts 19872 to
      // 20128. At 8 bits it must match exactly.
      const bool at = bits > 8 ? std::abs(l - target[c]) <= 128 : l == target[c];
      if (!at) continue;
      ++count[c];
      if (h != 0) sum[c] += static_cast<double>(l) / h;
    }
  // A level never met divides by 0: a non-finite result stands for a missing measurement.
  for (int c = 0; c < ch; ++c) result[c] = static_cast<float>(sum[c] / static_cast<double>(count[c]));
  return kIpOk;
}

// Replaces whole pixels, never single channels, so the samples of one pixel come from one
// exposure. The output is indexed with this image's stride and needs the same geometry.
int CIP_RawImg::MergeScaled(const CIP_RawImg &other, CIP_RawImg &output, const uint32_t *thresholds,
                            const float *factors) const {
  const int ch = std::clamp(channels, 1, 3);
  const uint32_t max = (1u << bits) - 1u;
  // The smallest factor serves all channels, which keeps the proportions between the channels of a
  // replaced pixel.
  float common = 1000.0f;
  for (int c = 0; c < ch; ++c) common = std::min(common, factors[c]);
  const size_t n = static_cast<size_t>(width) * height;
  auto put = [&](size_t i, uint32_t v) {
    if (output.bits > 8)
      reinterpret_cast<uint16_t *>(output.data)[i] = static_cast<uint16_t>(v);
    else
      output.data[i] = static_cast<uint8_t>(v);
  };
  for (size_t p = 0; p < n; ++p) {
    // The pixel is taken from the other image when a channel of it passes its threshold.
    bool replace = false;
    for (int c = 0; c < ch; ++c) replace = replace || thresholds[c] < other.Sample(p * other.channels + c);
    for (int c = 0; c < ch; ++c) {
      const size_t i = p * channels + c;
      // Adding 0.999 rounds fractions up: 101 x 1.5 = 151.5 becomes 152. The cap matters for
      // bright samples: 200 x 1.5 = 300 is stored as 255 at 8 bits.
      const uint32_t v =
          replace ? std::min<uint32_t>(
                        max, static_cast<uint32_t>(other.Sample(p * other.channels + c) * common + 0.999f))
                  : Sample(i);
      put(i, v);
    }
  }
  return kIpOk;
}

// Decides sample by sample: a high value under its threshold goes through the table, otherwise
// this image's own sample is kept. One index serves all three images, so their channel counts must
// agree.
int CIP_RawImg::MergeByTables(const CIP_RawImg &high, CIP_RawImg &output,
                              const std::vector<std::vector<uint32_t>> &tables, const int32_t *thresholds,
                              int mode) const {
  if (mode != 1) return kIpOk;
  const int ch = std::clamp(channels, 1, 3);
  const size_t n = static_cast<size_t>(width) * height;
  for (size_t p = 0; p < n; ++p)
    for (int c = 0; c < ch; ++c) {
      const size_t i = p * channels + c;
      const uint32_t h = high.Sample(i);
      // The size test keeps a high sample beyond the table from reading past its end; such a
      // sample falls back to the normal exposure.
      const uint32_t v =
          static_cast<int64_t>(h) < thresholds[c] && h < tables[c].size() ? tables[c][h] : Sample(i);
      if (output.bits > 8)
        reinterpret_cast<uint16_t *>(output.data)[i] = static_cast<uint16_t>(v);
      else
        output.data[i] = static_cast<uint8_t>(v);
    }
  return kIpOk;
}

int MergeMultiExposure(CIP_RawImg &normal, CIP_RawImg &high, CIP_RawImg &output,
                       const std::filesystem::path &settings, float *factorOut, const int32_t *lowExposures,
                       const int32_t *highExposures, int mode) {
  MerLists lists;
  if (int s = ReadExposureSettings(settings, lists); s != kIpOk) return s;
  // The first channel alone selects the list: 100 with 400 gives ratio 4.
  const int ratio = lowExposures[0] ? highExposures[0] / lowExposures[0] : 0;
  const MerList *list = ratio == 2 ? &lists.ratio2 : ratio == 4 ? &lists.ratio4 : nullptr;
  if (!list) return kMerBadEntry;
  const int ch = std::clamp(normal.channels, 1, 3);
  int32_t thresholds[3] = {0, 0, 0};
  float factors[3] = {0, 0, 0};
  int colorBit = normal.bits;
  for (int c = 0; c < ch; ++c) {
    factorOut[c] = -1.0f;
    const int e = lowExposures[c];
    const tagK_MER_FILE_Entry *below = nullptr, *above = nullptr;
    // Finds the last entry at or under e and the first at or over it. On an exact match both are
    // the same entry, the first of any duplicates.
    for (const auto &x : *list) {
      if (x->exposureLow <= e) below = x.get();
      if (x->exposureLow >= e) {
        above = x.get();
        break;
      }
    }
    // There is no extrapolation: an exposure outside the listed range fails, and factorOut keeps
    // -1 for that channel.
    if (!below || !above) return kMerOutside;
    if (below == above || above->exposureLow == below->exposureLow) {
      factors[c] = below->factor[c];
      thresholds[c] = below->threshold[c];
    } else {
      // For e = 150 between entries 100 and 200, t is 0.5; factors 1.9 and 2.1 give 2.0,
      // thresholds 100 and 201 give 150 after truncation.
      const float t = static_cast<float>(e - below->exposureLow) /
                      static_cast<float>(above->exposureLow - below->exposureLow);
      factors[c] = below->factor[c] + (above->factor[c] - below->factor[c]) * t;
      thresholds[c] =
          static_cast<int32_t>(below->threshold[c] + (above->threshold[c] - below->threshold[c]) * t);
    }
    colorBit = below->colorBit > 0 ? below->colorBit : colorBit;
    factorOut[c] = factors[c];
  }
  // Any other mode only reports the interpolated factors and leaves the images alone.
  if (mode != 1) return kIpOk;
  std::vector<std::vector<uint32_t>> tables(ch,
                                            std::vector<uint32_t>(size_t{1} << std::clamp(colorBit, 1, 16)));
  // Each table divides by the channel's factor and rounds up: factor 2 maps 5 to 3. A factor of 0
  // gives an identity table instead of a division by zero.
  for (int c = 0; c < ch; ++c)
    for (size_t v = 0; v < tables[c].size(); ++v)
      tables[c][v] =
          factors[c] != 0.0f ? static_cast<uint32_t>(v / factors[c] + 0.999f) : static_cast<uint32_t>(v);
  return normal.MergeByTables(high, output, tables, thresholds, 1);
}

}  // namespace tavro::drvimg
