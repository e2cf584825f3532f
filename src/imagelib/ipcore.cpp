// The image library's binding to the main program's core.
#include "ipcore.h"

#include <cerrno>

#include <filesystem>

#include "folders.h"
#include "ipexport.h"

namespace {
// These variables back the pointers of a fresh IPCoreServices, so library code can read through
// them before the core binds its own.
int g_CurrentExposure[3] = {0, 0, 0};
std::atomic<uint8_t> g_StepCancel{0};
uint8_t g_FrameSettingTable[256] = {};
int g_UnboundImageWidth = 0;
int g_UnboundImageBits = 8;
}  // namespace

IPCoreServices::IPCoreServices()
    : currentExposure(g_CurrentExposure),
      stepCancel(&g_StepCancel),
      frameSettingTable(g_FrameSettingTable),
      imageWidth(&g_UnboundImageWidth),
      imageBits(&g_UnboundImageBits),
      exportDng(DngWriterUnbound) {}

std::string IPLogFolder() {
  // Joining with an empty name appends the separator, so callers can add a file name directly.
  std::filesystem::path folder =
      IPCore().logFolder.empty() ? tavro::folders::WorkFolder() : std::filesystem::path(IPCore().logFolder);
  return (folder / "").string();
}

IPCoreServices &IPCore() {
  // Built on the first call, with the constructor's default bindings in place before anyone sees
  // the record.
  static IPCoreServices services;
  return services;
}

namespace {
std::atomic<uint64_t> g_WriteFailures{0};
std::atomic<int> g_LastWriteError{0};
}  // namespace

void IPNoteWriteFailure() {
  // The error is stored before the count rises, so a caller that sees a new failure also finds its
  // cause. Nothing may change errno between the failed call and this line.
  IPNoteWriteError(errno);
  ++g_WriteFailures;
}

void IPNoteWriteError(int error) {
  g_LastWriteError = error;
}

int IPLastWriteError() {
  return g_LastWriteError.load();
}

uint64_t IPWriteFailures() {
  return g_WriteFailures.load();
}

void IPWriteLog(int level, const char *source, int line, const char *text) {
  const IPCoreServices &core = IPCore();
  // Null texts become empty strings; without a bound log the line is dropped.
  if (core.writeLog) core.writeLog(level, source ? source : "", line, text ? text : "");
}

void IPNoteDamagedParameter(const char *path, const char *logText) {
  IPWriteLog(1, __FILE__, __LINE__, logText);
  const IPCoreServices &core = IPCore();
  if (core.damagedParameterFile) core.damagedParameterFile(path ? path : "");
}
