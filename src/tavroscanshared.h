// Values that the scan requests share with the scan pipeline, the main window and the
// setting dialogs. Plain values written by one side and read by the other (see each).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// The exposure pass of the next scan: 0 normal, 1 high, 2 low, 3 and 4 further pipeline
// passes, 5 none (at start-up and at the start of every prescan and scan).
extern std::atomic<int> ExposurePass;
// Defaults copied into the scanner's exposure by UpdateExposure: R, G, B, then high and
// low R, G, B. The main window sets the first three per model; the status poller copies
// them when the scanner stops being ready.
extern std::atomic<uint16_t> ExposureDefaults[9];
// Toggled by the main window; sent as the scan block's calibrationEnable.
extern std::atomic<uint8_t> ScanToggle;
// Set by the prescan (and the final scan's preview pass), cleared by the final scan.
extern std::atomic<uint8_t> PrescanRunning;
// Set by the prescan stop dialog on a confirmed cancel; cleared by every scan.
extern std::atomic<uint8_t> CancelConfirmed;
// Lamp-off request of the main window's idle timer and whether the poller sent it.
extern std::atomic<uint8_t> LampOffDue;
extern std::atomic<uint8_t> LampOffSent;
// The film type last sent with the film colour-mode command (model 93).
extern std::atomic<int> LastFilmTypeSent;
// The pipeline's current raw-image parameters and its inverted-copy flag.
extern std::atomic<int> RawImageWidth;
extern std::atomic<int> RawImageHeight;
extern std::atomic<int> RawImageBits;
extern std::atomic<uint8_t> RawImageInverted;
// Set to 1 by the prescan and the scan at their start and by every scan cancel check; the
// main window's timer restarts its idle clock when it finds the mark set and clears it.
extern std::atomic<uint8_t> ActivityMark;
// "scan_info.txt" of the final scan while it runs, else null (owned by the scan thread).
extern std::FILE *ScanReportFile;
// Where the program's image-processing steps write their intermediate files (8-bit),
// set to the work folder before every scan.
extern std::string ImageEngineWorkFolder;

// Why the running prescan or scan failed, for its dialog to say once the run has ended
// ("The scan failed: " and the cause). The first cause noted wins. The dialog clears it
// when it starts the run; a message box shown while the run goes (a step that said its
// own failure) counts as a cause already said.
void ClearRunFailure();
void NoteRunFailure(const std::string &cause);
// True when a cause was noted or a box was shown since the run started; cause receives
// the noted cause (empty when a box said it). Clears the note.
bool TakeRunFailure(std::string *cause);
// The cause of a failed scanner request by the driver's error word (0: empty).
std::string ScannerErrorCause(uint32_t errorWord);
// The message of a run of step ("prescan", "scan") that failed for cause (may be empty).
std::string RunFailureText(const char *step, const std::string &cause);
// The message of a processing step whose file could not be made, in the current language:
// "<routine> - <file> failed !".
std::string StepFileFailedText(const char *routine, const std::string &file);
// The cause a person can act on for a driver's error word, with the word after it in
// brackets: a scanner busy (for waitedMs, how long the step that failed waited for it), a
// failed connection, a model no library serves; any other word as the scanner's error.
std::string ScannerWordCause(uint32_t word, uint32_t waitedMs);
// Tells the person, once a run of the program for each file, that a parameter file of the
// model (a frame-search, balance or exposure INI) is damaged: the image library's report
// of a value that is no number or lies outside its range.
void TellDamagedParameterFile(const char *path);
// True when the disk of folder has less free space than bytes (a write that failed
// there is taken for a full disk).
bool DiskCannotHold(const std::string &folder, uint64_t bytes);
