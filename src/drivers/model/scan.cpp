// Command 32, the scan: the exposure and balance settings of the scan block, the D-min
// alignment when asked, the warm-up pass over the calibration frame when the lamp was off,
// and the choice of the engine that delivers the image (with or without the infrared
// pass). Also the single-pass engine __ScanOneImage, which the warm-up, the D-min
// alignment and the calibration on demand run, and the steps every pass shares.
#include <algorithm>
#include <cstring>
#include <memory>

#include "clock.h"
#include "cusbinterface.h"
#include "driverglobals.h"
#include "lineutil.h"
#include "scanarea.h"
#include "msgbox.h"
#include "scanengine.h"
#include "scannerdevice.h"
#include "scsirequest.h"

using tavro::models::Is120Film;

namespace zk58 {

// Scan sets this to 1 only for a multi-exposure set whose block has singleSample nonzero.
// DumpMultiExposureImages leaves out the merged stream's dump while it is set.
uint32_t mergeInDriver = 0;
tavro::drvimg::MergeParams mergeParams;
tavro::drvimg::ExposurePair mergeExposures;

// Copies raw object bytes, so the member layout of both types is the record's layout. The caller
// must provide room for kInfoRecordSize bytes.
void StoreInfoRecord(uint8_t *infoRecord) {
  std::memcpy(infoRecord, &mergeParams, kInfoRecordParams);
  std::memcpy(infoRecord + kInfoRecordParams, &mergeExposures, sizeof mergeExposures);
}

}  // namespace zk58

// These two checks tie the copies in StoreInfoRecord to the field in the scan block: a change in
// size stops the build instead of writing past the record.
static_assert(zk58::kInfoRecordParams + sizeof(tavro::drvimg::ExposurePair) == zk58::kInfoRecordSize);
static_assert(sizeof(ScanBlock::infoRecord) == zk58::kInfoRecordSize);

namespace {

constexpr int32_t kChunkLinesMax = 255;
constexpr uint32_t kStartRetryMs = 1000;
constexpr uint32_t kWakeUpSettleMs = 2000;
// The poll of a lamp still warming up: the ready wait's 3000 and 100 ms.
constexpr uint32_t kWarmUpPollMs = 3100;
constexpr uint32_t kImageInfo120WaitMs = 2000;
constexpr uint8_t kStartScan = 1;
constexpr uint8_t kFlagsColour = 0x80;
constexpr uint8_t kBits8 = 4;
// By what the code does, this bit goes out when no new calibration is wanted: __ScanOneImage
// starts with it and clears it to 0 when recalibration is asked for or the buffers had to be
// allocated again.
constexpr uint8_t kOptionRecalibrate = 8;
constexpr int kMaxControlBitRetries = 3;
constexpr uint8_t kInqMultiExposure = 50;
constexpr uint8_t kInqMultiExposureBit = 0x04;

// The balance of a fixed-balance D-min: black-and-white film type 48, and any other.
constexpr uint16_t kFixedBalanceBW = 180;
constexpr uint16_t kFixedBalance[3] = {194, 416, 707};
constexpr uint8_t kFilmTypeBW = 48;
constexpr uint8_t kMediaMask = 0x30;
// Scan hands one of these to AutoDmin. Both bits of kMediaMask must be set for the first: media
// type 0x30 gives 4, while 0x10 or 0x20 gives 2.
constexpr int kDminBW = 4, kDminColour = 2;

// The calibration-frame record: frames as single-precision bit patterns.
float FloatBits(uint32_t bits) {
  float f;
  // Copying the bytes keeps the exact bit pattern within the aliasing rules, which a pointer cast
  // would break. For 0x3EC00000 the exponent field is 125 and the fraction one half, so the value
  // is 1.5 x 2^-2 = 0.375.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
const float kLargeFrameRight = FloatBits(0x4014F5C3);   // 2.3275
const float kLargeFrameBottom = FloatBits(0x3EC00000);  // 0.375
const float kSmallFrameLeft = FloatBits(0x3ED0068E);    // 0.4063
const float kSmallFrameRight = FloatBits(0x3F8401A3);   // 1.0313
const float kSmallFrameBottom = FloatBits(0x3DC01A37);  // 0.0938
constexpr int32_t kCalibrationFrameDpi = 640;
constexpr int32_t kCalibrationFrameDpi5000 = 250;

bool Is5000Group(uint16_t code) {
  return code == 70 || code == 71 || code == 84 || code == 90;
}

// Models whose mode select carries the extra option byte 32.
bool HasExtraOptionByte(uint16_t code) {
  switch (code) {
    case 54:
    case 60:
    case 61:
    case 64:
    case 65:
    case 66:
    case 67:
    case 70:
    case 71:
    case 77:
    case 84:
    case 86:
    case 90:
    case 92: return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Steps every pass shares.

namespace scanpass {

ScanBlock CalibrationFrameRecord(const ScanBlock &from, uint16_t code, Frame frame) {
  // The caller's block stays as it is, since all changes go to this copy. Any frame value other
  // than Large and Small keeps the area of the block it was copied from.
  ScanBlock p = from;
  p.dpi = Is5000Group(code) ? kCalibrationFrameDpi5000 : kCalibrationFrameDpi;
  if (frame == Frame::Large) {
    p.left = 0;
    p.top = 0;
    p.right = kLargeFrameRight;
    p.bottom = kLargeFrameBottom;
  } else if (frame == Frame::Small) {
    p.left = kSmallFrameLeft;
    p.top = 0;
    p.right = kSmallFrameRight;
    p.bottom = kSmallFrameBottom;
  }
  // __ScanOneImage delivers an image for colour mode 3 only and returns 0 for any other, so the
  // mode of the real scan must not survive here.
  p.colorMode = 3;
  for (int c = 0; c < 3; ++c) p.colorBalance[c] = p.highlight[c] = 100;
  p.imageQuality = 0;
  p.filmType = 0;
  // 16 is 0x10, below the 0x20 that __ScanOneImage compares with, so the pass puts 0x10 and not
  // 0x20 into the mode select byte.
  p.mediaType = 16;
  p.calibrationEnable = 0;
  p.threshold = 128;
  // Without a callback the pass opens no transfer progress and its read loop does not ask for a
  // cancel. The waits still do, through the m_CancelPoll that Scan installs.
  p.lineCallback = nullptr;
  return p;
}

// 0 means either that no error word is set or that there is no transport, so a caller cannot tell
// the two apart from this value.
uint32_t LastError() {
  return m_Aspiemu ? m_Aspiemu->GetLastErrorCode() : 0;
}

void SetLastError(uint32_t word) {
  if (m_Aspiemu) m_Aspiemu->SetLastErrorCode(word);
}

// Returns 1 when the pass may go on and 0 when it must stop. The status array is updated in place
// while the lamp warms up. With waitWarming false, as in a calibration-only pass, a warming lamp
// is not waited for and the result is 1.
int WakeUp(CScannerDevice &s, uint8_t status[18], bool wakeUpLog, bool waitWarming) {
  auto notReady = [] {
    // An error word that is already present is kept, because it says more than the general
    // "becoming ready" one.
    if (LastError() == 0) SetLastError(scsi::kErrorBecomingReady);
    return 0;
  };
  if (status[scanstatus::kLamp] == scanstatus::kLampWasOff) {
    if (wakeUpLog) s.WriteLog("SleepWakeUpProcess\n", 0);
    if (!s.WaitForScannerReady()) return notReady();
    tavro::clock::SleepMs(kWakeUpSettleMs);
    // Set only after the ready wait succeeded and the settling time has passed; a failed wait
    // leaves the flag as it was.
    zk58::calibrateThisScan = 1;
    return 1;
  }
  const uint32_t begun = tavro::clock::TickCount();
  while (waitWarming && status[scanstatus::kWarming] == scanstatus::kWarmingUp) {
    // The unsigned difference stays right when the tick value wraps: begun at 0xFFFFFF00 and read
    // at 0x00000100 it gives 0x200, or 512 ms.
    if (tavro::clock::TickCount() - begun > scsi::kScannerReadyLongestMs) {
      s.WriteModelLog("Scan : lamp still warming up after %u s, giving up .\n",
                      scsi::kScannerReadyLongestMs / 1000);
      return notReady();
    }
    if (s.CancelRequested()) {
      s.WriteModelLog("Scan : cancelled while the lamp warms up .\n");
      // A cancel returns without setting an error word, unlike the timeout above.
      return 0;
    }
    s.HostBegin(kHostKindReadyWait);
    s.HostProgress(kHostKindReadyWait, 0);
    tavro::clock::SleepMs(kWarmUpPollMs);
    // The fresh status is what ends the loop once the warming byte changes.
    if (!s.__GetScannerStatus(status)) return 0;
  }
  return 1;
}

int ReadStatusTwice(CScannerDevice &s, uint8_t status[18]) {
  // Only the second answer is left in status, and a failure of either request gives 0.
  if (!s.__GetScannerStatus(status)) return 0;
  return s.__GetScannerStatus(status);
}

// Returns 0 for a failed start, 1 when the calibration data has to be read next, and 2 when the
// control byte of the mode select page says to skip it. __ScanOneImage branches on the difference,
// so 1 and 2 must not be merged into a plain success.
int StartLoop(CScannerDevice &s, const uint32_t *waits120, int waitCount) {
  const uint32_t begun = tavro::clock::TickCount();
  for (;;) {
    s.WriteLog("__StartScan(0x01)\n", 0);
    if (s.VendorNoData(scsi::kScan, 0, kStartScan))
      return (s.m_ModeSelectPage[kPageControlByte] & kControlSkipCalibration) ? 2 : 1;
    const uint32_t word = LastError();
    // This is the only error word that leads to another try, one second later; all others are
    // settled below in a single round.
    if (word == scsi::kErrorBecomingReady) {
      // The same bound as every other ready wait of the driver.
      if (tavro::clock::TickCount() - begun > scsi::kScannerReadyLongestMs) {
        s.WriteModelLog("Start scan : scanner still not ready after %u s, giving up .\n",
                        scsi::kScannerReadyLongestMs / 1000);
        return 0;
      }
      if (s.CancelRequested()) {
        s.WriteModelLog("Start scan : cancelled while the scanner becomes ready .\n");
        return 0;
      }
      s.HostBegin(kHostKindReadyWait);
      s.HostProgress(kHostKindReadyWait, 0);
      tavro::clock::SleepMs(kStartRetryMs);
      continue;
    }
    if (Is120Film(s.ModelCode()) && (word == 0 || (m_Aspiemu && m_Aspiemu->LastFailureWithoutSense()))) {
      // A 120-film model that fails without an error word, or without sense data, counts as
      // started once the listed waits are over. __ScanOneImage passes a single wait of 70000 ms,
      // and no cancel is looked at during it.
      for (int i = 0; i < waitCount; ++i) tavro::clock::SleepMs(waits120[i]);
      return 1;
    }
    // This word counts as a started scan on every model, with calibration to follow.
    if (word == kErr68200) return 1;
    return 0;
  }
}

namespace {

// The samples each channel's calibration buffers hold for the current geometry: lines x
// pixels for the channels in use, none for the others.
struct CalibrationBufferSizes {
  size_t pixels, samples;
  int channels;
  bool middle;
  // A channel out of use gets size 0, which empties its vector: with three channels, Of(3) is 0
  // while Of(0) to Of(2) are lines x pixels.
  size_t Of(int c) const { return c < channels ? samples : 0; }
  size_t MiddleOf(int c) const { return middle ? Of(c) : 0; }
};

CalibrationBufferSizes WantedCalibrationBuffers(const CScannerDevice &s) {
  const size_t pixels = s.m_CalPixels;
  // The fourth channel is counted only when m_bHostProcessing is exactly 1. The cast widens the
  // product to size_t before the multiplication.
  return {pixels, size_t(s.m_CalLines) * pixels, s.m_bHostProcessing == 1 ? 4 : 3,
          s.m_ModeSelectPage[kPageCalibrationMode] == kCalibrationModeMiddle};
}

}  // namespace

// Needs m_CalLines, m_CalPixels and the mode select page to be current. The old contents are lost,
// so the scanner has to deliver calibration data again afterwards. The gain holds one value per
// pixel, the other arrays one per line and pixel.
void AllocateCalibrationBuffers(CScannerDevice &s) {
  const CalibrationBufferSizes want = WantedCalibrationBuffers(s);
  for (int c = 0; c < 4; ++c) {
    s.m_ShadingGain[c].assign(c < want.channels ? want.pixels : 0, 1.0f);
    s.m_LightCalData[c].assign(want.Of(c), 0);
    s.m_DarkCalData[c].assign(want.Of(c), 0);
    s.m_MiddleCalData[c].assign(want.MiddleOf(c), 0);
  }
  s.m_bCalBuffersReady = 1;
}

bool CalibrationBuffersFit(const CScannerDevice &s) {
  // __ScanOneImage clears this flag to force a new allocation even when the sizes would match.
  if (!s.m_bCalBuffersReady) return false;
  const CalibrationBufferSizes want = WantedCalibrationBuffers(s);
  for (int c = 0; c < 4; ++c) {
    if (s.m_LightCalData[c].size() != want.Of(c) || s.m_DarkCalData[c].size() != want.Of(c) ||
        s.m_MiddleCalData[c].size() != want.MiddleOf(c))
      return false;
  }
  return true;
}

// Hands the first line of the light, dark and middle arrays to the transport, which must already
// exist. Which sets go out depends on the calibration mode byte of the mode select page.
void LoadChannelTables(CScannerDevice &s) {
  if (!m_Aspiemu) return;
  const uint16_t pixels = s.m_CalPixels;
  // Row 0 of each array; a channel without an array gets no table.
  auto row = [&](std::vector<uint16_t> *set, int c) -> const uint16_t * {
    // The extra test of pixels matters at 0, where an empty vector would pass the size comparison.
    return set[c].size() >= pixels && pixels ? set[c].data() : nullptr;
  };
  auto load = [&](std::vector<uint16_t> *set, int which) {
    const uint16_t *r = row(set, 0), *g = row(set, 1), *b = row(set, 2), *i = row(set, 3);
    // A set goes out only when all three colours are present. A missing infrared row alone does
    // not stop it, as zeros stand in for it.
    if (!r || !g || !b) return;
    // Declared outside the branch so that the zeros i points to are still alive during the load
    // call below.
    std::vector<uint16_t> noInfrared;
    if (!i) {
      noInfrared.assign(pixels, 0);
      i = noInfrared.data();
    }
    if (which == 1) m_Aspiemu->LoadChannelTables1(r, g, b, i, pixels);
    if (which == 2) m_Aspiemu->LoadChannelTables2(r, g, b, i, pixels);
    if (which == 3) m_Aspiemu->LoadChannelTables3(r, g, b, i, pixels);
  };
  const uint8_t mode = s.m_ModeSelectPage[kPageCalibrationMode];
  load(s.m_LightCalData, 1);
  if (RunsDarkPass(mode)) load(s.m_DarkCalData, 2);
  if (mode == kCalibrationModeMiddle) load(s.m_MiddleCalData, 3);
}

}  // namespace scanpass

using scanpass::CalibrationFrameRecord;
using scanpass::Frame;

int CScannerDevice::fnCCDGoHome() {
  return MoveHolderBack();
}

// Does nothing during a D-min alignment, so the passes run inside it do not close the progress
// display of the scan around them. The loops rely on the kinds from ready wait to transfer having
// consecutive numbers.
void CScannerDevice::HostCloseOut() {
  if (m_bInDminAlignment) return;
  for (int kind = kHostKindReadyWait; kind <= kHostKindTransfer; ++kind) HostEnd(kind);
  for (int kind = kHostKindReadyWait; kind <= kHostKindTransfer; ++kind) m_HostKindActive[kind] = 0;
}

// ---------------------------------------------------------------------------------------
// The scan command.

int CScannerDevice::Scan(ScanBlock *block) {
  // This check comes before any state changes, so a refused block leaves the device settings and
  // the scan count untouched.
  if (!ScanAreaIsSound(*block)) {
    WriteModelLog(kScanAreaRefused, block->left, block->top, block->right, block->bottom);
    return 0;
  }
  // The waits of every pass below answer the program's cancel, the calibration-frame
  // passes (whose records carry no callback) included.
  struct CancelPollScope {
    CScannerDevice &s;
    CancelPollScope(CScannerDevice &device, ScanLineCallback poll) : s(device) { s.m_CancelPoll = poll; }
    // The destructor clears the poll on every way out of Scan, early returns included, so no
    // callback of a finished scan remains.
    ~CancelPollScope() { s.m_CancelPoll = nullptr; }
  } cancelPoll(*this, block->lineCallback);
  const uint16_t code = ModelCode();
  const bool is120 = Is120Film(code);
  // 1. The chunk size, the calibration override, the scan count.
  if (block->chunkLines < 0 || block->chunkLines > kChunkLinesMax) block->chunkLines = kChunkLinesMax;
  zk58::calibrationOverride = 0;
  ++zk58::scansSinceCalibration;
  // 2.
  m_bRawMode = block->singleSample == 1 ? 1 : 0;
  if (m_bRawMode) m_MultiSample = 1;
  m_bFixedBalance = block->fixedBalance == 1 ? 1 : 0;
  zk58::labScanStrategy = block->labScanSelect == 1 ? 1 : 0;
  std::memcpy(m_ChannelValue, block->gainFactor, sizeof m_ChannelValue);
  // 3., 4. The multi-exposure set.
  if (block->imageQuality == 0) block->flags &= ~kScanMultiExposureSet;
  if (block->flags & kScanMultiExposureSet) {
    m_bMultiExposure = 1;
    uint16_t *values[6] = {&block->lowExposure[0],  &block->lowExposure[1],  &block->lowExposure[2],
                           &block->highExposure[0], &block->highExposure[1], &block->highExposure[2]};
    for (int k = 0; k < 6; ++k) {
      // Values travel both ways. A nonzero one replaces the stored exposure, and a zero one is
      // filled from it: with 150 stored, a block value of 0 becomes 150, while 200 is kept and
      // stored. After an ordinary scan the stored values are 100, set in step 6.
      if (*values[k] != 0)
        m_ExposureSet[k] = *values[k];
      else
        *values[k] = m_ExposureSet[k];
    }
    // A zero first balance value asks for the device's current balance. The block then also
    // receives the merge parameters and exposures as they stand at this moment, before this scan's
    // own merge.
    if (block->colorBalance[0] == 0) {
      std::memcpy(block->colorBalance, m_Balance, sizeof m_Balance);
      zk58::StoreInfoRecord(block->infoRecord);
    }
    zk58::mergeInDriver = block->singleSample != 0 ? 1 : 0;
    // Clearing all flags means that a multi-exposure set skips the D-min step and reaches an
    // engine through colour mode 8 and above or through the branch for flags == 0.
    block->flags = 0;
  } else {
    m_bMultiExposure = 0;
    zk58::mergeInDriver = 0;
  }
  // 5.
  if (!(m_InquiryData[kInqMultiExposure] & kInqMultiExposureBit)) m_bMultiExposure = 0;
  // This must follow the test of the inquiry bit: on a scanner without it the scan is an ordinary
  // one from here on, keeps its sample count and has its exposures reset to 100 below.
  if (m_bMultiExposure) m_MultiSample = 1;
  // 6.
  m_bInDminAlignment = 0;
  m_bSplitIR = 0;
  if (!m_bMultiExposure) {
    for (int c = 0; c < 3; ++c) block->lowExposure[c] = block->highExposure[c] = 100;
    std::fill(m_ExposureSet, m_ExposureSet + 6, uint16_t(100));
  }
  // 7. Automatic D-min.
  bool dminRan = false;
  int dminResult = 0;
  // The alignment comes before the choice of the engine because its balance is written to both the
  // block and m_Balance for the pass that follows.
  if (block->flags & kScanDminAlignment) {
    dminRan = true;
    if (m_bFixedBalance) {
      for (int c = 0; c < 3; ++c)
        m_Balance[c] = block->colorBalance[c] =
            block->filmType == kFilmTypeBW ? kFixedBalanceBW : kFixedBalance[c];
      dminResult = 1;
    } else {
      // While this is set, HostCloseOut returns at once, which keeps the host's progress open
      // across the alignment passes.
      m_bInDminAlignment = 1;
      uint16_t balance[3] = {0, 0, 0};
      dminResult = AutoDmin(&balance[0], &balance[1], &balance[2],
                            (block->mediaType & kMediaMask) == kMediaMask ? kDminBW : kDminColour, *block);
      if (dminResult) {
        for (int c = 0; c < 3; ++c) m_Balance[c] = block->colorBalance[c] = balance[c];
        WriteModelLog("================= Auto Dmin =================\n");
        WriteModelLog(" ColorBalanceInfo[R,G,B] = %d %d %d\n", balance[0], balance[1], balance[2]);
        WriteModelLog("=============================================\n");
      } else {
        // Cleared first, because HostCloseOut below would otherwise do nothing. Without an error
        // word, or after a cancel, the scan carries on to the engine choice with dminResult at 0.
        m_bInDminAlignment = 0;
        // The scanner failed the measurement: the scan fails now with its error word.
        if (scanpass::LastError() != 0 && !CancelRequested()) {
          HostCloseOut();
          return 0;
        }
      }
    }
  }

  // The warm-up pass over the calibration frame, with the raw-mode and multi-exposure
  // flags kept around it and the image discarded. `always` runs it whatever the
  // first-image flag says.
  auto warmUp = [&](Frame frame, bool lampOnly) {
    uint8_t status[scsi::kStatusLength] = {};
    if (!__GetScannerStatus(status)) return false;
    const bool lampOff = status[scanstatus::kLamp] == scanstatus::kLampWasOff;
    // With lampOnly the pass runs only for a lamp that was off. Otherwise a pending first image is
    // reason enough too. False tells the caller that no pass ran, and a failed status request
    // gives the same answer.
    if (!lampOff && (lampOnly || zk58::firstImageInfoPending != 1)) return false;
    // On 120-film models the holder decides the frame, with the 120 holder or the large-area flag
    // taking precedence over the 135 one. If none applies, the frame of the scan itself is used.
    if (frame == Frame::Unchanged && is120) {
      if ((status[scanstatus::kHolderKind] & scanstatus::kHolder120) || m_bLargeArea)
        frame = Frame::Large;
      else if (status[scanstatus::kHolderKind] & scanstatus::kHolder135)
        frame = Frame::Small;
    }
    ScanBlock record = CalibrationFrameRecord(*block, code, frame);
    // __ScanOneImage forces raw mode on and multi-exposure off, which would change the real scan.
    // Only these two are put back; others such as m_Balance and m_ScanDpi stay as the pass left
    // them.
    const uint32_t raw = m_bRawMode, multi = m_bMultiExposure;
    // The null start value is needed because the pass can fail before it touches the pointer, and
    // deleting null has no effect.
    uint8_t *image = nullptr;
    __ScanOneImage(&record, 0, &image, false);
    delete[] image;
    m_bRawMode = raw;
    m_bMultiExposure = multi;
    return true;
  };
  const bool oldLine120 = is120 && m_bHasHwId == 0;

  // 8. The engine.
  int result = 0;
  const uint32_t flags = block->flags;
  // The order of these tests decides when several bits are set: kScanNoInfrared wins over
  // kScanWithInfrared, and the colour mode counts only when neither is present.
  if (flags & kScanNoInfrared) {
    result = fnScanImageData(block, is120 ? static_cast<int>(zk58::holder120) : 0);
  } else if (flags & kScanWithInfrared) {
    bool warmed = false;
    if (oldLine120 || Is5000Group(code))
      warmed = warmUp(Is5000Group(code) ? Frame::Small : Frame::Unchanged, false);
    // The engine works on a copy, so its changes do not reach the caller's block. The branch for
    // colour modes 8 and above copies back just the information record, and only in raw mode.
    ScanBlock copy = *block;
    // The unsigned cast turns two comparisons into one: modes 2 to 7 give 0 to 5 and so 0. Mode 8
    // gives 6, and mode 1 wraps to 0xFFFFFFFF, so both yield 1.
    m_bSplitIR = static_cast<uint32_t>(block->colorMode - 2) > 5 ? 1 : 0;
    // A warm-up pass that ran takes the place of the calibration on demand, so at most one of the
    // two happens here.
    if (oldLine120 && !warmed && zk58::firstImageInfoPending) DoCalibration(true);
    result = DICEScanAndProcess(&copy, 0, 0);
    m_bResample = 1;
  } else if (block->colorMode >= 8) {
    bool warmed = oldLine120 ? warmUp(Frame::Unchanged, false) : false;
    ScanBlock copy = *block;
    m_bSplitIR = 1;
    // The calibration on demand serves every scanner without its own dark reference here,
    // not only the 120-film ones: on the others it sends the carriage home and waits for
    // the scanner to be idle.
    const bool calibrates = m_bHasHwId == 0 && !warmed;
    if (calibrates && zk58::firstImageInfoPending) DoCalibration(true);
    // recalibrationNeeded is read after the first calibration has returned, so a change made to it
    // there counts.
    if (calibrates && zk58::recalibrationNeeded) DoCalibration(true);
    result = DICEScanAndProcess(&copy, 0, (flags & kScanSingleColourPass) ? 2 : 0);
    if (m_bRawMode) std::memcpy(block->infoRecord, copy.infoRecord, sizeof block->infoRecord);
    m_bResample = 1;
  } else if (flags == 0) {
    if (oldLine120) warmUp(Frame::Unchanged, true);
    result = fnScanImageData(block, 0);
    m_bResample = 1;
  } else if (flags & kScanSingleColourPass) {
    result = fnScanImageData(block, 2);
    m_bResample = 1;
  } else {
    // Reached when flags are set but none of them picks an engine and the colour mode is below 8.
    // With only the D-min bit set, the alignment's own result becomes the scan's, and either
    // kScanFailIfNoScan bit turns it into 0.
    result = dminRan ? dminResult : 0;
    if (flags & (kScanFailIfNoScan1 | kScanFailIfNoScan2)) result = 0;
    m_bResample = 1;
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// The single pass.

int CScannerDevice::__ScanOneImage(ScanBlock *p, uint8_t modeByte, uint8_t **image, bool calibrateOnly) {
  // On success the caller owns the array left in *image and frees it with delete[]. A pass that
  // ends after the calibration also returns 1, but with *image null.
  const uint16_t code = ModelCode();
  const bool is120 = Is120Film(code);
  // 1.
  p->imageQuality = 0;
  m_bRawMode = 1;
  // The value 1 makes WantedCalibrationBuffers ask for four channels, so the fourth pointers given
  // to the calibration reads below have storage behind them.
  m_bHostProcessing = 1;
  m_bFourChannels = 1;
  m_bMultiExposure = 0;
  m_bIRPass = 0;
  m_bPackedPixels = 0;
  // 2.
  WriteModelLog("=========================================\n");
  WriteModelLog("__ScanOneImage\n");
  WriteModelLog("=========================================\n");
  // Shared way out for most failures: it closes the progress display, sends the carriage home
  // whatever that call returns, and yields 0.
  auto errorExit = [&]() {
    HostCloseOut();
    if (is120) WriteLog("AdjustError -- fnCCDGoHome\n", 0);
    fnCCDGoHome();
    return 0;
  };
  m_ControlBitRetries = 0;
  std::unique_ptr<uint8_t[]> controlBits;
  // One round covers everything from the status request to the control bit list. Only a successful
  // list leaves the loop; a retry repeats the whole setup, including the scan start.
  for (;;) {
    // 4.
    uint8_t status[scsi::kStatusLength] = {};
    WriteLog("__GetScannerStatus\n", 0);
    if (!scanpass::ReadStatusTwice(*this, status)) return errorExit();
    // 5.
    if (is120 && code != 86 && ((status[scanstatus::kHolderKind] & scanstatus::kHolder120) || m_bLargeArea) &&
        !(status[scanstatus::kHolderReady] & 0x01)) {
      // The status request itself succeeded, so the reason for this refusal has to be recorded
      // here.
      scanpass::SetLastError(kErrorNoFilmHolder);
      return errorExit();
    }
    // 6.
    if (!scanpass::WakeUp(*this, status, true, !calibrateOnly)) return errorExit();
    // 7.
    const uint32_t reverse = (status[scanstatus::kDirection] & scanstatus::kReverse) ? 1 : 0;
    // 8.
    m_ScanDpi = static_cast<uint32_t>(p->dpi);
    m_GainStartMode = p->imageQuality & 0xF7;
    m_ColorMode = static_cast<uint32_t>(p->colorMode);
    *image = nullptr;
    // Nothing has been started at this point, so the carriage is not sent home.
    if (p->colorMode != 3) return 0;
    // 9.
    const uint8_t channelByte = m_bFourChannels == 1 ? 4 : 1;
    uint8_t option = kOptionRecalibrate;
    if (zk58::recalibrationNeeded || calibrateOnly) {
      option = 0;
      // Makes CalibrationBuffersFit fail in step 13, which then allocates fresh buffers even if
      // the geometry is the same.
      m_bCalBuffersReady = 0;
    }
    // The mask can only remove the bit: 8 stays 8 under 0xFF and becomes 0 under a mask without
    // bit 3.
    option &= m_OptionMask;
    const uint8_t extra = HasExtraOptionByte(code) ? 32 : 0;
    // 10.
    std::memcpy(m_Balance, p->colorBalance, sizeof m_Balance);
    WriteLog("__TestUnitReady\n", 0);
    std::memcpy(m_Exposure, p->highlight, sizeof m_Exposure);
    WriteLog("__SetExpoTime\n", 0);
    if (!__SetExpoTime(p->highlight)) return errorExit();
    // 11.
    WriteLog("__SetHighlightShadow\n", 0);
    if (!__SetHighlightShadow(p->shadow, m_InquiryData[scsi::kInqShadowLimit])) return errorExit();
    // 12.
    WriteLog("__GetCalibrationInfo\n", 0);
    // Must come before step 13, since the lines and pixels read here give the buffer sizes.
    if (!__GetCalibrationInfo(0, &m_CalLines, &m_CalPixels, &m_CalInfoByte)) return errorExit();
    controlBits.reset(new uint8_t[std::max<size_t>(1, m_CalPixels)]());
    // 13.
    if (!scanpass::CalibrationBuffersFit(*this)) {
      scanpass::AllocateCalibrationBuffers(*this);
      // Fresh buffers hold only zeros, so the stored calibration cannot be reused.
      option = 0;
    }
    // 14.
    WriteLog("__SetScanFrame\n", 0);
    uint16_t l, t, r, b;
    if (!__SetScanFrame(p->left, p->top, p->right, p->bottom, &l, &t, &r, &b, reverse)) return errorExit();
    // 15.
    WriteLog("__SetMultiSample\n", 0);
    const uint8_t multiSample[6] = {scsi::kRecordMultiSample, 0x00, 0x02, 0x00, 0x01, 0x00};
    // The request layer already repeats a request the scanner answers BUSY; any other
    // failure of this one is ignored.
    VendorWrite(scsi::kWrite6, 0, multiSample, sizeof multiSample);
    // 16.
    m_ModeSelect = static_cast<uint8_t>(modeByte | ((p->mediaType & 0xF0) < 0x20 ? 0x10 : 0x20));
    WriteLog("__SetModeSelect\n", 0);
    if (!__SetModeSelect(static_cast<uint16_t>(m_ScanDpi), kFlagsColour, kBits8, channelByte, option, extra,
                         p->threshold, m_ModeSelect))
      return errorExit();
    // 17.
    static const uint32_t kWait120[1] = {70000};
    const int start = scanpass::StartLoop(*this, kWait120, 1);
    if (start == 0) return errorExit();
    const uint8_t calMode = m_ModeSelectPage[kPageCalibrationMode];
    // For a result of 2 the whole block is skipped, and step 21 loads the tables from what the
    // buffers already hold.
    if (start == 1) {
      // 18.
      HostEnd(kHostKindReadyWait);
      HostBegin(kHostKindScanStart);
      const uint8_t flags = m_ModeSelectPage[4];
      if (RunsDarkPass(calMode)) {
        WriteLog("__DoDarkCalibration\n", 0);
        if (!__DoDarkCalibration(m_DarkCalData[0].data(), m_DarkCalData[1].data(), m_DarkCalData[2].data(),
                                 m_DarkCalData[3].data(), m_CalPixels, m_CalLines, flags))
          return errorExit();
      }
      WriteLog("__DoCalibration\n", 0);
      if (!__DoCalibration(m_LightCalData[0].data(), m_LightCalData[1].data(), m_LightCalData[2].data(),
                           m_LightCalData[3].data(), m_CalPixels, m_CalLines, flags))
        return errorExit();
      if (calMode == kCalibrationModeMiddle) {
        WriteLog("__DoMiddleCalibration\n", 0);
        if (!__DoMiddleCalibration(m_MiddleCalData[0].data(), m_MiddleCalData[1].data(),
                                   m_MiddleCalData[2].data(), m_MiddleCalData[3].data(), m_CalPixels,
                                   m_CalLines, flags))
          return errorExit();
      }
      // 19.
      if (calibrateOnly) {
        WriteModelLog("CalibrationFinish -- CancelScan ------------ OK\n");
        // The scan was started only to obtain the calibration data, so it is aborted before any
        // image is read.
        if (m_Aspiemu) m_Aspiemu->AbortScan();
        HostCloseOut();
        return 1;
      }
      // Reached only when every calibration read succeeded; from now on step 9 lets the option bit
      // through.
      m_OptionMask = 0xFF;
      if (!m_bInDminAlignment) HostEnd(kHostKindScanStart);
    }
    // 20.
    HostEnd(kHostKindReadyWait);
    // The active flag keeps a repeated round of the loop from opening the transfer display a
    // second time.
    if (p->lineCallback && !m_HostKindActive[kHostKindTransfer]) {
      HostBegin(kHostKindTransfer);
      m_HostLastPercent = 0;
    }
    // 21.
    if (!m_Aspiemu) return errorExit();
    m_Aspiemu->SetTransferParams(m_TransferMode, m_CalInfoByte, m_bFourChannels, m_bIRPass, m_bHostProcessing,
                                 0, m_bPackedPixels);
    scanpass::LoadChannelTables(*this);
    // 22.
    WriteLog("__GetControlBitList\n", 0);
    uint16_t kept = 0;
    if (__GetControlBitList(controlBits.get(), m_CalPixels, &kept, m_ChannelFactor[0], m_ChannelFactor[1],
                            m_ChannelFactor[2]))
      break;
    // Only large-area scans try again. The counter starts at 0 and allows three repeats, so the
    // list is requested at most four times.
    if (m_bLargeArea && m_ControlBitRetries < kMaxControlBitRetries) {
      ++m_ControlBitRetries;
      continue;
    }
    tavro::msgbox::Show("GetControlBitList Command Error .", "",
                        tavro::msgbox::kOk | tavro::msgbox::kTopmost);
    return errorExit();
  }
  // 23.
  controlBits.reset();
  m_Aspiemu->SetSampleMask(8, 8, 12);
  WriteLog("__GetScanImageInfo\n", 0);
  if (is120) tavro::clock::SleepMs(kImageInfo120WaitMs);
  uint16_t value14 = 0;
  uint32_t lineDistance = 0;
  if (!__GetScanImageInfo(&m_ScanWidth, &m_ScanHeight, &value14, &lineDistance)) return errorExit();
  // The lower bound of 1 prevents a division by zero in the logged height. The buffer and the read
  // loop use the undivided m_ScanHeight.
  const uint32_t samples = std::max<uint32_t>(1, m_MultiSample);
  WriteModelLog("\n");
  WriteModelLog("          Scandpi           = %d\n", m_ScanDpi);
  WriteModelLog("          ScanImageWidth    = %d\n", m_ScanWidth);
  WriteModelLog("         ScanImageHeight    = %d\n", m_ScanHeight / samples);
  WriteModelLog("\n");
  // 24.
  if (p->lineCallback && m_HostKindActive[kHostKindTransfer]) {
    HostProgress(kHostKindTransfer, 0);
    m_HostLastPercent = 0;
  }
  // 25. An empty image or one too large to hold cannot be read.
  const uint32_t width = m_ScanWidth, height = m_ScanHeight;
  const size_t lineBytes = size_t(width) * 3;
  if (width == 0 || height == 0) return errorExit();
  // The nothrow form returns null for an image that does not fit in memory, which the next line
  // turns into a normal failure. The unique_ptr frees the buffer on every early return.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[lineBytes * height]);
  if (!buffer) return errorExit();
  WriteModelLog("OpenReadImageRoutine\n");
  m_Aspiemu->OpenReadImageRoutine(3, width, height, static_cast<uint8_t>(m_MultiSample), m_ScanDpi,
                                  m_bFourChannels ? static_cast<int32_t>(lineDistance) : 0);
  // 26.
  ScanLineInfo info{};
  info.dpi = m_ScanDpi;
  info.colorMode = static_cast<uint32_t>(p->colorMode);
  info.width = width;
  info.height = height;
  // 27.
  uint32_t remaining = height;
  uint8_t *out = buffer.get();
  for (;;) {
    WriteModelLog("m_Aspiemu->Get1BlockImage\n");
    uint8_t *data = nullptr;
    // Passed in as the number of lines still wanted and changed by the call to the number
    // delivered, which may be fewer, hence the loop.
    int32_t n = static_cast<int32_t>(remaining);
    const int ok = m_Aspiemu->Get1BlockImage(&data, &n);
    if (!ok) {
      WriteModelLog("m_Aspiemu->CloseReadImageRoutine -- ScanError\n");
      m_Aspiemu->CloseReadImageRoutine();
      return 0;
    }
    // The transport may hand over more lines than were asked for: only the missing ones
    // belong to the image.
    const uint32_t take = std::min<uint32_t>(n > 0 ? static_cast<uint32_t>(n) : 0, remaining);
    // A block without lines copies nothing, and the loop simply asks again after the callback had
    // its chance to cancel.
    if (take > 0) {
      // The gain is applied in place to the transport's block before the copy, and only to the
      // lines that belong to the image.
      ChannelGain3(data, width, take, kSample8, m_LineFactor[0], m_LineFactor[1], m_LineFactor[2]);
      std::memcpy(out, data, lineBytes * take);
      out += lineBytes * take;
      remaining -= take;
    }
    if (p->lineCallback) {
      // A line count of 0 tells the callback that no image data comes with this call; it serves
      // here to collect a cancel.
      info.lines = 0;
      p->lineCallback(&info);
      if (info.cancel == 1) {
        WriteModelLog("m_Aspiemu->CloseReadImageRoutine -- CancelScan\n");
        m_Aspiemu->CloseReadImageRoutine();
        m_Aspiemu->AbortScan();
        HostCloseOut();
        return 0;
      }
      // The 64-bit product cannot overflow for tall images. With height 2000 and 500 lines
      // remaining it gives 1500 x 100 / 2000 = 75 percent, and height was checked to be nonzero.
      HostProgress(kHostKindTransfer, static_cast<int>(uint64_t(height - remaining) * 100 / height));
    }
    if (remaining == 0) {
      WriteModelLog("m_Aspiemu->CloseReadImageRoutine -- ScanComplete\n");
      m_Aspiemu->CloseReadImageRoutine();
      HostCloseOut();
      *image = buffer.release();
      return 1;
    }
  }
}
