// The program's own state files (settings, the version marker, its lists) are replaced
// whole or not at all: the new bytes go to a temporary file beside the old one, every write
// and the close are checked, the data is flushed to the disk, and only then is the
// temporary renamed over the old file. A failure removes the temporary and leaves the old
// file as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// True when the file now holds exactly these bytes; false (logged) when it kept its old
// content.
bool WriteStateFile(const std::filesystem::path &file, const std::string &bytes);

// Moves an unreadable state file aside beside itself (its name + ".unreadable", replacing
// an older one of that name) so that it is neither read again nor overwritten. Returns the
// new path, or an empty path when the move failed.
std::filesystem::path KeepStateFileAside(const std::filesystem::path &file);

// Reads the version marker's u16 (little-endian), or nothing when the marker cannot be read
// as one: a file of any other length than two bytes, or one that cannot be opened.
std::optional<uint16_t> ReadVersionMarker(const std::filesystem::path &marker);
