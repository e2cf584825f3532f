// The ZM41QK scanner-procedure object's line measurements.
#include "zel_fwfunction.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zm41qk {
namespace {

using tavro::drvimg::CIP_RawImg;

constexpr int kEdgeRun = 10;             // pixels or rows a search counts before it takes a position
constexpr int kEdgeCentre = 3592;        // the sensor's centre against the edge value
constexpr int kEdgeValueMax = 262;       // a larger edge value is not believed ...
constexpr int kEdgeValueFallback = 131;  // ... and this one taken instead
constexpr float kSettleTolerancePercent = 0.6f;
constexpr int kBrightnessMargin = 3;

// Interleaved channels, rows packed without padding. Nothing is bounds-checked here, so callers
// test Usable first and keep x and y inside the image.
int Sample(const CIP_RawImg &image, int x, int y, int c) {
  const size_t index = (static_cast<size_t>(y) * image.width + x) * image.channels + c;
  if (image.bits == 16) {
    uint16_t v;
    // Copied bytewise, so the buffer needs no 16-bit alignment; the sample is taken in host byte
    // order.
    std::memcpy(&v, image.data + index * 2, sizeof v);
    return v;
  }
  return image.data[index];
}

bool Usable(const CIP_RawImg &image) {
  return image.data && image.width > 0 && image.height > 0 && image.channels > 0 &&
         (image.bits == 8 || image.bits == 16);
}

// The integer mean of a pixel's channel values.
int PixelLevel(const CIP_RawImg &image, int x, int y) {
  int sum = 0;
  for (int c = 0; c < image.channels; ++c) sum += Sample(image, x, y, c);
  return sum / image.channels;
}

// The mean of every channel value over pixels [from, to) of a row.
float RowMean(const CIP_RawImg &image, int y, int from, int to) {
  // A window reaching past the row is averaged over the pixels that exist; one wholly outside
  // gives 0.
  if (to > image.width) to = image.width;
  if (from < 0) from = 0;
  if (to <= from) return 0.0f;
  double sum = 0;
  for (int x = from; x < to; ++x)
    for (int c = 0; c < image.channels; ++c) sum += Sample(image, x, y, c);
  return static_cast<float>(sum / (static_cast<double>(to - from) * image.channels));
}

// The level the edge and dark-row searches compare with: 80 % of full scale.
int DarkThreshold(const CIP_RawImg &image) {
  // 8-bit: (256 * 80 - 80) / 100 = 204; 16-bit: 52428.
  return ((1 << image.bits) * 80 - 80) / 100;
}

}  // namespace

ZEL_FwFunction::~ZEL_FwFunction() = default;

// Compares adjacent, non-overlapping windows of row 0 and stores the start of the brightest for
// the given lamp. SettleTest and CheckBrightness measure at the white position, so the white
// lamp's search has to come before them. An unusable line leaves the stored position as it was.
int ZEL_FwFunction::FindMaxWindow(const CIP_RawImg &line, int lamp) {
  if (!Usable(line)) return 0;
  int location = 0;
  float best = -1.0f;
  // Pixels left over after the last full window are not looked at; a line narrower than one window
  // stores 0.
  for (int x = 0; x + kWindow <= line.width; x += kWindow) {
    const float mean = RowMean(line, 0, x, x + kWindow);
    // On a tie the leftmost window stays.
    if (mean > best) {
      best = mean;
      location = x;
    }
  }
  if (lamp == kInfraredLamp)
    m_iCCDMaxPixelLocIR = location;
  else
    m_iCCDMaxPixelLocWhite = location;
  return 0;
}

// Reads fresh lines until two successive means differ by at most 0.6 % of full scale. A failed
// read or a mean outside 20 to 90 % ends the test at once.
int ZEL_FwFunction::SettleTest(const std::function<bool(CIP_RawImg &)> &readLine) {
  float last = 0.0f;
  for (int reading = 0; reading < kSettleReadingsMax; ++reading) {
    CIP_RawImg line;
    if (!readLine(line) || !Usable(line)) return kSettleOutOfRange;
    const float full = static_cast<float>(1 << line.bits);
    // The limits are cut to whole sample values: for 8 bits 230 and 51, with a tolerance of about
    // 1.5.
    const float upper = static_cast<float>(static_cast<int>(full * 90 / 100));
    const float lower = static_cast<float>(static_cast<int>(full * 20 / 100));
    const float mean = RowMean(line, 0, m_iCCDMaxPixelLocWhite, m_iCCDMaxPixelLocWhite + kWindow);
    if (mean < lower || mean > upper) return kSettleOutOfRange;
    // The first reading has no predecessor to compare with.
    if (reading > 0 && std::fabs(mean - last) <= full * kSettleTolerancePercent / 100.0f) return 0;
    last = mean;
  }
  return kSettleNotStable;
}

int ZEL_FwFunction::CheckBrightness(const CIP_RawImg &line) {
  if (!Usable(line)) return kBrightnessWrong;
  // 80 % of the largest sample value: 1275 * 16 / 100 = 204 for 8 bits, so means from 201 to 207
  // pass.
  const int target = ((1 << line.bits) * 5 - 5) * 16 / 100;
  const float mean = RowMean(line, 0, m_iCCDMaxPixelLocWhite, m_iCCDMaxPixelLocWhite + kWindow);
  return std::fabs(mean - static_cast<float>(target)) <= kBrightnessMargin ? 0 : kBrightnessWrong;
}

int ZEL_FwFunction::FindLineEdges(const CIP_RawImg &image) {
  // Set first, so that every early return leaves the fallback in place.
  m_iEdgeValue = kEdgeValueFallback;
  if (!Usable(image)) return 0;
  const int threshold = DarkThreshold(image);
  const int from = image.width * 20 / 100, to = image.width * 80 / 100;
  int left = -1, right = -1, count = 0;
  for (int x = from; x < to && right < 0; ++x) {
    const int level = PixelLevel(image, x, 0);
    if (left < 0) {
      if (level < threshold && ++count == kEdgeRun) {
        left = x - kEdgeRun;
        count = 0;
      }
    } else if (level > threshold && ++count == kEdgeRun) {
      right = x - kEdgeRun;
    }
  }
  if (left < 0 || right < 0) return 0;
  // The midpoint of the dark span relative to the centre: edges 3000 and 4400 give 3700 - 3592 =
  // 108. Only the upper side is limited; a negative value is kept.
  const int value = left + (right - left) / 2 - kEdgeCentre;
  m_iEdgeValue = value > kEdgeValueMax ? kEdgeValueFallback : value;
  return 0;
}

int ZEL_FwFunction::FindDarkRow(const CIP_RawImg &image) {
  if (!Usable(image)) return 0;
  const float threshold = static_cast<float>(DarkThreshold(image));
  const int from = image.width * 20 / 100, to = image.width * 80 / 100;
  // The image height stands for "no dark row found".
  m_iDarkRow = image.height;
  int count = 0;
  for (int y = 0; y < image.height; ++y) {
    if (RowMean(image, y, from, to) <= threshold) {
      if (++count == kEdgeRun) {
        m_iDarkRow = y - kEdgeRun;
        return 0;
      }
    } else {
      // A brighter row restarts the count, so the dark rows must be consecutive.
      count = 0;
    }
  }
  return 0;
}

}  // namespace zm41qk
