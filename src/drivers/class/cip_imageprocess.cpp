// CIP_ImageProcess: construction, the per-model INI parameters and the level tables of
// the engine. The automatic operations are in ip_autoadjust.cpp; the film-base
// measurement and the merge analysis in ip_merge.cpp.
#include "cip_imageprocess.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "ip_util.h"

namespace tavro::drvimg {

namespace {

// Clears a record byte by byte; the assertion stops the build if a member such as std::string is
// added, which memset would corrupt.
template <typename T>
void Zero(T &record) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memset(static_cast<void *>(&record), 0, sizeof record);
}

}  // namespace

// The parameters stay zero until the Read functions run, so the INI defaults do not apply to a new
// object. The six tables start as identity, each level mapping to itself.
CIP_ImageProcess::CIP_ImageProcess() : lutBank(6 * static_cast<size_t>(kLutEntries)) {
  Zero(cropParams);
  Zero(balanceParams);
  Zero(colorParams);
  for (int t = 0; t < 6; ++t)
    for (int i = 0; i < kLutEntries; ++i) Lut(t)[i] = static_cast<uint16_t>(i);
}

CIP_ImageProcess::~CIP_ImageProcess() = default;

// Only model class 4 looks at holderKind: kinds 1 and 2 take the 120 crop file, all others the 135
// one. An unlisted class gets a mix, the ZM41V crop file with the ZT58 balance and colour files.
EngineIniFiles EngineIniFilesFor(int modelClass, int holderKind) {
  switch (modelClass) {
    case 4:
      return {holderKind == 1 || holderKind == 2 ? "ZK58/AUTOCROP_V2-ZK58 - 120.INI"
                                                 : "ZK58/AUTOCROP_V2-ZK58 - 135.INI",
              "ZK58/RGB_Balance_V2-CCD.INI", "ZK58/AUTOCOLOR-CCD.INI"};
    case 5: return {"ZT71/AUTOCROP_V2.INI", "ZT71/RGB_Balance_V2-CCD.INI", "ZT71/AUTOCOLOR-CCD.INI"};
    case 6: return {"41QK/AUTOCROP_V2.INI", "41QK/RGB_Balance_V2-CCD.INI", "41QK/AUTOCROP_V2.INI"};
    case 7: return {"ZT58/AUTOCROP_V2.INI", "ZT58/RGB_Balance_V2-CCD.INI", "ZT58/AUTOCROP_V2.INI"};
    case 8: return {"ZN38/AUTOCROP_V2.INI", "ZN38/RGB_Balance_V2-CCD.INI", "ZN38/AUTOCROP_V2.INI"};
    case 9: return {"ZM41V/AUTOCROP_V2.INI", "ZM41V/RGB_Balance_V2-CCD.INI", "ZM41V/AUTOCROP_V2.INI"};
    case 10: return {"52QK/AUTOCROP_V2.INI", "52QK/RGB_Balance_V2-CCD.INI", "52QK/AUTOCROP_V2.INI"};
    default: return {"ZM41V/AUTOCROP_V2.INI", "ZT58/RGB_Balance_V2-CCD.INI", "ZT58/AUTOCOLOR-CCD.INI"};
  }
}

std::filesystem::path CIP_ImageProcess::IniPath(const std::string &file) const {
  return dataFolder / std::filesystem::path(file);
}

// Reads section s of file f; the number in each call is the value for a missing key. The edges are
// not compared with one another here, so they are stored as read.
void CIP_ImageProcess::ReadCropParams(const std::string &s, const std::filesystem::path &f) {
  CropParams &p = cropParams;
  p.cropLeft = ReadIniFloat(s, "IDC_CROP_LEFT", 0, f);
  p.cropTop = ReadIniFloat(s, "IDC_CROP_TOP", 0, f);
  p.cropRight = ReadIniFloat(s, "IDC_CROP_RIGHT", 100, f);
  p.cropBottom = ReadIniFloat(s, "IDC_CROP_BOTTOM", 100, f);
  p.borderLeft = ReadIniFloat(s, "IDC_BORDER_LEFT", 0, f);
  p.borderTop = ReadIniFloat(s, "IDC_BORDER_TOP", 0, f);
  p.borderRight = ReadIniFloat(s, "IDC_BORDER_RIGHT", 100, f);
  p.borderBottom = ReadIniFloat(s, "IDC_BORDER_BOTTOM", 100, f);
  p.borderRefPercentBright = ReadIniFloat(s, "IDC_BORDER_REF_PERCENT_BRIGHT", 10, f);
  p.borderRefPercentDark = ReadIniFloat(s, "IDC_BORDER_REF_PERCENT_DARK", 20, f);
  p.borderIfExistPercentBright = ReadIniFloat(s, "IDC_BORDER_IFEXIST_PERCENT_BRIGHT", 5, f);
  p.borderIfExistPercentDark = ReadIniFloat(s, "IDC_BORDER_IFEXIST_PERCENT_DARK", 5, f);
  p.borderDefaultPercentBright = ReadIniFloat(s, "IDC_BORDER_DEFAULT_PERCENT_BRIGHT", 95, f);
  p.borderDefaultPercentDark = ReadIniFloat(s, "IDC_BORDER_DEFAULT_PERCENT_DARK", 10, f);
  p.borderTolBright = ReadIniFloat(s, "IDC_BORDER_TOL_BRIGHT", 2, f);
  p.borderTolDark = ReadIniFloat(s, "IDC_BORDER_TOL_DARK", 2, f);
  p.minLeft = ReadIniInt(s, "IDC_MIN_LEFT", 0, f);
  p.minTop = ReadIniInt(s, "IDC_MIN_TOP", 0, f);
  p.minRight = ReadIniInt(s, "IDC_MIN_RIGHT", 0, f);
  p.minBottom = ReadIniInt(s, "IDC_MIN_BOTTOM", 0, f);
  p.filmHoleType = ReadIniInt(s, "IDC_FILMHOLE_TYPE", 0, f);
  p.skipFilmHolePercent = ReadIniFloat(s, "IDC_SKIP_FILMHOLE_PERCENT", 0, f);
  // These two keys and the two minimum percentages at the end begin with IDF_, not IDC_; the
  // prefix is part of the key.
  p.refImgPercentWidth = ReadIniFloat(s, "IDF_REF_IMG_PERCENT_WIDTH", 70, f);
  p.refImgPercentHeight = ReadIniFloat(s, "IDF_REF_IMG_PERCENT_HEIGHT", 70, f);
  p.deflateLeft = ReadIniFloat(s, "IDC_DEFLATE_LEFT", 1, f);
  p.deflateTop = ReadIniFloat(s, "IDC_DEFLATE_TOP", 1, f);
  p.deflateRight = ReadIniFloat(s, "IDC_DEFLATE_RIGHT", 1, f);
  p.deflateBottom = ReadIniFloat(s, "IDC_DEFLATE_BOTTOM", 1, f);
  p.minPercentImg = ReadIniFloat(s, "IDF_MIN_PERCENT_IMG", 30, f);
  p.minPercentBorder = ReadIniFloat(s, "IDF_MIN_PERCENT_BORDER", 1, f);
}

void CIP_ImageProcess::ReadBalanceParams(const std::string &s, int filmType, const std::filesystem::path &f) {
  BalanceParams &p = balanceParams;
  p.filmType = filmType;
  p.shadowCropPercent = ReadIniFloat(s, "IDC_SHADOW_CROP_PERCENT", 0.12f, f);
  p.highlightCropPercent = ReadIniFloat(s, "IDC_HIGHLIGHT_CROP_PERCENT", 0.12f, f);
  p.extendLevel = ReadIniFloat(s, "IDC_EXTEND_LEVEL", 1, f);
  p.maxContrastLevel = ReadIniFloat(s, "IDC_MAX_CONTRAST_LEVEL", 85, f);
  p.midtoneMaxSaturationPercent = ReadIniFloat(s, "IDC_MIDTONE_MAX_SATURATION_PERCENT", 20, f);
  p.midtoneTolBrightPercent = ReadIniFloat(s, "IDC_MIDTONE_TOL_BRIGHT_PERCENT", 10, f);
  p.allMidtoneAdjust = ReadIniFloat(s, "IDC_ALL_MIDTONE_ADJUST", 0, f);
  // Only the fallback depends on the film type, 17 for type 1 and 10 otherwise; a value in the
  // file overrides either.
  p.colorEnhanceFactor = ReadIniFloat(s, "IDC_COLOR_ENHANCE_FACTOR", filmType == 1 ? 17.0f : 10.0f, f);
  p.colorEnhanceMulti = ReadIniFloat(s, "IDC_COLOR_ENHANCE_MULTI", 50, f);
  p.maxModify[0] = ReadIniFloat(s, "IDC_MAX_MODIFY_R", 10, f);
  p.maxModify[1] = ReadIniFloat(s, "IDC_MAX_MODIFY_G", 10, f);
  p.maxModify[2] = ReadIniFloat(s, "IDC_MAX_MODIFY_B", 10, f);
  p.adjust[0] = ReadIniFloat(s, "IDC_ADJUST_R", 0, f);
  p.adjust[1] = ReadIniFloat(s, "IDC_ADJUST_G", 0, f);
  p.adjust[2] = ReadIniFloat(s, "IDC_ADJUST_B", 0, f);
  p.autoLevelFactor = ReadIniFloat(s, "IDC_AUTO_LEVEL_FACTOR", 100, f);
}

// Two keys are also read by ReadBalanceParams, but IDC_EXTEND_LEVEL falls back to 0.03 here and to
// 1 there, so the defaults must stay separate.
void CIP_ImageProcess::ReadColorParams(const std::string &s, const std::filesystem::path &f) {
  ColorParams &p = colorParams;
  p.allMidtoneAdjust = ReadIniFloat(s, "IDC_ALL_MIDTONE_ADJUST", 0, f);
  p.extendLevel = ReadIniFloat(s, "IDC_EXTEND_LEVEL", 0.03f, f);
  p.saturationWeightH = ReadIniFloat(s, "IDC_SATURATION_WEIGHT_H", 20, f);
  p.saturationWeightM = ReadIniFloat(s, "IDC_SATURATION_WEIGHT_M", 40, f);
  p.saturationWeightS = ReadIniFloat(s, "IDC_SATURATION_WEIGHT_S", 100, f);
  p.brightTolH = ReadIniFloat(s, "IDC_BRIGHT_TOL_H", 0.1f, f);
  p.brightTolM = ReadIniFloat(s, "IDC_BRIGHT_TOL_M", 0.1f, f);
  p.brightTolS = ReadIniFloat(s, "IDC_BRIGHT_TOL_S", 0.1f, f);
  p.hueTol = ReadIniFloat(s, "IDC_HUE_TOL", 50, f);
  p.hueYellowMin = ReadIniFloat(s, "IDC_HUE_YELLOW_MIN", 30, f);
  p.hueYellowMax = ReadIniFloat(s, "IDC_HUE_YELLOW_MAX", 80, f);
  p.hueYellowMulti = ReadIniFloat(s, "IDC_HUE_YELLOW_MULTI", 2, f);
}

// The tables count as inverted when the master set, index 3 up to 8 bits and 7 above, sends input
// 0 to exactly full scale: 255 at 8 bits, 65535 at 16. An outShadow of 254 at 8 bits does not
// count.
bool CIP_ImageProcess::LevelTablesInverted(int bits) const {
  const LevelSet &master = levelSets[bits > 8 ? 7 : 3];
  return master.inShadow == 0 && master.outShadow == (1 << bits) - 1;
}

// Fills tables 0 to 2 from sets 0 to 2, or from 4 to 6 above 8 bits; the master set decides only
// the invert flag. An outShadow of -1 marks an unset channel and gives identity. A curve is built
// only when both midpoints lie in 1 to max, which is 1 to 255 at 8 bits; otherwise the table keeps
// what it held before.
void CIP_ImageProcess::BuildLevelTables(int bits) {
  const int max = (1 << bits) - 1;
  const bool invert = LevelTablesInverted(bits);
  for (int c = 0; c < 3; ++c) {
    const LevelSet &s = levelSets[bits > 8 ? 4 + c : c];
    uint16_t *t = Lut(c);
    if (s.outShadow == -1) {
      for (int i = 0; i <= max; ++i) t[i] = static_cast<uint16_t>(i);
    } else if (s.inMid >= 1 && s.inMid <= max && s.outMid >= 1 && s.outMid <= max) {
      BuildLevelCurve(s, t, bits, invert);
    }
  }
}

// Chooses sets and treats unset channels as BuildLevelTables does, but with the cubic curve. Both
// fill the same tables, so the last one run wins, and ApplyLevelSets always runs the other one.
void CIP_ImageProcess::BuildLevelTablesCubic(int bits) {
  const int max = (1 << bits) - 1;
  const bool invert = LevelTablesInverted(bits);
  for (int c = 0; c < 3; ++c) {
    const LevelSet &s = levelSets[bits > 8 ? 4 + c : c];
    uint16_t *t = Lut(c);
    if (s.outShadow == -1) {
      for (int i = 0; i <= max; ++i) t[i] = static_cast<uint16_t>(i);
    } else if (s.inMid >= 1 && s.inMid <= max && s.outMid >= 1 && s.outMid <= max) {
      BuildLevelCurveCubic(s, t, bits, invert);
    }
  }
}

// Overwrites sets 4 to 7, so levels stored there earlier are lost.
void CIP_ImageProcess::BuildLevelTables16From8() {
  for (int c = 0; c < 4; ++c) {
    const LevelSet &a = levelSets[c];
    // The -1 of an unset channel must survive, since -256 would no longer match the identity test;
    // an ordinary level such as 128 becomes 32768.
    const auto x256 = [](int32_t v) { return v == -1 ? -1 : v * 256; };
    levelSets[4 + c] = LevelSet{x256(a.inShadow), x256(a.outShadow), x256(a.inMid),
                                x256(a.outMid),   x256(a.inHigh),    x256(a.outHigh)};
  }
  BuildLevelTables(16);
}

// Stores the levels in sets 0 to 3 as given and in sets 4 to 7 at 16-bit scale; above 8 bits both
// halves get the same values. The tables do not change until a build runs.
void CIP_ImageProcess::SetLevelSets(const LevelGroups &l) {
  // Full scale has to stay full scale: 255 shifted left would give 65280, which
  // LevelTablesInverted does not recognise at 16 bits, so it maps to 65535.
  const auto to16 = [&](int v) { return l.bits > 8 ? v : (v == 255 ? 65535 : v << 8); };
  for (int c = 0; c < 4; ++c) {
    levelSets[c] =
        LevelSet{l.inShadow[c], l.outShadow[c], l.inMid[c], l.outMid[c], l.inHigh[c], l.outHigh[c]};
    const LevelSet &a = levelSets[c];
    levelSets[4 + c] = LevelSet{to16(a.inShadow), to16(a.outShadow), to16(a.inMid),
                                to16(a.outMid),   to16(a.inHigh),    to16(a.outHigh)};
  }
}

// The level sets must be in place before this call, which rebuilds the tables from them at the
// image's depth. An unsupported image is turned down before any table changes.
int CIP_ImageProcess::ApplyLevelSets(CIP_RawImg &image) {
  if (!image.data || image.channels != 3 || image.SampleBytes() == 0) return kIpUnsupported;
  BuildLevelTables(image.bits);
  for (int c = 0; c < 3; ++c) std::copy(Lut(c), Lut(c) + kLutEntries, Lut(3 + c));
  // The tables are R, G, B; a B, G, R image takes them the other way round.
  const uint16_t *tables = lutBank.data();
  // Declared outside the branch because tables may point into it until the lookup is done.
  std::vector<uint16_t> swapped;
  if (image.bgrFlag == 1) {
    swapped.resize(3 * static_cast<size_t>(kLutEntries));
    // For c = 0 this copies table 2, so the first sample of a pixel, blue, gets the blue curve;
    // green keeps its place.
    for (int c = 0; c < 3; ++c)
      std::copy(Lut(2 - c), Lut(2 - c) + kLutEntries, swapped.data() + c * kLutEntries);
    tables = swapped.data();
  }
  // Any depth other than 8 is handled as 16-bit samples.
  if (image.bits == 8)
    ApplyLut8(tables, image.data, image.width, image.height);
  else
    ApplyLut16(tables, reinterpret_cast<uint16_t *>(image.data), image.width, image.height);
  return kIpOk;
}

}  // namespace tavro::drvimg
