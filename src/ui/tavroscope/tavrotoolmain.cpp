// The main tool panel (see tavrotoolmain.h).
#include "tavrotoolmain.h"

#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "maintimer.h"
#include "msgbox.h"
#include "preferencemodel.h"
#include "tavrodialogadvancedsetting.h"
#include "tavrodialogpreference.h"
#include "tavrodialogfilmindex.h"
#include "tavrodialogfilmmanual.h"
#include "tavrodialogfilmmove.h"
#include "tavrodialogmultiprescan.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavromain.h"
#include "tavromainstate.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "threads.h"
#include "toolmaincommands.h"
#include "toolpictures.h"

using namespace toolmain;
using namespace filmselection;

// Builds the main tool panel for one scanner model and routes its buttons and popup entries to
// commands. The constructor reads the model code once, and layout, popups and film checks follow
// that stored value. Clicks reach OnButton, which looks at the sending window; popup choices reach
// OnMenu by id. Both put a ToolMainCommands::Scope on a PanelWindow, the adapter that forwards to
// MainWindow and TheScanner. Film choices go through OnFilmCommand, which writes the film globals
// and then refreshes the labels. The check marks in the film popups are set just before a popup
// opens.
TavroToolMain *g_pToolMain = nullptr;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroToolMain, wxPanel)
  EVT_PAINT(TavroToolMain::OnPaint)
  EVT_BUTTON(wxID_ANY, TavroToolMain::OnButton)
  EVT_MENU(wxID_ANY, TavroToolMain::OnMenu)
  EVT_MENU_OPEN(TavroToolMain::OnMenuOpenClose)
  EVT_MENU_CLOSE(TavroToolMain::OnMenuOpenClose)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {
  constexpr int kModelProfiles = 64;
  // This and the next value are offsets from the start of FunctionInfoBlock, as FunctionByte
  // counts them; a nonzero byte there means that the function is offered.
  constexpr int kByteAllFrames = 16;
  constexpr int kByteSlide = 17;
  constexpr int kLabelTop = 5;
  constexpr int kLabelGap = 10;
  // The toolkit's button frame leaves no room for a picture in 14 pixels: the arrows are
  // drawn without it.
  constexpr long kArrowStyle = wxBU_AUTODRAW | wxBORDER_NONE;

  // One shower shared by all panels, created on first use. While it is empty, ShowPopup uses the
  // toolkit's own PopupMenu.
  TavroToolMain::PopupShower &Shower() {
    static TavroToolMain::PopupShower shower;
    return shower;
  }

  // A popup entry's label: the language's mnemonic marks kept as plain text ("B&W"), and a
  // blank for a missing text, since the toolkit takes no empty label.
  wxString EntryLabel(const wxString &text) {
    return text.empty() ? wxString(" ") : wxControl::EscapeMnemonics(text);
  }

  wxString KeyLabel(const char *key) {
    return EntryLabel(LangText(key));
  }

  wxString Text(const char *key) {
    return LangText(key);
  }

  // CreateButtons gives the arrows their triangle without asking here, so a new full-width button
  // without a case would show the prescan picture.
  ToolPicture PictureOf(ToolButton b) {
    switch (b) {
      case ToolButton::Prescan: return ToolPicture::Prescan;
      case ToolButton::Scan: return ToolPicture::Scan;
      case ToolButton::ImageAdjust: return ToolPicture::ImageAdjust;
      case ToolButton::Calibrate: return ToolPicture::Calibrate;
      case ToolButton::EjectLeft: return ToolPicture::EjectLeft;
      case ToolButton::Backward: return ToolPicture::Backward;
      case ToolButton::Forward: return ToolPicture::Forward;
      case ToolButton::EjectRight: return ToolPicture::EjectRight;
      case ToolButton::Reload: return ToolPicture::Reload;
      case ToolButton::SetPosition: return ToolPicture::SetPosition;
      case ToolButton::GoTo: return ToolPicture::GoTo;
      case ToolButton::Preference: return ToolPicture::Preference;
      case ToolButton::AdvancedSetting: return ToolPicture::AdvancedSetting;
      case ToolButton::UpdateChecking: return ToolPicture::UpdateChecking;
      default: return ToolPicture::Prescan;  // the arrows show the triangle
    }
  }

  // Indexed by film type, so the order must stay positive 0, negative 1, mono 2.
  const ToolPicture kFilmPictures[filmselection::kFilmTypes] = {
      ToolPicture::FilmPositive, ToolPicture::FilmNegative, ToolPicture::FilmMono};

  // The enabling targets of the buttons.
  struct TargetRow {
    int target;
    ToolButton button;
  };
  // Preference, advanced setting and update checking have no row, so EnableTarget can't switch
  // them and returns false for a target that isn't listed.
  const TargetRow kTargets[] = {
      {kTargetToolPrescan, ToolButton::Prescan},
      {kTargetToolPrescanArrow, ToolButton::PrescanArrow},
      {kTargetToolScan, ToolButton::Scan},
      {kTargetToolScanArrow, ToolButton::ScanArrow},
      {kTargetToolCalibrate, ToolButton::Calibrate},
      {kTargetToolBackward, ToolButton::Backward},
      {kTargetToolForward, ToolButton::Forward},
      {kTargetToolEjectLeft, ToolButton::EjectLeft},
      {kTargetToolEjectRight, ToolButton::EjectRight},
      {kTargetToolGoTo, ToolButton::GoTo},
      {kTargetToolReload, ToolButton::Reload},
      {kTargetToolSetPosition, ToolButton::SetPosition},
      {kTargetToolImageAdjust, ToolButton::ImageAdjust},
      {kTargetToolImageAdjustArrow, ToolButton::ImageAdjustArrow},
  };

  // The panel's commands act on the main window and the scanner.
  class PanelWindow : public ToolMainWindow {
   public:
    // Without a scanner the model reads as 0. The forwarding calls below that test their pointer
    // do nothing when it is null.
    int ModelCode() override { return TheScanner ? TheScanner->GetModelCode() : 0; }
    void SetPollState(int state) override {
      if (TheScanner) TheScanner->m_nPollState = state;
    }
    void PrescanCurrentFrame() override {
      if (MainWindow) MainWindow->PrescanCurrentFrame();
    }
    void PrescanAllFrames() override {
      if (MainWindow) MainWindow->PrescanAllFrames();
    }
    void PrescanToFrame(int last) override {
      if (MainWindow) MainWindow->PrescanToFrame(last);
    }
    void PrescanFrameList(const std::vector<int> &frames) override {
      if (MainWindow) MainWindow->PrescanFrameList(frames);
    }
    void ScanCurrentFrame() override {
      if (MainWindow) MainWindow->ScanCurrentFrame();
    }
    void FilmScanSelected() override {
      if (MainWindow) MainWindow->FilmScanSelected();
    }
    void ScanFrameList() override {
      if (MainWindow) MainWindow->ScanFrameList();
    }
    void ScanAllFrames() override {
      if (MainWindow) MainWindow->ScanAllFrames();
    }
    void ScanListedFrames(const std::vector<int> &frames) override {
      if (MainWindow) MainWindow->ScanListedFrames(frames);
    }
    void OpenImageAdjustment(int page) override {
      if (MainWindow) MainWindow->OpenImageAdjustment(page);
    }
    void HideCompanionWindows() override {
      if (MainWindow) MainWindow->HideCompanionWindows();
    }
    void RestoreCompanionWindows() override {
      if (MainWindow) MainWindow->RestoreCompanionWindows();
    }
    std::vector<int> RunMultiPrescanSetup() override { return ::RunMultiPrescanSetup(MainWindow); }
    void ClearImageStrip(bool all) override {
      if (MainWindow) MainWindow->ClearImageStrip(all);
    }
    // Runs wait on a worker thread while this thread keeps the windows painted, and returns only
    // when the worker has finished. The caller may therefore let wait refer to its own locals.
    void WaitBusy(const std::function<void()> &wait) override {
      wxBusyCursor busy;
      // Like the busy cursor, this is undone by its destructor, so input comes back when the
      // function is left.
      wxWindowDisabler noInput;
      // Atomic because the worker sets it while the loop below reads it.
      std::atomic<bool> done{false};
      tavro::threads::WorkerThread worker([&] {
        wait();
        done = true;
      });
      worker.SetStartFlag();
      // Only the windows' own events (paint, size) run meanwhile: no input and no timer
      // starts anything else while the scanner resets. A message box the driver asks for
      // meanwhile is shown by the pause.
      constexpr uint32_t kLookAgainMs = 20;
      while (!done) {
        if (wxEventLoopBase *loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
        // When the pause returns false the loop sleeps for 20 ms itself, so it never spins at full
        // speed while waiting.
        if (!tavro::msgbox::PauseShowing(kLookAgainMs))
          std::this_thread::sleep_for(std::chrono::milliseconds(kLookAgainMs));
      }
      // The worker's function uses done and wait by reference, so the thread must have ended
      // before they go out of scope.
      worker.Join();
    }
  };

}  // namespace

void TavroToolMain::SetPopupShower(PopupShower shower) {
  // Passing an empty shower brings back the toolkit's own popup.
  Shower() = std::move(shower);
}

TavroToolMain::TavroToolMain(wxWindow *parent, const wxPoint &pos, const wxSize &size)
    : wxPanel(parent, wxID_ANY, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {
  g_pToolMain = this;
  // Read once: a scanner that turns up later changes neither the layout nor the popups of this
  // panel.
  m_nModel = TheScanner ? TheScanner->GetModelCode() : 0;
  // The order of these calls matters. CreateCommandPopups builds the prescan and scan popups only
  // if CreateButtons made their arrows, and UpdateFilmLabels writes into the labels that
  // CreateFilmControls made.
  CreateFilmControls();
  CreateFilmPopups();
  CreateButtons();
  CreateCommandPopups();
  UpdateFilmLabels();
}

TavroToolMain::~TavroToolMain() {
  // A panel created later has already taken over the pointer, and then it must stay.
  if (g_pToolMain == this) g_pToolMain = nullptr;
}

// Reads the function-information block as plain bytes, with n counted from its first byte. No
// scanner, or an n outside the block, counts as a function not offered.
bool TavroToolMain::FunctionByte(int n) const {
  if (!TheScanner || n < 0 || n >= static_cast<int>(sizeof(FunctionInfoBlock))) return false;
  return reinterpret_cast<const uint8_t *>(&TheScanner->m_FunctionInfo)[n] != 0;
}

// Gathers the film globals into one value, so that the selection rules can work on a copy.
// OnFilmCommand writes the result back.
FilmSettings TavroToolMain::Settings() const {
  FilmSettings s;
  s.filmType = FilmTypeIndex;
  s.brand = BrandType;
  s.profile = FilmTermType;
  s.filmIndex = FilmIndex;
  s.filmIndex135 = FilmIndex135;
  return s;
}

void TavroToolMain::CreateFilmControls() {
  for (int t = 0; t < filmselection::kFilmTypes; ++t) {
    // The pictures are kept as images so that SetFilmPicture can swap the button's bitmap later
    // without loading them again.
    m_FilmTypeImages[t] = ToolPictureImage(kFilmPictures[t]);
    m_FilmTypeImages[t].SetMaskColour(kToolMaskGrey, kToolMaskGrey, kToolMaskGrey);
  }
  m_pFilmType = new wxBitmapButton(this, wxID_ANY, wxBitmap(m_FilmTypeImages[0]), wxPoint(0, 0),
                                   wxSize(kMainButtonSize, kMainButtonSize), wxBU_AUTODRAW,
                                   wxDefaultValidator, "button");
  m_pFilmType->SetToolTip(Text("Tool_Main_FilmType"));
  // The button was created with picture 0; this puts in the one for the stored film type and needs
  // the button to exist.
  SetFilmPicture(FilmTypeIndex);
  m_pFilmTypeArrow =
      new wxBitmapButton(this, wxID_ANY, DropTriangleBitmap(), wxPoint(kFilmArrowX, 0),
                         wxSize(kArrowWidth, kMainButtonSize), kArrowStyle, wxDefaultValidator, "button");
  // Both labels start empty and at a provisional place. UpdateFilmLabels sizes and positions them
  // once their texts are known.
  m_pLabel1 = new wxStaticText(this, wxID_ANY, wxString(), wxPoint(kLabelAreaLeft, 0));
  m_pLabel2 = new wxStaticText(this, wxID_ANY, wxString(), wxPoint(kLabelAreaLeft, 0));
}

void TavroToolMain::SetFilmPicture(int filmType) {
  // A stored film type outside the three shows the positive picture.
  m_nFilmPicture = filmType >= 0 && filmType < filmselection::kFilmTypes ? filmType : 0;
  m_pFilmType->SetBitmapLabel(wxBitmap(m_FilmTypeImages[m_nFilmPicture]));
}

// Builds a tree of film type, brand and profile, and records each check item in entries so that
// CheckProfile can mark it later. Both film popups use the same rows, so a profile has the same
// menu id in either of them.
void TavroToolMain::BuildFilmProfileMenu(wxMenu *popup, ProfileEntries &entries) {
  // Slots without a matching profile row stay null, and CheckProfile skips those.
  for (auto &brands : entries)
    for (auto &profiles : brands)
      for (wxMenuItem *&entry : profiles) entry = nullptr;
  for (int t = 0; t < filmselection::kFilmTypes; ++t) {
    auto *typeMenu = new wxMenu();
    for (int b = 0; b < kBrands; ++b) {
      wxMenu *brandMenu = nullptr;
      for (const ProfileRow &row : ProfileRows()) {
        if (row.filmType != t || row.brand != b) continue;
        // Created at the first matching row, so a brand without profiles for this film type gets
        // no submenu.
        if (!brandMenu) brandMenu = new wxMenu();
        entries[t][b][row.profile] = brandMenu->AppendCheckItem(
            row.menuId, EntryLabel(GetFilmProfileName(row.filmType, row.brand, row.profile)), wxString());
      }
      if (!brandMenu) continue;
      const char *brand = BrandLabel(t, b);
      // A brand without a label of its own appears under the translated generic name. The parent
      // menu owns the submenu from here on.
      typeMenu->AppendSubMenu(brandMenu, brand ? wxString(brand) : KeyLabel("Base_Generic"), wxString());
    }
    popup->AppendSubMenu(typeMenu, KeyLabel(FilmTypeKey(t)), wxString());
  }
}

wxMenu *TavroToolMain::TypeSizeSubmenu(int t) {
  auto *menu = new wxMenu();
  for (int i = 0; i < kSizes; ++i) {
    // Ids run film type by film type from 1004, and the entry array uses the same order.
    // CheckFilmEntries relies on this when it subtracts 1004 from an id to get the index.
    wxMenuItem *entry = menu->AppendCheckItem(1004 + kSizes * t + i, SizeLabel(i), wxString());
    // The first size can be chosen only if the scanner offers the slide function.
    if (i == 0) entry->Enable(FunctionByte(kByteSlide));
    m_pTypeSizeEntries[kSizes * t + i] = entry;
  }
  return menu;
}

void TavroToolMain::CreateFilmPopups() {
  const ModelPopups popups = PopupsFor(m_nModel);
  m_pFilmPopup = std::make_unique<wxMenu>();
  // These models get two popups with the same profile tree, the second with a size submenu added,
  // and need none of the menus further down.
  if (popups.profileTree) {
    BuildFilmProfileMenu(m_pFilmPopup.get(), m_FirstProfileEntries);
    m_pFilmSizePopup = std::make_unique<wxMenu>();
    BuildFilmProfileMenu(m_pFilmSizePopup.get(), m_SecondProfileEntries);
    m_pFilmSizePopup->AppendSeparator();
    auto *sizes = new wxMenu();
    for (int i = 0; i < kSizes; ++i) {
      m_pProfileSizeEntries[i] = sizes->AppendCheckItem(1069 + i, SizeLabel(i), wxString());
      if (i == 0) m_pProfileSizeEntries[i]->Enable(FunctionByte(kByteSlide));
    }
    m_pFilmSizePopup->AppendSubMenu(sizes, KeyLabel("Base_120FilmSize"), wxString());
    return;
  }
  if (popups.formats) {
    for (int t = 0; t < filmselection::kFilmTypes; ++t) {
      auto *menu = new wxMenu();
      // Two ids per film type from 1034: type 1 gets 1036 for standard and 1037 for half, stored
      // at indexes 2 and 3.
      m_pFormatEntries[2 * t] =
          menu->AppendCheckItem(1034 + 2 * t, KeyLabel("Film_Format_Standard"), wxString());
      m_pFormatEntries[2 * t + 1] =
          menu->AppendCheckItem(1035 + 2 * t, KeyLabel("Film_Format_Half"), wxString());
      m_pFilmPopup->AppendSubMenu(menu, KeyLabel(FilmTypeKey(t)), wxString());
    }
  } else {
    for (int t = 0; t < filmselection::kFilmTypes; ++t)
      m_pFilmTypeEntries[t] = m_pFilmPopup->AppendCheckItem(1001 + t, KeyLabel(FilmTypeKey(t)), wxString());
  }
  // Other models are left without a second popup, which is why OpenFilmPopup tests for it.
  if (popups.typeSizes) {
    m_pFilmSizePopup = std::make_unique<wxMenu>();
    for (int t = 0; t < filmselection::kFilmTypes; ++t)
      m_pFilmSizePopup->AppendSubMenu(TypeSizeSubmenu(t), KeyLabel(FilmTypeKey(t)), wxString());
  }
}

void TavroToolMain::CreateButtons() {
  LayoutInput in;
  in.modelCode = m_nModel;
  in.filmTransport = FunctionByte(kByteFilmTransport);
  in.allFrames = FunctionByte(kByteAllFrames);
  // The layout decides which buttons this model has. One that it leaves out is not created, so
  // users of Button() must check for null.
  for (const ButtonPlace &p : LayOutButtons(in)) {
    // The width alone tells an arrow from a full button, and with it the picture and the frame
    // style.
    const bool arrow = p.width == kArrowWidth;
    auto *button = new wxBitmapButton(
        this, wxID_ANY, arrow ? DropTriangleBitmap() : ToolBitmap(PictureOf(p.button)), wxPoint(p.x, 0),
        wxSize(p.width, kMainButtonSize), arrow ? kArrowStyle : wxBU_AUTODRAW, wxDefaultValidator, "button");
    if (p.tooltipKey) button->SetToolTip(Text(p.tooltipKey));
    button->Enable(p.startsEnabled);
    m_pButtons[static_cast<int>(p.button)] = button;
  }
}

void TavroToolMain::CreateCommandPopups() {
  // Must be filled just as in CreateButtons, or the popup entries would be chosen for other
  // features than the buttons.
  LayoutInput in;
  in.modelCode = m_nModel;
  in.filmTransport = FunctionByte(kByteFilmTransport);
  in.allFrames = FunctionByte(kByteAllFrames);
  auto build = [](const std::vector<int> &ids) {
    auto menu = std::make_unique<wxMenu>();
    for (int id : ids) {
      menu->Append(id, KeyLabel(PopupEntryKey(id)), wxString());
    }
    return menu;
  };
  m_pImageAdjustPopup = build(ImageAdjustPopupIds());
  if (Button(ToolButton::PrescanArrow)) {
    m_pPrescanPopup = build(PrescanPopupIds(in));
    // Kept for EnableTarget, which switches this entry on and off. The prescan popup is not
    // rebuilt, so the pointer stays good.
    m_pPrescanAllEntry = m_pPrescanPopup->FindItem(1102);
  }
  if (Button(ToolButton::ScanArrow)) m_pScanPopup = build(ScanPopupIds(in));
}

void TavroToolMain::OnPaint(wxPaintEvent &) {
  // The DC is needed though nothing is drawn with it: creating it validates the damaged area.
  wxPaintDC dc(this);  // the buttons and labels draw themselves
}

void TavroToolMain::OnButton(wxCommandEvent &event) {
  struct ButtonRow {
    ToolButton button;
    void (TavroToolMain::*member)(wxCommandEvent &);
  };
  static const ButtonRow kRows[] = {
      {ToolButton::Prescan, &TavroToolMain::OnPrescan},
      {ToolButton::PrescanArrow, &TavroToolMain::OnPrescanArrow},
      {ToolButton::Scan, &TavroToolMain::OnScan},
      {ToolButton::ScanArrow, &TavroToolMain::OnScanArrow},
      {ToolButton::ImageAdjust, &TavroToolMain::OnImageAdjust},
      {ToolButton::ImageAdjustArrow, &TavroToolMain::OnImageAdjustArrow},
      {ToolButton::Calibrate, &TavroToolMain::OnCalibrate},
      {ToolButton::EjectLeft, &TavroToolMain::OnEjectLeft},
      {ToolButton::Backward, &TavroToolMain::OnBackward},
      {ToolButton::Forward, &TavroToolMain::OnForward},
      {ToolButton::EjectRight, &TavroToolMain::OnEjectRight},
      {ToolButton::Reload, &TavroToolMain::OnReload},
      {ToolButton::SetPosition, &TavroToolMain::OnSetPosition},
      {ToolButton::GoTo, &TavroToolMain::OnGoTo},
      {ToolButton::Preference, &TavroToolMain::OnPreference},
      {ToolButton::AdvancedSetting, &TavroToolMain::OnAdvancedSetting},
      {ToolButton::UpdateChecking, &TavroToolMain::OnUpdateChecking},
  };
  // The buttons were created with wxID_ANY and have no fixed ids, so the sender's address
  // identifies them.
  const wxObject *source = event.GetEventObject();
  void (TavroToolMain::*member)(wxCommandEvent &) = nullptr;
  // The film button and its arrow open the same popup. Setting member here also keeps the rows
  // below from replacing it.
  if (source && (source == m_pFilmType || source == m_pFilmTypeArrow)) member = &TavroToolMain::OnFilmType;
  for (const ButtonRow &row : kRows) {
    const wxBitmapButton *button = Button(row.button);
    if (!member && button && source == button) member = row.member;
  }
  // A button event from a window that is not in the table is dropped.
  if (!member) return;
  // Declared before the call so that both objects live until the member has returned, including
  // any dialog it runs.
  PanelWindow window;
  ToolMainCommands::Scope scope(window);
  (this->*member)(event);
}

void TavroToolMain::OnMenu(wxCommandEvent &event) {
  PanelWindow window;
  ToolMainCommands::Scope scope(window);
  // Film ids change the panel's own settings; the other ids go on to the scan and prescan
  // commands.
  if (IsFilmId(event.GetId()))
    OnFilmCommand(event.GetId());
  else
    ToolMainCommands(window, TheScanner).Menu(event.GetId());
}

// Handled on purpose without Skip, so the event ends here and is not passed on.
void TavroToolMain::OnMenuOpenClose(wxMenuEvent &) {}

void TavroToolMain::ShowPopup(wxMenu *menu, wxBitmapButton *below) {
  if (!menu || !below) return;
  // The buttons sit at y 0, so the button's height is the y just below it.
  const wxPoint at(below->GetPosition().x, below->GetSize().GetHeight());
  if (Shower())
    Shower()(this, menu, at);
  else
    PopupMenu(menu, at);
}

void TavroToolMain::OpenFilmPopup() {
  // Falls back to the first popup if the model never got a second one.
  const bool second = OpensSecondPopup(m_nModel, HolderType) && m_pFilmSizePopup;
  // Done at each opening, because the settings or the holder type may have changed since the last
  // time.
  CheckFilmEntries(second);
  ShowPopup(second ? m_pFilmSizePopup.get() : m_pFilmPopup.get(), m_pFilmType);
  // After the chosen command: black-and-white film on model 93 is fed by hand.
  ShowFilmManualModeMsgIfDue(this, m_nModel);
}

namespace {

// Marks the entry at index and clears the others. An index outside the array clears them all, and
// entries that were never created are skipped.
template <size_t N>
void CheckOnly(wxMenuItem *(&entries)[N], int index) {
  for (size_t i = 0; i < N; ++i)
    if (entries[i]) entries[i]->Check(static_cast<int>(i) == index);
}

// Marks the one leaf that matches type, brand and profile in the whole tree, so the mark of an
// earlier choice goes as well.
void CheckProfile(TavroToolMain::ProfileEntries &entries, const ProfileRow &row) {
  for (int t = 0; t < filmselection::kFilmTypes; ++t)
    for (int b = 0; b < kBrands; ++b)
      for (int p = 0; p < kProfiles; ++p)
        if (wxMenuItem *entry = entries[t][b][p])
          entry->Check(t == row.filmType && b == row.brand && p == row.profile);
}

}  // namespace

// Subtracting the first id of a group turns the checked id into an array index: format id 1037
// minus 1034 is 3, the half format of film type 1. The branches must match the popups that
// CreateFilmPopups built for the model.
void TavroToolMain::CheckFilmEntries(bool second) {
  const FilmSettings s = Settings();
  const ModelPopups popups = PopupsFor(m_nModel);
  if (second && popups.profileSizes) {
    CheckOnly(m_pProfileSizeEntries, CheckedProfileSizeId(s) - 1069);
    CheckProfile(m_SecondProfileEntries, ShownProfile(s));
  } else if (second) {
    CheckOnly(m_pTypeSizeEntries, CheckedTypeSizeId(s) - 1004);
  } else if (popups.profileTree) {
    CheckProfile(m_FirstProfileEntries, ShownProfile(s));
  } else if (popups.formats) {
    CheckOnly(m_pFormatEntries, CheckedFormatId(s) - 1034);
  } else {
    CheckOnly(m_pFilmTypeEntries, CheckedFilmTypeId(s) - 1001);
  }
}

void TavroToolMain::OnFilmCommand(int id) {
  const std::optional<FilmCommand> command = FilmCommandFor(id);
  // An id without a film command leaves settings and labels as they are.
  if (!command) return;
  // Works on a copy of the settings; the globals change only in the assignments below.
  const FilmSettings s = Apply(*command, Settings());
  if (command->setsType) SetFilmPicture(s.filmType);
  FilmTypeIndex = s.filmType;
  BrandType = s.brand;
  FilmTermType = s.profile;
  FilmIndex = s.filmIndex;
  FilmIndex135 = s.filmIndex135;
  // The exposure is updated only by commands that set the film type, and only after all the film
  // globals hold their new values.
  if (command->setsType && TheScanner) TheScanner->UpdateExposure();
  // Has to come after the assignments, since it reads the globals again through Settings().
  UpdateFilmLabels();
}

void TavroToolMain::UpdateFilmLabels() {
  const FilmLabels labels =
      LabelTexts(m_nModel, HolderType, Settings(), [](const char *key) { return Text(key); });
  // Only this model publishes its profile name in the global; with others the global keeps what it
  // had.
  if (m_nModel == kModelProfiles) FilmProfileName = labels.profileName;
  // Sets the text before measuring, since the best size depends on it, and returns the height so
  // that the second label can be placed under the first.
  auto place = [](wxStaticText *label, const wxString &text, int y) {
    label->SetLabelText(text);
    const wxSize size = label->GetBestSize();
    label->SetSize(FilmLabelX(size.GetWidth()), y, size.GetWidth(), size.GetHeight());
    return size.GetHeight();
  };
  const int h1 = place(m_pLabel1, labels.first, kLabelTop);
  // With a first label 13 high, which starts at 5 and ends at 18, the second starts at 23, leaving
  // a gap of 5.
  place(m_pLabel2, labels.second, h1 + kLabelGap);
}

// Returns false if the target is unknown or this model has no such button or entry, so the caller
// can tell that nothing was switched.
bool TavroToolMain::EnableTarget(int target, bool on) {
  if (target == kTargetPopupScanAll || target == kTargetPopupPrescanAll) {
    // The scan entry is looked up each time because RebuildScanPopup replaces that menu, and a
    // stored pointer to its entry would dangle.
    wxMenuItem *entry = target == kTargetPopupPrescanAll ? m_pPrescanAllEntry
                        : m_pScanPopup                   ? m_pScanPopup->FindItem(1204)
                                                         : nullptr;
    if (!entry) return false;
    entry->Enable(on);
    return true;
  }
  for (const TargetRow &row : kTargets) {
    if (row.target != target) continue;
    wxBitmapButton *button = Button(row.button);
    if (!button) return false;
    button->Enable(on);
    return true;
  }
  return false;
}

// An entry with a label key gets the translated text, one without gets its literal text.
void TavroToolMain::RebuildScanPopup(const std::vector<PopupEntry> &entries) {
  auto popup = std::make_unique<wxMenu>();
  for (const PopupEntry &e : entries)
    popup->Append(e.id, e.labelKey ? KeyLabel(e.labelKey) : EntryLabel(e.literal), wxString());
  // The old menu is destroyed here, once the new one is complete. Pointers to its entries are
  // invalid from now on.
  m_pScanPopup = std::move(popup);
}

// ---- The buttons ----

void TavroToolMain::OnFilmType(wxCommandEvent &) {
  OpenFilmPopup();
}

void TavroToolMain::OnPrescan(wxCommandEvent &) {
  // PanelWindow holds no state, so this one acts just like the one OnButton made for its scope.
  PanelWindow window;
  ToolMainCommands(window, TheScanner).Prescan();
}

void TavroToolMain::OnPrescanArrow(wxCommandEvent &) {
  // The popup opens under the wide button beside the arrow, not under the arrow itself; the other
  // two arrows do the same.
  ShowPopup(m_pPrescanPopup.get(), Button(ToolButton::Prescan));
}

void TavroToolMain::OnScan(wxCommandEvent &) {
  // Goes straight to the main window; unlike prescan, it does not pass through ToolMainCommands.
  PanelWindow().ScanCurrentFrame();
}

void TavroToolMain::OnScanArrow(wxCommandEvent &) {
  ShowPopup(m_pScanPopup.get(), Button(ToolButton::Scan));
}

void TavroToolMain::OnImageAdjust(wxCommandEvent &) {
  if (MainWindow) MainWindow->OpenImageAdjustment(0);
}

void TavroToolMain::OnImageAdjustArrow(wxCommandEvent &) {
  ShowPopup(m_pImageAdjustPopup.get(), Button(ToolButton::ImageAdjust));
}

void TavroToolMain::OnCalibrate(wxCommandEvent &) {
  if (MainWindow) MainWindow->Calibrate();
}

void TavroToolMain::OnEjectLeft(wxCommandEvent &) {
  PanelWindow window;
  // 1 ejects to the left and 2, in the next handler, to the right.
  ToolMainCommands(window, TheScanner).Eject(1);
}

void TavroToolMain::OnEjectRight(wxCommandEvent &) {
  PanelWindow window;
  ToolMainCommands(window, TheScanner).Eject(2);
}

void TavroToolMain::OnBackward(wxCommandEvent &) {
  PanelWindow window;
  ToolMainCommands(window, TheScanner).Backward();
}

void TavroToolMain::OnForward(wxCommandEvent &) {
  PanelWindow window;
  ToolMainCommands(window, TheScanner).Forward();
}

void TavroToolMain::OnReload(wxCommandEvent &) {
  PanelWindow window;
  ToolMainCommands(window, TheScanner).Reset();
}

namespace {

// A film dialog of the tool panel on the main window, with the companion windows hidden
// while it runs; its end code is not used.
template <class Dialog>
void RunFilmDialog() {
  if (MainWindow) MainWindow->HideCompanionWindows();
  {
    // The inner block destroys the dialog before the companion windows come back.
    Dialog dialog(MainWindow);
    dialog.ShowModal();
  }
  if (MainWindow) MainWindow->RestoreCompanionWindows();
}

}  // namespace

void TavroToolMain::OnSetPosition(wxCommandEvent &) {
  RunFilmDialog<TavroDialogFilmIndex>();
}

void TavroToolMain::OnGoTo(wxCommandEvent &) {
  // A named object, so it lasts until the handler ends and covers the whole run of the dialog.
  FilmMoveFromPanelScope fromPanel;
  RunFilmDialog<TavroDialogFilmMove>();
}

void TavroToolMain::OnPreference(wxCommandEvent &) {
  if (MainWindow) MainWindow->HideForSettingsDialog();
  // Set before the dialog is created, so that it starts on the film type chosen in the panel.
  EditedFilmType = FilmTypeIndex;
  {
    TavroDialogPreference dialog(MainWindow);
    dialog.ShowModal();
  }
  if (MainWindow) MainWindow->RestoreAfterSettingsDialog();
}

void TavroToolMain::OnUpdateChecking(wxCommandEvent &) {
  if (!MainWindow) return;
  MainWindow->HideForSettingsDialog();
  // This dialog is shown modeless, so the call returns at once and the windows are restored while
  // it is still open.
  MainWindow->OpenUpdateDialog();
  MainWindow->RestoreAfterSettingsDialog();
}

void TavroToolMain::OnAdvancedSetting(wxCommandEvent &) {
  if (MainWindow) MainWindow->HideForSettingsDialog();
  AdvancedSettingFilmType = FilmTypeIndex;
  // Modeless: it lives hidden after OK or Cancel until the main window goes, and every
  // click shows that one dialog again with the settings as they are now. A dialog of
  // another film type gives way to one of the current type.
  TavroDialogAdvancedSetting *dialog = m_pAdvancedSetting;
  // Reduces the film type to three pages: 0 and 1 stay, anything else becomes 2, so a stored 5
  // selects page type 2.
  const int filmType =
      AdvancedSettingFilmType == 0 || AdvancedSettingFilmType == 1 ? AdvancedSettingFilmType : 2;
  if (dialog && dialog->m_pPage->FilmType() != filmType) {
    // The toolkit may delete the window later, so the local pointer is dropped at once and the
    // member is overwritten below.
    dialog->Destroy();
    dialog = nullptr;
  }
  if (!dialog) {
    dialog = new TavroDialogAdvancedSetting(MainWindow);
    m_pAdvancedSetting = dialog;
  } else {
    // A reused dialog has to become the current page again, with its film type set, before it
    // reloads the settings; otherwise the globals could still describe another page.
    PrefAdvancedSettingPage = dialog->m_pPage;
    EditedFilmType = filmType;
    dialog->m_pPage->LoadFromSettings();
  }
  dialog->Show();
  dialog->Enable();
  // Brings the dialog to the front even if it was already visible behind other windows.
  dialog->Raise();
  // Show does not wait, so the other windows return while the dialog stays open.
  if (MainWindow) MainWindow->RestoreAfterSettingsDialog();
}
