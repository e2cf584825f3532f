// The cause of a failed file-system call (see tavrofileerror.h).
#include "tavrofileerror.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <system_error>

#include "tavrolang.h"

namespace fs = std::filesystem;

namespace {

// The nearest folder of a path that is there, for asking its disk.
fs::path ExistingFolder(fs::path p) {
  std::error_code ec;
  while (!p.empty() && !fs::is_directory(p, ec)) {
    const fs::path parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  return p;
}

const char *CauseKey(int error, const fs::path &where) {
  switch (error) {
    case ENOSPC: return NoFileEntriesLeft(where) ? "Own_CauseNoFileEntries" : "Own_CauseDiskFull";
    case EDQUOT: return "Own_CauseQuota";
    case EIO: return "Own_CauseIOError";
    case EROFS: return "Own_CauseReadOnly";
    case EISDIR: return "Own_CauseFolderInPlace";
    case ENOTDIR: return "Own_CauseFileInPlace";
    case ENOENT: return "Own_CauseFolderMissing";
    case EACCES:
    case EPERM: return "Own_CauseNoPermission";
    case EFBIG: return "Own_CauseFileTooLarge";
    // A name within the limit for one name leaves the whole path as the one too long.
    case ENAMETOOLONG:
      return where.filename().string().size() > NAME_MAX ? "Own_CauseNameTooLong"
                                                         : "Own_CauseFolderPathTooLong";
    default: return "Own_CauseOther";
  }
}

}  // namespace

bool NoFileEntriesLeft(const fs::path &where) {
  struct statvfs s {};
  const fs::path folder = ExistingFolder(where);
  return !folder.empty() && ::statvfs(folder.c_str(), &s) == 0 && s.f_files > 0 && s.f_favail == 0;
}

namespace {

// Why a folder that is not there could not have been made: the error a write into its
// nearest existing folder meets (a read-only disk, a folder without write permission), or 0.
int WhyNotMade(const fs::path &where) {
  const fs::path folder = ExistingFolder(where.parent_path());
  struct statvfs s {};
  if (folder.empty()) return 0;
  if (::statvfs(folder.c_str(), &s) == 0 && (s.f_flag & ST_RDONLY)) return EROFS;
  return ::access(folder.c_str(), W_OK) == 0 ? 0 : errno;
}

}  // namespace

wxString FileErrorCause(int error, const fs::path &where) {
  if (error == 0) return wxString();
  if (error < 0) return OwnText("Own_CauseOther");
  // A folder that is missing because it could not be made (the work folder on a disk that
  // was read-only at the start) is told by what kept it from being made.
  if (error == ENOENT)
    if (const int why = WhyNotMade(where); why != 0) error = why;
  const char *name = ::strerrorname_np(error);
  const wxString word = name ? wxString::FromUTF8(name) : wxString::Format("%d", error);
  return OwnText(CauseKey(error, where)) + " (" + word + ")";
}

wxString OpenFileFailedText(int routine) {
  return LangFormat(OwnText("Own_OpenFileFailed"), {routine});
}

wxString WritingFailedText(const fs::path &path, int error) {
  const wxString name = wxString::FromUTF8(path.string());
  if (error == 0) return LangFormatText(OwnText("Own_WritingFailed"), name);
  return LangFormatTexts(OwnText("Own_WritingFailedCause"), {name, FileErrorCause(error, path)});
}
