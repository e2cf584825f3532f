// The status read's retries after a failed read, the same in every library of the older
// line: a scanner becoming ready is asked again; a failure that leaves no sense data (a 0
// word, or a phase or status byte the request did not expect) allows one more read; any
// other word, and a scanner that went away, fail at once. Each case: the fault on the status
// reads, the status command's result and the status reads it sent. One list for the three
// libraries' tests.
#pragma once

#include <ostream>

#include "olderline.h"

namespace tavrotest {

struct StatusRetryCase {
  const char *name;
  tavro::usbscan::sim::ScsiFault::Kind kind;
  uint8_t key, asc, ascq;
  int count;
  int result;
  size_t reads;

  // The fault on the status reads (opcode DD).
  tavro::usbscan::sim::ScsiFault Fault() const {
    tavro::usbscan::sim::ScsiFault f;
    f.kind = kind;
    f.opcode = 0xDD;
    f.count = count;
    f.senseKey = key;
    f.asc = asc;
    f.ascq = ascq;
    f.value = 0x18;  // the status byte of an ErrorStatus fault, the phase byte of a WrongPhase one
    return f;
  }
};

inline std::ostream &operator<<(std::ostream &os, const StatusRetryCase &c) {
  return os << c.name;
}

using StatusRetryKind = tavro::usbscan::sim::ScsiFault::Kind;

inline const StatusRetryCase kStatusRetryCases[] = {
    {"BecomingReadyThreeTimes", StatusRetryKind::CheckCondition, 2, 4, 1, 3, 1, 4},
    {"OneZeroWordIsRetried", StatusRetryKind::CheckCondition, 0, 0, 0, 1, 1, 2},
    {"TwoZeroWordsFail", StatusRetryKind::CheckCondition, 0, 0, 0, 2, 0, 2},
    {"OtherWordFailsAtOnce", StatusRetryKind::CheckCondition, 9, 0x81, 1, 1, 0, 1},
    // Failures that bring no sense data leave the word of an empty sense area: one more
    // try, as for a 0 word.
    {"OneErrorStatusIsRetried", StatusRetryKind::ErrorStatus, 0, 0, 0, 1, 1, 2},
    {"OneWrongPhaseIsRetried", StatusRetryKind::WrongPhase, 0, 0, 0, 1, 1, 2},
    {"TwoWrongPhasesFail", StatusRetryKind::WrongPhase, 0, 0, 0, 2, 0, 2},
    {"TwoErrorStatusesFail", StatusRetryKind::ErrorStatus, 0, 0, 0, 2, 0, 2},
    // The scanner's own sense of an internal failure is no empty sense area, although the
    // word of an unexpected status byte reads the same.
    {"HardwareErrorSenseFailsAtOnce", StatusRetryKind::CheckCondition, 4, 0x44, 0, 1, 0, 1},
    {"VanishedScannerFailsAtOnce", StatusRetryKind::Disappear, 0, 0, 0, 1, 0, 1},
};

}  // namespace tavrotest
