// The noise filters of the pipeline's raw steps.
//
// MedianDespeckle replaces isolated outlier samples (dust specks, hot pixels): a sample
// outside the band of ranks around its c x c window's median (same channel) takes the mean
// of the row or column whose neighbours agree better, or the mean of itself and the median.
//
// TavroUniformColor smooths each channel by averaging, around every sample, the neighbours
// whose level lies in a tolerance range of that sample's level; range and window depend on
// which of six level bands the sample is in. It works on strips of lines and keeps the
// last six unfiltered lines of a strip, so that windows reach across strip borders.
#pragma once

#include <cstdint>
#include <vector>

// The image a MedianDespeckle works on (interleaved samples, as a raw image in memory).
struct MedianDespeckleImage {
  int iWidth = 0;
  int iHeight = 0;
  int iChannels = 3;
  int iBits = 8;                      // 8 or 16
  const uint8_t *pData8 = nullptr;    // read when iBits is 8
  const uint16_t *pData16 = nullptr;  // read when iBits is 16
};

class MedianDespeckle {
 public:
  // Describes the input and the window size c (odd, at least 3); derives the ranks.
  void Init(const MedianDespeckleImage &image, int c);
  // Filters the image into a new buffer of the input's size that the caller takes over
  // (release it with std::free): *pOut8 for 8-bit images, *pOut16 for 16-bit ones; the
  // other stays null. Returns 1, or 0 when the input was not described or no memory.
  int Run(uint8_t **pOut8, uint16_t **pOut16);

  int LowRank() const { return m_iRank[0]; }
  int MedianRank() const { return m_iRank[1]; }
  int HighRank() const { return m_iRank[2]; }

  // The window of one worker: c columns of c samples kept as a ring, with its coarse
  // (16 buckets) and fine (256 bins) histograms.
  struct Window {
    std::vector<int> ring;  // column-major, c x c
    int oldest = 0;
    uint32_t coarse[16];
    uint32_t fine[256];
  };
  // Levels of ranks low, median, high of the window (for 16-bit images the lower edge of
  // the 256-wide bin, bin << 8).
  void FindLevels(const Window &w, int levels[3]) const;
  // The filtered value of centre sample a of the window centred on sample index centre
  // (rows of `stride` samples, neighbours `step` samples apart).
  template <typename T>
  T ApplyAt(const T *src, long centre, long stride, int step, const int levels[3]) const;

  // With a window of 5 the levels come from a selection network over the sorted columns
  // of the window, for a vector of neighbouring samples at once (the same order statistics
  // the histograms give). False runs every window size through the histograms.
  void SetRankNetwork(bool on) { m_bRankNetwork = on; }

 private:
  template <typename T>
  void FilterRows(const T *src, T *dst, int y0, int y1) const;
  bool NetworkApplies() const;

  MedianDespeckleImage m_Image;
  int m_iWindow = 0;
  int m_iHalf = 0;
  int m_iRank[3] = {0, 0, 0};
  bool m_bRankNetwork = true;
};

class TavroUniformColor {
 public:
  static constexpr int kBands = 6;
  static constexpr int kHistoryLines = 6;

  // A band set: per channel six bands tiling 0..255 with their tolerances and windows.
  struct BandSet {
    uint8_t low[3][kBands];
    uint8_t high[3][kBands];
    int upper[3][kBands];
    int lower[3][kBands];
    int window[3][kBands];
  };
  static const BandSet kDefaultSet;
  static const BandSet kAlternateSet;

  TavroUniformColor();
  virtual ~TavroUniformColor() = default;

  // Default set, distance table, range mode 0 at strength 100; no history.
  void Init();
  // Alternate set, range mode 4 at strength (clamped to 1..200).
  void InitAlternate(int strength);
  // Filters a strip of n lines in place; width and bits come from the raw steps' geometry
  // (IPCore().imageWidth, imageBits). A strip of fewer than six lines is left unchanged.
  bool Process(int n, void *strip);

  // Per channel and level (the high byte at 16 bits): the similar range and the window.
  uint8_t RangeLow(int channel, int level) const { return m_RangeLow[channel][level]; }
  uint8_t RangeHigh(int channel, int level) const { return m_RangeHigh[channel][level]; }
  int WindowSize(int channel, int level) const { return m_Window[channel][level]; }
  int UpperTolerance(int channel, int level) const { return m_TolUp[channel][level]; }
  int LowerTolerance(int channel, int level) const { return m_TolDown[channel][level]; }
  double Distance(int i, int j) const { return m_Distance[i][j]; }
  bool HasHistory() const { return m_bHistory; }

 private:
  void Derive(const BandSet &set, int mode, int strength);
  template <typename T>
  void Filter(int n, T *strip);

  BandSet m_Set;
  uint8_t m_RangeLow[3][256];
  uint8_t m_RangeHigh[3][256];
  int m_Window[3][256];
  int m_TolUp[3][256];
  int m_TolDown[3][256];
  double m_Distance[9][9];
  std::vector<uint8_t> m_History8;
  std::vector<uint16_t> m_History16;
  bool m_bHistory = false;
  int m_iHistoryWidth = 0;
};
