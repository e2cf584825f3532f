// Device commands of the HX driver outside a scan: the status record and the front-panel
// buttons, film transport and the frame index, focus, carriage moves, the exposure, gain
// and offset blocks, the scan counter, lamps, calibration on request, the shading read,
// and the callbacks a host installs with the progress notifications they receive.
#include <algorithm>
#include <cstring>
#include <memory>

#include "clock.h"
#include "cusbinterface.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

// GetScannerStatus decides this from the holder bits, and the film index, focus and exposure
// commands then choose their strip or slide values by it, so their answers depend on the last
// status request.
int g_bStripHolder = 0;
// Limits GetScannerStatus to one film step, made the first time a holder is found in place;
// nothing below sets it back.
int g_bFirstReadyStepDone = 0;
int g_iNextButtonHold = 0;
int g_iPreviousButtonHold = 0;
int g_bMoveInProgress = 0;

namespace {

// Presses are measured in status polls, not time: 1 to 4 polls make a short press and the fifth a
// long one, so the host's polling rate sets how long that takes.
constexpr int kLongPressPolls = 5;
constexpr uint32_t kStatusRetryMs = 3000;
constexpr LastErrorCode kDeviceGone = 0xFFFFFFFFu;
constexpr uint8_t kLoadImageFrameCount = 80;

constexpr int kParameterMemory = 1;
constexpr int kCounterAddress = 6;

constexpr float kFocusSpeed = 10.0f;
constexpr float kCarriageBackSpeed = 0.7f;
constexpr int kFramesReported = 20;
constexpr int kMoveCheckCount = 100;
constexpr int kGainLimit = 63;
constexpr int kGainFallback = 10;
constexpr uint16_t kExposureFloor = 3;
constexpr float kCalibrationExposure = 3.1f;
constexpr int kShadingPixels = 7200;
constexpr int kShadingLines = 20;
constexpr int kShadingPasses = 4;
constexpr size_t kShadingLineBytes = static_cast<size_t>(kShadingPixels) * 3 * 2;

// Offsets of the exposure block of commands 1008, 1009 and 1021.
constexpr size_t kExpExposure = 0;
constexpr size_t kExpOffsetLow = 6;
constexpr size_t kExpOffsetHigh = 9;
constexpr size_t kExpGain = 12;
constexpr size_t kExpZero = 15;
constexpr size_t kExpOption = 16;
constexpr size_t kExpIRExposure = 18;
constexpr size_t kExpIROffsetLow = 20;
constexpr size_t kExpIROffsetHigh = 21;
constexpr size_t kExpIRGain = 22;

uint16_t GetWord(const uint8_t *b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b + at, sizeof v);
  return v;
}
void PutWord(uint8_t *b, size_t at, uint16_t v) {
  std::memcpy(b + at, &v, sizeof v);
}

// Writes the block of 1008 and 1021 from exposures (ms), offsets and gains.
void FillExposureBlock(uint8_t *b, const float exposure[3], const int offset[3], const int gain[3],
                       float irExposure, int irOffset, int irGain) {
  // Example for one channel: 2.5 ms is stored as 2500, and an offset of 300 as low byte 44 and
  // high byte 1. Exposures must be at least 0 and below 65.536 ms, since the conversion to 16 bits
  // is undefined outside that range.
  for (int c = 0; c < 3; ++c) {
    PutWord(b, kExpExposure + 2 * c, static_cast<uint16_t>(exposure[c] * 1000.0f));
    b[kExpOffsetLow + c] = static_cast<uint8_t>(offset[c] & 0xFF);
    b[kExpOffsetHigh + c] = static_cast<uint8_t>((offset[c] >> 8) & 0xFF);
    b[kExpGain + c] = static_cast<uint8_t>(gain[c]);
  }
  // Bytes 16 and 17 stay as the caller had them; 16 is the option byte that DumpExposureLimits
  // reads.
  b[kExpZero] = 0;
  PutWord(b, kExpIRExposure, static_cast<uint16_t>(irExposure * 1000.0f));
  b[kExpIROffsetLow] = static_cast<uint8_t>(irOffset & 0xFF);
  b[kExpIROffsetHigh] = static_cast<uint8_t>((irOffset >> 8) & 0xFF);
  b[kExpIRGain] = static_cast<uint8_t>(irGain);
}

bool LoadedAndReady(int holder) {
  // Bits 0 and 2 must be set and bit 1 clear, while higher bits do not matter: 0x25 passes, 0x07
  // does not.
  return (holder & 0x07) == 0x05;
}
bool FilmLoaded(int holder) {
  return (holder & 0x01) != 0;
}

int StepFilm(bool forward) {
  return fnMoveFilmStep(forward, 1);
}

// The film load of a button, under the move guard.
void LoadFilmGuarded() {
  // Raised for the whole load so that RunButtonLogic, should it run again meanwhile, does not
  // start a second one.
  g_bMoveInProgress = 1;
  g_FwFunction.LoadFirstFrame();
  g_bMoveInProgress = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Status and buttons.

int ScannerDriver::ReadStatus(DeviceStatus *out, bool buttons) {
  if (g_bLoadImage) {
    *out = DeviceStatus{};
    out->frameCount = kLoadImageFrameCount;
    return 1;
  }
  HXCommand &cmd = DriverCommand();
  cmd.ReadSlideState();
  cmd.ReadFilmState();
  cmd.ReadExtraStatus();
  // Only this read decides success; the results of the three before it are not looked at. On
  // failure the caller's record stays as it was.
  if (!cmd.ReadGpio15To18()) return 0;
  // Runs before the record is filled, so that the record carries whatever a button's film move
  // changed in AsicState. The film commands pass false, so their status checks do not act on
  // buttons.
  if (buttons) RunButtonLogic();
  out->statusInput = cmd.gpio16 ? 1 : 0;
  out->frameIndex = static_cast<uint8_t>(AsicState.frameIndex);
  out->focusPosition = static_cast<uint8_t>(AsicState.focusPosition);
  out->frameCount = AsicState.frameCount;
  out->zero = 0;
  out->holder = static_cast<uint8_t>((AsicState.holderState & 0x7F) | (m_ScanInfo.bKeepBeginLine ? 0x80 : 0));
  out->statusByte = cmd.reportFlag;
  return 1;
}

// Turns the levels of the last GPIO read into presses. Clearing a gpio flag here also hides that
// button from GetScannerStatus, which reports the flags after this has run.
void ScannerDriver::RunButtonLogic() {
  HXCommand &cmd = DriverCommand();
  const bool loaded = FilmLoaded(AsicState.holderState);
  if (cmd.gpio17) {
    if (++g_iNextButtonHold < kLongPressPolls) {
      cmd.gpio17 = 0;
    } else {
      // On the fifth poll an empty holder is loaded and the press is used up. With film loaded or
      // a move under way the flag stays set, and the host is told of the button.
      if (!loaded && !g_bMoveInProgress) {
        LoadFilmGuarded();
        cmd.gpio17 = 0;
      }
      // Starting over keeps a release straight after the long press from also acting as a short
      // one; a button still held is counted anew from 1.
      g_iNextButtonHold = 0;
    }
  } else {
    if (g_iNextButtonHold > 0 && g_iNextButtonHold < kLongPressPolls) {
      if (!loaded) {
        if (!g_bMoveInProgress) LoadFilmGuarded();
      } else {
        StepFilm(true);
      }
    }
    g_iNextButtonHold = 0;
  }
  if (cmd.gpio15) {
    if (++g_iPreviousButtonHold < kLongPressPolls)
      cmd.gpio15 = 0;
    else
      g_iPreviousButtonHold = 0;
  } else {
    if (g_iPreviousButtonHold > 0 && g_iPreviousButtonHold < kLongPressPolls) StepFilm(false);
    g_iPreviousButtonHold = 0;
  }
}

int ScannerDriver::GetScannerStatus(ScannerStatusBlock *block) {
  m_bFilmStrip = 0;
  m_bHostReady = 1;
  g_bStripHolder = 0;
  m_wFocusPos = 1;
  block->status = 0;

  DeviceStatus st{};
  bool zeroSeen = false;
  while (!ReadStatus(&st, true)) {
    // The wait comes before the error is asked for. A device that is becoming ready is waited for
    // without limit, while a gone one ends the command.
    SleepMs(kStatusRetryMs);
    const LastErrorCode code = GetLastError();
    if (code == kDeviceGone) return 0;
    if (code == kErrBecomingReady) {
      zeroSeen = false;
      continue;
    }
    // A failure with no error code is retried once; a second in a row gives up. A becoming-ready
    // answer in between starts the count again.
    if (code == 0 && !zeroSeen) {
      zeroSeen = true;
      continue;
    }
    return 0;
  }

  if (LoadedAndReady(st.holder)) m_bFilmStrip = 1;
  const uint32_t mask = block->request;
  uint32_t flags = 0;
  if ((mask & kStatusReady) && st.statusInput == 1) flags |= kStatusReady;
  if (mask & kStatusHolderPresent) {
    if ((st.holder & 0x03) == 0x01)
      flags |= kStatusHolderPresent;
    else
      g_bStripHolder = 0;
  }
  if (mask & kStatusHolderInPlace) {
    if (st.holder & 0x04) {
      flags |= kStatusHolderInPlace;
      g_bStripHolder = 1;
      if (!g_bFirstReadyStepDone) {
        g_bFirstReadyStepDone = 1;
        // FilmMoveStep takes a first value of 1 as backward and any other as forward, so this is
        // one step back.
        const int16_t step[2] = {1, 1};
        FilmMoveStep(const_cast<int16_t *>(step));
      }
    } else {
      g_bStripHolder = 0;
    }
  }
  if (mask & kStatusAnswered) flags |= kStatusAnswered;
  if (st.holder & 0x20) flags |= kStatusLastFrame;
  HXCommand &cmd = DriverCommand();
  if (cmd.gpio15) flags |= kStatusPreviousButton;
  if (cmd.gpio17) flags |= kStatusNextButton;
  if (cmd.gpio18) flags |= kStatusEjectButton;
  m_wFocusPos = g_bStripHolder ? g_wStripFocusPos : g_wSlideFocusPos;
  // With the alignment tool the holder is reported as present and in place whatever its bits say
  // and whether or not the host asked; g_bStripHolder is not changed.
  if (g_bAlignmentTool) flags |= kStatusHolderPresent | kStatusHolderInPlace;
  block->status = flags;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Film.

int ScannerDriver::FilmEject(void *data) {
  int16_t side;
  std::memcpy(&side, data, sizeof side);
  DeviceStatus st{};
  if (!ReadStatus(&st, false)) return 0;
  // Without loaded and ready film nothing is moved and the command still succeeds.
  if (LoadedAndReady(st.holder)) return g_FwFunction.UnloadFilm(side);
  return 1;
}

int ScannerDriver::FilmMoveFrame(void *data) {
  int16_t direction;
  std::memcpy(&direction, data, sizeof direction);
  return g_FwFunction.MoveFrame(direction);
}

int ScannerDriver::FilmMoveStep(void *data) {
  int16_t v[2];
  std::memcpy(v, data, sizeof v);
  fnMoveFilmStep(v[0] != 1, v[1]);
  return 1;
}

// Asks for the move first, then checks whether the film is at its end: frame index 0 for direction
// 1, the last-frame bit 0x20 for direction 2. Other directions are still passed on but answer 0.
int ScannerDriver::FilmMoveCheck(void *data) {
  uint16_t direction;
  std::memcpy(&direction, data, sizeof direction);
  int16_t move[2] = {static_cast<int16_t>(direction), kMoveCheckCount};
  FilmMoveFrame(move);
  if (direction == 1) {
    int32_t index = -1;
    GetFilmIndex(&index);
    return index == 0 ? 1 : 0;
  }
  if (direction == 2) {
    DeviceStatus st{};
    return ReadStatus(&st, false) && (st.holder & 0x20) ? 1 : 0;
  }
  return 0;
}

int ScannerDriver::GetFilmIndex(int32_t *index) {
  *index = g_bStripHolder ? AsicState.frameIndex : 0;
  return 1;
}

int ScannerDriver::GetFrameCount(int32_t *count) {
  DeviceStatus st{};
  int r = ReadStatus(&st, false);
  // Loaded and ready film answers 20 whatever count the device gave. Otherwise the status is read
  // again, which also gives a failed first read a second try; if that fails too, the caller's
  // count is not written.
  if (r && LoadedAndReady(st.holder)) {
    *count = kFramesReported;
    return r;
  }
  r = ReadStatus(&st, false);
  if (r) *count = st.frameCount;
  return r;
}

int ScannerDriver::Reset() {
  AsicState.frameIndex = 0;
  return 1;
}

int ScannerDriver::SetFilmIndex(int32_t index) {
  AsicState.frameIndex = index;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Focus.

int ScannerDriver::GetFocusPosition(int32_t *pos) {
  m_wFocusPos = g_bStripHolder ? g_wStripFocusPos : g_wSlideFocusPos;
  *pos = m_wFocusPos;
  return 1;
}

int ScannerDriver::SetFocusPosition(int32_t pos) {
  // Cut to 16 bits, so 65537 becomes 1. The value is kept for the current holder type only, and no
  // motor moves until FocusGoto.
  m_wFocusPos = static_cast<uint16_t>(pos);
  (g_bStripHolder ? g_wStripFocusPos : g_wSlideFocusPos) = m_wFocusPos;
  return 1;
}

int ScannerDriver::FocusHome() {
  DriverCommand().FocusMotorMove(0, kFocusSpeed);
  return 1;
}

int ScannerDriver::FocusGoto() {
  HXCommand &cmd = DriverCommand();
  // Makes the same move to 0 as FocusHome first, so the target is approached from there whatever
  // the position before. The target is whatever the last status request or focus position command
  // left in m_wFocusPos.
  cmd.FocusMotorMove(0, kFocusSpeed);
  cmd.FocusMotorMove(m_wFocusPos, kFocusSpeed);
  cmd.MotorStop();
  return 1;
}

// ---------------------------------------------------------------------------------------
// Motors.

int ScannerDriver::MoveHolderBack() {
  DriverCommand().MotorMoveBack(kCarriageBackSpeed);
  return 1;
}

int ScannerDriver::MotorMove(MotorMoveBlock *block) {
  HXCommand &cmd = DriverCommand();
  const uint16_t distance = static_cast<uint16_t>(block->first);
  const uint16_t mode = static_cast<uint16_t>(block->second);
  // The distance arrives in thousandths: 1500 becomes 1.5. As it is cut to 16 bits, 65.535 is the
  // largest.
  const float d = static_cast<float>(distance) / 1000.0f;
  switch (block->kind) {
    case 0: cmd.MotorMoveForward(mode, d); break;
    case 1: cmd.MotorMoveBackward(mode, d); break;
    case 2: cmd.MotorMoveBack(d); break;
    case 3: cmd.MotorOutputsOn(); break;
    default: break;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// Exposure, gain and offset blocks.

int ScannerDriver::GetExposureLimits(ParamBlock *block) {
  uint8_t *b = reinterpret_cast<uint8_t *>(block);
  FillExposureBlock(b, m_ScanInfo.fExposure, m_ScanInfo.iOffset, m_ScanInfo.iGain, m_ScanInfo.fExposureIR[0],
                    m_ScanInfo.iOffsetIR[0], m_ScanInfo.iGainIR[0]);
  // Raises exposures of 0 to 2 to the floor of 3 and replaces gains from 63 up by 10, in the block
  // only; m_ScanInfo keeps its values.
  for (int c = 0; c < 3; ++c) {
    if (GetWord(b, kExpExposure + 2 * c) <= kExposureFloor) PutWord(b, kExpExposure + 2 * c, kExposureFloor);
    if (b[kExpGain + c] >= kGainLimit) b[kExpGain + c] = kGainFallback;
  }
  if (GetWord(b, kExpIRExposure) <= kExposureFloor) PutWord(b, kExpIRExposure, kExposureFloor);
  if (b[kExpIRGain] >= kGainLimit) b[kExpIRGain] = kGainFallback;
  return 1;
}

// Works the opposite way to GetExposureLimits: it corrects the block, then makes its values the
// current scan settings. Here a gain of exactly 63 is kept and 64 becomes 10.
int ScannerDriver::DumpExposureLimits(const ParamBlock *block) {
  // The caller's block is corrected in place, as the device takes it.
  uint8_t *b = reinterpret_cast<uint8_t *>(const_cast<ParamBlock *>(block));
  for (int c = 0; c < 3; ++c) {
    if (GetWord(b, kExpExposure + 2 * c) <= kExposureFloor) PutWord(b, kExpExposure + 2 * c, kExposureFloor);
    if (b[kExpGain + c] > kGainLimit) b[kExpGain + c] = kGainFallback;
  }
  if (GetWord(b, kExpIRExposure) <= kExposureFloor) PutWord(b, kExpIRExposure, kExposureFloor);
  if (b[kExpIRGain] > kGainLimit) b[kExpIRGain] = kGainFallback;

  const float ir = GetWord(b, kExpIRExposure) / 1000.0f;
  const int irOffset = b[kExpIROffsetHigh] << 8 | b[kExpIROffsetLow];
  for (int c = 0; c < 3; ++c) {
    m_ScanInfo.fExposure[c] = GetWord(b, kExpExposure + 2 * c) / 1000.0f;
    m_ScanInfo.fExposureIR[c] = ir;
    m_ScanInfo.iGain[c] = b[kExpGain + c];
    m_ScanInfo.iGainIR[c] = b[kExpIRGain];
    m_ScanInfo.iOffset[c] = b[kExpOffsetHigh + c] << 8 | b[kExpOffsetLow + c];
    m_ScanInfo.iOffsetIR[c] = irOffset;
  }
  // The line period follows the first channel's exposure, and that channel's scan exposure is 0.1
  // ms shorter: 3100 in the block gives 3.1 and 3.0.
  m_ScanInfo.fScanExpLperiod = m_ScanInfo.fExposure[0];
  m_ScanInfo.fScanExp[0] = m_ScanInfo.fExposure[0] - 0.1f;
  DriverCommand().driverFlag = b[kExpOption];
  return 1;
}

int ScannerDriver::GetParamBlock(ParamBlock *block) {
  uint8_t *b = reinterpret_cast<uint8_t *>(block);
  FillExposureBlock(b, m_ScanInfo.fExposure, m_ScanInfo.m_iCalibDCOffset, m_ScanInfo.m_iCalibGain,
                    m_ScanInfo.fExposureIR[0], m_ScanInfo.m_iCalibDCOffsetIR[0],
                    m_ScanInfo.m_iCalibGainIR[0]);
  return 1;
}

int ScannerDriver::ReadTable128(uint16_t *width) {
  *width = static_cast<uint16_t>(m_ScanInfo.iPixels);
  return 1;
}

// ---------------------------------------------------------------------------------------
// The scan counter.

int ScannerDriver::GetScanCounter(int32_t *counter) {
  if (g_bLoadImage) {
    *counter = 1;
    return 1;
  }
  // A counter that cannot be read is not reported as a value.
  uint8_t bytes[4] = {};
  if (!DriverCommand().ReadDeviceMemory(bytes, kCounterAddress, 4, kParameterMemory)) return 0;
  uint32_t stored = 0;
  // The lowest byte is stored first: 2C 01 00 00 gives 300, and with 4 scans this session the
  // answer is 304. The sum is made unsigned, so an overflow wraps instead of being undefined.
  for (int i = 3; i >= 0; --i) stored = stored << 8 | bytes[i];
  *counter = static_cast<int32_t>(stored + static_cast<uint32_t>(m_iSessionScans));
  return 1;
}

int ScannerDriver::SetScanCounter(int32_t counter) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(counter) >> (8 * i));
  DriverCommand().WriteDeviceMemory(bytes, kCounterAddress, 4, kParameterMemory);
  return 1;
}

int ScannerDriver::ClearScanCounter() {
  return SetScanCounter(0);
}
int ScannerDriver::ClearCounter2() {
  return SetScanCounter(0);
}
int ScannerDriver::ClearCounter3() {
  return SetScanCounter(0);
}
int ScannerDriver::ClearCounter0() {
  return SetScanCounter(0);
}

int ScannerDriver::ScanDone() {
  // Counted in memory only; GetScanCounter adds it to the value stored in the device.
  ++m_iSessionScans;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Other commands.

int ScannerDriver::GetScanExposure(uint16_t *exposure) {
  // Film codes above 16 in a strip holder take the Dmin exposures; code 16 itself and slides take
  // the ordinary ones. The caller's array needs room for three values.
  for (int c = 0; c < 3; ++c)
    exposure[c] =
        g_bStripHolder && m_iFilmCode > 16 ? static_cast<uint16_t>(m_iDminExposure[c]) : m_wExposure[c];
  return 1;
}

int ScannerDriver::LampOff() {
  DriverCommand().SetLampPower(false);
  DriverCommand().SetIRLamp(0);
  return 1;
}

int ScannerDriver::DoCalibration() {
  // The results of the two calibrations are not used: one that finds the lamp too bright
  // or too dark keeps the gains it had. A request or image read that the scanner did not
  // answer is a failure of the command, though, which its caller hears of (the error word
  // names it).
  const uint32_t failures = UsbTransferFailureCount();
  for (float &e : m_ScanInfo.fExposure) e = kCalibrationExposure;
  g_FwFunction.fnAdjustCalibParam(1);
  CalibrateShading(kShadingPixels, kShadingLines, kShadingPasses);
  return UsbTransferFailureCount() == failures ? 1 : 0;
}

int ScannerDriver::ReadShadingData(void *buffer) {
  // The caller's buffer takes exactly kHXShadingDataBytes; without one nothing is read.
  if (!buffer) return 0;
  m_wSensorPixels = kShadingPixels;
  // Zeroed because the line is combined into the caller's buffer whatever ScanLines answers, so a
  // read that fills nothing gives zeros and not stray memory.
  std::unique_ptr<uint8_t[]> line(new uint8_t[kShadingLineBytes]());
  m_ScanInfo.iDepth = 8;
  m_ScanInfo.iColorMode = 0;
  HXCommand &cmd = DriverCommand();
  cmd.driverFlag = 0;
  const int r = cmd.ScanLines(line.get(), 1);
  CombineInfraredHalves(line.get(), static_cast<uint8_t *>(buffer), 8, kShadingPixels, 1, nullptr);
  return r;
}

int ScannerDriver::StartScanRaw() {
  DriverCommand().cancel = 1;
  return 1;
}

int ScannerDriver::RefreshFwState() {
  // Positions the carriage unless it already stands at home2. A position of 0 counts as not
  // placed, even if home2 is 0 too.
  if (AsicState.carriagePosition != AsicState.home2Position || AsicState.carriagePosition == 0)
    g_FwFunction.PositionCarriage();
  return 1;
}

int ScannerDriver::SetHostData(const HostCallbackBlock *block) {
  // Each of the three may be null, since NotifyProgress tests it before the call. The pointers
  // must stay valid until they are replaced.
  m_pfnProgressBegin = block->begin;
  m_pfnProgressEnd = block->end;
  m_pfnProgress = block->progress;
  return 1;
}

int ScannerDriver::SetNotifyCallback(const NotifyCallback *callback) {
  m_pfnNotify = *callback;
  return 1;
}

// Keeps the host's callbacks paired per kind: type 1 opens, 2 closes, 3 reports progress and 4
// closes whatever is open. A second begin is dropped, and so is progress or an end without a
// begin.
void ScannerDriver::NotifyProgress(int type, int kind, unsigned value) {
  // This is -1 for kind 0, so it may serve as an index only after the range test of each case.
  const int k = kind - 1;
  switch (type) {
    case 1:
      if (kind < 1 || kind > 3 || !m_pfnProgressBegin || m_bProgressOpen[k]) return;
      m_pfnProgressBegin(kind);
      m_bProgressOpen[k] = 1;
      if (kind == 3) m_uProgressLast = 0;
      return;
    case 2:
      if (kind < 1 || kind > 3 || !m_pfnProgressEnd || !m_bProgressOpen[k]) return;
      m_pfnProgressEnd(kind);
      m_bProgressOpen[k] = 0;
      return;
    case 3:
      if (kind < 1 || kind > 3 || !m_pfnProgress || !m_bProgressOpen[k]) return;
      if (kind == 3) {
        // Repeated values are not passed on. As the begin sets the last value to 0, a first
        // progress of 0 is dropped too.
        if (value == m_uProgressLast) return;
        m_uProgressLast = value;
      }
      m_pfnProgress(kind, static_cast<int>(value), 0);
      return;
    case 4:
      for (int i = 0; i < 3; ++i) {
        if (m_bProgressOpen[i] && m_pfnProgressEnd) m_pfnProgressEnd(i + 1);
        m_bProgressOpen[i] = 0;
      }
      return;
    default: return;
  }
}
