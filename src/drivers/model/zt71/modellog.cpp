// The ZT71 model log: command 47 opens it afresh in the folder it names (or turns logging
// off), the line writer every procedure of the library logs through, and the scan
// parameter dump of the scan routines. The file command 47 opened stays open for the
// writers; a writer that finds it closed opens it for appending and closes it again.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "scannerdevice.h"
#include "scsirequest.h"
#include "zt71.h"

namespace {

constexpr uint16_t kNewDramModelCode = 3;
constexpr uint8_t kNewDramBit = 0x20;

using scsi::U16;

}  // namespace

const char *ModelLogFileName(uint16_t modelCode) {
  switch (modelCode) {
    case zt71::kModel43: return "ZX20_LOG.TXT";
    case zt71::kModel47: return "ZN52_LOG.TXT";
    case zt71::kModel85: return "ZT82_LOG.TXT";
    case zt71::kModel89: return "ZNQ_LOG.TXT";
    default: return "ZT71_LOG.TXT";
  }
}

int CScannerDevice::SetLogFolder(const char *folder) {
  if (!SetLogPath(folder)) return 1;
  m_pLogFile = std::fopen(m_LogPath.c_str(), "w+");
  // A log that cannot be opened is not written; nothing fails.
  if (!m_pLogFile) return 1;
  std::fputs(m_bHasHwId ? "With HW ID , doesn't do dark calibration .\n"
                        : "Without HW ID , will do dark calibration .\n",
             m_pLogFile);
  uint8_t stored[2] = {0, 0};
  GetStoredModelCode(stored);
  const uint16_t id = U16(stored);
  const uint8_t dram = m_InquiryData[scsi::kInqModeBits] & kNewDramBit;
  if (id == kNewDramModelCode && dram) {
    std::fputs("It's a new DRAM device.\n", m_pLogFile);
  } else {
    std::fprintf(m_pLogFile, "HW ID\t  = %d\t,\t%d\n", id, dram);
    std::fputs("It's not a new DRAM device.\n", m_pLogFile);
  }
  std::fflush(m_pLogFile);
  return 1;
}

void CScannerDevice::WriteModelLog(const char *fmt, ...) {
  if (!m_bLogEnabled || m_LogPath.empty()) return;
  const bool wasOpen = m_pLogFile != nullptr;
  if (!wasOpen) m_pLogFile = std::fopen(m_LogPath.c_str(), "a+");
  if (!m_pLogFile) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(m_pLogFile, fmt, ap);
  va_end(ap);
  if (wasOpen) {
    std::fflush(m_pLogFile);
  } else {
    std::fclose(m_pLogFile);
    m_pLogFile = nullptr;
  }
}

void CScannerDevice::DumpScanParameters(const uint8_t *params) {
  if (!m_bLogEnabled) return;
  ScanBlock b{};
  std::memcpy(reinterpret_cast<uint8_t *>(&b) + kScanParamsOffset, params, kScanParamsSize);
  WriteModelLog("=====UI ScanImage Parameter==============================\n");
  WriteModelLog("                     DPI = %d\n", b.dpi);
  WriteModelLog("                    Left = %f inch %5d pixel\n", double(b.left), m_FrameLeft);
  WriteModelLog("                   Right = %f inch %5d pixel\n", double(b.right), m_FrameRight);
  WriteModelLog("                     Top = %f inch %5d pixel\n", double(b.top), m_FrameTop);
  WriteModelLog("                  Bottom = %f inch %5d pixel\n", double(b.bottom), m_FrameBottom);
  WriteModelLog("           ScanColorMode = %d\n", b.colorMode);
  WriteModelLog("          ColorBalance R = %d\n", b.colorBalance[0]);
  WriteModelLog("          ColorBalance G = %d\n", b.colorBalance[1]);
  WriteModelLog("          ColorBalance B = %d\n", b.colorBalance[2]);
  WriteModelLog("             Highlight R = %d\n", b.highlight[0]);
  WriteModelLog("             Highlight G = %d\n", b.highlight[1]);
  WriteModelLog("             Highlight B = %d\n", b.highlight[2]);
  WriteModelLog("                Shadow R = %d\n", b.shadow[0]);
  WriteModelLog("                Shadow G = %d\n", b.shadow[1]);
  WriteModelLog("                Shadow B = %d\n", b.shadow[2]);
  WriteModelLog("           Image Quality = %d\n", b.imageQuality);
  WriteModelLog("               Film Type = %d\n", b.filmType);
  WriteModelLog("              Media Type = %02x\n", b.mediaType);
  WriteModelLog("       CalibrationEnable = %d\n", b.calibrationEnable);
  WriteModelLog("               Threshold = %d\n", b.threshold);
}
