// The Preference dialog's scan-setting page (see tavrodialogpreference_scansetting.h).
#include "tavrodialogpreference_scansetting.h"

#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/valtext.h>

#include "anyid.h"
#include "controlfit.h"
#include "folders.h"
#include "namingmodel.h"
#include "tavroapp.h"
#include "tavrodialogframesetting.h"
#include "tavroglobals.h"
#include "tavrolang.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

// Lays out the scan-setting page and moves its values between the controls and the global
// settings. The constructor builds the controls, loads them and then sets m_bInitialised, which
// allows the file-name example to be composed. Events arrive through wildcard table entries; those
// of buttons, check boxes and combo boxes are passed on by control ID, and the example is then
// rebuilt from the controls, not from the settings. Edits mostly reach the settings in
// StoreToSettings, but loading normalises the prescan resolution and file type in place, and
// ResetToDefault and the trailing-index box write settings directly.
TavroDialogPreference_ScanSetting *PrefScanSettingPage = nullptr;

namespace {

constexpr int kModelFilmStrip81 = 81;

wxString Label(const char *key) {
  return LangText(key) + ":";
}

wxString ResolutionLabel(int dpi) {
  return wxString::Format("%d", dpi) + " " + LangText("Base_DPI");
}

// Leaves the selection alone when the index is outside the list, as SetSelection must not be given
// an invalid one. The digits box has six entries, so 0 to 5 are accepted and a stored 6 selects
// nothing new.
void SelectIfListed(wxComboBox *combo, int index) {
  if (index >= 0 && index < static_cast<int>(combo->GetCount())) combo->SetSelection(index);
}

// With nothing selected the setting keeps its value; otherwise wxNOT_FOUND, which is -1, would be
// stored as an index.
void StoreSelection(const wxComboBox *combo, int &setting) {
  if (combo->GetSelection() != wxNOT_FOUND) setting = combo->GetSelection();
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogPreference_ScanSetting, wxPanel)
  EVT_BUTTON(wxID_ANY, TavroDialogPreference_ScanSetting::OnButton)
  EVT_CHECKBOX(wxID_ANY, TavroDialogPreference_ScanSetting::OnCheckBox)
  EVT_RADIOBUTTON(wxID_ANY, TavroDialogPreference_ScanSetting::OnRadioButton)
  EVT_TEXT(wxID_ANY, TavroDialogPreference_ScanSetting::OnText)
  EVT_COMBOBOX(wxID_ANY, TavroDialogPreference_ScanSetting::OnComboBox)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogPreference_ScanSetting::TavroDialogPreference_ScanSetting(wxWindow *parent, int filmType)
    : TavroPreferencePage(parent, filmType) {
  Register(PrefScanSettingPage, this);
  m_nModel = ScannerModelCode();
  const framesettings::ResolutionList list = ScannerResolutions();
  m_nRes1 = list.entries.size() > 0 ? list.entries[0] : 0;
  // With a single resolution both buttons carry the same value, and with an empty list both are 0.
  // LoadFromSettings compares the two to prefer the first button in that case.
  m_nRes2 = list.entries.size() > 1 ? list.entries[1] : m_nRes1;

  new wxStaticBox(this, wxID_ANY, LangText("Dialog_Preference_ScanSetting_PrescanResolution"), wxPoint(3, 1),
                  wxSize(210, 100));
  m_pRadioPrescanDPI1 = new wxRadioButton(this, ID_RadioPrescanDPI1, ResolutionLabel(m_nRes1),
                                          wxPoint(10, 30), wxSize(100, 20));
  m_pRadioPrescanDPI2 = new wxRadioButton(this, ID_RadioPrescanDPI2, ResolutionLabel(m_nRes2),
                                          wxPoint(10, 70), wxSize(100, 20));

  new wxStaticText(this, wxID_ANY,
                   LangText("Dialog_ActiveFrameSetting_ColorDepth") + " " + (ColorDepth == 0 ? "8 " : "16 ") +
                       LangText("Dialog_Preference_ScanSetting_Bit"),
                   wxPoint(3, 120));
  new wxStaticText(this, wxID_ANY,
                   LangText("Dialog_Preference_ScanSetting_ScanMode") + " " +
                       LangText(SpeedMode == 0 ? "Dialog_Preference_ScanSetting_Normal"
                                               : "Dialog_Preference_ScanSetting_Quality"),
                   wxPoint(3, 160));

  // On models without the update check both pointers stay null, which is why loading, storing and
  // resetting test m_pCheckAutoUpdate first.
  if (naming::OffersAutoUpdate(m_nModel)) {
    const wxString tip = LangText("Dialog_ScanSetup_AutoUpdateCheckInfo");
    m_pCheckAutoUpdate =
        new wxCheckBox(this, ID_CheckAutoUpdate, LangText("Dialog_ScanSetup_AutoUpdateCheck"),
                       wxPoint(3, 235), wxSize(180, 20));
    m_pCheckAutoUpdate->SetToolTip(tip);
    const wxRect box = m_pCheckAutoUpdate->GetRect();
    // Placed from the box's own rectangle so that it follows the box if that is moved. A box at 3,
    // 235 that is 180 wide has its right edge at 182, which puts the button at 181, 236.
    m_pButtonInfo = NewInfoButton(this, ID_ButtonInfo, wxPoint(box.GetRight() - 1, box.GetTop() + 1));
    m_pButtonInfo->SetToolTip(tip);
  }

  new wxStaticText(this, wxID_ANY, Label("Dialog_ScanSetup_Directory"), wxPoint(250, 10));
  m_pTextDirectory =
      new wxTextCtrl(this, ID_TextDirectory, wxString(), wxPoint(420, 10), wxSize(400, -1), wxTE_READONLY);
  new wxStaticText(this, wxID_ANY, Label("Dialog_ScanSetup_BaseFileName"), wxPoint(250, 40));
  m_pTextBaseFileName =
      new wxTextCtrl(this, ID_TextBaseFileName, wxString(), wxPoint(420, 40), wxSize(185, -1));
  m_pButtonBrowse =
      new wxButton(this, ID_ButtonBrowse, naming::BrowseLabel(LangText("Dialog_ScanSetup_Browse")));
  const wxRect folder = m_pTextDirectory->GetRect();
  // Lines the button's right edge up with that of the folder field, whatever width the translated
  // label gives it. The field runs from 420 to 820, so a button 90 wide starts at 730.
  m_pButtonBrowse->Move(folder.GetX() + folder.GetWidth() - m_pButtonBrowse->GetSize().GetWidth(), 40);

  new wxStaticBox(this, wxID_ANY, wxString(), wxPoint(250, 70), wxSize(360, 200));
  m_pCheckTrailingIndex =
      new wxCheckBox(this, ID_CheckTrailingIndex, LangText("Dialog_ScanSetup_TrailingIndexafterBaseFileName"),
                     wxPoint(260, 70), wxSize(naming::TrailingIndexBoxWidth(LanguageName), 20));
  new wxStaticText(this, wxID_ANY, Label("Dialog_ScanSetup_Digits"), wxPoint(270, 100));
  m_pComboDigits = new wxComboBox(this, ID_ComboDigits, wxString(), wxPoint(340, 100), wxSize(60, -1), 0,
                                  nullptr, wxCB_READONLY);
  // The entry's index is one less than the number of digits, and Digits holds the index: 2 stands
  // for three digits.
  for (const char *d : {"1", "2", "3", "4", "5", "6"}) m_pComboDigits->Append(d);

  new wxStaticBox(this, wxID_ANY, Label("Dialog_ScanSetup_Options"), wxPoint(260, 140), wxSize(340, 125));
  // wxRB_GROUP starts a new radio group here. Without it these buttons would join the two prescan
  // buttons, and choosing a start number would clear the prescan choice.
  m_pRadioUseFilmIndex =
      new wxRadioButton(this, ID_RadioUseFilmIndex, LangText("Dialog_ScanSetup_UseFilmIndex"),
                        wxPoint(270, 170), wxSize(240, 20), wxRB_GROUP);
  m_pRadioUseFilmIndex->Show(ScannerFrameIndexFlag());
  m_pRadioUserStartNumber =
      new wxRadioButton(this, ID_RadioUserStartNumber, LangText("Dialog_ScanSetup_UserDefinedStartNumber"),
                        wxPoint(270, 200), wxSize(300, 20));
  m_pTextStartNumber = new wxTextCtrl(this, ID_TextStartNumber, "1", wxPoint(270, 230), wxSize(60, -1), 0,
                                      wxTextValidator(wxFILTER_NUMERIC));

  new wxStaticText(this, wxID_ANY, Label("Dialog_ScanSetup_FileType"), wxPoint(620, 90));
  m_pComboFileType = new wxComboBox(this, ID_ComboFileType, wxString(), wxPoint(740, 90), wxSize(80, -1), 0,
                                    nullptr, wxCB_READONLY);
  for (const wxString &entry : naming::FileTypeEntries(m_nModel)) m_pComboFileType->Append(entry);
  new wxStaticText(this, wxID_ANY, Label("Dialog_ScanSetup_JPEGQuality"), wxPoint(620, 120));
  m_pComboJPEGQuality = new wxComboBox(this, ID_ComboJPEGQuality, wxString(), wxPoint(740, 120),
                                       wxSize(80, -1), 0, nullptr, wxCB_READONLY);
  // Starting at 0 with no gaps makes the index equal to the quality, so the selection is stored as
  // JPEGQuality without conversion.
  for (int q = 0; q <= 100; ++q) m_pComboJPEGQuality->Append(wxString::Format("%d", q));
  new wxStaticText(this, wxID_ANY, Label("Dialog_ScanSetup_FilenameExample"), wxPoint(620, 150));
  m_pStaticExample = new wxStaticText(this, wxID_ANY, "image001.tif", wxPoint(620, 180));

  // The example is not composed during this call, because m_bInitialised is still false; the
  // explicit update after the flag is set produces the first one.
  LoadFromSettings();
  m_bInitialised = true;
  UpdateFileNameExample();
}

TavroDialogPreference_ScanSetting::~TavroDialogPreference_ScanSetting() = default;

void TavroDialogPreference_ScanSetting::LoadFromSettings() {
  // A reference, so the normalised value below goes into the setting itself as soon as the page
  // loads, without waiting for OK. The button is chosen from the value as it was stored: the
  // second if it equals a distinct second resolution, the first for anything else.
  int &prescan = PrescanDPI[FilmType()];
  if (prescan == m_nRes2 && m_nRes2 != m_nRes1) {
    m_pRadioPrescanDPI2->SetValue(true);
  } else {
    m_pRadioPrescanDPI1->SetValue(true);
  }
  prescan = naming::NormalisedPrescanDPI(prescan, m_nRes1, m_nRes2);
  // On this model the prescan resolution can be changed only while SpeedMode is not 0, the mode
  // the page labels as quality.
  if (m_nModel == kModelFilmStrip81) {
    m_pRadioPrescanDPI1->Enable(SpeedMode != 0);
    m_pRadioPrescanDPI2->Enable(SpeedMode != 0);
  }
  if (m_pCheckAutoUpdate) m_pCheckAutoUpdate->SetValue(AutoUpdateCheck);

  m_pTextDirectory->SetValue(wxString::FromUTF8(PicturesFolder.string()));
  m_pTextBaseFileName->SetValue(ImageName);
  m_pCheckTrailingIndex->SetValue(TrailingIndex);
  SelectIfListed(m_pComboDigits, Digits);
  m_pComboDigits->Enable(TrailingIndex);
  // Normalised before use because SetSelection gets it without a range check, and the JPEG quality
  // box is enabled from the result.
  FileType = naming::NormalisedFileType(FileType, m_nModel);
  m_pComboFileType->SetSelection(FileType);
  SelectIfListed(m_pComboJPEGQuality, JPEGQuality);
  m_pComboJPEGQuality->Enable(FileType == 0);

  // Must come before the lines below, which override the button it selects and the enabled state
  // it gives the number field.
  SelectStartNumber();
  // The film-index choice is never offered on this page: a stored -1 shows as the
  // user-defined start number "1".
  m_pRadioUseFilmIndex->Hide();
  m_pRadioUserStartNumber->SetValue(true);
  m_pRadioUserStartNumber->Enable(TrailingIndex);
  m_pTextStartNumber->Enable(TrailingIndex);
  // The field takes as many characters as there are digits: Digits 2 means three digits, so up to
  // 999.
  m_pTextStartNumber->SetMaxLength(Digits + 1);
  UpdateFileNameExample();
}

// A StartNumber of -1 stands for the film index. The "1" shown for it is text in the field and
// does not change the setting. The other branch leaves the field's enabled state to the caller.
void TavroDialogPreference_ScanSetting::SelectStartNumber() {
  if (StartNumber == -1) {
    m_pRadioUseFilmIndex->SetValue(true);
    m_pTextStartNumber->SetValue("1");
    m_pTextStartNumber->Disable();
  } else {
    m_pRadioUserStartNumber->SetValue(true);
    m_pTextStartNumber->SetValue(wxString::Format("%d", StartNumber));
  }
}

// Writes the controls back as they stand, without checking the image name, so RefusesItsImageName
// has to be asked beforehand.
void TavroDialogPreference_ScanSetting::StoreToSettings() {
  PrescanDPI[FilmType()] = m_pRadioPrescanDPI1->GetValue() ? m_nRes1 : m_nRes2;
  // After LoadFromSettings the user-defined button is selected, so the number typed is what gets
  // stored, even if the setting was -1 before.
  StartNumber = m_pRadioUseFilmIndex->GetValue() ? -1 : naming::LeadingNumber(m_pTextStartNumber->GetValue());
  StoreSelection(m_pComboDigits, Digits);
  StoreSelection(m_pComboFileType, FileType);
  StoreSelection(m_pComboJPEGQuality, JPEGQuality);
  TrailingIndex = m_pCheckTrailingIndex->GetValue();
  if (m_pCheckAutoUpdate) AutoUpdateCheck = m_pCheckAutoUpdate->GetValue();
  PicturesFolder = std::filesystem::path(naming::StoredFolder(m_pTextDirectory->GetValue()).utf8_string());
  ImageName = m_pTextBaseFileName->GetValue();
}

bool TavroDialogPreference_ScanSetting::RefusesItsImageName() const {
  return RefuseImageName(m_pTextBaseFileName->GetValue());
}

// Writes most defaults straight into the settings and then shows them. The prescan resolution is
// the exception: only its button changes, and the setting follows in StoreToSettings. StartNumber
// and AutoUpdateCheck have no default here and are shown with their present values.
void TavroDialogPreference_ScanSetting::ResetToDefault() {
  m_pRadioPrescanDPI1->SetValue(true);
  FleckAwayDegree = 1;
  Digits = 2;
  FileType = 0;
  JPEGQuality = 100;
  TrailingIndex = true;
  ImageName = "image";
  // Appending an empty component gives the path a trailing separator.
  PicturesFolder = tavro::folders::Pictures() / "";

  m_pCheckTrailingIndex->SetValue(TrailingIndex);
  if (m_pCheckAutoUpdate) m_pCheckAutoUpdate->SetValue(AutoUpdateCheck);
  m_pComboFileType->SetSelection(FileType);
  m_pComboJPEGQuality->SetSelection(JPEGQuality);
  m_pComboJPEGQuality->Enable(FileType == 0);
  SelectStartNumber();
  m_pComboDigits->SetSelection(Digits);
  m_pTextDirectory->SetValue(wxString::FromUTF8(PicturesFolder.string()));
  m_pTextBaseFileName->SetValue(ImageName);
  // Runs after the box and the radio buttons are set, because it derives the enabled states from
  // them.
  ApplyNumberingState();
  UpdateFileNameExample();
}

void TavroDialogPreference_ScanSetting::StoreRegistered() {
  if (PrefScanSettingPage) PrefScanSettingPage->StoreToSettings();
}

void TavroDialogPreference_ScanSetting::ResetRegistered() {
  if (PrefScanSettingPage) PrefScanSettingPage->ResetToDefault();
}

// Reads the controls, not the settings, so it is right for choices not yet stored. The number
// field needs both the trailing index on and the film index not chosen.
void TavroDialogPreference_ScanSetting::ApplyNumberingState() {
  const bool on = m_pCheckTrailingIndex->GetValue();
  m_pComboDigits->Enable(on);
  m_pRadioUseFilmIndex->Enable(on);
  m_pRadioUserStartNumber->Enable(on);
  m_pTextStartNumber->Enable(on && !m_pRadioUseFilmIndex->GetValue());
}

void TavroDialogPreference_ScanSetting::UpdateFileNameExample() {
  // SetValue on a text field raises a text event, so OnText can get here while the constructor is
  // still loading the controls.
  if (!m_bInitialised) return;
  naming::ExampleInput in;
  in.baseName = m_pTextBaseFileName->GetValue();
  in.trailingIndex = m_pCheckTrailingIndex->GetValue();
  in.useFilmIndex = m_pRadioUseFilmIndex->GetValue();
  in.filmIndex = TheScanner ? TheScanner->GetFilmIndex() : 0;
  in.startNumberText = m_pTextStartNumber->GetValue();
  in.digitsSelection = m_pComboDigits->GetSelection();
  in.fileTypeSelection = m_pComboFileType->GetSelection();
  in.emptyNumber = naming::EmptyNumber::NoNumber;
  m_pStaticExample->SetLabel(naming::FileNameExample(in));
  // Applied here so that a change of file type needs no handler of its own: quality can be chosen
  // only with the first file type.
  m_pComboJPEGQuality->Enable(m_pComboFileType->GetSelection() == 0);
}

void TavroDialogPreference_ScanSetting::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogPreference_ScanSetting, wxCommandEvent> kRows[] = {
      {ID_ButtonBrowse, &TavroDialogPreference_ScanSetting::OnButtonBrowse},
      {ID_ButtonInfo, &TavroDialogPreference_ScanSetting::OnButtonInfo},
  };
  DispatchAnyId(*this, kRows, event);
  UpdateFileNameExample();
}

void TavroDialogPreference_ScanSetting::OnButtonBrowse(wxCommandEvent &) {
  wxDirDialog chooser(this, wxDirSelectorPromptStr, m_pTextDirectory->GetValue());
  // Cancelling the chooser leaves the field as it was. A new folder reaches PicturesFolder only in
  // StoreToSettings.
  if (chooser.ShowModal() == wxID_OK) m_pTextDirectory->SetValue(chooser.GetPath());
}

void TavroDialogPreference_ScanSetting::OnButtonInfo(wxCommandEvent &) {
  ShowFittedMessageBox(LangText("Dialog_ScanSetup_AutoUpdateCheckInfo"), LangText("Base_AppName"), wxOK,
                       this);
}

void TavroDialogPreference_ScanSetting::OnCheckBox(wxCommandEvent &event) {
  // The update-check box has no row, as its state is simply read when the page is stored.
  static const AnyIdRow<TavroDialogPreference_ScanSetting, wxCommandEvent> kRows[] = {
      {ID_CheckTrailingIndex, &TavroDialogPreference_ScanSetting::OnCheckTrailingIndex},
  };
  DispatchAnyId(*this, kRows, event);
  UpdateFileNameExample();
}

// The trailing-index choice is stored at once, so cancelling the dialog keeps it.
void TavroDialogPreference_ScanSetting::OnCheckTrailingIndex(wxCommandEvent &) {
  TrailingIndex = m_pCheckTrailingIndex->GetValue();
  ApplyNumberingState();
}

// Also runs for the prescan buttons, since the table entry accepts any ID. That does no harm,
// because it works from the current state of the numbering controls and not from the button
// clicked.
void TavroDialogPreference_ScanSetting::OnRadioButton(wxCommandEvent &) {
  if (m_pRadioUseFilmIndex->GetValue()) {
    m_pTextStartNumber->Disable();
    m_pTextStartNumber->SetValue("1");
  } else {
    m_pTextStartNumber->Enable(m_pCheckTrailingIndex->GetValue());
  }
  UpdateFileNameExample();
}

void TavroDialogPreference_ScanSetting::OnText(wxCommandEvent &) {
  UpdateFileNameExample();
}

void TavroDialogPreference_ScanSetting::OnComboBox(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogPreference_ScanSetting, wxCommandEvent> kRows[] = {
      {ID_ComboFileType, &TavroDialogPreference_ScanSetting::OnExample},
      {ID_ComboJPEGQuality, &TavroDialogPreference_ScanSetting::OnExample},
      {ID_ComboDigits, &TavroDialogPreference_ScanSetting::OnComboDigits},
  };
  DispatchAnyId(*this, kRows, event);
}

void TavroDialogPreference_ScanSetting::OnComboDigits(wxCommandEvent &) {
  // Index plus one is the digit count: choosing "4" gives index 3 and a limit of four characters.
  // Digits itself changes when the page is stored.
  m_pTextStartNumber->SetMaxLength(m_pComboDigits->GetSelection() + 1);
  UpdateFileNameExample();
}

void TavroDialogPreference_ScanSetting::OnExample(wxCommandEvent &) {
  UpdateFileNameExample();
}
