// Program-wide state of the main program: folders, start-up flags, the large work
// buffers and the values that worker threads share with the windows.
//
// Worker threads write the shared values; windows poll them from their timers. Values
// polled across threads are atomics; StatusText is guarded by StatusTextMutex (use
// SetStatusText / GetStatusText).
#pragma once

#include <wx/string.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tavrothread.h"

// ---- Folders (set by SetupAppDataFolders at start-up) ----
// Local application data + "TavroScope5": logs, settings, raw intermediates, reports and
// the TWAIN hand-over files. Work files are WorkFolder / name.
extern std::filesystem::path WorkFolder;

// The opened scanner's model code (0 before a scanner answers); names the per-model
// settings file and selects the per-model behaviour of code that does not hold the scanner.
extern int ModelCode;
// The per-user local application-data folder.
extern std::filesystem::path LocalAppDataFolder;
// Local application data + "TRS_BACKUP": root of the diagnostic backups.
extern std::filesystem::path BackupFolder;
// The user's pictures folder, or the local application-data folder when it is missing.
// The setting "Directory" (the output folder) is this value.
extern std::filesystem::path PicturesFolder;
// The program folder "./": plugins/, lang/, res/ and data/ lie below it.
extern std::filesystem::path ProgramFolder;
// Its 8-bit form, ending with a slash ("./").
extern std::string ProgramFolderNarrow;
// Base name of output files before the settings are read.
extern std::string DefaultImageName;

// ---- Flags ----
// 1 when the program was started with exactly one argument (by the TWAIN source).
extern std::atomic<uint8_t> HandOverMode;
// Engineer mode: the log is mirrored to the debug output, debug files are written.
extern std::atomic<uint8_t> DebugFlag;
// A copy of DebugFlag read at exit and by the multi-exposure merge.
extern std::atomic<uint8_t> DebugDumpFlag;
// Set by the engineer mode: the work folder is opened in the file browser at exit.
extern std::atomic<uint8_t> OpenWorkFolderOnExit;

// ---- Shared with the worker threads ----
// The main window's copy of the scanner's holder type: written by the main timer, read by
// the prescan and scan set-ups.
extern std::atomic<int> HolderType;
// Progress of the running step, 0 to 100.
extern std::atomic<int> ScanProgress;
// Where the image library reports progress; start-up points it at ScanProgress.
extern std::atomic<int> *ProgressTarget;
// Set by the progress dialogs on a confirmed cancel; polled by the threads.
extern std::atomic<uint8_t> ScanCancel;
// Set with ScanCancel when a scan ends because its disk is full or a write failed; the
// dialogs read it. Cleared by the scan at its start.
extern std::atomic<uint8_t> ScanFailedFlag;
// The status line of the running step and its mutex.
extern wxString StatusText;
extern TavroMutex StatusTextMutex;
void SetStatusText(const wxString &text);
wxString GetStatusText();

// ---- The main window's view of the current image ----
// The display zoom of the current image, 1 to 3 (the zoom commands change it) and the
// preview viewer's client size in pixels (set when the viewer is built and resized); the
// image document fits and scales its pictures by them.
extern int ZoomLevel;
extern int ViewerClientWidth;
extern int ViewerClientHeight;

// ---- Work buffers (reserved by start-up, freed at exit) ----
// SharedImageBuffer is the large buffer that the pipeline and the image operations also
// call the large or shared work buffer; SharedImageBufferHigh is its upper half.
constexpr size_t kSharedImageBufferSize = 0x1A400000;  // 440,401,920 bytes
constexpr size_t kWorkBufferSize = 0xD200000;          // 220,200,960 bytes
extern uint8_t *SharedImageBuffer;
extern size_t SharedImageBufferSize;
// Second half of SharedImageBuffer (no allocation of its own).
extern uint8_t *SharedImageBufferHigh;
extern uint8_t *WorkBuffer1;
extern uint8_t *WorkBuffer2;

// ---- The raw processing steps' shared state ----
// Geometry of the raw file the next step reads: pixels per line, lines and bits per
// channel sample (8 or 16). The callers set it before a chain; the crop and resize steps
// set it to the geometry of the file they write; the banded steps change the height for
// the duration of one band and restore it.
extern int g_iImageWidth;
extern int g_iImageHeight;
extern int g_iImageBits;
// 1 asks the long steps to stop after the current band, strip or line. The scan dialog's
// cancel sets it with ScanCancel; the model selection clears it before each preview or
// scan. The image library polls it through IPCore().stepCancel.
extern std::atomic<uint8_t> StepCancel;
// Exposure triples (red, green, blue) in the scanner's units: the next scan's exposure
// (the image library reads and writes it through IPCore().currentExposure) and the high
// and low exposures of a multiple-exposure scan.
extern int CurrentExposure[3];
// The frame-setting table: the 256-entry byte table of the last exposure the engine's
// InitLevelTable built (the high bytes of its frame tables); identity after a model is
// selected.
extern uint8_t FrameSettingTable[256];
extern int HighExposure[3];
extern int LowExposure[3];
// Geometry of the reference image of the colour-restore step.
extern int CropImageWidth;
extern int CropImageHeight;
extern int CropImageBits;
// Strengths of the Digital ROC and GEM restorations of the running prescan (0: off); set
// by the prescan and scan threads from the settings.
extern int RocLevel;
extern int GemLevel;
// Held by every caller of the raw steps for the whole of its chain, and by each step: the
// steps share the geometry, the work buffers and the one engine, so one chain runs at a
// time in the whole program (the worker threads and the user-interface thread all run
// steps). Recursive, so a caller holding it may run steps that take it again.
extern TavroMutex PipelineLock;
