// STImage: the small in-memory image of the model driver libraries (HX, ZM41QK, ZT71).
// It holds an interleaved buffer of 8- or 16-bit samples with its geometry, a handful of
// pixel operations, and the sharpness measure of the focus scans: in a focus image every
// line is taken at another focus position, and the sharpest line gives the best focus.
//
// The fields are public on purpose: focus routines wrap a buffer of their own by setting
// the geometry and pData, measure, and set pData back to null before the object dies.
#pragma once

#include <cstdint>

// Result record of STImage::Sharpness. Area mode fills the counts and the area, line
// mode fills LineValue.
struct FocusInfo {
  FocusInfo();

  int32_t nEdgeCount;    // edge pixels counted (capped, at least 1)
  int32_t nValue;        // the area's sharpness value
  int32_t nCentreCount;  // edge pixels inside the centre window
  int32_t nOuterCount;   // edge pixels outside it
  int32_t nX, nY, nW, nH;
  int32_t nLargestStep;
  int32_t nSmallestStep;  // 255 when there was none
  int32_t nCutCount;      // edge count minus the pixels taken from whole groups
  int32_t LineValue[1000];
};

class STImage {
 public:
  // Refusals of Sharpness.
  static constexpr int32_t kBadDepth = -200;
  static constexpr int32_t kNoBuffer = -201;
  static constexpr int32_t kTooManyLines = -202;
  static constexpr int32_t kMaxLines = 1000;

  enum SharpnessMode : int32_t { kLineMode = 0, kAreaMode = 1 };

  STImage();
  STImage(const STImage &other);
  STImage &operator=(const STImage &) = delete;
  virtual ~STImage();

  // Sets the geometry and allocates a buffer of the computed size; unchanged geometry
  // keeps buffer and contents.
  bool Create(int32_t width, int32_t height, int32_t bits, int32_t channels);
  // The target takes this geometry and a copy of the pixels.
  void CopyTo(STImage &target) const;
  // In place: keeps columns x1..x2 and lines y1..y2 (inclusive); the buffer keeps its size.
  bool Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  bool CropRatio(float fx1, float fy1, float fx2, float fy2);
  void To8Bit();
  void ToGray();
  void Threshold(int32_t level);
  // Ten times the standard deviation of an 8-bit area read as one byte per pixel.
  int32_t RegionDeviation(int32_t x, int32_t y, int32_t w, int32_t h, int32_t *mean = nullptr) const;
  // A hundred times the standard deviation of a block of bytes, lines nWidth bytes apart.
  int32_t BlockDeviation(const uint8_t *p, int32_t cols, int32_t rows) const;
  // Integer square root rounded to the nearest integer.
  static int32_t ISqrt(int32_t n);
  bool FromYUV422(int32_t width, int32_t height, const uint8_t *source);
  // Line mode: index of the sharpest line or -1. Area mode: the area's value.
  int32_t Sharpness(int32_t x, int32_t y, int32_t w, int32_t h, int32_t mode, FocusInfo *info = nullptr);

  // Size in bytes that the geometry asks for.
  int64_t BufferSize() const;

  char szName[128];
  char szDescription[128];
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  int32_t nBits = 0;
  int32_t nChannels = 0;
  uint8_t *pData = nullptr;
  int32_t nTag = 0;      // copied by the copy constructor
  uint8_t bTagFlag = 0;  // copied by the copy constructor
  int32_t nInfo[8];      // descriptive block, zeroed by every constructor
  int32_t nTag2 = 0;     // copied by the copy constructor

 private:
  void FreeBuffer();
  int32_t LineSharpness(const uint8_t *region, int32_t w, int32_t h, FocusInfo *info);
  int32_t AreaSharpness(const uint8_t *region, int32_t x, int32_t y, int32_t w, int32_t h, FocusInfo *info);
};
