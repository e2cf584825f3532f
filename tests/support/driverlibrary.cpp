/*
 * Loads a shared library, binds its ScannerDeviceIO entry, and lists a library's exported names by
 * running nm. The constructor reports failure only through a null m_Io and the text in m_Error, so
 * callers check Loaded() before Io(), which calls the pointer unchecked.
 */
#include "driverlibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <memory>

DriverLibrary::DriverLibrary(const std::string &path) {
  m_Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_Handle) {
    const char *why = dlerror();
    m_Error = why ? why : "dlopen failed";
    return;
  }
  m_Io = reinterpret_cast<ScannerDeviceIOFunc>(dlsym(m_Handle, "ScannerDeviceIO"));
  // The handle stays open here: Symbol() still works although Loaded() is false, and the
  // destructor closes it.
  if (!m_Io) m_Error = path + " does not export ScannerDeviceIO";
}

DriverLibrary::~DriverLibrary() {
  if (m_Handle) dlclose(m_Handle);
}

std::string DriverLibrary::StagedPath(const std::string &name) {
  return (std::string(TAVRO_STAGE_DIR) + "/plugins/lib") + name + ".so";
}

void *DriverLibrary::Symbol(const char *name) const {
  return m_Handle ? dlsym(m_Handle, name) : nullptr;
}

std::vector<std::string> DefinedDynamicSymbols(const std::string &path) {
  std::vector<std::string> names;
  const std::string command = "nm -D --defined-only '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The name is the last field of an nm line, after the address and type letter.
    const size_t space = s.rfind(' ');
    names.push_back(space == std::string::npos ? s : s.substr(space + 1));
  }
  return names;
}
