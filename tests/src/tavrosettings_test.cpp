#include "tavrosettings.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "tavrolang.h"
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
          static const std::map<std::string, int> kInRange = {{"ExposureR", 120}, {"ExposureG", 130},
                                                              {"ExposureB", 140}, {"FilmType", 2},
                                                              {"FilmIndex", 8},   {"FilmIndex135", 1}};
          const auto bounded = kInRange.find(e.key);
          *static_cast<int *>(e.value) = bounded != kInRange.end() ? bounded->second : 1000 + n;
          break;
        }
        case SettingKind::Float: *static_cast<float *>(e.value) = 0.25f + n; break;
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
  EXPECT_EQ(table.size(), 134u);
  size_t only97 = 0;
  for (const auto &e : table) only97 += e.modelOnly97;
  EXPECT_EQ(only97, 12u);
  EXPECT_EQ(table.front().key, "DMin");
  EXPECT_EQ(table[2].key, "EnableDefaultDPI_0");
  EXPECT_EQ(table.back().key, "ImageAdjustmentKeepAll");

  ModelCode = 97;
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(ElementCount(m_work / "setup_5.20_97.xml"), 134u);
  ModelCode = 88;
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(ElementCount(m_work / "setup_5.20_88.xml"), 122u);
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
      {"ImageName", "", ""},
      // Outside the range its window gives: the start value.
      {"ExposureR", "2147483647", "100"},
      {"ExposureG", "-99999999", "100"},
      {"ExposureB", "200", "200"},
      {"ExposureB", "49", "100"},
      {"FilmType", "3", "0"},
      {"FilmIndex", "9", "1"},
      {"FilmIndex135", "1", "1"},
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
