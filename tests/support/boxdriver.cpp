// A driver library that asks for message boxes, built and linked as the staged drivers are
// (the one entry and its gate, the driver's export list, its own copy of the static layers):
// the message-box tests load it to see its boxes reach the loading program's presenter.
#include <atomic>

#include "driverentry.h"
#include "msgbox.h"

namespace {

// Shows the box of the text in the command's data and answers with the button pressed.
constexpr int kShowBox = 1;
// Answers with the boxes this library asked for.
constexpr int kShownCount = 2;
// Does nothing: a second caller at the gate.
constexpr int kNothing = 3;

int Dispatch(int command, void *data) {
  switch (command) {
    case kShowBox:
      return tavro::msgbox::Show(static_cast<const char *>(data), "TavroScope5",
                                 tavro::msgbox::kOk | tavro::msgbox::kTopmost);
    case kShownCount: return static_cast<int>(tavro::msgbox::ShownCount());
    case kNothing: return 1;
    default: return 0;
  }
}

}  // namespace

const DriverEntry g_DriverEntry{2000, Dispatch};
