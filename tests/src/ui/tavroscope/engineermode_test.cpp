// Engineer mode's rules without a display: the About title suffixes (command 52 only where
// a row needs it), the main title when it is switched off, the Windows 11 rule, the
// double-click areas of the dialog and of the group box, and the two toggles.
#include "engineermode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mainwindowrules.h"
#include "tavrodialogabout.h"
#include "tavroglobals.h"
#include "tavroscanner.h"

namespace {

// Keeps the last text given to each title and counts the calls that matter. The tests read these
// fields after a toggle.
class FakeEngineerHost : public EngineerModeHost {
 public:
  int model = 0;
  bool eeprom27 = false;
  bool hardwareFlag = false;
  // Counts the questions for the hardware flag, so a test can show that models without the flag
  // are not asked.
  int hardwareAsks = 0;
  int logFolderCalls = 0;
  wxString mainTitle, aboutTitle, version;

  // Returns the key itself, so the expected titles contain keys such as Base_AppName and do not
  // depend on a language file.
  wxString Text(const char *key) override { return key; }
  void SetMainTitle(const wxString &t) override { mainTitle = t; }
  void SetAboutTitle(const wxString &t) override { aboutTitle = t; }
  void SetVersionText(const wxString &t) override { version = t; }
  void SetLogFolder() override { ++logFolderCalls; }
  int ModelCode() override { return model; }
  bool Eeprom27() override { return eeprom27; }
  bool HardwareFlag() override {
    ++hardwareAsks;
    return hardwareFlag;
  }
};

class EngineerModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The toggles flip these process-wide flags, so each test must start from 0 for its first
    // toggle to switch the mode on. TearDown clears them again for tests outside this fixture.
    DebugFlag = 0;
    DebugDumpFlag = 0;
  }
  void TearDown() override {
    DebugFlag = 0;
    DebugDumpFlag = 0;
  }
};

TEST_F(EngineerModeTest, AboutToggleTitles) {
  const wxString engineer = FormatEngineerTitle("%s v%s.%s");
  // aboutOn is the About title after switching on, mainOff the main title after switching off. The
  // EEPROM suffix appears in both; the HW suffix appears only in the About title and only for
  // models 58 and 61, where a false flag still shows as "HW 0". Model 65 has the EEPROM suffix but
  // is not asked for the flag.
  struct Case {
    const char *name;
    int model;
    bool eeprom27, hw;
    const char *aboutOn;
    int hardwareAsks;
    const char *mainOff;
  } cases[] = {
      {"model 93", 93, false, false, "Dialog_About-Engineer Mode", 0, "Base_AppName-Plus"},
      {"model 61, EEPROM 27, flag false", 61, true, false, "Dialog_About-Engineer Mode-EEPROM 27-HW 0", 1,
       "Base_AppName-EEPROM 27"},
      {"model 61, flag true", 61, false, true, "Dialog_About-Engineer Mode-HW 1", 1, "Base_AppName"},
      {"model 58, EEPROM 27, flag true", 58, true, true, "Dialog_About-Engineer Mode-EEPROM 27-HW 1", 1,
       "Base_AppName-EEPROM 27"},
      {"model 65 with EEPROM 27", 65, true, false, "Dialog_About-Engineer Mode-EEPROM 27", 0,
       "Base_AppName-EEPROM 27"},
      {"model 91", 91, false, false, "Dialog_About-Engineer Mode", 0, "Base_AppName-Super Edition"},
      {"model 98 is both: Plus wins", 98, false, false, "Dialog_About-Engineer Mode", 0, "Base_AppName-Plus"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngineerHost host;
    host.model = c.model;
    host.eeprom27 = c.eeprom27;
    host.hardwareFlag = c.hw;
    ToggleEngineerModeAbout(host);
    EXPECT_EQ(DebugFlag, 1);
    EXPECT_EQ(DebugDumpFlag, 1);
    EXPECT_EQ(host.mainTitle, engineer);
    EXPECT_EQ(host.aboutTitle, c.aboutOn);
    EXPECT_EQ(host.version, "5.20.80");
    EXPECT_EQ(host.hardwareAsks, c.hardwareAsks);
    // The second call takes the way back, since the flags are now 1.
    ToggleEngineerModeAbout(host);
    EXPECT_EQ(DebugFlag, 0);
    EXPECT_EQ(DebugDumpFlag, 0);
    EXPECT_EQ(host.mainTitle, c.mainOff);
    EXPECT_EQ(host.aboutTitle, "Dialog_About");
    EXPECT_EQ(host.version, "5.20");
    EXPECT_EQ(host.hardwareAsks, c.hardwareAsks);  // not asked when switching off
    // Once for each toggle, when switching off as well as on.
    EXPECT_EQ(host.logFolderCalls, 2);
  }
}

// Model 61 with EEPROM 27 gets suffixes from the About toggle. The plain toggle adds none in
// either direction and does not ask for the hardware flag.
TEST_F(EngineerModeTest, PlainToggleTwiceRestoresTheTitles) {
  FakeEngineerHost host;
  host.model = 61;
  host.eeprom27 = true;
  ToggleEngineerModePlain(host);
  EXPECT_EQ(host.mainTitle, "TavroScope-Engineer Mode v5.20.80");
  EXPECT_EQ(host.aboutTitle, "Dialog_About-Engineer Mode");
  EXPECT_EQ(host.version, "5.20.80");
  ToggleEngineerModePlain(host);
  EXPECT_EQ(host.mainTitle, "Base_AppName");
  EXPECT_EQ(host.aboutTitle, "Dialog_About");
  EXPECT_EQ(host.version, "5.20");
  EXPECT_EQ(host.hardwareAsks, 0);
  EXPECT_EQ(host.logFolderCalls, 2);
}

// With no driver library loaded the program's host still flips the flags; the log-folder
// call only logs.
TEST_F(EngineerModeTest, ToggleWithoutALoadedLibrary) {
  TavroScanner scanner;
  TavroScanner *saved = TheScanner;
  // The global points to a local object until the last line of the test, which puts the old
  // pointer back before the scanner is destroyed.
  TheScanner = &scanner;
  ProgramEngineerHost host;
  ToggleEngineerModePlain(host);
  EXPECT_EQ(DebugFlag, 1);
  EXPECT_EQ(DebugDumpFlag, 1);
  // The mode was switched on by the plain toggle and goes off through the About toggle, because
  // both work on the same two flags.
  ToggleEngineerModeAbout(host);
  EXPECT_EQ(DebugFlag, 0);
  EXPECT_EQ(DebugDumpFlag, 0);
  TheScanner = saved;
}

TEST(EngineerAreasTest, DoubleClickAreas) {
  // The points bracket the edges. With 560 passed, x 20 and 580 are outside and 25 and 579 inside;
  // y 20 and 60 are outside and 30 and 59 inside. For the counter, x 28 is inside and 29 outside,
  // and y must lie between 405 and 414, which are both outside.
  struct Case {
    int x, y;
    AboutClick click;
  } cases[] = {
      {15, 30, AboutClick::None},          {20, 30, AboutClick::None},
      {25, 30, AboutClick::EngineerMode},  {579, 59, AboutClick::EngineerMode},
      {580, 30, AboutClick::None},         {25, 20, AboutClick::None},
      {25, 60, AboutClick::None},          {25, 410, AboutClick::ClearCounter},
      {28, 406, AboutClick::ClearCounter}, {29, 410, AboutClick::None},
      {25, 405, AboutClick::None},         {25, 414, AboutClick::None},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(ClassifyAboutDoubleClick(c.x, c.y, 560), c.click);
  }
  EXPECT_TRUE(StaticBoxToggles(0));
  // 30 is the last value that toggles.
  EXPECT_TRUE(StaticBoxToggles(30));
  EXPECT_FALSE(StaticBoxToggles(31));
}

TEST(EngineerAreasTest, WindowsElevenRule) {
  EXPECT_EQ(AboutOsDescription("Windows 10 Pro (build 22631)", 22631), "Windows 11 Pro (build 22631)");
  // 22000 is the first build named Windows 11. Only the number in the name changes; the edition
  // and the build text stay as they were.
  EXPECT_EQ(AboutOsDescription("Windows 10 Pro (build 22000)", 22000), "Windows 11 Pro (build 22000)");
  EXPECT_EQ(AboutOsDescription("Windows 10 Pro (build 19045)", 19045), "Windows 10 Pro (build 19045)");
  EXPECT_EQ(AboutOsDescription("Linux 6.1.0 x86_64", 0), "Linux 6.1.0 x86_64");
}

// The models do not form a range: 59, 62 and 65 lie between members and are not included, so a
// comparison of bounds could not replace the list.
TEST(EngineerAreasTest, HardwareFlagModels) {
  for (int model : {58, 60, 61, 64, 66, 67}) EXPECT_TRUE(IsHardwareFlagModel(model)) << model;
  for (int model : {59, 62, 65, 70, 93}) EXPECT_FALSE(IsHardwareFlagModel(model)) << model;
}

}  // namespace
