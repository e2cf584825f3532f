// The staged setup programs, run over a temporary system root.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Tests the setup programs LegacyDriverSetup and StalePluginCleaner by running the staged
// executables as child processes over a made-up system root. The SetupProgram fixture makes the
// folders and sets environment variables, which reach the child through environ, so its SetUp has
// to come before RunStaged. The tests lay out files with Write, run the program, then compare
// contents through Read and Snapshot. Most expectations come from the case tables, and files
// placed outside the root show whether a program wrote past it.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty string, so a comparison with a non-empty text also
// fails when the file is missing.
std::string Read(const fs::path &file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of its statement, so the text is written out before a
// program is started.
void Write(const fs::path &file, const std::string &text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Runs a staged program with no arguments and returns its exit code (-1 when it did not
// run or did not exit).
int RunStaged(const char *name) {
  // posix_spawn takes a path and doesn't search PATH, so it gets the full stage path, while
  // argv[0] holds just the name.
  const std::string program = (fs::path(TAVRO_STAGE_DIR) / name).string();
  char *argv[] = {const_cast<char *>(name), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // WEXITSTATUS lies between 0 and 255, so -1 can't be mistaken for a program's own exit code.
  // Death by a signal gives -1 as well.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SetupProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart. In a parameterised test the name
    // holds a slash, as in ".../FreshInstall", so m_tmp is then a nested folder and its parents
    // have to be created too.
    m_tmp = fs::temp_directory_path() / ("setup_programs_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_tmp);
    m_root = m_tmp / "root";
    fs::create_directories(m_root);
    setenv("HOME", m_tmp.c_str(), 1);
    setenv("XDG_DATA_HOME", (m_tmp / "data").c_str(), 1);
    setenv("TAVRO_SYSTEM_ROOT", m_root.c_str(), 1);
    // The record lies beside m_root, not in it, so a second call of pnputil can't change a
    // Snapshot of the root.
    setenv("TAVRO_FAKE_RECORD", (m_tmp / "pnputil-args.txt").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(m_tmp); }

  // Every regular file under dir with its content, for "nothing else changed" checks.
  std::vector<std::pair<std::string, std::string>> Snapshot(const fs::path &dir) {
    std::vector<std::pair<std::string, std::string>> files;
    // recursive_directory_iterator throws on a missing folder; here that counts as an empty tree.
    if (!fs::exists(dir)) return files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) files.emplace_back(e.path().string(), Read(e.path()));
    // Directory iteration has no fixed order, so without sorting two snapshots of the same tree
    // could compare unequal.
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path m_tmp, m_root;
};

// ---- LegacyDriverSetup ----------------------------------------------------------------

std::string Inf(const char *driverVer) {
  return std::string("[Version]\nSignature=\"$Windows NT$\"\nClass=Image\nDriverVer=") + driverVer + "\n";
}

struct LegacyCase {
  const char *name;
  const char *infVer;       // nullptr: the installer left no driver information file
  const char *storedVer;    // nullptr: nothing installed before
  bool pnputil;             // the plug-and-play utility is there
  const char *storedAfter;  // the DriverVer in the store afterwards, nullptr: none
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the struct's raw bytes.
void PrintTo(const LegacyCase &c, std::ostream *os) {
  *os << c.name;
}

class LegacyDriverSetup : public SetupProgram, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyDriverSetup, InstallsTheDriverFileAndEndsWithZero) {
  const LegacyCase &c = GetParam();
  const fs::path inf = m_root / "Windows" / "inf" / "ZELScanner.inf";
  const fs::path stored = m_root / "Windows/System32/DriverStore/FileRepository/zelscanner/ZELScanner.inf";
  if (c.infVer) Write(inf, Inf(c.infVer));
  if (c.storedVer) Write(stored, Inf(c.storedVer));
  const fs::path pnputil = m_root / "Windows" / "System32" / "pnputil";
  if (c.pnputil) {
    fs::create_directories(pnputil.parent_path());
    fs::copy_file(fs::path(TAVRO_SOURCE_DIR) / "tests/support/fake_pnputil.sh", pnputil);
  }
  Write(m_tmp / "outside.txt", "untouched");

  EXPECT_EQ(RunStaged("LegacyDriverSetup"), 0);

  if (c.pnputil)
    EXPECT_EQ(Read(m_tmp / "pnputil-args.txt"), "-i\n" + inf.string() + "\n");
  else
    EXPECT_FALSE(fs::exists(m_tmp / "pnputil-args.txt"));
  if (c.storedAfter)
    EXPECT_EQ(Read(stored), Inf(c.storedAfter));
  else
    EXPECT_FALSE(fs::exists(stored));
  if (c.infVer) {
    EXPECT_EQ(Read(inf), Inf(c.infVer));  // the installer's file stays
  }
  EXPECT_EQ(Read(m_tmp / "outside.txt"), "untouched");

  // A second run changes nothing and ends with 0 again.
  const auto before = Snapshot(m_root);
  EXPECT_EQ(RunStaged("LegacyDriverSetup"), 0);
  EXPECT_EQ(Snapshot(m_root), before);
}

// Without an installer file the stored one must survive: FileMissingInstalledKept starts and ends
// with 01/01/2010,1.0. InstalledSame expects the same text whether or not the file is copied
// again, so it doesn't tell the two apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyDriverSetup,
    ::testing::Values(
        LegacyCase{"FileMissing", nullptr, nullptr, true, nullptr},
        LegacyCase{"FileMissingInstalledKept", nullptr, "01/01/2010,1.0", true, "01/01/2010,1.0"},
        LegacyCase{"FreshInstall", "07/23/2014,1.0.0.1", nullptr, true, "07/23/2014,1.0.0.1"},
        LegacyCase{"InstalledOlder", "07/23/2014,1.0.0.1", "01/01/2010,1.0", true, "07/23/2014,1.0.0.1"},
        LegacyCase{"InstalledNewer", "07/23/2014,1.0.0.1", "01/01/2020,2.0", true, "01/01/2020,2.0"},
        LegacyCase{"InstalledSame", "07/23/2014,1.0.0.1", "07/23/2014,1.0.0.1", true, "07/23/2014,1.0.0.1"},
        LegacyCase{"NoPnpUtil", "07/23/2014,1.0.0.1", nullptr, false, "07/23/2014,1.0.0.1"}),
    [](const ::testing::TestParamInfo<LegacyCase> &p) { return std::string(p.param.name); });

// ---- StalePluginCleaner ---------------------------------------------------------------

enum Root { kX86 = 0, kNative = 1 };
const char *const kRootNames[] = {"Program Files (x86)", "Program Files"};
// The order matters: a replacement count of 1 covers index 0 alone, twainmanager.mox.
const char *const kPlugins[] = {"twainmanager.mox", "WIAManager.mox"};

struct RootSetup {
  bool organizer;    // the organizer's plug-in folder with its own plug-ins
  int replacements;  // how many replacements the installer left (0, 1 = TWAIN only, 2)
};

// The roots array is indexed by Root, so the first pair of a case is the x86 folder and the second
// the native one.
struct CleanerCase {
  const char *name;
  RootSetup roots[2];
};

void PrintTo(const CleanerCase &c, std::ostream *os) {
  *os << c.name;
}

class StalePluginCleaner : public SetupProgram, public ::testing::WithParamInterface<CleanerCase> {};

TEST_P(StalePluginCleaner, ReplacesOnlyWhatHasAReplacement) {
  const CleanerCase &c = GetParam();
  auto organizer = [&](int r) { return m_root / kRootNames[r] / "Adobe" / "Elements 12 Organizer"; };
  for (int r : {kX86, kNative}) {
    if (c.roots[r].organizer)
      for (const char *p : kPlugins) Write(organizer(r) / "moxplugins" / p, std::string("old ") + p);
    // This runs even where organizer is false, so ReplacementsWithoutOrganizer gets a
    // moxplugins-zel folder with no moxplugins beside it.
    for (int i = 0; i < c.roots[r].replacements; ++i)
      Write(organizer(r) / "moxplugins-zel" / kPlugins[i], std::string("new ") + kPlugins[i]);
  }

  EXPECT_EQ(RunStaged("StalePluginCleaner"), 0);

  for (int r : {kX86, kNative}) {
    const RootSetup &s = c.roots[r];
    for (int i = 0; i < 2; ++i) {
      const fs::path plugin = organizer(r) / "moxplugins" / kPlugins[i];
      SCOPED_TRACE(plugin.string());
      // The missing organizer is tested first because replacements can still be 2 there. In
      // OnlyTwainReplacement the x86 root has 1 replacement, so index 0 must read "new" and index
      // 1 must still read "old".
      if (!s.organizer)
        EXPECT_FALSE(fs::exists(plugin));  // no folder is made for a missing organizer
      else if (i < s.replacements)
        EXPECT_EQ(Read(plugin), std::string("new ") + kPlugins[i]);
      else
        EXPECT_EQ(Read(plugin), std::string("old ") + kPlugins[i]);
      if (i < s.replacements) {  // the installer's copy stays where it was
        EXPECT_EQ(Read(organizer(r) / "moxplugins-zel" / kPlugins[i]), std::string("new ") + kPlugins[i]);
      }
    }
    if (s.organizer) {
      // Counts every entry of the folder: just the two plug-ins, with no backup or temporary file
      // left among them.
      EXPECT_EQ(std::distance(fs::directory_iterator(organizer(r) / "moxplugins"), fs::directory_iterator()),
                2);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalePluginCleaner,
    ::testing::Values(CleanerCase{"NoRoots", {{false, 0}, {false, 0}}},
                      CleanerCase{"BothRootsReplaced", {{true, 2}, {true, 2}}},
                      CleanerCase{"OnlyNativeRoot", {{false, 0}, {true, 2}}},
                      CleanerCase{"OnlyX86Root", {{true, 2}, {false, 0}}},
                      CleanerCase{"ReplacementsMissing", {{true, 0}, {true, 0}}},
                      CleanerCase{"OnlyTwainReplacement", {{true, 1}, {true, 2}}},
                      CleanerCase{"ReplacementsWithoutOrganizer", {{false, 2}, {true, 0}}}),
    [](const ::testing::TestParamInfo<CleanerCase> &p) { return std::string(p.param.name); });

TEST_F(SetupProgram, PluginLinkedOutOfTheRootIsReplacedNotWrittenThrough) {
  const fs::path organizer = m_root / "Program Files" / "Adobe" / "Elements 12 Organizer";
  Write(m_tmp / "outside.mox", "outside");
  Write(organizer / "moxplugins-zel" / "twainmanager.mox", "new");
  fs::create_directories(organizer / "moxplugins");
  // A copy that followed this link would put "new" into outside.mox. The link itself has to give
  // way to a file of its own.
  fs::create_symlink(m_tmp / "outside.mox", organizer / "moxplugins" / "twainmanager.mox");
  // A plug-in folder that leads out of the root is not written at all.
  const fs::path x86 = m_root / "Program Files (x86)" / "Adobe" / "Elements 12 Organizer";
  Write(x86 / "moxplugins-zel" / "WIAManager.mox", "new");
  fs::create_directories(m_tmp / "elsewhere");
  fs::create_directory_symlink(m_tmp / "elsewhere", x86 / "moxplugins");

  EXPECT_EQ(RunStaged("StalePluginCleaner"), 0);
  EXPECT_EQ(Read(m_tmp / "outside.mox"), "outside");
  // is_symlink looks at the entry and not at its target, so this fails if the link is still there,
  // whatever the file behind it holds.
  EXPECT_FALSE(fs::is_symlink(organizer / "moxplugins" / "twainmanager.mox"));
  EXPECT_EQ(Read(organizer / "moxplugins" / "twainmanager.mox"), "new");
  // The x86 moxplugins is a link to this folder, so a WIAManager.mox written through it would turn
  // up here.
  EXPECT_TRUE(fs::is_empty(m_tmp / "elsewhere"));
}

}  // namespace
