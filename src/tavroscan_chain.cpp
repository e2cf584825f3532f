// The scan processing chain (see tavroscan_chain.h).
#include "tavroscan_chain.h"

#include <wx/dir.h>
#include <wx/filefn.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <filesystem>
#include <list>
#include <numeric>
#include <optional>
#include <vector>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "msgbox.h"
#include "orientgrid.h"
#include "tavrofileerror.h"
#include "tavrofilmterm.h"
#include "tavrofilmtermprofile.h"
#include "tavroglobals.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavroimagemodify.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavroprescan_chain.h"
#include "tavrorawsize.h"
#include "tavrorawsteps.h"
#include "tavrorg.h"
#include "tavroscan.h"
#include "tavroscan_output.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

using previewrun::NowMs;
using previewrun::OneOf;
using previewrun::Printf;

bool IsScanSuperGroup(int m) {
  return (m >= 90 && m <= 95) || (m >= 97 && m <= 99);
}

bool IsColorRestoreGroup(int m) {
  return (m >= 93 && m <= 95) || (m >= 97 && m <= 99);
}

bool IsScanRotateModel(int m) {
  return OneOf(m, previewrun::kReseatModels);
}

int ScanBaseDpi(int m) {
  static const struct {
    int dpi;
    std::initializer_list<int> models;
  } kBase[] = {
      {3600, {48, 65, 87, 92, 96, 98}},
      {3200, {61, 64, 66, 67, 86, 97}},
      {1800, {88}},
      {5000, {58, 70, 71, 72, 77, 83, 84, 85, 89, 90, 91, 93, 94, 95, 99, 100}},
  };
  for (const auto &row : kBase)
    if (OneOf(m, row.models)) return row.dpi;
  return 0;
}

ScanResample ScanResampleFor(int m, int s, bool driverResamples, int firstDpi, int lastDpi) {
  ScanResample r;
  if (m == 49) {
    const int g = (firstDpi > 0 && lastDpi >= firstDpi) ? std::clamp(s, firstDpi, lastDpi) : s;
    if (g > 3600) {
      r.run = true;
      r.widthFactor = r.heightFactor = static_cast<float>(g) / 3600.0f;
    }
    return r;
  }
  const int b = ScanBaseDpi(m);
  if (driverResamples || b <= 0 || b >= s) return r;
  r.run = true;
  const float f = static_cast<float>(s) / static_cast<float>(b);
  if (m == 58) {
    r.heightFactor = f;
  } else if (OneOf(m, {77, 83, 84, 85, 89, 91}) || IsPlusModel(m)) {
    r.widthFactor = r.heightFactor = f;
  } else {
    r.widthFactor = f;
  }
  if (OneOf(m, {90, 91}) || IsPlusModel(m)) r.widthFactor = std::min(r.widthFactor, 2.0f);
  return r;
}

ScanChainSettings ScanChainSettings::FromProgram(bool driverResamples) {
  ScanChainSettings s;
  const int ft = (FilmTypeIndex >= 0 && FilmTypeIndex < kFilmTypes) ? FilmTypeIndex : 0;
  s.modelCode = TheScanner ? TheScanner->GetModelCode() : ModelCode;
  s.filmType = FilmTypeIndex;
  s.scanMode = ScanMode;
  s.fileType = FileType;
  s.holderState = TheScanner ? TheScanner->m_nHolderState.load() : 0;
  s.dpiSetting = DPI;
  s.colorRestore = ColorRestore;
  s.roc = ROC[ft];
  s.autoBalance = !s.roc && AutoBalance[ft];
  s.autoColor = !s.roc && AutoColor[ft];
  s.autoContrast = !s.roc && AutoContrast[ft];
  // The HDR tone-map switch is off for model 99 and for 93 and 95 writing DNG; IT8 is on
  // for positive film when it is off.
  const bool hdrToneMap =
      !(s.modelCode == 99 || ((s.modelCode == 93 || s.modelCode == 95) && s.fileType == 2));
  s.it8 = s.filmType == 0 && !hdrToneMap;
  s.ir = IR[ft];
  s.dnr = DNR[ft];
  s.dnrIntensity = DNRIntensity[ft];
  // The strengths a person chose: a model without Digital ROC/GEM previews with a GEM
  // strength of its own, which its scans do not take.
  s.rocLevel = RocGemAvailable ? RocLevel : 0;
  s.gemLevel = RocGemAvailable ? GemLevel : 0;
  s.driverResamples = driverResamples;
  if (TheScanner) {
    const int n = std::clamp(TheScanner->m_nResolutionCount.load(), 0, 20);
    // A copy of the packed block, read field by field: its 16-bit entries may sit at odd
    // addresses.
    const InquiryBlock inquiry = TheScanner->Inquiry();
    if (n > 0) {
      s.firstDpi = inquiry.resolutions[0];
      s.fourthDpi = inquiry.resolutions[std::min(3, n - 1)];
      s.lastDpi = inquiry.resolutions[n - 1];
    }
  }
  return s;
}

ScanChainHost ScanChainHost::For(TavroScan &scan, const wxString &statusText) {
  ScanChainHost h;
  h.workFolder = WorkFolder.string();
  while (h.workFolder.size() > 1 && h.workFolder.back() == '/') h.workFolder.pop_back();
  h.info = ScanReportFile;
  h.statusText = statusText;
  h.checkCancel = [&scan] { return scan.CheckCancel(); };
  h.debugStep = [&scan](const wxString &name) { scan.SaveDebugStep(name); };
  h.debugStepIR = [&scan](const wxString &name) { scan.SaveDebugStepIR(name); };
  h.debugStepFile = [&scan](const wxString &source, const wxString &name) {
    scan.SaveDebugStepFile(source, name);
  };
  h.debugStepHeadered = [&scan](const wxString &source, const wxString &name) {
    scan.SaveDebugStepHeadered(source, name);
  };
  h.debugStepHeaderedGrey = [&scan](const wxString &source, const wxString &name) {
    scan.SaveDebugStepHeaderedGrey(source, name);
  };
  h.lutR = scan.m_pLutR.get();
  h.lutG = scan.m_pLutG.get();
  h.lutB = scan.m_pLutB.get();
  h.diskSpace = CheckDiskSpace;
  return h;
}

ScanChainOps ScanChainOps::Real() {
  ScanChainOps o;
  o.uniformColor = RawStepUniformColor;
  o.invert = RawStepInvertColor;
  o.it8Hsb = RawStepIT8HSB;
  o.saturation = RawStepSaturation;
  o.readBalance = RawStepReadBalanceParameters;
  o.medianFilter = RawStepMedianFilter;
  o.colorRestore = RawStepColorRestore;
  o.irAutoCrop = RawStepIRAutoCrop;
  o.isdr = RawStepISDR;
  o.autoContrast = RawStepAutoContrast;
  o.resize = ResizeRawFile;
  o.rotateLeft = [](int *w, int *h, const char *path) { return OrientGrid::RawRotateLeft(w, h, path); };
  o.loadTable = LoadGammaTable;
  o.composeTables = ComposeToneTables;
  o.composeProfile = ComposeFilmTermProfile;
  o.composeSelectedTerm = ComposeSelectedFilmTerm;
  o.applyTables = ApplyTablesToRawFile;
  o.yellowingSwitch = [] { return g_ImageProcess.m_bYellowedFilm != 0; };
  o.rocGem = [](const char *in, const char *out, int dpi, bool negative, const char *measured, int mw, int mh,
                int mdpi) {
    RocGemSource.Set(g_iImageWidth, g_iImageHeight, 3, g_iImageBits, in);
    RocGemSource.resolution = dpi;
    RocGemDestination.Set(g_iImageWidth, g_iImageHeight, 3, g_iImageBits, out);
    if (!measured) return RGRun(negative);
    TavroRGImage preview;
    preview.Set(mw, mh, 3, 16, measured);
    preview.resolution = mdpi;
    return RGRun(negative, &preview);
  };
  return o;
}

uint64_t ScanWriteFailures() {
  return RawOutputFailures.load() + IPWriteFailures();
}

std::string WritingFailed(const std::string &path) {
  return WritingFailedText(std::filesystem::u8path(path), IPLastWriteError()).utf8_string();
}

std::string TellFailedWrite(const std::string &path, const std::string &folder, uint64_t bytes) {
  const std::string told = WritingFailed(path);
  if (WriteFailureIsFullDisk(folder, bytes))
    ScanFailedFlag = 1;
  else
    NoteRunFailure(told);
  return told;
}

bool WriteFailureIsFullDisk(const std::string &folder, uint64_t bytes) {
  // The latest failure of either kind: an earlier refusal for room of the other kind is over.
  return (IPLastWriteError() == ENOSPC && !NoFileEntriesLeft(folder)) || DiskCannotHold(folder, bytes);
}

namespace {

// Ends the chain early: the frame has been given up (Cancelled, or Failed with a reason).
struct ChainEnded {};

class Chain {
 public:
  Chain(const ScanChainSettings &s, const ScanChainFrame &f, const ScanChainHost &h, const ScanChainOps &o)
      : s(s), fr(f), h(h), ops(o), k(f.index) {}

  ScanChainResult Run();

 private:
  const ScanChainSettings &s;
  const ScanChainFrame &fr;
  const ScanChainHost &h;
  const ScanChainOps &ops;
  const int k;
  ScanChainResult r;
  std::string current;
  long long started = 0;
  uint64_t failuresBefore = 0;
  // The scan's tables hold the identity: a table pass would only copy the file.
  bool identity = false;
  // A step's output still being written when the step returned (the dust removal's), for a
  // table pass to read as it arrives; finished before any other step starts. None while
  // debug images are written: they read the step files at once.
  std::optional<RawHandOver> handOver;

  bool Super() const { return IsScanSuperGroup(s.modelCode); }
  bool Positive() const { return s.filmType == 0; }
  bool Balanced() const { return s.autoBalance || s.autoColor; }

  std::string Work(const std::string &name) const { return h.workFolder + "/" + name; }
  std::string Name(const char *format) const { return Printf(format, k); }
  std::string Owned(const char *format, int index) const { return Printf(format, fr.ownerId, index); }

  void Ran(const char *step) { r.stepsRun.emplace_back(step); }
  void Status() {
    ScanProgress = 0;
    SetStatusText(h.statusText);
  }
  void Info(const std::string &line) {
    if (h.info) std::fputs(line.c_str(), h.info);
  }
  void Timing(const char *format) { Info(Printf(format, k, static_cast<int>(NowMs() - started))); }
  // A step starts: the output left being written is finished, then the step's clock and
  // the write-failure mark it is judged by.
  void Begin() {
    Settle();
    BeginFollowing();
  }
  // A step that may read an output still being written starts.
  void BeginFollowing() {
    started = NowMs();
    failuresBefore = ScanWriteFailures();
  }
  // The output left being written is finished: written whole and committed, or the run
  // ends as failed.
  void Settle() {
    std::string path;
    if (handOver && !handOver->Finish(&path)) Fail(WritingFailed(path), Told::WriteFailed);
  }
  // After a step: a failed write ends the run; otherwise the step's own result.
  bool Done(bool ok, const std::string &what) {
    if (ScanWriteFailures() != failuresBefore) Fail(WritingFailed(what), Told::WriteFailed);
    if (!ok) TAVRO_LOGF(1, "Scan chain: %s failed; the frame goes on with its input", what.c_str());
    return ok;
  }
  void Cancel() {
    if (h.checkCancel && h.checkCancel()) {
      r.end = ScanChainEnd::Cancelled;
      throw ChainEnded{};
    }
  }
  // Ends the run as failed: the reason logged, ScanCancel and ScanFailedFlag set, the
  // scan's clean-up through the cancel check.
  // How a failure is told: a full disk by the disk-full flag, a failed write by the disk
  // check, a step that showed its own message by nothing more, else by its reason.
  enum class Told { DiskFull, WriteFailed, Shown, Reason };
  [[noreturn]] void Fail(const std::string &reason, Told told = Told::Reason) {
    r.end = ScanChainEnd::Failed;
    r.failure = reason;
    TAVRO_LOGF(1, "Scan chain, frame %d: %s", k, reason.c_str());
    Info(Printf("Scan Crop %d Failed: %s\r\n", k, reason.c_str()));
    const uint64_t frameBytes = static_cast<uint64_t>(std::max(g_iImageWidth, 0)) *
                                static_cast<uint64_t>(std::max(g_iImageHeight, 0)) * 6;
    // A disk with space but no file entry left is no full disk: the write's text names that
    // cause.
    if (told == Told::WriteFailed && WriteFailureIsFullDisk(h.workFolder, frameBytes)) told = Told::DiskFull;
    if (told == Told::DiskFull)
      ScanFailedFlag = 1;
    else if (told == Told::Reason || told == Told::WriteFailed)
      NoteRunFailure(reason);
    ScanCancel = 1;
    if (h.checkCancel) h.checkCancel();
    throw ChainEnded{};
  }
  // The output becomes the current file; its debug image when named.
  void Take(const std::string &out, const char *debugFormat = nullptr, bool grey = false) {
    current = out;
    if (!debugFormat) return;
    const wxString name = wxString::FromUTF8(Name(debugFormat));
    const auto &writer = grey ? h.debugStepIR : h.debugStep;
    if (writer) writer(name);
  }
  // A file step: out becomes current when it ran.
  void FileStep(bool ok, const std::string &out, const char *debugFormat = nullptr) {
    if (Done(ok, out)) Take(out, debugFormat);
  }
  void SetSize(int w, int hgt) {
    g_iImageWidth = w;
    g_iImageHeight = hgt;
    if (TheScanner) {
      TheScanner->m_nWidth = w;
      TheScanner->m_nHeight = hgt;
    }
  }

  // ---- Tone tables ----
  void Identity() {
    for (uint16_t *lut : {h.lutR, h.lutG, h.lutB})
      if (lut) std::iota(lut, lut + kToneTableEntries, uint16_t{0});
    identity = true;
  }
  void Compose() {
    ops.composeTables(h.lutR, h.lutG, h.lutB);
    identity = false;
  }
  bool Profile(int mode) {
    const bool composed = ops.composeProfile(h.lutR, h.lutG, h.lutB, mode);
    if (composed) identity = false;
    return composed;
  }
  // Loads a ".tab" file of the preview and composes it onto the scan's tables.
  bool Load(const std::string &path) {
    if (!ops.loadTable(path.c_str())) {
      TAVRO_LOGF(1, "Scan chain: tone table %s could not be read", path.c_str());
      return false;
    }
    Compose();
    return true;
  }
  // The balance table of the frame's record, or record 0's when it has none.
  bool LoadBalance() {
    std::error_code ec;
    std::string path = Work(Owned("autobalance_%d_%d.tab", fr.recordIndex));
    if (!std::filesystem::exists(path, ec)) path = Work(Owned("autobalance_%d_%d.tab", 0));
    return Load(path);
  }
  bool LoadRecordTable(const char *kind) { return Load(Work(Owned(kind, fr.recordIndex))); }
  // The table pass of the current file into out.
  bool Apply(const char *outFormat, const char *debugFormat = nullptr) {
    if (identity) {
      TAVRO_LOGF(2, "Scan chain: %s skipped, the tables are the identity", Name(outFormat).c_str());
      return true;
    }
    BeginFollowing();
    const std::string out = Work(Name(outFormat));
    const bool ok = ops.applyTables(h.lutR, h.lutG, h.lutB, current.c_str(), out.c_str());
    // A failure to write the input the pass followed is told as that.
    Settle();
    FileStep(ok, out, debugFormat);
    return ok;
  }

  void PartA();
  void ColorRestore();
  void DustRemoval();
  void PartB();
  void DngChain();
  void FullChain();
  void AutoContrast();
  void RocGem();
  std::string MeasuredPreview();
  void PartC();
  void Replay();
};

void Chain::PartA() {
  if (s.dnr) {
    Ran("A1");
    Status();
    Begin();
    const std::string out = Work(Name("scan_crop%02d_dnr_rgb.raw"));
    FileStep(ops.uniformColor(current.c_str(), out.c_str(), s.dnrIntensity), out, "scan_crop%02d_dnr_rgb");
    Timing("Scan Crop %d DNR RGB Time: %d\r\n");
    Cancel();
  }
  if (IsColorRestoreGroup(s.modelCode) && s.filmType == 1 && s.scanMode == 0) ColorRestore();
  if (s.ir) {
    DustRemoval();
    Cancel();
  }
}

// The fast colour restore of a negative: inverted, restored against the preview's cut-out
// frame in blocks of rows, inverted back over the restore input.
void Chain::ColorRestore() {
  Ran("A2");
  const std::string restoreInput = current;
  Begin();
  const std::string inverted = Work(Name("scan_crop%02d_invertcolor.raw"));
  FileStep(ops.invert(current.c_str(), inverted.c_str()), inverted, "scan_crop%02d_invertcolor");
  TAVRO_LOG(2, "Invert color End");
  WriteMemoryInfo();
  Status();
  const std::string reference = Work(Owned("%d_preview_crop%d_cropimage.raw", k));

  const int W = g_iImageWidth, H = g_iImageHeight;
  const uint64_t lineBytes = static_cast<uint64_t>(W) * 3 * (g_iImageBits / 8);
  const std::string restored = Work("color_restore_image.raw");
  const std::string blockIn = Work("block_image.raw"), blockOut = Work("block_image_colorrestore.raw");
  bool ok = false;
  {
    FILE *in = std::fopen(current.c_str(), "rb");
    RawOutputFile out(restored.c_str());
    if (!in || !out.IsOpen()) {
      TAVRO_LOG(1, "Color Restore Open fpNormalExpo , fpColorRestoreImage File Error");
    } else {
      failuresBefore = ScanWriteFailures();
      std::vector<uint8_t> rows(lineBytes * kColorRestoreBlockRows);
      ok = true;
      for (int y = 0; y < H && ok; y += kColorRestoreBlockRows) {
        const int n = std::min(kColorRestoreBlockRows, H - y);
        const uint64_t bytes = lineBytes * n;
        if (!ReadExactly(in, rows.data(), bytes)) {
          TAVRO_LOGF(1, "Color Restore: %s is shorter than its geometry", current.c_str());
          ok = false;
          break;
        }
        {
          RawOutputFile block(blockIn.c_str());
          if (!block.IsOpen() || !block.Write(rows.data(), bytes) || !block.Commit()) {
            TAVRO_LOG(1, "Color Restore Open fpBlockNormalExpo File Error");
            ok = false;
            break;
          }
        }
        CropRecord blockRecord = fr.record;
        blockRecord.x0 = blockRecord.y0 = 0;
        blockRecord.x1 = W - 1;
        blockRecord.y1 = n - 1;
        g_iImageHeight = n;
        const bool restoredBlock =
            ops.colorRestore(blockIn.c_str(), blockOut.c_str(), blockRecord, reference.c_str());
        g_iImageHeight = H;
        if (!restoredBlock || !ReadRawFile(blockOut.c_str(), rows.data(), bytes)) {
          TAVRO_LOG(1, "ProcessColorRestore Open block_image_colorrestore File Error");
          ok = false;
          break;
        }
        if (!out.Write(rows.data(), bytes)) ok = false;
        ScanProgress = static_cast<int>(static_cast<int64_t>(y + n) * 100 / H);
        if (h.checkCancel && h.checkCancel()) {
          std::fclose(in);
          in = nullptr;
          r.end = ScanChainEnd::Cancelled;
          g_iImageHeight = H;
          throw ChainEnded{};
        }
      }
      ok = ok && out.Commit();
    }
    if (in) std::fclose(in);
    g_iImageHeight = H;
  }
  std::error_code ec;
  std::filesystem::remove(blockIn, ec);
  std::filesystem::remove(blockOut, ec);
  if (ScanWriteFailures() != failuresBefore) Fail(WritingFailed(restored), Told::WriteFailed);
  const std::string restoredName = Work(Name("scan_crop%02d_colorrestore.raw"));
  if (ok) ok = MoveRawFile(restored, restoredName);
  TAVRO_LOG(2, "Color Restore End");
  // A restore that failed leaves no file: the inversion below then fails and ends the run.
  if (!ok) std::filesystem::remove(restoredName, ec);
  Take(restoredName, "scan_crop%02d_colorrestore");
  SetInvertedDataFlag(0);

  Begin();
  const std::string back = Work(Name("scan_crop%d_invertcolor_2.raw"));
  const bool inverted2 = Done(ops.invert(current.c_str(), back.c_str()), back);
  if (!inverted2) {
    const std::string message = StepFileFailedText("InvertColor", Name("scan_crop%d_invertcolor_2.raw"));
    tavro::msgbox::Show(message, "Message", tavro::msgbox::kOk);
    Fail(message, Told::Shown);
  }
  Take(back, "scan_crop%d_invertcolor_2");
  if (!MoveRawFile(back, restoreInput))
    Fail(LangFormatText(OwnText("Own_MovingRestoredFailed"), wxString::FromUTF8(restoreInput)).utf8_string());
  current = restoreInput;
}

// The infrared frame search on reduced copies, then the dust removal at full size.
void Chain::DustRemoval() {
  Ran("A3");
  Status();
  started = NowMs();
  const int W = g_iImageWidth, H = g_iImageHeight;
  const float factor = (s.fourthDpi > 0 && fr.scanDpi > s.fourthDpi)
                           ? static_cast<float>(s.fourthDpi) / static_cast<float>(fr.scanDpi)
                           : 1.0f;
  const std::string ir = Work(Name("scan_crop%02d_sdkIR.raw"));
  std::string irSmall = ir, rgbSmall = current;
  if (factor < 1.0f) {
    irSmall = Work(Name("scan_crop%02d_sdkIR_resize.raw"));
    rgbSmall = Work(Name("scan_crop%02d_sdkRGB_resize.raw"));
    Begin();
    const bool irOk = Done(ops.resize(ir.c_str(), irSmall.c_str(), factor, factor, 1), irSmall);
    g_iImageWidth = W, g_iImageHeight = H;
    const bool rgbOk = Done(ops.resize(current.c_str(), rgbSmall.c_str(), factor, factor, 3), rgbSmall);
    if (rgbOk && h.debugStep) h.debugStep(wxString::FromUTF8(Name("scan_crop%02d_sdkRGB_resize")));
    if (irOk && h.debugStepIR) h.debugStepIR(wxString::FromUTF8(Name("scan_crop%02d_sdkIR_resize")));
    if (!irOk || !rgbOk) irSmall = ir, rgbSmall = current, g_iImageWidth = W, g_iImageHeight = H;
  }
  const int smallW = g_iImageWidth, smallH = g_iImageHeight;
  CropRecord rect = ops.irAutoCrop(rgbSmall.c_str(), irSmall.c_str(), fr.scanDpi);
  Info(Printf("Resize IR %d %d\r\n", smallW, smallH));
  const float back = static_cast<float>(W) / static_cast<float>(std::max(1, smallW));
  if (smallW != W) {
    rect.x0 = static_cast<int>(rect.x0 * back);
    rect.y0 = static_cast<int>(rect.y0 * back);
    rect.x1 = std::min(W - 1, static_cast<int>(rect.x1 * back));
    rect.y1 = std::min(H - 1, static_cast<int>(rect.y1 * back));
  }
  g_iImageWidth = W, g_iImageHeight = H;
  Timing("Scan Auto Crop IR %d Time: %d\r\n");
  Info(Printf("IR Crop %d %d %d %d\r\n", rect.x0, rect.y0, rect.x1, rect.y1));
  Status();
  Info("Start IR\r\n");
  TAVRO_LOG(2, "IR Start");

  CropRecord record = fr.record;
  record.x0 = rect.x0, record.y0 = rect.y0, record.x1 = rect.x1, record.y1 = rect.y1;
  const std::string out = Work(Name("scan_crop%02d_isdr.raw"));
  const std::string prefix = h.workFolder + "/";
  int progress = 0;
  Begin();
  const int n = ops.isdr(current.c_str(), ir.c_str(), out.c_str(), record, prefix.c_str(), fr.scanDpi,
                         &progress, IsPlusModel(s.modelCode), s.autoBalance);
  g_iImageWidth = W, g_iImageHeight = H;
  for (int j = 0; j < n && DebugFlag; ++j) {
    const auto name = [&](const char *format) { return wxString::FromUTF8(Printf(format, k, j)); };
    const auto file = [&](const char *format) { return wxString::FromUTF8(Work(Printf(format, j))); };
    if (h.debugStepHeadered) h.debugStepHeadered(file("RGB_%02d.raw"), name("scan_crop%02d_RGB_%02d"));
    if (h.debugStepHeaderedGrey) h.debugStepHeaderedGrey(file("IR_%02d.raw"), name("scan_crop%02d_IR_%02d"));
    if (h.debugStepHeadered) h.debugStepHeadered(file("ISDR_%02d.raw"), name("scan_crop%02d_IDSR_%02d"));
  }
  Timing("Scan Crop %d ISDR Time: %d\r\n");
  TAVRO_LOG(2, "IR End");
  Info("End IR\r\n");
  std::error_code ec;
  const bool beingWritten = handOver && handOver->Follow(out.c_str());
  FileStep(n > 0 && (beingWritten || std::filesystem::exists(out, ec)), out, "scan_crop%02d_isdr");
}

void Chain::PartB() {
  if (s.holderState != 3 && IsScanRotateModel(s.modelCode)) {
    Ran("B1");
    Status();
    Begin();
    int w = g_iImageWidth, hgt = g_iImageHeight;
    if (Done(ops.rotateLeft(&w, &hgt, current.c_str()), current)) SetSize(w, hgt);
    Timing("Scan Crop %d Rotate Time: %d\r\n");
    Cancel();
  }
  if (OneOf(s.modelCode, {93, 95, 99}) && Positive() && s.it8) {
    Ran("B2");
    TAVRO_LOG(2, "IT8 HSB Process Start");
    Begin();
    const std::string hsb = Work(Name("scan_crop%02d_it8_hsb.raw"));
    FileStep(ops.it8Hsb(current.c_str(), hsb.c_str()), hsb);
    Timing("Scan Crop %d IT8 HSB Time: %d\r\n");
    TAVRO_LOG(2, "IT8 HSB Process End");
    Status();
    Identity();
    if (Profile(5)) Apply("scan_crop%02d_it8_gamma.raw");
  }
  if (s.fileType == 2) {
    if (!Positive() && s.scanMode != 0) DngChain();
    return;
  }
  FullChain();
}

void Chain::DngChain() {
  Ran("B4");
  Identity();
  if (!Balanced()) return;
  Status();
  const bool loaded = LoadBalance();
  if (Super() && loaded) Apply("scan_crop%02d_rgbbalance.raw");
  Begin();
  const std::string out = Work(Name("scan_crop%02d_invertcolor.raw"));
  FileStep(ops.invert(current.c_str(), out.c_str()), out);
  TAVRO_LOG(2, "Invert color End");
}

void Chain::FullChain() {
  Identity();
  if (s.colorRestore && ops.yellowingSwitch() && !Positive()) {
    Ran("B5.1");
    Status();
    Begin();
    const std::string out = Work(Name("scan_crop%02d_YellowingProcess.raw"));
    FileStep(ops.readBalance(current.c_str(), out.c_str()), out);
    TAVRO_LOG(2, "Yellowing Process End");
  }
  if (Balanced()) {
    Ran("B5.2");
    Status();
    const bool loaded = LoadBalance();
    // The Super group applies the balance here; the tables are then spent, so the
    // film-term pass below starts from the identity and the balance is not applied twice.
    if (Super() && loaded && Apply("scan_crop%02d_rgbbalance.raw")) Identity();
    ScanProgress = 40;
    Cancel();
  }
  if (!Super() && s.autoColor) {
    Ran("B5.3a");
    Status();
    LoadRecordTable("autocolor_%d_%d.tab");
  }
  if (Super() && !s.roc && !Positive() && s.scanMode != 0) {
    Ran("B5.3b");
    Status();
    TAVRO_LOG(2, "Saturation Process Start");
    Begin();
    const std::string out = Work(Name("scan_crop%02d_saturation.raw"));
    FileStep(ops.saturation(current.c_str(), out.c_str()), out);
    TAVRO_LOG(2, "Saturation Process End");
    Timing("Scan Crop %d Saturation Time: %d\r\n");
    Cancel();
    ScanProgress = 50;
  }
  const bool gammaTable =
      !s.roc && (Super() ? (!s.it8 && (!Balanced() || Positive())) : !(Balanced() && Positive()));
  if (gammaTable) {
    Ran("B5.4");
    Status();
    LoadRecordTable("gammacurve_%d_%d.tab");
    Cancel();
  }
  if (!s.roc) {
    Ran("B5.5");
    Status();
    started = NowMs();
    if (Super() && s.autoBalance) Identity();
    if (!s.it8) Profile(Balanced() ? 0 : 1);
    if (s.modelCode == 64 && ops.composeSelectedTerm(h.lutR, h.lutG, h.lutB)) identity = false;
    Cancel();
    if (!s.it8 && Positive()) {
      Profile(Balanced() ? 2 : 3);
      Cancel();
    }
    Status();
    const long long t = started;
    Apply("scan_crop%02d_gamma.raw", "scan_crop%02d_gamma");
    started = t;
    Timing("Scan Crop %d FilmTermGamma Time: %d\r\n");
    ScanProgress = 70;
    Cancel();
  }
  if (Super() && !Positive() && s.autoColor) {
    Ran("B5.6");
    Status();
    Identity();
    const long long t = NowMs();
    if (LoadRecordTable("autocolor_%d_%d.tab")) Apply("scan_crop%02d_autocolor.raw");
    started = t;
    Timing("Scan Crop %d autocolor Time: %d\r\n");
    ScanProgress = 80;
  }
  if (s.autoContrast) AutoContrast();
  if (Super() && !Positive()) {
    Ran("B5.8");
    Status();
    Identity();
    if (LoadRecordTable("midtonecurve_%d_%d.tab")) Apply("scan_crop%02d_midtone.raw");
  }
  if (Super() && s.filmType == 2) {
    Ran("B5.9");
    Status();
    Identity();
    if (Profile(4)) Apply("scan_crop%02d_darkgamma.raw");
    ScanProgress = 100;
  }
}

// The contrast curve measured on a copy reduced to the scanner's lowest resolution, then
// applied at full size.
void Chain::AutoContrast() {
  Ran("B5.7");
  Status();
  const int W = g_iImageWidth, H = g_iImageHeight;
  const float factor = (s.firstDpi > 0 && fr.scanDpi > 0)
                           ? static_cast<float>(s.firstDpi) / static_cast<float>(fr.scanDpi)
                           : 1.0f;
  Begin();
  const std::string small = Work(Name("scan_crop%02d_resize.raw"));
  const bool reduced = Done(ops.resize(current.c_str(), small.c_str(), factor, factor, 3), small);
  Timing("scan Crop%d Resize Time: %d\r\n");
  if (!reduced) {
    g_iImageWidth = W, g_iImageHeight = H;
    return;
  }
  if (h.debugStep) h.debugStep(wxString::FromUTF8(Name("scan_crop%02d_resize")));
  TAVRO_LOG(2, "AutoContrast Start");
  CropRecord whole = fr.record;
  whole.x0 = whole.y0 = 0;
  whole.x1 = g_iImageWidth - 1;
  whole.y1 = g_iImageHeight - 1;
  Begin();
  const std::string measured = Work(Name("scan_crop%02d_resize_autocontrast.raw"));
  const bool ok = Done(ops.autoContrast(small.c_str(), measured.c_str(), whole), measured);
  TAVRO_LOG(2, "AutoContrast End");
  if (ok && h.debugStep) h.debugStep(wxString::FromUTF8(Name("scan_crop%02d_resize_autocontrast")));
  g_iImageWidth = W, g_iImageHeight = H;
  // Without a measured curve the engine's tables hold an older one: nothing is applied.
  if (!ok) return;
  Status();
  Identity();
  Compose();
  const long long t = NowMs();
  Apply("scan_crop%02d_autocontrast.raw", "scan_crop%02d_autocontrast");
  started = t;
  Timing("Scan Crop %d FilmTermGamma Time: %d\r\n");
}

// Digital ROC and GEM on the frame, as the preview had them (its chain runs them on the
// enlarged preview before shrinking it back; here on the frame before C3): without them the
// file would keep the grain GEM is chosen to smooth and, with ROC, a negative's orange base.
// A negative is restored in its negative form, as in the preview, and inverted by C4. The
// restoration is measured on the very image the preview's ROC/GEM step was given (its film
// base around the frame, its yellowing correction and midtone curve), at the preview's
// resolution: measured on the frame alone it would restore the frame otherwise than the
// preview the person chose it on (a negative's levels and balance taken from the picture
// without the film base around it).
void Chain::RocGem() {
  if (s.scanMode == 0 || (s.rocLevel <= 0 && s.gemLevel <= 0) || !ops.rocGem) return;
  Ran("RocGem");
  Status();
  Begin();
  const std::string name = Name("scan_crop%d_gem.raw");
  const std::string in = std::filesystem::path(current).filename().string();
  const bool negative = s.roc && !Positive();
  const std::string measured = MeasuredPreview();
  FileStep(ops.rocGem(in.c_str(), name.c_str(), fr.scanDpi, negative,
                      measured.empty() ? nullptr : measured.c_str(), fr.previewWidth, fr.previewHeight,
                      fr.previewDpi),
           Work(name), "scan_crop%d_gem");
  Cancel();
}

// The preview the restoration measures, written into the work folder (its name there), or
// "" when there is none, the frame is not 16 bits or ROC is off.
std::string Chain::MeasuredPreview() {
  const std::vector<uint16_t> *preview = fr.preview;
  if (!preview || preview->empty() || g_iImageBits != 16 || s.rocLevel <= 0) return "";
  const int w = fr.previewWidth, hgt = fr.previewHeight;
  if (w <= 0 || hgt <= 0 || preview->size() != static_cast<size_t>(w) * hgt * 3) return "";
  const std::string name = Name("scan_crop%d_gempreview.raw");
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(Work(name).c_str(), "wb"), std::fclose);
  if (!f || std::fwrite(preview->data(), sizeof(uint16_t), preview->size(), f.get()) != preview->size())
    return "";
  return name;
}

void Chain::PartC() {
  Cancel();
  float enlarge = 1.0f;
  const int judgedWidth = fr.scannedWidth > 0 ? fr.scannedWidth : g_iImageWidth,
            judgedHeight = fr.scannedHeight > 0 ? fr.scannedHeight : g_iImageHeight;
  if (judgedWidth < 512 || judgedHeight < 512) {
    Ran("C1");
    enlarge = EnlargeFactor(g_iImageWidth, g_iImageHeight);
    Status();
    Begin();
    const std::string out = Work(Name("scan_crop%d_resize.raw"));
    const int W = g_iImageWidth, H = g_iImageHeight;
    if (!Done(ops.resize(current.c_str(), out.c_str(), enlarge, enlarge, 3), out)) {
      g_iImageWidth = W, g_iImageHeight = H;
      enlarge = 1.0f;
    } else {
      Take(out, "scan_crop%d_resize");
    }
  }
  if (s.modelCode == 88 && s.scanMode == 3) {
    Ran("C2");
    TAVRO_LOG(2, "MedianFilter Process Start");
    Begin();
    const std::string out = Work(Name("scan_crop%02d_median_filter.raw"));
    FileStep(ops.medianFilter(current.c_str(), out.c_str()), out, "scan_crop%02d_median_filter");
    Timing("Scan Crop %d MedianFilter Time: %d\r\n");
    TAVRO_LOG(2, "MedianFilter Process End");
  }
  RocGem();
  if (enlarge != 1.0f) {
    Ran("C3");
    Status();
    Begin();
    const std::string out = Work(Name("scan_crop%d_resize2.raw"));
    FileStep(ops.resize(current.c_str(), out.c_str(), 1.0f / enlarge, 1.0f / enlarge, 3), out,
             "scan_crop%d_resize2");
  }
  if (s.roc && !Positive()) {
    Ran("C4");
    Status();
    Begin();
    const std::string out = Work(Name("scan_crop%d_invertcolor.raw"));
    FileStep(ops.invert(current.c_str(), out.c_str()), out);
    Cancel();
  }
  Info(Printf("****** 3. g_dpi = %d\t,\tdpi = %d\r\n", s.dpiSetting, fr.scanDpi));
  const ScanResample resample =
      ScanResampleFor(s.modelCode, fr.scanDpi, s.driverResamples, s.firstDpi, s.lastDpi);
  if (resample.run) {
    Ran("C5");
    Status();
    if (s.modelCode != 49)
      Info(Printf("****** 4. dpi = %d\t,\tbase dpi = %d\r\n", fr.scanDpi, ScanBaseDpi(s.modelCode)));
    Begin();
    const int W = g_iImageWidth, H = g_iImageHeight;
    const std::string out = Work(Name("scan_crop%02d_resize.raw"));
    if (Done(ops.resize(current.c_str(), out.c_str(), resample.widthFactor, resample.heightFactor, 3), out)) {
      Take(out);
      SetSize(g_iImageWidth, g_iImageHeight);
    } else {
      g_iImageWidth = W, g_iImageHeight = H;
    }
    Timing("scan Crop%d Resize Time: %d\r\n");
  }
  r.dpi = fr.outputDpi;
  Replay();
  TAVRO_LOG(2, "debug test-g_iScanPercent 100-2");
  ScanProgress = 100;
  Cancel();
  // The free space is read with every file of the chain whole.
  Settle();
  const bool space = h.diskSpace ? h.diskSpace(g_iImageWidth, g_iImageHeight) : true;
  if (!space) Fail("not enough disk space for the frame", Told::DiskFull);
}

// The user's preview edits replayed on the scan: the document's operations marked for the
// scan (oldest first), then the frame's own; the orientation they accumulate is applied
// once at the end.
void Chain::Replay() {
  TAVRO_LOG(2, "debug test-image adjustment");
  if (!fr.document) return;
  Settle();
  Ran("C6");
  Status();
  std::vector<TavroImageModify *> list;
  for (auto it = fr.document->m_listModify.rbegin(); it != fr.document->m_listModify.rend(); ++it)
    if ((*it)->m_nUseCount == 1) list.push_back(*it);
  if (fr.frame)
    for (TavroImageModify *op : fr.frame->m_listModify) list.push_back(op);
  OrientGrid grid;
  int w = g_iImageWidth, hgt = g_iImageHeight;
  const wxString path = wxString::FromUTF8(current);
  // An adjustment whose rewrite could not be written leaves the file as it was: the saved
  // image would silently lack it, so a failed write ends the run as the disk check does.
  failuresBefore = ScanWriteFailures();
  const auto checkWrites = [this](const std::string &what) {
    if (ScanWriteFailures() != failuresBefore) Fail(WritingFailed(current), Told::WriteFailed);
  };
  for (size_t j = 0; j < list.size(); ++j) {
    int progress = 0;
    if (g_iImageBits == 8)
      list[j]->ApplyToFile8(&w, &hgt, path, &progress);
    else
      list[j]->ApplyToFile16(&w, &hgt, path, &progress);
    checkWrites(Printf("image adjustment %d", static_cast<int>(j)));
    list[j]->TransformGrid(grid);
    SetSize(w, hgt);
    if (h.debugStepFile) h.debugStepFile(path, wxString::FromUTF8(Printf("ai_%d", static_cast<int>(j))));
    Cancel();
  }
  // The file has the pipeline's depth: three 8-bit or three 16-bit samples a pixel.
  const bool turned =
      grid.ApplyToRawFile(&w, &hgt, std::filesystem::path(current), &ScanProgress, g_iImageBits == 8 ? 3 : 6);
  checkWrites("the orientation");
  // A turn or mirror that did not happen would leave the saved image unturned.
  if (!turned && !grid.IsUpright())
    Fail(LangFormatText(OwnText("Own_TurningFailed"), wxString::FromUTF8(current)).utf8_string());
  if (turned) {
    SetSize(w, hgt);
    if (h.debugStepFile)
      h.debugStepFile(path, wxString::FromUTF8(Printf("rf_%d", static_cast<int>(list.size()))));
  }
}

ScanChainResult Chain::Run() {
  g_iImageWidth = fr.width;
  g_iImageHeight = fr.height;
  g_iImageBits = fr.bits;
  current = Work(Name("scan_crop%02d_sdkRGB.raw"));
  r.dpi = fr.scanDpi;
  if (!DebugFlag && !DebugDumpFlag) handOver.emplace();
  try {
    PartA();
    if (s.fileType != 3) {
      PartB();
      if (s.fileType == 0 || s.fileType == 1)
        PartC();
      else
        // A DNG is the finished scan too: it keeps the person's edits of the preview (a
        // turn, a balance) as the TIFF does, without the TIFF's resampling.
        Replay();
    }
    Settle();
  } catch (const ChainEnded &) {
  }
  // An end by cancel or failure finishes what was left being written, as the step would.
  handOver.reset();
  r.current = current;
  r.width = g_iImageWidth;
  r.height = g_iImageHeight;
  r.bits = g_iImageBits;
  return r;
}

}  // namespace

ScanChainResult RunScanChain(const ScanChainSettings &settings, const ScanChainFrame &frame,
                             const ScanChainHost &host, const ScanChainOps &ops) {
  TavroAutoMutex lock(PipelineLock);
  return Chain(settings, frame, host, ops).Run();
}

namespace {
// The frame index of the chain's work files over the preview, apart from a scan's frames.
constexpr int kPreviewChainIndex = 90;
}  // namespace

ScanChainPreview RunScanChainOverPreview(ScanChainSettings settings, int ownerId, int recordIndex,
                                         const CropRecord &record, int dpi, int scanDpi, const uint16_t *scan,
                                         int width, int height, const float gain[3],
                                         const RocGemPreview *measured) {
  ScanChainPreview out;
  const int x0 = std::clamp(record.x0, 0, width), x1 = std::clamp(record.x1, 0, width);
  const int y0 = std::clamp(record.y0, 0, height), y1 = std::clamp(record.y1, 0, height);
  const int w = x1 - x0, h = y1 - y0;
  if (!scan || w < 2 || h < 2) return out;
  settings.dnr = settings.ir = false;
  settings.holderState = 3;
  settings.driverResamples = true;

  // The restoration measured on the preview as its ROC/GEM step was given it, as the scan of
  // the frame is: the changed light shows as the file will get it.
  ScanChainFrame frame;
  if (measured && measured->Ok()) {
    frame.preview = &measured->pixels;
    frame.previewWidth = measured->width, frame.previewHeight = measured->height;
    frame.previewDpi = measured->dpi;
  }
  frame.index = kPreviewChainIndex;
  frame.ownerId = ownerId;
  frame.recordIndex = recordIndex;
  frame.record = record;
  frame.width = w;
  frame.height = h;
  frame.bits = 16;
  frame.scanDpi = frame.outputDpi = dpi;
  // The frame as the scan takes it: at the document's resolution within the scanner's
  // list, as the scanner's block asks for it.
  int scanned = scanDpi > 0 ? scanDpi : dpi;
  if (settings.firstDpi > 0 && settings.lastDpi >= settings.firstDpi)
    scanned = std::clamp(scanned, settings.firstDpi, settings.lastDpi);
  scanned = ScanBlockResolution(settings.modelCode, scanned, scanned);
  if (dpi > 0) {
    const double scale = static_cast<double>(scanned) / dpi;
    frame.scannedWidth = std::max(1, static_cast<int>(w * scale));
    frame.scannedHeight = std::max(1, static_cast<int>(h * scale));
  }

  std::vector<uint16_t> lut[3];
  ScanChainHost host;
  host.workFolder = WorkFolder.string();
  while (host.workFolder.size() > 1 && host.workFolder.back() == '/') host.workFolder.pop_back();
  host.checkCancel = [] { return false; };
  host.diskSpace = [](int, int) { return true; };
  for (auto &t : lut) t.resize(65536);
  host.lutR = lut[0].data(), host.lutG = lut[1].data(), host.lutB = lut[2].data();

  // The frame as the scanner would deliver it at the changed exposure.
  std::vector<uint16_t> cut(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const float v = scan[(static_cast<size_t>(y0 + y) * width + x0 + x) * 3 + c] * gain[c];
        cut[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint16_t>(std::min(65535.0f, v + 0.5f));
      }
  const std::string first = host.workFolder + "/" + Printf("scan_crop%02d_sdkRGB.raw", kPreviewChainIndex);
  {
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(first.c_str(), "wb"), std::fclose);
    if (!f || std::fwrite(cut.data(), sizeof(uint16_t), cut.size(), f.get()) != cut.size()) return out;
  }

  const int savedW = g_iImageWidth, savedH = g_iImageHeight, savedBits = g_iImageBits;
  const int savedProgress = ScanProgress;
  // Digital ROC measures each scan anew: the preview's run needs the library as the scan does
  // (on a slide too, whose finished tone the restoration gives).
  const bool roc = settings.roc && settings.scanMode != 0;
  if (roc) RGInit();
  const ScanChainResult r = RunScanChain(settings, frame, host);
  if (roc) RGEnd();
  if (r.end == ScanChainEnd::Done && r.bits == 16 && r.width > 0 && r.height > 0) {
    std::vector<uint16_t> px(static_cast<size_t>(r.width) * r.height * 3);
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(r.current.c_str(), "rb"), std::fclose);
    if (f && std::fread(px.data(), sizeof(uint16_t), px.size(), f.get()) == px.size()) {
      out.width = r.width, out.height = r.height;
      out.pixels = std::move(px);
    }
  }
  g_iImageWidth = savedW, g_iImageHeight = savedH, g_iImageBits = savedBits;
  ScanProgress = savedProgress;
  // The run's work files go again.
  wxArrayString files;
  wxDir::GetAllFiles(wxString::FromUTF8(host.workFolder), &files,
                     wxString::Format("scan_crop%d*.raw", kPreviewChainIndex), wxDIR_FILES);
  for (const wxString &file : files) wxRemoveFile(file);
  return out;
}
