// Automatic colour: a second, finer colour correction after the automatic RGB balance.
// The newer models run the second-generation level analysis once more on yellowed or too
// saturated film; the older ones look for near-grey pixels of the middle brightness and
// shift each channel's midtone so that their average comes out grey (AutoColorLevels).
// Every path ends in the shared level tail.
#include <algorithm>
#include <cmath>
#include <memory>

#include "ipimageprocess.h"

namespace {

// Index 3 holds the levels for the three channels together, 0 to 2 those of the single channels.
// Input equals output at shadow, midtone and highlight, so the tones stay as they are. For 8 bits
// the points are 0, 127 and 255, for 16 bits 0, 32767 and 65535. The depth field is left to the
// caller.
void IdentityLevels(BalanceLevels &l, int bits) {
  const int max = (bits >= 16 ? 65536 : (1 << bits)) - 1, half = max / 2;
  for (int i = 0; i < 4; ++i) {
    l.wHighlightIn[i] = l.wHighlightOut[i] = static_cast<uint16_t>(max);
    l.wMidtoneIn[i] = l.wMidtoneOut[i] = static_cast<uint16_t>(half);
    l.wShadowIn[i] = l.wShadowOut[i] = 0;
  }
}

// Hue and saturation of three means; ties go to the first channel, then the third.
void HueSat(const float c[3], float *h, float *s) {
  const float M = std::max({c[0], c[1], c[2]}), m = std::min({c[0], c[1], c[2]});
  *h = *s = 0.0f;
  // Equal channels have no hue, and the division by d below would be by zero; hue and saturation
  // then both stay 0.
  if (M == m || M <= 0.0f) return;
  const float d = M - m;
  // The strongest channel picks the 120 degree sector and the other two the place in it. Means of
  // 200, 150, 100 give d = 100, hue 60 * 50 / 100 = 30 and saturation 0.5.
  if (c[0] == M)
    *h = 60.0f * (c[1] - c[2]) / d;
  else if (c[2] == M)
    *h = 60.0f * ((c[0] - c[1]) / d + 4.0f);
  else
    *h = 60.0f * ((c[2] - c[0]) / d + 2.0f);
  // A negative hue arises in the first branch when channel 2 exceeds channel 1: 200, 100, 150
  // gives -30, which becomes 330.
  if (*h < 0.0f) *h += 360.0f;
  *s = d / M;
}

// Takes the shorter way round the circle, so 350 and 10 are 20 degrees apart and not 340. Both
// hues must lie within 0 to 360.
float HueDistance(float a, float b) {
  const float d = std::fabs(a - b);
  return d > 180.0f ? 360.0f - d : d;
}

void SwapRedBlueLevels(BalanceLevels &l) {
  std::swap(l.wHighlightIn[0], l.wHighlightIn[2]);
  std::swap(l.wHighlightOut[0], l.wHighlightOut[2]);
  std::swap(l.wMidtoneIn[0], l.wMidtoneIn[2]);
  std::swap(l.wMidtoneOut[0], l.wMidtoneOut[2]);
  std::swap(l.wShadowIn[0], l.wShadowIn[2]);
  std::swap(l.wShadowOut[0], l.wShadowOut[2]);
}

// Assigning the structure would also take over the source's depth, so the target's own is saved
// first and put back.
void CopyLevelArrays(BalanceLevels &to, const BalanceLevels &from) {
  const int bits = to.iBits;
  to = from;
  to.iBits = bits;
}

}  // namespace

// Finds near-grey pixels in up to two passes, measures their mean colour and turns its deviation
// from grey into midtone inputs. Returns 0, the status of a failed range measurement, or 1303 when
// no usable grey is found; in that last case the three channels get identity levels while the
// all-channel midtone keeps its adjustment.
int AutoColorLevels(CIP_RawImg *image, AutoColorParams *p) {
  BalanceLevels &L = p->levels;
  const int bits = image->iBits;
  const int max = (bits >= 16 ? 65536 : (1 << bits)) - 1, half = max / 2;
  const float fmax = static_cast<float>(max);
  // 1. Initial levels; the all-channel midtone is raised by the file's percentage.
  L.iBits = bits;
  IdentityLevels(L, bits);
  // With 8 bits and an adjustment of 10 percent, 1.1 * 127 gives 139. The clamp keeps a large
  // adjustment from wrapping round in the 16-bit field.
  L.wMidtoneIn[3] = static_cast<uint16_t>(std::clamp(
      static_cast<int>((1.0f + p->fAllMidtoneAdjust / 100.0f) * static_cast<float>(half)), 0, max));
  auto fail = [&]() {
    for (int c = 0; c < 3; ++c) {
      L.wHighlightIn[c] = L.wHighlightOut[c] = static_cast<uint16_t>(max);
      L.wMidtoneIn[c] = L.wMidtoneOut[c] = static_cast<uint16_t>(half);
      L.wShadowIn[c] = L.wShadowOut[c] = 0;
    }
    if (image->bBGR) SwapRedBlueLevels(L);
    return 1303;
  };
  const IPRect &r = p->rtProcessImageArea;
  const IPRegion region{r.left, r.top, r.right, r.bottom};
  // Besides returning the share, a call renews image->fMean, which the steps below read as the
  // mean colour of the window. A mean therefore has to be used before the next call of W.
  auto W = [&](float vT, float vTol, float h, float hTol, float sMax) {
    float share = 0.0f;
    image->MeasureColourWindow(1, &share, vT, vTol, h, hTol, region, sMax);
    return share;
  };

  // 2. Brightness range.
  float range[3];
  const int status = image->MeasureBrightnessRange(1, region, range);
  if (status != IP_OK) return status;
  const float high = range[2];

  // 3. First pass over the near-grey pixels.
  float vT = (range[1] + range[2]) * 0.5f, vBase = range[1], sMax = 0.5f;
  float share = W(vT, 0.2f, 215.0f, 165.0f, sMax);
  int r1 = 0;
  // Up to five retries accept more saturated and darker pixels: the saturation limit climbs from
  // 0.5 to 0.75 while the brightness drops by 0.5 in total. The yellow test below requires r1 to
  // be 0, so grey found by a retry always takes the second pass.
  while (share < 0.0001f && r1 < 5) {
    sMax += 0.05f;
    vT -= 0.1f;
    share = W(vT, 0.2f, 215.0f, 165.0f, sMax);
    ++r1;
  }
  if (share < 0.0001f) return fail();

  // 4. Mean colour.
  float h, s;
  HueSat(image->fMean, &h, &s);

  // 5. Yellow test.
  float wMin = p->fHueYellowMin, wMax = p->fHueYellowMax;
  // A window across 0 degrees is unwrapped here: 350 to 20 gives -330, then 30, and a centre of
  // 365, which becomes 5. The defaults 30 and 80 give width 50 and centre 55.
  float width = wMax - wMin;
  if (width < 0.0f) width += 360.0f;
  float centre = wMin + 0.5f * width;
  if (centre > 360.0f) centre -= 360.0f;
  const float dC = HueDistance(h, centre), d260 = HueDistance(h, 260.0f);
  float dist = dC;
  // The mean hue is tested against the nearer of two windows, the yellow one or the one around 260
  // degrees; a tie goes to the latter. With the default window, hue 100 is 45 from centre 55 and
  // stays with yellow, while hue 200 is 60 from 260 and moves over.
  if (d260 <= dC) {
    wMin = 240.0f;
    wMax = 280.0f;
    dist = d260;
  }
  const float share2 = W(vT, 1.0f, h, 165.0f, 0.5f);
  const bool inside = wMin < h && h < wMax;
  int flag = 0;
  float hTol;
  // Flag 2 means a hue inside the window, flag 1 one that lies outside by less than half the
  // window's width. For 30 to 80, hue 95 is 40 from the centre and gets flag 1; hue 110, at 55,
  // gets none.
  if ((inside || wMax - wMin > dist) && r1 == 0 && share2 > 0.3f) {
    flag = inside ? 2 : 1;
    hTol = p->fHueTol;
  } else {
    // 6. Second pass at the brightness of the grey found.
    const float V = std::max({image->fMean[0], image->fMean[1], image->fMean[2]}) / fmax;
    vT = vBase = V;
    sMax = 0.15f;
    share = W(vT, 0.1f, 215.0f, 165.0f, sMax);
    for (int k = 0; k < 2 && share < 0.0002f; ++k) {
      sMax += 0.05f;
      share = W(vT, 0.1f, 215.0f, 165.0f, sMax);
    }
    if (share < 0.0002f) return fail();
    HueSat(image->fMean, &h, &s);
    // Below 5 percent saturation the hue says little, so the tolerance opens to 180 degrees, the
    // greatest distance two hues can have.
    hTol = s < 0.05f ? 180.0f : p->fHueTol;
  }

  // 7., 8. Saturation of the grey's colour, raised for a yellow cast.
  W(vBase, 0.1f, h, hTol, 0.5f);
  float h2, s2;
  HueSat(image->fMean, &h2, &s2);
  const float hw = (wMax - wMin) * 0.5f;
  if (flag == 2) {
    vBase += 0.5f;
    s2 *= p->fHueYellowMulti;
  } else if (flag == 1 && hw != 0.0f) {
    // q falls from 1 at the window's border to 0 half a window further out, so the correction
    // fades without a jump from that of flag 2. Hue 95 with window 30 to 80 has q = (25 - 15) / 25
    // = 0.4: the brightness rises by 0.29, and a multiplier of 2 acts as 1.4.
    const float q = (hw - (dist - hw)) / hw;
    vBase += q * 0.35f + 0.15f;
    s2 *= (p->fHueYellowMulti - 1.0f) * q + 1.0f;
  }

  // 9., 10. Final measurement and the midtone inputs.
  W(std::min(0.9f * high, vBase), 0.1f, h, hTol,
    std::min(0.5f, std::max(0.1f, p->fSaturationWeightM * s2 / 100.0f)));
  // This is the mean of the window measured just above, whose saturation limit is held between 0.1
  // and 0.5: a saturation of 0.5 at weight 40 gives 0.2.
  const float *m = image->fMean;
  if (m[0] == 0.0f || m[1] == 0.0f || m[2] == 0.0f) return fail();
  const float avg = (m[0] + m[1] + m[2]) / 3.0f;
  // A channel above the average gets a higher midtone input for the same output and is pulled
  // down. In 8 bits, means of 140, 120, 100 give inputs 147, 127 and 107.
  for (int c = 0; c < 3; ++c)
    L.wMidtoneIn[c] = static_cast<uint16_t>(
        std::clamp(static_cast<int>(static_cast<float>(L.wHighlightIn[c] - L.wShadowIn[c]) * 0.5f +
                                    static_cast<float>(L.wShadowIn[c]) + (m[c] - avg)),
                   0, max));
  // 11.
  if (image->bBGR) SwapRedBlueLevels(L);
  return 0;
}

int CIP_ImageProcess::iAutoColor(CIP_RawImg *image, int filmKind, CIP_RawImg *target) {
  if (!image || !image->pImageData) return IP_ERR_NO_SOURCE;
  const int W = image->iWidth, H = image->iHeight;
  const int id = m_iModelId;
  std::unique_ptr<CIP_SaveLogScope> scope;
  if (m_bSaveLog == 1) scope = std::make_unique<CIP_SaveLogScope>(*this);
  BalanceLevels &out = m_AutoColor.levels;
  int status = 0;
  auto secondAnalysis = [&](const char *header) {
    // The analysis works in m_BalanceV3, whose earlier bTooSaturate the callers test before coming
    // here. Its levels are logged and copied whatever the status, so the tail applies what it
    // left.
    status = BalanceLevelsV3(image, &m_BalanceV3);
    const BalanceLevels &l = m_BalanceV3.levels;
    SaveLogPrintf("%s", header);
    SaveLogPrintf("bNegativeImageData: %d\n", m_BalanceV3.bNegativeImageData);
    const char *labels[4] = {"All:", "R:", "G:", "B:"};
    const int order[4] = {3, 0, 1, 2};
    for (int k = 0; k < 4; ++k) {
      const int i = order[k];
      SaveLogPrintf(
          "%s\tShadow_In: %3d\tShadow_Out: %3d\tMidtone_In: %3d\tMidtone_Out: %3d\tHighlight_In: "
          "%3d\tHighlight_Out: %3d\n",
          labels[k], l.wShadowIn[i], l.wShadowOut[i], l.wMidtoneIn[i], l.wMidtoneOut[i], l.wHighlightIn[i],
          l.wHighlightOut[i]);
    }
    SaveLogPrintf("bTooSaturate= %d\n", m_BalanceV3.bTooSaturate);
    SaveLogPrintf("\n");
    CopyLevelArrays(out, l);
  };
  auto identity = [&]() {
    out.iBits = image->iBits;
    IdentityLevels(out, image->iBits);
    status = 0;
  };

  // Ordinary film gets identity levels here. Yellowed or too saturated film is analysed again as
  // positive data, also for the negative film kinds.
  if (id == 15 || id == 23) {
    if (m_bYellowedFilm != 1 && m_BalanceV3.bTooSaturate != 1) {
      identity();
    } else {
      m_BalanceV3.bNegativeImageData = 0;
      if (filmKind == 1 || filmKind == 2 || filmKind == 4) {
        if (filmKind == 1) {
          m_BalanceV3.iMode = 1;
          ReadBalanceCropPercent("RGB_BALANCE_V3_P", ParameterFilePath(IPParamFile::RgbBalanceV3).c_str(),
                                 m_fBalanceCropPercent);
        } else {
          m_BalanceV3.iMode = 2;
        }
        // Kind 1 has just read these percentages from its file; kinds 2 and 4 use the values
        // already held. On a width of 3000, 10 and 90 percent give 300 and 2700.
        const float *c = m_fBalanceCropPercent;
        m_BalanceV3.rtProcessImageArea = IPRect{static_cast<int>(static_cast<float>(W) * c[0] / 100.0f),
                                                static_cast<int>(static_cast<float>(H) * c[1] / 100.0f),
                                                static_cast<int>(static_cast<float>(W) * c[2] / 100.0f),
                                                static_cast<int>(static_cast<float>(H) * c[3] / 100.0f)};
      }
      const float modify = m_iS_Curve == 2 ? (m_fImgSaturation > 8.0f ? 0.0f : 3.0f) : 6.0f;
      for (float &m : m_BalanceV3.fMaxModify) m = modify;
      secondAnalysis("Auto balance-2nd(Auto Color)\n");
    }
  } else if (id == 16 || id == 17 || (id >= 19 && id <= 22) || id == 24 || id == 25) {
    if ((m_bYellowedFilm == 1 || m_BalanceV3.bTooSaturate == 1) && filmKind != 1) {
      m_BalanceV3.bNegativeImageData = 0;
      for (float &m : m_BalanceV3.fMaxModify) m = 6.0f;
      secondAnalysis("Auto Color\n");
    } else {
      identity();
    }
  } else {
    DefaultProcessArea(W, H);
    const IPRect &r = m_rtProcessArea;
    IPRect s;
    s.left = r.left + (r.right - r.left) * 4 / 100;
    s.top = r.top + (r.bottom - r.top) * 4 / 100;
    // The right and bottom insets are measured from the edges already moved: for 0 to 1000 the
    // left becomes 40 and the right 1000 - 38 = 962.
    s.right = r.right + (s.left - r.right) * 4 / 100;
    s.bottom = r.bottom + (s.top - r.bottom) * 4 / 100;
    AutoColorParams &p = m_AutoColor;
    // For other film kinds the parameters, the area included, stay as they were.
    if (filmKind == 1 || filmKind == 2 || filmKind == 4) {
      const char *section = filmKind == 1 ? "AUTO_COLOR_P" : "AUTO_COLOR_N";
      const IPString path = ParameterFilePath(IPParamFile::AutoColor);
      const char *f = path.c_str();
      p.iMode = 1;
      p.rtProcessImageArea = s;
      // The midtone adjustment is a signed percentage, the saturation weights weights in
      // percent, the yellow multiplier a factor, the brightness tolerances fractions of full
      // brightness, the hues and hue tolerance degrees; a value outside gives the default.
      auto read = [&](const char *key, float defaultValue, IPIniRange range) {
        return IPReadIniFloatInRange(section, key, defaultValue, range, f);
      };
      p.fAllMidtoneAdjust = read("IDC_ALL_MIDTONE_ADJUST", 0.0f, kIniSignedPercent);
      p.fExtendLevel = read("IDC_EXTEND_LEVEL", 0.03f, kIniPercent);
      p.fSaturationWeightH = read("IDC_SATURATION_WEIGHT_H", 20.0f, kIniWeightPercent);
      p.fSaturationWeightM = read("IDC_SATURATION_WEIGHT_M", 40.0f, kIniWeightPercent);
      p.fSaturationWeightS = read("IDC_SATURATION_WEIGHT_S", 100.0f, kIniWeightPercent);
      p.fBrightTolH = read("IDC_BRIGHT_TOL_H", 0.1f, kIniFraction);
      p.fBrightTolM = read("IDC_BRIGHT_TOL_M", 0.1f, kIniFraction);
      p.fBrightTolS = read("IDC_BRIGHT_TOL_S", 0.1f, kIniFraction);
      p.fHueTol = read("IDC_HUE_TOL", 50.0f, kIniHueTolerance);
      p.fHueYellowMin = read("IDC_HUE_YELLOW_MIN", 30.0f, kIniHueDegrees);
      p.fHueYellowMax = read("IDC_HUE_YELLOW_MAX", 80.0f, kIniHueDegrees);
      p.fHueYellowMulti = read("IDC_HUE_YELLOW_MULTI", 2.0f, kIniFactor);
    }
    status = AutoColorLevels(image, &p);
  }

  // The shared tail, by the image's own depth.
  SetLevelSetsFromBalance(out, image->iBits);
  // The tables are built from the level sets filled on the line above, and so must follow them and
  // precede their application to the image.
  BuildToneTablesFromLevelSets(false);
  ApplyLevelSets(image, false);
  // The levels are applied even when the status is not 0; after 1303 these are the fallback
  // levels, so a caller can get an error code together with a processed image.
  return status;
}
