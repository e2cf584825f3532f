#include "power.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "launch.h"

namespace tavro::power {
namespace {

std::mutex g_mutex;
int g_count = 0;
Backend g_backend;
int g_inhibitorPid = -1;

// systemd-inhibit holds its lock for as long as the command it runs lives; the command
// waits for this process, so the lock also goes when the program ends without releasing.
void InhibitorAcquire() {
  if (g_inhibitorPid > 0) return;
  g_inhibitorPid = launch::Start(
      "systemd-inhibit", {"--what=sleep:idle", "--who=TavroScope", "--why=Scanning", "--mode=block", "tail",
                          "--pid=" + std::to_string(getpid()), "-f", "/dev/null"});
}

void InhibitorRelease() {
  if (g_inhibitorPid > 0) launch::Stop(g_inhibitorPid);
  g_inhibitorPid = -1;
}

void Acquire() {
  if (g_backend.acquire)
    g_backend.acquire();
  else if (!g_backend.release)
    InhibitorAcquire();
}

void Release() {
  if (g_backend.release)
    g_backend.release();
  else if (!g_backend.acquire)
    InhibitorRelease();
}

}  // namespace

void RequestAwake() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_count++ == 0) Acquire();
}

void ReleaseAwake() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_count == 0) return;
  if (--g_count == 0) Release();
}

bool AwakeRequested() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_count > 0;
}

Backend SetBackend(Backend backend) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_count > 0) Release();
  Backend previous = std::move(g_backend);
  g_backend = std::move(backend);
  if (g_count > 0) Acquire();
  return previous;
}

}  // namespace tavro::power
