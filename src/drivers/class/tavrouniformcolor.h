// TavroUniformColor: edge-keeping smoothing of grain and colour noise in 8- or 16-bit
// interleaved images. Each sample becomes the mean of the samples of its channel in a
// window around it whose level lies within a tolerance band of its own; window size and
// tolerance depend on the channel and the level. Isolated samples take an edge-directed
// average of their neighbours instead. Strips of one image are processed in order; the
// object carries the last lines of each strip into the next.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro::drvimg {

class TavroUniformColor {
 public:
  static constexpr int kBands = 6;
  static constexpr int kCarryLines = 6;

  TavroUniformColor();
  virtual ~TavroUniformColor();
  TavroUniformColor(const TavroUniformColor &) = delete;
  TavroUniformColor &operator=(const TavroUniformColor &) = delete;

  // Loads the presets of the three channels (0 to 4; other values give the fallback
  // preset) and builds the ranges with mode presetR and the strength (1 to 200 %).
  bool LoadPreset(int presetR, int presetG, int presetB, int strength);
  // Filters one strip of `lines` lines in place; channels is the sample stride, of which
  // the first three are filtered; bits above 8 select 16-bit samples. A strip of fewer
  // than six lines is left as it is. Returns 1.
  int Process(int width, int lines, void *data, int channels, int bits);

  struct Channel {
    uint8_t bandStart[kBands];
    uint8_t bandEnd[kBands];
    int32_t deviation[kBands];
    int32_t lowerDeviation[kBands];
    int32_t window[kBands];
    int32_t levelWindow[256];
    uint8_t rangeLow[256];
    uint8_t rangeHigh[256];
  };
  const Channel &ChannelTables(int c) const { return m_channel[c]; }

 private:
  void LoadBands(int channel, const int ends[kBands], const int deviations[kBands],
                 const int windows[kBands]);
  void BuildRanges(int mode, int strength);
  template <typename T>
  int Filter(int width, int lines, T *data, int channels, std::vector<T> &carry);

  Channel m_channel[3];
  std::vector<uint8_t> m_carry8;
  std::vector<uint16_t> m_carry16;
  // Working planes of a strip, kept between strips of one image.
  std::vector<uint8_t> m_levels, m_values8, m_out8;
  std::vector<uint16_t> m_values16, m_out16;
  bool m_firstStrip = false;
};

}  // namespace tavro::drvimg
