// The curve editor of the curves-and-levels page: a small square panel that draws the
// selected channel's tone curve over a grid with its control points, adds and moves points
// on clicks and drags, and shows the input and output value under the pointer in the
// page's two read-out labels. The curves live in the page's curve operation; the
// decisions are in iacurveedit.h.
#pragma once

#include "backbuffer.h"
#include "iacurveedit.h"
#include "tavrothread.h"

class TavroDialogIA_CurveLevelCurveView : public BackBufferPanel {
 public:
  TavroDialogIA_CurveLevelCurveView(wxWindow *parent, const wxPoint &pos, const wxSize &size);
  ~TavroDialogIA_CurveLevelCurveView() override;

  // Re-evaluates the selected channel's curve into the samples.
  void UpdateSamples();

  void OnPaint(wxPaintEvent &event);
  void OnErase(wxEraseEvent &event);
  void OnLeftDown(wxMouseEvent &event);
  void OnLeftUp(wxMouseEvent &event);
  void OnMotion(wxMouseEvent &event);

  TavroMutex m_mutex;
  iacurve::Samples m_samples{};

 private:
  // Edits the selected curve at (x, y), then recomputes and repaints.
  void EditAt(int x, int y);
  wxDECLARE_EVENT_TABLE();
};

extern TavroDialogIA_CurveLevelCurveView *g_pIACurveLevelCurveView;

// The pen colour of channel c: black, then red, green and blue at 200.
wxColour IAChannelColour(int c);
