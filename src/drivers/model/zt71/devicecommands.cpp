// The ZT71 library's own device commands: the film transport on the holder with transport
// (eject, frame and step moves, the end check, frame index and count), the focus value,
// multi-sample, the capability block, the reset, the exposure limits, the 20-byte
// parameter block, vendor request 0xF4, the motor move and the firmware download. Every
// holder request is the holder command 0xD1 with four data bytes {function, u16 value, 0}.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "scannerdevice.h"
#include "scsirequest.h"
#include "usbtransport.h"
#include "zm41qk.h"
#include "zt71.h"

using zt71::State;

namespace {

// Holder-command functions.
constexpr uint8_t kHolderEject = 2, kHolderEjectSide1 = 3;
constexpr uint8_t kHolderFrames = 4, kHolderFramesBack = 5;
constexpr uint8_t kHolderReset = 64;
constexpr uint16_t kMoveCheckFrames = 100;
constexpr int32_t kUnsetFocusValue = 10;

constexpr uint32_t kParamBlock20 = 20;
constexpr uint32_t kMotorBlockLength = 5;
constexpr uint8_t kMotorKindLast = 3;

// The 103-byte exposure block against the limits record.
constexpr int kSrcColour = 60;         // 16 bytes: record bytes 0 to 15
constexpr int kSrcInfrared = 98;       // 4 bytes: record bytes 18 to 21
constexpr int kSrcInfraredGain = 102;  // record byte 22
constexpr int kRecordInfrared = 18;
constexpr int kRecordInfraredGain = 22;
constexpr uint16_t kShortestTime = 4100;
constexpr uint8_t kGainLimit = 64;
constexpr uint8_t kGainFallback = 10;

// Firmware: the version text in the request, the oldest version the hardware variant of
// model ':' takes, the bytes summed into the checksum word.
constexpr size_t kFirmwareVersionAt = 96;
constexpr double kOldestVariantFirmware = 1.07;
constexpr uint32_t kFirmwareChecksummed = kFirmwareChecksumOffset - kFirmwareImageOffset;

using scsi::U16;
void PutU16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The exposure floors: the four integration times at least 4100, a gain index of 64 or
// more replaced by 10.
void ApplyExposureFloors(uint8_t *record) {
  for (int at : {0, 2, 4, kRecordInfrared})
    if (U16(record + at) < kShortestTime) PutU16(record + at, kShortestTime);
  for (int at = 12; at <= 14; ++at)
    if (record[at] >= kGainLimit) record[at] = kGainFallback;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Film transport (8 to 13).

int CScannerDevice::FilmEject(const uint16_t *side) {
  uint8_t status[zt71::kStatusLength] = {};
  const int read = zt71::GetScannerStatus12(*this, status);
  if (read != 1) return read;
  if (!zt71::HolderInPlace(status)) return 1;
  zm41qk::TestUnitReady(*this);
  // A refused eject is a failure: the reason stays for command 18.
  return zm41qk::SendHolderControl(*this, side[0] == 1 ? kHolderEjectSide1 : kHolderEject, 0) == 1 ? 1 : 0;
}

int CScannerDevice::FilmMoveFrame(const uint16_t *directionAndCount) {
  zt71::DeviceState &st = State();
  uint8_t status[zt71::kStatusLength] = {};
  zm41qk::TestUnitReady(*this);
  const int read = zt71::GetScannerStatus12(*this, status);
  if (read != 1) return read;
  if (!zt71::HolderInPlace(status)) {
    st.lastHolderByte = status[zt71::kStatusFrameIndex];
    return 1;
  }
  const uint8_t before = status[zt71::kStatusFrameIndex];
  const uint8_t function = directionAndCount[0] == 1 ? kHolderFramesBack : kHolderFrames;
  zm41qk::TestUnitReady(*this);
  // A refused move is a failure: the reason stays for command 18.
  if (zm41qk::SendHolderControl(*this, function, directionAndCount[1]) != 1) return 0;
  const int again = zt71::GetScannerStatus12(*this, status);
  if (again != 1) return again;
  st.lastHolderByte = status[zt71::kStatusFrameIndex];
  return status[zt71::kStatusFrameIndex] != before ? 1 : 0;
}

int CScannerDevice::FilmMoveStep(const uint16_t *directionAndSteps) {
  zm41qk::TestUnitReady(*this);
  uint8_t status[zt71::kStatusLength] = {};
  const int read = zt71::GetScannerStatus12(*this, status);
  if (read != 1) return read;
  if (zt71::HolderInPlace(status)) {
    const bool one = directionAndSteps[0] == 1;
    const bool mirrored = State().orientation == 1;
    const uint8_t flag = one == mirrored ? 1 : 0;
    zm41qk::TestUnitReady(*this);
    zm41qk::SendHolderControl(*this, flag, directionAndSteps[1]);
    zm41qk::TestUnitReady(*this);
  }
  return 1;
}

int CScannerDevice::FilmMoveCheck(const uint16_t *direction) {
  const uint16_t move[2] = {direction[0], kMoveCheckFrames};
  FilmMoveFrame(move);
  uint8_t status[zt71::kStatusLength] = {};
  if (direction[0] == 1) {
    if (zt71::GetScannerStatus12(*this, status) != 1) return 0;
    if (!zt71::HolderInPlace(status)) return 1;
    if (zt71::GetScannerStatus12(*this, status) != 1) return 0;
    return status[zt71::kStatusFrameIndex] == 0 ? 1 : 0;
  }
  if (direction[0] == 2) {
    if (zt71::GetScannerStatus12(*this, status) != 1) return 0;
    return (status[zt71::kStatusHolder] & zt71::kHolderEndBit) ? 1 : 0;
  }
  return 0;
}

int CScannerDevice::GetFilmIndex(int32_t *index) {
  uint8_t status[zt71::kStatusLength] = {};
  int result = zt71::GetScannerStatus12(*this, status);
  if (result != 1) return result;
  if (!zt71::HolderInPlace(status)) {
    *index = 0;
    return 1;
  }
  result = zt71::GetScannerStatus12(*this, status);
  if (result == 1) *index = status[zt71::kStatusFrameIndex];
  return result;
}

int CScannerDevice::GetFrameCount(int32_t *count) {
  uint8_t status[zt71::kStatusLength] = {};
  int result = zt71::GetScannerStatus12(*this, status);
  if (result == 1) result = zt71::GetScannerStatus12(*this, status);
  if (result == 1) *count = status[zt71::kStatusFrameCount];
  return result;
}

// ---------------------------------------------------------------------------------------
// Focus value (15) and multi-sample (25).

int CScannerDevice::GetFocusPosition(int32_t *position) {
  uint8_t status[zt71::kStatusLength] = {};
  int result = zt71::GetScannerStatus12(*this, status);
  if (result == 1) result = zt71::GetScannerStatus12(*this, status);
  if (result == 1) {
    const uint8_t value = status[zt71::kStatusFocus];
    *position = value == 0 ? kUnsetFocusValue : value;
  }
  return result;
}

int CScannerDevice::SetMultiSample(uint8_t samples) {
  m_MultiSample = MultiSampleCount(samples);
  // One sample a line is stored, and answered with 0.
  return m_MultiSample > 1 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Capability block (35).

int CScannerDevice::GetFunctionInfo(FunctionInfoBlock *block) {
  const uint16_t m = ModelCode();
  const uint8_t *d = m_InquiryData;
  const bool uy = m == zt71::kModel85 || m == zt71::kModel89;
  const uint8_t infraredClean = (d[44] & 0x10) ? 1 : 0;
  const uint8_t table[18] = {
      static_cast<uint8_t>(zt71::Is5000DpiModel(m) ? 16 : 1),
      static_cast<uint8_t>(m == zt71::kModel47 ? 0 : ((d[50] & 0x08) ? 1 : 0)),
      1,
      1,
      1,
      infraredClean,
      0,
      1,
      0,
      0,
      0,
      infraredClean,
      0,
      0,  // byte 14: no capability of its own
      static_cast<uint8_t>((d[50] & 0x04) && uy ? 1 : 0),
      0,
      0,
      static_cast<uint8_t>(uy ? 1 : 0),
  };
  // Only the block's own bytes are touched, whatever length it gives.
  const unsigned length = block->length;
  const unsigned n = length == 0 ? 0 : std::min<unsigned>(length - 1, sizeof table);
  std::memcpy(block->flags, table, n);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Reset (36).

int CScannerDevice::Reset() {
  // The holder request pauses while the scanner resets (usbtransport.h).
  zt71::ResetInProgress = true;
  zm41qk::TestUnitReady(*this);
  const int result = zm41qk::SendHolderControl(*this, kHolderReset, 0);
  zt71::ResetInProgress = false;
  return result;
}

// ---------------------------------------------------------------------------------------
// Exposure limits (1008, 1009).

int CScannerDevice::GetExposureLimits(ExposureLimitsBlock *block) {
  uint8_t src[scsi::kExposureRecordLength];
  if (VendorRead(scsi::kReadExposure, 0, src, sizeof src) != 1) return 0;
  uint8_t *out = reinterpret_cast<uint8_t *>(block);
  std::memcpy(out, src + kSrcColour, 16);
  std::memcpy(out + kRecordInfrared, src + kSrcInfrared, 4);
  out[kRecordInfraredGain] = src[kSrcInfraredGain];
  ApplyExposureFloors(out);
  return 1;
}

int CScannerDevice::DumpExposureLimits(ExposureLimitsBlock *block) {
  ApplyExposureFloors(reinterpret_cast<uint8_t *>(block));
  return WriteExposureRecord(block);
}

// ---------------------------------------------------------------------------------------
// Parameter block (1022, 1023) and vendor request 0xF4 (1028, 1029).

int CScannerDevice::SetParamBlock10(const uint8_t *block) {
  return VendorWrite(scsi::kParamBlock, scsi::kSet, block, kParamBlock20);
}

int CScannerDevice::GetParamBlock10(uint8_t *block) {
  return VendorRead(scsi::kParamBlock, scsi::kGet, block, kParamBlock20);
}

int CScannerDevice::VendorF4Off() {
  return VendorNoData(scsi::kVendorF4, 0, 0);
}

int CScannerDevice::VendorF4On() {
  return VendorNoData(scsi::kVendorF4, 0, 1);
}

// ---------------------------------------------------------------------------------------
// Motor move (1032).

int CScannerDevice::MotorMoveEx(const uint8_t *block) {
  const uint16_t direction = U16(block);
  const uint16_t first = U16(block + 2), second = U16(block + 4);
  const uint8_t kind = block[8];
  // Kinds above 3 name no motor mode: nothing is sent.
  if (kind > kMotorKindLast) return 0;
  static constexpr uint8_t kModes[4] = {4, 5, 6, 7};
  uint8_t mode = kModes[kind];
  if (direction == 2) mode += 0x40;
  if (direction == 3) mode += 0x80;
  uint8_t data[kMotorBlockLength] = {mode, 0, 0, 0, 0};
  if (kind <= 1) {
    PutU16(data + 1, second);
    PutU16(data + 3, first);
  }
  return VendorWrite(scsi::kCarriageMove, 0, data, sizeof data) == 1 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Firmware (7).

int CScannerDevice::UpdateFirmware(FirmwareRequest *req) {
  int result = 0;
  if (req) {
    bool refused = false;
    if (m_bHasHwId && ModelCode() == zt71::kModel58) {
      char text[5] = {};
      std::memcpy(text, req->unused + kFirmwareVersionAt, 4);
      refused = std::strtod(text, nullptr) < kOldestVariantFirmware;
    }
    if (!refused) {
      uint8_t *image = req->image;
      uint32_t sum = 0;
      for (uint32_t i = 0; i < kFirmwareChecksummed; ++i) sum += image[i];
      for (int i = 0; i < 4; ++i) image[kFirmwareChecksummed + i] = static_cast<uint8_t>(sum >> (8 * i));
      result = VendorWrite(scsi::kFirmwareBlock, 0, image, kFirmwareImageSize);
      if (result != 1) result = VendorWrite(scsi::kFirmwareFallback, 0, image, kFirmwareImageSize);
    }
  }
  // The scanner restarts with its new firmware: the connection ends in every case, and
  // the main program opens the scanner again. The error word of a refused download stays
  // for command 18.
  if (zt71::m_Aspiemu) zt71::m_Aspiemu->CloseDevice();
  return result == 1 ? 1 : 0;
}
