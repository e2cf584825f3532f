#include "threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "clock.h"

namespace tavro::threads {

namespace {
// Nice steps a worker asks for above its creator (ignored without the right to it).
constexpr int kPriorityRaise = 5;
}  // namespace

WorkerThread::WorkerThread(std::function<void()> body) : m_body(std::move(body)) {
  m_thread = std::thread([this] { Run(); });
}

WorkerThread::~WorkerThread() {
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id())
    m_thread.detach();
  else {
    // A thread never started would wait forever for its flag: let it run an empty body.
    if (!m_start.load()) {
      m_body = nullptr;
      m_onFinished = nullptr;
      SetStartFlag();
    }
    m_thread.join();
  }
}

void WorkerThread::SetStartFlag() {
  // Woken before the lock is let go: a body that deletes its own object (and this one
  // with it) can run only once this call no longer touches the object.
  std::lock_guard<std::mutex> lock(m_startMutex);
  m_start.store(true);
  m_startCv.notify_all();
}

void WorkerThread::Join() {
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void WorkerThread::Run() {
  RaiseCurrentThreadPriority();
  // Setting the flag wakes the thread, so the steps cost no processor time even when
  // waits are scaled to nothing.
  {
    std::unique_lock<std::mutex> lock(m_startMutex);
    while (!m_start.load()) m_startCv.wait_for(lock, std::chrono::milliseconds(100));
  }
  m_running.store(true);
  if (m_body) m_body();
  // Nothing of this object may be touched once onFinished has run: it may delete it.
  std::function<void()> onFinished = std::move(m_onFinished);
  m_running.store(false);
  m_finished.store(true);
  if (onFinished) onFinished();
}

void RaiseCurrentThreadPriority() {
  // A best-effort raise within normal scheduling: a lower nice value for this thread when
  // the system allows it. Never a real-time policy, which would let a busy worker starve
  // the user interface and the rest of the system.
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::max(nice - kPriorityRaise, -20));
}

namespace {
std::atomic<uint32_t> g_timedLockCapMs{0};
}  // namespace

void SetTimedLockWaitCapMs(uint32_t ms) {
  g_timedLockCapMs = ms;
}

bool RecursiveMutex::TryLockFor(uint32_t ms) {
  const uint32_t cap = g_timedLockCapMs.load();
  const std::chrono::milliseconds wait(cap != 0 ? std::min(ms, cap) : ms);
#if defined(__SANITIZE_THREAD__)
  // The thread checker of this toolchain does not see a lock taken against the monotonic
  // clock (pthread_mutex_clocklock, which try_lock_for uses), and then reports its unlock as
  // the unlock of an unlocked mutex; a wait against the wall clock locks through
  // pthread_mutex_timedlock, which it sees.
  return m_mutex.try_lock_until(std::chrono::system_clock::now() + wait);
#else
  return m_mutex.try_lock_for(wait);
#endif
}

void Event::Set() {
  // Signalled before the lock is let go: a waiter that wakes and destroys the event can
  // only do so once this call no longer touches it.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = true;
  if (m_manual)
    m_cv.notify_all();
  else
    m_cv.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_set;
}

bool Event::Wait(uint32_t ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_set) {
    uint32_t real = clock::ScaleWaitMs(ms);
    m_cv.wait_for(lock, std::chrono::milliseconds(real), [this] { return m_set; });
  }
  bool was = m_set;
  if (was && !m_manual) m_set = false;
  return was;
}

void Event::WaitForever() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cv.wait(lock, [this] { return m_set; });
  if (!m_manual) m_set = false;
}

}  // namespace tavro::threads
