// The simulated time's one counter for the whole process: the microseconds of every wait
// skipped under the time scale, whichever copy of the clock skipped it. Each program and
// library keeps its own tick counter (clock.h); the simulated devices run on this one, so a
// device that lives in one library or program sees the waits of a driver in another (a
// driver library behind libusb, the device in the test program that answers the emulated
// USB node). Only the clock calls it.
#pragma once

#include <cstdint>

namespace tavro::clock::simtime {

__attribute__((visibility("default"))) void AddSkippedUs(uint64_t us);
__attribute__((visibility("default"))) uint64_t SkippedUs();

}  // namespace tavro::clock::simtime
