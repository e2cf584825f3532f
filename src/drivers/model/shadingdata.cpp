// The defect-pixel map of the sensor: the pixels that read too dark, found in the dark
// calibration data (one map per holder type), sent to the scanner in calibration mode 18
// or repaired by the driver in every image line with a dither that keeps a repaired
// column from showing as a line; and commands 1005 (the scanner's shading data) and 1020
// (a 120-holder map from dark data the host supplies).
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "cusbinterface.h"
#include "driverglobals.h"
#include "lineutil.h"
#include "scannerdevice.h"
#include "scsirequest.h"

namespace {

constexpr int kPageCalibration = 12;
constexpr uint8_t kCalModeDark = 2, kCalModeDarkMiddle = 6, kCalModeDefectList = 18;

// Flags of the map.
constexpr uint8_t kGood = 0;
constexpr uint8_t kDark = 1;
constexpr uint8_t kBright = 2;

// The map's analysis: windows of 20, and no flag closer than 100 to either end.
constexpr uint32_t kWindow = 20;
constexpr uint32_t kMargin = 100;
constexpr int kHotCandidates = 3;
constexpr int kPairCandidates = 7;
constexpr int kPairsAtLeast = 3;  // d1 .. d3 pair at the threshold, d4 .. d7 above it
constexpr int kHotStepDim = 40, kHotStep = 50;
constexpr int kPairStep = 50, kPairStepNear = 35, kPairStepMid = 30, kPairStepFar = 25;
constexpr int kPairNear = 20, kPairMid = 30;
constexpr int kDipDepth = 60;
constexpr int kRiseStep = 55;

// The defect list goes to the scanner only up to this resolution.
constexpr uint32_t kDefectListDpi = 800;

// The dither: the margin at both ends of a line, the brightest sample it repairs and the
// random bands of its factors.
constexpr uint32_t kDitherMargin = 5;
constexpr uint32_t kDitherLargest = 7680;
constexpr float kBandLow = 0.21526f, kBandHigh = 0.29408f;
constexpr float kUp = 1.055f, kDown = 0.955f;
constexpr uint32_t kColorMode8Bit4 = 8, kColorMode8Bit3 = 3;

// Command 1005.
constexpr uint32_t kShadingBlocks = 4;
constexpr char kShadingTags[kShadingBlocks] = {'R', 'G', 'B', 'I'};

bool IsDefectMode(uint8_t mode) {
  return mode == kCalModeDark || mode == kCalModeDarkMiddle || mode == kCalModeDefectList;
}

// The models whose image lines are never dithered.
bool NeverDithers(uint16_t code) {
  static constexpr char kCodes[] = {'M', 'G', 'A', '6', 'F', 'T', 'Z', '\\'};
  return std::find(std::begin(kCodes), std::end(kCodes), static_cast<char>(code)) != std::end(kCodes);
}

// What the two searches of one window found, by position in the window.
struct WindowMarks {
  bool hot[kWindow] = {};
  bool darkPartner[kWindow] = {};
  bool brightPartner[kWindow] = {};
};

WindowMarks SearchWindow(const uint16_t *v, uint32_t start, uint32_t channelMean) {
  WindowMarks marks;
  const uint16_t *w = v + start;
  uint32_t sum = 0;
  for (uint32_t k = 0; k < kWindow; ++k) sum += w[k];
  const uint32_t windowMean = static_cast<uint16_t>(sum / kWindow);
  const bool dim = windowMean < channelMean;

  // Hot pixels: of the three brightest, those well above their left neighbour.
  uint16_t sorted[kWindow], down[kWindow], up[kWindow];
  SortTwentyWithRanks(w, 0, sorted, down);
  const int hotStep = dim ? kHotStepDim : kHotStep;
  for (int k = 0; k < kHotCandidates; ++k) {
    const uint32_t pos = down[k];
    if (start + pos == 0) continue;  // the first pixel has no left neighbour
    if (int(v[start + pos]) - int(v[start + pos - 1]) >= hotStep) marks.hot[pos] = true;
  }

  // Dark-bright pairs: a dark pixel directly left of a much brighter one.
  SortTwentyWithRanks(w, 1, sorted, up);
  int t = kPairStep;
  if (dim) {
    if (windowMean + kPairNear >= channelMean)
      t = kPairStepNear;
    else if (windowMean + kPairMid >= channelMean)
      t = kPairStepMid;
    else
      t = kPairStepFar;
  }
  for (int d = 0; d < kPairCandidates; ++d) {
    for (int b = 0; b < kPairCandidates; ++b) {
      if (down[b] != up[d] + 1) continue;
      const int diff = int(w[down[b]]) - int(w[up[d]]);
      if (d < kPairsAtLeast ? diff >= t : diff > t) {
        marks.darkPartner[up[d]] = true;
        marks.brightPartner[down[b]] = true;
      }
    }
  }
  return marks;
}

// Flags pixel j of one channel by the marks of its window and its neighbours' values.
// The rules that flag the left neighbour leave it alone when it lies in the margin, which
// is never flagged.
void FlagPixel(const uint16_t *v, uint8_t *map, uint32_t j, uint32_t pos, const WindowMarks &marks, bool red,
               uint16_t *counter) {
  const int cur = v[j], prev = v[j - 1], next = v[j + 1];
  const bool leftFlaggable = j - 1 >= kMargin;
  uint8_t flag = kGood;
  if (marks.darkPartner[pos]) flag = kDark;
  if (marks.brightPartner[pos]) flag = kBright;
  if (marks.hot[pos]) {
    flag = kBright;
    if (leftFlaggable && map[j - 1] == kGood) {
      map[j - 1] = kDark;
      ++*counter;
    }
  }
  if (prev > cur && next > cur && ((prev + next - 2 * cur) & 0xFFFF) >= kDipDepth) flag = kDark;
  if (next > cur && next - cur >= kRiseStep) flag = kDark;
  const bool pairs = map[j - 1] == kDark && cur > prev && (red || cur - prev > kRiseStep);
  if (pairs) {
    flag = kBright;
    ++*counter;
  } else if (flag == kDark && cur >= prev && map[j - 1] == kGood && leftFlaggable) {
    map[j - 1] = kDark;
    *counter = static_cast<uint16_t>(*counter + 2);
  } else if (flag != kGood) {
    ++*counter;
  }
  map[j] = flag;
}

// The dither's factors for the line's random fraction u: A raises a little in the low
// band and lowers in the next, B the other way round; above both bands no factor applies.
int Factor(int value, float u, bool a) {
  float f = 1.0f;
  if (u > 0 && u <= kBandLow)
    f = a ? kUp : kDown;
  else if (u > kBandLow && u <= kBandHigh)
    f = a ? kDown : kUp;
  else
    return value;
  return static_cast<int>(static_cast<float>(value) * f);
}
int Mean(int a, int b) {
  return static_cast<int>(static_cast<float>(a) * 0.5f + static_cast<float>(b) * 0.5f);
}

}  // namespace

void CScannerDevice::ComputeDarkColumnMeans(uint16_t lines, uint16_t pixels, const uint16_t *r,
                                            const uint16_t *g, const uint16_t *b) {
  const uint16_t *from[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) {
    m_DarkColumnMean[c] = std::vector<uint16_t>(pixels, 0);
    for (uint32_t x = 0; x < pixels; ++x) {
      double sum = 0;
      for (uint32_t y = 0; y < lines; ++y) sum += from[c][size_t(y) * pixels + x];
      m_DarkColumnMean[c][x] = static_cast<uint16_t>(static_cast<uint32_t>(sum / lines));
    }
  }
}

void CScannerDevice::BuildDefectMap(uint16_t *countR, uint16_t *countG, uint16_t *countB) {
  std::vector<uint8_t> *set = zk58::holder120 == 1 ? m_DefectMap120 : m_DefectMap135;
  const uint32_t p = static_cast<uint32_t>(m_DarkColumnMean[0].size());
  uint16_t counts[3] = {};
  uint32_t channelMean[3] = {};
  for (int c = 0; c < 3; ++c) {
    std::vector<uint8_t>().swap(set[c]);
    set[c] = std::vector<uint8_t>(p, kGood);
    uint64_t sum = 0;
    for (uint16_t v : m_DarkColumnMean[c]) sum += v;
    channelMean[c] = p ? static_cast<uint32_t>(sum / p) : 0;
  }
  for (uint32_t start = 0; start + kWindow <= p; start += kWindow) {
    for (int c = 0; c < 3; ++c) {
      const uint16_t *v = m_DarkColumnMean[c].data();
      const WindowMarks marks = SearchWindow(v, start, channelMean[c]);
      for (uint32_t j = std::max(start, kMargin); j < start + kWindow && j + kMargin <= p; ++j)
        FlagPixel(v, set[c].data(), j, j - start, marks, c == 0, &counts[c]);
    }
  }
  *countR = counts[0];
  *countG = counts[1];
  *countB = counts[2];
  for (auto &mean : m_DarkColumnMean) std::vector<uint16_t>().swap(mean);
}

void CScannerDevice::SendDefectList() {
  if (m_ModeSelectPage[kPageCalibration] != kCalModeDefectList) return;
  const std::vector<uint8_t> *map = zk58::holder120 == 1 ? m_DefectMap120 : m_DefectMap135;
  std::vector<uint8_t> list(m_CalPixels, 0);
  // Above 800 dpi the driver repairs the pixels itself: the scanner gets an empty list.
  if (m_ScanDpi <= kDefectListDpi) {
    for (uint32_t i = 0; i < list.size(); ++i)
      for (int c = 0; c < 3; ++c)
        if (i < map[c].size() && map[c][i] != kGood) list[i] = 1;
  }
  VendorWrite(scsi::kDefectList, 0, list.data(), static_cast<uint32_t>(list.size()));
}

void CScannerDevice::DitherDefectPixels(ScanLineInfo *info, int fourChannels) {
  const uint8_t mode = m_ModeSelectPage[kPageCalibration];
  const bool valid = (zk58::holder120 == 1 ? zk58::defectMapValid120 : zk58::defectMapValid135) == 1;
  if (!info || !info->data || NeverDithers(ModelCode()) || m_bRawMode == 1) return;
  if (info->dpi <= kDefectListDpi && mode == kCalModeDefectList) return;
  if (!IsDefectMode(mode) || !valid) return;
  if (fourChannels ? info->colorMode == kColorMode8Bit4 : info->colorMode == kColorMode8Bit3) return;

  SeedDriverRandom(m_DitherSeed ? *m_DitherSeed : static_cast<uint32_t>(std::time(nullptr)));
  const uint32_t stride = fourChannels ? 4 : 3;
  const uint32_t width = info->width;
  if (width < 2 * kDitherMargin + 1) return;
  std::vector<uint16_t> work(size_t(width) * stride);
  uint16_t *line = reinterpret_cast<uint16_t *>(info->data);
  for (uint32_t y = 0; y < info->lines; ++y, line += size_t(width) * stride) {
    const float u = RandomFraction();
    std::copy(line, line + work.size(), work.begin());
    for (uint32_t j = kDitherMargin; j <= width - kDitherMargin; ++j) {
      for (uint32_t c = 0; c < 3; ++c) {
        const std::vector<uint8_t> &flags = m_KeptDefectFlags[c];
        // Pixels beyond the kept calibration pixels have no flags and stay as they are.
        if (j >= flags.size()) continue;
        const uint8_t f = flags[j];
        const int v = line[j * stride + c];
        if (v > int(kDitherLargest) || (f != kDark && f != kBright)) continue;
        const uint8_t fn = j + 1 < flags.size() ? flags[j + 1] : kGood;
        const uint8_t fp = flags[j - 1];
        const int inPrev = line[(j - 1) * stride + c];
        const int inNext = j + 1 < width ? line[(j + 1) * stride + c] : v;
        const int outPrev = work[(j - 1) * stride + c];
        int n;
        if (f == kDark) {
          if (fn == kGood)
            n = Factor(Mean(outPrev, inNext), u, true);
          else if (fn == kBright)
            n = Factor(Mean(inNext, v), u, true);
          else
            n = fp == kBright ? Mean(inPrev, v) : Factor(outPrev, u, true);
        } else {
          if (fn == kGood)
            n = Factor(Mean(outPrev, inNext), u, false);
          else if (fp == kDark)
            n = Factor(Mean(inPrev, v), u, false);
          else if (fn == kDark)
            n = Mean(inNext, v);
          else
            n = Factor(outPrev, u, false);
        }
        // A factor above 1 on a bright neighbour would pass the largest sample and wrap
        // to a dark one.
        work[j * stride + c] = static_cast<uint16_t>(std::clamp(n, 0, 0xFFFF));
      }
    }
    std::copy(work.begin(), work.end(), line);
  }
}

int CScannerDevice::ReadShadingData(void *block) {
  const bool wide = zk58::shadingDataWide == 1;
  const uint32_t p = m_CalPixels;
  const uint32_t sampleBytes = wide ? 2 : 1;
  const uint32_t blockBytes = p * sampleBytes + 2;
  std::vector<uint8_t> data(kShadingBlocks * blockBytes);
  if (!VendorRead(scsi::kShadingData, 0, data.data(), static_cast<uint32_t>(data.size()))) {
    if (m_Aspiemu) m_Aspiemu->GetLastErrorCode();
    return 0;
  }
  // A channel whose block does not come stays 0.
  std::vector<uint16_t> channel[kShadingBlocks];
  for (auto &c : channel) c = std::vector<uint16_t>(p, 0);
  for (uint32_t k = 0; k < kShadingBlocks; ++k) {
    const uint8_t *b = data.data() + k * blockBytes;
    const char *tag = std::find(kShadingTags, kShadingTags + kShadingBlocks, static_cast<char>(b[0]));
    if (tag == kShadingTags + kShadingBlocks || b[1] != b[0]) continue;
    std::vector<uint16_t> &to = channel[tag - kShadingTags];
    for (uint32_t i = 0; i < p; ++i)
      to[i] = wide ? static_cast<uint16_t>(b[2 + 2 * i] | b[3 + 2 * i] << 8) : b[2 + i];
  }
  uint8_t *out = static_cast<uint8_t *>(block);
  for (uint32_t i = 0; i < p; ++i) {
    for (uint32_t c = 0; c < kShadingBlocks; ++c) {
      if (wide) {
        std::memcpy(out + (size_t(i) * kShadingBlocks + c) * 2, &channel[c][i], 2);
      } else {
        out[size_t(i) * kShadingBlocks + c] = static_cast<uint8_t>(channel[c][i]);
      }
    }
  }
  return 1;
}

int CScannerDevice::LoadCalibrationFiles(CalibrationFileRequest *req) {
  // A block without lines, pixels or samples has nothing to analyse: the maps stay.
  if (!req || req->lines == 0 || req->pixels == 0 || !req->samples[0] || !req->samples[1] || !req->samples[2])
    return 0;
  ComputeDarkColumnMeans(req->lines, req->pixels, req->samples[0], req->samples[1], req->samples[2]);
  zk58::holder120 = 1;
  uint16_t counts[3] = {};
  BuildDefectMap(&counts[0], &counts[1], &counts[2]);
  std::memcpy(req->flagged, counts, sizeof counts);
  return 1;
}
