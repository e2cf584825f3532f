#include "tavrothread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <string>
#include <vector>

#include "clock.h"
#include "msgbox.h"

namespace {

class CountingThread : public TavroThread {
 public:
  explicit CountingThread(std::atomic<int> &runs, bool start) : m_runs(runs) {
    if (start) SetStartFlag();
  }
  ~CountingThread() override {
    if (StartFlag()) Join();
  }
  void Entry() override { ++m_runs; }

 private:
  std::atomic<int> &m_runs;
};

class SelfDeletingThread : public TavroThread {
 public:
  SelfDeletingThread(std::atomic<bool> &destroyed) : m_destroyed(destroyed) {
    DeleteWhenDone();
    SetStartFlag();
  }
  ~SelfDeletingThread() override { m_destroyed = true; }
  void Entry() override {}

 private:
  std::atomic<bool> &m_destroyed;
};

}  // namespace

TEST(TavroThreadTest, EntryWaitsForTheStartFlagAndRunsOnce) {
  tavro::clock::SetTimeScale(0);
  std::atomic<int> runs{0};
  CountingThread t(runs, false);
  tavro::clock::SleepMs(1000);  // ten polls of the flag
  EXPECT_EQ(runs.load(), 0);
  EXPECT_FALSE(t.IsFinished());
  t.SetStartFlag();
  t.Join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(t.IsFinished());
}

TEST(TavroThreadTest, NeverStartedThreadNeverRunsEntry) {
  std::atomic<int> runs{0};
  { CountingThread t(runs, false); }
  EXPECT_EQ(runs.load(), 0);
}

TEST(TavroThreadTest, SelfDeletingThreadDeletesItsObject) {
  tavro::clock::SetTimeScale(0);
  std::atomic<bool> destroyed{false};
  new SelfDeletingThread(destroyed);
  for (int i = 0; i < 500 && !destroyed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(destroyed.load());
}

TEST(TavroMutexTest, RecursiveOwnerAndZeroTimeoutFromAnotherThread) {
  TavroMutex m;
  m.Lock();
  EXPECT_TRUE(m.TryLock());  // the owner may take it again
  bool other = true;
  std::thread([&] { other = m.TryLock(); }).join();
  EXPECT_FALSE(other);
  m.Unlock();
  m.Unlock();
  std::thread([&] {
    other = m.TryLock();
    if (other) m.Unlock();
  }).join();
  EXPECT_TRUE(other);
}

namespace {
int GuardedEarlyReturn(TavroMutex &m, bool early) {
  TavroAutoMutex lock(&m);
  if (early) return 1;
  return 2;
}
}  // namespace

TEST(TavroMutexTest, AutoMutexReleasesOnEveryWayOut) {
  TavroMutex m;
  for (bool early : {true, false}) {
    SCOPED_TRACE(early);
    GuardedEarlyReturn(m, early);
    bool free = false;
    std::thread([&] {
      free = m.TryLock();
      if (free) m.Unlock();
    }).join();
    EXPECT_TRUE(free);
  }
}

// A worker raises only its own priority: the thread that builds it (the window thread), and
// every thread that one starts later, keeps its nice value, also with the right to lower
// it (as root).
TEST(TavroThreadTest, WorkerRaisesOnlyItsOwnPriority) {
  tavro::clock::SetTimeScale(0);
  const auto niceOfThisThread = [] {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  };
  // From the normal priority, whatever earlier workers of this program did (raising the
  // nice value needs no right).
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 0);
  const int before = niceOfThisThread();
  std::atomic<int> runs{0};
  { CountingThread worker(runs, true); }
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(niceOfThisThread(), before) << "building a worker changed its creator's priority";
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), before);
}

namespace {

// A worker that asks for a message box, holding the mutex meanwhile when it is given one.
class BoxAskingThread : public TavroThread {
 public:
  explicit BoxAskingThread(TavroMutex *held) : m_held(held) {}
  ~BoxAskingThread() override { Join(); }
  void Entry() override {
    if (m_held) m_held->Lock();
    m_holding.set_value();
    m_answer = tavro::msgbox::Show("Open shading file failed.", "", tavro::msgbox::kOk);
    if (m_held) m_held->Unlock();
  }
  std::future<void> Holding() { return m_holding.get_future(); }
  int Answer() const { return m_answer; }

 private:
  TavroMutex *m_held;
  std::promise<void> m_holding;
  std::atomic<int> m_answer{0};
};

struct WindowWaitCase {
  const char *name;
  bool throughMutex;  // the window thread waits for the worker's mutex, else for its end
};
void PrintTo(const WindowWaitCase &c, std::ostream *os) {
  *os << c.name;
}

class WindowThreadWaitTest : public ::testing::TestWithParam<WindowWaitCase> {};

}  // namespace

// The window thread waits for a worker that asks for a message box, which only the window
// thread shows: its wait shows the box, the worker gets the answer and the wait ends.
TEST_P(WindowThreadWaitTest, TheWaitShowsTheBoxTheWorkerAsksFor) {
  std::vector<std::string> shown;
  tavro::msgbox::SetWindowPresenter(
      [&](const tavro::msgbox::Request &r) {
        shown.push_back(r.text);
        return tavro::msgbox::kIdCancel;
      },
      [] { return true; });
  TavroMutex mutex;
  BoxAskingThread worker(GetParam().throughMutex ? &mutex : nullptr);
  std::future<void> holding = worker.Holding();
  worker.SetStartFlag();
  holding.wait();
  if (GetParam().throughMutex) {
    mutex.Lock();
    mutex.Unlock();
  }
  worker.Join();
  tavro::msgbox::SetWindowPresenter(nullptr, nullptr);
  EXPECT_EQ(worker.Answer(), tavro::msgbox::kIdCancel);
  EXPECT_EQ(shown, std::vector<std::string>{"Open shading file failed."});
}

INSTANTIATE_TEST_SUITE_P(Waits, WindowThreadWaitTest,
                         ::testing::Values(WindowWaitCase{"Join", false}, WindowWaitCase{"Mutex", true}),
                         [](const ::testing::TestParamInfo<WindowWaitCase> &info) {
                           return std::string(info.param.name);
                         });
