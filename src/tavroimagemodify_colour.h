// The colour operations.
//
// Colour balance (CyanRed, MagentaGreen, YellowBlue): one channel times 1 + x and the
// other two times 1 - x, x = m_nValue x 0.005 (m_nValue -200 .. 200), each product
// truncated and limited to full scale. The kernels apply two tables built once per call.
//
// TavroImageModify_Color blends the pixels of one tone range (by their luma, strict
// limits; highlights are everything above 0.25) toward a target colour by an amount. The
// eight presets only set a target, amount step x 0.05 and the midtones; their Clone is a
// plain TavroImageModify_Color.
#pragma once

#include <vector>

#include "tavroimagemodify.h"

class TavroImageModifyBalance : public TavroImageModify {
 public:
  void ApplyToFile8(int *width, int *height, const wxString &path, int *progress) override;
  void ApplyToFile16(int *width, int *height, const wxString &path, int *progress) override;
  void ApplyPreview(wxImage &image) override;

  int m_nValue = 0;

 protected:
  // raised: the channel (0 red, 1 green, 2 blue) multiplied by 1 + x.
  TavroImageModifyBalance(int value, int raised) : m_nValue(value), m_nRaised(raised) {}
  void Kernel8(uint8_t *rgb, size_t count) const override;
  void Kernel16(uint16_t *rgb, size_t count) const override;

 private:
  void BuildTables(int bits);
  int m_nRaised;
  // The products of every sample value, by the raised and the lowered factor.
  std::vector<uint16_t> m_up, m_down;
};

class TavroImageModify_CyanRed : public TavroImageModifyBalance {
 public:
  explicit TavroImageModify_CyanRed(int value = 0) : TavroImageModifyBalance(value, 0) {}
  TavroImageModify *Clone() const override { return new TavroImageModify_CyanRed(m_nValue); }

 protected:
  const FileForm *GetFileForm() const override;
};

class TavroImageModify_MagentaGreen : public TavroImageModifyBalance {
 public:
  explicit TavroImageModify_MagentaGreen(int value = 0) : TavroImageModifyBalance(value, 1) {}
  TavroImageModify *Clone() const override { return new TavroImageModify_MagentaGreen(m_nValue); }

 protected:
  const FileForm *GetFileForm() const override;
};

class TavroImageModify_YellowBlue : public TavroImageModifyBalance {
 public:
  explicit TavroImageModify_YellowBlue(int value = 0) : TavroImageModifyBalance(value, 2) {}
  TavroImageModify *Clone() const override { return new TavroImageModify_YellowBlue(m_nValue); }

 protected:
  const FileForm *GetFileForm() const override;
};

enum { ToneShadows = 0, ToneMidtones = 1, ToneHighlights = 2 };

class TavroImageModify_Color : public TavroImageModify {
 public:
  TavroImageModify_Color() = default;
  TavroImageModify_Color(float r, float g, float b, float amount, int toneRange)
      : m_fTargetR(r), m_fTargetG(g), m_fTargetB(b), m_fAmount(amount), m_nToneRange(toneRange) {}
  // The frame-level defaults.
  void Do(TavroImage *image) override;
  void Undo(TavroImage *image) override;
  void ApplyPreview(wxImage &image) override { ApplyKernelToPicture(image); }
  TavroImageModify *Clone() const override;

  float m_fTargetR = 0, m_fTargetG = 0, m_fTargetB = 0;
  float m_fAmount = 0;
  int m_nToneRange = ToneMidtones;

 protected:
  const FileForm *GetFileForm() const override;
  void Kernel8(uint8_t *rgb, size_t count) const override;
  void Kernel16(uint16_t *rgb, size_t count) const override;
};

// The presets of the variations page: step x 0.05 toward their colour, midtones.
#define TAVRO_COLOR_PRESET(name, r, g, b)                                                    \
  class name : public TavroImageModify_Color {                                               \
   public:                                                                                   \
    explicit name(int step)                                                                  \
        : TavroImageModify_Color(r, g, b, static_cast<float>(step * 0.05f), ToneMidtones) {} \
  };
TAVRO_COLOR_PRESET(TavroImageModify_MoreRed, 1, 0, 0)
TAVRO_COLOR_PRESET(TavroImageModify_MoreGreen, 0, 1, 0)
TAVRO_COLOR_PRESET(TavroImageModify_MoreBlue, 0, 0, 1)
TAVRO_COLOR_PRESET(TavroImageModify_MoreCyan, 0, 1, 1)
TAVRO_COLOR_PRESET(TavroImageModify_MoreMagenta, 1, 0, 1)
TAVRO_COLOR_PRESET(TavroImageModify_MoreYellow, 1, 1, 0)
TAVRO_COLOR_PRESET(TavroImageModify_MoreLighter, 1, 1, 1)
TAVRO_COLOR_PRESET(TavroImageModify_MoreDarker, 0, 0, 0)
#undef TAVRO_COLOR_PRESET
