// The decisions of the prescan and scan progress dialogs, as plain functions the unit
// tests drive: the end code of a run, the waiting dots, the progress bar and status line
// of a tick (with the simulated progress of model 81), the scan summary and the check of
// the scan's output names before the scan thread starts.
#pragma once

#include <wx/string.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "scannerio.h"

namespace progress {

// End codes of the progress dialogs and of the cancel confirmation.
constexpr int kCompleted = 5100;
constexpr int kCancelled = 5101;
constexpr int kConfirmYes = 5103;
constexpr int kConfirmNo = 5104;

// Driver status words of a run stopped by the user or the scanner.
constexpr uint32_t kStatusScanAborted = kErrNoHolder;
constexpr uint32_t kStatusScanStopped = kErrNoHolder2;

// The model whose driver reports a running scan through the status file and has no
// progress of its own in every scan mode.
constexpr int kModelSimulatedProgress = 81;

// ---- End of a run ----
struct EndInput {
  bool scan = false;          // the scan dialog (else the prescan dialog)
  bool aborted = false;       // the thread stopped on a cancel or an error
  bool startStopped = false;  // the scan dialog did not start its thread
  uint32_t statusWord = 0;    // the driver's last status word (asked only when aborted)
  bool cancelByte = false;    // the scanner's cancel byte
  bool processingCancel = false;
};
// 5101 for a run that was aborted (whatever the status word), that the scan dialog did
// not start, or whose cancel byte is set (for the scan also ProcessingCancel); else 5100.
int EndCode(const EndInput &in);

// ---- Waiting text ----
// The dots count of the next waiting tick: 1, 2 ... 19, 0, 1 ...
int NextDots(int dots);
// The waiting text: base followed by dots ".".
wxString WaitingText(const wxString &base, int dots);

// ---- Progress bar ----
enum class BarSource {
  Progress,       // ScanProgress (the simulated percent is reset to 0)
  Simulated,      // the simulated percent as it stands
  SimulatedStep,  // one step of the simulated progress from the status file
};
BarSource DecideBar(int model, int scanMode, int progress);

// One step of the simulated progress while the status file reports a running scan: the
// percent shown (values above 100 start again at 0) and the next one.
struct SimulatedStep {
  int shown = 0;
  int next = 0;
};
SimulatedStep StepSimulated(int percent);

// The model-81 status file: the state at byte 2 (2: a scan is running) and the cancel
// request at byte 4, both unsigned 16-bit little-endian.
constexpr long kStatusFileStateOffset = 2;
constexpr long kStatusFileCancelOffset = 4;
constexpr uint16_t kStatusFileScanRunning = 2;
struct StatusFileRead {
  bool opened = false;
  uint16_t state = 0;
};
// Opens the file for reading and writing (never creates it), reads the state and, when
// requestCancel is set, writes 1 as the cancel request.
StatusFileRead ReadStatusFile(const std::filesystem::path &file, bool requestCancel);

// ---- Status line ----
enum class StatusLine {
  CancelText,  // "Dialog_Cancel_Scan_Msg"
  ThreadText,  // StatusText (the Cancel button enabled, waiting over)
  Waiting,     // the calibrating or D-min alignment text with the dots
  Unchanged,
};
// `asking`: the cancel question is open. No cancel is confirmed then, so a cancel flag that
// is up was raised by the run itself as it stopped on a failure: the line stays as it was
// rather than say that the scan is being cancelled.
StatusLine DecideStatus(bool scanCancel, bool asking, int progress, bool waiting, int linesReceived);

// ---- Scan summary ----
// The format lists of the summary: 120 film (FilmIndex) and 135 film (FilmIndex135).
extern const std::vector<const char *> kFormats120;
extern const std::vector<const char *> kFormats135;

struct SummaryInput {
  // Language texts of "Tool_Main_FilmType", "Base_Positive", "Base_Negative", "Base_BW",
  // "Base_Resolution".
  wxString filmTypeLabel, positive, negative, bw, resolutionLabel;
  int filmType = 0;
  int holderState = 0;  // 2 and 3: a 120-film holder
  int filmIndex = 0, filmIndex135 = 0;
  int model = 0;
  int resolution = 0;
  bool fleckAway = false;
  float firmwareVersion = 0;
};
// Four lines: film type and format, resolution, dust removal, program version with the
// firmware (not on the Plus models) and the model code.
wxString ScanSummary(const SummaryInput &in);

// The resolution of the summary: the image at the holder's frame index when an image is
// current and the holder reports frame indexes and the list reaches that index; else the
// current image's; else the DPI setting. imageDpi lists the images' resolutions.
int SummaryResolution(const std::vector<int> &imageDpi, int currentIndex, bool holderReportsIndexes,
                      int holderFrameIndex, int dpi);

// ---- Output names ----
struct OutputNameInput {
  std::filesystem::path directory;
  wxString imageName;
  bool trailingIndex = true;
  int digits = 3;
  int startNumber = 1;  // -1: the holder's frame index + 1
  int holderFrameIndex = 0;
  int fileType = 1;
  bool multipleExposure = false;
  // Frames of the image that belongs to this scan (the current image when it was
  // prescanned at the holder's frame index); 0 when there is none.
  int frameCount = 0;
};

// The main name's extension and the three companion suffixes (infrared, HDR raw, ISDR;
// empty for JPEG, TIFF and DNG).
struct OutputSuffixes {
  wxString extension;
  std::array<wxString, 3> companions;
};
OutputSuffixes SuffixesFor(int fileType, bool multipleExposure);
// The base name without extension: Directory joined with ImageName and, with
// TrailingIndex, the number zero-padded to Digits + 1 digits.
wxString OutputBase(const OutputNameInput &in);

struct OutputPlan {
  enum class Kind {
    Single,     // single frame: check folderTestName; store names when storeNames is set
    MultiFree,  // several frames, none on disk: check folderTestName
    MultiAsk,   // several frames, some on disk: ask with existingList
  };
  Kind kind = Kind::Single;
  wxString folderTestName;
  bool storeNames = false;
  // Main, infrared, HDR raw and ISDR names for the scanner (empty companions for JPEG,
  // TIFF and DNG).
  std::array<wxString, 4> names;
  // "," before each existing frame name.
  wxString existingList;
};
OutputPlan PlanOutputNames(const OutputNameInput &in, const std::function<bool(const wxString &)> &exists);

// The question about existing frame files: for "Simplified Chinese" and "Japanese" the
// list, a space and the text; for the other languages the text with its one "%s"
// receiving the list.
wxString FileExistQuestion(const wxString &text, const wxString &list, const wxString &languageName);

// Creates the file (never opening or deleting one that exists) and deletes it again. True
// when the file exists or could be created.
bool FolderTest(const wxString &path);
// The same, giving 0 or the error (errno) of the failed creation.
int FolderTestError(const wxString &path);

}  // namespace progress
