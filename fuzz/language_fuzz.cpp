// The language-file parser: the file's UTF-16 code units split into entries.
#include <string>

#include "tavrolang.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
  for (const TavroLangPair &entry : ParseLanguageText(units)) (void)entry;
  FromUtf16(units);
  return 0;
}
