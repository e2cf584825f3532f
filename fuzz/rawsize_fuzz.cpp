// The size checks of the work folder's raw files: the first eight input bytes give the
// image geometry (width, height, depth and a crop rectangle), the rest is the raw file. A
// file shorter than its geometry must be refused before its geometry sizes any memory.
#include <cstring>

#include "fuzzinput.h"
#include "tavroglobals.h"
#include "tavrorawsize.h"
#include "tavrorawstep.h"

namespace {
int Word(const uint8_t *p) {
  return p[0] | (p[1] << 8);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  g_iImageWidth = Word(data);
  g_iImageHeight = Word(data + 2);
  g_iImageBits = (data[4] & 1) ? 16 : 8;
  const std::string in = fuzz::WriteInput(data + 8, size - 8, "input.raw").string();
  const std::string out = (fuzz::Folder() / "output.raw").string();
  RunWholeImageStep(in.c_str(), out.c_str(), [](CIP_RawImg &) { return 0; });
  const int x0 = data[5], y0 = data[6], x1 = x0 + data[7], y1 = y0 + data[7];
  CropRawFile(in.c_str(), out.c_str(), g_iImageWidth, g_iImageBits, (data[4] & 2) ? 1 : 3, x0, y0, x1, y1);
  return 0;
}
