// The ".tab" tone-table reader, then the tables composed onto a set as the scan chain does.
// A whole table file is far longer than the inputs a fuzzer tries, so an input whose first
// byte is odd is repeated to the whole file's length; any other input is written as it is.
#include <vector>

#include "fuzzinput.h"
#include "tavrofilmtermprofile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  if (size > 1 && (data[0] & 1)) {
    file.resize(kToneTableFileSize);
    for (size_t i = size; i < file.size(); ++i) file[i] = data[1 + (i - size) % (size - 1)];
  }
  const std::string path = fuzz::WriteInput(file.data(), file.size(), "input.tab").string();
  if (LoadGammaTable(path.c_str())) {
    std::vector<uint16_t> r(kToneTableEntries), g(kToneTableEntries), b(kToneTableEntries);
    for (int i = 0; i < kToneTableEntries; ++i) r[i] = g[i] = b[i] = static_cast<uint16_t>(i);
    ComposeToneTables(r.data(), g.data(), b.data());
  }
  return 0;
}
