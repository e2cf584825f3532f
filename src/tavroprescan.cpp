// The prescan thread: one pass from the preview scan to preview_final.raw.
#include "tavroprescan.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <wx/filefn.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "ipimageprocess.h"
#include "msgbox.h"
#include "orientgrid.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavroimagelist.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavroprescan_chain.h"
#include "tavrorawsize.h"
#include "tavrorawstep.h"
#include "tavrorawsteps.h"
#include "tavrorg.h"
#include "tavroscan.h"
#include "tavroscan_chain.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "tavroscanhost.h"
#include "tavromainstate.h"

uint8_t LoadImageTestMode = 0;
uint8_t PreviewMultiExposure = 0;

namespace {

constexpr int kSoftwareVersion = 52080;

using namespace previewrun;

// The open information file of one run.
struct InfoFile {
  FILE *fp = nullptr;
  void Open() {
    Close();
    fp = std::fopen(Work("preview_info.txt").c_str(), "w+b");
    SetEngineLogFile(fp);
  }
  void Close() {
    if (!fp) return;
    std::fclose(fp);
    fp = nullptr;
    SetEngineLogFile(nullptr);
  }
  void Put(const std::string &line) {
    if (fp) std::fputs(line.c_str(), fp);
  }
  // At exit the engine, a global of another file, may have gone already: only the file
  // is closed.
  ~InfoFile() {
    if (fp) std::fclose(fp);
  }
};

InfoFile g_info;  // prescan thread only

}  // namespace

std::string CombineAutoExposureFrames(const std::vector<std::string> &files, const CropRecordVector &first,
                                      TavroScanner *sc,
                                      const std::function<std::string(const std::string &)> &work,
                                      const std::function<void(const wxString &)> &saveStep) {
  const std::string base = files[0];
  const int w = sc->m_nWidth, h = sc->m_nHeight;
  for (size_t i = 1; i < files.size(); ++i) {
    const int top = PasteBackTop(first[i - 1].y1, h);
    if (top > h - 1 || w < 3) continue;
    g_iImageWidth = w, g_iImageHeight = h;
    const std::string piece = work(Printf("preview_AutoExposure_crop%d_crop.raw", static_cast<int>(i)));
    if (CutOutRawFile(files[i].c_str(), piece.c_str(), 1, top, w - 1, h - 1)) {
      saveStep(wxString::Format("preview_AutoExposure_crop%d_crop", static_cast<int>(i)));
      g_iImageWidth = w, g_iImageHeight = h;
      PasteRawFile(base.c_str(), piece.c_str(), 1, top, w - 1, h - 1);
    }
  }
  g_iImageWidth = w, g_iImageHeight = h;
  return base;
}

void SetPreviewArea(ScanBlock &block, TavroScanner *sc) {
  block.left = 0;
  block.top = 0;
  block.right = sc->GetMaxAreaWidth();
  block.bottom = sc->GetMaxAreaHeight();
}

void PreviewBlockSetUp(ScanBlock &block, TavroScanner *sc, int model, int ft, bool ir, bool multi,
                       uint8_t plainColorMode) {
  block.singleSample = 1;
  block.fixedBalance = (HolderKind == 2 && HolderFilmIndex == 0) ? 1 : 0;
  block.imageQuality = static_cast<uint8_t>(ScanMode);
  block.dpi = PrescanDPI[ft];
  if (ir)
    block.colorMode = (multi || OneOf(model, {72, 91, 93, 94, 97, 98})) ? 12 : 8;
  else if (multi)
    block.colorMode = OneOf(model, {93, 94, 95, 97, 98, 99, 100}) ? 3 : 7;
  else
    block.colorMode = plainColorMode;

  SetRocGemStrengths(sc, model, ft);
  SetPreviewArea(block, sc);
}

void SetRocGemStrengths(TavroScanner *sc, int model, int ft) {
  if (RocGemAvailable) {
    GemLevel = GEM[ft] ? GEMLevel[ft] : 0;
    RocLevel = ROC[ft] ? ROCLevel[ft] : 0;
  } else {
    GemLevel = (model == 58 && sc->Inquiry().reserved52[54 - 52] == 8) ? 55 : 75;
    RocLevel = 0;
  }
}

namespace {

// The scanner's normal exposure still at the model's default triple: not measured on this film.
bool AtDefaultExposure(const TavroScanner *sc) {
  const uint16_t *normal = sc->m_Exposure;
  return normal[0] == ExposureDefaults[0] && normal[1] == ExposureDefaults[1] &&
         normal[2] == ExposureDefaults[2];
}

}  // namespace

bool PreviewFocusAndDmin(TavroScanner *sc, int model, int ft, int holder, bool *failed) {
  // A normal exposure still at the model's default triple (every prescan starts from it)
  // has not been measured on this film: the D-min scan takes back the film-base exposures
  // that the driver found, so a strip's later previews are exposed for its base as the
  // first one was.
  bool dminScan =
      ft != 0 && ScanMode != 0 &&
      ((OneOf(model, {46, 48, 54, 65, 70, 71, 90, 92, 94, 97, 98}) && DMin) || AtDefaultExposure(sc));
  // A command the scanner failed with its internal fault (a motor that did not respond):
  // the run ends there with that cause, instead of moving on to steps that need the same
  // motor. A word left from an earlier request is not this command's; any other refusal
  // (a record the firmware does not know) lets the run go on to its scan.
  uint32_t before = sc->GetLastError();
  const auto refused = [&](bool ok) {
    const uint32_t word = sc->GetLastError();
    const bool own = !ok && word == kErrInternalFault && word != before;
    before = word;
    if (own && failed) *failed = true;
    return own;
  };
  const uint8_t *fi = sc->m_FunctionInfo.flags;
  if (fi[2] || fi[16]) {
    if (holder == 1) {
      if (!PrescanFocusDone && refused(sc->AutoFocus())) return false;
      PrescanFocusDone = 1;
      if (PrescanDminDone == kDminNotDone) {
        if (refused(sc->DminAlignment())) return false;
        PrescanDminDone = ft;
        dminScan = false;
      }
    } else {
      if (!PrescanFocusDoneOther && refused(sc->AutoFocus())) return false;
      PrescanFocusDoneOther = 1;
    }
  }
  return dminScan;
}

bool PreviewFilmBaseAfterPositive(TavroScanner *sc, int ft, int holder) {
  const uint8_t *fi = sc->m_FunctionInfo.flags;
  if (!(fi[2] || fi[16]) || holder != 1 || ft == 0 || PrescanDminDone != 0 || !AtDefaultExposure(sc))
    return false;
  sc->DminAlignment();
  PrescanDminDone = ft;
  return true;
}

void WritePreviewReport(FILE *fp, TavroScanner *sc, const char *freeMemoryFormat) {
  if (!fp || !sc) return;
  const int ft = (FilmTypeIndex >= 0 && FilmTypeIndex < kFilmTypes) ? FilmTypeIndex : 0;
  auto put = [fp](const std::string &line) { std::fputs(line.c_str(), fp); };
  struct utsname os {};
  uname(&os);
  struct sysinfo mem {};
  sysinfo(&mem);
  const long long unit = mem.mem_unit ? mem.mem_unit : 1;
  auto kb = [&](unsigned long v) { return static_cast<long long>(v) * unit / 1024; };
  auto three = [](const char *label, auto values) {
    return Printf("%s : %d  %d  %d\r\n", label, static_cast<int>(values[0]), static_cast<int>(values[1]),
                  static_cast<int>(values[2]));
  };
  for (const CropRecord &r : CropRecordList) {
    put(Printf("Final Crop %d: %d %d %d %d\r\n", 0, r.x0, r.y0, r.x1, r.y1));
    put("\r\n");
    put(Printf("OS : %s %s\r\n", os.sysname, os.release));
    put(ft == 0 ? "Film Type : POSITIVE\r\n" : ft == 1 ? "Film Type : NEGATIVE\r\n" : "Film Type : BW\r\n");
    put(Printf("Scan Counter : %d\r\n", sc->m_nScanCounter));
    put(Printf("Model Code : %d\r\n", sc->GetModelCode()));
    put(Printf("SW version : %d\r\n", kSoftwareVersion));
    put(Printf("FW version : %s\r\n", sc->GetFirmwareVersion().utf8_str().data()));
    put(Printf(freeMemoryFormat, kb(mem.freeram) / 1024));
    put("\r\n");
    put("Scan Settings : \r\n");
    put(three("Fleck Away or ICE", IR));
    put(three("Multiple Exposure", MultipleExposure));
    put(three("Multiple Sampling", MultipleSampling));
    put(three("Auto Exposure", AutoExposure));
    put(three("Auto Balance", AutoBalance));
    put(three("Auto Color", AutoColor));
    put(three("Auto Contrast", AutoContrast));
    put(three("DNR", DNR));
    put(three("GEM", GEM));
    put(three("ROC", ROC));
    put(Printf("Image Size : %d  %d\n", g_iImageWidth, g_iImageHeight));
    put("\r\n");
    const long long total = kb(mem.totalram), free = kb(mem.freeram);
    const long percent = total > 0 ? static_cast<long>(100 - free * 100 / total) : 0;
    put(Printf("There is  %*ld percent of memory in use.\r\n", 7, percent));
    put(Printf("There are %*lld total KB of physical memory.\r\n", 7, total));
    put(Printf("There are %*lld free  KB of physical memory.\r\n", 7, free));
    put(Printf("There are %*lld total KB of paging file.\r\n", 7, kb(mem.totalswap)));
    put(Printf("There are %*lld free  KB of paging file.\r\n", 7, kb(mem.freeswap)));
    put(Printf("There are %*lld total KB of virtual memory.\r\n", 7, total + kb(mem.totalswap)));
    put(Printf("There are %*lld free  KB of virtual memory.\r\n", 7, free + kb(mem.freeswap)));
    put(Printf("There are %*lld free  KB of extended memory.\r\n", 7, 0LL));
  }
}

TavroPrescan::~TavroPrescan() {
  // The thread must have ended before its object goes; one never started is let go
  // without running by the thread base.
  if (StartFlag()) Join();
}

void TavroPrescan::FailedEnd() {
  g_info.Close();
  RGEnd();
  SetStatusText("");
  if (m_pStatus) {
    m_pStatus->failed = 1;
    m_pStatus->done = 1;
  }
}

void TavroPrescan::Entry() {
  TavroAutoMutex lock(PipelineLock);
  ReadLoadImageSwitch();
  LoadImageTestMode = g_ImageProcess.m_bLoadImageOn;
  // No exposure pass: a scan before this prescan may have left its last pass's value
  // (the infrared pass of a negative clears the scan's option flags, so the D-min scan
  // would scan as a plain preview and measure nothing).
  ExposurePass = 5;
  SetInvertedDataFlag(0);
  // The preview is activity: the lamp's idle period starts again, and an idle lamp-off
  // raised before it is taken back.
  ActivityMark = 1;
  LampOffDue = 0;
  LampOffSent = 0;
  Outcome outcome = RunOnce(false);
  if (outcome == Outcome::Restart) outcome = RunOnce(true);
  if (outcome != Outcome::Done) FailedEnd();
}

TavroPrescan::Outcome TavroPrescan::RunOnce(bool reseatTried) {
  TavroScanner *sc = TheScanner;
  if (!sc) return Outcome::Failed;
  const wxString status = LangText("Base_Process") + "...";
  auto refresh = [&] {
    ScanProgress = 0;
    SetStatusText(status);
  };
  const int model = sc->GetModelCode();
  const int ft = (FilmTypeIndex >= 0 && FilmTypeIndex < kFilmTypes) ? FilmTypeIndex : 0;
  const bool plus = IsPlusModel(model);
  const int holder = sc->m_nHolderState.load();

  const bool ir = PreviewInfraredOn(model, ft, holder, HolderType, AutoExposure[ft]);

  g_info.Open();

  // Scan parameters.
  ScanBlock &block = sc->m_ScanParam;
  // The flag bytes at 68 and 69 of the block's layout for the driver.
  const bool multi = MultipleExposure[ft];
  // The two preview bytes after the preview marker (block bytes 233 and 234), the scan-option
  // word and the byte after it, and the line callback's first-chunk flag.
  sc->m_ScanParamReserve[kScanReservePassKind] = 4;
  sc->m_ScanParamReserve[kScanReserveExposureSet] = 4;
  sc->m_nScanOption = 1;
  sc->m_nScanOptionNext = 0;
  LineCallbackFirstChunk = 1;
  PreviewBlockSetUp(block, sc, model, ft, ir, multi, ScanMode == 0 ? 7 : 3);
  auto setArea = [&] { SetPreviewArea(block, sc); };

  uint16_t *normal = sc->m_Exposure;
  bool refused = false;
  const bool dminScan = PreviewFocusAndDmin(sc, model, ft, holder, &refused);
  // A cancel confirmed while the focus or the alignment ran reached no scan (the scanner's
  // cancel byte is read by a running scan only, and the next scan clears it at its start):
  // the prescan ends here instead of scanning on and dropping its picture at the end.
  if (ScanCancel || refused) return Outcome::Failed;
  if (dminScan) {
    block.flags = 8;
    if (!LoadImageTestMode && !sc->Scan("scan.raw", "scanIR.raw", 0)) return Outcome::Failed;
    g_info.Put(Printf("Dmin: %d %d %d\r\n", normal[0], normal[1], normal[2]));
  }
  if (PreviewFilmBaseAfterPositive(sc, ft, holder) && ScanCancel) return Outcome::Failed;
  // The preview, its kept files and tone tables and its document belong to the frame the
  // holder shows now: the alignment may have moved the strip on from the one it showed at
  // the start.
  sc->m_nImageOwnerKey = sc->GetFilmIndex();
  setArea();

  auto testMessage = [&](const char *rgb, const char *irName) {
    std::string text = std::string("Test image mode: copy ") + rgb;
    if (ft == 0) text += std::string(" and ") + irName;
    text += " into the work folder.";
    tavro::msgbox::Show(text, "Message", tavro::msgbox::kOk);
    sc->m_nWidth = g_ImageProcess.m_iPreImgWidth;
    sc->m_nHeight = g_ImageProcess.m_iPreImgHeight;
    sc->m_nBitsPerSample = g_ImageProcess.m_iPreColorBit;
  };
  auto setGeometry = [&] {
    g_iImageWidth = sc->m_nWidth;
    g_iImageHeight = sc->m_nHeight;
    g_iImageBits = sc->m_nBitsPerSample;
  };
  auto resize88 = [&](const std::string &rgb, const std::string &irFile, bool withIr) {
    if (model != 88) return;
    const float f = PrescanDPI[ft] / 1800.0f;
    setGeometry();
    const int w = g_iImageWidth, h = g_iImageHeight;
    if (ResizeRawFile(rgb.c_str(), Work("preview_sdkRGB_resize.raw").c_str(), f, f, 3))
      wxRenameFile(Work("preview_sdkRGB_resize.raw"), rgb, true);
    if (withIr) {
      g_iImageWidth = w, g_iImageHeight = h;
      if (ResizeRawFile(irFile.c_str(), Work("preview_sdkIR_resize.raw").c_str(), f, f, 1))
        wxRenameFile(Work("preview_sdkIR_resize.raw"), irFile, true);
    }
    sc->m_nWidth = g_iImageWidth;
    sc->m_nHeight = g_iImageHeight;
  };
  auto backScan = [&] {
    if (sc->m_bReverseScan) {
      refresh();
      sc->ProcessBackScan();
    }
  };
  auto orient = [&](const std::string &rgb, const std::string &irFile, bool withIr) {
    OrientPreviewFiles(sc, rgb, irFile, withIr);
  };
  // Reseat: false asks for a restart.
  auto reseat = [&](const std::string &base) {
    if (!OneOf(model, kReseatModels) || holder == 3 || reseatTried) return true;
    refresh();
    return ReseatFilmIfNoFrame(base.c_str());
  };
  // Negatives are found on their inverted base; the first detection (step name
  // "preview_invertcolor") times the inversion and the search, the one before the chain
  // ("preview_invertcolor2") does not.
  auto detectNegative = [&](const std::string &base, const char *step) {
    const bool first = std::strcmp(step, "preview_invertcolor") == 0;
    const std::string inverted = Work(std::string(step) + ".raw");
    refresh();
    long long t = NowMs();
    RawStepInvertColor(base.c_str(), inverted.c_str());
    if (first) {
      g_info.Put("\r\n");
      g_info.Put(Printf("Negative Invert Color Time: %d\r\n", static_cast<int>(NowMs() - t)));
    }
    SaveDebugStep(step);
    SetStepFlag(1);  // the engine's negative-crop switch
    TAVRO_LOG(2, "AutoCrop Start");
    t = NowMs();
    DetectFramesInRawFile(inverted.c_str());
    if (first) g_info.Put(Printf("Negative Auto Crop Analysis Time: %d\r\n", static_cast<int>(NowMs() - t)));
    TAVRO_LOG(2, "AutoCrop End");
    SetStepFlag(0);
  };
  // The detection on the base file: the negative-crop switch is on around it only for
  // model 97 with positive film.
  auto detectBase = [&](const std::string &base) {
    SetStepFlag(model == 97 && ft == 0 ? 1 : 0);
    TAVRO_LOG(2, "AutoCrop Start");
    DetectFramesInRawFile(base.c_str());
    TAVRO_LOG(2, "AutoCrop End");
    SetStepFlag(0);
  };

  const std::string rgbFile = Work("preview_sdkRGB.raw"), irFile = Work("preview_sdkIR.raw");
  std::string base = rgbFile;
  // After the preview scan, on either path: the debug copies again on holder state 3; on the
  // reseat models the film reseated when no frame was found (unless tried before), both
  // files turned and their debug copies. False when the reseat asks for a restart.
  auto placeFilm = [&] {
    if (holder == 3) {
      SaveDebugStep("preview_sdkRGB");
      if (ir) SaveDebugStepIR("preview_sdkIR");
    } else if (OneOf(model, kReseatModels)) {
      if (!reseat(base)) return false;
      // The infrared file turns with the colour file: the detection before the chain reads
      // it by the turned geometry.
      orient(rgbFile, irFile, ir);
      SaveDebugStep("preview_sdkRGB");
      if (ir) SaveDebugStepIR("preview_sdkIR");
    }
    return true;
  };
  const bool autoPath = AutoExposure[ft] && ScanMode != 0;
  const CropRecordVector noRecords;
  struct Pass {
    uint16_t normal[3], high[3], low[3];
    int32_t block[9];
  };
  std::vector<Pass> passes;
  const uint16_t saved[9] = {normal[0], normal[1], normal[2], normal[3], normal[4],
                             normal[5], normal[6], normal[7], normal[8]};
  auto restore = [&] { std::memcpy(sc->m_Exposure, saved, sizeof saved); };

  if (autoPath) {
    block.flags = ir ? 0 : 1;
    uint8_t &marker = sc->m_ScanParamReserve[kScanReservePreviewMarker];
    marker = 1;
    if (LoadImageTestMode) {
      testMessage("preview_sdkRGB.raw", "preview_sdkIR.raw");
    } else if (!sc->Scan("preview_sdkRGB.raw", "preview_sdkIR.raw", 0)) {
      marker = 0;
      return Outcome::Failed;
    }
    marker = 0;
    resize88(rgbFile, irFile, ir);
    backScan();
    g_info.Put(Printf("AutoExposure Width: %d\r\n", sc->m_nWidth));
    g_info.Put(Printf("AutoExposure Height: %d\r\n", sc->m_nHeight));
    g_info.Put(Printf("AutoExposure ColorBit: %d\r\n", sc->m_nBitsPerSample));
    setGeometry();
    SaveDebugStep("preview_sdkRGB");
    if (!placeFilm()) return Outcome::Restart;
    if (FramesSearchedInverted(ft)) {
      detectNegative(base, "preview_invertcolor");
    } else {
      detectBase(base);
    }
    const int w0 = g_iImageWidth, h0 = g_iImageHeight, b0 = g_iImageBits;
    std::vector<std::string> files;
    const CropRecordVector first = CropRecordList;
    for (size_t i = 0; i < first.size(); ++i) {
      g_iImageWidth = w0, g_iImageHeight = h0, g_iImageBits = b0;
      for (int c = 0; c < 3; ++c) CurrentExposure[c] = normal[c];
      long long t = NowMs();
      RawStepAutoExposure(base.c_str(), first[i]);
      g_info.Put("\r\n");
      g_info.Put(Printf("AutoExposure Analysis Time: %d\r\n", static_cast<int>(NowMs() - t)));
      g_info.Put("\r\n");
      if (ft == 0) {
        uint16_t mean = 0;
        RawStepMeanLevel(base.c_str(), &mean, first[i]);
        int level = b0 == 16 ? mean / 256 : mean;
        if (level >= 240 && normal[0] != 0)
          for (int c = 0; c < 3; ++c) CurrentExposure[c] = static_cast<int>(normal[c] * (110.0 / normal[0]));
      }
      const CropRecord &r = first[i];
      g_info.Put(
          Printf("AutoExposure Crop %d: %d %d %d %d\r\n", static_cast<int>(i), r.x0, r.y0, r.x1, r.y1));
      g_info.Put(Printf("AutoExposure crop_%d: %d %d %d\r\n", static_cast<int>(i), CurrentExposure[0],
                        CurrentExposure[1], CurrentExposure[2]));
      bool irNow = ir;
      if (OneOf(model, kReseatModels)) {
        if (ft != 2) irNow = true;
        if (model == 95 || model == 99) irNow = irNow && ft == 0;
      }
      irNow = irNow && i == 0;
      block.flags = 0;
      if (irNow)
        block.colorMode = (multi || OneOf(model, {72, 91, 93, 94, 97, 98})) ? 12 : 8;
      else
        block.colorMode = multi ? (plus ? 3 : 7) : 3;
      Pass pass{};
      if (plus || multi) {
        block.flags += 4;
        SetPassBrackets(sc);
        for (int c = 0; c < 3; ++c) {
          pass.high[c] = sc->m_Exposure[3 + c];
          pass.low[c] = sc->m_Exposure[6 + c];
        }
        const int k = static_cast<int>(i);
        g_info.Put(Printf("Multiple Exposure crop_%d: %d %d %d\r\n", k, CurrentExposure[0],
                          CurrentExposure[1], CurrentExposure[2]));
        g_info.Put(Printf("Multiple Exposure H crop_%d: %d %d %d\r\n", k, HighExposure[0], HighExposure[1],
                          HighExposure[2]));
        g_info.Put(Printf("Multiple Exposure L crop_%d: %d %d %d\r\n", k, LowExposure[0], LowExposure[1],
                          LowExposure[2]));
      }
      for (int c = 0; c < 3; ++c)
        pass.normal[c] = sc->m_Exposure[c] = static_cast<uint16_t>(CurrentExposure[c]);
      const std::string rgbName = Printf("preview_AutoExposure_crop%d_RGB.raw", static_cast<int>(i));
      const std::string irName = Printf("preview_AutoExposure_crop%d_IR.raw", static_cast<int>(i));
      if (LoadImageTestMode) {
        testMessage(rgbName.c_str(), irName.c_str());
      } else if (!sc->Scan(rgbName, irName, 0)) {
        restore();
        return Outcome::Failed;
      }
      resize88(Work(rgbName), Work(irName), irNow);
      if (multi) PreviewMultiExposure = 1;
      if (!plus)
        for (int c = 0; c < 9; ++c) sc->m_ExposureSet[c] = sc->m_Exposure[c];
      std::memcpy(pass.block, sc->m_ExposureSet, sizeof pass.block);
      passes.push_back(pass);
      backScan();
      restore();
      setGeometry();
      SaveDebugStep(wxString::FromUTF8(rgbName.substr(0, rgbName.size() - 4)));
      if (irNow) SaveDebugStepIR(wxString::FromUTF8(irName.substr(0, irName.size() - 4)));
      if (holder != 3 && OneOf(model, kReseatModels)) orient(Work(rgbName), Work(irName), irNow);
      files.push_back(Work(rgbName));
    }
    if (!files.empty()) {
      base = CombineAutoExposureFrames(files, first, sc, Work,
                                       [&](const wxString &name) { SaveDebugStep(name); });
      SaveDebugStepFile(wxString::FromUTF8(base), "preview_AutoExposure_combine");
    }
  } else {
    block.flags = 0;
    if (multi) {
      block.flags = 4;
      for (int c = 0; c < 3; ++c) CurrentExposure[c] = normal[c];
      SetPassBrackets(sc);
      g_info.Put(Printf("Multiple Exposure: %d %d %d\r\n", normal[0], normal[1], normal[2]));
      g_info.Put(
          Printf("Multiple Exposure H: %d %d %d\r\n", HighExposure[0], HighExposure[1], HighExposure[2]));
      g_info.Put(Printf("Multiple Exposure L: %d %d %d\r\n", LowExposure[0], LowExposure[1], LowExposure[2]));
    }
    if (LoadImageTestMode)
      testMessage("preview_sdkRGB.raw", "preview_sdkIR.raw");
    else if (!sc->Scan("preview_sdkRGB.raw", "preview_sdkIR.raw", 0)) {
      restore();
      return Outcome::Failed;
    }
    resize88(rgbFile, irFile, ir);
    if (multi) PreviewMultiExposure = 1;
    restore();
    backScan();
    g_info.Put(Printf("SDK Size: %d %d\r\n", sc->m_nWidth, sc->m_nHeight));
    setGeometry();
    SaveDebugStep("preview_sdkRGB");
    if (ir) SaveDebugStepIR("preview_sdkIR");
    if (!placeFilm()) return Outcome::Restart;
  }

  // Frame detection before the chain.
  if (ir) {
    TAVRO_LOG(2, "AutoCrop Start");
    const long long t = NowMs();
    DetectFramesOnInfrared(model, base, irFile);
    TAVRO_LOG(2, "AutoCrop End");
    g_info.Put("\r\n");
    g_info.Put(Printf("AutoCrop Analysis Time: %d\r\n", static_cast<int>(NowMs() - t)));
    g_info.Put("\r\n");
  } else if (FramesSearchedInverted(ft)) {
    detectNegative(base, "preview_invertcolor2");
  } else {
    detectBase(base);
  }

  // The chain.
  PreviewChainInput in;
  in.workFolder = WorkFolder.string();
  in.baseFile = base;
  in.width = g_iImageWidth, in.height = g_iImageHeight, in.bits = g_iImageBits;
  in.ownerId = sc->m_nImageOwnerKey;
  in.records = CropRecordList;
  PrescanChainScan = PrescanScanFile{base, in.width, in.height, in.bits};
  PrescanRocGemPreviews.clear();
  in.info = g_info.fp;
  in.statusText = status;
  in.debugStep = [this](const wxString &step) { SaveDebugStep(step); };
  in.debugStepFile = [this](const wxString &file, const wxString &step) { SaveDebugStepFile(file, step); };
  const PreviewChainResult chain =
      PreviewChain(kPrescanChainVariant, PreviewChainSettings::FromProgram(), in).Run();
  if (!chain.ok) return Outcome::Failed;
  PrescanRocGemPreviews = chain.rocGemPreviews;
  base = chain.baseFile;
  sc->m_nWidth = chain.width;
  sc->m_nHeight = chain.height;
  g_iImageWidth = chain.width, g_iImageHeight = chain.height;

  // Final frames.
  const size_t firstCount = CropRecordList.size();
  (void)firstCount;
  TAVRO_LOG(2, "AutoCrop Start Final");
  DetectFinalFrames(chain, model, ft, ir, irFile);
  TAVRO_LOG(2, "AutoCrop End Final");
  // A write after the chain that fails ends the prescan as the chain's do: the preview
  // would be a file cut short, or none.
  const uint64_t previewBytes = static_cast<uint64_t>(chain.width) * static_cast<uint64_t>(chain.height) * 3 *
                                static_cast<uint64_t>(std::max(g_iImageBits / 8, 1));
  const auto failedWrite = [&](const std::string &path, uint64_t before) {
    if (ScanWriteFailures() == before) return false;
    TAVRO_LOGF(1, "Prescan: %s", TellFailedWrite(path, WorkFolder.string(), previewBytes).c_str());
    return true;
  };
  uint64_t failures = ScanWriteFailures();
  RawStepMaskOutsideFrame(base.c_str(), model);
  if (failedWrite(base, failures)) return Outcome::Failed;

  // Exposure fields of the records.
  for (size_t j = 0; j < CropRecordList.size(); ++j) {
    CropRecord &r = CropRecordList[j];
    auto takeBlock = [&](const int32_t *set) {
      std::memcpy(r.exposureBlock, set, sizeof(int32_t) * 9);
      r.exposureBlockFlag = sc->m_bNeutralUserExposure;
    };
    if (autoPath && j < passes.size()) {
      for (int c = 0; c < 3; ++c) r.exposure[c] = passes[j].normal[c];
      if (multi || plus) {
        for (int c = 0; c < 3; ++c)
          r.highExposure[c] = passes[j].high[c], r.lowExposure[c] = passes[j].low[c];
        takeBlock(passes[j].block);
      }
    } else if (!autoPath && multi) {
      for (int c = 0; c < 3; ++c)
        r.exposure[c] = CurrentExposure[c], r.highExposure[c] = HighExposure[c],
        r.lowExposure[c] = LowExposure[c];
      takeBlock(sc->m_ExposureSet);
    } else {
      // Also the records beyond the re-scan lists: the scanner's normal triple.
      for (int c = 0; c < 3; ++c) r.exposure[c] = normal[c];
      if (plus) {
        for (int c = 0; c < 3; ++c) r.highExposure[c] = HighExposure[c], r.lowExposure[c] = LowExposure[c];
        takeBlock(sc->m_ExposureSet);
      }
    }
    r.cropWidth = CropImageWidth;
    r.cropHeight = CropImageHeight;
  }

  // The report blocks.
  WritePreviewReport(g_info.fp, sc, "Free Memory : %lld M\r\n");
  g_info.Close();
  failures = ScanWriteFailures();
  if (!CopyRawFile(base, Work("preview_final.raw")) && failedWrite(Work("preview_final.raw"), failures))
    return Outcome::Failed;
  // A ROC negative's combined preview is frame 0's kept inverted file, which the scan
  // reads: that one stays.
  if (base != Work(Printf("%d_preview_crop0_invertcolor.raw", sc->m_nImageOwnerKey))) wxRemoveFile(base);
  SetStatusText("");

  if (FILE *fp = std::fopen(Work("ScanProcessInfo.txt").c_str(), "w+b")) {
    auto put = [&](const std::string &line) { std::fputs(line.c_str(), fp); };
    auto three3 = [](const char *label, auto values) {
      return Printf("%s : %d  %d  %d\n", label, static_cast<int>(values[0]), static_cast<int>(values[1]),
                    static_cast<int>(values[2]));
    };
    put(Printf("------------------------- Preview Settings (%d) -------------------------\n",
               kSoftwareVersion));
    put(Printf("Film Type : %d (0:CP . 1:CN , 2:BW)\n", FilmTypeIndex));
    put(Printf("Scan Mode : %d (0:fast . 1:normal , 2:fine , 3:quality)\n", ScanMode));
    put(Printf("Preview dpi : %d\n", PrescanDPI[ft]));
    put(three3("Fleck Away or ICE", IR));
    put(three3("Multiple Exposure", MultipleExposure));
    put(three3("Auto Exposure", AutoExposure));
    put(three3("Auto Color", AutoColor));
    put(three3("Auto Contrast", AutoContrast));
    put(three3("DNR", DNR));
    put(three3("DNR Intensity", DNRIntensity));
    put(three3("Manual crop area setting", AutoCrop));
    put(Printf("User Set Exposure : %d  %d  %d\n", ExposureR, ExposureG, ExposureB));
    put(ColorRestore ? "Fading Film : 1\n" : "Fading Film : 0\n");
    put("\n");
    put(Printf("Image Size : %d  %d\n", g_iImageWidth, g_iImageHeight));
    std::fclose(fp);
  }
  if (OneOf(model, {93, 94, 95, 97, 98, 99})) ScanSideSnapshot(false);
  // The flag last: the starter may read and delete what the thread left from here on.
  if (m_pStatus) m_pStatus->done = 1;
  return Outcome::Done;
}
