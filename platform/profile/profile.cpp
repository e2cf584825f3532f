/*
 * Reads and edits INI text with no state kept between calls: the file is read anew, split into
 * classified lines and walked from top to bottom while a flag tells whether the current section is
 * the wanted one. Lookups use the parsed key and value, while edits write back each line's
 * original text, which is how comments, spacing and unknown lines survive. A rewrite goes to a
 * temporary file that then replaces the real one. Nothing here locks the file, so callers that
 * edit the same one must take turns.
 */
#include "profile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace tavro::profile {
namespace {

std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Used for defaults only: their leading blanks stay, whereas a value read from the file is trimmed
// on both sides by Classify.
std::string TrimRight(const std::string &s) {
  size_t e = s.size();
  while (e > 0 && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(0, e);
}

bool SameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// One line of the file, classified once.
struct Line {
  std::string text;                    // as in the file, without its line end
  std::optional<std::string> section;  // set for "[name]" lines
  std::optional<std::string> key;      // set for "key=value" lines
  std::string value;
};

// Blank lines, ';' lines and lines without '=' come back with neither section nor key set, so
// lookups pass over them while text still carries them through a rewrite.
Line Classify(const std::string &raw) {
  Line l;
  l.text = raw;
  std::string t = Trim(raw);
  if (t.empty() || t[0] == ';') return l;
  if (t[0] == '[') {
    size_t close = t.find(']');
    // Without a ']' the rest of the line is the name; text after the first ']' is ignored. For "[
    // Main ] x" close is 7, six characters are taken and trimming leaves "Main".
    l.section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return l;
  }
  // Only the first '=' splits the line, so "path=a=b" has the key "path" and the value "a=b".
  size_t eq = t.find('=');
  if (eq == std::string::npos) return l;
  l.key = Trim(t.substr(0, eq));
  std::string v = Trim(t.substr(eq + 1));
  // The size test keeps a lone quote, which is its own front and back, from counting as a pair.
  // Blanks inside the quotes survive because trimming came first.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  l.value = v;
  return l;
}

std::vector<Line> ReadLines(const fs::path &file, bool *exists = nullptr) {
  std::vector<Line> lines;
  std::ifstream in(file, std::ios::binary);
  if (exists) *exists = static_cast<bool>(in);
  std::string raw;
  while (std::getline(in, raw)) {
    // Binary mode leaves the '\r' of a "\r\n" line in place; it must go here, or WriteLines would
    // put a second one before the line end.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    lines.push_back(Classify(raw));
  }
  return lines;
}

// Detects the line end the file uses, so a rewrite keeps it.
std::string LineEnd(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::string raw;
  // The first line decides for the whole file, so a file with mixed line ends comes out uniform
  // after a rewrite.
  if (std::getline(in, raw) && !raw.empty() && raw.back() == '\r') return "\r\n";
  return "\n";
}

bool WriteLines(const fs::path &file, const std::vector<Line> &lines, const std::string &eol) {
  std::ostringstream out;
  // The last line gets a line end too, even if it had none in the file.
  for (const Line &l : lines) out << l.text << eol;
  fs::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << out.str();
    if (!f.flush()) return false;
  }
  std::error_code ec;
  // The block above has closed the stream by now, so the complete text is on hand before the old
  // file is replaced, and a failed rename leaves that file as it was.
  fs::rename(tmp, file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// The first matching key wins. A section name that occurs twice is searched in both places, in
// file order.
std::optional<std::string> Find(const fs::path &file, const std::string &section, const std::string &key) {
  std::vector<Line> lines = ReadLines(file);
  bool inSection = false;
  for (const Line &l : lines) {
    if (l.section)
      inSection = SameName(*l.section, Trim(section));
    else if (inSection && l.key && SameName(*l.key, Trim(key)))
      return l.value;
  }
  return std::nullopt;
}

}  // namespace

std::string GetString(const fs::path &file, const std::string &section, const std::string &key,
                      const std::string &defaultValue) {
  std::optional<std::string> v = Find(file, section, key);
  return v ? *v : TrimRight(defaultValue);
}

size_t GetString(const fs::path &file, const std::string &section, const std::string &key,
                 const std::string &defaultValue, char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  std::string v = GetString(file, section, key, defaultValue);
  // One byte stays reserved for the terminator: a 10-byte value and a size of 8 copy 7 bytes and
  // return 7.
  size_t n = std::min(v.size(), size - 1);
  std::memcpy(buffer, v.data(), n);
  buffer[n] = '\0';
  return n;
}

int GetInt(const fs::path &file, const std::string &section, const std::string &key, int defaultValue) {
  std::optional<std::string> v = Find(file, section, key);
  if (!v || v->empty()) return defaultValue;
  const char *p = v->c_str();
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long result = 0;
  // Requires a hex digit after the prefix, so "0xg" takes the decimal branch and gives 0. The
  // tests run left to right and stop at the terminator, so a short value is never read past its
  // end.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) {
    for (p += 2; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
      int d = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : std::tolower(*p) - 'a' + 10;
      // Masking after each digit wraps the number at 32 bits and keeps the long long from
      // overflowing, however many digits follow. "0x1F" gives 1 * 16 + 15 = 31.
      result = (result * 16 + d) & 0xFFFFFFFFLL;
    }
  } else {
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
      result = (result * 10 + (*p - '0')) & 0xFFFFFFFFLL;
  }
  auto u = static_cast<uint32_t>(result);
  // Negating as unsigned avoids signed overflow: for "-12" u becomes 4294967284, which converts to
  // -12.
  if (negative) u = 0u - u;
  return static_cast<int>(u);
}

// A key that occurs twice is listed twice, each time with the spelling in the file.
std::vector<std::string> GetKeys(const fs::path &file, const std::string &section) {
  std::vector<std::string> keys;
  bool inSection = false;
  for (const Line &l : ReadLines(file)) {
    if (l.section)
      inSection = SameName(*l.section, Trim(section));
    else if (inSection && l.key)
      keys.push_back(*l.key);
  }
  return keys;
}

bool WriteString(const fs::path &file, const std::string &section, const std::string &key,
                 const std::string &value) {
  bool exists = false;
  std::vector<Line> lines = ReadLines(file, &exists);
  std::string eol = exists ? LineEnd(file) : "\r\n";
  std::string sec = Trim(section), k = Trim(key);
  Line entry = Classify(k + "=" + value);
  bool inSection = false;
  size_t sectionEnd = std::string::npos;  // index after the last line that belongs to the section
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line &l = lines[i];
    if (l.section) {
      // The search ends with the first section of this name. A key added there comes before any
      // later section of the same name, so Find sees the new value first.
      if (inSection) break;
      inSection = SameName(*l.section, sec);
      if (inSection) sectionEnd = i + 1;
    } else if (inSection) {
      if (l.key && SameName(*l.key, k)) {
        lines[i] = Classify(*l.key + "=" + value);  // the key keeps its spelling
        return WriteLines(file, lines, eol);
      }
      // Blank lines do not move the insertion point, so a new key lands above the gap before the
      // next section. With "[a]", "x=1", "", "[b]" sectionEnd is 2 and the entry goes in before
      // the blank line.
      if (!Trim(l.text).empty()) sectionEnd = i + 1;
    }
  }
  if (sectionEnd == std::string::npos) {
    lines.push_back(Classify("[" + sec + "]"));
    lines.push_back(entry);
  } else {
    lines.insert(lines.begin() + static_cast<long>(sectionEnd), entry);
  }
  return WriteLines(file, lines, eol);
}

// Removes every match, including repeated keys and those in repeated sections, so that no later
// duplicate takes the deleted key's place.
bool DeleteKey(const fs::path &file, const std::string &section, const std::string &key) {
  bool exists = false;
  std::vector<Line> lines = ReadLines(file, &exists);
  if (!exists) return true;
  bool inSection = false, changed = false;
  std::vector<Line> kept;
  for (Line &l : lines) {
    if (l.section)
      inSection = SameName(*l.section, Trim(section));
    else if (inSection && l.key && SameName(*l.key, Trim(key))) {
      changed = true;
      continue;
    }
    kept.push_back(std::move(l));
  }
  // An unchanged file is not written at all. LineEnd reads the old file before WriteLines replaces
  // it.
  return !changed || WriteLines(file, kept, LineEnd(file));
}

bool DeleteSection(const fs::path &file, const std::string &section) {
  bool exists = false;
  std::vector<Line> lines = ReadLines(file, &exists);
  if (!exists) return true;
  bool inSection = false, changed = false;
  std::vector<Line> kept;
  for (Line &l : lines) {
    if (l.section) inSection = SameName(*l.section, Trim(section));
    // The header sets the flag before this test, so it is dropped along with the section's
    // comments and blank lines, up to the next header with another name.
    if (inSection) {
      changed = true;
      continue;
    }
    kept.push_back(std::move(l));
  }
  return !changed || WriteLines(file, kept, LineEnd(file));
}

}  // namespace tavro::profile
