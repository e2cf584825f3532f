// The model log of the reference driver: command 47 turns it on in a folder or off, and
// the procedures append lines and the scan parameter dump to it.
#include <cstdarg>
#include <cstdio>

#include "lineutil.h"
#include "scannerdevice.h"

using tavro::models::Is120Film;

// Codes with no case of their own fall to the default, where Is120Film picks between two shared
// names, so the result is never null and can be joined to a folder path directly.
const char *ModelLogFileName(uint16_t modelCode) {
  switch (modelCode) {
    case 46: return "ZM52V_LOG.TXT";
    case 48: return "ZM41V_LOG.TXT";
    case 54: return "ZN38_LOG.TXT";
    case 65: return "ZM38_LOG.TXT";
    case 70: return "ZMQ_LOG.TXT";
    case 71: return "ZMQE_LOG.TXT";
    case 82: return "LabScan_LOG.TXT";
    case 83: return "PartScan_LOG.TXT";
    default: return Is120Film(modelCode) ? "120_LOG.TXT" : "ZJ_LOG.TXT";
  }
}

// The result is 1 on every path, even when the file cannot be opened. A null folder keeps
// m_LogPath, and the cleared flag is what stops WriteModelLog.
int CScannerDevice::SetLogFolder(const char *folder) {
  if (!folder) {
    m_bLogEnabled = 0;
    return 1;
  }
  m_bLogEnabled = 1;
  m_strLogFolder = std::filesystem::u8path(folder);
  if (m_pLogFile) return 1;
  m_LogPath = m_strLogFolder / ModelLogFileName(ModelCode());
  // Mode "w+" empties a log that already exists under this path, while WriteModelLog appends.
  m_pLogFile = std::fopen(m_LogPath.c_str(), "w+");
  if (!m_pLogFile) return 1;
  std::fputs(m_bHasHwId ? "With HW ID , doesn't do dark calibration .\n"
                        : "Without HW ID , will do dark calibration .\n",
             m_pLogFile);
  if (Is120Film(ModelCode())) {
    std::fputs(m_StatusByte17 == 3 ? "24Mz clock .\n" : "36Mz clock .\n", m_pLogFile);
  }
  std::fclose(m_pLogFile);
  m_pLogFile = nullptr;
  return 1;
}

void CScannerDevice::WriteModelLog(const char *fmt, ...) {
  if (!m_bLogEnabled || m_LogPath.empty()) return;
  // Opening and closing around each call flushes the text to the file at once, and m_pLogFile is
  // null again between calls.
  m_pLogFile = std::fopen(m_LogPath.c_str(), "a");
  if (!m_pLogFile) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(m_pLogFile, fmt, ap);
  va_end(ap);
  std::fclose(m_pLogFile);
  m_pLogFile = nullptr;
}

void CScannerDevice::DumpScanParameters(const uint8_t *params) {
  if (!m_bLogEnabled) return;
  // The dump goes in as an argument, so a percent sign in it is not read as a format.
  WriteModelLog("%s", FormatScanParameters(params, m_ScanDpi).c_str());
}
