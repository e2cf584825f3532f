// The ZM41QK scanner object's find, open, inquiry and status: finding the scanner through
// a transport per try, opening it (the inquiry cache, the firmware version, the model
// flags), the inquiry block with the per-model resolution lists, the 13-byte status and
// the status command, and the wait until the scanner accepts commands.
#include <cstring>
#include <filesystem>
#include <system_error>

#include "clock.h"
#include "scannerdevice.h"
#include "scsirequest.h"
#include "srbrequest.h"
#include "usbinterface.h"
#include "scanengine.h"
#include "zm41qk.h"

namespace zm41qk {

namespace {

constexpr int kKindUsb = 0;
constexpr uint32_t kInquiryRetryMs = 300;
constexpr uint32_t kStatusLeadMs = 100;
constexpr uint32_t kStatusRetryMs = 3000;
constexpr uint8_t kStatusRecordOp = 0xDD;
constexpr uint8_t kModeBitInquiry = 0x02;
constexpr int kInqMaxResolution = 36;
constexpr int kInqModelCode = 116;
constexpr uint8_t kInquiryFlagsLetter = 29;
constexpr uint8_t kInquiryFlagsPlain = 27;
constexpr const char *kFactoryTool = "pavlek.exe";
constexpr const char *kCaption = "TavroScope";

// Status flags of command 21.
constexpr uint32_t kFlagReady = 0x01;
constexpr uint32_t kFlagHolder = 0x02;
constexpr uint32_t kFlagVariant = 0x04;
constexpr uint32_t kFlagAlways = 0x08;
constexpr uint32_t kFlagEnd = 0x10;

uint16_t U16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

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
  const uint16_t code = U16(data + kInqModelCode);
  const uint16_t inquiryMax = U16(data + kInqMaxResolution);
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

DeviceState &State() {
  static DeviceState state;
  return state;
}

void ResetState() {
  State() = DeviceState{};
  Scanning() = ScanState{};
}

int GetScannerStatus13(CScannerDevice &s, uint8_t status[kStatusLength]) {
  tavro::clock::SleepMs(kStatusLeadMs);
  return s.VendorRead(kStatusRecordOp, 0, status, kStatusLength);
}

}  // namespace zm41qk

using zm41qk::State;

// The core's hooks to the library's transport.
int SendToTransport(SrbRequest *request) {
  return zm41qk::m_Aspiemu ? zm41qk::m_Aspiemu->ExecuteSRB(request) : 0;
}

void DeleteTransport() {
  zm41qk::m_Aspiemu.reset();
}

LastErrorCode zm41qk::TransportErrorWord() {
  return m_Aspiemu ? m_Aspiemu->GetLastErrorCode() : 0;
}

// ---------------------------------------------------------------------------------------
// Find (commands 3 and 4): a transport per try, none left behind.

namespace {

int TryUsbKind(int index, ScannerDescriptor *desc) {
  return std::make_unique<zm41qk::CUSBInterface>()->OpenScannerByIndex(index, desc);
}

}  // namespace

int CScannerDevice::FindFirstScanner(ScannerDescriptor *desc) {
  return zm41qk::FindScanner(*this, desc, &State().interfaceKind, TryUsbKind, true);
}

int CScannerDevice::FindNextScanner(ScannerDescriptor *desc) {
  return zm41qk::FindScanner(*this, desc, &State().interfaceKind, TryUsbKind, false);
}

// ---------------------------------------------------------------------------------------
// Open (command 5).

int CScannerDevice::OpenScanner(ScannerDescriptor *desc) {
  zm41qk::DeviceState &st = State();
  DeleteTransport();
  // The 5000-dpi passes calibrate their shading tables afresh after every open.
  zm41qk::Scanning().shadingReady = false;
  const int kind = desc->noDevice;
  if (kind > 1) return 0;
  int result = 0;
  if (kind == zm41qk::kKindUsb) {
    zm41qk::m_Aspiemu = std::make_unique<zm41qk::CUSBInterface>();
    result = zm41qk::m_Aspiemu->OpenDevice(desc);
    if (result != 1) DeleteTransport();
  }
  if (result == 1) {
    m_HostAdapter = desc->hostAdapter;
    m_Target = desc->deviceIndex;
    if (!TakeOpenInquiry([](InquiryBlock *b) { zm41qk::m_Aspiemu->GetInquiryData(b); },
                         zm41qk::kInquiryRetryMs))
      result = 0;
  }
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
  st.caption = zm41qk::kCaption;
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
  block->inquiryFlags = State().firmwareLetterFlag ? zm41qk::kInquiryFlagsLetter : zm41qk::kInquiryFlagsPlain;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Status (command 21).

int CScannerDevice::GetScannerStatus(ScannerStatusBlock *block) {
  zm41qk::DeviceState &st = State();
  block->status = 0;
  uint8_t status[zm41qk::kStatusLength] = {};
  bool oneMore = true;
  while (zm41qk::GetScannerStatus13(*this, status) != 1) {
    tavro::clock::SleepMs(zm41qk::kStatusRetryMs);
    if (!zm41qk::m_Aspiemu) return 0;
    const LastErrorCode word = zm41qk::TransportErrorWord();
    if (word == scsi::kErrorTransportFailure) return 0;
    if (word == scsi::kErrorBecomingReady) {
      oneMore = true;
    } else if (word == 0 && oneMore) {
      oneMore = false;
    } else {
      return 0;
    }
  }
  const uint8_t holder = status[zm41qk::kStatusHolder];
  st.holderPresent = (holder & zm41qk::kHolderTypeMask) == zm41qk::kHolderWithTransport ? 1 : 0;
  st.sensorFlag = st.singleResolution ? 0 : (status[zm41qk::kStatusSensor] == 1 ? 1 : 0);
  const uint32_t asked = block->request;
  uint32_t found = 0;
  if ((asked & zm41qk::kFlagReady) && zm41qk::U16(status) == 1) found |= zm41qk::kFlagReady;
  if (asked & zm41qk::kFlagHolder) {
    if ((holder & 3) == 1)
      found |= zm41qk::kFlagHolder;
    else
      st.holderVariant = 0;
  }
  if (asked & zm41qk::kFlagVariant) {
    if (holder & zm41qk::kHolderVariantBit) {
      found |= zm41qk::kFlagVariant;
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
  if (asked & zm41qk::kFlagAlways) found |= zm41qk::kFlagAlways;
  if ((asked & zm41qk::kFlagEnd) && (holder & zm41qk::kHolderEndBit)) {
    found |= zm41qk::kFlagEnd;
    st.singleFrameHolderMode = 0;
  }
  m_FocusPosition = st.storedFocus[st.holderVariant ? 1 : 0];
  block->status = found;
  return 1;
}
