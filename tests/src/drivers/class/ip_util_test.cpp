// Stopwatch, INI helpers and small services of the driver image library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "clock.h"
#include "ip_util.h"
#include "msgbox.h"
#include "profile.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

// These tests check a stopwatch's states and error codes, the INI readers and writers, and a set
// of small text, file, array and module helpers. The stopwatch is driven through plain and
// accumulated runs, and its report is caught by a message recorder instead of being judged by eye.
// The INI tests share a fixture that writes a known file into a fresh folder before each test, so
// written values cannot leak from one test into another. The time scale and the working directory
// belong to the whole process, so a test that depends on them sets or restores them itself.
TEST(EstimateTime, StateMachine) {
  CEstimateTime t;
  EXPECT_EQ(t.Stop(), CEstimateTime::kErrNotRunning) << "Stop without Start";
  // The refused Stop leaves the watch idle, and reading the elapsed time does not clear the stored
  // error.
  EXPECT_EQ(t.GetElapsed(), 0);
  EXPECT_EQ(t.GetLastError(), CEstimateTime::kErrNotRunning);
  EXPECT_EQ(t.GetState(), CEstimateTime::kIdle);

  ASSERT_EQ(t.Start(), 0);
  EXPECT_EQ(t.GetLastError(), 0) << "a call that changes the state clears the error";
  EXPECT_EQ(t.Start(), CEstimateTime::kErrNotStartable) << "Start while running";
  EXPECT_EQ(t.GetState(), CEstimateTime::kRunning);
  EXPECT_EQ(t.StartAccumulate(), CEstimateTime::kErrAccumulateRefused);
  EXPECT_EQ(t.StopAccumulate(), CEstimateTime::kErrNotAccumulating);
  // The refused accumulate calls must leave the watch running, so Start is still turned down and
  // the following Stop succeeds.
  ASSERT_EQ(t.Start(), CEstimateTime::kErrNotStartable);
  EXPECT_EQ(t.Stop(), 0);
  EXPECT_EQ(t.GetState(), CEstimateTime::kStopped);
  EXPECT_EQ(t.Start(), 0) << "a stopped watch starts again";
}

TEST(EstimateTime, AccumulatesIntervals) {
  clock::SetTimeScale(0);
  CEstimateTime t;
  // The scaled waits move the tick counter by exactly their length; the real time the
  // calls take comes on top of it.
  int64_t realMs[2];
  const uint32_t waits[2] = {10, 30};
  for (int k = 0; k < 2; ++k) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(t.StartAccumulate(), 0);
    clock::SleepMs(waits[k]);
    ASSERT_EQ(t.StopAccumulate(), 0);
    realMs[k] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
  }
  EXPECT_EQ(t.GetCounter(), 2);
  EXPECT_GE(t.GetTotal(), 40);
  // The lower bound is 10 + 30 = 40 ms. The upper bound adds the measured real time of both
  // rounds, and 2 ms more because each duration is cut to whole milliseconds: 1.9 ms counts as 1.
  EXPECT_LE(t.GetTotal(), 40 + realMs[0] + realMs[1] + 2);
  // After accumulated runs the elapsed time is the mean per interval, here at least 40 / 2 = 20.
  EXPECT_EQ(t.GetElapsed(), t.GetTotal() / 2);
  EXPECT_GE(t.GetElapsed(), 20);

  msgbox::Recorder recorder;
  EXPECT_EQ(t.Report("Step: "), 0);
  ASSERT_EQ(recorder.Count(), 1u);
  const std::string text = recorder.Requests()[0].text;
  // Searching backwards from position 0 can match at the start only, so this is a prefix test.
  EXPECT_EQ(text.rfind("Step: Avg. EstimateTime = ", 0), 0u) << text;
  EXPECT_NE(text.find("Total counter = 2, Total Elapse time = "), std::string::npos) << text;

  t.ResetTotal();
  EXPECT_EQ(t.GetTotal(), 0);
  CEstimateTime refused;
  refused.Stop();
  EXPECT_EQ(refused.Report("x"), CEstimateTime::kErrNotRunning);
  EXPECT_EQ(recorder.Count(), 1u) << "an error shows nothing";
}

class IniHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::TempFolder("ini");
    file = dir / "P.INI";
    std::ofstream(file) << "[S]\nF=2.5\nEmpty=\nR=5,6\nR4=1,2,3,4\nI=42\nIDC_EXTEND_LEVEL=3.25\n";
  }
  // Reads the raw text through the profile layer, so a test sees the written format and not a
  // value parsed back by the helper under test.
  std::string profile_value(const std::string &section, const std::string &key) {
    return profile::GetString(file, section, key, "");
  }
  std::filesystem::path dir, file;
};

TEST_F(IniHelpers, ReadsWithDefaults) {
  EXPECT_FLOAT_EQ(ReadIniFloat("S", "F", 9, file), 2.5f);
  // A key with an empty value counts as missing and gives the default, not 0.
  EXPECT_FLOAT_EQ(ReadIniFloat("S", "Empty", 9, file), 9.0f);
  EXPECT_FLOAT_EQ(ReadIniFloat("S", "Missing", 9, file), 9.0f);
  EXPECT_FLOAT_EQ(ReadIniFloat("S", "F", 9, dir / "none.ini"), 9.0f);
  EXPECT_FLOAT_EQ(ReadIniFloatById("S", kIdsExtendLevel, 1, file), 3.25f);
  EXPECT_EQ(ReadIniIntById("S", 999, 7, file), 7) << "unknown resource id";

  // Distinct starting values show which fields the reader touches. With two numbers in the file
  // right stays 30; it does not become the 0 of the default rectangle.
  Rect r{10, 20, 30, 40};
  ReadIniRect("S", "R", Rect{}, file, r);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, 6);
  EXPECT_EQ(r.right, 30) << "two numbers change only left and top";
  EXPECT_EQ(r.bottom, 40);
  ReadIniRect("S", "R4", Rect{}, file, r);
  EXPECT_EQ(r.bottom, 4);
  ReadIniRect("S", "Missing", Rect{9, 8, 7, 6}, file, r);
  EXPECT_EQ(r.left, 9);
  EXPECT_EQ(r.bottom, 6);
}

TEST_F(IniHelpers, WritesReadBack) {
  EXPECT_EQ(WriteIniFloat("W", "F", 1.5f, file), 1);
  EXPECT_EQ(profile_value("W", "F"), "1.500000");
  EXPECT_EQ(WriteIniInt("W", "I", -12, file), 1);
  EXPECT_EQ(ReadIniInt("W", "I", 0, file), -12);
  EXPECT_EQ(WriteIniRect("W", "R", Rect{1, 2, 3, 4}, file), 1);
  EXPECT_EQ(profile_value("W", "R"), "1,2,3,4");
  // The id stands for the key IDC_MIN_LEFT: the value is written by id and read back by name.
  EXPECT_EQ(WriteIniIntById("W", kIdsMinLeft, 5, file), 1);
  EXPECT_EQ(ReadIniInt("W", "IDC_MIN_LEFT", 0, file), 5);
  EXPECT_FLOAT_EQ(ReadIniFloat("S", "F", 0, file), 2.5f) << "other lines kept";
}

TEST(Helpers, AbbreviateText) {
  char text[64];
  std::strcpy(text, "0123456789abcdefghijABCDEFGHIJklmnopqrst");  // 40 characters
  // The limit of 30 is split into 10 leading and 20 trailing characters. The three dots come on
  // top, so the returned length is 33.
  EXPECT_EQ(AbbreviateText(text, sizeof text, 30), 33u);
  EXPECT_STREQ(text, "0123456789...ABCDEFGHIJklmnopqrst");
  std::strcpy(text, "short");
  EXPECT_EQ(AbbreviateText(text, sizeof text, 30), 5u);
  EXPECT_STREQ(text, "short");
  // A buffer too small for the result is never written past.
  // (18: 6 + "..." + 12 = 21 characters, one more than the 21-byte buffer holds).
  char small[32];
  std::memset(small, 'x', sizeof small);
  // Copies 21 bytes so that the terminator comes along with the 20 characters.
  std::memcpy(small, "0123456789abcdefghij", 21);
  EXPECT_EQ(AbbreviateText(small, 21, 18), 20u);
  EXPECT_STREQ(small, "012345...89abcdefghi");
  // Byte 21 is the first one past the size passed in, so it must keep its filler.
  EXPECT_EQ(small[21], 'x');
}

TEST(Helpers, SmallServices) {
  float values[] = {3.0f, -1.0f, 2.0f, 2.0f};
  std::qsort(values, 4, sizeof(float), CompareFloat);
  EXPECT_EQ(values[0], -1.0f);
  EXPECT_EQ(values[3], 3.0f);

  char text[] = "Ab";
  EXPECT_EQ(ToggleLowBits(text), 1);
  // The cast matters where char is signed: 'A' ^ 0xFF is 190, which a signed char would hand back
  // as -66.
  EXPECT_EQ(static_cast<unsigned char>(text[0]), 'A' ^ 0xFF);
  ToggleLowBits(text);
  EXPECT_STREQ(text, "Ab");

  const auto dir = test::TempFolder("helpers");
  EXPECT_EQ(CanOpenForUpdate(dir / "missing"), 0);
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is opened for update.
  std::ofstream(dir / "there") << "x";
  EXPECT_EQ(CanOpenForUpdate(dir / "there"), 1);
  const auto here = std::filesystem::current_path();
  EXPECT_EQ(ChangeDirectory(nullptr), 0);
  EXPECT_EQ(ChangeDirectory(dir.c_str()), 1);
  // The system reports the working directory with symbolic links resolved, so the expected path is
  // made canonical too.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir));
  std::filesystem::current_path(here);

  void *a = AllocArray(1, 10), *b = AllocArray(7, 10);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  FreeArray(a);
  FreeArray(b);
  EXPECT_EQ(AllocArray(2, SIZE_MAX / 2), nullptr);
  PumpMessages(nullptr, 3);

  const auto folder = GetModuleFolder();
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
  EXPECT_NE(GetModuleHandleOfLibrary(), nullptr);
}

}  // namespace
}  // namespace tavro::drvimg
