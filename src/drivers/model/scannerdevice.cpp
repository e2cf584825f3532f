// The scanner object's construction and the handlers that answer without the scanner.
// Handlers that need the transport fail (0) until the transport object exists; those
// whose scanner work is not part of this library yet fail the same way.
#include "scannerdevice.h"

#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "cusbinterface.h"
#include "lineutil.h"

std::unique_ptr<CUSBInterface> m_Aspiemu;

using tavro::models::Is120Film;
using tavro::models::kReferenceServed;

CScannerDevice::CScannerDevice() {
  m_Aspiemu.reset();
}

CScannerDevice::~CScannerDevice() {
  // The library is being unloaded: the USB connection goes with it, while the layers it
  // uses are still there.
  m_Aspiemu.reset();
}

uint16_t CScannerDevice::ModelCode() const {
  uint16_t code;
  std::memcpy(&code, m_InquiryData + 116, 2);
  return code;
}

// ---------------------------------------------------------------------------------------
// Handlers that answer from the scanner object alone.

int CScannerDevice::OnLoadLibrary() {
  return 1;
}

int CScannerDevice::OnFreeLibrary() {
  // The main program unloads the library next: the transport and its USB connection end.
  m_Aspiemu.reset();
  return 1;
}

int CScannerDevice::GetDriverVersion(DriverVersionRequest *req) {
  if (req->which == kVersionFirmware) {
    std::memcpy(req->text, m_InquiryData + 96, 4);
  } else if (req->which == kVersionDriver) {
    std::memcpy(req->text, "2.00", 4);
  } else {
    return 0;
  }
  req->terminator = 0;
  return 1;
}

int CScannerDevice::FilmEject() {
  return 0;
}
int CScannerDevice::FilmMoveFrame() {
  return 0;
}
int CScannerDevice::FilmMoveStep() {
  return 0;
}
int CScannerDevice::FilmMoveCheck() {
  return 0;
}
int CScannerDevice::GetFrameCount() {
  return 0;
}

int CScannerDevice::GetFilmIndex(int32_t *index) {
  *index = 1;
  return 0;
}

int CScannerDevice::AutoFocus() {
  return 1;
}

int CScannerDevice::GetFocusPosition(int32_t *pos) {
  *pos = 1;
  return 1;
}

int CScannerDevice::SetFocusPosition(int32_t) {
  return 1;
}

int CScannerDevice::ScanLegacy(const uint8_t *params) {
  ScanBlock block{};
  std::memcpy(reinterpret_cast<uint8_t *>(&block) + kScanParamsOffset, params, kScanParamsSize);
  return Scan(&block);
}

int CScannerDevice::SetHostData(const HostCallbackBlock *block) {
  m_HostBegin = block->begin;
  m_HostEnd = block->end;
  m_HostProgress = block->progress;
  return 1;
}

int CScannerDevice::AutoAlign() {
  return 1;
}

int CScannerDevice::SetMultiSample(uint8_t samples) {
  if (samples <= 1)
    m_MultiSample = 1;
  else if (samples <= 3)
    m_MultiSample = 2;
  else if (samples <= 7)
    m_MultiSample = 4;
  else if (samples <= 15)
    m_MultiSample = 8;
  else
    m_MultiSample = 16;
  return 1;
}

int CScannerDevice::DminAlignment(uint16_t *balance) {
  balance[0] = balance[1] = balance[2] = 100;
  return 1;
}

int CScannerDevice::GetScanExposure(uint16_t *balance) {
  std::memcpy(balance, m_Balance, sizeof m_Balance);
  return 1;
}

int CScannerDevice::GetFunctionInfo(FunctionInfoBlock *block) {
  uint8_t flags[18];
  BuildFunctionFlags(ModelCode(), m_InquiryData, m_bHolderOption, flags);
  const unsigned length = block->length;
  if (length > 1) std::memset(block->flags, 0, length - 1 < 18 ? length - 1 : 18);
  const unsigned count = length >= kFunctionInfoLength ? 18 : (length > 0 ? length - 1 : 0);
  std::memcpy(block->flags, flags, count);
  return 1;
}

int CScannerDevice::SetMultiExposure() {
  m_bMultiExposure = 1;
  return 1;
}

int CScannerDevice::SetWorkFolder() {
  return 1;
}

uint32_t CScannerDevice::GetHardwareFlag() {
  return m_bHasHwId;
}

int CScannerDevice::SetFactoryParams(const uint16_t *values) {
  std::memcpy(m_ExposureSet, values, sizeof m_ExposureSet);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Model log.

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

int CScannerDevice::SetLogFolder(const char *folder) {
  if (!folder) {
    m_bLogEnabled = 0;
    return 1;
  }
  m_bLogEnabled = 1;
  m_strLogFolder = std::filesystem::u8path(folder);
  if (m_pLogFile) return 1;
  m_LogPath = m_strLogFolder / ModelLogFileName(ModelCode());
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
  WriteModelLog("%s", FormatScanParameters(params, m_ScanDpi).c_str());
}

// ---------------------------------------------------------------------------------------
// Resampling above the optical resolution.

void CScannerDevice::BuildResampleTable(uint32_t dpi, uint32_t width) {
  ::BuildResampleTable(m_ResampleTable, m_OpticalDpi, dpi, width, m_bResample != 0);
}

void CScannerDevice::ResampleLines(uint32_t dpi, int colorMode, uint32_t width, uint32_t lines,
                                   const uint8_t *input, uint8_t *output, const uint8_t **inputEnd) {
  // A table built for another scan geometry is rebuilt first.
  if (m_ResampleTable.inWidth != width) BuildResampleTable(dpi, width);
  ::ResampleLines(m_ResampleTable, colorMode, lines, input, output, inputEnd);
}

// ---------------------------------------------------------------------------------------
// Model codes and capability flags.

void BuildModelCodeList(char *buffer, unsigned length, uint16_t attachedCode) {
  if (!buffer) return;
  std::memset(buffer, 0, length);
  if (length == 0) return;
  char list[sizeof kReferenceServed];
  std::memcpy(list, kReferenceServed, sizeof list);
  const unsigned listSize = sizeof list;
  const unsigned searched = length < listSize ? length : listSize;
  bool found = false;
  for (unsigned i = 0; i < searched; ++i) {
    if (static_cast<uint8_t>(list[i]) == attachedCode && attachedCode != 0) found = true;
  }
  if (!found && attachedCode != 0 && length >= 2) {
    const unsigned at = searched >= 2 ? searched - 2 : 0;
    list[at] = static_cast<char>(attachedCode);
    list[at + 1] = 0;
  }
  for (unsigned i = 0; i < searched; ++i) {
    buffer[i] = list[i];
    if (list[i] == 0) break;
  }
}

void BuildFunctionFlags(uint16_t modelCode, const uint8_t *inquiry, uint32_t holderOption,
                        uint8_t flags[18]) {
  auto among = [modelCode](std::initializer_list<int> codes) {
    for (int c : codes) {
      if (c == modelCode) return true;
    }
    return false;
  };
  std::memset(flags, 0, 18);
  const bool irModel = among({48, 60, 61, 64, 66, 67, 70, 71, 82, 83, 84, 86, 90});
  const uint8_t feature = (inquiry[44] & 0x10) && modelCode != 77 ? 1 : 0;
  flags[0] = among({60, 61, 64, 66, 67, 70, 71, 84, 86, 90}) ? 16 : 1;
  flags[3] = 1;
  flags[5] = feature;
  flags[7] = 1;
  flags[11] = feature;
  flags[14] = (inquiry[50] & 0x04) && irModel ? 1 : 0;
  flags[16] = holderOption ? 1 : 0;
  flags[17] = irModel ? 1 : 0;
}
