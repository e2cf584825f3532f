// Debug step images: in debug mode every intermediate raw file of a preview or scan is
// also saved as a TIFF in the work folder, so that an engineer can follow the pipeline
// step by step. One writer body serves the prescan's writers (TavroPrescan) and the scan
// dialog's; the TIFF description names the program, the scanner model and its firmware.
#pragma once

#include <wx/string.h>

#include <filesystem>
#include <functional>
#include <string>

// The description format of the debug images (program name, version, build), before the
// firmware version.
extern const char kDebugTiffDescriptionFormat[];

// kDebugTiffDescriptionFormat-style text formatted with "TavroScope", "5.20", "80" and
// the model code; the firmware version is not in it.
wxString FormatDebugTiffDescription(const wxString &format, int modelCode);

// The whole description: the formatted text followed by the firmware version, in ASCII
// (each character outside ASCII becomes '_'). Three lines, e.g. "TavroScope v5.20.80",
// "Model Code=93", "F/W Version=1.06".
std::string DebugTiffDescription(int modelCode, const wxString &firmwareVersion);

// "preview_%02d_%02d_<step>.tif" with the image owner key and the step counter.
wxString DebugStepFileName(int ownerKey, int counter, const wxString &step);

// What a debug image is made from: an RGB raw file or a one-sample (infrared) one, or
// either of them behind a header that gives the width and height.
enum class DebugImageKind { Colour, Grey, HeaderedColour, HeaderedGrey };

// Where the writers differ: the scan side may force an image with the debug flag clear,
// and tests the disk space for every kind (the prescan side for grey images only).
struct DebugImageRules {
  bool force = false;
  bool checkSpaceAlways = false;
};

// The disk-space check of the infrared images: CheckDiskSpace unless a test replaces it.
extern std::function<bool(int width, int height)> DebugImageDiskSpaceCheck;

// The one writer body. Does nothing while the debug flag is clear (unless rules.force).
// Otherwise sets the progress to 0 and the status text to "Output Debug Image-<step>",
// skips a grey image (any image with rules.checkSpaceAlways) when DebugImageDiskSpaceCheck
// reports too little space for the current geometry, and writes the TIFF of the raw file at
// the raw steps' geometry (g_iImageWidth, g_iImageHeight, g_iImageBits; a headered file
// gives its own size), the resolution of the setting DPI and the scanner's description.
// True when a file was written; the writers' callers report nothing.
bool WriteDebugStepImage(const std::filesystem::path &rawFile, const std::filesystem::path &tiffFile,
                         const wxString &step, DebugImageKind kind, DebugImageRules rules = {});
