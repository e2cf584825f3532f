// A message to the person that names a file or folder the program could not use: the
// language text of a key with the path, made absolute, in place of its %s.
#pragma once

#include <filesystem>

// Shows the text of key, with path made absolute and plain in place of its %s, under the
// program's name with an OK button, and returns once the person has answered.
void TellPath(const char *key, const std::filesystem::path &path);
