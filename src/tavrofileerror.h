// The cause of a failed file-system call, told in the person's words: every message about a
// file or folder the program could not write names its cause through here.
#pragma once

#include <wx/string.h>

#include <filesystem>

// What kept a call from writing, in the current language, followed by the error's name in
// brackets: "the disk is full (ENOSPC)". A disk that refuses for want of room is asked which
// room ran out, its space or its file entries; `where` is the file or folder of the call
// (its nearest existing folder is asked). An error without words of its own is told as one
// the system reported, with its name; a negative error (a failure that gave none) as one
// the system reported, without a name. 0 gives an empty text: nothing failed. A folder that is
// not there is told as missing, unless it could not be made: on a read-only disk, that cause;
// the work folder (or a file in it) below a folder it may not write to, that want of
// permission. A path too long whose last name is within the limit for one name is told as a
// path too long.
wxString FileErrorCause(int error, const std::filesystem::path &where);

// Whether the disk of a file or folder (its nearest existing folder) has no file entry left:
// a refusal for room (ENOSPC) there is no lack of space.
bool NoFileEntriesLeft(const std::filesystem::path &where);

// The message of an in-place rewrite of a raw file whose output could not be opened, in the
// current language: "open file failed <n>", the number naming the routine and its path.
wxString OpenFileFailedText(int routine);

// "writing <path> failed", with the cause when the error is known (not 0).
wxString WritingFailedText(const std::filesystem::path &path, int error);
