// The stale plug-in cleaner over a temporary system root.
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

// The values index both kRootNames and CleanerCase::roots, so the order of all three must agree.
enum Root { kX86 = 0, kNative = 1 };
const char *const kRootNames[] = {"Program Files (x86)", "Program Files"};
// The order matters: a replacements count of n covers the first n names, so 1 means
// twainmanager.mox alone.
const char *const kPlugins[] = {"twainmanager.mox", "WIAManager.mox"};

struct RootSetup {
  bool organizer;    // the organizer's plug-in folder with its own plug-ins
  int replacements;  // how many replacements the installer left (0, 1 = TWAIN only, 2)
};

struct CleanerCase {
  // Also becomes the suffix of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char *name;
  RootSetup roots[2];
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CleanerCase; without it a failure would print the raw bytes of the struct.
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
    // Runs without an organizer too: Write makes the parent folders, so {false, 2} leaves
    // moxplugins-zel with no moxplugins beside it.
    for (int i = 0; i < c.roots[r].replacements; ++i)
      Write(organizer(r) / "moxplugins-zel" / kPlugins[i], std::string("new ") + kPlugins[i]);
  }

  // Having nothing to replace is a success too: NoRoots expects exit code 0 over an empty root.
  EXPECT_EQ(RunStaged("StalePluginCleaner"), 0);

  for (int r : {kX86, kNative}) {
    const RootSetup &s = c.roots[r];
    // For {true, 1}, i = 0 expects the new twainmanager.mox and i = 1 the old WIAManager.mox.
    for (int i = 0; i < 2; ++i) {
      const fs::path plugin = organizer(r) / "moxplugins" / kPlugins[i];
      SCOPED_TRACE(plugin.string());
      if (!s.organizer) {
        EXPECT_FALSE(fs::exists(plugin));  // no folder is made for a missing organizer
      } else if (i < s.replacements) {
        EXPECT_EQ(Read(plugin), std::string("new ") + kPlugins[i]);
      } else {
        EXPECT_EQ(Read(plugin), std::string("old ") + kPlugins[i]);
      }
      if (i < s.replacements) {  // the installer's copy stays where it was
        EXPECT_EQ(Read(organizer(r) / "moxplugins-zel" / kPlugins[i]), std::string("new ") + kPlugins[i]);
      }
    }
    if (s.organizer) {
      // Just the two plug-ins may remain, so a backup or temporary file left beside them fails the
      // test.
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

// Uses the plain fixture, as its links don't fit the table of cases.
TEST_F(SetupProgram, PluginLinkedOutOfTheRootIsReplacedNotWrittenThrough) {
  const fs::path organizer = m_root / "Program Files" / "Adobe" / "Elements 12 Organizer";
  // Lies beside the root but still under m_tmp, so TearDown removes it.
  Write(m_tmp / "outside.mox", "outside");
  Write(organizer / "moxplugins-zel" / "twainmanager.mox", "new");
  fs::create_directories(organizer / "moxplugins");
  fs::create_symlink(m_tmp / "outside.mox", organizer / "moxplugins" / "twainmanager.mox");
  // A plug-in folder that leads out of the root is not written at all.
  const fs::path x86 = m_root / "Program Files (x86)" / "Adobe" / "Elements 12 Organizer";
  Write(x86 / "moxplugins-zel" / "WIAManager.mox", "new");
  fs::create_directories(m_tmp / "elsewhere");
  fs::create_directory_symlink(m_tmp / "elsewhere", x86 / "moxplugins");

  // A folder that is skipped does not turn the exit code into a failure.
  EXPECT_EQ(RunStaged("StalePluginCleaner"), 0);
  EXPECT_EQ(Read(m_tmp / "outside.mox"), "outside");
  // Reading follows links, so the content check below would also pass on a write through the link;
  // this check and the one on outside.mox rule that out.
  EXPECT_FALSE(fs::is_symlink(organizer / "moxplugins" / "twainmanager.mox"));
  EXPECT_EQ(Read(organizer / "moxplugins" / "twainmanager.mox"), "new");
  EXPECT_TRUE(fs::is_empty(m_tmp / "elsewhere"));
}

}  // namespace
