// The main window's menu commands as a plain class: MenuCommands::Run takes a command id
// of the menu bar, sets the run counts, slows the status poll on model 93 around the
// command, and dispatches through its {id, member} table to the window's actions, the
// modal dialogs (hidden companions around them) and the user manual (a manual that is not
// there is named to the person: the desktop's opener says nothing). TavroMain's menu
// handler only adapts; tests drive it through a fake window.
#pragma once

#include <wx/string.h>

#include <filesystem>
#include <vector>

class MenuCommandWindow {
 public:
  virtual ~MenuCommandWindow() = default;
  virtual int ModelCode() = 0;
  virtual void SetPollState(int state) = 0;
  virtual int ScannerHolderType() = 0;
  virtual void AutoFocus() = 0;
  virtual void PrescanCurrentFrame() = 0;
  virtual void PrescanAllFrames() = 0;
  virtual void PrescanToFrame(int lastFrameIndex) = 0;
  virtual void PrescanFrameList(const std::vector<int> &frames) = 0;
  virtual void ScanCurrentFrame() = 0;
  virtual void FilmScanSelected() = 0;
  virtual void ScanFrameList() = 0;
  virtual void ScanAllFrames() = 0;
  virtual void RevertImage() = 0;
  virtual void CloseWindow() = 0;  // without force: the close handler decides
  virtual void ZoomIn() = 0;
  virtual void ZoomOut() = 0;
  virtual void RotateLeft() = 0;
  virtual void RotateRight() = 0;
  virtual void FlipHorizontal() = 0;
  virtual void FlipVertical() = 0;
  virtual void OpenImageAdjustment(int page) = 0;
  virtual void UpdateFirmware() = 0;
  // The exposure settings changed: the current preview is rebuilt with them.
  virtual void ApplyExposureToPreview() = 0;
  // The modal dialogs: the companion windows are hidden before and restored after.
  virtual void HideCompanions() = 0;
  virtual void RestoreCompanions() = 0;
  virtual void HideUpdateDialog() = 0;
  // Runs a modal dialog by class name; the multi-prescan setup returns its frame list.
  virtual void RunDialog(const char *name) = 0;
  virtual std::vector<int> RunMultiPrescanSetup() = 0;
  // Opens a document with the desktop's "open" action.
  virtual void OpenDocument(const std::filesystem::path &path) = 0;
  // Tells the person that the user manual at path is not there.
  virtual void TellManualMissing(const std::filesystem::path &path) = 0;
  virtual wxString LanguageName() = 0;
  virtual wxString Customer() = 0;
};

class MenuCommands {
 public:
  explicit MenuCommands(MenuCommandWindow &w) : m_w(w) {}
  // One command of the menu bar (unknown ids do nothing but the entry and exit steps).
  void Run(int id);

 private:
  void Prescan(int id);
  void MultiPrescan(int id);
  void Scan(int id);
  void Focus(int id);
  void ManualFocus(int id);
  void Revert(int id);
  void Preference(int id);
  void Exit(int id);
  void View(int id);
  void ImageAdjustment(int id);
  void Exposure(int id);
  void Firmware(int id);
  void About(int id);
  void Manual(int id);
  void ModalDialog(const char *name);

  MenuCommandWindow &m_w;
};

// The user manual of a model, relative to the manual folder ("ZJ/TavroScope-GER.pdf").
std::filesystem::path ManualFile(int modelCode, const wxString &languageName, const wxString &customer);
// The manual folder: pdf/ under the program folder.
std::filesystem::path ManualFolder();
