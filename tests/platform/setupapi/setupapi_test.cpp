/*
 * Tests the installation of driver INF files inside a simulated Windows folder tree. The fixture
 * points two environment variables at a fresh temporary folder, and the library derives its
 * folders from there, so nothing outside it is touched. Separate tests cover the parts a copy
 * depends on: the folder layout, the check that a path stays inside the root, and the version key
 * read from an INF. A table of cases then runs CopyOemInf as a whole, followed by file times, a
 * linked store and the launch of pnputil.
 */
#include "setupapi.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "folders.h"

namespace fs = std::filesystem;
namespace sa = tavro::setupapi;

namespace {

class SetupApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests apart even when several processes run at once.
    m_tmp = fs::temp_directory_path() / ("setupapi_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_tmp);
    // The root is one level below the temporary folder, so tests can create places outside the
    // root that TearDown still removes.
    m_root = m_tmp / "root";
    fs::create_directories(m_root);
    setenv("HOME", m_tmp.c_str(), 1);
    setenv("TAVRO_SYSTEM_ROOT", m_root.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(m_tmp); }

  // An empty driverVer leaves the line out of [Version]. The 2099 date in [Manufacturer] is a
  // decoy: a reader that ignored sections would take it and find the file newer than any other
  // here. The trailing comment on the DriverVer line must not end up in the version.
  fs::path WriteInf(const fs::path &file, const std::string &driverVer) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file);
    out << "; scanner driver\n[Version]\nSignature=\"$Windows NT$\"\n";
    if (!driverVer.empty()) out << "DriverVer = " << driverVer << " ; the package\n";
    out << "[Manufacturer]\nDriverVer=01/01/2099\n";
    return file;
  }

  std::string Read(const fs::path &file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path m_tmp, m_root;
};

TEST_F(SetupApiTest, FoldersLieInTheSystemRoot) {
  EXPECT_EQ(sa::InfFolder(), m_root / "Windows" / "inf");
  EXPECT_EQ(sa::PnpUtilProgram(), m_root / "Windows" / "System32" / "pnputil");
  EXPECT_EQ(sa::ProgramFilesX86(), m_root / "Program Files (x86)");
  EXPECT_EQ(sa::ProgramFiles(), m_root / "Program Files");
  EXPECT_TRUE(sa::InsideSystemRoot(sa::DriverStore() / "x" / "x.inf"));
}

TEST_F(SetupApiTest, InsideSystemRootResolvesLinks) {
  fs::create_directories(m_tmp / "outside");
  fs::create_directories(m_root / "Program Files");
  fs::create_directory_symlink(m_tmp / "outside", m_root / "Program Files" / "Adobe");
  fs::create_directory_symlink(m_root / "Program Files", m_tmp / "link-in");
  // A path need not exist to count as inside, but the root itself does not count. Links and ".."
  // are resolved first, so the place a path leads to decides, not its spelling.
  struct Case {
    fs::path path;
    bool inside;
  } cases[] = {
      {m_root / "Program Files" / "a.mox", true},
      {m_root / "not" / "there" / "yet", true},
      {m_root, false},
      {m_root / "..", false},
      {m_root / ".." / "outside" / "a", false},
      {m_root / "Program Files" / "Adobe" / "a.mox", false},  // through a link out
      {m_tmp / "link-in" / "a.mox", true},                    // through a link in
      {"/etc/passwd", false},
  };
  for (const Case &c : cases) EXPECT_EQ(sa::InsideSystemRoot(c.path), c.inside) << c.path;
}

TEST_F(SetupApiTest, DriverVersionIsReadFromTheVersionSection) {
  struct Case {
    const char *driverVer;
    // The date as one number, year * 10000 + month * 100 + day, then four version parts with
    // missing ones as 0: 7/3/2014 gives 20140703, 0, 0, 0, 0. An invalid date, such as month 13,
    // gives an empty key even when a version follows.
    std::vector<uint32_t> key;
  } cases[] = {
      {"07/23/2014,1.0.5.2", {20140723, 1, 0, 5, 2}},
      {"7/3/2014", {20140703, 0, 0, 0, 0}},
      {"12/31/2001, 6.1", {20011231, 6, 1, 0, 0}},
      {"", {}},  // none in [Version]: the one in another section does not count
      {"13/01/2014,1.0", {}},
      {"01/01/20x4", {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sa::DriverVersion(WriteInf(m_tmp / "a.inf", c.driverVer)), c.key) << c.driverVer;
}

struct CopyCase {
  const char *name;
  const char *sourceVer;  // nullptr: no source file
  const char *storedVer;  // nullptr: nothing stored yet
  uint32_t style;
  sa::InfCopy result;
  // When false, a stored file must keep its old content, and if there was none the store folder
  // must not even be created.
  bool storeHoldsSource;
};

// GoogleTest finds this by name and prints the case's name instead of the raw bytes of the struct.
void PrintTo(const CopyCase &c, std::ostream *os) {
  *os << c.name;
}

// The parameter interface is added separately because the fixture already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class SetupApiCopy : public SetupApiTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(SetupApiCopy, CopiesIntoTheStoreByAge) {
  const CopyCase &c = GetParam();
  const fs::path source = sa::InfFolder() / "ZELScanner.inf";
  if (c.sourceVer) WriteInf(source, c.sourceVer);
  // The store keeps each INF in a folder named after the file in lower case, while the file keeps
  // its own spelling.
  const fs::path stored = sa::DriverStore() / "zelscanner" / "ZELScanner.inf";
  if (c.storedVer) WriteInf(stored, c.storedVer);
  // Read before the copy, since afterwards there is nothing left to compare with.
  const std::string before = c.storedVer ? Read(stored) : "";

  EXPECT_EQ(sa::CopyOemInf(source, sa::SPOST_PATH, c.style), c.result);
  if (c.storeHoldsSource) {
    EXPECT_EQ(sa::StoredInf("ZELScanner.inf"), stored);
    EXPECT_EQ(Read(stored), Read(source));
  } else if (c.storedVer) {
    EXPECT_EQ(Read(stored), before);
  } else {
    EXPECT_FALSE(fs::exists(sa::DriverStore()));
  }
  // Holds for every outcome, failures included: no partial file stays beside the stored one.
  EXPECT_FALSE(fs::exists(stored.string() + ".part"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupApiCopy,
    ::testing::Values(
        CopyCase{"SourceMissing", nullptr, nullptr, sa::SP_COPY_NEWER, sa::InfCopy::Failed, false},
        CopyCase{"SourceMissingStoreKept", nullptr, "01/01/2010", sa::SP_COPY_NEWER, sa::InfCopy::Failed,
                 false},
        CopyCase{"FirstCopy", "07/23/2014,1.0", nullptr, sa::SP_COPY_NEWER, sa::InfCopy::Copied, true},
        CopyCase{"StoredOlder", "07/23/2014,1.0", "01/01/2010,1.0", sa::SP_COPY_NEWER, sa::InfCopy::Copied,
                 true},
        CopyCase{"StoredOlderVersion", "07/23/2014,1.0.0.9", "07/23/2014,1.0.0.2", sa::SP_COPY_NEWER,
                 sa::InfCopy::Copied, true},
        CopyCase{"StoredNewer", "07/23/2014,1.0", "01/01/2020,1.0", sa::SP_COPY_NEWER, sa::InfCopy::NotNewer,
                 false},
        CopyCase{"StoredSame", "07/23/2014,1.0", "07/23/2014,1.0", sa::SP_COPY_NEWER, sa::InfCopy::NotNewer,
                 false},
        CopyCase{"StoredNewerWithoutCopyStyle", "07/23/2014,1.0", "01/01/2020,1.0", 0, sa::InfCopy::Copied,
                 true}),
    [](const ::testing::TestParamInfo<CopyCase> &p) { return std::string(p.param.name); });

TEST_F(SetupApiTest, WithoutDriverVerTheFileTimeDecides) {
  const fs::path source = WriteInf(sa::InfFolder() / "ZELScanner.inf", "");
  const fs::path stored = WriteInf(sa::DriverStore() / "zelscanner" / "ZELScanner.inf", "");
  // Both times are set relative to the source's own, so the result does not depend on how quickly
  // the two files were written.
  const auto now = fs::last_write_time(source);
  fs::last_write_time(stored, now + std::chrono::hours(1));
  EXPECT_EQ(sa::CopyOemInf(source, sa::SPOST_PATH, sa::SP_COPY_NEWER), sa::InfCopy::NotNewer);
  fs::last_write_time(stored, now - std::chrono::hours(1));
  EXPECT_EQ(sa::CopyOemInf(source, sa::SPOST_PATH, sa::SP_COPY_NEWER), sa::InfCopy::Copied);
}

TEST_F(SetupApiTest, AStoreLinkedOutOfTheRootIsNotWritten) {
  const fs::path source = WriteInf(sa::InfFolder() / "ZELScanner.inf", "07/23/2014");
  fs::create_directories(m_tmp / "outside");
  fs::create_directories(sa::DriverStore());
  // The store path looks as if it lies in the root, but its folder leads out of it. The copy must
  // fail before it writes anything, so the target folder stays empty.
  fs::create_directory_symlink(m_tmp / "outside", sa::DriverStore() / "zelscanner");
  EXPECT_EQ(sa::CopyOemInf(source, sa::SPOST_PATH, sa::SP_COPY_NEWER), sa::InfCopy::Failed);
  EXPECT_TRUE(fs::is_empty(m_tmp / "outside"));
}

TEST_F(SetupApiTest, PnpUtilRunsWithItsArgumentsAndReportsItsExitCode) {
  EXPECT_EQ(sa::RunPnpUtil({"-i", "x.inf"}), -1);  // not installed

  fs::create_directories(sa::PnpUtilProgram().parent_path());
  fs::copy_file(fs::path(TAVRO_SOURCE_DIR) / "tests/support/fake_pnputil.sh", sa::PnpUtilProgram());
  setenv("TAVRO_FAKE_RECORD", (m_tmp / "args.txt").c_str(), 1);
  setenv("TAVRO_FAKE_EXIT", "3", 1);
  // An argument with spaces and shell characters arrives as one argument, unchanged.
  EXPECT_EQ(sa::RunPnpUtil({"-i", "a b;$(touch x)\".inf"}), 3);
  // The environment belongs to the whole process, so the exit code would otherwise carry over to
  // later tests.
  unsetenv("TAVRO_FAKE_EXIT");
  // The record has one argument per line, so a split at the blank or an expanded $(touch x) would
  // change this text.
  EXPECT_EQ(Read(m_tmp / "args.txt"), "-i\na b;$(touch x)\".inf\n");
}

}  // namespace
