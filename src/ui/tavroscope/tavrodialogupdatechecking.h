// The modeless new-version window: the offered and the installed version, up to ten
// release-note lines, and Skip and Update (or, with no update offered, a green note and
// Quit). Update runs the download sequence (updatedownload.h), whose worker the window
// owns through it; the 100 ms timer moves the gauge and reports the end of a download to
// the main window through the program's download-finished and connection-error flags.
// At close the main window runs it modally in exit mode, where every way out ends the
// modal loop with 2.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <memory>
#include <vector>

#include "tavrofetch.h"
#include "updatedownload.h"

// The at most ten release-note lines the window shows, each a bullet, a blank and the item.
std::vector<wxString> ReleaseNoteLines(const std::vector<wxString> &items);

class TavroDialogUpdateChecking : public wxDialog {
 public:
  static constexpr int kExitCode = 2;
  static constexpr int kTickMs = 100;
  static constexpr size_t kMaxNotes = 10;

  // fetcher: null takes the program's HTTPS fetcher.
  explicit TavroDialogUpdateChecking(wxWindow *parent, std::unique_ptr<UpdateFetcher> fetcher = nullptr);
  ~TavroDialogUpdateChecking() override;  // stops and joins a running download

  void OnButton(wxCommandEvent &event);
  void OnSize(wxSizeEvent &event);
  void OnTimer(wxTimerEvent &event);

  // The worker state (3 idle, 1 running, 0 stop requested, 2 finished).
  int WorkerState() const { return m_pSequence->State(); }
  // The close handler: stop flag, Hide button disabled, hidden, then ShowModal.
  void RequestStop() { m_pSequence->RequestStop(); }

  wxButton *m_pButtonCancel = nullptr;
  wxButton *m_pButtonHide = nullptr;
  wxButton *m_pButtonSkip = nullptr;
  wxButton *m_pButtonUpdate = nullptr;
  wxButton *m_pButtonQuit = nullptr;
  wxStaticText *m_pTextPass = nullptr;
  wxStaticText *m_pTextNotesHeading = nullptr;
  std::vector<wxStaticText *> m_noteTexts;
  wxGauge *m_pGauge = nullptr;
  wxTimer m_timer;
  uint8_t m_bExitMode = 0;

 private:
  void Leave();  // hides, or ends with 2 in exit mode
  void RecordIgnored(bool ignore);

  std::unique_ptr<UpdateFetcher> m_pFetcher;
  std::unique_ptr<UpdateDownloadSequence> m_pSequence;

  wxDECLARE_EVENT_TABLE();
};
