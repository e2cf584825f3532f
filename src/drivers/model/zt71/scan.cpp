// The ZT71 scan command and single scan pass (see scanpass.h): command 32 chooses the
// routine by the scan block's flags and colour mode, runs the pre-scan the scanner asks
// for, and hands the pass to the streaming routines; the single pass reads an 8-bit RGB
// image of pixel lines after the set-up requests every pass sends (frame, multi-sample,
// mode page with the scan strategy, focus, start with the calibrations on the way, the
// control bits and the image information).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "clock.h"
#include "msgbox.h"
#include "scanarea.h"
#include "scanpass.h"
#include "scsirequest.h"
#include "usbtransport.h"
#include "zm41qk.h"
#include "zt71.h"

namespace zt71 {

namespace {

// Bits of ScanBlock::flags. Scan tests them in a fixed order, and a bracket scan clears them all
// before the later tests.
constexpr uint32_t kFlagPass = 0x01;
constexpr uint32_t kFlagFail = 0x02;
constexpr uint32_t kFlagMultiExposure = 0x04;
constexpr uint32_t kFlagFixedBalance = 0x08;
constexpr uint32_t kFlagInfrared = 0x20;

constexpr int kInqMaxResolution = 36;
constexpr int kInqMaxWidth = 40;
constexpr int kInqMaxHeight = 42;
constexpr int kInqFeatures = 50;
constexpr uint8_t kFeatureMultiExposure = 0x04;
constexpr int kInqPassMode = 103;

constexpr int kStatusLoading = 5;
constexpr int kStatusPrescan = 8;
constexpr uint8_t kStatusMirrored = 0x80;

constexpr int kPageCalibration = 9;
constexpr uint8_t kPageCalibrationDone = 0x08;
constexpr uint8_t kModeByteInfoOff = 0x01;
constexpr uint8_t kModeByteNewDram = 0x20;
constexpr uint8_t kMultiExposureBit = 0x04;

// Bit 8 in page byte 9 tells the pass that no calibration is needed. It gets there only through
// the AND with calibrationDoneMask, which RunCalibrations sets to 255.
constexpr uint8_t kCalibrationBit = 8;
constexpr uint8_t kCalibrationAllDone = 255;
constexpr uint8_t kMediaBlackWhite = 48;
constexpr uint16_t kFixedGrey[3] = {180, 180, 180};
constexpr uint16_t kFixedColour[3] = {194, 416, 707};
constexpr uint32_t kDpiNewDramQuality = 5000;
constexpr uint8_t kImageQualityFirmware = 3;
constexpr int32_t kLongestChunk = 255;
constexpr int32_t kColourRgb8 = 3;
constexpr int32_t kColourInfrared = 8;

constexpr uint32_t kStatusPauseMs = 100;
constexpr uint32_t kFilmLoadPauseMs = 3000;
constexpr uint32_t kFocusSettleMs = 500;
constexpr uint32_t kStartRetryMs = 1000;
constexpr uint32_t kEndPauseMs = 30;
constexpr uint32_t kTableReadPauseMs = 500;
constexpr uint32_t kControlBitsPauseMs = 1500;
constexpr uint32_t kFilmWaitLeadMs = 2000;
constexpr uint32_t kFilmWaitStepMs = 3100;
constexpr uint32_t kFilmWaitEndMs = 2000;

constexpr uint16_t kFocusLifted = 115;
constexpr uint8_t kHolderFocus = 16;
constexpr uint8_t kHolderLoadFilm = 5;
constexpr uint8_t kModeDefectMask = 18;
constexpr uint32_t kDefectMaskDpi = 800;
constexpr LastErrorCode kErrorCalibrationDue = kErr68200;

constexpr uint8_t kMultiSampleRecord[6] = {scsi::kRecordMultiSample, 0, 2, 0, 1, 0};
constexpr uint8_t kSelectorRecord[6] = {scsi::kRecordSelector, 0, 0, 0, 0, 0};
constexpr uint32_t kTableLength = 128;
// Entry n starts at 8 + 6n, so the eight entries take bytes 8 to 55 of the 128.
constexpr int kTableFirstEntry = 8;
constexpr int kTableEntryLength = 6;
constexpr int kTableEntries = 8;
constexpr uint32_t kImageInfoLength = 18;
constexpr uint32_t kFrameRecordLength = 14;

constexpr const char *kControlBitsText = "GetControlBitList Command Error .";

using scsi::U16;
void PutU16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The error word of the last refused request, as the transport keeps it.
LastErrorCode ErrorWord() {
  return TransportErrorWord();
}

// Drops the fraction: 1001 units at 0.5 inch give 500. Negative products, and a NaN, fail the
// comparison and give 0, so the cast never sees a value below zero.
uint32_t Truncated(uint32_t units, float inches) {
  const float v = static_cast<float>(units) * inches;
  return v > 0 ? static_cast<uint32_t>(v) : 0;
}

}  // namespace

bool ModelLiftsFocus(uint16_t code) {
  return code == kModel47 || code == kModel43;
}

// Only model ':' can run it. Without the hardware flag it runs in every mode; with the flag only
// in modes 2, 6 and 18. __GetControlBitList asks the same question, so the compacted defect maps
// are built exactly when the gain calibration applies.
bool RunsGainCalibration(const CScannerDevice &s) {
  if (s.ModelCode() != kModel58) return false;
  const uint8_t m = State().modeByte;
  return !(s.m_bHasHwId && m != 2 && m != 6 && m != kModeDefectMask);
}

int HolderCommand(CScannerDevice &s, uint8_t function, uint16_t value) {
  return zm41qk::SendHolderControl(s, function, value);
}

// Ends every stage in the range, whether or not it was begun, so a pass can return from its middle
// without tracking which stage is open. This relies on the stage numbers being consecutive.
void CloseStages(CScannerDevice &s) {
  for (int stage = kHostKindReadyWait; stage <= kHostKindTransfer; ++stage) s.HostEnd(stage);
}

// ---------------------------------------------------------------------------------------
// Set-up steps.

namespace {

// The calibration table after its selector record: the first entry whose byte 0 is the
// key (after eight misses the position after the eighth, still inside the table).
int ReadCalibrationEntry(CScannerDevice &s, uint8_t key, uint8_t entry[kTableEntryLength]) {
  // The selector record has to go first: it chooses what the following read returns, and the pause
  // gives the scanner time to prepare it.
  if (s.VendorWrite(scsi::kWrite6, 0, kSelectorRecord, sizeof kSelectorRecord) != 1) return 0;
  tavro::clock::SleepMs(kTableReadPauseMs);
  uint8_t table[kTableLength] = {};
  if (s.VendorRead(scsi::kRead6, 0, table, kTableLength) != 1) return 0;
  // A key that is not found is no failure: n ends at 8 and bytes 56 to 61 are copied. The caller
  // has to judge the values, as PassAttempt does with CalibrationGeometryValid.
  int n = 0;
  while (n < kTableEntries && table[kTableFirstEntry + n * kTableEntryLength] != key) ++n;
  std::memcpy(entry, table + kTableFirstEntry + n * kTableEntryLength, kTableEntryLength);
  return 1;
}

}  // namespace

// Reads the table once and keeps the answer in the device state; after a success, later calls
// return 1 without looking at their key. A failed read leaves the flag unset, so the next call
// asks the scanner again.
int __GetCalibrationInfo(CScannerDevice &s, uint8_t key) {
  DeviceState &st = State();
  if (st.calibrationInfoRead) return 1;
  uint8_t e[kTableEntryLength];
  if (ReadCalibrationEntry(s, key, e) != 1) return 0;
  st.calLines = e[3];
  st.calPixels = U16(e + 4);
  st.calKey = e[1];
  s.m_CalLines = st.calLines;
  s.m_CalPixels = st.calPixels;
  st.calibrationInfoRead = true;
  return 1;
}

// Asks the scanner on every call and leaves the stored calibration geometry alone. On failure
// *pixels keeps its old value.
int ReadTableEntryPixels(CScannerDevice &s, uint16_t *pixels) {
  uint8_t e[kTableEntryLength];
  if (ReadCalibrationEntry(s, 0, e) != 1) return 0;
  *pixels = U16(e + 4);
  return 1;
}

// Turns inches into units of the scanner's maximum resolution, mirrors and clamps them, and sends
// the frame. The scan resolution plays no part here; it travels in the mode page.
int __SetScanFrame(CScannerDevice &s, float left, float top, float right, float bottom, bool mirrored,
                   uint16_t out[4]) {
  const DeviceState &st = State();
  const uint32_t R = U16(s.m_InquiryData + kInqMaxResolution);
  const uint32_t W = U16(s.m_InquiryData + kInqMaxWidth);
  const uint32_t H = U16(s.m_InquiryData + kInqMaxHeight);
  uint32_t l = Truncated(R, left), t = Truncated(R, top), r = Truncated(R, right), b = Truncated(R, bottom);
  if (mirrored) {
    // Mirroring swaps the roles of top and bottom. With H = 6000, a frame from 1000 to 2000
    // becomes 4000 to 5000; an edge beyond H becomes 0 instead of wrapping below zero.
    const uint32_t nt = b >= H ? 0 : H - b;
    const uint32_t nb = t >= H ? 0 : H - t;
    t = nt;
    b = nb;
  }
  // The members take the values after mirroring but before clamping and before the orientation
  // swap, so they can differ from what is sent. DumpScanParameters prints them.
  s.m_FrameLeft = l;
  s.m_FrameTop = t;
  s.m_FrameRight = r;
  s.m_FrameBottom = b;
  l = std::min(l, W);
  t = std::min(t, H);
  // The last unit counts as the full edge: with W = 4000, 3999 and anything above become 4000,
  // while 3998 stays.
  if (r + 1 >= W) r = W;
  if (b + 1 >= H) b = H;
  // Orientation 1 flips left and right in the same way: with W = 4000, 100 to 1100 becomes 2900 to
  // 3900. It comes after the clamping, so both edges are already within W.
  if (st.orientation == 1) {
    const uint32_t nl = r >= W ? 0 : W - r;
    const uint32_t nr = l >= W ? 0 : W - l;
    l = nl;
    r = nr;
  }
  uint8_t record[kFrameRecordLength] = {0x12, 0, 0x0A, 0, 0x80, 0};
  const uint32_t v[4] = {l, t, r, b};
  for (int k = 0; k < 4; ++k) {
    // The cast loses nothing, because the clamped values cannot exceed W and H, which are 16-bit
    // words themselves. The caller gets the values even when the write fails.
    out[k] = static_cast<uint16_t>(v[k]);
    PutU16(record + 6 + 2 * k, out[k]);
  }
  return s.VendorWrite(scsi::kWrite6, 0, record, sizeof record) == 1 ? 1 : 0;
}

// Builds the mode page, keeps it in m_ModeSelectPage and sends it after the scan strategy has run.
// Later steps read the kept page: byte 4 goes to the calibrations, byte 9 decides whether a start
// calibrates, and byte 14 gives the film kind of the merge.
int __SetModeSelect(CScannerDevice &s, uint16_t dpi, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                    uint8_t flags) {
  DeviceState &st = State();
  const uint16_t *six = s.m_ExposureSet;
  // With all six bracket values zero there is nothing to bracket, so the flag is cleared before
  // byte 10 takes its bit 4 from it.
  if (std::all_of(six, six + 6, [](uint16_t v) { return v == 0; })) s.m_bMultiExposure = 0;
  // Works on a copy, so the info and DRAM bits reach the page without changing the stored mode,
  // which RunsGainCalibration and SendBadPixelMask compare with exact values.
  uint8_t mode = st.modeByte;
  if (st.infoReturn)
    mode &= static_cast<uint8_t>(~kModeByteInfoOff);
  else
    mode |= kModeByteInfoOff;
  if (st.newDram) mode |= kModeByteNewDram;
  const uint8_t page[16] = {0x00,
                            0x0F,
                            static_cast<uint8_t>(dpi),
                            static_cast<uint8_t>(dpi >> 8),
                            a,
                            b,
                            c,
                            0x00,
                            0x01,
                            d,
                            static_cast<uint8_t>(e + (s.m_bMultiExposure ? kMultiExposureBit : 0)),
                            0,
                            mode,
                            0x80,
                            flags,
                            0};
  std::memcpy(s.m_ModeSelectPage, page, sizeof page);
  zm41qk::TestUnitReady(s);
  // The strategy runs while the page is already kept but not yet sent. What goes out is the local
  // page, so a change to m_ModeSelectPage made meanwhile would not reach the scanner.
  if (!__ScanStratagy(s)) return 0;
  zm41qk::TestUnitReady(s);
  return s.VendorWrite(scsi::kModeSelect, 0, page, sizeof page) == 1 ? 1 : 0;
}

int __GetScanImageInfo(CScannerDevice &s, uint16_t *width, uint16_t *height, uint16_t *third,
                       uint32_t *count) {
  DeviceState &st = State();
  // Cleared before the read, so even a failed read ends the first-scan state of a load.
  st.firstScan = 0;
  uint8_t info[kImageInfoLength] = {};
  int result = s.VendorRead(scsi::kImageInformation, 0, info, sizeof info);
  if (result == 1) {
    *width = U16(info);
    *height = U16(info + 2);
    *third = U16(info + 14);
    *count = uint32_t(info[6]) + info[7] + 1;
  } else {
    *width = *height = *third = 0;
    *count = 0;
  }
  zm41qk::TestUnitReady(s);
  return result == 1 ? 1 : 0;
}

// Has work only in mode 18; in other modes it reports success without sending anything.
int SendBadPixelMask(CScannerDevice &s, uint16_t pixels) {
  const DeviceState &st = State();
  if (st.modeByte != kModeDefectMask) return 1;
  std::vector<uint8_t> mask(pixels, 0);
  // Above 800 dpi the mask still goes out, but all zero. Up to that resolution a pixel is marked
  // as soon as one of its three channel maps marks it; pixels beyond the end of a map count as
  // good.
  if (st.lastDpi <= kDefectMaskDpi) {
    for (uint32_t x = 0; x < pixels; ++x)
      for (int c = 0; c < 3; ++c)
        if (x < st.defectMap[c].size() && st.defectMap[c][x]) mask[x] = 1;
  }
  return s.VendorWrite(scsi::kDefectList, 0, mask.data(), pixels) == 1 ? 1 : 0;
}

// Sends the defect mask, reads one control byte a pixel and counts the zero bytes, which are the
// pixels the image keeps. `buffer` must hold `pixels` bytes. A refused mask does not stop the
// read.
int __GetControlBitList(CScannerDevice &s, uint8_t *buffer, uint16_t pixels, uint16_t *good) {
  DeviceState &st = State();
  SendBadPixelMask(s, pixels);
  if (s.VendorRead(scsi::kControlBits, 0, buffer, pixels) != 1) return 0;
  tavro::clock::SleepMs(kControlBitsPauseMs);
  uint16_t n = 0;
  for (uint32_t x = 0; x < pixels; ++x) n = static_cast<uint16_t>(n + (buffer[x] == 0));
  *good = n;
  // Drops the same pixels as CompactGainTables does, so both share one index. Control bytes 0, 1,
  // 0 keep the map entries of pixels 0 and 2, now at places 0 and 1.
  if (RunsGainCalibration(s)) {
    for (int c = 0; c < 3; ++c) {
      st.compactDefectMap[c].clear();
      for (uint32_t x = 0; x < pixels; ++x)
        if (buffer[x] == 0)
          st.compactDefectMap[c].push_back(x < st.defectMap[c].size() ? st.defectMap[c][x] : 0);
    }
  }
  return 1;
}

// Polls the status until the loading byte is no longer 1. It gives up after kScannerReadyLongestMs
// or on a refusal other than becoming ready, and each of these exits closes the host stage it
// opened.
int WaitFilmLoad(CScannerDevice &s) {
  zm41qk::TestUnitReady(s);
  tavro::clock::SleepMs(kFilmWaitLeadMs);
  // Only when the scanner does not answer the ready wait is the holder told to load the film.
  if (s.VendorNoData(scsi::kReadyWait, 0, 6) != 1) HolderCommand(s, kHolderLoadFilm, 1);
  s.HostBegin(kHostKindReadyWait);
  uint8_t status[kStatusLength] = {};
  int read = GetScannerStatus12(s, status);
  const uint32_t start = tavro::clock::TickCount();
  for (;;) {
    if (read != 1) {
      // A scanner becoming ready keeps the wait going; any other refusal ends it.
      if (ErrorWord() != scsi::kErrorBecomingReady) {
        s.HostEnd(kHostKindReadyWait);
        return 0;
      }
    } else if (status[kStatusLoading] != 1) {
      break;
    }
    // Checked after each poll, so a film that is ready at the last poll still counts; the wait can
    // overrun the limit by about one step.
    if (tavro::clock::TickCount() - start > scsi::kScannerReadyLongestMs) {
      s.WriteModelLog("WaitFilmLoad : the film is still loading after %u ms .\n",
                      scsi::kScannerReadyLongestMs);
      s.HostEnd(kHostKindReadyWait);
      return 0;
    }
    tavro::clock::SleepMs(kFilmWaitStepMs);
    read = GetScannerStatus12(s, status);
    s.HostProgress(kHostKindReadyWait, 0);
  }
  s.HostEnd(kHostKindReadyWait);
  tavro::clock::SleepMs(kFilmWaitEndMs);
  return 1;
}

// Swapping with an empty vector gives the memory back, which clear() would not promise. The flag
// has to fall with the buffers, since they no longer hold anything for a calibration.
int FreeScanBuffers(CScannerDevice &s) {
  DeviceState &st = State();
  for (auto &v : st.channelCal) std::vector<uint16_t>().swap(v);
  for (auto &v : st.workCal) std::vector<uint16_t>().swap(v);
  st.calBuffersAllocated = false;
  s.m_bMultiExposure = 0;
  return 1;
}

// ---------------------------------------------------------------------------------------
// The single pass.

ScanBlock PrescanParameters(const CScannerDevice &s, const ScanBlock &p) {
  const uint16_t code = s.ModelCode();
  const bool fine = code == kModel58 || code == kModel85 || code == kModel89;
  // Works on a copy, so the caller's block keeps its own settings while the strip is scanned.
  ScanBlock q = p;
  q.dpi = fine ? 500 : 600;
  q.left = 0;
  q.top = 0;
  q.right = 1.4f;
  // The strip is short: about 0.01 x 500 = 5 lines on the fine models and 0.15 x 600 = 90 on the
  // others.
  q.bottom = fine ? 0.01f : 0.15f;
  q.colorMode = kColourRgb8;
  for (int c = 0; c < 3; ++c) q.colorBalance[c] = q.highlight[c] = 100;
  q.imageQuality = 0;
  q.filmType = 0;
  q.mediaType = 16;
  // Zero does not ask for a calibration, but PassAttempt still forces one when the scanner's
  // status wants the pre-scan.
  q.calibrationEnable = 0;
  q.threshold = 0x80;
  q.lineCallback = nullptr;
  return q;
}

// Moves the host from the ready wait to the scan start stage and leaves that one open for the
// caller to close. AllocateCalibrationBuffers and __GetCalibrationInfo must have run, because the
// calibrations work on those buffers with that geometry.
int RunCalibrations(CScannerDevice &s, bool withGain) {
  DeviceState &st = State();
  s.HostEnd(kHostKindReadyWait);
  s.HostBegin(kHostKindScanStart);
  const uint8_t flags = s.m_ModeSelectPage[4];
  uint16_t *r = st.channelCal[0].data(), *g = st.channelCal[1].data();
  uint16_t *b = st.channelCal[2].data(), *i = st.channelCal[3].data();
  if (withGain && DoGainCalibration(s, r, g, b, i, st.calPixels, st.calLines, flags, st.calKey) != 1)
    return 0;
  if (DoWhiteCalibration(s, r, g, b, i, st.calPixels, st.calLines, flags, st.calKey) != 1) return 0;
  // Set only after both steps succeeded. From then on 8 & 255 = 8 lets the calibration bit
  // through, and later passes can start without calibrating.
  st.calibrationDoneMask = kCalibrationAllDone;
  return 1;
}

namespace {

// The calibrations of a start, in the host's stage 2: the gain calibration where it runs,
// then the white calibration.
int Calibrate(CScannerDevice &s, uint8_t) {
  return RunCalibrations(s, RunsGainCalibration(s));
}

// Steps 3 to 14 of one attempt; *retry asks for another attempt after a failed control
// bit list.
int PassAttempt(CScannerDevice &s, ScanBlock *p, int passKind, uint8_t passMode, bool lastAttempt,
                bool *retry, std::unique_ptr<uint8_t[]> *image, uint16_t *width, uint16_t *height) {
  DeviceState &st = State();
  *retry = false;
  uint8_t status[kStatusLength] = {};
  if (GetScannerStatus12(s, status) != 1) return 0;
  const bool mirrored = (status[kStatusHolder] & kStatusMirrored) != 0;
  // Stored before the colour mode is checked, so a refused mode changes them too. SendBadPixelMask
  // later reads lastDpi.
  st.lastDpi = static_cast<uint32_t>(p->dpi);
  st.lastColorMode = static_cast<uint32_t>(p->colorMode);
  st.lastImageQuality = p->imageQuality;
  st.lastMediaType = p->mediaType;
  if (p->colorMode != kColourRgb8) return 0;

  // A value of 1 asks for a fresh calibration by leaving the bit out; other values let the pass
  // rely on an earlier one, provided the done mask agrees.
  uint8_t calibrationBit = p->calibrationEnable == 1 ? 0 : kCalibrationBit;
  if (status[kStatusPrescan] == 1) {
    if (WaitFilmLoad(s) != 1) return 0;
    tavro::clock::SleepMs(kFilmLoadPauseMs);
    // Freshly loaded film always calibrates, whatever the block asked for.
    calibrationBit = 0;
  }

  for (int c = 0; c < 3; ++c) s.m_Balance[c] = p->colorBalance[c];
  for (int c = 0; c < 3; ++c) s.m_Exposure[c] = p->highlight[c];
  zm41qk::TestUnitReady(s);
  if (s.__SetExpoTime(p->highlight) != 1) return 0;
  if (s.__SetHighlightShadow(p->shadow, s.m_InquiryData[scsi::kInqShadowLimit]) != 1) return 0;
  if (__GetCalibrationInfo(s, 0) != 1) return 0;
  const char *reason = "";
  // The geometry comes from the scanner and sizes the buffers below, so it is checked before
  // anything is allocated from it.
  if (!CalibrationGeometryValid(st.calLines, st.calPixels, &reason)) {
    s.WriteModelLog("__ScanOneImage : calibration table of %d lines and %d pixels refused (%s) .\n",
                    st.calLines, st.calPixels, reason);
    return 0;
  }

  // One byte for each calibration pixel, the length __GetControlBitList reads into it.
  std::vector<uint8_t> controlBits(st.calPixels, 0);
  st.AllocateCalibrationBuffers();

  uint16_t sent[4];
  if (__SetScanFrame(s, p->left, p->top, p->right, p->bottom, mirrored, sent) != 1) return 0;
  if (s.VendorWrite(scsi::kWrite6, 0, kMultiSampleRecord, sizeof kMultiSampleRecord) != 1) return 0;

  // The film kind goes into the high half beside the pass kind: media type 16 adds 0x10, while 32
  // and above add 0x20.
  const uint8_t passFlags = static_cast<uint8_t>(passKind + ((p->mediaType & 0xF0) > 31 ? 0x20 : 0x10));
  if (__SetModeSelect(s, static_cast<uint16_t>(p->dpi), 128, 4, 1, calibrationBit & st.calibrationDoneMask, 0,
                      passFlags) != 1)
    return 0;

  s.m_FocusPosition = 0;
  zm41qk::TestUnitReady(s);
  // The two lifting models start from position 115, the others from 0; the pause lets the movement
  // settle before the start.
  if (HolderCommand(s, kHolderFocus, ModelLiftsFocus(s.ModelCode()) ? kFocusLifted : 0) != 1) return 0;
  tavro::clock::SleepMs(kFocusSettleMs);
  zm41qk::TestUnitReady(s);

  // Start; a scanner becoming ready is asked again, one that wants its calibration first
  // gets it.
  for (;;) {
    if (s.VendorNoData(scsi::kScan, 0, 1) == 1) {
      // The scanner took the start, but the page did not carry the done bit, so the calibration
      // runs now, before the control bits are read.
      if (!(s.m_ModeSelectPage[kPageCalibration] & kPageCalibrationDone)) {
        if (Calibrate(s, passMode) != 1) return 0;
        // Otherwise the stage stays open until CloseStages at the end of __ScanOneImage.
        if (st.transferMeasured) s.HostEnd(kHostKindScanStart);
      }
      break;
    }
    const LastErrorCode word = ErrorWord();
    if (word == scsi::kErrorBecomingReady) {
      s.HostBegin(kHostKindReadyWait);
      s.HostProgress(kHostKindReadyWait, 0);
      tavro::clock::SleepMs(kStartRetryMs);
      continue;
    }
    // Here the refusal itself asks for the calibration. Once it is done the pass goes on to the
    // control bits without sending the start again.
    if (word == kErrorCalibrationDue) {
      if (Calibrate(s, passMode) != 1) return 0;
      if (st.transferMeasured) s.HostEnd(kHostKindScanStart);
      break;
    }
    return 0;
  }
  if (st.transferMeasured) s.HostEnd(kHostKindReadyWait);

  if (m_Aspiemu)
    m_Aspiemu->SetTransferParams(s.m_TransferMode, st.calKey, st.infraredSwitch, 0, st.pixelFormat);
  uint16_t good = 0;
  if (__GetControlBitList(s, controlBits.data(), st.calPixels, &good) != 1) {
    // The first failure asks __ScanOneImage for a whole new attempt, set-up included. Only the
    // second one reaches the user, and not when the error word is one of the two holder words.
    if (!lastAttempt) {
      *retry = true;
      return 0;
    }
    const LastErrorCode word = ErrorWord();
    if (word != kReportedHolderErrorWord && word != kHolderErrorWord)
      tavro::msgbox::Show(kControlBitsText, kScanCaption, tavro::msgbox::kOk | tavro::msgbox::kTopmost);
    return 0;
  }

  uint16_t third = 0;
  uint32_t depth = 0;
  // The result can be ignored, because a failed read sets both sizes to 0 and the test below
  // catches that.
  __GetScanImageInfo(s, width, height, &third, &depth);
  s.m_ScanWidth = *width;
  s.m_ScanHeight = *height;
  // A failed read gives no size: the pass ends with an empty image.
  if (*width == 0 && *height == 0) {
    // This still counts as success: the caller gets 1 with a null image and sizes of 0, and must
    // check the pointer before using it.
    image->reset();
    return 1;
  }
  const uint32_t W = U16(s.m_InquiryData + kInqMaxWidth), H = U16(s.m_InquiryData + kInqMaxHeight);
  // Sizes beyond the inquiry limits, or with just one side 0, are refused before they decide the
  // allocation.
  if (*width == 0 || *height == 0 || *width > W || *height > H) {
    s.WriteModelLog("__ScanOneImage : image of %d x %d pixels beyond the scanner's %d x %d .\n", *width,
                    *height, W, H);
    return 0;
  }
  // Three 8-bit samples a pixel: 2000 x 1000 pixels take 6000 bytes a line and 6,000,000 in all.
  const size_t lineBytes = size_t(*width) * 3;
  const size_t total = lineBytes * *height;
  image->reset(new uint8_t[total]);
  if (!m_Aspiemu || m_Aspiemu->OpenReadImageRoutine(kColourRgb8, *width, *height) != 1) return 0;
  size_t have = 0;
  for (;;) {
    void *data = nullptr;
    int lines = 0;
    const int got = m_Aspiemu->Get1BlockImage(&data, &lines);
    if (got == 1 && lines > 0 && data) {
      // Only the lines the image still misses are copied.
      const size_t bytes = std::min(size_t(lines) * lineBytes, total - have);
      std::memcpy(image->get() + have, data, bytes);
      have += bytes;
    }
    // Tested before the error check, so a read that fails after the last block or after a full
    // image does not discard the image.
    if (m_Aspiemu->LastBlockTaken() || have == total) break;
    if (got != 1) {
      image->reset();
      m_Aspiemu->ReleaseResources();
      return 0;
    }
  }
  m_Aspiemu->ReleaseResources();
  return 1;
}

}  // namespace

// Runs a pass of at most two attempts and hands the image over in *image, which the caller frees
// with delete[]. On failure the pointer is null and the sizes are 0. It sets imageQuality to 0 in
// the block it is given, so a caller that needs the value passes a copy.
int __ScanOneImage(CScannerDevice &s, ScanBlock *p, int passKind, uint8_t **image, uint16_t *width,
                   uint16_t *height) {
  DeviceState &st = State();
  *image = nullptr;
  *width = *height = 0;
  st.infraredSwitch = 0;
  st.pixelFormat = 1;
  p->imageQuality = 0;
  s.WriteModelLog("=========================================\n");
  s.WriteModelLog("__ScanOneImage\n");
  s.WriteModelLog("=========================================\n");
  const uint8_t m = s.m_InquiryData[kInqPassMode];
  const uint8_t passMode = (m == 1 || m == 3 || m == 7) ? m : 0;

  uint8_t status[kStatusLength] = {};
  if (GetScannerStatus12(s, status) != 1) return 0;
  std::unique_ptr<uint8_t[]> owned;
  int result = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool retry = false;
    result = PassAttempt(s, p, passKind, passMode, attempt == 1, &retry, &owned, width, height);
    // Success and final failures both leave here; only a failed control bit list goes round again,
    // after a pause and a status read that must succeed.
    if (!retry) break;
    tavro::clock::SleepMs(kStatusPauseMs);
    if (GetScannerStatus12(s, status) != 1) {
      result = 0;
      break;
    }
  }
  // Comes before the result is looked at, so failed passes close their host stages too.
  CloseStages(s);
  if (result != 1) {
    *width = *height = 0;
    return 0;
  }
  tavro::clock::SleepMs(kEndPauseMs);
  *image = owned.release();
  return 1;
}

// Moves the film one frame on and back to seat it anew, then scans the pre-scan strip and throws
// its image away. The return value is that of the strip.
int ReseatAndPrescan(CScannerDevice &s, const ScanBlock &p) {
  int32_t before = 0, after = 0;
  s.GetFilmIndex(&before);
  const uint16_t forward[2] = {0, 1};
  s.FilmMoveFrame(forward);
  s.GetFilmIndex(&after);
  // Moves back only if the index changed. At the last frame the forward move may do nothing, and a
  // move back would then leave the film one frame off.
  if (after != before) {
    const uint16_t back[2] = {1, 1};
    s.FilmMoveFrame(back);
  }
  ScanBlock q = PrescanParameters(s, p);
  uint8_t *image = nullptr;
  uint16_t w = 0, h = 0;
  const int result = __ScanOneImage(s, &q, 0, &image, &w, &h);
  delete[] image;
  return result;
}

namespace {

// The pre-scan the scanner asks for (status byte 8), or with the first-scan flag the
// first scan of a load: only on model ':' without the hardware flag.
int PrescanCheck(CScannerDevice &s, const ScanBlock &p, bool withFirstScan, bool clearFirstScan) {
  DeviceState &st = State();
  // Returning 1 means nothing stands in the way of the scan, whether a pre-scan ran or none was
  // needed.
  if (s.ModelCode() != kModel58 || s.m_bHasHwId) return 1;
  uint8_t status[kStatusLength] = {};
  if (GetScannerStatus12(s, status) != 1) return 0;
  // The status byte alone is enough; the first-scan flag counts only for callers that ask for it,
  // here the two infrared routes.
  if (status[kStatusPrescan] != 1 && !(withFirstScan && st.firstScan)) return 1;
  ScanBlock q = PrescanParameters(s, p);
  uint8_t *image = nullptr;
  uint16_t w = 0, h = 0;
  const int result = __ScanOneImage(s, &q, 0, &image, &w, &h);
  delete[] image;
  if (result != 1) return 0;
  if (clearFirstScan) st.firstScan = 0;
  return 1;
}

}  // namespace

}  // namespace zt71

using zt71::State;

// Settles the caller's block in place, step by step, then takes one route by flags and colour
// mode. The order matters, since each step reads what earlier ones changed, and the caller sees
// the adjusted quality, chunk size, bracket and balance afterwards.
int CScannerDevice::Scan(ScanBlock *block) {
  if (!ScanAreaIsSound(*block)) {
    WriteModelLog(kScanAreaRefused, block->left, block->top, block->right, block->bottom);
    return 0;
  }
  zt71::DeviceState &st = State();
  // 1. Quality, chunk size and the info return.
  if (st.newDram && block->dpi >= static_cast<int32_t>(zt71::kDpiNewDramQuality))
    block->imageQuality = zt71::kImageQualityFirmware;
  // Negative sizes and those above 255 become 255; 0 is left as it is.
  if (block->chunkLines < 0 || block->chunkLines > zt71::kLongestChunk)
    block->chunkLines = zt71::kLongestChunk;
  if (block->singleSample == 1) {
    st.infoReturn = 1;
  } else {
    st.infoReturn = 0;
    block->imageQuality = zt71::kImageQualityFirmware;
  }
  // Quality 0 can remain only with singleSample 1, as the branch above raises it to 3 otherwise.
  // Such a scan loses its multi-exposure flag and is taken as a plain one.
  if (block->imageQuality == 0) block->flags &= ~zt71::kFlagMultiExposure;

  // 2. Multi-exposure: the bracket values, and the balance of the last scan when none is
  // given.
  if (block->flags & zt71::kFlagMultiExposure) {
    m_bMultiExposure = 1;
    uint16_t *blockSix[6] = {&block->lowExposure[0],  &block->lowExposure[1],  &block->lowExposure[2],
                             &block->highExposure[0], &block->highExposure[1], &block->highExposure[2]};
    // A value given is remembered for later scans, and a 0 is filled in from the last one. If only
    // lowExposure[0] is 150, that is stored and the other five come back from m_ExposureSet.
    for (int k = 0; k < 6; ++k) {
      if (*blockSix[k])
        m_ExposureSet[k] = *blockSix[k];
      else
        *blockSix[k] = m_ExposureSet[k];
    }
    // Red 0 stands for no balance given, so green and blue are replaced as well. The result area
    // of the last merge goes back with it.
    if (block->colorBalance[0] == 0) {
      std::memcpy(block->colorBalance, m_Balance, sizeof m_Balance);
      std::memcpy(block->infoRecord, st.lastResult, sizeof st.lastResult);
    }
    st.mergeAtEnd = block->singleSample == 1 ? 1 : 0;
    // From here the bracket scan looks like a scan without flags: the tests for the pass, fixed
    // balance, infrared and failure bits no longer apply, and below colour mode 8 it takes the
    // plain pass of step 7.
    block->flags = 0;
  } else {
    m_bMultiExposure = 0;
    st.mergeAtEnd = 0;
  }

  // 3. A scanner without multi-exposure.
  if (!(m_InquiryData[zt71::kInqFeatures] & zt71::kFeatureMultiExposure)) m_bMultiExposure = 0;
  if (m_bMultiExposure) {
    m_MultiSample = 1;
  } else {
    // Without multi-exposure both brackets are set to a neutral 100, also replacing values that
    // step 2 took from the block for a scanner lacking the feature.
    for (int c = 0; c < 3; ++c) block->lowExposure[c] = block->highExposure[c] = 100;
    for (uint16_t &v : m_ExposureSet) v = 100;
  }

  // 4. Fixed balance.
  if (block->flags & zt71::kFlagFixedBalance) {
    const uint16_t *fixed =
        block->mediaType == zt71::kMediaBlackWhite ? zt71::kFixedGrey : zt71::kFixedColour;
    std::memcpy(block->colorBalance, fixed, sizeof block->colorBalance);
    std::memcpy(m_Balance, fixed, sizeof m_Balance);
  }

  // Puts the exposure state back for the next command, so a bracket scan does not leave its flag
  // set after success or failure.
  auto finish = [&](int result) {
    m_bMultiExposure = 0;
    m_MultiSample = 1;
    return result;
  };
  ScanBlock *params = block;

  // 5. The pass of flag 0x1 on the block itself.
  if (block->flags & zt71::kFlagPass) return zt71::fnScanImageData(*this, params, 1);

  // 6. Colour with infrared.
  if (block->colorMode >= zt71::kColourInfrared) {
    if (zt71::PrescanCheck(*this, *block, true, true) != 1) return finish(0);
    // The routine works on a copy; of its changes only the info record returns to the caller, and
    // only with the info return.
    ScanBlock copy = *block;
    // Set just around the call, so a later scan with a separate infrared file does not find it on.
    st.inlineInfrared = 1;
    const int result = zt71::DICEScanAndProcess(*this, &copy, 2);
    st.inlineInfrared = 0;
    if (st.infoReturn) std::memcpy(block->infoRecord, copy.infoRecord, sizeof block->infoRecord);
    return finish(result);
  }

  // 7. Colour: the plain pass, or the pass with the infrared plane to its own file.
  int result = 1;
  // Flags that are neither 0 nor carry the infrared bit start no pass here: 0x8 alone just sets
  // the balance and returns 1.
  if (block->flags == 0) {
    if (zt71::PrescanCheck(*this, *block, false, true) != 1) return finish(0);
    result = zt71::fnScanImageData(*this, params, 2);
  } else if (block->flags & zt71::kFlagInfrared) {
    if (zt71::PrescanCheck(*this, *block, true, false) != 1) return finish(0);
    ScanBlock copy = *block;
    st.inlineInfrared = 0;
    result = zt71::DICEScanAndProcess(*this, &copy, 2);
  }
  // Applied last, so flag 0x2 reports failure even when an infrared pass beside it succeeded.
  if (block->flags & zt71::kFlagFail) result = 0;
  return finish(result);
}

int CScannerDevice::ReadTable128(uint16_t *value) {
  // The pixels of the calibration table's entry of key 0.
  return zt71::ReadTableEntryPixels(*this, value);
}
