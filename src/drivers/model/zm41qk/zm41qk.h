// What the ZM41QK library adds to the shared core: its command set, the library-wide
// values its dispatcher and procedures share, and the transport's error word.
#pragma once

#include <cstdint>

#include "commandtable.h"
#include "scannerdevice.h"

namespace zm41qk {

// 1 while the driver itself runs the current scan as a multi-exposure sequence; the
// dispatcher clears it after every scan command (19 and 32).
extern uint32_t multiExposureRun;

// The current transport's last error word, 0 without a transport.
LastErrorCode TransportErrorWord();

}  // namespace zm41qk

// The library's command set, row for row (dispatch.cpp).
extern const CommandTable<CScannerDevice> kZM41QKCommands;
