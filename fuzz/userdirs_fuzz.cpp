// The folders layer's reader of the desktop's user-dirs.dirs (the documents and pictures
// folders), read from a configuration folder of this process's own.
#include <cstdlib>

#include "folders.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool once = [] {
    setenv("XDG_CONFIG_HOME", fuzz::Folder().c_str(), 1);
    return true;
  }();
  (void)once;
  fuzz::WriteInput(data, size, "user-dirs.dirs");
  tavro::folders::Documents();
  tavro::folders::Pictures();
  return 0;
}
