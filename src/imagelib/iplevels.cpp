// Level sets and channel tables: how a shadow/midtone/highlight level set becomes a 16-bit
// lookup table per channel, how the tables are applied to an image, and the simple
// operations that build level sets from one measurement (contrast stretch, midtone from
// the mean brightness, the frame-setting brightness slider, the saturation boost). The
// balance, colour and midtone operations end in the shared tail at the bottom.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ipimageprocess.h"

namespace {

// Bands of rows for the table application: enough to keep every core busy, few enough
// that a band is a long run of memory.
constexpr int kRowsPerBand = 16;

// Bit depths of 16 and above share the 65536-entry size; below that the count is a power of two,
// so 8 bits give 256 levels and 12 bits give 4096.
int LevelCount(int bits) {
  return bits >= 16 ? 65536 : (1 << bits);
}

// One output level from an interpolated value: clamped, rounded with a fraction above 0.5
// going up (exactly 0.5 goes down), and mirrored for an inverted table.
uint16_t RoundLevel(float v, int max, bool invert) {
  // Both range tests come before the conversion to int, which is undefined for a float the int
  // can't hold.
  if (v > static_cast<float>(max)) return static_cast<uint16_t>(invert ? 0 : max);
  if (v < 0.0f) return static_cast<uint16_t>(invert ? max : 0);
  int r = static_cast<int>(v);
  // With max 255, 99.5 stays 99 and 99.6 becomes 100; inverted, these give 156 and 155.
  if (v - static_cast<float>(r) > 0.5f) ++r;
  if (r > max) r = max;
  return static_cast<uint16_t>(invert ? max - r : r);
}

// Lagrange interpolation through up to four points in single precision. Points that share
// an input level with an earlier point are dropped (a curve through (0, 0) and a set whose
// shadow input is 0 has one point twice), so no divisor is ever zero.
class Lagrange {
 public:
  // The first point at an input level wins, so the order of the Add calls decides which output is
  // kept. The arrays hold four points and nothing checks for a fifth.
  void Add(float x, float y) {
    for (int i = 0; i < m_count; ++i)
      if (m_x[i] == x) return;
    m_x[m_count] = x;
    m_y[m_count] = y;
    ++m_count;
  }
  // Two points give a straight line, three a parabola and four a cubic. Between and beyond the
  // points the curve can leave the level range, so callers pass the result through RoundLevel.
  float At(float t) const {
    if (m_count == 1) return m_y[0];
    float sum = 0.0f;
    for (int i = 0; i < m_count; ++i) {
      float term = m_y[i];
      for (int j = 0; j < m_count; ++j)
        if (j != i) term = term * (t - m_x[j]) / (m_x[i] - m_x[j]);
      sum += term;
    }
    return sum;
  }

 private:
  float m_x[4] = {};
  float m_y[4] = {};
  int m_count = 0;
};

// Callers build a curve only when this holds; for a set that fails, the curve is not built and its
// table keeps its earlier contents.
bool MidtoneInRange(const LevelSet &s, int max) {
  return s.Midtone_In > 0 && s.Midtone_In <= max && s.Midtone_Out > 0 && s.Midtone_Out <= max;
}

// 8-bit values to the 16-bit form: 255 is full scale, everything else a shift by 8 bits.
int To16(int v) {
  // 255 is special so that full scale stays full scale: 254 becomes 65024, but 255 becomes 65535
  // and not 65280.
  return v == 255 ? 65535 : v * 256;
}

// Fills four consecutive entries: the three channels and, at index 3, the set for all channels.
// Passing m_LevelSets + 4 fills the 16-bit half.
void SetAll(LevelSet *sets, const LevelSet &s) {
  for (int i = 0; i < 4; ++i) sets[i] = s;
}

}  // namespace

// Index 0 selects the set for all channels (entry 3), and 1 to 3 select the channel entries 0 to
// 2. With the set {0, 0, 128, 160, 255, 255} at 8 bits, the parabola takes level 64 to 88, where a
// straight line to the midtone would give 80.
void CIP_ImageProcess::BuildCurveLut(uint16_t *table, LevelSet *levelSets, int index, uint8_t invert,
                                     int bits) {
  const LevelSet &s = levelSets[index == 0 ? 3 : index - 1];
  const int n = LevelCount(bits), max = n - 1;
  const bool inv = invert != 0;
  // The highlight input is at most the table length, so no entry past the table is written.
  const int hIn = std::min(s.Highlight_In, n);
  Lagrange curve;
  curve.Add(static_cast<float>(s.Shadow_In), static_cast<float>(s.Shadow_Out));
  curve.Add(static_cast<float>(s.Midtone_In), static_cast<float>(s.Midtone_Out));
  curve.Add(static_cast<float>(hIn), static_cast<float>(s.Highlight_Out));
  for (int i = 0; i < hIn; ++i) table[i] = RoundLevel(curve.At(static_cast<float>(i)), max, inv);
  // The clamp matters for an inverted master set, whose Highlight_Out is the level count: 256
  // becomes 255 at 8 bits. From the highlight input upwards the table is flat.
  const int hOut = std::clamp(s.Highlight_Out, 0, max);
  const uint16_t top = static_cast<uint16_t>(inv ? max - hOut : hOut);
  for (int i = std::max(hIn, 0); i < n; ++i) table[i] = top;
  // The parabola needn't stay at 0 below the shadow input, so those entries are overwritten with
  // black, or with full scale when inverted. This has to follow the curve loop, which fills the
  // same entries.
  if (s.Shadow_In > 0 && s.Shadow_Out == 0) {
    const int end = std::min(s.Shadow_In, n);
    for (int i = 0; i < end; ++i) table[i] = static_cast<uint16_t>(inv ? max : 0);
  }
}

// Bends a cubic through both ends of the scale and the shadow and midtone points; the set's
// highlight values are not used. The index is clamped to 1 to 3, so the set for all channels can't
// be selected.
void CIP_ImageProcess::BuildCurveLutSmooth(uint16_t *table, LevelSet *levelSets, int index, uint8_t invert,
                                           int bits) {
  const LevelSet &s = levelSets[std::clamp(index, 1, 3) - 1];
  const int n = LevelCount(bits), max = n - 1;
  const bool inv = invert != 0;
  Lagrange curve;
  // The origin goes in first, so a set with Shadow_In 0 loses its own shadow point, whatever its
  // Shadow_Out.
  curve.Add(0.0f, 0.0f);
  curve.Add(static_cast<float>(s.Shadow_In), static_cast<float>(s.Shadow_Out));
  curve.Add(static_cast<float>(s.Midtone_In), static_cast<float>(s.Midtone_Out));
  curve.Add(static_cast<float>(max), static_cast<float>(max));
  for (int i = 0; i < max; ++i) table[i] = RoundLevel(curve.At(static_cast<float>(i)), max, inv);
  // The top entry is written directly, so it is exact whatever rounding the single-precision curve
  // has.
  table[max] = static_cast<uint16_t>(inv ? 0 : max);
}

// Builds the master table from entry 3 first, then sends each channel's curve through it. The
// results replace m_wLutR, m_wLutG and m_wLutB.
void CIP_ImageProcess::BuildChannelLuts(LevelSet *levelSets, int bits) {
  const int n = LevelCount(bits), max = n - 1;
  LevelSet &all = levelSets[3];
  // A shadow input of 0 with full-scale output marks an inverted set. Full scale depends on bits,
  // so it is 255 in the 8-bit form and 65535 in the 16-bit form.
  const bool invert = all.Shadow_In == 0 && all.Shadow_Out == max;
  if (all.Shadow_Out != -1) {
    // The set is rewritten in the caller's array as a rising curve with a mirrored midtone input,
    // 100 becoming 156 at 8 bits. The inversion itself moves to the channel tables, and the set no
    // longer reads as inverted afterwards.
    if (invert) {
      all.Shadow_In = 0;
      all.Shadow_Out = 0;
      all.Midtone_In = n - all.Midtone_In;
      all.Highlight_In = n;
      all.Highlight_Out = n;
    }
    if (MidtoneInRange(all, max)) BuildCurveLut(m_wMasterLut, levelSets, 0, 0, bits);
  }
  uint16_t *tables[3] = {m_wLutR, m_wLutG, m_wLutB};
  for (int c = 0; c < 3; ++c) {
    uint16_t *t = tables[c];
    // A Shadow_Out of -1 marks an unused channel set: the table becomes the identity and the
    // master table is skipped too.
    if (levelSets[c].Shadow_Out == -1) {
      for (int i = 0; i < n; ++i) t[i] = static_cast<uint16_t>(i);
      continue;
    }
    if (MidtoneInRange(levelSets[c], max)) BuildCurveLut(t, levelSets, c + 1, invert ? 1 : 0, bits);
    // The channel curve acts first and the master second: if the channel takes 100 to 120 and the
    // master takes 120 to 140, the entry for 100 becomes 140.
    for (int i = 0; i < n; ++i) t[i] = m_wMasterLut[t[i]];
  }
}

// Unlike BuildChannelLuts, this applies no master curve: entry 3 is only read to detect inversion
// and is left unchanged.
void CIP_ImageProcess::BuildChannelLutsSmooth(LevelSet *levelSets, int bits) {
  const int n = LevelCount(bits), max = n - 1;
  const LevelSet &all = levelSets[3];
  const bool invert = all.Shadow_In == 0 && all.Shadow_Out == max;
  uint16_t *tables[3] = {m_wLutR, m_wLutG, m_wLutB};
  for (int c = 0; c < 3; ++c) {
    if (levelSets[c].Shadow_Out == -1) {
      for (int i = 0; i < n; ++i) tables[c][i] = static_cast<uint16_t>(i);
    } else if (MidtoneInRange(levelSets[c], max)) {
      BuildCurveLutSmooth(tables[c], levelSets, c + 1, invert ? 1 : 0, bits);
    }
  }
}

void CIP_ImageProcess::ApplyLuts(CIP_RawImg *image, LevelSet *levelSets, int mode) {
  if (!image || !image->pImageData || image->iChannels != 3) return;
  // Depths from 9 bits up use the full 65536-entry tables, so the level sets must then be given on
  // the 16-bit scale.
  const int bits = image->iBits > 8 ? 16 : 8;
  if (mode == 2)
    BuildChannelLutsSmooth(levelSets, bits);
  else
    BuildChannelLuts(levelSets, bits);
  if (bits == 8)
    ApplyLut8(image->pImageData, image->iWidth, image->iHeight);
  else
    ApplyLut16(reinterpret_cast<uint16_t *>(image->pImageData), image->iWidth, image->iHeight);
}

namespace {

// Works in place on interleaved three-sample pixels, with rows following each other without
// padding. Bands cover separate rows and only read the tables, so they need no locking.
template <typename Sample>
void ApplyTables(Sample *data, int width, int height, const uint16_t *r, const uint16_t *g,
                 const uint16_t *b) {
  if (!data || width <= 0 || height <= 0) return;
  // Rounded up so the last rows get a band: 50 rows make 4 bands, the last holding rows 48 and 49.
  const int bands = (height + kRowsPerBand - 1) / kRowsPerBand;
  const size_t rowSamples = static_cast<size_t>(width) * 3;
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range &range) {
    const int y0 = range.start * kRowsPerBand, y1 = std::min(height, range.end * kRowsPerBand);
    Sample *p = data + static_cast<size_t>(y0) * rowSamples;
    Sample *end = data + static_cast<size_t>(y1) * rowSamples;
    for (; p < end; p += 3) {
      p[0] = static_cast<Sample>(r[p[0]]);
      p[1] = static_cast<Sample>(g[p[1]]);
      p[2] = static_cast<Sample>(b[p[2]]);
    }
  });
}

}  // namespace

// The tables must have been built for 8 bits, because the cast to a byte would cut off larger
// entries.
void CIP_ImageProcess::ApplyLut8(uint8_t *data, int width, int height) {
  ApplyTables(data, width, height, m_wLutR, m_wLutG, m_wLutB);
}

// Needs tables built for 16 bits, since a sample may index any of the 65536 entries.
void CIP_ImageProcess::ApplyLut16(uint16_t *data, int width, int height) {
  ApplyTables(data, width, height, m_wLutR, m_wLutG, m_wLutB);
}

// Stretches the span between a low and a high level, common to all channels, linearly to full
// scale. The result goes into the caller's table; the image's samples are not changed here.
void CIP_ImageProcess::iAutoContrast(CIP_RawImg *image, IPRect *rect, uint16_t *table, int filmKind) {
  if (!image || !rect || !table) return;
  const int id = m_iModelId;
  const bool lowClip = id == 15 || id == 16 || id == 17 || (id >= 19 && id <= 25) || filmKind == 1 ||
                       filmKind == 2 || filmKind == 4;
  const float c = lowClip ? 0.002f : 0.15f;
  const int W = image->iWidth, H = image->iHeight;
  // The caller's rectangle itself shrinks by 4% of the image size on each side, 40 columns for a
  // width of 1000, so a second call with it would shrink it again.
  rect->left += W / 25;
  rect->top += H / 25;
  rect->right -= W * 4 / 100;
  rect->bottom -= H * 4 / 100;
  if (image->ComputeHistogram(nullptr, 0, -1.0f, -1.0f,
                              IPRegion{rect->left, rect->top, rect->right, rect->bottom}) != IP_OK)
    return;  // no histogram: the table stays as it was
  const int n = LevelCount(image->iBits > 8 ? 16 : image->iBits), max = n - 1;
  const float area = static_cast<float>(image->dwArea);
  const unsigned lowCount = static_cast<unsigned>(area * c), highCount = static_cast<unsigned>(area * 0.002f);
  const int channels = std::min(image->iChannels, 3);
  auto hist = [&](int ch, int v) -> unsigned long long {
    return image->pChannelHist[static_cast<size_t>(ch) * n + v];
  };

  // The low level is the first one with at least lowCount samples below it, taking the smallest
  // over the channels. With lowCount 100 and counts of 60 and 50 at levels 0 and 1, it is 2.
  int a = 0;
  for (int ch = 0; ch < channels; ++ch) {
    unsigned long long sum = 0;
    for (int j = 0; j <= max; ++j) {
      if (sum >= lowCount) {
        if (ch == 0 || j < a) a = j;
        break;
      }
      sum += hist(ch, j);
    }
  }
  uint16_t u = static_cast<uint16_t>(n);  // 256 at 8 bits, 0 at 16 bits
  for (int ch = 0; ch < channels; ++ch) {
    unsigned long long sum = 0;
    // Mirror of the low search: the sum covers the levels above w, and the largest result over the
    // channels is kept.
    for (int w = max; w >= 1; --w) {
      if (w < max) sum += hist(ch, w + 1);
      if (sum >= highCount) {
        if (ch == 0 || w > u) u = static_cast<uint16_t>(w);
        break;
      }
    }
  }
  // An empty span would make the ramp divide by zero, so the table is left untouched.
  if (a >= u) return;
  // With a = 20, u = 220 and 8 bits, level 120 becomes 100 * 255 / 200 = 127.5, cut to 127.
  for (int k = 0; k < u - a; ++k)
    table[a + k] =
        static_cast<uint16_t>(static_cast<float>(k) * static_cast<float>(max) / static_cast<float>(u - a));
  for (int i = u; i <= max; ++i) table[i] = static_cast<uint16_t>(max);
  for (int i = 0; i < a; ++i) table[i] = 0;
}

// Derives a midtone shift from the mean brightness, stores it in both halves of m_LevelSets, then
// builds the tone tables and applies the curve to the image.
int CIP_ImageProcess::iBuildLevelsFromTable(CIP_RawImg *image, int filmKind, uint8_t invert) {
  if (!image || !image->pImageData) return 0;
  const int id = m_iModelId;
  const bool group = id == 15 || id == 16 || id == 17 || (id >= 19 && id <= 25);
  const int W = image->iWidth, H = image->iHeight;
  const bool deep = image->iBits > 8;
  if (!group) DefaultProcessArea(W, H);

  int mean8 = 0;
  if (!(group && (filmKind == 2 || filmKind == 4))) {
    const IPRect &r = m_rtProcessArea;
    const int x0 = r.left + (r.right - r.left) * 4 / 100, y0 = r.top + (r.bottom - r.top) * 4 / 100;
    // The far edges are inset by 4% of the distance to the already inset near edges: for 0 to
    // 1000, x0 is 40 and x1 is 962.
    const int x1 = r.right + (x0 - r.right) * 4 / 100, y1 = r.bottom + (y0 - r.bottom) * 4 / 100;
    image->ComputeLumaHistogram(-1.0f, IPRegion{x0, y0, x1, y1}, 0, -1.0f);
    const int m = static_cast<int>(image->fMeanAll);
    mean8 = deep ? m / 256 : m;
  }

  // Both forms of one set for all four entries; image levels given in 8-bit values.
  auto setBoth = [&](LevelSet s8) {
    LevelSet s16;
    // A deep image is indexed with 16-bit samples, so both halves get the same scaled set, with
    // the highlight fixed at 65280 whatever was passed in.
    if (deep) {
      s8 = LevelSet{
          s8.Shadow_In * 256, s8.Shadow_Out * 256, s8.Midtone_In * 256, s8.Midtone_Out * 256, 65280, 65280};
      s16 = s8;
    } else {
      s16 = LevelSet{To16(s8.Shadow_In),   To16(s8.Shadow_Out),   To16(s8.Midtone_In),
                     To16(s8.Midtone_Out), To16(s8.Highlight_In), To16(s8.Highlight_Out)};
    }
    return std::make_pair(s8, s16);
  };
  // The tone tables come first because both steps build in m_wLutR, m_wLutG and m_wLutB; ApplyLuts
  // then leaves those at the image's own depth.
  auto finish = [&](bool smooth) {
    BuildToneTablesFromLevelSets(smooth);
    ApplyLuts(image, m_LevelSets, smooth ? 2 : 1);
    return 0;
  };

  if (group) {
    int midIn = 128, midOut = 128;
    if (filmKind != 2 && filmKind != 4) {
      midIn = midOut = mean8;
      // Dark means are lifted: 80 becomes 100 and 100 becomes 120, while 110 and above stay.
      if (mean8 < 110) midOut = mean8 < 90 ? mean8 * 125 / 100 : mean8 * 120 / 100;
      if (midOut > 254) midOut = 255;
    }
    if (m_bIt8Flag == 1) midIn = midOut = 128;
    auto forms = setBoth(LevelSet{0, 0, midIn, midOut, 255, 255});
    SetAll(m_LevelSets, forms.first);
    SetAll(m_LevelSets + 4, forms.second);
    return finish(false);
  }

  int v = mean8;
  // For an inverted image the steps below work on the mirrored mean, 100 becoming 156; the result
  // is mirrored back before the sets are built.
  if (filmKind != 1 && invert == 1) v = 256 - mean8;
  // Only the first matching step applies, so the thresholds must be listed in falling order. With
  // the list for kind 2, 185 loses 25%, which is 46, and becomes 139.
  auto reduce = [&v](std::initializer_list<std::pair<int, int>> steps) {
    for (const auto &step : steps)
      if (v >= step.first) {
        v -= v * step.second / 100;
        return;
      }
  };
  if (filmKind == 2) {
    reduce({{200, 30}, {180, 25}, {170, 20}, {160, 15}, {150, 12}, {130, 10}, {120, 9}, {100, 8}});
  } else if (filmKind == 4) {
    reduce({{170, 33}, {130, 28}, {120, 22}, {100, 10}});
  } else {
    if (v < 181) v = v * 140 / 100;
    if (v > 254) v = 255;
  }

  // The channel sets carry the shift, while the set for all channels maps the mean to itself and
  // so leaves levels unchanged.
  if (filmKind == 1) {
    auto channel = setBoth(LevelSet{0, 0, mean8, v, 255, 255});
    auto all = setBoth(LevelSet{0, 0, mean8, mean8, 255, 255});
    for (int c = 0; c < 3; ++c) {
      m_LevelSets[c] = channel.first;
      m_LevelSets[4 + c] = channel.second;
    }
    m_LevelSets[3] = all.first;
    m_LevelSets[7] = all.second;
    return finish(false);
  }

  if (invert == 1) v = 256 - v;
  // A trial build in 8-bit values, used only to see where level 50 lands; the final sets replace
  // these below.
  SetAll(m_LevelSets, LevelSet{0, 0, mean8, v, 255, 255});
  m_LevelSets[3] = LevelSet{0, 0, mean8, mean8, 255, 255};
  BuildChannelLuts(m_LevelSets, 8);
  const int t = m_wLutR[50];
  int s;
  if (t < 5)
    s = 12;
  else if (t < 15)
    s = static_cast<int>(2.0f * static_cast<float>(t));
  else if (t < 20)
    s = static_cast<int>(1.7f * static_cast<float>(t));
  else if (t < 25)
    s = static_cast<int>(1.4f * static_cast<float>(t));
  else if (t < 45)
    s = static_cast<int>(1.2f * static_cast<float>(t));
  else
    s = t;
  int sIn = 50;
  // With no midtone shift, the point (5, 5) lies on the diagonal, so the smooth curve stays a
  // straight line.
  if (mean8 == v) sIn = s = 5;
  // A lifted shadow must not end up above the midtone output, so it falls back to the trial value.
  if (s > v) s = t;
  auto forms = setBoth(LevelSet{sIn, s, mean8, v, 255, 255});
  SetAll(m_LevelSets, forms.first);
  SetAll(m_LevelSets + 4, forms.second);
  return finish(true);
}

// Takes the ratio of target to base in percent and stores the matching curve in the frame tables.
// For base 100 and target 125 the ratio is 125, hi 204, mid 142 and midOut 180.
int CIP_ImageProcess::InitLevelTable(int reserved, const int *base, const int *target) {
  if (!base || !target) return 0;
  const int b = base[0], g = target[0];
  const int ratio = b != 0 ? g * 100 / b : 0;
  // A ratio of 0 would divide by zero: the tables stay as they are.
  if (ratio == 0) return 0;
  // hi is the input that the ratio brings to full scale: 204 * 1.25 = 255.
  const int hi = 25500 / ratio, mid = hi * 70 / 100;
  const int midOut =
      static_cast<int>((static_cast<float>(g - b) * 0.04f / 50.0f + static_cast<float>(ratio) / 100.0f) *
                       static_cast<float>(mid));
  SetAll(m_LevelSets, LevelSet{0, 0, mid, midOut, hi, 254});
  SetAll(m_LevelSets + 4, LevelSet{0, 0, To16(mid), To16(midOut), To16(hi), 65024});
  BuildChannelLuts(m_LevelSets + 4, 16);
  // Copied because the next build overwrites the working tables.
  std::memcpy(m_wFrameLutR, m_wLutR, sizeof m_wFrameLutR);
  std::memcpy(m_wFrameLutG, m_wLutG, sizeof m_wFrameLutG);
  std::memcpy(m_wFrameLutB, m_wLutB, sizeof m_wFrameLutB);
  return 0;
}

// Picks a boost in percent that falls as the measured saturation rises, then passes it on as a
// fraction. For a yellowed film, a saturation of 10.5 gives 4.5 * 30 / 9 + 10 = 25%, so 0.25.
int CIP_ImageProcess::iAdjustSaturation(CIP_RawImg *image) {
  const float s = m_fImgSaturation;
  const int id = m_iModelId;
  float f = 0.0f;
  if (m_bYellowedFilm == 1) {
    f = s <= 6.0f ? 40.0f : (s >= 15.0f ? 10.0f : (15.0f - s) * 30.0f / 9.0f + 10.0f);
  } else if (id == 15 || id == 23) {
    f = s <= 9.0f ? 20.0f : (s >= 15.0f ? 5.0f : (15.0f - s) * 15.0f / 6.0f + 5.0f);
  } else if (id == 16 || id == 17 || (id >= 19 && id <= 22) || id == 24 || id == 25) {
    f = 10.0f;
  }
  f /= 100.0f;
  if (f != 0.0f && image) image->ShiftHueSaturation(0.0f, f, 0.0f);
  if (m_bSaveLog == 1) {
    CIP_SaveLogScope log(*this);
    SaveLogPrintf("fSaturation= %.2f\r\n", f);
    SaveLogPrintf("\n");
  }
  return 0;
}

// The levels arrive on the image's own scale, which the first four sets keep; the second four hold
// the 16-bit form.
void CIP_ImageProcess::SetLevelSetsFromBalance(const BalanceLevels &levels, int imageBits) {
  for (int c = 0; c < 4; ++c) {
    LevelSet s{levels.wShadowIn[c],   levels.wShadowOut[c],   levels.wMidtoneIn[c],
               levels.wMidtoneOut[c], levels.wHighlightIn[c], levels.wHighlightOut[c]};
    m_LevelSets[c] = s;
    m_LevelSets[4 + c] =
        imageBits > 8 ? s : LevelSet{To16(s.Shadow_In),   To16(s.Shadow_Out),   To16(s.Midtone_In),
                                     To16(s.Midtone_Out), To16(s.Highlight_In), To16(s.Highlight_Out)};
  }
}

// Reads the second half of m_LevelSets, so the tone tables have 16-bit entries whatever the
// image's depth.
void CIP_ImageProcess::BuildToneTablesFromLevelSets(bool smooth) {
  if (smooth)
    BuildChannelLutsSmooth(m_LevelSets + 4, 16);
  else
    BuildChannelLuts(m_LevelSets + 4, 16);
  std::memcpy(m_wToneLutR, m_wLutR, sizeof m_wToneLutR);
  std::memcpy(m_wToneLutG, m_wLutG, sizeof m_wToneLutG);
  std::memcpy(m_wToneLutB, m_wLutB, sizeof m_wToneLutB);
}

// Uses the first half of m_LevelSets and rebuilds the working tables; the tone tables are not
// touched.
void CIP_ImageProcess::ApplyLevelSets(CIP_RawImg *image, bool smooth) {
  ApplyLuts(image, m_LevelSets, smooth ? 2 : 1);
}
