// The ZM41QK automatic functions: auto focus (14) sweeps the focus over a strip of the
// film and keeps the sharpest line's position; auto exposure (17), auto alignment (23)
// and D-min alignment (27) scan small test images at 600 dpi through the buffer scan,
// measure their brightest 7-column band, and move the film on the holder with transport
// (the slide holder) so that a frame sits where the scan expects it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "autoadjust.h"
#include "calibration.h"
#include "cautoalign.h"
#include "clock.h"
#include "lineutil.h"
#include "scanengine.h"
#include "scanlines.h"
#include "scansetup.h"
#include "scsirequest.h"
#include "usbinterface.h"
#include "zm41qk.h"

namespace zm41qk {

namespace {

constexpr uint32_t kAfterFilmLoadMs = 2000;
constexpr int kInqMaxWidth = 40;
constexpr int kInqOptical = 36;
constexpr int kInqShadowLimit = 102;
constexpr int kInqHolderCode = 103;
constexpr int kStatusTurned = 2;
constexpr uint8_t kReversedBit = 0x80;
constexpr uint32_t kCalibrationBitDepthRefused = 12;
constexpr uint32_t kHighResolutionAboveDpi = 3600;
constexpr uint8_t kControlCalibrate = 0x08;
constexpr int kPageFlags = 9;
constexpr int kPageModeCode = 4;
constexpr uint16_t kNeutral = 100;

// Auto focus.
constexpr uint32_t kFocusDpi = 3600;
constexpr uint32_t kFocusDpi5000 = 5000;
constexpr float kFocusStripInches = 1.0f;
constexpr uint16_t kFocusExposureSlide[3] = {100, 500, 900};
constexpr uint16_t kFocusExposureStrip[3] = {120, 120, 120};
constexpr uint8_t kFocusFlagsSlide = 0x20;
constexpr uint8_t kFocusFlagsStrip = 0x10;
constexpr uint8_t kFocusModeCode = 0x80;
constexpr uint8_t kFocusDataCode = 4;
constexpr uint8_t kFocusTransfer = 4;
constexpr uint8_t kFocusSweep = 8;
constexpr uint8_t kFocusOption = 0x80;
// The focus read stops with up to this many lines missing; they stay 0 in the image.
constexpr uint32_t kFocusLinesLeft = 3;
constexpr uint32_t kFocusSlideLines = 25;
// Both ends count as inside. On a strip, 21 and 74 are kept, while 20 or 75 becomes 52.
struct FocusRange {
  uint32_t low, high, fallback;
};
constexpr FocusRange kFocusRangeStrip = {21, 74, 52};
constexpr FocusRange kFocusRangeSlide = {11, 49, 20};

// The test scans.
constexpr uint32_t kTestDpi = 600;
constexpr float kTestRight = 1.437f;
constexpr uint8_t kTestRecordByte64 = 0x02;
constexpr uint8_t kTestFilmFlags = 0x10;
constexpr uint8_t kTestModeSelect = 0x80;
constexpr int32_t kTestChunkLines = 255;
constexpr uint32_t kDroppedLines = 40;
struct Band {
  float top, bottom;
};
constexpr Band kBandExposure = {0.1f, 0.857f};
// The exposure band moved up by 0.1: both are 0.757 high, so a reversed holder is measured over
// the same height.
constexpr Band kBandReversed = {0.0f, 0.757f};
constexpr Band kBandDmin = {0.2f, 0.757f};

// Film moves.
constexpr uint16_t kAwaySteps = 70;
// AlignmentMove divides a distance by this ratio: 50 / 1.1 gives 45 steps, and 45 / 1.125 gives 40
// on a 5000 dpi model.
constexpr float kStepRatio = 1.1f;
constexpr float kStepRatio5000 = 1.125f;
constexpr int kDminTestScans = 2;

// Exposure targets of the band means.
constexpr float kExposureTarget = 240.0f;
constexpr float kDminFirstTarget = 225.0f;
// DminAlignment hands these out when it fails, so its caller has defined percents even with a
// result of 0.
constexpr uint16_t kDminDefault[3] = {194, 416, 707};

using scsi::U16;

bool SlideHolder(const uint8_t *status) {
  return (status[kStatusHolder] & kHolderTypeMask) == kHolderWithTransport;
}

// The 244-byte test record of the three test scans.
ScanBlock TestRecord(Band band) {
  ScanBlock p{};
  p.dpi = kTestDpi;
  p.left = 0;
  p.right = kTestRight;
  p.top = band.top;
  p.bottom = band.bottom;
  p.colorMode = kSample8;
  std::fill(p.colorBalance, p.colorBalance + 3, kNeutral);
  std::fill(p.highlight, p.highlight + 3, kNeutral);
  p.imageQuality = 0;
  p.filmType = kTestRecordByte64;
  p.mediaType = kTestFilmFlags;
  p.calibrationEnable = 0;
  p.threshold = kTestModeSelect;
  p.lineCallback = nullptr;
  p.chunkLines = kTestChunkLines;
  return p;
}

int StepMove(CScannerDevice &s, uint16_t direction, uint16_t steps) {
  const uint16_t move[2] = {direction, steps};
  return s.FilmMoveStep(move);
}

int FrameMove(CScannerDevice &s) {
  const uint16_t move[2] = {kMoveBack, 1};
  return s.FilmMoveFrame(move);
}

// A test scan: its lines, its size less the dropped lines, and the means of its band.
struct TestImage {
  // Three bytes a pixel. The dropped lines stay in the buffer, so height tells how many lines
  // count, not the size of rgb.
  std::vector<uint8_t> rgb;
  uint32_t width = 0, height = 0;
  double band[3] = {};
};

// One test scan with the measure of its band; dropLines are taken off its bottom.
bool ScanTest(CScannerDevice &s, ScanBlock &record, int kind, uint32_t dropLines, TestImage &out) {
  if (fnScanImageToBuffer(s, &record, kind, out.rgb) != 1) return false;
  const DeviceState &st = State();
  out.width = st.scanImageWidth;
  // height is unsigned: an image of 30 lines with 40 to drop becomes 0 lines instead of wrapping
  // round.
  out.height = st.scanImageHeight > dropLines ? st.scanImageHeight - dropLines : 0;
  // Means of an earlier scan must not outlive a measure that finds no band; Scaled refuses means
  // of 0.
  std::fill(out.band, out.band + 3, 0.0);
  BrightestWindow(out.rgb.data(), out.width, out.height, out.band);
  return true;
}

// Judges by the first colour's mean alone, cut to a whole number: 199.8 is passed as 199.
bool NeedsMove(const TestImage &t, uint8_t log) {
  return NeedFilmMove(t.width, t.height, t.rgb.data(), static_cast<int32_t>(t.band[0]), log);
}

// The frame move after a view without a frame: the status read and the end of the film
// end the search (0), as does a refused move.
bool NextFrame(CScannerDevice &s, ScanBlock &record) {
  record.calibrationEnable = 0;
  uint8_t status[kStatusLength] = {};
  if (GetScannerStatus13(s, status) != 1 || (status[kStatusHolder] & kHolderEndBit)) return false;
  return FrameMove(s) == 1;
}

// CAutoAlign on the half image: true with the steps.
bool AlignSteps(const TestImage &t, int32_t *steps) {
  const uint32_t hw = (t.width + 1) / 2, hh = (t.height + 1) / 2;
  std::vector<uint8_t> half(size_t(hw) * hh * 3);
  HalveRgb(t.rgb.data(), half.data(), t.width, t.height, hw, hh);
  CAutoAlign align(half.data(), static_cast<int32_t>(hw), static_cast<int32_t>(hh), kZM41QKAlignLevels);
  if (!align.AnalyzeImage()) return false;
  *steps = align.FindSteps();
  return true;
}

// The move the steps ask for: within the image a step move towards the frame, else the
// next frame; frameMoved tells which.
int AlignMove(CScannerDevice &s, int32_t d, uint32_t width, bool *frameMoved) {
  *frameMoved = d >= static_cast<int32_t>(width);
  // Only a distance of at least the image width goes to the next frame; a negative one becomes a
  // step move.
  if (*frameMoved) return FrameMove(s);
  const StepMoveRequest move =
      AlignmentMove(d, Is5000DpiModel(s.ModelCode()), State().reversedTransport != 0);
  if (d != 0) return StepMove(s, move.direction, move.steps);
  return 1;
}

}  // namespace

// Scales each colour's percent by target / mean, which takes the mean to grow in proportion to the
// exposure: 100 percent with a mean of 120 and a target of 240 gives 200.
bool Scaled(const uint16_t percent[3], float target, const double mean[3], uint16_t out[3]) {
  // All three means are tested before the first write, so on false out is unchanged. The negated
  // test also refuses NaN, and a mean near 0 would blow up the quotient.
  for (int c = 0; c < 3; ++c)
    if (!(mean[c] >= 1.0)) return false;
  for (int c = 0; c < 3; ++c) {
    const float v = float(percent[c]) * target / float(mean[c]);
    // A float beyond the 16-bit range has no defined conversion, hence the cap: 22500 percent with
    // a mean of 1 and a target of 240 would be 5400000.
    out[c] = static_cast<uint16_t>(std::min(v, 65535.0f));
  }
  return true;
}

// Without turned, the direction is back, except for D-min without mirror, which goes forward;
// turned swaps the two. AutoExposure passes false for dmin and mirror, so for it only the turned
// byte matters.
uint16_t AwayDirection(bool turned, bool dmin, bool mirror) {
  const uint16_t plain = dmin ? (mirror ? kMoveBack : kMoveForward) : kMoveBack;
  if (!turned) return plain;
  return plain == kMoveForward ? kMoveBack : kMoveForward;
}

StepMoveRequest AlignmentMove(int32_t d, bool model5000, bool mirror) {
  StepMoveRequest m;
  // Without mirror, a distance of 1 or more moves forward and 0 or less back; mirror swaps them.
  // The steps are cut, not rounded.
  m.direction = (d < 1) == mirror ? kMoveForward : kMoveBack;
  m.steps = static_cast<uint16_t>(float(std::abs(d)) / (model5000 ? kStepRatio5000 : kStepRatio));
  return m;
}

}  // namespace zm41qk

using namespace zm41qk;

// Prepares a one-inch scan from the position given in the block, starts it, calibrates if the
// start asks for it, reads the strip into memory and lets FindSharpestLine pick the focus.
// focusScan is set from the setup to the size query and cleared on success and failure alike, so a
// later scan does not find it set.
int CScannerDevice::AutoFocus(const uint8_t *block) {
  DeviceState &st = State();
  ScanState &sc = Scanning();
  // 1.
  st.focusScan = 1;
  m_bIRPass = 0;
  sc.filmType9 = sc.positiveSlide = 0;
  st.resultMerge = 1;
  st.multiExposure = 0;
  auto fail = [&]() {
    st.focusScan = 0;
    EndPhases(*this);
    return 0;
  };
  // 2.
  float top = 0;
  // The start of the strip is a float at byte 4; memcpy reads it whatever the block's alignment.
  std::memcpy(&top, block + 4, sizeof top);
  const uint32_t dpi = Is5000DpiModel(ModelCode()) ? kFocusDpi5000 : kFocusDpi;
  m_ScanDpi = dpi;
  const uint16_t optical = U16(m_InquiryData + kInqOptical);
  // Widest line in pixels over the optical resolution gives the right edge in inches, such as 5100
  // / 3600 = 1.417; a resolution of 0 gives 0 instead of a division by zero.
  const float right = optical ? float(U16(m_InquiryData + kInqMaxWidth)) / float(optical) : 0.0f;
  const float bottom = top + kFocusStripInches;
  // 3.
  uint8_t status[kStatusLength] = {};
  if (GetScannerStatus13(*this, status) != 1) return fail();
  if (status[kStatusLoadRequest] == 1) {
    WaitFilmLoaded(*this);
    tavro::clock::SleepMs(kAfterFilmLoadMs);
  }
  // 4.
  const bool slide = SlideHolder(status);
  std::copy_n(slide ? kFocusExposureSlide : kFocusExposureStrip, 3, m_Balance);
  const uint8_t flags = slide ? kFocusFlagsSlide : kFocusFlagsStrip;
  // 5.
  const uint16_t neutral[3] = {kNeutral, kNeutral, kNeutral};
  const uint8_t noShadow[3] = {0, 0, 0};
  if (__SetExpoTime(neutral) != 1) return fail();
  if (__SetHighlightShadow(noShadow, m_InquiryData[kInqShadowLimit]) != 1) return fail();
  if (zm41qk::__GetCalibrationInfo(*this, 0) != 1 || st.calBitDepth == kCalibrationBitDepthRefused)
    return fail();
  if (zm41qk::__SetScanFrame(*this, 0.0f, top, right, bottom, 0) != 1) return fail();
  if (zm41qk::__SetMultiSample(*this, 1) != 1) return fail();
  sc.colourByte = kSample8;
  m_ColorMode = kSample8;
  m_ModeSelect = flags;
  const uint8_t control = kControlCalibrate & st.calibrationSkipMask;
  if (zm41qk::__SetModeSelect(*this, static_cast<uint16_t>(dpi), kFocusModeCode, kFocusDataCode,
                              kFocusTransfer, control, kFocusSweep, kFocusOption) != 1)
    return fail();
  if (MoveFocus(*this, 0) != 1) return fail();
  // 6. The start loop; the calibration step without its callbacks.
  const int start = StartScanLoop(*this, (m_ModeSelectPage[kPageFlags] & kControlCalibrate) != 0);
  if (start == 0) return fail();
  // Only a result of 1 needs the calibration; other non-zero results go straight on to the read.
  if (start == 1 &&
      zm41qk::__DoCalibrationStd(*this, st.calPixels, st.calLines, m_InquiryData[kInqHolderCode],
                                 m_ModeSelectPage[kPageModeCode]) != 1)
    return fail();
  // 7.
  CalibrationClass &cls = CurrentClass(*this);
  // Grown before the call, which gets a bare pointer and cannot enlarge it; a mask already longer
  // is kept.
  if (cls.pixelMask.size() < st.calPixels) cls.pixelMask.resize(st.calPixels, 0);
  if (zm41qk::__GetControlBitList(*this, cls.pixelMask.data()) != 1) return fail();
  if (zm41qk::__GetScanImageInfo(*this, 0) != 1) return fail();
  st.focusScan = 0;
  const uint32_t width = st.scanImageWidth, height = st.scanImageHeight;
  if (width == 0 || height == 0 || !zm41qk::m_Aspiemu) return fail();
  // 8. The strip, block by block, while more than three lines remain; a block never
  // writes beyond the lines still missing.
  const bool high = dpi > kHighResolutionAboveDpi && !Is5000DpiModel(ModelCode());
  std::vector<uint8_t> image(size_t(width) * height * 3, 0);
  zm41qk::m_Aspiemu->OpenReadImageRoutine(0, 0, kFocusTransfer, static_cast<int>(width),
                                          static_cast<int>(height), kSample8,
                                          static_cast<int>(st.linesPerBlock), static_cast<int>(dpi));
  int perBlock = 0, last = 0;
  zm41qk::m_Aspiemu->GetBlockLines(&perBlock, &last);
  auto release = [&]() {
    zm41qk::m_Aspiemu->ReleaseResources();
    FreeScanTables();
  };
  uint32_t done = 0;
  // done never passes height, thanks to the min below, so the unsigned difference cannot wrap.
  // With 100 lines the loop ends once 97 are in.
  while (height - done > kFocusLinesLeft) {
    void *data = nullptr;
    int n = 0;
    // No block yet is no failure: the loop asks again until a block comes or the transport reports
    // that the read ended short.
    if (zm41qk::m_Aspiemu->GetPackedBlock(&data, &n) != 1 || n <= 0) {
      if (zm41qk::m_Aspiemu->ReadEndedShort()) {
        release();
        zm41qk::m_Aspiemu->AbortScan();
        return fail();
      }
      continue;
    }
    uint32_t lines = static_cast<uint32_t>(n);
    if (high) KeepMarkedLines(*this, static_cast<uint8_t *>(data), &lines);
    // Shading works in place on the whole block, so it comes before the copy; the cut to the
    // missing lines follows it.
    ApplyShading(*this, static_cast<uint8_t *>(data), kFocusDataCode, lines);
    lines = std::min(lines, height - done);
    std::memcpy(image.data() + size_t(width) * 3 * done, data, size_t(width) * 3 * lines);
    done += lines;
  }
  // 9. to 11.
  const uint32_t analysed = slide ? std::min(kFocusSlideLines, height) : height;
  uint32_t position = FindSharpestLine(width, analysed, image.data());
  const FocusRange &range = slide ? kFocusRangeSlide : kFocusRangeStrip;
  if (position < range.low || position > range.high) position = range.fallback;
  m_FocusPosition = static_cast<uint16_t>(position);
  st.storedFocus[slide ? 1 : 0] = static_cast<uint16_t>(position);
  // 12.
  release();
  EndPhases(*this);
  return 1;
}

// Moves the film away by 70 steps, searches for a frame, measures it at neutral percents and
// scales these so that the band mean comes to 240. On success the same percents go to the caller
// and to m_Balance, and the film is stepped back.
int CScannerDevice::AutoExposure(uint16_t *balance) {
  // 1.
  uint8_t status[kStatusLength] = {};
  if (GetScannerStatus13(*this, status) != 1) return 0;
  if (status[kStatusLoadRequest] == 1) {
    TestUnitReady(*this);
    tavro::clock::SleepMs(kAfterFilmLoadMs);
    if (VendorNoData(scsi::kReadyWait, 0, 6) != 1) return 0;
  }
  // 2.
  if (!SlideHolder(status)) {
    std::fill(m_Balance, m_Balance + 3, kNeutral);
    std::fill(balance, balance + 3, kNeutral);
    return 1;
  }
  // The test scans set the object's percents; a failure leaves them as they were.
  uint16_t kept[3];
  std::copy_n(m_Balance, 3, kept);
  auto fail = [&]() {
    std::copy_n(kept, 3, m_Balance);
    return 0;
  };
  // 3.
  const uint16_t away = AwayDirection(status[kStatusTurned] != 0, false, false);
  // m_Balance has not been touched by a scan yet, so this failure has nothing to restore.
  if (StepMove(*this, away, kAwaySteps) != 1) return 0;
  // 4. and 5.
  ScanBlock record = TestRecord(kBandExposure);
  TestImage test;
  for (;;) {
    if (!ScanTest(*this, record, 0, 0, test)) return fail();
    if (!NeedsMove(test, 0)) break;
    if (!NextFrame(*this, record)) return fail();
  }
  // 6.
  if (GetScannerStatus13(*this, status) != 1) return fail();
  const Band band = (status[kStatusHolder] & kReversedBit) ? kBandReversed : kBandExposure;
  record.top = band.top;
  record.bottom = band.bottom;
  record.calibrationEnable = 0;
  if (!ScanTest(*this, record, 0, 0, test)) return fail();
  // 7.
  const uint16_t percent[3] = {kNeutral, kNeutral, kNeutral};
  uint16_t result[3];
  // TestRecord scans at 100 percent, so 100 is the base of the scaling: a mean of 200 gives 120.
  if (!Scaled(percent, kExposureTarget, test.band, result)) return fail();
  std::copy_n(result, 3, balance);
  std::copy_n(result, 3, m_Balance);
  // 8.
  StepMove(*this, away == kMoveForward ? kMoveBack : kMoveForward, kAwaySteps);
  return 1;
}

// Finds a frame, lets CAutoAlign measure how far it is off and makes one move. Another holder has
// nothing to align, which counts as success.
int CScannerDevice::AutoAlign() {
  // 1.
  uint8_t status[kStatusLength] = {};
  if (GetScannerStatus13(*this, status) != 1) return 0;
  if (!SlideHolder(status)) return 1;
  if (status[kStatusLoadRequest] == 1 && WaitFilmLoaded(*this) != 1) return 0;
  // The test scans set the object's percents; a failure leaves them as they were.
  uint16_t kept[3];
  std::copy_n(m_Balance, 3, kept);
  auto fail = [&]() {
    std::copy_n(kept, 3, m_Balance);
    return 0;
  };
  // 2. and 3.
  ScanBlock record = TestRecord(kBandExposure);
  TestImage test;
  for (;;) {
    if (!ScanTest(*this, record, 0, kDroppedLines, test)) return fail();
    if (!NeedsMove(test, 0)) break;
    if (!NextFrame(*this, record)) return fail();
  }
  int32_t d = 0;
  if (!AlignSteps(test, &d)) return fail();
  if (GetScannerStatus13(*this, status) != 1) return fail();
  bool frameMoved = false;
  AlignMove(*this, d, test.width, &frameMoved);
  return 1;
}

// Measures in two steps: the first scans give percents for a mean of 225, and a further scan at
// those percents refines them towards 240. The alignment move comes last.
int CScannerDevice::DminAlignment(uint16_t *balance) {
  DeviceState &st = State();
  auto fail = [&]() {
    std::copy_n(kDminDefault, 3, balance);
    std::copy_n(kDminDefault, 3, m_Balance);
    return 0;
  };
  // 1.
  uint8_t status[kStatusLength] = {};
  if (GetScannerStatus13(*this, status) != 1) return fail();
  if (status[kStatusLoadRequest] == 1 && WaitFilmLoaded(*this) != 1) return fail();
  // Here another holder is a failure with the default percents, unlike in AutoExposure and
  // AutoAlign.
  if (!SlideHolder(status)) return fail();
  // 2.
  if (StepMove(*this, AwayDirection(status[kStatusTurned] != 0, true, st.reversedTransport != 0),
               kAwaySteps) != 1)
    return fail();
  // 3. and 4.
  ScanBlock record = TestRecord(kBandDmin);
  TestImage test;
  // After the second frame move the last measurement stands.
  for (int scan = 0; scan < kDminTestScans; ++scan) {
    if (!ScanTest(*this, record, 1, kDroppedLines, test)) return fail();
    if (!NeedsMove(test, static_cast<uint8_t>(m_bLogEnabled ? 1 : 0))) break;
    if (!NextFrame(*this, record)) return fail();
  }
  // 5.
  const uint16_t neutral[3] = {kNeutral, kNeutral, kNeutral};
  uint16_t first[3];
  if (!Scaled(neutral, kDminFirstTarget, test.band, first)) return fail();
  std::copy_n(first, 3, record.colorBalance);
  // 6.
  int32_t d = 0;
  // Taken now, because the next scan overwrites the image; the move itself waits until the
  // measuring is over.
  if (!AlignSteps(test, &d)) return fail();
  // 7.
  if (GetScannerStatus13(*this, status) != 1) return fail();
  const Band band = (status[kStatusHolder] & kReversedBit) ? kBandReversed : kBandExposure;
  record.top = band.top;
  record.bottom = band.bottom;
  record.calibrationEnable = 0;
  if (!ScanTest(*this, record, 0, kDroppedLines, test)) return fail();
  // 8.
  uint16_t result[3];
  // The scan ran at first, so the scaling starts from there and not from 100: 150 percent with a
  // mean of 200 gives 180.
  if (!Scaled(first, kExposureTarget, test.band, result)) return fail();
  std::copy_n(result, 3, balance);
  std::copy_n(result, 3, m_Balance);
  // 9. The second test image, while logging, into the log folder.
  if (m_bLogEnabled && !m_strLogFolder.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(m_strLogFolder, ec)) {
      char name[64];
      std::snprintf(name, sizeof name, "DMin_%u_%u.Raw", test.width, test.height);
      if (std::FILE *f = std::fopen((m_strLogFolder / name).c_str(), "wb")) {
        std::fwrite(test.rgb.data(), 1, size_t(test.width) * test.height * 3, f);
        std::fclose(f);
      }
    }
  }
  // 10.
  bool frameMoved = false;
  AlignMove(*this, d, test.width, &frameMoved);
  // d was measured on the frame just left, so the new one needs an alignment of its own.
  if (frameMoved) AutoAlign();
  // 11.
  st.skipHolderBack = 1;
  return 1;
}
