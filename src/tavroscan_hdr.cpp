// The HDR preview of a multiple-exposure scan: the three aligned exposures of a frame are
// shrunk to at most 500 dpi and merged into one preview, the HDR tone-mapping curve is
// derived from it and kept as the frame's tone table, and the preview colour chain runs on
// the tone-mapped preview so that the scan's automatic corrections come from the HDR
// image. The full-resolution merge then runs block by block with the merge record the
// preview left (RawStepMergeExposures).
#include <opencv2/core.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "ipimageprocess.h"
#include "msgbox.h"
#include "tavrofilmterm.h"
#include "tavrofilmtermprofile.h"
#include "tavroglobals.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavroprescan_chain.h"
#include "tavrorawsize.h"
#include "tavrorawsteps.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

// Carries a multiple-exposure frame through two merges that share one parameter record.
// PrepareHDRToneMapping reduces the three exposure files, MergePreviewExposures estimates
// g_MultiExpoParams on the reduced set and merges it, and the tone curve of the result goes to a
// table file before ProcessHDRPreview runs the colour chain. RawStepMergeExposures reuses the
// estimate without making its own, so the preview merge of the same frame has to come first. Image
// buffers, geometry globals and the engine are shared state, worked on under PipelineLock;
// PrepareHDRToneMapping calls the next two with the lock held, so a thread must be able to take it
// again.
HdrExposureTriples g_HdrExposureTriples = {};
// Filled by the estimate in MergePreviewExposures; the block merge afterwards replaces nothing in
// it but iFilmKind.
MultiExpoParams g_MultiExpoParams = {};

namespace fs = std::filesystem;

namespace {

std::string WorkFile(const char *name) {
  return (WorkFolder / name).string();
}

// A message box of the scan thread with the program's name as its caption.
void Tell(const std::string &text) {
  // Before a language is loaded the caption is empty.
  const wxString caption = CurrentLanguage ? CurrentLanguage->Get_Base_AppName() : wxString();
  tavro::msgbox::Show(text, caption.ToStdString(wxConvUTF8), tavro::msgbox::kOk);
}

// An existing target is replaced. A failure comes back as false and a log line rather than an
// exception, so each caller decides whether it matters.
bool CopyOver(const std::string &from, const std::string &to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) TAVRO_LOGF(1, "HDR preview: copying %s to %s failed", from.c_str(), to.c_str());
  return !ec;
}

// The image records of a merge over buffers that are lent to them and taken back.
struct LentImage : CIP_RawImg {
  // Takes no copy: data has to hold a whole image of this size and stay valid for as long as the
  // record lives.
  LentImage(uint8_t *data, int width, int height, int bits, const std::string &name) {
    strFileName = name.c_str();
    iWidth = width;
    iHeight = height;
    iBits = bits;
    iChannels = 3;
    dwDataSize = DataSizeFor(bits, 3, width, height);
    pImageData = data;
  }
  // Runs before the base destructor, which then finds neither a pixel pointer nor a size. The
  // memory belongs to the shared work buffers and has to outlive the record.
  ~LentImage() override {
    pImageData = nullptr;
    dwDataSize = 0;
  }
};

// These two film types take the inverting path and the "Invert" file names below; film type 0 goes
// straight through.
bool NegativeOrBlackAndWhite() {
  return FilmTypeIndex == 1 || FilmTypeIndex == 2;
}

}  // namespace

// There is no failure value: a code other than 0x10 and 0x30, an unknown one included, gives kind
// 2.
int MergeFilmKind(uint8_t colourMode) {
  return colourMode == 0x10 ? 1 : colourMode == 0x30 ? 4 : 2;
}

// Above 500 dpi both sides shrink by the same factor and lose their fractions. At 2000 dpi the
// factor is 0.25, so 3601 x 2400 pixels become 900 x 600. A very thin side can end at 0, a size
// MergePreviewExposures turns down.
void HdrPreviewSize(int dpi, int width, int height, int *previewW, int *previewH) {
  if (dpi <= 500) {
    *previewW = width;
    *previewH = height;
    return;
  }
  const float f = 500.0f / static_cast<float>(dpi);
  *previewW = static_cast<int>(static_cast<float>(width) * f);
  *previewH = static_cast<int>(static_cast<float>(height) * f);
}

// Expects the three reduced files as 16-bit RGB of exactly previewW x previewH. The folder is
// joined to the file names as it stands, so it must end with a separator; null leaves the bare
// names.
bool MergePreviewExposures(const char *folder, int previewW, const ScanBlock &block, int previewH) {
  TavroAutoMutex lock(PipelineLock);
  CIP_ImageProcess &engine = g_ImageProcess;
  engine.m_iScanMode = ScanModeForTerms;
  engine.m_bHdrMerged = 1;
  const std::string prefix = folder ? folder : "";
  // Six bytes a pixel: 900 x 600 gives 3,240,000. A negative side counts as 0, as casting it to
  // unsigned would give a huge number.
  const uint64_t bytes =
      6ull * static_cast<uint64_t>(previewW > 0 ? previewW : 0) * (previewH > 0 ? previewH : 0);
  // Tested before any file is read, because each of the reads below fills one shared buffer with
  // this many bytes.
  if (bytes == 0 || bytes > kWorkBufferSize || !SharedImageBuffer || !SharedImageBufferHigh || !WorkBuffer1 ||
      !WorkBuffer2) {
    TAVRO_LOGF(1, "HDR preview: no merge of %d x %d pixels", previewW, previewH);
    return false;
  }
  const std::string high = prefix + "PreHighExpoImage.raw", normal = prefix + "PreNormalExpoImage.raw",
                    low = prefix + "PreLowExpoImage.raw";
  // The normal exposure is read twice, as an input and into the output buffer, so the output
  // already holds the normal image when the merge starts.
  if (!ReadRawFile(high.c_str(), SharedImageBuffer, bytes) ||
      !ReadRawFile(normal.c_str(), WorkBuffer1, bytes) || !ReadRawFile(low.c_str(), WorkBuffer2, bytes) ||
      !ReadRawFile(normal.c_str(), SharedImageBufferHigh, bytes))
    return false;
  LentImage highImage(SharedImageBuffer, previewW, previewH, 16, high);
  LentImage normalImage(WorkBuffer1, previewW, previewH, 16, normal);
  LentImage lowImage(WorkBuffer2, previewW, previewH, 16, low);
  // This name differs from the file written below: the merged pixels are saved as
  // PreFinalExpoImage.raw.
  LentImage output(SharedImageBufferHigh, previewW, previewH, 16, prefix + "PreHDRExpoImage.raw");

  for (int c = 0; c < 3; ++c) {
    // The normal pass has no field of its own in this use of the block; its colour balance values
    // serve as the normal exposure.
    g_HdrExposureTriples.iNormal[c] = block.colorBalance[c];
    g_HdrExposureTriples.iHigh[c] = block.highExposure[c];
    g_HdrExposureTriples.iLow[c] = block.lowExposure[c];
  }
  const int kind = MergeFilmKind(block.mediaType);
  g_MultiExpoParams.iFilmKind = kind;
  g_MultiExpoParams.iExposures = 2;
  // The estimate has to precede the merge, which works by the parameters it fills. Both calls take
  // the exposures as normal, low, high, which is not the order the files were read in.
  engine.iGetParameterMulti_Expo(&normalImage, &lowImage, &highImage, &g_MultiExpoParams, kind,
                                 &g_HdrExposureTriples);
  normalImage.MergeExposures(&lowImage, &highImage, &output, &g_MultiExpoParams);

  RawOutputFile out((prefix + "PreFinalExpoImage.raw").c_str());
  return out.IsOpen() && out.Write(SharedImageBufferHigh, bytes) && out.Commit();
}

// Merges one block of rows. Width and sample depth come from the geometry globals, so the caller
// sets those before the call; rows is the one size taken from the arguments.
bool RawStepMergeExposures(const char *normalIn, const char *highIn, const char *lowIn, const char *out,
                           int /*width*/, int rows, int /*bits*/, int filmKind) {
  TavroAutoMutex lock(PipelineLock);
  const int W = g_iImageWidth;
  // The line merge works on 16-bit samples only.
  if (g_iImageBits != 16 || W <= 0 || rows <= 0) {
    TAVRO_LOGF(1, "MergeExposures: %d lines of %d pixels at %d bits cannot be merged", rows, W, g_iImageBits);
    return false;
  }
  // At a width of 5000 a line takes 30,000 bytes, and 250 rows take 7,500,000.
  const uint64_t line = 6ull * W, bytes = line * rows;
  if (bytes > kWorkBufferSize || !SharedImageBuffer || !SharedImageBufferHigh || !WorkBuffer1 || !WorkBuffer2)
    return false;
  // The buffers are shared out differently from the preview merge: here the low exposure sits in
  // SharedImageBufferHigh and the result goes to SharedImageBuffer.
  if (!ReadRawFile(normalIn, WorkBuffer1, bytes) || !ReadRawFile(highIn, WorkBuffer2, bytes) ||
      !ReadRawFile(lowIn, SharedImageBufferHigh, bytes))
    return false;
  g_MultiExpoParams.iFilmKind = filmKind;
  // A copy taken before the threads start, so that all rows are merged by the same values.
  const MultiExpoParams params = g_MultiExpoParams;
  // The offset is counted in bytes, so it is added before the cast to 16-bit samples.
  auto row = [&](uint8_t *buffer, int i) { return reinterpret_cast<uint16_t *>(buffer + line * i); };
  std::atomic<bool> failed{false};
  // A row reads and writes only its own line of each buffer, so the rows can run in any order.
  // After one fails, the other threads stop before their next row.
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range &range) {
    for (int i = range.start; i < range.end && !failed; ++i)
      if (MergeExposureLine16(W, 16, 3, row(WorkBuffer1, i), row(SharedImageBufferHigh, i),
                              row(WorkBuffer2, i), row(SharedImageBuffer, i), params) != 0)
        failed = true;
  });
  // Returns before the output is opened, so a failed merge leaves the file at that path as it was.
  if (failed) return false;
  RawOutputFile output(out);
  return output.IsOpen() && output.Write(SharedImageBuffer, bytes) && output.Commit();
}

// A callback set in m_HdrDebugStep takes the place of SaveDebugStep and gets the same name and
// force flag.
void TavroScan::HdrDebugStep(const char *step, bool force) {
  if (m_HdrDebugStep)
    m_HdrDebugStep(wxString::FromUTF8(step), force);
  else
    SaveDebugStep(wxString::FromUTF8(step), force);
}

// Needs the three cropped exposure files in the work folder and the frame's full size in the
// geometry globals; width and height are not read. It leaves the merged and the tone-mapped
// preview there and, unless the output is HDR, the curve as a table file named by owner and
// record.
bool TavroScan::PrepareHDRToneMapping(const ScanBlock &block, int width, int height, int modelCode,
                                      int recordIndex) {
  TavroAutoMutex lock(PipelineLock);
  const int W = g_iImageWidth, H = g_iImageHeight;
  (void)width;
  (void)height;
  // Every way out leaves the scan's own geometry.
  struct Restore {
    int w, h;
    ~Restore() {
      g_iImageWidth = w;
      g_iImageHeight = h;
    }
  } restore{W, H};

  int pw = 0, ph = 0;
  HdrPreviewSize(block.dpi, W, H, &pw, &ph);
  static const char *const kSources[] = {"scan_normal_expo_crop.raw", "scan_high_expo_crop.raw",
                                         "scan_low_expo_crop.raw"};
  // Paired by position with kSources, so the two lists must keep the same order.
  static const char *const kPreviews[] = {"PreNormalExpoImage.raw", "PreHighExpoImage.raw",
                                          "PreLowExpoImage.raw"};
  for (int i = 0; i < 3; ++i) {
    const std::string source = WorkFile(kSources[i]), destination = WorkFile(kPreviews[i]);
    std::error_code ec;
    if (!fs::exists(source, ec)) {
      Tell("Cannot Find File : " + source);
      return false;
    }
    if (!ResizeRawFile16(source.c_str(), W, H, destination.c_str(), pw, ph)) {
      // A ResizeStatus of 1 puts the blame on the source; other values are told as a problem with
      // the destination.
      Tell("Open File Failed : " + (ResizeStatus == 1 ? source : destination));
      return false;
    }
  }

  // A merge that fails must not leave an earlier frame's merged preview to the curve.
  const std::string final = WorkFile("PreFinalExpoImage.raw"),
                    toneMapped = WorkFile("PreHDRToneMappingImage.raw");
  const std::string toneMappedInvert = WorkFile("PreHDRToneMappingImageInvert.raw");
  std::error_code ec;
  fs::remove(final, ec);
  // The slash is needed because MergePreviewExposures appends file names directly.
  const std::string folder = WorkFolder.string() + "/";
  if (!MergePreviewExposures(folder.c_str(), pw, block, ph)) {
    TAVRO_LOG(1, "HDR preview: the preview exposures could not be merged");
    return false;
  }
  // The steps below are given no size, so the geometry globals change to the reduced size before
  // they run.
  g_iImageWidth = pw;
  g_iImageHeight = ph;

  // Model 99 takes this path for every file type, models 93 and 95 for DNG only: model 93 with
  // TIFF goes to the tone-curve branch.
  const bool hdrOutput = modelCode == 99 || ((modelCode == 93 || modelCode == 95) && FileType == 2);
  if (hdrOutput) {
    SetIt8Flag(1);
    // No curve is made here: the merged preview itself stands in for the tone-mapped one. The
    // target depends on the film type because ProcessHDRPreview picks its input by the same rule;
    // the pixels are not inverted, even under the "Invert" name.
    if (!CopyOver(final, NegativeOrBlackAndWhite() ? toneMappedInvert : toneMapped)) return false;
  } else {
    SetIt8Flag(0);
    if (NegativeOrBlackAndWhite()) {
      // The flag stays up while the curve is computed on inverted data and goes down again once
      // the tables are turned back.
      SetInvertedDataFlag(1);
      const std::string inverted = WorkFile("PreFinalExpoImage_invert.raw");
      // Inverts into a second file and copies that back, so the curve step finds the inverted
      // preview under the usual name.
      RawStepInvertColor(final.c_str(), inverted.c_str());
      CopyOver(inverted, final);
    }
    RawStepToneMappingCurve(final.c_str(), toneMapped.c_str());
    HdrDebugStep("PreHDRToneMappingImage", false);
    if (ScanReportFile)
      std::fprintf(ScanReportFile, "PreHDRToneMappingImage : g_iImageWidth: %d, g_iImageHeight: %d\r\n", pw,
                   ph);
    if (NegativeOrBlackAndWhite()) {
      RawStepInvertColor(toneMapped.c_str(), toneMappedInvert.c_str());
      HdrDebugStep("PreHDRToneMappingImageInvert", false);
      // The curve was computed on the inverted preview; the scan applies it to the
      // uninverted image.
      CIP_ImageProcess &engine = g_ImageProcess;
      // Only the stored values are mirrored, in place: 60000 becomes 5535 and 0 becomes 65535.
      // This has to happen before SaveGammaTable, or the file would hold the curve of the inverted
      // image.
      for (uint16_t *lut : {engine.m_wToneLutR, engine.m_wToneLutG, engine.m_wToneLutB})
        for (int i = 0; i < kLutSize; ++i) lut[i] = static_cast<uint16_t>(65535 - lut[i]);
      SetInvertedDataFlag(0);
    }
    char name[64];
    // Owner 3 and record 0 give hdrtonemapping_3_0.tab.
    std::snprintf(name, sizeof name, "hdrtonemapping_%d_%d.tab", FileOwner(), recordIndex);
    if (!SaveGammaTable(WorkFile(name).c_str())) {
      tavro::msgbox::Show(StepFileFailedText("SaveGammaTable", "hdrtonemapping_0_0.tab"), "Message",
                          tavro::msgbox::kOk);
      return false;
    }
  }
  // Set back by hand before the call, not just by restore: without a scanner, ProcessHDRPreview
  // takes the size it will restore from these globals.
  g_iImageWidth = W;
  g_iImageHeight = H;
  return ProcessHDRPreview(pw, ph);
}

// The rectangle spans the whole preview, as the input is already cropped to the frame. Without a
// scanner only the rectangle is set here.
CropRecord HdrPreviewRecord(int previewW, int previewH) {
  CropRecord record;
  record.x0 = 0;
  record.y0 = 0;
  record.x1 = previewW;
  record.y1 = previewH;
  if (!TheScanner) return record;
  const TavroScanner &s = *TheScanner;
  float scale = 1.0f;
  // Only film type 0 is scaled, and red alone decides. With a limit of 1000 and a red exposure of
  // 2000 the scale is 0.5, so a set value of 901 becomes 450. All nine values take the same
  // factor, which keeps the three passes in proportion.
  if (FilmTypeIndex == 0 && s.m_Exposure[0] > s.m_nRedExposureLimit && s.m_Exposure[0] > 0)
    scale = static_cast<float>(s.m_nRedExposureLimit) / static_cast<float>(s.m_Exposure[0]);
  for (int c = 0; c < 3; ++c) {
    // m_ExposureSet holds the normal pass at 0 to 2, the high one at 3 to 5 and the low one at 6
    // to 8.
    record.exposure[c] = static_cast<int>(static_cast<float>(s.m_ExposureSet[c]) * scale);
    record.highExposure[c] = static_cast<int>(static_cast<float>(s.m_ExposureSet[3 + c]) * scale);
    record.lowExposure[c] = static_cast<int>(static_cast<float>(s.m_ExposureSet[6 + c]) * scale);
  }
  return record;
}

bool TavroScan::ProcessHDRPreview(int previewW, int previewH) {
  TavroAutoMutex lock(PipelineLock);
  const int scanW = TheScanner ? TheScanner->m_nWidth : g_iImageWidth;
  const int scanH = TheScanner ? TheScanner->m_nHeight : g_iImageHeight;
  // A scanner depth of 0 counts as not set and gives way to the global one.
  const int bits = TheScanner && TheScanner->m_nBitsPerSample ? TheScanner->m_nBitsPerSample : g_iImageBits;
  // The scanner's image size and the geometry go back on every way out: the scan's
  // fallback after a failed preview reads the frame by them.
  struct Restore {
    int w, h, bits;
    ~Restore() {
      if (TheScanner) {
        TheScanner->m_nWidth = w;
        TheScanner->m_nHeight = h;
      }
      g_iImageWidth = w;
      g_iImageHeight = h;
      g_iImageBits = bits;
    }
  } restore{scanW, scanH, bits};

  const PreviewChainSettings settings = PreviewChainSettings::FromProgram();
  PreviewChainInput input;
  input.workFolder = WorkFolder.string();
  input.baseFile =
      WorkFile(settings.filmType == 1 || settings.filmType == 2 ? "PreHDRToneMappingImageInvert.raw"
                                                                : "PreHDRToneMappingImage.raw");
  input.width = previewW;
  input.height = previewH;
  input.bits = bits;
  input.ownerId = FileOwner();
  // One record covering everything, so the chain treats the preview as a single frame.
  input.records.push_back(HdrPreviewRecord(previewW, previewH));
  input.debugStep = [this](const wxString &step) { HdrDebugStep(step.utf8_str(), false); };
  ScanProgress = 0;
  const PreviewChainResult result = PreviewChain(kHdrChainVariant, settings, std::move(input)).Run();
  if (!result.ok) {
    TAVRO_LOGF(1, "HDR preview: step %d of the colour chain failed", result.failedStep);
    return false;
  }

  // The last step file, written as a debug image even without debug mode, masked beside
  // the frame, is the HDR preview.
  const std::string current = WorkFolder.string() + "/" + fs::path(result.baseFile).filename().string();
  std::string step = fs::path(current).filename().string();
  // Drops the four characters of ".raw", as a debug step is named without its extension.
  if (step.size() > 4) step.resize(step.size() - 4);
  HdrDebugStep(step.c_str(), true);
  // Comes after the debug image and before the copy: the debug image shows the unmasked pixels,
  // preview_final.raw the masked ones.
  RawStepMaskOutsideFrame(current.c_str(), settings.modelCode);
  CopyOver(current, WorkFile("preview_final.raw"));
  return true;
}
