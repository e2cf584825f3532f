// Film-term reader; see ip_filmtermreader.h.
#include "ip_filmtermreader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "ip_colorspace.h"

namespace tavro::drvimg {

namespace {

// Parses a film-term text file, made of lines that start with a keyword, into the reader's fields.
// ReadFile passes each line to DispatchCommand, which picks a branch by the keyword and may itself
// read on from the same file when a value or comment continues, so the file position is shared
// between them. ValueText cuts out the value and Numbers converts lists. Fields the file does not
// mention keep their earlier values, and the first line that fails ends the read, with everything
// set before it left in place. FindFilmLevel bypasses this and looks for a single keyword.
struct Closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

// One line without its line end; false at the end of the file.
bool ReadLine(std::FILE *f, std::string &line) {
  line.clear();
  // An int, not a char, so that a 0xFF byte is not taken for EOF.
  int c;
  // Separates an empty line from the end of the file: a lone line end gives an empty line and
  // true, no character at all gives false. A last line without a line end still counts.
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// Compares only the start of the line, ignoring case, so text directly after the keyword does not
// prevent a match.
bool StartsWith(const std::string &line, const char *key) {
  const size_t n = std::strlen(key);
  if (line.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(key[i])))
      return false;
  return true;
}

size_t SkipBlanks(const std::string &s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == ',' || c == '\r';
}

// The value of a line after `start`, up to ";" (found tells whether it was there). A text
// value longer than a value buffer holds gives false; lists are limited per number.
bool ValueText(const std::string &line, size_t start, std::string &value, bool &found, bool text = false) {
  // The limit matters for lines shorter than start, since substr throws when its position lies
  // beyond the end.
  start = SkipBlanks(line, std::min(start, line.size()));
  const size_t end = line.find(';', start);
  found = end != std::string::npos;
  value = line.substr(start, found ? end - start : std::string::npos);
  return !text || value.size() <= CIP_FilmTermReader::kValueBuffer;
}

// Whether a number read from the file is a value of T: a whole-number field takes a finite
// number whose whole part it holds (a cast of any other is undefined).
template <typename T>
bool Representable(double v) {
  if constexpr (std::is_integral_v<T>) {
    // The open limits allow for truncation: for 32 bits, 2147483647.5 passes and becomes
    // 2147483647, while 2147483648 fails. NaN fails both comparisons.
    return v > static_cast<double>(std::numeric_limits<T>::min()) - 1.0 &&
           v < static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  } else {
    return true;
  }
}

// Numbers separated by blanks or commas; false on anything else, a number its field cannot
// hold included.
template <typename T>
bool Numbers(const std::string &text, std::vector<T> &out) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    // Trailing separators end the list normally, and an empty text gives an empty list and true. A
    // run of separators counts as one, so "1,,2" is two numbers.
    if (i >= text.size()) break;
    const char *begin = text.c_str() + i;
    char *end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end == begin || static_cast<size_t>(end - begin) > CIP_FilmTermReader::kValueBuffer) return false;
    if (!Representable<T>(v)) return false;
    out.push_back(static_cast<T>(v));
    i += static_cast<size_t>(end - begin);
    // A number must be followed by a separator or the end, so "12abc" is refused rather than read
    // as 12.
    if (i < text.size() && !IsSeparator(text[i])) return false;
  }
  return true;
}

bool EqualNoCase(const std::string &a, const char *b) {
  return a.size() == std::strlen(b) && StartsWith(a, b);
}

}  // namespace

CIP_FilmTermReader::CIP_FilmTermReader() {
  SetDefaults();
}

CIP_FilmTermReader::CIP_FilmTermReader(const std::filesystem::path &file) {
  SetDefaults();
  // The result is dropped here; after a failed read the object holds the defaults plus whatever
  // was parsed before the failure.
  ReadFile(file);
}

void CIP_FilmTermReader::SetDefaults() {
  modelName.clear();
  maker.clear();
  filmName.clear();
  defaultLevel = 250;
  std::fill(dmin, dmin + 3, 0.0f);
  filmClass = 1;
  creationDate[0] = 1;
  creationDate[1] = 1;
  creationDate[2] = 2000;
  // Takes the hue of the zero dmin by the same conversion the DMinValue branch uses, so the two
  // fields agree from the start.
  const float rgb[3] = {0, 0, 0};
  HSB hsb;
  RGBToHSBFolded(rgb, &hsb);
  dminHue = hsb.hue;
  exposure = 0;
  hasGain = false;
  tableLength = 0;
  // Allocated at full size because the FilmLut branch writes by index and never grows the table.
  table.assign(kTableValues, 0.0f);
  std::memset(matrix, 0, sizeof matrix);
  std::fill(balance, balance + 3, 100);
  std::fill(levels, levels + 3, -1);
}

bool CIP_FilmTermReader::ReadFile(const std::filesystem::path &path) {
  std::unique_ptr<std::FILE, Closer> f(std::fopen(path.c_str(), "r"));
  if (!f) return false;
  std::string line;
  for (;;) {
    // At the end of the file the line is empty, which DispatchCommand accepts, so the loop
    // finishes with true only after every line has passed.
    const bool more = ReadLine(f.get(), line);
    if (!DispatchCommand(f.get(), line)) return false;
    if (!more) return true;
  }
}

bool CIP_FilmTermReader::FilmLevel(std::FILE *, const std::string &line) {
  std::string text;
  bool found;
  std::vector<int32_t> v;
  if (!ValueText(line, std::strlen("FilmLevel"), text, found) || !Numbers(text, v)) return false;
  // Takes at most three values; with fewer, the remaining levels keep what they had, and extra
  // ones are ignored.
  for (size_t i = 0; i < std::min<size_t>(3, v.size()); ++i) levels[i] = v[i];
  return true;
}

bool CIP_FilmTermReader::DispatchCommand(std::FILE *file, const std::string &line) {
  std::string text;
  bool found = false;
  // Reads a text that must end in ";", on this line or a later one. "FilmName A" followed by "B;"
  // gives "B". Reaching the end of the file first is a failure, and out is then unchanged.
  const auto textKey = [&](const char *key, std::string &out) {
    if (!ValueText(line, std::strlen(key), text, found, true)) return false;
    std::string next;
    while (!found) {
      // The text runs on: what was collected is dropped and the next line read.
      if (!ReadLine(file, next)) return false;
      if (!ValueText(next, 0, text, found, true)) return false;
    }
    out = text;
    return true;
  };
  const auto integer = [&](const char *key, int32_t &out) {
    size_t i = SkipBlanks(line, std::strlen(key));
    const char *begin = line.c_str() + i;
    char *end = nullptr;
    const long v = std::strtol(begin, &end, 10);
    // The number needs a separator or ";" after it. ReadLine has removed the line end, so
    // "FilmGain 5;" is accepted and "FilmGain 5" with nothing behind it is not.
    if (end == begin || *end == '\0' || !(IsSeparator(*end) || *end == ';')) return false;
    out = static_cast<int32_t>(v);
    return true;
  };
  const auto numbers = [&](size_t start, auto &out) {
    return ValueText(line, start, text, found) && Numbers(text, out);
  };

  // A comment runs to the first line containing ";", and the rest of that line is skipped too. No
  // keyword tested below is a prefix of another, so their order is free; a new one should keep it
  // that way.
  if (StartsWith(line, "#")) {
    if (line.find(';') != std::string::npos) return true;
    std::string next;
    while (ReadLine(file, next))
      if (next.find(';') != std::string::npos) return true;
    return false;
  }
  if (StartsWith(line, "ModelName")) return textKey("ModelName", modelName);
  if (StartsWith(line, "FilmDefalut")) return integer("FilmDefalut", defaultLevel);
  if (StartsWith(line, "DMinValue")) {
    std::vector<float> v;
    if (!numbers(11, v)) return false;
    for (size_t i = 0; i < std::min<size_t>(3, v.size()); ++i) dmin[i] = v[i];
    HSB hsb;
    RGBToHSBFolded(dmin, &hsb);
    dminHue = hsb.hue;
    return true;
  }
  if (StartsWith(line, "FilmClass")) {
    if (!ValueText(line, std::strlen("FilmClass"), text, found, true)) return false;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    // The position gives the class, so "KFT" sets 4. Case is ignored, but the black-and-white name
    // needs both ampersands, and an unknown name fails the read.
    const char *names[5] = {"NEG", "REV", "B&&W", "KFT", "PHO"};
    for (int k = 0; k < 5; ++k)
      if (EqualNoCase(text, names[k])) {
        filmClass = k + 1;
        return true;
      }
    return false;
  }
  if (StartsWith(line, "FilmMfgr")) return textKey("FilmMfgr", maker);
  if (StartsWith(line, "FilmName")) return textKey("FilmName", filmName);
  if (StartsWith(line, "CreationDate")) {
    std::string date;
    // The date is eight characters split 2, 2 and 4: "03152001;" gives 3, 15 and 2001. Only the
    // length is checked; atoi turns a part without digits into 0.
    if (!textKey("CreationDate", date) || date.size() < 8) return false;
    creationDate[0] = std::atoi(date.substr(0, 2).c_str());
    creationDate[1] = std::atoi(date.substr(2, 2).c_str());
    creationDate[2] = std::atoi(date.substr(4, 4).c_str());
    return true;
  }
  if (StartsWith(line, "FilmBalance")) {
    std::vector<int32_t> v;
    if (!numbers(std::strlen("FilmBalance"), v)) return false;
    for (size_t i = 0; i < std::min<size_t>(3, v.size()); ++i) balance[i] = v[i];
    return true;
  }
  if (StartsWith(line, "FilmExposure")) return integer("FilmExposure", exposure);
  if (StartsWith(line, "FilmGain")) {
    hasGain = integer("FilmGain", gain);
    return hasGain;
  }
  if (StartsWith(line, "FilmLevel")) return FilmLevel(file, line);
  if (StartsWith(line, "FilmLut")) {
    // Each FilmLut line starts again at entry 0. The table is not cleared, so a shorter second
    // list leaves the first one's values behind its end.
    tableLength = 0;
    std::string current = line;
    size_t start = std::strlen("FilmLut");
    for (;;) {
      std::vector<float> v;
      if (!ValueText(current, start, text, found) || !Numbers(text, v)) return false;
      // Unlike a text value, numbers from every continuation line are kept. Those beyond the
      // table's capacity are still parsed, and can still fail the read, but are not stored.
      for (float x : v)
        if (static_cast<size_t>(tableLength) < kTableValues) table[tableLength++] = x;
      if (found) return true;
      if (!ReadLine(file, current)) return false;
      start = 0;
    }
  }
  const char *rows[3] = {"FilmMatR", "FilmMatG", "FilmMatB"};
  for (int r = 0; r < 3; ++r)
    if (StartsWith(line, rows[r])) {
      std::vector<float> v;
      if (!numbers(std::strlen(rows[r]), v)) return false;
      for (size_t i = 0; i < std::min<size_t>(4, v.size()); ++i) matrix[r][i] = v[i];
      return true;
    }
  // Only an empty line may pass without a keyword; an unknown one, or a line of blanks, fails the
  // whole read.
  return line.empty();
}

bool CIP_FilmTermReader::FindFilmLevel(const std::filesystem::path &path) {
  std::unique_ptr<std::FILE, Closer> f(std::fopen(path.c_str(), "r"));
  if (!f) return false;
  std::string line;
  // The first line starting with the keyword decides, even if its values do not parse. Other lines
  // are not checked, so this can succeed on a file that ReadFile rejects, and only levels changes.
  while (ReadLine(f.get(), line))
    if (StartsWith(line, "FilmLevel")) return FilmLevel(f.get(), line);
  return false;
}

void CIP_FilmTermReader::GetFilmLevel(int32_t out[3]) const {
  std::copy(levels, levels + 3, out);
}

void CIP_FilmTermReader::CopyFilmTable(float *out, size_t count) const {
  // Copies no more than the table holds; the rest of out is left untouched, so the caller
  // initialises it.
  std::copy(table.begin(), table.begin() + std::min(count, table.size()), out);
}

}  // namespace tavro::drvimg
