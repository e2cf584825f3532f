// The still-image USB layer: device names, backend selection from the profile, handles
// on simulated devices, disappearing devices and a family registered from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "backend.h"
#include "clock.h"
#include "olderline.h"
#include "simbackend.h"
#include "simhx.h"
#include "usbscan.h"

namespace us = tavro::usbscan;
namespace sim = tavro::usbscan::sim;

namespace {

// Expected result of parsing one path: number is the device number, or -1 where the path must be
// refused.
struct PathCase {
  const char *name;
  const char *path;
  int number;
};
// GoogleTest finds this overload through the argument's namespace and uses it for failure
// messages, which would otherwise show the struct as raw bytes.
void PrintTo(const PathCase &c, std::ostream *os) {
  *os << c.name;
}

class DevicePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePathTest, NumberFromPath) {
  EXPECT_EQ(us::DeviceNumberFromPath(GetParam().path), GetParam().number);
}

// 127 and 128 stand on either side of the upper limit. The prefix is matched without regard to
// case, but the digits are strict: 07 is refused although 7 is in range, so a device number has
// one spelling, the one DevicePath writes. The last argument turns the case name into the test
// name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Names, DevicePathTest,
                         ::testing::Values(PathCase{"first", "\\\\.\\Usbscan0", 0},
                                           PathCase{"last", "\\\\.\\Usbscan127", 127},
                                           PathCase{"lowerCase", "\\\\.\\usbscan12", 12},
                                           PathCase{"outOfRange", "\\\\.\\Usbscan128", -1},
                                           PathCase{"noNumber", "\\\\.\\Usbscan", -1},
                                           PathCase{"leadingZero", "\\\\.\\Usbscan07", -1},
                                           PathCase{"trailingText", "\\\\.\\Usbscan1x", -1},
                                           PathCase{"otherDevice", "\\\\.\\Scanner1", -1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DevicePathTest, PathOfNumberRoundTrips) {
  EXPECT_EQ(us::DevicePath(127), "\\\\.\\Usbscan127");
  // The numbers cover one, two and three digits and both sides of the step from 9 to 10, where a
  // mistake in counting digits would show.
  for (int n : {0, 9, 10, 99, 127}) EXPECT_EQ(us::DeviceNumberFromPath(us::DevicePath(n)), n);
}

// Selection of the simulated backend from TAVRO_SIMULATED_SCANNER.
struct ProfileCase {
  // Also becomes part of the temporary file name in cases that carry fileText, so it has to be
  // usable in a path.
  const char *name;
  const char *fileText;             // null: the value is a profile name
  const char *value;                // profile name when fileText is null
  // Kept in ascending order, because the test collects the numbers while counting up from 0. Empty
  // means that the profile must be refused, and then the descriptor is not compared.
  std::vector<int> numbers;         // device numbers that open
  us::DeviceDescriptor descriptor;  // of the first
};
void PrintTo(const ProfileCase &c, std::ostream *os) {
  *os << c.name;
}

class ProfileSelectionTest : public ::testing::TestWithParam<ProfileCase> {
 protected:
  // The variable goes first and the backend second: clearing the backend hands the choice back to
  // the environment, which must no longer name this test's profile when a later test opens a
  // device.
  void TearDown() override {
    unsetenv("TAVRO_SIMULATED_SCANNER");
    us::SetBackend(nullptr);
  }
};

TEST_P(ProfileSelectionTest, DevicesOfTheProfileOpen) {
  const ProfileCase &c = GetParam();
  std::string value = c.value ? c.value : "";
  if (c.fileText) {
    // The case name keeps the files of different cases apart in the shared temporary directory.
    auto file = std::filesystem::temp_directory_path() / ("usbscan_profile_" + std::string(c.name) + ".txt");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the backend reads the file.
    std::ofstream(file) << c.fileText;
    value = file.string();
  }
  // One variable takes both forms, a profile name or the path of a profile file. The last argument
  // makes setenv replace a value that is already there.
  setenv("TAVRO_SIMULATED_SCANNER", value.c_str(), 1);
  // A null backend drops the one installed before, so that the opens below go to the scanner
  // chosen by the variable just set.
  us::SetBackend(nullptr);
  std::vector<int> opened;
  // Tries the whole range of numbers and not just the expected ones, so a device that turns up at
  // a wrong number fails the comparison too. The handle from the condition is gone again before
  // the next number is tried.
  for (int n = 0; n < us::kMaxDevices; ++n) {
    if (us::Device::Open(us::DevicePath(n))) opened.push_back(n);
  }
  EXPECT_EQ(opened, c.numbers);
  // Refused profiles open nothing, and opened.front() on an empty vector would be undefined.
  if (!opened.empty()) {
    auto dev = us::Device::Open(opened.front());
    us::DeviceDescriptor d;
    ASSERT_TRUE(dev->GetDeviceDescriptor(&d));
    EXPECT_EQ(d.vendor, c.descriptor.vendor);
    EXPECT_EQ(d.product, c.descriptor.product);
    EXPECT_EQ(d.release, c.descriptor.release);
    EXPECT_EQ(d.language, c.descriptor.language);
  }
}

// fileWithOverrides shows how settings combine: devices = 2 and first_device = 5 give the numbers
// 5 and 6, product and release come from the file, and vendor and language stay as in the byName
// case. In fileWithFamilyOnly the explicit vendor = 0 counts as a value and is not taken for a
// missing one. With 129 devices the profile yields no device at all, not the first 128.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileSelectionTest,
    ::testing::Values(ProfileCase{"byName", nullptr, "zk58-65", {0}, {0x05E3, 0x0146, 0x0100, 0x0409}},
                      ProfileCase{
                          "defaultOfMakeRun", nullptr, "default", {0}, {0x05E3, 0x0146, 0x0100, 0x0409}},
                      ProfileCase{"unknownName", nullptr, "no-such-scanner", {}, {}},
                      ProfileCase{"fileWithOverrides",
                                  "# two bridges of another product\nprofile = zk58-65\n"
                                  "devices = 2\nfirst_device = 5\nproduct = 0x0144\nrelease = 0x0702\n",
                                  nullptr,
                                  {5, 6},
                                  {0x05E3, 0x0144, 0x0702, 0x0409}},
                      ProfileCase{"fileWithFamilyOnly",
                                  "family = older-line\nvendor = 0\n",
                                  nullptr,
                                  {0},
                                  {0, 0x0146, 0x0100, 0x0409}},
                      ProfileCase{"fileWithUnknownFamily", "family = nothing\n", nullptr, {}, {}},
                      ProfileCase{"tooManyDevices", "profile = zk58-65\ndevices = 129\n", nullptr, {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Fault lines of profile files: a wrong line is an error naming the file and the line.
std::filesystem::path ProfileFile(const std::string &name, const std::string &text) {
  // Tests pass different names so that they do not overwrite each other's files. The caller
  // removes the file when it is done.
  auto file = std::filesystem::temp_directory_path() / ("usbscan_faults_" + name + ".txt");
  std::ofstream(file) << text;
  return file;
}

struct BadFaultCase {
  const char *name;
  const char *text;
  int line;
  const char *why;  // part of the error
};
void PrintTo(const BadFaultCase &c, std::ostream *os) {
  *os << c.name;
}

class BadFaultLineTest : public ::testing::TestWithParam<BadFaultCase> {};

// Checks a bad line in two ways: LoadProfile must fail with a message that holds the place, in the
// form file:line: followed by a space, and the reason; and CreateBackend must return null for the
// same file, so that a mistyped fault never ends in a scanner that runs without it.
TEST_P(BadFaultLineTest, IsAnErrorNamingTheLine) {
  const BadFaultCase &c = GetParam();
  const auto file = ProfileFile(c.name, c.text);
  sim::SimProfile profile;
  std::string error;
  EXPECT_FALSE(sim::LoadProfile(file.string(), &profile, &error));
  EXPECT_NE(error.find(file.string() + ":" + std::to_string(c.line) + ": "), std::string::npos) << error;
  EXPECT_NE(error.find(c.why), std::string::npos) << error;
  EXPECT_EQ(sim::CreateBackend(file.string()), nullptr);
  std::filesystem::remove(file);
}

// The cases fall into groups: the shape of the line, bad numbers, keys a kind does not take, and
// keys that need a partner, such as index without on or from_index without from. Which kinds exist
// depends on the family: busy is known under zk58-65 but unknown under hx-93. Status 256 is the
// first value that no longer fits in a byte.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadFaultLineTest,
    ::testing::Values(
        BadFaultCase{"notKeyValue", "profile = zk58-65\nbusy on 0x12\n", 2, "not a key = value line"},
        BadFaultCase{"unknownKind", "profile = zk58-65\n# BUSY\nfault = bsy on=0x12\n", 3,
                     "unknown fault kind: bsy"},
        BadFaultCase{"noKind", "profile = zk58-65\nfault =\n", 2, "names no kind"},
        BadFaultCase{"onNotANumber", "profile = zk58-65\nfault = busy on=inquiry\n", 2,
                     "fault key on needs a number"},
        BadFaultCase{"everyZero", "profile = zk58-65\nfault = busy every=0\n", 2,
                     "every needs a number of 1 or more"},
        BadFaultCase{"timesWord", "profile = zk58-65\nfault = busy times=often\n", 2, "times needs a number"},
        BadFaultCase{"unknownKey", "profile = zk58-65\nfault = busy opcode=0x12\n", 2,
                     "unknown key of fault busy: opcode"},
        BadFaultCase{"senseMissing", "profile = zk58-65\nfault = check-condition on=0x12\n", 2,
                     "needs sense="},
        BadFaultCase{"senseMalformed", "profile = zk58-65\nfault = check-condition sense=05/24\n", 2,
                     "KK/AA/QQ"},
        BadFaultCase{"statusTooLarge", "profile = zk58-65\nfault = error-status status=256\n", 2,
                     "status needs a number"},
        BadFaultCase{"darkLampCounted", "profile = zk58-65\nfault = dark-lamp after=3\n", 2,
                     "dark-lamp takes no"},
        BadFaultCase{"bulkReadWithOn", "profile = zk58-65\nfault = bulk-read-fails on=0x82\n", 2,
                     "takes no on="},
        BadFaultCase{"shortBulkWithoutBytes", "profile = zk58-65\nfault = short-bulk-read\n", 2,
                     "needs bytes="},
        BadFaultCase{"indexWithoutOn", "profile = zk58-65\nfault = request-fails index=2\n", 2,
                     "index needs on="},
        BadFaultCase{"indexOfBulkRead", "profile = zk58-65\nfault = bulk-read-fails index=2\n", 2,
                     "unknown key of fault bulk-read-fails: index"},
        BadFaultCase{"fromIndexWithoutFrom", "profile = zk58-65\nfault = bulk-read-fails from_index=1\n", 2,
                     "from_index needs from="},
        BadFaultCase{"fromNotANumber", "profile = zk58-65\nfault = request-fails from=status\n", 2,
                     "fault key from needs a number"},
        BadFaultCase{"fromOfOlderLineKind", "profile = zk58-65\nfault = busy from=0x86\n", 2,
                     "unknown key of fault busy: from"},
        BadFaultCase{"fromOfHxKind", "profile = hx-93\nfault = dark-lamp from=0x8E\n", 2,
                     "unknown key of fault dark-lamp: from"},
        BadFaultCase{"hxUnknownSensor", "profile = hx-93\n\nfault = sensor-stuck sensor=lid value=1\n", 3,
                     "sensor-stuck needs sensor="},
        BadFaultCase{"hxCounted", "profile = hx-93\nfault = missing-home after=2\n", 2, "takes no on, after"},
        BadFaultCase{"hxStuckMotorCounted", "profile = hx-93\nfault = stuck-motor times=2\n", 2,
                     "takes no on, every"},
        BadFaultCase{"olderLineKindOnHx", "profile = hx-93\nfault = busy\n", 2, "unknown fault kind: busy"},
        BadFaultCase{"hxPassOffsetOneNumber", "profile = hx-93\n# the repeated pass\npass_offset = 2\n", 3,
                     "pass_offset needs two whole numbers"},
        BadFaultCase{"hxPassOffsetFraction", "profile = hx-93\npass_offset = 1.5, 2\n", 2,
                     "pass_offset needs two whole numbers"},
        BadFaultCase{"hxPassOffsetWord", "profile = hx-93\npass_offset = 2, up\n", 2,
                     "pass_offset needs two whole numbers"},
        BadFaultCase{"hxPassOffsetTrailing", "profile = hx-93\npass_offset = 2, -1, 0\n", 2,
                     "pass_offset needs two whole numbers"},
        BadFaultCase{"hxInsertStripTwo", "profile = hx-93\ninsert_strip = 2\n", 2,
                     "insert_strip needs 0 or 1"},
        BadFaultCase{"hxInsertStripWord", "profile = hx-93\n\ninsert_strip = yes\n", 3,
                     "insert_strip needs 0 or 1"},
        BadFaultCase{"hxInsertSlideTwo", "profile = hx-93\ninsert_slide = 2\n", 2,
                     "insert_slide needs 0 or 1"}),
    [](const auto &info) { return std::string(info.param.name); });

// The HX offset of a repeated pass: two whole numbers of either sign, spaces allowed.
TEST(ProfileSettingTest, HxPassOffsetReadsTwoWholeNumbers) {
  struct Case {
    const char *value;
    bool ok;
    int32_t dx, dy;
  };
  // The refused values cover a missing second number, a word, text after the second number, and
  // 5000, which is well formed but too large.
  for (const Case &c : {Case{"2, -1", true, 2, -1}, Case{" -3 ,2", true, -3, 2}, Case{"0,0", true, 0, 0},
                        Case{"2", false, 0, 0}, Case{"2,", false, 0, 0}, Case{"x, 1", false, 0, 0},
                        Case{"1, 2 3", false, 0, 0}, Case{"5000, 0", false, 0, 0}}) {
    // Both start at 0, and refused cases expect 0, 0, so a parse that fails halfway must not leave
    // its first number behind: "2," has a valid 2 but dx has to stay 0.
    int32_t dx = 0, dy = 0;
    EXPECT_EQ(tavro::simhx::ParsePassOffset(c.value, &dx, &dy), c.ok) << c.value;
    EXPECT_EQ(std::make_pair(dx, dy), std::make_pair(c.dx, c.dy)) << c.value;
  }
  // The same setting once more by way of a file, to cover the path from the text through
  // profile.values to the controller's own settings.
  const auto file = ProfileFile("passoffset", "profile = hx-93\npass_offset = 2, -1\n");
  sim::SimProfile profile;
  ASSERT_TRUE(sim::LoadProfile(file.string(), &profile));
  tavro::simhx::HxProfile hx;
  // LoadProfile hands the family's settings on as key and value pairs; they take effect only when
  // they are applied one by one to an HxProfile.
  for (const auto &[key, value] : profile.values) tavro::simhx::ApplySetting(hx, key, value);
  EXPECT_EQ(std::make_pair(hx.passOffsetX, hx.passOffsetY), std::make_pair(2, -1));
  std::filesystem::remove(file);
}

// The generic kinds strike the calls at the USB layer, counted by on, after, every and times.
TEST(ProfileFaultTest, GenericFaultsCountTheirCalls) {
  const auto file = ProfileFile("generic",
                                "profile = zk58-65\n"
                                "fault = request-fails on=0x86 after=1 every=2 times=2\n"
                                "fault = bulk-read-fails times=forever\n");
  auto backend = sim::CreateBackend(file.string());
  ASSERT_NE(backend, nullptr);
  // Installs the backend directly, so this test does not depend on the environment variable.
  us::SetBackend(backend);
  auto dev = us::Device::Open(0);
  ASSERT_NE(dev, nullptr);
  std::vector<bool> reads;
  // With after=1 call 1 passes, and counting starts at call 2. Every second call from there is 3,
  // 5 and 7, and times=2 ends the fault after 3 and 5, so call 7 succeeds again.
  for (int i = 0; i < 7; ++i) {
    uint8_t status = 0;
    // The IoBlock fields are, in order, the request code, the length, the buffer and the index.
    reads.push_back(dev->ReadRegisters(us::IoBlock{0x86, 1, &status, 0}));
  }
  // Let through once, then every second call, twice.
  EXPECT_EQ(reads, (std::vector<bool>{true, true, false, true, false, true, true}));
  uint8_t other = 0;
  EXPECT_TRUE(dev->ReadRegisters(us::IoBlock{0x8A, 1, &other, 0}));  // another request
  uint8_t buffer[8] = {};
  // Starts at a value no read of 8 bytes could report, so the 0 expected below proves that the
  // failed call wrote the count.
  uint32_t got = 99;
  EXPECT_FALSE(dev->BulkRead(buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  us::SetBackend(nullptr);
  std::filesystem::remove(file);
}

// index narrows a fault to one request of a code; from keeps it asleep until a request
// of a code (and index) has been answered, and its calls count from there.
TEST(ProfileFaultTest, IndexAndFromPlaceAFaultOnOneRequest) {
  const auto file = ProfileFile("indexfrom",
                                "profile = zk58-65\n"
                                "fault = request-fails on=0x86 index=2\n"
                                "fault = bulk-read-fails from=0x8A from_index=1 after=1\n");
  auto backend = sim::CreateBackend(file.string());
  ASSERT_NE(backend, nullptr);
  us::SetBackend(backend);
  auto dev = us::Device::Open(0);
  ASSERT_NE(dev, nullptr);
  uint8_t v = 0;
  uint8_t buffer[8] = {};
  uint32_t got = 0;
  auto read = [&](uint32_t request, uint32_t index) {
    return dev->ReadRegisters(us::IoBlock{request, 1, &v, index});
  };
  auto bulk = [&] { return dev->BulkRead(buffer, sizeof buffer, &got); };
  // A braced list is evaluated from left to right, so the calls reach the device in the order
  // written. The read of index 0 is not counted, the first read of index 2 fails, and the second
  // passes because a fault without times strikes once.
  std::vector<bool> calls = {read(0x86, 0), read(0x86, 2), read(0x86, 2)};
  EXPECT_EQ(calls, (std::vector<bool>{true, false, true})) << "only the first request of index 2 fails";
  // Asleep: a request of the code with another index does not wake the bulk-read fault.
  calls = {bulk(), read(0x8A, 0), bulk(), read(0x8A, 1), bulk(), bulk(), bulk()};
  EXPECT_EQ(calls, (std::vector<bool>{true, true, true, true, true, false, true}));
  us::SetBackend(nullptr);
  std::filesystem::remove(file);
}

TEST(ProfileFaultTest, UnplugStrikesAfterItsCallsForEveryDevice) {
  const auto file = ProfileFile("unplug", "profile = zk58-65\ndevices = 2\nfault = unplug on=0x87 after=2\n");
  auto backend = sim::CreateBackend(file.string());
  ASSERT_NE(backend, nullptr);
  us::SetBackend(backend);
  // Both devices go through the same steps because the fault is counted for each device by itself:
  // device 1 still gets its two good writes after device 0 is gone.
  for (int n : {0, 1}) {
    auto dev = us::Device::Open(n);
    ASSERT_NE(dev, nullptr);
    uint8_t v = 4;
    EXPECT_TRUE(dev->WriteRegisters(us::IoBlock{0x87, 1, &v, 0}));
    EXPECT_TRUE(dev->WriteRegisters(us::IoBlock{0x87, 1, &v, 0}));
    EXPECT_FALSE(dev->WriteRegisters(us::IoBlock{0x87, 1, &v, 0}));
    // Once the fault has struck, other calls fail as well, even though the fault line names only
    // request 0x87.
    us::DeviceDescriptor d;
    EXPECT_FALSE(dev->GetDeviceDescriptor(&d));
    EXPECT_EQ(us::Device::Open(n), nullptr) << "device " << n;
  }
  us::SetBackend(nullptr);
  std::filesystem::remove(file);
}

TEST(ProfileFaultTest, HxFaultsSetTheControllerFromTheStart) {
  const auto file = ProfileFile("hx",
                                "profile = hx-93\nfault = sensor-stuck sensor=home value=0\n"
                                "fault = sensor-stuck sensor=af-top value=1\nfault = stuck-motor\n");
  auto backend = sim::CreateBackend(file.string());
  ASSERT_NE(backend, nullptr);
  // The test talks to the controller itself, without a handle or an installed backend. The cast
  // gives null if the profile built a device of another family.
  auto hx = std::dynamic_pointer_cast<tavro::simhx::SimHxController>(backend->DeviceAt(0));
  ASSERT_NE(hx, nullptr);
  // The position is set first, so that the reading below shows the stuck value winning over what
  // the carriage position would give.
  hx->SetPosition(tavro::simhx::Motor::Carriage, 0);
  EXPECT_FALSE(hx->SensorValue(tavro::simhx::Sensor::Home));  // at home, yet never set
  hx->SetPosition(tavro::simhx::Motor::Focus, -500);
  EXPECT_TRUE(hx->SensorValue(tavro::simhx::Sensor::AfTop));
  std::filesystem::remove(file);
}

TEST(SimulatedBackendTest, WithoutProfileNoDeviceIsSeen) {
  unsetenv("TAVRO_SIMULATED_SCANNER");
  us::SetBackend(nullptr);
  // Clearing the backend does not leave the layer unusable: opens still return null in the normal
  // way for the whole range of numbers.
  for (int n = 0; n < us::kMaxDevices; ++n) EXPECT_EQ(us::Device::Open(n), nullptr);
  EXPECT_EQ(sim::CurrentSimulatedBackend(), nullptr);
}

// The simulated scanner the program finds through TAVRO_SIMULATED_SCANNER keeps its last
// calls only: the program's status poll asks the scanner without a pause at time scale 0,
// about a million calls a second, and a trace of every call grew the program by more than
// 100 MB a second until it ran out of memory.
TEST(SimulatedTraceTest, TheProgramsScannerKeepsItsLastCallsOnly) {
  setenv("TAVRO_SIMULATED_SCANNER", "zk58-65", 1);
  us::SetBackend(nullptr);
  auto dev = us::Device::Open(0);
  ASSERT_NE(dev, nullptr);
  auto backend = sim::CurrentSimulatedBackend();
  ASSERT_NE(backend, nullptr);
  // The same device that the handle above talks to, reached past the USB layer so that its trace
  // can be read.
  std::shared_ptr<sim::SimDevice> device = backend->DeviceAt(0);
  ASSERT_NE(device, nullptr);
  // Drops the entry of the open, so that the descriptor calls below are the only ones to count.
  device->ClearTrace();
  // 1000 calls more than the trace may hold, so the limit is certainly passed and the size must
  // stop exactly at it.
  const size_t calls = sim::kProgramTraceEntries + 1000;
  us::DeviceDescriptor d;
  for (size_t i = 0; i < calls; ++i) ASSERT_TRUE(dev->GetDeviceDescriptor(&d));
  const std::vector<sim::TraceEntry> trace = device->Trace();
  EXPECT_EQ(trace.size(), sim::kProgramTraceEntries);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back().op, sim::TraceEntry::Op::Descriptor);
  dev.reset();
  unsetenv("TAVRO_SIMULATED_SCANNER");
  us::SetBackend(nullptr);
}

// Puts an older-line scanner at number 3 of an otherwise empty backend. The fixture keeps its own
// pointer to the scanner, so tests can inspect it or unplug it while handles are open.
class SimulatedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<sim::SimulatedBackend>();
    scanner = std::make_shared<sim::OlderLineScanner>();
    backend->Plug(3, scanner);
    us::SetBackend(backend);
  }
  void TearDown() override { us::SetBackend(nullptr); }
  std::shared_ptr<sim::SimulatedBackend> backend;
  std::shared_ptr<sim::OlderLineScanner> scanner;
};

TEST_F(SimulatedDeviceTest, HandlesShareTheDeviceAndEveryCallIsTraced) {
  // The wide-character path and the plain number must lead to the same device.
  auto a = us::Device::Open(u"\\\\.\\Usbscan3");
  auto b = us::Device::Open(3);
  ASSERT_TRUE(a && b);
  uint8_t control = 0x05;
  us::IoBlock write{0x87, 1, &control, 0};
  EXPECT_TRUE(a->WriteRegisters(write));
  EXPECT_EQ(scanner->PortControl(), 0x05);
  uint8_t status = 0;
  us::IoBlock read{0x86, 1, &status, 0};
  EXPECT_TRUE(b->ReadRegisters(read));
  EXPECT_EQ(status, 0x08);
  us::DriverVersion v;
  EXPECT_TRUE(a->GetVersion(&v));
  // Closes one of the two handles. The other stays open until the test ends, so the trace read
  // next holds two opens but a single close.
  a.reset();

  auto trace = scanner->Trace();
  using Op = sim::TraceEntry::Op;
  // Stops the test on a wrong size, since the lines below index the entries directly.
  ASSERT_EQ(trace.size(), 6u);
  EXPECT_EQ(trace[0].op, Op::Open);
  EXPECT_EQ(trace[1].op, Op::Open);
  EXPECT_EQ(trace[2].op, Op::RegisterWrite);
  EXPECT_EQ(trace[2].request, 0x87u);
  EXPECT_EQ(trace[2].data, std::vector<uint8_t>{0x05});
  EXPECT_EQ(trace[3].op, Op::RegisterRead);
  EXPECT_EQ(trace[3].data, std::vector<uint8_t>{0x08});
  EXPECT_EQ(trace[4].op, Op::Version);
  EXPECT_EQ(trace[5].op, Op::Close);
}

TEST_F(SimulatedDeviceTest, UnknownRequestAndMissingBufferFail) {
  auto dev = us::Device::Open(3);
  uint8_t byte = 0;
  EXPECT_FALSE(dev->ReadRegisters(us::IoBlock{0x99, 1, &byte, 0}));
  // The request is known and the length is valid here, so the missing buffer alone must make the
  // call fail.
  EXPECT_FALSE(dev->WriteRegisters(us::IoBlock{0x87, 1, nullptr, 0}));
  uint8_t four[4] = {};
  EXPECT_FALSE(dev->WriteRegisters(us::IoBlock{0x82, 4, four, 0}));  // set-up needs 8 bytes
}

TEST_F(SimulatedDeviceTest, DisappearingDeviceFailsEveryCallAndNoLongerOpens) {
  auto dev = us::Device::Open(3);
  // The two writes that follow use up the two cycles and still succeed; the third write finds the
  // device gone.
  scanner->UnplugAfterCycles(2);
  uint8_t v = 0x04;
  EXPECT_TRUE(dev->WriteRegisters(us::IoBlock{0x87, 1, &v, 0}));
  EXPECT_TRUE(dev->WriteRegisters(us::IoBlock{0x87, 1, &v, 0}));
  EXPECT_FALSE(dev->WriteRegisters(us::IoBlock{0x87, 1, &v, 0}));
  us::DeviceDescriptor d;
  EXPECT_FALSE(dev->GetDeviceDescriptor(&d));
  uint8_t buf[4];
  uint32_t got = 99;
  EXPECT_FALSE(dev->BulkRead(buf, sizeof buf, &got));
  EXPECT_EQ(got, 0u);
  uint32_t ev = 0;
  // A vanished device reports Failed at once as an outcome of its own, so a caller can tell it
  // from a Timeout, after which waiting again would make sense.
  EXPECT_EQ(dev->WaitOnDeviceEvent(&ev, 1000), us::WaitResult::Failed);
  EXPECT_EQ(us::Device::Open(3), nullptr);
  // Plugging the device back in makes its number open again, with a new handle.
  scanner->Replug();
  EXPECT_NE(us::Device::Open(3), nullptr);
}

TEST_F(SimulatedDeviceTest, EventWaitTimesOutOnTheClockWithoutRealTime) {
  // At scale 0 a wait moves the simulated clock forward instead of sleeping, which the two checks
  // on elapsed time below rely on.
  tavro::clock::SetTimeScale(0);
  auto dev = us::Device::Open(3);
  auto real = std::chrono::steady_clock::now();
  uint32_t start = tavro::clock::TickCount();
  uint32_t ev = 0;
  // A wait long enough that an unscaled one stands out even on a heavily loaded machine.
  EXPECT_EQ(dev->WaitOnDeviceEvent(&ev, 60000), us::WaitResult::Timeout);
  // The unsigned difference stays right even if the tick count wraps during the wait.
  EXPECT_GE(tavro::clock::TickCount() - start, 60000u);
  EXPECT_LT(std::chrono::steady_clock::now() - real, std::chrono::seconds(30));
  EXPECT_TRUE(dev->CancelIo(us::Pipe::ReadData));
}

// A device whose bulk reads move the bytes asked for, each its offset in the stream.
class CountingDevice : public sim::SimDevice {
 public:
  us::DeviceDescriptor Descriptor() override { return {0x05E3, 0x0146, 0x0100, 0}; }
  bool ReadRegisters(uint32_t, uint32_t, uint8_t *, uint32_t) override { return true; }
  bool WriteRegisters(uint32_t, uint32_t, const uint8_t *, uint32_t) override { return true; }
  bool BulkRead(uint8_t *buffer, uint32_t length, uint32_t *transferred) override {
    // The pattern makes a shifted or cut buffer visible: byte 0 is 3, byte 1 is 10, and byte 37 is
    // 262, stored as 6. It starts anew with each read and repeats after 256 bytes.
    for (uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 3);
    *transferred = length;
    return true;
  }
  bool BulkWrite(const uint8_t *, uint32_t length, uint32_t *transferred) override {
    *transferred = length;
    return true;
  }
};

// A bulk read hands the caller every byte; its trace entry keeps the first ones of them
// only (image data would make the trace grow by every byte of a scan), and a bulk
// write's entry all it carried.
TEST(SimulatedTraceTest, BulkReadEntryKeepsItsFirstBytes) {
  auto backend = std::make_shared<sim::SimulatedBackend>();
  auto device = std::make_shared<CountingDevice>();
  backend->Plug(0, device);
  us::SetBackend(backend);
  auto dev = us::Device::Open(0);
  ASSERT_NE(dev, nullptr);
  const uint32_t cap = sim::kTracedBulkReadBytes;
  // The lengths lie just below, at and just above the limit, with a single byte and one mebibyte
  // as the extremes.
  for (const uint32_t length : {1u, cap - 1, cap, cap + 1, 1u << 20}) {
    SCOPED_TRACE(length);
    device->ClearTrace();
    std::vector<uint8_t> buffer(length, 0);
    uint32_t got = 0;
    ASSERT_TRUE(dev->BulkRead(buffer.data(), length, &got));
    ASSERT_EQ(got, length);
    for (uint32_t i = 0; i < length; ++i) ASSERT_EQ(buffer[i], static_cast<uint8_t>(i * 7 + 3)) << i;
    const auto trace = device->Trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].op, sim::TraceEntry::Op::BulkRead);
    // The entry records the full length and transferred count even where its data is cut, so a
    // reader of the trace must not take data.size() for the size of the read.
    EXPECT_EQ(trace[0].length, length);
    EXPECT_EQ(trace[0].transferred, length);
    const std::vector<uint8_t> first(buffer.begin(), buffer.begin() + std::min(length, cap));
    EXPECT_EQ(trace[0].data, first);
  }
  device->ClearTrace();
  // Longer than the limit for reads by 100 bytes, so a limit applied to writes by mistake would
  // show.
  const std::vector<uint8_t> out(cap + 100, 0x5A);
  uint32_t sent = 0;
  ASSERT_TRUE(dev->BulkWrite(out.data(), static_cast<uint32_t>(out.size()), &sent));
  const auto trace = device->Trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].data, out);
  dev.reset();
  us::SetBackend(nullptr);
}

// A family registered by other code plugs in beside the older line: its profile names
// select it and its devices answer through the same layer.
class EchoDevice : public sim::SimDevice {
 public:
  us::DeviceDescriptor Descriptor() override { return {0x05E3, 0x0144, 0x0702, 0}; }
  bool ReadRegisters(uint32_t request, uint32_t index, uint8_t *data, uint32_t length) override {
    // The sum is cut to a byte. For request 0x8E, index 0x22 and i = 2 it is 142 + 34 + 2 = 178,
    // which still fits, so the test can compare it without a cast.
    for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(request + index + i);
    return true;
  }
  bool WriteRegisters(uint32_t, uint32_t, const uint8_t *, uint32_t) override { return true; }
  // Reports the full length but leaves the buffer as it was; callers must not read data from it.
  bool BulkRead(uint8_t *, uint32_t length, uint32_t *transferred) override {
    *transferred = length;
    return true;
  }
  bool BulkWrite(const uint8_t *, uint32_t length, uint32_t *transferred) override {
    *transferred = length;
    return true;
  }
  // Has an event ready at every call, so a wait on this device ends with Event and the value 7
  // instead of running into its timeout.
  bool TakeEvent(uint32_t *event) override {
    *event = 7;
    return true;
  }
};

TEST(SimulatedFamilyTest, FamilyRegisteredOutsideIsSelectedByItsProfile) {
  // Gives the family's name, the profile names that select it, and the function that builds a
  // device for a profile. It has to run before CreateBackend, which looks up echo-1 among the
  // registered families.
  sim::RegisterFamily(
      {"echo", {"echo-1"}, [](const sim::SimProfile &, int) { return std::make_shared<EchoDevice>(); }});
  auto backend = sim::CreateBackend("echo-1");
  ASSERT_NE(backend, nullptr);
  us::SetBackend(backend);
  auto dev = us::Device::Open(0);
  ASSERT_NE(dev, nullptr);
  uint8_t bytes[3];
  ASSERT_TRUE(dev->ReadRegisters(us::IoBlock{0x8E, 3, bytes, 0x22}));
  EXPECT_EQ(bytes[2], 0x8E + 0x22 + 2);
  uint32_t ev = 0;
  EXPECT_EQ(dev->WaitOnDeviceEvent(&ev, 100), us::WaitResult::Event);
  EXPECT_EQ(ev, 7u);
  // The new family must add to the list and not replace what was there, so older-line has to be in
  // it still.
  auto names = sim::FamilyNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "older-line"), names.end());
  us::SetBackend(nullptr);
}

}  // namespace
