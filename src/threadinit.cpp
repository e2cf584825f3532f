// Driver discovery at start-up (see threadinit.h).
#include "threadinit.h"

#include <wx/dynlib.h>
#include <wx/filename.h>

#include <filesystem>
#include <system_error>

#include "clock.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavroprescan.h"
#include "tavroscanner.h"

namespace {

// Initialisation codes of the HX line: discovery ends at once with the library kept.
constexpr uint32_t kInitCodeFirst = 0x100001;
constexpr uint32_t kInitCodeLast = 0x100007;
// How long discovery waits for the scanner's first answer, on the clock, whatever the
// poller's requests take meanwhile: the longest wait any step of the drivers gives the
// scanner (a firmware reprogramming, 120 s). The wait does not count the poller's rounds:
// a driver's status command may hold one round for many seconds. It looks once a second.
constexpr uint32_t kAnswerWaitMs = 120000;
constexpr uint32_t kAnswerPollMs = 1000;
// How long discovery that gave up waits for the poller to end its last request: a status
// command's longest wait for a scanner becoming ready and a pause, with room.
constexpr uint32_t kPollerStopWaitMs = 15000;
constexpr uint32_t kPollerStopPollMs = 100;
// The model whose driver may move the film in a status request of the start.
constexpr int kModelFirstStepInStatus = 93;

}  // namespace

StartOutcome LastStartOutcome;

const wxString &DriverTableName(int index) {
  static const wxString table[kDriverTableSize] = {"HXZM41QK", "HXZT71", "HX66",   "HXZM41V", "HXZK58",
                                                   "ZT71",     "ZK58",   "ZM41QK", "NoSDK"};
  return table[index];
}

wxString DriverLibraryPath(int index) {
  const wxString file = wxDynamicLibrary::CanonicalizeName(DriverTableName(index));
  return wxString::FromUTF8((ProgramFolder / "plugins" / file.utf8_string()).string());
}

ThreadInit::ThreadInit(std::atomic<uint8_t> *endFlag) : m_pEndFlag(endFlag) {
  SetStartFlag();
}

ThreadInit::~ThreadInit() {
  Join();
}

void ThreadInit::Entry() {
  Discover();
  if (m_pEndFlag) *m_pEndFlag = 1;
  TAVRO_LOG(2, "TavroDialogInit::g_pMain->m_bEndDialog");
}

void ThreadInit::Discover() {
  std::error_code ec;
  std::filesystem::remove(WorkFolder / "Debug-Init.log", ec);

  delete TheScanner;
  TheScanner = new TavroScanner();

  int i = 0;
  auto exists = [](int index) {
    return index < kDriverTableSize && wxFileName::FileExists(DriverLibraryPath(index));
  };
  bool found = exists(i);
  TAVRO_LOG(2, "TavroDialogInit::Init & FindScanner");
  bool bound = false;
  LastStartOutcome = StartOutcome();
  while (found) {
    const uint32_t begun = tavro::clock::TickCount();
    if (TheScanner->Init(DriverLibraryPath(i), DriverTableName(i)) && TheScanner->FindScanner()) {
      bound = true;
      break;
    }
    // A library that met a scanner it could not list says why with its error word; the
    // first such word is the start's cause.
    const uint32_t word = TheScanner->GetLastError();
    TAVRO_LOGF(2, "ThreadInit : %s listed no scanner, error word 0x%X after %u ms",
               DriverTableName(i).utf8_string().c_str(), word, tavro::clock::TickCount() - begun);
    if (word != 0 && LastStartOutcome.word == 0) LastStartOutcome = {word, tavro::clock::TickCount() - begun};
    delete TheScanner;
    TheScanner = new TavroScanner();
    ++i;
    found = exists(i);
  }
  if (!bound) return;

  // Without an open scanner no poller runs and no answer can come: discovery ends here.
  LastStartOutcome = StartOutcome();
  if (!TheScanner->SetScanner()) {
    LastStartOutcome.word = TheScanner->GetLastError();
    LastStartOutcome.openFailed = true;
    return;
  }
  for (uint32_t code = kInitCodeFirst; code <= kInitCodeLast; ++code) {
    if (TheScanner->GetLastError() == code) return;
  }
  // The poller sets the flag at the scanner's first answer. A scanner that gives none
  // while the poller asks it for the longest wait any step gives it has failed: discovery
  // ends as for a failed open, and the main window finds no answered scanner.
  // Polling ends with a failed discovery, here where the wait for its last request keeps
  // the start-up dialog up: the window then reads the scanner's word at once, and its close
  // waits for no request. A driver whose request does not end within the bound is left to
  // the close.
  auto stopPolling = [] {
    TheScanner->m_nPollState = 0;
    const uint32_t asked = tavro::clock::TickCount();
    while (TheScanner->m_nPollState != 2 && tavro::clock::TickCount() - asked < kPollerStopWaitMs)
      tavro::clock::PollPauseMs(kPollerStopPollMs);
  };
  // A status request of the start that met a motor or the image sensor that did not
  // respond: the start-up did not complete, as for an open that failed so, and the scanner
  // counts as not answered whatever a later request answered.
  auto startFaulted = [&](uint32_t waited) {
    if (!TheScanner->m_bStatusFault) return false;
    TAVRO_LOG(1, "ThreadInit : the scanner did not complete its start-up");
    LastStartOutcome = {0, waited, false, true};
    stopPolling();
    TheScanner->m_bDeviceAnswered = 0;
    TheScanner->m_bAnsweredOnce = 0;
    return true;
  };
  const uint32_t start = tavro::clock::TickCount();
  while (!TheScanner->m_bDeviceAnswered) {
    const uint32_t waited = tavro::clock::TickCount() - start;
    if (startFaulted(waited)) return;
    if (waited >= kAnswerWaitMs) {
      TAVRO_LOG(1, "ThreadInit : the scanner did not answer");
      LastStartOutcome = {TheScanner->GetLastError(), waited};
      stopPolling();
      return;
    }
    // The poller's own waits count the time under a clock scaled to 0, so that the wait
    // ends after the poller's rounds, not after this loop's; in scaled and real time the
    // pause is the wait.
    tavro::clock::HolderPauseMs(kAnswerPollMs);
  }
  // The model 93 driver makes its first film step in the first status request that finds
  // the holder in place, which may be the one after the first answer: its start ends once
  // the poller's round after the answered one has ended (a round ends before the next one
  // begins), and fails when that round met a motor that did not respond.
  const int32_t answeredRound = TheScanner->m_nPollRounds;
  while (TheScanner->GetModelCode() == kModelFirstStepInStatus &&
         TheScanner->m_nPollRounds < answeredRound + 2 && TheScanner->m_nPollState == 1 &&
         tavro::clock::TickCount() - start < kAnswerWaitMs)
    tavro::clock::HolderPauseMs(kPollerStopPollMs);
  if (startFaulted(tavro::clock::TickCount() - start)) return;
  // The model is known: while none are loaded, its film terms are searched and loaded
  // meanwhile on a thread of their own, for the first prescan or scan set-up (the window
  // thread, which loads them otherwise, waits for the end of discovery).
  if (FilmTermList.empty())
    PreloadFilmTerms(FilmTermPatternFor(TheScanner->GetModelCode()), FindFilmTermFiles);
}
