// IP_Curve: a tone curve given by control points. It evaluates the polynomial through all
// points, turns it into 8- or 16-bit lookup tables and applies them to interleaved RGB
// data in memory or to a raw image file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tavro::drvimg {

struct IP_CurvePos {
  double x = 0;
  double y = 0;
};

class IP_Curve {
 public:
  IP_Curve() = default;
  virtual ~IP_Curve() = default;

  // Inserts in x order; a point of the same x has its y replaced.
  void AddPoint(const IP_CurvePos &point);
  const std::vector<IP_CurvePos> &Points() const { return m_points; }

  // The Lagrange polynomial through all points; 0.0 with fewer than two points.
  double GetValue(double x) const;
  // The curve on the unit square spanned by the first and last point's x.
  double GetValueNormalized(double t) const;
  uint8_t GetValue8(uint8_t v) const;
  uint16_t GetValue16(uint16_t v) const;

  // False when the curve has no point.
  bool BuildTable8(uint8_t table[256]) const;
  bool BuildTable16(uint16_t *table) const;  // 65536 entries

  // channel 3 maps all three samples of every pixel, 0, 1 or 2 only that sample.
  bool ApplyToBuffer8(int width, int height, uint8_t *data, int channel) const;
  bool ApplyToBuffer16(int width, int height, uint16_t *data, int channel) const;
  // The same on a raw file. The result is written to a temporary file beside it that
  // replaces it once completely written; a missing or short file gives false and stays
  // as it was.
  bool ApplyToRawFile8(int width, int height, const std::filesystem::path &path, int channel) const;
  bool ApplyToRawFile16(int width, int height, const std::filesystem::path &path, int channel) const;

 private:
  std::vector<IP_CurvePos> m_points;
};

}  // namespace tavro::drvimg
