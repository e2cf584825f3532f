// What the setup programs need of the system's driver set-up: the fixed system folders
// they name, copying an OEM driver information file into the driver store, and running
// the plug-and-play utility. Everything acts inside the system root of the folders layer
// (tavro::folders::SystemRoot(), which stands for the system drive), so the programs
// run and are tested without touching anything outside it:
//   <root>/Windows/inf                                  driver information files
//   <root>/Windows/System32/DriverStore/FileRepository  the driver store
//   <root>/Windows/System32/pnputil                     the plug-and-play utility
//   <root>/Program Files (x86), <root>/Program Files    the two program roots
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro::setupapi {

std::filesystem::path WindowsFolder();
std::filesystem::path InfFolder();
std::filesystem::path DriverStore();
std::filesystem::path PnpUtilProgram();
std::filesystem::path ProgramFilesX86();
std::filesystem::path ProgramFiles();

// True when path, with every link resolved, lies inside the system root. The setup
// programs delete and write only such paths.
bool InsideSystemRoot(const std::filesystem::path &path);

// Media types and copy styles of the driver store copy.
constexpr uint32_t SPOST_NONE = 0;
constexpr uint32_t SPOST_PATH = 1;
constexpr uint32_t SP_COPY_NEWER = 0x0004;  // keep a stored copy that is not older

enum class InfCopy {
  Copied,    // the file is now in the store
  NotNewer,  // SP_COPY_NEWER kept the stored copy, which is the same age or newer
  Failed,    // missing or unreadable source, or the store could not be written
};

// Copies the driver information file source into the driver store, as
// <store>/<lower-case stem>/<file name>. The age of a file is its DriverVer entry
// (date, then version) in the [Version] section, or its modification time when either
// file has none. The media type only says where the source came from.
InfCopy CopyOemInf(const std::filesystem::path &source, uint32_t mediaType, uint32_t copyStyle);

// The stored copy of a driver information file named fileName (empty when none).
std::filesystem::path StoredInf(const std::string &fileName);

// The DriverVer of a driver information file as a comparable key: {yyyymmdd, w, x, y, z};
// empty when the file has no readable DriverVer.
std::vector<uint32_t> DriverVersion(const std::filesystem::path &inf);

// Runs the plug-and-play utility with args (without the program name) and waits for it.
// Returns its exit code, or -1 when it could not be run.
int RunPnpUtil(const std::vector<std::string> &args);

}  // namespace tavro::setupapi
