// The ZT71 streaming scan routines: fnScanImageData (RGB or green only) and
// DICEScanAndProcess (RGB with infrared, the infrared either inside the delivered pixels
// or as a plane of its own written to "ImageIR.Raw" after a complete scan). Both prepare
// the scanner as the single pass does, then read blocks of tagged channel lines, assemble
// them into pixel lines with the shading gains applied, and hand them to the scan block's
// line callback in chunks, the step defects repaired first.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "clock.h"
#include "exposuremerge.h"
#include "folders.h"
#include "lineassembly.h"
#include "imageread.h"
#include "lineutil.h"
#include "msgbox.h"
#include "multiexposure.h"
#include "scanpass.h"
#include "scsirequest.h"
#include "usbtransport.h"
#include "zm41qk.h"
#include "zt71.h"

namespace fs = std::filesystem;

namespace zt71 {

namespace {

constexpr const char *kRule = "=========================================\n";
constexpr const char *kInfraredFileName = "ImageIR.Raw";

constexpr int kStatusPrescan = 8;
constexpr uint8_t kStatusMirrored = 0x80;
constexpr int kPageCalibration = 9;
constexpr uint8_t kPageCalibrationDone = 0x08;
constexpr uint8_t kCalibrationBit = 8;
constexpr uint8_t kImageQualityPassFlag = 0x08;
constexpr uint8_t kInfraredPageByte = 144;
constexpr uint8_t kTaggedLines = 4;
constexpr uint8_t kHolderFocus = 16;
constexpr uint16_t kFocusLifted = 115;
constexpr uint32_t kMultiSampleDpi = 900;
constexpr uint32_t kZeroLineDpi = 3000;
constexpr uint32_t kGroupLines = 25;
constexpr size_t kOutputBytes = 0xF00000;
constexpr uint32_t kRawPiece = 65535;
constexpr LastErrorCode kErrorCalibrationDue = kErr68200;

constexpr uint32_t kStatusPauseMs = 100;
constexpr uint32_t kFilmLoadPauseMs = 3000;
constexpr uint32_t kFocusSettleMs = 500;
constexpr uint32_t kStartRetryMs = 1000;
constexpr uint32_t kEndPauseMs = 30;
constexpr uint32_t kEmptyBlockMs = 1;

constexpr const char *kControlBitsText = "GetControlBitList Command Error .";

uint32_t Bits(int kind, uint16_t key) {
  if (!WideKind(kind)) return 8;
  return std::clamp<uint32_t>(key, 1, 16);
}

// The colour kind and delivery of a routine for a colour mode; false for a colour kind
// the routine cannot deliver.
enum class Delivery { Rgb, GreenOnly, Rgbi, RgbiGroups, RgbAndPlane };

struct Form {
  int kind = 3;
  Delivery delivery = Delivery::Rgb;
};

bool ChooseForm(bool dice, bool inlineInfrared, int32_t mode, int previousKind, Form *f) {
  f->kind = previousKind;
  if (!dice) {
    if (mode == 2 || mode == 3 || mode == 8) f->kind = 3;
    if ((mode >= 4 && mode <= 7) || mode == 10 || mode == 12 || mode == 13) f->kind = 7;
    f->delivery = (mode == 2 || mode == 4 || mode == 6) ? Delivery::GreenOnly : Delivery::Rgb;
    return f->kind == 2 || f->kind == 3 || f->kind == 5 || f->kind == 7;
  }
  if (!inlineInfrared) {
    f->kind = mode;
    f->delivery = Delivery::RgbAndPlane;
  } else if (mode == 8 || mode == 9) {
    f->kind = 3;
    f->delivery = Delivery::Rgbi;
  } else if (mode >= 10 && mode <= 13) {
    f->kind = 7;
    f->delivery = Delivery::Rgbi;
  } else if (mode >= 14) {
    f->delivery = Delivery::RgbiGroups;
  } else {
    f->delivery = Delivery::Rgbi;
  }
  return f->kind == 3 || f->kind == 5 || f->kind == 7;
}

// One run of a streaming routine.
class Stream {
 public:
  Stream(CScannerDevice &s, ScanBlock *p, int passKind, bool dice)
      : s(s), st(State()), p(p), passKind(passKind), dice(dice) {
    // Empty until the scan sizes it, its memory kept.
    output = std::move(st.keptStreamOutput);
    output.clear();
  }
  ~Stream() { st.keptStreamOutput = std::move(output); }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  int Run();

 private:
  int Prepare();
  int Attempt(bool lastAttempt, bool *retry);
  int StartScan();
  // The calibrations of a start: the white calibration, after the gain calibration where
  // the model runs one in the infrared routine; the RGB routine takes the white alone.
  bool WithGainCalibration() const { return dice && RunsGainCalibration(s); }
  int Read();
  int Deliver(uint8_t *lines, uint32_t n, bool lastBlock);
  int Call(uint8_t *data, uint32_t n, bool last, bool repair = true);
  void Repair(uint8_t *data, uint32_t n, bool fourChannels);
  int Finish(bool complete);
  int Fail();
  // Bracket scans: the buffers and gain sets at scan start, the bracket files of a block
  // and the merge of its lines.
  void StartBrackets();
  bool TakeBrackets(uint8_t *lines, uint32_t n);
  bool TakeBracketFile(int exposure, const char *prefix, const char *message,
                       const std::vector<uint8_t> &table, const uint8_t *normal, uint32_t normalLines);
  void MergeLines(uint8_t *lines, uint32_t n, const size_t start[4]);
  void EndBrackets(bool cancelled);

  CScannerDevice &s;
  DeviceState &st;
  ScanBlock *p;
  int passKind;
  bool dice;

  Form form;
  uint32_t maximum = 255;
  bool wide = false;
  bool mirrored = false;
  uint8_t calibrationBit = 0;
  uint8_t passFlagsBase = 0;
  float channelGain[3] = {1, 1, 1};
  uint16_t width = 0, height = 0;
  uint32_t depth = 0;
  uint32_t remaining = 0;
  uint32_t delivered = 0;  // lines handed over, the zero line included
  std::vector<uint8_t> controlBits;
  AssemblyState assembly;
  std::vector<uint8_t> output;
  std::vector<uint8_t> chunk;  // the lines of one callback in their delivered form
  std::vector<uint8_t> group;  // RGBI lines kept across blocks for the groups of 25
  uint32_t groupLines = 0;
  std::vector<uint8_t> plane;  // the infrared plane of a scan with its own file
  size_t planeUsed = 0;
  ScanLineInfo info{};
  bool cancelled = false;
  bool readOpen = false;

  // A bracket scan.
  bool multi = false;
  bool threeExposures = false;
  bool highBracket = false;
  uint16_t bracketIndex = 0;          // the next bracket file to take
  AssemblyState bracketAssembly[3];   // [high], [low]: each exposure assembles on its own
  bool bracketLost[3] = {};           // an exposure whose file could not be opened
  std::vector<uint8_t> bracketLines;  // one bracket file's tagged lines, then its pixel lines
  std::vector<uint8_t> bracketOut;
};

uint32_t Samples(Delivery d) {
  return d == Delivery::Rgbi || d == Delivery::RgbiGroups ? 4 : 3;
}

int Stream::Fail() {
  CloseStages(s);
  s.WriteModelLog("Adjust Error\n");
  return 0;
}

int Stream::Run() {
  // 1. The switches, the colour kind and the delivery form.
  st.infraredSwitch = dice ? 1 : 0;
  st.pixelFormat = 0;
  if (!ChooseForm(dice, st.inlineInfrared != 0, p->colorMode, static_cast<int>(s.m_ColorMode), &form)) {
    s.WriteModelLog("%s : colour mode %d cannot be delivered .\n",
                    dice ? "DICEScanAndProcess" : "fnScanImageData", p->colorMode);
    return Fail();
  }
  s.m_ColorMode = static_cast<uint32_t>(form.kind);
  wide = WideKind(form.kind);
  const uint8_t quality = dice ? static_cast<uint8_t>(p->imageQuality & 0x0F) : p->imageQuality;
  if (p->imageQuality & kImageQualityPassFlag)
    passFlagsBase = static_cast<uint8_t>(passKind == 2 ? 1 : passKind);

  // 2. The status and the log's header.
  tavro::clock::SleepMs(kStatusPauseMs);
  uint8_t status[kStatusLength] = {};
  if (GetScannerStatus12(s, status) != 1) return Fail();
  if (!HolderInPlace(status)) passFlagsBase = 0;
  s.WriteModelLog("%s", kRule);
  s.WriteModelLog(dice ? "DICEScanAndProcess\n" : "fnScanImageData\n");
  s.WriteModelLog("%s", kRule);
  s.DumpScanParameters(reinterpret_cast<const uint8_t *>(p) + kScanParamsOffset);
  s.WriteModelLog("          Scan direction = %d\n", (status[kStatusHolder] & kStatusMirrored) ? 1 : 0);
  s.WriteModelLog("           AutoFocusStep = %d\n", s.m_FocusPosition);
  s.WriteModelLog("        MultiSampleValue = %d\n", s.m_MultiSample);
  if (s.m_bMultiExposure) s.WriteModelLog("Do Multi Exposure Scan ...... \n");

  // The calibration bit: asked for by the quality, else by CalibrationEnable.
  if (quality <= 3 || quality == 9)
    calibrationBit = kCalibrationBit;
  else
    calibrationBit = p->calibrationEnable == 1 ? 0 : kCalibrationBit;

  try {
    int result = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool retry = false;
      result = Attempt(attempt == 1, &retry);
      if (!retry) break;
    }
    if (result != 1) {
      if (readOpen && m_Aspiemu) m_Aspiemu->ReleaseResources();
      if (multi) EndBrackets(true);
      return Fail();
    }
    st.lastImageQuality = quality;
    st.lastMediaType = p->mediaType;
    return Read();
  } catch (const std::bad_alloc &) {
    // A buffer the memory cannot hold (the exposures of the whole image): the scan fails,
    // its read stopped, its brackets released and its stages closed.
    if (readOpen && m_Aspiemu) {
      m_Aspiemu->ReleaseResources();
      m_Aspiemu->AbortScan();
    }
    readOpen = false;
    if (multi) EndBrackets(true);
    return Fail();
  }
}

int Stream::Attempt(bool lastAttempt, bool *retry) {
  *retry = false;
  // 3. The status; a scanner that asks for a pre-scan loads its film first.
  tavro::clock::SleepMs(kStatusPauseMs);
  uint8_t status[kStatusLength] = {};
  if (GetScannerStatus12(s, status) != 1) return 0;
  if (status[kStatusPrescan] == 1) {
    calibrationBit = 0;
    if (WaitFilmLoad(s) != 1) return 0;
    tavro::clock::SleepMs(kFilmLoadPauseMs);
  }

  // 4. The scan direction.
  const bool reversed = (status[kStatusHolder] & kStatusMirrored) != 0;
  uint8_t pageByte9 = static_cast<uint8_t>(calibrationBit & st.calibrationDoneMask);
  if (dice) {
    mirrored = reversed;
    if (mirrored) pageByte9 |= kPageCalibrationDone;
  } else {
    const uint8_t q = p->imageQuality;
    mirrored = reversed && p->calibrationEnable != 1 && !(q >= 1 && q <= 3) && q == st.lastImageQuality &&
               p->mediaType == st.lastMediaType;
  }
  st.lastDpi = static_cast<uint32_t>(p->dpi);
  st.lastColorMode = static_cast<uint32_t>(p->colorMode);

  // 5. The exposure: a balance below 100 scans at 100 with the balance as a gain folded
  // into the shading gains.
  for (int c = 0; c < 3; ++c) {
    const uint16_t b = p->colorBalance[c];
    if (b >= 100) {
      s.m_Balance[c] = b;
      channelGain[c] = 1.0f;
    } else {
      s.m_Balance[c] = 100;
      channelGain[c] = b / 100.0f;
    }
    s.m_ChannelFactor[c] = channelGain[c];
    s.m_Exposure[c] = p->highlight[c];
  }
  zm41qk::TestUnitReady(s);
  const uint16_t hundred[3] = {100, 100, 100};
  if (s.__SetExpoTime(hundred) != 1) return 0;
  if (s.__SetHighlightShadow(p->shadow, s.m_InquiryData[scsi::kInqShadowLimit]) != 1) return 0;
  if (__GetCalibrationInfo(s, 0) != 1) return 0;
  const char *reason = "";
  if (!CalibrationGeometryValid(st.calLines, st.calPixels, &reason)) {
    s.WriteModelLog("Scan : calibration table of %d lines and %d pixels refused (%s) .\n", st.calLines,
                    st.calPixels, reason);
    return 0;
  }
  if (dice && st.calKey == 12) {
    s.WriteModelLog("DICEScanAndProcess : calibration key value 12 refused .\n");
    return 0;
  }
  maximum = wide ? (1u << Bits(form.kind, st.calKey)) - 1 : 255;

  // 6. The control bits and, once a load, the calibration buffers.
  controlBits.assign(st.calPixels, 0);
  st.AllocateCalibrationBuffers();

  // 7. The frame.
  uint16_t sent[4];
  if (__SetScanFrame(s, p->left, p->top, p->right, p->bottom, mirrored, sent) != 1) return 0;

  // 8. The multi-sample record; a refusal other than busy scans single-sampled.
  uint8_t samples = static_cast<uint8_t>(std::clamp<uint32_t>(s.m_MultiSample, 1, 255));
  if (!dice && static_cast<uint32_t>(p->dpi) <= kMultiSampleDpi) samples = 1;
  const uint8_t record[6] = {scsi::kRecordMultiSample, 0, 2, 0, samples, 0};
  if (s.VendorWrite(scsi::kWrite6, 0, record, sizeof record) != 1) s.m_MultiSample = 1;

  // 9. The mode page.
  const uint8_t passFlags = static_cast<uint8_t>(passFlagsBase + ((p->mediaType & 0xF0) > 31 ? 0x20 : 0x10));
  uint8_t a = 128, b = 4;
  if (dice) {
    a = kInfraredPageByte;
    b = wide ? 32 : 4;
  } else if (form.kind == 2) {
    a = 4;
  } else if (wide) {
    b = 32;
  }
  if (__SetModeSelect(s, static_cast<uint16_t>(p->dpi), a, b, kTaggedLines, pageByte9, 0, passFlags) != 1)
    return 0;
  // The exposure record has told the transport which bracket a two-exposure read carries.
  multi = s.m_bMultiExposure != 0;
  threeExposures = s.m_TransferMode == 3;
  highBracket = TransportReadShared().secondExposure.load();

  // 10. The focus.
  if (s.m_FocusPosition == 0) s.m_FocusPosition = 1;
  zm41qk::TestUnitReady(s);
  const uint16_t focus = ModelLiftsFocus(s.ModelCode()) ? kFocusLifted : s.m_FocusPosition;
  if (HolderCommand(s, kHolderFocus, focus) != 1) return 0;
  tavro::clock::SleepMs(kFocusSettleMs);
  zm41qk::TestUnitReady(s);

  // 11. The start and the calibrations.
  if (StartScan() != 1) return 0;

  // 12. The transfer values.
  if (!m_Aspiemu) return 0;
  m_Aspiemu->SetTransferParams(s.m_TransferMode, st.calKey, st.infraredSwitch, multi ? 1 : 0, st.pixelFormat);

  // 13. The control bits and the compacted gains.
  uint16_t good = 0;
  if (__GetControlBitList(s, controlBits.data(), st.calPixels, &good) != 1) {
    if (!lastAttempt) {
      ReseatAndPrescan(s, *p);
      *retry = true;
      return 0;
    }
    const LastErrorCode word = TransportErrorWord();
    if (word != kReportedHolderErrorWord && word != kHolderErrorWord)
      tavro::msgbox::Show(kControlBitsText, kScanCaption, tavro::msgbox::kOk | tavro::msgbox::kTopmost);
    return 0;
  }
  const uint16_t *rows[4] = {st.channelCal[0].data(), st.channelCal[1].data(), st.channelCal[2].data(),
                             st.channelCal[3].data()};
  CompactGainTables(controlBits.data(), st.calPixels, rows, assembly.gain, dice, channelGain);
  // The brackets take the same shading and balance gains: their exposures keep their
  // ratio to the normal one.
  if (multi) {
    for (int e : {MultiExposureBuffers::kHigh, MultiExposureBuffers::kLow})
      CompactGainTables(controlBits.data(), st.calPixels, rows, bracketAssembly[e].gain, dice, channelGain);
  }

  // 14. The image's size and ring depth.
  uint16_t third = 0;
  if (__GetScanImageInfo(s, &width, &height, &third, &depth) != 1) return 0;
  s.m_ScanWidth = width;
  s.m_ScanHeight = height;
  const uint32_t W = uint32_t(s.m_InquiryData[40] | s.m_InquiryData[41] << 8);
  const uint32_t H = uint32_t(s.m_InquiryData[42] | s.m_InquiryData[43] << 8);
  if (width == 0 || height == 0 || width > W || height > H || depth == 0) {
    s.WriteModelLog("Scan : image of %d x %d pixels (ring of %u lines) beyond the scanner's %u x %u .\n",
                    width, height, depth, W, H);
    return 0;
  }
  const uint32_t sampleBytes = wide ? 2 : 1;
  assembly.Reset(depth, uint32_t(width) * sampleBytes);
  output.assign(kOutputBytes, 0);
  if (form.delivery == Delivery::RgbAndPlane && !multi) {
    plane.assign(size_t(width) * height * sampleBytes, 0);
    planeUsed = 0;
  }
  if (multi) {
    for (int e : {MultiExposureBuffers::kHigh, MultiExposureBuffers::kLow})
      bracketAssembly[e].Reset(depth, uint32_t(width) * sampleBytes);
    StartBrackets();
  }
  s.WriteModelLog("          ScanImageWidth = %d\n", width);
  s.WriteModelLog("         ScanImageHeight = %d\n", height / std::max<uint32_t>(1, s.m_MultiSample));
  s.WriteModelLog("         Read Image Time = %f\n", st.transferTicks);

  // 15. The read and the chunk header.
  if (m_Aspiemu->OpenReadImageRoutine(form.kind, width, height) != 1) return 0;
  readOpen = true;
  info = ScanLineInfo{};
  info.dpi = static_cast<uint32_t>(p->dpi);
  info.colorMode = static_cast<uint32_t>(p->colorMode);
  info.width = width;
  info.height = height;
  info.status = mirrored ? 1 : 0;
  info.cancel = 0;
  info.lastChunk = 0;
  remaining = height;
  return 1;
}

int Stream::StartScan() {
  for (;;) {
    if (s.VendorNoData(scsi::kScan, 0, 1) == 1) break;
    const LastErrorCode word = TransportErrorWord();
    if (word == scsi::kErrorBecomingReady) {
      s.HostBegin(kHostKindReadyWait);
      s.HostProgress(kHostKindReadyWait, 0);
      tavro::clock::SleepMs(kStartRetryMs);
      continue;
    }
    if (word == kErrorCalibrationDue) {
      // The scanner wants its calibration: it comes whatever the mode page says.
      if (RunCalibrations(s, WithGainCalibration()) != 1) return 0;
      s.HostEnd(kHostKindScanStart);
      s.HostEnd(kHostKindReadyWait);
      s.HostBegin(kHostKindTransfer);
      return 1;
    }
    return 0;
  }
  if (!(s.m_ModeSelectPage[kPageCalibration] & kPageCalibrationDone)) {
    if (RunCalibrations(s, WithGainCalibration()) != 1) return 0;
    s.HostEnd(kHostKindScanStart);
  }
  s.HostEnd(kHostKindReadyWait);
  s.HostBegin(kHostKindTransfer);
  return 1;
}

// The step-defect repair of 16-bit chunks (the repair reads 16-bit samples; 8-bit lines
// are left as they are).
void Stream::Repair(uint8_t *data, uint32_t n, bool fourChannels) {
  if (!wide || n == 0 || !data) return;
  info.lines = n;
  info.data = data;
  RepairStepDefects(s, &info, fourChannels);
}

int Stream::Call(uint8_t *data, uint32_t n, bool last, bool repair) {
  if (repair) Repair(data, n, form.delivery == Delivery::Rgbi || form.delivery == Delivery::RgbiGroups);
  info.lines = n;
  info.data = data;
  info.lastChunk = last ? 1 : 0;
  info.cancel = 0;
  if (p->lineCallback) p->lineCallback(&info);
  delivered += n;
  if (height) s.HostProgress(kHostKindTransfer, static_cast<int>(uint64_t(delivered) * 100 / height), height);
  if (info.cancel == 1) cancelled = true;
  return cancelled ? 0 : 1;
}

// The assembled lines of one block to the callback in the routine's form; 0 once the
// callback cancels.
int Stream::Deliver(uint8_t *lines, uint32_t n, bool lastBlock) {
  const uint32_t sampleBytes = wide ? 2 : 1;
  const size_t pixelBytes = size_t(Samples(form.delivery)) * sampleBytes;
  const size_t inLine = pixelBytes * width;
  // Lines beyond the image's height are not handed over.
  n = std::min(n, remaining);

  if (form.delivery == Delivery::Rgbi) {
    remaining -= n;
    if (lastBlock) remaining = 0;
    return Call(lines, n, remaining == 0);
  }
  if (form.delivery == Delivery::RgbiGroups) {
    // Groups of 25 lines, kept across blocks.
    for (uint32_t k = 0; k < n; ++k) {
      std::memcpy(group.data() + size_t(groupLines) * inLine, lines + k * inLine, inLine);
      ++groupLines;
      --remaining;
      if (groupLines == kGroupLines || remaining == 0) {
        const uint32_t g = groupLines;
        groupLines = 0;
        if (Call(group.data(), g, remaining == 0) != 1) return 0;
      }
    }
    if (lastBlock && remaining > 0) {
      remaining = 0;
      const uint32_t g = groupLines;
      groupLines = 0;
      return Call(group.data(), g, true);
    }
    return 1;
  }

  // RGB, green only, RGB with the infrared plane: chunks of at most block offset 80 lines.
  const uint32_t most = p->chunkLines > 0 ? static_cast<uint32_t>(p->chunkLines) : std::max<uint32_t>(n, 1);
  const size_t rgbLine = size_t(3) * sampleBytes * width;
  uint32_t at = 0;
  do {
    const uint32_t m = std::min(most, n - at);
    uint8_t *from = lines + at * inLine;
    at += m;
    remaining -= m;
    if (lastBlock && at == n) remaining = 0;
    uint8_t *data = from;
    bool repair = true;
    if (form.delivery == Delivery::RgbAndPlane) {
      chunk.resize(std::max(chunk.size(), size_t(m) * rgbLine));
      DropFourthSample(from, chunk.data(), width, m, form.kind);
      data = chunk.data();
    } else if (form.delivery == Delivery::GreenOnly) {
      // The repair works on RGB pixels: it runs before the green channel is taken out.
      Repair(from, m, false);
      repair = false;
      chunk.resize(std::max(chunk.size(), size_t(m) * width * sampleBytes));
      ExtractChannel(from, chunk.data(), width, m, form.kind, 1);
      data = chunk.data();
    }
    // At 3000 dpi the scanner never sends the image's last line: one zero line ends it.
    if (dice && static_cast<uint32_t>(p->dpi) == kZeroLineDpi && remaining == 1) {
      if (Call(data, m, false, repair) != 1) return 0;
      std::vector<uint8_t> zero(size_t(6) * width, 0);
      remaining = 0;
      return Call(zero.data(), 1, true, false);
    }
    if (Call(data, m, remaining == 0, repair) != 1) return 0;
  } while (at < n);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Bracket scans.

void Stream::StartBrackets() {
  using MX = MultiExposureBuffers;
  MX &mx = MultiExposure();
  mx.Release();
  const uint32_t sampleBytes = wide ? 2 : 1;
  mx.width = width;
  mx.height = height;
  mx.wide = wide;
  mx.lineBytes = size_t(dice ? 4 : 3) * sampleBytes * width;
  mx.rgbLineBytes = size_t(3) * sampleBytes * width;
  mx.whole = s.m_bLogEnabled || st.mergeAtEnd;
  mx.highBracket = highBracket;
  mx.exposure[MX::kNormal].exists = mx.exposure[MX::kFinal].exists = true;
  mx.exposure[MX::kHigh].exists = threeExposures || highBracket;
  mx.exposure[MX::kLow].exists = threeExposures || !highBracket;
  if (dice && st.infoReturn)
    for (int e = 0; e < 3; ++e) mx.rgb[e].exists = mx.exposure[e].exists;
  if (mx.whole) {
    for (auto &e : mx.exposure)
      if (e.exists) e.data.reserve(mx.lineBytes * height);
    for (auto &e : mx.rgb)
      if (e.exists) e.data.reserve(mx.rgbLineBytes * height);
  }
  if (s.m_bLogEnabled) {
    const char *kinds[4] = {"Normal", "High", "Low", "Final"};
    for (int e = 0; e < 4; ++e) {
      char name[96];
      std::snprintf(name, sizeof name, "%sExpoImage_%s_W%d_H%d.raw", kinds[e], wide ? "16" : "8", width,
                    height);
      mx.dumpNames[e] = s.m_strLogFolder / name;
    }
  }
  bracketIndex = 0;
  std::fill(std::begin(bracketLost), std::end(bracketLost), false);
}

// Removes the bracket files of one index (any that exist).
void RemoveBracketFiles(int index) {
  std::error_code ec;
  for (const char *prefix : {"LowMultiExpoImage", "HighMultiExpoImage", "MultiExpoImage"})
    fs::remove(SpoolName(TransportSpoolFolder(), prefix, kFileId, index, true), ec);
}

void Stream::EndBrackets(bool failed) {
  MultiExposureBuffers &mx = MultiExposure();
  std::error_code ec;
  // A failed scan leaves no high-exposure dump behind, nor a bracket file it did not take.
  if (failed && !mx.dumpNames[MultiExposureBuffers::kHigh].empty())
    fs::remove(mx.dumpNames[MultiExposureBuffers::kHigh], ec);
  for (int k = bracketIndex; k < BracketFileCount(); ++k) RemoveBracketFiles(k);
  mx.Release();
}

bool Stream::TakeBracketFile(int exposure, const char *prefix, const char *message,
                             const std::vector<uint8_t> &table, const uint8_t *normal, uint32_t normalLines) {
  MultiExposureBuffers &mx = MultiExposure();
  const ReadLayout *layout = m_Aspiemu->Layout();
  const uint32_t lineBytes = layout ? layout->lineBytes : 0;
  const uint32_t k = bracketIndex < table.size() ? table[bracketIndex] : 0;
  const fs::path path = SpoolName(TransportSpoolFolder(), prefix, kFileId, bracketIndex, true);
  std::FILE *f = bracketLost[exposure] ? nullptr : std::fopen(path.c_str(), "rb");
  if (!f) {
    // The file is skipped and the merge goes on without this exposure: the block's normal
    // lines stand in for it, for the rest of the scan, since its lines assemble across
    // files (the colour rings) and a file passed over would put its colours out of step.
    if (!bracketLost[exposure]) {
      tavro::msgbox::Show(message, Caption(), tavro::msgbox::kOk | tavro::msgbox::kTopmost);
      s.WriteModelLog("Scan : bracket file %d (%u lines) could not be opened .\n", bracketIndex, k);
    }
    bracketLost[exposure] = true;
    std::error_code ec;
    fs::remove(SpoolName(TransportSpoolFolder(), prefix, kFileId, bracketIndex, true), ec);
    ExposureBuffer &e = mx.exposure[exposure];
    std::memcpy(e.Extend(size_t(normalLines) * mx.lineBytes), normal, size_t(normalLines) * mx.lineBytes);
    if (mx.rgb[exposure].exists)
      DropFourthSample(normal, mx.rgb[exposure].Extend(size_t(normalLines) * mx.rgbLineBytes), width,
                       normalLines, form.kind);
    return true;
  }
  bracketLines.resize(std::max<size_t>(bracketLines.size(), size_t(k) * lineBytes));
  const bool whole = std::fread(bracketLines.data(), 1, size_t(k) * lineBytes, f) == size_t(k) * lineBytes;
  std::fclose(f);
  std::error_code ec;
  fs::remove(path, ec);
  if (!whole) {
    // A file that comes short cannot be merged: the scan fails rather than merge what the
    // buffers held before.
    tavro::msgbox::Show(message, Caption(), tavro::msgbox::kOk | tavro::msgbox::kTopmost);
    s.WriteModelLog("Scan : bracket file %d (%u lines) could not be read .\n", bracketIndex, k);
    return false;
  }
  // Its lines assembled with their own rings and gains, at the exposure's place.
  bracketOut.resize(std::max<size_t>(bracketOut.size(), std::max<size_t>(k, 1) * mx.lineBytes));
  const uint32_t capacity = static_cast<uint32_t>(bracketOut.size() / mx.lineBytes);
  AssemblyState &a = bracketAssembly[exposure];
  const int n = dice ? AssembleRGBILines(bracketLines.data(), bracketOut.data(), k, a, maximum, form.kind,
                                         lineBytes, capacity)
                     : AssembleRGBLines(bracketLines.data(), bracketOut.data(), k, a, maximum, form.kind,
                                        lineBytes, capacity);
  if (n < 0) {
    s.WriteModelLog("Scan : a bracket line did not fit its ring (depth %u) .\n", depth);
    return false;
  }
  ExposureBuffer &e = mx.exposure[exposure];
  std::memcpy(e.Extend(size_t(n) * mx.lineBytes), bracketOut.data(), size_t(n) * mx.lineBytes);
  if (mx.rgb[exposure].exists)
    DropFourthSample(bracketOut.data(), mx.rgb[exposure].Extend(size_t(n) * mx.rgbLineBytes), width,
                     static_cast<uint32_t>(n), form.kind);
  return true;
}

bool Stream::TakeBrackets(uint8_t *lines, uint32_t n) {
  using MX = MultiExposureBuffers;
  MX &mx = MultiExposure();
  size_t start[4];
  for (int e = 0; e < 4; ++e) start[e] = mx.exposure[e].used;
  // 1. The normal lines (and their RGB copy).
  std::memcpy(mx.exposure[MX::kNormal].Extend(size_t(n) * mx.lineBytes), lines, size_t(n) * mx.lineBytes);
  if (mx.rgb[MX::kNormal].exists)
    DropFourthSample(lines, mx.rgb[MX::kNormal].Extend(size_t(n) * mx.rgbLineBytes), width, n, form.kind);

  // 2. The bracket files of this block. A file of no lines (its block gave the caller
  // nothing) is passed over.
  const std::vector<uint8_t> &high = HighLineCounts(), &low = LowLineCounts();
  const std::vector<uint8_t> &counted = threeExposures || highBracket ? high : low;
  while (bracketIndex < counted.size() && counted[bracketIndex] == 0) RemoveBracketFiles(bracketIndex++);
  if (threeExposures) {
    if (!TakeBracketFile(MX::kLow, "LowMultiExpoImage",
                         "Open ~LowMultiExpoImage file failed (Get1BlockImage) .", low, lines, n) ||
        !TakeBracketFile(MX::kHigh, "HighMultiExpoImage",
                         "Open ~HighMultiExpoImage file failed (Get1BlockImage) .", high, lines, n))
      return false;
  } else if (!TakeBracketFile(highBracket ? MX::kHigh : MX::kLow, "MultiExpoImage",
                              "Open ~MultiExpoImage file failed (Get1BlockImage) .", counted, lines, n)) {
    return false;
  }
  ++bracketIndex;
  // Every exposure of a line comes in the same block: one that did not cannot be merged.
  for (int e : {MX::kHigh, MX::kLow}) {
    if (!mx.exposure[e].exists || mx.exposure[e].used - start[e] == size_t(n) * mx.lineBytes) continue;
    s.WriteModelLog("Scan : bracket file %d gave %u lines for a block of %u .\n", bracketIndex - 1,
                    static_cast<uint32_t>((mx.exposure[e].used - start[e]) / mx.lineBytes), n);
    return false;
  }

  // 3. The merge line by line, unless it runs once at the end.
  if (!st.mergeAtEnd) MergeLines(lines, n, start);
  return true;
}

void Stream::MergeLines(uint8_t *lines, uint32_t n, const size_t start[4]) {
  using MX = MultiExposureBuffers;
  MX &mx = MultiExposure();
  tavro::drvimg::MergeParams &record = st.resultTable[st.mergeFrameIndex];
  record.polarity = (s.m_ModeSelectPage[14] & 0xF0) >= 32 ? 2 : 1;
  record.extraChannel = dice ? 1 : 0;
  const uint8_t *normal = mx.exposure[MX::kNormal].data.data() + start[MX::kNormal];
  const uint8_t *high =
      mx.exposure[MX::kHigh].exists ? mx.exposure[MX::kHigh].data.data() + start[MX::kHigh] : normal;
  const uint8_t *low =
      mx.exposure[MX::kLow].exists ? mx.exposure[MX::kLow].data.data() + start[MX::kLow] : normal;
  uint8_t *merged = mx.exposure[MX::kFinal].Extend(size_t(n) * mx.lineBytes);
  multiexpo::MergeLines(wide, width, n, mx.lineBytes, normal, low, high, merged, record);
  std::memcpy(lines, merged, size_t(n) * mx.lineBytes);
  if (!s.m_bLogEnabled) {
    for (auto &e : mx.exposure) e.used = 0;
    for (auto &e : mx.rgb) e.used = 0;
  }
}

int Stream::Read() {
  const uint32_t sampleBytes = wide ? 2 : 1;
  const uint32_t channels = dice ? 4 : 3;
  const size_t assembledLine = size_t(channels) * sampleBytes * width;
  const uint32_t capacity = static_cast<uint32_t>(output.size() / assembledLine);
  const ReadLayout *layout = m_Aspiemu->Layout();
  const uint32_t lineBytes = layout ? layout->lineBytes : 0;
  if (form.delivery == Delivery::RgbiGroups) group.assign(assembledLine * kGroupLines, 0);
  for (;;) {
    void *data = nullptr;
    int lines = 0;  // one block a call
    const int got = m_Aspiemu->Get1BlockImage(&data, &lines);
    if (got != 1) {
      // The transport has ended: the last chunk says so.
      remaining = 0;
      if (Call(nullptr, 0, true) != 1) return Finish(false);
      break;
    }
    if (lines <= 0 || !data) {
      tavro::clock::SleepMs(kEmptyBlockMs);
      if (form.delivery == Delivery::Rgbi) continue;
      // A cancel poll.
      if (Call(nullptr, 0, false) != 1) return Finish(false);
      continue;
    }
    const uint8_t *block = static_cast<const uint8_t *>(data);
    const int n = dice ? AssembleRGBILines(block, output.data(), static_cast<uint32_t>(lines), assembly,
                                           maximum, form.kind, lineBytes, capacity)
                       : AssembleRGBLines(block, output.data(), static_cast<uint32_t>(lines), assembly,
                                          maximum, form.kind, lineBytes, capacity);
    if (n < 0) {
      s.WriteModelLog("Scan : a channel line did not fit its ring (depth %u) .\n", depth);
      remaining = 0;
      Call(nullptr, 0, true);
      return Finish(false);
    }
    const uint32_t m = std::min<uint32_t>(static_cast<uint32_t>(n), remaining);
    if (multi && !TakeBrackets(output.data(), m)) {
      remaining = 0;
      Call(nullptr, 0, true, false);
      return Finish(false);
    }
    if (st.orientation == 1) {
      if (dice)
        MirrorLines4(output.data(), width, m, form.kind);
      else
        MirrorLines3(output.data(), width, m, form.kind);
    }
    if (form.delivery == Delivery::RgbAndPlane && !multi) {
      const size_t bytes = size_t(m) * width * sampleBytes;
      if (planeUsed + bytes <= plane.size()) {
        TakeFourthSample(output.data(), plane.data() + planeUsed, width, m, form.kind);
        planeUsed += bytes;
      }
    }
    const bool lastBlock = m_Aspiemu->LastBlockTaken();
    if (Deliver(output.data(), m, lastBlock) != 1) return Finish(false);
    if (remaining == 0) break;
  }
  // Complete only with every line delivered (a lost channel line or a transport ending
  // early leaves some out).
  return Finish(delivered >= height);
}

int Stream::Finish(bool complete) {
  if (m_Aspiemu) {
    m_Aspiemu->ReleaseResources();
    if (cancelled || multi) m_Aspiemu->AbortScan();
  }
  readOpen = false;
  CloseStages(s);
  if (cancelled) {
    s.WriteModelLog("Cancel Scan\n");
    if (multi) EndBrackets(true);
    return 0;
  }
  tavro::clock::SleepMs(kEndPauseMs);
  s.WriteModelLog("Scan Complete\n");
  if (!complete) {
    s.WriteModelLog("Scan : the transport ended after %u of %d lines .\n", delivered, height);
    if (multi) EndBrackets(true);
    return 0;
  }
  if (multi) {
    fnWriteExpoImages(s);
    int merged = 1;
    if (st.mergeAtEnd) merged = fnMergeFinalMultiExpo(s, p->infoRecord, mirrored ? 1 : 0, dice ? 1 : 0);
    EndBrackets(false);
    if (merged != 1) {
      s.WriteModelLog("Scan : the merged image could not be written .\n");
      return 0;
    }
    return 1;
  }
  if (form.delivery == Delivery::RgbAndPlane) {
    // The 5-byte header {u16 width, u16 height, the colour mode's low byte}, then the plane.
    std::vector<uint8_t> file(5 + plane.size());
    file[0] = static_cast<uint8_t>(width);
    file[1] = static_cast<uint8_t>(width >> 8);
    file[2] = static_cast<uint8_t>(height);
    file[3] = static_cast<uint8_t>(height >> 8);
    file[4] = static_cast<uint8_t>(p->colorMode);
    std::memcpy(file.data() + 5, plane.data(), plane.size());
    if (WriteRawFile(InfraredFilePath(), file.data(), width, height, form.kind, 1, 5) != 1) {
      s.WriteModelLog("Scan : the infrared file could not be written .\n");
      return 0;
    }
  }
  return 1;
}

}  // namespace

fs::path InfraredFilePath() {
  return tavro::folders::WorkFolder() / kInfraredFileName;
}

int WriteRawFile(const fs::path &name, const uint8_t *buffer, uint32_t width, uint32_t height, int kind,
                 uint32_t samples, uint32_t extra) {
  const size_t bytes = size_t(width) * height * samples * (WideKind(kind) ? 2 : 1) + extra;
  std::error_code ec;
  fs::create_directories(name.parent_path(), ec);
  fs::path writing = name;
  writing += ".part";
  std::FILE *f = std::fopen(writing.c_str(), "wb");
  if (!f) return 0;
  bool ok = true;
  for (size_t at = 0; at < bytes && ok; at += kRawPiece) {
    const size_t n = std::min<size_t>(kRawPiece, bytes - at);
    ok = std::fwrite(buffer + at, 1, n, f) == n;
  }
  ok = std::fclose(f) == 0 && ok;
  if (ok) fs::rename(writing, name, ec);
  if (!ok || ec) {
    fs::remove(writing, ec);
    return 0;
  }
  return 1;
}

int fnScanImageData(CScannerDevice &s, ScanBlock *p, int passKind) {
  return Stream(s, p, passKind, false).Run();
}

int DICEScanAndProcess(CScannerDevice &s, ScanBlock *p, int passKind) {
  return Stream(s, p, passKind, true).Run();
}

}  // namespace zt71
