// The private home folders of the tests (see privatehome.h).
#include "privatehome.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <system_error>

namespace tavro::test {

namespace {

std::string Get(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

void Restore(const char *name, const std::string &value) {
  if (value.empty())
    unsetenv(name);
  else
    setenv(name, value.c_str(), 1);
}

// The process's own home, made before main runs and removed when the program ends.
const PrivateHome g_processHome("process");

// GoogleTest's TempDir() and the temp folder (TMPDIR), which tests write their scratch
// folders into, lie in that home too: two runs of one test at once (the plain and the address
// build, two clones of the tree) then never share a folder, and whatever a test leaves there
// (a parent of a parameterised case's folder, a child's files) goes with the home.
const bool g_processTemp = [] {
  const std::filesystem::path dir = g_processHome.Root() / "tmp";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  setenv("TEST_TMPDIR", dir.c_str(), 1);
  setenv("TMPDIR", dir.c_str(), 1);
  return true;
}();

}  // namespace

PrivateHome::PrivateHome(const std::string &tag)
    : m_savedHome(Get("HOME")), m_savedData(Get("XDG_DATA_HOME")), m_savedConfig(Get("XDG_CONFIG_HOME")) {
  static std::atomic<int> counter{0};
  std::error_code ec;
  m_root = std::filesystem::temp_directory_path(ec) /
           ("tavro_home_" + std::to_string(::getpid()) + "_" + tag + "_" + std::to_string(counter++));
  std::filesystem::remove_all(m_root, ec);
  std::filesystem::create_directories(m_root / "data", ec);
  std::filesystem::create_directories(m_root / "config", ec);
  setenv("HOME", m_root.c_str(), 1);
  setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
}

PrivateHome::~PrivateHome() {
  Restore("HOME", m_savedHome);
  Restore("XDG_DATA_HOME", m_savedData);
  Restore("XDG_CONFIG_HOME", m_savedConfig);
  std::error_code ec;
  std::filesystem::remove_all(m_root, ec);
}

}  // namespace tavro::test
