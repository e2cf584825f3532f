// The scan set-up sequence a pass runs before the scanner moves: the calibration
// geometry, the frame, the mode page (after the scan strategy of stage 1), the control
// bits of the calibration pixels and the image size; and commands 1002 and 1019, which
// re-read the geometry and choose the shading format of command 1005. Every step also
// names itself in the 120-film calibration log.
#include <algorithm>
#include <cstring>

#include "clock.h"
#include "cusbinterface.h"
#include "driverglobals.h"
#include "scannerdevice.h"
#include "scsirequest.h"

using tavro::models::Is120Film;

namespace {

// The calibration geometry table (0x95 selector, then READ of 128 bytes): eight 6-byte
// entries from byte 8 {type, info byte, -, lines, pixels (u16)}; the bytes just behind
// the eighth answer when no type matches.
constexpr uint8_t kSelectorRecord[6] = {scsi::kRecordSelector, 0, 0, 0, 0, 0};
constexpr uint32_t kTableLength = 128;
constexpr int kTableFirstEntry = 8;
constexpr int kTableEntryLength = 6;
// Eight entries end at byte 55 (8 + 8 * 6 = 56), so the six bytes read when no type matches, 56 to
// 61, still lie inside the 128-byte table.
constexpr int kTableEntries = 8;

// Inquiry data: frame units per inch and the holders' limits (width, length).
constexpr int kInqBaseResolution = 36;
constexpr int kInqLimit135 = 40;     // 135 scanners and the old 120 holder
constexpr int kInqLimitAlt = 108;    // the 135 holder in a 120-film scanner
constexpr int kInqLimitLarge = 112;  // the new 120 holder
constexpr float kRawFixedTrimInches = 0.9375f;

// Frame record (WRITE(6) type 0x12).
constexpr uint8_t kRecordFrame = 0x12;
constexpr uint32_t kFrameRecordLength = 14;
// Equals the record length less its first four bytes, 14 - 4, so it has to change along with
// kFrameRecordLength.
constexpr uint8_t kFrameRecordRest = 10;
constexpr uint8_t kFrameRecordFlag = 0x80;

// Status bytes the frame reads on the 120-film scanners.
constexpr int kStatusHolder = 10;
constexpr uint8_t kHolder120In = 0x01;
constexpr uint8_t kHolder135In = 0x02;

// Mode page.
constexpr uint32_t kPageLength = 16;
constexpr int kPageResolution = 2;
constexpr int kPageFlags = 4;
constexpr int kPageBits = 5;
constexpr int kPageChannels = 6;
constexpr int kPageControl = 9;
constexpr int kPageOption = 10;
constexpr int kPageCalibration = 12;
constexpr int kPageFilm = 14;
constexpr uint8_t kControlNoCalibration = 0x08;
constexpr uint8_t kOptionMultiExposure = 0x04;
constexpr uint8_t kCalKeepDark = 0x01;  // stored shading is used: no dark pass
constexpr uint8_t kCalQuickStart = 0x08;
constexpr uint8_t kCalFixedBalance = 0x40;
constexpr uint8_t kCalModeDark = 2, kCalModeDarkMiddle = 6, kCalModeDefectList = 18;
constexpr uint16_t kModelSampleRanger = 'V';
constexpr uint16_t kModelNoQuickStart = '\\';

constexpr uint32_t kControlBitsLeadMs = 500;
constexpr uint32_t kImageInfoLength = 18;

using scsi::U16;
// Stores the low byte first whatever the host's byte order: 0x1234 becomes 0x34, 0x12.
void Put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A float product of frame units, truncated; a negative one is 0.
uint32_t Units(uint32_t unitsPerInch, float inches) {
  const float v = static_cast<float>(unitsPerInch) * inches;
  return v > 0 ? static_cast<uint32_t>(v) : 0;
}

bool IsInfraredFirstModel(uint16_t code) {
  return code == 'F' || code == 'G' || code == 'M' || code == 'T' || code == 'Z';
}

}  // namespace

// The selector record has to go out before the READ, because it tells the scanner which table the
// READ returns. Either transfer failing gives 0, and the caller must not use the table then.
int CScannerDevice::ReadCalibrationTable(uint8_t table[128], bool logSteps) {
  auto step = [&](const char *text) {
    if (logSteps) WriteLog(text, 0);
  };
  step("__GetCalibrationInfo --- __WriteSCSICommand\n");
  if (!VendorWrite(scsi::kWrite6, 0, kSelectorRecord, sizeof kSelectorRecord)) return 0;
  step("__GetCalibrationInfo --- __ReadSCSICommand-IN\n");
  if (!VendorRead(scsi::kRead6, 0, table, kTableLength)) return 0;
  step("__GetCalibrationInfo --- __ReadSCSICommand-OUT\n");
  return 1;
}

// Searches the table for the first entry of the given type. When the table can't be read the three
// outputs keep their old values, so check the result before using them.
int CScannerDevice::__GetCalibrationInfo(uint8_t type, uint16_t *lines, uint16_t *pixels,
                                         uint16_t *infoByte) {
  uint8_t table[kTableLength] = {};
  if (!ReadCalibrationTable(table, true)) return 0;
  int entry = 0;
  while (entry < kTableEntries && table[kTableFirstEntry + entry * kTableEntryLength] != type) ++entry;
  // Entry 2, for example, starts at 8 + 2 * 6 = 20: its line count is byte 23 and its pixel count
  // bytes 24 and 25.
  const uint8_t *e = table + kTableFirstEntry + entry * kTableEntryLength;
  *lines = e[3];
  *pixels = U16(e + 4);
  *infoByte = e[1];
  return 1;
}

// Stores the geometry of type 0 in the members, then sends the shading format. A failed table read
// returns before the format flag or the scanner is touched, so both keep the previous format.
int CScannerDevice::ReadCalibrationInfo(int wide) {
  if (!__GetCalibrationInfo(0, &m_CalLines, &m_CalPixels, &m_CalInfoByte)) {
    if (m_Aspiemu) m_Aspiemu->GetLastErrorCode();
    return 0;
  }
  zk58::shadingDataWide = wide ? 1 : 0;
  return VendorNoData(scsi::kCalibrationInfo, 0, wide ? 1 : 0);
}

// Turns a frame in inches into the scanner's units, limits it to the inserted holder and sends it.
// The inquiry data must be cached first: with zeroed data both the units and the limits are 0, and
// so is every edge.
int CScannerDevice::__SetScanFrame(float left, float top, float right, float bottom, uint16_t *outLeft,
                                   uint16_t *outTop, uint16_t *outRight, uint16_t *outBottom,
                                   uint32_t reverse) {
  const uint16_t code = ModelCode();
  const bool film120 = Is120Film(code);
  // Shortens the frame at its bottom edge; a bottom at or below the trim is left alone, so the
  // subtraction can't turn it negative.
  if (m_bRawMode == 1 && m_bFixedBalance == 1 && bottom > kRawFixedTrimInches) bottom -= kRawFixedTrimInches;

  const uint32_t u = U16(m_InquiryData + kInqBaseResolution);
  uint32_t l = Units(u, left), r = Units(u, right), t = 0, b = 0;
  if (!reverse) {
    t = Units(u, top);
    b = Units(u, bottom);
  } else if (film120) {
    // A reversed 120-film frame starts at 0 and carries its length as the bottom: at 3200 units
    // per inch, top 1.0 and bottom 3.5 give t = 0 and b = 8000.
    const float span = static_cast<float>(u) * bottom - static_cast<float>(u) * top;
    b = span > 0 ? static_cast<uint32_t>(span) : 0;
  } else {
    // Measured from the far end of the travel.
    const uint32_t h = U16(m_InquiryData + kInqLimit135 + 2);
    // The edges swap roles so that t stays the smaller one. With h = 5000 and 3600 units per inch,
    // top 0.25 and bottom 1.0 are 900 and 3600, giving t = 1400 and b = 4100. An edge beyond h
    // becomes 0 instead of wrapping the unsigned subtraction.
    const uint32_t pb = Units(u, bottom), pt = Units(u, top);
    t = pb < h ? h - pb : 0;
    b = pt < h ? h - pt : 0;
  }

  const uint8_t *limit = m_InquiryData + kInqLimit135;
  if (film120) {
    WriteLog("__SetScanFrame -- __GetScannerStatus\n", 0);
    uint8_t status[scsi::kStatusLength] = {};
    // If the status can't be read or reports neither holder, the holder found earlier stays in
    // force and still chooses the limits below.
    if (__GetScannerStatus(status) && (status[kStatusHolder] & (kHolder120In | kHolder135In))) {
      zk58::holder120 = (status[kStatusHolder] & kHolder120In) || m_bLargeArea == 1 ? 1 : 0;
      zk58::holder120Saved = zk58::holder120;
    }
    // A 120 holder without the large area matches neither branch and keeps the limit at inquiry
    // byte 40.
    if (zk58::holder120 == 1 && m_bLargeArea == 1)
      limit = m_InquiryData + kInqLimitLarge;
    else if (zk58::holder120 != 1)
      limit = m_InquiryData + kInqLimitAlt;
  }
  const uint32_t maxWidth = U16(limit), maxLength = U16(limit + 2);
  l = std::min(l, maxWidth);
  r = std::min(r, maxWidth);
  t = std::min(t, maxLength);
  b = std::min(b, maxLength);
  // The members keep the frame before mirroring, while the record and the output parameters carry
  // the mirrored left and right.
  m_FrameLeft = l;
  m_FrameTop = t;
  m_FrameRight = r;
  m_FrameBottom = b;

  uint32_t sentLeft = l, sentRight = r;
  if (m_bMirrorFrame == 1) {
    // Mirrored against the scanner's full width; a frame beyond it (the new 120 holder
    // is wider) stops at 0 instead of wrapping.
    const uint32_t w = U16(m_InquiryData + kInqLimit135);
    // Left and right trade places as they are mirrored: with w = 5000, l = 100 and r = 3600, the
    // scanner gets left 1400 and right 4900.
    sentLeft = r < w ? w - r : 0;
    sentRight = l < w ? w - l : 0;
  }
  uint8_t record[kFrameRecordLength] = {kRecordFrame, 0, kFrameRecordRest, 0, kFrameRecordFlag, 0};
  Put16(record + 6, static_cast<uint16_t>(sentLeft));
  Put16(record + 8, static_cast<uint16_t>(t));
  Put16(record + 10, static_cast<uint16_t>(sentRight));
  Put16(record + 12, static_cast<uint16_t>(b));
  *outLeft = static_cast<uint16_t>(sentLeft);
  *outTop = static_cast<uint16_t>(t);
  *outRight = static_cast<uint16_t>(sentRight);
  *outBottom = static_cast<uint16_t>(b);
  if (m_bLogEnabled) {
    WriteModelLog(
        "\n         Left      = %d\n         Right     = %d\n         Top       = %d\n"
        "         Bottom    = %d\n\n",
        *outLeft, *outRight, *outTop, *outBottom);
  }
  WriteLog("__SetScanFrame -- __WriteSCSICommand\n", 0);
  return VendorWrite(scsi::kWrite6, 0, record, sizeof record);
}

// Builds the mode page in m_ModeSelectPage and sends it once the scan strategy has succeeded. Byte
// 12 is not rebuilt here: it carries the calibration mode set from the inquiry, so its bits are
// set and cleared one by one.
int CScannerDevice::__SetModeSelect(uint16_t resolution, uint8_t flagsByte4, uint8_t bitsPerSample,
                                    uint8_t channelByte, uint8_t controlByte9, uint8_t optionByte10, uint8_t,
                                    uint8_t filmByte14) {
  const uint16_t code = ModelCode();
  uint8_t *page = m_ModeSelectPage;
  page[0] = 0x00;
  page[1] = 0x0F;
  Put16(page + kPageResolution, resolution);
  page[kPageFlags] = flagsByte4;
  page[kPageBits] = bitsPerSample;
  page[kPageChannels] = channelByte;
  page[7] = 0x00;
  page[8] = 0x01;
  // The bit is added, not ORed, so the caller's byte must have 0x08 clear when the large area is
  // on: 8 + 8 would carry into 0x10.
  page[kPageControl] = static_cast<uint8_t>(
      controlByte9 + (code != kModelSampleRanger && m_bLargeArea == 1 ? kControlNoCalibration : 0));
  page[11] = 0;
  page[13] = 0x80;
  page[kPageFilm] = filmByte14;
  page[15] = 0;

  // With all six exposure values at 0 there is nothing to expose separately; the member itself is
  // cleared, ahead of the option byte that reads it.
  if (std::all_of(m_ExposureSet, m_ExposureSet + 6, [](uint16_t f) { return f == 0; })) m_bMultiExposure = 0;
  page[kPageOption] = static_cast<uint8_t>(optionByte10 + (m_bMultiExposure == 1 ? kOptionMultiExposure : 0));

  uint8_t &cal = page[kPageCalibration];
  if (m_bFixedBalance == 1)
    cal |= kCalFixedBalance;
  else
    cal &= static_cast<uint8_t>(~kCalFixedBalance);
  // A raw pass, a pending first image or a requested calibration needs a fresh dark pass.
  // Otherwise the bit is set and mode 2, for example, is sent as 3.
  if (m_bRawMode == 1 || zk58::firstImageInfoPending == 1 || zk58::calibrateThisScan == 1)
    cal &= static_cast<uint8_t>(~kCalKeepDark);
  else
    cal |= kCalKeepDark;
  // Replaces the whole byte, dropping the calibration mode and the fixed-balance bit set above, so
  // the override below has to come after it.
  if (m_bIRPass == 1 && IsInfraredFirstModel(code)) cal = m_bRawMode == 0 ? 1 : 0;
  if (zk58::calibrationOverride == 1) cal &= static_cast<uint8_t>(~kCalKeepDark);

  zk58::quickStart = 0;
  // Quick start is refused whenever a new calibration is due; model 92 also needs a nonzero
  // m_GainStartMode.
  const bool quick = m_bModeBit3 == 1 && (code != kModelNoQuickStart || m_GainStartMode != 0) &&
                     m_bRawMode == 0 && zk58::calibrateThisScan == 0 && zk58::firstImageInfoPending == 0;
  if (quick) {
    cal |= kCalQuickStart;
    page[kPageControl] &= static_cast<uint8_t>(~kControlNoCalibration);
    zk58::quickStart = 1;
  }

  WriteLog("__SetModeSelect -- __TestUnitReady\n", 0);
  WriteLog("__SetModeSelect -- __ScanStratagy\n", 0);
  if (!__ScanStratagy(1)) {
    // Byte 9 goes back to the caller's value, so the bits added for sending don't stay in the
    // member page.
    page[kPageControl] = controlByte9;
    zk58::calibrateThisScan = 0;
    return 0;
  }
  WriteLog("__SetModeSelect -- __TestUnitReady\n", 0);
  WriteLog("__SetModeSelect -- __WriteSCSICommand\n", 0);
  const int result = VendorWrite(scsi::kModeSelect, 0, page, kPageLength);
  page[kPageControl] = controlByte9;
  if (quick) {
    // Byte 12 outlives this call, so the quick-start bit must come out again after sending or it
    // would be carried into later passes.
    cal &= static_cast<uint8_t>(~kCalQuickStart);
    page[kPageControl] &= static_cast<uint8_t>(~kControlNoCalibration);
  }
  // The request holds for one pass. It is cleared after the page is built, since both the
  // keep-dark bit and quick start depend on it.
  zk58::calibrateThisScan = 0;
  return result;
}

// Reads one control byte per pixel, where 0 means the pixel is kept, and closes up the per-channel
// tables to match. The buffer must hold pixelCount bytes, and keptCount is written on success
// alone.
int CScannerDevice::__GetControlBitList(uint8_t *bits, uint16_t pixelCount, uint16_t *keptCount,
                                        float factorR, float factorG, float factorB) {
  // The whole byte is compared below, so __SetModeSelect must have run first. With the keep-dark
  // bit, mode 2 reads as 3, and of the table steps just the last one runs.
  const uint8_t mode = m_ModeSelectPage[kPageCalibration];
  if (mode == kCalModeDefectList) SendDefectList();
  tavro::clock::SleepMs(kControlBitsLeadMs);
  WriteLog("__GetControlBitList -- __TestUnitReady\n", 0);
  WriteLog("__GetControlBitList -- __ReadSCSICommand\n", 0);
  if (!VendorRead(scsi::kControlBits, 0, bits, pixelCount)) return 0;
  const uint16_t kept = static_cast<uint16_t>(std::count(bits, bits + pixelCount, 0));
  if (!m_Aspiemu) return 0;
  if (mode == kCalModeDark || mode == kCalModeDarkMiddle || mode == kCalModeDefectList) {
    m_Aspiemu->CompactChannelTables2(bits, pixelCount, kept);
    // The holder flag was last updated by __SetScanFrame, so the frame has to be set before this
    // step for the right map to be used.
    const std::vector<uint8_t> *map = zk58::holder120 == 1 ? m_DefectMap120 : m_DefectMap135;
    for (int c = 0; c < 3; ++c) {
      m_KeptDefectFlags[c].assign(kept, 0);
      uint16_t k = 0;
      for (uint16_t i = 0; i < pixelCount; ++i) {
        // The index k moves on for kept pixels alone: control bytes 0, 1, 0, 0 give a kept count
        // of 3 and copy map entries 0, 2 and 3 to places 0, 1 and 2. Pixels beyond the map's end
        // keep the flag 0.
        if (bits[i] != 0) continue;
        if (i < map[c].size()) m_KeptDefectFlags[c][k] = map[c][i];
        ++k;
      }
    }
  }
  if (mode == kCalModeDarkMiddle) m_Aspiemu->CompactChannelTables3(bits, pixelCount, kept);
  m_Aspiemu->CompactChannelTables1(bits, pixelCount, kept, factorR, factorG, factorB);
  *keptCount = kept;
  return 1;
}

int CScannerDevice::__GetScanImageInfo(uint16_t *width, uint16_t *height, uint16_t *value14,
                                       uint32_t *lineDistance) {
  uint8_t info[kImageInfoLength] = {};
  WriteLog("__GetScanImageInfo --- __ReadSCSICommand-IN\n", 0);
  const int result = VendorRead(scsi::kImageInformation, 0, info, sizeof info);
  WriteLog("__GetScanImageInfo --- __ReadSCSICommand-OUT\n", 0);
  // The line distance is the sum of two bytes plus 1, so 3 and 4 give 8, and it is at least 1
  // after a successful read. A distance of 0 therefore marks a failed one.
  if (result) {
    *width = U16(info);
    *height = U16(info + 2);
    *value14 = U16(info + 14);
    *lineDistance = uint32_t(info[6]) + info[7] + 1;
  } else {
    *width = *height = *value14 = 0;
    *lineDistance = 0;
  }
  WriteLog("__GetScanImageInfo --- __TestUnitReady-IN\n", 0);
  WriteLog("__GetScanImageInfo --- __TestUnitReady-OUT\n", 0);
  // Cleared even when the read failed, so the next __SetModeSelect may set the keep-dark bit and
  // use quick start again.
  zk58::firstImageInfoPending = 0;
  return result;
}
