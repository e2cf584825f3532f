// Keeping the system awake while a scan runs (best effort). Requests are counted: the
// system is kept awake from the first request until the last one is released.
//
// The default backend holds a sleep and idle inhibitor through systemd-inhibit when that
// program is available, and does nothing otherwise. Tests install their own backend.
#pragma once

#include <functional>

namespace tavro::power {

struct Backend {
  std::function<void()> acquire;  // called when the first request starts
  std::function<void()> release;  // called when the last request ends
};

// Starts or ends one request.
void RequestAwake();
void ReleaseAwake();
// True while at least one request is held.
bool AwakeRequested();

// Replaces the backend (an empty one restores the default) and returns the previous one.
// A backend change while requests are held releases through the old backend first.
Backend SetBackend(Backend backend);

// Scoped request: the system stays awake while the object lives.
class KeepAwake {
 public:
  KeepAwake() { RequestAwake(); }
  ~KeepAwake() { ReleaseAwake(); }
  KeepAwake(const KeepAwake &) = delete;
  KeepAwake &operator=(const KeepAwake &) = delete;
};

}  // namespace tavro::power
