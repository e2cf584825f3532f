// The scan's preview pass: a fresh preview made inside the scan thread when the prescan's
// results cannot be reused. It runs the prescan's flow (focus, D-min, the preview scan,
// frame detection, the auto-exposure re-scans, the preview chain and the final frames) with
// the scan's differences: every report line goes to scan_info.txt with timing lines, the
// scan ends through CheckCancel after a cancel or a failure, and it leaves the frame
// records with their exposures, the tone tables and the kept negative files for the scan.
#include <wx/filefn.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "ipimageprocess.h"
#include "orientgrid.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavroimagelist.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavroprescan.h"
#include "tavroprescan_chain.h"
#include "tavrorawsize.h"
#include "tavrorawsteps.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "tavromainstate.h"

namespace {

using namespace previewrun;

void PreviewReport(const std::string &line) {
  if (ScanReportFile) std::fputs(line.c_str(), ScanReportFile);
}

// A timing line "<format>" with the milliseconds since started (and a frame index first).
void ReportTime(const char *format, long long started) {
  PreviewReport(Printf(format, static_cast<int>(NowMs() - started)));
}
void ReportFrameTime(const char *format, int frame, long long started) {
  PreviewReport(Printf(format, frame, static_cast<int>(NowMs() - started)));
}

// A stored exposure: 32 bits, sign-extended from the 16-bit list entry.
int Widen(uint16_t value) {
  return static_cast<int16_t>(value);
}

// One run of the pass; it may start over once after a reseat.
class PreviewPassRun {
 public:
  enum class Outcome { Done, Ended, Restart };

  explicit PreviewPassRun(TavroScan &scan) : m_scan(scan) {}
  Outcome Run(bool reseatTried);

 private:
  // Ends the scan through the one clean-up (the caller returns at once).
  Outcome End() {
    ScanCancel = 1;
    m_scan.CheckCancel();
    return Outcome::Ended;
  }
  void Refresh() {
    ScanProgress = 0;
    SetStatusText(m_status);
  }
  void SetGeometry() {
    g_iImageWidth = m_sc->m_nWidth;
    g_iImageHeight = m_sc->m_nHeight;
    g_iImageBits = m_sc->m_nBitsPerSample;
  }
  void SaveTriples() { std::memcpy(m_saved, m_sc->m_Exposure, sizeof m_saved); }
  void RestoreTriples() { std::memcpy(m_sc->m_Exposure, m_saved, sizeof m_saved); }
  void Resize88(const std::string &rgb, const std::string &ir, bool withIr);
  void BackScan();
  void Orient(const std::string &rgb, const std::string &ir, bool withIr);
  void WriteBackExposures(bool autoPath, bool multi);
  // The detection on the base file, with the engine's negative-crop switch on around it
  // only for model 97 with positive film (the pass never sets it for negatives).
  void DetectOnBase(const std::string &base) {
    SetStepFlag(m_model == 97 && m_ft == 0 ? 1 : 0);
    TAVRO_LOG(2, "AutoCrop Start");
    DetectFramesInRawFile(base.c_str());
    TAVRO_LOG(2, "AutoCrop End");
    SetStepFlag(0);
  }

  TavroScan &m_scan;
  TavroScanner *m_sc = nullptr;
  wxString m_status;
  int m_model = 0, m_ft = 0;
  uint16_t m_saved[9] = {};
};

void PreviewPassRun::Resize88(const std::string &rgb, const std::string &ir, bool withIr) {
  if (m_model != 88) return;
  const float f = PrescanDPI[m_ft] / 1800.0f;
  SetGeometry();
  const int w = g_iImageWidth, h = g_iImageHeight;
  if (ResizeRawFile(rgb.c_str(), Work("preview_sdkRGB_resize.raw").c_str(), f, f, 3))
    wxRenameFile(Work("preview_sdkRGB_resize.raw"), rgb, true);
  if (withIr) {
    const int rw = g_iImageWidth, rh = g_iImageHeight;
    g_iImageWidth = w, g_iImageHeight = h;
    if (ResizeRawFile(ir.c_str(), Work("preview_sdkIR_resize.raw").c_str(), f, f, 1))
      wxRenameFile(Work("preview_sdkIR_resize.raw"), ir, true);
    g_iImageWidth = rw, g_iImageHeight = rh;
  }
  m_sc->m_nWidth = g_iImageWidth;
  m_sc->m_nHeight = g_iImageHeight;
}

void PreviewPassRun::BackScan() {
  if (!m_sc->m_bReverseScan) return;
  Refresh();
  m_sc->ProcessBackScan();
}

void PreviewPassRun::Orient(const std::string &rgb, const std::string &ir, bool withIr) {
  OrientPreviewFiles(m_sc, rgb, ir, withIr);
}

PreviewPassRun::Outcome PreviewPassRun::Run(bool reseatTried) {
  m_sc = TheScanner;
  if (!m_sc) return End();
  TavroScanner *sc = m_sc;
  m_status = LangText("Base_Process") + "...";
  m_model = sc->GetModelCode();
  m_ft = (FilmTypeIndex >= 0 && FilmTypeIndex < kFilmTypes) ? FilmTypeIndex : 0;
  const int model = m_model, ft = m_ft;
  const bool plus = IsPlusModel(model);
  const int holder = sc->m_nHolderState.load();
  const bool multi = MultipleExposure[ft];
  m_scan.m_lstNormalExposure.clear();
  m_scan.m_lstHighExposure.clear();
  m_scan.m_lstLowExposure.clear();
  m_scan.m_lstExposureBlock.clear();
  m_scan.m_PassRocGemPreviews.clear();

  // Infrared by model; the auto-exposure setting does not turn it off here.
  const bool ir = PreviewInfraredOn(model, ft, holder, HolderType, false);

  // Scan parameters: only the second pass byte is set here.
  ScanBlock &block = sc->m_ScanParam;
  uint8_t *tail = sc->m_ScanParamReserve;
  tail[kScanReserveExposureSet] = 4;
  sc->m_nScanOption = 1;
  sc->m_nScanOptionNext = 0;
  if (model == 81 && ScanMode == 0) sc->m_nScanOption |= 0x100;
  PreviewBlockSetUp(block, sc, model, ft, ir, multi, 3);
  auto setArea = [&] { SetPreviewArea(block, sc); };

  uint16_t *normal = sc->m_Exposure;
  bool refused = false;
  const bool dminScan = PreviewFocusAndDmin(sc, model, ft, holder, &refused);
  if (refused) return End();
  // A cancel confirmed while the focus or the alignment ran reached no scan (the scanner's
  // cancel byte is read by a running scan only, and the next scan clears it at its start):
  // the run ends here instead of scanning a pass first.
  if (m_scan.CheckCancel()) return Outcome::Ended;
  if (dminScan) {
    block.flags = 8;
    const long long t = NowMs();
    if (!m_scan.PassScan("scan.raw", "scanIR.raw")) return End();
    if (m_scan.CheckCancel()) return Outcome::Ended;
    ReportTime("Preview Dmin Time: %d\r\n", t);
    PreviewReport(Printf("Dmin: %d %d %d\r\n", normal[0], normal[1], normal[2]));
  }
  if (PreviewFilmBaseAfterPositive(sc, ft, holder) && m_scan.CheckCancel()) return Outcome::Ended;
  setArea();

  const std::string rgbFile = Work("preview_sdkRGB.raw"), irFile = Work("preview_sdkIR.raw");
  std::string base = rgbFile;
  const bool autoPath = AutoExposure[ft] && ScanMode != 0;
  const bool reseatModel = OneOf(model, kReseatModels);
  SaveTriples();
  // After the preview scan: the debug copies, and on the reseat models the film reseated
  // when no frame was found (unless tried before) and both files turned. False when the
  // reseat asks for a restart.
  auto placeFilm = [&](const char *rotateReport) {
    if (holder == 3) {
      m_scan.SaveDebugStep("preview_sdkRGB");
      if (ir) m_scan.SaveDebugStepIR("preview_sdkIR");
    } else if (reseatModel) {
      if (!reseatTried) {
        Refresh();
        if (!ReseatFilmIfNoFrame(base.c_str())) return false;
      }
      const long long t = NowMs();
      // The infrared file turns with the colour file: the detection before the chain reads
      // it by the turned geometry.
      Orient(rgbFile, irFile, ir);
      ReportTime(rotateReport, t);
      m_scan.SaveDebugStep("preview_sdkRGB");
      if (ir) m_scan.SaveDebugStepIR("preview_sdkIR");
    }
    return true;
  };

  if (autoPath) {
    block.flags = ir ? 0 : 1;
    tail[kScanReservePreviewMarker] = 1;
    long long t = NowMs();
    if (!m_scan.PassScan("preview_sdkRGB.raw", "preview_sdkIR.raw")) {
      End();
      tail[kScanReservePreviewMarker] = 0;
      return Outcome::Ended;
    }
    tail[kScanReservePreviewMarker] = 0;
    if (m_scan.CheckCancel()) return Outcome::Ended;
    Resize88(rgbFile, irFile, ir);
    BackScan();
    ReportTime("Preview Scan Time: %d\r\n", t);
    PreviewReport(Printf("AutoExposure Width: %d\r\n", sc->m_nWidth));
    PreviewReport(Printf("AutoExposure Height: %d\r\n", sc->m_nHeight));
    PreviewReport(Printf("AutoExposure ColorBit: %d\r\n", sc->m_nBitsPerSample));
    SetGeometry();
    m_scan.SaveDebugStep("preview_sdkRGB");
    if (!placeFilm("review Rotate Time: %d\r\n")) return Outcome::Restart;

    // Frame detection on the first scan.
    t = NowMs();
    if (FramesSearchedInverted(ft)) {
      Refresh();
      RawStepInvertColor(base.c_str(), Work("preview_invertcolor.raw").c_str());
      m_scan.SaveDebugStep("preview_invertcolor");
      TAVRO_LOG(2, "AutoCrop Start");
      DetectFramesInRawFile(Work("preview_invertcolor.raw").c_str());
      TAVRO_LOG(2, "AutoCrop End");
    } else {
      DetectOnBase(base);
    }
    ReportTime("Preview Auto Crop Time: %d\r\n", t);

    // One re-scan per frame at the frame's own exposure.
    const int w0 = g_iImageWidth, h0 = g_iImageHeight, b0 = g_iImageBits;
    std::vector<std::string> files;
    const CropRecordVector first = CropRecordList;
    for (size_t i = 0; i < first.size(); ++i) {
      const int k = static_cast<int>(i);
      const CropRecord &r = first[i];
      g_iImageWidth = w0, g_iImageHeight = h0, g_iImageBits = b0;
      for (int c = 0; c < 3; ++c) CurrentExposure[c] = normal[c];
      t = NowMs();
      RawStepAutoExposure(base.c_str(), r);
      ReportFrameTime("Cal AutoExposure Crop %d Time: %d\r\n", k, t);
      if (ft == 0) {
        uint16_t mean = 0;
        RawStepMeanLevel(base.c_str(), &mean, r);
        const int level = b0 == 16 ? mean / 256 : mean;
        if (level >= 240 && normal[0] != 0)
          for (int c = 0; c < 3; ++c) CurrentExposure[c] = static_cast<int>(normal[c] * (110.0 / normal[0]));
      }
      PreviewReport(Printf("AutoExposure Crop %d: %d %d %d %d\r\n", k, r.x0, r.y0, r.x1, r.y1));
      PreviewReport(Printf("AutoExposure crop_%d: %d %d %d\r\n", k, CurrentExposure[0], CurrentExposure[1],
                           CurrentExposure[2]));
      SaveTriples();
      // The infrared switch of the pass; only frame 0's re-scan carries the channel.
      const bool irNow = ir && i == 0;
      block.flags = 0;
      if (irNow)
        block.colorMode = (multi || OneOf(model, {72, 91, 93, 94, 97, 98})) ? 12 : 8;
      else
        block.colorMode = multi ? (plus ? 3 : 7) : 3;
      if (multi) {
        block.flags += 4;
        SetPassBrackets(sc);
        ScanExposureTriple high{}, low{};
        uint16_t *h = &high.r, *l = &low.r;
        for (int c = 0; c < 3; ++c) {
          h[c] = sc->m_Exposure[3 + c];
          l[c] = sc->m_Exposure[6 + c];
        }
        m_scan.m_lstHighExposure.push_back(high);
        m_scan.m_lstLowExposure.push_back(low);
        PreviewReport(Printf("Multiple Exposure crop_%d: %d %d %d\r\n", k, CurrentExposure[0],
                             CurrentExposure[1], CurrentExposure[2]));
        PreviewReport(Printf("Multiple Exposure H crop_%d: %d %d %d\r\n", k, HighExposure[0], HighExposure[1],
                             HighExposure[2]));
        PreviewReport(Printf("Multiple Exposure L crop_%d: %d %d %d\r\n", k, LowExposure[0], LowExposure[1],
                             LowExposure[2]));
      }
      ScanExposureTriple now{};
      uint16_t *n = &now.r;
      for (int c = 0; c < 3; ++c) n[c] = sc->m_Exposure[c] = static_cast<uint16_t>(CurrentExposure[c]);
      m_scan.m_lstNormalExposure.push_back(now);

      const std::string rgbName = Printf("preview_AutoExposure_crop%d_RGB.raw", k);
      const std::string irName = Printf("preview_AutoExposure_crop%d_IR.raw", k);
      t = NowMs();
      if (!m_scan.PassScan(rgbName, irName)) {
        RestoreTriples();
        return End();
      }
      if (m_scan.CheckCancel()) {
        RestoreTriples();
        return Outcome::Ended;
      }
      Resize88(Work(rgbName), Work(irName), irNow);
      if (multi) PreviewMultiExposure = 1;
      if (!plus)
        for (int c = 0; c < 9; ++c) sc->m_ExposureSet[c] = sc->m_Exposure[c];
      // The exposure block and its flag, as the records keep them.
      ScanExposureBlock saved{};
      std::memcpy(saved.data(), sc->m_ExposureSet, sizeof sc->m_ExposureSet);
      saved[140] = sc->m_bNeutralUserExposure;
      m_scan.m_lstExposureBlock.push_back(saved);
      BackScan();
      RestoreTriples();
      ReportFrameTime("Preview Crop %d Scan Time: %d\r\n", k, t);
      SetGeometry();
      m_scan.SaveDebugStep(wxString::FromUTF8(rgbName.substr(0, rgbName.size() - 4)));
      if (irNow) m_scan.SaveDebugStepIR(wxString::FromUTF8(irName.substr(0, irName.size() - 4)));
      t = NowMs();
      if (holder != 3 && reseatModel) Orient(Work(rgbName), Work(irName), irNow);
      ReportFrameTime("Preview Crop %d Rotate AutoExposure Time: %d\r\n", k, t);
      files.push_back(Work(rgbName));
    }
    if (!files.empty()) {
      base = CombineAutoExposureFrames(files, first, sc, Work,
                                       [&](const wxString &name) { m_scan.SaveDebugStep(name); });
      if (DebugFlag) m_scan.SaveDebugStepFile(wxString::FromUTF8(base), "preview_AutoExposure_combine");
    }
  } else {
    block.flags = 0;
    if (multi) {
      block.flags = 4;
      for (int c = 0; c < 3; ++c) CurrentExposure[c] = normal[c];
      SetPassBrackets(sc);
      PreviewReport(Printf("Multiple Exposure crop_%d: %d %d %d\r\n", 0, normal[0], normal[1], normal[2]));
      PreviewReport(Printf("Multiple Exposure H crop_%d: %d %d %d\r\n", 0, HighExposure[0], HighExposure[1],
                           HighExposure[2]));
      PreviewReport(Printf("Multiple Exposure L crop_%d: %d %d %d\r\n", 0, LowExposure[0], LowExposure[1],
                           LowExposure[2]));
    }
    if (model == 81 && ScanMode == 0) {
      if (ColorDepth == 0) block.colorMode = 3;
      if (ColorDepth == 1) block.colorMode = 7;
    }
    long long t = NowMs();
    if (!m_scan.PassScan("preview_sdkRGB.raw", "preview_sdkIR.raw")) {
      RestoreTriples();
      return End();
    }
    if (m_scan.CheckCancel()) {
      RestoreTriples();
      return Outcome::Ended;
    }
    Resize88(rgbFile, irFile, ir);
    if (multi) PreviewMultiExposure = 1;
    RestoreTriples();
    BackScan();
    ReportTime("Preview Scan Time: %d\r\n", t);
    SetGeometry();
    m_scan.SaveDebugStep("preview_sdkRGB");
    if (ir) m_scan.SaveDebugStepIR("preview_sdkIR");
    if (!placeFilm("Preview Rotate Time: %d\r\n")) return Outcome::Restart;
  }

  // Frame detection before the chain.
  long long t = NowMs();
  if (ir) {
    TAVRO_LOG(2, "AutoCrop Start");
    DetectFramesOnInfrared(model, base, irFile);
    TAVRO_LOG(2, "AutoCrop End");
  } else if (FramesSearchedInverted(ft)) {
    Refresh();
    RawStepInvertColor(base.c_str(), Work("preview_invertcolor2.raw").c_str());
    m_scan.SaveDebugStep("preview_invertcolor2");
    TAVRO_LOG(2, "AutoCrop Start");
    DetectFramesInRawFile(Work("preview_invertcolor2.raw").c_str());
    TAVRO_LOG(2, "AutoCrop End");
  } else {
    DetectOnBase(base);
  }
  ReportTime("Preview Auto Crop Time: %d\r\n", t);

  // The chain with the scan's differences.
  PreviewChainInput in;
  in.workFolder = WorkFolder.string();
  in.baseFile = base;
  in.width = g_iImageWidth, in.height = g_iImageHeight, in.bits = g_iImageBits;
  in.ownerId = m_scan.FileOwner();
  in.records = CropRecordList;
  in.info = ScanReportFile;
  in.statusText = m_status;
  in.debugStep = [this](const wxString &step) { m_scan.SaveDebugStep(step); };
  in.debugStepFile = [this](const wxString &file, const wxString &step) {
    m_scan.SaveDebugStepFile(file, step);
  };
  const PreviewChainResult chain =
      PreviewChain(kScanPreviewChainVariant, PreviewChainSettings::FromProgram(), in).Run();
  if (!chain.ok) return End();
  m_scan.m_PassRocGemPreviews = chain.rocGemPreviews;
  base = chain.baseFile;
  sc->m_nWidth = chain.width;
  sc->m_nHeight = chain.height;
  g_iImageWidth = chain.width, g_iImageHeight = chain.height;

  // Final frames.
  TAVRO_LOG(2, "AutoCrop Start Final");
  t = NowMs();
  DetectFinalFrames(chain, model, ft, ir, irFile);
  TAVRO_LOG(2, "AutoCrop End Final");
  ReportTime("Preview Final AutoCrop Time: %d\r\n", t);
  t = NowMs();
  RawStepMaskOutsideFrame(base.c_str(), model);
  ReportTime("Preview ClearBound Time: %d\r\n", t);

  WriteBackExposures(autoPath, multi);
  WritePreviewReport(ScanReportFile, sc, "Free Memory : %lld\r\n");
  return Outcome::Done;
}

// The exposure fields of the final records: on the auto-exposure path each frame's own
// re-scan values (a record beyond the re-scanned frames takes the scanner's normal triple),
// else the values of the one preview scan.
void PreviewPassRun::WriteBackExposures(bool autoPath, bool multi) {
  TavroScanner *sc = m_sc;
  auto normal = m_scan.m_lstNormalExposure.begin();
  auto high = m_scan.m_lstHighExposure.begin();
  auto low = m_scan.m_lstLowExposure.begin();
  auto blocks = m_scan.m_lstExposureBlock.begin();
  auto put = [](int *to, const ScanExposureTriple &from) {
    to[0] = Widen(from.r), to[1] = Widen(from.g), to[2] = Widen(from.b);
  };
  auto scannerNormal = [&](CropRecord &r) {
    for (int c = 0; c < 3; ++c) r.exposure[c] = Widen(sc->m_Exposure[c]);
  };
  for (CropRecord &r : CropRecordList) {
    if (autoPath) {
      if (normal != m_scan.m_lstNormalExposure.end()) {
        put(r.exposure, *normal++);
        if (multi && high != m_scan.m_lstHighExposure.end() && low != m_scan.m_lstLowExposure.end() &&
            blocks != m_scan.m_lstExposureBlock.end()) {
          put(r.highExposure, *high++);
          put(r.lowExposure, *low++);
          std::memcpy(r.exposureBlock, blocks->data(), sizeof r.exposureBlock);
          r.exposureBlockFlag = (*blocks)[140];
          ++blocks;
        }
      } else {
        scannerNormal(r);
      }
    } else if (multi) {
      for (int c = 0; c < 3; ++c)
        r.exposure[c] = CurrentExposure[c], r.highExposure[c] = HighExposure[c],
        r.lowExposure[c] = LowExposure[c];
      std::memcpy(r.exposureBlock, sc->m_ExposureSet, sizeof sc->m_ExposureSet);
      r.exposureBlockFlag = sc->m_bNeutralUserExposure;
    } else {
      scannerNormal(r);
    }
    r.cropWidth = CropImageWidth;
    r.cropHeight = CropImageHeight;
  }
}

}  // namespace

bool TavroScan::PassScan(const std::string &rgbFile, const std::string &irFile) {
  return TheScanner && TheScanner->Scan(wxString::FromUTF8(rgbFile), wxString::FromUTF8(irFile), 0);
}

bool TavroScan::PreviewPass() {
  TavroAutoMutex lock(PipelineLock);
  PreviewPassRun run(*this);
  PreviewPassRun::Outcome outcome = run.Run(false);
  // After a reseat the run starts over once; the second run does not reseat again.
  if (outcome == PreviewPassRun::Outcome::Restart) outcome = run.Run(true);
  return outcome == PreviewPassRun::Outcome::Done;
}
