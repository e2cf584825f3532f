// The About dialog: system, product and device information (the scan counter read from
// the driver when it opens), buttons that open the work folder, the backup folder and
// the support web page, and two hidden double-click areas: one switches engineer mode
// (engineermode.h), the other clears the scanner's scan counter after a confirmation.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include <cstdint>

#include "engineermode.h"

class MyStaticBox;
class MyStaticText;
class TavroDialogAbout;

// The open About dialog, else null.
extern TavroDialogAbout *AboutDialog;
// The scanner's scan counter as the About dialog last read it (0 when the read failed).
extern uint32_t ScanCounter;

// The engineer-mode host of the running program: the main window's and the About
// dialog's titles and version label (each skipped when it is not open) and the scanner.
class ProgramEngineerHost : public EngineerModeHost {
 public:
  wxString Text(const char *key) override;
  void SetMainTitle(const wxString &title) override;
  void SetAboutTitle(const wxString &title) override;
  void SetVersionText(const wxString &text) override;
  void SetLogFolder() override;
  int ModelCode() override;
  bool Eeprom27() override;
  bool HardwareFlag() override;
};

class TavroDialogAbout : public wxDialog {
 public:
  static constexpr int kEndOk = 5103;

  explicit TavroDialogAbout(wxWindow *parent);
  ~TavroDialogAbout() override;

  void OnButton(wxCommandEvent &event);
  void OnLeftDClick(wxMouseEvent &event);

  // The page-local ids of the buttons.
  enum {
    ID_ButtonOK = 100,
    ID_ButtonOpenTemp,
    ID_ButtonOpenBackup,
    ID_ButtonReleaseNote,
  };

  wxButton *m_pButtonOK = nullptr;
  wxButton *m_pButtonOpenTemp = nullptr;
  wxButton *m_pButtonOpenBackup = nullptr;
  wxButton *m_pButtonReleaseNote = nullptr;
  MyStaticBox *m_pBoxSystemInfo = nullptr;
  MyStaticText *m_pLabelSoftwareVersion = nullptr;
  wxStaticText *m_pTextSoftwareVersion = nullptr;
  wxStaticText *m_pTextScanCount = nullptr;

 private:
  void OnButtonOK(wxCommandEvent &event);
  void OnButtonOpenTemp(wxCommandEvent &event);
  void OnButtonOpenBackup(wxCommandEvent &event);
  void OnButtonReleaseNote(wxCommandEvent &event);

  wxDECLARE_EVENT_TABLE();
};
