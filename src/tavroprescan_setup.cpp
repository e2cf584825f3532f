// Set-up before a prescan and clean-up after it.
#include <wx/dir.h>
#include <wx/filename.h>

#include <cstdio>

#include "msgbox.h"
#include "tavrofilmterm.h"
#include "tavrofilmtermprofile.h"
#include "tavroglobals.h"
#include "tavroprescan.h"
#include "tavrorg.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

// Brackets a prescan. Before it, the film type, holder and scan mode are copied into the globals
// the film terms work from, RGInit runs, and the film terms are loaded if none are in memory.
// After it, FinishPrescan calls RGEnd and either deletes the temporary raw files or gathers
// globals and scanner state into one result for the caller. Nearly everything passes through
// globals, so the result must be collected before another run changes them.
wxString ChosenFilmTermName;

PrescanScanFile PrescanChainScan;
std::vector<RocGemPreview> PrescanRocGemPreviews;

namespace {

int CurrentModel() {
  return TheScanner ? TheScanner->GetModelCode() : ModelCode;
}

void ShowMessage(const char *text) {
  tavro::msgbox::Show(text, "Message", tavro::msgbox::kOk);
}

}  // namespace

// A folder that cannot be opened gives an empty list, just like a folder without matches. Paths
// come in directory order, unsorted.
std::vector<IPString> FindFilmTermFiles(const IPString &patternText) {
  std::vector<IPString> paths;
  const wxFileName pattern(wxString::FromUTF8(patternText.c_str()));
  wxDir dir(pattern.GetPath());
  if (dir.IsOpened()) {
    wxString name;
    for (bool more = dir.GetFirst(&name, pattern.GetFullName(), wxDIR_FILES); more; more = dir.GetNext(&name))
      paths.emplace_back(wxFileName(pattern.GetPath(), name).GetFullPath().utf8_str().data());
  }
  return paths;
}

// Adopted preloaded terms end the search at once; otherwise the paths found are appended to
// FilmTermPathList, which is not cleared first.
void SearchAndLoadFilmTerms() {
  if (AdoptPreloadedFilmTerms()) return;
  for (IPString &path : FindFilmTermFiles(FilmTermPattern)) FilmTermPathList.push_back(std::move(path));
  LoadFilmTerms();
}

void PrescanPrepareFilmTerms() {
  const int model = CurrentModel();
  // An index outside 0 to 2 leaves the previous FilmTypeForTerms in place.
  if (FilmTypeIndex >= 0 && FilmTypeIndex <= 2) FilmTypeForTerms = FilmTypeIndex;
  if (model == 64) {
    BrandTypeForTerms = BrandType;
    FilmTermTypeForTerms = FilmTermType;
    // The generic names need brand 0 and term type 0: with film type 1 that gives "Generic
    // Negative", while film type 2 falls through to the chosen name.
    if (BrandType == 0 && FilmTermType == 0 && FilmTypeIndex == 0)
      SelectedFilmTermName = "Generic Positive";
    else if (BrandType == 0 && FilmTermType == 0 && FilmTypeIndex == 1)
      SelectedFilmTermName = "Generic Negative";
    else
      SelectedFilmTermName = ChosenFilmTermName.utf8_string();
  }
  const int holder = TheScanner ? TheScanner->m_nHolderState.load() : 0;
  if (holder == 2) {
    HolderKind = 1;
    HolderFilmIndex = FilmIndex;
  } else if (holder == 3) {
    HolderKind = 2;
    HolderFilmIndex = FilmIndex;
  } else {
    HolderKind = 0;
    // Set only in this branch; with holder state 2 or 3 the copy keeps its earlier value, just as
    // HolderFilmIndex keeps its own here.
    FilmIndex135Copy = (model == 93 || model == 94 || model == 97 || model == 98) ? FilmIndex135 : 0;
  }
  // The film terms take the holder state as the main window's timer last saw it.
  HolderStateForTerms = HolderType;
  ScanModeForTerms = ScanMode;
  ScanProgress = 0;

  RGInit();
  SelectModelData(model);
  if (FilmTermList.empty()) SearchAndLoadFilmTerms();
  if (FilmTermPathList.empty()) ShowMessage("No find any Film Term File Path !");
  if (FilmTermList.empty()) SearchAndLoadFilmTerms();
  if (FilmTermList.empty()) {
    // Append mode keeps earlier entries; if the log cannot be opened, the message box below still
    // appears.
    if (FILE *log = std::fopen((WorkFolder / "SaveLog.txt").string().c_str(), "a+t")) {
      std::fputs("\n", log);
      std::fprintf(log, "*.ft path : %s\r\n", FilmTermPattern.c_str());
      if (FilmTermPathList.empty()) std::fputs("No find any Film Term File Path !\r\n", log);
      std::fputs("\n", log);
      std::fclose(log);
    }
    ShowMessage("No any film term!");
  }
}

// With DebugFlag set everything stays. Otherwise the raw files directly in the work folder go,
// except two files of frame 0 that carry the current owner's key.
void DeletePreviewTempFiles() {
  if (DebugFlag) return;
  const int owner = TheScanner ? TheScanner->m_nImageOwnerKey : 0;
  const wxString folder = wxString::FromUTF8(WorkFolder.string());
  const wxString keep1 =
      wxFileName(folder, wxString::Format("%d_preview_crop%d_invertcolor.raw", owner, 0)).GetFullPath();
  const wxString keep2 =
      wxFileName(folder, wxString::Format("%d_preview_crop%d_cropimage.raw", owner, 0)).GetFullPath();
  wxArrayString files;
  wxDir::GetAllFiles(folder, &files, "*.raw", wxDIR_FILES);
  for (const wxString &file : files)
    if (file != keep1 && file != keep2) wxRemoveFile(file);
}

PrescanResult CollectPrescanResult() {
  PrescanResult r;
  // Guards the per-film-type arrays: an index out of range reads entry 0, though r.filmType still
  // reports the raw index.
  const int ft = (FilmTypeIndex >= 0 && FilmTypeIndex < kFilmTypes) ? FilmTypeIndex : 0;
  r.previewFile = (WorkFolder / "preview_final.raw").string();
  if (TheScanner) {
    r.width = TheScanner->m_nWidth;
    r.height = TheScanner->m_nHeight;
    r.bits = TheScanner->m_nBitsPerSample;
  }
  r.grey = FilmTypeIndex == 2;
  r.fadingFilm = ColorRestore ? 1 : 0;
  // ROC overrides both automatic settings, so they are reported as 0 while it is on, even if the
  // user's switches are set.
  r.autoColor = ROC[ft] ? 0 : AutoColor[ft];
  r.autoBalance = ROC[ft] ? 0 : AutoBalance[ft];
  r.autoExposure = AutoExposure[ft];
  r.multipleExposure = MultipleExposure[ft];
  r.gemLevel = GemLevel;
  r.rocLevel = RocLevel;
  r.filmType = FilmTypeIndex;
  r.scanMode = ScanMode;
  r.filmIndex = FilmIndex;
  r.filmIndex135 = FilmIndex135;
  r.prescanDpi = PrescanDPI[ft];
  r.exposure[0] = ExposureR;
  r.exposure[1] = ExposureG;
  r.exposure[2] = ExposureB;
  r.manualCropArea = AutoCrop[ft];
  r.records = CropRecordList;
  r.scanFile = PrescanChainScan.path;
  r.scanWidth = PrescanChainScan.width;
  r.scanHeight = PrescanChainScan.height;
  r.scanBits = PrescanChainScan.bits;
  r.rocGemPreviews = PrescanRocGemPreviews;
  return r;
}

// RGEnd runs on every path, pairing the RGInit of the preparation. A cancelled or failed run
// returns false without calling apply; an empty apply still counts as success.
bool FinishPrescan(const PrescanStatus &status, const std::function<void(const PrescanResult &)> &apply) {
  RGEnd();
  if (ScanCancel || status.failed) {
    DeletePreviewTempFiles();
    return false;
  }
  if (apply) apply(CollectPrescanResult());
  return true;
}
