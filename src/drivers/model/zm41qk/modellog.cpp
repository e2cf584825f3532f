// The ZM41QK model log (see modellog.h).
#include "modellog.h"

#include <cstdarg>
#include <cstring>

#include "scansetup.h"
#include "zm41qk.h"
#include "scsirequest.h"

namespace {

constexpr char kBanner[] = "TavroScope X5 SDK Version : 2.0\n";
constexpr uint16_t kNewDramId = 3;
constexpr uint8_t kNewDramBit = 0x20;
constexpr int kInqFirmware = 96;
constexpr int kInqModeBits = 100;
constexpr int kInqOptical = 36;
constexpr uint8_t kPositiveFilmCode = 16;
constexpr uint8_t kFilmStrip = 1;

using scsi::U16;

// Opens the log for a record unless it is open already; false when it cannot be written.
bool OpenLog(CScannerDevice &s, const char *mode) {
  // An open log is used as it stands and mode has no effect, which lets several records share one
  // opening. This relies on m_pLogFile being null whenever the log is closed.
  if (s.m_pLogFile) return true;
  if (!s.m_bLogEnabled || s.m_LogPath.empty()) return false;
  s.m_pLogFile = std::fopen(s.m_LogPath.c_str(), mode);
  return s.m_pLogFile != nullptr;
}

void CloseLog(CScannerDevice &s) {
  if (s.m_pLogFile) std::fclose(s.m_pLogFile);
  s.m_pLogFile = nullptr;
}

void Print(CScannerDevice &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Does not check the file, so OpenLog must have returned true first. The format attribute on the
// declaration lets the compiler check the arguments against the format.
void Print(CScannerDevice &s, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(s.m_pLogFile, fmt, ap);
  va_end(ap);
}

}  // namespace

const char *ModelLogFileName(uint16_t modelCode) {
  switch (modelCode) {
    case zm41qk::kModel44: return "ZM52QK_LOG.TXT";
    case zm41qk::kModel49: return "ZM41QK_LOG.TXT";
    case zm41qk::kModel72: return "ZMQA_LOG.TXT";
    default: return "ZMQAt_LOG.TXT";
  }
}

// Starts an empty log holding only the banner. The command returns 1 even when the path or the
// file fails, so a missing log does not stop the host. The file is closed again at once and
// m_pLogFile is not touched; later records reopen it through OpenLog.
int CScannerDevice::SetLogFolder(const char *folder) {
  if (!SetLogPath(folder)) return 1;
  std::FILE *f = std::fopen(m_LogPath.c_str(), "w+");
  if (!f) return 1;
  std::fputs(kBanner, f);
  std::fclose(f);
  return 1;
}

void CScannerDevice::WriteModelLog(const char *fmt, ...) {
  // A record written while a dump holds the log open goes into that file and leaves it open, so
  // the dump can carry on printing. Only a log opened here is closed here.
  const bool wasOpen = m_pLogFile != nullptr;
  if (!OpenLog(*this, "a+")) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(m_pLogFile, fmt, ap);
  va_end(ap);
  if (!wasOpen) CloseLog(*this);
}

namespace zm41qk {

// Gives an empty path when logging is off, so a caller has to allow for a file that cannot be
// opened.
std::filesystem::path LogFolderFile(const CScannerDevice &s, const char *name) {
  if (!s.m_bLogEnabled || s.m_LogPath.empty()) return {};
  return s.m_strLogFolder / name;
}

void DumpScanSettings(CScannerDevice &s, const ScanBlock &block) {
  DeviceState &st = State();
  // Tested here as well as in OpenLog, because OpenLog accepts a file that is already open without
  // looking at these settings. Returning here also leaves dumpCounter unchanged.
  if (!s.m_bLogEnabled || s.m_LogPath.empty()) return;
  // The first dump opens with "w", which empties the file, and writes the device header. Later
  // dumps, or a first one that finds the log already open, append without a header.
  if (st.dumpCounter == 1 && !s.m_pLogFile) {
    if (!OpenLog(s, "w")) return;
    Print(s, "Model Code\t  = %d\n", s.ModelCode());
    Print(s, "SDK Version       = 2,0,0,0\n");
    const uint8_t *rev = s.m_InquiryData + kInqFirmware;
    Print(s, "F/W Version\t  = %c%c%c%c\n", rev[0], rev[1], rev[2], rev[3]);
    // Starts at zero so that a read that stores nothing is logged as id 0.
    uint8_t id[2] = {0, 0};
    s.GetStoredModelCode(id);  // the hardware id
    const uint16_t hwId = U16(id);
    // Keeps the bit in its place, so the log shows 0 or 32 rather than 0 or 1. A device with id 2
    // and the bit set prints 2 and 32 and is logged as not new, since both the id and the bit are
    // needed.
    const uint8_t dramBit = s.m_InquiryData[kInqModeBits] & kNewDramBit;
    if (hwId == kNewDramId && dramBit) {
      Print(s, "It's a new DRAM device.\n");
    } else {
      Print(s, "HW ID\t  = %d\t,\t%d\n", hwId, dramBit);
      Print(s, "It's not a new DRAM device.\n");
    }
    if (!st.singleResolution) Print(s, st.sensorFlag ? "CCD Type = 558\n" : "CCD Type = 570\n");
  } else if (!OpenLog(s, "a+")) {
    return;
  }
  Print(s, "    \n");
  Print(s, "    \n");
  Print(s, "************************************** %d *************************************\n",
        st.dumpCounter);
  // Advanced only after the log was opened, so a dump that could not be written uses up no number
  // and the header stays due.
  ++st.dumpCounter;
  Print(s, "DPI\t\t  = %d\n", block.dpi);
  // The limit itself counts as positive: code 16 logs positive film, 17 negative.
  Print(s, block.mediaType > kPositiveFilmCode ? "Film Type\t  = Negative Film\n"
                                               : "Film Type\t  = Postive Film\n");
  Print(s, block.filmType == kFilmStrip ? "FilmMedia\t  = Film Strip\n" : "FilmMedia\t  = Film Mount\n");
  Print(s, "ImageQuality\t  = %d\n", block.imageQuality);
  Print(s, "ScanColorMode\t  = %d\n", block.colorMode);
  Print(s, "ColorBalance\tR = %3d\t \tG = %3d\t \tB = %3d\n", block.colorBalance[0], block.colorBalance[1],
        block.colorBalance[2]);
  Print(s, "Highlight\tR = %3d\t \tG = %3d\t \tB = %3d\n", block.highlight[0], block.highlight[1],
        block.highlight[2]);
  Print(s, "Shadow\t\tR = %3d\t \tG = %3d\t \tB = %3d\n", block.shadow[0], block.shadow[1], block.shadow[2]);
  // The pixel figures are at the optical resolution from the inquiry data, not at block.dpi. With
  // 4000 there, an edge at 1.5 inch prints 6000 pixels whatever the scan resolution; the cast
  // drops any fraction.
  const float optical = U16(s.m_InquiryData + kInqOptical);
  Print(s, "Left = %f inch %5d pixel\n", block.left, static_cast<int>(block.left * optical));
  Print(s, "Right = %f inch %5d pixel\n", block.right, static_cast<int>(block.right * optical));
  Print(s, "Top = %f inch %5d pixel\n", block.top, static_cast<int>(block.top * optical));
  Print(s, "Bottom = %f inch %5d pixel\n", block.bottom, static_cast<int>(block.bottom * optical));
  Print(s, "CalibrationEnable = %d\n", block.calibrationEnable);
  CloseLog(s);
}

// Kind 1 logs the firmware's calibration values, read from b at the kFw offsets; any other kind
// takes b as a ScanParameterBlock and logs the scan's values. Kind 1 leaves the log open so the
// scan section follows in the same opening, and that second call closes it. Until then other
// records go into the same open file.
void DumpStrategyBlocks(CScannerDevice &s, int kind, const uint8_t *b) {
  const DeviceState &st = State();
  if (!OpenLog(s, "a+")) return;
  if (kind == 1) {
    Print(s, "******************************* F/W Calibration Status ***************************\n");
    Print(s, "FW_ADC\t\tR = %2d\t \tG = %2d\t \tB = %2d\t \tIR = %2d\n", b[kFwAdc], b[kFwAdc + 1],
          b[kFwAdc + 2], b[kFwIrAdc]);
    Print(s, "FW_DDC\t\tR = %2d\t \tG = %2d\t \tB = %2d\t \tIR = %2d\n", b[kFwDdc], b[kFwDdc + 1],
          b[kFwDdc + 2], b[kFwIrDdc]);
    Print(s, "FW_DC Mean\tR = %2d\t \tG = %2d\t \tB = %2d\t \tIR = %2d\n", U16(b + kFwDcMean),
          U16(b + kFwDcMean + 2), U16(b + kFwDcMean + 4), U16(b + kFwIrDcMean));
    Print(s, "FW_Gain\t\tR = %2d\t \tG = %2d\t \tB = %2d\t \tIR = %2d\n", b[kFwGain], b[kFwGain + 1],
          b[kFwGain + 2], b[kFwIrGain]);
    Print(s, "FW_IT\t\tR = %d\tG = %d\tB = %d\tIR = %d\n", U16(b + kFwIntegration),
          U16(b + kFwIntegration + 2), U16(b + kFwIntegration + 4), U16(b + kFwIrIntegration));
    Print(s, "FW_Min IT\t  = %2d\n", U16(b + kFwMinTime));
    Print(s, "FW_Lamp Setting\t  = %2d\n", b[kFwLamp]);
    return;  // open for kind 2
  }
  ScanParameterBlock p;
  // Copied rather than cast, so b needs no particular alignment, but it must hold at least sizeof
  // p bytes.
  std::memcpy(&p, b, sizeof p);
  Print(s, "************************************* Scan ***************************************\n");
  Print(s, "ADC\t\tR = %2d\t \tG = %2d\t \tB = %2d\t \tIR = %2d\n", p.adc[0], p.adc[1], p.adc[2], p.irAdc);
  Print(s, "DDC\t\tR = %2d\t \tG = %2d\t \tB = %2d\t \tIR = %2d\n", p.ddc[0], p.ddc[1], p.ddc[2], p.irDdc);
  Print(s, "Gain\t\tR = %2d\t \tG = %2d\t \tB = %2d\t \tIR = %2d\n", p.gain[0], p.gain[1], p.gain[2],
        p.irGain);
  Print(s, "IT\t\tR = %d\tG = %d\tB = %d\tIR = %d\n", p.itLow[0], p.itLow[1], p.itLow[2], p.irIt);
  Print(s, "Expo Rate\tR = %f\tG = %f\tB = %f\n", st.expoRate[0], st.expoRate[1], st.expoRate[2]);
  Print(s, "Const \t\tR = %f\tG = %f\tB = %f\n", st.constant[0], st.constant[1], st.constant[2]);
  Print(s, "Insert State\t  = %2d\n", p.insertCount);
  Print(s, "Lamp Setting\t  = %2d\n", p.lamp);
  Print(s, "Focus Step\t  = %2d\n", s.m_FocusPosition);
  CloseLog(s);
}

// Appends the image size, the last transport error and the infrared setting, then closes the log,
// including one that an earlier dump left open.
void DumpScanResult(CScannerDevice &s) {
  const DeviceState &st = State();
  if (!OpenLog(s, "a+")) return;
  Print(s, "m_wScanImageWidth   = %d\n", st.scanImageWidth);
  Print(s, "m_wScanImageHeight  = %d\n", st.scanImageHeight);
  Print(s, "************************************* Other **************************************\n");
  Print(s, "Last Error Code   = 0x%x\n", TransportErrorWord());
  Print(s, s.m_bIRPass == 1 ? "Enable DICE\n" : "Disable DICE\n");
  CloseLog(s);
}

// Each of the four arrays must hold at least pixels entries, ir included, as all are read for
// every row. A null file is accepted and writes nothing, so a caller can pass on a failed open.
// The file stays open and remains the caller's to close.
void DumpShadingTable(std::FILE *file, uint32_t pixels, const uint16_t *r, const uint16_t *g,
                      const uint16_t *b, const uint16_t *ir) {
  if (!file) return;
  for (uint32_t i = 0; i < pixels; ++i) {
    std::fprintf(file, "R[%05d]    %04d    G[%05d]    %04d    B[%05d]    %04d    I[%05d]    %04d    \n", i,
                 r[i], i, g[i], i, b[i], i, ir[i]);
  }
}

}  // namespace zm41qk
