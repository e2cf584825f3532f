// The frame-settings window (see tavrodialogframesetting.h).
#include "tavrodialogframesetting.h"

#include <wx/statbox.h>

#include <algorithm>

#include "anyid.h"
#include "controlfit.h"
#include "companionplacement.h"
#include "desktopopen.h"
#include "tavrodialogthumbnail.h"
#include "tavroimagelist.h"
#include "tavroimagemodify.h"
#include "tavrolang.h"
#include "tavromain.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

using namespace framesettings;

// Keeps the scan settings in three places in step: the window's controls, the shared globals (DPI,
// OutputDPI, ColorDepth, SpeedMode, ScanMode) and the current image's own fields. The event table
// catches events of any id, and each catch-all handler picks the real one by control id; that one
// updates the global, then the image if there is one, then the texts. LoadCurrentImageSettings
// runs the other way, from the image to the controls. The constructor must have created every
// control before ApplyAdvancedState, UpdateInformation or UpdateOutputSize runs, since they use
// the control pointers unchecked.
TavroDialogActiveFrameSetting *FrameSettingsDialog = nullptr;

namespace {

// For this model the scan mode also decides whether the main window's controls are enabled, see
// OnComboScanMode.
constexpr int kModelFilmStrip81 = 81;
constexpr int kModel88 = 88;
// This model gets no scan mode label, its layout starts 15 pixels higher, and
// LoadCurrentImageSettings leaves its mode list alone.
constexpr int kModelQualityOnly99 = 99;
// Byte offset into the scanner's m_FunctionInfo, which is read there as raw bytes.
constexpr int kFunctionByteFrameIndex = 3;
// A resolution list starts at x 10. At 180 wide it ends at 190, before the DPI label at 197; at
// 120 it ends at 130 and leaves room for the custom box at 135.
constexpr int kWideCombo = 180, kNarrowCombo = 120;

// A free function because the constructor needs the answer for the window title, before the dialog
// itself exists. Any value but zero in the byte counts as set.
bool FrameIndexFlag() {
  if (!TheScanner) return false;
  return reinterpret_cast<const uint8_t *>(&TheScanner->m_FunctionInfo)[kFunctionByteFrameIndex] != 0;
}

// For these models the file type dictates the colour depth; ApplyAdvancedState does the locking.
bool LocksColourDepth(int m) {
  return m == 93 || m == 95 || m == 99;
}

// A negative autoExposure means the mode has no say and the AutoExposure flags stay as they are; 0
// clears them all and a positive value sets them all.
void ApplyAutoExposure(const ScanModeResult &r) {
  if (r.autoExposure >= 0)
    for (bool &on : AutoExposure) on = r.autoExposure != 0;
  if (r.startNumberOne) StartNumber = 1;
}

// The custom entry goes last, so its index equals the number of listed resolutions: with five
// entries it is 5. The handlers rely on this when they compare the selection with GetCount() - 1.
// With an empty list the custom entry is the only one, at index 0.
void FillResolutions(wxComboBox *combo, const ResolutionList &list) {
  for (int dpi : list.entries) combo->Append(wxString::Format("%d", dpi));
  combo->Append(LangText("Base_Custom"));
}

// Selects dpi's entry (the custom entry when unlisted) and shows its value in the box.
void SelectResolution(wxComboBox *combo, wxTextCtrl *box, const ResolutionList &list, int dpi) {
  // Negative when dpi is not in the list; the size of the list is then the index of the custom
  // entry.
  const int index = EntryIndex(list, dpi);
  combo->SetSelection(index < 0 ? static_cast<int>(list.entries.size()) : index);
  // ChangeValue, unlike SetValue, sends no text event, so OnTextCustom does not run and write the
  // value back to the image.
  box->ChangeValue(wxString::Format("%d", dpi));
}

}  // namespace

framesettings::ResolutionList ScannerResolutions() {
  ResolutionList list;
  if (!TheScanner) return list;
  // At most 20 entries are read, whatever count the scanner reports; a count of zero or less gives
  // no entries.
  const int count = std::min(TheScanner->m_nResolutionCount.load(), 20);
  // One local copy serves the whole function, so the entries and the base resolution come from the
  // same block.
  const InquiryBlock inquiry = TheScanner->Inquiry();
  for (int i = 0; i < count; ++i) list.entries.push_back(inquiry.resolutions[i]);
  list.base = inquiry.baseResolution;
  return list;
}

int ScannerModelCode() {
  return TheScanner ? TheScanner->GetModelCode() : 0;
}

bool ScannerFrameIndexFlag() {
  return FrameIndexFlag();
}

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogActiveFrameSetting, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogActiveFrameSetting::OnButton)
  EVT_COMBOBOX(wxID_ANY, TavroDialogActiveFrameSetting::OnComboBox)
  EVT_CHOICE(wxID_ANY, TavroDialogActiveFrameSetting::OnComboBox)
  EVT_TEXT(wxID_ANY, TavroDialogActiveFrameSetting::OnText)
  TAVRO_EVT_SCROLL_ALL(TavroDialogActiveFrameSetting::OnScroll)
  EVT_SPINCTRL(wxID_ANY, TavroDialogActiveFrameSetting::OnSpin)
  EVT_CHECKBOX(wxID_ANY, TavroDialogActiveFrameSetting::OnCheckBox)
  EVT_ACTIVATE(TavroDialogActiveFrameSetting::OnActivate)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogActiveFrameSetting::TavroDialogActiveFrameSetting(wxWindow *parent)
    : wxDialog(parent, wxID_ANY,
               FrameIndexFlag() ? LangText("Dialog_ActiveFrameSetting")
                                : LangText("Dialog_Preference_ScanSetting"),
               wxPoint(960, 50), wxSize(240, 560), wxCAPTION, "dialog") {
  // From here on LoadCurrentImageSettings can find the window; the destructor takes the pointer
  // back.
  FrameSettingsDialog = this;
  const int model = ScannerModelCode();
  const ResolutionList list = ScannerResolutions();
  const int w = GetClientSize().GetWidth();

  new wxStaticBox(this, wxID_ANY, LangText("Base_Scan"), wxPoint(1, 0), wxSize(w - 2, 160));
  // Works out all starting selections from the stored globals and the scanner's list. The globals
  // are overwritten with the settled values further down, each next to the control it belongs to.
  const InitialSetup setup = ComputeInitialSetup(model, DPI, OutputDPI, SpeedMode, list);

  // The running top edge of the rows. From 15 the mode list lands at 20, the scan resolution at
  // 55, the size boxes at 105, the colour depth at 135 and the two buttons at 180 and 210.
  int y = 15;
  if (model == kModelQualityOnly99) {
    new wxStaticText(this, wxID_ANY, wxString(), wxPoint(10, 7));
    y = 0;
  } else {
    new wxStaticText(this, wxID_ANY, LangText("Dialog_ActiveFrameSetting_ScanMode"), wxPoint(10, 22));
  }
  m_pComboScanMode = new wxComboBox(this, ID_ComboScanMode, wxString(), wxPoint(100, y + 5), wxSize(120, -1),
                                    0, nullptr, wxCB_READONLY);
  // The order of the entries matters: the index of the selected one is stored as SpeedMode.
  for (const char *key : ScanModeEntryKeys(model)) m_pComboScanMode->Append(LangText(key));
  m_pComboScanMode->SetSelection(setup.modeSelection);
  // Hidden and not left out, so m_pComboScanMode stays a valid pointer for the code that uses it
  // later.
  if (setup.modeHidden) m_pComboScanMode->Hide();
  // Must be set before the ScanModeFor call below, which reads SpeedMode.
  SpeedMode = setup.speedMode;

  y += 40;
  m_pComboDPI = new wxComboBox(this, ID_ComboDPI, wxString(), wxPoint(10, y), wxSize(kWideCombo, -1), 0,
                               nullptr, wxCB_READONLY);
  new wxStaticText(this, wxID_ANY, LangText("Base_DPI"), wxPoint(197, y + 2));
  y += 30;
  new wxStaticText(this, wxID_ANY, LangText("Base_Width"), wxPoint(10, y));
  new wxStaticText(this, wxID_ANY, LangText("Base_Height"), wxPoint(90, y));
  y += 20;
  m_pTextWidth = new wxTextCtrl(this, wxID_ANY, wxString(), wxPoint(10, y), wxSize(70, -1));
  m_pTextHeight = new wxTextCtrl(this, wxID_ANY, wxString(), wxPoint(90, y), wxSize(70, -1));
  // The width and height boxes only display results; UpdateInformation fills them.
  m_pTextWidth->Disable();
  m_pTextHeight->Disable();
  y += 30;
  new wxStaticText(this, wxID_ANY, LangText("Dialog_ActiveFrameSetting_ColorDepth"), wxPoint(10, y + 2));
  // A list to choose from, not a text to edit: a click anywhere on it opens the list.
  m_pComboColorDepth = new wxChoice(this, ID_ComboColorDepth, wxPoint(100, y), wxSize(70, -1));
  m_pComboColorDepth->Append("8 bit");
  m_pComboColorDepth->Append("16 bit");
  // ColorDepth holds the index of the entry, not a number of bits: 1 is 16 bit, and any other
  // value shows as 8 bit.
  m_pComboColorDepth->SetSelection(ColorDepth == 1 ? 1 : 0);
  y += 45;
  m_pButtonApplyToAll =
      new wxButton(this, ID_ButtonApplyToAll, LangText("Dialog_ActiveFrameSetting_ApplyToAll"),
                   wxPoint(10, y), wxSize(200, -1));
  // A hidden button still keeps its row, and its height is still used to place the output panel.
  m_pButtonApplyToAll->Show(FrameIndexFlag());
  y += 30;
  m_pButtonAdvance = new wxButton(this, ID_ButtonAdvance, LangText("Dialog_ActiveFrameSetting_Normal"),
                                  wxPoint(10, y), wxSize(200, -1));

  ScanMode = setup.scanMode;
  ApplyAutoExposure(ScanModeFor(ScanModeRule::Construction, model, SpeedMode));
  if (setup.lock) {
    m_pButtonApplyToAll->Disable();
    m_pButtonAdvance->Disable();
  }

  // The panel is 100 high, the same 100 by which ApplyAdvancedState moves the information panel
  // down. Its controls are its children, so hiding the panel hides them together, and their
  // positions count from its corner.
  m_pPanelOutput = new wxPanel(this, wxID_ANY, wxPoint(0, y + m_pButtonApplyToAll->GetSize().GetHeight()),
                               wxSize(w, 100), wxTAB_TRAVERSAL | wxNO_BORDER);
  new wxStaticBox(m_pPanelOutput, wxID_ANY, LangText("Base_Output"), wxPoint(1, 0), wxSize(w - 2, 100));
  m_pComboOutputDPI = new wxComboBox(m_pPanelOutput, ID_ComboOutputDPI, wxString(), wxPoint(10, 20),
                                     wxSize(kWideCombo, -1), 0, nullptr, wxCB_READONLY);
  new wxStaticText(m_pPanelOutput, wxID_ANY, LangText("Base_DPI"), wxPoint(200, 22));
  new wxStaticText(m_pPanelOutput, wxID_ANY, LangText("Base_Width"), wxPoint(10, 50));
  m_pTextOutputWidth = new wxTextCtrl(m_pPanelOutput, wxID_ANY, wxString(), wxPoint(10, 70), wxSize(70, -1));
  new wxStaticText(m_pPanelOutput, wxID_ANY, LangText("Base_Height"), wxPoint(90, 50));
  m_pTextOutputHeight = new wxTextCtrl(m_pPanelOutput, wxID_ANY, wxString(), wxPoint(90, 70), wxSize(70, -1));
  m_pTextOutputWidth->Disable();
  m_pTextOutputHeight->Disable();

  // No position is given here because ApplyAdvancedState sets it, depending on whether the output
  // panel shows.
  m_pPanelInformation =
      new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(w, 250), wxTAB_TRAVERSAL | wxNO_BORDER);
  new wxStaticBox(m_pPanelInformation, wxID_ANY, LangText("Dialog_ActiveFrameSetting_Information"),
                  wxPoint(1, 10), wxSize(w - 2, 225));
  m_pLabelDirectory = new wxStaticText(m_pPanelInformation, wxID_ANY,
                                       wxString::FromUTF8(PicturesFolder.string()), wxPoint(20, 30));
  m_pButtonLocation = new wxButton(m_pPanelInformation, ID_ButtonLocation, "Scanned Image Location",
                                   wxPoint(10, 55), wxSize(200, -1));
  m_pLabelLeft = new wxStaticText(m_pPanelInformation, wxID_ANY, "Left : 0", wxPoint(20, 90));
  m_pLabelTop = new wxStaticText(m_pPanelInformation, wxID_ANY, "Top : 0", wxPoint(20, 120));
  m_pLabelWidth = new wxStaticText(m_pPanelInformation, wxID_ANY, "Width : 0 pxl", wxPoint(20, 150));
  m_pLabelHeight = new wxStaticText(m_pPanelInformation, wxID_ANY, "Height : 0 pxl", wxPoint(20, 180));
  m_pLabelSize = new wxStaticText(m_pPanelInformation, wxID_ANY, "Size : 0 MB", wxPoint(20, 210));

  // The resolution boxes take the values the construction settles (the text handler's
  // work, done here through the model).
  m_pTextCustomDPI = new wxTextCtrl(this, ID_TextCustomDPI, wxString(), wxPoint(135, 55), wxSize(60, -1));
  m_pTextCustomDPI->Hide();
  FillResolutions(m_pComboDPI, list);
  // The selection has to be made before ShowCustom, which measures the selected entry to find the
  // width of the list.
  m_pComboDPI->SetSelection(setup.dpiSelection);
  m_pTextCustomDPI->ChangeValue(setup.customText);
  ShowCustom(m_pComboDPI, m_pTextCustomDPI, setup.customShown);
  DPI = setup.dpi;

  m_pTextCustomOutputDPI =
      new wxTextCtrl(m_pPanelOutput, ID_TextCustomOutputDPI, wxString(), wxPoint(135, 21), wxSize(60, -1));
  m_pTextCustomOutputDPI->Hide();
  FillResolutions(m_pComboOutputDPI, list);
  m_pComboOutputDPI->SetSelection(setup.outputSelection);
  m_pTextCustomOutputDPI->ChangeValue(setup.customOutputText);
  ShowCustom(m_pComboOutputDPI, m_pTextCustomOutputDPI, setup.customOutputShown);
  OutputDPI = setup.outputDPI;

  // The output part starts hidden, so this also brings the window to its smaller height. It comes
  // before UpdateInformation because it may force the colour depth entry, which the file size is
  // computed from.
  ApplyAdvancedState();
  UpdateInformation();
  UpdateOutputSize();
  // Every text whole in every language; the resolution boxes keep the two widths they
  // switch between as the custom box beside them shows and hides.
  KeepControlsToBestSize(this, {m_pComboDPI, m_pComboOutputDPI});
}

TavroDialogActiveFrameSetting::~TavroDialogActiveFrameSetting() {
  // Clears the pointer only if it still means this window, so that a later window's registration
  // would survive.
  if (FrameSettingsDialog == this) FrameSettingsDialog = nullptr;
}

bool TavroDialogActiveFrameSetting::Show(bool show) {
  // Done before the window appears. If the placement reports failure, m_bPlaced stays false and
  // the next Show tries again.
  if (show && !m_bPlaced) m_bPlaced = PlaceCompanionBesideMain(this, ThumbnailPanel);
  const bool changed = wxDialog::Show(show);
  if (show) {  // on the screen the combo boxes measure their entries fully
    // Runs again with the state unchanged, only to renew the widths. IsShown gives the box's own
    // flag, so the output box answers correctly even while its panel is hidden.
    ShowCustom(m_pComboDPI, m_pTextCustomDPI, m_pTextCustomDPI->IsShown());
    ShowCustom(m_pComboOutputDPI, m_pTextCustomOutputDPI, m_pTextCustomOutputDPI->IsShown());
  }
  return changed;
}

void TavroDialogActiveFrameSetting::ShowCustom(wxComboBox *combo, wxTextCtrl *box, bool custom) {
  // Narrow beside the custom box, but never narrower than the entry it shows; what stands
  // beside it then moves along (once the window is on the screen and measures its texts).
  int narrow = kNarrowCombo;
  // An entry that needs 135 pixels widens the narrow list to 135, while one that needs 90 leaves
  // it at 120. Without a selection there is nothing to measure.
  if (combo->GetSelection() != wxNOT_FOUND)
    narrow = std::max(narrow, combo->GetSizeFromTextSize(combo->GetTextExtent(combo->GetValue()).x).x);
  combo->SetSize(wxSize(custom ? narrow : kWideCombo, combo->GetSize().GetHeight()));
  box->Show(custom);
  // The box's parent is the dialog for the scan resolution and the output panel for the output
  // resolution, so only the controls beside that list are affected.
  if (combo->IsShownOnScreen()) GrowControlsToBestSize(box->GetParent(), {combo});
}

// None of these four handlers calls Skip, so wxWidgets regards the event as handled and looks no
// further.
void TavroDialogActiveFrameSetting::OnScroll(wxScrollEvent &) {}
void TavroDialogActiveFrameSetting::OnSpin(wxSpinEvent &) {}
void TavroDialogActiveFrameSetting::OnCheckBox(wxCommandEvent &) {}
void TavroDialogActiveFrameSetting::OnActivate(wxActivateEvent &) {}

// Receives the events of the wxComboBox lists and of the wxChoice for the colour depth alike, as
// both arrive as wxCommandEvent.
void TavroDialogActiveFrameSetting::OnComboBox(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogActiveFrameSetting, wxCommandEvent> kRows[] = {
      {ID_ComboDPI, &TavroDialogActiveFrameSetting::OnComboDPI},
      {ID_ComboOutputDPI, &TavroDialogActiveFrameSetting::OnComboOutputDPI},
      {ID_ComboColorDepth, &TavroDialogActiveFrameSetting::OnComboColorDepth},
      {ID_ComboScanMode, &TavroDialogActiveFrameSetting::OnComboScanMode},
  };
  DispatchAnyId(*this, kRows, event);
  Refresh();
}

// Picking 1800 puts 1800 in the hidden box, sets DPI to 1800, selects the same entry for the
// output and lets OnComboOutputDPI set OutputDPI and store both in the image. Picking the custom
// entry keeps the box's text and shows the box for editing.
void TavroDialogActiveFrameSetting::OnComboDPI(wxCommandEvent &event) {
  const bool custom = m_pComboDPI->GetSelection() == static_cast<int>(m_pComboDPI->GetCount()) - 1;
  ShowCustom(m_pComboDPI, m_pTextCustomDPI, custom);
  if (!custom) m_pTextCustomDPI->ChangeValue(m_pComboDPI->GetValue());
  // The second argument is the value to keep when the text gives no resolution.
  DPI = ParseResolution(m_pTextCustomDPI->GetValue(), DPI);
  UpdateInformation();
  // A scan resolution chosen from the list is the output resolution too.
  m_pComboOutputDPI->SetSelection(m_pComboDPI->GetSelection());
  // SetSelection sends no event, so the output handler is called directly. Sharing the index works
  // because the constructor fills both lists from the same resolutions.
  OnComboOutputDPI(event);
}

void TavroDialogActiveFrameSetting::OnComboOutputDPI(wxCommandEvent &) {
  const bool custom =
      m_pComboOutputDPI->GetSelection() == static_cast<int>(m_pComboOutputDPI->GetCount()) - 1;
  ShowCustom(m_pComboOutputDPI, m_pTextCustomOutputDPI, custom);
  if (!custom) m_pTextCustomOutputDPI->ChangeValue(m_pComboOutputDPI->GetValue());
  OutputDPI = ParseResolution(m_pTextCustomOutputDPI->GetValue(), OutputDPI);
  // Writes both resolutions because OnComboDPI ends here too and leaves the storing to this
  // method. Without a current image the globals alone hold the choice.
  if (TavroImage *image = GetCurrentImage()) {
    image->m_nScanDPI = DPI;
    image->m_nOutputDPI = OutputDPI;
  }
  UpdateOutputSize();
}

void TavroDialogActiveFrameSetting::OnComboColorDepth(wxCommandEvent &) {
  // The index is stored as it is, 0 for 8 bit and 1 for 16 bit.
  ColorDepth = m_pComboColorDepth->GetSelection();
  if (TavroImage *image = GetCurrentImage()) image->m_nColorDepth = ColorDepth;
  UpdateInformation();
  UpdateOutputSize();
}

// Used for scan modes that allow no choice of resolution. The four controls disabled here are the
// ones OnComboScanMode enables again for other modes, so the two lists must match.
void TavroDialogActiveFrameSetting::FixedResolutionSteps() {
  const ResolutionList list = ScannerResolutions();
  m_pButtonApplyToAll->Disable();
  m_pButtonAdvance->Disable();
  ShowCustom(m_pComboDPI, m_pTextCustomDPI, false);
  if (Has1800(list))
    m_pComboDPI->SetSelection(EntryIndex(list, 1800));
  else
    m_pTextCustomDPI->SetValue(wxString::Format("%d", FallbackEntry(list)));
  // With 1800 in the list the box now reads 1800. ChangeValue sends no event, so DPI has to be
  // parsed from the box here.
  m_pTextCustomDPI->ChangeValue(m_pComboDPI->GetValue());
  DPI = ParseResolution(m_pTextCustomDPI->GetValue(), DPI);
  m_pComboDPI->Disable();
  m_pTextCustomDPI->Disable();
}

void TavroDialogActiveFrameSetting::OnComboScanMode(wxCommandEvent &) {
  const int model = ScannerModelCode();
  // Set before ScanModeFor, which turns the model and this index into the scan mode, the exposure
  // flags and the fixed resolution.
  SpeedMode = m_pComboScanMode->GetSelection();
  if (TavroImage *image = GetCurrentImage()) image->m_nSpeedMode = SpeedMode;
  const ScanModeResult r = ScanModeFor(ScanModeRule::Selection, model, SpeedMode);
  ScanMode = r.scanMode;
  ApplyAutoExposure(r);
  if (r.fixedResolution) {
    FixedResolutionSteps();
  } else {
    m_pButtonApplyToAll->Enable();
    m_pButtonAdvance->Enable();
    m_pComboDPI->Enable();
    m_pTextCustomDPI->Enable();
  }
  // On this model the first entry, index 0, disables the main window's controls and any other
  // enables them.
  if (model == kModelFilmStrip81 && MainWindow) MainWindow->EnableControls(SpeedMode != 0);
}

void TavroDialogActiveFrameSetting::OnText(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogActiveFrameSetting, wxCommandEvent> kRows[] = {
      {ID_TextCustomDPI, &TavroDialogActiveFrameSetting::OnTextCustom},
      {ID_TextCustomOutputDPI, &TavroDialogActiveFrameSetting::OnTextCustom},
  };
  // The table entry catches every text control in the window. The size boxes, filled with SetValue
  // by UpdateInformation and UpdateOutputSize, send events too; they match no row and only cause a
  // repaint, so the updates do not call themselves again.
  if (!DispatchAnyId(*this, kRows, event)) Refresh();
}

// Serves both custom boxes. A change to the scan resolution is checked, copied to the output box
// and then falls through to the output part; a change to the output resolution runs only that
// second part.
void TavroDialogActiveFrameSetting::OnTextCustom(wxCommandEvent &event) {
  const ResolutionList list = ScannerResolutions();
  // Without a resolution list, as when there is no scanner, typing changes neither the globals nor
  // the image.
  if (list.entries.empty()) return;
  if (event.GetId() == ID_TextCustomDPI) {
    bool clamped = false;
    const int previous = DPI;
    // The previous value is handed over as the one to fall back on, and the scanner's base
    // resolution as the bound.
    DPI = CustomScanDPI(m_pTextCustomDPI->GetValue(), previous, list.base, &clamped);
    // A lowered value, or a text that gives no resolution, shows what is in use.
    if (clamped || ParseResolution(m_pTextCustomDPI->GetValue(), -1) != DPI)
      m_pTextCustomDPI->ChangeValue(wxString::Format("%d", DPI));
    UpdateInformation();
    // ChangeValue keeps this from starting a nested OnTextCustom for the output box; the code
    // below handles the new text instead.
    if (m_pTextCustomOutputDPI) m_pTextCustomOutputDPI->ChangeValue(m_pTextCustomDPI->GetValue());
  }
  // The pointer is still null between the creation of the two custom boxes in the constructor.
  if (m_pTextCustomOutputDPI) {
    OutputDPI = ParseResolution(m_pTextCustomOutputDPI->GetValue(), OutputDPI);
    // Parsing again with -1 exposes a text that gives no resolution. If OutputDPI is 1800, such a
    // text yields 1800 above but -1 here, so the box is set back to 1800.
    if (ParseResolution(m_pTextCustomOutputDPI->GetValue(), -1) != OutputDPI)
      m_pTextCustomOutputDPI->ChangeValue(wxString::Format("%d", OutputDPI));
    UpdateOutputSize();
  }
  if (TavroImage *image = GetCurrentImage()) {
    image->m_nScanDPI = DPI;
    image->m_nOutputDPI = OutputDPI;
  }
  Refresh();
}

void TavroDialogActiveFrameSetting::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogActiveFrameSetting, wxCommandEvent> kRows[] = {
      {ID_ButtonAdvance, &TavroDialogActiveFrameSetting::OnButtonAdvance},
      {ID_ButtonApplyToAll, &TavroDialogActiveFrameSetting::OnButtonApplyToAll},
      {ID_ButtonLocation, &TavroDialogActiveFrameSetting::OnButtonLocation},
  };
  DispatchAnyId(*this, kRows, event);
  Refresh();
}

void TavroDialogActiveFrameSetting::OnButtonAdvance(wxCommandEvent &) {
  // Flipped first, because ApplyAdvancedState lays the window out from this flag.
  m_bOutputHidden = !m_bOutputHidden;
  ApplyAdvancedState();
}

namespace {

// NewGeometry hands out a new copy for an operation that counts as geometry and null for the
// others. The copy is made only to get that answer and freed at once, since the caller owns it.
bool IsGeometry(const TavroImageModify *op) {
  TavroImageModify *copy = op->NewGeometry();
  delete copy;
  return copy != nullptr;
}

}  // namespace

// Works in steps: the settings go to every image, the other images lose their own geometry
// operations, and then the current image's operations are repeated on them. Without a current
// image only the settings are copied.
void TavroDialogActiveFrameSetting::OnButtonApplyToAll(wxCommandEvent &) {
  for (const std::unique_ptr<TavroImage> &image : ImageList) {
    image->m_nScanDPI = DPI;
    image->m_nOutputDPI = OutputDPI;
    image->m_nColorDepth = ColorDepth;
    image->m_nSpeedMode = SpeedMode;
  }
  if (TavroImage *current = GetCurrentImage()) {
    for (const std::unique_ptr<TavroImage> &image : ImageList) {
      if (image.get() == current) continue;
      // The search starts over after each removal until no geometry is left. New operations are
      // put at the front of the list, so the newest is undone first.
      for (;;) {
        auto it = std::find_if(image->m_listModify.begin(), image->m_listModify.end(), IsGeometry);
        if (it == image->m_listModify.end()) break;
        // The pointer is saved because the iterator is no longer valid after erase, while Undo
        // must run before the operation is deleted.
        TavroImageModify *op = *it;
        op->Undo(image.get());
        image->m_listModify.erase(it);
        delete op;
      }
    }
    // If A was done before B, the current image's list reads B, A. Walking it backwards gives A,
    // B, and doing and pushing them to the front in that order leaves B, A in the other images as
    // well.
    std::vector<const TavroImageModify *> geometry;  // oldest first
    for (auto it = current->m_listModify.rbegin(); it != current->m_listModify.rend(); ++it)
      if (IsGeometry(*it)) geometry.push_back(*it);
    for (const TavroImageModify *op : geometry) {
      for (const std::unique_ptr<TavroImage> &image : ImageList) {
        if (image.get() == current) continue;
        // Each image needs a copy of its own, because an image's operations are deleted one by one
        // when they are removed from its list.
        TavroImageModify *copy = op->NewGeometry();
        copy->Do(image.get());
        image->m_listModify.push_front(copy);
        image->Render(ZoomLevel);
      }
    }
    if (current->m_listModify.empty())
      for (const std::unique_ptr<TavroImage> &image : ImageList)
        if (image.get() != current) image->Render(ZoomLevel);
  }
  if (ThumbnailPanel) ThumbnailPanel->Refresh(false);
}

void TavroDialogActiveFrameSetting::OnButtonLocation(wxCommandEvent &) {
  OpenOnDesktop(PicturesFolder, DesktopTarget::Folder);
}

void TavroDialogActiveFrameSetting::ApplyAdvancedState() {
  m_pPanelOutput->Show(!m_bOutputHidden);
  // The lower edge of the button is measured and not assumed, as its height can differ from system
  // to system.
  const int bottom = m_pButtonAdvance->GetPosition().y + m_pButtonAdvance->GetSize().GetHeight();
  // The two layouts differ by the 100 pixels of the output panel: the information panel moves down
  // by 100 and the height goes from 510 to 610. The button's label names the state a click leads
  // to.
  if (m_bOutputHidden) {
    m_pPanelInformation->Move(0, bottom);
    SetSize(wxSize(240, 510));
    m_pButtonAdvance->SetLabel(LangText("Dialog_ActiveFrameSetting_Advance"));
  } else {
    m_pPanelInformation->Move(0, bottom + 100);
    SetSize(wxSize(240, 610));
    m_pButtonAdvance->SetLabel(LangText("Dialog_ActiveFrameSetting_Normal"));
  }
  // File type 0 forces 8 bit and 2 forces 16 bit; for other types the user may choose. The lock is
  // worked out only when this method runs, so it has to be called again after FileType changes. On
  // other models the list is left alone.
  if (LocksColourDepth(ScannerModelCode())) {
    if (FileType == 0) {
      m_pComboColorDepth->SetSelection(0);
      m_pComboColorDepth->Disable();
    } else if (FileType == 2) {
      m_pComboColorDepth->SetSelection(1);
      m_pComboColorDepth->Disable();
    } else {
      m_pComboColorDepth->Enable();
    }
  }
  Refresh();
}

// The current image's current frame, false without one (the stand-alone frame of the
// whole area is then used).
static bool CurrentFrameRect(FrameRect *rect) {
  TavroImage *image = GetCurrentImage();
  const TavroImageFrame *frame = image ? image->GetCurrentFrame() : nullptr;
  // Here rect stays untouched, so the caller's own initial values remain.
  if (!frame) return false;
  *rect = {frame->m_nLeft,   frame->m_nTop,      frame->m_nRight,
           frame->m_nBottom, frame->m_nRefWidth, frame->m_nRefHeight};
  return true;
}

void TavroDialogActiveFrameSetting::UpdateInformation() {
  // Collects everything the calculation needs in one structure; ComputeInformation then returns
  // finished texts and does not touch the controls.
  InformationInput in;
  in.unit = MeasureUnit;
  in.dpi = DPI;
  // Taken from the list and not from ColorDepth, so an entry forced by ApplyAdvancedState counts
  // at once.
  in.colourDepth = m_pComboColorDepth->GetSelection() == 1 ? 1 : 0;
  in.maxWidthInches = TheScanner ? TheScanner->GetMaxAreaWidth() : 0.0f;
  in.maxHeightInches = TheScanner ? TheScanner->GetMaxAreaHeight() : 0.0f;
  // A current image without a frame at its index uses the stand-alone frame. A frame's
  // width and height are those of its picture, as the file gets them: the area is turned
  // like the picture.
  in.hasFrame = CurrentFrameRect(&in.frame);
  if (in.hasFrame) TurnAreaLikeFrame(in.frame, &in.maxWidthInches, &in.maxHeightInches);
  in.lang = LanguageName;
  in.directory = wxString::FromUTF8(PicturesFolder.string());
  in.leftText = LangText("Dialog_ActiveFrameSetting_LeftFormat");
  in.topText = LangText("Dialog_ActiveFrameSetting_TopFormat");
  in.widthText = LangText("Dialog_ActiveFrameSetting_WidthFormat");
  in.heightText = LangText("Dialog_ActiveFrameSetting_HeightFormat");
  in.sizeText = LangText("Dialog_ActiveFrameSetting_SizeFomrat");
  const InformationTexts t = ComputeInformation(in);
  m_pLabelLeft->SetLabel(t.left);
  m_pLabelTop->SetLabel(t.top);
  m_pLabelWidth->SetLabel(t.width);
  m_pLabelHeight->SetLabel(t.height);
  m_pLabelSize->SetLabel(t.size);
  m_pLabelDirectory->SetLabel(t.directory);
  m_pTextWidth->SetValue(t.widthBox);
  m_pTextHeight->SetValue(t.heightBox);
  const int model = ScannerModelCode();
  // For these models the scan mode is worked out anew with the Image rule each time the
  // information is updated.
  if (model == kModel88 || model == 90 || model == 91 || model == 92)
    ScanMode = ScanModeFor(ScanModeRule::Image, model, SpeedMode).scanMode;
  UpdateOutputSize();  // the area turns with the frame's picture
}

void TavroDialogActiveFrameSetting::UpdateOutputSize() {
  // The whole maximum scan area at the output resolution, turned like the current frame's
  // picture (a quarter-turned preview shows the area's width as its height).
  float wi = TheScanner ? TheScanner->GetMaxAreaWidth() : 0.0f;
  float hi = TheScanner ? TheScanner->GetMaxAreaHeight() : 0.0f;
  FrameRect frame;
  if (CurrentFrameRect(&frame)) TurnAreaLikeFrame(frame, &wi, &hi);
  // Uses OutputDPI, while the boxes filled by UpdateInformation are based on DPI.
  const OutputSizeTexts t = ComputeOutputSize(MeasureUnit, OutputDPI, wi, hi);
  m_pTextOutputWidth->SetValue(t.width);
  m_pTextOutputHeight->SetValue(t.height);
  Refresh();
}

void LoadCurrentImageSettings() {
  TavroDialogActiveFrameSetting *d = FrameSettingsDialog;
  TavroImage *image = GetCurrentImage();
  // Does nothing before the window is built, after it is destroyed, or without a current image.
  if (!d || !image) return;
  const ResolutionList list = ScannerResolutions();
  const int model = ScannerModelCode();
  // With 1800 in the list, an image at 1800 selects that entry and hides the box; an unlisted 1000
  // selects the custom entry and shows 1000 in the box. The selection comes first because
  // ShowCustom measures it.
  auto load = [&](wxComboBox *combo, wxTextCtrl *box, int dpi) {
    SelectResolution(combo, box, list, dpi);
    TavroDialogActiveFrameSetting::ShowCustom(combo, box, EntryIndex(list, dpi) < 0);
  };
  load(d->m_pComboDPI, d->m_pTextCustomDPI, image->m_nScanDPI);
  d->m_pComboColorDepth->SetSelection(image->m_nColorDepth == 1 ? 1 : 0);
  ColorDepth = image->m_nColorDepth;
  // The range check keeps a stored mode that this scanner's list does not offer from being
  // selected; the list then stays on its old entry.
  if (model != kModelQualityOnly99 && image->m_nSpeedMode >= 0 &&
      image->m_nSpeedMode < static_cast<int>(d->m_pComboScanMode->GetCount()))
    d->m_pComboScanMode->SetSelection(image->m_nSpeedMode);
  // Taken over even if the list has no entry for it, and set before ScanModeFor reads it.
  SpeedMode = image->m_nSpeedMode;
  ScanMode = ScanModeFor(ScanModeRule::Image, model, SpeedMode).scanMode;
  load(d->m_pComboOutputDPI, d->m_pTextCustomOutputDPI, image->m_nOutputDPI);
  OutputDPI = image->m_nOutputDPI;
  d->Refresh();
}
