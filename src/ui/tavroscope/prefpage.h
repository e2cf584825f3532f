// The frame of the Preference dialog's pages. A page is a panel on the host's notebook
// that edits one film type, fixed when it is built. The host calls LoadFromSettings,
// StoreToSettings and ResetToDefault on the pages it built; other windows reach a page
// through its program-wide registry pointer, which the page sets when it is built and
// clears when it goes, but only while the pointer still names this page (a newer page of
// the same kind may have taken it over).
#pragma once

#include <wx/panel.h>

#include <functional>

class TavroPreferencePage : public wxPanel {
 public:
  TavroPreferencePage(wxWindow *parent, int filmType);
  ~TavroPreferencePage() override;

  // The film type the page edits: 0 positive, 1 negative, 2 black-and-white.
  int FilmType() const { return m_nFilmType; }

  // Fills the controls from the settings.
  virtual void LoadFromSettings() = 0;
  // Writes the controls into the settings (the host's OK).
  virtual void StoreToSettings() = 0;
  // Puts the defaults into the settings and the controls (the host's Default).
  virtual void ResetToDefault() = 0;

 protected:
  // Called first by a page's constructor with the page's own registry pointer.
  template <class Page>
  void Register(Page *&slot, Page *self) {
    slot = self;
    m_unregister = [&slot, self] {
      if (slot == self) slot = nullptr;
    };
  }

 private:
  int m_nFilmType;
  std::function<void()> m_unregister;
};
