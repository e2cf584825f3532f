// What the scan side needs before and beside its thread: the scan dialog's set-up of the
// film-term inputs, ROC/GEM and the model's film terms, and the scan's debug step images.

#include <cstdio>

#include "msgbox.h"
#include "tavrodebugimage.h"
#include "tavrofilmterm.h"
#include "tavrofilmtermprofile.h"
#include "tavroglobals.h"
#include "tavroprescan.h"
#include "tavrorg.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

int ScanDebugStepCounter = 0;
wxString ScanBaseName;
int RotateModeForTerms = 0;
int ToolPanelFilmTermChoice = 0;

void ScanPrepareFilmTerms() {
  const int model = TheScanner ? TheScanner->GetModelCode() : ModelCode;
  if (FilmTypeIndex >= 0 && FilmTypeIndex <= 2) FilmTypeForTerms = FilmTypeIndex;
  if (model == 64) {
    BrandTypeForTerms = BrandType;
    FilmTermTypeForTerms = FilmTermType;
    if (BrandType == 0 && FilmTermType == 0 && FilmTypeIndex == 0)
      SelectedFilmTermName = "Generic Positive";
    else if (BrandType == 0 && FilmTermType == 0 && FilmTypeIndex == 1)
      SelectedFilmTermName = "Generic Negative";
    else
      SelectedFilmTermName = ChosenFilmTermName.utf8_string();
  }
  const int holder = TheScanner ? TheScanner->m_nHolderState.load() : 0;
  if (holder == 2 || holder == 3) {
    HolderKind = holder == 2 ? 1 : 2;
    HolderFilmIndex = FilmIndex;
  } else {
    HolderKind = 0;
    FilmIndex135Copy = (model == 93 || model == 94 || model == 97 || model == 98) ? FilmIndex135 : 0;
  }
  FilmTermChoice = ToolPanelFilmTermChoice;
  // The film terms take the holder state as the main window's timer last saw it.
  HolderStateForTerms = HolderType;
  ScanModeForTerms = ScanMode;
  RotateModeForTerms = RotateMode;
  ScanProgress = 0;

  RGInit();
  SelectModelData(model);
  // The film terms stay loaded between scans: one search, only while none is loaded (the
  // start-up's preload stands in for it when it searched the same pattern).
  if (FilmTermList.empty()) SearchAndLoadFilmTerms();
  if (DebugFlag && FilmTermPathList.empty()) {
    if (FILE *log = std::fopen((WorkFolder / "SaveLog.txt").string().c_str(), "a+t")) {
      std::fputs("\n", log);
      std::fprintf(log, "************ FilmTermGamma : can not find film term path(%s)!\r\n",
                   FilmTermPattern.c_str());
      std::fclose(log);
    }
    // Shown through the message layer, which waits for the answer on the GUI thread.
    tavro::msgbox::Show(wxString::Format("FilmTermGamma : can not find film term path(%s)!",
                                         wxString::FromUTF8(FilmTermPattern.c_str()))
                            .utf8_string(),
                        "Message", tavro::msgbox::kOk);
  }
}

namespace {

// The one body of the five writers: the file name takes the counter, which advances on
// every call, written or not.
void ScanDebugImage(const std::filesystem::path &raw, const wxString &name, DebugImageKind kind, bool force) {
  const wxString file =
      "scan_" + ScanBaseName + wxString::Format("%02d_", ScanDebugStepCounter) + name + ".tif";
  WriteDebugStepImage(raw, WorkFolder / file.utf8_string(), name, kind, DebugImageRules{force, true});
  ++ScanDebugStepCounter;
}

std::filesystem::path StepRawFile(const wxString &name) {
  return WorkFolder / (name + ".raw").utf8_string();
}

std::filesystem::path SourceFile(const wxString &source) {
  return std::filesystem::path(source.utf8_string());
}

}  // namespace

void TavroScan::SaveDebugStep(const wxString &name, bool bForce) {
  ScanDebugImage(StepRawFile(name), name, DebugImageKind::Colour, bForce);
}

void TavroScan::SaveDebugStepIR(const wxString &name) {
  ScanDebugImage(StepRawFile(name), name, DebugImageKind::Grey, false);
}

void TavroScan::SaveDebugStepFile(const wxString &source, const wxString &name) {
  ScanDebugImage(SourceFile(source), name, DebugImageKind::Colour, false);
}

void TavroScan::SaveDebugStepHeadered(const wxString &source, const wxString &name) {
  ScanDebugImage(SourceFile(source), name, DebugImageKind::HeaderedColour, false);
}

void TavroScan::SaveDebugStepHeaderedGrey(const wxString &source, const wxString &name) {
  ScanDebugImage(SourceFile(source), name, DebugImageKind::HeaderedGrey, false);
}
