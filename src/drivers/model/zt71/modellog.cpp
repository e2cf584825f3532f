// The ZT71 model log: the line writer every procedure of the library logs through. The
// log is on once command 47 has named its folder.
#include <cstdarg>
#include <cstdio>

#include "scannerdevice.h"

void CScannerDevice::WriteModelLog(const char *fmt, ...) {
  if (!m_bLogEnabled || m_LogPath.empty()) return;
  m_pLogFile = std::fopen(m_LogPath.c_str(), "a");
  if (!m_pLogFile) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(m_pLogFile, fmt, ap);
  va_end(ap);
  std::fclose(m_pLogFile);
  m_pLogFile = nullptr;
}
