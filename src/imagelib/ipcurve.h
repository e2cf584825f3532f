// The tone curve of the curve tools: control points through which one Lagrange polynomial
// is laid, turned into a lookup table (256 or 65536 entries) and applied to interleaved
// RGB pixel buffers or raw image files. The curve maps the square of its x range
// [x_first, x_last] onto the sample range; callers place points in their own coordinates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct IP_CurvePos {
  double x;
  double y;
};

class IP_Curve {
 public:
  IP_Curve() = default;
  virtual ~IP_Curve() = default;

  // Inserts p in ascending x; a point with the same x replaces that point's y.
  void AddPoint(IP_CurvePos p);
  // The Lagrange polynomial through all points at x; 0 with fewer than two points.
  double GetValue(double x) const;
  // The curve on the sample range, clamped and truncated; 0 with fewer than two points.
  int Map8(uint8_t v) const;
  int Map16(uint16_t v) const;

  // Channel 0, 1 or 2 maps red, green or blue alone; 3 maps all three. False (and nothing
  // changed) for a curve without points or another channel value.
  bool ApplyToBuffer8(int width, int height, uint8_t *data, int channel) const;
  bool ApplyToBuffer16(int width, int height, uint16_t *data, int channel) const;

  // The same on a raw file (narrow path) of that geometry. The mapped image goes to a
  // temporary file beside it that replaces it once completely written; false, with the
  // file unchanged, when the file is missing or shorter than the geometry or the result
  // cannot be written.
  bool ApplyToRawFile8(int width, int height, const char *path, int channel) const;
  bool ApplyToRawFile16(int width, int height, const char *path, int channel) const;

  const std::vector<IP_CurvePos> &Points() const { return m_Points; }
  // Removes every point.
  void Clear() { m_Points.clear(); }
  // Moves the point at index (in x order) to p; the caller keeps the x order.
  void SetPoint(size_t index, IP_CurvePos p) {
    if (index < m_Points.size()) m_Points[index] = p;
  }

 private:
  std::vector<IP_CurvePos> m_Points;  // strictly ascending x
};
