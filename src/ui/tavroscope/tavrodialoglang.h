// The language dialog: a one-line prompt, a read-only list of the four languages and an
// OK button. Building it loads every language file into LanguageList; it is shown
// (modally) only when no language name is stored. Title, prompt and button are fixed
// texts (no language is chosen yet), the names are in English and the prompt says the
// same in each of the four languages.
#pragma once

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include <memory>
#include <vector>

#include "tavrolang.h"

// The code the dialog ends with.
constexpr int kLanguageDialogOk = 5100;

// The index of the language for a language reported by the system (a wxLanguage value):
// generic German 1, generic Japanese 2, Chinese (Simplified, China) 3, anything else 0.
int LanguageIndexForSystem(int systemLanguage);
// The index to preselect: the first table whose file name is name + ".inf", else the
// index for the system language.
int PreselectLanguageIndex(const std::vector<std::unique_ptr<TavroLang>> &list, const wxString &languageName,
                           int systemLanguage);

class TavroDialogLang : public wxDialog {
 public:
  // systemLanguage: a wxLanguage value, or -1 to ask the system.
  explicit TavroDialogLang(wxWindow *parent, int systemLanguage = -1);

  void OnButton(wxCommandEvent &event);
  int GetSelectedIndex() const { return m_pComboBox->GetSelection(); }

  wxStaticText *m_pPrompt = nullptr;
  wxComboBox *m_pComboBox = nullptr;
  wxButton *m_pButtonOK = nullptr;

 private:
  wxDECLARE_EVENT_TABLE();
};

// What the main window does with the dialog at start-up: show it when LanguageName is
// empty, then take its choice as LanguageName and set CurrentLanguage.
void ChooseLanguage(wxWindow *parent, int systemLanguage = -1);
