// The curve and levels operations.
//
// TavroImageModify_Curve: four tone curves (all channels, red, green, blue); a curve takes
// part only with three or more points (its two end points alone change nothing), in the
// order master, red, green, blue. The file forms are the curves' own file passes.
//
// TavroImageModify_Histogram: levels for all channels (index 0) and for red, green and
// blue (1, 2, 3), the master stage first. A stage is a shift, not a stretch:
//   m = ((white - mid) / (white - black) - 0.5) x 2   (0 when black equals white)
//   t = (v - black) + (1 - white) + m,  out = (t x (outHigh - outLow) + outLow) x D
// truncated and limited to 0 .. D. The kernels apply per-channel tables of both stages
// built once per call.
#pragma once

#include <vector>

#include "ipcurve.h"
#include "tavroimagemodify.h"

class TavroImageModify_Curve : public TavroImageModify {
 public:
  void ApplyToFile8(int *width, int *height, const wxString &path, int *progress) override;
  void ApplyToFile16(int *width, int *height, const wxString &path, int *progress) override;
  void ApplyPreview(wxImage &image) override;
  TavroImageModify *Clone() const override;

  IP_Curve m_curveMaster;  // channel 3
  IP_Curve m_curveRed;     // channel 0
  IP_Curve m_curveGreen;   // channel 1
  IP_Curve m_curveBlue;    // channel 2

 private:
  template <typename F>
  void ForEachTakingPart(F f) const;
};

class TavroImageModify_Histogram : public TavroImageModify {
 public:
  TavroImageModify_Histogram() { Reset(); }
  void ApplyToFile8(int *width, int *height, const wxString &path, int *progress) override;
  void ApplyToFile16(int *width, int *height, const wxString &path, int *progress) override;
  void ApplyPreview(wxImage &image) override;
  TavroImageModify *Clone() const override;
  // The neutral values at all four indices.
  void Reset();
  // One stage (index k) on one sample of full scale top (255 or 65535).
  int Stage(int k, int sample, int top) const;

  float m_fOutLow[4];
  float m_fOutHigh[4];
  float m_fInLow[4];
  float m_fMid[4];
  float m_fInHigh[4];

 protected:
  const FileForm *GetFileForm() const override;
  void Kernel8(uint8_t *rgb, size_t count) const override;
  void Kernel16(uint16_t *rgb, size_t count) const override;

 private:
  void BuildTables(int bits);
  std::vector<uint16_t> m_table[3];  // both stages, per channel
};
