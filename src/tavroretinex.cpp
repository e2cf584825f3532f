// Retinex tone mapping (see tavroretinex.h).
#include "tavroretinex.h"

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

namespace {

// Maps each channel from its own logarithmic mean and a smooth estimate of its local light, then
// stretches it between two clip points. ToneMapALTMRetinex picks the strip count; for one strip
// without a preview, RetinexCore measures and maps in a single call. Otherwise RetinexCore first
// measures a small picture into a RetinexStats, then maps the strips in parallel with those
// values, so the measuring pass must finish before the strips start.
constexpr int kClipBins = 25600;
constexpr float kChannelFactors[3] = {0.2f, 0.3333333f, 1.0f};
constexpr int kGuidedRadiusBox = 21;
constexpr float kGuidedEpsilon = 0.01f;

// The geometric mean of a single-channel image. The 0.001 keeps the logarithm finite for zero
// samples and the result above zero, since the callers divide by it.
float LogMean(const cv::Mat &values) {
  cv::Mat shifted;
  cv::add(values, cv::Scalar(0.001), shifted);
  cv::log(shifted, shifted);
  return static_cast<float>(std::exp(cv::mean(shifted)[0]));
}

cv::Mat Box(const cv::Mat &m) {
  cv::Mat out;
  cv::boxFilter(m, out, CV_32F, cv::Size(kGuidedRadiusBox, kGuidedRadiusBox), cv::Point(-1, -1), true,
                cv::BORDER_REFLECT_101);
  return out;
}

// The guided filter of guide I over input p.
cv::Mat GuidedFilter(const cv::Mat &I, const cv::Mat &p) {
  const cv::Mat meanI = Box(I), meanP = Box(p);
  const cv::Mat corrIp = Box(I.mul(p)), corrII = Box(I.mul(I));
  const cv::Mat cov = corrIp - meanI.mul(meanP);
  const cv::Mat var = corrII - meanI.mul(meanI);
  cv::Mat a;
  // The epsilon sets what counts as flat: without variance a is 0 and the result is the mean of p;
  // a variance far above 0.01 keeps the edges.
  cv::divide(cov, var + kGuidedEpsilon, a);
  const cv::Mat b = meanP - a.mul(meanI);
  return Box(a).mul(I) + Box(b);
}

}  // namespace

void RetinexClipPoints(const cv::Mat &lout, float factor, float *low, float *high) {
  std::vector<uint64_t> hist(kClipBins, 0);
  for (int y = 0; y < lout.rows; ++y) {
    const float *row = lout.ptr<float>(y);
    for (int x = 0; x < lout.cols; ++x) {
      const float v = 100.0f * row[x];
      // The range is tested before the cast because converting a float beyond int's range is
      // undefined; NaN fails v > 0 and lands in bin 0.
      int bin = v > 0.0f ? (v >= static_cast<float>(kClipBins) ? kClipBins - 1 : static_cast<int>(v)) : 0;
      ++hist[bin];
    }
  }
  const uint64_t N = static_cast<uint64_t>(lout.rows) * lout.cols;
  // Half a percent at each end, rounded down: 10000 samples give 50, so the walk stops at the bin
  // holding the 51st. Below 200 samples the first occupied bin stops it.
  const uint64_t nLow = static_cast<uint64_t>(static_cast<double>(N) * 0.5 / 100.0), nHigh = nLow;
  int b = 0;
  for (uint64_t sum = 0; b < kClipBins; ++b)
    if ((sum += hist[b]) > nLow) break;
  b = std::min(b, kClipBins - 1);
  int t = kClipBins - 1;
  for (uint64_t sum = 0; t >= 0; --t)
    if ((sum += hist[t]) > nHigh) break;
  t = std::max(t, 0);
  // Both points move outwards by factor times 2 percent of their distance to the range's end: b =
  // 1000 with factor 1.0 gives (1000 - 20) / 100 = 9.8, with 0.2 it gives 9.96.
  float lo = static_cast<float>(b - static_cast<int>(factor * 2.0f * b / 100.0f)) / 100.0f;
  const float hi =
      static_cast<float>(t + static_cast<int>(factor * 2.0f * (kClipBins - 1 - t) / 100.0f)) / 100.0f;
  *low = std::max(lo, 0.0f);
  *high = hi;
}

void RetinexCore(const cv::Mat &input, cv::Mat &output, RetinexStats &stats) {
  const bool use = stats.iMode == 1, record = stats.iMode == 0 || stats.iMode == 2;
  const bool sixteen = input.depth() == CV_16U;
  const float top = sixteen ? 65535.0f : 255.0f;
  cv::Mat F;
  input.convertTo(F, CV_32F);
  std::vector<cv::Mat> channels;
  cv::split(F, channels);
  // A strip takes the whole image's size here, so that k does not depend on the strip's height:
  // 6000 columns by 4000 rows give 60 throughout.
  const int rows = use ? stats.iRows : input.rows, cols = use ? stats.iCols : input.cols;
  const int k = static_cast<int>(std::floor(std::max({cols / 100.0f, rows / 100.0f, 3.0f})));
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));

  for (int c = 0; c < 3 && c < static_cast<int>(channels.size()); ++c) {
    const cv::Mat &L = channels[c];
    double Lmax;
    float Lavg;
    if (use) {
      Lmax = stats.dLmax[c];
      Lavg = stats.fLavg[c];
    } else {
      cv::minMaxLoc(L, nullptr, &Lmax);
      Lavg = LogMean(L);
    }
    cv::Mat Lg;
    // With the division below, 0 stays 0 and Lmax becomes 1: for Lavg 100 and Lmax 300, a sample
    // of 100 gives ln 2 / ln 4 = 0.5.
    cv::log(L / Lavg + 1.0, Lg);
    Lg /= std::log(Lmax / Lavg + 1.0);

    cv::Mat D;
    cv::dilate(Lg, D, element);
    const cv::Mat Hg = GuidedFilter(Lg, D);

    double LgMax;
    float LgAvg;
    if (use) {
      LgMax = stats.dLgMax[c];
      LgAvg = stats.fLgAvg[c];
    } else {
      cv::minMaxLoc(Lg, nullptr, &LgMax);
      LgMax = std::min(1.0, LgMax);
      LgAvg = LogMean(Lg);
    }
    const cv::Mat alpha = 1.0 + (36.0 / LgMax) * Lg;
    // Keeps the logarithm's argument above zero where the ratio is 0.
    const float beta = 10.0f * LgAvg;
    cv::Mat ratio;
    cv::divide(Lg, Hg, ratio);
    cv::Mat Lout;
    cv::log(ratio + beta, Lout);
    Lout = alpha.mul(Lout);

    float lo, hi;
    if (use) {
      lo = stats.fClipLow[c];
      hi = stats.fClipHigh[c];
    } else {
      RetinexClipPoints(Lout, kChannelFactors[c], &lo, &hi);
    }
    cv::Mat M = cv::max(cv::min(Lout, hi), lo) - lo;
    // A channel without spread becomes 0 instead of dividing by zero. With lo 10, hi 60 and 8
    // bits, an Lout of 35 gives 25 x 255 / 50 = 127.5.
    M *= hi > lo ? top / (hi - lo) : 0.0f;
    M = cv::min(cv::max(M, 0.0f), top);
    M.setTo(0.0f, L == 0.0f);
    channels[c] = M;

    if (record) {
      stats.dLmax[c] = Lmax;
      stats.dLgMax[c] = LgMax;
      stats.fLavg[c] = Lavg;
      stats.fLgAvg[c] = LgAvg;
      stats.fClipLow[c] = lo;
      stats.fClipHigh[c] = hi;
    }
  }
  cv::Mat merged;
  cv::merge(channels, merged);
  merged.convertTo(output, sixteen ? CV_16UC3 : CV_8UC3);
}

int RetinexStripCount(int rows, int cols, int least, uint64_t workingSetBytes) {
  const uint64_t budget =
      static_cast<uint64_t>(static_cast<uint32_t>(0x40000000u - static_cast<uint32_t>(workingSetBytes))) / 10;
  int64_t strips = budget >= static_cast<uint64_t>(cols) && budget > 0
                       ? static_cast<int64_t>(static_cast<uint64_t>(rows) * cols / budget) + 1
                       : rows;
  // The row term often decides: 4000 rows give at least 161 strips, and a single strip is possible
  // only below 25 rows.
  strips = std::max<int64_t>({strips, rows / 25 + 1, least, 1});
  return static_cast<int>(strips);
}

uint64_t ProcessWorkingSetBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

int ToneMapALTMRetinex(cv::Mat &image, RetinexOptions &options, const cv::Mat *preview) {
  const int rows = image.rows, cols = image.cols;
  const int strips = RetinexStripCount(rows, cols, options.iStrips, ProcessWorkingSetBytes());
  options.iStrips = strips;
  RetinexStats stats;
  if (strips == 1 && !preview) {
    stats.iMode = 2;
    RetinexCore(image, image, stats);
    return 0;
  }

  // Measuring pass on the preview or a tenth of the image in each direction.
  stats.iMode = 0;
  stats.iRows = rows;
  stats.iCols = cols;
  cv::Mat small;
  if (preview && !preview->empty()) {
    small = *preview;
  } else {
    cv::resize(image, small, cv::Size(std::max(1, cols * 10 / 100), std::max(1, rows * 10 / 100)), 0, 0,
               cv::INTER_LINEAR);
  }
  cv::Mat scratch;
  RetinexCore(small, scratch, stats);
  // An 8-bit preview measures in 8-bit units, so the two sample-valued quantities are scaled by
  // 65535 / 255 = 257. The others come from the normalised Lg and need no scaling.
  if (small.depth() != image.depth() && image.depth() == CV_16U) {
    for (int c = 0; c < 3; ++c) {
      stats.dLmax[c] *= 257.0;
      stats.fLavg[c] *= 257.0f;
    }
  }

  // Applying pass: the strips share the recorded quantities.
  stats.iMode = 1;
  const int h = rows / strips;
  cv::parallel_for_(cv::Range(0, strips), [&](const cv::Range &range) {
    for (int i = range.start; i < range.end; ++i) {
      // The last strip takes the remainder: 4000 rows in 161 strips give h = 24, and the last one
      // runs from 3840 to 4000. With more strips than rows h is 0, and the last strip covers the
      // whole image.
      const int first = i * h, last = i == strips - 1 ? rows : (i + 1) * h;
      if (last <= first) continue;
      cv::Mat strip = image.rowRange(first, last);
      RetinexStats shared = stats;
      cv::Mat work;
      RetinexCore(strip, work, shared);
      work.copyTo(strip);
    }
  });
  return 0;
}
