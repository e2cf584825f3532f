#include "threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadsTest, WorkerNeverStartedRunsNoBodyAndDestroysCleanly) {
  std::atomic<int> runs{0};
  {
    WorkerThread t([&] { ++runs; });
  }
  EXPECT_EQ(runs.load(), 0);
}

TEST(ThreadsTest, RecursiveMutexAndZeroTimeoutTryLockFromAnotherThread) {
  RecursiveMutex m;
  m.Lock();
  EXPECT_TRUE(m.TryLock());  // the owner may take it again
  bool otherGot = true;
  WorkerThread other([&] { otherGot = m.TryLock(); });
  other.SetStartFlag();
  other.Join();
  EXPECT_FALSE(otherGot);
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

TEST(ThreadsTest, TimedLockWaitsForRealContentionEvenUnderScaleZero) {
  tavro::clock::SetTimeScale(0);
  RecursiveMutex m;
  std::atomic<bool> held{false};
  WorkerThread holder([&] {
    m.Lock();
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m.Unlock();
  });
  holder.SetStartFlag();
  while (!held) std::this_thread::yield();
  EXPECT_TRUE(m.TryLockFor(20000));
  m.Unlock();
  holder.Join();
}
