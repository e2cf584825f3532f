// The advanced setting page (see tavrodialogadvancedsetting_page.h).
#include "tavrodialogadvancedsetting_page.h"

#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

#include "anyid.h"
#include "controlfit.h"
#include "preferencemodel.h"
#include "tavroapp.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogpreference_flk.h"
#include "tavrodialogpreference_igr.h"
#include "tavrolang.h"
#include "tavromainstate.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

// Edits the exposure, sampling, colour, dust and noise options of one film type. The constructor
// picks and places the controls from preference::AdvancedLayout and the scanner's capability
// bytes, then LoadFromSettings fills them from the per-film arrays. Handlers keep linked controls
// in step while the user edits, and StoreToSettings hands the final state to
// preference::StoreAdvanced. A few choices, such as colour restoration, go to the global settings
// at once. Controls that belong to one layout set are null in the other layouts, so shared code
// tests them first.
TavroDialogPreference_AdvancedSetting *PrefAdvancedSettingPage = nullptr;

namespace {

// Byte offsets into the scanner's m_FunctionInfo block, read by Capability.
constexpr int kCapAutoExposure = 8, kCapMultiExposure = 15, kCapMultiSampling = 18;

// Looks at the function block as raw bytes, so the offsets hold only while its layout stays the
// same, and byte must lie inside it. Without a scanner each capability reads as absent, which
// hides or disables the controls tied to it.
bool Capability(int byte) {
  if (!TheScanner) return false;
  return reinterpret_cast<const uint8_t *>(&TheScanner->m_FunctionInfo)[byte] != 0;
}

// ROC off on the IGR page, where there is one.
void SwitchRocOff() {
  if (!PrefIGRPage) return;
  PrefIGRPage->m_pCheckROC->SetValue(false);
  PrefIGRPage->m_pTextROCLevel->Disable();
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogPreference_AdvancedSetting, wxPanel)
  EVT_BUTTON(wxID_ANY, TavroDialogPreference_AdvancedSetting::OnButton)
  TAVRO_EVT_SCROLL_ALL(TavroDialogPreference_AdvancedSetting::OnScroll)
  EVT_CHECKBOX(wxID_ANY, TavroDialogPreference_AdvancedSetting::OnCheckBox)
  EVT_TEXT(wxID_ANY, TavroDialogPreference_AdvancedSetting::OnText)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogPreference_AdvancedSetting::TavroDialogPreference_AdvancedSetting(wxWindow *parent,
                                                                                 int filmType)
    : TavroPreferencePage(parent, filmType) {
  Register(PrefAdvancedSettingPage, this);
  EditedFilmType = FilmType();
  // Read once and kept: layout, locking and storing all use the model found when the page was
  // built.
  m_nModel = ScannerModelCode();
  const int ft = FilmType();
  // Decides which optional controls exist, which are visible and at what height they sit.
  // Positions are used only here; LoadFromSettings asks again just for the enabled states.
  const preference::AdvancedRows rows =
      preference::AdvancedLayout(m_nModel, ft, FileType, RocGemAvailable != 0);

  m_pCheckAutoExposure =
      new wxCheckBox(this, ID_CheckAutoExposure, LangText("Dialog_Preference_AdvancedSetting_AutoExposure"),
                     wxPoint(30, 30), wxSize(180, 20));
  m_pCheckAutoBalance =
      new wxCheckBox(this, ID_CheckAutoBalance, LangText("Dialog_Preference_FLK_AutoBalance"),
                     wxPoint(30, 60), wxSize(200, 20));
  // Hidden rather than left out, so the load, store and reset code can use the control without a
  // null test.
  m_pCheckAutoBalance->Show(rows.autoBalanceShown);
  if (rows.setA) {
    m_pCheckAutoColor = new wxCheckBox(this, ID_CheckAutoColor, LangText("Dialog_Preference_FLK_AutoColor"),
                                       wxPoint(30, rows.autoColorY), wxSize(200, 20));
    m_pCheckAutoColor->Show(rows.autoColorShown);
  }
  m_pCheckAutoContrast =
      new wxCheckBox(this, ID_CheckAutoContrast, LangText("Dialog_Preference_FLK_AutoContrast"),
                     wxPoint(30, rows.y1), wxSize(180, 20));
  m_pCheckAutoContrast->Show(rows.autoContrastShown);
  // The dust control and its info button exist only in this set; StoreToSettings takes a missing
  // box as off.
  if (rows.setA) {
    m_pCheckFleckAway =
        new wxCheckBox(this, ID_CheckFleckAway, "FleckAway", wxPoint(30, rows.dustY), wxSize(100, 20));
    m_pCheckFleckAway->SetToolTip(kFleckAwayWarning);
    const wxRect box = m_pCheckFleckAway->GetRect();
    // Placed from the box's real rectangle, so it sits against the right edge: a box at x 30 and
    // 100 wide puts the button at x 129.
    m_pButtonInfo =
        NewInfoButton(this, ID_ButtonInfo, wxPoint(box.GetX() + box.GetWidth() - 1, box.GetY() + 1));
    m_pButtonInfo->SetToolTip(kFleckAwayWarning);
  }
  m_pCheckMultiExposure =
      new wxCheckBox(this, ID_CheckMultiExposure, LangText("Dialog_Preference_FLK_MultiExposure"),
                     wxPoint(30, rows.multiExposureY), wxSize(160, 20));
  m_pCheckMultiExposure->Show(Capability(kCapMultiExposure));
  m_pCheckMultiSampling =
      new wxCheckBox(this, ID_CheckMultiSampling, LangText("Dialog_Preference_FLK_MultiSampling"),
                     wxPoint(30, rows.multiSamplingY), wxSize(180, 20));
  m_pCheckMultiSampling->Show(Capability(kCapMultiSampling));
  m_pComboSamples = new wxComboBox(this, ID_ComboSamples, wxString(), wxPoint(220, rows.multiSamplingY - 2),
                                   wxSize(60, -1), 0, nullptr, wxCB_READONLY);
  // The order matters, because the setting MultiSampleList holds the index and not the number: 0
  // stands for 2 samples, 1 for 4.
  m_pComboSamples->Append("2");
  m_pComboSamples->Append("4");
  m_pComboSamples->Show(Capability(kCapMultiSampling));
  if (rows.setB) {
    m_pCheckColorRestore =
        new wxCheckBox(this, ID_CheckColorRestore, LangText("Faded_Film_Color_Restoration"),
                       wxPoint(30, rows.multiSamplingY), wxSize(180, 20));
    m_pCheckColorRestore->Show(rows.colorRestoreShown);
    m_pCheckKeepBoth = new wxCheckBox(this, ID_CheckKeepBoth, LangText("Save_Original_Restored_Image"),
                                      wxPoint(10, rows.multiSamplingY));
    m_pCheckKeepBoth->SetToolTip(LangText("Tip_Color_Restoration"));
    m_pCheckKeepBoth->Hide();
  }
  m_pCheckDisk = new wxCheckBox(this, ID_CheckDisk, "Check Hard Disk Space", wxPoint(30, rows.checkDiskY),
                                wxSize(180, 20));

  const wxCheckBox *balance = m_pCheckAutoColor ? m_pCheckAutoColor : m_pCheckAutoBalance;
  // The noise group starts 50 pixels right of the widest of the three boxes measured here. With
  // widths of 180, 200 and 180, x2 is 250.
  const int x2 = std::max({m_pCheckAutoExposure->GetSize().GetWidth(), balance->GetSize().GetWidth(),
                           m_pCheckMultiSampling->GetSize().GetWidth()}) +
                 50;
  new wxStaticBox(this, wxID_ANY, wxString(), wxPoint(x2, 10), wxSize(300, 130));
  m_pCheckDNR =
      new wxCheckBox(this, ID_CheckDNR, LangText("Dialog_Preference_AdvancedSetting_DigitalNoiseReduction"),
                     wxPoint(x2 + 10, 30), wxSize(270, 20));
  new wxStaticText(this, wxID_ANY, LangText("Dialog_Preference_AdvancedSetting_Intensity"),
                   wxPoint(x2 + 10, 60));
  m_pSliderIntensity = new wxSlider(this, ID_SliderIntensity, 100, 0, 200, wxPoint(x2 + 10, 90),
                                    wxSize(200, -1), wxSL_HORIZONTAL);
  m_pTextIntensity =
      new wxTextCtrl(this, ID_TextIntensity, wxString(), wxPoint(x2 + 220, 90), wxSize(40, -1));
  new wxStaticText(this, wxID_ANY, "0", wxPoint(x2 + 10, 120));
  new wxStaticText(this, wxID_ANY, "200", wxPoint(x2 + 210, 120));
  // Last, because it touches nearly every control made above.
  LoadFromSettings();
}

TavroDialogPreference_AdvancedSetting::~TavroDialogPreference_AdvancedSetting() = default;

// Setting a check box from code sends no event in wxWidgets, so the handlers do not run here. Each
// dependent enabled state therefore has to be set by hand, and a new link between controls must be
// added both here and in its handler.
void TavroDialogPreference_AdvancedSetting::LoadFromSettings() {
  const int ft = FilmType();
  // The rules of the file type chosen now: a dialog shown again may meet another one.
  const preference::AdvancedRows rows =
      preference::AdvancedLayout(m_nModel, ft, FileType, RocGemAvailable != 0);
  if (m_pCheckAutoColor) m_pCheckAutoColor->Enable(rows.autoColorEnabled);
  m_pCheckAutoContrast->Enable(rows.autoContrastEnabled);
  if (m_pCheckColorRestore) m_pCheckColorRestore->Enable(rows.colorRestoreEnabled);
  m_pCheckAutoExposure->SetValue(AutoExposure[ft]);
  m_pCheckAutoExposure->Enable(Capability(kCapAutoExposure));
  m_pCheckAutoBalance->SetValue(AutoBalance[ft]);
  // Where the auto colour box exists it leads: its setting replaces the auto balance value loaded
  // just above, in line with OnCheckAutoColor.
  if (m_pCheckAutoColor) {
    m_pCheckAutoColor->SetValue(AutoColor[ft]);
    m_pCheckAutoBalance->SetValue(AutoColor[ft]);
  }
  m_pCheckAutoContrast->SetValue(AutoContrast[ft]);
  if (m_pCheckFleckAway) m_pCheckFleckAway->SetValue(IR[ft]);
  m_pCheckMultiExposure->SetValue(MultipleExposure[ft]);
  m_pCheckMultiSampling->SetValue(MultipleSampling[ft]);
  // Any other stored index leaves the selection as it is; on a fresh page that is no selection,
  // which StoreToSettings turns into index 0.
  if (MultiSampleList == 0 || MultiSampleList == 1) m_pComboSamples->SetSelection(MultiSampleList);
  m_pComboSamples->Enable(m_pCheckMultiSampling->GetValue());
  // The two options exclude each other; this rule stands over the capabilities.
  m_pCheckMultiExposure->Enable(!m_pCheckMultiSampling->GetValue());
  m_pCheckMultiSampling->Enable(!m_pCheckMultiExposure->GetValue());
  if (m_pCheckColorRestore) {
    m_pCheckColorRestore->SetValue(ColorRestore);
    // Keeping both images depends on restoration being on, so loading corrects the setting itself,
    // not just the box.
    if (!ColorRestore) KeepBothScan = false;
    m_pCheckKeepBoth->SetValue(KeepBothScan);
    m_pCheckKeepBoth->Enable(ColorRestore);
  }
  m_pCheckDisk->SetValue(CheckDisk);
  m_pCheckDNR->SetValue(DNR[ft]);
  m_pSliderIntensity->SetValue(DNRIntensity[ft]);
  // ChangeValue sends no text event, so OnTextIntensity is not called while the page loads.
  m_pTextIntensity->ChangeValue(wxString::Format("%d", DNRIntensity[ft]));
  m_pSliderIntensity->Enable(DNR[ft]);
  m_pTextIntensity->Enable(DNR[ft]);
}

// Gathers the controls into one record and leaves the writing to preference::StoreAdvanced, which
// also gets the model and scan mode. ColorRestore and KeepBothScan are not in the record because
// their own handlers have already written them.
void TavroDialogPreference_AdvancedSetting::StoreToSettings() {
  preference::AdvancedInput in;
  in.model = m_nModel;
  in.scanMode = ScanMode;
  in.filmType = FilmType();
  in.autoExposure = m_pCheckAutoExposure->GetValue();
  in.multiExposure = m_pCheckMultiExposure->GetValue();
  in.multiSampling = m_pCheckMultiSampling->GetValue();
  // GetSelection returns -1 when nothing is selected; max makes that 0, the entry for 2 samples.
  in.sampleSelection = std::max(m_pComboSamples->GetSelection(), 0);
  in.checkDisk = m_pCheckDisk->GetValue();
  in.autoBalance = m_pCheckAutoBalance->GetValue();
  in.autoContrast = m_pCheckAutoContrast->GetValue();
  in.dnr = m_pCheckDNR->GetValue();
  // Taken from the slider, whose range is 0 to 200. The text box may hold something that is not a
  // number, and then the last good value counts.
  in.dnrIntensity = m_pSliderIntensity->GetValue();
  in.autoColor = m_pCheckAutoColor && m_pCheckAutoColor->GetValue();
  in.dustRemoval = m_pCheckFleckAway && m_pCheckFleckAway->GetValue();
  // A true result asks for the FleckAway warning to be shown.
  if (preference::StoreAdvanced(in)) {
    ShowFittedMessageBox(kFleckAwayWarning, "Message", wxOK | wxCENTRE);
  }
}

// Puts the controls back without storing them, which is left to StoreToSettings. When
// AdvancedLocked holds for this model and scan mode, only the FleckAway and auto colour parts are
// reset and the rest keeps its state.
void TavroDialogPreference_AdvancedSetting::ResetToDefault() {
  const bool locked = preference::AdvancedLocked(m_nModel, ScanMode);
  const int ft = FilmType();
  if (!locked) {
    // On by default wherever the scanner can do it.
    m_pCheckAutoExposure->SetValue(Capability(kCapAutoExposure));
    m_pCheckAutoExposure->Enable(Capability(kCapAutoExposure));
  }
  if (m_pCheckFleckAway) m_pCheckFleckAway->SetValue(false);
  if (!locked) {
    m_pCheckMultiExposure->SetValue(false);
    // Both boxes are cleared in this block, so their mutual exclusion no longer applies and the
    // capability alone decides whether each can be used.
    m_pCheckMultiExposure->Enable(Capability(kCapMultiExposure));
    // Written to the setting straight away, unlike the control values around it.
    MultiSampleList = 0;
    m_pCheckMultiSampling->SetValue(false);
    m_pCheckMultiSampling->Enable(Capability(kCapMultiSampling));
    m_pComboSamples->SetSelection(0);
    // Off for film type 0, on for 1 and 2; auto colour below follows the same rule.
    m_pCheckAutoBalance->SetValue(ft != 0);
    m_pCheckAutoContrast->SetValue(false);
    m_pCheckDNR->SetValue(false);
    m_pSliderIntensity->SetValue(100);
    m_pTextIntensity->ChangeValue("100");
    // Matches the noise reduction box just cleared; SetValue does not call OnCheckDNR, which would
    // otherwise do this.
    m_pSliderIntensity->Disable();
    m_pTextIntensity->Disable();
  }
  if (m_pCheckAutoColor) {
    m_pCheckAutoColor->SetValue(ft != 0);
    if (ft != 0 && m_pCheckColorRestore) m_pCheckColorRestore->SetValue(false);
  }
}

void TavroDialogPreference_AdvancedSetting::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogPreference_AdvancedSetting, wxCommandEvent> kRows[] = {
      {ID_ButtonInfo, &TavroDialogPreference_AdvancedSetting::OnButtonInfo},
  };
  DispatchAnyId(*this, kRows, event);
}

void TavroDialogPreference_AdvancedSetting::OnButtonInfo(wxCommandEvent &) {
  ShowFittedMessageBox(kFleckAwayWarning, LangText("Base_AppName"), wxOK, this);
}

void TavroDialogPreference_AdvancedSetting::OnScroll(wxScrollEvent &event) {
  static const AnyIdRow<TavroDialogPreference_AdvancedSetting, wxScrollEvent> kRows[] = {
      {ID_SliderIntensity, &TavroDialogPreference_AdvancedSetting::OnSliderIntensity},
  };
  DispatchAnyId(*this, kRows, event);
}

void TavroDialogPreference_AdvancedSetting::OnSliderIntensity(wxScrollEvent &) {
  // SetValue, unlike ChangeValue, sends a text event, so OnTextIntensity runs in turn. Moving the
  // slider to 120 writes "120", which is parsed and sets the slider to 120 again; that sends no
  // scroll event, so the exchange ends there.
  m_pTextIntensity->SetValue(wxString::Format("%d", m_pSliderIntensity->GetValue()));
}

void TavroDialogPreference_AdvancedSetting::OnText(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogPreference_AdvancedSetting, wxCommandEvent> kRows[] = {
      {ID_TextIntensity, &TavroDialogPreference_AdvancedSetting::OnTextIntensity},
  };
  DispatchAnyId(*this, kRows, event);
}

// A number moves the slider (clamped to 0..200); a text without one leaves it.
void TavroDialogPreference_AdvancedSetting::OnTextIntensity(wxCommandEvent &) {
  int value = 0;
  // The typed text is left as it is: after 250 the box still reads 250 while the slider stands at
  // 200, and 200 is what gets stored.
  if (preference::ParseIntensity(m_pTextIntensity->GetValue(), &value)) m_pSliderIntensity->SetValue(value);
}

// Auto exposure, FleckAway and the disk check have no row, since nothing else on the page depends
// on them; their state is read when the page is stored.
void TavroDialogPreference_AdvancedSetting::OnCheckBox(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogPreference_AdvancedSetting, wxCommandEvent> kRows[] = {
      {ID_CheckDNR, &TavroDialogPreference_AdvancedSetting::OnCheckDNR},
      {ID_CheckAutoBalance, &TavroDialogPreference_AdvancedSetting::OnCheckAutoBalance},
      {ID_CheckAutoContrast, &TavroDialogPreference_AdvancedSetting::OnCheckAutoContrast},
      {ID_CheckAutoColor, &TavroDialogPreference_AdvancedSetting::OnCheckAutoColor},
      {ID_CheckMultiExposure, &TavroDialogPreference_AdvancedSetting::OnCheckMultiExposure},
      {ID_CheckMultiSampling, &TavroDialogPreference_AdvancedSetting::OnCheckMultiSampling},
      {ID_CheckColorRestore, &TavroDialogPreference_AdvancedSetting::OnCheckColorRestore},
      {ID_CheckKeepBoth, &TavroDialogPreference_AdvancedSetting::OnCheckKeepBoth},
  };
  DispatchAnyId(*this, kRows, event);
}

void TavroDialogPreference_AdvancedSetting::OnCheckDNR(wxCommandEvent &) {
  m_pSliderIntensity->Enable(m_pCheckDNR->GetValue());
  m_pTextIntensity->Enable(m_pCheckDNR->GetValue());
}

// Runs only for a click on this box. A change made by OnCheckAutoColor sends no event and so
// leaves ROC alone. Clearing the box does not bring ROC back.
void TavroDialogPreference_AdvancedSetting::OnCheckAutoBalance(wxCommandEvent &) {
  if (m_pCheckAutoBalance->GetValue()) SwitchRocOff();
}

void TavroDialogPreference_AdvancedSetting::OnCheckAutoContrast(wxCommandEvent &) {
  const int m = m_nModel;
  // Super Edition models and models 95, 97 and 99 may have auto contrast and ROC on together; on
  // the others, ticking auto contrast switches ROC off.
  if (m_pCheckAutoContrast->GetValue() && !IsSuperEditionModel(m) && m != 95 && m != 97 && m != 99)
    SwitchRocOff();
}

// Keeps the balance box equal to this one, even when it is hidden, because StoreToSettings reads
// both.
void TavroDialogPreference_AdvancedSetting::OnCheckAutoColor(wxCommandEvent &) {
  m_pCheckAutoBalance->SetValue(m_pCheckAutoColor->GetValue());
}

// One half of the exclusion: while this is ticked, multi-sampling and its sample list cannot be
// used. Unticking frees only the sampling box; the list waits until OnCheckMultiSampling enables
// it.
void TavroDialogPreference_AdvancedSetting::OnCheckMultiExposure(wxCommandEvent &) {
  const bool on = m_pCheckMultiExposure->GetValue();
  m_pCheckMultiSampling->Enable(!on);
  if (on) m_pComboSamples->Disable();
}

// The other half: the sample list is usable just while sampling is on, and multi-exposure just
// while it is off.
void TavroDialogPreference_AdvancedSetting::OnCheckMultiSampling(wxCommandEvent &) {
  const bool on = m_pCheckMultiSampling->GetValue();
  m_pComboSamples->Enable(on);
  m_pCheckMultiExposure->Enable(!on);
}

// The colour-restoration choices are written at once.
void TavroDialogPreference_AdvancedSetting::OnCheckColorRestore(wxCommandEvent &) {
  ColorRestore = m_pCheckColorRestore->GetValue();
  m_pCheckKeepBoth->Enable(ColorRestore);
  // Switching restoration off also drops the choice to keep both images, in the setting and in the
  // box, so the two never disagree with the rule applied on loading.
  if (!ColorRestore) {
    KeepBothScan = false;
    m_pCheckKeepBoth->SetValue(false);
  }
}

void TavroDialogPreference_AdvancedSetting::OnCheckKeepBoth(wxCommandEvent &) {
  KeepBothScan = m_pCheckKeepBoth->GetValue();
}
