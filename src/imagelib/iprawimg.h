// The image record of the program image library. Every image the program scans or
// processes passes through raw image files: headerless, interleaved samples, rows top to
// bottom, red-green-blue, one byte per sample at 8 bits and an unsigned 16-bit
// little-endian word at 16 bits; the infrared channel lives in a file of its own. In memory
// such an image is one CIP_RawImg, laid out exactly like its raw file, together with the
// statistics that the measurement operations leave in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "iputil.h"

// Status codes of the library's operations.
enum : int {
  IP_OK = 0,
  IP_ERR_TIFF_CREATE = 601,    // the TIFF file cannot be created
  IP_ERR_TIFF_WRITE = 602,     // a row of the TIFF file could not be written
  IP_ERR_NO_MEMORY = 603,      // out of memory
  IP_ERR_GREY_CHANNELS = 605,  // conversion to grey needs a one- or three-channel image
  IP_ERR_NO_SOURCE = 607,      // no source image or source without pixels
  IP_ERR_NEED_RGB = 608,       // the operation needs three channels of 8 or more bits
};

// The program's large work buffers, named so that the library never frees them: a
// release compares a pointer with entries 0 to 3 and only clears the field on a match.
struct SharedBufferEntry {
  void *pBuffer;
  size_t dwSize;
  int bInUse;
};
constexpr int kSharedBufferCount = 5;
extern SharedBufferEntry SharedBufferTable[kSharedBufferCount];

// True when p is one of the shared work buffers that the library must not free.
bool IPIsSharedBuffer(const void *p);
// Frees *p unless it is a shared work buffer; always sets *p to null.
void IPReleaseBuffer(void **p);
template <typename T>
void IPRelease(T *&p) {
  void *raw = p;
  IPReleaseBuffer(&raw);
  p = nullptr;
}

// A rectangle of pixels: columns x0 .. x1 - 1, rows y0 .. y1 - 1.
struct IPRegion {
  int x0, y0, x1, y1;
  long long Area() const { return (x1 > x0 && y1 > y0) ? static_cast<long long>(x1 - x0) * (y1 - y0) : 0; }
};

// Levels of an automatic level analysis; four entries each: red, green, blue, all.
struct BalanceLevels {
  int iBits;
  uint16_t wHighlightIn[4];
  uint16_t wHighlightOut[4];
  uint16_t wMidtoneIn[4];
  uint16_t wMidtoneOut[4];
  uint16_t wShadowIn[4];
  uint16_t wShadowOut[4];
};

// Counters of the colour statistics pass: 360 by hue, 101 by saturation, 101 by value.
constexpr int kColourStatsHue = 0;
constexpr int kColourStatsSaturation = 360;
constexpr int kColourStatsValue = 461;
constexpr int kColourStatsCount = 562;

struct MultiExpoParams;

class CIP_RawImg {
 public:
  CIP_RawImg();
  CIP_RawImg(const CIP_RawImg &) = delete;
  CIP_RawImg &operator=(const CIP_RawImg &) = delete;
  virtual ~CIP_RawImg();

  int Allocate(IPString name, int bits, int channels, int width, int height, int dpi);
  int CopyFrom(const CIP_RawImg *source);
  int ConvertToGrey(const CIP_RawImg *source);
  int ShiftHueSaturation(float hueShiftDegrees, float saturationFactor, float valueFactor);
  int SaveTiff(IPString path);
  // 0 everything, 2 per-channel histogram, 3 brightness histogram, 4 colour statistics,
  // 5 level table; other values free nothing.
  void Release(int what);

  // Size in bytes of a pixel buffer of the given geometry; 0 when it does not fit 32 bits.
  static uint32_t DataSizeFor(int bits, int channels, int width, int height);

  // Histograms, statistics and level tables. They read the pixels and never change them.
  int ComputeHistogram(const float *thresholds, int type, float colourLimit, float clip, IPRegion region);
  int ComputeLumaHistogram(float threshold, IPRegion region, uint8_t useLuma, float clip);
  int ComputeSampledHistogram(float percent, uint8_t invert, const IPRegion *region, int *low, int *high,
                              float clip);
  int FindTopLevels(int out[3], int mode, const IPRegion *region);
  int ComputeColourStats(IPRegion region, int invert, int mode, float threshold, float minShare);
  int ComputeAutoLevels(float shadowClip, float highClip, float extension, float contrastLimit,
                        BalanceLevels *levels, IPRegion region);
  int MeasureBrightnessRange(int mode, IPRegion region, float out[3]);
  int MeasureColourWindow(int mode, float *share, float valueTarget, float valueTolerance, float hueTarget,
                          float hueTolerance, IPRegion region, float maxSaturation);
  int BuildEqualizeTable(IPRegion region);

  // The multi-exposure merge of this (normal) exposure with the low and high ones into
  // output (ipmultiexpo.cpp): lines in parallel bands. 0, or 603 without pixel buffers.
  int MergeExposures(const CIP_RawImg *low, const CIP_RawImg *high, CIP_RawImg *output,
                     const MultiExpoParams *params) const;

  IPRegion WholeImage() const { return IPRegion{0, 0, iWidth, iHeight}; }
  // Sample c of pixel (x, y): a byte at 8 bits or less, a 16-bit word otherwise.
  unsigned Sample(int x, int y, int c) const;

  IPString strFileName;
  uint8_t *pImageData = nullptr;
  int bTwoSample = 0;
  uint32_t dwDataSize = 0;
  uint32_t *pChannelHist = nullptr;
  uint32_t *pLumaHist = nullptr;
  uint32_t *pLevelTable = nullptr;
  uint32_t *pColourStats = nullptr;
  float fMean[3] = {0.0f, 0.0f, 0.0f};
  float fMeanAll = 0.0f;
  float fColourStat[3] = {0.0f, 0.0f, 0.0f};
  int iBits = 0;
  int iChannels = 0;
  int iHeight = 0;
  int iWidth = 0;
  int bBGR = 0;
  uint32_t dwAboveCount[3] = {0, 0, 0};
  uint32_t dwArea = 0;
  uint8_t bColourFlag = 0;
  int iDpi = 0;
  uint32_t dwCounted[3] = {0, 0, 0};
  int iClipLevel = 0;
  int iLevelMarker[2] = {-1, -1};
  float fReserved[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};

 private:
  int ReplaceCounters(uint32_t **field, size_t count);
};

// Equalisation tables that map brightness image a and single-channel image b onto each
// other (K entries each, stored as their level tables).
int BuildMatchTables(CIP_RawImg *a, CIP_RawImg *b, IPRegion region);

// Kept by the retinex tone mapping for its duration.
class CEstimateTime {
 public:
  CEstimateTime() = default;
  virtual ~CEstimateTime() = default;
  int m_iCount0 = 0;
  int m_iCount1 = 0;
};
