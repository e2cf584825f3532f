// The update server's list of offered versions, read from the bytes as downloaded, and
// the version comparison over it. The same bytes check the nesting count that guards every
// XML reader: it may never be below the depth the parser itself reaches.
#include <tinyxml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavroxml.h"
#include "updatelist.h"

namespace {
int TreeDepth(const TiXmlNode *node) {
  int deepest = 0;
  for (const TiXmlNode *c = node->FirstChild(); c; c = c->NextSibling())
    if (c->ToElement()) deepest = std::max(deepest, 1 + TreeDepth(c));
  return deepest;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string document(reinterpret_cast<const char *>(data), size);
  std::vector<UpdateEntry> entries;
  ReadUpdateList(document, entries);
  UpdateCheckInput in{size > 0 ? data[0] : 93, 5.20f, 1.05f, size > 1 && (data[1] & 1)};
  ParseUpdateList(document, in);

  const int counted = XmlNestingDepth(document);
  if (counted <= kXmlDepthLimit) {
    std::string padded = document.substr(0, document.find('\0'));
    padded.append(kXmlParserPadding, '\0');
    TiXmlDocument doc;
    doc.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (TreeDepth(&doc) > counted) std::abort();
  }
  return 0;
}
