// The firmware update's decisions, and its worker against the scriptable driver.
#include "firmwareupdate.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <thread>

#include "clock.h"
#include "fakedriver.h"
#include "scannerio.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "testhome.h"

namespace fs = std::filesystem;

namespace {

struct CompatCase {
  // The argument order matters: the scanner's model code comes first, then the image's.
  int scanner, image, byte5;
  bool accepted;
};

}  // namespace

TEST(FirmwareImage, Compatibility) {
  // Byte 5 changes the answer for some pairs: 86 with image 60 is refused at 0 and accepted at 27.
  // A 27 does not open every pair, as 86 with 70 and 93 with 94 show, while pairs such as 64 and
  // 61 are accepted at 0 in both directions.
  const CompatCase cases[] = {
      {64, 61, 0, true},   {61, 64, 0, true},   {90, 70, 0, true},   {70, 71, 0, true},  {81, 12, 0, true},
      {81, 0, 0, true},    {58, 58, 0, true},   {58, 60, 0, false},  {60, 70, 0, false}, {86, 60, 0, false},
      {86, 60, 27, true},  {86, 70, 27, false}, {46, 48, 27, true},  {46, 48, 0, false}, {54, 65, 27, true},
      {65, 54, 26, false}, {70, 90, 27, true},  {93, 94, 27, false}, {93, 0, 0, false},
  };
  for (const CompatCase &c : cases)
    EXPECT_EQ(IsFirmwareImageCompatible(c.scanner, c.image, c.byte5), c.accepted)
        << c.scanner << " " << c.image << " " << c.byte5;
}

TEST(FirmwareImage, OlderVersions) {
  // The digits count from left to right, so "2.00" is not older than "1.99". The scanner's text
  // may be longer than four characters, as in "1.05A".
  const struct {
    const char *image, *scanner;
    bool older;
  } cases[] = {
      {"1.04", "1.05", true},     {"1.05", "1.05", false},  {"1.06", "1.05", false}, {"0.99", "1.00", true},
      {"2.00", "1.99", false},    {"1x05", "1.05", false},  // the point is not compared
      {"\0\0\0\0", "1.05", true}, {"1.10", "1.05A", false},
  };
  // The length of 4 is given explicitly because a string built from the pointer alone would end at
  // the first zero byte and turn the four-zero version into an empty one.
  for (const auto &c : cases)
    EXPECT_EQ(IsFirmwareImageOlder(std::string(c.image, 4), c.scanner), c.older)
        << c.image << " " << c.scanner;
}

class FirmwareFileTest : public TestHome {};

TEST_F(FirmwareFileTest, ReadsTheFirstSixtyFourKibAndRefusesShorterFiles) {
  fs::create_directories(m_home);
  const struct {
    const char *name;
    size_t size;
    FirmwareFileStatus status;
  } cases[] = {
      {"short", 96, FirmwareFileStatus::TooShort},
      {"one byte short", kFirmwareImageLength - 1, FirmwareFileStatus::TooShort},
      {"exact", kFirmwareImageLength, FirmwareFileStatus::Ok},
      {"long", 70000, FirmwareFileStatus::Ok},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The filler is nonzero so that the zeros counted below can only be padding.
    std::string bytes(c.size, '\x11');
    // The model byte sits at offset 112, so the file must reach past it. The 96-byte file ends
    // just before the version, which takes offsets 96 to 99.
    if (c.size > 113) {
      bytes.replace(96, 4, "1.07");
      bytes[112] = 61;
    }
    WriteFile(m_home / c.name, bytes);
    FirmwareImage image;
    // The buffer starts with old content, so a read that left bytes behind the end of a short file
    // untouched would leave 0xee there instead of zeros.
    image.data.assign(kFirmwareImageLength, 0xee);
    ASSERT_EQ(ReadFirmwareImage(m_home / c.name, image), c.status);
    ASSERT_EQ(image.data.size(), kFirmwareImageLength);
    if (c.status == FirmwareFileStatus::Ok) {
      EXPECT_EQ(image.Model(), 61);
      EXPECT_EQ(image.Version(), "1.07");
      EXPECT_EQ(image.data[kFirmwareImageLength - 1], 0x11);
    } else {
      // A cut image is read as far as it goes and padded with zeros (a model that takes
      // the path checks its model byte and version); the dialog refuses to send its bytes.
      EXPECT_EQ(image.Model(), c.size > 113 ? 61 : 0);
      // The file itself holds no zero byte, so the zeros equal the missing bytes: 65536 - 96 =
      // 65440 for the first case and 1 for the second.
      EXPECT_EQ(std::count(image.data.begin(), image.data.end(), 0),
                static_cast<long>(kFirmwareImageLength - c.size));
    }
    // Downloaded bytes follow the same rule.
    FirmwareImage assigned;
    EXPECT_EQ(assigned.Assign(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
              c.status == FirmwareFileStatus::Ok);
    // This buffer started out differently from the one filled with 0xee, so equality also shows
    // that the result depends on the input bytes alone, padding included.
    EXPECT_EQ(assigned.data, image.data);
  }
  EXPECT_TRUE(FirmwareUpdateTakesPath(81));
  EXPECT_FALSE(FirmwareUpdateTakesPath(64));
  FirmwareImage image;
  EXPECT_EQ(ReadFirmwareImage(m_home / "none", image), FirmwareFileStatus::CannotOpen);
}

TEST(FirmwareImage, SettleTimesAndMessages) {
  EXPECT_EQ(FirmwareSettleMs(81), 120000u);
  EXPECT_EQ(FirmwareSettleMs(64), 35000u);
  EXPECT_EQ(FirmwareSettleMs(90), 20000u);
  // Only the %s is filled in, with the path; the %d stays in the text as it is. For Japanese the
  // path comes first, followed by a blank and the text.
  EXPECT_EQ(FirmwareFileErrorText("H:\n", "/p/f.bin", "English", "%s is not a file (%d)"),
            "H:\n/p/f.bin is not a file (%d)");
  EXPECT_EQ(FirmwareFileErrorText("H:\n", "/p/f.bin", "Japanese", "bad"), "H:\n/p/f.bin bad");
}

namespace {

// The pointer types are taken from the declarations with decltype, which does not use the
// functions, so the test need not link against the driver library.
struct FakeControl {
  decltype(&FakeDriver_Reset) Reset = nullptr;
  decltype(&FakeDriver_SetAnswer) SetAnswer = nullptr;
  decltype(&FakeDriver_Hold) Hold = nullptr;
  decltype(&FakeDriver_Release) Release = nullptr;
  decltype(&FakeDriver_Waiting) Waiting = nullptr;
  decltype(&FakeDriver_CallCount) CallCount = nullptr;
  decltype(&FakeDriver_Call) Call = nullptr;
  bool Bind(void *h) {
// The member's name is also the end of the exported symbol's name. A new control function needs a
// member, a TAVRO_BIND line and a place in the returned condition, because dlsym reports a missing
// symbol as null.
#define TAVRO_BIND(name) name = reinterpret_cast<decltype(name)>(dlsym(h, "FakeDriver_" #name))
    TAVRO_BIND(Reset);
    TAVRO_BIND(SetAnswer);
    TAVRO_BIND(Hold);
    TAVRO_BIND(Release);
    TAVRO_BIND(Waiting);
    TAVRO_BIND(CallCount);
    TAVRO_BIND(Call);
#undef TAVRO_BIND
    return Reset && SetAnswer && Hold && Release && Waiting && CallCount && Call;
  }
};
FakeControl fake;

class FirmwareWorkerTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    fs::create_directories(m_work);
    WorkFolder = m_work;
    // WaitFor gives up after about 5 seconds of real time, while the settle time of model 64 is
    // 35000 ms, so the worker test counts on scaled waits.
    tavro::clock::SetTimeScale(0);
    // The loader keeps one instance of a library per file, so answers set through this handle
    // reach a scanner that loads the same path.
    m_control = dlopen(FAKE_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_control, nullptr) << dlerror();
    ASSERT_TRUE(fake.Bind(m_control));
    fake.Reset();
    ASSERT_TRUE(m_scanner.Init(FAKE_DRIVER_PATH, "Fake"));
  }
  void TearDown() override {
    m_scanner.Close();
    // GoogleTest runs TearDown even when an ASSERT stopped SetUp, so the handle can still be null
    // here. The scanner is closed first, while the library is still loaded.
    if (m_control) {
      fake.Reset();
      dlclose(m_control);
    }
    TestHome::TearDown();
  }
  static bool WaitFor(const std::function<bool()> &f) {
    for (int i = 0; i < 500; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after 500 rounds of 10 ms, for a condition that came true during the final
    // sleep.
    return f();
  }
  TavroScanner m_scanner;
  void *m_control = nullptr;
};

}  // namespace

TEST_F(FirmwareWorkerTest, SendsTheImageUnderTheLock) {
  for (const bool succeed : {true, false}) {
    SCOPED_TRACE(succeed);
    // The second round must start without the first one's recorded calls, or the count of command
    // 7 below would be 2.
    fake.Reset();
    fake.SetAnswer(ID_UpdateFirmware, succeed ? 1 : 0, nullptr, 0);
    const uint32_t code = 0x1234;
    fake.SetAnswer(ID_GetLastError, 1, &code, sizeof code);
    // Holding the command inside the driver gives the test a fixed moment at which to look at the
    // lock, the flag and the job.
    fake.Hold(ID_UpdateFirmware);
    m_scanner.m_Inquiry.modelCode = 64;  // group A
    m_scanner.m_nPollState = 3;          // the dialog paused the poller
    m_scanner.m_bFwUpdating = 0;
    FirmwareImage image;
    // 13 is odd, so the pattern runs through all 256 byte values before it repeats, and a shifted
    // or partly sent image would not compare equal.
    for (size_t i = 0; i < image.data.size(); ++i) image.data[i] = static_cast<uint8_t>(i * 13 + 1);
    FirmwareJob job;
    {
      // The inner block ends the worker's life before the results are checked, and before the
      // image and the job it was given go out of scope.
      ThreadUpdateFW worker(m_scanner, image, "/x/fw_64.bin", job);
      worker.SetStartFlag();
      ASSERT_TRUE(WaitFor([] { return fake.Waiting(ID_UpdateFirmware) != 0; }));
      // The command is under way: the scanner lock is held and the flag set.
      EXPECT_FALSE(m_scanner.Mutex().TryLock());
      EXPECT_TRUE(m_scanner.m_bFwUpdating);
      EXPECT_EQ(m_scanner.m_nPollState, 3);
      EXPECT_FALSE(job.done);
      fake.Release(ID_UpdateFirmware);
      ASSERT_TRUE(WaitFor([&] { return job.done != 0; }));
    }
    EXPECT_EQ(job.result != 0, succeed);
    EXPECT_EQ(job.progress, 100);
    EXPECT_EQ(m_scanner.m_nPollState, 1);  // resumed after the wait
    ASSERT_TRUE(m_scanner.Mutex().TryLock());
    // A successful TryLock leaves the lock with the test, which would block the worker of the next
    // round.
    m_scanner.Mutex().Unlock();
    // Exactly one command 7, with the 65536 bytes of the image.
    int sevens = 0;
    for (size_t i = 0; i < fake.CallCount(); ++i) {
      std::vector<uint8_t> block(kFirmwareImageLength + 16);
      size_t size = 0;
      if (fake.Call(i, block.data(), block.size(), &size) != ID_UpdateFirmware) continue;
      ++sevens;
      ASSERT_EQ(size, kFirmwareImageLength);
      EXPECT_TRUE(std::equal(image.data.begin(), image.data.end(), block.begin()));
    }
    EXPECT_EQ(sevens, 1);
    if (!succeed) {
      // The code 0x1234 is written to the log in decimal, as 4660.
      LogFirmwareFailure(&m_scanner);
      EXPECT_NE(ReadFile(m_work / "Debug.log").find("Error Code = 4660"), std::string::npos);
    }
  }
}
