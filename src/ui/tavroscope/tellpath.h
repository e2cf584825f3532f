// A message to the person that names a file or folder the program could not use: the
// language text of a key with the path, made absolute, in place of its %s.
#pragma once

#include <wx/string.h>

#include <filesystem>
#include <vector>

// Shows the text of key, with path made absolute and plain in place of its first %s and the
// further values, when given, in place of the next ones, under the program's name with an OK
// button, and returns once the person has answered.
void TellPath(const char *key, const std::filesystem::path &path, const std::vector<wxString> &further = {});
