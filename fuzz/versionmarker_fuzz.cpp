// The version marker of the local application data folder: any content reads as a value.
#include "fuzzinput.h"
#include "tavrostatefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ReadVersionMarker(fuzz::WriteInput(data, size, "TavroScope5_INFO"));
  return 0;
}
