// Opening a folder or a document with the desktop's opener (xdg-open) from a window. The
// opener runs on its own and nothing waits for it: the event loop learns of its end. When it
// cannot be started, or ends with a failure, the person is told what could not be opened and
// which of the two happened.
#pragma once

#include <filesystem>

enum class DesktopTarget { Folder, Document };

// Hands target to the opener and returns at once.
void OpenOnDesktop(const std::filesystem::path &target, DesktopTarget kind);
