// The ZM41QK film transport: eject, frame moves, fine steps, the move to either end of
// the film, the frame index and count, and the film-load wait the moves run when the
// scanner asks for it. The transport commands act only on a film holder with transport
// (holder type 5 in status byte 6).
#include <cstring>

#include "clock.h"
#include "scannerdevice.h"
#include "scsirequest.h"
#include "usbinterface.h"
#include "zm41qk.h"

using zm41qk::State;

namespace {

constexpr uint32_t kLoadWaitLeadMs = 2000;
constexpr uint32_t kLoadPollMs = 1000;
constexpr uint32_t kAfterLoadMs = 1000;
// More frames than the 20 GetFrameCount reports for a transport holder, so a single FilmMoveFrame
// request is enough to ask for either end of the film.
constexpr uint16_t kMoveCheckFrames = 100;
constexpr int32_t kTransportHolderFrames = 20;
constexpr int kHostWait = 1;

// The holder byte also carries the end bit that FilmMoveCheck tests, so only the type bits under
// the mask are compared.
bool IsTransportHolder(const uint8_t *status) {
  return (status[zm41qk::kStatusHolder] & zm41qk::kHolderTypeMask) == zm41qk::kHolderWithTransport;
}

}  // namespace

// Returns 1 once the loading byte is no longer 1, or straight after the one-frame move when the
// scanner refuses the wait; the result of that move is not checked. Returns 0 on a status error or
// a timeout, and the callers then give up without sending their own move.
int zm41qk::WaitFilmLoaded(CScannerDevice &s) {
  TestUnitReady(s);
  tavro::clock::SleepMs(kLoadWaitLeadMs);
  if (s.VendorNoData(scsi::kReadyWait, 0, 6) != 1) {
    // The scanner does not take the wait: one frame forward loads the film instead.
    TestUnitReady(s);
    SendHolderControl(s, kHolderFramesBack, 1);
    tavro::clock::SleepMs(kAfterLoadMs);
    return 1;
  }
  // Begun only once the scanner has taken the wait, so the early return above owes no HostEnd.
  // From here on, each exit must end the host's wait exactly once, through fail or through the
  // call after the loop.
  s.HostBegin(kHostWait);
  s.HostProgress(kHostWait, 0);
  // The host's wait ends within this command whatever the outcome.
  auto fail = [&] {
    s.HostEnd(kHostWait);
    return 0;
  };
  uint8_t status[kStatusLength] = {};
  if (GetScannerStatus13(s, status) != 1) return fail();
  // A loader that never reports ready would hold the driver for ever: the wait ends at
  // the longest ready wait of the line.
  const uint32_t start = tavro::clock::TickCount();
  while (status[kStatusLoading] == 1) {
    if (tavro::clock::TickCount() - start > scsi::kScannerReadyLongestMs) {
      s.WriteModelLog("WaitFilmLoaded : the film was not loaded within %u ms\n",
                      scsi::kScannerReadyLongestMs);
      return fail();
    }
    tavro::clock::SleepMs(kLoadPollMs);
    // A failed status read does not end the wait while the error word says the scanner is becoming
    // ready; it is asked again after each poll interval, and another error fails at once. Past the
    // time limit the break leaves only this inner loop: if the loading byte still reads 1, the
    // check at the head of the outer loop logs the timeout and fails.
    while (GetScannerStatus13(s, status) != 1) {
      if (TransportErrorWord() != scsi::kErrorBecomingReady) return fail();
      if (tavro::clock::TickCount() - start > scsi::kScannerReadyLongestMs) break;
      tavro::clock::SleepMs(kLoadPollMs);
    }
  }
  s.HostEnd(kHostWait);
  tavro::clock::SleepMs(kAfterLoadMs);
  return 1;
}

// Sends nothing and returns 1 for a holder without transport. A failed status read is handed back
// as it came. A side of 1 selects the side 1 eject; other values, zero included, take the plain
// one.
int CScannerDevice::FilmEject(const uint16_t *side) {
  uint8_t status[zm41qk::kStatusLength] = {};
  const int read = zm41qk::GetScannerStatus13(*this, status);
  if (read != 1) return read;
  if (!IsTransportHolder(status)) return 1;
  zm41qk::TestUnitReady(*this);
  const int16_t which = static_cast<int16_t>(side[0]);
  return zm41qk::SendHolderControl(*this, which == 1 ? zm41qk::kHolderEjectSide1 : zm41qk::kHolderEject, 0);
}

// Returns 1 when the frame index changed, so 0 can mean a failed command or a film that was
// already at its end. A direction of 1 selects kHolderFramesBack and other values kHolderFrames.
int CScannerDevice::FilmMoveFrame(const uint16_t *directionAndCount) {
  zm41qk::DeviceState &st = State();
  uint8_t status[zm41qk::kStatusLength] = {};
  // In this mode no move is sent: the call reports whether the index differs from the one saved
  // last time. With 3 saved and 4 read it returns 1 and saves 4; the next call, reading 4 again,
  // returns 0.
  if (st.singleFrameHolderMode) {
    const int read = zm41qk::GetScannerStatus13(*this, status);
    if (read != 1) return read;
    const int moved = status[zm41qk::kStatusFrameIndex] != st.savedFrameIndex ? 1 : 0;
    st.savedFrameIndex = status[zm41qk::kStatusFrameIndex];
    return moved;
  }
  zm41qk::TestUnitReady(*this);
  if (zm41qk::GetScannerStatus13(*this, status) != 1) return 0;
  if (!IsTransportHolder(status)) {
    st.savedFrameIndex = status[zm41qk::kStatusFrameIndex];
    return 1;
  }
  // Taken before the load wait, so an index change caused by the loading itself also counts as
  // movement in the final comparison.
  const uint8_t start = status[zm41qk::kStatusFrameIndex];
  const int16_t direction = static_cast<int16_t>(directionAndCount[0]);
  const uint8_t function = direction == 1 ? zm41qk::kHolderFramesBack : zm41qk::kHolderFrames;
  if (status[zm41qk::kStatusLoadRequest] == 1 || status[zm41qk::kStatusLoading] != 0) {
    if (zm41qk::WaitFilmLoaded(*this) != 1) return 0;
  }
  zm41qk::TestUnitReady(*this);
  if (zm41qk::SendHolderControl(*this, function, directionAndCount[1]) != 1) return 0;
  if (zm41qk::GetScannerStatus13(*this, status) != 1) return 0;
  st.savedFrameIndex = status[zm41qk::kStatusFrameIndex];
  return status[zm41qk::kStatusFrameIndex] != start ? 1 : 0;
}

int CScannerDevice::FilmMoveStep(const uint16_t *directionAndSteps) {
  const zm41qk::DeviceState &st = State();
  zm41qk::TestUnitReady(*this);
  uint8_t status[zm41qk::kStatusLength] = {};
  int result = zm41qk::GetScannerStatus13(*this, status);
  if (result == 1 && IsTransportHolder(status)) {
    // The reversed flag swaps the two step functions. Direction 1 gives kHolderStep0 on a normal
    // transport (true against false) and kHolderStep1 on a reversed one; other directions give the
    // opposite.
    const bool forward = static_cast<int16_t>(directionAndSteps[0]) == 1;
    const uint8_t function =
        forward == (st.reversedTransport != 0) ? zm41qk::kHolderStep1 : zm41qk::kHolderStep0;
    if (status[zm41qk::kStatusLoadRequest] == 1 && zm41qk::WaitFilmLoaded(*this) != 1) return 0;
    zm41qk::TestUnitReady(*this);
    result = zm41qk::SendHolderControl(*this, function, directionAndSteps[1]);
  } else if (result == 1) {
    result = 1;
  } else {
    return 0;
  }
  zm41qk::TestUnitReady(*this);
  return result;
}

// Runs the film towards one end and reports whether it got there. Directions other than 1 and 2
// still send the move but return 0.
int CScannerDevice::FilmMoveCheck(const uint16_t *direction) {
  const uint16_t move[2] = {direction[0], kMoveCheckFrames};
  // The result is ignored because a film already at the end does not change its index and gives 0;
  // the status read below decides instead.
  FilmMoveFrame(move);
  uint8_t status[zm41qk::kStatusLength] = {};
  if (direction[0] == 1) {
    if (!State().holderPresent) return 1;
    if (zm41qk::GetScannerStatus13(*this, status) != 1) return 0;
    if (!IsTransportHolder(status)) return 1;
    if (zm41qk::GetScannerStatus13(*this, status) != 1) return 0;
    return status[zm41qk::kStatusFrameIndex] == 0 ? 1 : 0;
  }
  if (direction[0] == 2) {
    // This end is recognised by the end bit in the holder byte, not by a frame index.
    if (zm41qk::GetScannerStatus13(*this, status) != 1) return 0;
    return (status[zm41qk::kStatusHolder] & zm41qk::kHolderEndBit) ? 1 : 0;
  }
  return 0;
}

// Without a holder or without transport the index is 0 and the call succeeds. When a status read
// fails, *index is left as it was.
int CScannerDevice::GetFilmIndex(int32_t *index) {
  if (!State().holderPresent) {
    *index = 0;
    return 1;
  }
  uint8_t status[zm41qk::kStatusLength] = {};
  int result = zm41qk::GetScannerStatus13(*this, status);
  if (result != 1) return result;
  if (IsTransportHolder(status)) {
    result = zm41qk::GetScannerStatus13(*this, status);
    if (result == 1) *index = status[zm41qk::kStatusFrameIndex];
  } else {
    *index = 0;
  }
  return result;
}

// A transport holder gets the fixed count, since its status is not asked for one; other holders
// report theirs in the status block. On failure *count is not written.
int CScannerDevice::GetFrameCount(int32_t *count) {
  uint8_t status[zm41qk::kStatusLength] = {};
  int result = zm41qk::GetScannerStatus13(*this, status);
  if (result != 1) return result;
  if (IsTransportHolder(status)) {
    *count = kTransportHolderFrames;
    return result;
  }
  result = zm41qk::GetScannerStatus13(*this, status);
  if (result == 1) *count = status[zm41qk::kStatusFrameCount];
  return result;
}
