// Diagnostics of the HX chip layer.
#include "chipdiag.h"

#include <cstdarg>
#include <cstdio>

bool g_bChipDiagnostics = true;

void ChipPrintf(const char *format, ...) {
  if (!g_bChipDiagnostics) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}
