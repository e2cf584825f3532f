// Both INI readers: the profile layer of the drivers and the image library's own reader.
// The section and key names are taken from the input itself, so the found paths run too.
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "iputil.h"
#include "profile.h"

namespace {

std::vector<std::string> SectionNames(const uint8_t *data, size_t size) {
  std::vector<std::string> names{"", "Setting"};
  std::string line;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n') {
      const size_t open = line.find('['), close = line.find(']');
      if (open != std::string::npos && close != std::string::npos && close > open)
        names.push_back(line.substr(open + 1, close - open - 1));
      line.clear();
      if (names.size() > 16) break;
    } else {
      line.push_back(char(data[i]));
    }
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::filesystem::path file = fuzz::WriteInput(data, size, "input.ini");
  for (const std::string &section : SectionNames(data, size)) {
    std::vector<std::string> keys = tavro::profile::GetKeys(file, section);
    // Each look-up reads the whole file again: a few keys a section keep the runs quick.
    if (keys.size() > 8) keys.resize(8);
    keys.push_back("missing");
    for (const std::string &key : keys) {
      char small[8];
      tavro::profile::GetString(file, section, key, "default", small, sizeof small);
      tavro::profile::GetString(file, section, key, "default");
      tavro::profile::GetInt(file, section, key, -1);
      char value[kIniValueBufferSize];
      IPReadIniString(section.c_str(), key.c_str(), "default", value, file.c_str());
      IPReadIniFloat(section.c_str(), key.c_str(), 0.5f, file.c_str());
    }
  }
  return 0;
}
