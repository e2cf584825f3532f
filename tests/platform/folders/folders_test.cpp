#include "folders.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace tavro::folders;

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_home = fs::temp_directory_path() / ("folders_test_" + std::to_string(::getpid()));
    fs::create_directories(m_home);
    setenv("HOME", m_home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("TAVRO_SYSTEM_ROOT");
  }
  void TearDown() override { fs::remove_all(m_home); }
  fs::path m_home;
};

TEST_F(FoldersTest, DefaultsFollowHome) {
  EXPECT_EQ(LocalAppData(), m_home / ".local/share");
  EXPECT_EQ(WorkFolder(), m_home / ".local/share/TavroScope5");
  EXPECT_EQ(Documents(), m_home / "Documents");
  EXPECT_EQ(Pictures(), m_home / "Pictures");
  EXPECT_EQ(SystemRoot(), m_home / ".local/share/system");
}

TEST_F(FoldersTest, EnvironmentOverrides) {
  setenv("XDG_DATA_HOME", "/data/x", 1);
  setenv("TAVRO_SYSTEM_ROOT", "/sysroot", 1);
  EXPECT_EQ(LocalAppData(), fs::path("/data/x"));
  EXPECT_EQ(WorkFolder(), fs::path("/data/x/TavroScope5"));
  EXPECT_EQ(SystemRoot(), fs::path("/sysroot"));
}

// A relative XDG base folder is ignored, as the XDG rules say: the folder under the home
// is used, never one relative to the current folder.
TEST_F(FoldersTest, RelativeBaseFoldersAreIgnored) {
  setenv("XDG_DATA_HOME", "relative/data", 1);
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  fs::create_directories(m_home / ".config");
  std::ofstream(m_home / ".config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  EXPECT_EQ(LocalAppData(), m_home / ".local/share");
  EXPECT_EQ(WorkFolder(), m_home / ".local/share/TavroScope5");
  EXPECT_EQ(Pictures(), m_home / "Bilder");
}

TEST_F(FoldersTest, UserDirsFileIsRead) {
  fs::create_directories(m_home / ".config");
  std::ofstream(m_home / ".config/user-dirs.dirs")
      << "# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOCUMENTS_DIR=\"/abs/docs\"\n";
  EXPECT_EQ(Pictures(), m_home / "Bilder");
  EXPECT_EQ(Documents(), fs::path("/abs/docs"));
}

// An empty HOME names no home (as an unset one): the folders are those of the user's home in
// the user database, never ones under the temporary folder, which every user shares.
TEST_F(FoldersTest, AnEmptyHomeIsTheUsersHomeFromTheUserDatabase) {
  const passwd *user = ::getpwuid(::getuid());
  ASSERT_TRUE(user && user->pw_dir && *user->pw_dir);
  const fs::path home = user->pw_dir;
  for (const bool set : {true, false}) {
    SCOPED_TRACE(set ? "HOME empty" : "HOME unset");
    if (set)
      setenv("HOME", "", 1);
    else
      unsetenv("HOME");
    EXPECT_EQ(LocalAppData(), home / ".local/share");
    EXPECT_EQ(WorkFolder(), home / ".local/share/TavroScope5");
    EXPECT_EQ(Pictures(), home / "Pictures");
    EXPECT_EQ(Documents(), home / "Documents");
  }
}
