// The scan processing chain: after the exposure passes of a frame, its raw RGB file (and
// its infrared file) at full resolution become the finished image that the output
// writers save. The chain analyses nothing again; it applies what the preview of the same
// frame decided (the tone tables saved per frame, the frame's CropRecord and the preview's
// cut-out frame image), together with noise reduction, the fast colour restore of
// negatives in blocks of rows, infrared dust removal, rotation and resampling, and finally
// replays the user's preview edits onto the scan.
//
// Three parts run in order: A (noise reduction, colour restore, dust removal; every frame),
// B (rotation, IT8, then the DNG chain or the full tone-table chain) and C (enlarge around
// the median filter, the late inversion, resampling to the requested resolution, the
// replay of the edits and the disk check). Every step is a file-to-file raw step; the
// current file is replaced by each step's output. A step that fails keeps the current file
// as it was (the next step works on its input), except that a failed write (a full disk)
// ends the run as failed: ScanCancel and ScanFailedFlag are set, the reason is logged and
// no output of the frame is written.
//
// The operations are a ScanChainOps of the real raw steps by default, so tests can put
// fakes in where the real step is not the point; the cancel check, the debug images and
// the tone tables come from the scan thread through a ScanChainHost.
#pragma once

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tavrorawstep.h"
#include "tavrorg.h"

class TavroScan;
class TavroImage;
class TavroImageFrame;
class TavroImageModify;

// Rows of one block of the fast colour restore.
constexpr int kColorRestoreBlockRows = 250;

// ---- Model tables of the chain ----
// Super group: 90-95 and 97-99. Colour-restore group: 93-95 and 97-99.
bool IsScanSuperGroup(int modelCode);
bool IsColorRestoreGroup(int modelCode);
// The models whose preview and scan are turned a quarter turn left (holder state not 3).
bool IsScanRotateModel(int modelCode);
// The base resolution of the resampling step by model code (0: none).
int ScanBaseDpi(int modelCode);

// The resampling of step C5 for one frame: whether it runs and its width and height
// factors. scanDpi is the frame's scan resolution; the model 49 form also needs the
// resolution list's first and last entries.
struct ScanResample {
  bool run = false;
  float widthFactor = 1.0f, heightFactor = 1.0f;
};
ScanResample ScanResampleFor(int modelCode, int scanDpi, bool driverResamples, int firstDpi, int lastDpi);

// The settings the chain reads, taken once per run.
struct ScanChainSettings {
  int modelCode = 0;
  int filmType = 0;  // 0 positive, 1 negative, 2 black and white
  int scanMode = 1;
  int fileType = 1;  // 0 JPEG, 1 TIFF, 2 DNG, 3 raw TIFF set
  int holderState = 0;
  int dpiSetting = 0;  // the setting DPI (for the report line of C5)
  bool colorRestore = false;
  // The run's effective switches: ROC of the film type, the automatic balance, colour and
  // contrast (each off with ROC), the IT8 switch, infrared, noise reduction and its
  // strength, and whether the driver resamples (scan block byte 940).
  bool roc = false, autoBalance = false, autoColor = false, autoContrast = false, it8 = false;
  bool ir = false, dnr = false;
  int dnrIntensity = 0;
  // The Digital ROC and GEM strengths the person chose for the run (0 for off).
  int rocLevel = 0, gemLevel = 0;
  bool driverResamples = false;
  // The scanner's resolution list: its first, fourth and last entries.
  int firstDpi = 0, fourthDpi = 0, lastDpi = 0;
  // From the program's settings and the open scanner (the effective switches as the scan
  // thread computes them).
  static ScanChainSettings FromProgram(bool driverResamples);
};

// One frame of the run.
struct ScanChainFrame {
  int index = 0;                         // the frame index (names take it as %02d or %d)
  int ownerId = 0;                       // the image owner key of the preview
  int recordIndex = 0;                   // the matched CropRecord's position (tone-table names)
  CropRecord record;                     // the matched record
  int width = 0, height = 0, bits = 16;  // of the RGB file after the passes
  int scanDpi = 0;                       // the frame's scan resolution
  // The size of the scanned frame a run over a reduced copy of it stands in for (the
  // preview's run): the enlargement of small images judges that size, so the copy is
  // enlarged only where the scan would be. 0: the file's own size.
  int scannedWidth = 0, scannedHeight = 0;
  int outputDpi = 0;  // the requested output resolution
  // The document of the preview and the frame of it being scanned (both may be null): the
  // replay takes the document's operations with use count 1 and the frame's own ones.
  const TavroImage *document = nullptr;
  const TavroImageFrame *frame = nullptr;
  // The preview the frame was chosen on as its Digital ROC measured it (RocGemPreview: 16-bit
  // RGB samples of its width and height at its resolution; null: none), on which the
  // restoration of the frame is measured, so that the file gets what the preview showed.
  const std::vector<uint16_t> *preview = nullptr;
  int previewWidth = 0, previewHeight = 0, previewDpi = 0;
};

// What the chain hands the writers, and how it ended.
enum class ScanChainEnd { Done, Cancelled, Failed };
struct ScanChainResult {
  ScanChainEnd end = ScanChainEnd::Done;
  std::string failure;  // why a failed run ended
  std::string current;  // full path of the finished image
  int width = 0, height = 0, bits = 16;
  // The resolution handed to the writers: the output resolution after part C, the scan's
  // own for DNG and raw sets.
  int dpi = 0;
  std::vector<std::string> stepsRun;  // the steps that ran, in order ("A1", "B5.3b", "C5" ...)
};

// What the chain takes from the scan thread.
struct ScanChainHost {
  std::string workFolder;                                                 // without a trailing separator
  FILE *info = nullptr;                                                   // scan_info.txt, or null
  wxString statusText;                                                    // the scan's status text
  std::function<bool()> checkCancel;                                      // true: the run has ended
  std::function<void(const wxString &)> debugStep, debugStepIR;           // <work folder>/<name>.raw
  std::function<void(const wxString &, const wxString &)> debugStepFile;  // (source, name)
  // (source, name) of a raw file behind a width and height header: colour, grey
  std::function<void(const wxString &, const wxString &)> debugStepHeadered, debugStepHeaderedGrey;
  uint16_t *lutR = nullptr, *lutG = nullptr, *lutB = nullptr;  // the scan's tone tables
  // The free-space test of C7 (CheckDiskSpace by default).
  std::function<bool(int width, int height)> diskSpace;
  // The host of a running scan: its CheckCancel, debug images and tone tables, the work
  // folder, ScanReportFile and the status text given.
  static ScanChainHost For(TavroScan &scan, const wxString &statusText);
};

// The operations of the steps (the real raw steps by default). Paths are full.
struct ScanChainOps {
  std::function<bool(const char *, const char *, int)> uniformColor;  // strength
  std::function<bool(const char *, const char *)> invert, it8Hsb, saturation, readBalance, medianFilter;
  std::function<bool(const char *, const char *, CropRecord, const char *)> colorRestore;  // reference
  std::function<CropRecord(const char *, const char *, int)> irAutoCrop;                   // rgb, ir, dpi
  // colour, infrared, out, record, debug prefix, dpi, progress, plus model, restore inversion
  std::function<int(const char *, const char *, const char *, CropRecord, const char *, int, int *, bool,
                    bool)>
      isdr;
  std::function<bool(const char *, const char *, CropRecord)> autoContrast;
  // scale x, scale y, channels (the geometry becomes the output's)
  std::function<bool(const char *, const char *, float, float, int)> resize;
  // in place, a quarter turn left; swaps width and height
  std::function<bool(int *, int *, const char *)> rotateLeft;
  // The table steps: load a ".tab" file into the engine's tables (false: missing), compose
  // the engine's tables onto a set, compose a film-term profile, the selected film term,
  // and the table pass.
  std::function<bool(const char *)> loadTable;
  std::function<void(uint16_t *, uint16_t *, uint16_t *)> composeTables;
  std::function<bool(uint16_t *, uint16_t *, uint16_t *, int)> composeProfile;
  std::function<bool(uint16_t *, uint16_t *, uint16_t *)> composeSelectedTerm;
  std::function<bool(const uint16_t *, const uint16_t *, const uint16_t *, const char *, const char *)>
      applyTables;
  std::function<bool()> yellowingSwitch;  // the engine's yellowing verdict of the preview
  // Digital ROC/GEM over the frame: input and output named in the work folder, the scan's
  // resolution, whether ROC restores a negative in its negative form, and the 16-bit image
  // its restoration is measured on (named in the work folder, width, height, resolution;
  // null: the input itself); false when it did not run.
  std::function<bool(const char *, const char *, int, bool, const char *, int, int, int)> rocGem;
  static ScanChainOps Real();
};

// Runs the chain over one frame (holds PipelineLock throughout). On Cancelled and Failed
// the scan has been ended through the host's cancel check; the caller returns at once.
ScanChainResult RunScanChain(const ScanChainSettings &settings, const ScanChainFrame &frame,
                             const ScanChainHost &host, const ScanChainOps &ops = ScanChainOps::Real());

// The chain over one frame of the prescan's own scan as a scan at another exposure would
// run it: the frame's part of the preview scan (16-bit RGB, width x height, before the
// preview chain) with each channel's light multiplied by gain[c] (clipped at full scale),
// as the scanner takes a changed exposure, then the same steps in the same order as after
// a scan's passes, with the tone tables the preview saved for the record and Digital ROC
// measured on `measured` (the record's RocGemPreview; null: none). scanDpi is the
// resolution the document scans at: the small images' enlargement runs only where the
// scan of the frame at that resolution would be small, as an interpolated enlargement
// bridges the gap between a negative's levels and the clear light over them, which
// Digital ROC measures the frame's white point by. Left out are the
// steps that only move or clean pixels (noise reduction, dust removal, the quarter turn of
// an already upright preview, resampling) and the replay of the edits, which the preview
// shows on its own. The settings are the run's (ScanChainSettings::FromProgram). Returns
// the finished 16-bit RGB pixels and their size, or nothing when the chain did not finish.
struct ScanChainPreview {
  int width = 0, height = 0;
  std::vector<uint16_t> pixels;
};
ScanChainPreview RunScanChainOverPreview(ScanChainSettings settings, int ownerId, int recordIndex,
                                         const CropRecord &record, int dpi, int scanDpi, const uint16_t *scan,
                                         int width, int height, const float gain[3],
                                         const RocGemPreview *measured);

// Counts the raw outputs whose write failed since the program started (RawOutputFile):
// the chain compares it around each step to tell a failed write from a refused step.
uint64_t ScanWriteFailures();
// Whether the latest failed write of the raw steps and the image library is told as a full
// disk: it was refused for want of space on its disk (ENOSPC, and the disk of folder has
// file entries left, NoFileEntriesLeft in tavrofileerror.h), or that disk cannot hold bytes
// more. The failed file is gone by then and with it the space it took: the write's own
// error tells a full disk, the free space after it only one that is still full.
bool WriteFailureIsFullDisk(const std::string &folder, uint64_t bytes);
// Tells a failed write of path: by the disk-full flag where WriteFailureIsFullDisk(folder,
// bytes), else as the file that failed and its cause, noted as the run's failure. Returns
// the file's text (WritingFailed) for the log.
std::string TellFailedWrite(const std::string &path, const std::string &folder, uint64_t bytes);
// What a failed write of a raw file of the chain says: the file and the cause the latest
// failed write reported, in the person's language.
std::string WritingFailed(const std::string &path);
