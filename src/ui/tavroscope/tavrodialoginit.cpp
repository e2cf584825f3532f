// The start-up wait dialog (see tavrodialoginit.h).
#include "tavrodialoginit.h"

#include "tavrolang.h"
#include "tavrolog.h"
#include "threadinit.h"

TavroDialogInit *g_pMain = nullptr;

int NextWaitDots(int &counter) {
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
  Bind(wxEVT_TIMER, &TavroDialogInit::OnTimer, this, m_Timer.GetId());
  if (startDiscovery) new ThreadInit(&m_bEndDialog);  // deletes itself when done
  m_Timer.Start(500);
}

TavroDialogInit::~TavroDialogInit() {
  m_Timer.Stop();
  if (g_pMain == this) g_pMain = nullptr;
}

void TavroDialogInit::OnTimer(wxTimerEvent &) {
  Tick();
}

void TavroDialogInit::Tick() {
  if (m_bEndDialog) {
    m_Timer.Stop();
    m_bEndDialog = 0;
    if (IsModal()) EndModal(0);
    return;
  }
  TAVRO_LOG(2, "Event_Timer");
  const int dots = NextWaitDots(m_nDots);
  m_pWaitText->SetLabel(LangText("Dialog_Init_WaitMsg") + wxString('.', dots));
}
