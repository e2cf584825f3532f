// The firmware download through command 7 against the simulated scanner's firmware
// store: the checksum, the E5 request and its DB fallback, failures reported with their
// error word through command 18, the 120-film caches deleted whatever the outcome, and
// the device closed after every download.
#include <fstream>

#include "device_fixture.h"
#include "driverfiles.h"

namespace device_test {
namespace {

using Kind = ScsiFault::Kind;
namespace fs = std::filesystem;

constexpr uint8_t kOpFirmware = 0xE5;
constexpr uint8_t kOpFirmwareFallback = 0xDB;
constexpr uint8_t kOpRequestSense = 0x03;
// The trace is compared whole, so the six bytes must match what the driver sends; the two requests
// differ only in their opcode.
constexpr Cdb kE5 = {kOpFirmware, 0, 0, 0xFE, 0, 0};
constexpr Cdb kDB = {kOpFirmwareFallback, 0, 0, 0xFE, 0, 0};

struct FirmwareCase {
  const char *name;
  uint16_t model;
  // Applied to the simulator just before the second download; null runs that download undisturbed.
  std::function<void(sim::OlderLineScanner &)> fault;
  // The expected return of command 7. It also decides the other checks: 1 means the scanner holds
  // the new image, 0 means it kept the old one and command 18 gives a nonzero word.
  int result;
  std::vector<Cdb> requests;  // the scanner's trace without REQUEST SENSE
};

class Firmware : public DeviceTest, public ::testing::WithParamInterface<FirmwareCase> {
 protected:
  // One whole request as the caller hands it over; the image starts at kFirmwareImageOffset and
  // runs to the end.
  std::vector<uint8_t> block = std::vector<uint8_t>(sizeof(FirmwareRequest));
  // Byte i becomes i * 7 + seed modulo 256, so two seeds differ at every position: byte 40 is 25
  // with seed 1 and 26 with seed 2. An old image can therefore never pass for a new one.
  void Fill(uint8_t seed) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + seed);
  }
  // Reads the block as it stands now, so it means the image of the latest Fill, not of the latest
  // successful download.
  std::vector<uint8_t> Image() const {
    return std::vector<uint8_t>(block.begin() + kFirmwareImageOffset, block.end());
  }
  // The block is passed writable because the command stores the checksum in it.
  int Download() { return device->Dispatch(ID_UpdateFirmware, block.data()); }
  // Only the existence of the files is tested, so their content does not matter.
  void WriteCaches() {
    for (const char *name : {kDarkCacheName, kWhiteCacheName})
      std::ofstream(tavro::folders::LocalAppData() / name) << "cache";
  }
  // The error_code overload makes a file system error count as "not there" instead of throwing. A
  // false result means neither cache was found; true needs only one of them.
  bool CacheLeft() const {
    std::error_code ec;
    return fs::exists(tavro::folders::LocalAppData() / kDarkCacheName, ec) ||
           fs::exists(tavro::folders::LocalAppData() / kWhiteCacheName, ec);
  }
};

TEST_P(Firmware, DownloadStoresOrKeepsTheOldImageAndAlwaysCloses) {
  const FirmwareCase &c = GetParam();
  auto s = Open(c.model, tavro::models::Is120Film(c.model) ? 3200 : 3600);
  // A first, good download gives the scanner an image to keep.
  Fill(1);
  ASSERT_EQ(Download(), 1);
  // A copy taken before the second download, to compare with what the scanner holds afterwards.
  const std::vector<uint8_t> old = s->FirmwareImage();
  ASSERT_EQ(old, Image());

  // The first download closed the device, so the old session is dropped and the scanner opened
  // again before the second one.
  m_Aspiemu.reset();
  Descriptor d;
  ASSERT_TRUE(FindAndOpen(&d));
  // Written only now: on a 120-film model the first download would already have deleted them.
  WriteCaches();
  Fill(2);
  // Set after the good download and the reopening, so that the fault can only meet the second
  // download.
  if (c.fault) c.fault(*s);
  // Marks the end of the trace so far; the commands of the first download and of the reopening
  // stay out of the comparison.
  const size_t from = s->Commands().size();
  EXPECT_EQ(Download(), c.result);

  std::vector<Cdb> sent;
  // REQUEST SENSE is left out, so the expected lists hold just the download attempts, whatever
  // sense reading follows a failure.
  for (const Cdb &cdb : Since(*s, from))
    if (cdb[0] != kOpRequestSense) sent.push_back(cdb);
  EXPECT_EQ(sent, c.requests);
  // The block now holds the seed 2 image, so a success must show that one, and a failure must
  // leave the seed 1 image in place.
  EXPECT_EQ(s->FirmwareImage(), c.result ? Image() : old);
  LastErrorCode word = 0;
  ASSERT_EQ(device->Dispatch(ID_GetLastError, &word), 1);
  // The word starts at 0, so a call that stored nothing would be noticed here. After a success its
  // value is not checked.
  if (c.result == 0) EXPECT_NE(word, 0u);
  ASSERT_TRUE(m_Aspiemu);
  EXPECT_FALSE(m_Aspiemu->IsOpen());
  // A new firmware makes the 120-film calibration worthless, whatever the outcome.
  EXPECT_EQ(CacheLeft(), !tavro::models::Is120Film(c.model));
}

// Bound to the E5 opcode, so a following DB request is not affected. Sense key 4 is the SCSI
// hardware error.
void FailE5(sim::OlderLineScanner &s) {
  ScsiFault f;
  f.kind = Kind::CheckCondition;
  f.opcode = kOpFirmware;
  f.senseKey = 0x04;
  f.asc = 0x44;
  s.InjectFault(f);
}

INSTANTIATE_TEST_SUITE_P(Firmware, Firmware,
                         ::testing::Values(FirmwareCase{"GoodImage", '.', nullptr, 1, {kE5}},
                                           FirmwareCase{"GoodImageOn120Film", '<', nullptr, 1, {kE5}},
                                           FirmwareCase{"E5RejectedDbTakes", '<', FailE5, 1, {kE5, kDB}},
                                           FirmwareCase{"E5CorruptedDbTakes",
                                                        '.',
                                                        [](sim::OlderLineScanner &s) {
                                                          // Only the data of E5 is damaged; the DB transfer
                                                          // arrives whole, so the download still ends with 1.
                                                          s.CorruptDataOut(kOpFirmware);
                                                        },
                                                        1,
                                                        {kE5, kDB}},
                                           FirmwareCase{"BothCorrupted",
                                                        'B',
                                                        [](sim::OlderLineScanner &s) {
                                                          s.CorruptDataOut(kOpFirmware);
                                                          s.CorruptDataOut(kOpFirmwareFallback);
                                                        },
                                                        0,
                                                        {kE5, kDB}},
                                           FirmwareCase{"BothRejected",
                                                        '<',
                                                        [](sim::OlderLineScanner &s) {
                                                          // One fault for each opcode: the DB fault is added
                                                          // to the E5 fault and both must take effect.
                                                          FailE5(s);
                                                          ScsiFault f;
                                                          f.kind = Kind::CheckCondition;
                                                          f.opcode = kOpFirmwareFallback;
                                                          f.senseKey = 0x04;
                                                          s.InjectFault(f);
                                                        },
                                                        0,
                                                        {kE5, kDB}},
                                           // The device goes away once the E5 block is complete: neither
                                           // request reaches it.
                                           FirmwareCase{"DeviceDisappears",
                                                        '@',
                                                        [](sim::OlderLineScanner &s) {
                                                          ScsiFault f;
                                                          f.kind = Kind::Disappear;
                                                          f.opcode = kOpFirmware;
                                                          s.InjectFault(f);
                                                        },
                                                        0,
                                                        {kE5}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DeviceTest, FirmwareChecksumOfAnAllOnesImage) {
  auto s = Open('.');
  // The checksum field starts as 0xFF bytes too, so the sum read back below must have been written
  // by the driver.
  std::vector<uint8_t> block(sizeof(FirmwareRequest), 0xFF);
  ASSERT_EQ(device->Dispatch(ID_UpdateFirmware, block.data()), 1);
  uint32_t sum = 0;
  std::memcpy(&sum, block.data() + kFirmwareChecksumOffset, sizeof sum);
  // The sum is 16577040, which needs more than 16 bits; bytes counted from outside the image would
  // raise it.
  EXPECT_EQ(sum, 65008u * 255u);
  // The first 512 bytes stay outside the image; the scanner holds the rest with its sum.
  const std::vector<uint8_t> image = s->FirmwareImage();
  // Asserted first because the std::equal below reads as many bytes from the block as the image
  // holds.
  ASSERT_EQ(image.size(), kFirmwareImageSize);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), block.begin() + kFirmwareImageOffset));
}

}  // namespace
}  // namespace device_test
