// INI profile files as the drivers and the image library use them: named sections of
// "key=value" lines, read with a default and a caller's buffer length, written in place.
//
// Semantics kept from the profile functions these files were made for:
// - section and key names match without regard to case; blanks around names and values
//   are ignored; a value enclosed in matching double or single quotes loses the quotes;
// - a missing file, section or key gives the default (with its trailing blanks removed);
// - a value longer than the buffer is cut to size - 1 characters plus the terminator,
//   and the count of characters copied is returned;
// - lines starting with ';' are comments; lines without '=' are ignored when reading;
// - writing creates the file, the section and the key as needed and keeps every other
//   line of the file as it was (an existing key keeps its spelling).
// Text is passed through as bytes (UTF-8 or the file's own 8-bit text).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro::profile {

// Copies the value (or the default) into buffer, cut to size - 1 characters, always
// terminated when size > 0. Returns the number of characters copied, without the
// terminator.
size_t GetString(const std::filesystem::path &file, const std::string &section, const std::string &key,
                 const std::string &defaultValue, char *buffer, size_t size);

// The whole value (or the default) without a length limit.
std::string GetString(const std::filesystem::path &file, const std::string &section, const std::string &key,
                      const std::string &defaultValue);

// The leading integer of the value: optional sign, decimal digits or "0x" and hex
// digits; 0 when the value holds no number; the default when the key is missing or its
// value is empty.
int GetInt(const std::filesystem::path &file, const std::string &section, const std::string &key,
           int defaultValue);

// The key names of a section in file order (empty when the file or section is missing).
std::vector<std::string> GetKeys(const std::filesystem::path &file, const std::string &section);

// Sets key to value, adding the section at the end of the file and the key at the end of
// its section when missing. Returns false when the file cannot be written.
bool WriteString(const std::filesystem::path &file, const std::string &section, const std::string &key,
                 const std::string &value);

// Removes one key, or a whole section with its keys. Missing ones are not an error.
bool DeleteKey(const std::filesystem::path &file, const std::string &section, const std::string &key);
bool DeleteSection(const std::filesystem::path &file, const std::string &section);

}  // namespace tavro::profile
