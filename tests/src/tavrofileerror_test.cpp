// The cause told of a folder that is not there, through the real file-system calls: it is
// missing, unless a read-only disk kept it from being made, or it is the work folder (which
// the program makes at the start) below a folder it may not write to.
#include "tavrofileerror.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "smalldisk.h"
#include "tavroglobals.h"
#include "testhome.h"

namespace fs = std::filesystem;

namespace {

// For its life, the real user of the process is an ordinary one, so that a folder without
// write permission refuses the program as it refuses a person: the write test of the
// cause (access) asks with the real user's rights, and root's would pass everywhere. The
// effective user stays as it was. A test that does not run as root is an ordinary user
// already.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() : m_changed(::getuid() == 0 && ::setresuid(kNobody, -1, -1) == 0) {}
  ~AsOrdinaryUser() {
    if (m_changed) (void)::setresuid(0, -1, -1);
  }
  AsOrdinaryUser(const AsOrdinaryUser &) = delete;
  AsOrdinaryUser &operator=(const AsOrdinaryUser &) = delete;
  // Whether the process now asks as an ordinary user.
  bool Ordinary() const { return ::getuid() != 0; }

 private:
  static constexpr uid_t kNobody = 65534;
  bool m_changed;
};

class FileErrorCauseTest : public TestHome {};

// A folder that is not there, by what is above it: the person's Pictures folder on a disk
// that is not mounted, under a mount folder the person may not write to, is missing; with
// the disk mounted read-only it is the read-only disk; the work folder below a data folder
// the program may not write to is that want of permission, for a file in it as well; a
// folder under one that can be written is missing.
TEST_F(FileErrorCauseTest, AMissingFolderIsToldAsMissingUnlessItCouldNotBeMade) {
  enum Above { kUnwritable, kReadOnlyDisk, kWritable };
  const fs::path media = m_home / "media";
  const struct {
    const char *name;
    Above above;
    fs::path where;
    bool work;  // the program's work folder is media / "TavroScope5"
    std::string told;
  } cases[] = {
      {"Pictures on a disk not mounted, under a mount folder that cannot be written", kUnwritable,
       media / "Disk" / "Pictures", false, "the folder does not exist (ENOENT)"},
      {"the folder itself under a folder that cannot be written", kUnwritable, media / "Pictures", false,
       "the folder does not exist (ENOENT)"},
      {"Pictures under a disk mounted read-only", kReadOnlyDisk, media / "Disk" / "Pictures", false,
       "the disk is read-only (EROFS)"},
      {"the work folder under a data folder that cannot be written", kUnwritable, media / "TavroScope5", true,
       "permission to write there is denied (EACCES)"},
      {"a settings file of that work folder", kUnwritable, media / "TavroScope5" / "setup_5.20.xml", true,
       "permission to write there is denied (EACCES)"},
      {"the work folder on a read-only disk", kReadOnlyDisk, media / "TavroScope5", true,
       "the disk is read-only (EROFS)"},
      {"Pictures under a folder that can be written", kWritable, media / "Disk" / "Pictures", false,
       "the folder does not exist (ENOENT)"},
      {"the work folder under a folder that can be written", kWritable, media / "TavroScope5", true,
       "the folder does not exist (ENOENT)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(media);
    WorkFolder = c.work ? media / "TavroScope5" : m_work;
    std::optional<tavrotest::SmallDisk> disk;
    if (c.above == kReadOnlyDisk) {
      disk.emplace(media, 1);
      if (!disk->MakeReadOnly()) {
        ADD_FAILURE() << "no read-only disk can be mounted here";
        continue;
      }
    }
    if (c.above == kUnwritable) fs::permissions(media, fs::perms::owner_read | fs::perms::owner_exec);
    std::string told;
    {
      // Root writes anywhere: the folder refuses only an ordinary user.
      std::optional<AsOrdinaryUser> user;
      if (c.above == kUnwritable) {
        user.emplace();
        ASSERT_TRUE(user->Ordinary());
      }
      told = FileErrorCause(ENOENT, c.where).utf8_string();
    }
    disk.reset();
    fs::permissions(media, fs::perms::owner_all);
    fs::remove_all(media);
    EXPECT_EQ(told, c.told);
  }
}

}  // namespace
