// The update server's list of offered versions, read from the bytes as downloaded, and
// the version comparison over it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "updatelist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string document(reinterpret_cast<const char *>(data), size);
  std::vector<UpdateEntry> entries;
  ReadUpdateList(document, entries);
  UpdateCheckInput in{size > 0 ? data[0] : 93, 5.20f, 1.05f, size > 1 && (data[1] & 1)};
  ParseUpdateList(document, in);
  return 0;
}
