// CIP_RawImg: the in-memory image of the driver image library. It holds one headerless
// raster of interleaved samples with its geometry, the statistics that the measuring
// operations fill, and the colour filter those operations honour. The scan engine may
// also fill the geometry and lend its own pixel buffer as `data` (and null it again
// before the image is destroyed).
//
// The main program's image library has a class of the same name; this one lives in
// tavro::drvimg so that the two never meet in one process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "ip_colorspace.h"

namespace tavro::drvimg {

// Status codes of the driver image library.
enum : int {
  kIpOk = 0,
  kIpFileNotReadable = 601,
  kIpShortRead = 602,
  kIpNoMemory = 603,
  kIpFileNotWritable = 604,
  kIpUnsupported = 605,
  kIpScratchMissing = 802,
  kIpInputRefused = 803,
  kIpPeakSearchBounds = 1001,
  kIpNoPeak = 1002,
};

// Left, top, right (exclusive), bottom (exclusive), in pixels.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Number of counters in hsbHistogram: 360 hues, 101 saturation and 101 brightness percents.
constexpr int kHsbHistogramSize = 562;
constexpr int kHsbSaturationBase = 360;
constexpr int kHsbBrightnessBase = 461;

struct MergeParams;
struct CropParams;
struct LevelGroups;
struct BalanceParams;
struct DefectParams;
struct BlockLayout;

class CIP_RawImg {
 public:
  CIP_RawImg();
  virtual ~CIP_RawImg();
  CIP_RawImg(const CIP_RawImg &) = delete;
  CIP_RawImg &operator=(const CIP_RawImg &) = delete;

  // Release selectors.
  enum {
    kReleaseAll = 0,
    kReleaseData = 1,
    kReleaseHistogram = 2,
    kReleaseGray = 3,
    kReleaseHsb = 4,
    kReleaseEqualize = 5
  };
  int Release(int selector);

  // Colour filter of the statistics. The hue range is cleared by every histogram.
  int SetHueRange(int low, int high);
  int ResetHueRange();
  int SetSaturationRange(float low, float high);
  int ResetSaturationRange();
  int SetHueWeight(float centre, float halfWidth, float gain);
  int ResetHueWeight();

  int Create(const std::filesystem::path &fileName, int bits, int channels, int width, int height);
  int CopyFrom(const CIP_RawImg &source);
  int ToGray(const CIP_RawImg &source);

  int LoadRaw(const std::filesystem::path &fileName, int bits, int channels, int width, int height);
  int LoadRawYUV(const std::filesystem::path &fileName, int bits, int packing, int width, int height);
  int SaveRaw(const std::filesystem::path &fileName) const;
  int LoadBmp(const std::filesystem::path &fileName);

  // Layout conversions; the output is named after this image with the extension ".RAW".
  int YUV422ToRGB(CIP_RawImg &out) const;
  int RGBToYUV422(CIP_RawImg &out) const;
  // Expands a one-channel 8-bit colour mosaic (cells of R G / G B, top-left first) to
  // three channels, every pixel of a cell taking the cell's red, upper green and blue.
  int MosaicToRGB(CIP_RawImg &out) const;

  // Statistics (cip_rawimg_stats.cpp). Each histogram clears the hue range when it ends.
  // A rectangle reaching outside the image is cut to it. Depths other than 8 and 16 bits
  // give 605.
  int ComputeHistogram(const Rect &rect, int useFilter, const float *thresholds, const int *limits, int mode);
  int ComputeGrayHistogram(const Rect &rect, int useFilter, float threshold, int luma);
  int ComputeHSBHistogram(const Rect &rect, int mode, int brightnessTest, float brightnessPercent,
                          float minPercent);
  int ComputeEqualizeMap(const Rect &rect, int gray);
  int HistogramBand(int top, int rows, int useFilter, const float *thresholds, const int *limits, int mode);
  int GrayHistogramBand(int top, int rows, int useFilter, float threshold, int luma);
  int HSBHistogramBand(int top, int rows, int mode, int brightnessTest, float brightnessPercent,
                       float minPercent);
  int MeasureBrightnessRange(int mode, const Rect &rect, HSB *out);
  int MeasureColourWindowMean(int mode, const Rect &rect, float *fraction, float maxSaturation,
                              float brightnessCentre, float brightnessTolerance, float hueCentre,
                              float hueTolerance);
  int MeasureBrightnessEnds(int mode, const Rect &rect, float darkFraction, float brightFraction, HSB *out);
  int FindLevelRuns(const Rect &rect, int mode, float countPercent, float runPercent, int *levels);

  // Automatic crop (ip_crop.cpp): 1 for crop mode 3, 2 for fewer than three channels,
  // else the border search's result (0, or 3 when the minimum size is not smaller than
  // the image).
  int AutoCropDispatch(CropParams &params);
  int FindCropRect(CropParams &params);

  // Level and balance analysis (ip_balance.cpp).
  int FindClipLevels(const Rect &rect, float shadowClip, float highlightClip, float extend, float contrast,
                     LevelGroups *levels);
  int AnalyseRGBBalance(BalanceParams &params, int reserved);
  int ClassifyChannelBalance(float weakRatio, float closeRatio, float marginPercent, int out[6]);
  void StretchLevels(int bits, int count, float *values, const LevelGroups *levels) const;

  // Infrared defect analysis (ip_defect.cpp). DetectKodachrome and FindValidArea run on
  // the infrared image; the others on the colour image.
  int DetectKodachrome(const Rect &rect, DefectParams &p);
  int MeasureDefectRanges(CIP_RawImg &infrared, const Rect &rect, DefectParams &p);
  int FindValidArea(const Rect &search, Rect &area, const Rect &margins, float rangePercent);
  // marksOut, when given, receives the mark image of the detection (0 = defect).
  int DetectInfraredDefects(CIP_RawImg &infrared, CIP_RawImg &output, DefectParams &p,
                            CIP_RawImg *marksOut = nullptr);
  int MarkDefectsInTile(CIP_RawImg &infrared, CIP_RawImg &marks, const Rect &tile, DefectParams &p,
                        float factor);

  // Multi-exposure job module (ip_multiexpo.cpp).
  int WriteBlockFile(const BlockLayout &layout, const float *factors) const;
  int MeasureBlocks(BlockLayout &layout);
  int MeasureLevelRatio(const CIP_RawImg &other, const int32_t *target, float *result) const;
  int MergeScaled(const CIP_RawImg &other, CIP_RawImg &output, const uint32_t *thresholds,
                  const float *factors) const;
  int MergeByTables(const CIP_RawImg &high, CIP_RawImg &output,
                    const std::vector<std::vector<uint32_t>> &tables, const int32_t *thresholds,
                    int mode) const;

  // Exposure merge (ip_merge.cpp); called on the normal exposure.
  int ComputeMergeParams(const CIP_RawImg &low, const CIP_RawImg &high, const CIP_RawImg &output,
                         MergeParams &params) const;
  int MergeExposures(const CIP_RawImg &low, const CIP_RawImg &high, CIP_RawImg &output,
                     MergeParams &params) const;
  int MergeExposuresFwd(const CIP_RawImg &low, const CIP_RawImg &high, CIP_RawImg &output,
                        MergeParams &params) const;

  // Pixel access shared by the operations. Sample i counts samples from the start of data.
  uint32_t Sample(size_t i) const;
  // The colour samples of a pixel as R, G, B, honouring bgrFlag; a one-channel image
  // gives its sample three times.
  void ReadRGB(size_t pixel, float rgb[3]) const;
  // 1 for 8-bit, 2 for 16-bit samples, 0 for any other depth.
  int SampleBytes() const;
  // Bytes a raster of this geometry needs, or -1 when it cannot be held.
  static int64_t RasterBytes(int bits, int channels, int width, int height);

  std::filesystem::path name;
  uint8_t *data = nullptr;
  uint32_t dataSize = 0;
  int32_t *histogram = nullptr;      // channels x 2^bits, channel-major
  int32_t *grayHistogram = nullptr;  // 2^bits
  int32_t *equalizeMap = nullptr;    // channels x 2^bits
  int32_t *hsbHistogram = nullptr;   // kHsbHistogramSize
  float channelMean[3] = {0, 0, 0};
  float grayMean = 0;
  float hsbMean[3] = {0, 0, 0};
  int32_t bits = 0;
  int32_t channels = 0;
  int32_t height = 0;
  int32_t totalHeight = 0;
  int32_t width = 0;
  int32_t bgrFlag = 0;  // three channels: 1 = B, G, R; two channels: packing (0 = U Y V Y)
  int32_t reserved = 0;
  int32_t thresholdCount[3] = {0, 0, 0};
  int32_t pixelCount = 0;
  int32_t hsbFlag = 0;
  int32_t hueLow = -1;
  int32_t hueHigh = -1;
  float satLow = -1.0f;
  float satHigh = -1.0f;
  float hueCentre = -1.0f;
  float hueHalfWidth = -1.0f;
  float satGain = -1.0f;

 private:
  int AllocateData();
  int CheckConversionSource(int wantChannels) const;
  std::filesystem::path ConvertedName() const;
};

// The pixel access is inline: every statistics and merge loop reads through it.
inline uint32_t CIP_RawImg::Sample(size_t i) const {
  if (bits == 8) return data[i];
  return static_cast<uint32_t>(data[2 * i]) | (static_cast<uint32_t>(data[2 * i + 1]) << 8);
}

inline void CIP_RawImg::ReadRGB(size_t pixel, float rgb[3]) const {
  const size_t base = pixel * static_cast<size_t>(channels);
  if (channels < 3) {
    rgb[0] = rgb[1] = rgb[2] = static_cast<float>(Sample(base));
    return;
  }
  const float s0 = static_cast<float>(Sample(base));
  const float s1 = static_cast<float>(Sample(base + 1));
  const float s2 = static_cast<float>(Sample(base + 2));
  rgb[0] = bgrFlag == 1 ? s2 : s0;
  rgb[1] = s1;
  rgb[2] = bgrFlag == 1 ? s0 : s2;
}

}  // namespace tavro::drvimg
