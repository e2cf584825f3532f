// The manual focus dialog's value rules (see manualfocus.h).
#include "manualfocus.h"

#include <algorithm>
#include <cstdlib>
#include <string>

// Turns holder state and typed text into a focus position within the slider's range.
FocusRange ManualFocusRange(int holderState) {
  return holderState == 1 ? FocusRange{1, 25} : FocusRange{1, 80};
}

int ParseFocusText(const wxString &text) {
  const std::string s = text.utf8_string();
  const long v = std::strtol(s.c_str(), nullptr, 10);
  // Clamped while still a long, so narrowing cannot wrap: "3000000000" gives 1000000.
  return static_cast<int>(std::clamp<long>(v, -1000000, 1000000));
}

int FocusPositionToSend(int value, FocusRange range) {
  return std::clamp(value, range.min, range.max);
}
