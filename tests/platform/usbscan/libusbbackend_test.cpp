// The hardware backend: every control of the layer as the USB request it becomes
// (recorded below libusb), stable device numbers, the accepted ids against the udev rules,
// and a real libusb backend on a machine without scanners.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "libusbbackend.h"
#include "usbids.h"

namespace us = tavro::usbscan;

namespace {

// Bulk in, bulk out, interrupt in, then the length an interrupt request asks for. Bit 0x80 of an
// endpoint address marks the direction towards the host.
constexpr us::UsbEndpoints kEndpoints{0x81, 0x02, 0x83, 8};
// Vendor, product, release and language, in that order.
constexpr us::DeviceDescriptor kDescriptor{0x05E3, 0x0146, 0x0100, 0x0409};

// One USB request as the device would see it.
struct Request {
  // Fields a kind does not use stay zero: a control request has no endpoint, a transfer no request
  // or value. That lets one comparison cover all kinds. A cancel is no USB request, but it is
  // logged alongside them so that its order can be checked.
  std::string kind;  // "control", "bulk", "interrupt", "cancel"
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint8_t endpoint = 0;
  uint32_t length = 0;
  uint32_t timeoutMs = 0;
  bool operator==(const Request &o) const {
    return kind == o.kind && requestType == o.requestType && request == o.request && value == o.value &&
           index == o.index && endpoint == o.endpoint && length == o.length && timeoutMs == o.timeoutMs;
  }
};
// GoogleTest prints the requests with this when a log differs. The byte fields are cast to int
// because a stream would write them as characters.
std::ostream &operator<<(std::ostream &os, const Request &r) {
  return os << r.kind << " type=" << int(r.requestType) << " req=" << int(r.request) << " value=" << r.value
            << " index=" << r.index << " ep=" << int(r.endpoint) << " len=" << r.length
            << " timeout=" << r.timeoutMs;
}

// Records every request and answers with the status and byte count it is told.
class RecordingIo : public us::UsbIo {
 public:
  // The log belongs to the test, since the connection takes ownership of this object. It has to
  // outlive the connection, so the tests declare it first.
  RecordingIo(std::vector<Request> *log, us::UsbStatus status, int64_t answered)
      : m_log(log), m_status(status), m_answered(answered) {}

  us::UsbStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                        uint16_t length, uint32_t timeoutMs, uint32_t *done) override {
    // Recorded before the answer is given, so requests that fail are in the log too.
    m_log->push_back({"control", requestType, request, value, index, 0, length, timeoutMs});
    // Bit 0x80 of the request type means device to host. Only then is the buffer filled; the data
    // of a write is left alone.
    if (requestType & 0x80) std::fill(data, data + length, 0x5A);
    *done = m_answered < 0 ? length : static_cast<uint32_t>(m_answered);
    // Status and byte count are set independently, so a case can combine Ok with a short count, or
    // a lost device with some bytes already moved.
    return m_status;
  }
  us::UsbStatus Transfer(uint8_t endpoint, bool interrupt, uint8_t *data, uint32_t length, uint32_t timeoutMs,
                         uint32_t *done) override {
    m_log->push_back({interrupt ? "interrupt" : "bulk", 0, 0, 0, 0, endpoint, length, timeoutMs});
    // An event value of 0x1234 as four bytes, lowest first.
    if (interrupt && length >= 4) data[0] = 0x34, data[1] = 0x12, data[2] = 0, data[3] = 0;
    *done = m_answered < 0 ? length : static_cast<uint32_t>(m_answered);
    return m_status;
  }
  void Cancel(uint8_t endpoint) override { m_log->push_back({"cancel", 0, 0, 0, 0, endpoint, 0, 0}); }

 private:
  std::vector<Request> *m_log;
  us::UsbStatus m_status;
  int64_t m_answered;  // bytes the device moves; -1: all asked for
};

// One row of the table below: what the device answers, the call to make, and the exact requests it
// must cause. An empty expected list means that the call may not reach USB.
struct MappingCase {
  const char *name;
  us::UsbStatus status;  // what the device answers
  int64_t answered;      // bytes it moves (-1: all)
  std::function<bool(us::Connection &)> call;
  std::vector<Request> expected;
  // What the call lambda returns, which is not always the success of the transfer: the time-out
  // case returns true because Timeout is the result it looks for.
  bool ok;
  uint32_t transferred;  // for the bulk calls
};
// GoogleTest picks this up by its name and shows the case name instead of the raw bytes of the
// structure.
void PrintTo(const MappingCase &c, std::ostream *os) {
  *os << c.name;
}

// Shared by the cases, whose lambdas capture nothing. Its 65536 bytes hold the largest transfer in
// the table, 0xFE00 or 65024 bytes.
uint8_t g_buffer[0x10000];
uint32_t g_transferred;

class MappingTest : public ::testing::TestWithParam<MappingCase> {};

// Runs one row: a fresh connection over a recording device makes the call, then the result, the
// log and, for bulk calls, the byte count are compared. Comparing whole logs also catches extra,
// missing or reordered requests.
TEST_P(MappingTest, EachControlBecomesItsUsbRequest) {
  const MappingCase &c = GetParam();
  std::vector<Request> log;
  us::UsbConnection connection(std::make_unique<RecordingIo>(&log, c.status, c.answered), kEndpoints,
                               kDescriptor);
  // A value that no row expects, so a bulk call that leaves the count unwritten is noticed even
  // where zero is expected.
  g_transferred = 0xFFFF;
  EXPECT_EQ(c.call(connection), c.ok);
  EXPECT_EQ(log, c.expected);
  if (c.transferred != 0xFFFFFFFF) {
    EXPECT_EQ(g_transferred, c.transferred);
  }
}

// The helpers keep the argument order of the block's fields except for the buffer, which goes
// before the index.
bool ReadRegs(us::Connection &c, uint32_t request, uint32_t length, uint32_t index) {
  return c.ReadRegisters(us::IoBlock{request, length, g_buffer, index});
}
bool WriteRegs(us::Connection &c, uint32_t request, uint32_t length, uint32_t index) {
  return c.WriteRegisters(us::IoBlock{request, length, g_buffer, index});
}

constexpr auto Ok = us::UsbStatus::Ok;
// Tells the test to skip the byte count, for calls that do not report one. No real count can equal
// it, as the buffer is far smaller.
constexpr uint32_t kAny = 0xFFFFFFFF;

// Request type 0xC0 is a vendor read from the device and 0x40 a vendor write. Zero or one byte
// goes out as request 0x0C, longer blocks as 0x04, with the register in value and the index in
// index: reading 64 bytes at 0x20 with index 0x10 gives 0xC0, 0x04, 0x20, 0x10, 64. Register
// 0x10000 does not fit the 16-bit value and is refused before USB. A register read that gets 3 of
// 4 bytes fails, while a bulk read that gets 100 of 512 succeeds and reports 100.
INSTANTIATE_TEST_SUITE_P(
    Controls, MappingTest,
    ::testing::Values(
        MappingCase{"readOneRegister", Ok, -1, [](auto &c) { return ReadRegs(c, 0x8E, 1, 0); },
                    {{"control", 0xC0, 0x0C, 0x8E, 0, 0, 1, us::kControlTimeoutMs}}, true, kAny},
        MappingCase{"readRegisterBlock", Ok, -1, [](auto &c) { return ReadRegs(c, 0x20, 64, 0x10); },
                    {{"control", 0xC0, 0x04, 0x20, 0x10, 0, 64, us::kControlTimeoutMs}}, true, kAny},
        MappingCase{"writeOneRegister", Ok, -1, [](auto &c) { return WriteRegs(c, 0x8C, 1, 0x10); },
                    {{"control", 0x40, 0x0C, 0x8C, 0x10, 0, 1, us::kControlTimeoutMs}}, true, kAny},
        MappingCase{"writeRegisterBlock", Ok, -1, [](auto &c) { return WriteRegs(c, 0x83, 2, 0x5A); },
                    {{"control", 0x40, 0x04, 0x83, 0x5A, 0, 2, us::kControlTimeoutMs}}, true, kAny},
        MappingCase{"registerRequestWithoutData", Ok, -1, [](auto &c) { return WriteRegs(c, 0x87, 0, 0); },
                    {{"control", 0x40, 0x0C, 0x87, 0, 0, 0, us::kControlTimeoutMs}}, true, kAny},
        MappingCase{"shortRegisterReadFails", Ok, 3, [](auto &c) { return ReadRegs(c, 0x20, 4, 0); },
                    {{"control", 0xC0, 0x04, 0x20, 0, 0, 4, us::kControlTimeoutMs}}, false, kAny},
        MappingCase{"registerOffsetBeyondSixteenBitsIsRefused", Ok, -1,
                    [](auto &c) { return ReadRegs(c, 0x10000, 1, 0); }, {}, false, kAny},
        MappingCase{"bulkReadFirstBulkIn", Ok, -1,
                    [](auto &c) { return c.BulkRead(g_buffer, 0xFE00, &g_transferred); },
                    {{"bulk", 0, 0, 0, 0, 0x81, 0xFE00, us::kBulkTimeoutMs}}, true, 0xFE00},
        MappingCase{"shortBulkReadSucceedsWithFewerBytes", Ok, 100,
                    [](auto &c) { return c.BulkRead(g_buffer, 512, &g_transferred); },
                    {{"bulk", 0, 0, 0, 0, 0x81, 512, us::kBulkTimeoutMs}}, true, 100},
        MappingCase{"bulkReadTimeOutFails", us::UsbStatus::Timeout, 0,
                    [](auto &c) { return c.BulkRead(g_buffer, 512, &g_transferred); },
                    {{"bulk", 0, 0, 0, 0, 0x81, 512, us::kBulkTimeoutMs}}, false, 0},
        MappingCase{"bulkWriteFirstBulkOut", Ok, -1,
                    [](auto &c) { return c.BulkWrite(g_buffer, 6, &g_transferred); },
                    {{"bulk", 0, 0, 0, 0, 0x02, 6, us::kBulkTimeoutMs}}, true, 6},
        MappingCase{"eventWaitOnInterruptIn", Ok, 4,
                    [](auto &c) {
                      // Eight bytes are asked for and four arrive, which is enough for an event:
                      // 34 12 00 00 reads as 0x1234. The wait of 250 ms passes through unchanged
                      // as the transfer's time-out.
                      uint32_t event = 0;
                      return c.WaitOnDeviceEvent(&event, 250) == us::WaitResult::Event && event == 0x1234;
                    },
                    {{"interrupt", 0, 0, 0, 0, 0x83, 8, 250}}, true, kAny},
        MappingCase{"eventWaitTimesOut", us::UsbStatus::Timeout, 0,
                    [](auto &c) {
                      uint32_t event = 0;
                      return c.WaitOnDeviceEvent(&event, 0) == us::WaitResult::Timeout;
                    },
                    // A zero wait polls: libusb's zero would wait without end.
                    {{"interrupt", 0, 0, 0, 0, 0x83, 8, 1}}, true, kAny},
        MappingCase{"cancelReadPipe", Ok, -1, [](auto &c) { return c.CancelIo(us::Pipe::ReadData); },
                    {{"cancel", 0, 0, 0, 0, 0x81, 0, 0}}, true, kAny},
        MappingCase{"cancelEveryPipe", Ok, -1, [](auto &c) { return c.CancelIo(us::Pipe::All); },
                    {{"cancel", 0, 0, 0, 0, 0x83, 0, 0},
                     {"cancel", 0, 0, 0, 0, 0x81, 0, 0},
                     {"cancel", 0, 0, 0, 0, 0x02, 0, 0}},
                    true, kAny},
        MappingCase{"descriptorAndVersionNeedNoRequest", Ok, -1,
                    [](auto &c) {
                      // Both answers come from what the connection already holds, so the expected
                      // log is empty.
                      us::DeviceDescriptor d;
                      us::DriverVersion v;
                      return c.GetDeviceDescriptor(&d) && d.vendor == 0x05E3 && d.product == 0x0146 &&
                             d.release == 0x0100 && d.language == 0x0409 && c.GetVersion(&v) &&
                             v.major == us::kHardwareDriverVersion.major;
                    },
                    {}, true, kAny}),
    [](const auto &info) { return std::string(info.param.name); });

// A device unplugged in the middle of a transfer: that call and every later one fail, and
// nothing more reaches USB.
TEST(UsbConnectionTest, DeviceGoneMidTransferFailsEveryLaterCall) {
  std::vector<Request> log;
  us::UsbConnection c(std::make_unique<RecordingIo>(&log, us::UsbStatus::Gone, 10), kEndpoints, kDescriptor);
  // Differs from the 10 bytes the device reports, so the check below proves that the count is
  // written even though the call fails.
  uint32_t moved = 99;
  EXPECT_FALSE(c.BulkRead(g_buffer, 4096, &moved));
  EXPECT_EQ(moved, 10u);  // what came before the device went
  ASSERT_EQ(log.size(), 1u);

  // Even calls that need no USB request on a working connection must fail now, so the loss has to
  // be remembered and checked first in each of them.
  us::DeviceDescriptor d;
  us::DriverVersion v;
  uint32_t event;
  EXPECT_FALSE(c.GetDeviceDescriptor(&d));
  EXPECT_FALSE(c.GetVersion(&v));
  EXPECT_FALSE(ReadRegs(c, 0x8E, 1, 0));
  EXPECT_FALSE(WriteRegs(c, 0x8C, 1, 0));
  EXPECT_FALSE(c.BulkWrite(g_buffer, 6, &moved));
  EXPECT_FALSE(c.CancelIo(us::Pipe::All));
  EXPECT_EQ(c.WaitOnDeviceEvent(&event, 100), us::WaitResult::Failed);
  EXPECT_EQ(log.size(), 1u);
}

// A zero interrupt endpoint means there is none. The wait then fails at once instead of timing
// out, and cancelling the event pipe succeeds because there is nothing to stop. Neither may send a
// request to endpoint 0.
TEST(UsbConnectionTest, InterfaceWithoutInterruptEndpointHasNoEvents) {
  std::vector<Request> log;
  us::UsbConnection c(std::make_unique<RecordingIo>(&log, us::UsbStatus::Ok, -1),
                      us::UsbEndpoints{0x81, 0x02, 0, 0}, kDescriptor);
  uint32_t event;
  EXPECT_EQ(c.WaitOnDeviceEvent(&event, 100), us::WaitResult::Failed);
  EXPECT_TRUE(c.CancelIo(us::Pipe::Event));
  EXPECT_TRUE(log.empty());
}

// The ports run from the root outwards: {1, 4} is port 4 of a hub on port 1.
us::UsbLocation At(uint8_t bus, std::vector<uint8_t> ports) {
  return us::UsbLocation{bus, std::move(ports)};
}

// Each result holds the numbers in the order the locations were passed. In the first call bus 1
// port 1.4 sorts first and gets 0, bus 1 port 3 gets 1 and bus 2 gets 2, hence {2, 1, 0}. One
// object serves all the calls because it has to remember the earlier numbers.
TEST(DeviceNumberingTest, NumbersFollowBusAndPortAndStayWhileConnected) {
  us::DeviceNumbering numbering;
  // First sight: ordered by bus, then port path, whatever the enumeration order.
  EXPECT_EQ(numbering.Assign({At(2, {1}), At(1, {3}), At(1, {1, 4})}), (std::vector<int>{2, 1, 0}));
  // The first device goes: the others keep their numbers.
  EXPECT_EQ(numbering.Assign({At(2, {1}), At(1, {3})}), (std::vector<int>{2, 1}));
  // A new device takes the lowest free number.
  EXPECT_EQ(numbering.Assign({At(2, {1}), At(3, {1}), At(1, {3})}), (std::vector<int>{2, 0, 1}));
  // Everything unplugged and one plugged again starts at 0.
  EXPECT_EQ(numbering.Assign({}), std::vector<int>{});
  EXPECT_EQ(numbering.Assign({At(3, {1})}), std::vector<int>{0});
}

TEST(DeviceNumberingTest, DevicesBeyondTheLastNumberGetNone) {
  us::DeviceNumbering numbering;
  std::vector<us::UsbLocation> many;
  // Splitting the counter gives distinct paths that already ascend, for instance 205 becomes {2,
  // 5}. Position and number therefore agree up to the limit, and the two extra devices are the
  // ones left over.
  for (int i = 0; i < us::kMaxDevices + 2; ++i) many.push_back(At(1, {uint8_t(i / 100), uint8_t(i % 100)}));
  std::vector<int> numbers = numbering.Assign(many);
  EXPECT_EQ(numbers[us::kMaxDevices - 1], us::kMaxDevices - 1);
  EXPECT_EQ(numbers[us::kMaxDevices], -1);
  EXPECT_EQ(numbers[us::kMaxDevices + 1], -1);
}

// The udev rules grant exactly the ids the backend opens.
TEST(AcceptedIdsTest, UdevRulesListExactlyTheAcceptedIds) {
  std::ifstream in(std::string(TAVRO_SOURCE_DIR) + "/assets/" + us::kUdevRulesFile);
  ASSERT_TRUE(in) << us::kUdevRulesFile;
  // Sets, so that the order of the lines and repeated entries do not matter, only which ids occur.
  std::set<std::pair<int, int>> rules;
  std::regex rule(
      R"re(ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess")re");
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and comments are skipped; whatever else the file holds must match the pattern. A
    // rule written differently, with capital hex digits for example, fails the test instead of
    // silently dropping out of the comparison.
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, rule)) << line;
    // The ids are hexadecimal text without a prefix, so the base is given: 05e3 becomes 0x05E3.
    rules.insert({std::stoi(m[1], nullptr, 16), std::stoi(m[2], nullptr, 16)});
  }
  std::set<std::pair<int, int>> accepted;
  for (const auto &id : us::kAcceptedUsbIds) accepted.insert({id.vendor, id.product});
  // Equality works both ways: it catches an accepted id without a rule, which users could not
  // open, and a rule for an id the backend ignores.
  EXPECT_EQ(rules, accepted);
  EXPECT_FALSE(us::IsAcceptedUsbId(0x05E3, 0x0608));  // the same maker's hub is never opened
}

TEST(AcceptedIdsTest, PermissionLineNamesTheDeviceAndTheRulesFile) {
  // The ids are expected as four lowercase hex digits with leading zeros, and the port path {2, 3}
  // joined with a dot.
  std::string line = us::PermissionLogLine(0x05E3, 0x0146, At(1, {2, 3}));
  EXPECT_NE(line.find("05e3:0146"), std::string::npos);
  EXPECT_NE(line.find("bus 1 port 2.3"), std::string::npos);
  EXPECT_NE(line.find(us::kUdevRulesFile), std::string::npos);
}

// On a machine without scanners (or without a USB bus the process may read, as in a
// container) the real backend starts or declines cleanly and shows no device.
TEST(LibusbBackendTest, EnumeratesWithoutErrorAndOpensOnlyAcceptedDevices) {
  std::shared_ptr<us::Backend> backend = us::CreateLibusbBackend();
  // A null backend is a permitted outcome here, so the test is skipped and not failed.
  if (!backend) GTEST_SKIP() << "libusb cannot start here; the layer shows no device";
  // Tries each possible number. A null connection is the normal answer for a number without a
  // usable device, so a machine without scanners passes with no check made in the loop.
  for (int n = 0; n < us::kMaxDevices; ++n) {
    std::unique_ptr<us::Connection> c = backend->Open(n);
    if (!c) continue;
    // A scanner is attached after all: it must be one the drivers accept.
    us::DeviceDescriptor d;
    ASSERT_TRUE(c->GetDeviceDescriptor(&d));
    EXPECT_TRUE(us::IsAcceptedUsbId(d.vendor, d.product)) << n;
  }
}

}  // namespace
