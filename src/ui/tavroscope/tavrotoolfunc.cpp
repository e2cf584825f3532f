// The function tool panel (see tavrotoolfunc.h).
#include "tavrotoolfunc.h"

#include <wx/dcclient.h>

#include "anyid.h"
#include "tavrolang.h"
#include "tavromain.h"
#include "tavromainstate.h"
#include "toolpictures.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroToolFunc, wxPanel)
  EVT_PAINT(TavroToolFunc::OnPaint)
  EVT_BUTTON(wxID_ANY, TavroToolFunc::OnButton)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {
  // Builds a column of eight picture buttons and turns their clicks into main-window actions. The
  // constructor creates them from kButtons, and the one button handler finds the member for the
  // clicked id in a second table. The zoom, rotate, flip and revert members forward to MainWindow
  // and do nothing without one. The crop button instead flips the global CropEditMode and changes
  // its own picture to match.
  struct ButtonSpec {
    int id;
    ToolPicture picture;
    const char *tooltipKey;
  };
  // The row order is the order on screen. Crop must stay first, because ShowCropPicture addresses
  // its button by index 0.
  const ButtonSpec kButtons[TavroToolFunc::kButtonCount] = {
      {TavroToolFunc::ToolFunc_Crop, ToolPicture::CropOn, "Tool_Func_Select"},
      {TavroToolFunc::ToolFunc_ZoomIn, ToolPicture::ZoomIn, "Base_ZoomIn"},
      {TavroToolFunc::ToolFunc_ZoomOut, ToolPicture::ZoomOut, "Base_ZoomOut"},
      {TavroToolFunc::ToolFunc_RotateLeft, ToolPicture::RotateLeft, "Tool_Func_Rotate90Left"},
      {TavroToolFunc::ToolFunc_RotateRight, ToolPicture::RotateRight, "Tool_Func_Rotate90Right"},
      {TavroToolFunc::ToolFunc_FlipHorizontal, ToolPicture::FlipHorizontal, "Tool_Func_FlipHorizontal"},
      {TavroToolFunc::ToolFunc_FlipVertical, ToolPicture::FlipVertical, "Tool_Func_FlipVertical"},
      {TavroToolFunc::ToolFunc_Revert, ToolPicture::Revert, "Base_Revert"},
  };

}  // namespace

TavroToolFunc::TavroToolFunc(wxWindow *parent, const wxPoint &pos, const wxSize &size)
    : wxPanel(parent, wxID_ANY, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {
  for (int i = 0; i < kButtonCount; ++i) {
    // Row i sits at y 32 * i, so the last button starts at 224 and the column needs a height of
    // 256.
    m_pButtons[i] =
        new wxBitmapButton(this, kButtons[i].id, ToolBitmap(kButtons[i].picture), wxPoint(0, 32 * i),
                           wxSize(32, 32), wxBU_AUTODRAW | wxBORDER_NONE, wxDefaultValidator, "button");
    m_pButtons[i]->SetToolTip(LangText(kButtons[i].tooltipKey));
  }
  // The table gives crop its "on" picture; this corrects it if CropEditMode is off at start.
  ShowCropPicture();
}

void TavroToolFunc::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);  // the buttons draw themselves
}

void TavroToolFunc::OnButton(wxCommandEvent &event) {
  // A new button needs a row here as well as in kButtons, and a larger kButtonCount.
  static const AnyIdRow<TavroToolFunc, wxCommandEvent> kRows[] = {
      {ToolFunc_Crop, &TavroToolFunc::OnCrop},
      {ToolFunc_ZoomIn, &TavroToolFunc::OnZoomIn},
      {ToolFunc_ZoomOut, &TavroToolFunc::OnZoomOut},
      {ToolFunc_RotateLeft, &TavroToolFunc::OnRotateLeft},
      {ToolFunc_RotateRight, &TavroToolFunc::OnRotateRight},
      {ToolFunc_FlipHorizontal, &TavroToolFunc::OnFlipHorizontal},
      {ToolFunc_FlipVertical, &TavroToolFunc::OnFlipVertical},
      {ToolFunc_Revert, &TavroToolFunc::OnRevert},
  };
  DispatchAnyId(*this, kRows, event);
}

void TavroToolFunc::ShowCropPicture() {
  m_pButtons[0]->SetBitmapLabel(ToolBitmap(CropEditMode ? ToolPicture::CropOn : ToolPicture::CropLocked));
}

void TavroToolFunc::OnCrop(wxCommandEvent &) {
  // The flag flips first because ShowCropPicture picks the picture from it.
  CropEditMode = !CropEditMode;
  ShowCropPicture();
}

void TavroToolFunc::OnZoomIn(wxCommandEvent &) {
  if (MainWindow) MainWindow->ZoomIn();
}

void TavroToolFunc::OnZoomOut(wxCommandEvent &) {
  if (MainWindow) MainWindow->ZoomOut();
}

void TavroToolFunc::OnRotateLeft(wxCommandEvent &) {
  if (MainWindow) MainWindow->RotateLeft();
}

void TavroToolFunc::OnRotateRight(wxCommandEvent &) {
  if (MainWindow) MainWindow->RotateRight();
}

void TavroToolFunc::OnFlipHorizontal(wxCommandEvent &) {
  if (MainWindow) MainWindow->FlipHorizontal();
}

void TavroToolFunc::OnFlipVertical(wxCommandEvent &) {
  if (MainWindow) MainWindow->FlipVertical();
}

void TavroToolFunc::OnRevert(wxCommandEvent &) {
  if (MainWindow) MainWindow->RevertImage();
}
