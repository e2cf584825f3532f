// The main tool panel along the top of the main window: the film type button with its
// arrow and the two film labels, then the command buttons that the layout gives the
// scanner (prescan, scan and image adjustment with their drop-down arrows, calibration,
// the film transport buttons, go to and the dialog buttons), and the five popup menus
// that the panel owns. It has its own event table: the paint handler only validates the
// damaged area, one button handler serves all of its buttons (their ids are all the
// any-id, so it tells them apart by the event's object), one menu handler all of its
// popup entries (by id), and menu opening and closing are swallowed so that the
// framework's menu help does not run. The decisions live in toolmainlayout,
// filmselection and toolmaincommands.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <vector>

#include "controlenabling.h"
#include "filmselection.h"
#include "toolmainlayout.h"

class TavroToolMain;
class TavroDialogAdvancedSetting;
// The one main tool panel (set by its constructor).
extern TavroToolMain *g_pToolMain;

class TavroToolMain : public wxPanel {
 public:
  explicit TavroToolMain(wxWindow *parent, const wxPoint &pos = wxDefaultPosition,
                         const wxSize &size = wxDefaultSize);
  ~TavroToolMain() override;

  void OnPaint(wxPaintEvent &event);
  void OnButton(wxCommandEvent &event);
  void OnMenu(wxCommandEvent &event);
  void OnMenuOpenClose(wxMenuEvent &event);

  // Sets the two film labels (and, on model 64, the published profile name) from the
  // film settings and the holder type.
  void UpdateFilmLabels();

  // Enables the control of an enabling target (a button, an arrow or a popup entry)
  // when the panel has it; false when it has none.
  bool EnableTarget(int target, bool on);
  // Deletes the scan popup and builds it anew from entries.
  void RebuildScanPopup(const std::vector<PopupEntry> &entries);

  // The popups are shown through this function; tests replace it (an empty function
  // restores the toolkit's PopupMenu), since a shown popup menu holds the event loop.
  using PopupShower = std::function<void(wxWindow *panel, wxMenu *menu, const wxPoint &at)>;
  static void SetPopupShower(PopupShower shower);

  // For the window's enabling and for tests.
  wxBitmapButton *Button(toolmain::ToolButton b) const { return m_pButtons[static_cast<int>(b)]; }
  wxBitmapButton *FilmTypeButton() const { return m_pFilmType; }
  wxBitmapButton *FilmTypeArrow() const { return m_pFilmTypeArrow; }
  wxStaticText *FilmLabel(int n) const { return n == 0 ? m_pLabel1 : m_pLabel2; }
  wxMenu *PrescanPopup() const { return m_pPrescanPopup.get(); }
  wxMenu *ScanPopup() const { return m_pScanPopup.get(); }
  wxMenu *ImageAdjustPopup() const { return m_pImageAdjustPopup.get(); }
  wxMenu *FilmPopup() const { return m_pFilmPopup.get(); }
  wxMenu *FilmSizePopup() const { return m_pFilmSizePopup.get(); }
  // The film type whose picture the film type button shows.
  int FilmPictureType() const { return m_nFilmPicture; }

  // A film-profile entry table: (film type, brand, profile), null where there is no row.
  using ProfileEntries =
      wxMenuItem * [filmselection::kFilmTypes][filmselection::kBrands][filmselection::kProfiles];
  // Appends the profile tree to popup and fills entries.
  void BuildFilmProfileMenu(wxMenu *popup, ProfileEntries &entries);

 private:
  void CreateButtons();
  void CreateFilmControls();
  void CreateFilmPopups();
  void CreateCommandPopups();
  wxMenu *TypeSizeSubmenu(int filmType);
  void SetFilmPicture(int filmType);
  void ShowPopup(wxMenu *menu, wxBitmapButton *below);
  void OpenFilmPopup();
  void CheckFilmEntries(bool second);
  void OnFilmCommand(int id);
  filmselection::FilmSettings Settings() const;
  bool FunctionByte(int n) const;

  // The button members, one per button.
  void OnFilmType(wxCommandEvent &event);
  void OnPrescan(wxCommandEvent &event);
  void OnPrescanArrow(wxCommandEvent &event);
  void OnScan(wxCommandEvent &event);
  void OnScanArrow(wxCommandEvent &event);
  void OnImageAdjust(wxCommandEvent &event);
  void OnImageAdjustArrow(wxCommandEvent &event);
  void OnCalibrate(wxCommandEvent &event);
  void OnEjectLeft(wxCommandEvent &event);
  void OnEjectRight(wxCommandEvent &event);
  void OnBackward(wxCommandEvent &event);
  void OnForward(wxCommandEvent &event);
  void OnReload(wxCommandEvent &event);
  void OnSetPosition(wxCommandEvent &event);
  void OnGoTo(wxCommandEvent &event);
  void OnPreference(wxCommandEvent &event);
  void OnUpdateChecking(wxCommandEvent &event);
  void OnAdvancedSetting(wxCommandEvent &event);

  int m_nModel = 0;
  // The one advanced setting dialog, hidden between its uses (gone with its parent).
  wxWeakRef<TavroDialogAdvancedSetting> m_pAdvancedSetting;
  wxImage m_FilmTypeImages[filmselection::kFilmTypes];
  int m_nFilmPicture = 0;
  wxBitmapButton *m_pFilmType = nullptr;
  wxBitmapButton *m_pFilmTypeArrow = nullptr;
  wxStaticText *m_pLabel1 = nullptr;
  wxStaticText *m_pLabel2 = nullptr;
  wxBitmapButton *m_pButtons[toolmain::kToolButtonCount] = {};

  std::unique_ptr<wxMenu> m_pFilmPopup;
  std::unique_ptr<wxMenu> m_pFilmSizePopup;
  std::unique_ptr<wxMenu> m_pImageAdjustPopup;
  std::unique_ptr<wxMenu> m_pPrescanPopup;
  std::unique_ptr<wxMenu> m_pScanPopup;
  wxMenuItem *m_pPrescanAllEntry = nullptr;

  ProfileEntries m_FirstProfileEntries = {};
  ProfileEntries m_SecondProfileEntries = {};
  wxMenuItem *m_pProfileSizeEntries[filmselection::kSizes] = {};
  wxMenuItem *m_pFormatEntries[6] = {};
  wxMenuItem *m_pFilmTypeEntries[filmselection::kFilmTypes] = {};
  wxMenuItem *m_pTypeSizeEntries[filmselection::kFilmTypes * filmselection::kSizes] = {};

  wxDECLARE_EVENT_TABLE();
};
