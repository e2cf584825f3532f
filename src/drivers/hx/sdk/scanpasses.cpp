// Scan passes of the HX driver: one travel of the carriage over the scan area while the
// device interface's reader thread collects blocks of lines. The standard pass and the
// infrared pass correct each block in place (shading, mirror, the white and infrared
// halves joined) and hand it to the scan block's line callback; the buffered pass of the
// automatic procedures collects the whole image. Around them: the colour-mode mapping,
// the direction rule of film-strip previews, the scan-parameter log and the end of a
// pass with its park line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "chipdiag.h"
#include "cip_rawimg.h"
#include "cusbinterface.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

// Drives a pass from the scan block's settings to corrected lines. Both delivering passes run
// through RunDeliveringPass, which fixes direction, exposure, area, colour mode and resolution,
// then resamples the shading tables and opens the read; blocks are pulled until one covers the
// lines still due. ScanToBuffer sets up in nearly the same order but gathers the lines in memory.
// The steps talk through driver members: m_cColourMode decides the sample layout, and
// AsicState.backwardScan carries the direction from one pass to the next. Once a read is open,
// each way out must free the shading tables and close it.
int g_bModelLogHeaderWritten = 0;

namespace {

namespace fs = std::filesystem;

constexpr int kHolderStripBit = 0x04;
constexpr int kMinExposure = 100;
constexpr int kFilmPositive = 16;
constexpr int kMediaStrip = 1;
constexpr int kParkLinePixels = 7200;
constexpr size_t kParkLineBytes = static_cast<size_t>(kParkLinePixels) * 3;
// Bytes of work space for each pixel of line width, not for a whole line. At 4 bytes a pixel (mode
// 8) that holds 500 lines, at 8 bytes (mode 12) 250 lines; a block read with infrared must not
// have more.
constexpr size_t kInfraredWorkLineBytes = 2000;
// Byte offset in the inquiry data of the 16-bit pixels-per-inch value that LogScanParameters uses
// to turn inches into pixels.
constexpr size_t kInquiryBaseDpi = 36;
constexpr int kIRMaxExposureFloor = 114;
constexpr char kInfraredPlaneFile[] = "ImageIR.Raw";

// Modes 8 and 12 carry infrared as a fourth sample. Pass the mapped mode, not the block's: with
// the factory test a requested 3 is read as 8.
int SamplesPerPixel(int mode) {
  return mode == 8 || mode == 12 ? 4 : 3;
}
int BytesPerSample(int mode) {
  return mode == 7 || mode == 12 ? 2 : 1;
}
// Looks at the low three bits alone: bits 0 and 2 must be set and bit 1 clear. 0x05 and 0x0D pass,
// 0x04 and 0x07 do not.
bool StripReady(int holder) {
  return (holder & 0x07) == 0x05;
}

fs::path DataFolder() {
  return fs::path(std::u16string(g_wszDataFolder));
}

// The raw dump of a pass: replaced, then opened for exclusive writing. A pass goes on
// without it when it cannot be made.
std::FILE *OpenRawDump(int dpi) {
  char name[64];
  std::snprintf(name, sizeof name, "RawImageRGB_%d.raw", dpi);
  const fs::path path = DataFolder() / name;
  std::error_code ec;
  // Needed before the open, since the "x" flag refuses a file that exists. The error_code overload
  // keeps a failed removal from throwing; the open then returns null, which the pass tests before
  // each use.
  fs::remove(path, ec);
  return std::fopen(path.c_str(), "wbx");
}

// Exposures below the minimum raise all three to it.
void TakeExposures(uint16_t exposure[3], const uint16_t block[3], bool floor) {
  std::copy(block, block + 3, exposure);
  // One low channel discards the other two: 80, 200, 300 becomes 100, 100, 100. The buffered pass
  // gives floor as false and keeps its exposures as they are.
  if (floor && (exposure[0] < kMinExposure || exposure[1] < kMinExposure || exposure[2] < kMinExposure))
    std::fill(exposure, exposure + 3, static_cast<uint16_t>(kMinExposure));
}

ScanLineInfo LineInfo(const ScanBlock &b, uint16_t width, uint16_t height, bool reverse) {
  // The empty braces give the fields not set below, such as cancel and lastChunk, a defined start
  // before the read loop tests them.
  ScanLineInfo info{};
  info.dpi = static_cast<uint32_t>(b.dpi);
  info.colorMode = static_cast<uint32_t>(b.colorMode);
  info.width = width;
  info.height = height;
  info.status = reverse ? 1 : 0;
  return info;
}

void Deliver(const ScanBlock &b, ScanLineInfo *info) {
  // The callback gets the loop's own info, so a cancel it sets there is seen at the top of the
  // next round.
  if (b.lineCallback) b.lineCallback(info);
}

}  // namespace

bool ScannerDriver::FactoryMode() {
  // The test tool alone switches the scan path; the alignment tool changes only the
  // status flags and the chip defaults.
  return g_bFactoryTestTool != 0;
}

// Translates a requested mode into the one the device reads and notes whether infrared samples
// come with it. Neighbouring codes fall together, so 2 gives 3 and 13 gives 12. An unlisted mode
// keeps the previous mode and infrared flag, yet the quality is still stored.
void ScannerDriver::MapColourMode(int colourMode, uint8_t quality) {
  if (FactoryMode()) {
    // The factory test reads infrared along with colour, so three-sample requests become their
    // four-sample counterparts at the same depth.
    if (colourMode == 3) colourMode = 8;
    if (colourMode == 7) colourMode = 12;
  }
  switch (colourMode) {
    case 2:
    case 3:
      m_cColourMode = 3;
      m_bInfraredInData = 0;
      break;
    case 6:
    case 7:
      m_cColourMode = 7;
      m_bInfraredInData = 0;
      break;
    case 8:
    case 9:
      m_cColourMode = 8;
      m_bInfraredInData = 1;
      break;
    case 12:
    case 13:
      m_cColourMode = 12;
      m_bInfraredInData = 1;
      break;
    default: break;
  }
  m_cQuality = quality;
}

void ScannerDriver::SetModeParameters(const HXScanBlock *block) {
  const ScanBlock &b = block->block;
  int mode = b.colorMode;
  // Repeats MapColourMode's factory mapping because this method starts from the block's request,
  // not from m_cColourMode.
  if (FactoryMode()) {
    if (mode == 3) mode = 8;
    if (mode == 7) mode = 12;
  }
  // The names cross here: the block's mediaType holds the kind of film (16 positive, 32 negative),
  // its filmType the strip or mount, which is also how LogScanParameters prints them.
  m_ScanInfo.filmType = b.mediaType;
  m_ScanInfo.filmMedia = b.filmType;
  // Keeps the mode as requested, without the factory mapping.
  m_ScanInfo.blockColourMode = b.colorMode;
  switch (mode) {
    case 2:
    case 3:
      m_ScanInfo.iDepth = 8;
      m_ScanInfo.iColorMode = 0;
      break;
    case 6:
    case 7:
      m_ScanInfo.iDepth = 16;
      m_ScanInfo.iColorMode = 0;
      break;
    case 8:
      m_ScanInfo.iDepth = 8;
      m_ScanInfo.iColorMode = 1;
      break;
    case 12:
      m_ScanInfo.iDepth = 16;
      m_ScanInfo.iColorMode = 1;
      break;
    default: break;
  }
}

// Picks the travel direction and whether the carriage returns by itself. In mode 1 with a strip
// holder, passes alternate: a forward pass leaves the carriage at the far end (iAutoReturn 0), and
// the backward pass that follows brings it home (1). Mode 1 without a strip is forced forward.
// Other modes keep the stored direction and return.
bool ScannerDriver::PassDirection(int holder, int passMode) {
  const bool strip = (holder & kHolderStripBit) != 0;
  const bool r = AsicState.backwardScan != 0;
  bool reverse = false;
  if (passMode == 1 && strip) {
    m_ScanInfo.iAutoReturn = r ? 1 : 0;
    reverse = r;
  } else if (passMode == 1) {
    m_ScanInfo.iAutoReturn = 1;
  } else {
    m_ScanInfo.iAutoReturn = 1;
    reverse = r;
  }
  // Stored back so that the flip at the end of a strip pass starts from the direction really
  // taken.
  AsicState.backwardScan = reverse ? 1 : 0;
  return reverse;
}

void ScannerDriver::LogScanParameters(const HXScanBlock *block) {
  const ScanBlock &b = block->block;
  std::FILE *f = m_pLogFile;
  if (!f) {
    // The first open truncates the log and writes the header; later ones append. The flag is set
    // only after a successful open, so a failed one is tried afresh on the next pass.
    if (g_bModelLogHeaderWritten) {
      f = std::fopen(m_szLogPath.c_str(), "a+");
    } else {
      f = std::fopen(m_szLogPath.c_str(), "w");
      if (f) {
        std::fprintf(f, "Model Code\t  = %d\n", InquiryModelCode());
        std::fprintf(f, "SDK Version       = 1,1,1,9\n");
        g_bModelLogHeaderWritten = 1;
      }
    }
  }
  if (!f) return;
  std::fprintf(f, "************************************** %d *************************************\n",
               m_iSessionScans);
  std::fprintf(f, "DPI\t\t  = %d\n", b.dpi);
  if (b.mediaType == 16)
    std::fprintf(f, "Film Type\t  = Postive Film\n");
  else if (b.mediaType == 32)
    std::fprintf(f, "Film Type\t  = Negative Film\n");
  else
    std::fprintf(f, "Film Type\t  = B&W Film\n");
  std::fprintf(f, b.filmType == kMediaStrip ? "FilmMedia\t  = Film Strip\n" : "FilmMedia\t  = Film Mount\n");
  std::fprintf(f, "ImageQuality\t  = %d\n", b.imageQuality);
  std::fprintf(f, "ScanColorMode\t  = %d\n", b.colorMode);
  std::fprintf(f, "UI ColorBalance\tR = %3d\t \tG = %3d\t \tB = %3d\n", m_wUIExposure[0], m_wUIExposure[1],
               m_wUIExposure[2]);
  if (m_iExposureSet == 3)
    std::fprintf(f, "Low Color Balance :\n");
  else if (m_iExposureSet == 2)
    std::fprintf(f, "High Color Balance :\n");
  else
    std::fprintf(f, "Normal Color Balance :\n");
  std::fprintf(f, "Real ColorBalance\tR = %3d\t \tG = %3d\t \tB = %3d\n", b.colorBalance[0],
               b.colorBalance[1], b.colorBalance[2]);
  std::fprintf(f, "Shading Gain Factor = %f\n", m_fShadingGainFactor);
  std::fprintf(f, "Highlight\tR = %3d\t \tG = %3d\t \tB = %3d\n", b.highlight[0], b.highlight[1],
               b.highlight[2]);
  std::fprintf(f, "Shadow\t\tR = %3d\t \tG = %3d\t \tB = %3d\n", b.shadow[0], b.shadow[1], b.shadow[2]);
  uint16_t base;
  // Copied bytewise because the offset in the byte array need not be aligned for a 16-bit read.
  std::memcpy(&base, m_InquiryData + kInquiryBaseDpi, sizeof base);
  const float edges[4] = {b.left, b.right, b.top, b.bottom};
  const char *names[4] = {"Left", "Right", "Top", "Bottom"};
  // The pixel figure is truncated: with a base of 3600, an edge at 1.5 inch logs 5400.
  for (int i = 0; i < 4; ++i)
    std::fprintf(f, "%s = %f inch %5d pixel\n", names[i], edges[i], static_cast<int>(edges[i] * base));
  // Closes a handle that was already open on entry too. Clearing the member makes FinishPass
  // reopen the file for appending instead of writing to a closed one.
  std::fclose(f);
  m_pLogFile = nullptr;
}

// Reads a single line whose data is thrown away. The depth and colour mode set here must match the
// buffer: 7200 pixels of three 8-bit samples are 21,600 bytes. The pass's own values in
// m_wSensorPixels and m_ScanInfo are overwritten, so call it once the pass no longer needs them.
void ScannerDriver::ScanParkLine() {
  m_wSensorPixels = kParkLinePixels;
  m_ScanInfo.iDepth = 8;
  m_ScanInfo.iColorMode = 0;
  std::unique_ptr<uint8_t[]> line(new uint8_t[kParkLineBytes]());
  DriverCommand().ScanLines(line.get(), 0);
}

// Runs after failed passes as well as complete ones. Where a read was opened, it has been closed
// by then, so the park line does not compete with the reader thread.
void ScannerDriver::FinishPass() {
  if (m_bLogReady) {
    std::FILE *f = m_pLogFile ? m_pLogFile : std::fopen(m_szLogPath.c_str(), "a+");
    if (f) {
      std::fputs(m_bInfraredCapture == 1 ? "Enable DICE\n" : "Disable DICE\n", f);
      std::fprintf(f, "m_wScanImageWidth   = %d\n", m_wScanImageWidth);
      std::fprintf(f, "m_wScanImageHeight  = %d\n", m_wScanImageHeight);
      std::fclose(f);
      m_pLogFile = nullptr;
    }
  }
  WriteModelLog();
  ScanParkLine();
}

// ---------------------------------------------------------------------------------------
// The standard and the infrared pass share their set-up and their read loop.

namespace {

// What differs between the two delivering passes.
struct PassPlan {
  bool infrared = false;
  bool measureIR = false;  // measure the infrared maximum exposures (positive previews)
  // Infrared pass under the factory test with a requested mode of 3 or 7: the infrared samples go
  // to a file of their own and the callback gets colour alone.
  bool factoryPlane = false;
};

}  // namespace

int ScannerDriver::RunStandardPass(HXScanBlock *block, int passMode) {
  return RunDeliveringPass(block, passMode, false);
}

int ScannerDriver::RunInfraredPass(HXScanBlock *block, int passMode) {
  return RunDeliveringPass(block, passMode, true);
}

// Returns 1 only when the last block was delivered and the read closed cleanly, otherwise 0.
// Either way the final progress notice is sent and FinishPass runs.
int ScannerDriver::RunDeliveringPass(HXScanBlock *hb, int passMode, bool infrared) {
  ScanBlock &b = hb->block;
  // Mode 2 is treated as 0: it keeps the stored direction, and the direction is not flipped
  // afterwards.
  if (passMode == 2) passMode = 0;
  PassPlan plan;
  plan.infrared = infrared;
  plan.measureIR = infrared && m_bPreviewScan && b.mediaType == kFilmPositive;
  plan.factoryPlane = infrared && FactoryMode() && (b.colorMode == 3 || b.colorMode == 7);
  const auto fail = [this] {
    NotifyProgress(4, 0, 0);
    FinishPass();
    return 0;
  };

  LogScanParameters(hb);
  m_bInfraredCapture = infrared ? 1 : 0;
  m_wScanDpi = static_cast<uint16_t>(b.dpi);
  CUSBInterface *iface = g_pScannerInterface.get();
  DeviceStatus st{};
  // A motor that did not come to rest earlier in the command: the pass would read lines of a
  // carriage that does not move.
  if (!iface || MotorMoveIncomplete() || !ReadStatus(&st, false)) return fail();
  // Must precede PassDirection: an infrared pass then takes the returning branch and does not take
  // part in the strip's alternation.
  if (infrared) passMode = 0;
  const bool reverse = PassDirection(st.holder, passMode);
  AsicState.skipPreMove = 0;
  const bool stripPass = passMode == 1 && (st.holder & kHolderStripBit);
  // Comes after PassDirection, so a holder that is not ready loses just the flip at the end; the
  // direction already chosen stands.
  if (!StripReady(st.holder)) passMode = 0;
  const bool toggle = passMode == 1 && stripPass;

  TakeExposures(m_wExposure, b.colorBalance, true);
  ResetLineParams();
  if (!SetScanArea(b.left, b.top, b.right, b.bottom, reverse ? 1 : 0)) return fail();
  MapColourMode(b.colorMode, b.imageQuality);
  SetModeParameters(hb);
  UseScanInfo();
  DriverCommand().SetupScanRegisters(m_cQuality);
  if (!FocusToPosition(m_wFocusPos)) return fail();
  iface->SetTransferParams(m_wLineParamB, m_bInfraredCapture, 1);
  if (!ApplyResolution()) return fail();
  // The mapped mode from here on, so MapColourMode must have run. Sample counts, buffer sizes and
  // the correction calls depend on it.
  const int mode = m_cColourMode;
  const int spp = SamplesPerPixel(mode);
  // The line tables have as many entries a pixel as the lines they correct.
  ResampleShading(infrared || spp == 4 ? 1 : 0);

  const int width = m_wScanImageWidth, height = m_wScanImageHeight;
  ScanLineInfo info = LineInfo(b, m_wScanImageWidth, m_wScanImageHeight, reverse);
  int remaining = height;

  const size_t pixels = static_cast<size_t>(width);
  // A mode with infrared reads every line as a colour half and an infrared half, in the
  // infrared pass and in an ordinary pass of the factory test alike.
  const bool halves = infrared || spp == 4;
  std::vector<uint8_t> work, grey8, plane;
  std::vector<uint16_t> grey16;
  size_t greyFilled = 0, planeFilled = 0;
  if (halves) work.resize(pixels * kInfraredWorkLineBytes);
  if (infrared) {
    if (plan.measureIR) {
      // Three grey entries a pixel for the full image height, as the measurement needs the whole
      // picture at once.
      grey8.resize(pixels * height * 3);
      grey16.resize(pixels * height * 3);
    }
  }
  // Taken from the requested mode, because the plane's file is written with b.colorMode: 7 means
  // two bytes a pixel.
  const int planeBytes = b.colorMode == 7 ? 2 : 1;
  // The infrared plane of the factory test; its file header is written with it.
  if (plan.factoryPlane) plane.assign(pixels * height * planeBytes, 0);

  UseScanInfo();
  iface->OpenReadImageRoutine(mode, width, height);
  std::FILE *raw = OpenRawDump(b.dpi);
  const size_t rawPixelBytes = static_cast<size_t>(spp) * BytesPerSample(mode);
  const bool hold = hb->holdMarker != 0;

  for (;;) {
    // Checked before the next block is fetched. A cancel set while the last block is delivered has
    // no effect, since the loop ends first.
    if (info.cancel == 1) {
      if (raw) std::fclose(raw);
      FreeShadingTables();
      iface->CloseReadImageRoutine();
      iface->AbortScan();
      return fail();
    }
    uint8_t *data = nullptr;
    int lines = 0;
    const int got = iface->Get1BlockImage(&data, &lines);
    if (got == kImageReadEnded || (got == 1 && lines <= 0)) {
      // The read ended short (a failed line read, a device gone): no block will come.
      if (raw) std::fclose(raw);
      FreeShadingTables();
      iface->CloseReadImageRoutine();
      iface->AbortScan();
      return fail();
    }
    // Cleared each round: when no block is ready, the callback still runs with zero lines and null
    // data, which gives it a chance to cancel while the scan waits.
    info.lines = 0;
    info.data = nullptr;
    if (got == 1) {
      // With 100 lines due and blocks of 40, 40 and 20, remaining is 100, 60 and 20, so the third
      // block is marked as the last.
      if (remaining <= lines) info.lastChunk = 1;
      if (halves) {
        // The halves are joined in the work buffer, then copied back over the block, so the later
        // steps can go on in place.
        CombineInfraredHalves(data, work.data(), mode, width, lines, nullptr);
        if (mode == 8 || mode == 12) std::memcpy(data, work.data(), pixels * lines * rawPixelBytes);
      }
      if (infrared) {
        // Measured before shading and mirroring, on levels the gains have not lifted yet. The fill
        // counts are in pixels, hence the factor 3; a block that would run past the image height
        // is left out.
        if (plan.measureIR && greyFilled + pixels * lines <= pixels * height) {
          InfraredToGrey(data, grey8.data() + greyFilled * 3, grey16.data() + greyFilled * 3, mode, width,
                         lines);
          greyFilled += pixels * lines;
        }
      }
      // Written ahead of the corrections, so the dump shows lines with joined halves but without
      // shading or mirroring.
      if (raw) std::fwrite(data, 1, pixels * lines * rawPixelBytes, raw);
      // Must come before the mirror: the gains belong to sensor positions, and a mirrored line
      // would meet those of the opposite end.
      ApplyShading(data, width, lines, mode, hold, b.mediaType);
      if (m_bMirrorX) {
        if (halves)
          MirrorLinesRGBI(data, mode, width, lines);
        else
          MirrorLinesRGB(data, mode, width, lines);
      }
      if (plan.factoryPlane && planeFilled + pixels * lines <= pixels * height) {
        // Extraction has to come first, because StripInfrared then removes those samples from the
        // same memory.
        ExtractInfraredPlane(data, plane.data() + planeFilled * planeBytes, mode, width, lines);
        planeFilled += pixels * lines;
        StripInfrared(data, data, mode, width, lines);
      }
      // Stops at zero when the block holds more than is due: 20 remaining and 32 lines give 32 -
      // 32 = 0.
      remaining = std::max(remaining, lines) - lines;
      info.lines = static_cast<uint32_t>(lines);
      info.data = data;
    }
    Deliver(b, &info);
    ChipPrintf("m_wScanImageHeight = %d , wBufferLine = %d\n", height, remaining);
    if (info.lastChunk) break;
  }

  FreeShadingTables();
  if (raw) std::fclose(raw);
  if (plan.factoryPlane)
    WriteInfraredFile(DataFolder() / kInfraredPlaneFile, plane.data(), width, height, b.colorMode, 1, 5);
  if (plan.measureIR) {
    // The image owns the grey copy it is lent.
    tavro::drvimg::CIP_RawImg image;
    uint8_t *lent = new uint8_t[grey8.size()];
    std::memcpy(lent, grey8.data(), grey8.size());
    image.width = width;
    image.height = image.totalHeight = height;
    image.bits = 8;
    image.channels = 3;
    image.data = lent;
    image.dataSize = static_cast<uint32_t>(grey8.size());
    const int exposures[3] = {m_wExposure[0], m_wExposure[1], m_wExposure[2]};
    int measured[3] = {m_iIRMaxExposure[0], m_iIRMaxExposure[1], m_iIRMaxExposure[2]};
    g_FwFunction.AdjustExposureTimes(&image, exposures, measured, true);
    // Exposures below the floor are raised one by one, unlike in TakeExposures: a measured 90
    // becomes 114 and the other channels stay.
    for (int c = 0; c < 3; ++c) m_iIRMaxExposure[c] = std::max(measured[c], kIRMaxExposureFloor);
  }
  // Sends the next strip pass the other way. Failed passes return earlier and keep the direction;
  // a read that merely closes badly still flips it.
  if (toggle) AsicState.backwardScan = AsicState.backwardScan ? 0 : 1;
  const int ended = iface->CloseReadImageRoutine();
  NotifyProgress(4, 0, 0);
  FinishPass();
  // A read that delivered every line but could not end cleanly (the carriage did not
  // come back) is reported.
  return ended ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// The buffered pass.

int ScannerDriver::ScanToBuffer(HXScanBlock *hb, int passMode, std::unique_ptr<uint8_t[]> *image) {
  // Collects a full image of mode 3 or 7 for the caller. The pointer is emptied first and filled
  // at the very end, so after a 0 it is null. The block's imageQuality is reset to 0 in the
  // caller's copy, and m_bPreviewScan stays set afterwards.
  ScanBlock &b = hb->block;
  image->reset();
  if (passMode == 2) passMode = 0;
  m_bInfraredCapture = 0;
  m_wScanDpi = static_cast<uint16_t>(b.dpi);
  b.imageQuality = 0;
  m_bPreviewScan = 1;
  m_bMultiSampleFinal = 0;
  // Unlike the delivering pass, this one does not call FinishPass, so it adds no closing log lines
  // and scans no park line.
  const auto fail = [this] {
    NotifyProgress(4, 0, 0);
    return 0;
  };
  CUSBInterface *iface = g_pScannerInterface.get();
  DeviceStatus st{};
  if (!iface || MotorMoveIncomplete() || !ReadStatus(&st, false)) return fail();
  const bool reverse = PassDirection(st.holder, passMode);
  AsicState.skipPreMove = 1;
  const bool toggle = passMode == 1 && (st.holder & kHolderStripBit) && StripReady(st.holder);
  TakeExposures(m_wExposure, b.colorBalance, false);
  ResetLineParams();
  if (!SetScanArea(b.left, b.top, b.right, b.bottom, reverse ? 1 : 0)) return fail();
  int pixelBytes;
  if (b.colorMode == 3)
    pixelBytes = 3;
  else if (b.colorMode == 7)
    pixelBytes = 6;
  else
    return 0;
  MapColourMode(b.colorMode, b.imageQuality);
  SetModeParameters(hb);
  UseScanInfo();
  DriverCommand().SetupScanRegisters(m_cQuality);
  iface->SetTransferParams(m_wLineParamB, 0, 1);
  if (!ApplyResolution()) return fail();
  ResampleShading(0);

  const int width = m_wScanImageWidth, height = m_wScanImageHeight;
  const size_t lineBytes = static_cast<size_t>(width) * pixelBytes;
  // Sized by the requested mode: 1000 pixels in mode 7 take 6000 bytes a line. The extra byte
  // keeps the allocation from being empty when the image has no lines.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[lineBytes * height + 1]());
  int remaining = height;
  UseScanInfo();
  iface->OpenReadImageRoutine(m_cColourMode, width, height);
  size_t filled = 0;
  bool ok = true;
  while (remaining > 0) {
    uint8_t *data = nullptr;
    int lines = 0;
    const int got = iface->Get1BlockImage(&data, &lines);
    if (got == kImageReadEnded || (got == 1 && lines <= 0)) {
      // The read ended short: the image will not be complete.
      ok = false;
      iface->AbortScan();
      break;
    }
    // No block yet and the read has not ended: ask again.
    if (got != 1) continue;
    // Cuts the last block to the lines still due, so with 20 remaining and 32 delivered just 20
    // are corrected and copied, and the buffer cannot overrun.
    const int take = std::min(lines, remaining);
    remaining -= take;
    ApplyShading(data, width, take, m_cColourMode, false, kFilmPositive);
    if (m_bMirrorX) MirrorLinesRGB(data, m_cColourMode, width, take);
    std::memcpy(buffer.get() + filled, data, lineBytes * take);
    filled += lineBytes * take;
  }
  // Also runs after an abort; its result is kept because a complete image still counts as failed
  // if the read did not end cleanly.
  const int ended = iface->CloseReadImageRoutine();
  FreeShadingTables();
  // Flips even when the read ended short, in contrast to the delivering pass.
  if (toggle) AsicState.backwardScan = AsicState.backwardScan ? 0 : 1;
  NotifyProgress(4, 0, 0);
  if (!ok || !ended) return 0;
  *image = std::move(buffer);
  return 1;
}
