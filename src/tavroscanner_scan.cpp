// The scanner requests that make the scanner work: one scan with its line callback, the
// reversal of a backwards scan, focus, D-min alignment, calibration and the film moves.
#include <wx/string.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "clock.h"
#include "ipimageprocess.h"
#include "ipparallel.h"
#include "msgbox.h"
#include "power.h"
#include "scannerio.h"
#include "tavrofileerror.h"
#include "tavroglobals.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

namespace {

// The scanner whose scan runs on this thread: the driver calls the line callback from
// inside the scan command, on the caller's thread, and the callback has no context.
thread_local TavroScanner *t_scanning = nullptr;

struct ScanFileCloser {
  void operator()(std::FILE *f) const {
    if (f) std::fclose(f);
  }
};
using ScanFile = std::unique_ptr<std::FILE, ScanFileCloser>;

std::filesystem::path WorkFile(const wxString &name) {
  return WorkFolder / std::filesystem::path(name.utf8_string());
}

std::FILE *OpenWork(const std::filesystem::path &path, const char *mode) {
  return std::fopen(ToNarrowPath(wxString::FromUTF8(path.string())).c_str(), mode);
}

int FilmType() {
  const int ft = FilmTypeIndex;
  return ft >= 0 && ft < kFilmTypes ? ft : 0;
}

void ShowMessage(const wxString &text, const wxString &caption) {
  tavro::msgbox::Show(text.utf8_string(), caption.utf8_string(), tavro::msgbox::kOk);
}

// The bytes of the scan's raw image at 16 bits with infrared: by the first chunk's size once
// one came, else by the scan block's area at its resolution.
uint64_t RawImageBytes(const TavroScanner *scanner) {
  const ScanBlock &b = scanner->m_ScanParam;
  const double width =
      scanner->m_nWidth > 0 ? scanner->m_nWidth : std::max(0.0, double(b.right - b.left) * b.dpi);
  const double height =
      scanner->m_nHeight > 0 ? scanner->m_nHeight : std::max(0.0, double(b.bottom - b.top) * b.dpi);
  return static_cast<uint64_t>(width * 8) * static_cast<uint64_t>(height);
}

// A raw file of the scan could not be written, with the error the write reported: a write
// refused for lack of space raises the disk-full flag, any other (a used-up quota, a disk
// without a file entry left among them) is noted as the run's failure with its own cause.
void NoteRawWriteFailure(const TavroScanner *scanner, int error) {
  if (error == ENOSPC && !NoFileEntriesLeft(WorkFolder)) {
    ScanFailedFlag = 1;
  } else {
    NoteRunFailure(
        WritingFailedText(WorkFolder / std::filesystem::path(scanner->m_strRGBFile.utf8_string()), error)
            .utf8_string());
  }
}

// A scan keeps the system awake from its start until its last chunk, a cancel or its end.
void AllowSleep(TavroScanner *scanner) {
  if (scanner && scanner->m_bKeepAwake) {
    scanner->m_bKeepAwake = 0;
    tavro::power::ReleaseAwake();
  }
}

struct PlusExposure {
  uint16_t positive[3], negative[3], mono[3];
};

// The default exposure of ScanMode 0, by model code.
PlusExposure DefaultExposureFor(int model) {
  PlusExposure e{{102, 107, 101}, {114, 244, 415}, {180, 180, 180}};
  if (model == 93 || model == 94 || model == 95 || model == 98 || model == 99) {
    e = {{100, 100, 100}, {100, 100, 100}, {100, 100, 100}};
  } else if (model == 97) {
    e = {{110, 110, 110}, {100, 100, 100}, {100, 100, 100}};
  } else if (model == 100) {
    e = {{102, 102, 102}, {114, 244, 415}, {180, 180, 180}};
  }
  if (model == 96) e = {{102, 102, 102}, {114, 114, 114}, {140, 140, 140}};
  return e;
}

bool EnlargesArea(int model) {
  return model == 93 || model == 94 || model == 95 || model == 97 || model == 98 || model == 99 ||
         model == 100;
}

bool SetsMultiSample(int model) {
  switch (model) {
    case 70:
    case 71:
    case 72:
    case 90:
    case 91:
    case 93:
    case 94:
    case 97:
    case 98: return true;
    default: return false;
  }
}

// Opens a work file for reading, retrying up to five times at 500 ms.
std::FILE *OpenWithRetry(const std::filesystem::path &path, const char *mode) {
  std::FILE *f = OpenWork(path, mode);
  for (int retry = 0; !f && retry < 5; ++retry) {
    tavro::clock::SleepMs(500);
    f = OpenWork(path, mode);
  }
  return f;
}

// Writes the lines of source from the last to the first into target. The image is read
// whole into the large work buffer when it fits in its first half, else line by line.
bool WriteReversed(std::FILE *source, std::FILE *target, size_t lineLength, size_t lines) {
  if (lines == 0 || lineLength == 0) return true;
  const size_t total = lineLength * lines;
  if (SharedImageBuffer && total < SharedImageBufferSize / 2) {
    if (std::fread(SharedImageBuffer, 1, total, source) != total) return false;
    for (size_t i = 0; i < lines; ++i) {
      const uint8_t *line = SharedImageBuffer + (lines - 1 - i) * lineLength;
      if (std::fwrite(line, 1, lineLength, target) != lineLength) return false;
      ScanProgress = static_cast<int>(static_cast<double>(i) / lines * 100.0);
    }
    return true;
  }
  std::vector<uint8_t> line(lineLength);
  for (size_t row = lines; row-- > 0;) {
    if (std::fseek(source, static_cast<long>(row * lineLength), SEEK_SET) != 0) return false;
    if (std::fread(line.data(), 1, lineLength, source) != lineLength) return false;
    if (std::fwrite(line.data(), 1, lineLength, target) != lineLength) return false;
    ScanProgress = static_cast<int>(static_cast<double>(lines - row) / lines * 100.0);
  }
  return true;
}

// Pixels of one run of the infrared split: a chunk of two runs or more is split in
// parallel bands of runs, a smaller one in one call.
constexpr size_t kSplitBandPixels = size_t{1} << 16;

// Pixels first to end - 1 of a chunk of four-sample pixels (red, green, blue, infrared)
// into its colour samples and its infrared samples, each in the chunk's order; T is the
// sample's type.
template <typename T>
void SplitInfraredRun(const uint8_t *src, uint8_t *rgb, uint8_t *ir, size_t first, size_t end) {
  for (size_t p = first; p < end; ++p) {
    T v[4];
    std::memcpy(v, src + p * sizeof v, sizeof v);
    std::memcpy(rgb + p * 3 * sizeof(T), v, 3 * sizeof(T));
    std::memcpy(ir + p * sizeof(T), v + 3, sizeof(T));
  }
}

// A whole chunk so split.
template <typename T>
void SplitInfrared(const uint8_t *src, size_t pixels, uint8_t *rgb, uint8_t *ir) {
  // In bands of whole runs of kSplitBandPixels pixels (a chunk holds far fewer than 2^31 runs).
  const int runs = static_cast<int>((pixels + kSplitBandPixels - 1) / kSplitBandPixels);
  IPParallelRows(runs, 1, [=](int first, int end) {
    SplitInfraredRun<T>(src, rgb, ir, size_t(first) * kSplitBandPixels,
                        std::min(pixels, size_t(end) * kSplitBandPixels));
  });
}

}  // namespace

uint8_t LineCallbackFirstChunk = 0;

void TavroScanner::UpdateExposure() {
  // The status poller runs this too; the scan command reads the triples under the same lock.
  std::lock_guard<std::mutex> lock(m_ExposureLock);
  for (size_t i = 0; i < sizeof m_Exposure / sizeof m_Exposure[0]; ++i) m_Exposure[i] = ExposureDefaults[i];
}

bool TavroScanner::CloseRawFiles() {
  // Closing writes what the buffers still hold: a full disk shows here.
  bool ok = true;
  if (m_fpRGB) {
    ok = std::fclose(m_fpRGB) == 0 && ok;
    m_fpRGB = nullptr;
  }
  if (m_fpIR) {
    ok = std::fclose(m_fpIR) == 0 && ok;
    m_fpIR = nullptr;
  }
  return ok;
}

bool TavroScanner::Scan(const wxString &rgbFile, const wxString &irFile, int flag) {
  TavroScannerAutoLock lock(this);
  m_strDebugRGBFile = "sdkRGBD.raw";
  m_strRGBFile = rgbFile;
  m_strIRFile = irFile;
  if (!CheckRequest(true)) return false;
  TAVRO_LOG(2, "TavroScanner::Scan-start");

  ImageEngineWorkFolder = ToNarrowPath(wxString::FromUTF8(WorkFolder.string()));
  // The engine's diagnostic files (SaveLog.txt, its table dumps and balance images) go to
  // the work folder, never to the folder the program was started from.
  g_ImageProcess.m_strLogFolder = (ImageEngineWorkFolder + "/").c_str();

  m_bScanning = 1;
  m_bCancel = 0;
  m_bFilmStuck = 0;
  CloseRawFiles();
  m_nWidth = m_nHeight = 0;
  m_nBitsPerSample = 16;

  const int model = GetModelCode();
  const int ft = FilmType();
  ScanBlock &block = m_ScanParam;

  std::unique_lock<std::mutex> exposureLock(m_ExposureLock);
  if (ScanMode == 0) {
    const PlusExposure e = DefaultExposureFor(model);
    const uint16_t *set = ft == 0 ? e.positive : ft == 1 ? e.negative : e.mono;
    std::memcpy(m_Exposure, set, 3 * sizeof(uint16_t));
  }
  std::memcpy(block.colorBalance, m_Exposure, sizeof block.colorBalance);

  // Multi-exposure: the high set keeps the ratio of high R to R in one more channel.
  if (MultipleExposure[ft] && m_Exposure[3] != m_Exposure[4] && m_Exposure[0] && m_Exposure[1] &&
      m_Exposure[2]) {
    const float ratio = static_cast<float>(m_Exposure[3]) / m_Exposure[0];
    if (ratio - static_cast<float>(m_Exposure[4]) / m_Exposure[1] >= 0.1f) {
      m_Exposure[4] = static_cast<uint16_t>(m_Exposure[1] * ratio);
    } else if (ratio - static_cast<float>(m_Exposure[5]) / m_Exposure[2] >= 0.1f) {
      m_Exposure[5] = static_cast<uint16_t>(m_Exposure[2] * ratio);
    }
  }
  std::memcpy(block.highExposure, m_Exposure + 3, sizeof block.highExposure);
  std::memcpy(block.lowExposure, m_Exposure + 6, sizeof block.lowExposure);
  exposureLock.unlock();

  const bool plus = IsPlusModel(model);
  if (plus) {
    if (ScanMode == 0) {
      const float factor = ft == 1 ? 1.5f : 3.0f;
      for (int c = 0; c < 3; ++c) {
        m_ExposureSet[c] = m_Exposure[c];
        m_ExposureSet[3 + c] = static_cast<int32_t>(m_Exposure[c] * factor);
        m_ExposureSet[6 + c] = static_cast<int32_t>(m_Exposure[c] * 0.8f);
      }
      for (int c = 3; c < 9; ++c) m_Exposure[c] = static_cast<uint16_t>(m_ExposureSet[c]);
      std::memcpy(block.highExposure, m_Exposure + 3, sizeof block.highExposure);
      std::memcpy(block.lowExposure, m_Exposure + 6, sizeof block.lowExposure);
    } else if (m_Exposure[3] != 100 && m_Exposure[6] != 100) {
      for (int c = 0; c < 9; ++c) m_ExposureSet[c] = m_Exposure[c];
    }
  }

  float scale = 1.0f;
  if (plus && ft == 0 && block.colorBalance[0] > m_DefaultExposure[0]) {
    std::memcpy(block.colorBalance, m_DefaultExposure, sizeof block.colorBalance);
    if (m_Exposure[0]) scale = static_cast<float>(m_DefaultExposure[0]) / m_Exposure[0];
  }

  switch (ExposurePass.load()) {
    case 0:
      if (ft != 0) block.flags = 0;
      break;
    case 1:
    case 2: {
      const int first = ExposurePass == 1 ? 3 : 6;
      for (int c = 0; c < 3; ++c) {
        const int32_t value = m_ExposureSet[first + c];
        block.colorBalance[c] = static_cast<uint16_t>(ft == 0 ? static_cast<int32_t>(value * scale) : value);
      }
      break;
    }
    case 4:
      block.flags = 0;
      if (block.mediaType > 16) {
        for (uint16_t &v : block.colorBalance) v = 100;
      }
      break;
    default: break;
  }

  // Identity tone tables for the duration of the scan.
  std::vector<uint16_t> tables(3 * 4096);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 4096; ++i) tables[c * 4096 + i] = static_cast<uint16_t>(i);
    block.lut[c] = tables.data() + c * 4096;
  }
  block.chunkLines = 255;
  if (m_bNeutralUserExposure) {
    for (uint16_t &v : block.highlight) v = 100;
  } else {
    block.highlight[0] = static_cast<uint16_t>(ExposureR);
    block.highlight[1] = static_cast<uint16_t>(ExposureG);
    block.highlight[2] = static_cast<uint16_t>(ExposureB);
  }
  std::memset(block.shadow, 0, sizeof block.shadow);
  block.mediaType = ft == 0 ? 16 : ft == 1 ? 32 : 48;
  block.calibrationEnable = ScanToggle;
  block.threshold = 0x80;
  block.lineCallback = &TavroScanner::OnImageLines;
  m_nLinesReceived = 0;
  ScanProgress = 0;

  SetStatusText(LangText("Dialog_Calibrating"));

  if ((m_nHolderState == 2 || m_nHolderState == 3) && block.singleSample == 0) {
    Send(ID_MoveHolderBack, nullptr);
  }
  if (SetsMultiSample(model)) {
    if (MultipleSampling[ft]) {
      uint8_t samples = 1;
      if (!MultipleExposure[ft]) {
        samples = MultiSampleList == 0 ? 2 : MultiSampleList == 1 ? 4 : MultiSampleList == 2 ? 8 : 1;
      }
      if (block.singleSample == 0) Send(ID_SetMultiSample, &samples);
    } else {
      uint8_t samples = 1;
      Send(ID_SetMultiSample, &samples);
    }
  }
  block.modelOption = model == 88 ? static_cast<uint8_t>(flag & 0xFF) : 0;
  CancelConfirmed = 0;

  if (EnlargesArea(model) && ExposurePass != 5) {
    m_pOriginalScanArea.fScanAreaLeft = block.left;
    m_pOriginalScanArea.fScanAreaRight = block.right;
    m_pOriginalScanArea.fScanAreaTop = block.top;
    m_pOriginalScanArea.fScanAreaBottom = block.bottom;
    if (ScanReportFile) {
      // No vertical shift is applied here, so the report says 0.
      std::fprintf(ScanReportFile,
                   "m_pOriginalScanArea.fScanAreaLeft=%f\t,\tm_pOriginalScanArea.fScanAreaRight=%f\t,\tiY_"
                   "Shift=%d\r\n",
                   block.left, block.right, 0);
      std::fprintf(ScanReportFile,
                   "m_pOriginalScanArea.fScanAreaTop=%f\t,\tm_pOriginalScanArea.fScanAreaBottom=%f\t,\tiY_"
                   "Shift=%d\r\n",
                   block.top, block.bottom, 0);
    }
    const int d = block.dpi;
    if (d > 0) {
      const int L = static_cast<int>(d * block.left), R = static_cast<int>(block.right * d);
      const int T = static_cast<int>(d * block.top), B = static_cast<int>(d * block.bottom);
      int n = d / 100;
      while (n > 0 && (L <= n || R <= n || T <= n || B <= n)) --n;
      if (n > 0 && (n % 2) == 1) --n;
      m_nAreaMargin = n;
      block.left = static_cast<float>(L - n) / d;
      block.right = static_cast<float>(R + n) / d;
      block.top = static_cast<float>(T - n) / d;
      block.bottom = static_cast<float>(B + n) / d;
    }
  }

  if (!m_bKeepAwake) {
    tavro::power::RequestAwake();
    m_bKeepAwake = 1;
  }
  t_scanning = this;
  bool ok = Send(ID_Scan, &m_ScanParam);
  t_scanning = nullptr;
  AllowSleep(this);
  block.lineCallback = nullptr;
  for (auto &lut : block.lut) lut = nullptr;

  errno = 0;
  if (ok && !CloseRawFiles()) {
    const int error = errno;
    TAVRO_LOG(1, "TavroScanner::Scan : the raw files could not be written");
    NoteRawWriteFailure(this, error);
    ok = false;
  }
  if (ok) {
    ++ScanCount;
    if ((block.flags & 0x08) && ScanMode != 0) Send(ID_GetScanExposure, m_Exposure);
    if (plus && block.mediaType == 16) {
      uint16_t defaults[3] = {0, 0, 0};
      if (Send(ID_GetDefaultExposure, defaults) &&
          (m_Exposure[0] > 140 || m_Exposure[1] > 140 || m_Exposure[2] > 140)) {
        std::memcpy(m_DefaultExposure, defaults, sizeof defaults);
      }
    }
    CloseRawFiles();
    if (m_nHolderState == 2 || m_nHolderState == 3) {
      if (block.singleSample == 0 || !AutoExposure[ft]) Send(ID_MoveHolderBack, nullptr);
    }
    m_bScanning = 0;
    m_nLinesReceived = 0;
    m_bNeutralUserExposure = 0;
    ScanProgress = 0;
    TAVRO_LOG(2, "TavroScanner::Scan-End");
    return true;
  }

  // A cancel or a failed raw write set the cancel byte before the driver stopped.
  const bool stoppedHere = m_bCancel != 0;
  TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(GetLastError()));
  const uint32_t code = GetLastError();
  wxString key;
  switch (code) {
    case kErrNoHolder:
    case kErrNoHolder2: key = "ScanError_FilmBox_NoInserted"; break;
    case kErrFilmStuck:
      m_bFilmStuck = 1;
      key = "Msg_Film_Stuck";
      break;
    case kErrFilmStuck2:
    case kErrFilmStuck3: key = "Msg_Film_Stuck"; break;
    case kErrTrayCoverOpen: key = "ScanError_TrayCover_Open"; break;
    default: break;
  }
  if (!key.empty()) {
    ShowMessage(LangText(key), LangText("Base_AppName"));
  } else if (!stoppedHere && (code == 0 || code == kErrScanAborted) &&
             DiskCannotHold(WorkFolder.string(), RawImageBytes(this))) {
    // The driver spools the image blocks it reads beside the work folder: when that disk
    // filled, the driver stops the scan and reports only its own abort. The disk is then the
    // cause; any other word of the driver names a cause of its own.
    TAVRO_LOG(1, "TavroScanner::Scan : the work folder's disk cannot hold the scan");
    ScanFailedFlag = 1;
  } else if (!stoppedHere && (code == 0 || code == kErrScanAborted) && NoFileEntriesLeft(WorkFolder)) {
    // The same with room on the disk but no file entry left: the driver could not create
    // its spool file, and the disk's lack of file entries is the cause.
    TAVRO_LOG(1, "TavroScanner::Scan : the work folder's disk can hold no more files");
    NoteRunFailure(
        LangFormatTexts(OwnText("Own_WorkFolderCannotKeepImage"),
                        {wxString::FromUTF8(WorkFolder.string()), FileErrorCause(ENOSPC, WorkFolder)})
            .utf8_string());
  } else if (!stoppedHere) {
    // Every other refusal is said by the run's dialog when the run has ended. The driver's
    // abort word here is its own stop after an image read that failed (neither a cancel nor
    // the disk): the stop replaced the read's word, and the scanner that took the stop is
    // still connected, so the exchange broke off.
    NoteRunFailure(code != 0 ? ScannerErrorCause(code)
                             : OwnText("Own_ScannerDeliveredNothing").utf8_string());
  }
  CloseRawFiles();
  m_bScanning = 0;
  m_nLinesReceived = 0;
  m_bCancel = 1;
  ScanProgress = 0;
  m_bNeutralUserExposure = 0;
  // A scan that did not end leaves no raw file under the name of a finished one.
  std::error_code ec;
  for (const wxString *name : {&m_strRGBFile, &m_strIRFile})
    if (!name->empty()) std::filesystem::remove(WorkFile(*name), ec);
  return false;
}

void TavroScanner::OnImageLines(ScanLineInfo *info) {
  TavroScanner *self = t_scanning;
  if (!info) return;
  if (!self) {
    // A chunk outside a scan of this program: nothing to write it to.
    info->cancel = 1;
    return;
  }
  info->cancel = self->m_bCancel;
  if (self->m_bCancel) {
    AllowSleep(self);
    TAVRO_LOG(2, "Cancel Scan");
    return;
  }
  if (info->lines == 0) return;
  if (info->lastChunk) AllowSleep(self);

  int bytesPerPixel = 0, sampleBytes = 0;
  bool infrared = false;
  switch (info->colorMode) {
    case kColorRGB8:
      bytesPerPixel = 3;
      sampleBytes = 1;
      break;
    case kColorRGBI8:
      bytesPerPixel = 4;
      sampleBytes = 1;
      infrared = true;
      break;
    case kColorRGB16:
      bytesPerPixel = 6;
      sampleBytes = 2;
      break;
    case kColorRGBI16:
      bytesPerPixel = 8;
      sampleBytes = 2;
      infrared = true;
      break;
    default:
      // No raw layout for this mode: stop the scan instead of writing a wrong file.
      TAVRO_LOGF(1, "colorMode=%d", static_cast<int>(info->colorMode));
      self->m_bCancel = 1;
      info->cancel = 1;
      return;
  }

  int openError = 0;  // why a raw file of this chunk could not be made
  if (self->m_nLinesReceived == 0) {
    LineCallbackFirstChunk = 0;
    self->CloseRawFiles();
    std::error_code ec;
    std::filesystem::remove(WorkFile(self->m_strDebugRGBFile), ec);
    std::filesystem::remove(WorkFile(self->m_strRGBFile), ec);
    std::filesystem::remove(WorkFile(self->m_strIRFile), ec);
    self->m_fpRGB = OpenWork(WorkFile(self->m_strRGBFile), "w+b");
    if (!self->m_fpRGB) openError = errno;
    self->m_nWidth = static_cast<int32_t>(info->width);
    self->m_nHeight = static_cast<int32_t>(info->height);
    self->m_nBitsPerSample = sampleBytes * 8;
    self->m_bHasIR = infrared ? 1 : 0;
    if (infrared) {
      self->m_fpIR = OpenWork(WorkFile(self->m_strIRFile), "w+b");
      if (!self->m_fpIR && openError == 0) openError = errno;
    }
  }

  if (!self->m_strStatusText.empty()) {
    SetStatusText(self->m_strStatusText);
  } else {
    SetStatusText(LangFormat(LangText("Dialog_Scan_Msg"), {self->m_nFrameIndex + 1}));
  }

  const size_t pixels = static_cast<size_t>(info->lines) * static_cast<size_t>(self->m_nWidth);
  bool written = true;
  errno = 0;  // what a failed write reports, never a stale error
  if (!infrared) {
    const size_t bytes = pixels * bytesPerPixel;
    written = self->m_fpRGB && std::fwrite(info->data, 1, bytes, self->m_fpRGB) == bytes;
  } else {
    const size_t s = static_cast<size_t>(sampleBytes);
    const size_t rgbBytes = pixels * 3 * s, irBytes = pixels * s;
    std::vector<uint8_t> local;
    uint8_t *rgb = nullptr, *ir = nullptr;
    if (SharedImageBuffer && rgbBytes <= SharedImageBufferSize / 2) {
      rgb = SharedImageBuffer;
      ir = SharedImageBuffer + SharedImageBufferSize / 2;
    } else {
      local.resize(rgbBytes + irBytes);
      rgb = local.data();
      ir = local.data() + rgbBytes;
    }
    if (s == 2)
      SplitInfrared<uint16_t>(info->data, pixels, rgb, ir);
    else
      SplitInfrared<uint8_t>(info->data, pixels, rgb, ir);
    written = self->m_fpRGB && self->m_fpIR && std::fwrite(rgb, 1, rgbBytes, self->m_fpRGB) == rgbBytes &&
              std::fwrite(ir, 1, irBytes, self->m_fpIR) == irBytes;
  }
  if (!written) {
    // A raw file that cannot be written loses the image: end the scan as failed.
    const int error = openError != 0 ? openError : errno;
    TAVRO_LOG(1, "OnImageLines : write raw file failed");
    NoteRawWriteFailure(self, error);
    self->m_bCancel = 1;
    info->cancel = 1;
    return;
  }

  if (FilmType() == 1 && !PrescanRunning && ScanMode == 0 && !MultipleExposure[1]) {
    RawImageWidth = static_cast<int>(info->width);
    RawImageHeight = static_cast<int>(info->lines);
    RawImageBits = 16;
    RawImageInverted = 0;
  }
  self->m_bReverseScan = info->status == 1 ? 1 : 0;
  self->m_nLinesReceived += static_cast<int32_t>(info->lines);
  TAVRO_LOGF(2, "width=%d height=%d line=%d index_line=%d", static_cast<int>(info->width),
             static_cast<int>(info->height), static_cast<int>(info->lines), self->m_nLinesReceived.load());
  if (self->m_nHeight > 0) {
    ScanProgress = static_cast<int>(static_cast<double>(self->m_nLinesReceived) / self->m_nHeight * 100.0);
  }
}

void TavroScanner::ProcessBackScan() {
  int rgbBytes = 0, irBytes = 0;
  switch (m_ScanParam.colorMode) {
    case kColorRGB8:
    case kColorRGBI8:
      rgbBytes = 3;
      irBytes = 1;
      break;
    case kColorRGB16:
    case kColorRGBI16:
      rgbBytes = 6;
      irBytes = 2;
      break;
    default: TAVRO_LOGF(1, "ProcessBackScan : colorMode=%d", static_cast<int>(m_ScanParam.colorMode)); return;
  }
  const size_t lines = m_nHeight > 0 ? static_cast<size_t>(m_nHeight) : 0;
  const size_t width = m_nWidth > 0 ? static_cast<size_t>(m_nWidth) : 0;

  // Each file is reversed into a file beside it; the originals are replaced only when
  // every reversed file is complete, so the RGB and infrared files stay a matching pair.
  struct Job {
    std::filesystem::path source, reversed;
    size_t lineLength;
  };
  std::vector<Job> jobs{{WorkFile(m_strRGBFile), WorkFolder / "temp.raw", width * rgbBytes}};
  if (m_bHasIR) jobs.push_back({WorkFile(m_strIRFile), WorkFolder / "tempIR.raw", width * irBytes});

  auto discard = [&jobs]() {
    std::error_code ec;
    for (const Job &j : jobs) std::filesystem::remove(j.reversed, ec);
  };
  for (size_t k = 0; k < jobs.size(); ++k) {
    const Job &job = jobs[k];
    const bool isIR = k == 1;
    ScanFile source(isIR ? OpenWork(job.source, "rb") : OpenWithRetry(job.source, "rb"));
    if (!source) {
      discard();
      if (!isIR)
        ShowMessage(OwnText("Own_BackScanReadFailed"), "Message");
      else
        TAVRO_LOG(1, "ProcessBackScan : open IR file failed - read");
      return;
    }
    ScanFile target(OpenWithRetry(job.reversed, "w+b"));
    if (!target) {
      discard();
      ShowMessage(OwnText("Own_BackScanWriteFailed"), "Message");
      return;
    }
    const bool done = WriteReversed(source.get(), target.get(), job.lineLength, lines);
    const bool closed = std::fclose(target.release()) == 0;
    if (!done || !closed) {
      discard();
      TAVRO_LOG(1, "ProcessBackScan : reverse failed");
      return;
    }
  }
  for (const Job &job : jobs) {
    std::error_code ec;
    std::filesystem::rename(job.reversed, job.source, ec);
    if (ec) TAVRO_LOG(1, "ProcessBackScan : replace failed");
  }
  ScanProgress = 100;
}

bool TavroScanner::AutoFocus() {
  // The lock first: Close may unload the library between a check and the command.
  TavroScannerAutoLock lock(this);
  if (!CheckRequest(false)) return false;
  AutoFocusBlock focus{0.71666664f, 0.47666666f, static_cast<uint8_t>(FilmType() == 0 ? 16 : 32)};
  if (!Send(ID_AutoFocus, &focus)) {
    TAVRO_LOG(1, "m_pFunc-ID_AutoFocus");
    return false;
  }
  return true;
}

bool TavroScanner::DminAlignment() {
  // The lock first: Close may unload the library between a check and the command.
  TavroScannerAutoLock lock(this);
  if (!CheckRequest(false)) return false;
  m_bDminBusy = 1;
  uint16_t values[3] = {100, 100, 100};
  const bool ok = FilmType() == 0 ? Send(ID_AutoAlign, nullptr) : Send(ID_DminAlignment, values);
  if (!ok) {
    m_bDminBusy = 0;
    TAVRO_LOG(1, "m_pFunc-ID_DminAlignment");
    return false;
  }
  std::memcpy(m_Exposure, values, sizeof values);
  // The alignment moves a strip on to the next frame when its view shows none (a dense
  // black-and-white frame can look so): the holder's frame index is read again at once, so
  // that the prescan files its preview under the frame it shows, not under the one before.
  constexpr int kFunctionFilmIndex = 3;  // function-info byte: the holder reports its frame
  int32_t index = 0;
  if (reinterpret_cast<const uint8_t *>(&m_FunctionInfo)[kFunctionFilmIndex] && Send(ID_GetFilmIndex, &index))
    m_nFrameIndex = index;
  m_bDminBusy = 0;
  return true;
}

bool TavroScanner::DoCalibration() {
  ScanFile log(OpenWork(WorkFolder / "SaveTime.log", "a+t"));
  // The lock first: Close may unload the library between a check and the command.
  TavroScannerAutoLock lock(this);
  if (!CheckRequest(false)) return false;
  TAVRO_LOG(2, "DoCalibration Start");
  const uint32_t start = tavro::clock::TickCount();
  if (!Send(ID_DoCalibration, nullptr)) {
    TAVRO_LOG(1, "m_pFunc-ID_DoCalibration");
    return false;
  }
  const int elapsed = static_cast<int>(tavro::clock::TickCount() - start);
  if (log) std::fprintf(log.get(), "Do Calibration : %d\r\n", elapsed);
  return true;
}

bool TavroScanner::FilmPrev() {
  // The lock first: Close may unload the library between a check and the command.
  TavroScannerAutoLock lock(this);
  m_nFilmMoveError = 0;
  if (!CheckRequest(true)) return false;
  FilmMoveFrameBlock move{1, 1, 0};
  if (!Send(ID_FilmMoveFrame, &move)) {
    m_nFilmMoveError = GetLastError();
    TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(m_nFilmMoveError.load()));
    return false;
  }
  TAVRO_LOG(2, "FilmPrev-ok");
  return true;
}

bool TavroScanner::FilmNext(uint8_t flag) {
  // The lock first: Close may unload the library between a check and the command.
  TavroScannerAutoLock lock(this);
  m_nFilmMoveError = 0;
  if (!CheckRequest(true)) return false;
  FilmMoveFrameBlock move{2, 1, flag};
  if (!Send(ID_FilmMoveFrame, &move)) {
    m_nFilmMoveError = GetLastError();
    TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(m_nFilmMoveError.load()));
    return false;
  }
  TAVRO_LOG(2, "FilmNext-ok");
  return true;
}

bool TavroScanner::SetFilmIndex(int index) {
  // The lock first: Close may unload the library between a check and the command.
  TavroScannerAutoLock lock(this);
  if (!CheckRequest(true)) return false;
  if (!Send(ID_SetFilmIndex, &index)) {
    TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(GetLastError()));
    return false;
  }
  TAVRO_LOG(2, "SetFilmIndex-ok");
  return true;
}

namespace {
// Models 72, 91 and 93 count the fine-step directions the other way round.
bool SwapsStepDirection(int modelCode) {
  return modelCode == 72 || modelCode == 91 || modelCode == 93;
}
}  // namespace

bool TavroScanner::FilmStep(bool next, int steps) {
  // The lock first: Close may unload the library between a check and the command.
  TavroScannerAutoLock lock(this);
  if (!CheckRequest(true)) return false;
  const bool swapped = SwapsStepDirection(GetModelCode());
  FilmMoveStepBlock block{static_cast<uint16_t>(next != swapped ? 2 : 1), static_cast<uint16_t>(steps)};
  if (!Send(ID_FilmMoveStep, &block)) {
    TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(GetLastError()));
    return false;
  }
  TAVRO_LOG(2, next ? "FilmNextStep-ok" : "FilmPrevStep-ok");
  return true;
}

bool TavroScanner::FilmNextStep(int steps) {
  return FilmStep(true, steps);
}

bool TavroScanner::FilmPrevStep(int steps) {
  return FilmStep(false, steps);
}

bool TavroScanner::GetStatusLastFrame() {
  // The lock first: Close may unload the library between a check and the command.
  TavroScannerAutoLock lock(this);
  if (!CheckRequest(true)) return false;
  ScannerStatusBlock status{0x10, 0};
  if (!Send(ID_GetScannerStatus, &status)) {
    TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(GetLastError()));
    return false;
  }
  TAVRO_LOG(2, "GetStatusLastFrame-ok");
  return (status.status & kStatusLastFrame) != 0;
}

bool TavroScanner::HolderInPlace() {
  // The lock first: Close may unload the library between a check and the command.
  TavroScannerAutoLock lock(this);
  if (!CheckRequest(true)) return true;
  ScannerStatusBlock status{kStatusHolderInPlace, 0};
  if (!Send(ID_GetScannerStatus, &status)) {
    TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(GetLastError()));
    return true;
  }
  return (status.status & kStatusHolderInPlace) != 0;
}
