// The process's one counter of skipped waits: the microseconds of every wait that a copy of
// the clock skips under the time scale, added by every copy in the process (each program
// and library links its own) except one whose devices run on it. Each copy keeps its own
// tick counter and simulated time (clock.h); a program whose simulated devices answer a
// driver in a loaded library (the device behind an emulated USB node, the driver behind
// libusb) runs its devices on this counter instead, the driver's waits. Only the clock
// calls it.
#pragma once

#include <cstdint>

namespace tavro::clock::simtime {

__attribute__((visibility("default"))) void AddSkippedUs(uint64_t us);
__attribute__((visibility("default"))) uint64_t SkippedUs();

}  // namespace tavro::clock::simtime
