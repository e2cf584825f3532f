// The program's own state files (settings, the version marker, its lists) are replaced
// whole or not at all: the new bytes go to a temporary file beside the old one, every write
// and the close are checked, the data is flushed to the disk (fsync), and only then is the
// temporary renamed over the old file. A failure removes the temporary and leaves the old
// file as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// True when the file now holds exactly these bytes; false (logged) when it kept its old
// content, with error (when given) set to the error of the step that failed (errno, or -1
// for a step that failed without one).
// Files handed to WriteStateFileLater are written first, so an older content never lands
// over this one.
bool WriteStateFile(const std::filesystem::path &file, const std::string &bytes, int *error = nullptr);

// The same replacement on the state-file writer's own thread: the caller does not wait for
// the disk's flush, which can take a fifth of a second while large files are being written
// back. A later content for the same file replaces one that is still waiting. A failure is
// logged and leaves the old file as WriteStateFile does. The thread writes what is waiting
// before the program ends.
void WriteStateFileLater(const std::filesystem::path &file, std::string bytes);

// Returns once every file handed to WriteStateFileLater so far is written or has failed.
void WaitStateFilesWritten();

// How many of the files handed to WriteStateFileLater since the program started kept their
// old content because the write failed; a caller compares it before and after its saves.
uint64_t StateFileLaterFailures();

// Moves an unreadable state file aside beside itself (its name + ".unreadable", replacing
// an older one of that name) so that it is neither read again nor overwritten. Returns the
// new path, or an empty path when the move failed.
std::filesystem::path KeepStateFileAside(const std::filesystem::path &file);

// Reads the version marker's u16 (little-endian), or nothing when the marker cannot be read
// as one: a file of any other length than two bytes, or one that cannot be opened.
std::optional<uint16_t> ReadVersionMarker(const std::filesystem::path &marker);

// Whether a file's name is that of a temporary of the replacement above: the target's
// name, ".saving-" and six characters.
bool IsStateFileTemporary(const std::filesystem::path &file);

// Removes the temporaries a replacement left in a folder when the program ended in the
// middle of it (the old file kept its content); returns how many. Only the program's only
// instance calls it: another one may be writing its own.
int RemoveStaleStateFileTemporaries(const std::filesystem::path &folder);
