// Control sizes that hold their content (see controlfit.h).
#include "controlfit.h"

#include <wx/bmpbuttn.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/control.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <algorithm>

namespace {

bool Kept(wxWindow *w, const std::vector<wxWindow *> &keep) {
  return std::find(keep.begin(), keep.end(), w) != keep.end();
}

// The size a control needs for its text: its best size, and for a one-line text box the
// width of the value it shows now (its best size is a comfortable width, not its content).
// A read-only box shows a folder picked with its browse button: it keeps its width and
// scrolls, since a deep folder's path would otherwise widen its window past the screen.
wxSize NeededSize(wxWindow *child) {
  if (auto *text = dynamic_cast<wxTextCtrl *>(child)) {
    const wxString value = text->GetValue();
    if (text->IsMultiLine() || !text->IsEditable() || value.empty()) return wxSize(0, 0);
    return wxSize(text->GetSizeFromTextSize(text->GetTextExtent(value).x).x, 0);
  }
  child->InvalidateBestSize();
  return child->GetBestSize();
}

// True for a control that shows a text or a value (not a notebook, group box or panel).
bool ShowsText(wxWindow *w) {
  return dynamic_cast<wxControl *>(w) && !dynamic_cast<wxBookCtrlBase *>(w) &&
         !dynamic_cast<wxStaticBox *>(w);
}

// True when a and b, as first placed, share a row: they overlap over at least half the
// height of the lower of the two.
bool SameRow(const wxRect &a, const wxRect &b) {
  const int shared = std::min(a.GetBottom(), b.GetBottom()) - std::max(a.y, b.y) + 1;
  return 2 * shared >= std::min(a.height, b.height);
}

// Moves the later of every two overlapping controls of parent the least way off the
// earlier: to its right when the two share a row, else below it. A moved control may
// then meet the next; the loop ends when no two overlap (bounded by the control count).
// The controls in keep stay, and the others move off them.
void MoveOverlappingApart(wxWindow *parent, const std::vector<wxWindow *> &keep) {
  std::vector<wxWindow *> controls;
  for (wxWindow *child : parent->GetChildren())
    if (!child->IsTopLevel() && child->IsShown() && !dynamic_cast<wxStaticBox *>(child))
      controls.push_back(child);
  std::vector<wxRect> placed;
  for (wxWindow *c : controls) placed.push_back(c->GetRect());
  for (size_t round = 0; round <= controls.size(); ++round) {
    bool moved = false;
    for (size_t i = 0; i < controls.size(); ++i)
      for (size_t j = 0; j < controls.size(); ++j) {
        if (i == j || Kept(controls[j], keep)) continue;  // a kept control stays where it is
        const wxRect a = controls[i]->GetRect(), b = controls[j]->GetRect();
        const wxRect both = a.Intersect(b);
        if (both.width <= 0 || both.height <= 0) continue;
        // b is the later one: further right on a shared row, else further down.
        const bool row = SameRow(placed[i], placed[j]);
        const bool later = row ? std::make_pair(placed[j].x, j) > std::make_pair(placed[i].x, i)
                               : std::make_pair(placed[j].y, j) > std::make_pair(placed[i].y, i);
        if (!later) continue;
        controls[j]->Move(row ? wxPoint(a.GetRight() + 1, b.y) : wxPoint(b.x, a.GetBottom() + 1));
        moved = true;
      }
    if (!moved) break;
  }
}

// Widens the group boxes of parent around the controls that started inside them and have
// grown or moved past their right or bottom edge.
void GrowBoxesAroundContents(wxWindow *parent, const std::vector<std::pair<wxWindow *, wxRect>> &before) {
  for (wxWindow *child : parent->GetChildren()) {
    auto *box = dynamic_cast<wxStaticBox *>(child);
    if (!box || !box->IsShown()) continue;
    const wxRect area = box->GetRect();
    wxRect grown = area;
    for (const auto &[control, rect] : before) {
      if (control == box || !control->IsShown() || !area.Contains(rect)) continue;
      const wxRect now = control->GetRect();
      const int margin = area.GetRight() - rect.GetRight(), bottom = area.GetBottom() - rect.GetBottom();
      if (now.GetRight() + margin > grown.GetRight()) grown.width = now.GetRight() + margin - grown.x + 1;
      if (now.GetBottom() + bottom > grown.GetBottom()) grown.height = now.GetBottom() + bottom - grown.y + 1;
    }
    if (grown != area) box->SetSize(grown);
  }
}

// Grows parent's client area over every shown child that has grown or moved past it, and
// over every control whose text reaches past it. A notebook or panel placed past the edge
// from the start stays as placed: it shows no text of its own.
void GrowAroundChildren(wxWindow *parent, const std::vector<std::pair<wxWindow *, wxRect>> &before) {
  const wxSize client = parent->GetClientSize();
  wxSize need = client;
  for (const auto &[child, rect] : before)
    if (child->IsShown() && (child->GetRect() != rect || ShowsText(child))) {
      const wxRect r = child->GetRect();
      need.IncTo(wxSize(r.GetRight() + 1, r.GetBottom() + 1));
    }
  if (need != client) parent->SetClientSize(need);
}

}  // namespace

void GrowControlsToBestSize(wxWindow *window, const std::vector<wxWindow *> &keep) {
  std::vector<std::pair<wxWindow *, wxRect>> before;
  for (wxWindow *child : window->GetChildren()) {
    if (child->IsTopLevel()) continue;
    before.emplace_back(child, child->GetRect());
    GrowControlsToBestSize(child, keep);
    if (!dynamic_cast<wxControl *>(child) || dynamic_cast<wxStaticBox *>(child) ||
        dynamic_cast<wxBitmapButton *>(child) || Kept(child, keep))
      continue;
    const wxSize size = child->GetSize();
    wxSize fit = size;
    fit.IncTo(NeededSize(child));
    if (fit != size) child->SetSize(fit);
  }
  MoveOverlappingApart(window, keep);
  GrowBoxesAroundContents(window, before);
  if (!dynamic_cast<wxControl *>(window) || window->IsTopLevel()) GrowAroundChildren(window, before);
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
