/*
 * Computes pattern samples straight from the position, with no stored image, so equal coordinates
 * always give equal values; DefaultScene hands out a new PatternScene on each call.
 */
#include "simscene.h"

#include <cmath>

namespace tavro::usbscan::sim {

uint16_t PatternScene::Sample(int channel, double x, double y) const {
  auto clamp = [](double v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); };
  switch (channel) {
    case kSceneRed: return clamp(std::fmod(std::fabs(x), 2.0) * 32767.5);
    case kSceneGreen: return clamp(std::fmod(std::fabs(y), 8.0) * 8191.9);
    case kSceneBlue: {
      // Floor, not truncation, keeps the squares even across zero: x = -0.1 gives -1, not 0.
      int cx = static_cast<int>(std::floor(x * 4));
      int cy = static_cast<int>(std::floor(y * 4));
      return ((cx + cy) & 1) ? 49152 : 16384;
    }
    default: return std::fabs(x - 0.5) < 0.005 ? 4096 : 60000;
  }
}

std::shared_ptr<SimScene> DefaultScene() {
  return std::make_shared<PatternScene>();
}

}  // namespace tavro::usbscan::sim
