// The HX chip layer against the simulated HX controller: device search and open,
// register access with its mirror and batching, the front end, lamps and status inputs,
// bulk transfers, the device mutex, and the controller initialisation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "asicinit.h"
#include "asicreg.h"
#include "asicusb.h"
#include "backend.h"
#include "simbackend.h"
#include "simhx.h"
#include "threads.h"

using tavro::simhx::HxProfile;
using tavro::simhx::SimHxController;
namespace sim = tavro::usbscan::sim;

namespace {

// The simulated backend, counting the device numbers the driver tries.
class CountingBackend : public sim::SimulatedBackend {
 public:
  // Counts the attempt before delegating, so opens that find no device count too. A search over an
  // empty bus therefore shows its full length.
  std::unique_ptr<tavro::usbscan::Connection> Open(int number) override {
    ++m_opens;
    return SimulatedBackend::Open(number);
  }
  int Opens() const { return m_opens; }

 private:
  int m_opens = 0;
};

// The defaults describe a unit the driver accepts, with a state byte of 0x01 that the open clears;
// tests change one property at a time. EXPECT_TRUE is used because a fatal ASSERT cannot stand in
// a function that returns a value.
std::shared_ptr<SimHxController> MakeDevice(uint16_t release = 0x0702, uint8_t state = 0x01,
                                            bool highSpeed = true) {
  HxProfile profile;
  EXPECT_TRUE(tavro::simhx::FindProfile("hx-93", &profile));
  profile.release = release;
  profile.stateByte = state;
  profile.highSpeed = highSpeed;
  return std::make_shared<SimHxController>(profile);
}

// Sizes and codes of the write requests of a trace, from the first one at index 0.
std::vector<std::pair<uint32_t, uint32_t>> RegisterWriteRequests(const SimHxController &dev) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  // Request 0x83 also carries writes to the parameter memory, with a nonzero index such as 0xE105.
  // Testing for index 0 keeps those out. The length is in bytes, two for each register written.
  for (const auto &r : dev.Requests())
    if (r.write && (r.request == 0x83 || r.request == 0x183) && r.index == 0)
      out.push_back({r.request, r.length});
  return out;
}

// AsicState and the backend are global, so every test starts from a fresh record and its own bus
// and must leave neither behind. Tests either call OpenDevice() or plug their own controllers into
// bus_ and open them directly; in the second case dev_ stays null.
class ChipTest : public testing::Test {
 protected:
  void SetUp() override {
    // Bit-field updates are computed from the register mirror in this record, so values left by an
    // earlier test would change what the chip receives.
    AsicState = AsicStateRecord();
    bus_ = std::make_shared<CountingBackend>();
    tavro::usbscan::SetBackend(bus_);
  }
  void TearDown() override {
    // The close comes before the reset because AsicState still holds the device handle here;
    // clearing the record first would lose it.
    UsbCloseDevice();
    AsicState = AsicStateRecord();
    tavro::usbscan::SetBackend(nullptr);
  }
  // Plugs the HX controller at device number 3 and opens it.
  void OpenDevice() {
    // An ASSERT in this helper returns only from the helper, not from the calling test.
    dev_ = MakeDevice();
    bus_->Plug(3, dev_);
    ASSERT_EQ(UsbOpenDevice(), 1);
    // Drops the speed and state byte requests of the open, so that tests can count their own
    // requests from index 0.
    dev_->ClearTrace();
  }

  std::shared_ptr<CountingBackend> bus_;
  std::shared_ptr<SimHxController> dev_;
};

TEST_F(ChipTest, OpenWithoutDevicesTriesEveryNumber) {
  EXPECT_EQ(UsbOpenDevice(), 0);
  // Each number is tried even though none of them answers: a failed open moves the search on
  // instead of ending it.
  EXPECT_EQ(bus_->Opens(), 128);
  EXPECT_FALSE(AsicState.deviceHandle);
}

TEST_F(ChipTest, OpenSkipsOtherDevicesWithoutSendingThemRequests) {
  // Differs from the accepted unit in its release only, while the next device differs in its
  // product number. Each of the two checks is thus exercised alone.
  auto oldRelease = MakeDevice(0x0701);
  HxProfile other;
  other.product = 0x0145;
  auto otherProduct = std::make_shared<SimHxController>(other);
  auto hx = MakeDevice();
  bus_->Plug(0, oldRelease);
  bus_->Plug(1, otherProduct);
  bus_->Plug(5, hx);
  ASSERT_EQ(UsbOpenDevice(), 1);
  // The numbers are tried upwards from 0, and empty ones count as well: 0 to 5 makes six opens.
  EXPECT_EQ(bus_->Opens(), 6) << "the search stops at the first match";
  EXPECT_TRUE(oldRelease->Requests().empty()) << "no speed request to a device that is not accepted";
  EXPECT_TRUE(otherProduct->Requests().empty());
  EXPECT_EQ(AsicState.vendorId, 0x05E3);
  EXPECT_EQ(AsicState.productId, 0x0144);
  EXPECT_EQ(AsicState.deviceRelease, 0x0702);
  EXPECT_EQ(AsicState.highSpeed, 1);

  // The accepted device got the speed request, then the state byte read and clear.
  const auto req = hx->Requests();
  // This test opens the device without OpenDevice(), so the trace still holds everything the open
  // sent.
  ASSERT_EQ(req.size(), 3u);
  EXPECT_EQ(req[0].request, 0x8Eu);
  EXPECT_EQ(req[0].index, 0u);
  EXPECT_EQ(req[0].length, 1u);
  EXPECT_EQ(req[1].request, 0x8Au);
  EXPECT_EQ(req[1].index, 0x26FEu);
  EXPECT_TRUE(req[2].write);
  EXPECT_EQ(req[2].request, 0x8Bu);
  EXPECT_EQ(req[2].index, 0x26FEu);
  EXPECT_EQ(req[2].data, std::vector<uint8_t>{0});
  EXPECT_EQ(hx->StateByte(), 0);
}

TEST_F(ChipTest, OpenOnlyOfTheOldReleaseFails) {
  bus_->Plug(0, MakeDevice(0x0701));
  EXPECT_EQ(UsbOpenDevice(), 0);
  EXPECT_EQ(bus_->Opens(), 128);
}

// With 0x02 in the state byte no 0x8B write may follow, whereas the default 0x01 is read and then
// cleared. The controller also reports that it is not at high speed, which has to arrive as 0 in
// AsicState.
TEST_F(ChipTest, OpenLeavesAClearStateByteAlone) {
  auto hx = MakeDevice(0x0702, 0x02, false);
  bus_->Plug(0, hx);
  ASSERT_EQ(UsbOpenDevice(), 1);
  EXPECT_EQ(AsicState.highSpeed, 0);
  for (const auto &r : hx->Requests()) EXPECT_NE(r.request, 0x8Bu);
  EXPECT_EQ(hx->StateByte(), 0x02);
}

TEST_F(ChipTest, RegisterReadsUseTheBankRequestAndCheckTheTail) {
  OpenDevice();
  // Four different bytes in neighbouring registers make the byte order visible: the lowest
  // register number holds the most significant byte.
  ASSERT_EQ(AsicWriteRegister(174, 0x12), 1);
  ASSERT_EQ(AsicWriteRegister(175, 0x34), 1);
  ASSERT_EQ(AsicWriteRegister(176, 0x56), 1);
  ASSERT_EQ(AsicWriteRegister(177, 0x78), 1);
  dev_->ClearTrace();

  uint16_t v16 = 0;
  ASSERT_EQ(AsicReadRegister16(174, &v16), 1);
  EXPECT_EQ(v16, 0x1234);
  uint32_t v24 = 0, v32 = 0;
  ASSERT_EQ(AsicReadRegister24(174, &v24), 1);
  EXPECT_EQ(v24, 0x123456u);
  ASSERT_EQ(AsicReadRegister32(174, &v32), 1);
  EXPECT_EQ(v32, 0x12345678u);
  const auto reads = dev_->Requests();
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].request, 0x8Eu);
  // The index carries the register number in its high byte and 0x22 in its low byte, here 0xAE22.
  // The length is one more than the value needs, because the chip ends its answer with a tail byte
  // of 0x55 that the driver checks.
  EXPECT_EQ(reads[0].index, (174u << 8) | 0x22);
  EXPECT_EQ(reads[0].length, 3u);
  EXPECT_EQ(reads[2].length, 5u);
  EXPECT_EQ(reads[0].data, (std::vector<uint8_t>{0x12, 0x34, 0x55}));

  dev_->ClearTrace();
  uint8_t status = 0xEE;
  // Registers from 0x100 up use the same scheme with 0x100 added to the request code. Only the low
  // byte of the number goes into the index: 0x101 gives 0x01 << 8 | 0x22 = 0x0122.
  ASSERT_EQ(AsicReadRegister(0x101, &status), 1);
  EXPECT_EQ(dev_->Requests()[0].request, 0x18Eu);
  EXPECT_EQ(dev_->Requests()[0].index, 0x0122u);

  // From here on the data arrives but its tail byte is wrong. The driver has to turn that into a
  // failure itself, since the transfer reports success.
  dev_->SetBadTail(true);
  uint8_t v8 = 0xEE;
  v16 = 0xBEEF;
  EXPECT_EQ(AsicReadRegister(174, &v8), 0);
  EXPECT_EQ(AsicReadRegister16(174, &v16), 0);
  EXPECT_EQ(v8, 0xEE) << "a failed read leaves the output alone";
  EXPECT_EQ(v16, 0xBEEF);
  EXPECT_TRUE(dev_->Requests().back().ok) << "the request itself succeeded";
}

TEST_F(ChipTest, WritesGoThroughTheMirror) {
  OpenDevice();
  ASSERT_EQ(AsicWriteRegister(0x120, 0x5A), 1);
  auto req = dev_->Requests();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].request, 0x183u);
  // A register write is a pair of low register byte and value; the bank is told by the request
  // code alone, 0x183 for 0x120.
  EXPECT_EQ(req[0].data, (std::vector<uint8_t>{0x20, 0x5A}));
  EXPECT_EQ(AsicState.registerMirror[0x120].value, 0x5A);
  EXPECT_EQ(dev_->Register(0x120), 0x5A);

  struct BitCase {
    uint16_t reg;
    uint8_t before, shift, width, value, after;
  };
  // The field is cleared before the new value is put in. For register 28, 0xFF loses its low three
  // bits and becomes 0xF8, then 5 makes it 0xFD. For the last case, 0x6A loses bits 5 to 7 and
  // becomes 0x0A, then 1 << 5 makes it 0x2A.
  const BitCase cases[] = {{3, 0x2F, 4, 1, 1, 0x3F},
                           {28, 0xFF, 0, 3, 5, 0xFD},
                           {11, 0x69, 0, 3, 2, 0x6A},
                           {11, 0x6A, 5, 3, 1, 0x2A}};
  for (const auto &c : cases) {
    ASSERT_EQ(AsicWriteRegister(c.reg, c.before), 1);
    ASSERT_EQ(AsicSetRegisterBits(c.reg, c.shift, c.width, c.value), 1);
    EXPECT_EQ(dev_->Register(c.reg), c.after) << "register " << c.reg;
  }

  // A bit-field update builds on the mirror, not on the chip.
  ASSERT_EQ(AsicWriteRegister(40, 0x00), 1);
  // Chip and mirror are made to disagree on purpose. An update based on the chip's 0x00 would give
  // 0x01, one based on the mirror gives 0xF1.
  AsicState.registerMirror[40].value = 0xF0;
  ASSERT_EQ(AsicSetRegisterBits(40, 0, 1, 1), 1);
  EXPECT_EQ(dev_->Register(40), 0xF1);

  // A failed write still leaves its value in the mirror.
  dev_->FailRequest(0x83);
  // After such a failure the mirror is ahead of the chip, and the next bit-field update of this
  // register would start from 0x77.
  EXPECT_EQ(AsicWriteRegister(41, 0x77), 0);
  EXPECT_EQ(AsicState.registerMirror[41].value, 0x77);
  EXPECT_EQ(dev_->Register(41), 0);
}

TEST_F(ChipTest, SixteenAndTwentyFourBitWritesAreMostSignificantFirst) {
  OpenDevice();
  // Unlike the single-register write, which reaches 0x120 in the high bank, the 16-bit write lands
  // in the low bank here: 0x1A0 becomes 0xA0.
  ASSERT_EQ(AsicWriteRegister16(0x1A0, 0xBEEF), 1);  // taken modulo 256
  EXPECT_EQ(dev_->Register(0xA0), 0xBE);
  EXPECT_EQ(dev_->Register(0xA1), 0xEF);
  ASSERT_EQ(AsicWriteRegister24(138, 0x123456), 1);
  EXPECT_EQ(dev_->Register(138), 0x12);
  EXPECT_EQ(dev_->Register(139), 0x34);
  EXPECT_EQ(dev_->Register(140), 0x56);
  EXPECT_EQ(RegisterWriteRequests(*dev_).size(), 2u) << "one request each";
}

// One register list, given as counts of low and high bank registers, and the write requests it
// must produce. The bytes are twice the number of registers in a request.
struct BatchCase {
  const char *name;
  int low;
  int high;
  std::vector<std::pair<uint32_t, uint32_t>> requests;  // code, bytes
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// beside the one ChipTest already has.
class ChipBatching : public ChipTest, public testing::WithParamInterface<BatchCase> {};

TEST_P(ChipBatching, ListsGoOutInBankBatches) {
  OpenDevice();
  const BatchCase &c = GetParam();
  std::vector<AsicRegisterPair> list;
  // Low registers start at 0x10, so a list of forty runs up to 0x37, which is 55. That is why the
  // read-back below has to leave out some sensor registers.
  for (int i = 0; i < c.low; ++i) list.push_back({static_cast<uint16_t>(0x10 + i), static_cast<uint8_t>(i)});
  // High registers interleaved after the first low one, to show the batch order.
  for (int i = 0; i < c.high; ++i)
    list.insert(list.begin() + std::min<size_t>(1, list.size()), {static_cast<uint16_t>(0x110 + i), 0xA0});
  // The list length is passed in bytes, not in entries.
  ASSERT_EQ(AsicWriteRegisterList(list.data(), static_cast<uint32_t>(list.size() * sizeof(AsicRegisterPair))),
            1);
  EXPECT_EQ(RegisterWriteRequests(*dev_), c.requests);
  // Registers 49, 50, 51 and 55 read back with the sensor inputs in some bits.
  for (const auto &e : list)
    if (e.reg != 49 && e.reg != 50 && e.reg != 51 && e.reg != 55) {
      EXPECT_EQ(dev_->Register(e.reg), e.value) << e.reg;
    }
}

// Each bank collects up to 32 registers, or 64 bytes, and goes out as soon as it is full; what
// remains is sent at the end, low bank first. Forty low ones give 64 + 16 bytes. With 32 high and
// one low, the high batch fills up during the walk and so precedes the single low register. An
// empty list succeeds without a request.
INSTANTIATE_TEST_SUITE_P(
    Lists, ChipBatching,
    testing::Values(BatchCase{"forty_low", 40, 0, {{0x83, 64}, {0x83, 16}}},
                    BatchCase{"thirty_three_low_two_high", 33, 2, {{0x83, 64}, {0x83, 2}, {0x183, 4}}},
                    BatchCase{"thirty_two_low", 32, 0, {{0x83, 64}}},
                    BatchCase{"thirty_two_high_one_low", 1, 32, {{0x183, 64}, {0x83, 2}}},
                    BatchCase{"empty", 0, 0, {}}),
    [](const testing::TestParamInfo<BatchCase> &info) { return std::string(info.param.name); });

TEST_F(ChipTest, FailedBatchStopsTheList) {
  OpenDevice();
  // The high registers stand first in the list, yet neither bank fills a batch, so the low rest is
  // sent first and its failure keeps the high rest back.
  std::vector<AsicRegisterPair> list;
  for (int i = 0; i < 3; ++i) list.push_back({static_cast<uint16_t>(0x110 + i), 0x11});
  for (int i = 0; i < 3; ++i) list.push_back({static_cast<uint16_t>(0x20 + i), 0x22});
  dev_->FailRequest(0x83);
  EXPECT_EQ(AsicWriteRegisterList(list.data(), static_cast<uint32_t>(list.size() * 4)), 0);
  EXPECT_EQ(dev_->Register(0x110), 0) << "the high rest is not sent after the low rest failed";
  // All six values are in the mirror although the call failed, so after a failed list the mirror
  // does not tell what the chip holds.
  for (const auto &e : list) EXPECT_EQ(AsicState.registerMirror[e.reg].value, e.value);
}

TEST_F(ChipTest, FrontEndWritesAndReadsBack) {
  OpenDevice();
  ASSERT_EQ(AsicWriteAfe(3, 0x1234), 1);
  auto req = dev_->Requests();
  ASSERT_EQ(req.size(), 1u);
  // One request carries three register pairs: the AFE number to 0x51, the high byte to 0x5D and
  // the low byte to 0x5E.
  EXPECT_EQ(req[0].data, (std::vector<uint8_t>{0x51, 3, 0x5D, 0x12, 0x5E, 0x34}));
  EXPECT_EQ(dev_->Afe(3), 0x1234);
  uint16_t v = 0;
  ASSERT_EQ(AsicReadAfe(3, &v), 1);
  EXPECT_EQ(v, 0x1234);

  ASSERT_EQ(AsicSetAfeGain(10, 20, 30), 1);
  ASSERT_EQ(AsicSetAfeOffset(200, 210, 220), 1);
  // Gains go to AFE registers 2 to 4 and offsets to 5 to 7. The first two entries only fill the
  // table; the loop starts at 2.
  const uint16_t expect[8] = {0, 0, 10, 20, 30, 200, 210, 220};
  for (int i = 2; i < 8; ++i) EXPECT_EQ(dev_->Afe(i), expect[i]) << "AFE " << i;

  dev_->SetBadTail(true);
  v = 7;
  EXPECT_EQ(AsicReadAfe(3, &v), 0);
  EXPECT_EQ(v, 7);
}

TEST_F(ChipTest, LampSelectionSequence) {
  OpenDevice();
  ASSERT_EQ(AsicWriteRegister(3, 0x1F), 1);
  dev_->ClearTrace();
  ASSERT_EQ(AsicSelectLamp(1, 1), 1);
  std::vector<uint8_t> reg3;
  for (const auto &w : dev_->RegisterWrites())
    if (w.reg == 3) reg3.push_back(w.value);
  // From 0x1F, bit 5 is set first to select lamp 1, giving 0x3F. Then the power bit, bit 4, is
  // cleared (0x2F) and set again (0x3F), so switching on always passes through an off state after
  // the selection.
  EXPECT_EQ(reg3, (std::vector<uint8_t>{0x3F, 0x2F, 0x3F}));
  int on = -1;
  ASSERT_EQ(AsicReadLampOn(1, &on), 1);
  EXPECT_EQ(on, 1);
  ASSERT_EQ(AsicReadLampOn(0, &on), 1);
  EXPECT_EQ(on, 0) << "lamp 0 is not selected";

  dev_->ClearTrace();
  ASSERT_EQ(AsicSelectLamp(0, 0), 1);
  const auto writes = dev_->RegisterWrites();
  ASSERT_EQ(writes.size(), 1u);
  // Bit 5 keeps its value, so lamp 1 stays selected although the call named lamp 0.
  EXPECT_EQ(writes[0].value, 0x2F) << "only the power bit is cleared";
  ASSERT_EQ(AsicReadLampStatus(&on), 1);
  EXPECT_EQ(on, 0);
  // A lamp number of 7 is not refused: the call succeeds and reports the lamp as off.
  ASSERT_EQ(AsicReadLampOn(7, &on), 1);
  EXPECT_EQ(on, 0);
}

TEST_F(ChipTest, HomeInputsFollowTheSelectLine) {
  OpenDevice();
  // The carriage at home, over the holder sensor (HOME2 from 3854 to 3979) and between.
  const struct {
    double position;
    int input3, input3Select1;
  } cases[] = {{0, 1, 0}, {3900, 0, 1}, {1250, 0, 0}};
  for (const auto &c : cases) {
    dev_->SetPosition(tavro::simhx::Motor::Carriage, c.position);
    // Starting from -1 shows that the driver really stored an answer, since 0 is a valid one.
    int a = -1, b = -1;
    ASSERT_EQ(AsicReadInput3(&a), 1);
    ASSERT_EQ(AsicReadInput3Select1(&b), 1);
    EXPECT_EQ(a, c.input3);
    EXPECT_EQ(b, c.input3Select1);
    // Both reads have to leave bit 0 of register 0x38 set, whichever input was read last.
    EXPECT_EQ(dev_->Register(0x38) & 1, 1);
  }
}

TEST_F(ChipTest, BulkTransfersFollowTheirSetUp) {
  OpenDevice();
  std::vector<uint8_t> table(128);
  // Values from 1 to 128 are all different and nonzero, so a shifted or swapped byte cannot pass
  // unnoticed.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(AsicWriteBuffer(kMemMotorPhase, table.data(), 128), 1);
  const auto req = dev_->Requests();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].request, 0x82u);
  EXPECT_EQ(req[0].index, 1u);
  // The set-up holds the address and then the byte count, each as four bytes with the least
  // significant first: 0x01000A00 and 0x80 = 128. Index 1 marks a write; the image read below uses
  // 0.
  EXPECT_EQ(req[0].data, (std::vector<uint8_t>{0x00, 0x0A, 0x00, 0x01, 0x80, 0, 0, 0}));
  ASSERT_EQ(dev_->BulkUploads().size(), 1u);
  EXPECT_EQ(dev_->BulkUploads()[0].address, kMemMotorPhase);
  EXPECT_EQ(dev_->BulkMemory(kMemMotorPhase, 128), table);

  // Control word 6 names an address whose first word word 5 returns.
  ASSERT_EQ(AsicWriteWord6(kMemMotorPhase), 1);
  uint32_t word = 0;
  ASSERT_EQ(AsicReadWord5(&word), 1);
  // The first four table bytes are 1, 2, 3, 4, read as a little-endian word.
  EXPECT_EQ(word, 0x04030201u);

  ASSERT_EQ(AsicWriteControl(16, 11), 1);
  EXPECT_EQ(dev_->Control(16), 11);
}

TEST_F(ChipTest, ShortBulkReadIsAFailure) {
  OpenDevice();
  std::vector<uint8_t> lines(600, 0xCC);
  ASSERT_EQ(AsicReadImage(lines.data(), 600), 1);
  const auto setup = dev_->Requests().back();
  EXPECT_EQ(setup.index, 0u) << "read direction";
  // Address 0x10000000, then 600 = 0x0258 bytes, again least significant byte first.
  EXPECT_EQ(setup.data, (std::vector<uint8_t>{0, 0, 0, 0x10, 0x58, 0x02, 0, 0}));
  // The controller now delivers 100 of the 600 bytes. The driver must compare the count, and the
  // failure must not last once full reads are back.
  dev_->SetShortBulkRead(100);
  EXPECT_EQ(AsicReadImage(lines.data(), 600), 0);
  dev_->SetShortBulkRead(0);
  EXPECT_EQ(AsicReadImage(lines.data(), 600), 1);
}

TEST_F(ChipTest, MutexTimeOutDisablesRequestsUntilReopen) {
  // The holder never lets go: the 20 s wait is cut to a short real one.
  tavro::threads::SetTimedLockWaitCapMs(200);
  // The cap is global; a destructor restores it even when an ASSERT leaves the test early.
  struct Uncap {
    ~Uncap() { tavro::threads::SetTimedLockWaitCapMs(0); }
  } uncap;
  OpenDevice();
  // Keeps a reference of its own, because the driver drops its pointer on the time-out while the
  // holder thread still has to unlock the mutex.
  auto mutex = AsicState.deviceMutex;
  ASSERT_TRUE(mutex);
  tavro::threads::Event locked, release;
  // Up to the join only EXPECT may be used: an ASSERT would return with the thread still joinable,
  // and destroying such a std::thread terminates the program.
  std::thread holder([&] {
    mutex->Lock();
    locked.Set();
    release.WaitForever();
    mutex->Unlock();
  });
  // Without this wait the read could take the mutex before the holder does and succeed.
  locked.WaitForever();
  uint8_t v = 0;
  EXPECT_EQ(AsicReadRegister(3, &v), 0);
  EXPECT_FALSE(AsicState.deviceMutex) << "the mutex is given up";
  release.Set();
  holder.join();
  // The mutex is free again by now, so this failure comes from the driver having given it up and
  // not from another wait.
  EXPECT_EQ(AsicReadRegister(3, &v), 0);
  EXPECT_EQ(AsicWriteRegister(3, 1), 0);
  EXPECT_TRUE(dev_->Requests().empty()) << "nothing reached the device";

  // Closing still succeeds without a mutex, and the open that follows provides a new one.
  ASSERT_EQ(UsbCloseDevice(), 1);
  ASSERT_EQ(UsbOpenDevice(), 1);
  EXPECT_EQ(AsicReadRegister(3, &v), 1);
}

TEST_F(ChipTest, CloseKeepsTheDeviceWhenCancelFails) {
  OpenDevice();
  dev_->SetCancelFails(true);
  // The return value alone does not tell that the device is closed: with the cancel failing,
  // AsicClose() reports 1 while the handle stays and reads go on working.
  EXPECT_EQ(AsicClose(), 1);
  EXPECT_TRUE(AsicState.deviceHandle);
  uint8_t v = 0;
  EXPECT_EQ(AsicReadRegister(3, &v), 1);
  dev_->SetCancelFails(false);
  EXPECT_EQ(ChipClose(), 1);
  EXPECT_FALSE(AsicState.deviceHandle);
  EXPECT_EQ(AsicReadRegister(3, &v), 0);
  EXPECT_EQ(ChipOpen(), 1);
}

TEST_F(ChipTest, ProfileSelectsTheSimulatedController) {
  auto backend = sim::CreateBackend("hx-93");
  ASSERT_TRUE(backend);
  tavro::usbscan::SetBackend(backend);
  ASSERT_EQ(UsbOpenDevice(), 1);
  EXPECT_EQ(AsicState.productId, 0x0144);
  ASSERT_EQ(AsicInitChip(), 1);
  auto hx = std::dynamic_pointer_cast<SimHxController>(sim::CurrentSimulatedBackend()->DeviceAt(0));
  ASSERT_TRUE(hx);
  EXPECT_EQ(hx->Register(0x0B), 0x2A);
  EXPECT_EQ(hx->ParameterMemory(5), 93);
  // The layer's own trace sees the same requests.
  EXPECT_FALSE(hx->Trace().empty());
  // Closes the first device before the backend is replaced, so that the later open has to search
  // the new one.
  UsbCloseDevice();

  // A profile file can name another device release, which the driver skips.
  const auto file =
      std::filesystem::temp_directory_path() / ("hx_profile_" + std::to_string(::getpid()) + ".txt");
  {
    // The inner block closes the stream, which flushes the file before CreateBackend() reads it.
    std::ofstream out(file);
    out << "# an HX unit of the older release\nprofile = hx-93\nrelease = 0x0701\nmodel_code = 0xFF\n";
  }
  auto older = sim::CreateBackend(file.string());
  // The file can go at once, since the checks below rely only on what CreateBackend() has already
  // taken from it.
  std::filesystem::remove(file);
  ASSERT_TRUE(older);
  auto device = std::dynamic_pointer_cast<SimHxController>(older->DeviceAt(0));
  ASSERT_TRUE(device);
  EXPECT_EQ(device->Descriptor().release, 0x0701);
  EXPECT_EQ(device->ParameterMemory(5), 0xFF);
  tavro::usbscan::SetBackend(older);
  EXPECT_EQ(UsbOpenDevice(), 0);
}

TEST_F(ChipTest, SimulatedParameterMemoryHoldsTheModelCode) {
  OpenDevice();
  uint8_t code = 0;
  // The low byte of the index is the memory address, 5, where the model code lies. The high byte
  // is 0xE2 for reading and 0xE1 for writing.
  ASSERT_EQ(UsbReadRequest(0x84, 0xE205, 1, &code), 1);
  EXPECT_EQ(code, 93);
  const uint8_t blank = 0xFF;
  ASSERT_EQ(UsbWriteRequest(0x83, 0xE105, 1, &blank), 1);
  ASSERT_EQ(UsbReadRequest(0x84, 0xE205, 1, &code), 1);
  EXPECT_EQ(code, 0xFF);
  // Register writes use request 0x83 too, so the simulator has to tell them apart by the index.
  EXPECT_EQ(dev_->Register(0x05), 0) << "a memory write is no register write";
}

// --- Controller initialisation ---

TEST_F(ChipTest, InitialisationLeavesTheDocumentedState) {
  OpenDevice();
  ASSERT_EQ(AsicWriteInitRegisters(), 1);

  // The table, except where later steps change a register.
  for (const auto &e : kAsicInitRegisters) {
    // These five get their final value from a later step and are checked one by one below; 0xBE is
    // register 190.
    switch (e.reg) {
      case 0x06:
      case 0x08:
      case 0x0B:
      case 0x14:
      case 0xBE: continue;
      default: EXPECT_EQ(dev_->Register(e.reg), e.value) << "register 0x" << std::hex << e.reg;
    }
  }
  EXPECT_EQ(dev_->Register(0x0B), 0x2A);
  EXPECT_EQ(dev_->Register(0x08), 0x40);
  EXPECT_EQ(dev_->Register(0x06), 0x30);
  EXPECT_EQ(dev_->Register(0x14), 0x30);
  EXPECT_EQ(dev_->Register(0x0D), 2);
  std::vector<uint8_t> reg11;
  for (const auto &w : dev_->RegisterWrites())
    if (w.reg == 0x0B) reg11.push_back(w.value);
  // After 0x69, the low three bits are set to 2, giving 0x6A, and then bits 5 to 7 to 1, giving
  // 0x2A. The order matters to this check because each update builds on the one before.
  EXPECT_EQ(reg11, (std::vector<uint8_t>{0x01, 0x69, 0x6A, 0x2A}));

  const uint16_t afe[8] = {0xD8, 0xF0, 0, 0, 0, 128, 128, 128};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dev_->Afe(i), afe[i]) << "AFE " << i;
  // 11 is the control value for clock code 30, which also gives the pixel time of 12 / 30 = 0.4
  // checked below.
  EXPECT_EQ(dev_->Control(16), 11);
  EXPECT_EQ(dev_->Control(19), 11);

  // These values agree with the shading addresses below, counted from 0x10000000 in steps of
  // 0x2000: 0x14000 / 0x2000 = 10 and 0x54000 / 0x2000 = 42.
  EXPECT_EQ(dev_->Register(208), 10);
  EXPECT_EQ(dev_->Register(209), 42);
  EXPECT_EQ(dev_->Register(210), 0) << "banks the layout does not have are not written";
  EXPECT_EQ(dev_->Register(213), 0);
  EXPECT_EQ(AsicState.shadingAddress[0], 0x10014000u);
  EXPECT_EQ(AsicState.shadingAddress[1], 0x10054000u);
  EXPECT_EQ(AsicState.shadingSize, 32 * 2 * 4);
  EXPECT_FLOAT_EQ(AsicState.pixelTime, 0.4f);
  EXPECT_EQ(AsicState.shadingGainScale, 0x4000);
  EXPECT_EQ(AsicState.opticalDpi, 2400);

  for (uint16_t r : {197, 198, 199, 200, 201, 202, 189}) EXPECT_EQ(dev_->Register(r), 0) << r;
  EXPECT_EQ(dev_->Register(190), 7);
  const auto uploads = dev_->BulkUploads();
  ASSERT_EQ(uploads.size(), 3u) << "the gamma tables, and no default shading for this layout";
  const uint32_t gamma[3] = {0x1000000, 0x1000200, 0x1000400};
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(uploads[t].address, gamma[t]);
    const auto mem = dev_->BulkMemory(gamma[t], 512);
    for (int i = 0; i < 256; ++i) {
      // Entry 0 is 256 and entry 254 is 0xFF00. The last one would be 0x10000, which does not fit
      // in 16 bits, so it is 0xFFFF.
      const int expect = i < 255 ? (i + 1) * 256 : 0xFFFF;
      ASSERT_EQ(mem[2 * i] | mem[2 * i + 1] << 8, expect) << "table " << t << " entry " << i;
    }
  }

  // The table goes out in 64-byte batches first: 103 registers are 206 bytes.
  const auto batches = RegisterWriteRequests(*dev_);
  ASSERT_GE(batches.size(), 4u);
  EXPECT_EQ(batches[0].second, 64u);
  EXPECT_EQ(batches[1].second, 64u);
  EXPECT_EQ(batches[2].second, 64u);
  EXPECT_EQ(batches[3].second, 14u);
}

TEST_F(ChipTest, InitialisationIsRepeatable) {
  OpenDevice();
  ASSERT_EQ(AsicInitChip(), 1);
  std::vector<uint8_t> first(512);
  // Covers both banks and reads the simulated chip itself, not the driver's mirror.
  for (int r = 0; r < 512; ++r) first[r] = dev_->Register(static_cast<uint16_t>(r));
  ASSERT_EQ(AsicInitChip(), 1);
  for (int r = 0; r < 512; ++r) EXPECT_EQ(dev_->Register(static_cast<uint16_t>(r)), first[r]) << r;
}

TEST_F(ChipTest, InitialisationFailsOnAFailedStep) {
  const uint32_t failing[] = {0x83, 0x8C, 0x82};
  for (uint32_t request : failing) {
    // A new controller for each pass, so that a request set to fail earlier does not disturb the
    // next one.
    OpenDevice();
    dev_->FailRequest(request);
    EXPECT_EQ(AsicWriteInitRegisters(), 0) << "request 0x" << std::hex << request;
    UsbCloseDevice();
  }
}

TEST_F(ChipTest, ClockAndDepthCodes) {
  OpenDevice();
  const struct {
    int code;
    uint8_t k;
    // A control of -1 marks a code without a fixed control value. Code 33 falls back to k = 1, so
    // the register is 0x0A | 1 << 5 = 0x2A and the control word 0x2A | 0x0B = 0x2B.
    int control;
  } sensor[] = {{24, 0, 10}, {30, 1, 11}, {40, 2, 12}, {48, 3, 13}, {60, 4, 14}, {80, 5, 15}, {33, 1, -1}};
  for (const auto &c : sensor) {
    // 0xEA has all three clock bits set, so the check fails if the new code is only ORed in; the
    // low bits 0x0A must survive.
    ASSERT_EQ(AsicWriteRegister(0x0B, 0xEA), 1);
    ASSERT_EQ(AsicSetSensorClock(c.code), 1);
    const uint8_t reg = static_cast<uint8_t>(0x0A | c.k << 5);
    EXPECT_EQ(dev_->Register(0x0B), reg) << c.code;
    EXPECT_EQ(dev_->Control(16), c.control < 0 ? (reg | 0x0B) : c.control) << c.code;
    EXPECT_FLOAT_EQ(AsicState.pixelTime, 12.0f / c.code);
  }
  // An unknown code does not fail either; it writes 0xCF.
  ASSERT_EQ(AsicSetMemoryClock(99), 1);
  EXPECT_EQ(dev_->Control(19), 0xCF);
  ASSERT_EQ(AsicSetMemoryClock(48), 1);
  EXPECT_EQ(dev_->Control(19), 13);

  const struct {
    int code;
    // The second value goes to bits 5 to 7 of register 6, above the 0x1F that must be kept. Depth
    // 16 gives 0x1F | 7 << 5 = 0xFF and is the only one here to set bit 0 of register 0x14.
    uint8_t reg20bit0, reg6bits;
  } depth[] = {{8, 0, 2}, {12, 0, 1}, {16, 1, 7}, {18, 0, 6}, {10, 0, 6}};
  for (const auto &d : depth) {
    ASSERT_EQ(AsicWriteRegister(0x06, 0x1F), 1);
    ASSERT_EQ(AsicWriteRegister(0x14, 0x30), 1);
    ASSERT_EQ(AsicSetPixelDepth(d.code), 1);
    EXPECT_EQ(dev_->Register(0x14), 0x30 | d.reg20bit0) << d.code;
    EXPECT_EQ(dev_->Register(0x06), 0x1F | d.reg6bits << 5) << d.code;
  }

  const struct {
    int mode;
    uint8_t reg8;
  } ram[] = {{1, 0x41}, {2, 0xC1}, {3, 0x43}, {4, 0xC3}};
  for (const auto &r : ram) {
    ASSERT_EQ(AsicWriteRegister(0x08, 0xC3), 1);
    ASSERT_EQ(AsicSetRamConfig(2, r.mode), 1);
    EXPECT_EQ(dev_->Register(0x08), r.reg8) << "mode " << r.mode;
  }
}

TEST_F(ChipTest, DefaultShadingTablesAreFlatWithPadding) {
  OpenDevice();
  // Needed first: the initialisation sets the shading addresses and the gain scale 0x4000 in
  // AsicState. Its own uploads are then cleared from the trace.
  ASSERT_EQ(AsicInitChip(), 1);
  dev_->ClearTrace();
  ASSERT_EQ(AsicLoadDefaultShading(), 1);
  const auto uploads = dev_->BulkUploads();
  ASSERT_EQ(uploads.size(), 6u) << "three colours, each also to its second area";
  EXPECT_EQ(uploads[0].address, AsicState.shadingAddress[0]);

  // Position of data entry e: the first run starts at entry 4, every run of 256 entries
  // ends in 4 padding entries.
  auto position = [](int e) {
    int k = 4;
    // Data entry 247 sits at position 251. The next position would be 252, the start of the
    // padding, so the step is 5 and entry 248 lands at 256. The first run thus holds 248 data
    // entries and each later full run 252.
    for (int i = 0; i < e; ++i) k += ((k + 1) % 256 == 252) ? 5 : 1;
    return k;
  };
  // First of eight neighbouring pixels whose gain is zero, one group for each colour.
  const int zeroFrom[3] = {240, 260, 280};
  for (int colour = 0; colour < 3; ++colour) {
    const auto &t = uploads[2 * colour].data;
    auto entry = [&](int k) { return t[2 * k] | t[2 * k + 1] << 8; };
    // 21000 pixels with two entries each, dark and then gain, make 42000 data entries. With the
    // padding they end at position 42668, or 85336 bytes; nothing follows the last data entry.
    EXPECT_EQ(t.size(), static_cast<size_t>(position(2 * 21000)) * 2);
    // Both ends of the line and the pixels directly beside each of the three zero-gain groups,
    // where an error of one pixel would show.
    for (int p : {0, 1, 239, 248, 259, 268, 279, 288, 20999}) {
      const bool noGain = p >= zeroFrom[colour] && p < zeroFrom[colour] + 8;
      EXPECT_EQ(entry(position(2 * p)), 0) << "dark, pixel " << p;
      EXPECT_EQ(entry(position(2 * p + 1)), noGain ? 0 : 0x4000)
          << "gain, colour " << colour << " pixel " << p;
    }
    for (int p = zeroFrom[colour]; p < zeroFrom[colour] + 8; ++p) EXPECT_EQ(entry(position(2 * p + 1)), 0);
    for (int k = 252; k < 256; ++k) EXPECT_EQ(entry(k), 0) << "padding";
    EXPECT_EQ(uploads[2 * colour + 1].data, t);
  }
  EXPECT_EQ(dev_->Register(0x01) & 0x02, 0);
}

}  // namespace
