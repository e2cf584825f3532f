// Text, file and INI utilities of the image library.
#include "iputil.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <locale.h>
#include <strings.h>

#include "ipcore.h"

IPString::IPString() : m_pszText(m_szInline), m_pHeap(nullptr), m_nLength(0) {
  m_szInline[0] = '\0';
}

IPString::IPString(const IPString &other) : IPString() {
  Assign(other.m_pszText, other.m_nLength);
}

IPString::IPString(const char *text) : IPString() {
  if (text) Assign(text, static_cast<unsigned>(std::strlen(text)));
}

IPString::IPString(const char *text, unsigned length) : IPString() {
  if (text) Assign(text, length);
}

IPString::~IPString() {
  std::free(m_pHeap);
}

void IPString::Assign(const char *text, unsigned length) {
  char *heap = nullptr;
  char *target = m_szInline;
  if (length >= kInlineSize) {
    heap = static_cast<char *>(std::malloc(length + 1));
    if (!heap) std::abort();  // the string class assumes the heap succeeds
    target = heap;
  }
  // The source may be this string's own text: copy before the old buffer goes.
  std::memmove(target, text, length);
  target[length] = '\0';
  std::free(m_pHeap);
  m_pHeap = heap;
  m_pszText = target;
  m_nLength = length;
}

IPString &IPString::operator=(const IPString &other) {
  if (this != &other) Assign(other.m_pszText, other.m_nLength);
  return *this;
}

IPString &IPString::operator=(const char *text) {
  if (text != m_pszText) Assign(text ? text : "", text ? static_cast<unsigned>(std::strlen(text)) : 0);
  return *this;
}

IPString IPString::operator+(const IPString &other) const {
  return *this + other.m_pszText;
}

IPString IPString::operator+(const char *text) const {
  size_t add = text ? std::strlen(text) : 0;
  char *joined = static_cast<char *>(std::malloc(m_nLength + add + 1));
  if (!joined) std::abort();
  std::memcpy(joined, m_pszText, m_nLength);
  if (add) std::memcpy(joined + m_nLength, text, add);
  IPString result(joined, static_cast<unsigned>(m_nLength + add));
  std::free(joined);
  return result;
}

void IPString::Format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void IPString::FormatV(const char *format, va_list args) {
  char buffer[kFormatMax + 1];
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) n = 0;
  if (static_cast<unsigned>(n) > kFormatMax) n = kFormatMax;
  Assign(buffer, static_cast<unsigned>(n));
}

IPString IPString::Left(unsigned n) const {
  return IPString(m_pszText, n < m_nLength ? n : m_nLength);
}

int IPString::Find(const IPString &needle) const {
  if (needle.m_nLength > m_nLength) return -1;
  if (needle.m_nLength == m_nLength) return strncasecmp(m_pszText, needle.m_pszText, m_nLength) == 0 ? 0 : -1;
  if (needle.m_nLength == 0) return 0;
  for (unsigned i = 0; i + needle.m_nLength <= m_nLength; ++i)
    if (std::memcmp(m_pszText + i, needle.m_pszText, needle.m_nLength) == 0) return static_cast<int>(i);
  return -1;
}

int IPString::ReverseFind(char c) const {
  for (unsigned i = m_nLength; i-- > 0;)
    if (m_pszText[i] == c) return static_cast<int>(i);
  return -1;
}

IPFile::~IPFile() {
  Close();
}

bool IPFile::Open(const char *path, const char *mode) {
  Close();
  m_fp = path ? std::fopen(path, mode) : nullptr;
  return m_fp != nullptr;
}

void IPFile::Close() {
  if (m_fp) {
    std::fclose(m_fp);
    m_fp = nullptr;
  }
}

bool IPStdioFile::ReadString(IPString &line) {
  char buffer[kLineMax + 1];
  if (!m_fp || !std::fgets(buffer, sizeof buffer, m_fp)) return false;
  buffer[std::strcspn(buffer, "\r\n")] = '\0';
  line = buffer;
  return true;
}

namespace {

// Copies at most outSize - 1 bytes of text and a terminator; returns the length copied.
size_t CopyBounded(char *out, size_t outSize, const char *text, size_t length) {
  if (!out || outSize == 0) return 0;
  if (length > outSize - 1) length = outSize - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return length;
}

// The lines of the INI file as the reader takes them (at most kIniLineMax bytes at once,
// cut at its first CR, LF or ']'); false when the file cannot be opened.
// A file of UTF-16LE text (its byte-order mark first) as the same text in UTF-8; any other
// file's bytes as they are.
std::string IniFileText(FILE *file) {
  std::string bytes;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return bytes;
  std::string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    unsigned unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;  // the keys and numbers are all below U+0800
    if (unit < 0x80) {
      text += static_cast<char>(unit);
    } else if (unit < 0x800) {
      text += static_cast<char>(0xC0 | (unit >> 6));
      text += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | (unit >> 12));
      text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  IPWriteLog(2, __FILE__, __LINE__, "an INI file of UTF-16 text is read as its UTF-8 text");
  return text;
}

bool ReadIniLines(const char *path, std::vector<std::string> *lines) {
  IPFile file;
  if (!file.Open(path, "rb")) return false;
  const std::string whole = IniFileText(file.Handle());
  // Lines as fgets gives them from a buffer of kIniLineMax + 1 bytes.
  for (size_t at = 0; at < whole.size();) {
    size_t end = whole.find('\n', at);
    end = end == std::string::npos ? whole.size() : end + 1;
    end = std::min(end, at + kIniLineMax);
    std::string piece = whole.substr(at, end - at);
    piece.resize(std::strcspn(piece.c_str(), "\r\n]"));
    lines->push_back(std::move(piece));
    at = end;
  }
  return true;
}

// One line of the file: the section line sets whether the lines after it are in the wanted
// section; a line of that section that holds the wanted key gives its value, else nullptr.
class IniKeyMatch {
 public:
  IniKeyMatch(const char *section, const char *key)
      : m_section(section ? section : ""),
        m_key(key ? key : ""),
        m_keyLength(std::strlen(m_key)),
        m_inSection(m_section[0] == '\0') {}  // before the first section line: the empty name
  const char *ValueOn(const char *line) {
    if (line[0] == '[') {
      m_inSection = std::strcmp(line + 1, m_section) == 0;
      return nullptr;
    }
    if (!m_inSection) return nullptr;
    const char *eq = std::strchr(line, '=');
    if (!eq) return nullptr;
    const size_t keyLength = static_cast<size_t>(eq - line);
    return keyLength == m_keyLength && std::memcmp(line, m_key, keyLength) == 0 ? eq + 1 : nullptr;
  }

 private:
  const char *m_section;
  const char *m_key;
  size_t m_keyLength;
  bool m_inSection;
};

size_t CopyValueOrDefault(const char *value, const char *defaultText, char *out, size_t outSize) {
  if (value) return CopyBounded(out, outSize, value, std::strlen(value));
  const char *fallback = defaultText ? defaultText : "";
  return CopyBounded(out, outSize, fallback, std::strlen(fallback));
}

}  // namespace

size_t IPReadIniString(const char *section, const char *key, const char *defaultText, char *out,
                       const char *path, size_t outSize) {
  return IPIniText(path).ReadString(section, key, defaultText, out, outSize);
}

IPIniText::IPIniText(const char *path) : m_path(path ? path : "") {
  m_open = ReadIniLines(path, &m_lines);
}

size_t IPIniText::ReadString(const char *section, const char *key, const char *defaultText, char *out,
                             size_t outSize) const {
  if (!m_open) return 0;
  IniKeyMatch match(section, key);
  for (const std::string &line : m_lines)
    if (const char *value = match.ValueOn(line.c_str()))
      return CopyValueOrDefault(value, defaultText, out, outSize);
  return CopyValueOrDefault(nullptr, defaultText, out, outSize);
}

double IPTextToDouble(const char *text) {
  static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  if (!text) return 0.0;
  // A text that is one plain decimal number throughout (the film-term tables hold thousands
  // of them) is read without the locale machinery; both readers round to the nearest
  // double, so the value is the same. Any other text (blanks, a sign '+', hexadecimal,
  // trailing characters, out of range) goes to strtod.
  const char *end = text + std::strlen(text);
  double value = 0.0;
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error == std::errc() && stop == end && std::isfinite(value)) return value;
  return cLocale ? strtod_l(text, nullptr, cLocale) : std::strtod(text, nullptr);
}

float IPIniText::ReadFloat(const char *section, const char *key, float defaultValue) const {
  char value[260];
  value[0] = '\0';
  if (ReadString(section, key, "", value, sizeof value) == 0) return defaultValue;
  const double number = IPTextToDouble(value);
  // A number beyond the float's range reads as an infinity of its sign (the narrowing
  // itself is undefined there).
  if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max())
    return number > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(number);
}

bool IPTextIsNumber(const char *text) {
  if (!text) return false;
  static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  char *end = nullptr;
  if (cLocale)
    strtod_l(text, &end, cLocale);
  else
    std::strtod(text, &end);
  return end != text;
}

float IPIniText::ReadFloatInRange(const char *section, const char *key, float defaultValue,
                                  IPIniRange range) const {
  char textValue[260] = "";
  ReadString(section, key, "", textValue, sizeof textValue);
  // A value that is there but holds no number (damaged digits) is no 0: it is refused.
  if (textValue[0] && !IPTextIsNumber(textValue)) {
    char text[600];
    std::snprintf(text, sizeof text, "%s [%s] %s = \"%.40s\" is no number: %g is used", Path(),
                  section ? section : "", key ? key : "", textValue, defaultValue);
    IPNoteDamagedParameter(Path(), text);
    return defaultValue;
  }
  const float value = ReadFloat(section, key, defaultValue);
  if (std::isfinite(value) && value >= range.lowest && value <= range.highest) return value;
  char text[600];
  std::snprintf(text, sizeof text, "%s [%s] %s = %g is outside %g to %g: %g is used", Path(),
                section ? section : "", key ? key : "", value, range.lowest, range.highest, defaultValue);
  IPNoteDamagedParameter(Path(), text);
  return defaultValue;
}

float IPReadIniFloat(const char *section, const char *key, float defaultValue, const char *path) {
  return IPIniText(path).ReadFloat(section, key, defaultValue);
}

float IPReadIniFloatInRange(const char *section, const char *key, float defaultValue, IPIniRange range,
                            const char *path) {
  return IPIniText(path).ReadFloatInRange(section, key, defaultValue, range);
}
