// The check every prescan and scan action of the main window makes before it opens its
// progress dialog: the estimated size of the result against the free space of the work
// folder (three times the estimate, for the raw intermediates) and of the output folder
// (once), the output file's folder writable, and a confirmation before a very large DNG.
//
// A plain decision: the caller gathers the values (ScanReadyInputNow) and supplies the
// disk-space queries and the message boxes; the check writes SaveLog.txt in the work
// folder and the output folder's test file itself.
#pragma once

#include <wx/string.h>

#include <filesystem>
#include <vector>

// One crop frame of the current image: its rectangle and its reference size.
struct ScanReadyFrame {
  int left = 0, top = 0, right = 0, bottom = 0;
  int refWidth = 1, refHeight = 1;
};

struct ScanReadyInput {
  // The scanner's inquiry: base resolution, largest scan width and height in base pixels,
  // the resolution list (ascending).
  int baseResolution = 0;
  int maxWidth = 0, maxHeight = 0;
  std::vector<int> resolutions;
  // The settings of the current film type and the output settings.
  int prescanDpi = 0;
  bool enableDefaultDpi = false;
  int defaultDpi = 0;
  int dpi = 0;
  int fileType = 0;               // 0 JPEG, 2 DNG, 3 raw set, others TIFF
  bool multipleExposure = false;  // of the current film type (the raw set's main name)
  std::filesystem::path directory;
  wxString imageName;
  bool trailingIndex = false;
  int digits = 0;
  int startNumber = 1;  // -1: the scanner's frame index + 1
  int filmIndex = 0;    // the scanner's current frame index
  bool checkDisk = true;
  std::filesystem::path workFolder;
  // The current image: its scan resolution and frames.
  bool hasImage = false;
  int imageScanDpi = 0;
  std::vector<ScanReadyFrame> frames;
};

// What the check asks of its surroundings.
class ScanReadyHost {
 public:
  virtual ~ScanReadyHost() = default;
  // Free bytes of the disk that holds folder; false when the query failed.
  virtual bool FreeBytes(const std::filesystem::path &folder, unsigned long long *bytes) = 0;
  // A message box with an OK button (caption "Base_AppName", parent the main window).
  virtual void Message(const wxString &text, bool centred) = 0;
  // A question with OK and Cancel; true for OK.
  virtual bool AskOkCancel(const wxString &text) = 0;
};

// The estimated size of the result in MB (2^20 bytes, single precision): the whole scan
// area at the prescan resolution, or the current image's frames (or the whole area) at
// the scan resolution clamped to the resolution list.
float ScanReadyEstimate(const ScanReadyInput &in, bool wholeArea);
// The output file that the scan will write, named as the scan names it: Directory /
// ImageName, the number when TrailingIndex is on, and the file type's ending (".jpg",
// ".dng", the raw set's main file, else ".tif").
std::filesystem::path ScanReadyOutputPath(const ScanReadyInput &in);
// True when the prescan (wholeArea) or the scan may start; false when the user was told
// why it must not, or declined.
bool CheckScanReady(const ScanReadyInput &in, bool wholeArea, ScanReadyHost &host);

// Why an output file cannot be made, by the error its creation reported: a name too long,
// its folder's fault (missing, a file in its place, not writable), else the file with the
// cause (a disk without a file entry left, a failing disk).
wxString OutputFaultText(int error, const std::filesystem::path &output);

// The inputs as the program stands: the connected scanner, the settings and the current
// image.
ScanReadyInput ScanReadyInputNow();
