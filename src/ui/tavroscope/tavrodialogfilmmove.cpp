// The film move dialog and its move loop (see tavrodialogfilmmove.h).
#include "tavrodialogfilmmove.h"

#include <wx/stattext.h>

#include <algorithm>

#include "anyid.h"
#include "clock.h"
#include "msgbox.h"
#include "scannerio.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavromainstate.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogFilmMove, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogFilmMove::OnButton)
  EVT_TIMER(wxID_ANY, TavroDialogFilmMove::OnTimer)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {
  // The program's scanner, settings and clock.
  class ProgramFilmMoveScanner : public FilmMoveScanner {
   public:
    int FilmIndex() override { return TheScanner ? TheScanner->GetFilmIndex() : 0; }
    bool FilmNext(uint8_t flag) override { return TheScanner && TheScanner->FilmNext(flag); }
    bool FilmPrev() override { return TheScanner && TheScanner->FilmPrev(); }
    int ModelCode() override { return TheScanner ? TheScanner->GetModelCode() : 0; }
    uint32_t LastError() override { return TheScanner ? TheScanner->m_nFilmMoveError.load() : 0; }
    bool HolderInPlace() override { return !TheScanner || TheScanner->HolderInPlace(); }
    int PollRounds() override { return TheScanner ? TheScanner->m_nPollRounds.load() : 0; }
    int FilmType() override { return FilmTypeIndex; }
    bool FromToolPanel() override { return FilmMoveFromPanel != 0; }
    // The loop's waits are for the status poll to bring the holder's index. Where waits
    // take no real time (time scale 0) the poll's rounds still do, so a wait lasts until
    // the poll has read the scanner once more: a holder slow to report is then not taken
    // for one that never reports.
    void SleepMs(int ms) override {
      const int32_t rounds = TheScanner ? TheScanner->m_nPollRounds.load() : 0;
      tavro::clock::PollPauseMs(static_cast<uint32_t>(ms));
      if (tavro::clock::TimeScale() != 0) return;
      while (TheScanner && PollRuns() && TheScanner->m_nPollRounds.load() - rounds < kPollRoundsRead)
        tavro::clock::HolderPauseMs(1);
    }

   private:
    // A round that began after the wait began has read the holder's index at its end.
    static constexpr int32_t kPollRoundsRead = 2;
    // A poller that has come round at least once and has not been told to stop.
    static bool PollRuns() {
      return TheScanner->m_nPollRounds.load() > 0 && TheScanner->m_nPollState.load() == kPollRunning;
    }
    static constexpr int32_t kPollRunning = 1;
  };

}  // namespace

uint8_t FilmNextFlag(int modelCode, bool fromToolPanel) {
  return (modelCode == 95 || modelCode == 99) && !fromToolPanel ? 1 : 0;
}

void FilmMoveLoop::Run() {
  while (m_shared.m_bRunning) {
    const int cur = m_scanner.FilmIndex();
    const int target = m_shared.m_nTarget;
    if (cur == target) {
      TAVRO_LOGF(2, "End_index=%d Target_index=%d", cur, target);
      break;
    }
    const bool forward = target > cur;
    if (forward) {
      TAVRO_LOG(2, "Start FilmNext");
      if (!m_scanner.FilmNext(FilmNextFlag(m_scanner.ModelCode(), m_scanner.FromToolPanel()))) {
        NoteStepFailed(true);
        break;
      }
      TAVRO_LOG(2, "End FilmNext");
    } else {
      TAVRO_LOG(2, "Start FilmPrev");
      if (!m_scanner.FilmPrev()) {
        NoteStepFailed(true);
        break;
      }
      TAVRO_LOG(2, "End FilmPrev");
    }
    const int expected = forward ? cur + 1 : cur - 1;
    const bool givesUp = m_scanner.ModelCode() == kModelGivesUp && m_scanner.FilmType() == kFilmTypeGivesUp;
    int waits = 0;
    int roundsAtStep = m_scanner.PollRounds();
    while (m_scanner.FilmIndex() != expected) {
      m_scanner.SleepMs(kWaitMs);
      if (!m_shared.m_bRunning) break;
      ++waits;
      if (givesUp && waits == kGiveUpWaits) {
        // The target comes one frame toward the holder, so that a holder that never
        // reports ends the loop in either direction.
        m_shared.m_nTarget += forward ? -1 : 1;
        m_shared.m_bGaveUp = true;
        break;
      }
      const int rounds = m_scanner.PollRounds();
      roundsAtStep = std::min(roundsAtStep, rounds);  // the poll starts its count again at an open
      if (!givesUp && waits >= kArriveWaits && rounds - roundsAtStep >= kArriveRounds) {
        TAVRO_LOGF(2, "End_index=%d Target_index=%d", m_scanner.FilmIndex(), expected);
        NoteStepFailed(false);
        break;
      }
    }
    if (m_shared.m_bNotArrived) break;
    m_scanner.SleepMs(kWaitMs);
  }
  m_scanner.SleepMs(kEndWaitMs);
  m_shared.m_bDone = true;  // last: the dialog may end as soon as it sees it
}

void FilmMoveLoop::NoteStepFailed(bool commandFailed) {
  if (commandFailed) m_shared.m_nMoveError = m_scanner.LastError();
  m_shared.m_bHolderOut = !m_scanner.HolderInPlace();
  (commandFailed ? m_shared.m_bMoveFailed : m_shared.m_bNotArrived) = true;
}

std::string FilmMoveFailureText(int frame, bool holderOut, uint32_t moveError) {
  wxString cause;
  if (holderOut) {
    cause = OwnText("Own_CauseNoHolder");
  } else if (moveError == kErrDeviceFailed || moveError == kErrWrongPhase || moveError == kErrInternalFault) {
    // The exchange with the scanner failed, not the move.
    cause = wxString::FromUTF8(ScannerWordCause(moveError, 0));
  } else if (moveError != 0) {
    cause = OwnText("Own_CauseMoveRefused") + wxString::Format(" (0x%X)", moveError);
  } else {
    cause = OwnText("Own_CauseHolderDidNotMove");
  }
  return LangFormatTexts(OwnText("Own_FilmMoveFailed"), {wxString::Format("%d", frame), cause}).utf8_string();
}

FilmMoveEnd FilmMoveEndOf(int index, int target, bool cancelPressed, bool gaveUp, bool moveFailed,
                          int modelCode) {
  const bool reached = !moveFailed && (modelCode == kFilmMoveModelUnindexed || index == target);
  FilmMoveEnd end{TavroDialogFilmMove::kEndCancel, !reached && index != target, false};
  if (cancelPressed) return end;
  if (!reached) {
    // A flow that went on would prescan or scan the wrong frame.
    end.errorMessage = true;
    return end;
  }
  end.code = gaveUp ? TavroDialogFilmMove::kEndCancel : TavroDialogFilmMove::kEndReached;
  return end;
}

TavroDialogFilmMove::TavroDialogFilmMove(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, LangText("Base_AppName"), wxDefaultPosition, wxSize(250, 110), wxCAPTION),
      m_timer(this),
      m_pScanner(std::make_unique<ProgramFilmMoveScanner>()) {
  new wxStaticText(this, wxID_ANY, LangText("Dialog_FilmMove_MoveFrameTo"), wxPoint(10, 10));
  new wxStaticText(this, wxID_ANY, LangText("Dialog_FilmMove_Frame") + " :", wxPoint(10, 35));
  m_pSpinFrame = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxPoint(80, 35), wxSize(60, -1),
                                wxSP_ARROW_KEYS, 0, 100, 0);
  m_pSpinFrame->SetValue(m_pScanner->FilmIndex() + 1);
  m_pButtonOK = new wxButton(this, ID_ButtonOK, LangText("Base_OK"), wxPoint(155, 10));
  m_pButtonCancel = new wxButton(this, ID_ButtonCancel, LangText("Base_Cancel"), wxPoint(155, 40));
  FitSpinAndButtons();
  Bind(wxEVT_SHOW, [this](wxShowEvent &event) {
    if (event.IsShown()) FitSpinAndButtons();
    event.Skip();
  });
  m_pButtonOK->SetFocus();
  CentreOnParent(wxBOTH);
  m_timer.Start(kTickMs);
}

void TavroDialogFilmMove::FitSpinAndButtons() {
  // 60 pixels leave the toolkit no room for the spin control's field beside its buttons.
  wxSize spin = m_pSpinFrame->GetSize();
  spin.IncTo(m_pSpinFrame->GetBestSize());
  m_pSpinFrame->SetSize(spin);
  const int x = std::max(155, m_pSpinFrame->GetRect().GetRight() + 1 + 15);
  m_pButtonOK->Move(x, 10);
  m_pButtonCancel->Move(x, std::max(40, m_pButtonOK->GetRect().GetBottom() + 1));  // below OK however tall
  wxSize client = GetClientSize();
  client.IncTo(
      wxSize(x + std::max(m_pButtonOK->GetSize().GetWidth(), m_pButtonCancel->GetSize().GetWidth()) + 10,
             m_pButtonCancel->GetRect().GetBottom() + 1 + 5));
  if (client != GetClientSize()) SetClientSize(client);
}

TavroDialogFilmMove::~TavroDialogFilmMove() {
  m_timer.Stop();
  m_move.m_bRunning = false;
  m_pThread.reset();  // joins the worker
}

void TavroDialogFilmMove::StartThread() {
  if (m_pThread) return;
  m_move.m_bRunning = true;
  m_pThread = std::make_unique<ThreadMove>(*m_pScanner, m_move);
  m_pThread->SetStartFlag();
}

int TavroDialogFilmMove::MoveTo(int target) {
  m_move.m_nTarget = target;
  m_pSpinFrame->SetValue(target + 1);
  m_pButtonOK->Disable();
  m_pSpinFrame->Disable();
  StartThread();
  return ShowModal();
}

void TavroDialogFilmMove::End(int code) {
  m_timer.Stop();
  SetReturnCode(code);
  if (IsModal())
    EndModal(code);
  else
    Hide();
}

void TavroDialogFilmMove::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogFilmMove, wxCommandEvent> kRows[] = {
      {ID_ButtonOK, &TavroDialogFilmMove::OnButtonOK},
      {ID_ButtonCancel, &TavroDialogFilmMove::OnButtonCancel},
  };
  DispatchAnyId(*this, kRows, event);
}

void TavroDialogFilmMove::OnButtonOK(wxCommandEvent &) {
  if (m_pThread) return;
  // Frame number 0 means the first frame, like 1.
  const int frame = m_pSpinFrame->GetValue();
  m_move.m_nTarget = frame > 0 ? frame - 1 : 0;
  m_pButtonOK->Disable();
  m_pSpinFrame->Disable();
  StartThread();
}

void TavroDialogFilmMove::OnButtonCancel(wxCommandEvent &) {
  if (!m_pThread) {
    End(kEndCancel);
    return;
  }
  // The disabled button records the cancel; a thread that ended has nothing to stop.
  m_pButtonCancel->Disable();
  m_move.m_bRunning = false;
}

void TavroDialogFilmMove::OnTimer(wxTimerEvent &) {
  if (m_move.m_bDone) {
    m_move.m_bDone = false;
    m_pThread.reset();  // it has set its last flag: the join ends at once
    const int index = m_pScanner->FilmIndex();
    const int target = m_move.m_nTarget;
    // A step that failed or whose frame never came: the flow would go on with another frame.
    const bool stepFailed = m_move.m_bMoveFailed || m_move.m_bNotArrived;
    const FilmMoveEnd end = FilmMoveEndOf(index, target, !m_pButtonCancel->IsEnabled(), m_move.m_bGaveUp,
                                          stepFailed, m_pScanner->ModelCode());
    if (end.logMismatch) TAVRO_LOGF(2, "End_index=%d Target_index=%d", index, target);
    m_timer.Stop();
    if (end.errorMessage) {
      // Which frame could not be reached, and why; a holder that ended elsewhere by itself
      // keeps the short text.
      const std::string text =
          stepFailed ? FilmMoveFailureText(target + 1, m_move.m_bHolderOut,
                                           m_move.m_bMoveFailed ? m_move.m_nMoveError.load() : 0)
                     : std::string(kFilmMoveErrorText);
      tavro::msgbox::Show(text, "Message", tavro::msgbox::kOk);
    }
    End(end.code);
    return;
  }
  if (m_pThread) m_pSpinFrame->SetValue(m_pScanner->FilmIndex() + 1);
}
