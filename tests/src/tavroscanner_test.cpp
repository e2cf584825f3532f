// The scanner wrapper against the scriptable driver library, loaded through the
// wrapper's own loading path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "fakedriver.h"
#include "msgbox.h"
#include "tavroglobals.h"
#include "tavroprescan.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "testhome.h"
#include "tavromainstate.h"

namespace fs = std::filesystem;

namespace {

// The fake library's control functions, resolved from the loaded instance.
struct FakeControl {
  // The pointers take their types from the fake library's declarations, so a changed signature
  // there shows up at compile time. They stay null until Bind fills them, and they point into the
  // loaded library.
  decltype(&FakeDriver_Reset) Reset = nullptr;
  decltype(&FakeDriver_SetAnswer) SetAnswer = nullptr;
  decltype(&FakeDriver_QueueAnswer) QueueAnswer = nullptr;
  decltype(&FakeDriver_AddScanner) AddScanner = nullptr;
  decltype(&FakeDriver_SetHxMode) SetHxMode = nullptr;
  decltype(&FakeDriver_SetScanImage) SetScanImage = nullptr;
  decltype(&FakeDriver_CallCount) CallCount = nullptr;
  decltype(&FakeDriver_Call) Call = nullptr;
  decltype(&FakeDriver_CallThread) CallThread = nullptr;
  decltype(&FakeDriver_ThreadTag) ThreadTag = nullptr;
  decltype(&FakeDriver_Hold) Hold = nullptr;
  decltype(&FakeDriver_Release) Release = nullptr;
  decltype(&FakeDriver_Waiting) Waiting = nullptr;

  // Each field is looked up under its own name with "FakeDriver_" in front, so a field must be
  // spelt exactly like the export it stands for: Reset finds FakeDriver_Reset. A new control
  // function needs the field, the bind line and a term in the returned condition, otherwise a
  // missing export would surface only as a call through null.
  bool Bind(void *handle) {
#define TAVRO_BIND(name) name = reinterpret_cast<decltype(name)>(dlsym(handle, "FakeDriver_" #name))
    TAVRO_BIND(Reset);
    TAVRO_BIND(SetAnswer);
    TAVRO_BIND(QueueAnswer);
    TAVRO_BIND(AddScanner);
    TAVRO_BIND(SetHxMode);
    TAVRO_BIND(SetScanImage);
    TAVRO_BIND(CallCount);
    TAVRO_BIND(Call);
    TAVRO_BIND(CallThread);
    TAVRO_BIND(ThreadTag);
    TAVRO_BIND(Hold);
    TAVRO_BIND(Release);
    TAVRO_BIND(Waiting);
#undef TAVRO_BIND
    return Reset && SetAnswer && QueueAnswer && AddScanner && SetHxMode && SetScanImage && CallCount &&
           Call && CallThread && ThreadTag && Hold && Release && Waiting;
  }
};
// One set of pointers serves all the tests here. They are valid only while the library stays
// loaded, which is why SetUp binds them anew for each test.
FakeControl fake;

// One recorded driver call: the command number and the bytes of its block as they were sent,
// before the driver wrote an answer into it. That is why the sequence test can expect zeroed
// blocks.
struct Call {
  int command;
  std::vector<uint8_t> block;
};

// The fixture keeps its own handle on the fake library. Opening the same path again gives the same
// loaded instance, so answers scripted here reach the wrapper, and the recorded calls can still be
// read after the wrapper has closed its handle.
class ScannerTest : public TestHome {
 protected:
  // The base set-up runs first because the work folder is used straight after it. WorkFolder has
  // to point there before a scanner logs, since Log reads Debug.log from that folder. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    TestHome::SetUp();
    WorkFolder = m_work;
    fs::create_directories(m_work);
    DebugFlag = 0;
    m_control = dlopen(FAKE_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_control, nullptr) << dlerror();
    ASSERT_TRUE(fake.Bind(m_control));
    fake.Reset();
  }
  // The handle is null when loading failed in SetUp. Reset is a call into the library, so it must
  // come before dlclose and only while the handle is held.
  void TearDown() override {
    if (m_control) {
      fake.Reset();
      dlclose(m_control);
    }
    TestHome::TearDown();
  }

  // The commands this test's thread sent; the status poller that SetScanner starts sends
  // its own from another thread at times of its choosing.
  std::vector<Call> Calls() {
    // The fake records the calls of all threads in one list. Entries of other threads are skipped,
    // so an index into the returned vector is a position among this thread's calls, not an index
    // for the fake's Call function.
    std::vector<Call> calls;
    const uint64_t self = fake.ThreadTag();
    for (size_t i = 0; i < fake.CallCount(); ++i) {
      if (fake.CallThread(i) != self) continue;
      std::vector<uint8_t> block(1024);
      size_t size = 0;
      int command = fake.Call(i, block.data(), block.size(), &size);
      // The buffer is offered at 1024 bytes and then cut to the size the fake reports, so that
      // tests can compare whole blocks, length included.
      block.resize(size);
      calls.push_back({command, block});
    }
    return calls;
  }
  // Drops the blocks, so a test can compare the complete order of requests with one literal list.
  std::vector<int> Commands() {
    std::vector<int> out;
    for (const Call &c : Calls()) out.push_back(c.command);
    return out;
  }
  // The file is read again on each call, so a search sees all that has been logged in the test so
  // far, not just the lines of the latest request.
  std::string Log() { return ReadFile(m_work / "Debug.log"); }

  // Binds the fake library and opens one scanner whose inquiry answer is given.
  void Open(TavroScanner &scanner, const InquiryBlock &inquiry) {
    // The scanner and its inquiry answer must be scripted before FindScanner and SetScanner ask
    // for them. The three requests build on each other: Init binds the library, FindScanner fills
    // the device list, and SetScanner opens its first entry. A failed assertion leaves only this
    // helper; the calling test runs on.
    fake.AddScanner('A', "ZEL", "Fake");
    fake.SetAnswer(ID_GetInquiryData, 1, &inquiry, sizeof inquiry);
    ASSERT_TRUE(scanner.Init(FAKE_DRIVER_PATH, "Fake"));
    ASSERT_TRUE(scanner.FindScanner());
    ASSERT_TRUE(scanner.SetScanner());
  }

  // The test's own reference to the library, which keeps it loaded whatever the wrapper does. A
  // test that wants to see the library unloaded has to give this up first.
  void *m_control = nullptr;
};

// RTLD_NOLOAD yields a handle only when the library is already in the process, so the question
// does not load it. A successful dlopen still adds a reference, which must be given back or the
// library would stay loaded because it was asked about.
bool Loaded(const char *path) {
  void *h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// ---------------------------------------------------------------------------------------
// Binding.

TEST_F(ScannerTest, PathWithX64IsRefused) {
  // The copy is a valid driver under a name containing "_x64", so only the path can be the cause
  // of the refusal.
  const fs::path copy = m_home / "plugins" / "libHX66_x64.so";
  fs::create_directories(copy.parent_path());
  fs::copy_file(FAKE_DRIVER_PATH, copy);
  {
    TavroScanner scanner;
    EXPECT_FALSE(scanner.Init(copy.string(), "HX66"));
    EXPECT_FALSE(scanner.IsLoaded());
    // This is checked while the scanner still exists. After its destruction an unloaded library
    // would prove nothing about whether Init had loaded it.
    EXPECT_FALSE(Loaded(copy.c_str()));
    const std::string log = Log();
    EXPECT_NE(log.find("TavroScanner::Init-Start"), std::string::npos);
    // The refusal is silent: the start of Init is logged, but no error line follows.
    EXPECT_EQ(log.find("error :"), std::string::npos) << log;
  }
  EXPECT_TRUE(Commands().empty());
}

TEST_F(ScannerTest, LibraryWithoutEntry) {
  {
    // The inner block ends the scanner's life before the last check, so what that check sees is
    // the effect of the destructor.
    TavroScanner scanner;
    EXPECT_FALSE(scanner.Init(NOEXPORT_DRIVER_PATH, "HX66"));
    EXPECT_TRUE(scanner.IsLoaded());  // the object's deletion unloads it
    EXPECT_NE(Log().find("error :ScannerDeviceIO"), std::string::npos) << Log();
  }
  EXPECT_FALSE(Loaded(NOEXPORT_DRIVER_PATH));
}

TEST_F(ScannerTest, MissingLibraryFailsToLoad) {
  // No file exists at this path, so loading itself fails and the log names that step. A library
  // that loads but lacks the entry point gives a different error text.
  TavroScanner scanner;
  EXPECT_FALSE(scanner.Init((m_home / "libNone.so").string(), "ZK58"));
  EXPECT_NE(Log().find("error :Load dll"), std::string::npos);
}

TEST_F(ScannerTest, InitSendsLoadLibrary) {
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(FAKE_DRIVER_PATH, "ZK58"));
  // Binding sends exactly one command. Looking for scanners is left to a separate FindScanner
  // call.
  EXPECT_EQ(Commands(), std::vector<int>{ID_LoadLibrary});
  EXPECT_NE(Log().find("TavroScanner::Init-End"), std::string::npos);
}

TEST_F(ScannerTest, RefusedLoadLibraryFailsInit) {
  // The arguments are the command, the result the driver returns, and the answer's bytes with
  // their size. Result 0 is a refusal, here without any answer data.
  fake.SetAnswer(ID_LoadLibrary, 0, nullptr, 0);
  TavroScanner scanner;
  EXPECT_FALSE(scanner.Init(FAKE_DRIVER_PATH, "ZK58"));
  EXPECT_NE(Log().find("error :ID_LoadLibrary"), std::string::npos);
}

// The library field is the name handed to Init beside the path. All the cases load the same fake
// file, so a difference in waiting can come only from that name.
struct WaitCase {
  const char *name;
  const char *library;
  bool waits;
};
// GoogleTest finds this overload through the type's namespace and uses it to print the parameter
// in failure messages; without it the raw bytes of the struct would be shown.
void PrintTo(const WaitCase &c, std::ostream *os) {
  *os << c.name;
}

class InitWait : public ScannerTest, public ::testing::WithParamInterface<WaitCase> {};

// The HXZT71 case shows that a name merely containing "ZT71" does not bring the wait.
TEST_P(InitWait, OnlyZT71Waits) {
  TavroScanner scanner;
  const uint32_t start = tavro::clock::TickCount();
  ASSERT_TRUE(scanner.Init(FAKE_DRIVER_PATH, GetParam().library));
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
  // gives 0x20, that is 32 ticks.
  const uint32_t waited = tavro::clock::TickCount() - start;
  if (GetParam().waits) {
    EXPECT_GE(waited, 2000u);
  } else {
    EXPECT_LT(waited, 2000u);
  }
}

// The case name becomes part of the test name, so it may hold only letters, digits and underscores
// and must be unique within the suite. The other suites here name their cases the same way.
INSTANTIATE_TEST_SUITE_P(Scanner, InitWait,
                         ::testing::Values(WaitCase{"ZT71", "ZT71", true},
                                           WaitCase{"HXZT71", "HXZT71", false},
                                           WaitCase{"ZK58", "ZK58", false}),
                         [](const auto &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Requests before binding.

TEST_F(ScannerTest, RequestsBeforeInit) {
  // Without Init there is no library to call. The two requests return false and log the refusal,
  // while GetLastError, whose result is a code, answers 0.
  TavroScanner scanner;
  EXPECT_FALSE(scanner.FindScanner());
  EXPECT_FALSE(scanner.SetScanner());
  EXPECT_EQ(scanner.GetLastError(), 0u);
  EXPECT_NE(Log().find("error :Don't Load DLL Library"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Finding scanners.

struct FindCase {
  const char *name;
  // The model codes of the scanners attached to the fake, in the order they are added; listed is
  // the number of entries that FindScanner should keep.
  std::vector<uint16_t> attached;
  size_t listed;
};
void PrintTo(const FindCase &c, std::ostream *os) {
  *os << c.name;
}

// The cases cover no scanner, the limit of 25 reached exactly and exceeded, and codes outside the
// accepted list. Of V, A, d and Z only A and Z are accepted, hence two entries.
const FindCase kFinds[] = {
    {"None", {}, 0},
    {"One", {'A'}, 1},
    {"Three", {'A', 'Z', '0'}, 3},
    {"ThirtyCappedAt25", std::vector<uint16_t>(30, 'F'), 25},
    {"TwentyFive", std::vector<uint16_t>(25, 'F'), 25},
    // 'V' (86) and 'd' (100) are not among the program's accepted codes.
    {"UnacceptedSkipped", {'V', 'A', 'd', 'Z'}, 2},
    {"OnlyUnaccepted", {'V', 'd'}, 0},
};

class Find : public ScannerTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(Find, DeviceList) {
  const FindCase &c = GetParam();
  for (uint16_t code : c.attached) fake.AddScanner(code, "ZEL", "Fake");
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(FAKE_DRIVER_PATH, "ZK58"));
  // FindScanner reports success only when at least one scanner was listed, so attached scanners
  // with unaccepted codes count as none.
  EXPECT_EQ(scanner.FindScanner(), c.listed > 0);
  EXPECT_EQ(scanner.m_DeviceList.size(), c.listed);
  // Every find carries the accepted list; the finds stop at the first failure or at 25.
  const std::vector<Call> calls = Calls();
  size_t finds = 0;
  for (const Call &call : calls) {
    if (call.command != ID_FindFirstScanner && call.command != ID_FindNextScanner) continue;
    ++finds;
    ScannerDescriptor desc;
    ASSERT_EQ(call.block.size(), sizeof desc);
    std::memcpy(&desc, call.block.data(), sizeof desc);
    const auto *accepted = desc.acceptedModels;  // read by value: the block is packed
    // This compares addresses, not text: the descriptor has to carry the pointer to the program's
    // own list.
    EXPECT_EQ(accepted, AcceptedModelCodes);
    // The vendor text must be empty when the request goes out, so that the entry of an earlier
    // find is not carried into the next one.
    EXPECT_EQ(desc.vendor[0], 0);
  }
  // Three scanners take four finds, the last of which fails and ends the search; at 25 entries the
  // search stops without another request. Two accepted scanners among four attached take three
  // finds, so skipped ones cost no request of their own.
  EXPECT_EQ(finds, c.listed == 25 ? 25u : c.listed + 1);
  // Entry 0 is the load command sent by Init, so the first find is entry 1.
  EXPECT_EQ(calls[1].command, ID_FindFirstScanner);
}

INSTANTIATE_TEST_SUITE_P(Scanner, Find, ::testing::ValuesIn(kFinds),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(ScannerTest, AcceptedListIsTheProgramsList) {
  // Both the codes and their order are pinned. The doubled backslash is a single character, which
  // the length of 36 takes into account.
  EXPECT_STREQ(AcceptedModelCodes, ",-./0123456:<=@ABCFGHLQUWXYZ[\\]^_abc");
  EXPECT_EQ(std::strlen(AcceptedModelCodes), 36u);
}

// ---------------------------------------------------------------------------------------
// Opening the scanner.

InquiryBlock MakeInquiry(uint16_t model, std::initializer_list<uint16_t> resolutions) {
  // The block starts zeroed, so the entries after the given resolutions stay 0 and end the list:
  // 300, 600 and 1200 are counted as three. The loop does not check the array's size, so callers
  // must pass no more values than it holds.
  InquiryBlock inquiry{};
  inquiry.length = 173;
  inquiry.modelCode = model;
  // The maximum sizes are divided by this value to give the area: 5400 / 3600 is 1.5 wide and 3600
  // / 3600 is 1.0 high.
  inquiry.baseResolution = 3600;
  inquiry.maxWidth = 5400;
  inquiry.maxHeight = 3600;
  size_t i = 0;
  for (uint16_t r : resolutions) inquiry.resolutions[i++] = r;
  return inquiry;
}

// Pins the whole conversation of loading, finding and opening. Adding, dropping or reordering a
// request in the wrapper changes the command list and with it the indices used below to look at
// single blocks.
TEST_F(ScannerTest, SetScannerSequence) {
  FunctionInfoBlock info{};
  info.length = 19;
  info.flags[0] = 16;
  info.flags[14] = 1;
  fake.SetAnswer(ID_GetFunctionInfo, 1, &info, sizeof info);
  const uint32_t counter = 4321;
  fake.SetAnswer(ID_GetScanCounter, 1, &counter, sizeof counter);
  const uint8_t firmware[9] = {1, 0, 0, 0, '1', '.', '2', '3', 0};
  // Both version requests use the same command, so their answers are queued and handed out in
  // order: firmware first, then driver. In each answer the first four bytes hold the request
  // number, and the text starts at byte 4 and ends with a zero.
  fake.QueueAnswer(ID_GetDriverVersion, 1, firmware, sizeof firmware);
  const uint8_t driver[9] = {2, 0, 0, 0, '2', '.', '0', '0', 0};
  fake.QueueAnswer(ID_GetDriverVersion, 1, driver, sizeof driver);

  TavroScanner scanner;
  Open(scanner, MakeInquiry('A', {300, 600, 1200}));
  EXPECT_EQ(Commands(),
            (std::vector<int>{ID_LoadLibrary, ID_FindFirstScanner, ID_FindNextScanner, ID_SetNotifyCallback,
                              ID_OpenScanner, ID_GetInquiryData, ID_GetFunctionInfo, ID_GetScanCounter,
                              ID_GetDriverVersion, ID_GetDriverVersion}));
  const std::vector<Call> calls = Calls();
  // The open gets the first listed entry; the inquiry and function blocks go out zeroed
  // behind their length bytes; the version requests ask for 1, then 2.
  EXPECT_EQ(scanner.m_pDevice, &scanner.m_DeviceList.front());
  std::vector<uint8_t> inquiryOut(173, 0);
  inquiryOut[0] = 173;
  EXPECT_EQ(calls[5].block, inquiryOut);
  std::vector<uint8_t> infoOut(19, 0);
  infoOut[0] = 19;
  EXPECT_EQ(calls[6].block, infoOut);
  EXPECT_EQ(calls[7].block, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(calls[8].block[0], 1);
  EXPECT_EQ(calls[9].block[0], 2);
  // What the wrapper keeps.
  EXPECT_EQ(ModelCode, 'A');
  EXPECT_EQ(scanner.GetModelCode(), 'A');
  EXPECT_EQ(scanner.m_nResolutionCount, 3);
  EXPECT_EQ(scanner.m_FunctionInfo.flags[0], 16);
  EXPECT_EQ(scanner.m_nScanCounter, 4321);
  EXPECT_EQ(scanner.GetFirmwareVersion(), "1.23");
  EXPECT_EQ(scanner.GetDriverVersion(), "2.00");
  EXPECT_FLOAT_EQ(FirmwareVersionNumber, 1.23f);
  // No scripted answer contains 5.20; the driver reported 2.00. The software version therefore
  // comes from the program and not from the driver.
  EXPECT_FLOAT_EQ(SoftwareVersionNumber, 5.20f);
  EXPECT_FLOAT_EQ(scanner.GetMaxAreaWidth(), 1.5f);
  EXPECT_FLOAT_EQ(scanner.GetMaxAreaHeight(), 1.0f);
  EXPECT_NE(Log().find("SetScanner-ok"), std::string::npos);
}

struct ResolutionCase {
  const char *name;
  std::vector<uint16_t> answered;
  // The expected number of resolutions after opening; answered holds what the driver returned in
  // its inquiry block.
  int count;
  std::vector<uint16_t> kept;  // leading entries afterwards
};
void PrintTo(const ResolutionCase &c, std::ostream *os) {
  *os << c.name;
}

std::vector<uint16_t> Twenty() {
  std::vector<uint16_t> v;
  for (uint16_t i = 1; i <= 20; ++i) v.push_back(i * 100);
  return v;
}

// An inquiry without resolutions is filled with the program's 17 values, while a list from the
// driver is kept as it came. The case with twenty entries makes sure that counting does not stop
// at the length of the program's list.
const ResolutionCase kResolutions[] = {
    {"EmptyListGetsProgramList",
     {},
     17,
     {72, 150, 300, 600, 720, 900, 1200, 1500, 1800, 2100, 2400, 2700, 3000, 3600, 4800, 6000, 7200}},
    {"ShortList", {250, 500, 1000, 2500, 5000}, 5, {250, 500, 1000, 2500, 5000}},
    {"TwentyEntriesCounted", Twenty(), 20, Twenty()},
};

class Resolutions : public ScannerTest, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(Resolutions, Counted) {
  const ResolutionCase &c = GetParam();
  InquiryBlock inquiry = MakeInquiry('A', {});
  // MakeInquiry takes an initializer list, which cannot be built from a vector at run time, so the
  // values are copied in afterwards.
  for (size_t i = 0; i < c.answered.size(); ++i) inquiry.resolutions[i] = c.answered[i];
  TavroScanner scanner;
  Open(scanner, inquiry);
  EXPECT_EQ(scanner.m_nResolutionCount, c.count);
  EXPECT_EQ(
      std::vector<uint16_t>(scanner.m_Inquiry.resolutions, scanner.m_Inquiry.resolutions + c.kept.size()),
      c.kept);
}

INSTANTIATE_TEST_SUITE_P(Scanner, Resolutions, ::testing::ValuesIn(kResolutions),
                         [](const auto &i) { return std::string(i.param.name); });

struct FirmwareCase {
  const char *name;
  uint16_t model;
  std::string text;  // the driver's four characters
  std::wstring version;
  float number;
};
void PrintTo(const FirmwareCase &c, std::ostream *os) {
  *os << c.name;
}

// Model 81 gets a dot after the first character, so "1234" becomes "1.234"; for model 65 the same
// text stays as it is and reads as 1234. The number is taken from the leading part of the text
// that forms one, so trailing characters change the text but not the number.
const FirmwareCase kFirmware[] = {
    {"Model81GetsDot", 81, "1234", L"1.234", 1.234f},
    {"OtherModelKeepsText", 65, "1234", L"1234", 1234.0f},
    {"PlainDecimal", 65, "1.05", L"1.05", 1.05f},
    // An "e" without exponent digits ends the number.
    {"LetterAfterTheNumber", 65, "1e  ", L"1e  ", 1.0f},
    // A byte above 127 is sign-extended and reads as "_" for the number.
    {"NonAsciiEndsNumber", 81, "105\xE9", std::wstring(L"1.05") + wchar_t(0xFFE9), 1.05f},
};

class Firmware : public ScannerTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(Firmware, VersionText) {
  const FirmwareCase &c = GetParam();
  // The first byte marks the answer to request 1, the firmware version. Four characters fill bytes
  // 4 to 7, and byte 8 stays 0 as the terminator.
  uint8_t answer[9] = {1, 0, 0, 0};
  std::memcpy(answer + 4, c.text.data(), 4);
  // Only one answer is queued, so the driver version request that follows finds none.
  fake.QueueAnswer(ID_GetDriverVersion, 1, answer, sizeof answer);
  TavroScanner scanner;
  Open(scanner, MakeInquiry(c.model, {300}));
  EXPECT_EQ(scanner.GetFirmwareVersion().ToStdWstring(), c.version);
  EXPECT_FLOAT_EQ(FirmwareVersionNumber, c.number);
  EXPECT_TRUE(scanner.GetDriverVersion().empty());  // the second request failed
}

INSTANTIATE_TEST_SUITE_P(Scanner, Firmware, ::testing::ValuesIn(kFirmware),
                         [](const auto &i) { return std::string(i.param.name); });

// A failed capability or counter request leaves the connection with the zeroed answer; a
// failed inquiry fails the open, naming the scanner: without its identity the program
// would go on as model 0.
TEST_F(ScannerTest, FailedInquiryFailsTheOpenOtherIdentityStepsKeepTheConnection) {
  struct Case {
    const char *name;
    int command;
    bool opened;
  };
  for (const Case &c :
       {Case{"inquiry", ID_GetInquiryData, false}, Case{"capabilities", ID_GetFunctionInfo, true},
        Case{"counter", ID_GetScanCounter, true}}) {
    SCOPED_TRACE(c.name);
    // Each pass starts from an empty script. Otherwise the refusal set for one command would still
    // be in force when the next case is meant to fail elsewhere.
    fake.Reset();
    fake.AddScanner('A', "ZEL", "Fake");
    if (c.command != ID_GetInquiryData) {
      InquiryBlock inquiry{};
      inquiry.length = kInquiryBlockLength;
      inquiry.modelCode = 'A';
      fake.SetAnswer(ID_GetInquiryData, 1, &inquiry, sizeof inquiry);
    }
    fake.SetAnswer(c.command, 0, nullptr, 0);
    // The log shows the code in decimal: 0x92001 is 9 * 65536 + 8193 = 598017.
    const uint32_t code = 0x92001;
    fake.SetAnswer(ID_GetLastError, 1, &code, sizeof code);
    TavroScanner scanner;
    ASSERT_TRUE(scanner.Init(FAKE_DRIVER_PATH, "ZK58"));
    ASSERT_TRUE(scanner.FindScanner());
    EXPECT_EQ(scanner.SetScanner(), c.opened);
    EXPECT_NE(Log().find("error :Error Code = 598017"), std::string::npos) << Log();
    if (c.opened) {
      // The inquiry here was answered but without resolutions, so the program's list of 17
      // applies.
      EXPECT_EQ(scanner.m_nResolutionCount, 17);
      EXPECT_TRUE(scanner.m_strOpenFailure.empty());
      EXPECT_NE(scanner.m_pUpdateThread, nullptr);
    } else {
      EXPECT_EQ(scanner.m_pUpdateThread, nullptr) << "no poller for a scanner without its identity";
      // With the inquiry refused the model is unknown, so no settings are marked as loaded for it.
      EXPECT_EQ(scanner.m_bSettingsLoaded.load(), 0);
      EXPECT_NE(scanner.m_strOpenFailure.Find("ZEL"), wxNOT_FOUND) << scanner.m_strOpenFailure;
      EXPECT_NE(scanner.m_strOpenFailure.Find("Fake"), wxNOT_FOUND) << scanner.m_strOpenFailure;
    }
    if (c.command == ID_GetScanCounter) EXPECT_EQ(scanner.m_nScanCounter, 0);
    scanner.Close();
  }
}

TEST_F(ScannerTest, RefusedOpenFails) {
  fake.AddScanner('A', "ZEL", "Fake");
  fake.SetAnswer(ID_OpenScanner, 0, nullptr, 0);
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(FAKE_DRIVER_PATH, "ZK58"));
  ASSERT_TRUE(scanner.FindScanner());
  EXPECT_FALSE(scanner.SetScanner());
  // The device pointer is set even though the open was refused, so a non-null pointer does not
  // mean that the scanner is open.
  EXPECT_NE(scanner.m_pDevice, nullptr);
}

// The person's settings of the opened model are loaded, so closing the window writes them
// back rather than the start values.
TEST_F(ScannerTest, OpenLoadsTheModelsSettings) {
  ResetSettings();
  // The model code is set before saving and cleared afterwards, so the values found after opening
  // can only have been loaded for the model the driver reported.
  ModelCode = 'A';
  JPEGQuality = 55;
  ExposureR = 150;
  ASSERT_TRUE(SaveSettings());
  ResetSettings();
  ModelCode = 0;
  // Guards the test itself: if the start value were already 55, the check after opening would pass
  // without anything being loaded.
  ASSERT_NE(JPEGQuality, 55);
  TavroScanner scanner;
  Open(scanner, MakeInquiry('A', {300}));
  EXPECT_EQ(ModelCode, 'A');
  EXPECT_EQ(JPEGQuality, 55);
  EXPECT_EQ(ExposureR, 150);
  // The settings are globals that outlive this test, so they are put back to their start values.
  ResetSettings();
}

TEST_F(ScannerTest, ConstructionTakesTheExposureSettings) {
  TavroScanner scanner;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(scanner.m_Exposure[i], ExposureDefaults[i]) << i;
  // Without this the comparison above would also hold if both arrays were all zeros.
  EXPECT_NE(scanner.m_Exposure[0], 0);
}

TEST_F(ScannerTest, HxOpenAsksToRemoveTheSlide) {
  // The recorder has to exist before the scanner is opened, because the request for the message is
  // made during Open.
  tavro::msgbox::Recorder boxes;
  fake.SetHxMode(1);
  TavroScanner scanner;
  Open(scanner, MakeInquiry('A', {300}));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "Please remove the slide during initialization.");
  EXPECT_EQ(boxes.Requests()[0].caption, "Message");
}

// The codes are queued as one contiguous run and read back one per call, in order. The first
// comparison would already be off if Init itself had asked for the last error.
TEST_F(ScannerTest, HxInitialisationStatusThroughLastError) {
  for (uint32_t code = kInitLightTooBright; code <= kInitDramTest; ++code) {
    fake.QueueAnswer(ID_GetLastError, 1, &code, sizeof code);
  }
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(FAKE_DRIVER_PATH, "HX66"));
  for (uint32_t code = kInitLightTooBright; code <= kInitDramTest; ++code) {
    EXPECT_EQ(scanner.GetLastError(), code);
  }
  const std::vector<Call> calls = Calls();
  EXPECT_EQ(calls.back().block, (std::vector<uint8_t>{0, 0, 0, 0}));  // preset to 0
}

// ---------------------------------------------------------------------------------------
// Locks.

// The film, focus, D-min, calibration and log-folder requests take the mutex before they
// look at the library: a Close that runs while they wait for the mutex leaves them a clean
// refusal, not a call into an unloaded library.
struct FilmRequestCase {
  const char *name;
  // A plain function pointer gives requests with different arguments one common shape; lambdas
  // without captures convert to it.
  bool (*request)(TavroScanner &);
};
void PrintTo(const FilmRequestCase &c, std::ostream *os) {
  *os << c.name;
}
class FilmRequestRace : public ScannerTest, public ::testing::WithParamInterface<FilmRequestCase> {};

TEST_P(FilmRequestRace, CloseWhileWaitingForTheMutexRefusesCleanly) {
  TavroScanner scanner;
  Open(scanner, MakeInquiry('A', {300}));
  // The test thread holds the mutex across the whole Close, so the waiting request can continue
  // only after the library is gone. Close is called by the thread that owns the mutex and must not
  // block on it.
  scanner.Mutex().Lock();
  auto result = std::async(std::launch::async, [&] { return GetParam().request(scanner); });
  // The request reaches the mutex and waits there.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  scanner.Close();
  scanner.Mutex().Unlock();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_NE(Log().find("error :Don't Load DLL Library"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, FilmRequestRace,
    ::testing::Values(FilmRequestCase{"FilmPrev", [](TavroScanner &s) { return s.FilmPrev(); }},
                      FilmRequestCase{"FilmNext", [](TavroScanner &s) { return s.FilmNext(0); }},
                      FilmRequestCase{"GetStatusLastFrame",
                                      [](TavroScanner &s) { return s.GetStatusLastFrame(); }},
                      FilmRequestCase{"AutoFocus", [](TavroScanner &s) { return s.AutoFocus(); }},
                      FilmRequestCase{"DminAlignment", [](TavroScanner &s) { return s.DminAlignment(); }},
                      FilmRequestCase{"DoCalibration", [](TavroScanner &s) { return s.DoCalibration(); }},
                      FilmRequestCase{"SetLogFolder",
                                      [](TavroScanner &s) {
                                        // SetLogFolder reports no result, so false stands in its
                                        // place to fit the common shape; for this case the log
                                        // line is what proves the refusal.
                                        s.SetLogFolder();
                                        return false;
                                      }}),
    [](const auto &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Fine film steps.

// Next sends direction 2 and previous 1, swapped on models 72, 91 and 93.
struct FilmStepCase {
  const char *name;
  uint16_t model;
  bool next;
  uint16_t direction;
  const char *okText;
};
void PrintTo(const FilmStepCase &c, std::ostream *os) {
  *os << c.name;
}
class FilmStepTest : public ScannerTest, public ::testing::WithParamInterface<FilmStepCase> {
 protected:
  bool Step(TavroScanner &scanner, int steps) {
    return GetParam().next ? scanner.FilmNextStep(steps) : scanner.FilmPrevStep(steps);
  }
  // The block of the last command 10 this thread sent, empty without one.
  std::vector<uint8_t> LastStepBlock() {
    // Each matching call overwrites the one before, so after the loop the block of the latest step
    // remains.
    std::vector<uint8_t> block;
    for (const Call &c : Calls())
      if (c.command == ID_FilmMoveStep) block = c.block;
    return block;
  }
};

TEST_P(FilmStepTest, SendsDirectionAndStepsAndLogsTheOutcome) {
  const FilmStepCase &c = GetParam();
  TavroScanner scanner;
  Open(scanner, MakeInquiry('A', {300}));
  // The scanner is opened as model 65 and the stored code is changed afterwards. The direction
  // must therefore be worked out from the kept inquiry block at each request, not once when
  // opening.
  scanner.m_Inquiry.modelCode = c.model;
  fake.SetAnswer(ID_FilmMoveStep, 1, nullptr, 0);
  EXPECT_TRUE(Step(scanner, 180));
  const std::vector<uint8_t> block = LastStepBlock();
  // The size is asserted before the copy below, which reads a whole FilmMoveStepBlock from the
  // vector.
  ASSERT_EQ(block.size(), 4u);
  FilmMoveStepBlock sent{};
  std::memcpy(&sent, block.data(), sizeof sent);
  EXPECT_EQ(sent.direction, c.direction);
  EXPECT_EQ(sent.steps, 180);
  EXPECT_NE(Log().find(c.okText), std::string::npos);

  // A refusal logs the driver's code and reports failure.
  const uint32_t code = 0x20407;
  // This replaces the accepting answer from above, so the same scanner now sees a refusal. The log
  // shows the code in decimal, 0x20407 as 132103.
  fake.SetAnswer(ID_FilmMoveStep, 0, nullptr, 0);
  fake.SetAnswer(ID_GetLastError, 1, &code, sizeof code);
  EXPECT_FALSE(Step(scanner, 3));
  EXPECT_NE(Log().find("error :Error Code = " + std::to_string(code)), std::string::npos) << Log();
}

TEST_P(FilmStepTest, WithoutADeviceNothingIsSent) {
  TavroScanner scanner;
  // The library is bound but FindScanner was not called, so there is no device to move film in.
  ASSERT_TRUE(scanner.Init(FAKE_DRIVER_PATH, "Fake"));
  EXPECT_FALSE(Step(scanner, 10));
  EXPECT_TRUE(LastStepBlock().empty());
  EXPECT_NE(Log().find("error :!m_pDevice"), std::string::npos);
}

TEST_P(FilmStepTest, WithoutTheLibraryNothingIsSent) {
  TavroScanner scanner;
  EXPECT_FALSE(Step(scanner, 10));
  EXPECT_NE(Log().find("error :Don't Load DLL Library"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Scanner, FilmStepTest,
                         ::testing::Values(FilmStepCase{"NextModel65", 65, true, 2, "FilmNextStep-ok"},
                                           FilmStepCase{"PrevModel65", 65, false, 1, "FilmPrevStep-ok"},
                                           FilmStepCase{"NextModel72", 72, true, 1, "FilmNextStep-ok"},
                                           FilmStepCase{"NextModel91", 91, true, 1, "FilmNextStep-ok"},
                                           FilmStepCase{"NextModel93", 93, true, 1, "FilmNextStep-ok"},
                                           FilmStepCase{"PrevModel93", 93, false, 2, "FilmPrevStep-ok"}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(ScannerTest, LastErrorWhileAnotherThreadHoldsTheMutex) {
  const uint32_t code = 0x20401;
  fake.SetAnswer(ID_GetLastError, 1, &code, sizeof code);
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(FAKE_DRIVER_PATH, "ZK58"));

  // The first promise tells the test that the mutex is held, the second tells the holder to let
  // go. Without waiting for the first, GetLastError might run before the lock is taken and the
  // test would show nothing.
  std::promise<void> locked, release;
  std::thread holder([&] {
    TavroScannerAutoLock lock(&scanner);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  // The answer must arrive although another thread holds the mutex, so GetLastError must not wait
  // for it. This keeps the error code readable while a long request is running.
  auto answer = std::async(std::launch::async, [&] { return scanner.GetLastError(); });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), code);
  // A request that needs the mutex waits for the holder.
  auto find = std::async(std::launch::async, [&] { return scanner.FindScanner(); });
  EXPECT_EQ(find.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The release has to come before join and get; the holder waits for it and FindScanner waits for
  // the holder, so the other order would hang. The result of the find does not matter here, only
  // that it returns.
  release.set_value();
  holder.join();
  find.get();
}

TEST_F(ScannerTest, AutoLockTakesTheProgramsScanner) {
  TavroScanner scanner;
  // A lock built without an argument uses this pointer, so it must be set before the lock is
  // constructed.
  TheScanner = &scanner;
  {
    TavroScannerAutoLock lock;
    // The attempt is made from another thread, because a try by the owning thread would not show
    // whether the mutex keeps others out.
    auto other = std::async(std::launch::async, [&] { return scanner.Mutex().TryLock(); });
    EXPECT_FALSE(other.get());
  }
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                bool ok = scanner.Mutex().TryLock();
                if (ok) scanner.Mutex().Unlock();
                return ok;
              }).get());
  // Cleared before the local scanner goes out of scope, so that the global does not point to a
  // destroyed object.
  TheScanner = nullptr;
}

// ---------------------------------------------------------------------------------------
// Closing.

TEST_F(ScannerTest, CloseSendsFreeAndUnloads) {
  // Without the test's own handle the library goes when the wrapper lets it go.
  dlclose(m_control);
  // With the handle null, TearDown makes no call through the pointers if the test stops early.
  // From here until the rebinding below they point into a library that may be unloaded, so nothing
  // may be called through them.
  m_control = nullptr;
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(FAKE_DRIVER_PATH, "ZK58"));
  EXPECT_TRUE(Loaded(FAKE_DRIVER_PATH));
  EXPECT_TRUE(scanner.Close());  // the driver's answer to command 2
  EXPECT_FALSE(scanner.IsLoaded());
  EXPECT_EQ(scanner.m_pFunc, nullptr);
  EXPECT_FALSE(Loaded(FAKE_DRIVER_PATH));
  EXPECT_NE(Log().find("Close-ok"), std::string::npos);
  // The library is loaded and bound again because TearDown resets the fake and closes this handle.
  m_control = dlopen(FAKE_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(m_control && fake.Bind(m_control));
}

struct CloseCase {
  const char *name;
  uint8_t ejectFlag;  // function-information byte 16
  // The driver's result for the free command, which Close passes on as its own result; tail lists
  // the commands that Close should send, in order.
  int freeResult;
  std::vector<int> tail;
};
void PrintTo(const CloseCase &c, std::ostream *os) {
  *os << c.name;
}

// The eject has to precede the free command, as it needs the driver still in service.
const CloseCase kCloses[] = {
    {"FreeOnly", 0, 1, {ID_FreeLibrary}},
    {"EjectFirst", 1, 1, {ID_FilmEject, ID_FreeLibrary}},
    {"RefusedFree", 0, 0, {ID_FreeLibrary}},
};

class CloseSequence : public ScannerTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseSequence, Commands) {
  const CloseCase &c = GetParam();
  FunctionInfoBlock info{};
  info.length = 19;
  // The length takes byte 0 of the block, so flags[15] is byte 16.
  info.flags[15] = c.ejectFlag;
  fake.SetAnswer(ID_GetFunctionInfo, 1, &info, sizeof info);
  fake.SetAnswer(ID_FreeLibrary, c.freeResult, nullptr, 0);
  TavroScanner scanner;
  Open(scanner, MakeInquiry('A', {300}));
  // The status poller runs from SetScanner on; stop it so that only Close's own
  // commands follow.
  scanner.StopPoller();
  // Opening has already sent commands, so the count is taken now and only the calls from this
  // position on are compared.
  const size_t before = Calls().size();
  EXPECT_EQ(scanner.Close(), c.freeResult != 0);
  const std::vector<Call> calls = Calls();
  ASSERT_GE(calls.size(), before);
  std::vector<int> sent;
  for (size_t i = before; i < calls.size(); ++i) sent.push_back(calls[i].command);
  EXPECT_EQ(sent, c.tail);
  if (c.ejectFlag) {
    EXPECT_EQ(calls[before].block, (std::vector<uint8_t>{1, 0}));
  }
  // The list and the device pointer are cleared in all the cases, also when the driver refused the
  // free command.
  EXPECT_TRUE(scanner.m_DeviceList.empty());
  EXPECT_EQ(scanner.m_pDevice, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scanner, CloseSequence, ::testing::ValuesIn(kCloses),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(ScannerTest, CloseDuringFirmwareUpdateKeepsLibrary) {
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(FAKE_DRIVER_PATH, "ZK58"));
  // While this flag is set, Close reports success but sends no command and leaves the library
  // loaded. It is put back to 0 at the end, before the scanner is destroyed.
  scanner.m_bFwUpdating = 1;
  EXPECT_TRUE(scanner.Close());
  EXPECT_TRUE(scanner.IsLoaded());
  EXPECT_EQ(Commands(), std::vector<int>{ID_LoadLibrary});
  scanner.m_bFwUpdating = 0;
}

TEST_F(ScannerTest, DestructionOfUnboundLibraryUnloads) {
  {
    TavroScanner scanner;
    EXPECT_FALSE(scanner.Init(NOEXPORT_DRIVER_PATH, "ZK58"));
  }
  EXPECT_FALSE(Loaded(NOEXPORT_DRIVER_PATH));
}

// ---------------------------------------------------------------------------------------
// Log folder.

TEST_F(ScannerTest, LogFolderFollowsDebugFlag) {
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(FAKE_DRIVER_PATH, "ZK58"));
  // The flag is read on each call: the first request goes out with it off, the second with it on.
  // No scanner has to be found or opened for either.
  scanner.SetLogFolder();
  DebugFlag = 1;
  scanner.SetLogFolder();
  DebugFlag = 0;
  const std::vector<Call> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].command, ID_SetLogFolder);
  EXPECT_TRUE(calls[1].block.empty());  // null: log off
  // The block carries the path with its terminating zero, which is dropped before comparing. The
  // path must end in a slash.
  const std::string folder(calls[2].block.begin(), calls[2].block.end() - 1);
  EXPECT_EQ(folder, m_work.string() + "/");
}

// ---------------------------------------------------------------------------------------
// Helpers.

TEST(ScannerHelpers, ModelPredicates) {
  // The codes next to each range are tested as well, since neither set is one unbroken run: 98
  // belongs to the first without 95 to 97, and 96 is missing from the second.
  for (int code : {90, 91, 92, 93, 94, 98}) EXPECT_TRUE(IsSuperEditionModel(code)) << code;
  for (int code : {89, 95, 96, 97, 99, 100}) EXPECT_FALSE(IsSuperEditionModel(code)) << code;
  for (int code : {93, 94, 95, 97, 98, 99, 100}) EXPECT_TRUE(IsPlusModel(code)) << code;
  for (int code : {92, 96, 101}) EXPECT_FALSE(IsPlusModel(code)) << code;
}

TEST(ScannerHelpers, CharToWxStringSignExtends) {
  EXPECT_EQ(CharToWxString("1.05").ToStdWstring(), L"1.05");
  // The byte 0xE9 is -23 as a signed char, which in 16 bits is 0xFFE9, not the Latin-1 character
  // 0x00E9.
  EXPECT_EQ(CharToWxString("a\xE9").ToStdWstring(), std::wstring(L"a") + wchar_t(0xFFE9));
  EXPECT_TRUE(CharToWxString(nullptr).empty());
  const std::string longText(1200, 'x');
  // Longer text is cut, not refused: 1200 characters come back as 999.
  EXPECT_EQ(CharToWxString(longText.c_str()).length(), 999u);
}

}  // namespace

namespace {

// The fake library's scan delivers its image in chunks through the line callback, as
// the drivers do; later tests of the scan requests rely on it.
std::vector<ScanLineInfo> g_chunks;
// The callback receives only the chunk and no pointer to the test, so what it collects has to live
// in globals.
std::vector<uint8_t> g_received;
// Below 0 the scan is not cancelled. Otherwise the cancel comes with the first chunk beyond this
// number: with 1 it is set during the second chunk.
int g_cancelAfter = -1;

// The copied record holds just a pointer to the lines, so the bytes are copied out during the
// call. The cancel mark is written to the driver's own record, not to the stored copy, because the
// driver has to see it.
extern "C" void CollectChunk(ScanLineInfo *info) {
  g_chunks.push_back(*info);
  // The cast comes first so that the whole product is computed as size_t. Three bytes per pixel
  // match the RGB format set by the fixture: 255 lines of 2 pixels are 1530 bytes.
  const size_t bytes = size_t(info->lines) * info->width * 3;
  g_received.insert(g_received.end(), info->data, info->data + bytes);
  if (g_cancelAfter >= 0 && int(g_chunks.size()) > g_cancelAfter) info->cancel = 1;
}

class FakeScan : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    // The globals keep the chunks of the test before, so each test starts by emptying them.
    g_chunks.clear();
    g_received.clear();
    g_cancelAfter = -1;
    m_image.resize(2 * 600 * 3);
    // The pattern wraps at 256, for instance index 37 gives 259 and is stored as 3, and it repeats
    // only after 256 bytes, so lost or misplaced lines show up in the comparison.
    for (size_t i = 0; i < m_image.size(); ++i) m_image[i] = uint8_t(i * 7);
    fake.SetScanImage(kColorRGB8, 2, 600, 1, m_image.data(), m_image.size());
    // These tests call the driver's entry point directly, without the wrapper, so they check the
    // fake on its own.
    m_io = reinterpret_cast<ScannerDeviceIOFunc>(dlsym(m_control, "ScannerDeviceIO"));
    ASSERT_NE(m_io, nullptr);
    m_block.dpi = 1200;
    m_block.lineCallback = &CollectChunk;
  }
  std::vector<uint8_t> m_image;
  ScanBlock m_block{};
  ScannerDeviceIOFunc m_io = nullptr;
};

TEST_F(FakeScan, ChunksOfAtMost255Lines) {
  // The 300 lines asked for exceed the limit, so the 600 lines arrive as 255, 255 and 90, with
  // only the third marked as last.
  m_block.chunkLines = 300;
  EXPECT_EQ(m_io(ID_Scan, &m_block), 1);
  ASSERT_EQ(g_chunks.size(), 3u);
  EXPECT_EQ(g_chunks[0].lines, 255u);
  EXPECT_EQ(g_chunks[2].lines, 90u);
  EXPECT_EQ(g_chunks[2].lastChunk, 1);
  EXPECT_EQ(g_chunks[0].lastChunk, 0);
  EXPECT_EQ(g_chunks[0].status, 1u);
  EXPECT_EQ(g_chunks[0].dpi, 1200u);
  EXPECT_EQ(g_received, m_image);
}

TEST_F(FakeScan, CancelEndsTheScan) {
  // The full image would take six chunks of 100 lines. The cancel set in the second must end the
  // scan with result 0 and no third chunk.
  m_block.chunkLines = 100;
  g_cancelAfter = 1;
  EXPECT_EQ(m_io(ID_Scan, &m_block), 0);
  EXPECT_EQ(g_chunks.size(), 2u);
}

// A cancel the person confirms while the prescan's first command, the auto focus of a
// model with focus, is still running: no scan follows it, and the prescan ends failed at
// once instead of scanning on and throwing its picture away.
TEST_F(ScannerTest, ACancelDuringThePrescansFocusEndsItBeforeItsScan) {
  FunctionInfoBlock info{};
  info.length = kFunctionInfoLength;
  info.flags[2] = 1;  // the model focuses before its prescan
  fake.SetAnswer(ID_GetFunctionInfo, 1, &info, sizeof info);
  fake.SetAnswer(ID_AutoFocus, 1, nullptr, 0);
  TavroScanner scanner;
  Open(scanner, MakeInquiry('A', {300, 600, 1200}));
  TheScanner = &scanner;
  // The focus marks and the cancel flag are globals. They are cleared so that an earlier preview
  // or cancel does not decide whether the focus is sent.
  PrescanFocusDone = 0;
  PrescanFocusDoneOther = 0;
  ScanCancel = 0;
  // The hold is placed before the prescan starts, so that its focus command stays inside the
  // driver until it is released.
  fake.Hold(ID_AutoFocus);
  // Declared outside the block because the prescan writes its outcome through this pointer, and
  // the results are read after the prescan object is gone.
  PrescanStatus status;
  {
    TavroPrescan prescan(nullptr, &status);
    prescan.SetStartFlag();
    for (int i = 0; i < 60000 && !fake.Waiting(ID_AutoFocus); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(fake.Waiting(ID_AutoFocus)) << "the prescan did not focus";
    // What the prescan dialog's confirmed cancel does.
    scanner.m_bCancel = 1;
    ScanCancel = 1;
    fake.Release(ID_AutoFocus);
    for (int i = 0; i < 60000 && !status.done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    prescan.Join();
  }
  EXPECT_EQ(status.done.load(), 1);
  EXPECT_EQ(status.failed.load(), 1);
  // This walks the calls of all threads instead of using Calls, which keeps only this thread's
  // commands and would miss those of the prescan's thread.
  for (size_t i = 0; i < fake.CallCount(); ++i) {
    size_t size = 0;
    EXPECT_NE(fake.Call(i, nullptr, 0, &size), ID_Scan) << "a scan was sent after the cancel";
  }
  TheScanner = nullptr;
  ScanCancel = 0;
  PrescanFocusDone = 0;
  PrescanFocusDoneOther = 0;
}

// A focus that the driver failed before a preview: with an error word the command set
// itself (a motor that did not respond) the preview ends there and nothing more is sent;
// without a word, or with the one an earlier request left, the D-min alignment follows as
// before.
struct RefusedFocusCase {
  const char *name;
  // The focus is judged by comparing the two words, so an unchanged one, such as 0xB0006 before
  // and after, is taken as left over from an earlier request.
  uint32_t wordBefore, wordAfter;  // the driver's error word before and after the focus
  bool ended;
};
void PrintTo(const RefusedFocusCase &c, std::ostream *os) {
  *os << c.name;
}
class PreviewRefusedFocus : public ScannerTest, public ::testing::WithParamInterface<RefusedFocusCase> {};

TEST_P(PreviewRefusedFocus, EndsThePreviewOnlyOnTheFocussOwnWord) {
  const RefusedFocusCase &c = GetParam();
  FunctionInfoBlock info{};
  info.length = kFunctionInfoLength;
  info.flags[16] = 1;
  fake.SetAnswer(ID_GetFunctionInfo, 1, &info, sizeof info);
  fake.SetAnswer(ID_AutoFocus, 0, nullptr, 0);
  fake.SetAnswer(ID_DminAlignment, 1, nullptr, 0);
  TavroScanner scanner;
  Open(scanner, MakeInquiry('A', {300, 600, 1200}));
  // The poller's failed status requests read the error word too: it would take the queued
  // word meant for the focus's first look.
  scanner.StopPoller();
  // The queued word is used up by the first look and the standing answer serves the later ones,
  // which makes the word appear to change across the focus command.
  fake.QueueAnswer(ID_GetLastError, 1, &c.wordBefore, sizeof c.wordBefore);
  fake.SetAnswer(ID_GetLastError, 1, &c.wordAfter, sizeof c.wordAfter);
  PrescanFocusDone = 0;
  PrescanDminDone = kDminNotDone;
  FilmTypeIndex = 1;  // a negative: the alignment is the D-min alignment
  const size_t before = Commands().size();
  bool ended = false;
  PreviewFocusAndDmin(&scanner, 93, 1, 1, &ended);
  const std::vector<int> now = Commands();
  // The search starts at the count taken before the call, so only commands sent by the preview
  // step are considered.
  const bool aligned =
      std::find(now.begin() + static_cast<long>(before), now.end(), ID_DminAlignment) != now.end();
  EXPECT_EQ(ended, c.ended);
  EXPECT_EQ(aligned, !c.ended) << "the D-min alignment after the focus";
  PrescanFocusDone = 0;
  PrescanDminDone = kDminNotDone;
  FilmTypeIndex = 0;
}

// A new word alone does not end the preview: 0x44400 does, while 0x52400, which also appears only
// after the focus, lets the alignment go ahead.
INSTANTIATE_TEST_SUITE_P(Cases, PreviewRefusedFocus,
                         ::testing::Values(RefusedFocusCase{"WithItsOwnWord", 0, 0x44400, true},
                                           RefusedFocusCase{"WithAnEarlierWord", 0xB0006, 0xB0006, false},
                                           RefusedFocusCase{"WithARefusedRecordsWord", 0, 0x52400, false},
                                           RefusedFocusCase{"WithoutAWord", 0, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The alignment of a type-1 holder before each preview, one prescan after another with the
// film types a person chose: the first prescan aligns (the auto align for positive film,
// the D-min alignment otherwise), the later ones skip it, but a negative or black-and-white
// film after a positive's auto align, which measured no film base, runs the D-min alignment
// after its D-min scan when that scan measured none either (the exposure still the model's
// default) and keeps the aligned strip where the scan set the film's exposure.
struct AlignmentCase {
  const char *name;
  // One preview runs for each entry on the same open scanner, so this list and sent must have the
  // same length.
  std::vector<int> filmTypes;  // of each prescan
  bool dminScanSetsExposure;   // the driver's D-min scan answers with the film's exposure
  std::vector<int> sent;       // the alignment command each sends, 0 none
};
void PrintTo(const AlignmentCase &c, std::ostream *os) {
  *os << c.name;
}
class PreviewAlignment : public ScannerTest, public ::testing::WithParamInterface<AlignmentCase> {};

TEST_P(PreviewAlignment, RunsOncePerHolderAndForTheFilmBaseAfterAPositive) {
  const AlignmentCase &c = GetParam();
  FunctionInfoBlock info{};
  info.length = kFunctionInfoLength;
  info.flags[16] = 1;  // the model aligns the strip before its prescan
  fake.SetAnswer(ID_GetFunctionInfo, 1, &info, sizeof info);
  fake.SetAnswer(ID_AutoFocus, 1, nullptr, 0);
  fake.SetAnswer(ID_AutoAlign, 1, nullptr, 0);
  fake.SetAnswer(ID_DminAlignment, 1, nullptr, 0);
  TavroScanner scanner;
  Open(scanner, MakeInquiry('A', {300, 600, 1200}));
  // Cleared once, before the loop and not inside it: the marks that one preview leaves for the
  // next are what decides whether the strip is aligned again.
  PrescanFocusDone = 0;
  PrescanDminDone = kDminNotDone;
  std::vector<int> sent;
  for (int filmType : c.filmTypes) {
    FilmTypeIndex = filmType;
    scanner.UpdateExposure();  // every prescan starts from the model's default exposure
    const size_t before = Commands().size();
    // The D-min scan between the two: what the driver answers it with becomes the exposure.
    if (PreviewFocusAndDmin(&scanner, 93, filmType, 1) && c.dminScanSetsExposure) {
      // Writing the first three entries moves the exposure away from the default, which tells the
      // next step that the D-min scan has measured the film.
      const uint16_t fixed[3] = {194, 416, 707};
      std::copy_n(fixed, 3, scanner.m_Exposure);
    }
    PreviewFilmBaseAfterPositive(&scanner, filmType, 1);
    const std::vector<int> now = Commands();
    // Stays 0 when the preview sent no alignment. Both places that can align, before and after the
    // D-min scan, lie within the range searched.
    int alignment = 0;
    for (size_t i = before; i < now.size(); ++i)
      if (now[i] == ID_AutoAlign || now[i] == ID_DminAlignment) alignment = now[i];
    sent.push_back(alignment);
  }
  EXPECT_EQ(sent, c.sent);
  PrescanFocusDone = 0;
  PrescanDminDone = kDminNotDone;
  FilmTypeIndex = 0;
}

// For the films 0, 1, 1 the first preview sends the auto align. The second leaves the exposure at
// its default and so adds the D-min alignment, after which the third sends nothing. When the scan
// sets the exposure, the second sends nothing either.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewAlignment,
    ::testing::Values(
        AlignmentCase{"NegativeTwice", {1, 1}, false, {ID_DminAlignment, 0}},
        AlignmentCase{"PositiveTwice", {0, 0}, false, {ID_AutoAlign, 0}},
        AlignmentCase{"NegativeAfterPositive", {0, 1, 1}, false, {ID_AutoAlign, ID_DminAlignment, 0}},
        AlignmentCase{
            "NegativeAfterPositiveWhoseDminScanSetsTheExposure", {0, 1, 1}, true, {ID_AutoAlign, 0, 0}},
        AlignmentCase{"BlackAndWhiteAfterPositive", {0, 2}, false, {ID_AutoAlign, ID_DminAlignment}},
        AlignmentCase{"PositiveAfterNegative", {1, 0}, false, {ID_DminAlignment, 0}},
        AlignmentCase{"BlackAndWhiteAfterNegative", {1, 2, 1}, false, {ID_DminAlignment, 0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
