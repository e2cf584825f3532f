#include "folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tavro::folders {
namespace {

std::string Env(const char *name) {
  const char *v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// $HOME; an empty one names no home, as an unset one: then the user's home in the user
// database; without an entry there, the temporary folder as before.
fs::path Home() {
  const std::string home = Env("HOME");
  if (!home.empty()) return fs::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd *found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return fs::path("/tmp");
}

// An XDG base folder: the variable's path, unless it is empty or relative, which the XDG
// rules say to ignore; then the folder under the home.
fs::path BaseFolder(const char *variable, const fs::path &fallback) {
  const fs::path v = Env(variable);
  return v.is_absolute() ? v : fallback;
}

fs::path ConfigHome() {
  return BaseFolder("XDG_CONFIG_HOME", Home() / ".config");
}

// Looks up KEY="value" in user-dirs.dirs; "$HOME" at the start of the value is expanded.
fs::path UserDir(const std::string &key, const char *fallback) {
  std::ifstream in(ConfigHome() / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) return Home() / value.substr(value.size() > 5 ? 6 : 5);
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return Home() / fallback;
}

}  // namespace

fs::path LocalAppData() {
  return BaseFolder("XDG_DATA_HOME", Home() / ".local" / "share");
}

fs::path Documents() {
  return UserDir("XDG_DOCUMENTS_DIR", "Documents");
}
fs::path Pictures() {
  return UserDir("XDG_PICTURES_DIR", "Pictures");
}

fs::path SystemRoot() {
  std::string v = Env("TAVRO_SYSTEM_ROOT");
  return v.empty() ? LocalAppData() / "system" : fs::path(v);
}

fs::path WorkFolder() {
  return LocalAppData() / "TavroScope5";
}

}  // namespace tavro::folders
