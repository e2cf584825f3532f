// Tooltips kept off the screen while a modal dialog is open. A tooltip the toolkit showed
// over the main window (the pointer resting on a tool button that opens a dialog) would
// otherwise stay up over the window the dialog has disabled for as long as the dialog is
// open: the toolkit hides a tooltip when the pointer moves on, and the pointer rests. The
// main window holds one for its life time.
#pragma once

#include <wx/modalhook.h>
#include <wx/string.h>
#include <wx/weakref.h>
#include <wx/window.h>

// The tooltip of the window under the pointer, taken off it (which hides the tooltip it
// shows) and given back. A dialog that opens over the window the pointer rests on holds
// one while it is shown.
class TooltipTakenFromPointer {
 public:
  void Take();
  void GiveBack();

 private:
  wxWeakRef<wxWindow> m_pTaken;
  wxString m_strTaken;
};

class TooltipsHiddenWhileModal : public wxModalDialogHook {
 public:
  TooltipsHiddenWhileModal();
  ~TooltipsHiddenWhileModal() override;

 protected:
  // The first modal dialog takes the tooltip from the window under the pointer (which
  // hides a tooltip it shows); the last one to close gives it back.
  int Enter(wxDialog *dialog) override;
  void Exit(wxDialog *dialog) override;

 private:
  int m_nOpen = 0;  // modal dialogs open now (one may open another)
  TooltipTakenFromPointer m_taken;
};
