// The frame of the Preference dialog's pages (see prefpage.h).
#include "prefpage.h"

#include "tavrosettings.h"

TavroPreferencePage::TavroPreferencePage(wxWindow *parent, int filmType)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      m_nFilmType(filmType >= 0 && filmType < kFilmTypes ? filmType : 0) {}

TavroPreferencePage::~TavroPreferencePage() {
  if (m_unregister) m_unregister();
}
