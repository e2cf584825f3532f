// What a final scan leaves behind: the output files of each frame, named from the scan
// settings and written in the format of the setting FileType (JPEG, TIFF at 8 or 16 bits,
// DNG, or the raw TIFF set of the unprocessed scan with its infrared, ISDR and HDR
// variants); in hand-over mode the image handed to the TWAIN host instead; the uploads of
// the finished file to the sharing tools; and the reports of the run in the work folder.
//
// A frame's outputs are all written or none: a writer that fails removes what the frame
// had written, and the run ends as failed (ScanCancel and ScanFailedFlag, the reason
// logged). The hand-over wait ends when the host takes the image, when it signals its
// exit, on ScanCancel and after kHandOverTimeoutMs; the last three remove both hand-over
// files, and a time-out ends the run (nobody would take a later frame either). The upload tools are started
// through the launch layer with an argument vector, never through a shell, and only for a copy inside the
// work folder.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class TavroScan;
class UpdateFetcher;
struct ScanChainResult;

// Full path of the main output of the last frame whose names were formed (the uploads
// copy it).
extern wxString LastOutputPath;

// ---- Names ----
// The names of one frame: the main file and the three extra files of a raw set (empty for
// the other types). Full paths.
struct ScanOutputNames {
  wxString main, ir, hdr, isdr;
  bool alternatives = false;  // the names the scan dialog prepared were taken
};
struct ScanOutputNameInput {
  std::filesystem::path directory;
  wxString imageName;
  bool trailingIndex = true;
  int digits = 3;
  int startNumber = 1;  // -1: the film index + 1
  int filmIndex = 0;
  int frameIndex = 0;
  int frameCount = 1;
  int fileType = 1;
  bool multipleExposure = false;
  bool tooLargeForDng = false;
  // Write time: a DNG main name has no extension (the export adds it).
  bool writeTime = false;
  // The four names the scan dialog prepared (main, ir, hdr, isdr), used when the main file
  // exists; may be empty.
  std::vector<wxString> alternatives;
  // From the settings and the open scanner for frame index of count.
  static ScanOutputNameInput FromProgram(int frameIndex, int frameCount, bool tooLargeForDng, bool writeTime);
};
// The number of the trailing index: "%0<digits + 1>d" of the start number (the film index
// + 1 when it is -1).
wxString ScanIndexText(int digits, int startNumber, int filmIndex);
ScanOutputNames FormScanOutputNames(const ScanOutputNameInput &input);
// The output file as written: the path itself, or for a ".dng" name the ".DNG" file the
// export writes; empty when neither exists.
std::filesystem::path ExistingOutputFile(const std::filesystem::path &path);

// Before the passes of a frame: forms the names, sets the scanner's scanning-to text
// ("Dialog_Scan_ScanningTo" + " " + main name) and LastOutputPath; in hand-over mode the
// text is empty and no names are formed.
void PrepareScanOutputNames(int frameIndex, int frameCount, bool tooLargeForDng);

// ---- Writing a frame ----
struct ScanOutputFrame {
  int index = 0;
  int frameCount = 1;
  bool tooLargeForDng = false;
};
enum class ScanOutputEnd { Done, Cancelled, Failed };
// Writes the frame's outputs from the chain's result (or the hand-over image), then runs
// the scan's cancel check. Failed: the run has been ended as failed through the check.
ScanOutputEnd WriteScanFrameOutputs(TavroScan &scan, const ScanOutputFrame &frame,
                                    const ScanChainResult &image);

// ---- Hand-over ----
constexpr uint32_t kHandOverPollMs = 100;
constexpr uint32_t kHandOverTimeoutMs = 10 * 60 * 1000;
enum class HandOverEnd { Taken, HostExited, Cancelled, TimedOut, WriteFailed };
// Writes work folder / "image.tmp" from the raw file and creates "image_ok.tmp", then
// waits (clock layer) until the host has taken it ("image_ok.tmp" gone) or exits
// ("image_exit.tmp"), ScanCancel is set, or timeoutMs passed; the last two and a failed
// write remove both files. bits is the writer's mode (8, 16 or 160).
HandOverEnd HandOverScanImage(const std::string &rawFile, int width, int height, int bits, int dpi, bool grey,
                              uint32_t timeoutMs = kHandOverTimeoutMs);

// ---- Uploads ----
// The sharing tools; the program does not wait for them.
constexpr char kSocialTool[] = "TavroSocial";
constexpr char kCloudTool[] = "TavroCloud";
struct UploadRequest {
  bool sharing = false, cloudStorage = false;
  bool showSuccess = false;  // the preference is on and the frame is the last
  wxString lastOutput;       // LastOutputPath
  wxString imageName;
  int digits = 3, startNumber = 1, filmIndex = 0, fileType = 1;
  wxString language;
  std::filesystem::path workFolder;
};
// The argument vector of one tool: "TavroScope", "uploader", the copy's path,
// "ShowSuccessMsg" or "NoShowSuccessMsg", the language.
std::vector<std::string> UploadArguments(const std::string &copyPath, bool showSuccess,
                                         const wxString &language);
// Where the work-folder copy goes: ImageName + the index (as in the output names) + the
// output's own extension; empty when ImageName holds a path separator or names no plain
// file (logged).
std::filesystem::path UploadCopyPath(const UploadRequest &request);
// The internet check, the copy and the tools. True when at least one tool was started.
bool RunUploads(const UploadRequest &request);
// The public web site the internet check tries when the update server does not answer.
// Like the update server's address (UpdateServerBase) it is reached over verified HTTPS.
extern std::string InternetCheckSite;
constexpr const char *kDefaultInternetCheckSite = "https://www.example.com/";
// The internet check through a fetcher: true when UpdateServerBase +
// "Firmware/InternetTest.txt" answers, else when InternetCheckSite does.
bool InternetAnswers(UpdateFetcher &fetcher);
// Seams: the internet check (true: a test address answered) and the start of a tool
// (program, arguments; true when started). Defaults: InternetAnswers over the program's
// fetcher (10 s time-outs); tavro::launch::Start of the tool in the program folder.
extern std::function<bool()> UploadInternetCheck;
extern std::function<bool(const std::string &, const std::vector<std::string> &)> UploadLauncher;
// After a frame's outputs: the uploads when sharing is available, Sharing or CloudStorage
// is on, not in hand-over mode, the scanner's cancel byte is clear and the dialog's upload
// switch is on.
void RunScanUploads(int frameIndex, int frameCount, bool uploadSwitch);
// Set by the main window when the sharing tools are installed; the show-upload-success
// preference.
extern bool SharingAvailable;
extern bool ShowUploadSuccess;

// ---- Reports ----
// memory_info.txt: total and free physical memory in megabytes.
bool WriteMemoryInfo();
// ScanProcessInfo.txt: the scan settings of a run that was not cancelled.
bool WriteScanProcessInfo();
// The TIFF description of the outputs: "TavroScope v5.20.80", the model code and the
// scanner's firmware version.
std::string ScanOutputDescription();
