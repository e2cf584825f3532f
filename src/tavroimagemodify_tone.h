// The tone operations and the eye-droppers.
//
// Brightness, contrast and saturation work in the HSL model: each pixel goes to hue,
// saturation and lightness, its lightness and saturation pass a piecewise-linear mapping,
// and it comes back (single precision, truncating, so even an identity mapping loses a
// step on some channels). TavroImageModify_HSLLinear holds the mapping and does the pixel
// work; each member only computes its ranges from its amount. The mapping is computed by
// ApplyPreview (which Do calls) and stored; the file forms use what is stored.
//
// The eye-droppers clip each channel at its threshold: the black one sets values below it
// to 0, the white one values above it to full scale. Their file forms always stream; at
// 16 bits the thresholds count 257 times as much, so a 16-bit scan gets the edit its
// 8-bit preview showed.
#pragma once

#include "tavroimagemodify.h"

class TavroImageModify_HSLLinear : public TavroImageModify {
 public:
  void ApplyPreview(wxImage &image) override;
  TavroImageModify *Clone() const override;
  // A new object of the same class: identity mapping, amount 0.
  virtual TavroImageModify_HSLLinear *NewInstance() const = 0;

  // One pixel to hue (degrees), saturation and lightness (0 .. 1) and back.
  static void RgbToHsl8(const uint8_t *rgb, float &h, float &s, float &l);
  static void RgbToHsl16(const uint16_t *rgb, float &h, float &s, float &l);
  static void HslToRgb8(float h, float s, float l, uint8_t *rgb);
  static void HslToRgb16(float h, float s, float l, uint16_t *rgb);
  // The stored mapping over count interleaved RGB pixels, in place.
  void MapPixels8(uint8_t *rgb, size_t count) const;
  void MapPixels16(uint16_t *rgb, size_t count) const;

  float m_fLightInLow = 0;
  float m_fLightInHigh = 1;
  float m_fSatInLow = 0;
  float m_fSatInHigh = 1;
  float m_fLightOutLow = 0;
  float m_fLightOutHigh = 1;
  float m_fSatOutLow = 0;
  float m_fSatOutHigh = 1;
  int m_nValue = 0;

 protected:
  // Sets the ranges from m_nValue (not 0).
  virtual void ComputeMapping() = 0;
  const FileForm *GetFileForm() const override;
  void Kernel8(uint8_t *rgb, size_t count) const override { MapPixels8(rgb, count); }
  void Kernel16(uint16_t *rgb, size_t count) const override { MapPixels16(rgb, count); }
};

class TavroImageModify_Brightness : public TavroImageModify_HSLLinear {
 public:
  TavroImageModify_HSLLinear *NewInstance() const override { return new TavroImageModify_Brightness; }

 protected:
  void ComputeMapping() override;
};

class TavroImageModify_Contrast : public TavroImageModify_HSLLinear {
 public:
  TavroImageModify_HSLLinear *NewInstance() const override { return new TavroImageModify_Contrast; }

 protected:
  void ComputeMapping() override;
};

class TavroImageModify_Saturation : public TavroImageModify_HSLLinear {
 public:
  TavroImageModify_HSLLinear *NewInstance() const override { return new TavroImageModify_Saturation; }

 protected:
  void ComputeMapping() override;
};

// The shared part of the two eye-droppers: three thresholds (0 .. 255), the preview form
// and the always-streamed file forms.
class TavroImageModifyEyeDrop : public TavroImageModify {
 public:
  void ApplyPreview(wxImage &image) override { ApplyKernelToPicture(image); }

  int m_nThresholdR;
  int m_nThresholdG;
  int m_nThresholdB;

 protected:
  explicit TavroImageModifyEyeDrop(int threshold)
      : m_nThresholdR(threshold), m_nThresholdG(threshold), m_nThresholdB(threshold) {}
  const FileForm *GetFileForm() const override;
};

class TavroImageModify_BlackEyeDrop : public TavroImageModifyEyeDrop {
 public:
  TavroImageModify_BlackEyeDrop() : TavroImageModifyEyeDrop(0) {}
  TavroImageModify *Clone() const override;

 protected:
  void Kernel8(uint8_t *rgb, size_t count) const override;
  void Kernel16(uint16_t *rgb, size_t count) const override;
};

class TavroImageModify_WhiteEyeDrop : public TavroImageModifyEyeDrop {
 public:
  TavroImageModify_WhiteEyeDrop() : TavroImageModifyEyeDrop(255) {}
  TavroImageModify *Clone() const override;

 protected:
  void Kernel8(uint8_t *rgb, size_t count) const override;
  void Kernel16(uint16_t *rgb, size_t count) const override;
};
