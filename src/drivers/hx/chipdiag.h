// Diagnostics of the HX chip layer: progress lines, sensor values and error notes go to
// standard output, not to the driver's log files. One switch turns them off.
#pragma once

extern bool g_bChipDiagnostics;  // true when the library loads

// printf to standard output while the switch is on.
void ChipPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
