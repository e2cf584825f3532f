// The main tool panel (see tavrotoolmain.h).
#include "tavrotoolmain.h"

#include <wx/dcclient.h>

#include "anyid.h"
#include "tavrolang.h"

TavroToolMain *g_pToolMain = nullptr;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroToolMain, wxPanel)
  EVT_PAINT(TavroToolMain::OnPaint)
  EVT_BUTTON(wxID_ANY, TavroToolMain::OnButton)
  EVT_MENU(wxID_ANY, TavroToolMain::OnMenu)
  EVT_MENU_OPEN(TavroToolMain::OnMenuOpenClose)
  EVT_MENU_CLOSE(TavroToolMain::OnMenuOpenClose)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroToolMain::TavroToolMain(wxWindow *parent)
    : wxPanel(parent) {
  g_pToolMain = this;
}

TavroToolMain::~TavroToolMain() {
  if (g_pToolMain == this) g_pToolMain = nullptr;
}

void TavroToolMain::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);  // the buttons and labels draw themselves
}

void TavroToolMain::OnButton(wxCommandEvent &) {}

void TavroToolMain::OnMenu(wxCommandEvent &) {}

void TavroToolMain::OnMenuOpenClose(wxMenuEvent &) {}

bool TavroToolMain::EnableTarget(int target, bool on) {
  if (target == kTargetPopupScanAll && m_pScanPopup) {
    if (wxMenuItem *item = m_pScanPopup->FindItem(1204)) {
      item->Enable(on);
      return true;
    }
  }
  return false;  // the panel's buttons come with the panel's own part
}

void TavroToolMain::RebuildScanPopup(const std::vector<PopupEntry> &entries) {
  auto popup = std::make_unique<wxMenu>();
  for (const PopupEntry &e : entries) {
    wxString label = e.labelKey ? LangText(e.labelKey) : wxString(e.literal);
    if (label.empty()) label = " ";  // no language file: the toolkit takes no empty label
    popup->Append(e.id, label, wxString());
  }
  m_pScanPopup = std::move(popup);
}
