// Simulated scanners for one test: a simulated bus installed behind the still-image
// layer for the life of the object, or a simulated scanner profile chosen through
// TAVRO_SIMULATED_SCANNER the way `make run` chooses it (for a library loaded from the
// stage, which sets up its own bus from the profile).
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "simbackend.h"
#include "usbscan.h"

namespace tavrotest {

template <typename Backend = tavro::usbscan::sim::SimulatedBackend>
class SimulatedBus {
 public:
  SimulatedBus() : backend(std::make_shared<Backend>()) { tavro::usbscan::SetBackend(backend); }
  ~SimulatedBus() { tavro::usbscan::SetBackend(nullptr); }
  SimulatedBus(const SimulatedBus &) = delete;
  SimulatedBus &operator=(const SimulatedBus &) = delete;

  // Plugs a device at a device number and hands it back for the test's checks.
  template <typename Device>
  std::shared_ptr<Device> Plug(int number, std::shared_ptr<Device> device) {
    backend->Plug(number, device);
    return device;
  }

  const std::shared_ptr<Backend> backend;
};

class SimulatedScannerProfile {
 public:
  // A profile name or profile file; null: no simulated scanner is seen.
  explicit SimulatedScannerProfile(const char *profile) {
    if (const char *old = std::getenv(kVariable)) m_Previous = old;
    Select(profile);
  }
  ~SimulatedScannerProfile() { Select(m_Previous ? m_Previous->c_str() : nullptr); }
  SimulatedScannerProfile(const SimulatedScannerProfile &) = delete;
  SimulatedScannerProfile &operator=(const SimulatedScannerProfile &) = delete;

  static void Select(const char *profile) {
    if (profile)
      setenv(kVariable, profile, 1);
    else
      unsetenv(kVariable);
  }

 private:
  static constexpr const char *kVariable = "TAVRO_SIMULATED_SCANNER";
  std::optional<std::string> m_Previous;
};

}  // namespace tavrotest
