// The film-term profile reader.
#include "fuzzinput.h"
#include "ip_filmtermreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tavro::drvimg::CIP_FilmTermReader reader;
  // Any outcome of the read passes; only a crash or sanitizer report fails.
  reader.ReadFile(fuzz::WriteInput(data, size, "input.ft"));
  return 0;
}
