/*
 * Checks the contract of worker threads, recursive mutexes and events. A worker's body waits for
 * SetStartFlag, and Join then waits for the body, so the tests read plain variables written by a
 * worker only after Join. Locals captured by reference are declared before the thread that uses
 * them, since destruction runs in reverse order. Where two threads must meet in a given state, a
 * flag or an event signals that state instead of a guessed delay.
 */
#include "threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "clock.h"

using namespace tavro::threads;

TEST(ThreadsTest, WorkerWaitsForItsStartFlag) {
  tavro::clock::SetTimeScale(0);
  std::atomic<int> runs{0};
  {
    WorkerThread t([&] { ++runs; });
    tavro::clock::SleepMs(500);
    EXPECT_EQ(runs.load(), 0);
    t.SetStartFlag();
    t.Join();
    EXPECT_TRUE(t.Finished());
  }
  // Read after the worker's destructor, so a body run a second time during destruction would show
  // as 2.
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadsTest, WorkerNeverStartedRunsNoBodyAndDestroysCleanly) {
  std::atomic<int> runs{0};
  {
    // With neither a start flag nor Join, the destructor alone has to end the waiting thread.
    WorkerThread t([&] { ++runs; });
  }
  EXPECT_EQ(runs.load(), 0);
}

TEST(ThreadsTest, RecursiveMutexAndZeroTimeoutTryLockFromAnotherThread) {
  RecursiveMutex m;
  m.Lock();
  EXPECT_TRUE(m.TryLock());  // the owner may take it again
  // Starts true so that a worker whose body never ran fails the check instead of passing it.
  bool otherGot = true;
  WorkerThread other([&] { otherGot = m.TryLock(); });
  other.SetStartFlag();
  other.Join();
  EXPECT_FALSE(otherGot);
  // One unlock for Lock and one for the owner's TryLock. After a single unlock the mutex would
  // still be held and the next worker's TryLock would fail.
  m.Unlock();
  m.Unlock();
  WorkerThread again([&] {
    otherGot = m.TryLock();
    if (otherGot) m.Unlock();
  });
  again.SetStartFlag();
  again.Join();
  EXPECT_TRUE(otherGot);
}

TEST(ThreadsTest, EventsManualAndAutoReset) {
  tavro::clock::SetTimeScale(0);
  // The first argument selects manual reset, the second the initial state. A manual event stays
  // set through both waits, while the automatic one is cleared by the first wait it satisfies.
  Event manual(true, false);
  EXPECT_FALSE(manual.Wait(1000));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  Event autoReset(false, true);
  EXPECT_TRUE(autoReset.Wait(0));
  EXPECT_FALSE(autoReset.Wait(0));

  Event crossThread(true, false);
  WorkerThread setter([&] { crossThread.Set(); });
  setter.SetStartFlag();
  crossThread.WaitForever();
  setter.Join();
  EXPECT_TRUE(crossThread.IsSet());
}

// "Highest priority" is a raise within normal scheduling: a worker that asks for it stays
// under the normal policy whatever rights the process has.
TEST(ThreadsTest, PriorityRaiseKeepsNormalScheduling) {
  tavro::clock::SetTimeScale(0);
  // -1 marks a policy that was never read; SCHED_OTHER is 0 on Linux, so a zero start would hide a
  // failed query.
  std::atomic<int> policy{-1};
  WorkerThread worker([&] {
    sched_param p{};
    int current = -1;
    if (pthread_getschedparam(pthread_self(), &current, &p) == 0) policy = current;
  });
  worker.SetStartFlag();
  worker.Join();
  EXPECT_EQ(policy.load(), SCHED_OTHER);
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

// The waiter owns the event and destroys it as soon as its wait returns; the signalling
// thread must be done with the event by then (the sanitizer builds see any later touch).
TEST(ThreadsTest, WaiterMayDestroyTheEventOnceSignalled) {
  tavro::clock::SetTimeScale(0);
  for (int round = 0; round < 500; ++round) {
    for (bool manual : {true, false}) {
      auto event = std::make_unique<Event>(manual, false);
      Event *raw = event.get();
      std::thread setter([raw] { raw->Set(); });
      if (round % 2)
        event->WaitForever();
      else
        while (!event->Wait(1)) {
        }
      // Destroyed before the join on purpose: the setter may still be returning from Set, and
      // joining first would hide a late access.
      event.reset();
      setter.join();
    }
  }
}

TEST(ThreadsTest, TimedLockWaitsForRealContentionEvenUnderScaleZero) {
  tavro::clock::SetTimeScale(0);
  RecursiveMutex m;
  std::atomic<bool> held{false};
  WorkerThread holder([&] {
    m.Lock();
    held = true;
    // A real sleep, not the scaled clock, so the mutex stays taken for 50 ms while the other
    // thread tries it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m.Unlock();
  });
  holder.SetStartFlag();
  while (!held) std::this_thread::yield();
  EXPECT_TRUE(m.TryLockFor(20000));
  m.Unlock();
  holder.Join();
}

TEST(ThreadsTest, TimedLockWaitCapShortensTheWaitForAPeerThatNeverLetsGo) {
  RecursiveMutex m;
  tavro::threads::Event held, release;
  WorkerThread holder([&] {
    m.Lock();
    held.Set();
    release.WaitForever();
    m.Unlock();
  });
  holder.SetStartFlag();
  held.WaitForever();
  SetTimedLockWaitCapMs(100);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m.TryLockFor(20000));
  SetTimedLockWaitCapMs(0);
  // Uncapped, the wait would take the full 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The holder keeps the mutex until this signal, so it must follow the timed attempt and precede
  // Join.
  release.Set();
  holder.Join();
}
