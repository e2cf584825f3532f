// The worker thread of one final scan: the preview pass, the exposure passes, the
// processing and the output, reporting through ScanStatus and the shared progress and
// status fields that the scan dialog polls.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <wx/string.h>

#include <wx/string.h>

#include <functional>

#include "tavrothread.h"

struct ScanBlock;

// What the scan thread leaves for the scan dialog (its timer polls them). Cancelled (or
// failed) is stored before done, so a reader that sees done also sees why.
struct ScanStatus {
  std::atomic<uint8_t> done{0};
  std::atomic<uint8_t> cancelled{0};
  std::atomic<uint8_t> failed{0};
};

// One frame's exposure as R, G, B in an 8-byte item.
struct ScanExposureTriple {
  uint16_t r = 0, g = 0, b = 0;
  uint16_t unused = 0;
};
static_assert(sizeof(ScanExposureTriple) == 8);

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

  ScanStatus *m_pDialog;
  // Filled and read back by the preview pass within one run: one item per frame.
  std::list<ScanExposureTriple> m_lstNormalExposure;
  std::list<ScanExposureTriple> m_lstHighExposure;  // multiple exposure only
  std::list<ScanExposureTriple> m_lstLowExposure;   // multiple exposure only
  std::list<ScanExposureBlock> m_lstExposureBlock;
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
};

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
