// The scanner status poller (see tavroscannerupdate.h).
#include "tavroscannerupdate.h"

#include <algorithm>
#include <cstring>

#include "clock.h"
#include "scannerio.h"
#include "tavrolog.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

namespace {

constexpr uint32_t kStatusEjectButton = 0x400;
constexpr uint32_t kStatusPrevButton = 0x800;
constexpr uint32_t kStatusNextButton = 0x1000;

// A failed request is asked again after 1, 2, 4 and then every 8 rounds; the scanner counts
// as lost (m_bDeviceAnswered cleared) from the fourth failure in a row, about 7 s.
constexpr int kLongestBackOffRounds = 8;
constexpr int kFailuresUntilLost = 4;
// Model 93 polls without a pause of its own: a round that got no answer (mutex taken,
// polling held back, the scanner becoming ready) still waits this polling step, so the
// thread never spins.
constexpr uint32_t kModel93StepMs = 100;

// Models whose holder state does not follow status bit 0x004.
bool KeepsHolderState(int model) {
  return model == 60 || model == 61 || model == 64 || model == 66 || model == 67 || model == 97;
}

// Byte n of the function-info block (byte 0 is its length).
uint8_t FunctionByte(const FunctionInfoBlock &info, int n) {
  return reinterpret_cast<const uint8_t *>(&info)[n];
}

}  // namespace

TavroScannerUpdate::TavroScannerUpdate(TavroScanner *scanner, bool start) : m_pScanner(scanner) {
  if (start) SetStartFlag();
}

TavroScannerUpdate::~TavroScannerUpdate() {
  // The loop uses this object's fields: it must have ended before they go.
  if (StartFlag()) Join();
}

void TavroScannerUpdate::SendUnlocked(int command, void *data) {
  if (m_pScanner->m_pFunc) m_pScanner->m_pFunc(command, data);
}

void TavroScannerUpdate::Entry() {
  TavroScanner &s = *m_pScanner;
  while (s.m_nPollState != 0) Iterate();
  s.m_nPollState = 2;
}

// Every wait of the poller is a polling loop's pause: in real time the waits below; under
// time scale 0 each sleeps a moment for real so that the rounds do not spin a core, and
// counts its time unless the round found the scanner held by another thread, whose own
// waits count the time meanwhile (HolderPauseMs).
void TavroScannerUpdate::Pause() {
  TavroScanner &s = *m_pScanner;
  const int model = s.GetModelCode();
  void (*pause)(uint32_t) = m_bHolderBusy ? tavro::clock::HolderPauseMs : tavro::clock::PollPauseMs;
  if (model == 93) {
    if (!m_bPolled) pause(kModel93StepMs);
    if (s.m_nPollState == 4) pause(900);
  } else if (model >= 94 && model <= 100) {
    pause(400);
    if (s.m_nPollState == 4) pause(900);
  } else {
    pause(900);
  }
  // The lamp-off waits for a round in which no prescan, scan or calibration holds the
  // scanner (nor waits for it): sent beside a scan it would switch the lamp off under the
  // scan's lines. The scan's start clears the request.
  if (model >= 93 && model <= 100 && LampOffDue && !LampOffSent && s.LockWaiters() == 0 &&
      s.Mutex().TryLock()) {
    if (LampOffDue && !LampOffSent) {
      SendUnlocked(ID_LampOff, nullptr);
      LampOffSent = 1;
    }
    s.Mutex().Unlock();
  }
}

bool TavroScannerUpdate::Iterate() {
  TavroScanner &s = *m_pScanner;
  while (s.m_nPollState == 3) tavro::clock::PollPauseMs(1000);
  ++s.m_nPollRounds;
  m_bPolled = false;
  m_bRoundFailed = false;
  if (m_nRetryIn > 0) {
    // Backing off after a failed request: the retry comes when the count runs out.
    if (--m_nRetryIn == 0) m_bPollAllowed = true;
  } else if (s.m_bDeviceAnswered) {
    m_bPollAllowed = true;
  }

  const bool mayPoll = !s.m_bFwUpdating && m_bPollAllowed;
  // A caller waiting for the scanner gets it before this thread takes it again.
  const bool locked = mayPoll && s.LockWaiters() == 0 && s.Mutex().TryLock();
  m_bHolderBusy = mayPoll && !locked;
  if (locked) {
    m_bPolled = true;
    struct Unlock {
      TavroScanner &s;
      bool held = true;
      void operator()() {
        if (held) s.Mutex().Unlock();
        held = false;
      }
      ~Unlock() { (*this)(); }
    } unlock{s};
    // A scanner becoming ready is asked again after the round's pause, like every round
    // that got no answer: asked back to back it takes a core and a log line per request.
    auto becomingReady = [&] {
      unlock();
      m_bPolled = false;
      Pause();
      return false;
    };

    const int model = s.GetModelCode();
    uint8_t ready = 0;
    ScannerStatusBlock status{0x2F, 0};
    if (!s.Send(ID_GetScannerStatus, &status)) {
      const uint32_t word = s.GetLastError();
      TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(word));
      if (word == kErrBecomingReady) return becomingReady();
      // A status request whose motor move did not complete: at the start, the scanner's
      // start-up did not complete, whatever a later request answers.
      if (word == kErrInternalFault) s.m_bStatusFault = 1;
      RequestFailed();
    } else {
      m_nFailedRequests = 0;
      m_nStatus = status.status;
      if (!KeepsHolderState(model)) s.m_nHolderState = (m_nStatus & 0x004) ? 1 : 0;
      s.m_bNeedCalibration = (m_nStatus & 0x080) ? 1 : 0;
      ready = (m_nStatus & 0x002) ? 1 : 0;
      m_bPollAllowed = ready != 0;
      if (!s.m_bDeviceAnswered) s.m_bDeviceAnswered = (m_nStatus & 0x008) ? 1 : 0;
      if (s.m_bDeviceAnswered) s.m_bAnsweredOnce = 1;
      if (s.m_nStateCode == 0) {
        if (m_nStatus & 0x001)
          s.m_nStateCode = 1;
        else if (m_nStatus & 0x020)
          s.m_nStateCode = 2;
      }
    }

    if (model == 93 && FilmTypeIndex != LastFilmTypeSent) {
      uint8_t mono = FilmTypeIndex == 2 ? 1 : 0;
      s.Send(ID_SetFilmMono, &mono);
      LastFilmTypeSent = FilmTypeIndex;
    }

    if (ready != s.m_bReady) {
      if (!ready) {
        s.UpdateExposure();
      } else {
        // The identity is stored whole, through its own lock: the windows and the scan
        // threads read it while this thread runs. A failed request keeps the one stored.
        InquiryBlock inquiry{};
        inquiry.length = kInquiryBlockLength;
        if (s.Send(ID_GetInquiryData, &inquiry)) {
          TAVRO_LOG(2, "ID_GetInquiryData-ok");
        } else {
          TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(s.GetLastError()));
          if (s.GetLastError() == kErrBecomingReady) return becomingReady();
          ready = 0;
          RequestFailed();
          inquiry = s.Inquiry();
        }
        int32_t count = 0;
        while (count < 20 && inquiry.resolutions[count] != 0) ++count;
        if (count == 0) {
          std::memcpy(inquiry.resolutions, kDefaultResolutions, sizeof kDefaultResolutions);
          count = 17;
        }
        s.StoreInquiry(inquiry);
        s.m_nResolutionCount = count;
        if (FunctionByte(s.m_FunctionInfo, 16)) {
          s.m_nHolderState = (m_nStatus & 0x004) ? 1 : 0;
        } else {
          s.m_nHolderState = (m_nStatus & 0x004) ? 0 : 2 + ((m_nStatus & 0x040) ? 1 : 0);
        }
      }
      s.m_bReady = ready;
    }

    tavro::clock::PollPauseMs(100);
    if (FunctionByte(s.m_FunctionInfo, 3)) {
      int32_t index = 0;
      if (s.Send(ID_GetFilmIndex, &index)) {
        s.m_nFrameIndex = index;
      } else {
        TAVRO_LOGF(1, "Error Code = %x", static_cast<unsigned>(s.GetLastError()));
        if (s.GetLastError() == kErrBecomingReady) return becomingReady();
        RequestFailed();
      }
    }
  }

  if (s.m_bReady) {
    if (m_nStatus & kStatusEjectButton) {
      uint16_t side = 1;
      SendUnlocked(ID_FilmEject, &side);
    }
    if (m_nStatus & kStatusPrevButton) {
      FilmMoveFrameBlock back{1, 1, 0};
      SendUnlocked(ID_FilmMoveFrame, &back);
    }
    if (m_nStatus & kStatusNextButton) {
      FilmMoveFrameBlock forward{2, 1, 0};
      SendUnlocked(ID_FilmMoveFrame, &forward);
    }
  }
  Pause();
  return true;
}

void TavroScannerUpdate::RequestFailed() {
  TavroScanner &s = *m_pScanner;
  m_bPollAllowed = false;
  s.m_nStateCode = 0;
  if (m_bRoundFailed) return;  // a round counts once
  m_bRoundFailed = true;
  // One failed request (a USB glitch) does not end polling: it is asked again after a
  // back-off that doubles up to its longest step, and an answer ends the back-off.
  ++m_nFailedRequests;
  m_nRetryIn = std::min(1 << std::min(m_nFailedRequests - 1, 3), kLongestBackOffRounds);
  if (m_nFailedRequests >= kFailuresUntilLost) s.m_bDeviceAnswered = 0;
}

void TavroScanner::StartPoller() {
  StopPoller();
  m_nPollState = 1;
  m_nPollRounds = 0;
  m_pUpdateThread = new TavroScannerUpdate(this);
}

void TavroScanner::StopPoller() {
  if (!m_pUpdateThread) return;
  m_nPollState = 0;
  m_pUpdateThread->Join();
  delete m_pUpdateThread;
  m_pUpdateThread = nullptr;
}
