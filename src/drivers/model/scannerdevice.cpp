// The scanner object's construction and the handlers that every older-line library
// answers the same way from the scanner object alone.
#include "scannerdevice.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "clock.h"
#include "lineutil.h"
#include "scsirequest.h"

CScannerDevice::CScannerDevice() {
  DeleteTransport();
}

CScannerDevice::~CScannerDevice() {
  // The library is being unloaded: the USB connection goes with it, while the layers it
  // uses are still there. The buffers the object owns release themselves; a log that a
  // write left open is closed.
  DeleteTransport();
  if (m_pLogFile) std::fclose(m_pLogFile);
  m_pLogFile = nullptr;
  if (m_p120CalLog) std::fclose(m_p120CalLog);
  m_p120CalLog = nullptr;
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

void CScannerDevice::HostBegin(int kind) {
  if (kind < 1 || kind > 3 || m_HostKindActive[kind]) return;
  if (!m_HostBegin) return;
  m_HostBegin(kind);
  m_HostKindActive[kind] = 1;
  if (kind == kHostKindTransfer) m_HostLastPercent = -1;
}

void CScannerDevice::HostEnd(int kind) {
  if (kind < 1 || kind > 3 || !m_HostKindActive[kind]) return;
  if (!m_HostEnd) return;
  m_HostEnd(kind);
  m_HostKindActive[kind] = 0;
}

bool CScannerDevice::CancelRequested() {
  if (!m_CancelPoll) return false;
  ScanLineInfo poll{};
  poll.lines = 0;
  m_CancelPoll(&poll);
  return poll.cancel == 1;
}

void CScannerDevice::HostProgress(int kind, int value, int detail) {
  if (kind < 1 || kind > 3 || !m_HostKindActive[kind] || !m_HostProgress) return;
  if (kind == kHostKindTransfer) {
    if (value == m_HostLastPercent) return;
    m_HostLastPercent = value;
  }
  m_HostProgress(kind, value, detail);
}

uint32_t MultiSampleCount(uint8_t samples) {
  if (samples <= 1) return 1;
  if (samples <= 3) return 2;
  if (samples <= 7) return 4;
  if (samples <= 15) return 8;
  return 16;
}

int CScannerDevice::GetScanExposure(uint16_t *balance) {
  std::memcpy(balance, m_Balance, sizeof m_Balance);
  return 1;
}

int CScannerDevice::SetWorkFolder() {
  return 1;
}

int CScannerDevice::SetFactoryParams(const uint16_t *values) {
  std::memcpy(m_ExposureSet, values, sizeof m_ExposureSet);
  return 1;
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
// The variant libraries' inquiry.

bool CScannerDevice::TakeOpenInquiry(void (*get)(InquiryBlock *block), uint32_t retryMs) {
  InquiryBlock block;
  std::memset(&block, 0, sizeof block);
  block.length = kInquiryBlockLength;
  get(&block);
  const uint8_t *data = reinterpret_cast<const uint8_t *>(&block) + offsetof(InquiryBlock, deviceType);
  if (scsi::HasMakerSignature(data)) {
    std::memcpy(m_InquiryData, data, kInquiryDataSize);
    return true;
  }
  tavro::clock::SleepMs(retryMs);
  std::memset(m_InquiryData, 0, sizeof m_InquiryData);
  if (InquiryScanner(m_InquiryData) == 1) return true;
  std::memset(m_InquiryData, 0, sizeof m_InquiryData);
  return false;
}

std::optional<int> CScannerDevice::OpenVariantDevice(ScannerDescriptor *desc) {
  constexpr int kKindUsb = 0;
  constexpr int kKindNone = 1;
  constexpr uint32_t kInquiryRetryMs = 300;
  DeleteTransport();
  m_StoredErrorWord = 0;
  const int kind = desc->noDevice;
  if (kind > kKindNone) return std::nullopt;
  if (kind != kKindUsb) return 0;
  // A failed open leaves no transport; command 18 still tells why it failed.
  const auto failed = [this] {
    StoreErrorWord(kTransport.errorWord());
    DeleteTransport();
    return 0;
  };
  if (kTransport.open(desc) != 1) return failed();
  m_HostAdapter = desc->hostAdapter;
  m_Target = desc->deviceIndex;
  if (!TakeOpenInquiry(kTransport.cachedInquiry, kInquiryRetryMs)) return failed();
  return 1;
}

void CScannerDevice::StoreErrorWord(LastErrorCode word) {
  m_StoredErrorWord = word;
  m_TransportWordAtStore = kTransport.errorWord ? kTransport.errorWord() : 0;
}

LastErrorCode CScannerDevice::VariantErrorWord() {
  const LastErrorCode transport = kTransport.errorWord();
  if (m_StoredErrorWord != 0 && (!kTransport.present() || transport == m_TransportWordAtStore))
    return m_StoredErrorWord;
  return transport;
}

bool CScannerDevice::PollStatusRecord(uint8_t *status, uint32_t length, bool endsWithoutTransport) {
  constexpr uint32_t kStatusRetryMs = 3000;
  bool oneMore = true;
  const uint32_t start = tavro::clock::TickCount();
  while (ReadStatusRecord(status, length) != 1) {
    tavro::clock::SleepMs(kStatusRetryMs);
    if (endsWithoutTransport && !kTransport.present()) return false;
    const LastErrorCode word = kTransport.errorWord();
    if (word == scsi::kErrorTransportFailure) return false;
    if (word == scsi::kErrorBecomingReady) {
      // The scanner is becoming ready: it is asked again within the status command's bound,
      // then the command fails with that word and the poller asks again after its pause.
      // Asked for as long as it says so, a scanner that stays becoming ready would hold
      // every other command of the library, the program's start and close with them.
      if (tavro::clock::TickCount() - start > scsi::kStatusBecomingReadyLongestMs) {
        WriteModelLog("GetScannerStatus : scanner still becoming ready after %u s, giving up .\n",
                      scsi::kStatusBecomingReadyLongestMs / 1000);
        return false;
      }
      oneMore = true;
    } else if ((word == 0 || kTransport.failedWithoutSense()) && oneMore) {
      // No sense data came with the failure: one more read.
      oneMore = false;
    } else {
      return false;
    }
  }
  return true;
}

uint8_t CScannerDevice::InquiryFlagsByte(bool firmwareLetter) {
  constexpr uint8_t kInquiryFlagsLetter = 29;
  constexpr uint8_t kInquiryFlagsPlain = 27;
  return firmwareLetter ? kInquiryFlagsLetter : kInquiryFlagsPlain;
}

bool CScannerDevice::ReadInquiryData(uint8_t *data) {
  if (scsi::HasMakerSignature(m_InquiryData)) {
    std::memcpy(data, m_InquiryData, kInquiryDataSize);
    return true;
  }
  if (VendorRead(scsi::kInquiry, 0, data, kInquiryDataSize) != 1) return false;
  std::memcpy(data + scsi::kInqRevision, data + scsi::kInqFirmware, 4);
  return true;
}

float CScannerDevice::TakeDescriptorText(ScannerDescriptor *desc) const {
  constexpr int kInqVendor = 8;
  constexpr size_t kDescriptorTextBytes = 28;
  std::memcpy(desc, m_InquiryData + kInqVendor, kDescriptorTextBytes);
  const char *r = desc->revision;
  return static_cast<float>((r[0] - '0') + (r[2] - '0') / 10.0 + (r[3] - '0') / 100.0 + 0.001);
}

bool CScannerDevice::HasNewDram() {
  constexpr uint16_t kNewDramModelCode = 3;
  constexpr uint8_t kModeBitNewDram = 0x20;
  uint8_t stored[2] = {0, 0};
  return GetStoredModelCode(stored) == 1 && (stored[0] | stored[1] << 8) == kNewDramModelCode &&
         (m_InquiryData[scsi::kInqModeBits] & kModeBitNewDram);
}

bool CScannerDevice::SetLogPath(const char *folder) {
  if (!folder || !*folder) {
    m_bLogEnabled = 0;
    return false;
  }
  m_bLogEnabled = 1;
  m_strLogFolder = std::filesystem::u8path(folder);
  if (m_pLogFile) return false;
  m_LogPath = m_strLogFolder / ModelLogFileName(ModelCode());
  return true;
}
