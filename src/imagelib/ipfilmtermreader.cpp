// The film-term file reader.
#include "ipfilmtermreader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <string>
#include <strings.h>

#include "ipcolour.h"

namespace {

// The keys in the order they are tried; the first that starts the line wins.
enum Key {
  kVersion,
  kModelName,
  kFilmDefalut,
  kDMinValue,
  kFilmClass,
  kColorBit,
  kFilmMfgr,
  kFilmName,
  kCreationDate,
  kFilmBalance,
  kFilmExposure,
  kFilmGain,
  kFilmLevel,
  kFilmLut,
  kFilmMatR,
  kFilmMatG,
  kFilmMatB,
  kKeyCount
};
constexpr const char *kKeys[kKeyCount] = {
    "Version",   "ModelName", "FilmDefalut",  "DMinValue",   "FilmClass",    "ColorBit",
    "FilmMfgr",  "FilmName",  "CreationDate", "FilmBalance", "FilmExposure", "FilmGain",
    "FilmLevel", "FilmLut",   "FilmMatR",     "FilmMatG",    "FilmMatB",
};

const char *SkipBlanks(const char *p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

bool IsNumberSeparator(char c) {
  return c == '\t' || c == '\n' || c == ' ' || c == ',' || c == ';';
}

// Reads one number value from p up to its separator (or the end of the line, given as
// '\0'); false when the value is longer than maxLength.
bool ReadToken(const char *&p, std::string &token, char &separator, unsigned maxLength) {
  const char *start = p;
  while (*p && !IsNumberSeparator(*p)) ++p;
  token.assign(start, static_cast<size_t>(p - start));
  separator = *p;
  if (*p) ++p;
  return token.size() <= maxLength;
}

// The number of a value; false when it does not fit an int.
bool ToInt(const std::string &text, int &out) {
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    return false;
  out = static_cast<int>(value);
  return true;
}
// The number of a value; false when it is not finite or lies outside low .. high.
bool ToFloat(const std::string &text, float &out, double low = -std::numeric_limits<float>::max(),
             double high = std::numeric_limits<float>::max()) {
  const double value = IPTextToDouble(text.c_str());
  if (!std::isfinite(value) || value < low || value > high) return false;
  out = static_cast<float>(value);
  return true;
}

// The film base is an 8-bit colour; the tone table's values become 16-bit samples.
constexpr double kDMinHighest = 255.0;
constexpr double kLutHighest = 65535.0;
// Any finite coefficient is a matrix entry.
constexpr double kMatrixHighest = std::numeric_limits<float>::max();

}  // namespace

CIP_FilmTermReader::CIP_FilmTermReader() {
  FilmLut = static_cast<float *>(std::calloc(kLutValues, sizeof(float)));
  if (!FilmLut) std::abort();
}

CIP_FilmTermReader::~CIP_FilmTermReader() {
  std::free(FilmLut);
}

bool CIP_FilmTermReader::ReadFile(const char *path) {
  IPStdioFile file;
  if (!file.Open(path, "rb")) return false;
  IPString line;
  while (file.ReadString(line)) {
    IPString statement(line);
    if (!DispatchCommand(file, line)) {
      static const char kBanner[] =
          "==========CIP_FilmTermReader::ReadFile(LPCTSTR lpszFileName)==========\n";
      std::fputs(kBanner, stdout);
      std::printf("The ft file format is error.\n%s\n", statement.c_str());
      std::fputs(kBanner, stdout);
      return false;
    }
  }
  return true;
}

bool CIP_FilmTermReader::DispatchCommand(IPStdioFile &file, IPString &line) {
  const char *text = line.c_str();
  if (text[0] == '\0' || text[0] == '#') return true;
  int key = kKeyCount;
  for (int k = 0; k < kKeyCount; ++k) {
    if (strncasecmp(text, kKeys[k], std::strlen(kKeys[k])) == 0) {
      key = k;
      break;
    }
  }
  if (key == kKeyCount) return false;
  size_t offset = std::strlen(kKeys[key]);
  if (key == kVersion || key == kDMinValue)
    offset += 2;  // the two characters after these keys are skipped, whatever they are
  const char *value = offset <= line.GetLength() ? text + offset : text + line.GetLength();

  switch (key) {
    case kVersion: return ParseText(file, value, Version);
    case kModelName: return ParseText(file, value, ModelName);
    case kFilmMfgr: return ParseText(file, value, FilmMfgr);
    case kFilmName: return ParseText(file, value, FilmName);
    case kFilmClass: {
      IPString name;
      if (!ParseText(file, value, name)) return false;
      static const char *const kClasses[] = {"NEG", "REV", "B&&W", "KFT", "PHO"};
      for (int i = 0; i < 5; ++i) {
        if (strcasecmp(name.c_str(), kClasses[i]) == 0) {
          FilmClass = i + 1;
          return true;
        }
      }
      return false;
    }
    case kFilmDefalut: return ParseSingleInt(value, FilmDefalut);
    case kColorBit: return ParseSingleInt(value, ColorBit);
    case kFilmExposure: return ParseSingleInt(value, FilmExposure);
    case kFilmGain: return ParseSingleInt(value, FilmGain);
    case kDMinValue: {
      if (!ParseFloatList(value, DMinValue, 3, 0.0, kDMinHighest)) return false;
      float h, s, v;
      RgbToHsvF(DMinValue[0], DMinValue[1], DMinValue[2], 8, &h, &s, &v);
      DMinHSV[0] = (h > 180.0f ? 360.0f - h : h) / 180.0f;
      DMinHSV[1] = s;
      DMinHSV[2] = v;
      return true;
    }
    case kFilmBalance: return ParseIntList(value, FilmBalance, 3, kValueMax);
    case kFilmMatR: return ParseFloatList(value, FilmMat[0], 4, -kMatrixHighest, kMatrixHighest);
    case kFilmMatG: return ParseFloatList(value, FilmMat[1], 4, -kMatrixHighest, kMatrixHighest);
    case kFilmMatB: return ParseFloatList(value, FilmMat[2], 4, -kMatrixHighest, kMatrixHighest);
    case kCreationDate: {
      const char *start = SkipBlanks(value);
      const char *end = std::strchr(start, ';');
      if (!end || static_cast<size_t>(end - start) > kValueMax) return false;
      std::string date(start, static_cast<size_t>(end - start));
      auto part = [&](size_t from, size_t length) {
        int number = 0;  // at most four characters: always an int
        if (from < date.size()) ToInt(date.substr(from, length), number);
        return number;
      };
      CreationDate[0] = part(0, 2);
      CreationDate[1] = part(2, 2);
      CreationDate[2] = part(4, 4);
      return true;
    }
    case kFilmLevel: return ParseFilmLevel(file, line);
    case kFilmLut: return ParseLut(file, value);
  }
  return false;
}

bool CIP_FilmTermReader::ParseFilmLevel(IPStdioFile &file, IPString &line) {
  const char *value = line.c_str() + std::strlen(kKeys[kFilmLevel]);
  return ParseIntList(value, FilmLevel, 3, kLevelValueMax);
}

bool CIP_FilmTermReader::ParseText(IPStdioFile &file, const char *valuePart, IPString &out) {
  // Only the line on which ';' stands contributes the value.
  IPString next;
  const char *p = SkipBlanks(valuePart);
  const char *end = std::strchr(p, ';');
  while (!end) {
    if (!file.ReadString(next)) return false;
    p = SkipBlanks(next.c_str());
    end = std::strchr(p, ';');
  }
  size_t length = static_cast<size_t>(end - p);
  if (length > kValueMax) return false;
  out = IPString(p, static_cast<unsigned>(length));
  return true;
}

bool CIP_FilmTermReader::ParseSingleInt(const char *valuePart, int &out) {
  const char *p = SkipBlanks(valuePart);
  std::string token;
  char separator;
  if (!ReadToken(p, token, separator, kValueMax) || separator == '\0')
    return false;  // the value must be followed by a separator on its line
  return ToInt(token, out);
}

// Lists: each separator ends a value for the next element, and ';' ends the last one and
// the statement, which must end on its own line.
bool CIP_FilmTermReader::ParseFloatList(const char *valuePart, float *out, int count, double low,
                                        double high) {
  const char *p = valuePart;
  std::string token;
  char separator;
  for (int index = 0;; ++index) {
    p = SkipBlanks(p);
    if (!ReadToken(p, token, separator, kValueMax) || separator == '\0' || index >= count) return false;
    if (!ToFloat(token, out[index], low, high)) return false;
    if (separator == ';') return true;
  }
}

bool CIP_FilmTermReader::ParseIntList(const char *valuePart, int *out, int count, unsigned maxLength) {
  const char *p = valuePart;
  std::string token;
  char separator;
  for (int index = 0;; ++index) {
    p = SkipBlanks(p);
    if (!ReadToken(p, token, separator, maxLength) || separator == '\0' || index >= count) return false;
    if (!ToInt(token, out[index])) return false;
    if (separator == ';') return true;
  }
}

bool CIP_FilmTermReader::ParseLut(IPStdioFile &file, const char *valuePart) {
  // The table runs over as many lines as needed up to ';'. A value is stored for every
  // number and for an empty value between two commas; an empty rest of a line or an
  // empty value right before ';' adds none.
  LutCount = 0;
  IPString next;
  const char *p = valuePart;
  std::string token;
  char separator;
  for (;;) {
    p = SkipBlanks(p);
    if (*p == '\0') {
      if (!file.ReadString(next)) return false;  // the file ends before ';'
      p = next.c_str();
      continue;
    }
    if (!ReadToken(p, token, separator, kValueMax)) return false;
    if (!token.empty() || separator == ',') {
      if (LutCount >= kLutValues) return false;
      if (!ToFloat(token, FilmLut[LutCount], 0.0, kLutHighest)) return false;
      ++LutCount;
    }
    if (separator == ';') return true;
    if (separator == '\0') p = "";
  }
}
