// The 120-film calibration log (120-film models only), the information file written at
// command 2 and read by the stored-calibration check, and command 2 itself. Every file
// is opened, written and closed per write; one that cannot be opened is skipped.
#include "driverfiles.h"

#include <cstdarg>
#include <cstdio>
#include <system_error>

#include "cusbinterface.h"
#include "driverglobals.h"
#include "folders.h"

using tavro::models::Is120Film;

namespace {

constexpr uint16_t kModelSampleRanger = 'V';
constexpr const char *kProgramFolder = "TavroScope5";
constexpr const char *kSampleRangerFolder = "SampleRanger";
constexpr int kInfoWords = 5;
constexpr uint32_t kScanCountLimit = 500;
constexpr float kLinkTimeUnits = 1000.0f;  // the link time is stored in microseconds

bool FormatInto(char *buffer, size_t size, const char *format, va_list ap) {
  const int n = std::vsnprintf(buffer, size, format, ap);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

}  // namespace

bool FormatPath260(char (&buffer)[260], const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const bool ok = FormatInto(buffer, sizeof buffer, format, ap);
  va_end(ap);
  return ok;
}

bool FormatPath30(char (&buffer)[30], const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const bool ok = FormatInto(buffer, sizeof buffer, format, ap);
  va_end(ap);
  return ok;
}

std::filesystem::path InfoFilePath() {
  return tavro::folders::LocalAppData() / kInfoFileName;
}

std::filesystem::path CalibrationLogPath(uint16_t modelCode) {
  return tavro::folders::LocalAppData() /
         (modelCode == kModelSampleRanger ? kSampleRangerFolder : kProgramFolder) / kCalibrationLogName;
}

std::filesystem::path CalibrationCachePath(uint16_t modelCode, bool dark) {
  if (!Is120Film(modelCode) || modelCode == kModelSampleRanger) return {};
  return tavro::folders::LocalAppData() / (dark ? kDarkCacheName : kWhiteCacheName);
}

void CScannerDevice::WriteLog(const char *text, int restart) {
  if (!Is120Film(ModelCode())) return;
  m_120CalLogPath = CalibrationLogPath(ModelCode());
  if (!m_p120CalLog) {
    std::error_code ec;
    std::filesystem::create_directories(m_120CalLogPath.parent_path(), ec);
    m_p120CalLog = std::fopen(m_120CalLogPath.c_str(), restart ? "w+" : "a+");
    if (!m_p120CalLog) return;
  }
  std::fputs(text, m_p120CalLog);
  std::fclose(m_p120CalLog);
  m_p120CalLog = nullptr;
}

void CScannerDevice::WriteInfoFile() {
  // Only a file read in this load is rewritten, so a load that never calibrated or
  // checked leaves the last one as it was.
  if (zk58::cacheCapable != 1 || zk58::infoFileLoaded != 1) return;
  std::FILE *f = std::fopen(InfoFilePath().c_str(), "w+b");
  if (!f) return;
  const uint32_t t = static_cast<uint32_t>(m_CalScale * kLinkTimeUnits);
  const uint32_t words[kInfoWords] = {zk58::scansSinceCalibration, t & 0xFFFF, t >> 16, m_CalWord & 0xFFFF,
                                      m_CalWord >> 16};
  std::fwrite(words, sizeof words[0], kInfoWords, f);
  std::fclose(f);
}

void CScannerDevice::ReadInfoFile() {
  if (zk58::cacheCapable != 1) return;
  uint32_t words[kInfoWords] = {};
  if (std::FILE *f = std::fopen(InfoFilePath().c_str(), "rb")) {
    // A short file leaves the missing words 0.
    const size_t read = std::fread(words, sizeof words[0], kInfoWords, f);
    (void)read;
    std::fclose(f);
  }
  zk58::scansSinceCalibration = words[0] >= 1 && words[0] <= kScanCountLimit ? words[0] : 1;
  const uint32_t t = (words[2] & 0xFFFF) << 16 | (words[1] & 0xFFFF);
  if (t != 0) m_CalScale = static_cast<float>(t) / kLinkTimeUnits;
  const uint32_t bytes = words[4] << 16 | (words[3] & 0xFFFF);
  if (bytes != 0) m_CalWord = bytes;
  zk58::infoFileLoaded = 1;
}

int CScannerDevice::OnFreeLibrary() {
  WriteInfoFile();
  // The main program unloads the library next: the transport and its USB connection end.
  m_Aspiemu.reset();
  return 1;
}
