// The HX device interface against the simulated HX controller: the open with its stored
// model code and the host detection, the identification and the inquiry record, the
// error word after an abort, and the helpers (model-code normalising, folders, mutex).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include "hxchipif.h"
#include "hxsimfixture.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace fs = std::filesystem;

namespace {

// A current folder and a data folder of the test's own.
class HxInterfaceTest : public HxSimTest {
 protected:
  // The process id in the name keeps test processes that run at once apart, and remove_all clears
  // what an earlier run left. The test moves into the folder because the host detection looks for
  // its files in the current one. The two flags are globals that outlive a test, and a detection
  // does not clear g_bFactoryTestTool, so both are reset here.
  void SetUp() override {
    HxSimTest::SetUp();
    dir_ = fs::temp_directory_path() / ("hxinterface_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    old_ = fs::current_path();
    fs::current_path(dir_);
    DriverCommand().SetDataFolder((dir_ / "data").c_str());
    g_FwFunction.SetDataFolder((dir_ / "data").c_str());
    g_bMainProgramFound = 0;
    g_bFactoryTestTool = 0;
  }
  void TearDown() override {
    // The process leaves the folder before it is deleted, so that its current folder still exists
    // afterwards.
    fs::current_path(old_);
    fs::remove_all(dir_);
    HxSimTest::TearDown();
  }
  static void Touch(const fs::path &p) { std::ofstream(p) << "x"; }
  // Keeps what the open prints out of the test's output. GetCapturedStdout is called only to end
  // the capture, and its text is dropped.
  int Open(CUSBInterface &ui) {
    testing::internal::CaptureStdout();
    const int ok = ui.OpenScanner(0, nullptr);
    testing::internal::GetCapturedStdout();
    return ok;
  }
  fs::path dir_, old_;
};

// stored and storedAfter are the byte in the controller's parameter memory before and after the
// open, while modelCode is the code that the driver then works with. They differ where the open
// falls back to 93 without storing it.
struct ModelCase {
  const char *name;
  uint8_t stored;
  const char *host;  // file in the current folder, or null
  int result;
  uint8_t storedAfter;
  uint8_t modelCode;
};

class HxModelCodeTest : public HxInterfaceTest, public testing::WithParamInterface<ModelCase> {
 protected:
  tavro::simhx::HxProfile Profile() const override {
    tavro::simhx::HxProfile p;
    p.modelCode = GetParam().stored;
    return p;
  }
};

TEST_P(HxModelCodeTest, OpenChecksTheStoredCode) {
  const ModelCase &c = GetParam();
  // The file has to be there before the open, since its presence decides whether a blank code is
  // overwritten.
  if (c.host) Touch(dir_ / c.host);
  CUSBInterface ui;
  EXPECT_EQ(Open(ui), c.result);
  EXPECT_EQ(dev_->ParameterMemory(5), c.storedAfter);
  EXPECT_EQ(CUSBInterface::ModelCode(), c.modelCode);
  EXPECT_EQ(AsicState.modelCode, c.modelCode);
  // The log line is expected in every case, also when the open returns 0. It shows the code in use
  // and not the stored one: a stored 50 is logged as 93.
  std::ifstream log(dir_ / "data" / "InitialStep.txt");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_EQ(line, "USB VID PID : 0x5e3 , 0x144 , 0x702, Model Code: " + std::to_string(c.modelCode));
}

// A blank 0xFF works as 93 but is stored as 93 only when a host file is there. Codes 95 and 0 are
// kept as they are and make the open fail. Code 50 works as 93, and the stored byte stays 50.
INSTANTIATE_TEST_SUITE_P(
    Codes, HxModelCodeTest,
    testing::Values(ModelCase{"blankWithHost", 0xFF, "TavroScope", 1, 93, 93},
                    ModelCase{"blankWithHostOfTheOtherName", 0xFF, "TavroScope_d.exe", 1, 93, 93},
                    ModelCase{"blankWithoutHost", 0xFF, nullptr, 1, 0xFF, 93},
                    ModelCase{"hx", 93, "TavroScope", 1, 93, 93},
                    ModelCase{"otherModel", 95, nullptr, 0, 95, 95}, ModelCase{"zero", 0, nullptr, 0, 0, 0},
                    ModelCase{"outOfRange", 50, nullptr, 1, 50, 93}),
    [](const testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

TEST_F(HxInterfaceTest, OpenFailsWithoutTheDevice) {
  // The connection is closed before the device leaves the bus, so the open has to look for the
  // device and finds none.
  UsbCloseDevice();
  bus_->Remove(3);
  CUSBInterface ui;
  EXPECT_EQ(Open(ui), 0);
}

TEST_F(HxInterfaceTest, HostDetection) {
  g_ScannerDriver.DetectHost();
  EXPECT_EQ(g_bMainProgramFound, 0);
  EXPECT_EQ(g_bFactoryTestTool, 0);
  Touch(dir_ / "TavroScope.exe");
  Touch(dir_ / "pavlek.exe");
  EXPECT_EQ(g_ScannerDriver.DetectHost(), 1);
  EXPECT_EQ(g_bMainProgramFound, 1);
  EXPECT_EQ(g_bFactoryTestTool, 1);
  fs::remove(dir_ / "TavroScope.exe");
  fs::remove(dir_ / "pavlek.exe");
  g_ScannerDriver.DetectHost();
  EXPECT_EQ(g_bMainProgramFound, 0) << "cleared at each detection";
  EXPECT_EQ(g_bFactoryTestTool, 1) << "never cleared";
}

TEST_F(HxInterfaceTest, StoredModelCodeIsReadBack) {
  uint8_t code = 0;
  EXPECT_EQ(g_ScannerDriver.ReadModelCode(&code), 1);
  EXPECT_EQ(code, 93);
  EXPECT_EQ(g_ScannerDriver.WriteModelCode(97), 1);
  EXPECT_EQ(dev_->ParameterMemory(5), 97);
  // A write succeeds only if the code can be read back afterwards. The failure stays armed, so the
  // plain read below fails as well.
  dev_->FailRequest(0x84);  // the read-back fails
  EXPECT_EQ(g_ScannerDriver.WriteModelCode(93), 0);
  EXPECT_EQ(g_ScannerDriver.ReadModelCode(&code), 0);
}

TEST_F(HxInterfaceTest, IdentificationAndInquiry) {
  CUSBInterface ui;
  ScannerDescriptor d;
  // The filler would show up in any checked field that the call leaves unwritten.
  std::memset(&d, 0x77, sizeof d);
  EXPECT_EQ(ui.GetIdentification(&d), 1);
  EXPECT_EQ(std::string(d.vendor, 8), "ZEL     ");
  EXPECT_EQ(std::string(d.product, 16), std::string("ZK Scanner\0\0\0\0\0\0", 16));
  EXPECT_EQ(std::string(d.revision, 4), "1.15");
  // The three fields are joined by OR, so the result is 0 only if each of them is 0.
  EXPECT_EQ(d.noDevice | d.hostAdapter | d.deviceIndex, 0);

  InquiryBlock block;
  std::memset(&block, 0x55, sizeof block);
  block.length = kInquiryBlockLength;
  EXPECT_EQ(ui.GetInquiryData(&block), 1);
  EXPECT_EQ(block.length, kInquiryBlockLength) << "the caller's length byte stays";
  // r skips the length byte, so r[n] is byte n of the record that follows it.
  const uint8_t *r = reinterpret_cast<const uint8_t *>(&block) + 1;
  const uint8_t head[8] = {0x06, 0x00, 0x02, 0x01, 0xB4, 0x1D, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(r, head, 8), 0);
  // The literal is split because a 3 directly after the zero escape would be read as part of one
  // octal escape. Joined, the pieces give four characters, the third of them a zero byte.
  EXPECT_EQ(std::string(block.revision, 4), std::string("1.\0"
                                                        "3",
                                                        4))
      << "the copy carries bytes 96-99";
  EXPECT_EQ(+block.baseResolution, 5000);  // + reads the packed fields by value
  EXPECT_EQ(+block.maxWidth, 7200);
  EXPECT_EQ(+block.maxHeight, 4740);
  // The value is read low byte first: 0x2C + 0x01 x 256 = 300.
  EXPECT_EQ(r[54] | r[55] << 8, 300);
  EXPECT_EQ(std::memcmp(r + 100, "\x1A\x64\x64\x01", 4), 0);
  EXPECT_EQ(+block.modelCode, 93);
  EXPECT_EQ(std::string(block.makerSignature, 3), "ZEL");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + 124), 8), "20220228");
  EXPECT_EQ(r[144], 'F');
  for (int i = 132; i < 144; ++i) EXPECT_EQ(r[i], 0) << "the resolution list is empty: byte " << i;
  for (int i = 145; i < 164; ++i) EXPECT_EQ(r[i], 0) << i;
  // The record ends at r[163], which is byte 164 of the block, so byte 165 must still hold the
  // filler.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(&block)[165], 0x55) << "nothing beyond the record";

  // A new identification rebuilds the record and reports "1.15" again.
  std::memset(&d, 0, sizeof d);
  ui.GetIdentification(&d);
  EXPECT_EQ(std::string(d.revision, 4), "1.15");
}

TEST_F(HxInterfaceTest, ErrorWordAfterAnAbort) {
  CUSBInterface ui;
  EXPECT_EQ(ui.GetLastErrorCode(), 0u);
  CUSBInterface::SetLastErrorWord(0x100001);
  EXPECT_EQ(ui.GetLastErrorCode(), 0x100001u);
  // The abort replaces the word set above, unlike the word of a failed transfer, which outlasts
  // the first abort after it.
  EXPECT_EQ(ui.AbortScan(), 1);
  EXPECT_EQ(ui.GetLastErrorCode(), kHxAbortedErrorWord);
  EXPECT_EQ(ui.GetLastErrorCode(), kHxAbortedErrorWord) << "the word keeps its value";
  CUSBInterface other;
  EXPECT_EQ(other.GetLastErrorCode(), 0u) << "a new object starts at 0";
}

// A control request or bulk transfer of the chip layer that fails is a transport failure
// (-1) in the error word, and stays the last error after later transfers work; an abort
// after it reports the abort, and a failure before an interface existed is not its error.
TEST_F(HxInterfaceTest, ErrorWordAfterAFailedTransfer) {
  CUSBInterface ui;
  uint8_t value = 0;
  ASSERT_EQ(AsicReadRegister(3, &value), 1);
  EXPECT_EQ(ui.GetLastErrorCode(), 0u) << "transfers that worked";

  // Each case arms a fault, runs a transfer that must return 0, and disarms the fault again.
  // FailBulkReadsAfter(0) makes the very next bulk read fail, and -1 lets them all work.
  const struct {
    const char *name;
    std::function<void()> fail, mend;
    std::function<int()> transfer;
  } cases[] = {
      {"register read", [&] { dev_->FailRequest(kReqReadRegisters); },
       [&] { dev_->FailRequest(kReqReadRegisters, false); }, [&] { return AsicReadRegister(3, &value); }},
      {"register write", [&] { dev_->FailRequest(kReqWriteRegisters); },
       [&] { dev_->FailRequest(kReqWriteRegisters, false); }, [] { return AsicWriteRegister(0x2E, 0); }},
      {"bulk read", [&] { dev_->FailBulkReadsAfter(0); }, [&] { dev_->FailBulkReadsAfter(-1); },
       [] {
         uint8_t block[64];
         return UsbBulkRead(block, sizeof block);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset the word left by the case before would satisfy the check.
    CUSBInterface::SetLastErrorWord(0);
    c.fail();
    EXPECT_EQ(c.transfer(), 0);
    c.mend();
    // A transfer that works is placed between the failure and the check, so a success that cleared
    // the word would be noticed.
    EXPECT_EQ(AsicReadRegister(3, &value), 1);
    EXPECT_EQ(ui.GetLastErrorCode(), kHxTransportErrorWord);
    EXPECT_EQ(ui.GetLastErrorCode(), kHxTransportErrorWord) << "the word keeps its value";
  }

  // The abort a scan sends when its read ended on a failed transfer leaves the failure
  // the word; an abort after no failure reports the abort.
  dev_->FailRequest(kReqReadRegisters);
  EXPECT_EQ(AsicReadRegister(3, &value), 0);
  dev_->FailRequest(kReqReadRegisters, false);
  EXPECT_EQ(ui.AbortScan(), 1);
  EXPECT_EQ(ui.GetLastErrorCode(), kHxTransportErrorWord) << "the abort after the failure";
  // The first abort left the failure's word in place but ended its precedence, so a second abort
  // with no new failure reports itself.
  EXPECT_EQ(ui.AbortScan(), 1);
  EXPECT_EQ(ui.GetLastErrorCode(), kHxAbortedErrorWord) << "the abort after no failure";

  // A request on the device the chip layer closed itself (after a step the controller did
  // not complete) is never sent: it fails, but no transfer failed.
  CUSBInterface::SetLastErrorWord(0);
  UsbCloseDevice();
  EXPECT_EQ(AsicReadRegister(3, &value), 0) << "no open device";
  EXPECT_EQ(AsicWriteRegister(0x2E, 0), 0) << "no open device";
  EXPECT_EQ(ui.GetLastErrorCode(), 0u) << "a request never sent";

  EXPECT_EQ(AsicReadRegister(3, &value), 0);
  CUSBInterface other;
  EXPECT_EQ(other.GetLastErrorCode(), 0u) << "a failure before the interface";
}

// A first argument of 16 is accepted and 12 is refused. SetNotify has no result to check here, so
// the test shows only that the call returns. CAspiemu is also used on its own, where its open, its
// image read and its error word all answer 0.
TEST_F(HxInterfaceTest, TransferParamsAndEmptySlots) {
  CUSBInterface ui;
  EXPECT_EQ(ui.SetTransferParams(16, 1, 1), 1);
  EXPECT_EQ(ui.SetTransferParams(12, 0, 0), 0);
  EXPECT_EQ(ui.CloseDevice(), 0);
  ui.SetNotify(5);
  CAspiemu base;
  uint8_t *data = nullptr;
  int lines = 9;
  EXPECT_EQ(base.Get1BlockImage(&data, &lines), 0);
  EXPECT_EQ(base.GetLastErrorCode(), 0u);
  EXPECT_EQ(base.OpenScanner(0, nullptr), 0);
}

TEST(HxInterfaceHelpers, NormaliseModelCode) {
  // The pairs 92 and 93, 100 and 101 mark the edges of the range that is kept. 0 lies outside it
  // but is kept too, which lets an open refuse a stored 0 instead of taking it for 93.
  const struct {
    uint8_t in, out;
  } cases[] = {{0, 0}, {93, 93}, {95, 95}, {100, 100}, {1, 93}, {92, 93}, {101, 93}, {0xFF, 93}};
  for (const auto &c : cases) {
    uint8_t code = c.in;
    NormaliseModelCode(&code);
    EXPECT_EQ(code, c.out) << int(c.in);
  }
}

// An existing folder counts as success, so the call can be repeated, and missing parents are
// created along the way. A trailing separator leaves an empty last path element, which must not
// make the call fail.
TEST(HxInterfaceHelpers, CreateFolderTree) {
  const fs::path root = fs::temp_directory_path() / ("hxfolder_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  EXPECT_EQ(CreateFolderTree(root), 1) << "an existing folder";
  EXPECT_EQ(CreateFolderTree(root / "one/"), 1) << "a trailing separator";
  EXPECT_TRUE(fs::is_directory(root / "one"));
  EXPECT_EQ(CreateFolderTree(root / "a" / "b" / "c"), 1);
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
  std::ofstream(root / "file") << "x";
  EXPECT_EQ(CreateFolderTree(root / "file"), 0) << "a file is no folder";
  fs::remove_all(root);
}

// Each take needs its own release, so two Unlock calls are needed before another thread can have
// the mutex. The tries that matter run on a second thread, because the owner's own try succeeds.
TEST(HxInterfaceHelpers, STMutexIsRecursiveAndTriesWithoutWaiting) {
  STMutex m;
  m.Lock();
  EXPECT_TRUE(m.TryLock()) << "the owner takes it again";
  // Starts at true, so the false expected below can only come from the thread.
  bool other = true;
  std::thread([&] { other = m.TryLock(); }).join();
  EXPECT_FALSE(other);
  m.Unlock();
  m.Unlock();
  // The thread that takes the mutex releases it itself, since a lock belongs to the thread that
  // holds it. join comes before other is read, so the result is complete by then.
  std::thread([&] {
    other = m.TryLock();
    if (other) m.Unlock();
  }).join();
  EXPECT_TRUE(other);
}

}  // namespace
