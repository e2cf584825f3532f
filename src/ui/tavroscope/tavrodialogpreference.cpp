// The Preference dialog (see tavrodialogpreference.h).
#include "tavrodialogpreference.h"

#include "anyid.h"
#include "controlfit.h"
#include "preferencemodel.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogpreference_defaultscanningarea.h"
#include "tavrodialogpreference_flk.h"
#include "tavrodialogpreference_igr.h"
#include "tavrodialogpreference_scansetting.h"
#include "tavrolang.h"
#include "tavromainstate.h"
#include "tavroscan.h"
#include "tavrosettings.h"

using preference::PageShow;

namespace {

// Folds the film type into 0 to 2: 0 and 1 stay, anything else, such as 7 or -1, becomes 2. The
// pages get this value and use it as an index into per-film settings.
int EditedFilm() {
  return EditedFilmType == 0 || EditedFilmType == 1 ? EditedFilmType : 2;
}

// On these models the open frame settings dialog has to apply its advanced state again after OK or
// Default.
bool LocksColourDepth(int m) {
  return m == 93 || m == 95 || m == 99;
}

// A page that is not added still exists as a hidden child of the notebook, so OK and Default can
// go on using its controls. Callers never pass an absent page; they skip building it.
void Place(wxNotebook *book, wxWindow *page, PageShow show, const char *labelKey) {
  if (show == PageShow::Added)
    book->AddPage(page, preference::TabLabel(LangText(labelKey)), false);
  else
    page->Hide();
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogPreference, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogPreference::OnButton)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogPreference::TavroDialogPreference(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxSize(900, 400), wxCAPTION, "dialog"),
      m_nFilmType(EditedFilm()),
      m_nModel(ScannerModelCode()) {
  SetTitle(LangText(preference::FilmTypeTitleKey(m_nFilmType)) + " " + LangText("Dialog_Preference"));
  const wxSize client = GetClientSize();
  const wxFont normal = GetFont();
  wxFont bold = normal;
  bold.SetWeight(wxFONTWEIGHT_BOLD);

  m_pNotebook = new wxNotebook(this, wxID_ANY, wxPoint(1, 0), wxSize(client.GetWidth(), 320), 0, "notebook");
  m_pNotebook->SetFont(normal);

  const preference::PageMatrix pages = preference::Pages(m_nModel, ScanMode != 0, RocGemAvailable != 0);
  m_pScanSetting = new TavroDialogPreference_ScanSetting(m_pNotebook, m_nFilmType);
  Place(m_pNotebook, m_pScanSetting, PageShow::Added, "Dialog_Preference_ScanSetting");
  if (pages.defaultArea != PageShow::Absent) {
    m_pDefaultArea = new TavroDialogPreference_DefaultScanningArea(m_pNotebook, m_nFilmType);
    Place(m_pNotebook, m_pDefaultArea, pages.defaultArea, "Dialog_Preference_DefaultScanningArea");
  }
  // The two page builders are lambdas so that they can run in either order. An absent page leaves
  // its member null, which the button handlers test before using it.
  auto makeIgr = [&] {
    if (pages.igr == PageShow::Absent) return;
    m_pIGR = new TavroDialogPreference_IGR(m_pNotebook, m_nFilmType);
    Place(m_pNotebook, m_pIGR, pages.igr, "Dialog_Preference_ICE_ROC_GEM");
  };
  auto makeFlk = [&] {
    if (pages.flk == PageShow::Absent) return;
    m_pFLK = new TavroDialogPreference_FLK(m_pNotebook, m_nFilmType);
    Place(m_pNotebook, m_pFLK, pages.flk, "Dialog_Preference_FleckAway_AutoColor");
  };
  // Tabs appear in the order of the AddPage calls, so the call order alone decides which of the
  // two comes first.
  if (pages.flkFirst) {
    makeFlk();
    makeIgr();
  } else {
    makeIgr();
    makeFlk();
  }
  // Bold is set only once the pages exist. Windows can inherit their parent's font when they are
  // created, so setting it earlier could turn the page contents bold as well as the tabs.
  m_pNotebook->SetFont(bold);

  m_pButtonOK = new wxButton(this, ID_ButtonOK, LangText("Base_OK"), wxPoint(10, 330), wxDefaultSize, 0,
                             wxDefaultValidator, "button");
  m_pButtonDefault = new wxButton(this, ID_ButtonDefault, LangText("Dialog_Preference_Reset"),
                                  wxPoint(100, 330), wxDefaultSize, 0, wxDefaultValidator, "button");
  m_pButtonCancel = new wxButton(this, ID_ButtonCancel, LangText("Base_Cancel"), wxPoint(500, 330),
                                 wxDefaultSize, 0, wxDefaultValidator, "button");
  KeepControlsToBestSize(this);  // every text whole in every language
  // Cancel is aligned to the right only after the sizing above, when its width is final. With a
  // client width of 900 and a button 120 wide it lands at 770.
  m_pButtonCancel->Move(client.GetWidth() - m_pButtonCancel->GetSize().GetWidth() - 10, 330);
  m_pButtonOK->SetFocus();
  Centre(wxBOTH);
}

TavroDialogPreference::~TavroDialogPreference() = default;

void TavroDialogPreference::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogPreference, wxCommandEvent> kRows[] = {
      {ID_ButtonOK, &TavroDialogPreference::OnButtonOK},
      {ID_ButtonDefault, &TavroDialogPreference::OnButtonDefault},
      {ID_ButtonCancel, &TavroDialogPreference::OnButtonCancel},
  };
  // AfterButton runs after every button, including Cancel and a refused OK. It gets the model
  // copied before the dispatch, but ScanMode as it stands after the handler.
  const int model = m_nModel;
  DispatchAnyId(*this, kRows, event);
  preference::AfterButton(model, ScanMode);
}

void TavroDialogPreference::OnButtonOK(wxCommandEvent &) {
  // Checked before anything is stored, so a refused name leaves the settings of the other pages
  // untouched too.
  if (m_pScanSetting->RefusesItsImageName()) return;  // the dialog stays open
  m_pScanSetting->StoreToSettings();
  if (m_pDefaultArea) m_pDefaultArea->StoreToSettings();
  // Gathers what StoreOk needs from the pages that exist. For a missing page the fields keep the
  // defaults of OkInput, so each group of controls is read only behind its null test.
  preference::OkInput in;
  in.model = m_nModel;
  in.scanModeSet = ScanMode != 0;
  in.rocGem = RocGemAvailable != 0 && m_pIGR;
  in.filmType = m_nFilmType;
  if (m_pFLK) {
    in.flkPage = true;
    in.flkDustRemoval = m_pFLK->m_pCheckFleckAway->GetValue();
    in.flkAutoColor = m_pFLK->m_pCheckAutoColor->GetValue();
    // The degree list exists on one model only, even when the page itself is there.
    if (m_pFLK->m_pComboDegree) in.flkDegree = m_pFLK->m_pComboDegree->GetSelection();
  }
  if (m_pIGR) {
    in.igrIce = m_pIGR->m_pCheckICE->GetValue();
    in.igrGem = m_pIGR->m_pCheckGEM->GetValue();
    in.igrRoc = m_pIGR->m_pCheckROC->GetValue();
    in.gemText = m_pIGR->m_pTextGEMLevel->GetValue();
    in.rocText = m_pIGR->m_pTextROCLevel->GetValue();
  }
  preference::StoreOk(in);
  // Comes after all the stores, so that the open frame settings dialog picks up the new values.
  if (FrameSettingsDialog) {
    FrameSettingsDialog->UpdateInformation();
    if (LocksColourDepth(m_nModel)) FrameSettingsDialog->ApplyAdvancedState();
  }
  End(kEndOk);
}

// The pages reset their controls, but the ROC and GEM defaults go into the settings first and the
// page then loads them back. Those are therefore written at once, without waiting for OK.
void TavroDialogPreference::OnButtonDefault(wxCommandEvent &) {
  m_pScanSetting->ResetToDefault();
  if (m_pDefaultArea) m_pDefaultArea->ResetToDefault();
  if (m_pFLK && preference::FlkPageFor(m_nModel, ScanMode != 0)) m_pFLK->ResetToDefault();
  if (RocGemAvailable != 0 && m_pIGR) {
    preference::StoreRocGemDefaults(m_nFilmType);
    m_pIGR->LoadFromSettings();
  }
  if (FrameSettingsDialog && LocksColourDepth(m_nModel)) FrameSettingsDialog->ApplyAdvancedState();
}

void TavroDialogPreference::OnButtonCancel(wxCommandEvent &) {
  End(kEndCancel);
}

void TavroDialogPreference::End(int code) {
  SetReturnCode(code);
  if (IsModal())
    EndModal(code);
  else
    Hide();
}
