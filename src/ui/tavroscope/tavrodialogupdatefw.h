// The firmware update window: on its first 200 ms tick it takes the image (a chosen file,
// the path it was given, or bytes already read and verified by the close handler), checks
// that it is meant for the connected scanner and asks before an older image goes in, then
// lets its worker (firmwareupdate.h) write it while a gauge advances once per tick. It
// ends with 5100 after a write attempt and with 5101 when nothing was written.
#pragma once

#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <vector>

#include "firmwareupdate.h"

// Asks for the image file when the window was given none: its path, empty when the user
// cancelled. wx's file dialog; a test puts its own chooser in its place.
extern std::function<wxString(wxWindow *parent)> ChooseFirmwareFile;

class TavroDialogUpdateFW : public wxDialog {
 public:
  static constexpr int kTickMs = 200;

  explicit TavroDialogUpdateFW(wxWindow *parent);
  ~TavroDialogUpdateFW() override;  // joins the worker

  // The image to write: its path, and when given its bytes as already read and verified
  // (then the file is not read again). Between construction and ShowModal.
  void SetImage(const wxString &path, const std::vector<uint8_t> &bytes = {});

  void OnButton(wxCommandEvent &event);
  void OnTimer(wxTimerEvent &event);

  wxStaticText *m_pText = nullptr;
  wxGauge *m_pGauge = nullptr;
  wxTimer m_timer;
  FirmwareJob m_job;
  FirmwareImage m_image;
  wxString m_strImagePath;

 private:
  // The first tick's checks; false when the dialog ended.
  bool StartUp();
  void End(int code);
  void FileError(const wxString &header);

  bool m_bStarted = false;
  bool m_bEnded = false;
  bool m_bHaveBytes = false;
  bool m_bShortImage = false;  // the image has fewer than 64 KiB
  std::unique_ptr<ThreadUpdateFW> m_pThread;

  wxDECLARE_EVENT_TABLE();
};
