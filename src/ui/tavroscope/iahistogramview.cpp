// The histogram view and the level bar (see iahistogramview.h).
#include "iahistogramview.h"

#include <wx/dcclient.h>
#include <wx/utils.h>

#include "iacurvelevel.h"
#include "iacurveview.h"

// Two panels that show and edit the levels of the page's selected channel. The histogram view
// keeps the counts made by Update and paints one channel of them. The bar owns the levels
// operation until TakeLevels: a press picks a handle, each motion writes the dragged values back
// into the operation, and the release asks the page for a new after image. A timer ends a drag
// whose button release never reached the bar.
TavroDialogIA_CurveLevelHistogramView *g_pIACurveLevelHistogramView = nullptr;
TavroDialogIA_CurveLevelHistogramBar *g_pIACurveLevelHistogramBar = nullptr;

namespace {

// Bars grow upward from this row; the tallest height, 83, reaches row 17.
constexpr int kHistogramBase = 100;
// On a bar 50 high the upper carets cover rows 5 to 20 and the lower ones, whose track is at 25 +
// 5 = 30, rows 30 to 45. Grab's dividing row, 25, falls between them. The inset of 10 matches the
// offset in iahist::Column, so the track ends where the values 0 and 1 lie.
constexpr int kTrackInset = 10, kUpperTrack = 5, kCaretHeight = 15, kCaretHalf = 5;
const wxColour kDark(55, 55, 55), kMid(128, 128, 128), kLight(200, 200, 200);

// A static inside the function is built on first use, so the probe can be set before any bar
// exists. It is shared by all bars.
std::function<bool()> &Probe() {
  static std::function<bool()> probe;
  return probe;
}

bool LeftButtonDown() {
  return Probe() ? Probe()() : wxGetMouseState().LeftIsDown();
}

int PageChannel() {
  return g_pIACurveLevel ? g_pIACurveLevel->Channel() : 0;
}

// A caret from its tip (x, y) down to y + 15, five columns either side.
void Caret(wxDC &dc, int x, int y, const wxColour &colour) {
  // The pen and brush stay selected in dc on return, so what is drawn next uses this colour unless
  // it sets its own.
  dc.SetPen(wxPen(colour, 2, wxPENSTYLE_SOLID));
  dc.SetBrush(wxBrush(colour, wxBRUSHSTYLE_SOLID));
  dc.DrawLine(x, y, x - kCaretHalf, y + kCaretHeight);
  dc.DrawLine(x, y, x + kCaretHalf, y + kCaretHeight);
}

}  // namespace

// ---- The histogram view ----

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogIA_CurveLevelHistogramView, wxPanel)
  EVT_PAINT(TavroDialogIA_CurveLevelHistogramView::OnPaint)
  EVT_ERASE_BACKGROUND(TavroDialogIA_CurveLevelHistogramView::OnErase)
  EVT_LEFT_DOWN(TavroDialogIA_CurveLevelHistogramView::OnMouse)
  EVT_LEFT_UP(TavroDialogIA_CurveLevelHistogramView::OnMouse)
  EVT_MOTION(TavroDialogIA_CurveLevelHistogramView::OnMouse)
  EVT_SIZE(TavroDialogIA_CurveLevelHistogramView::OnBackBufferSize)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogIA_CurveLevelHistogramView::TavroDialogIA_CurveLevelHistogramView(wxWindow *parent,
                                                                                 const wxPoint &pos,
                                                                                 const wxSize &size)
    : BackBufferPanel(parent, pos, size) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  g_pIACurveLevelHistogramView = this;
}

TavroDialogIA_CurveLevelHistogramView::~TavroDialogIA_CurveLevelHistogramView() {
  if (g_pIACurveLevelHistogramView == this) g_pIACurveLevelHistogramView = nullptr;
}

void TavroDialogIA_CurveLevelHistogramView::Update() {
  // All four channels are counted at once, so changing the channel needs only a repaint. Without a
  // page, the empty image gives all zeros.
  m_histograms = iahist::Count(g_pIACurveLevel ? g_pIACurveLevel->m_imgBefore : wxImage());
}

void TavroDialogIA_CurveLevelHistogramView::OnErase(wxEraseEvent &) {}
void TavroDialogIA_CurveLevelHistogramView::OnMouse(wxMouseEvent &) {}

void TavroDialogIA_CurveLevelHistogramView::OnPaint(wxPaintEvent &) {
  PaintOnWhite([&](wxMemoryDC &m, int w, int h) {
    const int c = PageChannel();
    const wxColour colour = IAChannelColour(c);
    m.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
    m.SetBrush(wxBrush(colour, wxBRUSHSTYLE_TRANSPARENT));
    for (int i = 0; i < iahist::kBins; ++i)
      m.DrawLine(i, kHistogramBase, i, kHistogramBase - m_histograms[c][i]);
  });
}

// ---- The level bar ----

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogIA_CurveLevelHistogramBar, wxPanel)
  EVT_PAINT(TavroDialogIA_CurveLevelHistogramBar::OnPaint)
  EVT_ERASE_BACKGROUND(TavroDialogIA_CurveLevelHistogramBar::OnErase)
  EVT_LEFT_DOWN(TavroDialogIA_CurveLevelHistogramBar::OnLeftDown)
  EVT_LEFT_UP(TavroDialogIA_CurveLevelHistogramBar::OnLeftUp)
  EVT_MOTION(TavroDialogIA_CurveLevelHistogramBar::OnMotion)
  EVT_SIZE(TavroDialogIA_CurveLevelHistogramBar::OnBackBufferSize)
  EVT_TIMER(wxID_ANY, TavroDialogIA_CurveLevelHistogramBar::OnTimer)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogIA_CurveLevelHistogramBar::TavroDialogIA_CurveLevelHistogramBar(
        wxWindow *parent, const wxPoint &pos, const wxSize &size, TavroImageModify_Histogram *levels)
    : BackBufferPanel(parent, pos, size), m_timer(this), m_pLevels(levels) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  g_pIACurveLevelHistogramBar = this;
  // The timer runs for the bar's whole life, not just during a drag; OnTimer does nothing while no
  // handle is grabbed.
  m_timer.Start(kReleaseCheckMs);
}

TavroDialogIA_CurveLevelHistogramBar::~TavroDialogIA_CurveLevelHistogramBar() {
  m_timer.Stop();
  // Frees the operation only if it was not handed over: TakeLevels leaves a null pointer, and
  // deleting null does nothing.
  delete m_pLevels;
  if (g_pIACurveLevelHistogramBar == this) g_pIACurveLevelHistogramBar = nullptr;
}

void TavroDialogIA_CurveLevelHistogramBar::SetLeftButtonProbe(std::function<bool()> probe) {
  Probe() = std::move(probe);
}

// The caller becomes the owner. From then on the bar paints the default levels and ignores presses
// and drags.
TavroImageModify_Histogram *TavroDialogIA_CurveLevelHistogramBar::TakeLevels() {
  TavroImageModify_Histogram *levels = m_pLevels;
  m_pLevels = nullptr;
  return levels;
}

void TavroDialogIA_CurveLevelHistogramBar::OnErase(wxEraseEvent &) {}

void TavroDialogIA_CurveLevelHistogramBar::OnPaint(wxPaintEvent &) {
  PaintOnWhite([&](wxMemoryDC &m, int w, int h) {
    m.SetPen(wxPen(*wxBLACK, 2, wxPENSTYLE_SOLID));
    m.SetBrush(*wxBLACK_BRUSH);
    m.DrawLine(kTrackInset, kUpperTrack, w - kTrackInset, kUpperTrack);
    const iahist::Levels v = m_pLevels ? iahist::Get(*m_pLevels, PageChannel()) : iahist::Levels();
    Caret(m, iahist::Column(v.inLow, w), kUpperTrack, kDark);
    Caret(m, iahist::Column(v.mid, w), kUpperTrack, kMid);
    Caret(m, iahist::Column(v.inHigh, w), kUpperTrack, kLight);
    // The lower track with the pen still in force (the white handle's).
    const int yb = h / 2 + 5;
    m.DrawLine(kTrackInset, yb, w - kTrackInset, yb);
    Caret(m, iahist::Column(v.outLow, w), yb, kDark);
    Caret(m, iahist::Column(v.outHigh, w), yb, kLight);
  });
}

void TavroDialogIA_CurveLevelHistogramBar::OnLeftDown(wxMouseEvent &event) {
  const wxPoint at = event.GetPosition();
  if (at.x < 0 || at.y < 0 || !m_pLevels) return;
  const wxSize client = GetClientSize();
  // A press that misses the handles stores kNone, which makes the motions and the release that
  // follow do nothing.
  m_nGrabbed =
      iahist::Grab(at.x, at.y, client.GetWidth(), client.GetHeight(), iahist::Get(*m_pLevels, PageChannel()));
}

void TavroDialogIA_CurveLevelHistogramBar::OnMotion(wxMouseEvent &event) {
  const wxPoint at = event.GetPosition();
  // Only a negative x is refused; y is not looked at, so a drag goes on when the pointer strays
  // above or below the bar.
  if (m_nGrabbed == iahist::kNone || at.x < 0 || !m_pLevels) return;
  const int c = PageChannel();
  iahist::Levels v = iahist::Get(*m_pLevels, c);
  iahist::Drag(static_cast<iahist::Handle>(m_nGrabbed), at.x, GetClientSize().GetWidth(), v);
  iahist::Set(*m_pLevels, c, v);
  // Only the bar is repainted during the drag. The values are already in the operation, but the
  // after image waits for Release.
  Refresh(false);
}

// Reached from both the button event and the timer. The first call clears the grab, so a second
// one does not recompute the after image again. A press and release on a handle recomputes it even
// if nothing moved.
void TavroDialogIA_CurveLevelHistogramBar::Release() {
  if (m_nGrabbed != iahist::kNone && g_pIACurveLevel) g_pIACurveLevel->UpdateAfterImage();
  m_nGrabbed = iahist::kNone;
}

void TavroDialogIA_CurveLevelHistogramBar::OnLeftUp(wxMouseEvent &) {
  Release();
}

void TavroDialogIA_CurveLevelHistogramBar::OnTimer(wxTimerEvent &) {
  if (m_nGrabbed != iahist::kNone && !LeftButtonDown()) Release();
}
