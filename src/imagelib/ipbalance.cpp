// Automatic RGB balance: removes the colour cast of a preview or scan and stretches its
// tonal range. The level analysis of the model's generation fills a level record, which
// goes through the shared level tail (level sets, 16-bit tone tables, the image's own
// tables applied in place). The second generation also decides whether a negative is
// over-exposed and picks the S-curve variant of the film-term step from the corrected
// image's mean colour.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ipimageprocess.h"

// Runs one of two correction paths, chosen by the engine's model id, on a single image buffer.
// Each path loads a parameter record held by the engine, lets a level analysis write the record's
// levels, converts those into level sets, builds tone tables from them and runs the tables over
// the pixels. Each step reads what the one before it left in engine members, so the order is
// fixed. The second path then measures the corrected pixels, so the hue, saturation and curve it
// stores describe the balanced result and not the input.
void ReadBalanceCropPercent(const char *section, const char *path, float crop[4]) {
  crop[0] = IPReadIniFloatInRange(section, "IDC_CROP_LEFT", 25.0f, kIniPercent, path);
  crop[1] = IPReadIniFloatInRange(section, "IDC_CROP_TOP", 25.0f, kIniPercent, path);
  crop[2] = IPReadIniFloatInRange(section, "IDC_CROP_RIGHT", 75.0f, kIniPercent, path);
  crop[3] = IPReadIniFloatInRange(section, "IDC_CROP_BOTTOM", 75.0f, kIniPercent, path);
}

namespace {

// Id 18 lies outside both tests, so it takes the first path along with every id below 15 or above
// 25.
bool SecondGeneration(int id) {
  return id == 15 || id == 16 || id == 17 || (id >= 19 && id <= 25);
}

// Every key of the balance files is a percentage, a signed percentage (the midtone and
// channel adjustments), a fraction (the saturation difference rate) or a factor (the
// yellowing enhancement); a value outside its range gives the key's default (IPReadIniFloatInRange).
void ReadV2(BalanceParamsV2 *p, bool negative, const char *path) {
  // Fills the percentages only. The mode and the rectangle are set by the caller and the levels by
  // the analysis.
  const char *section = negative ? "RGB_BALANCE_V2_N" : "RGB_BALANCE_V2_P";
  auto read = [&](const char *key, float defaultValue, IPIniRange range) {
    return IPReadIniFloatInRange(section, key, defaultValue, range, path);
  };
  p->fShadowCropPercent = read("IDC_SHADOW_CROP_PERCENT", 0.12f, kIniPercent);
  p->fHighlightCropPercent = read("IDC_HIGHLIGHT_CROP_PERCENT", 0.12f, kIniPercent);
  p->fExtendLevel = read("IDC_EXTEND_LEVEL", 1.0f, kIniPercent);
  p->fMaxContrastLevel = read("IDC_MAX_CONTRAST_LEVEL", 85.0f, kIniPercent);
  p->fMidtoneMaxSaturationPercent = read("IDC_MIDTONE_MAX_SATURATION_PERCENT", 20.0f, kIniPercent);
  p->fMidtoneTolBrightPercent = read("IDC_MIDTONE_TOL_BRIGHT_PERCENT", 10.0f, kIniPercent);
  p->fAllMidtoneAdjust = read("IDC_ALL_MIDTONE_ADJUST", 0.0f, kIniSignedPercent);
  p->fColorEnhanceFactor = read("IDC_COLOR_ENHANCE_FACTOR", negative ? 10.0f : 17.0f, kIniPercent);
  p->fColorEnhanceMultiPercent = read("IDC_COLOR_ENHANCE_MULTI", 50.0f, kIniPercent);
  const char *modify[3] = {"IDC_MAX_MODIFY_R", "IDC_MAX_MODIFY_G", "IDC_MAX_MODIFY_B"};
  const char *adjust[3] = {"IDC_ADJUST_R", "IDC_ADJUST_G", "IDC_ADJUST_B"};
  for (int c = 0; c < 3; ++c) {
    p->fMaxModify[c] = read(modify[c], 10.0f, kIniPercent);
    p->fAdjustPercent[c] = read(adjust[c], 0.0f, kIniSignedPercent);
  }
  p->fAutoLevelPercent = read("IDC_AUTO_LEVEL_FACTOR", 100.0f, kIniPercent);
  // Runs after the reads on purpose: for the negative section the two crop percentages are fixed
  // at 0.2, whatever the keys gave.
  if (negative) p->fShadowCropPercent = p->fHighlightCropPercent = 0.2f;
}

// The keys of RGB_Balance_V3-CCD.INI; the crop percentages come back in crop[4].
void ReadV3(BalanceParamsV3 *p, bool negative, const char *path, float crop[4]) {
  const char *section = negative ? "RGB_BALANCE_V3_N" : "RGB_BALANCE_V3_P";
  auto read = [&](const char *key, float defaultValue, IPIniRange range) {
    return IPReadIniFloatInRange(section, key, defaultValue, range, path);
  };
  // The crop goes back to the caller and not into the record, because the model decides whether it
  // is scaled by the image or by the process area, or not used.
  ReadBalanceCropPercent(section, path, crop);
  p->fResampleProcessPercent = read("IDC_RESAMPLE_PROCESS_PERCENT", 30.0f, kIniPercent);
  p->fShadowCropPercent = read("IDC_SHADOW_CROP_PERCENT", 0.12f, kIniPercent);
  p->fHighlightCropPercent = read("IDC_HIGHLIGHT_CROP_PERCENT", 0.12f, kIniPercent);
  p->fExtendLevel = read("IDC_EXTEND_LEVEL", negative ? 0.0f : 1.0f, kIniPercent);
  p->fMaxContrastLevel = read("IDC_MAX_CONTRAST_LEVEL", negative ? 50.0f : 85.0f, kIniPercent);
  const char *modify[3] = {"IDC_MAX_MODIFY_R", "IDC_MAX_MODIFY_G", "IDC_MAX_MODIFY_B"};
  for (int c = 0; c < 3; ++c) p->fMaxModify[c] = read(modify[c], negative ? 20.0f : 10.0f, kIniPercent);
  char text[kIniValueBufferSize] = "0";
  IPReadIniString(section, "IDC_CHECK_ENABLE_MIDTONE_ADJUST", "0", text, path, sizeof text);
  // The switch is stored as exactly 0 or 1. Text that does not start with a number parses as 0 and
  // leaves the adjustment off, while any other nonzero number, such as 2, turns it on.
  p->bEnableMidtoneAdjust = std::strtol(text, nullptr, 10) != 0 ? 1 : 0;
  p->fMidtoneColorPositionPercent = read("IDC_MIDTONE_COLORLEVEL_POSITION", 50.0f, kIniPercent);
  p->fMidtoneAdjustPercent = read("IDC_MIDTONE_ADJUST_PERCENT", 50.0f, kIniPercent);
  p->fTooSaturateRgbDiffRate = read("IDC_RGB_BALANCE_TOO_SATURATE_RGB_DIFF_RATE", 0.2f, kIniFraction);
  p->fYellowingEnhanceMaxFactorRed =
      read("IDC_RGB_BALANCE_YELLOWING_ENHANCE_MAX_FACTOR_RED", 0.3f, kIniFactor);
  p->fYellowingEnhanceMaxFactorBlue =
      read("IDC_RGB_BALANCE_YELLOWING_ENHANCE_MAX_FACTOR_BLUE", 1.1f, kIniFactor);
}

// The all-channel label comes first here, but level records keep red, green and blue at 0 to 2 and
// all channels at 3. Callers therefore map level index i to label 0 when i is 3 and to i + 1
// otherwise, so index 0 prints "R:".
const char *const kChannelLabels[4] = {"All:", "R:", "G:", "B:"};
constexpr int kLogOrder[4] = {3, 0, 1, 2};  // all, red, green, blue

// A table dump: `count` lines, each the entry printed with "%5d  ".
void DumpTable(const IPString &folder, const char *name, const uint16_t *table, int count) {
  // With no log folder set, the bare name makes the file land in the current working directory.
  const std::filesystem::path path =
      folder.IsEmpty() ? std::filesystem::path(name) : std::filesystem::path(folder.c_str()) / name;
  FILE *fp = std::fopen(path.string().c_str(), "w+");
  if (!fp) return;  // a dump that cannot be written is skipped
  for (int i = 0; i < count; ++i) std::fprintf(fp, "%5d  \n", table[i]);
  std::fclose(fp);
}

}  // namespace

// The tests run in order and the first match wins; hues that match no band get 0. Saturation is in
// percent, so the limits are a few percent of the brightest channel's mean.
int ChooseSCurve(int modelId, float h, float s) {
  // This takes every hue below 60 or above 295, so the tests below see only 60 to 295. Hue 350 at
  // saturation 2 gives 0 on models 15 and 23 but 1 on the others. A pure grey image arrives as hue
  // 0 and saturation 0 and splits the same way.
  if (h < 60.0f || h > 295.0f) return (modelId == 15 || modelId == 23) ? (s > 3.5f ? 1 : 0) : 1;
  if (h > 175.0f && h < 205.0f && s > 6.5f) return 2;
  if (h > 87.0f && h < 100.0f && s > 6.0f) return 2;
  // Only models 15 and 23 can return 3. Hue 70 at saturation 10 gives 3 there and 0 on the other
  // models; hue exactly 60 fails the strict bound and gives 0.
  if ((modelId == 15 || modelId == 23) && h > 60.0f && h < 80.0f && s > 9.5f) return 3;
  return 0;
}

// Corrects the image in place and returns the status of the level analysis, or IP_ERR_NO_SOURCE
// before anything is touched when there are no pixels. Film kind 1 uses the positive settings, 2
// and 4 the negative ones.
int CIP_ImageProcess::iAutoRGBBalance(CIP_RawImg *image, int filmKind, CIP_RawImg *target) {
  if (!image || !image->pImageData) return IP_ERR_NO_SOURCE;
  const int W = image->iWidth, H = image->iHeight;
  const bool log = m_bSaveLog == 1;
  std::unique_ptr<CIP_SaveLogScope> scope;
  if (log) {
    // Held by pointer so that it exists only while logging is on, yet lives until whichever return
    // ends the call. The TIFF is saved here, before any correction, so it shows the input.
    scope = std::make_unique<CIP_SaveLogScope>(*this);
    IPString name;
    name.Format("%s_%d.tif", "AutoBalanceImage", m_iDebugImageIndex);
    const std::filesystem::path tif = m_strLogFolder.IsEmpty()
                                          ? std::filesystem::path(name.c_str())
                                          : std::filesystem::path(m_strLogFolder.c_str()) / name.c_str();
    image->SaveTiff(tif.string().c_str());
  }
  // Any format passed in must take one string and then six integers in the order shadow, midtone,
  // highlight, each as input then output.
  auto logLevels = [&](const BalanceLevels &l, const char *format) {
    for (int i : kLogOrder) {
      IPString line;
      line.Format(format, kChannelLabels[i == 3 ? 0 : i + 1], l.wShadowIn[i], l.wShadowOut[i],
                  l.wMidtoneIn[i], l.wMidtoneOut[i], l.wHighlightIn[i], l.wHighlightOut[i]);
      SaveLogPrintf("%s", line.c_str());
    }
  };

  if (!SecondGeneration(m_iModelId)) {
    DefaultProcessArea(W, H);
    const IPRect &r = m_rtProcessArea;
    IPRect s;
    // Insets the area by about 4 % a side. The right and bottom edges are measured from the
    // already moved left and top, so they move slightly less: for 0 to 1000, left becomes 40 and
    // right becomes 1000 - 960 * 4 / 100 = 962 in integer arithmetic.
    s.left = r.left + (r.right - r.left) * 4 / 100;
    s.top = r.top + (r.bottom - r.top) * 4 / 100;
    s.right = r.right + (s.left - r.right) * 4 / 100;
    s.bottom = r.bottom + (s.top - r.bottom) * 4 / 100;
    BalanceParamsV2 &p = m_BalanceV2;
    const IPString path = ParameterFilePath(IPParamFile::RgbBalanceV2);
    // For any other film kind the mode, rectangle and percentages stay as the last call left them,
    // since p refers to the engine's own record.
    if (filmKind == 1 || filmKind == 2 || filmKind == 4) {
      p.iMode = filmKind == 1 ? 1 : 2;
      p.rtProcessImageArea = s;
      ReadV2(&p, filmKind != 1, path.c_str());
    }
    SaveLogPrintf("iAutoRGBBalance start: %s\n", path.c_str());
    SaveLogPrintf("rtProcessImageArea= %d, %d, %d, %d\n", p.rtProcessImageArea.left, p.rtProcessImageArea.top,
                  p.rtProcessImageArea.right, p.rtProcessImageArea.bottom);
    SaveLogPrintf("fShadowCropPercent= %.2f, fHighlightCropPercent= %.2f\n", p.fShadowCropPercent,
                  p.fHighlightCropPercent);
    SaveLogPrintf("fColorEnhanceMultiPercent= %.2f\n", p.fColorEnhanceMultiPercent);
    SaveLogPrintf("fAdjustPercent= %.2f, %.2f, %.2f\n", p.fAdjustPercent[0], p.fAdjustPercent[1],
                  p.fAdjustPercent[2]);
    SaveLogPrintf("fAutoLevelPercent= %.2f\n", p.fAutoLevelPercent);
    SaveLogPrintf("\n");
    // The status is only kept for the return value. The levels are converted and applied whatever
    // it is, so the analysis has to leave usable levels on failure too.
    const int status = BalanceLevelsV2(image, &p);
    logLevels(p.levels,
              "%s\tShadow_In: %3d Shadow_Out: %3d   Midtone_In: %3d Midtone_Out: %3d   Highlight_In: %3d "
              "Highlight_Out: %3d\n");
    SaveLogPrintf("\n");
    SetLevelSetsFromBalance(p.levels, image->iBits);
    for (int i : kLogOrder) {
      // Sets 4 to 6 are logged as red, green and blue and set 7 as all channels, the record's
      // order shifted by four.
      const LevelSet &l = m_LevelSets[4 + i];
      SaveLogPrintf(
          "%s\tShadow_In: %3d Shadow_Out: %3d   Midtone_In:\t%3d Midtone_Out: %3d   Highlight_In: %3d "
          "Highlight_Out: %3d\n",
          kChannelLabels[i == 3 ? 0 : i + 1], l.Shadow_In, l.Shadow_Out, l.Midtone_In, l.Midtone_Out,
          l.Highlight_In, l.Highlight_Out);
    }
    SaveLogPrintf("iAutoRGBBalance end\n");
    SaveLogPrintf("\n");
    BuildToneTablesFromLevelSets(false);
    if (log) {
      // These same four arrays are dumped again after ApplyLevelSets under other names, so this
      // dump has to stay between the build and the apply to show the tables as built.
      DumpTable(m_strLogFolder, "LUT_All.txt", m_wMasterLut, 65535);
      DumpTable(m_strLogFolder, "LUT_R.txt", m_wLutR, 65535);
      DumpTable(m_strLogFolder, "LUT_G.txt", m_wLutG, 65535);
      DumpTable(m_strLogFolder, "LUT_B.txt", m_wLutB, 65535);
    }
    ApplyLevelSets(image, false);
    if (log) {
      DumpTable(m_strLogFolder, "LUT_All_8bit.txt", m_wMasterLut, 255);
      DumpTable(m_strLogFolder, "LUT_R_8bit.txt", m_wLutR, 255);
      DumpTable(m_strLogFolder, "LUT_G_8bit.txt", m_wLutG, 255);
      DumpTable(m_strLogFolder, "LUT_B_8bit.txt", m_wLutB, 255);
    }
    return status;
  }

  // Second generation.
  BalanceParamsV3 &p = m_BalanceV3;
  const IPString path = ParameterFilePath(IPParamFile::RgbBalanceV3);
  SaveLogPrintf("Process image is %s.raw\n", m_strImageName.c_str());
  SaveLogPrintf("iAutoRGBBalance start: %s\r\n", path.c_str());
  SaveLogPrintf("\n");
  if (filmKind == 1 || filmKind == 2 || filmKind == 4) {
    const bool negative = filmKind != 1;
    p.iMode = negative ? 2 : 1;
    // A positive gives 0. Model 23 with film kind 2 gives 1 regardless of m_bInvertedData; every
    // other negative case gives 1 only when m_bInvertedData is 0. So model 23 with film kind 4 and
    // the flag set gives 0.
    p.bNegativeImageData =
        !negative ? 0 : ((m_iModelId == 23 && filmKind == 2) ? 1 : (m_bInvertedData == 0 ? 1 : 0));
    float crop[4];
    ReadV3(&p, negative, path.c_str(), crop);
    // Has to follow ReadV3, which would otherwise overwrite the tighter limit of 6 with the values
    // from the file.
    if (negative && m_bYellowedFilm == 1) p.fMaxModify[0] = p.fMaxModify[1] = p.fMaxModify[2] = 6.0f;
    // The percentages become pixels of the whole image, with fractions cut off: at width 1001 the
    // defaults 25 and 75 give 250 and 750. Models 15 and 23 keep this rectangle; the other models
    // replace it below.
    p.rtProcessImageArea = IPRect{static_cast<int>(crop[0] * static_cast<float>(W) / 100.0f),
                                  static_cast<int>(crop[1] * static_cast<float>(H) / 100.0f),
                                  static_cast<int>(crop[2] * static_cast<float>(W) / 100.0f),
                                  static_cast<int>(crop[3] * static_cast<float>(H) / 100.0f)};
    const IPRect &a = m_rtProcessArea;
    // These models take the percentages of the process area's size instead of the image's: an area
    // 800 wide with the defaults gives 200 to 600.
    if (m_iModelId == 16 || m_iModelId == 17 || m_iModelId == 19) {
      const float w = static_cast<float>(a.right - a.left), h = static_cast<float>(a.bottom - a.top);
      p.rtProcessImageArea =
          IPRect{static_cast<int>(crop[0] * w / 100.0f), static_cast<int>(crop[1] * h / 100.0f),
                 static_cast<int>(crop[2] * w / 100.0f), static_cast<int>(crop[3] * h / 100.0f)};
    } else if (m_iModelId >= 20 && m_iModelId <= 25 && m_iModelId != 23) {
      // Models 20, 21, 22, 24 and 25 analyse the process area itself, so the crop keys have no
      // effect for them.
      p.rtProcessImageArea = a;
    }
  }
  const float outputPercent =
      IPReadIniFloatInRange("AUTO_BALANCE_V3", "IDC_ADJUST_CURVE_OUTPUT", 100.0f, kIniPercent,
                            ParameterFilePath(IPParamFile::ImagePathParameter).c_str());
  // Overrides the value from the file, so it must come after ReadV3 and before the analysis.
  if (m_iModelId == 24 && m_bHdrMerged && filmKind == 2) p.fExtendLevel = 10.0f;
  SaveLogPrintf("fMidtoneAdjustPercent= %.2f\r\n", p.fMidtoneAdjustPercent);
  SaveLogPrintf("fMidtoneColorPositionPercent= %.2f\r\n", p.fMidtoneColorPositionPercent);
  SaveLogPrintf("fAdjustCurveOutputPercent= %.2f\r\n", outputPercent);
  SaveLogPrintf(p.bNegativeImageData ? "bNegativeImageData= true\n" : "bNegativeImageData= false\n");
  SaveLogPrintf("\n");
  const int status = BalanceLevelsV3(image, &p);
  // Advances after the TIFF name was formed, and also when logging is off, so the next image gets
  // a new number.
  ++m_iDebugImageIndex;
  if (filmKind == 1) {
    BalanceLevels &l = p.levels;
    // Only the three colour channels count; the all-channel entry at index 3 supplies the output
    // level below.
    const int m = std::max({l.wHighlightIn[0], l.wHighlightIn[1], l.wHighlightIn[2]});
    const float o = l.wHighlightOut[3];
    // Moves the output white point from its own value toward the brightest channel's input as the
    // percentage falls. With o = 255 and m = 235, 100 % keeps 255, 50 % gives 245 and 0 % gives
    // 235.
    const uint16_t out =
        static_cast<uint16_t>(o - (o - static_cast<float>(m)) * (100.0f - outputPercent) / 100.0f);
    // Every entry gets the same white output, the all-channel one included, so the channels'
    // highlights stay aligned. This must precede SetLevelSetsFromBalance to have an effect.
    for (uint16_t &h : l.wHighlightOut) h = out;
  }
  SaveLogPrintf("iReturn= %d\n", status);
  logLevels(p.levels,
            "%s\tShadow_In: %3d\tShadow_Out: %3d\tMidtone_In: %3d\tMidtone_Out: %3d\tHighlight_In: "
            "%3d\tHighlight_Out: %3d\n");
  SaveLogPrintf("\n");
  SetLevelSetsFromBalance(p.levels, image->iBits);
  if (filmKind == 1) {
    m_bIsOverExposure = 0;
  } else {
    uint8_t over = 0;
    // Must run before ApplyLevelSets, because it judges the uncorrected pixels, and before the
    // rectangle and the negative flag are reset below, because it needs the values the analysis
    // used.
    CheckOverExposure(&over, image, p.bNegativeImageData, 100.0f, p.rtProcessImageArea, 0.12f);
    m_bIsOverExposure = over;
    SaveLogPrintf("m_bIsOverExposure: %d\r\n", m_bIsOverExposure);
  }
  BuildToneTablesFromLevelSets(false);
  ApplyLevelSets(image, false);

  // The corrected image's mean colour and the S-curve variant.
  p.rtProcessImageArea = IPRect{0, 0, W, H};
  // The pixels are now corrected, so the record is left describing a whole, non-negative image. A
  // later call with a film kind other than 1, 2 or 4 starts from these values.
  p.bNegativeImageData = 0;
  // The channel means read next come from this histogram, so it has to be taken after the tables
  // were applied.
  image->ComputeHistogram(nullptr, 0, -1.0f, -1.0f, image->WholeImage());
  const float R = image->fMean[0], G = image->fMean[1], B = image->fMean[2];
  const float M = std::max({R, G, B}), mn = std::min({R, G, B});
  float hue = 0.0f, saturation = 0.0f;
  // Equal means have no hue and would divide by zero, so a grey or black image keeps hue 0 and
  // saturation 0.
  if (M != mn && M > 0.0f) {
    // The usual hexagon hue, with red winning ties. Means of 120, 100 and 80 give 60 * 20 / 40 =
    // 30 degrees and a saturation of 40 / 120, about 33 %.
    if (R == M)
      hue = 60.0f * (G - B) / (M - mn);
    else if (B == M)
      hue = 60.0f * ((R - G) / (M - mn) + 4.0f);
    else
      hue = 60.0f * ((B - R) / (M - mn) + 2.0f);
    // Only the red branch can go negative, when blue exceeds green: 100, 60, 80 gives -30, which
    // wraps to 330.
    if (hue < 0.0f) hue += 360.0f;
    saturation = (M - mn) / M;
  }
  m_fImgHue = hue;
  // Stored as a percentage because ChooseSCurve compares it with limits such as 3.5 and 9.5; a
  // fraction would never reach them.
  m_fImgSaturation = saturation * 100.0f;
  SaveLogPrintf("m_fImgSaturation= %.2f, m_fImgHue= %.2f\r\n", m_fImgSaturation, m_fImgHue);
  const int curve = ChooseSCurve(m_iModelId, hue, m_fImgSaturation);
  m_iS_Curve = curve;
  // Indexed directly by the result of ChooseSCurve, so the order must match its return values, and
  // a new variant needs an entry here.
  static const char *const kCurveNames[4] = {"S Curve Default\r\n", "S Curve Red\r\n", "S Curve Blue\r\n",
                                             "S Curve Green\r\n"};
  SaveLogPrintf("m_iS_Curve= %d\r\n", m_iS_Curve);
  SaveLogPrintf("%s", kCurveNames[curve]);
  return status;
}
