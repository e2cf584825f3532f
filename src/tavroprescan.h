// The prescan worker thread: makes the preview of the film in the scanner in one pass
// (scan, frame detection, the preview processing chain) and reports through the shared
// progress and status fields that the prescan dialog polls.
#pragma once

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "iputil.h"
#include "tavrorawstep.h"
#include "tavrorg.h"
#include "tavrothread.h"

class TavroDialogPrescan;

// The flags the prescan thread leaves for whoever started it (the prescan dialog's timer
// polls them): failed is set before done, and both only after the thread's last report.
struct PrescanStatus {
  std::atomic<uint8_t> done{0};
  std::atomic<uint8_t> failed{0};
};

class TavroPrescan : public TavroThread {
 public:
  // The dialog creates the thread with the debug step counter at 0; status receives the
  // done and failed flags. The starter owns the object: the destructor joins the thread.
  explicit TavroPrescan(TavroDialogPrescan *owner, PrescanStatus *status = nullptr)
      : m_pOwner(owner), m_pStatus(status) {}
  ~TavroPrescan() override;

  // The whole preview in one pass; holds PipelineLock throughout. Ends by setting the
  // failed flag (on a failed end) and then the done flag, after its last report.
  void Entry() override;

  // Debug step images (written while the debug flag is set; every call advances
  // DebugStepCounter, written or not), named "preview_<owner key>_<counter>_<step>.tif"
  // in the work folder:
  // - the colour step file <work folder>/<step>.raw;
  void SaveDebugStep(const wxString &step);
  // - the one-channel (infrared) step file <work folder>/<step>.raw, skipped when the work
  //   folder's disk is short of space for the current geometry;
  void SaveDebugStepIR(const wxString &step);
  // - the colour raw file at rawFile.
  void SaveDebugStepFile(const wxString &rawFile, const wxString &step);

  TavroDialogPrescan *m_pOwner;
  PrescanStatus *m_pStatus;
  int DebugStepCounter = 0;

 private:
  enum class Outcome { Done, Failed, Restart };
  Outcome RunOnce(bool reseatTried);
  void FailedEnd();
};

// LOAD_IMAGE_ON of the test-image settings: the preview is read from files, not scanned.
extern uint8_t LoadImageTestMode;
// Set when the preview was scanned with multiple exposure.
extern uint8_t PreviewMultiExposure;
// The raw preview scan the last prescan's chain started from, and its geometry; the
// document keeps it to show an exposure change as the scan's chain makes it.
struct PrescanScanFile {
  std::string path;
  int width = 0, height = 0, bits = 0;
};
extern PrescanScanFile PrescanChainScan;
// Per frame of the last prescan's chain: the preview its Digital ROC measured.
extern std::vector<RocGemPreview> PrescanRocGemPreviews;

struct ScanBlock;
class TavroScanner;
// The preview scan block's common set-up: single sample, fixed balance for the first film
// of holder kind 2, quality, preview resolution, the colour mode (infrared, multiple
// exposure, else plainColorMode), the ROC/GEM strengths and the whole area.
void PreviewBlockSetUp(ScanBlock &block, TavroScanner *sc, int model, int ft, bool ir, bool multi,
                       uint8_t plainColorMode);
// GemLevel and RocLevel of a preview or scan: the film type's settings when the model
// offers ROC/GEM, else the model's fixed grain level and no ROC. The prescan and the scan
// compute them alike, so that a scan after an unchanged prescan keeps its preview.
void SetRocGemStrengths(TavroScanner *sc, int model, int ft);
// The whole scan area into the block.
void SetPreviewArea(ScanBlock &block, TavroScanner *sc);
// The auto-exposure re-scans combined: the later frames' files (files[1..]) pasted into the
// first one below the frame before them (first: the records of the first scan); work names
// the cut-outs, saveStep takes their debug images. Returns the combined file (files[0]).
std::string CombineAutoExposureFrames(const std::vector<std::string> &files, const CropRecordVector &first,
                                      TavroScanner *sc,
                                      const std::function<std::string(const std::string &)> &work,
                                      const std::function<void(const wxString &)> &saveStep);

// The report blocks of the final frames, one per record of CropRecordList: the frame, the
// system, the scanner, the settings of the three film types and the memory figures;
// freeMemoryFormat is the free-memory line (megabytes).
void WritePreviewReport(FILE *fp, TavroScanner *scanner, const char *freeMemoryFormat);
// Before a preview: the focus once per holder kind and the D-min alignment once per holder
// (holder 1: the film holders that have both), and whether a D-min scan of the preview area
// is still due for film type ft (0 positive) on this model. A focus or alignment that
// failed with a new internal-fault word of the scanner's (a motor that did not respond) sets
// *failed, when given, and nothing after it is sent.
bool PreviewFocusAndDmin(TavroScanner *scanner, int model, int ft, int holder, bool *failed = nullptr);
// After the D-min scan (or where none was due): a negative or black-and-white film ft after
// a positive's alignment, which aligned the frames but measured no film base, runs the D-min
// alignment when its exposure is still the model's default, that is when the D-min scan
// measured none either (a driver whose D-min scan takes back the alignment's film-base
// exposures has none to give). Where the D-min scan set the film's exposure the strip stays
// as the positive's alignment left it: at the strip's first frame the D-min alignment looks
// for the film base before that frame, where the holder takes a strip in, and would meet
// the strip's cut end. True when it sent the alignment.
bool PreviewFilmBaseAfterPositive(TavroScanner *scanner, int ft, int holder);

// ---- Set-up and clean-up around a prescan ----

// The film-term name the user chose in the dialogs (the model-64 film-term choice).
extern wxString ChosenFilmTermName;

// The files matching a film-term pattern (FilmTermPattern's form), in the order found:
// the film-term search of the set-ups.
std::vector<IPString> FindFilmTermFiles(const IPString &pattern);
// Every file matching FilmTermPattern, in the order found, into FilmTermPathList; then the
// film terms of the list are loaded (those a preload loaded, when it did).
void SearchAndLoadFilmTerms();

// Before the thread starts: the film-term globals of the current film type, holder and
// model, the ROC/GEM start, the model's data folder and its film terms (searched twice;
// the failures are reported by message and in SaveLog.txt, and the prescan goes on).
void PrescanPrepareFilmTerms();
// Deletes every ".raw" file of the work folder except frame 0's two kept negative files
// of the current owner key; nothing while the debug flag is set.
void DeletePreviewTempFiles();

// What a finished prescan leaves for the image document.
struct PrescanResult {
  std::string previewFile;  // preview_final.raw in the work folder
  int width = 0, height = 0, bits = 0;
  bool grey = false;  // black-and-white film
  uint8_t fadingFilm = 0;
  // The prescan settings of the current film type, compared by the scan.
  uint8_t autoColor = 0, autoBalance = 0, autoExposure = 0, multipleExposure = 0;
  int gemLevel = 0, rocLevel = 0, filmType = 0, scanMode = 0, filmIndex = 0, filmIndex135 = 0;
  int prescanDpi = 0;
  // ExposureR, ExposureG, ExposureB (percent): the scanner took them into the preview.
  int exposure[3] = {100, 100, 100};
  bool manualCropArea = false;  // AutoCrop: no frames are made from the records
  // The preview scan the preview chain started from, before the chain (PrescanChainScan).
  std::string scanFile;
  int scanWidth = 0, scanHeight = 0, scanBits = 0;
  CropRecordVector records;
  std::vector<RocGemPreview> rocGemPreviews;  // PrescanRocGemPreviews, one per record
};
// The result from the program state after a successful prescan.
PrescanResult CollectPrescanResult();
// The dialog destructor's clean-up once the thread has ended: ends ROC/GEM, then either
// hands the result to apply (a successful prescan) or deletes the temporary raw files (the
// shared cancel byte or the failed flag set). Returns true when the result was applied.
bool FinishPrescan(const PrescanStatus &status, const std::function<void(const PrescanResult &)> &apply);
