// The driver image library's bitmap reader.
#include "cip_rawimg.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tavro::drvimg::CIP_RawImg image;
  image.LoadBmp(fuzz::WriteInput(data, size, "input.bmp"));
  return 0;
}
