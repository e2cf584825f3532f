// The worker thread of one final scan: the preview pass, the exposure passes, the
// processing and the output, reporting through ScanStatus and the shared progress and
// status fields that the scan dialog polls.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <string>

#include <wx/string.h>

#include <functional>

#include "tavroimage.h"
#include "tavrorawstep.h"
#include "tavrothread.h"

struct ScanBlock;
struct ScanChainResult;

// What the scan thread leaves for the scan dialog (its timer polls them). Cancelled (or
// failed) is stored before done, so a reader that sees done also sees why.
struct ScanStatus {
  std::atomic<uint8_t> done{0};
  std::atomic<uint8_t> cancelled{0};
  std::atomic<uint8_t> failed{0};
  // The dialog's upload switch: the finished files go to the sharing tools.
  std::atomic<uint8_t> uploads{0};
};

// One frame's exposure as R, G, B in an 8-byte item.
struct ScanExposureTriple {
  uint16_t r = 0, g = 0, b = 0;
  uint16_t unused = 0;
};
static_assert(sizeof(ScanExposureTriple) == 8);

// One frame of a final scan as the frame set-up and the exposure passes leave it for the
// processing chain and the output writers.
struct ScanFrameJob {
  int index = 0;  // position in the frame list, from 0
  int count = 0;  // frames of the run
  // The frame's raw files in the work folder (full paths): scan_crop%02d_sdkRGB.raw and
  // scan_crop%02d_sdkIR.raw; the current file starts as the RGB file and every processing
  // step replaces it with its output.
  std::string rgbFile, irFile, currentFile;
  // The matched CropRecord and its position in CropRecordList (tone-table names).
  CropRecord record;
  int recordIndex = 0;
  // The scan and output resolutions (clamped into the scanner's list) and the resolution
  // the scan block asked for.
  int scanDpi = 0, outputDpi = 0, blockDpi = 0;
  // FileType 2 and over the DNG size limit, confirmed: the output becomes a TIFF.
  bool tooLargeForDng = false;
  long long startedMs = 0;
  // What the processing chain made of the frame, for the writers.
  std::shared_ptr<ScanChainResult> chain;
};

// The 144 bytes of the scan block from byte 84 on (the scanner's exposure block and its
// flag byte first), taken after a frame's exposure re-scan.
using ScanExposureBlock = std::array<uint8_t, 144>;

class TavroScan : public TavroThread {
 public:
  // The owner (the scan dialog) keeps the object and sets its start flag; it deletes the
  // object once done is set (the destructor joins a started thread; one never started
  // goes without running). The thread never deletes its own object.
  explicit TavroScan(ScanStatus *dialog);
  ~TavroScan() override;

  void Entry() override;

  // The scan's reaction to the shared cancel byte ScanCancel, called between driver
  // commands and steps. Always sets ActivityMark. False: go on. True: the scan has been
  // torn down (report file closed, ROC/GEM ended with the progress at 100, the dialog told
  // cancelled and then done, the status text emptied); the caller returns at once, and
  // every caller up the chain does the same. An error path sets ScanCancel to 1 and calls
  // this to share the same clean-up.
  bool CheckCancel();

  // ---- The run's decisions (tavroscan.cpp) ----
  // The image document of the current preview, or null (looked up by the scanner's image
  // owner key).
  virtual TavroImage *FindDocument();
  // The run's switches, computed once at its start.
  bool m_bAutoContrastEff = false, m_bAutoColorEff = false, m_bAutoBalanceEff = false;
  bool m_bHdrToneMap = true;       // HDR tone mapping of a multiple-exposure frame
  bool m_bIt8 = false;             // IT8 profile of positive film
  uint8_t m_nDriverResamples = 1;  // scan-block byte 940; 0: the chain resamples
  bool m_bNewPreview = false;      // the run made its own preview
  // The document's preview was made with the run's settings: what it measured on its
  // preview (Digital ROC's previews) holds for the run.
  bool m_bDocumentSettings = false;
  // The owner key in the names of the tone tables and kept preview files the run writes
  // and reads: the scanner's image owner key, or kOtherSettingsFileOwner when the run
  // previews for other settings than its document's. Under the document's key that
  // preview's files would replace the document's, which the document's own rendering and
  // every later scan with its settings (no new preview) read.
  int FileOwner() const;
  // No film index, which every owner key is.
  static constexpr int kOtherSettingsFileOwner = std::numeric_limits<int>::min();
  int m_nFilmType = 0;  // FilmType, 0 positive, 1 negative, 2 black and white
  TavroImage *m_pDocument = nullptr;
  // The frame being scanned (its rectangle mapped to the scan, its own operations).
  TavroImageFrame m_Frame{0, 0, 0};
  // Set by a dark positive frame of a multiple-exposure scan: its high and low passes take
  // copies of the normal pass. Cleared for every frame.
  bool m_bDarkFrame = false;
  // The scanner's nine exposure values at the frame's start, put back after its passes.
  uint16_t m_SavedExposure[9] = {};

  // ---- Frame set-up and the exposure passes (tavroscan_passes.cpp) ----
  // Resolutions, the mapped frame and its area, the matched record, the exposures and the
  // DNG size check. False: the run has ended (the caller returns at once).
  bool SetUpFrame(ScanFrameJob &job);
  // The passes of the frame, their alignment and the merge, ending with the frame's raw
  // files and the geometry globals set to them. False: the run has ended.
  bool ScanExposurePasses(ScanFrameJob &job);
  // One driver scan of a frame into the two raw files (names relative to the work folder);
  // flag83 goes to scan-block byte 83 (model 88 only).
  virtual bool FrameScan(const std::string &rgbFile, const std::string &irFile, int flag83);

  // ---- The stages that follow the passes (processing chain and outputs) ----
  // The processing chain of the frame; false: the run has ended.
  virtual bool FrameChain(ScanFrameJob &job);
  // The output names and the scanner's scanning-to text, before the passes.
  virtual void FrameOutputNames(ScanFrameJob &job);
  // The frame's output files (or the hand-over); false: the run has ended.
  virtual bool FrameOutputs(ScanFrameJob &job);
  // The uploads of the frame's output (last: the run's last frame).
  virtual void FrameUploads(const ScanFrameJob &job, bool last);
  // The settings report ScanProcessInfo.txt at the end of a run.
  virtual void ProcessInfoReport();

  ScanStatus *m_pDialog;
  // Filled and read back by the preview pass within one run: one item per frame.
  std::list<ScanExposureTriple> m_lstNormalExposure;
  std::list<ScanExposureTriple> m_lstHighExposure;  // multiple exposure only
  std::list<ScanExposureTriple> m_lstLowExposure;   // multiple exposure only
  std::list<ScanExposureBlock> m_lstExposureBlock;
  // Per record of the preview pass: the preview its Digital ROC would measure (RocGemPreview),
  // which the frames of a run that made its own preview are restored as.
  std::vector<RocGemPreview> m_PassRocGemPreviews;
  // The red, green and blue tone tables (65536 entries each, not initialised here; the run
  // fills them with the identity before the tone-table steps).
  std::unique_ptr<uint16_t[]> m_pLutR, m_pLutG, m_pLutB;

  // ---- The preview pass and the scan side's debug images ----
  // A fresh preview inside the scan: the prescan's flow and the preview chain with the
  // scan's differences, reporting to scan_info.txt. True: the frame records, the tone
  // tables and the kept negative files are in place. False: the pass has ended the scan
  // through CheckCancel (a cancel after one of its scans, a failed scan or chain step);
  // the caller returns at once.
  bool PreviewPass();
  // The driver scan of the pass into the two raw files (names relative to the work
  // folder): TavroScanner::Scan of the current scanner.
  virtual bool PassScan(const std::string &rgbFile, const std::string &irFile);
  // Debug TIFFs "scan_<ScanBaseName><counter>_<name>.tif" in the work folder, written while
  // the debug flag is set; every call advances ScanDebugStepCounter, written or not:
  // - the colour raw file <work folder>/<name>.raw (bForce: also with the flag clear);
  void SaveDebugStep(const wxString &name, bool bForce = false);
  // - the one-channel (infrared) raw file <work folder>/<name>.raw, as a grey TIFF;
  void SaveDebugStepIR(const wxString &name);
  // - the colour raw file at source;
  void SaveDebugStepFile(const wxString &source, const wxString &name);
  // - a raw file at source that starts with its width and height (RGB, or one channel
  //   written into all three).
  void SaveDebugStepHeadered(const wxString &source, const wxString &name);
  void SaveDebugStepHeaderedGrey(const wxString &source, const wxString &name);

  // ---- HDR preview of a multiple-exposure frame (tavroscan_hdr.cpp) ----
  // Shrinks the three exposure crops of the work folder to at most 500 dpi, merges them,
  // makes the HDR tone curve and its tone table "hdrtonemapping_<owner>_<record>.tab" and
  // runs the HDR preview chain. The geometry globals are the scan's W and H again on
  // every return. block is the scan block of the frame's passes.
  bool PrepareHDRToneMapping(const ScanBlock &block, int width, int height, int modelCode, int recordIndex);
  // The preview colour chain over the tone-mapped preview (one frame covering it); ends in
  // preview_final.raw. The scanner's image size and the geometry are put back on every
  // return.
  bool ProcessHDRPreview(int previewW, int previewH);
  // Where the HDR preview writes its debug images (step name, forced even without debug
  // mode); empty: SaveDebugStep.
  std::function<void(const wxString &, bool)> m_HdrDebugStep;

 private:
  void HdrDebugStep(const char *step, bool force);
  enum class RunOutcome { Done, Ended, Restart };
  RunOutcome RunOnce(bool reseatTried, long long started);
};

// ---- The run's pure decisions (case-tested) ----
// The base name of the run's report files: ImageName, with TrailingIndex the number
// "%0<Digits + 1>d" of StartNumber (or of the film index + 1 when StartNumber is -1),
// then "_".
wxString FormatScanBaseName(const wxString &imageName, bool trailingIndex, int digits, int startNumber,
                            int filmIndex);
// StartNumber after a run: -1 stays; a number at or above the largest of Digits + 1
// digits wraps to 0 first; then 1 is added.
int AdvanceStartNumber(int startNumber, int digits);
// The values a preview was made with, compared by the re-preview decision.
struct PreviewKey {
  int scanMode = 0, autoExposure = 0, multipleExposure = 0, autoBalance = 0, autoColor = 0;
  int gemLevel = 0, rocLevel = 0, filmType = 0, filmIndex = 0, filmIndex135 = 0;
  bool operator==(const PreviewKey &o) const;
};
// Whether the scan must make its own preview: no document, a stored value that differs,
// a fast negative preview whose kept inverted file is missing, or model 94 in ScanMode 3
// outside the test-image mode.
bool NeedsNewPreview(const PreviewKey *document, const PreviewKey &now, bool invertedFileExists, int model,
                     bool testImageMode);
// The resolution the scan block asks for at a clamped scan resolution on a model.
int ScanBlockResolution(int model, int dpi, int clampedDpi);
// True when the raw file holds at least one sample and every sample (bytesPerSample
// bytes each) equals the first: a picture without content, as a dark lamp or a lost image
// stream leaves it. False for a file that cannot be read.
bool RawSamplesAllEqual(const std::string &file, int bytesPerSample);
// What the scan says when it ends for such a picture.
inline constexpr const char *kEmptyScanMessage =
    "The scanner delivered an empty picture (every sample the same). The scan was not saved.";
// The frame's DNG size check: true when the frame's 16-bit RGB exceeds the DNG work
// buffer.
bool ExceedsDngLimit(float left, float right, float top, float bottom, int resolution);

// Set by the main window's timer when the model offers Digital ROC/GEM.
extern std::atomic<uint8_t> RocGemAvailable;

// ---- The scan dialog's set-up and the scan side's debug images ----
// Before the scan thread starts (on the GUI thread): the film-term inputs of the run, the
// ROC/GEM start, the model's data folder and, while no film term is loaded, one search for
// its film terms (an empty search is reported only in debug mode).
void ScanPrepareFilmTerms();
// The running number of the scan side's debug images; never reset.
extern int ScanDebugStepCounter;
// The scan's base file name followed by "_", the middle of the debug image names.
extern wxString ScanBaseName;
// The setting RotateMode as the dialog set-up found it.
extern int RotateModeForTerms;
// The film-term choice of the tool panel's film-term list, copied by the set-up.
extern int ToolPanelFilmTermChoice;
