// The HX driver's logs and factory test mode: the model log, one text file per scanner
// model whose folder command 47 chooses (the data folder otherwise), the four-channel
// table writer of the shading dump, and the detection of the maker's factory tools in
// the current folder.
#include <filesystem>
#include <system_error>

#include "hxchipif.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace {

// Holds two file names per model: command47 serves SetLogFolder, and writer the fallback path of
// WriteModelLog.
struct LogName {
  uint16_t model;
  const char *command47;
  const char *writer;
};
// By model code; any other code takes the first row's names.
constexpr LogName kLogNames[] = {
    {93, "HXZMQA.TXT", "/HXZMQA.TXT"},    {94, "HXZMQE.TXT", "/HXZMQE.TXT"},
    {95, "HXZT93.TXT", "/HXZT93.TXT"},    {97, "/HX66.TXT", "/HX66.TXT"},
    {98, "/HXZM41V.TXT", "/HXZM41V.TXT"}, {99, "/HXZT93.TXT", "/HXZT93.TXT"},
};
constexpr uint16_t kFilm66Model = 97;

// A folder and one of the names above, joined by the path library: the name's leading
// separator, and one at the folder's end, name the same file.
std::filesystem::path Join(const std::filesystem::path &folder, const char *name) {
  while (*name == '/') ++name;
  // With its leading slash kept, a name would count as absolute and replace the folder: /data
  // joined with /HX66.TXT would give /HX66.TXT.
  return folder / name;
}

bool InCurrentFolder(const char *name) {
  // The error_code overloads keep a missing file or an unreadable folder from throwing; either one
  // answers false.
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  return !ec && std::filesystem::is_regular_file(folder / name, ec);
}

constexpr const char *kSection =
    "// ********************************** Cali ********************************** //\n";
constexpr const char *kDminBegin =
    "// ********************************** Dmin ********************************** //\n";
constexpr const char *kDminEnd =
    "// ************************************************************************** //\n";

void PrintTriple(std::FILE *f, const char *label, const int *v) {
  std::fprintf(f, "%s R G B =\t%d\t%d\t%d\n", label, v[0], v[1], v[2]);
}

}  // namespace

uint16_t ScannerDriver::InquiryModelCode() const {
  // The low byte comes first: 0x5E and 0x00 give 94. The inquiry data must be filled before a log
  // is named, since the name depends on this code.
  return static_cast<uint16_t>(m_InquiryData[116] | m_InquiryData[117] << 8);
}

const char *ScannerDriver::ModelLogName(bool writer) const {
  const uint16_t model = InquiryModelCode();
  // A code without a row, such as 96, falls through to the names of model 93.
  for (const LogName &n : kLogNames)
    if (n.model == model) return writer ? n.writer : n.command47;
  return writer ? kLogNames[0].writer : kLogNames[0].command47;
}

// Chooses the log folder and starts the file anew. Null only drops the choice, so the next
// WriteModelLog goes to the data folder; until then AppendModelLog keeps writing to the old path.
int ScannerDriver::SetLogFolder(const char *folder) {
  if (!folder) {
    m_bLogReady = 0;
    return 1;
  }
  m_bLogReady = 1;
  m_strLogFolder = folder;
  // Set only while WriteModelLog has the file open, whose path is then left alone. The name
  // follows the model code at this moment, and opening with "w" empties an earlier file.
  if (!m_pLogFile) {
    m_szLogPath = Join(m_strLogFolder, ModelLogName(false));
    if (std::FILE *f = std::fopen(m_szLogPath.c_str(), "w")) {
      std::fputs("TavroScope5 SDK Version : 2.0\n", f);
      std::fclose(f);
    }
  }
  return 1;
}

void ScannerDriver::WriteModelLog() {
  // Without a folder from command 47 the path is built in the data folder, and the flag makes
  // later calls reuse it.
  if (!m_bLogReady) {
    m_szLogPath = Join(std::filesystem::path(std::u16string(g_wszDataFolder)), ModelLogName(true));
    m_bLogReady = 1;
  }
  // Appends, so each call adds a block to the same file; if it cannot be opened, the dump is
  // skipped.
  m_pLogFile = std::fopen(m_szLogPath.c_str(), "a+");
  if (!m_pLogFile) return;
  std::FILE *f = m_pLogFile;
  const HXCommand &cmd = DriverCommand();
  // Taken once, so that the opening and closing Dmin lines come in pairs.
  const bool dmin = cmd.dminSection != 0;
  if (dmin) {
    std::fputs("\n", f);
    std::fputs(kDminBegin, f);
  }
  std::fprintf(f, "IR Max Exposure = %d\n", m_iIRMaxExposure[0]);
  std::fprintf(f, "ColorBalanceR = %d\n", cmd.m_iBalance[0]);
  std::fprintf(f, "ColorBalanceG = %d\n", cmd.m_iBalance[1]);
  std::fprintf(f, "ColorBalanceB = %d\n", cmd.m_iBalance[2]);
  std::fprintf(f, "Final PPS = %d\n", AsicState.finalPps);
  std::fprintf(f, "Dummy Lines = %d\n", AsicState.dummyLines);
  std::fprintf(f, "LPERIOD = %d\n", static_cast<int>(AsicState.linePeriod));
  std::fprintf(f, "Last Step Table Value = %d\n", AsicState.lastStepValue);
  std::fprintf(f, "Scan Exp Lperiod = %f\n", m_ScanInfo.fScanExpLperiod);
  for (int i = 0; i < 3; ++i) std::fprintf(f, "ScanExp_%d = %f\n", i, m_ScanInfo.fScanExp[i]);
  std::fprintf(f, "ScanExp_Dummy = %f\n", m_ScanInfo.fScanExpDummy);
  for (int i = 0; i < 3; ++i) std::fprintf(f, "ScanGain[%d] = %d\n", i, AsicState.scanGain[i]);
  std::fprintf(f, "DC OffsetR = %d\n", m_ScanInfo.iOffset[0]);
  std::fprintf(f, "DC OffsetG = %d\n", m_ScanInfo.iOffset[1]);
  std::fprintf(f, "DC OffsetB = %d\n", m_ScanInfo.iOffset[2]);
  std::fprintf(f, "Machine Edge = %d\n", g_FwFunction.m_iMachineEdge);
  if (InquiryModelCode() == kFilm66Model)
    std::fprintf(f, "Film135 Machine Edge = %d\n", g_FwFunction.m_iFilm135MachineEdge);
  std::fprintf(f, "ScanXPos = %d\n", m_ScanInfo.iScanXPos);
  std::fprintf(f, "ScanBeginLine = %d\n", m_ScanInfo.iScanBeginLine);
  std::fprintf(f, "Motor Gap = %d\n", m_ScanInfo.iMotorGap);
  std::fprintf(f, "Calibration Position : %d\n", m_ScanInfo.iCalibrationPosition);
  std::fputs(kSection, f);
  PrintTriple(f, "m_iCalibExpo", m_ScanInfo.m_iCalibExpo);
  PrintTriple(f, "m_iCalibGain", m_ScanInfo.m_iCalibGain);
  PrintTriple(f, "m_iCalibDCOffset", m_ScanInfo.m_iCalibDCOffset);
  PrintTriple(f, "m_iCalibExpoIR", m_ScanInfo.m_iCalibExpoIR);
  PrintTriple(f, "m_iCalibGainIR", m_ScanInfo.m_iCalibGainIR);
  PrintTriple(f, "m_iCalibDCOffsetIR", m_ScanInfo.m_iCalibDCOffsetIR);
  std::fputs("\n", f);
  std::fprintf(f, "Slide Focus Step = %d\n", g_wSlideFocusPos);
  std::fprintf(f, "Strip Focus Step = %d\n", g_wStripFocusPos);
  std::fprintf(f, "m_wScanImageWidth   = %d\n", m_wScanImageWidth);
  std::fprintf(f, "m_wScanImageHeight  = %d\n", m_wScanImageHeight);
  if (dmin) std::fputs(kDminEnd, f);
  std::fclose(f);
  // SetLogFolder takes a non-null pointer for an open log, so it must be cleared after the close.
  m_pLogFile = nullptr;
}

void ScannerDriver::DumpChannelTable(std::FILE *file, unsigned short count, const unsigned short *values) {
  static constexpr const char *kLabels[4] = {"R[%05d],    ", "G[%05d],    ", "B[%05d],    ", "I[%05d],    "};
  // The values lie interleaved, four per index, so count * 4 are read: index 2 takes entries 8 to
  // 11. The file must be open already and is left open for the caller.
  for (unsigned i = 0; i < count; ++i) {
    for (int c = 0; c < 4; ++c) {
      std::fprintf(file, kLabels[c], i);
      std::fprintf(file, "%04d,    ", *values++);
    }
    std::fputs("\n", file);
  }
}

// The flags are raised here but not cleared. The second tool is looked for only during an open;
// its flag makes GetScannerStatus report a holder as present and in place.
void ScannerDriver::DetectFactoryTools(bool inOpen) {
  if (InCurrentFolder("pavlek.exe")) g_bFactoryTestTool = 1;
  if (inOpen && InCurrentFolder("Norvane.exe")) g_bAlignmentTool = 1;
}

// Writes to the path last set by SetLogFolder or WriteModelLog, so one of them must come first. If
// the file cannot be opened the text is dropped silently, and the caller supplies the newline.
void ScannerDriver::AppendModelLog(const char *text) {
  if (std::FILE *f = std::fopen(m_szLogPath.c_str(), "a+")) {
    std::fputs(text, f);
    std::fclose(f);
  }
}
