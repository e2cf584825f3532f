// What a simulated scanner sees through its lens: a scene sampled at positions on the
// film. A film simulation with frames, film base and defects replaces the simple pattern
// below by implementing the same interface.
#pragma once

#include <cstdint>
#include <memory>

namespace tavro::usbscan::sim {

enum SceneChannel { kSceneRed = 0, kSceneGreen = 1, kSceneBlue = 2, kSceneInfrared = 3 };

class SimScene {
 public:
  virtual ~SimScene() = default;
  // The 16-bit value of a channel at (x, y) inches from the holder's origin; x runs
  // across the film, y along it.
  virtual uint16_t Sample(int channel, double x, double y) const = 0;
};

// A deterministic pattern that tells channels and directions apart: red rises across,
// green rises along, blue is a checkerboard of quarter inches, infrared is clear
// (bright) except for a dark scratch at x = 0.5 inch.
class PatternScene : public SimScene {
 public:
  uint16_t Sample(int channel, double x, double y) const override;
};

std::shared_ptr<SimScene> DefaultScene();

}  // namespace tavro::usbscan::sim
