// Control sizes that hold their content (see controlfit.h).
#include "controlfit.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/control.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <algorithm>

void GrowControlsToBestSize(wxWindow *window, const std::vector<wxWindow *> &keep) {
  for (wxWindow *child : window->GetChildren()) {
    if (child->IsTopLevel()) continue;
    GrowControlsToBestSize(child, keep);
    if (!dynamic_cast<wxControl *>(child) || dynamic_cast<wxStaticBox *>(child) ||
        dynamic_cast<wxTextCtrl *>(child) || dynamic_cast<wxBitmapButton *>(child) ||
        std::find(keep.begin(), keep.end(), child) != keep.end())
      continue;
    child->InvalidateBestSize();
    const wxSize size = child->GetSize();
    wxSize fit = size;
    fit.IncTo(child->GetBestSize());
    if (fit != size) child->SetSize(fit);
  }
}

void KeepControlsToBestSize(wxWindow *window, const std::vector<wxWindow *> &keep) {
  GrowControlsToBestSize(window, keep);
  window->Bind(wxEVT_SHOW, [window, keep](wxShowEvent &event) {
    if (event.IsShown()) GrowControlsToBestSize(window, keep);
    event.Skip();
  });
}

wxButton *NewInfoButton(wxWindow *parent, int id, const wxPoint &pos) {
  return new wxButton(parent, id, "i", pos, wxDefaultSize, wxBU_EXACTFIT);
}
