// The image library's binding to the main program's core.
#include "ipcore.h"

IPCoreServices &IPCore() {
  static IPCoreServices services;
  return services;
}

void IPWriteLog(int level, const char *source, int line, const char *text) {
  const IPCoreServices &core = IPCore();
  if (core.writeLog)
    core.writeLog(level, source ? source : "", line, text ? text : "");
}
