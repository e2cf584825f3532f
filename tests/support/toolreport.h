// The lines of a report that a reading tool (dcraw, exiftool) gives about a file, read by
// their labels: a report names the file's path, whose folders may hold any word or number,
// so a test asks the line that carries a fact, never the whole report.
#pragma once

#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tavrotest {

// The text after label of every line of report that starts with label.
inline std::vector<std::string> ReportValues(const std::string &report, const std::string &label) {
  std::vector<std::string> values;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, label.size(), label) == 0) values.push_back(line.substr(label.size()));
  return values;
}

// The messages exiftool's report gives under a tag ("Error", "Warning"): the lines whose
// tag, before its colon, is that word.
inline std::vector<std::string> ExiftoolMessages(const std::string &report, const std::string &tag) {
  std::vector<std::string> messages;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t end = line.find_last_not_of(' ', colon - 1);
    if (end != std::string::npos && line.compare(0, end + 1, tag) == 0) messages.push_back(line);
  }
  return messages;
}

// The date dcraw -i -v reports for the picture (its "Timestamp:" line, in local time), or
// nullopt when the report has no such line or its date cannot be read.
inline std::optional<std::time_t> DcrawTimestamp(const std::string &report) {
  const std::vector<std::string> values = ReportValues(report, "Timestamp: ");
  if (values.size() != 1) return std::nullopt;
  std::tm tm{};
  const char *end = ::strptime(values[0].c_str(), "%a %b %d %H:%M:%S %Y", &tm);
  if (!end) return std::nullopt;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

}  // namespace tavrotest
