// The TWAIN source's checks of what it takes from outside: the hand-over image's header
// against the file's size, and the native transfer's bitmap file.
#include <vector>

#include "handoverheader.h"
#include "nativebitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HandOverHeader header;
  if (ReadHandOverHeader(data, size, size, &header)) {
    // What the source then allocates and reads must lie in the file.
    const uint64_t image = kHandOverHeaderSize + header.rowBytes * uint64_t(header.height);
    if (image > size) __builtin_trap();
  }
  IsSoundBitmapFile(data, size);
  return 0;
}
