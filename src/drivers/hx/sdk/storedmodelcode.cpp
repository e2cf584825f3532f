// The scanner driver object's stored model code, one byte of the device's parameter
// memory, and its detection of the program that hosts the library: the device interface
// writes the HX code into a blank device only when the main program is present.
#include <filesystem>
#include <system_error>

#include "hxchipif.h"
#include "scannerdriver.h"

namespace {

constexpr int kModelCodeAddress = 5;
constexpr int kParameterMemory = 1;

// The main program as it is staged here, and under its names on the original platform.
constexpr const char *kMainProgramFiles[] = {"TavroScope", "TavroScope.exe", "TavroScope_d.exe"};
constexpr const char *kFactoryTestToolFile = "pavlek.exe";

bool InCurrentFolder(const char *name) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  return !ec && std::filesystem::is_regular_file(folder / name, ec);
}

}  // namespace

int ScannerDriver::ReadModelCode(uint8_t *code) {
  return DriverCommand().ReadDeviceMemory(code, kModelCodeAddress, 1, kParameterMemory) ? 1 : 0;
}

int ScannerDriver::WriteModelCode(int code) {
  const uint8_t value = static_cast<uint8_t>(code);
  if (!DriverCommand().WriteDeviceMemory(&value, kModelCodeAddress, 1, kParameterMemory)) return 0;
  uint8_t back = 0;
  if (!DriverCommand().ReadDeviceMemory(&back, kModelCodeAddress, 1, kParameterMemory)) return 0;
  return back == value ? 1 : 0;
}

int ScannerDriver::GetStoredModelCode(uint8_t *code) {
  return ReadModelCode(code);
}

int ScannerDriver::SetStoredModelCode(int code) {
  return WriteModelCode(code);
}

int ScannerDriver::DetectHost() {
  g_bMainProgramFound = 0;
  for (const char *name : kMainProgramFiles)
    if (InCurrentFolder(name)) g_bMainProgramFound = 1;
  if (InCurrentFolder(kFactoryTestToolFile)) g_bFactoryTestTool = 1;
  return 1;
}
