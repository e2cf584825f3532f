// Worker-thread base: the thread waits for its start flag and then runs Entry.
#include "tavrothread.h"

#include "msgbox.h"

namespace {

// How often a window thread that waits for another thread looks again whether the wait is
// over; a message box asked for meanwhile ends the pause at once.
constexpr uint32_t kLookAgainMs = 5;

}  // namespace

TavroThread::TavroThread() {
  // The worker raises its own priority when it starts (WorkerThread); the creating thread
  // and the rest of the process keep theirs.
  // Entry is reached through the object only after the start flag is set, which the
  // derived class does once it is fully built.
  m_thread = std::make_unique<tavro::threads::WorkerThread>([this] { Entry(); });
}

TavroThread::~TavroThread() {
  // Joins a thread still running (and lets a never started one end without its body);
  // on the thread itself (a self-deleting thread) the thread is detached.
  m_thread.reset();
}

void TavroThread::DeleteWhenDone() {
  m_thread->SetOnFinished([this] { delete this; });
}

void TavroThread::Join() {
  if (StartFlag()) {
    while (!IsFinished() && tavro::msgbox::PauseShowing(kLookAgainMs)) {
    }
  }
  m_thread->Join();
}

void TavroMutex::Lock() {
  if (!tavro::msgbox::OnWindowThread()) {
    m_mutex.Lock();
    return;
  }
  while (!m_mutex.TryLock()) tavro::msgbox::PauseShowing(kLookAgainMs);
}
