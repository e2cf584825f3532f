// What the ZT71 library adds to the shared core: its command set, the model codes of its
// command 24 and the transport's error word.
#pragma once

#include "commandtable.h"
#include "scannerdevice.h"

namespace zt71 {

// The model-code characters command 24 reports, in order.
constexpr char kServedModelCodes[] = "YU:/";

// The current transport's last error word, 0 without a transport.
LastErrorCode TransportErrorWord();

// The error word the scanner gives when its film holder is out of place, and the word
// command 18 reports for it.
constexpr LastErrorCode kHolderErrorWord = 0x52000;
constexpr LastErrorCode kReportedHolderErrorWord = 0x92001;

}  // namespace zt71

// The library's command set, row for row (dispatch.cpp).
extern const CommandTable<CScannerDevice> kZT71Commands;
