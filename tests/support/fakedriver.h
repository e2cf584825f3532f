// A scriptable driver library for the main program's tests. It exports ScannerDeviceIO
// like every driver, records each command with a copy of the block it was given, and
// answers from a script: a result and output bytes per command (queued one-shot answers
// first, then the command's standing answer), a list of attached scanners for the find
// commands (filtered by the caller's accepted model codes), an image delivered through
// the scan block's line callback, and the HX line's extras (2000, 63, 65, status codes).
//
// Tests reach the control functions by loading the same library file with dlopen; the
// program under test loads it through its own loading path and shares the instance.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Forgets the script and the record.
void FakeDriver_Reset();
// The standing answer of a command: its result and the bytes written at the start of its
// block (none when size is 0). Without one, 1 (load) and 2 (free) answer 1, all others 0.
void FakeDriver_SetAnswer(int command, int result, const void *bytes, size_t size);
// A one-shot answer, used before the standing one (in the order queued).
void FakeDriver_QueueAnswer(int command, int result, const void *bytes, size_t size);
// An attached scanner: commands 3 and 4 list the attached scanners whose model code is
// among the caller's accepted codes, one per command.
void FakeDriver_AddScanner(uint16_t modelCode, const char *vendor, const char *product);
// HX extras: 2000 keeps the notification callback and answers 1, 63 writes 1500 x 3 and
// answers 1, 65 answers 1. The open (5) then reports notifyEvent when it is not 0.
void FakeDriver_SetHxMode(int notifyEvent);
// The image that command 32 delivers through the scan block's line callback, in chunks
// of the block's chunkLines (255 outside 1 to 255). The scan fails when the callback
// asks to cancel.
void FakeDriver_SetScanImage(uint32_t colorMode, uint32_t width, uint32_t height, uint32_t status,
                             const uint8_t *pixels, size_t size);

// A hold: a received command (recorded at once) waits before it answers until the test
// releases the hold; Waiting tells whether one is waiting now. Other commands pass.
void FakeDriver_Hold(int command);
void FakeDriver_Release(int command);
int FakeDriver_Waiting(int command);

// The record: the number of commands received and, for one of them, its code and a copy
// of its block (size receives the bytes recorded, 0 for a null block).
size_t FakeDriver_CallCount();
int FakeDriver_Call(size_t index, void *block, size_t capacity, size_t *size);
// The tag of the thread that sent command index, and the calling thread's own tag, so a
// test can tell its own commands from those of the program's worker threads (the poller).
uint64_t FakeDriver_CallThread(size_t index);
uint64_t FakeDriver_ThreadTag();

}  // extern "C"
