// The engines that deliver a scan to the host: DICEScanAndProcess with the infrared pass
// and fnScanImageData without it. Both run one set-up and calibration sequence (with the
// differences below), then read the image block by block from the transport, mirror it,
// apply the channel gains, handle the infrared sample and the exposures of a
// multi-exposure scan, repair the defect pixels and hand the lines to the scan block's
// line callback in chunks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "clock.h"
#include "cusbinterface.h"
#include "driverglobals.h"
#include "imageread.h"
#include "lineutil.h"
#include "msgbox.h"
#include "scanengine.h"
#include "scannerdevice.h"
#include "scsirequest.h"

using tavro::models::Is120Film;

namespace {

// The wait before the whole set-up is repeated after a failed control bit list.
constexpr uint32_t kStatusRetryMs = 100;
constexpr uint32_t kImageInfo120WaitMs = 2000;
constexpr uint32_t kEmptyBlockWaitMs = 1;
// Counts repeats after the first attempt, so a set-up whose control bit list keeps failing runs
// four times before the error box appears.
constexpr int kMaxControlBitRetries = 3;
constexpr uint8_t kStartScanOff = 0;
constexpr uint8_t kModelSampleRanger = 86;
// Compared with four times the image height: 16383 lines give 65532 and stay below it, 16384 lines
// give 65536 and exceed it.
constexpr uint32_t kLongImageLines = 0xFFFF;
constexpr uint8_t kPageCountScan = 0x01;
constexpr uint8_t kControlStart = 8;
constexpr uint32_t kCalInfoNoImage = 12;
// The wait after a 120-film image for the carriage to come back, per inch of the frame.
constexpr float kReturnInchesSampleRanger = 4.33f;
constexpr float kReturnInches120 = 5.433f;
constexpr float kReturnMs = 15000.0f;

bool Is5000Group(uint16_t code) {
  return code == 70 || code == 71 || code == 84 || code == 90;
}

// The infrared engine asks with the masked quality, which is at most 7, so 9 can match just for
// the colour engine, which passes the quality unmasked.
bool HasStartValue(unsigned v) {
  return v <= 3 || v == 9;
}

// The infrared engine's colour-mode table (scan block mode 2 to 13): the transfer mode and
// whether the host receives the infrared sample with the colours.
struct ModeEntry {
  uint32_t colorMode;
  uint32_t separateIR;
};
// Indexed by scan block mode minus 2, so RunScanEngine must refuse modes outside 2 to 13 before
// the lookup. Mode 6 reads entry 4, {7, 0}: two-byte samples with the infrared sample dropped
// before delivery. Mode 10 reads entry 8, {7, 1}.
constexpr ModeEntry kInfraredModes[12] = {
    {3, 0}, {3, 0}, {3, 0}, {3, 0},  // 2 to 5
    {7, 0}, {7, 0},                  // 6, 7
    {3, 1}, {3, 1},                  // 8, 9
    {7, 1}, {7, 1}, {7, 1}, {7, 1},  // 10 to 13
};

// Reads one side file of the transport into a stream: 1 done, 0 when it cannot be opened
// or comes short (the file is deleted either way once opened).
bool ReadSideFile(const std::filesystem::path &path, uint8_t *into, size_t bytes) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // A short read leaves the bytes it got in the buffer, so the caller has to overwrite the whole
  // range when this returns false. An empty file asked for 0 bytes counts as done.
  const bool ok = std::fread(into, 1, bytes, f) == bytes;
  std::fclose(f);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return ok;
}

}  // namespace

int CScannerDevice::DICEScanAndProcess(ScanBlock *p, int quiet, int modeByte) {
  return RunScanEngine(p, quiet, modeByte, true);
}

int CScannerDevice::fnScanImageData(ScanBlock *p, int modeByte) {
  return RunScanEngine(p, 0, modeByte, false);
}

// Returns 1 after the image has been read to its last line, and 0 on refusal, failure or cancel.
// The set-up loop prepares scanner, calibration and transport and may start over from the status
// read; the transfer loop then works on one block at a time. The infrared flag decides whether a
// line holds four samples per pixel or three, which start waits apply and whether a dark pass can
// run, so both layouts must be kept in step in every branch below.
int CScannerDevice::RunScanEngine(ScanBlock *p, int quiet, int modeByte, bool infrared) {
  const uint16_t code = ModelCode();
  const bool is120 = Is120Film(code);
  zk58::MultiExposureBuffers &mx = zk58::MultiExposure();

  // A split infrared scan needs a mode of the table: any other would take the mode of the
  // scan before.
  if (infrared && m_bSplitIR == 1 && (p->colorMode < 2 || p->colorMode > 13)) return 0;

  // 1., 2.
  m_bHostProcessing = 1;
  // Set for both engines, so the channel byte of the mode select becomes 4 either way; the
  // infrared pass is told apart by m_bIRPass, which turns the flags byte from 0x80 into 0x90.
  m_bFourChannels = 1;
  m_bIRPass = infrared ? 1 : 0;
  m_bPackedPixels = 0;
  WriteModelLog("=========================================\n");
  WriteModelLog(infrared ? "DICEScanAndProcess\n" : "fnScanImageData\n");
  WriteModelLog("=========================================\n");
  DumpScanParameters(reinterpret_cast<const uint8_t *>(p) + kScanParamsOffset);

  // Index of the next side file to take back. It is declared ahead of releaseMulti, which captures
  // it by reference and deletes from this index on: with 3 files taken and 5 counted, files 3 and
  // 4 go.
  int sideFile = 0;
  auto releaseMulti = [&]() {
    // Clearing m_bMultiExposure at the end makes a second call return here, so exit paths may call
    // this without tracking whether it has already run.
    if (!m_bMultiExposure) return;
    // Side files the scan did not take back are not left behind.
    ImageReadShared &shared = TransportReadShared();
    // The low and high counts can differ in length, as a scan with one side exposure fills one of
    // them, so the longer list sets the range. Each prefix is tried and a missing file merely sets
    // the error code.
    const size_t files = std::max(shared.highLineCounts.size(), shared.lowLineCounts.size());
    for (size_t k = static_cast<size_t>(sideFile); k < files; ++k) {
      std::error_code ec;
      for (const char *prefix : {"LowMultiExpoImage", "HighMultiExpoImage", "MultiExpoImage"})
        std::filesystem::remove(
            SpoolName(shared.spoolFolder, prefix, shared.spoolFileId.load(), static_cast<int>(k), true), ec);
    }
    if (!mx.highDump.empty()) {
      std::error_code ec;
      std::filesystem::remove(mx.highDump, ec);
    }
    mx.Release();
    m_bMultiExposure = 0;
  };
  auto errorExit = [&]() {
    WriteModelLog("Adjust Error\n");
    HostCloseOut();
    releaseMulti();
    fnCCDGoHome();
    return 0;
  };

  // 3.
  uint8_t status[scsi::kStatusLength] = {};
  if (!__GetScannerStatus(status)) return errorExit();
  // Reset outside the loop, because the retry path re-enters at the top; a reset inside would let
  // a failing control bit list repeat forever.
  m_ControlBitRetries = 0;
  uint32_t reverse = 0;
  uint32_t lineDistance = 0;
  float frameBottom = p->bottom;
  bool wide = false;
  for (;;) {
    if (!__GetScannerStatus(status)) return errorExit();
    // 4.
    if (is120 && ((status[scanstatus::kHolderKind] & scanstatus::kHolder120) || m_bLargeArea) &&
        !(status[scanstatus::kHolderReady] & 0x01)) {
      scanpass::SetLastError(kErrorNoFilmHolder);
      return errorExit();
    }
    // 5.
    if (!scanpass::WakeUp(*this, status, false, true)) return errorExit();
    reverse = (status[scanstatus::kDirection] & scanstatus::kReverse) ? 1 : 0;
    // 6.
    WriteModelLog("          Scan direction = %d\n", reverse);
    WriteModelLog("           AutoFocusStep = %d\n", m_AutoFocusStep);
    WriteModelLog("        PhotoIndexStatus = %d\n", m_AutoFocusStep);
    WriteModelLog("        MultiSampleValue = %d\n", m_MultiSample);
    if (m_bMultiExposure) WriteModelLog("Do Multi Exposure Scan ...... \n");
    // 7.
    m_GainStartMode = static_cast<uint8_t>(p->imageQuality & (infrared ? 0x07 : 0xF7));
    if (infrared) {
      if (m_bSplitIR == 1) {
        const ModeEntry &e = kInfraredModes[p->colorMode - 2];
        m_ColorMode = e.colorMode;
        m_bSeparateIR = e.separateIR;
      } else {
        // Without the split the block's mode is used directly as the transfer mode, and step 12
        // then accepts 3, 5 and 7 alone.
        m_ColorMode = static_cast<uint32_t>(p->colorMode);
      }
    } else if (p->colorMode == 2 || p->colorMode == 3) {
      m_ColorMode = 3;
    } else if (p->colorMode >= 4 && p->colorMode <= 7) {
      m_ColorMode = 7;
    }
    m_ScanDpi = static_cast<uint32_t>(p->dpi);
    m_bResample = 0;
    // 8. The control byte.
    uint8_t control = HasStartValue(infrared ? m_GainStartMode : p->imageQuality) ? kControlStart : 0;
    // The order of these steps settles bit 3: a needed recalibration clears it and otherwise it is
    // set, singleSample 0 clears it, m_OptionMask may clear it, and a reverse scan sets it last,
    // even against a needed recalibration. Step 11 can still replace the whole byte with 0, and
    // step 15 with kControlStart.
    if (zk58::recalibrationNeeded) {
      control &= static_cast<uint8_t>(~kControlSkipCalibration);
      m_bCalBuffersReady = 0;
    } else {
      control |= kControlSkipCalibration;
    }
    if (p->singleSample == 0) control &= static_cast<uint8_t>(~kControlSkipCalibration);
    control &= m_OptionMask;
    if (reverse) control |= kControlSkipCalibration;
    // 9.
    if (!m_bInDminAlignment) std::memcpy(m_Balance, p->colorBalance, sizeof m_Balance);
    // A balance below 100 is not sent as such: the channel is raised to 100 and the shortfall is
    // carried as a factor. A balance of 80 gives 100 and 0.8, while 120 stays 120 with factor 1.
    // The factors go to __GetControlBitList in step 19.
    for (int c = 0; c < 3; ++c) {
      if (m_Balance[c] < 100) {
        m_Balance[c] = 100;
        m_ChannelFactor[c] = static_cast<float>(p->colorBalance[c]) / 100.0f;
      } else {
        m_ChannelFactor[c] = 1.0f;
      }
    }
    // 10.
    const uint16_t neutral[3] = {100, 100, 100};
    // m_Exposure holds 100 in each channel while __SetExpoTime runs and takes the block's
    // highlight values afterwards, before __SetHighlightShadow. Swapping the two copies would have
    // the exposure time set with the highlight values in m_Exposure.
    std::copy(neutral, neutral + 3, m_Exposure);
    if (!__SetExpoTime(neutral)) return errorExit();
    std::memcpy(m_Exposure, p->highlight, sizeof m_Exposure);
    if (!__SetHighlightShadow(p->shadow, m_InquiryData[scsi::kInqShadowLimit])) return errorExit();
    if (!__GetCalibrationInfo(0, &m_CalLines, &m_CalPixels, &m_CalInfoByte)) return errorExit();
    if (infrared && m_CalInfoByte == kCalInfoNoImage) return 0;
    // 11.
    std::unique_ptr<uint8_t[]> controlBits(new uint8_t[std::max<size_t>(1, m_CalPixels)]());
    // New buffers hold no calibration yet, so the control byte drops to 0 and with it the request
    // to skip the calibration.
    if (!scanpass::CalibrationBuffersFit(*this)) {
      scanpass::AllocateCalibrationBuffers(*this);
      control = 0;
    }
    // 12.
    uint8_t bitsByte = 0;
    int maskBits = 0;
    if (m_ColorMode == 3) {
      bitsByte = 4;
      maskBits = 8;
      wide = false;
    } else if (m_ColorMode == 5 || m_ColorMode == 7) {
      bitsByte = 32;
      maskBits = m_CalInfoByte;
      wide = true;
    } else {
      return 0;
    }
    // 13.
    uint16_t l, t, r, b;
    if (!__SetScanFrame(p->left, p->top, p->right, p->bottom, &l, &t, &r, &b, reverse)) return errorExit();
    frameBottom = p->bottom;
    // These models take a single sample per line below 1000 dpi, whatever was asked for. It has to
    // come before the multi-sample record is built, which sends m_MultiSample.
    if (Is5000Group(code) && m_ScanDpi < 1000) m_MultiSample = 1;
    // 14.
    const uint8_t multiSample[6] = {
        scsi::kRecordMultiSample, 0x00, 0x02, 0x00, static_cast<uint8_t>(m_MultiSample), 0x00};
    uint8_t channelByte;
    // A scanner that refuses the record is not an error: the scan goes on with one sample, and
    // m_MultiSample is corrected because the read routine receives it later.
    if (VendorWrite(scsi::kWrite6, 0, multiSample, sizeof multiSample)) {
      channelByte = (m_bFourChannels || m_MultiSample > 1) ? 4 : 1;
    } else {
      m_MultiSample = 1;
      channelByte = m_bFourChannels ? 4 : 1;
    }
    // 15.
    m_ModeSelect = static_cast<uint8_t>(modeByte | ((p->mediaType & 0xF0) < 0x20 ? 0x10 : 0x20));
    if (infrared && is120 && !m_bHasHwId) control = kControlStart;
    const uint8_t flagsByte = m_bIRPass ? 0x90 : 0x80;
    if (!__SetModeSelect(static_cast<uint16_t>(m_ScanDpi), flagsByte, bitsByte, channelByte, control, 0,
                         p->threshold, m_ModeSelect))
      return errorExit();
    // 16.
    static const uint32_t kWaitsInfrared[2] = {55000, 35000};
    static const uint32_t kWaitsColour[1] = {5000};
    const int start = infrared ? scanpass::StartLoop(*this, kWaitsInfrared, 2)
                               : scanpass::StartLoop(*this, kWaitsColour, 1);
    if (start == 0) return errorExit();
    // 17.
    if (start == 1) {
      HostEnd(kHostKindReadyWait);
      HostBegin(kHostKindScanStart);
      const uint8_t calMode = m_ModeSelectPage[kPageCalibrationMode];
      const uint8_t modeFlags = m_ModeSelectPage[4];
      // The calibration passes share one signature, so a member pointer and a set of four channel
      // vectors describe each of them. The vectors must already have the size of m_CalPixels,
      // which step 11 sees to.
      auto pass = [&](auto fn, std::vector<uint16_t> *set) {
        return (this->*fn)(set[0].data(), set[1].data(), set[2].data(), set[3].data(), m_CalPixels,
                           m_CalLines, modeFlags);
      };
      // The order is dark, light, middle. The dark pass runs for the colour engine in modes 2, 6
      // and 18, the light pass runs whenever the calibration is not skipped, and mode 6 adds the
      // middle pass. A failing pass ends the scan before the next begins.
      if (!infrared && RunsDarkPass(calMode) && !pass(&CScannerDevice::__DoDarkCalibration, m_DarkCalData))
        return errorExit();
      if (!pass(&CScannerDevice::__DoCalibration, m_LightCalData)) return errorExit();
      if (calMode == kCalibrationModeMiddle && !pass(&CScannerDevice::__DoMiddleCalibration, m_MiddleCalData))
        return errorExit();
      // Reached after the last pass has succeeded, so a failed calibration leaves the mask as it
      // was; 0xFF lets each control bit through in step 8 of later scans.
      m_OptionMask = 0xFF;
      HostEnd(kHostKindScanStart);
    }
    HostEnd(kHostKindReadyWait);
    // 18.
    if (!m_HostKindActive[kHostKindTransfer]) {
      HostBegin(kHostKindTransfer);
      m_HostLastPercent = 0;
    }
    if (!m_Aspiemu) return errorExit();
    m_Aspiemu->SetTransferParams(m_TransferMode, m_CalInfoByte, m_bFourChannels, m_bIRPass, m_bHostProcessing,
                                 m_bMultiExposure, m_bPackedPixels);
    scanpass::LoadChannelTables(*this);
    // 19.
    uint16_t kept = 0;
    if (__GetControlBitList(controlBits.get(), m_CalPixels, &kept, m_ChannelFactor[0], m_ChannelFactor[1],
                            m_ChannelFactor[2])) {
      // 20.
      m_Aspiemu->SetSampleMask(wide ? maskBits : 8, wide ? 16 : 8, 12);
      break;
    }
    // The retry repeats everything from the status read on, including the frame, the mode select
    // and possibly the calibration, rather than the failed request alone.
    if (m_bLargeArea && m_ControlBitRetries < kMaxControlBitRetries) {
      ++m_ControlBitRetries;
      tavro::clock::SleepMs(kStatusRetryMs);
      continue;
    }
    tavro::msgbox::Show("GetControlBitList Command Error .", "",
                        tavro::msgbox::kOk | tavro::msgbox::kTopmost);
    return errorExit();
  }

  // 20.
  if (is120) tavro::clock::SleepMs(kImageInfo120WaitMs);
  uint16_t value14 = 0;
  if (!__GetScanImageInfo(&m_ScanWidth, &m_ScanHeight, &value14, &lineDistance)) return errorExit();
  BuildResampleTable(m_ScanDpi, m_ScanWidth);
  sideFile = 0;

  const uint32_t width = m_ScanWidth, height = m_ScanHeight;
  const size_t sb = wide ? 2 : 1;
  const int sampleType = wide ? static_cast<int>(m_ColorMode) : kSample8;
  // Bytes per line as the transport delivers it. For 1000 pixels of two-byte samples an infrared
  // line has 8000 bytes and its colour-only form 6000; without infrared both are 6000.
  const size_t inLine = size_t(width) * (infrared ? 4 : 3) * sb;
  const size_t colourLine = size_t(width) * 3 * sb;
  // An image with no pixels would divide the progress by zero.
  if (width == 0 || height == 0) return errorExit();

  // 21.
  if (m_bMultiExposure) {
    mx.Release();
    mx.width = width;
    mx.height = height;
    mx.wide = wide;
    mx.lineBytes = inLine;
    mx.colourLineBytes = colourLine;
    mx.wholeImage = m_bLogEnabled || zk58::mergeInDriver;
    const bool three = m_TransferMode == 3;
    const bool second = TransportReadShared().secondExposure.load();
    mx.stream[zk58::MultiExposureBuffers::kNormal].exists = true;
    // Transfer mode 3 brings both side exposures. In other modes there is one, and secondExposure
    // says whether it is the high or the low one; the merge puts the normal exposure in the
    // other's place.
    mx.stream[zk58::MultiExposureBuffers::kHigh].exists = three || second;
    mx.stream[zk58::MultiExposureBuffers::kLow].exists = three || !second;
    mx.stream[zk58::MultiExposureBuffers::kMerged].exists = true;
    try {
      // Reserving the whole image here lets a lack of memory end the scan before the first block
      // is read. Without log or driver merge the streams hold a block at a time and nothing is
      // reserved.
      const size_t whole = mx.wholeImage ? size_t(height) * inLine : 0;
      for (auto &s : mx.stream)
        if (s.exists) s.data.reserve(whole);
      if (m_bRawMode)
        for (int s = 0; s < 3; ++s) mx.raw[s].exists = mx.stream[s].exists;
    } catch (const std::bad_alloc &) {
      return errorExit();
    }
    if (m_bLogEnabled) {
      const char *depth = wide ? "16" : "8";
      // A 16-bit image of 2000 by 3000 gives LowExpoImage_16_W2000_H3000.raw for the low exposure.
      auto name = [&](const char *kind) {
        char text[128];
        std::snprintf(text, sizeof text, "%sExpoImage_%s_W%u_H%u.raw", kind, depth, width, height);
        return m_strLogFolder / text;
      };
      mx.lowDump = name("Low");
      mx.highDump = name("High");
      mx.normalDump = name("Normal");
      mx.finalDump = name("Final");
    }
  }

  // 22.
  WriteModelLog("          ScanImageWidth    = %d\n", width);
  WriteModelLog("         ScanImageHeight    = %d\n", height / std::max<uint32_t>(1, m_MultiSample));
  HostProgress(kHostKindTransfer, 0);
  // 23.
  m_Aspiemu->OpenReadImageRoutine(static_cast<int32_t>(m_ColorMode), width, height,
                                  static_cast<uint8_t>(m_MultiSample), static_cast<int32_t>(m_ScanDpi),
                                  static_cast<int32_t>(lineDistance));
  // 24.
  ScanLineInfo info{};
  info.dpi = m_ScanDpi;
  info.colorMode = static_cast<uint32_t>(p->colorMode);
  info.width = width;
  info.height = height;
  info.status = reverse;
  uint32_t remaining = height;

  auto freeResample = [&]() { m_ResampleTable = ResampleTable{}; };
  // A cancel comes from the callback itself, so the host is not called again, and unlike errorExit
  // this path does not call fnCCDGoHome. The read routine is closed before the scan is aborted.
  auto cancelExit = [&]() {
    m_Aspiemu->CloseReadImageRoutine();
    m_Aspiemu->AbortScan();
    freeResample();
    HostCloseOut();
    WriteModelLog("Cancel Scan\n");
    releaseMulti();
    return 0;
  };
  // The host learns of the failure through one last callback with cancel 1, no lines and null
  // data, so a callback must check these before touching the data.
  auto readErrorExit = [&]() {
    info.cancel = 1;
    info.lines = 0;
    info.data = nullptr;
    if (p->lineCallback) p->lineCallback(&info);
    m_Aspiemu->CloseReadImageRoutine();
    m_Aspiemu->AbortScan();
    freeResample();
    WriteModelLog("Scan Error\n");
    return errorExit();
  };

  const bool keepInfrared = infrared && m_bSplitIR == 1;
  // Step between chunks in the delivered buffer; it has to match the layout that deliver points
  // to, four samples with the infrared kept and three once it is dropped.
  const size_t outLine = keepInfrared ? inLine : colourLine;
  std::vector<uint8_t> dropped;
  // Transfer loop.
  while (remaining > 0) {
    uint8_t *data = nullptr;
    // Goes in as the number of lines still wanted and comes back as the number delivered. Success
    // with no lines means nothing is ready yet, and the loop asks again after a short sleep.
    int32_t n = static_cast<int32_t>(remaining);
    const int ok = m_Aspiemu->Get1BlockImage(&data, &n);
    if (ok == 1 && n <= 0) {
      tavro::clock::SleepMs(kEmptyBlockWaitMs);
      continue;
    }
    if (ok != 1) return readErrorExit();
    const uint32_t lines = static_cast<uint32_t>(n);
    // 2.
    if (m_bMirrorFrame == 1) {
      if (infrared)
        MirrorLines4(data, width, lines, sampleType);
      else
        MirrorLines3(data, width, lines, sampleType);
    }
    if (infrared)
      ChannelGain4(data, width, lines, sampleType, m_LineFactor[0], m_LineFactor[1], m_LineFactor[2]);
    else
      ChannelGain3(data, width, lines, sampleType, m_LineFactor[0], m_LineFactor[1], m_LineFactor[2]);
    // 3. The exposures of a multi-exposure scan.
    if (m_bMultiExposure) {
      using MX = zk58::MultiExposureBuffers;
      auto rawCopy = [&](int s, const uint8_t *from, uint32_t count) {
        if (!mx.raw[s].exists) return;
        if (!infrared) {
          mx.raw[s].Append(from, size_t(count) * colourLine);
          return;
        }
        std::vector<uint8_t> colour(size_t(count) * colourLine);
        DropFourthSample(from, colour.data(), width, count, sampleType);
        mx.raw[s].Append(colour.data(), colour.size());
      };
      // Kept as offsets because an append may move a stream's memory and leave pointers into it
      // dangling; At works out the address afresh afterwards.
      const size_t blockStart[4] = {mx.stream[0].used, mx.stream[1].used, mx.stream[2].used,
                                    mx.stream[3].used};
      mx.stream[MX::kNormal].Append(data, size_t(lines) * inLine);
      rawCopy(MX::kNormal, data, lines);
      // The side files of this block, until they hold as many lines as it.
      ImageReadShared &shared = TransportReadShared();
      const bool three = m_TransferMode == 3;
      const bool second = shared.secondExposure.load();
      uint32_t sideLines = 0;
      // Side files need not match the block: for 100 lines, files of 60 and 40 lines take two
      // rounds and move sideFile on by 2.
      while (sideLines < lines) {
        struct Side {
          int stream;
          const char *prefix;
          const char *message;
          const std::vector<int32_t> *counts;
        };
        Side sides[2];
        int count = 0;
        if (three) {
          sides[count++] = {MX::kLow, "LowMultiExpoImage",
                            "Open ~LowMultiExpoImage file failed (Get1BlockImage) .", &shared.lowLineCounts};
          sides[count++] = {MX::kHigh, "HighMultiExpoImage",
                            "Open ~HighMultiExpoImage file failed (Get1BlockImage) .",
                            &shared.highLineCounts};
        } else {
          sides[count++] = {second ? MX::kHigh : MX::kLow, "MultiExpoImage",
                            "Open ~MultiExpoImage file failed (Get1BlockImage) .",
                            second ? &shared.highLineCounts : &shared.lowLineCounts};
        }
        uint32_t fileLines = 0;
        for (int i = 0; i < count; ++i) {
          const Side &s = sides[i];
          const bool known = static_cast<size_t>(sideFile) < s.counts->size();
          const uint32_t k = known ? static_cast<uint32_t>(std::max(0, (*s.counts)[sideFile])) : 0;
          zk58::ExposureStream &stream = mx.stream[s.stream];
          const size_t at = stream.used;
          stream.Append(nullptr, size_t(k) * inLine);
          if (known && !ReadSideFile(
                           SpoolName(shared.spoolFolder, s.prefix, shared.spoolFileId.load(), sideFile, true),
                           stream.At(at), size_t(k) * inLine)) {
            // The file is skipped and the merge goes on without its exposure: the normal
            // exposure's lines stand in for it rather than what the stream held before.
            tavro::msgbox::Show(s.message, "", tavro::msgbox::kOk | tavro::msgbox::kTopmost);
            std::error_code ec;
            std::filesystem::remove(
                SpoolName(shared.spoolFolder, s.prefix, shared.spoolFileId.load(), sideFile, true), ec);
            // Bounds the copy to the normal lines left in this block. With 100 lines in the block,
            // 60 already covered and a file of 50, 40 lines are copied and the last 10 are zeroed.
            const uint32_t normal = std::min(k, lines - std::min(lines, sideLines));
            std::memcpy(stream.At(at),
                        mx.stream[MX::kNormal].At(blockStart[MX::kNormal]) + size_t(sideLines) * inLine,
                        size_t(normal) * inLine);
            std::memset(stream.At(at) + size_t(normal) * inLine, 0, size_t(k - normal) * inLine);
            rawCopy(s.stream, stream.At(at), k);
            fileLines = k;
            // The substituted lines were mirrored and scaled as part of the normal exposure, so
            // they must skip those steps below.
            continue;
          }
          if (!known) {
            tavro::msgbox::Show(s.message, "", tavro::msgbox::kOk | tavro::msgbox::kTopmost);
            return readErrorExit();
          }
          if (m_bMirrorFrame == 1) {
            if (infrared)
              MirrorLines4(stream.At(at), width, k, sampleType);
            else
              MirrorLines3(stream.At(at), width, k, sampleType);
          }
          if (infrared)
            ChannelGain4(stream.At(at), width, k, sampleType, m_LineFactor[0], m_LineFactor[1],
                         m_LineFactor[2]);
          else
            ChannelGain3(stream.At(at), width, k, sampleType, m_LineFactor[0], m_LineFactor[1],
                         m_LineFactor[2]);
          rawCopy(s.stream, stream.At(at), k);
          // With two sides the later one, high, decides the count, so the low and high files of
          // one index are taken to hold equally many lines.
          fileLines = k;
        }
        ++sideFile;
        // Files of no lines (their lines still held back by the colour delay) leave the
        // block's lines to the next ones, as long as the transport counted a next one: past
        // the last, the block would never complete.
        bool counted = false;
        for (int i = 0; i < count; ++i)
          counted = counted || static_cast<size_t>(sideFile) < sides[i].counts->size();
        if (fileLines == 0 && !counted) {
          tavro::msgbox::Show(sides[0].message, "", tavro::msgbox::kOk | tavro::msgbox::kTopmost);
          return readErrorExit();
        }
        sideLines += fileLines;
      }
      // The merge block by block.
      if (!zk58::mergeInDriver) {
        tavro::drvimg::MergeParams &mp = zk58::mergeParams;
        mp.extraChannel = infrared ? 1 : 0;
        mp.polarity = (m_ModeSelect & 0xF0) < 0x20 ? 1 : 2;
        zk58::ExposureStream &out = mx.stream[MX::kMerged];
        out.Append(nullptr, size_t(lines) * inLine);
        const uint8_t *normal = mx.stream[MX::kNormal].At(blockStart[MX::kNormal]);
        // An exposure the scan did not make is replaced by the normal one. The pointers are taken
        // after the last append to the streams, and the merge expects normal, low, high in that
        // order.
        const uint8_t *high =
            mx.stream[MX::kHigh].exists ? mx.stream[MX::kHigh].At(blockStart[MX::kHigh]) : normal;
        const uint8_t *low =
            mx.stream[MX::kLow].exists ? mx.stream[MX::kLow].At(blockStart[MX::kLow]) : normal;
        uint8_t *merged = out.At(blockStart[MX::kMerged]);
        for (uint32_t y = 0; y < lines; ++y) {
          const size_t o = size_t(y) * inLine;
          if (wide) {
            tavro::drvimg::MergeExposureLine16(
                16, 3, static_cast<int>(width), 1, reinterpret_cast<const uint16_t *>(normal + o),
                reinterpret_cast<const uint16_t *>(low + o), reinterpret_cast<const uint16_t *>(high + o),
                reinterpret_cast<uint16_t *>(merged + o), mp);
          } else {
            tavro::drvimg::MergeExposureLine8(8, 3, static_cast<int>(width), 1, normal + o, low + o, high + o,
                                              merged + o, mp);
          }
        }
        // The merged lines replace the block in place, so the delivery below needs no case of its
        // own. Without the log the streams are then rewound and reused; with it they grow on for
        // the dump files.
        std::memcpy(data, merged, size_t(lines) * inLine);
        if (!m_bLogEnabled)
          for (auto &s : mx.stream) s.used = 0;
      }
    }
    // 4.
    uint8_t *deliver = data;
    if (infrared && !keepInfrared) {
      dropped.resize(size_t(lines) * colourLine);
      DropFourthSample(data, dropped.data(), width, lines, sampleType);
      deliver = dropped.data();
    }
    // 5. Only the lines the image still lacks go to the host.
    uint32_t left = std::min(lines, remaining);
    // With the separate infrared sample the block goes out in one piece, regardless of chunkLines,
    // and progress is reported even when quiet is set.
    if (infrared && m_bSeparateIR == 1) {
      info.lines = left;
      remaining -= left;
      info.lastChunk = remaining == 0 ? 1 : 0;
      info.data = deliver;
      DitherDefectPixels(&info, 1);
      if (p->lineCallback) p->lineCallback(&info);
      if (info.cancel == 1) return cancelExit();
      HostProgress(kHostKindTransfer, static_cast<int>(uint64_t(height - remaining) * 100 / height));
    } else {
      while (left > 0) {
        // A block of 100 lines with chunkLines 40 goes out as 40, 40 and 20; a chunkLines of 0 or
        // less hands over the whole block. The host cancels by setting info.cancel, which is
        // checked after each chunk.
        const uint32_t chunk = (p->chunkLines > 0 && static_cast<uint32_t>(p->chunkLines) < left)
                                   ? static_cast<uint32_t>(p->chunkLines)
                                   : left;
        info.lines = chunk;
        remaining -= chunk;
        left -= chunk;
        info.lastChunk = remaining == 0 ? 1 : 0;
        info.data = deliver;
        DitherDefectPixels(&info, 0);
        if (p->lineCallback) p->lineCallback(&info);
        if (info.cancel == 1) return cancelExit();
        if (!quiet)
          HostProgress(kHostKindTransfer, static_cast<int>(uint64_t(height - remaining) * 100 / height));
        deliver += size_t(chunk) * outLine;
      }
    }
  }

  // Completion.
  if (m_ModeSelectPage[kPageCalibrationMode] & kPageCountScan) CountScan();
  m_Aspiemu->CloseReadImageRoutine();
  freeResample();
  HostCloseOut();
  WriteModelLog("Scan Complete\n");
  if (m_bMultiExposure) {
    // Dump and merge both work on the gathered streams and so come before the release. The
    // whole-image merge runs when the block loop left the exposures unmerged.
    DumpMultiExposureImages();
    if (zk58::mergeInDriver) MergeMultiExposureImage(p->infoRecord, static_cast<int>(reverse), 1);
    mx.Release();
    m_bMultiExposure = 0;
  }
  if (zk58::holder120 == 1 && 4u * height > kLongImageLines) VendorNoData(scsi::kScan, 0, kStartScanOff);
  if (!m_bRawMode && is120) {
    const float perInch = code == kModelSampleRanger ? kReturnInchesSampleRanger : kReturnInches120;
    // The wait grows with the frame's bottom edge: on code 86 a bottom of 2.165 is half of 4.33
    // and gives 7500 ms. Raw mode returns without it.
    tavro::clock::SleepMs(static_cast<uint32_t>(frameBottom / perInch * kReturnMs));
  }
  return 1;
}
