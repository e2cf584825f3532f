// The ZT71 scanner object's open, inquiry and status, over the shared core's variant steps
// (scannerdevice.h): the library's transport table, what its open adds (the firmware
// version, the descriptor kind), the inquiry block with the per-model resolution lists
// and model values, and the status command's flags from the 12-byte status. The find of
// commands 3 and 4 is the ZM41QK one (sharedcommands.cpp).
#include <cstring>
#include <initializer_list>
#include <optional>

#include "clock.h"
#include "scannerdevice.h"
#include "scsirequest.h"
#include "srbrequest.h"
#include "usbtransport.h"
#include "varianttransport.h"
#include "zm41qk.h"
#include "zt71.h"

// The library's transport, as the shared core reaches it.
const TransportHooks kTransport = VariantTransport<zt71::CUSBInterface, zt71::m_Aspiemu>::Hooks();

namespace zt71 {

namespace {

constexpr uint8_t kModeBytesMask = 0x06;
constexpr int kInqHardwareVariant = 53;
constexpr uint8_t kHardwareVariant = 8;
constexpr int kInqFirmwareLetter = 144;
constexpr uint16_t kTopResolution = 10000;
constexpr uint16_t kOptical5000 = 5000;
constexpr uint16_t kOptical3600 = 3600;
constexpr uint32_t kGainStart5000 = 40;
constexpr uint32_t kGainStart47 = 25;

// The status flags of command 21 that report the film state.
constexpr uint32_t kFlagFilmLoaded = kStatusReady;
constexpr uint32_t kFlagFilmState2 = kStatusState;

// The per-model values of an inquiry block whose length byte is 173 (data: its inquiry
// bytes behind the length byte).
void ApplyModelTable(CScannerDevice &s, uint8_t *data) {
  DeviceState &st = State();
  const uint16_t code = scsi::U16(data + scsi::kInqModelCode);
  if (Is5000DpiModel(code)) {
    s.m_OpticalDpi = kOptical5000;
    st.orientation = 0;
    st.gainStartIndex = kGainStart5000;
    if (scsi::U16(data + scsi::kInqMaxResolution) == kTopResolution)
      scsi::PutResolutionList(data, {250, 500, 1000, 2500, 5000, 7500, 10000});
    else
      scsi::PutResolutionList(data, {250, 500, 1000, 2500, 5000});
    const uint8_t mode = data[scsi::kInqModeBits] & kModeBytesMask;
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

}  // namespace

}  // namespace zt71

using zt71::State;

// ---------------------------------------------------------------------------------------
// Open (command 5).

int CScannerDevice::OpenScanner(ScannerDescriptor *desc) {
  zt71::DeviceState &st = State();
  const std::optional<int> opened = OpenVariantDevice(desc);
  if (!opened) return 0;
  const int result = *opened;
  if (result == 1) {
    // Vendor, product and revision.
    st.descriptorKind = desc->noDevice;
    st.firmwareVersion = TakeDescriptorText(desc);
  }
  st.caption = kVariantCaption;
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
  block->inquiryFlags = InquiryFlagsByte(data[zt71::kInqFirmwareLetter] == 'F');
  return 1;
}

// ---------------------------------------------------------------------------------------
// Status (command 21).

int CScannerDevice::GetScannerStatus(ScannerStatusBlock *block) {
  block->status = 0;
  uint8_t status[zt71::kStatusLength] = {};
  // Without a transport the error word is 0: the poll reads once more.
  constexpr bool kEndsWithoutTransport = false;
  if (!PollStatusRecord(status, zt71::kStatusLength, kEndsWithoutTransport)) return 0;
  const uint8_t holder = status[zt71::kStatusHolder];
  const uint16_t film = scsi::U16(status + zt71::kStatusFilmState);
  const uint32_t asked = block->request;
  uint32_t found = 0;
  if (asked & zt71::kFlagFilmLoaded) {
    if (film == 1) found |= zt71::kFlagFilmLoaded;
    if (film == 2) found |= zt71::kFlagFilmState2;
  }
  if ((asked & kStatusHolderPresent) && (holder & 3) == 1) found |= kStatusHolderPresent;
  if ((asked & kStatusHolderInPlace) && (holder & 0x04)) found |= kStatusHolderInPlace;
  if (asked & kStatusAnswered) found |= kStatusAnswered;
  if ((asked & kStatusLastFrame) && (holder & zt71::kHolderEndBit)) found |= kStatusLastFrame;
  block->status = found;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Back to a freshly loaded library (for the tests).

void zt71::ResetState() {
  State() = DeviceState{};
}
