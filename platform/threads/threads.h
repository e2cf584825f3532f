// Threads, locks and events for the whole system.
//
// WorkerThread: a thread that waits for its start flag (in 100 ms steps; setting the flag
// wakes it at once) and then runs its body once; it runs at the highest priority the system grants.
// It is owned: Join() waits for it; the destructor joins unless called on the thread
// itself (a body that deletes its own object), in which case it detaches.
// RecursiveMutex: owned by the locking thread, which may lock it again; TryLock(0)
// takes it only when it is free at once.
// Event: manual- or auto-reset event with a timed wait (time scaled by the clock layer).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tavro::threads {

class WorkerThread {
 public:
  explicit WorkerThread(std::function<void()> body);
  ~WorkerThread();
  WorkerThread(const WorkerThread &) = delete;
  WorkerThread &operator=(const WorkerThread &) = delete;

  void SetStartFlag();
  bool StartFlag() const { return m_start.load(); }
  bool Finished() const { return m_finished.load(); }
  bool Started() const { return m_running.load() || m_finished.load(); }
  // Waits until the body has returned; returns at once when called from the thread itself.
  void Join();
  // Runs on the thread as its very last step, after Finished() turned true. It may delete
  // the object that owns this WorkerThread (a thread that ends by deleting itself).
  void SetOnFinished(std::function<void()> onFinished) { m_onFinished = std::move(onFinished); }

 private:
  void Run();
  std::function<void()> m_body;
  std::function<void()> m_onFinished;
  std::atomic<bool> m_start{false};
  std::mutex m_startMutex;
  std::condition_variable m_startCv;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_finished{false};
  std::thread m_thread;
};

// Best effort within normal scheduling (never a real-time policy): a lower nice value for
// the calling thread only, never for the process or the thread that created it; silently
// nothing without the right.
void RaiseCurrentThreadPriority();

// A test sets the longest real time any timed lock waits (0, the default: the full wait),
// so that a test of a peer that never lets go costs no 20 s.
void SetTimedLockWaitCapMs(uint32_t ms);

class RecursiveMutex {
 public:
  void Lock() { m_mutex.lock(); }
  // Zero time-out: true only when the mutex was free (or already held by this thread).
  bool TryLock() { return m_mutex.try_lock(); }
  // Waits at most ms milliseconds of real time. Lock waits are not scaled by
  // TAVRO_TIME_SCALE: they wait for another thread's real work, not for the device, and
  // a zero wait would make every brief contention look like a stuck peer. The cap set by
  // SetTimedLockWaitCapMs shortens it.
  bool TryLockFor(uint32_t ms);
  void Unlock() { m_mutex.unlock(); }

 private:
  std::recursive_timed_mutex m_mutex;
};

class Event {
 public:
  explicit Event(bool manualReset = true, bool initiallySet = false)
      : m_manual(manualReset), m_set(initiallySet) {}
  void Set();
  void Reset();
  bool IsSet() const;
  // Waits at most ms milliseconds of scaled time; returns true when the event was set.
  bool Wait(uint32_t ms);
  void WaitForever();

 private:
  bool m_manual;
  bool m_set;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
};

}  // namespace tavro::threads
