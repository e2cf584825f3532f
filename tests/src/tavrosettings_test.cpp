#include "tavrosettings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tinyxml.h>
#include <wx/init.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "failwrite.h"
#include "msgbox.h"
#include "smalldisk.h"

#include "tavrolang.h"
#include "tavrostatefile.h"
#include "testhome.h"

namespace fs = std::filesystem;

class SettingsTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    fs::create_directories(m_work);
    WorkFolder = m_work;
    PicturesFolder = m_home / "Pictures";
    ResetSettings();
    LanguageName.clear();
    ModelCode = 88;
  }
  void TearDown() override {
    ResetSettings();
    LanguageName.clear();
    TestHome::TearDown();
  }
  // Gives every value of the table a new value that differs from its start value.
  static void ChangeAll() {
    int n = 0;
    for (const SettingEntry &e : SettingsTable()) {
      ++n;
      switch (e.kind) {
        case SettingKind::Bool:
        case SettingKind::Flag: *static_cast<bool *>(e.value) = !*static_cast<bool *>(e.value); break;
        case SettingKind::Int: {
          // A value bounded by its window changes inside the bound (the loader puts one
          // outside back to its start value).
          static const std::map<std::string, int> kInRange = {
              {"ExposureR", 120},     {"ExposureG", 130},  {"ExposureB", 140},     {"FilmType", 2},
              {"FilmIndex", 8},       {"FilmIndex135", 1}, {"ColorDepth", 1},      {"Unit", 2},
              {"JPEGQuality", 37},    {"Digits", 5},       {"FleckAwayDegree", 2}, {"MultiSampleList", 1},
              {"GEMLevel_0", 10},     {"GEMLevel_1", 20},  {"GEMLevel_2", 30},     {"ROCLevel_0", 40},
              {"ROCLevel_1", 50},     {"ROCLevel_2", 60},  {"DNRIntensity_0", 0},  {"DNRIntensity_1", 150},
              {"DNRIntensity_2", 200}};
          const auto bounded = kInRange.find(e.key);
          *static_cast<int *>(e.value) = bounded != kInRange.end() ? bounded->second : 1000 + n;
          break;
        }
        case SettingKind::Float:
          // The scanning area's fractions change inside 0 to 1.
          *static_cast<float *>(e.value) =
              e.key.rfind("AutoCrop_", 0) == 0 ? 0.5f + 0.001f * static_cast<float>(n) : 0.25f + n;
          break;
        case SettingKind::Text:
          *static_cast<wxString *>(e.value) = wxString::Format(L"Text \u00e9\u65e5 %d", n);
          break;
        case SettingKind::Folder: *static_cast<fs::path *>(e.value) = u8"/data/Bilder/\u00fc"; break;
      }
    }
  }
  // Every value as text, to compare snapshots.
  static std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> s;
    for (const SettingEntry &e : SettingsTable()) {
      std::string v;
      switch (e.kind) {
        case SettingKind::Bool:
        case SettingKind::Flag: v = *static_cast<bool *>(e.value) ? "1" : "0"; break;
        case SettingKind::Int: v = std::to_string(*static_cast<int *>(e.value)); break;
        case SettingKind::Float: v = std::to_string(*static_cast<float *>(e.value)); break;
        case SettingKind::Text: v = static_cast<wxString *>(e.value)->utf8_string(); break;
        case SettingKind::Folder: v = static_cast<fs::path *>(e.value)->string(); break;
      }
      s[e.key] = v;
    }
    return s;
  }
  static size_t ElementCount(const fs::path &file) {
    TiXmlDocument doc;
    if (!doc.LoadFile(file.c_str())) return 0;
    size_t n = 0;
    for (TiXmlElement *e = doc.FirstChildElement("root")->FirstChildElement(); e; e = e->NextSiblingElement())
      ++n;
    return n;
  }
};

TEST_F(SettingsTest, KeyTableAndCounts) {
  const auto &table = SettingsTable();
  EXPECT_EQ(table.size(), 136u);
  size_t only97 = 0;
  for (const auto &e : table) only97 += e.modelOnly97;
  EXPECT_EQ(only97, 12u);
  EXPECT_EQ(table.front().key, "DMin");
  EXPECT_EQ(table[2].key, "EnableDefaultDPI_0");
  EXPECT_EQ(table.back().key, "UpdateServerBase");

  ModelCode = 97;
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(ElementCount(m_work / "setup_5.20_97.xml"), 136u);
  ModelCode = 88;
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(ElementCount(m_work / "setup_5.20_88.xml"), 124u);
}

TEST_F(SettingsTest, StartValuesMatchTheTable) {
  const struct {
    const char *key;
    std::string value;
  } cases[] = {
      {"DMin", "1"},
      {"SpeedMode", "3"},
      {"FilmFormat", "2"},
      {"DefaultDPI_2", "3200"},
      {"OutputDPI", "1000"},
      {"PrescanDPI_1", "250"},
      {"RotateMode", "2"},
      {"ImageName", "image"},
      {"JPEGQuality", "100"},
      {"TrailingIndex", "1"},
      {"GEMLevel_0", "75"},
      {"ROC_0", "0"},
      {"ROC_1", "1"},
      {"AutoExposure_2", "1"},
      {"AutoBalance_0", "0"},
      {"AutoColor_2", "1"},
      {"DNRIntensity_1", "100"},
      {"FilmIndex", "1"},
      {"AutoCrop_Width_0", std::to_string(1.0f)},
      {"CreateSubFolder", "1"},
      {"CheckDisk", "1"},
      {"AutoUpdateCheck", "1"},
      {"Lang", ""},
      {"SupportWebPage", kDefaultSupportWebPage},
      {"UpdateServerBase", kDefaultUpdateServerBase},
  };
  auto s = Snapshot();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(s.at(c.key), c.value);
  }
}

// Saves every key changed from its start value, puts the values back to their start,
// loads, and compares key by key; for model 97 and for another model.
TEST_F(SettingsTest, RoundTripOverTheWholeTable) {
  for (int model : {97, 61}) {
    SCOPED_TRACE(model);
    ModelCode = model;
    ResetSettings();
    ChangeAll();
    auto saved = Snapshot();
    ASSERT_TRUE(SaveSettings());
    ResetSettings();
    PicturesFolder = m_home;
    auto start = Snapshot();
    ASSERT_TRUE(LoadSettings());
    auto loaded = Snapshot();
    for (const SettingEntry &e : SettingsTable()) {
      SCOPED_TRACE(e.key);
      if (e.modelOnly97 && model != 97) {
        EXPECT_EQ(loaded[e.key], start[e.key]);  // not in the file
      } else {
        EXPECT_EQ(loaded[e.key], saved[e.key]);
      }
    }
  }
}

TEST_F(SettingsTest, TextsAreStoredAsDecimalBytes) {
  LanguageName = "English";
  ASSERT_TRUE(SaveLanguageSetting());
  std::string file = ReadFile(m_work / "setup_5.20.xml");
  EXPECT_NE(file.find("<Lang Value=\"069000110000103000108000105000115000104000\" />"), std::string::npos);
  EXPECT_EQ(EncodeDecimalBytes(""), "");
  EXPECT_EQ(EncodeDecimalBytes(wxString(L"\u00e4\u65e5")), "228000229101");
  EXPECT_EQ(DecodeDecimalBytes("228000229101"), wxString(L"\u00e4\u65e5"));
  EXPECT_EQ(DecodeDecimalBytes(EncodeDecimalBytes(wxString(L"a\U0001F39E"))), wxString(L"a\U0001F39E"));
  EXPECT_EQ(DecodeDecimalBytes("0650000660"), "A");          // trailing short group ignored
  EXPECT_EQ(DecodeDecimalBytes("065000000000066000"), "A");  // a zero code unit ends the text
  EXPECT_EQ(DecodeDecimalBytes("321000"), "A");              // low eight bits of 321
  std::string longText(3000, 'x');
  EXPECT_EQ(DecodeDecimalBytes(EncodeDecimalBytes(longText)), wxString(longText));
  LanguageName.clear();
  ASSERT_TRUE(LoadLanguageSetting());
  EXPECT_EQ(LanguageName, "English");
}

TEST_F(SettingsTest, MissingFileOrKeysLeaveValuesAsTheyWere) {
  DPI = 1234;
  EXPECT_FALSE(LoadSettings());
  EXPECT_FALSE(LoadLanguageSetting());
  EXPECT_EQ(DPI, 1234);
  WriteFile(m_work / "setup_5.20_88.xml",
            "<root><ColorDepth Value=\"1\"/><ImageName/><FilmType Value=\"2\"/></root>");
  ASSERT_TRUE(LoadSettings());
  EXPECT_EQ(ColorDepth, 1);
  EXPECT_EQ(FilmTypeIndex, 2);
  EXPECT_EQ(DPI, 1234);
  EXPECT_EQ(ImageName, "image");  // element without "Value"
  WriteFile(m_work / "setup_5.20_88.xml", "<root><broken></root>");
  EXPECT_FALSE(LoadSettings());
  EXPECT_EQ(ColorDepth, 1);
}

TEST_F(SettingsTest, ValueTextsAreReadLikeTheWriterWroteThem) {
  const struct {
    const char *key;
    const char *text;
    std::string expected;
  } cases[] = {
      {"DMin", "TRUE", "1"},
      {"DMin", "true", "1"},
      {"DMin", "1", "0"},
      {"DMin", "False", "0"},
      {"DPI", " 42px", "42"},
      {"DPI", "-7", "-7"},
      {"DPI", "abc", "0"},
      {"Sharing", "5", "1"},
      {"Sharing", "0", "0"},
      {"TrailingIndex", "0", "0"},
      {"AutoCrop_X_0", "0.5", std::to_string(0.5f)},
      {"IgnorSWVersion", "x", std::to_string(0.0f)},
      // A name that decodes to nothing would name hidden files: the default name.
      {"ImageName", "", "image"},
      // Outside the range its window gives: the start value.
      {"ExposureR", "2147483647", "100"},
      {"ExposureG", "-99999999", "100"},
      {"ExposureB", "200", "200"},
      {"ExposureB", "49", "100"},
      {"FilmType", "3", "0"},
      {"FilmIndex", "9", "1"},
      {"FilmIndex135", "1", "1"},
      {"ColorDepth", "2", "0"},
      {"Unit", "-1", "0"},
      {"JPEGQuality", "101", "100"},
      {"JPEGQuality", "0", "0"},
      {"Digits", "6", "3"},
      {"FleckAwayDegree", "99999999", "1"},
      {"MultiSampleList", "4", "0"},
      {"GEMLevel_1", "-1", "75"},
      {"ROCLevel_2", "2147483647", "75"},
      {"ROCLevel_2", "100", "100"},
      {"DNRIntensity_0", "201", "100"},
      {"DNRIntensity_2", "200", "200"},
      {"AutoCrop_Width_1", "nan", std::to_string(1.0f)},
      {"AutoCrop_X_2", "1e38", std::to_string(0.0f)},
      {"AutoCrop_Height_0", "-0.5", std::to_string(1.0f)},
      {"AutoCrop_Y_0", "1", std::to_string(1.0f)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    ResetSettings();
    WriteFile(m_work / "setup_5.20_88.xml",
              std::string("<root><") + c.key + " Value=\"" + c.text + "\"/></root>");
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(Snapshot().at(c.key), c.expected);
  }
}

// A stored image name that would take the output files out of the chosen folder, or name
// none, gives way to the default name; a plain one is kept as it is.
TEST_F(SettingsTest, AStoredImageNameThatLeavesItsFolderGivesTheDefaultName) {
  const struct {
    const char *stored, *expected;
  } cases[] = {{"../../escaped", "image"},
               {"sub/scan", "image"},
               {"..\\scan", "image"},
               {"..", "image"},
               {".", "image"},
               {"a\tb", "image"},
               {"scan..1", "scan..1"},
               {"Urlaub 1999", "Urlaub 1999"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    ResetSettings();
    WriteFile(m_work / "setup_5.20_88.xml",
              "<root><ImageName Value=\"" + EncodeDecimalBytes(wxString::FromUTF8(c.stored)) + "\"/></root>");
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(ImageName.utf8_string(), c.expected);
  }
}

// The same names typed where the person sets the base file name (the Preference and scan
// setup dialogs ask this before they keep it): each is refused with one message that shows
// the name and says what a base file name must be; a plain name passes without one.
TEST_F(SettingsTest, ATypedImageNameThatLeavesItsFolderIsRefusedNamingIt) {
  const struct {
    const char *typed;
    bool refused;
  } cases[] = {{"../../escaped", true},
               {"sub/scan", true},
               {"/tmp/scan", true},
               {"..\\scan", true},
               {"..", true},
               {".", true},
               {"", true},
               {"a\tb", true},
               {"scan..1", false},
               {"Urlaub 1999", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    tavro::msgbox::Recorder boxes;
    EXPECT_EQ(RefuseImageName(wxString::FromUTF8(c.typed)), c.refused);
    ASSERT_EQ(boxes.Count(), c.refused ? 1u : 0u);
    if (!c.refused) continue;
    const std::string text = boxes.Requests()[0].text;
    EXPECT_EQ(text.rfind(std::string("\"") + c.typed + "\" cannot be the base file name", 0), 0u) << text;
    EXPECT_NE(text.find("must name a file in the chosen folder"), std::string::npos) << text;
  }
}

TEST_F(SettingsTest, Model88AlwaysStartsNumberingAtOne) {
  for (int model : {88, 61}) {
    SCOPED_TRACE(model);
    ModelCode = model;
    WriteFile(m_work / ("setup_5.20_" + std::to_string(model) + ".xml"),
              "<root><StartNumber Value=\"17\"/></root>");
    StartNumber = 5;
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(StartNumber, model == 88 ? 1 : 17);
  }
}

TEST_F(SettingsTest, AutoCrop135KeysOfAnotherModelAreIgnored) {
  ModelCode = 61;
  WriteFile(m_work / "setup_5.20_61.xml",
            "<root><AutoCrop_135_X_0 Value=\"0.5\"/><AutoCrop_X_0 Value=\"0.25\"/></root>");
  ASSERT_TRUE(LoadSettings());
  EXPECT_EQ(AutoCrop_135_X[0], 0.0f);
  EXPECT_EQ(AutoCrop_X[0], 0.25f);
}

TEST_F(SettingsTest, UnwritableWorkFolderFailsTheSave) {
  WorkFolder = m_work / "missing" / "folder";
  EXPECT_FALSE(SaveSettings());
  EXPECT_FALSE(SaveLanguageSetting());
}

TEST_F(SettingsTest, CloseSavesOnlyWhenTheScannerAnsweredAndTextsExist) {
  fs::path lang = m_home / "English.inf";
  WriteFile(lang, std::string("\xFF\xFE") + std::string("K\0=\0\"\0v\0\"\0", 10));
  TavroLang english;
  ASSERT_TRUE(english.Load(lang.string()));
  ASSERT_EQ(english.Count(), 1u);
  TavroLang empty;
  const struct {
    bool answered;
    TavroLang *language;
    bool saved;
  } cases[] = {
      {false, &english, false}, {true, nullptr, false}, {true, &empty, false}, {true, &english, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.answered << " " << c.language);
    fs::remove(m_work / "setup_5.20.xml");
    fs::remove(m_work / "setup_5.20_88.xml");
    CurrentLanguage = c.language;
    SaveSettingsOnClose(c.answered);
    EXPECT_EQ(fs::exists(m_work / "setup_5.20.xml"), c.saved);
    EXPECT_EQ(fs::exists(m_work / "setup_5.20_88.xml"), c.saved);
  }
  CurrentLanguage = nullptr;
}

namespace {
// Runs the body in a child process whose files cannot grow beyond limit bytes, as on a
// full disk; returns the child's exit code, or -1 when it did not exit normally.
int WithFileSizeLimit(rlim_t limit, const std::function<int()> &body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The names of the files in the folder, the program's log aside.
std::vector<std::string> FileNames(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(folder))
    if (e.path().extension() != ".log") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

// A save onto a full disk keeps the file that was there byte for byte, leaves no temporary
// behind, and tells the person at close.
TEST_F(SettingsTest, SaveOntoAFullDiskKeepsTheOldFileAndSaysSo) {
  fs::path lang = m_home / "English.inf";
  WriteFile(lang, std::string("\xFF\xFE") + std::string("K\0=\0\"\0v\0\"\0", 10));
  TavroLang english;
  ASSERT_TRUE(english.Load(lang.string()));
  ASSERT_TRUE(SaveSettings());
  ASSERT_TRUE(SaveLanguageSetting());
  const std::string settings = ReadFile(SettingsFilePath().utf8_string());
  const std::string language = ReadFile(LanguageSettingsFilePath().utf8_string());
  const std::vector<std::string> before = FileNames(m_work);
  ChangeAll();
  LanguageName = "German";
  CurrentLanguage = &english;
  // The child reports: 1 for each save that failed, 4 for each message box.
  const int code = WithFileSizeLimit(40, [] {
    int r = 0;
    if (!SaveSettings()) r |= 1;
    if (!SaveLanguageSetting()) r |= 2;
    tavro::msgbox::Recorder boxes;
    SaveSettingsOnClose(true);
    for (const auto &box : boxes.Requests())
      if (box.text.find("could not be saved") != std::string::npos) r += 4;
    return r;
  });
  CurrentLanguage = nullptr;
  ASSERT_NE(code, 100) << "setrlimit is not available here";
  ASSERT_NE(code, -1);
  EXPECT_EQ(code & 3, 3) << "a save onto a full disk reported success";
  EXPECT_EQ(code >> 2, 2) << "the failed saves at close were not told";
  EXPECT_EQ(ReadFile(SettingsFilePath().utf8_string()), settings);
  EXPECT_EQ(ReadFile(LanguageSettingsFilePath().utf8_string()), language);
  EXPECT_EQ(FileNames(m_work), before) << "a temporary file was left";
}

// A save that fails says why, in the words the write's own error gives, through the real
// file-system call: a full disk and a read-only one (a small memory disk), a write refused
// for room, a failing disk and a used-up quota (the write-failing interposer), a work folder
// that went and a folder in the file's place. That the file keeps the settings saved before
// is said only where a file is there that keeps them, and there it does.
TEST_F(SettingsTest, AFailedSaveNamesItsCause) {
  fs::path lang = m_home / "English.inf";
  WriteFile(lang, std::string("\xFF\xFE") + std::string("K\0=\0\"\0v\0\"\0", 10));
  TavroLang english;
  ASSERT_TRUE(english.Load(lang.string()));
  enum Fault { DiskFull, ReadOnly, Refused, Failing, Quota, FolderGone, FolderInPlace };
  const struct {
    const char *name;
    Fault fault;
    const char *cause;
    bool kept;  // a file is there that keeps the settings saved before
  } cases[] = {
      {"full disk", DiskFull, "the disk is full (ENOSPC)", true},
      {"read-only disk", ReadOnly, "the disk is read-only (EROFS)", true},
      {"write refused for room", Refused, "the disk is full (ENOSPC)", true},
      {"input/output error", Failing, "the disk reports an input/output error (EIO)", true},
      {"quota used up", Quota, "your disk quota is used up (EDQUOT)", true},
      {"work folder deleted", FolderGone, "the folder does not exist (ENOENT)", false},
      {"folder in the file's place", FolderInPlace, "a folder is in the file's place (EISDIR)", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = m_data / (std::string("work ") + std::to_string(int(c.fault)));
    std::optional<tavrotest::SmallDisk> disk;
    if (c.fault == DiskFull || c.fault == ReadOnly) {
      disk.emplace(work, 4);
      if (!disk->Mounted()) {
        ADD_FAILURE() << "no small disk can be mounted here";
        continue;
      }
    }
    fs::create_directories(work);
    WorkFolder = work;
    ResetSettings();
    ASSERT_TRUE(SaveSettings());
    const fs::path file = SettingsFilePath().utf8_string();
    const std::string stored = ReadFile(file);
    ChangeAll();
    std::optional<tavrotest::FailingWrites> failing;
    switch (c.fault) {
      case DiskFull: disk->Fill(); break;
      case ReadOnly: ASSERT_TRUE(disk->MakeReadOnly()); break;
      case Refused: failing.emplace(ENOSPC, file.filename().string()); break;
      case Failing: failing.emplace(EIO, file.filename().string()); break;
      case Quota: failing.emplace(EDQUOT, file.filename().string()); break;
      case FolderGone: fs::remove_all(work); break;
      case FolderInPlace:
        fs::remove(file);
        fs::create_directories(file / "inside");
        break;
    }
    CurrentLanguage = &english;
    tavro::msgbox::Recorder boxes;
    SaveSettingsOnClose(true);
    failing.reset();
    CurrentLanguage = nullptr;
    ASSERT_GE(boxes.Count(), 1u);
    const std::string told = boxes.Requests()[0].text;
    EXPECT_EQ(told, "The settings could not be saved to " + file.string() + ": " + c.cause + "." +
                        (c.kept ? " The file keeps the settings saved before." : ""));
    if (c.kept) EXPECT_EQ(ReadFile(file), stored) << "the file did not keep the settings saved before";
  }
}

// A settings file that cannot be read as the program wrote it (cut in the middle; or
// carrying a document type declaration of nested entities, which the reader does not expand
// and whose declarations hide the elements) is kept aside under another name, the person is
// told, and the values keep their start values for this run; the next save does not touch
// it. A missing file is no fault: nothing is said.
TEST_F(SettingsTest, AnUnreadableSettingsFileIsKeptAsideAndTheDefaultsAreUsed) {
  const struct {
    const char *name;
    std::string (*damage)(const std::string &written);
  } cases[] = {
      {"cut in the middle", [](const std::string &written) { return written.substr(0, written.size() / 2); }},
      {"nested entities", [](const std::string &written) {
         const size_t root = written.find("<root>");
         return written.substr(0, root) +
                "<!DOCTYPE root [\n <!ENTITY a \"1234567890\">\n <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n" +
                written.substr(root);
       }}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ChangeAll();
    ASSERT_TRUE(SaveSettings());
    const fs::path file = SettingsFilePath().utf8_string();
    const std::string text = c.damage(ReadFile(file));
    WriteFile(file, text);
    ResetSettings();
    const auto start = Snapshot();
    tavro::msgbox::Recorder boxes;
    EXPECT_FALSE(LoadSettings());
    EXPECT_EQ(Snapshot(), start);
    fs::path aside = file;
    aside += ".unreadable";
    EXPECT_EQ(ReadFile(aside), text);
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Requests()[0].text.find("could not be read"), std::string::npos)
        << boxes.Requests()[0].text;
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadFile(aside), text);
    fs::remove(file);
    EXPECT_FALSE(LoadSettings());
    EXPECT_EQ(boxes.Count(), 1u);
  }
}

// A settings path that cannot be read as a file (a folder in its place, a file without
// read access) is told as a damaged file is, and the values keep their start values; no
// exception leaves the load. The next save then writes a file in its place.
TEST_F(SettingsTest, ASettingsPathThatIsNoReadableFileIsToldAndTheDefaultsAreUsed) {
  const struct {
    const char *name;
    bool language;  // the language file, else the per-model file
    bool folder;    // a folder in the file's place, else a file without read access
  } cases[] = {{"model file is a folder", false, true},
               {"language file is a folder", true, true},
               {"model file without access", false, false},
               {"language file without access", true, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.folder && ::geteuid() == 0) continue;  // root reads any file
    const fs::path file = (c.language ? LanguageSettingsFilePath() : SettingsFilePath()).utf8_string();
    fs::remove_all(file);
    fs::path aside = file;
    aside += ".unreadable";
    fs::remove_all(aside);
    if (c.folder) {
      fs::create_directories(file / "inside");
      WriteFile(file / "inside" / "kept.txt", "kept");
    } else {
      ChangeAll();
      ASSERT_TRUE(c.language ? SaveLanguageSetting() : SaveSettings());
      fs::permissions(file, fs::perms::none);
    }
    ResetSettings();
    LanguageName.clear();
    const auto start = Snapshot();
    tavro::msgbox::Recorder boxes;
    bool loaded = true;
    EXPECT_NO_THROW(loaded = c.language ? LoadLanguageSetting() : LoadSettings());
    EXPECT_FALSE(loaded);
    EXPECT_EQ(Snapshot(), start);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Requests()[0].text.find(file.string()), std::string::npos) << boxes.Requests()[0].text;
    EXPECT_NE(boxes.Requests()[0].text.find("could not be read"), std::string::npos)
        << boxes.Requests()[0].text;
    if (c.folder) {
      EXPECT_EQ(ReadFile(aside / "inside" / "kept.txt"), "kept");  // nothing of it is lost
    }
    EXPECT_TRUE(c.language ? SaveLanguageSetting() : SaveSettings());
    fs::permissions(aside, fs::perms::owner_all, fs::perm_options::add);
  }
}

// The scan's save takes the values at the call and writes them on the writer's thread: the
// file then holds what a plain save of those values writes, and values changed after the
// call do not reach it.
TEST_F(SettingsTest, LaterSaveWritesTheValuesOfItsCall) {
  ChangeAll();
  ASSERT_TRUE(SaveSettings());
  const std::string expected = ReadFile(SettingsFilePath().utf8_string());
  fs::remove(SettingsFilePath().utf8_string());
  SaveSettingsLater();
  ResetSettings();
  WaitStateFilesWritten();
  EXPECT_EQ(ReadFile(SettingsFilePath().utf8_string()), expected);
  EXPECT_EQ(FileNames(m_work), std::vector<std::string>{SettingsFilePath().AfterLast('/').utf8_string()});
}

// Writes handed to the writer never land over a later one: a plain write after them, a
// later write of the same file, and a load all see the newest content; a write that fails
// keeps the old file and leaves no temporary.
// With wx running (so that it tells its main thread from the others) the state-file
// writer's thread, which is no wx thread, leaves nothing of wx's behind when it ends: the
// address build's leak check at exit fails this test otherwise.
TEST_F(SettingsTest, TheStateFileWriterThreadLeavesNoWxRecordBehind) {
  wxInitializer wx;
  ASSERT_TRUE(wx.IsOk());
  const fs::path file = m_work / "state.txt";
  WriteStateFileLater(file, "later");
  WaitStateFilesWritten();
  EXPECT_EQ(ReadFile(file), "later");
  // A failed write logs from the thread as well.
  WriteStateFileLater(m_work / "missing" / "state.txt", "lost");
  WaitStateFilesWritten();
  EXPECT_FALSE(fs::exists(m_work / "missing"));
}

TEST_F(SettingsTest, StateFilesWrittenLaterKeepTheirOrder) {
  const fs::path file = m_work / "state.txt";
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    WriteStateFileLater(file, std::string(200000, 'a') + std::to_string(i));
    ASSERT_TRUE(WriteStateFile(file, "plain " + std::to_string(i)));
    WaitStateFilesWritten();
    EXPECT_EQ(ReadFile(file), "plain " + std::to_string(i));
  }
  for (int i = 0; i < 5; ++i) WriteStateFileLater(file, "later " + std::to_string(i));
  WaitStateFilesWritten();
  EXPECT_EQ(ReadFile(file), "later 4");

  WriteStateFileLater(m_work / "missing" / "state.txt", "lost");
  WaitStateFilesWritten();
  EXPECT_FALSE(fs::exists(m_work / "missing"));
  EXPECT_EQ(FileNames(m_work), std::vector<std::string>{"state.txt"});
}
