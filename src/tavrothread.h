// The worker-thread base and the mutex wrappers of the main program (the TWAIN source
// uses the same mutex wrappers).
//
// TavroThread: every worker thread derives from it and supplies Entry. The thread is
// created by the constructor at the highest priority the system grants (the process is
// raised to a high priority class too) and waits in 100 ms steps for its start flag; then
// it runs Entry once. Worker threads never touch windows: they write shared fields that
// the windows poll from their timers.
// Ownership: the owner sets the start flag, stops the body through its own state fields
// and calls Join before the derived object goes (the derived destructor is the place).
// A thread that ends by deleting itself calls DeleteWhenDone() before the flag is set;
// its object is then deleted on its own thread right after Entry returns.
#pragma once

#include <memory>

#include "threads.h"

class TavroThread {
 public:
  TavroThread();
  virtual ~TavroThread();
  TavroThread(const TavroThread &) = delete;
  TavroThread &operator=(const TavroThread &) = delete;

  // The thread body.
  virtual void Entry() = 0;

  void SetStartFlag() { m_thread->SetStartFlag(); }
  bool StartFlag() const { return m_thread->StartFlag(); }
  // True once Entry has returned.
  bool IsFinished() const { return m_thread->Finished(); }
  // Waits for Entry to return (returns at once on the thread itself). On the window thread
  // it shows meanwhile the message boxes that the worker (or a driver it calls) asks for,
  // since the event loop that would show them does not run while the window thread waits.
  void Join();

 protected:
  // Makes the object delete itself on its thread when Entry returns. The object must
  // have been created with new, and nobody else may delete it.
  void DeleteWhenDone();

  int m_nState = 1;

 private:
  std::unique_ptr<tavro::threads::WorkerThread> m_thread;
};

// A recursive mutex owned by the thread that took it. Created unowned.
class TavroMutex {
 public:
  TavroMutex() = default;
  virtual ~TavroMutex() = default;
  TavroMutex(const TavroMutex &) = delete;
  TavroMutex &operator=(const TavroMutex &) = delete;

  // On the window thread the wait shows the message boxes that the holder (or a driver it
  // calls) asks for meanwhile.
  void Lock();
  void Unlock() { m_mutex.Unlock(); }
  // Zero time-out: true only when the mutex was free or already held by this thread.
  bool TryLock() { return m_mutex.TryLock(); }
  // Waits at most ms milliseconds (scaled by the clock layer).
  bool TryLockFor(unsigned ms) { return m_mutex.TryLockFor(ms); }

 private:
  tavro::threads::RecursiveMutex m_mutex;
};

// Holds a TavroMutex for the lifetime of the object (waits without time-out).
class TavroAutoMutex {
 public:
  explicit TavroAutoMutex(TavroMutex *mutex) : m_pMutex(mutex) {
    if (m_pMutex) m_pMutex->Lock();
  }
  explicit TavroAutoMutex(TavroMutex &mutex) : TavroAutoMutex(&mutex) {}
  virtual ~TavroAutoMutex() {
    if (m_pMutex) m_pMutex->Unlock();
  }
  TavroAutoMutex(const TavroAutoMutex &) = delete;
  TavroAutoMutex &operator=(const TavroAutoMutex &) = delete;

 private:
  TavroMutex *m_pMutex;
};
