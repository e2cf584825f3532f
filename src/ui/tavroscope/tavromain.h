// The main window. Its constructor lets the user choose the language when none is
// stored and sets the current language, then runs driver discovery behind the modal
// start-up dialog and hands the scanner its log folder. It holds the main timer
// (1000 ms); on its first tick the start-up part of the log is kept as Debug-Init.log and
// the work folder's old output images are removed. Closing it saves the settings once
// the scanner has answered; destroying it closes the scanner connection.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

class TavroMain : public wxFrame {
 public:
  TavroMain(wxWindow *parent, const wxString &title);
  ~TavroMain() override;

  // Set by driver discovery when its dialog has ended.
  bool m_bEndDialog = false;

  void OnMainTimer(wxTimerEvent &event);
  void OnClose(wxCloseEvent &event);

  bool FirstTickDone() const { return !m_bFirstTick; }
  wxTimer &MainTimer() { return m_MainTimer; }

 private:
  void FirstTick();

  wxTimer m_MainTimer;
  bool m_bFirstTick = true;

  wxDECLARE_EVENT_TABLE();
};

// Copies Debug.log over Debug-Init.log and deletes Debug.log (both in the work folder).
void KeepStartupLog();
// Deletes the *.jpg and *.tif files of the work folder.
void DeleteWorkImages();
