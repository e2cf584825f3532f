// The multi-prescan setup's frame-list reader: any text gives either a rejection with one
// of the two messages and no frames, or frames that are all 0-based and not negative.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framelistparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const FrameListParse parse = ParseFrameList(text);
  if (parse.rejected && (!parse.frames.empty() || parse.message.empty())) std::abort();
  for (const int frame : parse.frames)
    if (frame < 0) std::abort();
  return 0;
}
