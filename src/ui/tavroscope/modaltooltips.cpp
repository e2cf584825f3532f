// Tooltips kept off the screen while a modal dialog is open (see modaltooltips.h).
#include "modaltooltips.h"

#include <wx/tooltip.h>
#include <wx/utils.h>

// Hooks into wxWidgets' modal dialogs for the object's lifetime: the first dialog to open takes
// the tooltip from the window under the pointer, and the last to close gives it back.
TooltipsHiddenWhileModal::TooltipsHiddenWhileModal() {
  Register();
}

TooltipsHiddenWhileModal::~TooltipsHiddenWhileModal() {
  Unregister();
}

void TooltipTakenFromPointer::Take() {
  if (m_pTaken) return;  // holds one already
  wxPoint at;
  wxWindow *w = wxFindWindowAtPointer(at);
  while (w && !w->GetToolTip() && !w->IsTopLevel()) w = w->GetParent();
  if (w && w->GetToolTip()) {
    // The text is copied first, because UnsetToolTip discards the tooltip.
    m_strTaken = w->GetToolTipText();
    m_pTaken = w;
    w->UnsetToolTip();
  }
}

void TooltipTakenFromPointer::GiveBack() {
  if (m_pTaken) m_pTaken->SetToolTip(m_strTaken);
  m_pTaken = nullptr;
  m_strTaken.clear();
}

int TooltipsHiddenWhileModal::Enter(wxDialog *) {
  if (m_nOpen++ == 0) m_taken.Take();
  return wxID_NONE;
}

void TooltipsHiddenWhileModal::Exit(wxDialog *) {
  // The zero test keeps the count from going negative when a dialog already open at registration
  // closes.
  if (m_nOpen == 0 || --m_nOpen > 0) return;
  m_taken.GiveBack();
}
