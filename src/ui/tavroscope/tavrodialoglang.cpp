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

namespace {

// What the list is for, in each language's own words, so that the first run asks in a
// language the user reads whatever the system is set to.
constexpr char kLanguagePrompt[] = "Choose a language / Sprache wählen / 言語を選択 / 选择语言";
constexpr int kMargin = 8;

}  // namespace

TavroDialogLang::TavroDialogLang(wxWindow *parent, int systemLanguage)
    : wxDialog(parent, wxID_ANY, "TavroScope5", wxDefaultPosition, wxSize(300, 110), wxCAPTION, "dialog") {
  CentreOnScreen();
  // The prompt on top; the list and the button keep their places below it.
  m_pPrompt =
      new wxStaticText(this, wxID_ANY, wxString::FromUTF8(kLanguagePrompt), wxPoint(kMargin, kMargin));
  const int top = m_pPrompt->GetRect().GetBottom() + 1 + kMargin;
  wxSize client = GetClientSize();
  client.IncTo(wxSize(m_pPrompt->GetSize().GetWidth() + 2 * kMargin, 0));
  m_pComboBox = new wxComboBox(this, wxID_ANY, "", wxPoint(0, top), wxSize(client.GetWidth(), -1), 0, nullptr,
                               wxCB_READONLY, wxDefaultValidator, "comboBox");
  for (const char *name : LanguageNames) {
    m_pComboBox->Append(name);
    LanguageList.push_back(std::make_unique<TavroLang>());
    std::filesystem::path file = ProgramFolder / "lang" / "TavroScope" / (std::string(name) + ".inf");
    LanguageList.back()->Load(ToNarrowPath(file));
  }
  if (systemLanguage < 0) systemLanguage = wxLocale::GetSystemLanguage();
  m_pComboBox->SetSelection(PreselectLanguageIndex(LanguageList, LanguageName, systemLanguage));
  m_pButtonOK = new wxButton(this, wxID_ANY, "OK", wxPoint(100, top + 40), wxDefaultSize, 0,
                             wxDefaultValidator, "button");
  m_pButtonOK->SetFocus();
  // The dialog grows to hold the prompt and the button whole; the button stays centred.
  client.IncTo(wxSize(0, m_pButtonOK->GetRect().GetBottom() + 1 + kMargin));
  SetClientSize(client);
  m_pComboBox->SetSize(wxSize(client.GetWidth(), -1));
  m_pButtonOK->Move((client.GetWidth() - m_pButtonOK->GetSize().GetWidth()) / 2, top + 40);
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
