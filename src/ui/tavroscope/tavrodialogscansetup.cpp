// The scan setup dialog (see tavrodialogscansetup.h).
#include "tavrodialogscansetup.h"

#include <wx/dirdlg.h>
#include <wx/statbox.h>

#include "anyid.h"
#include "controlfit.h"
#include "namingmodel.h"
#include "tavrodialogframesetting.h"
#include "tavroglobals.h"
#include "tavrolang.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

namespace {

// Edits the folder, base name, numbering and file format of the scans. The constructor fills the
// controls from the global settings, each change of a control refreshes an example file name, and
// OK checks the base name and then copies the controls back to the settings. StartNumber holds two
// choices in one value: -1 means numbering by film index, any other value is the user's own start
// number. Two settings change before OK and are not put back by Cancel: FileType, normalised for
// the scanner model at opening, and StartNumber, which follows the number field as it is typed.
wxString SetupLabel(const char *key) {
  return LangText(key) + ":";
}

int CurrentFilmIndex() {
  return TheScanner ? TheScanner->GetFilmIndex() : 0;
}

// Selects index when the list has it; otherwise the list stays without a selection.
void SelectSetupIfListed(wxComboBox *combo, int index) {
  if (index >= 0 && index < static_cast<int>(combo->GetCount())) combo->SetSelection(index);
}

// Takes a list's selection into a setting; a list without a selection leaves it.
void StoreSetupSelection(const wxComboBox *combo, int &setting) {
  if (combo->GetSelection() != wxNOT_FOUND) setting = combo->GetSelection();
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogScanSetup, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogScanSetup::OnButton)
  EVT_COMBOBOX(wxID_ANY, TavroDialogScanSetup::OnComboBox)
  EVT_TEXT(wxID_ANY, TavroDialogScanSetup::OnText)
  EVT_RADIOBUTTON(wxID_ANY, TavroDialogScanSetup::OnRadioButton)
  EVT_CHECKBOX(wxID_ANY, TavroDialogScanSetup::OnCheckBox)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogScanSetup::TavroDialogScanSetup(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, LangText("Base_AppName"), wxDefaultPosition, wxSize(600, 310), wxCAPTION,
               "dialog") {
  const int model = ScannerModelCode();

  new wxStaticText(this, wxID_ANY, SetupLabel("Dialog_ScanSetup_Directory"), wxPoint(10, 10));
  // Read-only, so only Browse changes the folder; PicturesFolder itself is set at OK.
  m_pTextDirectory = new wxTextCtrl(this, ID_TextDirectory, wxString::FromUTF8(PicturesFolder.string()),
                                    wxPoint(180, 10), wxSize(400, -1), wxTE_READONLY);
  new wxStaticText(this, wxID_ANY, SetupLabel("Dialog_ScanSetup_BaseFileName"), wxPoint(10, 40));
  m_pTextBaseFileName =
      new wxTextCtrl(this, ID_TextBaseFileName, ImageName, wxPoint(180, 40), wxSize(185, -1));
  m_pButtonBrowse = new wxButton(this, ID_ButtonBrowse,
                                 naming::BrowseLabel(LangText("Dialog_ScanSetup_Browse")), wxPoint(500, 40));
  const wxRect folder = m_pTextDirectory->GetRect();
  // Lines up the button's right edge with that of the folder field. With the field at x 180 and
  // 400 wide, a button 80 wide moves to 180 + 400 - 80 = 500.
  m_pButtonBrowse->Move(folder.GetX() + folder.GetWidth() - m_pButtonBrowse->GetSize().GetWidth(), 40);

  new wxStaticBox(this, wxID_ANY, wxString(), wxPoint(10, 70), wxSize(360, 200));
  m_pCheckTrailingIndex =
      new wxCheckBox(this, ID_CheckTrailingIndex, LangText("Dialog_ScanSetup_TrailingIndexafterBaseFileName"),
                     wxPoint(20, 70));
  new wxStaticText(this, wxID_ANY, SetupLabel("Dialog_ScanSetup_Digits"), wxPoint(30, 100));
  m_pComboDigits = new wxComboBox(this, ID_ComboDigits, wxString(), wxPoint(100, 100), wxSize(60, -1), 0,
                                  nullptr, wxCB_READONLY);
  // Digits holds the row, not the number of digits: a Digits of 2 selects the entry "3".
  for (const char *d : {"1", "2", "3", "4", "5", "6"}) m_pComboDigits->Append(d);
  SelectSetupIfListed(m_pComboDigits, Digits);

  new wxStaticBox(this, wxID_ANY, SetupLabel("Dialog_ScanSetup_Options"), wxPoint(20, 140), wxSize(340, 125));
  m_pRadioUseFilmIndex = new wxRadioButton(this, ID_RadioUseFilmIndex,
                                           LangText("Dialog_ScanSetup_UseFilmIndex"), wxPoint(30, 170));
  m_pRadioUseFilmIndex->Show(ScannerFrameIndexFlag());
  m_pRadioUserStartNumber = new wxRadioButton(
      this, ID_RadioUserStartNumber, LangText("Dialog_ScanSetup_UserDefinedStartNumber"), wxPoint(30, 200));
  m_pTextStartNumber = new wxTextCtrl(this, ID_TextStartNumber, "1", wxPoint(30, 230), wxSize(40, -1));

  new wxStaticText(this, wxID_ANY, SetupLabel("Dialog_ScanSetup_FileType"), wxPoint(380, 90));
  m_pComboFileType = new wxComboBox(this, ID_ComboFileType, wxString(), wxPoint(500, 90), wxSize(80, -1), 0,
                                    nullptr, wxCB_READONLY);
  for (const wxString &entry : naming::FileTypeEntries(model)) m_pComboFileType->Append(entry);
  // The entries depend on the model, so a type kept from another scanner may not fit this list. It
  // is normalised first because SetSelection below does no range check of its own here.
  FileType = naming::NormalisedFileType(FileType, model);
  m_pComboFileType->SetSelection(FileType);

  new wxStaticText(this, wxID_ANY, SetupLabel("Dialog_ScanSetup_JPEGQuality"), wxPoint(380, 120));
  m_pComboJPEGQuality = new wxComboBox(this, ID_ComboJPEGQuality, wxString(), wxPoint(500, 120),
                                       wxSize(80, -1), 0, nullptr, wxCB_READONLY);
  // Row and quality are the same number, 0 to 100, so the selection can be stored as JPEGQuality
  // without conversion.
  for (int q = 0; q <= 100; ++q) m_pComboJPEGQuality->Append(wxString::Format("%d", q));
  SelectSetupIfListed(m_pComboJPEGQuality, JPEGQuality);
  // The quality applies to file type 0 only. UpdateFileNameExample repeats this test whenever
  // another type is chosen.
  m_pComboJPEGQuality->Enable(FileType == 0);

  new wxStaticText(this, wxID_ANY, SetupLabel("Dialog_ScanSetup_FilenameExample"), wxPoint(380, 150));
  m_pStaticExample = new wxStaticText(this, wxID_ANY, wxString(), wxPoint(380, 180));

  m_pButtonCancel = new wxButton(this, ID_ButtonCancel, LangText("Base_Cancel"), wxPoint(380, 230));
  m_pButtonOK = new wxButton(this, ID_ButtonOK, LangText("Base_OK"), wxPoint(500, 230));

  // The number field is filled without its text event: only what the user types sets
  // StartNumber before OK, so opening and cancelling keeps the film-index choice (-1).
  if (StartNumber == -1) {
    m_pRadioUseFilmIndex->SetValue(true);
    m_pTextStartNumber->ChangeValue("1");
    m_pTextStartNumber->Disable();
  } else {
    m_pRadioUserStartNumber->SetValue(true);
    // A negative value other than -1, such as -3, is shown as 0.
    m_pTextStartNumber->ChangeValue(wxString::Format("%d", StartNumber < 0 ? 0 : StartNumber));
  }

  // The box is ticked at every opening, whatever TrailingIndex holds.
  m_pCheckTrailingIndex->SetValue(true);
  // SetValue on a check box sends no event, so OnCheckBox does not run and the controls that
  // depend on the tick are enabled here.
  m_pComboDigits->Enable();
  m_pRadioUseFilmIndex->Enable();
  m_pRadioUserStartNumber->Enable();

  UpdateFileNameExample();
  Centre(wxBOTH);
  m_pButtonOK->SetFocus();
  KeepControlsToBestSize(this);  // every text whole in every language
}

TavroDialogScanSetup::~TavroDialogScanSetup() = default;

// Builds the example from the controls, not from the settings, so it shows choices that are not
// stored yet. The example label is created after every control read here, so once it is non-null
// the others exist too; a control added to this method must also be created before the label.
void TavroDialogScanSetup::UpdateFileNameExample() {
  if (!m_pStaticExample) return;  // a text event while the controls are built
  naming::ExampleInput in;
  in.baseName = m_pTextBaseFileName->GetValue();
  in.trailingIndex = m_pCheckTrailingIndex->GetValue();
  in.useFilmIndex = m_pRadioUseFilmIndex->GetValue();
  in.filmIndex = CurrentFilmIndex();
  in.startNumberText = m_pTextStartNumber->GetValue();
  in.digitsSelection = m_pComboDigits->GetSelection();
  in.fileTypeSelection = m_pComboFileType->GetSelection();
  in.emptyNumber = naming::EmptyNumber::Zero;
  m_pStaticExample->SetLabel(naming::FileNameExample(in));
  m_pComboJPEGQuality->Enable(m_pComboFileType->GetSelection() == 0);
}

void TavroDialogScanSetup::StoreToSettings() {
  // The radio button decides, not the number field: with the film index chosen the field shows
  // "1", which must not be taken as a start number.
  StartNumber = m_pRadioUseFilmIndex->GetValue() ? -1 : naming::LeadingNumber(m_pTextStartNumber->GetValue());
  // A setting that matched no row at opening survives OK unless the user picks a row: a Digits of
  // 9 has no entry among the six, so it stays 9.
  StoreSetupSelection(m_pComboDigits, Digits);
  StoreSetupSelection(m_pComboFileType, FileType);
  StoreSetupSelection(m_pComboJPEGQuality, JPEGQuality);
  TrailingIndex = m_pCheckTrailingIndex->GetValue();
  PicturesFolder = std::filesystem::path(naming::StoredFolder(m_pTextDirectory->GetValue()).utf8_string());
  ImageName = m_pTextBaseFileName->GetValue();
  End(kEndOk);
}

// EndModal is valid only while the dialog runs modally. Shown otherwise, the dialog is just
// hidden, and the caller can still read the code through GetReturnCode.
void TavroDialogScanSetup::End(int code) {
  SetReturnCode(code);
  if (IsModal())
    EndModal(code);
  else
    Hide();
}

// The event table sends every button here under wxID_ANY, and the rows pick the handler by ID. A
// new button needs a row of its own.
void TavroDialogScanSetup::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogScanSetup, wxCommandEvent> kRows[] = {
      {ID_ButtonCancel, &TavroDialogScanSetup::OnButtonCancel},
      {ID_ButtonOK, &TavroDialogScanSetup::OnButtonOK},
      {ID_ButtonBrowse, &TavroDialogScanSetup::OnButtonBrowse},
  };
  DispatchAnyId(*this, kRows, event);
}

// The name is tested before anything is copied, so a refused name does not leave the settings half
// stored.
void TavroDialogScanSetup::OnButtonOK(wxCommandEvent &) {
  if (RefuseImageName(m_pTextBaseFileName->GetValue())) return;  // the dialog stays open
  StoreToSettings();
}

void TavroDialogScanSetup::OnButtonCancel(wxCommandEvent &) {
  End(kEndCancel);
}

void TavroDialogScanSetup::OnButtonBrowse(wxCommandEvent &) {
  wxDirDialog chooser(this, "Select a directory", wxString(), wxDD_DEFAULT_STYLE, wxDefaultPosition,
                      wxDefaultSize, "wxDirCtrl");
  chooser.SetPath(m_pTextDirectory->GetValue());
  chooser.ShowModal();
  // The result of ShowModal needs no test: the chooser was given the field's path, and GetPath
  // returns it again when the user cancels.
  m_pTextDirectory->SetValue(chooser.GetPath());
}

void TavroDialogScanSetup::OnCheckBox(wxCommandEvent &event) {
  if (event.GetId() != ID_CheckTrailingIndex) return;
  const bool on = m_pCheckTrailingIndex->GetValue();
  m_pComboDigits->Enable(on);
  m_pRadioUseFilmIndex->Enable(on);
  m_pRadioUserStartNumber->Enable(on);
  // The number field needs both the tick and the user's own start number. Ticking the box while
  // the film index is chosen leaves it disabled.
  m_pTextStartNumber->Enable(on && !m_pRadioUseFilmIndex->GetValue());
  UpdateFileNameExample();
}

void TavroDialogScanSetup::OnRadioButton(wxCommandEvent &) {
  if (m_pRadioUseFilmIndex->GetValue()) {
    m_pTextStartNumber->Disable();
    // Unlike ChangeValue, SetValue sends a text event, so OnTextStartNumber runs and puts 1 in
    // StartNumber. The -1 for the film index is written only at OK, from the radio button.
    m_pTextStartNumber->SetValue("1");
  } else {
    m_pTextStartNumber->Enable();
  }
  UpdateFileNameExample();
}

// The folder field has no row because the example shows the file name without its folder.
void TavroDialogScanSetup::OnText(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogScanSetup, wxCommandEvent> kRows[] = {
      {ID_TextStartNumber, &TavroDialogScanSetup::OnTextStartNumber},
      {ID_TextBaseFileName, &TavroDialogScanSetup::OnExample},
  };
  DispatchAnyId(*this, kRows, event);
}

// What the user types in the number field is StartNumber at once (Cancel keeps it); a
// negative number becomes 0.
void TavroDialogScanSetup::OnTextStartNumber(wxCommandEvent &) {
  int value = naming::LeadingNumber(m_pTextStartNumber->GetValue());
  if (value < 0) {
    value = 0;
    // SetValue sends a text event and so enters this handler again. The nested call reads 0, which
    // is not negative, so it goes no deeper. Typing -5 thus leaves "0" in the field and 0 in
    // StartNumber.
    m_pTextStartNumber->SetValue("0");
  }
  StartNumber = value;
  UpdateFileNameExample();
}

void TavroDialogScanSetup::OnExample(wxCommandEvent &) {
  UpdateFileNameExample();
}

// A choice in these lists only refreshes the example and the state of the quality list; the
// settings take the selected rows at OK.
void TavroDialogScanSetup::OnComboBox(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogScanSetup, wxCommandEvent> kRows[] = {
      {ID_ComboFileType, &TavroDialogScanSetup::OnExample},
      {ID_ComboJPEGQuality, &TavroDialogScanSetup::OnExample},
      {ID_ComboDigits, &TavroDialogScanSetup::OnExample},
  };
  DispatchAnyId(*this, kRows, event);
}
