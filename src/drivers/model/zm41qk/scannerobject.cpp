// The ZM41QK scanner object's open, inquiry and status, over the shared core's variant
// steps (scannerdevice.h): the library's transport table, what its open adds (the
// firmware version, the model flags, the factory tool), the inquiry block with the
// per-model resolution lists, and the status command's flags from the 13-byte status.
// The find of commands 3 and 4 is shared with ZT71 (sharedcommands.cpp).
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "clock.h"
#include "scannerdevice.h"
#include "scsirequest.h"
#include "srbrequest.h"
#include "usbinterface.h"
#include "varianttransport.h"
#include "scanengine.h"
#include "zm41qk.h"

// The library's transport, as the shared core reaches it.
const TransportHooks kTransport = VariantTransport<zm41qk::CUSBInterface, zm41qk::m_Aspiemu>::Hooks();

namespace zm41qk {

namespace {

constexpr uint8_t kModeBitInquiry = 0x02;
constexpr const char *kFactoryTool = "pavlek.exe";

struct ModelRow {
  uint16_t code;
  std::initializer_list<uint16_t> resolutions;
};
const ModelRow kModelRows[] = {
    {kModel44, {300, 600, 900, 1200, 1800, 2400, 3600}},
    {kModel49, {300, 600, 900, 1200, 1800, 2400, 3600, 4800, 6000, 7200}},
    {58, {250, 500, 1000, 2500, 5000}},
    {60, {320, 400, 800, 1600, 3200}},
    {kModel72, {250, 500, 1000, 2500, 5000, 7500, 10000}},
    {kModel91, {250, 500, 1000, 2500, 5000, 7500, 10000}},
};
const std::initializer_list<uint16_t> kOtherResolutions = {300, 600, 900, 1200, 1800, 2400, 3600};

// The per-model settings of an inquiry block whose length byte is 173: maximum
// resolution, flags and the resolution list at inquiry byte 132.
void ApplyModelTable(uint8_t *data) {
  DeviceState &st = State();
  const uint16_t code = scsi::U16(data + scsi::kInqModelCode);
  const uint16_t inquiryMax = scsi::U16(data + scsi::kInqMaxResolution);
  std::initializer_list<uint16_t> list = kOtherResolutions;
  for (const ModelRow &row : kModelRows)
    if (row.code == code) list = row.resolutions;
  if (code == kModel44 || code == 58 || code == 60) {
    st.maxResolution = inquiryMax;
  } else if (code == kModel49) {
    st.maxResolution = st.sensorFlag ? 3600 : inquiryMax;
    st.limit3600 = st.sensorFlag;
  } else if (Is5000DpiModel(code)) {
    st.maxResolution = 5000;
    st.sensorFlag = 0;
    st.singleResolution = 1;
    st.reversedTransport = 1;
    st.limit3600 = 1;
  }
  scsi::PutResolutionList(data, list);
}

}  // namespace

}  // namespace zm41qk

using zm41qk::State;

// ---------------------------------------------------------------------------------------
// Open (command 5).

int CScannerDevice::OpenScanner(ScannerDescriptor *desc) {
  zm41qk::DeviceState &st = State();
  // The 5000-dpi passes calibrate their shading tables afresh after every open.
  zm41qk::Scanning().shadingReady = false;
  const std::optional<int> opened = OpenVariantDevice(desc);
  if (!opened) return 0;
  const int result = *opened;
  if (result == 1) {
    // Vendor, product and revision.
    st.firmwareVersion = TakeDescriptorText(desc);
    const uint16_t code = ModelCode();
    if (m_InquiryData[scsi::kInqModeBits] & zm41qk::kModeBitInquiry) {
      if (zm41qk::Is5000DpiModel(code)) {
        st.singleResolution = 1;
        st.inquiryModeBit = 0;
      } else {
        st.inquiryModeBit = 1;
      }
    }
  }
  st.caption = kVariantCaption;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::current_path(ec) / zm41qk::kFactoryTool, ec))
    st.factoryTest = 1;
  if (result == 1 && HasNewDram()) st.newDram = 1;
  return result;
}

// ---------------------------------------------------------------------------------------
// Inquiry (command 22).

int CScannerDevice::GetInquiryData(InquiryBlock *block) {
  uint8_t *data = reinterpret_cast<uint8_t *>(block) + offsetof(InquiryBlock, deviceType);
  if (!ReadInquiryData(data)) return 0;  // the sense stays for command 18
  if (block->length == kInquiryBlockLength) zm41qk::ApplyModelTable(data);
  block->inquiryFlags = InquiryFlagsByte(State().firmwareLetterFlag);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Status (command 21).

int CScannerDevice::GetScannerStatus(ScannerStatusBlock *block) {
  zm41qk::DeviceState &st = State();
  block->status = 0;
  uint8_t status[zm41qk::kStatusLength] = {};
  // A failed read without a transport ends the poll at once.
  constexpr bool kEndsWithoutTransport = true;
  if (!PollStatusRecord(status, zm41qk::kStatusLength, kEndsWithoutTransport)) return 0;
  const uint8_t holder = status[zm41qk::kStatusHolder];
  st.holderPresent = (holder & zm41qk::kHolderTypeMask) == zm41qk::kHolderWithTransport ? 1 : 0;
  st.sensorFlag = st.singleResolution ? 0 : (status[zm41qk::kStatusSensor] == 1 ? 1 : 0);
  const uint32_t asked = block->request;
  uint32_t found = 0;
  if ((asked & kStatusReady) && scsi::U16(status) == 1) found |= kStatusReady;
  if (asked & kStatusHolderPresent) {
    if ((holder & 3) == 1)
      found |= kStatusHolderPresent;
    else
      st.holderVariant = 0;
  }
  if (asked & kStatusHolderInPlace) {
    if (holder & zm41qk::kHolderVariantBit) {
      found |= kStatusHolderInPlace;
      st.holderVariant = 1;
      if (!st.firstVariantStepDone && status[zm41qk::kStatusLoading] == 0) {
        st.firstVariantStepDone = 1;
        const uint16_t step[2] = {1, 1};
        FilmMoveStep(step);
      }
    } else {
      st.holderVariant = 0;
    }
  }
  if (asked & kStatusAnswered) found |= kStatusAnswered;
  if ((asked & kStatusLastFrame) && (holder & zm41qk::kHolderEndBit)) {
    found |= kStatusLastFrame;
    st.singleFrameHolderMode = 0;
  }
  m_FocusPosition = st.storedFocus[st.holderVariant ? 1 : 0];
  block->status = found;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Back to a freshly loaded library (for the tests).

void zm41qk::ResetState() {
  State() = DeviceState{};
  Scanning() = ScanState{};
}
