// The simulated-scanner profile loader.
#include <string>

#include "fuzzinput.h"
#include "simbackend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string file = fuzz::WriteInput(data, size, "input.profile").string();
  tavro::usbscan::sim::SimProfile profile;
  std::string error;
  // The result and the error text are ignored: a refused profile passes just as a loaded one does.
  tavro::usbscan::sim::LoadProfile(file, &profile, &error);
  return 0;
}
