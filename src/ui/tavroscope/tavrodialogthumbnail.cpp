// The thumbnail panel (see tavrodialogthumbnail.h).
#include "tavrodialogthumbnail.h"

#include <wx/dcclient.h>
#include <wx/stattext.h>

#include "anyid.h"
#include "controlfit.h"
#include "companionplacement.h"
#include "controlenabling.h"
#include "framesettingsmodel.h"
#include "scannertimerview.h"
#include "tavrodialogfilmmove.h"
#include "tavrodialogframesetting.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavroimagemodify.h"
#include "tavrolang.h"
#include "tavromain.h"
#include "tavromainstate.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

using namespace framesettings;

TavroDialogThumbnailPanel *ThumbnailPanel = nullptr;

namespace {

constexpr int kThumbnailModelFilmStrip81 = 81;

// The image adjustment commands (the main tool panel's two buttons and the three menu
// items) as an image becomes current or none is.
void EnableImageAdjustment(bool imageCurrent) {
  if (MainWindow)
    MainWindow->ApplyEnabling(
        ControlEnabling(MainWindow->CurrentEnablingInput()).ImageAdjustmentRows(imageCurrent));
}

// 32 x 32 arrows; the grey background is the mask colour.
const char *const kArrowLeftXpm[] = {
    "32 32 2 1",
    ". c #C0C0C0",
    "b c #1E50C8",
    "................................",
    "................................",
    "................................",
    "................b...............",
    "...............bb...............",
    "..............bbb...............",
    ".............bbbb...............",
    "............bbbbb...............",
    "...........bbbbbb...............",
    "..........bbbbbbb...............",
    ".........bbbbbbbb...............",
    "........bbbbbbbbbbbbbbbbbbbb....",
    ".......bbbbbbbbbbbbbbbbbbbbb....",
    "......bbbbbbbbbbbbbbbbbbbbbb....",
    ".....bbbbbbbbbbbbbbbbbbbbbbb....",
    "....bbbbbbbbbbbbbbbbbbbbbbbb....",
    "....bbbbbbbbbbbbbbbbbbbbbbbb....",
    ".....bbbbbbbbbbbbbbbbbbbbbbb....",
    "......bbbbbbbbbbbbbbbbbbbbbb....",
    ".......bbbbbbbbbbbbbbbbbbbbb....",
    "........bbbbbbbbbbbbbbbbbbbb....",
    ".........bbbbbbbb...............",
    "..........bbbbbbb...............",
    "...........bbbbbb...............",
    "............bbbbb...............",
    ".............bbbb...............",
    "..............bbb...............",
    "...............bb...............",
    "................b...............",
    "................................",
    "................................",
    "................................",
};
const char *const kArrowRightXpm[] = {
    "32 32 2 1",
    ". c #C0C0C0",
    "b c #1E50C8",
    "................................",
    "................................",
    "................................",
    "...............b................",
    "...............bb...............",
    "...............bbb..............",
    "...............bbbb.............",
    "...............bbbbb............",
    "...............bbbbbb...........",
    "...............bbbbbbb..........",
    "...............bbbbbbbb.........",
    "....bbbbbbbbbbbbbbbbbbbb........",
    "....bbbbbbbbbbbbbbbbbbbbb.......",
    "....bbbbbbbbbbbbbbbbbbbbbb......",
    "....bbbbbbbbbbbbbbbbbbbbbbb.....",
    "....bbbbbbbbbbbbbbbbbbbbbbbb....",
    "....bbbbbbbbbbbbbbbbbbbbbbbb....",
    "....bbbbbbbbbbbbbbbbbbbbbbb.....",
    "....bbbbbbbbbbbbbbbbbbbbbb......",
    "....bbbbbbbbbbbbbbbbbbbbb.......",
    "....bbbbbbbbbbbbbbbbbbbb........",
    "...............bbbbbbbb.........",
    "...............bbbbbbb..........",
    "...............bbbbbb...........",
    "...............bbbbb............",
    "...............bbbb.............",
    "...............bbb..............",
    "...............bb...............",
    "...............b................",
    "................................",
    "................................",
    "................................",
};

wxBitmap ArrowBitmap(const char *const *xpm) {
  wxBitmap bitmap(xpm);
  bitmap.SetMask(new wxMask(bitmap, wxColour(192, 192, 192)));
  return bitmap;
}

TavroImage *ImageAt(int position) {
  if (position < 0 || static_cast<size_t>(position) >= ImageList.size()) return nullptr;
  return ImageList[position].get();
}

}  // namespace

namespace {

// A cell's check box: 20 pixels into the cell and 3 below it, where (61 + 74k, 80) puts it
// in a window whose client area is as high as the panel's on the system it was laid out
// for. Where the toolkit gives the panel a higher client area the cells sit lower, and at
// (61 + 74k, 80) the box and its number would lie over the thumbnail's picture.
wxPoint CheckBoxPlace(const wxRect &cell) {
  return wxPoint(cell.x + 20, cell.GetBottom() + 4);
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogThumbnailPanel, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogThumbnailPanel::OnButton)
  EVT_PAINT(TavroDialogThumbnailPanel::OnPaint)
  EVT_LEFT_DOWN(TavroDialogThumbnailPanel::OnLeftDown)
  EVT_CHECKBOX(wxID_ANY, TavroDialogThumbnailPanel::OnCheckBox)
  EVT_ACTIVATE(TavroDialogThumbnailPanel::OnActivate)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogThumbnailPanel::TavroDialogThumbnailPanel(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, LangText("Dialog_ThumbnailPanel"), wxPoint(32, 600), wxSize(542, 150),
               wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX) {
  ThumbnailPanel = this;
  const wxSize client = GetClientSize();
  const int w = client.GetWidth(), h = client.GetHeight();
  m_pButtonPrevPage = new wxBitmapButton(this, ID_PrevPage, ArrowBitmap(kArrowLeftXpm),
                                         wxPoint(0, (h - 40) / 2 - 10), wxSize(40, 40));
  m_pButtonNextPage = new wxBitmapButton(this, ID_NextPage, ArrowBitmap(kArrowRightXpm),
                                         wxPoint(w - 40, (h - 40) / 2 - 10), wxSize(40, 40));
  new wxStaticText(this, wxID_ANY, LangText("Dialog_ThumbnailPanel_Total") + ":",
                   wxPoint(w - 40, (h - 40) / 2 + 35));
  m_pTextTotal =
      new wxTextCtrl(this, wxID_ANY, "0", wxPoint(w - 40, (h - 40) / 2 + 50), wxSize(30, -1), wxTE_READONLY);
  for (int k = 0; k < kCellsPerPage; ++k) {
    m_rectCell[k] = CellRect(k, h);
    m_pCheckBox[k] = new wxCheckBox(this, ID_CheckBox0 + k, wxString(), CheckBoxPlace(m_rectCell[k]));
    m_pCheckBox[k]->Disable();
  }
  RefreshPage();
  // The check-all buttons in the bottom-left corner, side by side, each as small as its sign
  // allows (a 25 x 25 button leaves the toolkit no room for the sign).
  m_pButtonCheckAll = new wxButton(this, ID_CheckAll, "+", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  m_pButtonUncheckAll =
      new wxButton(this, ID_UncheckAll, "-", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  wxSize small = m_pButtonCheckAll->GetBestSize();
  small.IncTo(m_pButtonUncheckAll->GetBestSize());
  small.IncTo(wxSize(25, 25));
  m_pButtonCheckAll->SetSize(0, h - small.GetHeight(), small.GetWidth(), small.GetHeight());
  m_pButtonUncheckAll->SetSize(small.GetWidth(), h - small.GetHeight(), small.GetWidth(), small.GetHeight());
  KeepControlsToBestSize(this);  // every text whole in every language
}

TavroDialogThumbnailPanel::~TavroDialogThumbnailPanel() {
  if (ThumbnailPanel == this) ThumbnailPanel = nullptr;
}

bool TavroDialogThumbnailPanel::Show(bool show) {
  if (show && !m_bPlaced) m_bPlaced = PlaceCompanionBesideMain(this, FrameSettingsDialog);
  return wxDialog::Show(show);
}

void TavroDialogThumbnailPanel::OnActivate(wxActivateEvent &) {}

void TavroDialogThumbnailPanel::RefreshPage() {
  const int page = ThumbnailPage(CurrentImageIndex);
  for (int k = 0; k < kCellsPerPage; ++k) {
    if (m_pCheckBox[k]) m_pCheckBox[k]->Destroy();
    const TavroImage *image = ImageAt(page * kCellsPerPage + k);
    m_pCheckBox[k] = new wxCheckBox(this, ID_CheckBox0 + k,
                                    image ? wxString::Format("%d", image->m_nHolderKey + 1) : wxString(),
                                    CheckBoxPlace(m_rectCell[k]));
    if (image)
      m_pCheckBox[k]->SetValue(image->m_bSelected);
    else
      m_pCheckBox[k]->Disable();
  }
  ApplyCurrentImageSettings();
}

void TavroDialogThumbnailPanel::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);
  const int page = ThumbnailPage(CurrentImageIndex);
  for (int k = 0; k < kCellsPerPage; ++k) {
    const int p = page * kCellsPerPage + k;
    const TavroImage *image = ImageAt(p);
    dc.SetPen(p == CurrentImageIndex ? *wxRED_PEN : *wxBLACK_PEN);
    dc.SetBrush(image ? *wxWHITE_BRUSH : *wxGREY_BRUSH);
    dc.DrawRectangle(m_rectCell[k]);
    if (image && image->m_bmpThumbnail.IsOk())
      dc.DrawBitmap(image->m_bmpThumbnail, m_rectCell[k].x + 1, m_rectCell[k].y + 1, false);
  }
}

void TavroDialogThumbnailPanel::OnLeftDown(wxMouseEvent &event) {
  const int p = HitCell(event.GetPosition(), ThumbnailPage(CurrentImageIndex), ImageList.size(),
                        GetClientSize().GetHeight());
  if (p >= 0 && p != CurrentImageIndex) {
    CurrentImageIndex = p;
    ApplyCurrentImageSettings();
  }
  Refresh(false);
  // The main Scan takes the frame under the holder's window: a scanner with film transport
  // brings the chosen image's frame there, so that the frame shown is the one scanned. A
  // move that does not get there leaves the viewer on the frame the holder shows. The move
  // is the person's own, as the go-to button's is.
  const TavroImage *image = ImageAt(p);
  if (image && TheScanner && ScannerFunctionByte(TheScanner, kByteFilmTransport) != 0 &&
      image->m_nHolderKey != TheScanner->GetFilmIndex()) {
    {
      FilmMoveFromPanelScope fromPanel;
      TavroDialogFilmMove move(MainWindow ? static_cast<wxWindow *>(MainWindow) : this);
      move.MoveTo(image->m_nHolderKey);
    }
    if (TheScanner && TheScanner->GetFilmIndex() != image->m_nHolderKey)
      ShowHolderFrame(TheScanner->GetFilmIndex());
  }
}

void TavroDialogThumbnailPanel::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogThumbnailPanel, wxCommandEvent> kRows[] = {
      {ID_PrevPage, &TavroDialogThumbnailPanel::OnPrevPage},
      {ID_NextPage, &TavroDialogThumbnailPanel::OnNextPage},
      {ID_CheckAll, &TavroDialogThumbnailPanel::OnCheckAll},
      {ID_UncheckAll, &TavroDialogThumbnailPanel::OnUncheckAll},
  };
  DispatchAnyId(*this, kRows, event);
}

void TavroDialogThumbnailPanel::OnPrevPage(wxCommandEvent &) {
  CurrentImageIndex = PrevPageIndex(CurrentImageIndex);
  RefreshPage();
}

void TavroDialogThumbnailPanel::OnNextPage(wxCommandEvent &) {
  CurrentImageIndex = NextPageIndex(CurrentImageIndex, ImageList.size());
  RefreshPage();
}

void TavroDialogThumbnailPanel::SetPageChecks(bool on) {
  const int page = ThumbnailPage(CurrentImageIndex);
  for (int k = 0; k < kCellsPerPage; ++k) {
    if (!m_pCheckBox[k] || !m_pCheckBox[k]->IsEnabled()) continue;
    m_pCheckBox[k]->SetValue(on);
    if (TavroImage *image = ImageAt(page * kCellsPerPage + k)) image->m_bSelected = on;
  }
}

void TavroDialogThumbnailPanel::OnCheckAll(wxCommandEvent &) {
  SetPageChecks(true);
}

void TavroDialogThumbnailPanel::OnUncheckAll(wxCommandEvent &) {
  SetPageChecks(false);
}

void TavroDialogThumbnailPanel::OnCheckBox(wxCommandEvent &event) {
  const int k = event.GetId() - ID_CheckBox0;
  if (k < 0 || k >= kCellsPerPage || event.GetEventObject() != m_pCheckBox[k]) return;
  if (TavroImage *image = ImageAt(ThumbnailPage(CurrentImageIndex) * kCellsPerPage + k))
    image->m_bSelected = m_pCheckBox[k]->GetValue();
}

void ApplyCurrentImageSettings() {
  TavroImage *image = ImageAt(CurrentImageIndex);
  if (!image) return;
  OutputDPI = image->m_nOutputDPI;
  ColorDepth = image->m_nColorDepth;
  SpeedMode = image->m_nSpeedMode;
  ScanMode = ThumbnailScanMode(ScannerModelCode(), SpeedMode);
  if (MainWindow) MainWindow->RefreshCurrentImage(true);
  if (FrameSettingsDialog) {
    FrameSettingsDialog->UpdateInformation();
    FrameSettingsDialog->UpdateOutputSize();
  }
  LoadCurrentImageSettings();
}

void ShowHolderFrame(int frame) {
  int shown = -1;
  for (size_t i = 0; i < ImageList.size(); ++i)
    if (ImageList[i]->m_nHolderKey == frame) shown = static_cast<int>(i);
  if (shown == CurrentImageIndex) return;
  CurrentImageIndex = shown;
  // Without a current image there is nothing to adjust: grey as before the first prescan.
  EnableImageAdjustment(shown >= 0);
  if (ThumbnailPanel) {
    ThumbnailPanel->RefreshPage();  // the page of the image, which is applied
    ThumbnailPanel->Refresh(false);
  }
  if (shown < 0) {
    // No image of this frame: the viewer shows none rather than another frame's.
    if (MainWindow) MainWindow->RefreshCurrentImage(true);
    if (FrameSettingsDialog) FrameSettingsDialog->UpdateInformation();
  }
}

namespace {

// The resolutions a new prescan gives its image.
void SetImageResolutions(TavroImage *image) {
  const int ft = FilmTypeIndex >= 0 && FilmTypeIndex < kFilmTypes ? FilmTypeIndex : 0;
  image->m_nScanDPI = EnableDefaultDPI[ft] ? DefaultDPI[ft] : DPI;
  image->m_nOutputDPI = EnableDefaultDPI[ft] ? DefaultDPI[ft] : OutputDPI;
  image->m_nColorDepth = ColorDepth;
  image->m_nSpeedMode = SpeedMode;
}

}  // namespace

TavroImage *TavroDialogThumbnailPanel::AddImage(int filmIndex) {
  if (!TheScanner || TheScanner->m_nWidth == 0 || TheScanner->m_nHeight == 0) return nullptr;
  const int ft = FilmTypeIndex >= 0 && FilmTypeIndex < kFilmTypes ? FilmTypeIndex : 0;
  const int prescanDPI = PrescanDPI[ft];
  const int width = TheScanner->m_nWidth, height = TheScanner->m_nHeight, bits = TheScanner->m_nBitsPerSample;
  TavroImage *image = nullptr;
  for (const std::unique_ptr<TavroImage> &candidate : ImageList)
    if (candidate->m_nHolderKey == filmIndex) image = candidate.get();
  if (image) {
    // The position was prescanned again: the document starts over in place.
    for (TavroImageModify *op : image->m_listModify) delete op;
    image->m_listModify.clear();
    for (TavroImageFrame *frame : image->m_listFrame) delete frame;
    image->m_listFrame.clear();
    image->AddFrame(image->m_imgLoaded.GetWidth(), image->m_imgLoaded.GetHeight(), image->m_nPreviewDPI);
    image->m_nCurrentFrame = 0;
    image->m_bSelected = true;
    image->m_bThumbnailReady = 0;
    image->m_nPreviewDPI = prescanDPI;
    SetImageResolutions(image);
    image->Update(width, height, bits, "xxxx.raw", false);
  } else {
    auto created = std::make_unique<TavroImage>(ImageOwnerOf(filmIndex));
    image = created.get();
    image->m_nPreviewDPI = prescanDPI;
    image->m_bSelected = true;
    image->m_bThumbnailReady = 0;
    image->m_nFilmType = 1;
    image->m_nScanMode = 0;
    image->m_nFilmIndex = 1;
    SetImageResolutions(image);
    image->AddFrame(width, height, prescanDPI);
    image->m_nHolderKey = filmIndex;
    image->Update(width, height, bits, "xxxx.raw", false);
    CurrentImageIndex = static_cast<int>(ImageList.size());
    ImageList.push_back(std::move(created));
    if (ThumbnailPanel) ThumbnailPanel->m_pTextTotal->SetValue(wxString::Format("%zu", ImageList.size()));
  }
  if (CurrentImageIndex == 0 && MainWindow && ScannerModelCode() == kThumbnailModelFilmStrip81) {
    MainWindow->EnableControls(SpeedMode != 0);
  } else {
    // The first image can be adjusted, and so can a later one that is made current where
    // the holder's frame had none (the controls went grey there).
    EnableImageAdjustment(CurrentImageIndex >= 0);
  }
  if (ThumbnailPanel) {
    ThumbnailPanel->RefreshPage();
    if (FrameSettingsDialog) FrameSettingsDialog->UpdateInformation();
    ThumbnailPanel->Refresh(false);
  }
  return image;
}
