// The pass engines of the standard ZM41QK models: fnScanImageDataStd (RGB) and
// DICEScanAndProcessStd (RGB with the infrared sample). One sequence: status, exposure and
// frame set-up, mode select, focus, the start loop with the calibration step when the
// scanner asks for it, then the single-exposure read's packed blocks through the line
// fixes and the shading to the scan block's line callback, chunk by chunk.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calibration.h"
#include "clock.h"
#include "folders.h"
#include "lineutil.h"
#include "modellog.h"
#include "scanengine.h"
#include "scanlines.h"
#include "scansetup.h"
#include "scsirequest.h"
#include "usbinterface.h"
#include "zm41qk.h"

namespace zm41qk {

namespace {

constexpr uint32_t kAfterFilmLoadColourMs = 200;
// The buffer pass waits this long too: only the colour pass takes the shorter time.
constexpr uint32_t kAfterFilmLoadInfraredMs = 2000;
constexpr uint32_t kStartRetryMs = 1000;
constexpr LastErrorCode kErrorBecomingReady = kErrBecomingReady;
constexpr LastErrorCode kErrorCalibrationNeeded = kErr68200;
constexpr uint8_t kStartScan = 1;
constexpr uint8_t kModeCodeColour = 0x80;
constexpr uint8_t kModeCodeInfrared = 0x90;
constexpr uint8_t kDataCode8 = 4;
constexpr uint8_t kDataCode16 = 0x20;
constexpr uint8_t kTransferCode = 4;
constexpr uint8_t kControlCalibrate = 0x08;
constexpr uint8_t kFilmType9Code = 0x10;
constexpr uint8_t kPositiveFilmFlag = 0x20;
constexpr uint8_t kNegativeFilmFlag = 0x10;
constexpr uint8_t kSlidePositive = 0x20;
constexpr uint8_t kReversedBit = 0x80;
constexpr int kStatusFrameFix = 11;
constexpr uint8_t kFrameFixBit = 0x01;
constexpr int kInqShadowLimit = 102;
constexpr int kInqHolderCode = 103;
constexpr uint32_t kCalibrationBitDepthRefused = 12;
// The comparison is strictly greater, so a 3600-dpi pass still reads plain lines and 3601 dpi is
// the first to go through the line removal.
constexpr uint32_t kHighResolutionAboveDpi = 3600;
constexpr uint32_t kHighResolutionExtraLines = 4;
constexpr int kPageFlags = 9;
constexpr int kPageModeCode = 4;
constexpr uint16_t kNeutral = 100;

// The argument is the block's imageQuality. For 0 to 3 and 9 the mode select carries the calibrate
// bit, which the start step later tests before it may skip the calibration.
bool FilmTypeCalibrates(uint8_t filmType) {
  return filmType <= 3 || filmType == 9;
}

// Kinds 1 and 2 both go out as 1, and 0 stays 0. The buffer pass does not use this and puts its
// kind into the flags unchanged.
uint8_t PassKindBits(int kind) {
  return static_cast<uint8_t>(kind == 2 ? 1 : kind);
}

// Grey colour modes deliver their green channel.
bool GreyMode(int32_t mode) {
  return mode == 2 || mode == 4 || mode == 6;
}

}  // namespace

void EndPhases(CScannerDevice &s) {
  // All three phases are ended whether or not they began, so no exit has to track how far the pass
  // came. A phase that ended earlier in the pass is ended again here.
  for (int phase : {kPhaseStart, kPhaseCalibration, kPhaseTransfer}) s.HostEnd(phase);
}

// Only "becoming ready" is tried again, one second apart and without a limit on the attempts. Any
// other refusal leaves the loop at once.
int StartScanLoop(CScannerDevice &s, bool skipAllowed, bool waitOnRefusal) {
  for (;;) {
    if (!waitOnRefusal) {
      s.HostBegin(kPhaseStart);
      s.HostProgress(kPhaseStart, 0);
    }
    if (s.VendorNoData(scsi::kScan, 0, kStartScan) == 1) return skipAllowed ? 2 : 1;
    // Without a transport there is no error word to read, so a refused start then counts as a
    // plain failure.
    const LastErrorCode error = m_Aspiemu ? TransportErrorWord() : 0;
    if (m_Aspiemu && error == kErrorBecomingReady) {
      if (waitOnRefusal) {
        s.HostBegin(kPhaseStart);
        s.HostProgress(kPhaseStart, 0);
      }
      tavro::clock::SleepMs(kStartRetryMs);
      continue;
    }
    // This refusal leads to the calibration step even when skipAllowed is set. Only a start the
    // scanner takes can answer 2.
    if (m_Aspiemu && error == kErrorCalibrationNeeded) return 1;
    return 0;
  }
}

namespace {

enum class Pass { Colour, Infrared, Buffer };

// The read loop of the buffer scan: every block shaded, mirrored on the scanners whose
// sensor runs against the holder, and at most the lines still missing copied on.
int ReadIntoBuffer(CScannerDevice &s, uint32_t width, uint32_t height, uint8_t colourByte, uint8_t dataCode,
                   bool high, bool progress, std::vector<uint8_t> &image) {
  const DeviceState &st = State();
  const size_t lineBytes = size_t(width) * (colourByte == kSample8 ? 3 : 6);
  // The image has its full size from the start, so each block is copied to its final place and the
  // clipping below is what keeps the last copy inside it.
  image.assign(lineBytes * height, 0);
  // Every exit after the read is open has to pass through here. The tables may go only after the
  // last block is shaded, because shading without them falls back to a dark level of 0 and a gain
  // of 1.
  auto end = [&](int result) {
    m_Aspiemu->ReleaseResources();
    FreeScanTables();
    EndPhases(s);
    if (!result) image.clear();
    return result;
  };
  uint32_t done = 0;
  while (done < height) {
    void *block = nullptr;
    int n = 0;
    if (m_Aspiemu->GetPackedBlock(&block, &n) != 1 || n <= 0) {
      // A read that ended short never brings the missing lines.
      if (m_Aspiemu->ReadEndedShort()) {
        m_Aspiemu->AbortScan();
        return end(0);
      }
      // An empty fetch is not the end of the image: as long as the read has not ended short, the
      // loop asks again.
      continue;
    }
    uint8_t *data = static_cast<uint8_t *>(block);
    uint32_t lines = static_cast<uint32_t>(n);
    if (high) KeepMarkedLines(s, data, &lines);
    ApplyShading(s, data, dataCode, lines);
    // Shading comes first because its tables hold one value per pixel position: on a mirrored line
    // each pixel would take the gain of the pixel opposite.
    if (st.reversedTransport) MirrorLines3(data, width, lines, colourByte);
    // With a height of 1000 and 960 lines done, a block of 64 lines gives only its first 40.
    lines = std::min(lines, height - done);
    std::memcpy(image.data() + lineBytes * done, data, lineBytes * lines);
    done += lines;
    if (progress) s.HostProgress(kPhaseTransfer, static_cast<int>(uint64_t(done) * 100 / height));
  }
  const int result = end(1);
  DumpScanResult(s);
  return result;
}

// The buffer scan's flag, set for the whole of the pass.
struct BufferScanFlag {
  BufferScanFlag() { Scanning().bufferScan = 1; }
  // The destructor clears the flag on every return of the pass. It is a plain 0 or 1, not a count,
  // so a nested buffer scan would clear it for the outer one.
  ~BufferScanFlag() { Scanning().bufferScan = 0; }
};

// The standard pass: Colour is fnScanImageDataStd, Infrared DICEScanAndProcessStd and
// Buffer fnScanImageToBuffer, whose lines go to *image instead of the line callback.
int RunStandardPass(CScannerDevice &s, ScanBlock *p, int kind, Pass pass, std::vector<uint8_t> *image) {
  DeviceState &st = State();
  ScanState &sc = Scanning();
  const bool infrared = pass == Pass::Infrared;
  const bool toBuffer = pass == Pass::Buffer;
  // The buffer scan's callbacks and focus move belong to the first pass after the load.
  const bool firstPass = !st.transferTimed;
  // Enough only while no read is open: it ends the phases and empties the image but releases
  // nothing. Once the read routine runs, failures go through abortPass, or through
  // ReadIntoBuffer's own end.
  auto fail = [&]() {
    EndPhases(s);
    if (image) image->clear();
    return 0;
  };
  // 1.
  DumpScanSettings(s, *p);
  s.m_bIRPass = infrared ? 1 : 0;
  s.m_ScanDpi = static_cast<uint32_t>(p->dpi) & 0xFFFF;
  const uint32_t dpi = s.m_ScanDpi;
  // The buffer pass writes into the caller's block and the shared state: film type 0, merge result
  // on, bracket exposure off. Nothing here puts the former values back.
  if (toBuffer) {
    p->imageQuality = 0;
    st.resultMerge = 1;
    st.multiExposure = 0;
    if (p->colorMode != kSample8 && p->colorMode != kSample16) return fail();
  }
  // 2.
  uint8_t status[kStatusLength] = {};
  // Both reads must succeed. The second overwrites the first, and its bytes decide the film wait,
  // the direction and the holder type below.
  if (GetScannerStatus13(s, status) != 1 || GetScannerStatus13(s, status) != 1) return fail();
  if (status[kStatusLoadRequest] == 1) {
    WaitFilmLoaded(s);
    tavro::clock::SleepMs(pass == Pass::Colour ? kAfterFilmLoadColourMs : kAfterFilmLoadInfraredMs);
  }
  // 3.
  uint32_t reversed = (status[kStatusHolder] & kReversedBit) ? 1 : 0;
  // 4.
  const bool slideHolder = (status[kStatusHolder] & kHolderTypeMask) == kHolderWithTransport;
  sc.filmType9 = sc.positiveSlide = 0;
  if (toBuffer) {
    // The buffer scan keeps the pass kind and both film-type-9 flags clear.
  } else if (!infrared) {
    if (p->imageQuality == 9 && slideHolder) {
      sc.filmType9 = 1;
      sc.positiveSlide = p->mediaType == kSlidePositive ? 1 : 0;
    } else if (!slideHolder) {
      // On any holder other than the slide holder, a colour pass runs as kind 0 whatever the
      // caller asked for.
      kind = 0;
    }
  } else {
    sc.infraredInMode = p->colorMode >= kFirstInfraredMode ? 1 : 0;
  }
  // 5.
  TestUnitReady(s);
  // 6.
  std::copy(p->colorBalance, p->colorBalance + 3, s.m_Balance);
  // One value below 100 resets all three, not just itself: 120, 90, 110 becomes 100, 100, 100.
  // Only the scanner object's copy changes; the block keeps its values.
  if (!toBuffer && std::any_of(s.m_Balance, s.m_Balance + 3, [](uint16_t v) { return v < kNeutral; }))
    std::fill(s.m_Balance, s.m_Balance + 3, kNeutral);
  const uint16_t neutral[3] = {kNeutral, kNeutral, kNeutral};
  // The colour and infrared passes send neutral exposure times, and only the buffer pass sends the
  // block's highlight values. The next line keeps those values in the shared state for every pass.
  if (s.__SetExpoTime(toBuffer ? p->highlight : neutral) != 1) return fail();
  std::copy(p->highlight, p->highlight + 3, st.secondTriple);
  // 7.
  if (s.__SetHighlightShadow(p->shadow, s.m_InquiryData[kInqShadowLimit]) != 1) return fail();
  // 8. The calibration geometry follows the class of the mode page held now, the previous
  // pass's.
  const bool infoHigh = HighResolutionClass(ModePageDpi(s));
  // A successful answer is not enough: a reported bit depth of 12 fails the pass as well.
  if (__GetCalibrationInfo(s, 0) != 1 || st.calBitDepth == kCalibrationBitDepthRefused) return fail();
  // 9.
  if (__SetScanFrame(s, p->left, p->top, p->right, p->bottom, static_cast<int>(reversed)) != 1) return fail();
  // 10.
  if (toBuffer) {
    // Here the buffer pass needs the scanner to accept single sampling. The other passes carry on
    // after a refusal and only record a sample count of 1.
    if (__SetMultiSample(s, 1) != 1) return fail();
  } else if (__SetMultiSample(s, static_cast<uint8_t>(s.m_MultiSample)) != 1) {
    s.m_MultiSample = 1;
  }
  // 11.
  uint8_t colourByte, dataCode;
  // Infrared lines are read as 16-bit samples whatever the block's colour mode says. Without
  // infrared, modes 2 and 3 read 8 bits, 4 to 7 read 16, and the rest fail, so modes from 8 up
  // must come in as an infrared pass.
  if (infrared) {
    colourByte = kSample16;
    dataCode = kDataCode16;
  } else if (p->colorMode == 2 || p->colorMode == 3) {
    colourByte = kSample8;
    dataCode = kDataCode8;
  } else if (p->colorMode >= 4 && p->colorMode <= 7) {
    colourByte = kSample16;
    dataCode = kDataCode16;
  } else {
    return fail();
  }
  sc.colourByte = colourByte;
  // KeepMarkedLines takes its line size from this field and m_bIRPass, so both must be set before
  // the read loop. Mode 7 means 6 bytes a pixel, and with infrared 6 / 3 * 4 = 8.
  s.m_ColorMode = colourByte;
  st.filmTypeByte = p->imageQuality;
  uint8_t control = FilmTypeCalibrates(p->imageQuality) ? kControlCalibrate : 0;
  // The mask can take the calibrate bit away again. The start step looks for that bit in the mode
  // page, and without it an accepted start still leads to the calibration.
  control &= st.calibrationSkipMask;
  // 12.
  uint8_t flags;
  // The infrared pass reduces the media type to one of two film flags: 0x20 with kind 2 gives
  // 0x21, and 0x10 gives 0x11. The other passes send the media type's own bits.
  if (infrared)
    flags = static_cast<uint8_t>(PassKindBits(kind) +
                                 ((p->mediaType >> 4) >= 2 ? kPositiveFilmFlag : kNegativeFilmFlag));
  else if (toBuffer)
    flags = static_cast<uint8_t>(p->mediaType | kind);
  else
    flags = static_cast<uint8_t>(p->mediaType | PassKindBits(kind));
  s.m_ModeSelect = flags;
  // 13.
  if (__SetModeSelect(s, static_cast<uint16_t>(dpi), infrared ? kModeCodeInfrared : kModeCodeColour, dataCode,
                      kTransferCode, control, sc.filmType9 ? kFilmType9Code : 0, p->threshold) != 1)
    return fail();
  // A pass of the other class than the previous one reads the geometry again for its own:
  // the scanner sends the calibration lines of this pass's class (full lines above 3600
  // dpi, half lines at or below it), which the other class's pixel count would misread.
  if (HighResolutionClass(ModePageDpi(s)) != infoHigh &&
      (__GetCalibrationInfo(s, 0) != 1 || st.calBitDepth == kCalibrationBitDepthRefused))
    return fail();
  ScanLineInfo info{};
  // 14.
  if (reversed && !toBuffer) {
    // The status is read afresh because the frame-fix bit is wanted as it stands after the mode
    // select. When it is set, the frame is sent again unreversed, and the image information and
    // the caller's status field follow suit.
    if (GetScannerStatus13(s, status) != 1) return fail();
    if (status[kStatusFrameFix] & kFrameFixBit) {
      if (__SetScanFrame(s, p->left, p->top, p->right, p->bottom, 0) != 1) return fail();
      reversed = 0;
    }
  }
  // 15.
  if ((!toBuffer || firstPass) && MoveFocus(s, s.m_FocusPosition) != 1) return fail();
  // 16.
  const bool skip = (s.m_ModeSelectPage[kPageFlags] & kControlCalibrate) && (toBuffer || !st.calibrationDue);
  const int start = StartScanLoop(s, skip);
  if (start == 0) return fail();
  // 17.
  if (start == 1) {
    // Later buffer passes calibrate without reporting it. Their start phase then stays open until
    // step 18, which ends it in every case.
    const bool callbacks = !toBuffer || firstPass;
    if (callbacks) {
      s.HostEnd(kPhaseStart);
      s.HostBegin(kPhaseCalibration);
    }
    if (__DoCalibrationStd(s, st.calPixels, st.calLines, s.m_InquiryData[kInqHolderCode],
                           s.m_ModeSelectPage[kPageModeCode]) != 1)
      return fail();
    if (callbacks) s.HostEnd(kPhaseCalibration);
  }
  // 18.
  s.HostEnd(kPhaseStart);
  s.HostBegin(kPhaseTransfer);
  // 19.
  CalibrationClass &cls = CurrentClass(s);
  // The bit list call gets a bare pointer without a size, so the room must exist beforehand. The
  // mask only grows, and new entries start at 0.
  if (cls.pixelMask.size() < st.calPixels) cls.pixelMask.resize(st.calPixels, 0);
  if (__GetControlBitList(s, cls.pixelMask.data()) != 1) return fail();
  if (__GetScanImageInfo(s, static_cast<int>(reversed)) != 1) return fail();
  const uint32_t width = st.scanImageWidth, height = st.scanImageHeight;
  // The progress figures divide by the height, so a zero must not get past this point.
  if (width == 0 || height == 0) return fail();
  s.HostProgress(kPhaseTransfer, 0);
  // 20.
  const bool high = dpi > kHighResolutionAboveDpi;
  // Above 3600 dpi more lines are read than delivered: a highResHeight of 2000 asks for 2004.
  // KeepMarkedLines drops the unmarked ones, and the loop counts only what is left against height.
  const uint32_t readLines = high ? uint32_t(st.highResHeight) + kHighResolutionExtraLines : height;
  if (!m_Aspiemu) return fail();
  m_Aspiemu->OpenReadImageRoutine(infrared ? 1 : 0, 0, kTransferCode, static_cast<int>(width),
                                  static_cast<int>(readLines), colourByte, static_cast<int>(st.linesPerBlock),
                                  static_cast<int>(dpi));
  if (infrared || toBuffer) {
    int perBlock = 0, last = 0;
    m_Aspiemu->GetBlockLines(&perBlock, &last);
  }
  if (toBuffer) return ReadIntoBuffer(s, width, height, colourByte, dataCode, high, firstPass, *image);

  // 21. The read loop.
  info.dpi = static_cast<uint32_t>(p->dpi);
  info.colorMode = static_cast<uint32_t>(p->colorMode);
  info.width = width;
  info.height = height;
  info.status = reversed;
  // The green channel is picked from lines of three samples a pixel, so an infrared pass, with
  // four, is left out.
  const bool grey = !infrared && GreyMode(p->colorMode);
  const bool factorySplit =
      infrared && st.factoryTest && (p->colorMode == 3 || p->colorMode == 5 || p->colorMode == 7);
  std::vector<uint8_t> greyLines, rgbLines, infraredPlane;
  // Room for two bytes a sample, the larger case; colour mode 3 fills only half of it.
  if (factorySplit) infraredPlane.reserve(size_t(width) * height * 2);
  uint32_t remaining = height;
  auto release = [&]() {
    m_Aspiemu->ReleaseResources();
    FreeScanTables();
  };
  auto abortPass = [&]() {
    release();
    m_Aspiemu->AbortScan();
    return fail();
  };
  while (!info.lastChunk) {
    // The callback asks for a cancel through this field, and it is seen only on the next turn. Set
    // during the last chunk, it has no effect: the loop is over and the pass answers 1.
    if (info.cancel == 1) return abortPass();
    void *block = nullptr;
    int n = 0;
    const int fetched = m_Aspiemu->GetPackedBlock(&block, &n);
    if (fetched != 1 || n <= 0) {
      if (m_Aspiemu->ReadEndedShort()) {
        // The lines still missing never come: the caller hears of the end, and the pass
        // fails.
        info.cancel = 1;
        info.lines = 0;
        info.data = nullptr;
        if (p->lineCallback) p->lineCallback(&info);
        return abortPass();
      }
      // An empty fetch still calls the caller, with no lines and null data, which gives it a
      // chance to cancel while the scanner is slow. A callback must therefore accept a null
      // pointer.
      info.lines = 0;
      info.data = nullptr;
      if (p->lineCallback) p->lineCallback(&info);
      continue;
    }
    uint8_t *data = static_cast<uint8_t *>(block);
    uint32_t lines = static_cast<uint32_t>(n);
    // This advances positions kept in the shared state, so every block must pass through exactly
    // once and in order. It can leave a block with no lines at all.
    if (high) KeepMarkedLines(s, data, &lines);
    // Clipping also marks the end: with 40 lines missing, a block of 64 is cut to 40 and becomes
    // the last chunk. A block that fits exactly ends the pass too.
    if (lines >= remaining) {
      lines = remaining;
      info.lastChunk = 1;
    }
    if (st.calibrationDueEngine) ApplyExpoRates(data, colourByte, width, lines);
    // Width and sample count come from the shared state and m_bIRPass, not from arguments, so the
    // image information must have been read for this pass.
    ApplyShading(s, data, dataCode, lines);
    info.data = data;
    if (grey) {
      // The buffer is reused for each chunk, so the data pointer holds only during the callback.
      greyLines.resize(size_t(width) * lines * (colourByte == kSample8 ? 1 : 2));
      ExtractChannel(data, greyLines.data(), width, lines, colourByte, 1);
      info.data = greyLines.data();
    } else if (factorySplit) {
      // Factory test: the RGB pixels go to the caller, the infrared samples to the dump.
      const bool eight = p->colorMode == 3;
      // Modes 5 and 7 keep all 16 bits. Mode 3 keeps the high byte, so a sample of 0xABCD reaches
      // the caller as 0xAB.
      const size_t outPixel = eight ? 3 : 6;
      rgbLines.resize(size_t(width) * lines * outPixel);
      const uint16_t *in = reinterpret_cast<const uint16_t *>(data);
      for (size_t i = 0; i < size_t(width) * lines; ++i) {
        for (int c = 0; c < 3; ++c) {
          if (eight)
            rgbLines[3 * i + c] = static_cast<uint8_t>(in[4 * i + c] >> 8);
          else
            std::memcpy(&rgbLines[6 * i + 2 * c], &in[4 * i + c], 2);
        }
        const uint16_t ir = in[4 * i + 3];
        if (eight) {
          infraredPlane.push_back(static_cast<uint8_t>(ir >> 8));
        } else {
          // The low byte goes first whatever the host's byte order: 0x1234 is stored as 0x34,
          // 0x12.
          infraredPlane.push_back(static_cast<uint8_t>(ir));
          infraredPlane.push_back(static_cast<uint8_t>(ir >> 8));
        }
      }
      info.data = rgbLines.data();
    }
    remaining -= std::min(remaining, lines);
    info.lines = lines;
    // The remaining count is lowered first, so the caller sees 100 percent just before it gets the
    // last chunk.
    s.HostProgress(kPhaseTransfer, static_cast<int>(uint64_t(height - remaining) * 100 / height));
    if (p->lineCallback) p->lineCallback(&info);
  }
  release();
  EndPhases(s);
  if (factorySplit) WriteInfraredDump(width, height, static_cast<uint8_t>(p->colorMode), infraredPlane);
  DumpScanResult(s);
  return 1;
}

}  // namespace

void WriteInfraredDump(uint32_t width, uint32_t height, uint8_t mode, const std::vector<uint8_t> &samples) {
  // Both sizes go in low byte first and cut to 16 bits: a width of 3000 (0x0BB8) becomes 0xB8,
  // 0x0B.
  std::vector<uint8_t> file = {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                               static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), mode};
  file.insert(file.end(), samples.begin(), samples.end());
  const std::filesystem::path folder = tavro::folders::LocalAppData() / "TavroScope5";
  std::error_code ec;
  // The error code overload does not throw on a folder it cannot create. The open below then fails
  // and the dump is silently left out, without failing the scan.
  std::filesystem::create_directories(folder, ec);
  // Each dump replaces the one before it.
  std::FILE *f = std::fopen((folder / "ImageIR.Raw").c_str(), "wb");
  if (!f) return;
  // Written in pieces of at most 0xFFFF bytes.
  for (size_t at = 0; at < file.size(); at += 0xFFFF) {
    const size_t n = std::min<size_t>(0xFFFF, file.size() - at);
    if (std::fwrite(file.data() + at, 1, n, f) != n) break;
  }
  std::fclose(f);
}

int fnScanImageDataStd(CScannerDevice &s, ScanBlock *p, int kind) {
  return RunStandardPass(s, p, kind, Pass::Colour, nullptr);
}

int DICEScanAndProcessStd(CScannerDevice &s, ScanBlock *p, int kind) {
  return RunStandardPass(s, p, kind, Pass::Infrared, nullptr);
}

int fnScanImageToBuffer(CScannerDevice &s, ScanBlock *p, int kind, std::vector<uint8_t> &image) {
  // The object needs a name: an unnamed temporary would be destroyed, and the flag cleared, before
  // the pass began.
  const BufferScanFlag flag;
  image.clear();
  return RunStandardPass(s, p, kind, Pass::Buffer, &image);
}

}  // namespace zm41qk
