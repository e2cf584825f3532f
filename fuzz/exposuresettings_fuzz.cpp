// The multi-exposure merge's settings file: entries of exposures, file names, thresholds,
// factors and colour bits, each ended by a line of stars.
#include "fuzzinput.h"
#include "ip_multiexpo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tavro::drvimg::MerLists lists;
  tavro::drvimg::ReadExposureSettings(fuzz::WriteInput(data, size, "input.txt"), lists);
  return 0;
}
