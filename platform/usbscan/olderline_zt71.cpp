#include "olderline_zt71.h"

#include "olderline.h"

namespace tavro::usbscan::sim {

namespace {

constexpr uint16_t kZT71Product = 0x0142;
constexpr int kTransportFrames = 6;
constexpr int kInqMaxResolution = 36;
constexpr int kInqFeatures = 50;
constexpr uint8_t kInfraredBit = 0x04;
constexpr uint8_t kFeatureBit3 = 0x08;
constexpr uint32_t kUnusedPixels = 24;
constexpr uint8_t kHardwareVariant = 8;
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
    return true;
  }
  return false;
}

bool IsZT71(const OlderLineModel &m) {
  return m.descriptor.product == kZT71Product;
}

bool ZT71DarkFirst(const OlderLineModel &m) {
  return m.modelCode == ':' && m.inquiry53 != kHardwareVariant;
}

bool ZT71PixelLines(const std::array<uint8_t, 16> &page) {
  return page[kPagePixelLines] == 1;
}

bool ZT71SkipsCalibration(const std::array<uint8_t, 16> &page) {
  return (page[kPageCalibration] & kCalibrationDone) != 0;
}

}  // namespace tavro::usbscan::sim
