// Debug step images: names, the description and the one writer body.
#include "tavrodebugimage.h"

#include "tavroglobals.h"
#include "tavroimagelist.h"
#include "tavroimagesave_tif.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

// Turns the raw file of a pipeline step into a TIFF that describes its own origin. The naming and
// description helpers only build text, while WriteDebugStepImage reads the global geometry,
// resolution and scanner and hands the work to the TIFF writer that fits the kind of raw file. The
// disk-space test sits behind a replaceable function.
const char kDebugTiffDescriptionFormat[] = "%s v%s.%s\nModel Code=%d\nF/W Version=";

std::function<bool(int, int)> DebugImageDiskSpaceCheck = CheckDiskSpace;

wxString FormatDebugTiffDescription(const wxString &format, int modelCode) {
  return wxString::Format(format, "TavroScope", "5.20", "80", modelCode);
}

std::string DebugTiffDescription(int modelCode, const wxString &firmwareVersion) {
  // The firmware text is appended after formatting, so a percent sign in it is never read as a
  // format directive.
  const wxString text = FormatDebugTiffDescription(kDebugTiffDescriptionFormat, modelCode) + firmwareVersion;
  std::string ascii;
  ascii.reserve(text.length());
  for (wxUniChar c : text) ascii += c.GetValue() < 0x80 ? static_cast<char>(c.GetValue()) : '_';
  return ascii;
}

wxString DebugStepFileName(int ownerKey, int counter, const wxString &step) {
  // Numbers are padded to two digits but not cut: key 1 and counter 12 give "preview_01_12_",
  // while counter 100 keeps three digits.
  return wxString::Format("preview_%02d_%02d_", ownerKey, counter) + step + ".tif";
}

bool WriteDebugStepImage(const std::filesystem::path &rawFile, const std::filesystem::path &tiffFile,
                         const wxString &step, DebugImageKind kind, DebugImageRules rules) {
  if (!DebugFlag && !rules.force) return false;
  ScanProgress = 0;
  SetStatusText("Output Debug Image-" + step);
  const int width = g_iImageWidth, height = g_iImageHeight, bits = g_iImageBits;
  // HeaderedGrey is not tested here unless checkSpaceAlways is set. A skipped image has already
  // reset the progress and changed the status text.
  if ((kind == DebugImageKind::Grey || rules.checkSpaceAlways) && !DebugImageDiskSpaceCheck(width, height))
    return false;

  const std::string description =
      TheScanner ? DebugTiffDescription(TheScanner->GetModelCode(), TheScanner->GetFirmwareVersion())
                 : DebugTiffDescription(0, wxString());
  // These strings must outlive the writer calls, which receive pointers into them.
  const std::string in = rawFile.string(), out = tiffFile.string();
  switch (kind) {
    case DebugImageKind::Grey:
      return WriteTifGrey(width, height, bits, in.c_str(), out.c_str(), DPI, description.c_str());
    case DebugImageKind::HeaderedColour:
      return WriteTifFromHeaderedRgb(in.c_str(), out.c_str(), description.c_str(), bits, DPI);
    case DebugImageKind::HeaderedGrey:
      return WriteTifFromHeaderedGrey(in.c_str(), out.c_str(), description.c_str(), bits, DPI);
    case DebugImageKind::Colour: break;
  }
  return WriteTif(width, height, bits, in.c_str(), out.c_str(), DPI, description.c_str(), false);
}
