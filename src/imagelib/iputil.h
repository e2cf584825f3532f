// The image library's own small text and file layer: a narrow string with a short inline
// buffer, a FILE* wrapper that reads text lines, and the reader of the per-model INI
// parameter files. The INI reader's rules are the format of those files.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class IPString {
 public:
  static constexpr unsigned kInlineSize = 128;  // texts shorter than this stay inline
  static constexpr unsigned kFormatMax = 1023;  // longest text Format produces

  IPString();
  IPString(const IPString &other);
  IPString(const char *text);
  IPString(const char *text, unsigned length);
  virtual ~IPString();

  IPString &operator=(const IPString &other);
  IPString &operator=(const char *text);

  IPString operator+(const IPString &other) const;
  IPString operator+(const char *text) const;

  // printf-style; output longer than kFormatMax characters is cut there.
  void Format(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char *format, va_list args);

  // The first n characters; n is limited to the length.
  IPString Left(unsigned n) const;
  // Same length: 0 when equal ignoring case, else -1. Shorter needle: first exact
  // occurrence, else -1. Longer needle: -1.
  int Find(const IPString &needle) const;
  int ReverseFind(char c) const;

  const char *c_str() const { return m_pszText; }
  unsigned GetLength() const { return m_nLength; }
  bool IsEmpty() const { return m_nLength == 0; }
  bool IsInline() const { return m_pHeap == nullptr; }

  // Readable directly, as the library's callers expect.
  char *m_pszText;
  char *m_pHeap;
  char m_szInline[kInlineSize];
  uint32_t m_nLength;

 private:
  void Assign(const char *text, unsigned length);
};

class IPFile {
 public:
  IPFile() = default;
  IPFile(const IPFile &) = delete;
  IPFile &operator=(const IPFile &) = delete;
  virtual ~IPFile();

  bool Open(const char *path, const char *mode);
  void Close();
  bool IsOpen() const { return m_fp != nullptr; }
  FILE *Handle() const { return m_fp; }

 protected:
  FILE *m_fp = nullptr;
};

class IPStdioFile : public IPFile {
 public:
  static constexpr int kLineMax = 999;  // bytes one ReadString takes at most
  // Next line without its CR or LF; false at end of file (the string is left as it was).
  bool ReadString(IPString &line);
};

// Size the caller's output buffer of IPReadIniString must have.
constexpr size_t kIniValueBufferSize = 1022;
// Longest line the INI reader takes at once; the rest of a longer line reads as a new line.
constexpr size_t kIniLineMax = 1021;

// Looks up key in section of the INI file at path and copies its value (or the default)
// into out, which holds outSize bytes; returns the length written. A file that cannot be
// opened leaves out untouched and returns 0.
size_t IPReadIniString(const char *section, const char *key, const char *defaultText, char *out,
                       const char *path, size_t outSize = kIniValueBufferSize);

// The value of key as a float; the default for an empty value, a missing key or file; a
// number beyond the float's range reads as an infinity of its sign.
float IPReadIniFloat(const char *section, const char *key, float defaultValue, const char *path);

// The values a parameter key may take, ends included.
struct IPIniRange {
  float lowest, highest;
};
constexpr IPIniRange kIniPercent{0.0f, 100.0f};           // a share of a whole
constexpr IPIniRange kIniSignedPercent{-100.0f, 100.0f};  // a change by a share
constexpr IPIniRange kIniFraction{0.0f, 1.0f};            // a share as a fraction
constexpr IPIniRange kIniHueDegrees{0.0f, 360.0f};        // a hue on the colour circle
constexpr IPIniRange kIniHueTolerance{0.0f, 180.0f};      // a distance on the colour circle
constexpr IPIniRange kIniFactor{0.0f, 100.0f};            // a multiplier that scales pixel levels
constexpr IPIniRange kIniWeightPercent{0.0f, 1000.0f};    // a weight in percent, up to ten times

// The value of key as a float within range: a value that is no finite number or lies
// outside the range gives the default, and the log says which key of which file it was.
// An empty value, a missing key or file give the default as IPReadIniFloat does.
float IPReadIniFloatInRange(const char *section, const char *key, float defaultValue, IPIniRange range,
                            const char *path);

// An INI file read once, for a reader of many of its keys: each lookup answers as the
// file functions above answer on the file as it was when it was read (a file that could
// not be opened leaves out untouched and returns 0). Path() names the file in log lines.
class IPIniText {
 public:
  explicit IPIniText(const char *path);
  const char *Path() const { return m_path.c_str(); }
  size_t ReadString(const char *section, const char *key, const char *defaultText, char *out,
                    size_t outSize = kIniValueBufferSize) const;
  float ReadFloat(const char *section, const char *key, float defaultValue) const;
  float ReadFloatInRange(const char *section, const char *key, float defaultValue, IPIniRange range) const;

 private:
  std::string m_path;
  bool m_open = false;
  std::vector<std::string> m_lines;  // as the reader takes them: cut at CR, LF or ']'
};

// Decimal text to double as the C library reads it in the "C" locale: leading blanks are
// skipped, trailing text ignored, text without a number gives 0.
double IPTextToDouble(const char *text);
// Whether the text begins with a decimal number as the C library reads it (leading blanks
// skipped); text without one reads as 0 but holds no number.
bool IPTextIsNumber(const char *text);
