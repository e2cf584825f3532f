// The cause of a failed file-system call (see tavrofileerror.h).
#include "tavrofileerror.h"

#include <sys/statvfs.h>

#include <cerrno>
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
    case ENAMETOOLONG: return "Own_CauseNameTooLong";
    default: return "Own_CauseOther";
  }
}

}  // namespace

bool NoFileEntriesLeft(const fs::path &where) {
  struct statvfs s {};
  const fs::path folder = ExistingFolder(where);
  return !folder.empty() && ::statvfs(folder.c_str(), &s) == 0 && s.f_files > 0 && s.f_favail == 0;
}

wxString FileErrorCause(int error, const fs::path &where) {
  if (error == 0) return wxString();
  if (error < 0) return OwnText("Own_CauseOther");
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
