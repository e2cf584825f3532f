// The final scan's worker thread: the run from the settings to the saved files (the
// re-preview decision, the frame list, the scan block, each frame's passes, processing
// and outputs, the end of the run) and its cancel check.
#include "tavroscan.h"

#include <wx/filefn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <numeric>

#include "ipimageprocess.h"
#include "msgbox.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavroimagelist.h"
#include "tavroimagemodify.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavroprescan.h"
#include "tavroprescan_chain.h"
#include "tavrorawsize.h"
#include "tavrorg.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "tavrostatefile.h"
#include "tavroscan_output.h"
#include "tavroscanhost.h"
#include "tavromainstate.h"

std::atomic<uint8_t> RocGemAvailable{0};

namespace {

constexpr size_t kLutEntries = 65536;

using previewrun::NowMs;
using previewrun::OneOf;
using previewrun::Printf;

void Report(const std::string &line) {
  if (ScanReportFile) std::fputs(line.c_str(), ScanReportFile);
}

// The models whose driver leaves the resampling to the program (block byte 940 = 0).
bool ProgramResamples(int model) {
  return OneOf(model, {48, 49, 58, 61, 64, 65, 66, 67, 70, 71, 72, 77}) || (model >= 83 && model <= 100);
}

int FilmTypeNow() {
  return (FilmTypeIndex >= 0 && FilmTypeIndex < kFilmTypes) ? FilmTypeIndex : 0;
}

PreviewKey DocumentKey(const TavroImage &doc) {
  PreviewKey k;
  k.scanMode = doc.m_nScanMode;
  k.autoExposure = doc.m_bPrescanAutoExposure;
  k.multipleExposure = doc.m_bPrescanMultiExposure;
  k.autoBalance = doc.m_bPrescanAutoBalance;
  k.autoColor = doc.m_bPrescanAutoColor;
  k.gemLevel = doc.m_nPrescanGemLevel;
  k.rocLevel = doc.m_nPrescanRocLevel;
  k.filmType = doc.m_nFilmType;
  k.filmIndex = doc.m_nFilmIndex;
  k.filmIndex135 = doc.m_nFilmIndex135;
  return k;
}

// The one owner of scan_info.txt: the engine only borrows it as its log and is told first.
void CloseScanReport() {
  SetEngineLogFile(nullptr);
  if (ScanReportFile) {
    std::fclose(ScanReportFile);
    ScanReportFile = nullptr;
  }
}

}  // namespace

bool PreviewKey::operator==(const PreviewKey &o) const {
  return scanMode == o.scanMode && autoExposure == o.autoExposure && multipleExposure == o.multipleExposure &&
         autoBalance == o.autoBalance && autoColor == o.autoColor && gemLevel == o.gemLevel &&
         rocLevel == o.rocLevel && filmType == o.filmType && filmIndex == o.filmIndex &&
         filmIndex135 == o.filmIndex135;
}

wxString FormatScanBaseName(const wxString &imageName, bool trailingIndex, int digits, int startNumber,
                            int filmIndex) {
  wxString name = imageName;
  if (trailingIndex) {
    const int number = startNumber == -1 ? filmIndex + 1 : startNumber;
    name += wxString::Format(wxString::Format("%%0%dd", digits + 1), number);
  }
  return name + "_";
}

int AdvanceStartNumber(int startNumber, int digits) {
  if (startNumber < 0) return startNumber;
  static const int kLargest[] = {9, 99, 999, 9999, 99999, 999999};
  const int largest = kLargest[std::clamp(digits, 0, 5)];
  if (startNumber >= largest) startNumber = 0;
  return startNumber + 1;
}

bool NeedsNewPreview(const PreviewKey *document, const PreviewKey &now, bool invertedFileExists, int model,
                     bool testImageMode) {
  if (!document || !(*document == now)) return true;
  if (now.scanMode == 0 && now.filmType == 1 && !invertedFileExists) return true;
  return model == 94 && now.scanMode == 3 && !testImageMode;
}

bool RawSamplesAllEqual(const std::string &file, int bytesPerSample) {
  if (bytesPerSample < 1) return false;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> first(static_cast<size_t>(bytesPerSample));
  if (!in.read(first.data(), bytesPerSample)) return false;
  // Blocks of whole samples, each compared with the first sample repeated.
  const size_t block = static_cast<size_t>(bytesPerSample) * 65536;
  std::vector<char> pattern(block), data(block);
  for (size_t i = 0; i < block; ++i) pattern[i] = first[i % bytesPerSample];
  while (in) {
    in.read(data.data(), static_cast<std::streamsize>(block));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    if (std::memcmp(data.data(), pattern.data(), got) != 0) return false;
  }
  return true;
}

TavroScan::TavroScan(ScanStatus *dialog)
    : m_pDialog(dialog),
      m_pLutR(new uint16_t[kLutEntries]),
      m_pLutG(new uint16_t[kLutEntries]),
      m_pLutB(new uint16_t[kLutEntries]) {}

TavroScan::~TavroScan() {
  // The thread must have ended before its object goes; one never started is let go
  // without running by the thread base.
  if (StartFlag()) Join();
}

int TavroScan::FileOwner() const {
  if (m_pDocument && !m_bDocumentSettings) return kOtherSettingsFileOwner;
  return TheScanner ? TheScanner->m_nImageOwnerKey : 0;
}

TavroImage *TavroScan::FindDocument() {
  if (!TheScanner) return nullptr;
  return FindImageByOwner(ImageOwnerOf(TheScanner->m_nImageOwnerKey));
}

void TavroScan::Entry() {
  TavroAutoMutex lock(PipelineLock);
  for (uint16_t *lut : {m_pLutR.get(), m_pLutG.get(), m_pLutB.get()})
    std::iota(lut, lut + kLutEntries, uint16_t{0});
  const long long started = NowMs();
  const uint64_t saveFailuresBefore = StateFileLaterFailures();
  ExposurePass = 5;
  ReadLoadImageSwitch();
  LoadImageTestMode = g_ImageProcess.m_bLoadImageOn;
  LampOffDue = 0;
  LampOffSent = 0;
  ActivityMark = 1;
  ScanFailedFlag = 0;
  RunOutcome outcome = RunOnce(false, started);
  // An empty film position on models 89 and 99 starts the run over, once.
  if (outcome == RunOutcome::Restart) outcome = RunOnce(true, started);
  // A run that ended before its picture was written (a failure or a cancel in any pass,
  // chain step or writer) leaves none of its work files: the passes before the one that
  // failed, and the chain's steps, have theirs on the disk still.
  if (outcome != RunOutcome::Done) RemoveScanWorkFiles();
  // The frames kept the system awake; the run is over, whichever way it ended.
  ScanSideKeepAwake(false);
  // The settings saved before the frames are on the disk when the run ends (their flush ran
  // beside the scan). A save that failed kept the old file: it may have met a disk that the
  // run's own work files filled for a while, which the run has removed by now, so it is made
  // once more here, and only a second failure is told.
  WaitStateFilesWritten();
  if (StateFileLaterFailures() != saveFailuresBefore) SaveSettingsTold();
}

TavroScan::RunOutcome TavroScan::RunOnce(bool reseatTried, long long started) {
  TavroScanner *sc = TheScanner;
  auto fail = [this] {
    m_pDialog->failed = 1;
    ScanCancel = 1;
    CheckCancel();
    return RunOutcome::Ended;
  };
  if (!sc) return fail();
  const int model = sc->GetModelCode();
  const int ft = m_nFilmType = FilmTypeNow();
  ScanBlock &block = sc->m_ScanParam;
  uint8_t *tail = sc->m_ScanParamReserve;

  // Status text, base name and the report.
  const wxString status = LangText("Base_Process") + "...";
  ScanProgress = 0;
  SetStatusText(status);
  ScanBaseName = FormatScanBaseName(ImageName, TrailingIndex, Digits, StartNumber, sc->GetFilmIndex());
  const std::string base = ScanBaseName.utf8_string();
  CloseScanReport();
  ScanReportFile = std::fopen((WorkFolder / (base + "scan_info.txt")).c_str(), "w+b");
  SetEngineLogFile(ScanReportFile);
  SetEngineImageName((WorkFolder / base).string().c_str());
  SetInvertedDataFlag(0);

  // The run's switches.
  m_bAutoContrastEff = AutoContrast[ft] && !ROC[ft];
  m_bAutoColorEff = AutoColor[ft] && !ROC[ft];
  m_bAutoBalanceEff = AutoBalance[ft] && !ROC[ft];
  m_bHdrToneMap = !(model == 99 || ((model == 93 || model == 95) && FileType == 2));
  m_bIt8 = ft == 0 && !m_bHdrToneMap;
  SetIt8Flag(m_bIt8 ? 1 : 0);
  SetColorRestoreFlag(ColorRestore ? 1 : 0);

  // Re-preview decision.
  m_pDocument = FindDocument();
  TavroImage *doc = m_pDocument;
  SetRocGemStrengths(sc, model, ft);
  PreviewKey now;
  now.scanMode = ScanMode;
  now.autoExposure = AutoExposure[ft];
  now.multipleExposure = MultipleExposure[ft];
  now.autoBalance = m_bAutoBalanceEff;
  now.autoColor = m_bAutoColorEff;
  now.gemLevel = GemLevel;
  now.rocLevel = RocLevel;
  now.filmType = FilmTypeIndex;
  now.filmIndex = FilmIndex;
  now.filmIndex135 = FilmIndex135;
  const PreviewKey stored = doc ? DocumentKey(*doc) : PreviewKey{};
  std::error_code ec;
  const bool invertedKept = std::filesystem::exists(
      WorkFolder / Printf("%d_preview_crop%d_invertcolor.raw", sc->m_nImageOwnerKey, 0), ec);
  m_bNewPreview = NeedsNewPreview(doc ? &stored : nullptr, now, invertedKept, model, LoadImageTestMode != 0);
  m_bDocumentSettings = doc && stored == now;
  if (doc) CropRecordList = doc->m_PrescanRecords;

  int imageW = 0, imageH = 0, previewDpi = 0;
  if (m_bNewPreview) {
    const long long t = NowMs();
    if (!PreviewPass()) return RunOutcome::Ended;
    Report(Printf("Preview Total Time: %d\r\n", static_cast<int>(NowMs() - t)));
    imageW = g_iImageWidth;
    imageH = g_iImageHeight;
    previewDpi = PrescanDPI[ft];
  } else {
    imageW = doc->m_imgDisplay.IsOk() ? doc->m_imgDisplay.GetWidth() : 0;
    imageH = doc->m_imgDisplay.IsOk() ? doc->m_imgDisplay.GetHeight() : 0;
    previewDpi = doc->m_nPreviewDPI;
  }

  // The frame list.
  std::vector<TavroImageFrame> frames;
  if (doc) {
    // The crop the viewer shows, in the document's preview pixels at its resolution, which
    // the frame set-up maps to the scanner; also after a preview of other settings, whose
    // detection may find another frame (or, on film of another type, none and the whole
    // holder window).
    for (const TavroImageFrame *f : doc->m_listFrame) frames.push_back(*f);
  } else if (AutoCrop[ft]) {
    const bool holder135 = model == 97 && (sc->m_nHolderState == 0 || sc->m_nHolderState == 1);
    const float x = holder135 ? AutoCrop_135_X[ft] : AutoCrop_X[ft];
    const float y = holder135 ? AutoCrop_135_Y[ft] : AutoCrop_Y[ft];
    const float w = holder135 ? AutoCrop_135_Width[ft] : AutoCrop_Width[ft];
    const float h = holder135 ? AutoCrop_135_Height[ft] : AutoCrop_Height[ft];
    TavroImageFrame f(imageW, imageH, previewDpi);
    f.m_nLeft = static_cast<int>(imageW * x);
    f.m_nTop = static_cast<int>(imageH * y);
    f.m_nRight = static_cast<int>(imageW * (x + w));
    f.m_nBottom = static_cast<int>(imageH * (y + h));
    frames.push_back(f);
  } else {
    for (const CropRecord &r : CropRecordList) {
      TavroImageFrame f(imageW, imageH, previewDpi);
      f.m_nLeft = r.x0, f.m_nTop = r.y0, f.m_nRight = r.x1, f.m_nBottom = r.y1;
      frames.push_back(f);
    }
  }

  // The scan block, once for the run.
  block.imageQuality = static_cast<uint8_t>(ScanMode);
  tail[kScanReservePassKind] = 4;
  tail[kScanReserveExposureSet] = 4;
  block.singleSample = 0;
  block.fixedBalance = (HolderKind == 2 && HolderFilmIndex == 0) ? 1 : 0;
  const int colorDepth = doc ? doc->m_nColorDepth : ColorDepth;
  if (colorDepth == 0 || colorDepth == 1) block.colorMode = IR[ft] ? 12 : 7;
  block.flags = (MultipleExposure[ft] && PreviewMultiExposure) ? 4 : 0;
  m_nDriverResamples = ProgramResamples(model) ? 0 : 1;
  tail[kScanReserveDriverResamples] = m_nDriverResamples;

  // The frames.
  for (size_t i = 0; i < frames.size(); ++i) {
    ScanFrameJob job;
    job.index = static_cast<int>(i);
    job.count = static_cast<int>(frames.size());
    job.startedMs = NowMs();
    job.rgbFile = (WorkFolder / Printf("scan_crop%02d_sdkRGB.raw", job.index)).string();
    job.irFile = (WorkFolder / Printf("scan_crop%02d_sdkIR.raw", job.index)).string();
    job.currentFile = job.rgbFile;
    m_Frame = frames[i];
    m_bDarkFrame = false;
    if (!SetUpFrame(job)) return RunOutcome::Ended;
    FrameOutputNames(job);
    ExposurePass = 5;
    tail[kScanReserveExposureSet] = 4;
    SaveSettingsLater();
    ScanSideKeepAwake(true);
    tail[kScanReservePassKind] = 4;
    if (!ScanExposurePasses(job)) return RunOutcome::Ended;
    if (!reseatTried && NeedsFrameReseat(model)) {
      if (!ReseatFilmIfNoFrame(job.rgbFile.c_str())) {
        // The film was moved forward and back: the whole run starts again, once.
        CloseScanReport();
        CropRecordList.clear();
        m_lstNormalExposure.clear();
        m_lstHighExposure.clear();
        m_lstLowExposure.clear();
        m_lstExposureBlock.clear();
        return RunOutcome::Restart;
      }
    }
    // A picture whose samples are all equal holds nothing of the film: the scanner
    // delivered no image, and the run ends as failed instead of saving it.
    if (RawSamplesAllEqual(job.rgbFile, std::max(1, sc->m_nBitsPerSample / 8))) {
      TAVRO_LOGF(1, "Scan image is empty: %s", job.rgbFile.c_str());
      tavro::msgbox::Show(kEmptyScanMessage, "Message", tavro::msgbox::kOk);
      return fail();
    }
    if (!FrameChain(job)) return RunOutcome::Ended;
    if (!FrameOutputs(job)) return RunOutcome::Ended;
    if (CheckCancel()) return RunOutcome::Ended;
    FrameUploads(job, i + 1 == frames.size());
  }

  // End of the run.
  if (!HandOverMode) StartNumber = AdvanceStartNumber(StartNumber, Digits);
  Report(Printf("Image Size : %d  %d\n", g_iImageWidth, g_iImageHeight));
  Report(Printf("Scan Total Time: %d\r\n", static_cast<int>(NowMs() - started)));
  ScanProgress = 100;
  SetStatusText(wxString());
  CloseScanReport();
  ++ScanCount;
  ++ScanRunFrameIndex;  // the next scan of a command that scans several frames
  ActivityMark = 1;
  ProcessInfoReport();
  if (OneOf(model, {93, 94, 95, 97, 98, 99})) ScanSideSnapshot(true);
  // Done comes last: the dialog may close as soon as it sees it.
  m_pDialog->done.store(1);
  return RunOutcome::Done;
}

bool TavroScan::CheckCancel() {
  ActivityMark = 1;
  if (ScanCancel == 0) return false;
  CloseScanReport();
  // Deletes the instance if there is one, unloads the library in any case and writes
  // 100 through the ROC/GEM progress pointer.
  RGEnd();
  m_pDialog->cancelled.store(1);
  m_pDialog->done.store(1);
  // The object stays alive: its owner frees it after joining the thread.
  SetStatusText(wxString());
  return true;
}
