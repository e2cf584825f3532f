// The ZT71 scanner object's find, open, inquiry and status: finding the scanner through a
// transport per try, opening it (the inquiry cache, the firmware version, the new-DRAM
// flag), the inquiry block with the per-model resolution lists and model values, the
// 12-byte status and the status command with its retries.
#include <cstring>
#include <initializer_list>

#include "clock.h"
#include "scannerdevice.h"
#include "scsirequest.h"
#include "srbrequest.h"
#include "usbtransport.h"
#include "zm41qk.h"
#include "zt71.h"

namespace zt71 {

namespace {

constexpr int kKindUsb = 0;
constexpr int kKindNone = 1;
constexpr uint32_t kInquiryRetryMs = 300;
constexpr uint32_t kStatusLeadMs = 100;
constexpr uint32_t kStatusRetryMs = 3000;
constexpr uint8_t kModeBytesMask = 0x06;
constexpr int kInqMaxResolution = 36;
constexpr int kInqHardwareVariant = 53;
constexpr uint8_t kHardwareVariant = 8;
constexpr int kInqModeByte = 100;
constexpr int kInqModelCode = 116;
constexpr int kInqFirmwareLetter = 144;
constexpr uint16_t kTopResolution = 10000;
constexpr uint8_t kInquiryFlagsLetter = 29;
constexpr uint8_t kInquiryFlagsPlain = 27;
constexpr uint16_t kOptical5000 = 5000;
constexpr uint16_t kOptical3600 = 3600;
constexpr uint32_t kGainStart5000 = 40;
constexpr uint32_t kGainStart47 = 25;
constexpr const char *kCaption = "TavroScope";

// Status flags of command 21.
constexpr uint32_t kFlagFilmLoaded = 0x01;
constexpr uint32_t kFlagHolder = 0x02;
constexpr uint32_t kFlagHolderBit2 = 0x04;
constexpr uint32_t kFlagAlways = 0x08;
constexpr uint32_t kFlagEnd = 0x10;
constexpr uint32_t kFlagFilmState2 = 0x20;

uint16_t U16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The per-model values of an inquiry block whose length byte is 173 (data: its inquiry
// bytes behind the length byte).
void ApplyModelTable(CScannerDevice &s, uint8_t *data) {
  DeviceState &st = State();
  const uint16_t code = U16(data + kInqModelCode);
  if (Is5000DpiModel(code)) {
    s.m_OpticalDpi = kOptical5000;
    st.orientation = 0;
    st.gainStartIndex = kGainStart5000;
    if (U16(data + kInqMaxResolution) == kTopResolution)
      scsi::PutResolutionList(data, {250, 500, 1000, 2500, 5000, 7500, 10000});
    else
      scsi::PutResolutionList(data, {250, 500, 1000, 2500, 5000});
    const uint8_t mode = data[kInqModeByte] & kModeBytesMask;
    st.modeByte = mode == 6 || mode == 2 ? mode : 0;
    if (data[kInqHardwareVariant] == kHardwareVariant && code == kModel58) {
      s.m_bHasHwId = 1;
      st.modeByte = 0;
    }
  } else if (code == kModel60) {
    s.m_OpticalDpi = kOptical5000;
    scsi::PutResolutionList(data, {320, 400, 800, 1600, 3200, 6400});
  } else if (code == kModel47) {
    s.m_OpticalDpi = kOptical3600;
    st.orientation = 1;
    st.gainStartIndex = kGainStart47;
    scsi::PutResolutionList(data, {300, 600, 900, 1200, 1800, 2400, 3600});
  } else {
    scsi::PutResolutionList(data, {300, 600, 900, 1200, 1800, 2400, 3600});
  }
}

int TryUsbKind(int index, ScannerDescriptor *desc) {
  return std::make_unique<CUSBInterface>()->OpenScannerByIndex(index, desc);
}

}  // namespace

DeviceState &State() {
  static DeviceState state;
  return state;
}

void ResetState() {
  State() = DeviceState{};
}

int GetScannerStatus12(CScannerDevice &s, uint8_t status[kStatusLength]) {
  tavro::clock::SleepMs(kStatusLeadMs);
  return s.VendorRead(scsi::kStatusRecord, 0, status, kStatusLength);
}

LastErrorCode TransportErrorWord() {
  return m_Aspiemu ? m_Aspiemu->GetLastErrorCode() : 0;
}

}  // namespace zt71

using zt71::State;

// The core's hooks to the library's transport.
int SendToTransport(SrbRequest *request) {
  return zt71::m_Aspiemu ? zt71::m_Aspiemu->ExecuteSRB(request) : 0;
}

void DeleteTransport() {
  zt71::m_Aspiemu.reset();
}

// ---------------------------------------------------------------------------------------
// Find (commands 3 and 4): a transport per try, none left behind.

int CScannerDevice::FindFirstScanner(ScannerDescriptor *desc) {
  return zm41qk::FindScanner(*this, desc, &State().interfaceKind, zt71::TryUsbKind, true);
}

int CScannerDevice::FindNextScanner(ScannerDescriptor *desc) {
  return zm41qk::FindScanner(*this, desc, &State().interfaceKind, zt71::TryUsbKind, false);
}

// ---------------------------------------------------------------------------------------
// Open (command 5).

int CScannerDevice::OpenScanner(ScannerDescriptor *desc) {
  zt71::DeviceState &st = State();
  DeleteTransport();
  const int kind = desc->noDevice;
  if (kind > zt71::kKindNone) return 0;
  int result = 0;
  if (kind == zt71::kKindUsb) {
    zt71::m_Aspiemu = std::make_unique<zt71::CUSBInterface>();
    result = zt71::m_Aspiemu->OpenDevice(desc);
    if (result != 1) DeleteTransport();
  }
  if (result == 1) {
    m_HostAdapter = desc->hostAdapter;
    m_Target = desc->deviceIndex;
    if (!TakeOpenInquiry([](InquiryBlock *b) { zt71::m_Aspiemu->GetInquiryData(b); }, zt71::kInquiryRetryMs))
      result = 0;
  }
  if (result == 1) {
    // Vendor, product and revision.
    st.descriptorKind = desc->noDevice;
    st.firmwareVersion = TakeDescriptorText(desc);
  }
  st.caption = zt71::kCaption;
  if (result == 1 && HasNewDram()) st.newDram = 1;
  return result;
}

// ---------------------------------------------------------------------------------------
// Inquiry (command 22).

int CScannerDevice::GetInquiryData(InquiryBlock *block) {
  uint8_t *data = reinterpret_cast<uint8_t *>(block) + offsetof(InquiryBlock, deviceType);
  if (!ReadInquiryData(data)) return 0;  // the sense stays for command 18
  if (m_bLogEnabled && !m_LogPath.empty()) {
    const bool opened = m_pLogFile == nullptr;
    if (opened) m_pLogFile = std::fopen(m_LogPath.c_str(), "a+");
    if (m_pLogFile) {
      std::fprintf(m_pLogFile, "Firmware Version : %c%c%c%c\n", data[scsi::kInqRevision],
                   data[scsi::kInqRevision + 1], data[scsi::kInqRevision + 2], data[scsi::kInqRevision + 3]);
      std::fclose(m_pLogFile);
      m_pLogFile = nullptr;
    }
  }
  if (block->length == kInquiryBlockLength) zt71::ApplyModelTable(*this, data);
  block->inquiryFlags =
      data[zt71::kInqFirmwareLetter] == 'F' ? zt71::kInquiryFlagsLetter : zt71::kInquiryFlagsPlain;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Status (command 21).

int CScannerDevice::GetScannerStatus(ScannerStatusBlock *block) {
  block->status = 0;
  uint8_t status[zt71::kStatusLength] = {};
  bool oneMore = true;
  while (zt71::GetScannerStatus12(*this, status) != 1) {
    tavro::clock::SleepMs(zt71::kStatusRetryMs);
    const LastErrorCode word = zt71::TransportErrorWord();
    if (word == scsi::kErrorTransportFailure) return 0;
    if (word == scsi::kErrorBecomingReady) {
      // The scanner is becoming ready: it is asked again for as long as it says so.
      oneMore = true;
    } else if (word == 0 && oneMore) {
      oneMore = false;
    } else {
      return 0;
    }
  }
  const uint8_t holder = status[zt71::kStatusHolder];
  const uint16_t film = zt71::U16(status + zt71::kStatusFilmState);
  const uint32_t asked = block->request;
  uint32_t found = 0;
  if (asked & zt71::kFlagFilmLoaded) {
    if (film == 1) found |= zt71::kFlagFilmLoaded;
    if (film == 2) found |= zt71::kFlagFilmState2;
  }
  if ((asked & zt71::kFlagHolder) && (holder & 3) == 1) found |= zt71::kFlagHolder;
  if ((asked & zt71::kFlagHolderBit2) && (holder & 0x04)) found |= zt71::kFlagHolderBit2;
  if (asked & zt71::kFlagAlways) found |= zt71::kFlagAlways;
  if ((asked & zt71::kFlagEnd) && (holder & zt71::kHolderEndBit)) found |= zt71::kFlagEnd;
  block->status = found;
  return 1;
}
