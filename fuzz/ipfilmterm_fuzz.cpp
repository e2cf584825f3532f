// The program's own film-term reader (the image library's), which the film-term catalogue
// loads every ".ft" file of a model folder with.
#include "fuzzinput.h"
#include "ipfilmtermreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CIP_FilmTermReader reader;
  reader.ReadFile(fuzz::WriteInput(data, size, "input.ft").c_str());
  return 0;
}
