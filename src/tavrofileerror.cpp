// The cause of a failed file-system call (see tavrofileerror.h).
#include "tavrofileerror.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <system_error>

#include "tavroglobals.h"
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

// Whether a path is the work folder or lies in it.
bool InWorkFolder(const fs::path &where) {
  fs::path work = WorkFolder.lexically_normal();
  if (work.empty()) return false;
  if (!work.has_filename()) work = work.parent_path();  // a trailing separator
  const fs::path inside = where.lexically_normal().lexically_relative(work);
  return !inside.empty() && *inside.begin() != "..";
}

// Why a folder that is not there could not have been made, or 0: it is then told as
// missing. A read-only disk under it keeps any folder from being made. The work folder is
// made at the start, so it is missing only when that failed: a folder above it without
// write permission is what kept it from being made. Any other folder is missing in its own
// right (a disk that is not mounted under a mount folder nobody may write to is no want of
// permission).
int WhyNotMade(const fs::path &where) {
  const fs::path folder = ExistingFolder(where.parent_path());
  struct statvfs s {};
  if (folder.empty()) return 0;
  if (::statvfs(folder.c_str(), &s) == 0 && (s.f_flag & ST_RDONLY)) return EROFS;
  if (!InWorkFolder(where)) return 0;
  return ::access(folder.c_str(), W_OK) == 0 ? 0 : errno;
}

}  // namespace

wxString FileErrorCause(int error, const fs::path &where) {
  if (error == 0) return wxString();
  if (error < 0) return OwnText("Own_CauseOther");
  // A folder that is missing because it could not be made (on a read-only disk; the work
  // folder below a folder it may not write to) is told by what kept it from being made.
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
