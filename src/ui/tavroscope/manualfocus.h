// The manual focus dialog's value rules, kept apart from the window: the slider's range
// by holder state, the typed text as a number, and the position OK sends.
#pragma once

#include <wx/string.h>

struct FocusRange {
  int min, max;
};
// 1 to 25 on holder state 1, else 1 to 80.
FocusRange ManualFocusRange(int holderState);
// The text as a decimal number (its leading digits, with a sign); text that is not a
// number gives 0.
int ParseFocusText(const wxString &text);
// The position sent to the scanner: the value clamped to the range the slider shows (the
// drivers store it as the focus position).
int FocusPositionToSend(int value, FocusRange range);
