/*
 * Runs the INI reader and writer against a real file in a temporary folder. The fixture writes one
 * sample file whose lines each carry an edge case: blanks, quotes, an empty value, numbers in
 * several forms, a comment and a line without an equals sign. Two tables read it back as strings
 * and as integers without changing it. The last two tests write and delete, then read again
 * through the same functions and, where the layout matters, through the raw text.
 */
#include "profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace tavro::profile;

class ProfileTest : public ::testing::Test {
 protected:
  // Runs before every test, so a test that rewrites or deletes parts of the file does not affect
  // the next one.
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("profile_test_" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
    m_file = m_dir / "MODEL.INI";
    // Binary mode here and in Read keeps the \r\n pairs exactly as written, which the raw text
    // searches depend on.
    std::ofstream(m_file, std::ios::binary) << "; comment line\r\n"
                                            << "[General]\r\n"
                                            << "Name = Film Scanner  \r\n"
                                            << "Quoted=\"  spaced value \"\r\n"
                                            << "Empty=\r\n"
                                            << "Gain=42\r\n"
                                            << "Negative=-7\r\n"
                                            << "Hex=0x1F\r\n"
                                            << "Junk=abc\r\n"
                                            << "Lead=12px\r\n"
                                            << "line without equals\r\n"
                                            << "\r\n"
                                            << "[ second ]\r\n"
                                            << "name=other\r\n";
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string Read() {
    std::ifstream in(m_file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path m_dir, m_file;
};

struct StringCase {
  const char *name;
  const char *file;  // "missing" names a file that does not exist
  const char *section;
  const char *key;
  const char *def;
  size_t size;
  const char *expected;
  // Characters stored without the terminator, after any cut: "Film Scanner" in a buffer of 5 gives
  // "Film" and 4.
  size_t expectedCount;
};

TEST_F(ProfileTest, GetStringTable) {
  const StringCase cases[] = {
      {"plain value, blanks trimmed", "ini", "General", "Name", "d", 64, "Film Scanner", 12},
      {"section and key ignore case", "ini", "GENERAL", "name", "d", 64, "Film Scanner", 12},
      {"section name blanks ignored", "ini", "second", "NAME", "d", 64, "other", 5},
      {"quotes removed, inner blanks kept", "ini", "General", "Quoted", "d", 64, "  spaced value ", 15},
      {"empty value is not the default", "ini", "General", "Empty", "d", 64, "", 0},
      {"missing key gives default", "ini", "General", "Nope", "fallback", 64, "fallback", 8},
      {"default loses trailing blanks", "ini", "General", "Nope", "fallback  ", 64, "fallback", 8},
      {"missing section gives default", "ini", "Absent", "Name", "d", 64, "d", 1},
      {"missing file gives default", "missing", "General", "Name", "dflt", 64, "dflt", 4},
      {"key only in other section", "ini", "second", "Gain", "d", 64, "d", 1},
      {"cut to buffer length", "ini", "General", "Name", "d", 5, "Film", 4},
      {"buffer of one holds the terminator", "ini", "General", "Name", "d", 1, "", 0},
      {"default cut too", "missing", "General", "Name", "abcdef", 4, "abc", 3},
      {"comment is no key", "ini", "General", "; comment line", "d", 64, "d", 1},
  };
  for (const StringCase &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = std::string(c.file) == "missing" ? m_dir / "none.ini" : m_file;
    char buf[64];
    // The filler leaves no zero byte in the buffer, so the terminator that the string comparison
    // needs can only come from GetString. With a size of 1 the first X must become that
    // terminator.
    std::memset(buf, 'X', sizeof buf);
    size_t n = GetString(file, c.section, c.key, c.def, buf, c.size);
    EXPECT_EQ(n, c.expectedCount);
    EXPECT_STREQ(buf, c.expected);
  }
}

// The default stands in only for an absent or empty value. Text that does not start with a number
// gives 0 (Junk), leading digits count up to the first other character (12px gives 12), and 0x1F
// is read as hexadecimal 31. Empty differs from GetString here, which returns the empty value
// itself.
TEST_F(ProfileTest, GetIntTable) {
  const struct {
    const char *key;
    int def;
    int expected;
  } cases[] = {
      {"Gain", 5, 42}, {"Negative", 5, -7}, {"Hex", 5, 31},    {"Junk", 5, 0},
      {"Lead", 5, 12}, {"Empty", 5, 5},     {"Missing", 5, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetInt(m_file, "General", c.key, c.def), c.expected);
  }
  EXPECT_EQ(GetInt(m_dir / "none.ini", "General", "Gain", 9), 9);
}

TEST_F(ProfileTest, WriteUpdatesInPlaceAndKeepsTheRest) {
  // The names differ in case from those in the file, so this must find the existing Gain line
  // instead of adding a second one. The key list below still shows the old spelling and position.
  ASSERT_TRUE(WriteString(m_file, "general", "GAIN", "43"));
  ASSERT_TRUE(WriteString(m_file, "General", "NewKey", "new"));
  ASSERT_TRUE(WriteString(m_file, "Third", "K", "v"));
  EXPECT_EQ(GetInt(m_file, "General", "Gain", 0), 43);
  EXPECT_EQ(GetString(m_file, "General", "NewKey", ""), "new");
  EXPECT_EQ(GetString(m_file, "Third", "K", ""), "v");
  std::string text = Read();
  EXPECT_NE(text.find("; comment line\r\n"), std::string::npos);
  EXPECT_NE(text.find("line without equals\r\n"), std::string::npos);
  // The new key joins its own section, before the next section starts.
  EXPECT_LT(text.find("NewKey=new"), text.find("[ second ]"));
  // Keys come back in file order; the comment and the line without an equals sign are not among
  // them.
  EXPECT_EQ(GetKeys(m_file, "General"),
            (std::vector<std::string>{"Name", "Quoted", "Empty", "Gain", "Negative", "Hex", "Junk", "Lead",
                                      "NewKey"}));
}

TEST_F(ProfileTest, WriteCreatesFileAndDeletes) {
  fs::path fresh = m_dir / "sub.ini";
  ASSERT_TRUE(WriteString(fresh, "S", "A", "1"));
  ASSERT_TRUE(WriteString(fresh, "S", "B", "2"));
  EXPECT_EQ(GetKeys(fresh, "S"), (std::vector<std::string>{"A", "B"}));
  // Deleting ignores case as well: "a" removes A and leaves B.
  ASSERT_TRUE(DeleteKey(fresh, "S", "a"));
  EXPECT_EQ(GetString(fresh, "S", "A", "gone"), "gone");
  EXPECT_EQ(GetString(fresh, "S", "B", ""), "2");
  // Only the lines of this section may go; the section that follows must still be readable.
  ASSERT_TRUE(DeleteSection(m_file, "General"));
  EXPECT_EQ(GetString(m_file, "General", "Name", "gone"), "gone");
  EXPECT_EQ(GetString(m_file, "second", "name", ""), "other");
  // A missing file is created, as above, but missing parent folders are not, and the call reports
  // failure.
  EXPECT_FALSE(WriteString(m_dir / "no" / "such" / "dir.ini", "S", "A", "1"));
}
