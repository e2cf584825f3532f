// Worker-thread base: the thread waits for its start flag and then runs Entry.
#include "tavrothread.h"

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
