// The ZT71 scanners of the simulated older line, on USB product 0x0142 with single set-up
// writes and a film holder with transport of six frames: "zt71-58" (':', 5000 dpi,
// maximum resolution 10000 in inquiry bytes 36 and 37, infrared), "zt71-58hw" (the same
// with hardware-variant byte 53 = 8), "zt71-85" ('U', inquiry byte 50 with bits 2 and 3),
// "zt71-89" ('Y') and "zt71-47" ('/', 3600 dpi). The usual keys of the family apply on
// top (vendor 0, stored_model 3 with mode_bits 0x20 for the new DRAM, model 43 for the
// '+' scanner the library does not serve).
#pragma once

#include <string>
#include <vector>

namespace tavro::usbscan::sim {

struct OlderLineModel;

// The profile names, in order.
const std::vector<std::string> &ZT71ProfileNames();
// Sets the model of a ZT71 profile before the profile's own keys; false for another name.
bool ApplyZT71Profile(const std::string &name, OlderLineModel *model);

}  // namespace tavro::usbscan::sim
