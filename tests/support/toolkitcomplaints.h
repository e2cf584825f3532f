// The toolkit's warnings and criticals in a captured error output, for the tests that check
// that a window or a whole run prints none.
#ifndef TAVRO_TOOLKITCOMPLAINTS_H
#define TAVRO_TOOLKITCOMPLAINTS_H

#include <algorithm>
#include <string>

// The lines of `err` that carry a toolkit warning or critical, one a line.
inline std::string ToolkitComplaints(const std::string &err) {
  std::string found;
  size_t at = 0;
  while (at < err.size()) {
    const size_t end = std::min(err.find('\n', at), err.size());
    const std::string line = err.substr(at, end - at);
    if (line.find("-CRITICAL") != std::string::npos || line.find("-WARNING") != std::string::npos)
      found += line + "\n";
    at = end + 1;
  }
  return found;
}

#endif
