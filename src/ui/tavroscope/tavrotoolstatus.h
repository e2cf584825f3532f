// The status strip along the bottom of the main window: six read-only, disabled read-outs
// (pixel colour, pointer, exposure, zoom, film frame, crop frames). It has its own event
// table: the paint handler only validates the damaged area, the size handler keeps the
// last three read-outs at the right edge. The Show functions reach the one strip through
// g_pToolStatus and do nothing while there is none.
#pragma once

#include <wx/panel.h>
#include <wx/textctrl.h>

#include <vector>

class TavroToolStatus;
// The one status strip (set by its constructor).
extern TavroToolStatus *g_pToolStatus;

enum class StatusField { Color, Mouse, Exposure, Zoom, Location, Selection };

// The text of a read-out. The label (the language's text for the field) is the format
// of the values only when its conversions are exactly the field's integers (LangFormat);
// in "Simplified Chinese" and "Japanese" the exposure, zoom, location and selection
// read-outs are the label followed by a fixed format of the values instead.
wxString StatusFieldText(StatusField field, const wxString &label, const std::vector<int> &values,
                         const wxString &languageName);

// The x of the three right-hand read-outs (zoom, location, selection) for a strip of
// width w.
int StatusRightFieldX(StatusField field, int w);

class TavroToolStatus : public wxPanel {
 public:
  explicit TavroToolStatus(wxWindow *parent, const wxPoint &pos = wxDefaultPosition,
                           const wxSize &size = wxDefaultSize);
  ~TavroToolStatus() override;

  void OnPaint(wxPaintEvent &event);
  void OnSize(wxSizeEvent &event);

  static void ShowColor(int red, int green, int blue);
  static void ShowMouse(int x, int y);
  static void ShowExposure();
  static void ShowZoom();
  static void ShowLocation();
  static void ShowSelection();

  wxTextCtrl *Field(StatusField field) const { return m_pFields[static_cast<int>(field)]; }

 private:
  void Set(StatusField field, const std::vector<int> &values);

  wxTextCtrl *m_pFields[6] = {};
  int m_nLocationFrame = -1;  // the holder frame of the last location read-out, -1 before the first

  wxDECLARE_EVENT_TABLE();
};
