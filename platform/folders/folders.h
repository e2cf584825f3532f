// Per-user folders of the system: local application data, documents, pictures and the
// "system folder" root that stands where a fixed Windows folder is named. The main
// program, the drivers, the TWAIN source and the setup programs all resolve the same
// folders through this layer. Every call reads the environment afresh, so tests can
// point HOME or XDG_* at a temporary folder.
#pragma once

#include <filesystem>

namespace tavro::folders {

// The home is $HOME; an empty or unset HOME names none, and the user's home in the user
// database stands for it.

// $XDG_DATA_HOME, else $HOME/.local/share.
std::filesystem::path LocalAppData();

// The XDG user folders (user-dirs.dirs), else $HOME/Documents and $HOME/Pictures.
std::filesystem::path Documents();
std::filesystem::path Pictures();

// $TAVRO_SYSTEM_ROOT, else LocalAppData()/system.
std::filesystem::path SystemRoot();

// The main program's work folder: LocalAppData()/TavroScope5. Hand-over files
// between the TWAIN source and the program live here too.
std::filesystem::path WorkFolder();

}  // namespace tavro::folders
