#include "olderline_zt71.h"

#include <cmath>

#include "olderline.h"

namespace tavro::usbscan::sim {

namespace {

constexpr uint16_t kZT71Product = 0x0142;
constexpr int kTransportFrames = 6;
constexpr int kInqMaxResolution = 36;
constexpr int kInqFeatures = 50;
constexpr int kInqMaxWidth = 40;
constexpr int kInqMaxLength = 42;
// The holder with transport shows one frame of a 135 strip lying along the scan: a window
// of 30 mm across and 45 mm along, the 24 x 36 mm frame in its middle 80 %.
constexpr double kWindowAcrossMm = 30.0;
constexpr double kWindowAlongMm = 45.0;
constexpr double kStepsAWindow = 360.0;
constexpr uint8_t kInfraredBit = 0x04;
constexpr uint8_t kFeatureBit3 = 0x08;
constexpr uint32_t kUnusedPixels = 24;
constexpr uint8_t kHardwareVariant = 8;
constexpr int kPageReadFlags = 4;
constexpr uint8_t kPageInfrared = 0x10;
constexpr int kPagePixelLines = 6;
constexpr int kPageCalibration = 9;
constexpr uint8_t kCalibrationDone = 0x08;

struct ZT71Profile {
  const char *name;
  uint16_t modelCode;
  uint16_t opticalResolution;
  const char *product;
  uint16_t maxResolution;
  uint8_t features;
  uint8_t inquiry53;
};
constexpr ZT71Profile kProfiles[] = {
    {"zt71-58", ':', 5000, "FilmScan 5000T", 10000, kInfraredBit, 0},
    {"zt71-58hw", ':', 5000, "FilmScan 5000T", 10000, kInfraredBit, 8},
    {"zt71-85", 'U', 5000, "FilmScan 5000U", 5000, kInfraredBit | kFeatureBit3, 0},
    {"zt71-89", 'Y', 5000, "FilmScan 5000Y", 5000, kInfraredBit, 0},
    {"zt71-47", '/', 3600, "FilmScan 3600T", 3600, kInfraredBit, 0},
};

}  // namespace

const std::vector<std::string> &ZT71ProfileNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const ZT71Profile &p : kProfiles) n.push_back(p.name);
    return n;
  }();
  return names;
}

bool ApplyZT71Profile(const std::string &name, OlderLineModel *m) {
  for (const ZT71Profile &p : kProfiles) {
    if (name != p.name) continue;
    m->modelCode = p.modelCode;
    // Frame units: the maximum resolution; the sensor line: 1.5 inches at the optical
    // resolution and the unused pixels at both ends.
    m->baseResolution = p.maxResolution;
    m->unusedPixels = kUnusedPixels;
    m->calibrationPixels = p.opticalResolution * 3u / 2u + 2 * kUnusedPixels;
    m->productText = p.product;
    m->descriptor.product = kZT71Product;
    m->transportFrames = kTransportFrames;
    m->inquiry53 = p.inquiry53;
    m->inquiryBytes[kInqMaxResolution] = static_cast<uint8_t>(p.maxResolution);
    m->inquiryBytes[kInqMaxResolution + 1] = static_cast<uint8_t>(p.maxResolution >> 8);
    m->inquiryBytes[kInqFeatures] = p.features;
    auto putUnits = [&](int offset, double mm) {
      const auto units = static_cast<uint16_t>(std::lround(mm / 25.4 * p.maxResolution));
      m->inquiryBytes[offset] = static_cast<uint8_t>(units);
      m->inquiryBytes[offset + 1] = static_cast<uint8_t>(units >> 8);
    };
    putUnits(kInqMaxWidth, kWindowAcrossMm);
    putUnits(kInqMaxLength, kWindowAlongMm);
    // The holder with transport carries the strip along the scan: a frame's long side
    // runs with the carriage, its short side across the sensor line.
    m->filmAlongScan = true;
    // The holder covers the strip but for a window over each frame: the infrared preview
    // shows where the frame lies.
    m->holderWindows = true;
    // Its one holder has the transport, which moves the strip under the window.
    m->filmMoves = true;
    return true;
  }
  return false;
}

bool IsZT71(const OlderLineModel &m) {
  return m.descriptor.product == kZT71Product;
}

double ZT71FilmStepMm() {
  return kWindowAlongMm / kStepsAWindow;
}

bool ZT71SensorMirrored(const OlderLineModel &m) {
  return m.modelCode == '/';
}

bool ZT71DarkFirst(const OlderLineModel &m, const std::array<uint8_t, 16> &page) {
  const bool takesDark = ZT71PixelLines(page) || (page[kPageReadFlags] & kPageInfrared) != 0;
  return m.modelCode == ':' && m.inquiry53 != kHardwareVariant && takesDark;
}

bool ZT71PixelLines(const std::array<uint8_t, 16> &page) {
  return page[kPagePixelLines] == 1;
}

bool ZT71SkipsCalibration(const std::array<uint8_t, 16> &page) {
  return (page[kPageCalibration] & kCalibrationDone) != 0;
}

}  // namespace tavro::usbscan::sim
