// The status strip (see tavrotoolstatus.h).
#include "tavrotoolstatus.h"

#include <algorithm>

#include <wx/dcclient.h>

#include "anyid.h"
#include "tavrodialogthumbnail.h"
#include "tavroimagelist.h"
#include "tavrolang.h"
#include "tavroimage.h"
#include "tavromainstate.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

TavroToolStatus *g_pToolStatus = nullptr;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroToolStatus, wxPanel)
  EVT_PAINT(TavroToolStatus::OnPaint)
  EVT_SIZE(TavroToolStatus::OnSize)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {
  struct FieldSpec {
    int x, width;
    const char *labelKey;
    const char *joined;  // the fixed format of the joined form; null: always standard
  };
  constexpr FieldSpec kFields[6] = {
      {34, 200, "Tool_Status_ColorInfo", nullptr},
      {236, 100, "Tool_Status_MouseInfo", nullptr},
      {338, 250, "Tool_Status_ExposureInfo", " R:%d%% G:%d%% B:%d%%"},
      {590, 200, "Tool_Status_ZoomInfo", "%d%%"},
      {792, 100, "Tool_Status_LocationInfo", "%d"},
      {894, 100, "Tool_Status_SelectionInfo", "%d"},
  };

  const FieldSpec &Spec(StatusField f) {
    return kFields[static_cast<int>(f)];
  }

  // The number of crop frames of the current image: 0 without one.
  int CurrentImageFrameCount() {
    const TavroImage *image = GetCurrentImage();
    return image ? static_cast<int>(image->m_listFrame.size()) : 0;
  }

}  // namespace

wxString StatusFieldText(StatusField field, const wxString &label, const std::vector<int> &values,
                         const wxString &languageName) {
  const FieldSpec &spec = Spec(field);
  const bool joined = languageName == "Simplified Chinese" || languageName == "Japanese";
  if (joined && spec.joined) {
    // The fixed formats are the program's own, with exactly the field's values.
    if (values.size() == 3) return label + wxString::Format(spec.joined, values[0], values[1], values[2]);
    if (values.size() == 1) return label + wxString::Format(spec.joined, values[0]);
  }
  return LangFormat(label, values);
}

int StatusRightFieldX(StatusField field, int w) {
  switch (field) {
    case StatusField::Zoom: return w - 404;
    case StatusField::Location: return w - 202;
    case StatusField::Selection: return w - 100;
    default: return Spec(field).x;
  }
}

TavroToolStatus::TavroToolStatus(wxWindow *parent, const wxPoint &pos, const wxSize &size)
    : wxPanel(parent, wxID_ANY, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {
  for (int i = 0; i < 6; ++i) {
    m_pFields[i] = new wxTextCtrl(this, wxID_ANY, wxString(), wxPoint(kFields[i].x, 1),
                                  wxSize(kFields[i].width, 20), wxTE_READONLY, wxDefaultValidator, "text");
    m_pFields[i]->Disable();
  }
  g_pToolStatus = this;
  ShowColor(0, 0, 0);
  ShowMouse(0, 0);
  ShowExposure();
  ShowZoom();
  Set(StatusField::Location, {0});
  Set(StatusField::Selection, {0});
  CallAfter([this] {  // again once on the screen, where the read-outs measure their texts fully
    wxSizeEvent resize;
    OnSize(resize);
  });
}

TavroToolStatus::~TavroToolStatus() {
  if (g_pToolStatus == this) g_pToolStatus = nullptr;
}

void TavroToolStatus::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);  // the read-outs draw themselves
}

void TavroToolStatus::OnSize(wxSizeEvent &) {
  // Each read-out at its own place and width, widened to its text where that is longer;
  // the left ones push their right neighbours on, the right ones grow to the left.
  const int w = GetClientSize().GetWidth();
  const auto width = [&](int i) {
    const wxString text = m_pFields[i]->GetValue();
    return std::max(kFields[i].width,
                    m_pFields[i]->GetSizeFromTextSize(m_pFields[i]->GetTextExtent(text).x).x);
  };
  int left = 0;
  for (int i = 0; i < 3; ++i) {
    const int x = std::max(kFields[i].x, left);
    m_pFields[i]->SetSize(x, 1, width(i), 20);
    left = x + width(i) + 2;
  }
  // A right-hand read-out that would reach over the left ones gives up the room its text
  // does not need (at the main window's width the zoom field's place lies over the end of
  // the exposure field's).
  int right = w;
  for (int i = 5; i >= 3; --i) {
    const int end = std::min(StatusRightFieldX(static_cast<StatusField>(i), w) + kFields[i].width, right);
    const int text =
        m_pFields[i]->GetSizeFromTextSize(m_pFields[i]->GetTextExtent(m_pFields[i]->GetValue()).x).x;
    int x = end - width(i);
    if (x < left) x = std::min(left, end - text);
    m_pFields[i]->SetSize(x, 1, end - x, 20);
    right = x - 2;
  }
}

void TavroToolStatus::Set(StatusField field, const std::vector<int> &values) {
  Field(field)->SetValue(StatusFieldText(field, LangText(Spec(field).labelKey), values, LanguageName));
  wxSizeEvent resize;
  OnSize(resize);  // a longer text widens its read-out
}

void TavroToolStatus::ShowColor(int red, int green, int blue) {
  if (g_pToolStatus) g_pToolStatus->Set(StatusField::Color, {red, green, blue});
}

void TavroToolStatus::ShowMouse(int x, int y) {
  if (g_pToolStatus) g_pToolStatus->Set(StatusField::Mouse, {x, y});
}

void TavroToolStatus::ShowExposure() {
  if (g_pToolStatus) g_pToolStatus->Set(StatusField::Exposure, {ExposureR, ExposureG, ExposureB});
}

void TavroToolStatus::ShowZoom() {
  if (g_pToolStatus) g_pToolStatus->Set(StatusField::Zoom, {ZoomLevel * 100});
}

void TavroToolStatus::ShowLocation() {
  const int frame = TheScanner ? TheScanner->m_nFrameIndex.load() : 0;
  if (!g_pToolStatus) return;
  g_pToolStatus->Set(StatusField::Location, {frame + 1});
  // When the holder stands at another frame than at the last read-out (the film moved),
  // the viewer shows that frame's image, so that it and this read-out name one frame.
  const int before = g_pToolStatus->m_nLocationFrame;
  g_pToolStatus->m_nLocationFrame = frame;
  if (before >= 0 && before != frame) ShowHolderFrame(frame);
}

void TavroToolStatus::ShowSelection() {
  if (g_pToolStatus) g_pToolStatus->Set(StatusField::Selection, {CurrentImageFrameCount()});
}
