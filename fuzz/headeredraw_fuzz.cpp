// The headered raw readers behind the debug dumps: width and height, then the rows. The
// first input byte chooses the RGB or grey reader and the depth.
#include "fuzzinput.h"
#include "tavroimagesave_tif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const std::string in = fuzz::WriteInput(data + 1, size - 1, "input.raw").string();
  const std::string out = (fuzz::Folder() / "output.tif").string();
  const int bits = (data[0] & 2) ? 16 : 8;
  if (data[0] & 1)
    WriteTifFromHeaderedGrey(in.c_str(), out.c_str(), "fuzz", bits, 300);
  else
    WriteTifFromHeaderedRgb(in.c_str(), out.c_str(), "fuzz", bits, 300);
  return 0;
}
