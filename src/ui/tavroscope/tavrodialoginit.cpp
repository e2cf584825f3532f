// The start-up wait dialog (see tavrodialoginit.h).
#include "tavrodialoginit.h"

#include "tavrolang.h"
#include "tavrolog.h"
#include "threadinit.h"

// Polls an end flag from a timer while the discovery thread works. The thread is given only the
// address of m_bEndDialog, and Tick, run by the event loop, changes the text and ends the dialog.
TavroDialogInit *g_pMain = nullptr;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogInit, wxDialog)
  EVT_TIMER(wxID_ANY, TavroDialogInit::OnTimer)
wxEND_EVENT_TABLE()
    // clang-format on

    int NextWaitDots(int &counter) {
  // From 20 this gives (20 + 1) % 20 = 1, which starts the cycle again; the second increment below
  // makes the steps two wide.
  counter = (counter + 1) % 20;
  const int dots = counter;
  ++counter;
  return dots;
}

TavroDialogInit::TavroDialogInit(wxWindow *parent, bool startDiscovery)
    : wxDialog(parent, wxID_ANY, LangText("Base_AppName"), wxDefaultPosition, wxSize(400, 100), wxCAPTION),
      m_Timer(this) {
  m_pEmptyText = new wxStaticText(this, wxID_ANY, wxString(), wxPoint(10, 20));
  m_pWaitText = new wxStaticText(this, wxID_ANY, LangText("Dialog_Init_WaitMsg"), wxPoint(10, 20));
  g_pMain = this;
  if (startDiscovery) m_pThread = std::make_unique<ThreadInit>(&m_bEndDialog);
  m_Timer.Start(500);
}

TavroDialogInit::~TavroDialogInit() {
  m_Timer.Stop();
  m_pThread.reset();  // waits for discovery to end
  if (g_pMain == this) g_pMain = nullptr;
}

void TavroDialogInit::OnTimer(wxTimerEvent &event) {
  if (event.GetId() == m_Timer.GetId()) Tick();
}

void TavroDialogInit::Tick() {
  if (m_bEndDialog) {
    m_Timer.Stop();
    m_bEndDialog = 0;
    // EndModal is valid only inside a modal loop, so a dialog not shown modally just stops its
    // timer.
    if (IsModal()) EndModal(0);
    return;
  }
  TAVRO_LOG(2, "Event_Timer");
  const int dots = NextWaitDots(m_nDots);
  m_pWaitText->SetLabel(LangText("Dialog_Init_WaitMsg") + wxString('.', dots));
}
