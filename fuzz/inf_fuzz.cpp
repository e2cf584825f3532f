// The setup programs' reader of a driver information file: the driver date and version of
// its [Version] section.
#include "fuzzinput.h"
#include "setupapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tavro::setupapi::DriverVersion(fuzz::WriteInput(data, size, "input.inf"));
  return 0;
}
