// The legacy driver setup program over a temporary system root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "setupprogram.h"

namespace fs = std::filesystem;
using namespace setuptest;

namespace {

// Runs the staged LegacyDriverSetup program over a temporary system root and checks what it leaves
// in the driver store. A case says whether the installer left a driver information file, whether
// one is already stored, and whether a fake pnputil is in place. The first run must bring about
// the expected store, and a second run must leave the root unchanged. Inf() builds both the files
// written and the texts compared, so they differ in nothing but their DriverVer.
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
    // copy_file carries the permission bits along, so the copy can be executed if the script in
    // the source tree can.
    fs::copy_file(fs::path(TAVRO_SOURCE_DIR) / "tests/support/fake_pnputil.sh", pnputil);
  }
  Write(m_tmp / "outside.txt", "untouched");

  EXPECT_EQ(RunStaged("LegacyDriverSetup"), 0);

  if (c.pnputil) {
    // This holds for FileMissing too: pnputil must be called with the file's path even when there
    // is no file at it.
    EXPECT_EQ(Read(m_tmp / "pnputil-args.txt"), "-i\n" + inf.string() + "\n");
  } else {
    EXPECT_FALSE(fs::exists(m_tmp / "pnputil-args.txt"));
  }
  if (c.storedAfter) {
    EXPECT_EQ(Read(stored), Inf(c.storedAfter));
  } else {
    EXPECT_FALSE(fs::exists(stored));
  }
  if (c.infVer) {
    EXPECT_EQ(Read(inf), Inf(c.infVer));  // the installer's file stays
  }
  EXPECT_EQ(Read(m_tmp / "outside.txt"), "untouched");

  // A second run changes nothing and ends with 0 again.
  const auto before = Snapshot(m_root);
  EXPECT_EQ(RunStaged("LegacyDriverSetup"), 0);
  EXPECT_EQ(Snapshot(m_root), before);
}

// InstalledOlder (2010 stored, 2014 offered) must end with 2014, while InstalledNewer (2020
// stored) keeps 2020. NoPnpUtil expects the file in the store although there is no utility to
// call.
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

}  // namespace
