// The ZM41QK library's short device commands: the vendor byte and the motor moves, the
// exposure-limit blocks, focus, the holder reset and move back, the model codes and
// function information it reports, and the firmware block write. The counters, focus
// moves, film index and holder byte, which the ZT71 library carries too, are in
// sharedcommands.cpp.
#include <algorithm>
#include <cstring>

#include "clock.h"
#include "scannerdevice.h"
#include "scansetup.h"
#include "scsirequest.h"
#include "usbinterface.h"
#include "zm41qk.h"

using zm41qk::State;

namespace {

constexpr uint8_t kOpVendorEE = 0xEE;
constexpr uint32_t kExposureBlockLength = 123;
constexpr uint32_t kMotorBlockLength = 5;
constexpr uint32_t kHolderBackLength = 4;
constexpr uint16_t kMinIntegrationTime = 4100;
constexpr uint8_t kGainFallback = 10;
constexpr uint8_t kGainLimitRead = 64;   // 1008: 64 and above
constexpr uint8_t kGainLimitWrite = 64;  // 1009: above 64
constexpr char kModelCodeList[] = "[H1,";
constexpr uint32_t kFirmwareChecksummed = 65008;

// Source offsets of the 123-byte firmware calibration block.
constexpr int kSrcIntegration = 60;
constexpr int kSrcAdcDdc = 66;
constexpr int kSrcGain = 72;
constexpr int kSrcLamp = 75;
constexpr int kSrcIrIntegration = 98;
constexpr int kSrcIrAdcDdc = 100;
constexpr int kSrcIrGain = 102;

using scsi::U16;
void PutU16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void RaiseToMinimum(uint8_t *p) {
  if (U16(p) < kMinIntegrationTime) PutU16(p, kMinIntegrationTime);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Vendor byte (1024) and motor moves (1032).

int CScannerDevice::SetVendorEE(uint8_t value) {
  // The value goes in CDB byte 5 and as the one data byte.
  const uint8_t cdb[6] = {kOpVendorEE, 0, 0, 0, 0, value};
  return __WriteSCSICommand(cdb, &value, 1);
}

int CScannerDevice::MotorMoveEx(const uint8_t *block) {
  const uint16_t direction = U16(block);
  const uint16_t p1 = U16(block + 2), p2 = U16(block + 4);
  const uint8_t kind = block[8];
  // Kinds above 3 name no motor mode: nothing is sent.
  if (kind > 3) return 0;
  static constexpr uint8_t kModes[4] = {4, 5, 6, 7};
  uint8_t mode = kModes[kind];
  if (direction == 2) mode += 0x40;
  if (direction == 3) mode += 0x80;
  uint8_t data[kMotorBlockLength] = {mode, 0, 0, 0, 0};
  if (kind <= 1) PutU16(data + 1, p2);
  if (kind <= 2) PutU16(data + 3, p1);
  return VendorWrite(scsi::kCarriageMove, 0, data, sizeof data) == 1 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Exposure limits (1008, 1009).

int CScannerDevice::GetExposureLimits(ExposureLimitsBlock *block) {
  uint8_t src[kExposureBlockLength];
  if (VendorRead(scsi::kReadExposure, 0, src, sizeof src) != 1) return 0;
  uint8_t *out = reinterpret_cast<uint8_t *>(block);
  std::memcpy(out, src + kSrcIntegration, 6);
  std::memcpy(out + 6, src + kSrcAdcDdc, 6);
  for (int c = 0; c < 3; ++c)
    out[12 + c] = src[kSrcGain + c] >= kGainLimitRead ? kGainFallback : src[kSrcGain + c];
  out[15] = src[kSrcLamp];
  std::memcpy(out + 18, src + kSrcIrIntegration, 2);
  std::memcpy(out + 20, src + kSrcIrAdcDdc, 2);
  out[22] = src[kSrcIrGain];
  for (int at : {0, 2, 4, 18}) RaiseToMinimum(out + at);
  return 1;
}

int CScannerDevice::DumpExposureLimits(ExposureLimitsBlock *block) {
  zm41qk::ScanParameterBlock out;
  std::memcpy(&out, block, sizeof out);
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&out);
  for (int at : {0, 2, 4, 18}) RaiseToMinimum(bytes + at);
  for (int c = 0; c < 3; ++c)
    if (out.gain[c] > kGainLimitWrite) out.gain[c] = kGainFallback;
  return zm41qk::__SetScanParameter(*this, &out);
}

// ---------------------------------------------------------------------------------------
// Focus (15, 16) and the scan engine's focus step.

int CScannerDevice::GetFocusPosition(int32_t *position) {
  if (m_FocusPosition == 0) m_FocusPosition = 1;
  *position = m_FocusPosition;
  return 1;
}

int CScannerDevice::SetFocusPosition(int32_t position) {
  m_FocusPosition = static_cast<uint16_t>(position);
  return 1;
}

int zm41qk::MoveFocus(CScannerDevice &s, uint16_t position) {
  if (position == 0) position = 1;
  s.m_FocusPosition = position;
  TestUnitReady(s);
  const int result = SendHolderControl(s, kHolderFocus, position);
  TestUnitReady(s);
  return result;
}

// ---------------------------------------------------------------------------------------
// Holder (36, 26).

int CScannerDevice::Reset() {
  zm41qk::TestUnitReady(*this);
  return zm41qk::SendHolderControl(*this, zm41qk::kHolderReset, 0);
}

int CScannerDevice::MoveHolderBack() {
  zm41qk::DeviceState &st = State();
  if (st.skipHolderBack == 1) {
    st.skipHolderBack = 0;
    return 1;
  }
  const uint8_t data[kHolderBackLength] = {2, 0, 0, 0};
  return VendorWrite(scsi::kHolderBack, 0, data, sizeof data);
}

// ---------------------------------------------------------------------------------------
// Model codes (24) and function information (35).

int CScannerDevice::GetModelCodes(ModelCodeListRequest *req) {
  const unsigned length = req->length;
  // No room: nothing is written.
  if (length == 0 || !req->buffer) return 1;
  std::memset(req->buffer, 0, length);
  std::memcpy(req->buffer, kModelCodeList, std::min<size_t>(length - 1, sizeof kModelCodeList - 1));
  return 1;
}

int CScannerDevice::GetFunctionInfo(FunctionInfoBlock *block) {
  const uint16_t code = ModelCode();
  const bool model5000 = zm41qk::Is5000DpiModel(code);
  const uint8_t cap6 = (m_InquiryData[44] & 0x10) ? 1 : 0;
  const uint8_t table[18] = {static_cast<uint8_t>(model5000 ? 16 : 1),
                             1,
                             1,
                             1,
                             1,
                             cap6,
                             0,
                             1,
                             0,
                             0,
                             0,
                             cap6,
                             0,
                             0,  // byte 14: no capability of its own
                             static_cast<uint8_t>((m_InquiryData[50] & 0x04) && model5000 ? 1 : 0),
                             1,
                             0,
                             static_cast<uint8_t>(model5000 ? 1 : 0)};
  const unsigned length = block->length;
  // Only the block's own bytes are touched, whatever length it gives.
  const unsigned n = length == 0 ? 0 : std::min<unsigned>(length - 1, sizeof table);
  std::memset(block->flags, 0, n);
  std::memcpy(block->flags, table, n);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Firmware (7).

int CScannerDevice::UpdateFirmware(FirmwareRequest *req) {
  if (!req) return 0;
  uint8_t *image = req->image;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kFirmwareChecksummed; ++i) sum += image[i];
  for (int i = 0; i < 4; ++i) image[kFirmwareChecksummed + i] = static_cast<uint8_t>(sum >> (8 * i));
  int result = VendorWrite(scsi::kFirmwareBlock, 0, image, kFirmwareImageSize);
  if (result != 1) result = VendorWrite(scsi::kFirmwareFallback, 0, image, kFirmwareImageSize);
  // The scanner restarts with its new firmware: the connection ends in every case; the
  // error word of a refused download stays for command 18.
  if (zm41qk::m_Aspiemu) zm41qk::m_Aspiemu->CloseDevice();
  return result == 1 ? 1 : 0;
}
