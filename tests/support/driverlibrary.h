// A driver library loaded the way the main program loads it: dlopen of the file, the one
// entry bound by name. Each object holds its own reference; when the last one goes the
// library is unloaded, so a new object starts from the library's state after loading.
#pragma once

#include <string>
#include <vector>

#include "scannerio.h"

class DriverLibrary {
 public:
  explicit DriverLibrary(const std::string &path);
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary &) = delete;
  DriverLibrary &operator=(const DriverLibrary &) = delete;

  // A staged driver: plugins/lib<name>.so of the stage folder.
  static std::string StagedPath(const std::string &name);

  // True when the file loaded and exports ScannerDeviceIO; Error() says why not.
  bool Loaded() const { return m_Io != nullptr; }
  const std::string &Error() const { return m_Error; }
  ScannerDeviceIOFunc Entry() const { return m_Io; }
  int Io(int command, void *data) const { return m_Io(command, data); }
  // Any other symbol of the library, or null.
  void *Symbol(const char *name) const;

 private:
  void *m_Handle = nullptr;
  ScannerDeviceIOFunc m_Io = nullptr;
  std::string m_Error;
};

// The names a shared object exports (defined dynamic symbols), in the order nm lists them.
std::vector<std::string> DefinedDynamicSymbols(const std::string &path);
