// The thumbnail panel: a small floating window showing the prescanned images of
// ImageList six at a time, each with a check box (labelled with its 1-based film index)
// that says whether the batch scan takes it. Clicking a cell makes its image current;
// the arrow buttons page by six images. AddImage turns a finished prescan into a
// document. Paging and hit test come from framesettingsmodel.h.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

class TavroImage;

class TavroDialogThumbnailPanel : public wxDialog {
 public:
  explicit TavroDialogThumbnailPanel(wxWindow *parent);
  ~TavroDialogThumbnailPanel() override;

  // Opens beside the main window the first time it is shown where its own place would
  // cover the main window.
  bool Show(bool show = true) override;

  // The document of filmIndex after a prescan, or null when the prescan left no image.
  static TavroImage *AddImage(int filmIndex);
  void RefreshPage();

  void OnButton(wxCommandEvent &event);
  void OnPaint(wxPaintEvent &event);
  void OnLeftDown(wxMouseEvent &event);
  void OnCheckBox(wxCommandEvent &event);
  void OnActivate(wxActivateEvent &event);

  enum { ID_PrevPage = 100, ID_NextPage, ID_CheckAll, ID_UncheckAll, ID_CheckBox0 };

  wxBitmapButton *m_pButtonPrevPage = nullptr;
  wxBitmapButton *m_pButtonNextPage = nullptr;
  wxCheckBox *m_pCheckBox[6] = {};
  wxRect m_rectCell[6];
  wxButton *m_pButtonCheckAll = nullptr;
  wxButton *m_pButtonUncheckAll = nullptr;
  wxTextCtrl *m_pTextTotal = nullptr;

 private:
  bool m_bPlaced = false;
  void OnPrevPage(wxCommandEvent &event);
  void OnNextPage(wxCommandEvent &event);
  void OnCheckAll(wxCommandEvent &event);
  void OnUncheckAll(wxCommandEvent &event);
  void SetPageChecks(bool on);

  wxDECLARE_EVENT_TABLE();
};

// The one thumbnail panel, from its construction on.
extern TavroDialogThumbnailPanel *ThumbnailPanel;

// Takes the scan settings of the image at CurrentImageIndex and shows it.
void ApplyCurrentImageSettings();
// The image prescanned at the holder's frame (0-based) becomes the current image, or there
// is none when that frame has no image: the viewer shows the frame that the status strip
// names and that the main Scan takes. Called when the holder's frame changes.
void ShowHolderFrame(int frame);
