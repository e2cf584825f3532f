// The pass engines of the 5000-dpi ZM41QK models: fnScanImageData (RGB) and
// DICEScanAndProcess (RGB with infrared, combined or as a separate pass). Their set-up
// runs software exposure factors, the inline multi-sample and focus requests, the white
// shading of the calibration data and a control-bit-list step with retries; the image
// comes through the multi-exposure read. With exposure brackets each block is joined by
// the transport's high- and low-exposure files and merged at once, or the three
// exposures are kept whole and merged after the pass (fnMergeFinalMultiExpo).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "calibration.h"
#include "clock.h"
#include "exposuremerge.h"
#include "folders.h"
#include "imageread.h"
#include "lineutil.h"
#include "modellog.h"
#include "msgbox.h"
#include "scanengine.h"
#include "scanlines.h"
#include "scansetup.h"
#include "scsirequest.h"
#include "usbinterface.h"
#include "zm41qk.h"

namespace zm41qk {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kAfterFilmLoadMs = 2000;
constexpr uint32_t kSettleMs = 100;
constexpr uint32_t kBracketRetryMs = 2000;
constexpr uint32_t kEmptyBlockMs = 1;
// Three retries after the first attempt, so the set-up sequence runs at most four times before the
// message box appears and the pass fails.
constexpr int kControlBitRetries = 3;
// The bracket buffers reserve this many lines when they need not hold the whole image. It is a
// starting size and not a limit, since Append grows a buffer for a longer block.
constexpr size_t kBracketBlockLines = 50;
constexpr uint8_t kModeCodeColour = 0x80;
constexpr uint8_t kModeCodeInfrared = 0x90;
constexpr uint8_t kDataCode8 = 4;
constexpr uint8_t kDataCode16 = 0x20;
constexpr uint8_t kTransferCode = 4;
constexpr uint8_t kControlCalibrate = 0x08;
// The two film flags land in the high nibble of the mode-select byte, where the merge code later
// reads the polarity back with a shift by four.
constexpr uint8_t kPositiveFilmFlag = 0x20;
constexpr uint8_t kNegativeFilmFlag = 0x10;
constexpr uint8_t kReversedBit = 0x80;
constexpr int kStatusFrameFix = 11;
constexpr uint8_t kFrameFixBit = 0x01;
constexpr int kInqShadowLimit = 102;
constexpr int kInqHolderCode = 103;
constexpr uint8_t kCalibrationBitDepthRefused = 12;
constexpr uint32_t kMultiSampleAboveDpi = 1000;
constexpr uint8_t kRecordMultiSample = 0x17;
constexpr int kPageFlags = 9;
constexpr int kPageModeCode = 4;
constexpr uint16_t kNeutral = 100;
constexpr uint8_t kDeviceControlAll = 0xFF;
constexpr const char kControlBitErrorText[] = "GetControlBitList Command Error .";

bool FilmTypeCalibrates(uint8_t filmType) {
  return filmType <= 3 || filmType == 9;
}

void Show(const char *text) {
  tavro::msgbox::Show(text, State().caption, tavro::msgbox::kOk | tavro::msgbox::kTopmost);
}

// Removes the bracket files of one number (any that exist).
void RemoveBracketFiles(const ImageReadShared &shared, size_t number) {
  // The error-code overload of remove keeps a missing file or a failed delete from throwing, so
  // clean-up can run over all three prefixes without knowing which files were written.
  std::error_code ec;
  for (const char *prefix : {"LowMultiExpoImage", "HighMultiExpoImage", "MultiExpoImage"})
    fs::remove(
        SpoolName(shared.spoolFolder, prefix, shared.spoolFileId.load(), static_cast<int>(number), true), ec);
}

// One exposure kept in memory: lines appended at `used`.
struct Exposure {
  // `data.size()` is the high-water mark and `used` the filled part. Setting `used` to 0 reuses
  // the memory for the next block without freeing it.
  std::vector<uint8_t> data;
  size_t used = 0;
  bool exists = false;
  // With null bytes it only makes room: new storage is zero, but reused storage still holds the
  // previous block, so the caller has to fill the range. Growing may move the buffer, so pointers
  // from At must be taken after the last Append.
  void Append(const uint8_t *bytes, size_t n) {
    if (used + n > data.size()) data.resize(used + n);
    if (bytes) std::memcpy(data.data() + used, bytes, n);
    used += n;
  }
  uint8_t *At(size_t offset) { return data.data() + offset; }
};

// The bracket state of one pass: normal, high, low and final exposures, and the
// infrared-free copies of the first three.
struct Brackets {
  // The order is relied on: loops over the first three entries cover the captured exposures, and
  // the log names and dump messages use the same indices. The final exposure comes last because it
  // has no infrared-free copy.
  enum { kNormal = 0, kHigh = 1, kLow = 2, kFinal = 3 };
  Exposure exposure[4];
  Exposure colourOnly[3];
  // Bytes of one line with and without the infrared sample. A 16-bit infrared pass 1000 pixels
  // wide has 1000 * 2 * 4 = 8000 and 1000 * 2 * 3 = 6000; without infrared both are equal.
  size_t lineBytes = 0, colourLineBytes = 0;
  uint32_t width = 0, height = 0;
  fs::path logNames[4];  // normal, high, low, final
};

// One object carries one pass. Run calls SetUp, sizes the bracket buffers, opens the transport's
// read and hands over to ReadBlocks, which delivers lines through the caller's callback. Failures
// end in Fail, so the result is 1 for a complete pass and 0 otherwise. Settings that outlive the
// pass sit in State() and Scanning(), while the exposures live in `mx`.
class Pass {
 public:
  Pass(CScannerDevice &s, ScanBlock *p, int kind, bool infrared)
      : s(s), p(p), kind(kind), infrared(infrared) {}
  int Run();

 private:
  int Fail();
  int SetUp();
  bool AllocateBrackets();
  int ReadBlocks();
  bool ReadBracketFiles(uint8_t *block, uint32_t lines);
  void MergeBlock(uint8_t *data, uint32_t lines, const size_t start[4]);
  void ReleaseBrackets();
  void WriteExpoImages();
  void MergeFinal(uint8_t *area, int source);
  int ReadError(ScanLineInfo &info);

  CScannerDevice &s;
  ScanBlock *p;
  int kind;
  bool infrared;
  // Set from the holder status bit and cleared again if the scanner reports the frame fix. It then
  // decides the callback status and the line order of the final image file.
  uint32_t reversed = 0;
  uint8_t colourByte = 3;
  uint8_t dataCode = kDataCode8;
  int sampleType = kSample8;
  uint8_t holderCode = 0;
  uint16_t calLines = 0, calPixels = 0;
  uint8_t calDepth = 0;
  uint16_t width = 0, height = 0, word14 = 0;
  uint32_t lineDistance = 0;
  // True between opening and closing the read routine, so that Fail closes it only if an earlier
  // path has not done so already.
  bool readOpen = false;
  Brackets mx;
};

// Returns 0 so that callers can write `return Fail()`. The transport pointer is checked because
// SetUp can fail precisely when there is no transport.
int Pass::Fail() {
  if (readOpen && m_Aspiemu) m_Aspiemu->CloseReadImageRoutine();
  readOpen = false;
  EndPhases(s);
  ReleaseBrackets();
  return 0;
}

void Pass::ReleaseBrackets() {
  if (!State().multiExposure) return;
  // The high exposure's log file of a failed pass is not left behind, nor is a bracket
  // file the pass did not take back.
  std::error_code ec;
  if (!mx.logNames[Brackets::kHigh].empty()) fs::remove(mx.logNames[Brackets::kHigh], ec);
  ImageReadShared &shared = TransportReadShared();
  // Numbers below the counter were already consumed, so the sweep starts at the counter and runs
  // to the longer list. With the counter at 3, five high counts and four low counts, it removes
  // numbers 3 and 4.
  const size_t files = std::max(shared.highLineCounts.size(), shared.lowLineCounts.size());
  for (size_t k = Scanning().bracketFileCounter; k < files; ++k) RemoveBracketFiles(shared, k);
  mx = Brackets{};
}

// Each round of the loop sends the complete set-up sequence, because a failed control-bit list
// restarts it from the status query. Other failures return at once. On success the scan has
// started, the transport has its parameters and tables, and the image size is known to be
// non-zero.
int Pass::SetUp() {
  DeviceState &st = State();
  ScanState &sc = Scanning();
  uint8_t status[kStatusLength] = {};
  int retries = 0;
  for (;;) {
    // 3.1
    if (GetScannerStatus13(s, status) != 1) return 0;
    if (status[kStatusLoadRequest] == 1) {
      WaitFilmLoaded(s);
      tavro::clock::SleepMs(kAfterFilmLoadMs);
    }
    if (status[kStatusHolder] & kReversedBit) reversed = 1;
    // 3.2
    s.m_ScanDpi = static_cast<uint32_t>(p->dpi) & 0xFFFF;
    // The infrared pass keeps just the low three bits, the RGB pass clears bit 3 alone. A quality
    // of 0x19 gives 0x01 with infrared and 0x11 without.
    st.filmTypeByte = static_cast<uint8_t>(p->imageQuality & (infrared ? 0x07 : 0xF7));
    // 3.3
    sc.infraredInMode = 0;
    // The requested mode is reduced to 8-bit or 16-bit samples here, and a mode outside the
    // accepted set fails the set-up before a frame or mode is sent to the scanner.
    const int32_t mode = p->colorMode;
    if (!infrared) {
      if (mode == 2 || mode == 3)
        colourByte = kSample8;
      else if (mode >= 4 && mode <= 7)
        colourByte = kSample16;
      else
        return 0;
    } else if (sc.singlePassInfrared) {
      if (mode == 8 || mode == 9) {
        colourByte = kSample8;
        sc.infraredInMode = 1;
      } else if (mode >= 10 && mode <= 13) {
        colourByte = kSample16;
        sc.infraredInMode = 1;
      } else if (mode == 6 || mode == 7) {
        // Modes 6 and 7 are scanned with infrared but leave `infraredInMode` at 0, so ReadBlocks
        // strips the fourth sample before delivery.
        colourByte = kSample16;
      } else {
        return 0;
      }
    } else if (mode == kSample8 || mode == kSample16) {
      // For a separate infrared pass the caller's mode already is the sample code, so it is taken
      // over unchanged.
      colourByte = static_cast<uint8_t>(mode);
    } else {
      return 0;
    }
    sc.colourByte = colourByte;
    s.m_ColorMode = colourByte;
    // 3.4
    uint8_t control = FilmTypeCalibrates(p->imageQuality) ? kControlCalibrate : 0;
    // The mask held in the device state can suppress the bit. It is applied before the
    // reversed-holder test, so a reversed holder sets the bit whatever the mask says.
    control &= st.calibrationSkipMask;
    if (reversed) control |= kControlCalibrate;
    // 3.5
    for (int c = 0; c < 3; ++c) {
      // Each balance is split at 100: the part below becomes a software factor, the part above
      // goes into `m_Balance`. A value of 80 gives factor 0.8 and balance 100; a value of 130
      // gives factor 1.0 and balance 130.
      const uint16_t v = p->colorBalance[c];
      sc.softwareFactor[c] = v >= kNeutral ? 1.0f : static_cast<float>(v) / 100.0f;
      s.m_Balance[c] = v >= kNeutral ? v : kNeutral;
    }
    TestUnitReady(s);
    // 3.6
    const uint16_t neutral[3] = {kNeutral, kNeutral, kNeutral};
    if (s.__SetExpoTime(neutral) != 1) return 0;
    std::copy(p->highlight, p->highlight + 3, st.secondTriple);
    if (s.__SetHighlightShadow(p->shadow, s.m_InquiryData[kInqShadowLimit]) != 1) return 0;
    // 3.7
    if (__GetCalibrationInfo(s, 0, &calLines, &calPixels, &calDepth) != 1) return 0;
    if (calDepth == kCalibrationBitDepthRefused) return 0;
    st.calLines = calLines;
    st.calPixels = st.tablePixels = calPixels;
    st.calBitDepth = calDepth;
    // 3.8
    std::vector<uint8_t> controlBits(std::max<size_t>(1, calPixels), 0);
    // 3.9
    if (!sc.shadingReady) {
      // Swapping with an empty vector releases the memory, which clear() would not do. The
      // calibrate bit is then dropped for this round, even where a reversed holder had just set
      // it.
      for (auto &t : sc.shading) std::vector<uint16_t>().swap(t);
      sc.shadingReady = true;
      control &= static_cast<uint8_t>(~kControlCalibrate);
    }
    // Resizing to an unchanged size keeps the values of an earlier pass. That matters when the
    // start reports no calibration, because the stored tables are then loaded into the transport
    // as they are.
    for (auto &t : sc.shading) t.resize(size_t(calLines) * calPixels, 0);
    // 3.10
    int bits = 8, sampleCode = 8;
    if (colourByte == kSample8) {
      dataCode = kDataCode8;
      sampleType = kSample8;
    } else {
      // The samples travel as 16-bit words, but the number of valid bits is the depth the
      // calibration info reported; both go to SetSampleMask.
      bits = calDepth;
      sampleCode = 16;
      dataCode = kDataCode16;
      sampleType = kSample16;
    }
    // 3.11
    if (__SetScanFrame(s, p->left, p->top, p->right, p->bottom, static_cast<int>(reversed)) != 1) return 0;
    // 3.12
    if (s.m_ScanDpi < kMultiSampleAboveDpi) s.m_MultiSample = 1;
    const uint8_t multiSample[6] = {kRecordMultiSample, 0, 2, 0, static_cast<uint8_t>(s.m_MultiSample), 0};
    // A refused multi-sample request does not fail the pass. The count falls back to 1, and the
    // same member is later passed to the read routine, so both sides agree.
    if (s.VendorWrite(scsi::kWrite6, 0, multiSample, sizeof multiSample) != 1) s.m_MultiSample = 1;
    // 3.13
    const uint8_t flags =
        static_cast<uint8_t>(kind + ((p->mediaType >> 4) >= 2 ? kPositiveFilmFlag : kNegativeFilmFlag));
    // Kept for the merge, which derives the polarity from the high nibble. Kind 1 with media type
    // 0x10 gives 0x11 and polarity 1; with 0x20 it gives 0x21 and polarity 2. The kind must stay
    // below 16 or it would spill into that nibble.
    s.m_ModeSelect = flags;
    // 3.14
    if (__SetModeSelect(s, static_cast<uint16_t>(s.m_ScanDpi), infrared ? kModeCodeInfrared : kModeCodeColour,
                        dataCode, kTransferCode, control, 0, p->threshold) != 1)
      return 0;
    // 3.15
    if (reversed) {
      // The status is read again because the frame fix bit is wanted as it stands after the mode
      // select. If it is set, the frame is sent once more as not reversed and the pass goes on as
      // a normal one.
      if (GetScannerStatus13(s, status) != 1) return 0;
      if (status[kStatusFrameFix] & kFrameFixBit) {
        reversed = 0;
        if (__SetScanFrame(s, p->left, p->top, p->right, p->bottom, 0) != 1) return 0;
      }
    }
    // 3.16
    if (MoveFocus(s, s.m_FocusPosition) != 1) return 0;
    // 3.17
    constexpr bool kWaitOnRefusal = true;
    // The flag is read from the mode-select page rather than from the local control byte. A result
    // of 0 is failure, 1 asks for calibration, and other values go straight to the transfer.
    const int start =
        StartScanLoop(s, (s.m_ModeSelectPage[kPageFlags] & kControlCalibrate) != 0, kWaitOnRefusal);
    if (start == 0) return 0;
    // 3.18
    if (start == 1) {
      s.HostEnd(kPhaseStart);
      s.HostBegin(kPhaseCalibration);
      if (__DoCalibration(s, sc.shading[0].data(), sc.shading[1].data(), sc.shading[2].data(),
                          sc.shading[3].data(), calPixels, calLines, s.m_ModeSelectPage[kPageModeCode]) != 1)
        return 0;
      // An all-ones mask lets the control bits of later set-ups through unchanged, now that the
      // tables have been filled.
      st.calibrationSkipMask = kDeviceControlAll;
      s.HostEnd(kPhaseCalibration);
    }
    // 3.19
    s.HostEnd(kPhaseStart);
    s.HostBegin(kPhaseTransfer);
    // Run and ReadBlocks use the transport without testing it, so a successful SetUp has to
    // guarantee that it exists.
    if (!m_Aspiemu) return 0;
    TransportReadShared().secondExposure = st.singleBracket != 0;
    m_Aspiemu->SetTransferParams(st.exposureCount, calDepth, 1, s.m_bIRPass ? 1 : 0, 1,
                                 st.multiExposure ? 1 : 0, 0);
    // Loaded after the calibration step, so the transport receives the tables this pass has just
    // measured, or the kept ones if none was needed.
    m_Aspiemu->LoadChannelTables1(sc.shading[0].data(), sc.shading[1].data(), sc.shading[2].data(),
                                  sc.shading[3].data(), calPixels);
    // 3.20
    uint16_t kept = 0;
    // The software factors computed from the colour balance enter the scan here. Success leaves
    // the loop; any other result goes to the retry below.
    if (__GetControlBitList(s, controlBits.data(), calPixels, &kept, sc.softwareFactor[0],
                            sc.softwareFactor[1], sc.softwareFactor[2]) == 1) {
      // 4.
      m_Aspiemu->SetSampleMask(bits, sampleCode, 12);
      break;
    }
    if (retries >= kControlBitRetries) {
      Show(kControlBitErrorText);
      return 0;
    }
    ++retries;
    // Before a new round the focus is moved to 1, the device gets 100 ms to settle, and its status
    // is read. The next round sends the requested focus position again.
    if (MoveFocus(s, 1) != 1) return 0;
    tavro::clock::SleepMs(kSettleMs);
    if (GetScannerStatus13(s, status) != 1) return 0;
  }
  // Zero width or height counts as failure. ReadBlocks relies on this when it divides by the
  // height for the progress value.
  return __GetScanImageInfo(s, &width, &height, &word14, &lineDistance) == 1 && width > 0 && height > 0;
}

int Pass::Run() {
  DeviceState &st = State();
  ScanState &sc = Scanning();
  // 1.
  DumpScanSettings(s, *p);
  // Must be set before SetUp, which passes this flag to the transport in SetTransferParams.
  s.m_bIRPass = infrared ? 1 : 0;
  const uint8_t h = s.m_InquiryData[kInqHolderCode];
  holderCode = (h == 1 || h == 3 || h == 7) ? h : 0;
  // 2.
  uint8_t status[kStatusLength] = {};
  if (GetScannerStatus13(s, status) != 1) return Fail();
  if (!SetUp()) return Fail();
  st.scanImageWidth = width;
  st.scanImageHeight = height;
  // 5.
  const size_t sampleBytes = colourByte == kSample8 ? 1 : 2;
  mx.width = width;
  mx.height = height;
  mx.lineBytes = size_t(width) * sampleBytes * (infrared ? 4 : 3);
  mx.colourLineBytes = size_t(width) * sampleBytes * 3;
  if (st.multiExposure) {
    // The transport's bracket files are looked up by this number, so it has to start at 0 for each
    // pass. It then runs on across blocks.
    sc.bracketFileCounter = 0;
    // Three exposures mean both brackets. With fewer, `singleBracket` picks the high one if set
    // and the low one otherwise.
    const bool three = st.exposureCount == 3;
    mx.exposure[Brackets::kNormal].exists = mx.exposure[Brackets::kFinal].exists = true;
    mx.exposure[Brackets::kHigh].exists = three || st.singleBracket;
    mx.exposure[Brackets::kLow].exists = three || !st.singleBracket;
    if (infrared && st.resultMerge)
      for (int e = 0; e < 3; ++e) mx.colourOnly[e].exists = mx.exposure[e].exists;
    if (!AllocateBrackets()) {
      m_Aspiemu->AbortScan();  // the scanner has started
      return Fail();
    }
    if (s.m_bLogEnabled) {
      const char *depth = colourByte == kSample8 ? "8" : "16";
      const char *kinds[4] = {"Normal", "High", "Low", "Final"};
      for (int e = 0; e < 4; ++e) {
        char name[96];
        // For example, a 16-bit pass of 3000 by 2000 names its normal exposure
        // NormalExpoImage_16_W3000_H2000.raw. With the log off the paths stay empty, which
        // ReleaseBrackets tests for.
        std::snprintf(name, sizeof name, "%sExpoImage_%s_W%d_H%d.raw", kinds[e], depth, width, height);
        mx.logNames[e] = LogFolderFile(s, name);
      }
    }
  }
  // 6.
  s.HostProgress(kPhaseTransfer, 0);
  m_Aspiemu->OpenReadImageRoutineEx(colourByte, width, height, static_cast<uint8_t>(s.m_MultiSample), 0,
                                    static_cast<int32_t>(lineDistance));
  readOpen = true;
  try {
    return ReadBlocks();
  } catch (const std::bad_alloc &) {
    // A block the bracket buffers could not take in: the pass fails as a read error does.
    m_Aspiemu->AbortScan();
    return Fail();
  }
}

// The bracket buffers: for the whole image with the log on or the later merge, else for a
// block of 50 lines (a longer block adds its lines as it comes). When the normal or the
// final buffer does not fit, the log goes off, the buffers go, and they are tried again at
// the block size. The later merge reads the whole exposures after the pass, which buffers
// of a block cannot hold: then the pass fails instead, as it does when a bracket or an
// infrared-free copy does not fit.
bool Pass::AllocateBrackets() {
  const bool later = Scanning().mergeLater != 0;
  for (;;) {
    const size_t lines = s.m_bLogEnabled || later ? mx.height : kBracketBlockLines;
    try {
      // reserve allocates without changing the size, so running out of memory shows up here,
      // before the read is opened. At 3000 pixels, 16-bit RGB, a line is 18000 bytes and 50 lines
      // take 900000.
      for (int e : {Brackets::kNormal, Brackets::kFinal}) mx.exposure[e].data.reserve(lines * mx.lineBytes);
    } catch (const std::bad_alloc &) {
      // Evaluated before the log is switched off, because the next line would make it false. The
      // second round runs with the log off, so a further failure returns false and the loop cannot
      // repeat endlessly.
      const bool smaller = s.m_bLogEnabled && !later;
      s.m_bLogEnabled = 0;
      for (Exposure &e : mx.exposure) e.data = {};
      if (smaller) continue;
      return false;
    }
    try {
      for (int e : {Brackets::kHigh, Brackets::kLow})
        if (mx.exposure[e].exists) mx.exposure[e].data.reserve(lines * mx.lineBytes);
      for (Exposure &e : mx.colourOnly)
        if (e.exists) e.data.reserve(lines * mx.colourLineBytes);
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }
}

// The caller is told first, through a callback with cancel set, no lines and no data. The read is
// then closed before the scan is aborted, and clearing `readOpen` keeps Fail from closing it
// twice.
int Pass::ReadError(ScanLineInfo &info) {
  info.cancel = 1;
  info.lines = 0;
  info.data = nullptr;
  if (p->lineCallback) p->lineCallback(&info);
  m_Aspiemu->CloseReadImageRoutine();
  readOpen = false;
  m_Aspiemu->AbortScan();
  return Fail();
}

// Adds the bracket lines that belong to one block of the normal exposure. Files need not match the
// block length, so files are taken until their lines cover it: a block of 50 may need files of 30
// and 20. The file counter lives in the scan state and carries on with the next block.
bool Pass::ReadBracketFiles(uint8_t *block, uint32_t lines) {
  DeviceState &st = State();
  ScanState &sc = Scanning();
  ImageReadShared &shared = TransportReadShared();
  const bool three = st.exposureCount == 3;
  struct File {
    int exposure;
    const char *prefix;
    const char *message;
    const std::vector<int32_t> *counts;
    bool retry;
  };
  // The counts of the high files: with three exposures, or the one bracket when it is the
  // high one.
  const std::vector<int32_t> *highCounts = three || st.singleBracket ? &shared.highLineCounts : nullptr;
  uint32_t covered = 0;
  while (covered < lines) {
    // A high file of no lines (its block's lines were still held back by the colour delay)
    // is skipped: the counter moves past it, and the files of that number go.
    while (highCounts && sc.bracketFileCounter < highCounts->size() &&
           (*highCounts)[sc.bracketFileCounter] == 0) {
      RemoveBracketFiles(shared, sc.bracketFileCounter);
      ++sc.bracketFileCounter;
    }
    File files[2];
    int count = 0;
    if (three) {
      // With three exposures the low and high files share one number, and the counter advances
      // once for the pair.
      files[count++] = {Brackets::kLow, "LowMultiExpoImage",
                        "Open ~LowMultiExpoImage file failed (Get1BlockImage) .", &shared.lowLineCounts,
                        true};
      files[count++] = {Brackets::kHigh, "HighMultiExpoImage",
                        "Open ~HighMultiExpoImage file failed (Get1BlockImage) .", &shared.highLineCounts,
                        true};
    } else {
      files[count++] = {st.singleBracket ? Brackets::kHigh : Brackets::kLow, "MultiExpoImage",
                        "Open ~MultiExpoImage file failed (Get1BlockImage) .",
                        st.singleBracket ? &shared.highLineCounts : &shared.lowLineCounts, false};
    }
    // Takes the count of the last file handled, which is the high one when there are two. This is
    // what advances `covered`.
    uint32_t fileLines = 0;
    for (int i = 0; i < count; ++i) {
      const File &f = files[i];
      const size_t n = sc.bracketFileCounter;
      // A number the transport has not counted, or a negative count, is treated as no lines.
      const uint32_t k = n < f.counts->size() ? static_cast<uint32_t>(std::max(0, (*f.counts)[n])) : 0;
      const fs::path path =
          SpoolName(shared.spoolFolder, f.prefix, shared.spoolFileId.load(), static_cast<int>(n), true);
      std::FILE *in = std::fopen(path.c_str(), "rb");
      if (!in && f.retry) {
        tavro::clock::SleepMs(kBracketRetryMs);
        in = std::fopen(path.c_str(), "rb");
      }
      if (!in) {
        if (s.m_bLogEnabled) {
          if (f.exposure == Brackets::kLow) {
            s.WriteModelLog("pLowImageName path = %s\n", path.c_str());
            s.WriteModelLog("g_wExpoFileInfoCounter = %d\n", static_cast<int>(n));
            s.WriteModelLog("m_wScanImageWidth = %d\n", static_cast<int>(mx.width));
            s.WriteModelLog("block line = %d\n", static_cast<int>(lines));
          } else {
            s.WriteModelLog("pHighImageName path = %s\n", path.c_str());
          }
        }
        Show(f.message);
        std::error_code gone;
        fs::remove(
            SpoolName(shared.spoolFolder, f.prefix, shared.spoolFileId.load(), static_cast<int>(n), true),
            gone);
        // A file the transport never counted: no later one was counted either, so reading
        // on would never complete the block.
        if (n >= f.counts->size()) return false;
        // The file is skipped and the merge goes on without its exposure: the block's own
        // lines (the normal exposure) stand in for it rather than what the buffer held.
        Exposure &e = mx.exposure[f.exposure];
        const size_t at = e.used;
        e.Append(nullptr, size_t(k) * mx.lineBytes);
        const uint32_t normal = std::min(k, lines - std::min(lines, covered));
        std::memcpy(e.At(at), block + size_t(covered) * mx.lineBytes, size_t(normal) * mx.lineBytes);
        std::memset(e.At(at) + size_t(normal) * mx.lineBytes, 0, size_t(k - normal) * mx.lineBytes);
        if (mx.colourOnly[f.exposure].exists) {
          std::vector<uint8_t> colour(size_t(k) * mx.colourLineBytes);
          DropInfrared(e.At(at), colour.data(), sampleType == kSample8 ? 8 : 12, mx.width, k);
          mx.colourOnly[f.exposure].Append(colour.data(), colour.size());
        }
        fileLines = k;
        continue;
      }
      Exposure &e = mx.exposure[f.exposure];
      const size_t at = e.used;
      e.Append(nullptr, size_t(k) * mx.lineBytes);
      // A short read fails the block, since the rest of the buffer would not be image data. The
      // file is closed and deleted before that is checked, so it goes in either case.
      const bool whole = std::fread(e.At(at), 1, size_t(k) * mx.lineBytes, in) == size_t(k) * mx.lineBytes;
      std::fclose(in);
      std::error_code ec;
      fs::remove(path, ec);
      if (!whole) {
        Show(f.message);
        return false;
      }
      // The file gets the same mirroring and channel gain as the normal lines got in ReadBlocks.
      // Without them the exposures would not match pixel for pixel when merged. The infrared-free
      // copy is made afterwards and so inherits both.
      if (st.reversedTransport) {
        if (infrared)
          MirrorLines4(e.At(at), mx.width, k, sampleType);
        else
          MirrorLines3(e.At(at), mx.width, k, sampleType);
      }
      const float *g = Scanning().balanceFactor;
      if (infrared)
        ChannelGain4(e.At(at), mx.width, k, sampleType, g[0], g[1], g[2]);
      else
        ChannelGain3(e.At(at), mx.width, k, sampleType, g[0], g[1], g[2]);
      if (mx.colourOnly[f.exposure].exists) {
        std::vector<uint8_t> colour(size_t(k) * mx.colourLineBytes);
        DropInfrared(e.At(at), colour.data(), sampleType == kSample8 ? 8 : 12, mx.width, k);
        mx.colourOnly[f.exposure].Append(colour.data(), colour.size());
      }
      fileLines = k;
    }
    ++sc.bracketFileCounter;
    // Files of no lines leave the block's lines to the next ones, as long as the transport
    // counted a next one: past the last, the block would never complete.
    bool counted = false;
    for (int i = 0; i < count; ++i) counted = counted || sc.bracketFileCounter < files[i].counts->size();
    if (fileLines == 0 && !counted) {
      Show(files[0].message);
      return false;
    }
    covered += fileLines;
  }
  return true;
}

// `start` holds the fill level of each exposure before this block was added, which is where the
// block's lines begin. It stays valid when buffers grow, whereas a pointer would not.
void Pass::MergeBlock(uint8_t *data, uint32_t lines, const size_t start[4]) {
  ScanState &sc = Scanning();
  tavro::drvimg::MergeParams &mp = sc.mergeParams;
  mp.polarity = (s.m_ModeSelect >> 4) < 2 ? 1 : 2;
  mp.extraChannel = infrared ? 1 : 0;
  Exposure &out = mx.exposure[Brackets::kFinal];
  // Room for the result is made before the output pointer is taken, because this call may move the
  // final buffer.
  out.Append(nullptr, size_t(lines) * mx.lineBytes);
  const uint8_t *normal = mx.exposure[Brackets::kNormal].At(start[Brackets::kNormal]);
  const uint8_t *high =
      mx.exposure[Brackets::kHigh].exists ? mx.exposure[Brackets::kHigh].At(start[Brackets::kHigh]) : normal;
  const uint8_t *low =
      mx.exposure[Brackets::kLow].exists ? mx.exposure[Brackets::kLow].At(start[Brackets::kLow]) : normal;
  uint8_t *merged = out.At(start[Brackets::kFinal]);
  // A missing bracket is represented by the normal exposure. Note the argument order normal, low,
  // high, which differs from the order of the enum.
  multiexpo::MergeLines(colourByte == kSample16, mx.width, lines, mx.lineBytes, normal, low, high, merged,
                        mp);
  // The result replaces the transport's lines in place, so grey extraction, infrared removal and
  // delivery need not know whether a merge took place.
  std::memcpy(data, merged, size_t(lines) * mx.lineBytes);
  // With the log off the buffers restart at 0 and stay at block size. With it on they keep
  // growing, because WriteExpoImages needs the whole image at the end.
  if (!s.m_bLogEnabled) {
    for (auto &e : mx.exposure) e.used = 0;
    for (auto &e : mx.colourOnly) e.used = 0;
  }
}

// For each block the order is mirror, gain, bracket merge, reduction to the delivered channels,
// then the callback in chunks. Later steps work on what earlier ones left in the block, so the
// order matters. The loop ends when all lines are delivered or the caller sets `cancel`.
int Pass::ReadBlocks() {
  DeviceState &st = State();
  ScanState &sc = Scanning();
  ScanLineInfo info{};
  info.dpi = static_cast<uint32_t>(p->dpi);
  info.colorMode = static_cast<uint32_t>(p->colorMode);
  info.width = width;
  info.height = height;
  info.status = reversed;
  const bool combined = infrared && sc.infraredInMode;
  // Of the RGB modes, 2, 4 and 6 deliver a single channel, although three are scanned.
  const bool grey = !infrared && (p->colorMode == 2 || p->colorMode == 4 || p->colorMode == 6);
  const bool factoryDump = infrared && !sc.singlePassInfrared && st.factoryTest;
  const float *g = sc.balanceFactor;
  std::vector<uint8_t> deliverBuffer, infraredPlane;
  uint32_t remaining = height;
  while (remaining > 0) {
    uint8_t *data = nullptr;
    // Goes in as the number of lines still wanted and comes back as the number delivered.
    int32_t n = static_cast<int32_t>(remaining);
    const int ok = m_Aspiemu->Get1BlockImage(&data, &n);
    // 1.
    if (ok != 1) return ReadError(info);
    if (n <= 0) {
      if (infrared) {
        // An empty block is no error. The infrared pass waits a millisecond and asks again, while
        // the RGB pass makes a callback with no lines, which gives the caller a chance to cancel.
        tavro::clock::SleepMs(kEmptyBlockMs);
      } else {
        info.lines = 0;
        info.data = data;
        if (p->lineCallback) p->lineCallback(&info);
        if (info.cancel == 1) break;
      }
      continue;
    }
    const uint32_t lines = static_cast<uint32_t>(n);
    // 2.
    if (st.reversedTransport) {
      if (infrared)
        MirrorLines4(data, width, lines, sampleType);
      else
        MirrorLines3(data, width, lines, sampleType);
    }
    if (infrared)
      ChannelGain4(data, width, lines, sampleType, g[0], g[1], g[2]);
    else
      ChannelGain3(data, width, lines, sampleType, g[0], g[1], g[2]);
    // 3.
    if (st.multiExposure) {
      size_t start[4];
      // The fill levels are recorded before anything is appended, otherwise MergeBlock would look
      // behind the new lines.
      for (int e = 0; e < 4; ++e) start[e] = mx.exposure[e].used;
      mx.exposure[Brackets::kNormal].Append(data, size_t(lines) * mx.lineBytes);
      if (mx.colourOnly[Brackets::kNormal].exists) {
        std::vector<uint8_t> colour(size_t(lines) * mx.colourLineBytes);
        DropInfrared(data, colour.data(), sampleType == kSample8 ? 8 : 12, width, lines);
        mx.colourOnly[Brackets::kNormal].Append(colour.data(), colour.size());
      }
      if (!ReadBracketFiles(data, lines)) return ReadError(info);
      if (!sc.mergeLater) MergeBlock(data, lines, start);
    }
    uint8_t *deliver = data;
    size_t outLine = mx.lineBytes;
    // 4.
    if (grey) {
      deliverBuffer.resize(size_t(width) * lines * (sampleType == kSample8 ? 1 : 2));
      // Channel 1 of each pixel is kept, so a delivered line shrinks to one sample per pixel and
      // `outLine` must shrink with it.
      ExtractChannel(data, deliverBuffer.data(), width, lines, sampleType, 1);
      deliver = deliverBuffer.data();
      outLine = size_t(width) * (sampleType == kSample8 ? 1 : 2);
    }
    // 5.
    if (infrared && !combined) {
      if (factoryDump) {
        std::vector<uint8_t> plane(size_t(width) * lines * (sampleType == kSample8 ? 1 : 2));
        // The infrared plane is gathered before the fourth sample is dropped, and grows over the
        // pass until it is written after the last block.
        TakeFourthSample(data, plane.data(), width, lines, sampleType);
        infraredPlane.insert(infraredPlane.end(), plane.begin(), plane.end());
      }
      deliverBuffer.resize(size_t(lines) * mx.colourLineBytes);
      DropInfrared(data, deliverBuffer.data(), sampleType == kSample8 ? 8 : 12, width, lines);
      deliver = deliverBuffer.data();
      outLine = mx.colourLineBytes;
    }
    // 6.
    uint32_t left = std::min(lines, remaining);
    // A block is delivered in pieces of `chunkLines`: 50 lines with a chunk of 16 go out as 16,
    // 16, 16 and 2. Combined infrared, or a chunk size below 1, sends the block in one piece.
    while (left > 0) {
      uint32_t chunk = left;
      if (!combined && p->chunkLines >= 1 && static_cast<uint32_t>(p->chunkLines) <= left)
        chunk = static_cast<uint32_t>(p->chunkLines);
      info.lines = chunk;
      // Lowered before the callback, so that `lastChunk` is set on the call that delivers the
      // final line and the progress includes the current chunk. With 750 of 3000 lines left the
      // progress is 75.
      remaining -= chunk;
      left -= chunk;
      info.lastChunk = remaining == 0 ? 1 : 0;
      info.data = deliver;
      if (p->lineCallback) p->lineCallback(&info);
      if (info.cancel == 1) break;
      s.HostProgress(kPhaseTransfer, static_cast<int>(uint64_t(height - remaining) * 100 / height));
      deliver += size_t(chunk) * outLine;
      if (combined) break;
    }
    if (info.cancel == 1) break;
  }
  // The caller asked for the stop, so unlike ReadError no further callback is made. The pass still
  // returns 0.
  if (info.cancel == 1) {
    m_Aspiemu->CloseReadImageRoutine();
    readOpen = false;
    m_Aspiemu->AbortScan();
    return Fail();
  }
  // 7.
  m_Aspiemu->CloseReadImageRoutine();
  readOpen = false;
  EndPhases(s);
  if (factoryDump) WriteInfraredDump(width, height, colourByte, infraredPlane);
  if (st.multiExposure) {
    // Both the log images and the later merge read the buffers in `mx`, so these must be done
    // before it is reset.
    WriteExpoImages();
    if (sc.mergeLater) MergeFinal(p->infoRecord, infrared && mx.colourOnly[0].exists ? 1 : 0);
    mx = Brackets{};
  }
  DumpScanResult(s);
  return 1;
}

void Pass::WriteExpoImages() {
  if (!s.m_bLogEnabled) return;
  const bool merged = State().resultMerge != 0;
  const char *messages[4] = {
      "Open FinalLowImage file failed (write) .", "Open FinalHighImageName file failed (write) .",
      "Open FinalLowImageName file failed (write) .", "Open FinalImage file failed (write) ."};
  multiexpo::ExpoDump dumps[4];
  for (int k = 0; k < 4; ++k) {
    // With the later merge MergeBlock is not called, so the final buffer has nothing to write.
    if (k == Brackets::kFinal && Scanning().mergeLater) continue;
    const Exposure &e = k < 3 && mx.colourOnly[k].exists ? mx.colourOnly[k] : mx.exposure[k];
    if (!e.exists) continue;
    dumps[k] = {&mx.logNames[k], e.data.data(), e.used, messages[k]};
  }
  // The size of an infrared-free image, 3 or 6 bytes per pixel: 1000 by 800 at 16 bits gives
  // 4800000. It is 0 when no result merge was asked for.
  const size_t bytes = merged ? size_t(mx.width) * mx.height * (colourByte == kSample8 ? 3 : 6) : 0;
  multiexpo::WriteExpoDumps(dumps, 4, bytes, State().caption);
}

// The merge mode of the image library by model.
int MergeMode(uint16_t code) {
  switch (code) {
    case 47: return 7;
    case 49: return 6;
    case 58:
    case 72:
    case 91: return 5;
    default: return 4;
  }
}

}  // namespace

// fnMergeFinalMultiExpo: the whole image merged from the kept exposures (source 0) or
// their infrared-free copies (source 1), written to "FinalMultiExpoImage.raw" in the
// work folder (bottom-up on a reversed holder), and the merge-result area filled.
void Pass::MergeFinal(uint8_t *area, int source) {
  // Needs exposures kept for the whole image, which AllocateBrackets insists on when the merge
  // comes later. `m_Balance` and `m_ModeSelect` must still hold the values that SetUp stored.
  ScanState &sc = Scanning();
  const size_t colourLine = mx.colourLineBytes;
  const size_t bytes = colourLine * mx.height;
  const int bits = colourByte == kSample8 ? 8 : 16;
  // The colour-only form of each exposure; a missing exposure takes the normal one's place.
  std::vector<uint8_t> images[3];
  for (int e = 0; e < 3; ++e) {
    const int from = mx.exposure[e].exists ? e : Brackets::kNormal;
    // Starts from zeros, so an exposure with fewer lines than the image leaves its tail black
    // instead of undefined.
    images[e].assign(bytes, 0);
    // Three sources lead to the same colour-only layout: the ready copy, a four-sample exposure
    // whose infrared is dropped now, or an RGB exposure copied as it is. Each is limited to the
    // bytes or whole lines actually stored.
    if (source == 1 && mx.colourOnly[from].exists) {
      std::memcpy(images[e].data(), mx.colourOnly[from].data.data(),
                  std::min(bytes, mx.colourOnly[from].used));
    } else if (mx.lineBytes != colourLine) {
      const uint32_t lines =
          static_cast<uint32_t>(std::min<size_t>(mx.height, mx.exposure[from].used / mx.lineBytes));
      DropInfrared(mx.exposure[from].data.data(), images[e].data(), bits == 8 ? 8 : 12, mx.width, lines);
    } else {
      std::memcpy(images[e].data(), mx.exposure[from].data.data(), std::min(bytes, mx.exposure[from].used));
    }
  }
  tavro::drvimg::MergeParams &mp = sc.mergeParams;
  const int filmKind = (s.m_ModeSelect >> 4) < 2 ? 1 : 2;
  mp.polarity = filmKind;
  tavro::drvimg::ExposurePair &e = sc.mergeExposures;
  e = multiexpo::NineExposures(s.m_Balance, s.m_ExposureSet);
  const multiexpo::WholeImages whole(images, mx.width, mx.height, bits);
  const std::vector<uint8_t> result =
      multiexpo::MergeWholeImage(whole, mp, MergeMode(s.ModelCode()), 0, filmKind, e);
  multiexpo::WriteFinalImage(result.data(), colourLine, mx.height, reversed != 0);
  StoreMergeArea(area);
}

// The Pass lives for just this call and keeps references to the scanner and the block, so both
// must outlast it. The result is 1 for a complete pass, 0 on failure or cancel.
int fnScanImageData(CScannerDevice &s, ScanBlock *p, int kind) {
  return Pass(s, p, kind, false).Run();
}

// The same engine with four samples per pixel. Whether the infrared reaches the caller depends on
// the single-pass setting and the colour mode, which SetUp resolves.
int DICEScanAndProcess(CScannerDevice &s, ScanBlock *p, int kind) {
  return Pass(s, p, kind, true).Run();
}

}  // namespace zm41qk
