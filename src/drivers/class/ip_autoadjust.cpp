// The automatic operations of CIP_ImageProcess: crop, RGB balance, colour, level,
// exposure, midtone and the film-hole test. Each reads its keys from the model's INI file
// (defaults when the file or a key is missing) and runs its kernel.
#include <algorithm>
#include <cmath>

#include "cip_imageprocess.h"
#include "ip_util.h"

namespace tavro::drvimg {

namespace {

// Holder kinds 1 and 2 share the percentage table below and the crop that precedes balance and
// exposure on model class 4.
bool Is120Holder(int holderKind) {
  return holderKind == 1 || holderKind == 2;
}

// Minimum height in percent of a 120 frame by frame format and holder kind.
int MinHeightPercent120(int format, int holderKind) {
  const bool second = holderKind == 2;
  switch (format) {
    case 0: return 29;
    case 1:
    case 2: return second ? 26 : 29;
    case 3:
    case 4: return second ? 37 : 41;
    case 5:
    case 6: return second ? 44 : 50;
    case 7: return second ? 52 : 58;
    case 8: return second ? 59 : 66;
    case 9: return second ? 89 : 91;
    // The -1 is not a height: iAutoCrop tests for it and then leaves the minimum rectangle as it
    // stands.
    default: return -1;
  }
}

// Mean grey of a band in 8-bit units.
int BandGrey(CIP_RawImg &img, const Rect &r) {
  img.ComputeGrayHistogram(r, 0, 0.0f, 0);
  const float g = img.bits > 8 ? img.grayMean / 256.0f : img.grayMean;
  return static_cast<int>(g);
}

Rect PercentRect(const CIP_RawImg &img, float l, float t, float r, float b) {
  const float w = static_cast<float>(img.width), h = static_cast<float>(img.height);
  Rect rect{static_cast<int>(w * l / 100.0f), static_cast<int>(h * t / 100.0f),
            static_cast<int>(w * r / 100.0f), static_cast<int>(h * b / 100.0f)};
  rect.right = std::max(rect.right, rect.left + 1);
  rect.bottom = std::max(rect.bottom, rect.top + 1);
  return rect;
}

// Classifies by mean grey alone. The two-band model looks at one band near the top and one near
// the left edge; otherwise a reference strip at the very top sets a grey range, and bands further
// down the middle are tested against it.
int FilmHoleTest(CIP_RawImg &img, bool twoBandModel, int holderKind, int32_t &result) {
  if (twoBandModel) {
    const int a = BandGrey(img, PercentRect(img, 40, 12, 60, 15));
    const int b = BandGrey(img, PercentRect(img, 12, 40, 15, 60));
    // A band counts as dark below 11. Both dark gives 4, only the left band 2, only the top band
    // 1, neither 3.
    result = a < 11 && b < 11 ? 4 : b < 11 ? 2 : a < 11 ? 1 : 3;
    return kIpOk;
  }
  int r = BandGrey(img, PercentRect(img, 40, 0, 60, 0.5f));
  int lo, hi;
  if (holderKind == 1) {
    // A reference above 50 is replaced by 10, which makes the lower bound 10 after integer
    // division. A reference of 40 is kept and gives 42.
    if (r > 50) r = 10;
    lo = r * 105 / 100;
    hi = 254;
  } else {
    lo = 1;
    // For the other holders the range ends just below the reference: a strip of 200 accepts greys
    // 1 to 190.
    hi = r * 95 / 100;
  }
  // Positions are twelfths of the image height and each band is one percent high, so 4.5 starts at
  // 37.5 percent.
  const auto band = [&](float twelfths) {
    const float top = twelfths * 100.0f / 12.0f;
    return BandGrey(img, PercentRect(img, 40, top, 60, top + 1.0f));
  };
  const auto inside = [&](int g) { return g >= lo && g <= hi; };
  const int first = band(4.5f);
  // Result 2 needs an alternating pattern: in range at 4.5, out of range at 6, in range again at
  // 11. The later bands are measured only if the earlier ones fit.
  if (inside(first) && !inside(band(6)) && inside(band(11))) {
    result = 2;
  } else if (!inside(first)) {
    const int g = band(8);
    result = g >= 1 && g <= 254 ? 1 : 0;
  } else {
    result = 0;
  }
  return kIpOk;
}

}  // namespace

// Model classes 5 and 7 use the two-band test, in which the holder kind plays no part.
int CIP_ImageProcess::CheckFilmHoles(CIP_RawImg &image, int modelClass_, int holderKind_, int32_t &result) {
  return FilmHoleTest(image, modelClass_ == 5 || modelClass_ == 7, holderKind_, result);
}

int CIP_ImageProcess::CheckFilmHolesAlt(CIP_RawImg &image, int holderKind_, int32_t &result) {
  return FilmHoleTest(image, false, holderKind_, result);
}

// For an exposure of 1000 the upper limit is 4000 in mode 1 and 1500 otherwise; the lower limit is
// 800 in both cases.
void CIP_ImageProcess::ScaleExposureLimits(const int32_t e[3], int32_t upper[3], int32_t lower[3]) const {
  for (int c = 0; c < 3; ++c) {
    upper[c] = static_cast<int32_t>(static_cast<float>(e[c]) * (mode == 1 ? 4.0f : 1.5f));
    lower[c] = static_cast<int32_t>(static_cast<float>(e[c]) * 0.8f);
  }
}

Rect CIP_ImageProcess::MeasuringWindow(const CIP_RawImg &image) {
  // A zero right and bottom edge means no crop has been stored. The central half of the image is
  // then written to mergeWindow itself, so later calls reuse it and iAutoLevel no longer starts a
  // crop of its own.
  if (mergeWindow.right == 0 && mergeWindow.bottom == 0) {
    const float w = static_cast<float>(image.width), h = static_cast<float>(image.height);
    mergeWindow = Rect{static_cast<int>(w * 25.0f / 100.0f), static_cast<int>(h * 25.0f / 100.0f),
                       static_cast<int>(w * 75.0f / 100.0f), static_cast<int>(h * 75.0f / 100.0f)};
  }
  // The inset works on a copy, so repeated calls do not shrink the stored window.
  Rect r = mergeWindow;
  r.left = r.left + (r.right - r.left) * 8 / 100;
  r.top = r.top + (r.bottom - r.top) * 8 / 100;
  // The left edge has already moved, so this 8 percent is taken of the reduced width. Edges 0 and
  // 1000 become 80 and 927, not 920.
  r.right = r.right + (r.left - r.right) * 8 / 100;
  r.bottom = r.bottom + (r.top - r.bottom) * 8 / 100;
  return r;
}

// Fills cropParams from the INI section, overrides it by model, holder and film, and then runs the
// kernel. The first frame found goes to rects and mergeWindow, which the other automatic
// operations measure in.
int CIP_ImageProcess::iAutoCrop(CIP_RawImg &image, int modelClass_, int holderKind_, int filmType, int flags,
                                std::vector<Rect> &rects) {
  modelClass = modelClass_;
  holderKind = holderKind_;
  const std::filesystem::path file = IniPath(EngineIniFilesFor(modelClass, holderKind).crop);
  std::string section;
  if (filmType == 1 || (filmType == 2 && modelClass == 5))
    section = "AUTOCROP_POS";
  else if (filmType == 2 || filmType == 4)
    section = "AUTOCROP_NEG";
  // With any other film type no section is read, and cropParams keeps the values of the previous
  // call. The overrides below must follow this read, or it could replace them.
  if (!section.empty()) ReadCropParams(section, file);
  CropParams &p = cropParams;

  if (section == "AUTOCROP_NEG" && holderKind == 2) p.refImgPercentHeight = 60;
  if (section == "AUTOCROP_POS" && holderKind == 2) {
    p.borderLeft = 98;
    p.borderRight = 100;
    p.borderTolDark = 4;
  }
  p.cropFlag = static_cast<uint8_t>(flags);
  if (flags == 1) {
    p.cropTop = 10;
    p.deflateLeft = p.deflateTop = p.deflateRight = p.deflateBottom = 0;
  }
  const int W = image.width, H = image.height;
  const auto setMinimum = [&](int w, int h) {
    p.minLeft = 0;
    p.minTop = 0;
    p.minRight = w;
    p.minBottom = h;
  };
  if (modelClass == 4) {
    if (Is120Holder(holderKind)) {
      const int percent = MinHeightPercent120(frameFormat, holderKind);
      if (percent >= 0) setMinimum(frameFormat == 0 ? W * 55 / 100 : W * 83 / 100, H * percent / 100);
    } else if (filmType == 2 || filmType == 4) {
      p.filmHoleType = 1;
      p.skipFilmHolePercent = 1;
      setMinimum(W * 70 / 100, H * 85 / 100);
    } else {
      setMinimum(W * 50 / 100, H * 70 / 100);
    }
  } else if (modelClass == 5 || modelClass == 7) {
    setMinimum(W * 40 / 100, H * 40 / 100);
  }

  const int status = image.AutoCropDispatch(p);
  // A minimum that is too large still counts as a result: the rectangle is stored and the status
  // is passed on at the end. Other failures leave rects and mergeWindow untouched.
  if (status != kIpOk && status != kCropMinimumTooLarge) return status;
  const Rect first = p.found;
  rects.push_back(first);
  mergeWindow = first;

  const bool twoFrames =
      flags == 0 && ((holderKind == 1 && (frameFormat == 2 || frameFormat == 4)) ||
                     (holderKind == 2 && (frameFormat == 2 || frameFormat == 4 || frameFormat == 6)));
  if (twoFrames && H > 0) {
    if (holderKind == 2 && frameFormat == 6) setMinimum(W * 83 / 100, H * 29 / 100);
    // The second search starts below the first frame by 0.3 of a twelfth of the height. With H
    // 1200 and a first bottom of 500 that is row 530, or about 44.2 percent.
    p.cropTop = static_cast<float>((H / 12 * 0.3 + first.bottom) / H * 100.0);
    p.cropBottom = 100;
    // A failed second search only means one rectangle in rects; the returned status is that of the
    // first. The found rectangle is then put back to the first frame.
    if (image.AutoCropDispatch(p) == kIpOk) rects.push_back(p.found);
    p.found = first;
  }
  return status;
}

// The crop's status is not checked here. If it stores no window, MeasuringWindow uses the one
// already held or the central half.
int CIP_ImageProcess::iAutoRGBBalance(CIP_RawImg &image, int filmType, bool skipCrop) {
  if (!skipCrop) {
    if (modelClass == 4 && Is120Holder(holderKind))
      CheckFilmHoles(image, modelClass, holderKind, filmHoleResult);
    std::vector<Rect> rects;
    iAutoCrop(image, modelClass, holderKind, filmType, 0, rects);
  }
  const Rect window = MeasuringWindow(image);
  const std::filesystem::path file = IniPath(EngineIniFilesFor(modelClass, holderKind).balance);
  if (filmType == 1)
    ReadBalanceParams("RGB_BALANCE_V2_P", 1, file);
  else if (filmType == 2 || filmType == 4)
    ReadBalanceParams("RGB_BALANCE_V2_N", 2, file);
  balanceParams.window = window;
  if (int s = image.AnalyseRGBBalance(balanceParams, 0); s != kIpOk) return s;
  LevelGroups &l = balanceParams.levels;
  if (l.inMid[0] > 50 && l.inMid[1] > 50 && l.inMid[2] > 50) {
    // Moves the three input midtones by the offset of the all-channels pair. With 140 in and 128
    // out the shift is 12, so 120 becomes 132. The clamp keeps each midtone strictly between black
    // and the maximum.
    const int shift = int(l.inMid[3]) - int(l.outMid[3]);
    const int max = (1 << l.bits) - 1;
    for (int c = 0; c < 3; ++c)
      l.inMid[c] = static_cast<uint16_t>(std::clamp(l.inMid[c] + shift, 1, max - 1));
  }
  SetLevelSets(l);
  return ApplyLevelSets(image);
}

int CIP_ImageProcess::iAutoColor(CIP_RawImg &image, int filmType) {
  const Rect window = MeasuringWindow(image);
  const std::filesystem::path file = IniPath(EngineIniFilesFor(modelClass, holderKind).colour);
  if (filmType == 1)
    ReadColorParams("AUTO_COLOR_P", file);
  else if (filmType == 2 || filmType == 4)
    ReadColorParams("AUTO_COLOR_N", file);
  // Set after the read, so the analysis gets polarity 1 for negatives too; film type only selects
  // the INI section.
  colorParams.polarity = 1;
  colorParams.rect = window;
  const int status = AnalyseColorCast(image, colorParams);
  // When no cast is found the levels are the identity; they are still applied, and the caller
  // receives 1303.
  if (status != kIpOk && status != kColourNotFound) return status;
  SetLevelSets(colorParams.levels);
  const int applied = ApplyLevelSets(image);
  return status != kIpOk ? status : applied;
}

int CIP_ImageProcess::iAutoLevel(CIP_RawImg &image, int filmType) {
  if (mergeWindow.right == 0 && mergeWindow.bottom == 0) {
    std::vector<Rect> rects;
    iAutoCrop(image, modelClass, holderKind, filmType, 0, rects);
  }
  if (!image.data || image.channels != 3 || image.SampleBytes() == 0) return kIpUnsupported;
  if (int s = BuildStretchTable(image, mergeWindow, Lut(0), filmType); s != kIpOk) return s;
  // All three channels share one table, so pixels with equal R, G and B stay neutral.
  std::copy(Lut(0), Lut(0) + kLutEntries, Lut(1));
  std::copy(Lut(0), Lut(0) + kLutEntries, Lut(2));
  if (image.bits == 8)
    ApplyLut8(lutBank.data(), image.data, image.width, image.height);
  else
    ApplyLut16(lutBank.data(), reinterpret_cast<uint16_t *>(image.data), image.width, image.height);
  return kIpOk;
}

// Finds the brightest significant level in the window and scales the three exposures by one common
// factor, then pulls them back if a channel passes its limit. Model classes 5 and 7 measure the
// whole image.
int CIP_ImageProcess::iAutoExposure(CIP_RawImg &image, int holderType, int filmType, const int32_t in[3],
                                    int32_t out[3], bool skipCrop) {
  const int W = image.width, H = image.height;
  Rect rect{0, 0, W, H};
  if (modelClass != 5 && modelClass != 7) {
    if (skipCrop) {
      rect = mergeWindow;
    } else if (modelClass == 4 && Is120Holder(holderType)) {
      CheckFilmHoles(image, modelClass, holderType, filmHoleResult);
      std::vector<Rect> rects;
      iAutoCrop(image, modelClass, holderType, filmType, 0, rects);
      rect = mergeWindow;
    } else if (modelClass == 4) {
      const float w = static_cast<float>(W), h = static_cast<float>(H);
      rect = Rect{static_cast<int>(w * 0.1f), static_cast<int>(h * 0.1f), static_cast<int>(w * 0.9f),
                  static_cast<int>(h * 0.9f)};
    } else {
      std::vector<Rect> rects;
      iAutoCrop(image, modelClass, holderKind, filmType, 0, rects);
      rect = mergeWindow;
    }
  }
  // Copied first, so a failed histogram or a black window returns the exposures unchanged.
  for (int c = 0; c < 3; ++c) out[c] = in[c];
  if (int s = image.ComputeHistogram(rect, 0, nullptr, nullptr, -1); s != kIpOk) return s;
  const int levels = 1 << image.bits, top = levels - 1;
  const int64_t n = image.pixelCount;
  // The threshold is 0.05 percent of the pixel count, but the sum runs over up to three channels
  // together. For 1,000,000 pixels the scan stops at the first level, from the top, where more
  // than 500 samples have accumulated.
  const int64_t limit = static_cast<int64_t>(static_cast<double>(n) * 0.05 / 100.0);
  int64_t sum = 0;
  int level = 0;
  for (int v = top; v >= 0; --v) {
    for (int c = 0; c < std::min(image.channels, 3); ++c)
      sum += image.histogram[static_cast<size_t>(c) * levels + v];
    if (sum > limit) {
      level = v;
      break;
    }
  }
  // A black or empty window has no highlight to scale by.
  if (level == 0 || n == 0) return kIpOk;
  double e;
  if (level == top) {
    // At the top level the true highlight is unknown, so the cut depends on how many samples are
    // clipped. With 1,000,000 pixels, 200,000 clipped samples give 0.84, and 400,000 or more give
    // the floor of 0.68.
    e = std::max(0.68, 1.0 - static_cast<double>(sum) / (static_cast<double>(n) * 40.0 / 100.0) * 0.32);
  } else {
    // Brings the highlight to 240 in 8-bit units: a level of 120 doubles the exposures.
    e = (image.bits > 8 ? 61440.0 : 240.0) / level;
  }
  if (e < 0) e = 1;
  for (int c = 0; c < 3; ++c) out[c] = static_cast<int32_t>(in[c] * e);
  const auto scaleTo = [&](int c, int32_t target) {
    // The ratio is taken before the loop overwrites out[c]. The other channels follow it to keep
    // the colour balance: 10000, 8000, 6000 becomes 5000, 4000, 3000.
    const double k = static_cast<double>(target) / out[c];
    for (int i = 0; i < 3; ++i) out[i] = i == c ? target : static_cast<int32_t>(out[i] * k);
  };
  // At most one limit is applied per call, upper limits first. The tests for more than zero keep
  // scaleTo from dividing by zero.
  if (out[0] > 5000)
    scaleTo(0, 5000);
  else if (out[1] > 6000)
    scaleTo(1, 6000);
  else if (out[2] > 7000)
    scaleTo(2, 7000);
  else if (out[0] < 50 && out[0] > 0)
    scaleTo(0, 50);
  else if (out[1] < 50 && out[1] > 0)
    scaleTo(1, 50);
  else if (out[2] < 50 && out[2] > 0)
    scaleTo(2, 50);
  return kIpOk;
}

int CIP_ImageProcess::iAutoMidtone(CIP_RawImg &image, int filmType, bool inverted) {
  const Rect window = MeasuringWindow(image);
  if (int s = image.ComputeGrayHistogram(window, 0, 0.0f, 0); s != kIpOk) return s;
  int g = static_cast<int>(image.bits > 8 ? image.grayMean / 256.0f : image.grayMean);
  const bool flip = inverted && filmType != 1;
  // Inverted film is judged on the mirrored grey, and both values are mirrored back before use.
  // For film type 2, a grey of 106 becomes 150, is lowered to 113, and ends as the pair 106 and
  // 143.
  if (flip) g = 256 - g;
  const auto less = [&](int percent) { return g - g * percent / 100; };
  int t = g;
  if (filmType == 2) {
    t = g >= 170 ? less(30) : g >= 130 ? less(25) : g >= 120 ? less(20) : g >= 100 ? less(8) : g;
  } else if (filmType == 4) {
    t = g >= 170 ? less(33) : g >= 130 ? less(28) : g >= 120 ? less(22) : g >= 100 ? less(10) : g;
  } else if (g <= 180) {
    // Film types other than 2 and 4 are brightened by 40 percent up to a grey of 180, so 100
    // becomes 140; brighter images stay as they are.
    t = std::min(g * 140 / 100, 255);
  }
  if (flip) {
    t = 256 - t;
    g = 256 - g;
  }
  // Keeps both midtones strictly between the end points 0 and 255.
  g = std::clamp(g, 1, 254);
  t = std::clamp(t, 1, 254);
  for (int c = 0; c < 3; ++c) {
    // Sets 0 to 3 hold 8-bit values and 4 to 7 the same values shifted to 16 bits. The fourth of
    // each group maps 128 to itself, so only the per-channel sets change the image.
    levelSets[c] = LevelSet{0, 0, g, t, 255, 255};
    levelSets[4 + c] = LevelSet{0, 0, g << 8, t << 8, 65535, 65535};
  }
  levelSets[3] = LevelSet{0, 0, 128, 128, 255, 255};
  levelSets[7] = LevelSet{0, 0, 128 << 8, 128 << 8, 65535, 65535};
  return ApplyLevelSets(image);
}

}  // namespace tavro::drvimg
