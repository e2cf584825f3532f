// The levels part of the curves-and-levels page: the histogram view (256 x 100) shows the
// selected channel's histogram of the page's before image, and the level bar under it
// (256 x 50) holds the page's pending levels operation and lets the user drag its five
// handles: input black, midpoint and white on the upper track, output low and high on the
// lower one. Letting a handle go makes the page recompute its after image; a release
// outside the bar is caught by a 100 ms timer that asks for the mouse state. The rules
// are in iahistogram.h.
#pragma once

#include <wx/timer.h>

#include <functional>
#include <memory>

#include "backbuffer.h"
#include "iahistogram.h"
#include "tavroimagemodify_curve.h"
#include "tavrothread.h"

class TavroDialogIA_CurveLevelHistogramView : public BackBufferPanel {
 public:
  TavroDialogIA_CurveLevelHistogramView(wxWindow *parent, const wxPoint &pos, const wxSize &size);
  ~TavroDialogIA_CurveLevelHistogramView() override;

  // Recounts the histograms from the page's before image; repaints nothing.
  void Update() override;

  void OnPaint(wxPaintEvent &event);
  void OnErase(wxEraseEvent &event);
  void OnMouse(wxMouseEvent &event);

  TavroMutex m_mutex;
  iahist::Histograms m_histograms{};

 private:
  wxDECLARE_EVENT_TABLE();
};

class TavroDialogIA_CurveLevelHistogramBar : public BackBufferPanel {
 public:
  static constexpr int kReleaseCheckMs = 100;

  // levels: the page's new levels operation, owned by the bar until TakeLevels.
  TavroDialogIA_CurveLevelHistogramBar(wxWindow *parent, const wxPoint &pos, const wxSize &size,
                                       TavroImageModify_Histogram *levels);
  ~TavroDialogIA_CurveLevelHistogramBar() override;

  // Hands the levels operation over (the bar then holds none).
  TavroImageModify_Histogram *TakeLevels();
  TavroImageModify_Histogram *Levels() const { return m_pLevels; }
  int Grabbed() const { return m_nGrabbed; }

  void OnPaint(wxPaintEvent &event);
  void OnErase(wxEraseEvent &event);
  void OnLeftDown(wxMouseEvent &event);
  void OnLeftUp(wxMouseEvent &event);
  void OnMotion(wxMouseEvent &event);
  void OnTimer(wxTimerEvent &event);

  // Whether the system reports the left mouse button as pressed; tests replace it (an
  // empty function restores the system's mouse state).
  static void SetLeftButtonProbe(std::function<bool()> probe);

  TavroMutex m_mutex;

 private:
  void Release();
  int m_nGrabbed = iahist::kNone;
  wxTimer m_timer;
  TavroImageModify_Histogram *m_pLevels;
  wxDECLARE_EVENT_TABLE();
};

extern TavroDialogIA_CurveLevelHistogramView *g_pIACurveLevelHistogramView;
extern TavroDialogIA_CurveLevelHistogramBar *g_pIACurveLevelHistogramBar;
