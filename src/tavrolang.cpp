// Language files and text lookup.
#include "tavrolang.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tavrolog.h"

// Turns the bytes of a UTF-16LE language file into a table of keys and texts, looks texts up
// through a chain of fallbacks, and fills values into texts that serve as printf-style formats.
// Load reads a file and hands its bytes to LoadBytes, which pairs them into code units for
// ParseLanguageText to split into entries. LangText and OwnText search the table in use, then the
// English one, then the built-in copy. LanguageList owns the tables while CurrentLanguage is a
// bare pointer, so ClearLanguageList resets both. The LangFormat functions accept a text as a
// format only after SplitFormat has checked its conversions.
wxString FromUtf16(const std::u16string &units) {
  std::wstring out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // A high surrogate counts as a pair only with a low one right behind it; 0xD83D 0xDE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the end of the input falls
    // through to the replacement character.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return wxString(out);
}

namespace {

constexpr size_t kMaxLineUnits = 999;

// One line to an entry; false when the line has no "=".
bool LineToEntry(const std::u16string &line, TavroLangPair &entry) {
  size_t eq = line.find(u'=');
  if (eq == std::u16string::npos) return false;
  std::u16string raw;
  for (size_t i = eq + 1; i < line.size(); ++i) {
    char16_t c = line[i];
    if (c == u'=') {
      raw.clear();  // only what follows the last "=" counts
    } else if (c == u'\\' && i + 1 < line.size() && line[i + 1] == u'n') {
      // A backslash does not escape another one: two backslashes and an n give one backslash and a
      // line feed.
      raw.push_back(u'\n');
      ++i;
    } else {
      raw.push_back(c);
    }
  }
  // The delimiters go by position, without a check that they are quotes, so a space after the
  // closing quote would be dropped and the quote kept. Fewer than two units give an entry with an
  // empty text.
  std::u16string text = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::u16string();
  entry.key = FromUtf16(line.substr(0, eq));
  entry.text = FromUtf16(text);
  return true;
}

}  // namespace

std::vector<TavroLangPair> ParseLanguageText(const std::u16string &units) {
  std::vector<TavroLangPair> entries;
  std::u16string line;
  auto flush = [&] {
    TavroLangPair entry;
    // A CR LF pair flushes twice; the second flush finds an empty line and adds nothing.
    if (!line.empty() && LineToEntry(line, entry)) entries.push_back(std::move(entry));
    line.clear();
  };
  for (char16_t c : units) {
    if (c == 0) break;
    if (c == u'\r' || c == u'\n')
      flush();
    else if (line.size() < kMaxLineUnits)
      line.push_back(c);
  }
  // Keeps a last line that ends at the end of the input or at a zero unit instead of a line break.
  flush();
  return entries;
}

bool TavroLang::Load(const std::string &path) {
  // Reset before the first check, so a failed load leaves no old entries, and the stored path with
  // m_bRead false lets LanguageFileFailureText name the file.
  m_Entries.clear();
  m_strPath = path;
  m_bRead = false;
  if (!IsReadableFile(path)) return false;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string bytes;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must be
  // asked before fclose.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return false;
  LoadBytes(bytes);
  m_strFileName = wxString::FromUTF8(std::filesystem::path(path).filename().string());
  m_bRead = true;
  return true;
}

void TavroLang::LoadBytes(const std::string &bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // With 5 bytes only bytes 2 and 3 form a unit, as i = 4 has no partner. The casts to unsigned
  // char keep bytes from 0x80 up from being sign-extended into the other half.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)  // the first code unit is the byte-order mark
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  m_Entries = ParseLanguageText(units);
}

// An entry with an empty text looks the same as a missing key, so callers fall back in both cases.
wxString TavroLang::GetText(const wxString &key) const {
  for (const TavroLangPair &e : m_Entries)
    if (e.key == key) return e.text;
  return wxString();
}

const char *const LanguageNames[kLanguageCount] = {"English", "German", "Japanese", "Simplified Chinese"};

std::vector<std::unique_ptr<TavroLang>> LanguageList;
TavroLang *CurrentLanguage = nullptr;

TavroLang *FindLanguage(const wxString &name) {
  for (const auto &lang : LanguageList)
    if (lang->GetFileName() == name + ".inf") return lang.get();
  return LanguageList.empty() ? nullptr : LanguageList.front().get();
}

wxString LanguageFileFailureText(const TavroLang *language) {
  // Count() is not consulted here: any table that was read gets the last message, so the caller
  // must first have found it empty.
  if (!language || language->GetPath().empty())
    return "No language file was loaded: the program's lang/TavroScope folder holds none it could read.";
  const wxString path = wxString::FromUTF8(language->GetPath());
  if (!language->WasRead()) return wxString::Format("The language file %s could not be read.", path);
  return wxString::Format(
      "The language file %s holds no texts: it is empty or is not a language file (UTF-16 text with a "
      "byte-order mark, one key=text per line).",
      path);
}

void ClearLanguageList() {
  CurrentLanguage = nullptr;
  LanguageList.clear();
}

// The shipped English.inf, built into the program (tavrolang_english.cpp, generated).
extern const unsigned char kBuiltInEnglishFile[];
extern const size_t kBuiltInEnglishFileSize;

namespace {
// The English table of the language list, else null.
const TavroLang *EnglishLanguage() {
  // File names are set only by a successful Load, so a table that never loaded is not matched.
  for (const auto &lang : LanguageList)
    if (lang->GetFileName() == wxString(LanguageNames[0]) + ".inf") return lang.get();
  return nullptr;
}

// The English texts the program was built with: they stand in where the language in use
// and the English file both lack a text (a damaged English file among them).
const TavroLang &BuiltInEnglish() {
  // Built on the first call and then shared; the language makes this initialisation happen once
  // even when threads race for it.
  static const TavroLang english = [] {
    TavroLang table;
    table.LoadBytes(
        std::string(reinterpret_cast<const char *>(kBuiltInEnglishFile), kBuiltInEnglishFileSize));
    return table;
  }();
  return english;
}

struct OwnEntry {
  const char *key, *english;
};
#define TAVRO_LANG_OWN_ENTRY(key, english) {#key, english},
const OwnEntry kOwnTexts[] = {TAVRO_LANG_KEYS_OWN(TAVRO_LANG_OWN_ENTRY)};
#undef TAVRO_LANG_OWN_ENTRY
}  // namespace

wxString LangText(const wxString &key) {
  if (!CurrentLanguage) return wxString();
  wxString text = CurrentLanguage->GetText(key);
  if (!text.empty()) return text;
  const TavroLang *english = EnglishLanguage();
  // Skips a second search of the same table when English is the language in use.
  if (english && english != CurrentLanguage) text = english->GetText(key);
  return text.empty() ? BuiltInEnglish().GetText(key) : text;
}

wxString OwnText(const char *key) {
  wxString text = LangText(key);
  // LangText returns at once while no language is set, so the English and built-in tables must be
  // tried again here.
  if (text.empty())
    if (const TavroLang *english = EnglishLanguage()) text = english->GetText(key);
  if (text.empty()) text = BuiltInEnglish().GetText(key);
  if (!text.empty()) return text;
  for (const OwnEntry &e : kOwnTexts)
    if (std::strcmp(e.key, key) == 0) return wxString::FromUTF8(e.english);
  return wxString();
}

wxString LanguageLacksTextsText(const TavroLang *language) {
  // An empty table is left to LanguageFileFailureText, which has its own message for it.
  if (!language || language->Count() == 0) return wxString();
  for (const std::string &key : LanguageKeys())
    if (language->GetText(key).empty())
      return LangFormatText(OwnText("Own_LanguageLacksTexts"), wxString::FromUTF8(language->GetPath()));
  return wxString();
}

// For Base_Scan this defines LangText_Base_Scan(), which returns LangText("Base_Scan").
#define TAVRO_LANG_FREE_DEF(key) \
  wxString LangText_##key() {    \
    return LangText(#key);       \
  }
TAVRO_LANG_KEYS_BOTH(TAVRO_LANG_FREE_DEF)
TAVRO_LANG_KEYS_FREE(TAVRO_LANG_FREE_DEF)
#undef TAVRO_LANG_FREE_DEF

const std::vector<std::string> &LanguageKeys() {
#define TAVRO_LANG_KEY_NAME(key) #key,
#define TAVRO_LANG_OWN_NAME(key, english) #key,
  // Each list expansion ends in a comma, so the lists join directly. The two firmware update keys
  // are spelled out because their getters are written by hand and they stand in no list.
  static const std::vector<std::string> keys = {
      TAVRO_LANG_KEYS_BOTH(TAVRO_LANG_KEY_NAME)
          TAVRO_LANG_KEYS_MEMBER(TAVRO_LANG_KEY_NAME) "Dialog_UpdateFW_Fail",
      "Dialog_UpdateFW_Success",
      TAVRO_LANG_KEYS_FREE(TAVRO_LANG_KEY_NAME) TAVRO_LANG_KEYS_TEXT(TAVRO_LANG_KEY_NAME)
          TAVRO_LANG_KEYS_OWN(TAVRO_LANG_OWN_NAME)};
#undef TAVRO_LANG_OWN_NAME
#undef TAVRO_LANG_KEY_NAME
  return keys;
}

namespace {

// One piece of a format text: literal text, or an integer conversion with its flags and width.
struct FormatPiece {
  bool conversion;
  std::string text;  // the literal, or the whole conversion "%-5d"
};

// Splits text into pieces; false when it holds any conversion whose letter is not one of
// accepted.
bool SplitFormat(const std::string &text, const char *accepted, std::vector<FormatPiece> &pieces) {
  std::string literal;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      literal += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      literal += '%';
      ++i;
      continue;
    }
    // Steps over flags, width and precision to the conversion letter: in "%-5d" j stops at the d.
    // A length modifier, "*" or the "$" of "%1$d" stops it at a character that is not accepted,
    // and the whole text is refused.
    size_t j = i + 1;
    while (j < text.size() && std::strchr("-+ #0", text[j])) ++j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    if (j < text.size() && text[j] == '.') {
      ++j;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    }
    if (j >= text.size() || !std::strchr(accepted, text[j])) return false;
    if (j - i > 12) return false;  // a width or precision no label needs
    if (!literal.empty()) pieces.push_back({false, literal});
    literal.clear();
    pieces.push_back({true, text.substr(i, j - i + 1)});
    i = j;
  }
  if (!literal.empty()) pieces.push_back({false, literal});
  return true;
}

}  // namespace

wxString LangFormat(const wxString &text, const std::vector<int> &values) {
  const std::string utf8 = text.utf8_string();
  std::vector<FormatPiece> pieces;
  size_t conversions = 0;
  bool usable = SplitFormat(utf8, "diuxX", pieces);
  for (const FormatPiece &p : pieces) conversions += p.conversion ? 1 : 0;
  // The counts must match, or snprintf would read a value that was not given. "Frame %d of %d"
  // with 3 and 36 gives "Frame 3 of 36"; with 3 alone it gives "Frame %d of %d 3".
  if (!usable || conversions != values.size()) {
    wxString joined = text;
    for (int v : values) joined += wxString::Format(" %d", v);
    return joined;
  }
  std::string out;
  size_t next = 0;
  for (const FormatPiece &p : pieces) {
    if (!p.conversion) {
      out += p.text;
      continue;
    }
    char buf[64];
    // Each conversion is printed on its own with the next value; a result longer than 63
    // characters is cut.
    std::snprintf(buf, sizeof buf, p.text.c_str(), values[next++]);
    out += buf;
  }
  return wxString::FromUTF8(out);
}

wxString LangFormatReal(const wxString &text, double value) {
  std::vector<FormatPiece> pieces;
  size_t conversions = 0;
  const bool usable = SplitFormat(text.utf8_string(), "fFeEgG", pieces);
  for (const FormatPiece &p : pieces) conversions += p.conversion ? 1 : 0;
  // "%0.1f MB" with 2.5 gives "2.5 MB"; a plain "Size" gives "Size 2.50".
  if (!usable || conversions != 1) return text + wxString::Format(" %0.2f", value);
  std::string out;
  for (const FormatPiece &p : pieces) {
    if (!p.conversion) {
      out += p.text;
      continue;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, p.text.c_str(), value);
    out += buf;
  }
  return wxString::FromUTF8(out);
}

wxString LangFormatText(const wxString &text, const wxString &value) {
  return LangFormatTexts(text, {value});
}

wxString LangFormatTexts(const wxString &text, const std::vector<wxString> &values) {
  std::vector<FormatPiece> pieces;
  size_t conversions = 0;
  bool usable = SplitFormat(text.utf8_string(), "s", pieces);
  for (const FormatPiece &p : pieces) {
    if (!p.conversion) continue;
    ++conversions;
    // SplitFormat lets "%5s" through, but the values are joined in without snprintf, so a width
    // could not be honoured and the text is refused.
    usable = usable && p.text == "%s";
  }
  if (!usable || conversions != values.size()) {
    wxString joined = text;
    for (const wxString &v : values) joined += " " + v;
    return joined;
  }
  // The values are inserted, never read as a format.
  wxString out;
  size_t next = 0;
  // next advances only on conversions, and the count check above keeps it within values.
  for (const FormatPiece &p : pieces) out += p.conversion ? values[next++] : wxString::FromUTF8(p.text);
  return out;
}
