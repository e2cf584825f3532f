// The function tool panel: eight 32 x 32 picture buttons at the left edge of the main
// window, below the main tool panel: crop-frame editing on and off, zoom in and out,
// rotate, flip and revert. It has its own event table: its paint handler only validates
// the damaged area, and its one button handler dispatches through a {button id, member}
// table to the members that act.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/panel.h>

class TavroToolFunc : public wxPanel {
 public:
  // The panel's own button ids, in their order from the top.
  enum {
    ToolFunc_Crop = wxID_HIGHEST + 1,
    ToolFunc_ZoomIn,
    ToolFunc_ZoomOut,
    ToolFunc_RotateLeft,
    ToolFunc_RotateRight,
    ToolFunc_FlipHorizontal,
    ToolFunc_FlipVertical,
    ToolFunc_Revert,
  };
  static constexpr int kButtonCount = 8;

  explicit TavroToolFunc(wxWindow *parent, const wxPoint &pos = wxDefaultPosition,
                         const wxSize &size = wxDefaultSize);

  void OnPaint(wxPaintEvent &event);
  void OnButton(wxCommandEvent &event);

  wxBitmapButton *Button(int index) const { return m_pButtons[index]; }

 private:
  void OnCrop(wxCommandEvent &event);
  void OnZoomIn(wxCommandEvent &event);
  void OnZoomOut(wxCommandEvent &event);
  void OnRotateLeft(wxCommandEvent &event);
  void OnRotateRight(wxCommandEvent &event);
  void OnFlipHorizontal(wxCommandEvent &event);
  void OnFlipVertical(wxCommandEvent &event);
  void OnRevert(wxCommandEvent &event);
  void ShowCropPicture();

  wxBitmapButton *m_pButtons[kButtonCount] = {};

  wxDECLARE_EVENT_TABLE();
};
