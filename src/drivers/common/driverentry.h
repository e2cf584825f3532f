// The one ScannerDeviceIO entry of every driver library (scannerdeviceio.cpp, compiled
// into each library) and what a library supplies to it: its dispatcher and the step in
// which a second caller waits at the busy gate (2000 ms in the older line, 1000 ms in
// the HX driver). One command runs at a time, and no exception leaves the entry.
#pragma once

#include <cstdint>

#include "busyflag.h"

struct DriverEntry {
  uint32_t busyStepMs;
  int (*dispatch)(int command, void *data);
};

// Defined once in each driver library, beside its command table.
extern const DriverEntry g_DriverEntry;

// Runs one command inside the gate: waits while another command runs, dispatches, and
// marks the library idle again whatever the dispatcher did; an exception yields 0.
template <typename Dispatch>
int RunInsideGate(CBusyFlag &gate, Dispatch &&dispatch, int command, void *data) {
  gate.Enter();
  int result = 0;
  try {
    result = dispatch(command, data);
  } catch (...) {
    result = 0;
  }
  gate.Leave();
  return result;
}
