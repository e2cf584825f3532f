// The language dialog.
#include "tavrodialoglang.h"

#include <wx/intl.h>

#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavrosettings.h"

wxBEGIN_EVENT_TABLE(TavroDialogLang, wxDialog) EVT_BUTTON(wxID_ANY, TavroDialogLang::OnButton)
    wxEND_EVENT_TABLE()

        int LanguageIndexForSystem(int systemLanguage) {
  switch (systemLanguage) {
    case wxLANGUAGE_GERMAN: return 1;
    case wxLANGUAGE_JAPANESE: return 2;
    case wxLANGUAGE_CHINESE_CHINA: return 3;
    default: return 0;
  }
}

int PreselectLanguageIndex(const std::vector<std::unique_ptr<TavroLang>> &list, const wxString &languageName,
                           int systemLanguage) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i]->GetFileName() == languageName + ".inf") return static_cast<int>(i);
  return LanguageIndexForSystem(systemLanguage);
}

TavroDialogLang::TavroDialogLang(wxWindow *parent, int systemLanguage)
    : wxDialog(parent, wxID_ANY, "TavroScope5", wxDefaultPosition, wxSize(300, 110), wxCAPTION, "dialog") {
  CentreOnScreen();
  wxSize client = GetClientSize();
  m_pComboBox = new wxComboBox(this, wxID_ANY, "", wxPoint(0, 0), wxSize(client.GetWidth(), -1), 0, nullptr,
                               wxCB_READONLY, wxDefaultValidator, "comboBox");
  for (const char *name : LanguageNames) {
    m_pComboBox->Append(name);
    LanguageList.push_back(std::make_unique<TavroLang>());
    std::filesystem::path file = ProgramFolder / "lang" / "TavroScope" / (std::string(name) + ".inf");
    LanguageList.back()->Load(ToNarrowPath(file));
  }
  if (systemLanguage < 0) systemLanguage = wxLocale::GetSystemLanguage();
  m_pComboBox->SetSelection(PreselectLanguageIndex(LanguageList, LanguageName, systemLanguage));
  m_pButtonOK =
      new wxButton(this, wxID_ANY, "OK", wxPoint(100, 40), wxDefaultSize, 0, wxDefaultValidator, "button");
  m_pButtonOK->SetFocus();
  CentreOnParent();
}

void TavroDialogLang::OnButton(wxCommandEvent &event) {
  if (event.GetEventObject() != m_pButtonOK) return;
  if (IsModal()) {
    EndModal(kLanguageDialogOk);
  } else {
    SetReturnCode(kLanguageDialogOk);
    Hide();
  }
}

void ChooseLanguage(wxWindow *parent, int systemLanguage) {
  TavroDialogLang dialog(parent, systemLanguage);
  if (LanguageName.empty()) dialog.ShowModal();
  int index = dialog.GetSelectedIndex();
  if (index < 0 || index >= kLanguageCount) index = 0;
  LanguageName = LanguageNames[index];
  CurrentLanguage = FindLanguage(LanguageName);
}
