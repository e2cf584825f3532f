// ZM41QK's handlers whose scanner work is not built yet: each one fails (0) and the
// caller then reads the error word through command 18. The entries are grouped by the
// routine group that will own them; each group's file takes its entries when it is
// built.
#include <cstdarg>
#include <cstdio>

#include "scannerdevice.h"
#include "zm41qk.h"

// Calibration data and shading tables (calibrationdata.cpp).
int CScannerDevice::ReadCalibrationInfo(void *, int) {
  return 0;
}

// Calibration step, bad-pixel log and shading read (calibrationstep.cpp).
int CScannerDevice::ReadShadingData(void *) {
  return 0;
}

// Model log and settings dumps (modellog.cpp). Until command 47 is built the log is never
// on, so a line written to it is dropped.
int CScannerDevice::SetLogFolder(const char *) {
  return 0;
}
void CScannerDevice::WriteModelLog(const char *fmt, ...) {
  if (!m_bLogEnabled || m_LogPath.empty()) return;
  std::FILE *f = std::fopen(m_LogPath.c_str(), "a");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(f, fmt, ap);
  va_end(ap);
  std::fclose(f);
}

// Scan command and its pass engines (scan.cpp).
int CScannerDevice::Scan(ScanBlock *) {
  return 0;
}

// Auto focus, auto exposure, auto alignment and D-min alignment (autoadjust.cpp).
int CScannerDevice::AutoFocus(const uint8_t *) {
  return 0;
}
int CScannerDevice::AutoExposure(uint16_t *) {
  return 0;
}
int CScannerDevice::AutoAlign() {
  return 0;
}
int CScannerDevice::DminAlignment(uint16_t *) {
  return 0;
}
