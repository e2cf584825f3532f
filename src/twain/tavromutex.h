// The data source's own copy of the program's mutex wrappers: TavroMutex, one unowned
// recursive mutex (lock waits without time-out), and TavroAutoMutex, its scoped lock.
#pragma once

#include "threads.h"

class TavroMutex {
 public:
  TavroMutex() = default;
  TavroMutex(const TavroMutex &) = delete;
  TavroMutex &operator=(const TavroMutex &) = delete;
  void Lock() { m_mutex.Lock(); }
  void Unlock() { m_mutex.Unlock(); }

 private:
  tavro::threads::RecursiveMutex m_mutex;
};

class TavroAutoMutex {
 public:
  explicit TavroAutoMutex(TavroMutex &mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~TavroAutoMutex() { m_mutex.Unlock(); }
  TavroAutoMutex(const TavroAutoMutex &) = delete;
  TavroAutoMutex &operator=(const TavroAutoMutex &) = delete;

 private:
  TavroMutex &m_mutex;
};
