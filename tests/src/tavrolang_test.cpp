#include "tavrolang.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "tavroglobals.h"
#include "tavrolog.h"
#include "testhome.h"

namespace fs = std::filesystem;

namespace {

std::u16string U(const char16_t *s) {
  return std::u16string(s);
}

std::string Utf16File(const std::u16string &units, bool bom = true) {
  std::string bytes;
  if (bom) bytes += "\xFF\xFE";
  for (char16_t c : units) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

}  // namespace

struct ParseCase {
  const char *name;
  std::u16string text;
  std::vector<std::pair<std::string, std::wstring>> entries;
};

TEST(LanguageParserTest, LineRules) {
  const std::u16string line999 = u"K=\"" + std::u16string(995, u'x') + u"\"";   // 999 code units
  const std::u16string line1000 = u"L=\"" + std::u16string(996, u'y') + u"\"";  // 1000 code units
  const ParseCase cases[] = {
      {"key and quoted text", U(u"Base_OK=\"OK\""), {{"Base_OK", L"OK"}}},
      {"CR LF and LF give the same entries", U(u"A=\"1\"\r\nB=\"2\"\r\n"), {{"A", L"1"}, {"B", L"2"}}},
      {"LF only", U(u"A=\"1\"\nB=\"2\"\n"), {{"A", L"1"}, {"B", L"2"}}},
      {"last line without line end", U(u"A=\"1\"\nB=\"2\""), {{"A", L"1"}, {"B", L"2"}}},
      {"backslash n is a line feed", U(u"M=\"one\\ntwo\""), {{"M", L"one\ntwo"}}},
      {"other backslashes stay", U(u"P=\"C:\\temp\\x\""), {{"P", L"C:\\temp\\x"}}},
      {"text after the last equals sign", U(u"E=\"a=b\""), {{"E", L""}}},
      {"blank before equals belongs to the key", U(u"K =\"v\""), {{"K ", L"v"}}},
      {"blank after equals is the opening delimiter", U(u"K= \"v\""), {{"K", L"\"v"}}},
      {"one code unit gives an empty text", U(u"K=x"), {{"K", L""}}},
      {"nothing after equals gives an empty text", U(u"K="), {{"K", L""}}},
      {"line without equals is skipped", U(u"junk\nK=\"v\""), {{"K", L"v"}}},
      {"zero code unit ends the file", std::u16string(u"A=\"1\"\n") + u'\0' + u"B=\"2\"", {{"A", L"1"}}},
      {"non-ASCII texts", U(u"J=\"スキャン\"\nZ=\"扫描\""), {{"J", L"スキャン"}, {"Z", L"扫描"}}},
      {"line of 999 code units taken whole", line999, {{"K", std::wstring(995, L'x')}}},
      // cut to 999: the closing quote goes, so the last y serves as the delimiter
      {"longer line cut to 999", line1000 + u"\nN=\"n\"", {{"L", std::wstring(995, L'y')}, {"N", L"n"}}},
      {"empty input", U(u""), {}},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = ParseLanguageText(c.text);
    ASSERT_EQ(entries.size(), c.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].key, wxString::FromUTF8(c.entries[i].first));
      EXPECT_EQ(entries[i].text.ToStdWstring(), c.entries[i].second);
    }
  }
}

class TavroLangTest : public TestHome {};

TEST_F(TavroLangTest, LoadAndLookup) {
  fs::path file = m_home / "lang" / "TavroScope" / "German.inf";
  WriteFile(file, Utf16File(U(u"Base_OK=\"OK\"\r\nBase_Yes=\"Ja\"\r\nBase_Yes=\"Doch\"\r\n")) +
                      "\x41");  // odd byte
  TavroLang lang;
  ASSERT_TRUE(lang.Load(ToNarrowPath(file)));
  EXPECT_EQ(lang.GetFileName(), "German.inf");
  EXPECT_EQ(lang.Count(), 3u);
  EXPECT_EQ(lang.Get_Base_Yes(), "Ja");  // the first of duplicate keys
  EXPECT_EQ(lang.GetText("Base_OK"), "OK");
  EXPECT_EQ(lang.GetText("base_ok"), "");  // case matters
  EXPECT_EQ(lang.GetText("Missing"), "");
  EXPECT_EQ(lang.Get_Dialog_UpdateFW_Fail(), "");

  EXPECT_FALSE(lang.Load(ToNarrowPath(m_home / "none.inf")));
  EXPECT_EQ(lang.Count(), 0u);
  EXPECT_EQ(lang.GetFileName(), "German.inf");  // unchanged by a failed load

  WriteFile(m_home / "tiny.inf", "\xFF");
  ASSERT_TRUE(lang.Load(ToNarrowPath(m_home / "tiny.inf")));
  EXPECT_EQ(lang.Count(), 0u);
}

// A language that holds no texts is told by its file and what is wrong with it, not by a
// text that names another cause: a file that is not there, an empty one, one of garbage
// (8-bit text, no byte-order mark), a folder in its place, and a named pipe in its place
// (read, it would hold the start until something wrote into it).
TEST_F(TavroLangTest, ALanguageWithoutTextsIsToldByItsFileAndItsFault) {
  EXPECT_NE(LanguageFileFailureText(nullptr).find("No language file"), wxString::npos);
  const struct {
    const char *name;
    const char *bytes;  // null: no file
    const char *says;
    bool folder = false;  // a folder in the file's place
    bool pipe = false;    // a named pipe in the file's place
  } cases[] = {{"Missing.inf", nullptr, "could not be read"},
               {"Empty.inf", "", "holds no texts"},
               {"Garbled.inf", "Base_OK=OK\nBase_Yes=Yes\n", "holds no texts"},
               {"Folder.inf", nullptr, "could not be read", true},
               {"Pipe.inf", nullptr, "could not be read", false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = m_home / "lang" / "TavroScope" / c.name;
    if (c.bytes) WriteFile(file, c.bytes);
    if (c.folder) fs::create_directories(file);
    if (c.pipe) {
      fs::create_directories(file.parent_path());
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    TavroLang lang;
    lang.Load(ToNarrowPath(file));
    EXPECT_EQ(lang.Count(), 0u);
    const wxString text = LanguageFileFailureText(&lang);
    EXPECT_NE(text.find(wxString::FromUTF8(file.string())), wxString::npos) << text;
    EXPECT_NE(text.find(c.says), wxString::npos) << text;
    EXPECT_EQ(text.find("Administrator"), wxString::npos) << text;
  }
}

TEST_F(TavroLangTest, CurrentLanguageAndFreeGetters) {
  ClearLanguageList();
  EXPECT_EQ(LangText_Base_Scan(), "");  // no language yet
  EXPECT_EQ(FindLanguage("English"), nullptr);
  for (const char *name : LanguageNames) {
    fs::path file = m_home / (std::string(name) + ".inf");
    WriteFile(file, Utf16File(u"Base_Scan=\"" + std::u16string(name, name + std::strlen(name)) + u"\""));
    LanguageList.push_back(std::make_unique<TavroLang>());
    LanguageList.back()->Load(ToNarrowPath(file));
  }
  CurrentLanguage = FindLanguage("Japanese");
  EXPECT_EQ(LangText_Base_Scan(), "Japanese");
  EXPECT_EQ(CurrentLanguage->Get_Base_Scan(), "Japanese");
  EXPECT_EQ(FindLanguage("Klingon"), LanguageList.front().get());
  ClearLanguageList();
  EXPECT_EQ(CurrentLanguage, nullptr);
}

// A language file that lacks texts (cut in half): the texts it lacks are the English file's,
// the program's own texts too, and the start tells it once, naming the file. A complete
// file is not told; without any language the own texts are the English ones of the list.
TEST_F(TavroLangTest, ALanguageThatLacksTextsIsToldAndEnglishStandsIn) {
  ClearLanguageList();
  const fs::path shipped = fs::path(TAVRO_SOURCE_DIR) / "assets" / "lang" / "TavroScope";
  {
    // The English texts that stand in before any language is read are the English file's.
    TavroLang english;
    ASSERT_TRUE(english.Load(ToNarrowPath(shipped / "English.inf")));
    for (const std::string &key : LanguageKeys())
      if (key.rfind("Own_", 0) == 0) EXPECT_EQ(OwnText(key.c_str()), english.GetText(key)) << key;
  }
  for (const char *name : {"English", "German"}) {
    LanguageList.push_back(std::make_unique<TavroLang>());
    ASSERT_TRUE(LanguageList.back()->Load(ToNarrowPath(shipped / (std::string(name) + ".inf"))));
  }
  // German cut after its first hundred lines.
  const std::string german = TestHome::ReadFile(shipped / "German.inf");
  size_t cut = 0;
  for (int lines = 0; lines < 100; ++lines) cut = german.find(std::string("\n\0", 2), cut) + 2;
  const fs::path half = m_home / "German.inf";
  WriteFile(half, german.substr(0, cut));
  TavroLang cutGerman;
  ASSERT_TRUE(cutGerman.Load(ToNarrowPath(half)));
  ASSERT_GT(cutGerman.Count(), 0u);
  ASSERT_TRUE(cutGerman.GetText("Menu_Scan").empty());
  CurrentLanguage = &cutGerman;
  EXPECT_EQ(LangText("Menu_Scan"), LanguageList[0]->GetText("Menu_Scan"));
  EXPECT_EQ(LangText("Base_Scan"), cutGerman.GetText("Base_Scan"));  // its own text where it has one
  EXPECT_EQ(OwnText("Own_FolderNotUsable"), LanguageList[0]->GetText("Own_FolderNotUsable"));
  const wxString told = LanguageLacksTextsText(&cutGerman);
  EXPECT_NE(told.find(wxString::FromUTF8(half.string())), wxString::npos) << told;
  // The shipped German file has every text, and its own texts are German.
  CurrentLanguage = LanguageList[1].get();
  EXPECT_EQ(LanguageLacksTextsText(CurrentLanguage), "");
  EXPECT_NE(OwnText("Own_FolderNotUsable"), LanguageList[0]->GetText("Own_FolderNotUsable"));
  EXPECT_FALSE(OwnText("Own_FolderNotUsable").empty());
  ClearLanguageList();
}

// Every key the program uses has a text in each shipped language file.
TEST(LanguageFilesTest, EveryKeyResolvesInEveryLanguage) {
  EXPECT_EQ(LanguageKeys().size(), 317u);
  for (const char *name : LanguageNames) {
    SCOPED_TRACE(name);
    fs::path file =
        fs::path(TAVRO_SOURCE_DIR) / "assets" / "lang" / "TavroScope" / (std::string(name) + ".inf");
    std::string bytes = TestHome::ReadFile(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");  // UTF-16LE with its byte-order mark
    TavroLang lang;
    ASSERT_TRUE(lang.Load(ToNarrowPath(file)));
    for (const std::string &key : LanguageKeys()) {
      SCOPED_TRACE(key);
      EXPECT_FALSE(lang.GetText(key).empty());
    }
  }
}

struct LangFormatCase {
  const char *name;
  const char *text;
  std::vector<int> values;
  const char *expected;
};

class LangFormatTest : public ::testing::TestWithParam<LangFormatCase> {};

TEST_P(LangFormatTest, FormatsOnlyWhenTheConversionsMatch) {
  const LangFormatCase &c = GetParam();
  EXPECT_EQ(LangFormat(wxString::FromUTF8(c.text), c.values).utf8_string(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LangFormatTest,
    ::testing::Values(LangFormatCase{"OneInteger", "Zoom: %d%%", {200}, "Zoom: 200%"},
                      LangFormatCase{"ThreeIntegers", "R:%d G:%d B:%d", {1, 2, 3}, "R:1 G:2 B:3"},
                      LangFormatCase{"FlagsAndWidth", "[%-4d|%03i|%x]", {7, 5, 255}, "[7   |005|ff]"},
                      LangFormatCase{"NoConversionNoValue", "100%% done", {}, "100% done"},
                      LangFormatCase{"StringConversion", "Zoom %s %d", {200}, "Zoom %s %d 200"},
                      LangFormatCase{"TooManyConversions", "%d %d", {1}, "%d %d 1"},
                      LangFormatCase{"TooFewConversions", "Zoom", {200}, "Zoom 200"},
                      LangFormatCase{"LengthModifier", "%ld", {1}, "%ld 1"},
                      LangFormatCase{"StarWidth", "%*d", {1}, "%*d 1"},
                      LangFormatCase{"Positional", "%1$d", {1}, "%1$d 1"},
                      LangFormatCase{"WriteBack", "%n", {1}, "%n 1"},
                      LangFormatCase{"TrailingPercent", "50%", {1}, "50% 1"},
                      LangFormatCase{"NonAscii", "拡大 %d%%", {200}, "拡大 200%"}),
    [](const ::testing::TestParamInfo<LangFormatCase> &info) { return std::string(info.param.name); });

// A text value goes in place of the text's one plain "%s" and is never read as a format.
TEST(LangFormatTextTest, InsertsIntoOnePlainStringConversionOnly) {
  struct Case {
    const char *name;
    const char *text;
    const char *value;
    const char *expected;
  } cases[] = {
      {"one %s", "Cannot write %s !", "/p/a.tif", "Cannot write /p/a.tif !"},
      {"the value holds conversions", "File %s", "%s%n%d", "File %s%n%d"},
      {"percent sign kept", "100%% of %s", "x", "100% of x"},
      {"two conversions", "%s and %s", "x", "%s and %s x"},
      {"integer conversion", "%d files", "x", "%d files x"},
      {"width", "%10s", "x", "%10s x"},
      {"no conversion", "Exists", ",a,b", "Exists ,a,b"},
      {"non-ASCII", "ファイル %s", "x", "ファイル x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LangFormatText(wxString::FromUTF8(c.text), wxString::FromUTF8(c.value)).utf8_string(),
              c.expected);
  }
}
