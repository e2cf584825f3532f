// Faults of the simulated scanners, chosen through the profile's fault lines, travel through
// a staged driver library into the main program's scanner wrapper. For each fault and each
// stage the wrapper's request ends, within the longest wait the drivers give a scanner,
// with failure; the driver's last-error word names a device error; a file that was in the
// work folder before is untouched; a failed scan leaves no raw file behind; and once the
// fault is spent the same request works again (a device that is gone stays gone). A second
// table holds the faults a driver rides out by its own rules: there the request works.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "clock.h"
#include "simdevice.h"
#include "smalldisk.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "testhome.h"

namespace {

enum class Stage { Find, Open, StatusPoll, Calibration, ScanStart, ScanTransfer, ImageRead, FilmMove };

const char *StageName(Stage s) {
  switch (s) {
    case Stage::Find: return "find";
    case Stage::Open: return "open";
    case Stage::StatusPoll: return "status poll";
    case Stage::Calibration: return "calibration";
    case Stage::ScanStart: return "scan start";
    case Stage::ScanTransfer: return "mid-scan transfer";
    case Stage::ImageRead: return "image read";
    case Stage::FilmMove: return "film move";
  }
  return "?";
}

struct FaultCase {
  const char *name;
  Stage stage;
  const char *library;  // staged driver, e.g. "ZK58"
  const char *profile;  // the profile the fault line is added to
  const char *fault;    // the fault line's value
  bool recovers;        // the same request works once the fault is spent
  const char *skip;     // why the row cannot run yet (the stage's issue has not landed)
  // The driver's last-error word names the fault. A stuck motor answers every command: the
  // frame move fails because the frame did not change, which sets no error word.
  bool errorWord = true;
  // The scan's resolution: higher for a fault that strikes after many image blocks.
  int dpi = 300;
  // The error word the fault must leave, where the row names one: the scanner's sense
  // data of a refused read, the transport failure of a failed one.
  uint32_t word = 0;
  // The cause the run's dialog is left to say, where it says more than the error word.
  const char *cause = nullptr;
  // With a number: no fault line; the data folder (the work folder and the driver's spool)
  // is a disk that holds that many files, all of them taken before the stage's request.
  int workDiskFiles = 0;
};
void PrintTo(const FaultCase &c, std::ostream *os) {
  *os << c.name;
}

// The longest wait the drivers give a scanner that stays busy or keeps its lamp warming up
// (ten minutes): no request may take much longer in simulated time. Each driver library
// carries the clock layer of its own, so this clock sees the main program's waits and the
// real time, not the waits a driver skips at scale 0: a driver's own bound shows in what it
// does with answers that last longer or shorter than the bound (the BUSY rows).
constexpr uint32_t kRequestBoundMs = 2 * 600000;

class TavroScannerFault : public TestHome, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    WorkFolder = m_work;
    std::filesystem::create_directories(m_work);
    DebugFlag = 0;
    // A file of the person's that no fault may touch.
    m_kept = m_work / "kept.raw";
    WriteFile(m_kept, m_keptText);
  }
  void TearDown() override {
    scanner.Close();
    profile.reset();
    disk.reset();
    TestHome::TearDown();
  }

  // The data folder becomes a disk that holds `files` files, every one of them taken but
  // the person's kept file: room, but no file entry left.
  void TakeEveryFileEntry(int files) {
    disk.emplace(m_data, 64, files);
    ASSERT_TRUE(disk->Mounted()) << "no small disk can be mounted here";
    std::filesystem::create_directories(m_work);
    WriteFile(m_kept, m_keptText);
    for (int i = 0; std::ofstream(m_data / ("taken" + std::to_string(i))); ++i) {
    }
  }

  std::string Library() const {
    return (std::string(TAVRO_STAGE_DIR) + "/plugins/lib") + GetParam().library + ".so";
  }

  // Loads the library in front of the profile with the fault line.
  void Start() {
    const FaultCase &c = GetParam();
    const std::filesystem::path file = m_home / "fault.profile";
    WriteFile(file, std::string("profile = ") + c.profile + "\n" +
                        (c.fault ? std::string("fault = ") + c.fault + "\n" : ""));
    profile.emplace(file.c_str());
    ASSERT_TRUE(scanner.Init(Library(), GetParam().library));
  }
  bool Open() { return scanner.FindScanner() && scanner.SetScanner(); }

  bool ScanSmallArea() {
    ScanMode = 1;
    FilmTypeIndex = 0;
    ExposurePass = 5;
    for (int i = 0; i < kFilmTypes; ++i) MultipleExposure[i] = MultipleSampling[i] = false;
    ScanBlock &b = scanner.m_ScanParam;
    b.flags = 0;
    b.dpi = GetParam().dpi;
    b.left = 0.1f;
    b.top = 0.1f;
    b.right = 0.6f;
    b.bottom = 0.6f;
    b.colorMode = kColorRGBI16;
    b.singleSample = 0;
    b.imageQuality = 1;
    return scanner.Scan("rgb.raw", "ir.raw", 0);
  }

  // Loads the library and runs the stages before the given one.
  void StartBefore(Stage stage) {
    ASSERT_NO_FATAL_FAILURE(Start());
    if (stage == Stage::Find) return;
    ASSERT_TRUE(scanner.FindScanner());
    if (stage == Stage::Open) return;
    // The poller would meet the fault first; the test sends the stage's request itself.
    // The poller only polls when its try-lock of the scanner succeeds, so holding the
    // lock until it is stopped keeps every one of its requests off the device.
    TavroScannerAutoLock hold(&scanner);
    ASSERT_TRUE(scanner.SetScanner());
    scanner.StopPoller();
    if (stage == Stage::StatusPoll) return;
    // The poller's status requests come between the open and every later request; the
    // test sends one, so that a fault can be placed counted from it.
    ASSERT_TRUE(Request(Stage::StatusPoll)) << "the status request before the stage";
  }

  // The request of the stage; the stages before it have run.
  bool Request(Stage stage) {
    switch (stage) {
      case Stage::Find: return scanner.FindScanner();
      case Stage::Open: return scanner.SetScanner();
      case Stage::StatusPoll: {
        // One status request as the poller sends it.
        ScannerStatusBlock status{0x10, 0};
        return scanner.Send(ID_GetScannerStatus, &status);
      }
      case Stage::Calibration: return scanner.DoCalibration();
      case Stage::ScanStart:
      case Stage::ScanTransfer:
      case Stage::ImageRead: return ScanSmallArea();
      case Stage::FilmMove: return scanner.FilmNext(0);
    }
    return false;
  }

  std::filesystem::path m_kept;
  const std::string m_keptText = "a scan of the person's, kept";
  std::optional<tavrotest::SimulatedScannerProfile> profile;
  TavroScanner scanner;
  std::optional<tavrotest::SmallDisk> disk;
};

TEST_P(TavroScannerFault, RequestFailsWithinItsBoundAndTheNextOneWorks) {
  const FaultCase &c = GetParam();
  if (c.skip) GTEST_SKIP() << c.skip;
  // The bound covers the load and the stages before too: the library's load already asks
  // the scanner, and a fault may strike there first.
  const uint32_t start = tavro::clock::TickCount();
  ASSERT_NO_FATAL_FAILURE(StartBefore(c.stage));
  if (c.workDiskFiles) ASSERT_NO_FATAL_FAILURE(TakeEveryFileEntry(c.workDiskFiles));
  ClearRunFailure();
  const bool ok = Request(c.stage);
  const uint32_t spent = tavro::clock::TickCount() - start;
  SCOPED_TRACE(StageName(c.stage));
  EXPECT_FALSE(ok) << "the fault was reported as success";
  EXPECT_LE(spent, kRequestBoundMs) << "simulated ms";
  // A failed open leaves no transport, and the driver answers 0 without one.
  if (c.stage != Stage::Find && c.stage != Stage::Open && c.errorWord) {
    EXPECT_NE(scanner.GetLastError(), 0u) << "no device error in the last-error word";
  }
  EXPECT_EQ(ReadFile(m_kept), m_keptText);
  // An open that keeps the transport for the status names its fault there (or, where the
  // row names no word, leaves none) and ends where it struck (the simulated time a driver spends is its own
  // clock's, which the bound above does not see).
  if (c.stage == Stage::Open && (c.word != 0 || !c.errorWord)) {
    EXPECT_EQ(scanner.GetLastError(), c.word) << "the open did not give up where the fault struck";
    // What the HX warm-up leaves in the work folder: the open went on past the fault.
    EXPECT_FALSE(std::filesystem::exists(m_work / "ScanLineData_FindMax_White.csv"))
        << "the open warmed up after the fault";
  }
  if (c.stage == Stage::ScanStart || c.stage == Stage::ScanTransfer || c.stage == Stage::ImageRead) {
    // The run's dialog is left the cause to say: the driver's error word, in words where
    // the word has them (a failed connection).
    std::string cause;
    EXPECT_TRUE(TakeRunFailure(&cause));
    if (!c.workDiskFiles) EXPECT_NE(cause.find("0x"), std::string::npos) << cause;
    // The words of a lamp that never lit: still becoming ready after the driver's longest
    // wait, or the scanner's own lamp failure.
    if (scanner.GetLastError() == 0x20401 || scanner.GetLastError() == 0x46000) {
      EXPECT_EQ(cause.rfind("the scanner's lamp did not light", 0), 0u) << cause;
    }
    // A failed image read ends with the driver stopping the scanner; the read's error, not
    // the word of that abort, is the cause.
    if (c.stage == Stage::ScanTransfer) {
      EXPECT_NE(scanner.GetLastError(), kErrScanAborted) << "the read's error was masked by the abort";
      EXPECT_EQ(cause.find("0xB0006"), std::string::npos) << cause;
    }
    // A failed read of the image itself: a library that stops the scanner after it ends
    // with the word of its stop, as the stop's description has it; the cause says the
    // exchange broke off.
    if (c.stage == Stage::ImageRead) EXPECT_EQ(scanner.GetLastError(), c.word);
    if (c.workDiskFiles) {
      EXPECT_EQ(cause, "the scanner's image could not be kept in the work folder " + m_work.string() +
                           ": the disk can hold no more files (ENOSPC)");
    } else if (c.cause) {
      EXPECT_EQ(cause, c.cause);
    } else if (c.word == 0x40800 || c.word == 0xFFFFFFFF) {
      char want[160];
      std::snprintf(want, sizeof want,
                    "the connection to the scanner failed; please check that it is connected and switched on "
                    "(0x%X)",
                    c.word);
      EXPECT_EQ(cause, want);
    } else if (c.word == kErrWrongPhase) {
      EXPECT_EQ(
          cause,
          "the exchange with the scanner broke off: it answered out of step; please switch the scanner off "
          "and on again (0xB4B00)");
    } else if (c.word == kErrScanAborted) {
      EXPECT_EQ(cause,
                "the exchange with the scanner broke off during the image transfer; please switch the "
                "scanner off and on again (0xB0006)");
    } else if (c.word == kErrInternalFault) {
      EXPECT_EQ(
          cause,
          "the scanner reported an internal fault; please switch the scanner off and on again (0x44400)");
    } else if (c.word != 0) {
      char want[64];
      std::snprintf(want, sizeof want, "the scanner reported error 0x%X", c.word);
      EXPECT_EQ(cause, want);
    }
    EXPECT_FALSE(std::filesystem::exists(m_work / "rgb.raw")) << "the failed scan's raw file was left";
    EXPECT_FALSE(std::filesystem::exists(m_work / "ir.raw")) << "the failed scan's raw file was left";
  }

  if (c.recovers) {
    if (c.stage == Stage::Find || c.stage == Stage::Open) {
      EXPECT_TRUE(Open()) << "the open after the fault failed";
    } else {
      EXPECT_TRUE(Request(c.stage)) << "the request after the fault failed";
    }
  } else {
    EXPECT_FALSE(Request(c.stage)) << "a device that is gone answered";
  }
  EXPECT_EQ(ReadFile(m_kept), m_keptText);
}

// Older-line SCSI opcodes hit: 0x12 inquiry, 0xDD status record, 0x1B scan, 0x08 image read.
const FaultCase kCases[] = {
    // Find: the inquiry of the find.
    {"FindBusyForever", Stage::Find, "ZK58", "zk58-65", "busy on=0x12 times=forever", false, nullptr},
    {"FindUnplug", Stage::Find, "ZK58", "zk58-65", "unplug", false, nullptr},
    {"FindRequestsFail", Stage::Find, "ZK58", "zk58-65", "request-fails times=forever", false, nullptr},
    // Open: the open reuses the find's inquiry, so the device goes at the USB layer.
    {"OpenUnplug", Stage::Open, "ZK58", "zk58-65", "unplug after=60", false, nullptr},
    // Status poll: the status record.
    // A status read that fails without sense data (an error status, a data phase that ends
    // early) is read once more: the fault strikes both.
    {"StatusErrorStatus", Stage::StatusPoll, "ZK58", "zk58-65", "error-status on=0xDD status=0x18 times=2",
     true, nullptr},
    {"StatusShortRead", Stage::StatusPoll, "ZK58", "zk58-65", "short-read on=0xDD bytes=5 times=2", true,
     nullptr},
    {"StatusStuckPhase", Stage::StatusPoll, "ZK58", "zk58-65", "stuck-phase on=0xDD reads=100000 times=2",
     true, nullptr},
    {"StatusUnplug", Stage::StatusPoll, "ZK58", "zk58-65", "disappear on=0xDD", false, nullptr},
    // Calibration.
    {"CalibrationCheckCondition", Stage::Calibration, "ZK58", "zk58-60",
     "check-condition on=0x1B sense=04/44/00", true, nullptr},
    // Scan start: the scan command.
    {"ScanStartCheckCondition", Stage::ScanStart, "ZK58", "zk58-65", "check-condition on=0x1B sense=04/44/00",
     true, nullptr},
    {"ScanStartBusyForever", Stage::ScanStart, "ZK58", "zk58-65", "busy on=0x1B times=forever", false,
     nullptr},
    // BUSY for longer than the longest wait a driver gives the scanner (120 s): model 65 is
    // asked again every 1.5 s, so 120 BUSY answers last 180 s. The request gives up within
    // the bound; the next one rides out the answers left.
    {"ScanStartBusyPastTheBound", Stage::ScanStart, "ZK58", "zk58-65", "busy on=0x1B times=120", true,
     nullptr},
    {"StatusBusyPastTheBound", Stage::StatusPoll, "ZK58", "zk58-65", "busy on=0xDD times=120", true, nullptr},
    // A lamp that never lights, on each library of the older line: the scan fails with the
    // lamp's word (the run's dialog then names the lamp), and so does the 120-film
    // scanner's calibration.
    {"ScanStartDarkLamp", Stage::ScanStart, "ZK58", "zk58-65", "dark-lamp", false, nullptr},
    // The ZM41QK and ZT71 scanners tell their lamp in the sense data: becoming ready while
    // the lamp warms up, which the drivers' ready waits ride out, then the lamp's failure,
    // which ends the waits and refuses the scan start. (Their libraries calibrate only
    // inside a scan and serve no calibration request.)
    {"Zm41qkScanStartDarkLamp", Stage::ScanStart, "ZM41QK", "zm41qk-44", "dark-lamp", false, nullptr, true,
     300, 0x46000, "the scanner's lamp did not light: the scanner reported error 0x46000"},
    {"Zt71ScanStartDarkLamp", Stage::ScanStart, "ZT71", "zt71-58", "dark-lamp", false, nullptr, true, 300,
     0x46000, "the scanner's lamp did not light: the scanner reported error 0x46000"},
    {"CalibrationDarkLamp", Stage::Calibration, "ZK58", "zk58-60", "dark-lamp", false, nullptr},
    // Mid-scan: an image read after the first blocks.
    // A data phase that ends early on a scanner that still answers: the exchange broke off
    // (a data phase error), not the connection, on each library of the older line.
    {"TransferShortRead", Stage::ScanTransfer, "ZK58", "zk58-65", "short-read on=0x08 after=2 bytes=100",
     true, nullptr, true, 300, kErrWrongPhase},
    {"Zm41qkTransferShortRead", Stage::ScanTransfer, "ZM41QK", "zm41qk-44",
     "short-read on=0x08 after=2 bytes=100", true, nullptr, true, 300, kErrWrongPhase},
    {"Zt71TransferShortRead", Stage::ScanTransfer, "ZT71", "zt71-58", "short-read on=0x08 after=2 bytes=100",
     true, nullptr, true, 300, kErrWrongPhase},
    {"TransferBulkReadFails", Stage::ScanTransfer, "ZK58", "zk58-65", "bulk-read-fails after=9", true,
     nullptr, true, 300, 0x40800},
    {"TransferDisappears", Stage::ScanTransfer, "ZK58", "zk58-65", "disappear on=0x08 after=2", false,
     nullptr},
    // An image read that the scanner answers with a phase byte out of step, or whose data
    // phase never ends and then brings a status byte of no meaning: the transport's words
    // for them are told in words a person can act on.
    {"TransferWrongPhase", Stage::ScanTransfer, "ZK58", "zk58-65", "wrong-phase on=0x08 after=2 phase=0x33",
     true, nullptr, true, 300, kErrWrongPhase},
    {"TransferStuckPhase", Stage::ScanTransfer, "ZK58", "zk58-65", "stuck-phase on=0x08 after=2 reads=100000",
     true, nullptr, true, 300, kErrInternalFault},
    // The image reads of a larger scan (eight reads in, past the calibration's): the phase
    // faults and a refusal with sense data. ZK58 and ZM41QK stop the scanner after a failed
    // image read, and report that stop's word; ZT71 stops only on a cancel and keeps the
    // read's word.
    {"ImageReadWrongPhase", Stage::ImageRead, "ZK58", "zk58-65", "wrong-phase on=0x08 after=8 phase=7", true,
     nullptr, true, 1200, kErrScanAborted},
    {"ImageReadShortRead", Stage::ImageRead, "ZK58", "zk58-65", "short-read on=0x08 after=8 bytes=100", true,
     nullptr, true, 1200, kErrScanAborted},
    {"ImageReadStuckPhase", Stage::ImageRead, "ZK58", "zk58-65", "stuck-phase on=0x08 after=8 reads=100000",
     true, nullptr, true, 1200, kErrScanAborted},
    {"ImageReadCheckCondition", Stage::ImageRead, "ZK58", "zk58-65",
     "check-condition on=0x08 after=8 sense=04/44/00", true, nullptr, true, 1200, kErrScanAborted},
    {"Zm41qkImageReadWrongPhase", Stage::ImageRead, "ZM41QK", "zm41qk-44",
     "wrong-phase on=0x08 after=8 phase=7", true, nullptr, true, 1200, kErrScanAborted},
    {"Zm41qkImageReadShortRead", Stage::ImageRead, "ZM41QK", "zm41qk-44",
     "short-read on=0x08 after=8 bytes=100", true, nullptr, true, 1200, kErrScanAborted},
    {"Zt71ImageReadWrongPhase", Stage::ImageRead, "ZT71", "zt71-58", "wrong-phase on=0x08 after=8 phase=7",
     true, nullptr, true, 1200, kErrWrongPhase},
    {"Zt71ImageReadCheckCondition", Stage::ImageRead, "ZT71", "zt71-58",
     "check-condition on=0x08 after=8 sense=04/44/00", true, nullptr, true, 1200, kErrInternalFault},
    // Gone part-way through a larger scan (eight image reads of about fifteen), when the
    // raw files already hold part of the image.
    {"TransferDisappearsPartWay", Stage::ScanTransfer, "ZK58", "zk58-65", "disappear on=0x08 after=8", false,
     nullptr, true, 1200},
    // An image read the scanner refuses mid-scan: its sense data is the cause, not the abort
    // that stops the scan after it.
    {"TransferCheckCondition", Stage::ScanTransfer, "ZK58", "zk58-65",
     "check-condition on=0x08 after=2 sense=04/44/00", true, nullptr, true, 300, 0x44400},
    {"Zm41qkTransferCheckCondition", Stage::ScanTransfer, "ZM41QK", "zm41qk-44",
     "check-condition on=0x08 after=2 sense=04/44/00", true, nullptr, true, 300, 0x44400},
    {"Zt71TransferCheckCondition", Stage::ScanTransfer, "ZT71", "zt71-58",
     "check-condition on=0x08 after=2 sense=04/44/00", true, nullptr, true, 300, 0x44400},
    // A work disk with room but no file entry left, on every library: the driver cannot
    // create its spool file and stops with its abort word (or none); the disk is the cause.
    {"ScanStartWorkDiskWithoutFileEntries", Stage::ScanStart, "ZK58", "zk58-65", nullptr, false, nullptr,
     true, 300, 0, nullptr, 64},
    {"Zm41qkScanStartWorkDiskWithoutFileEntries", Stage::ScanStart, "ZM41QK", "zm41qk-44", nullptr, false,
     nullptr, true, 300, 0, nullptr, 64},
    // (ZT71 ends its read without a word of its own.)
    {"Zt71ScanStartWorkDiskWithoutFileEntries", Stage::ScanStart, "ZT71", "zt71-58", nullptr, false, nullptr,
     false, 300, 0, nullptr, 64},
    // Film move: the transport of the film holder.
    {"FilmMoveStuckMotor", Stage::FilmMove, "ZM41QK", "zm41qk-44", "stuck-motor", false, nullptr, false},
    {"FilmMoveCheckCondition", Stage::FilmMove, "ZM41QK", "zm41qk-44",
     "check-condition on=0xD1 sense=03/53/00", true, nullptr},

    // The HX line: its find meets failing register requests and a device that goes.
    {"HxFindRequestsFail", Stage::Find, "HXZM41QK", "hx-93", "request-fails times=forever", false, nullptr},
    {"HxFindUnplug", Stage::Find, "HXZM41QK", "hx-93", "unplug", false, nullptr},
    // The open strikes by count: its find and open read 7048 image blocks, the same in
    // every run, and its 100th fails. (The open's register reads and writes are motor and
    // sensor polls, millions of them, so no count of them places a fault.)
    {"HxOpenBulkReadFails", Stage::Open, "HXZM41QK", "hx-93", "bulk-read-fails after=100", true, nullptr},
    // A motor that never moves: the open gives up at the film unload's first move, not
    // after warming up and calibrating on the stuck carriage. The controller answers all
    // the while: the word is not the transport's.
    {"HxOpenStuckMotor", Stage::Open, "HXZM41QK", "hx-93", "stuck-motor", false, nullptr, false},
    // Image data that never comes: the warm-up's first line read gives up and the chip
    // layer closes the device; the open ends there, without the transport's word and
    // without taking the lines it could not read for a dark lamp.
    {"HxOpenDataNeverReady", Stage::Open, "HXZM41QK", "hx-93", "data-never-ready", false, nullptr, false},
    // The status request reads the GPIO inputs 17 and 18 from register 51 (request 0x8E,
    // index 0x3322), which no find and no open reads: the fault strikes that read, and the
    // status request fails with it.
    {"HxStatusRequestFails", Stage::StatusPoll, "HXZM41QK", "hx-93", "request-fails on=0x8E index=0x3322",
     true, nullptr},
    // The stages after it strike counted from the status request the test sends after the
    // open, so no count of the open's own requests places them. The calibration's first
    // image block is the line of its gain adjustment.
    {"HxCalibrationBulkReadFails", Stage::Calibration, "HXZM41QK", "hx-93",
     "bulk-read-fails from=0x8E from_index=0x3322", true, nullptr},
    // The scan's first image block is its pre-line; its first clock write is the one of
    // the register initialisation before the carriage moves.
    {"HxScanStartFirstBlockFails", Stage::ScanStart, "HXZM41QK", "hx-93",
     "bulk-read-fails from=0x8E from_index=0x3322", true, nullptr},
    {"HxScanStartClockFails", Stage::ScanStart, "HXZM41QK", "hx-93",
     "request-fails on=0x8C from=0x8E from_index=0x3322", true, nullptr},
    {"HxTransferBulkReadFails", Stage::ScanTransfer, "HXZM41QK", "hx-93",
     "bulk-read-fails from=0x8E from_index=0x3322 after=77", true, nullptr, true, 300, 0xFFFFFFFF},
    // The frame move's first image block is the film line it reads before the film moves.
    {"HxFilmMoveBulkReadFails", Stage::FilmMove, "HXZM41QK", "hx-93",
     "bulk-read-fails from=0x8E from_index=0x3322", true, nullptr},
    // A work disk with room but no file entry left: the HX reader cannot spool its first
    // block, and the scan ends without a word of the driver's; the disk is the cause.
    {"HxScanStartWorkDiskWithoutFileEntries", Stage::ScanStart, "HXZM41QK", "hx-93", nullptr, false, nullptr,
     false, 300, 0, nullptr, 64},
    // A lamp that never lights: the HX open finds no white in its warm-up.
    {"HxOpenDarkLamp", Stage::Open, "HXZM41QK", "hx-93", "dark-lamp", false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Matrix, TavroScannerFault, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Faults the driver rides out by its own rules: the request works, within the same bound.
// The HX carriage's home move checks the home sensor only before it starts; without the
// sensor the move runs its whole distance to the carriage's stop and takes that as home,
// so the open and the scanner work with the sensor missing.
using TavroScannerFaultRiddenOut = TavroScannerFault;

TEST_P(TavroScannerFaultRiddenOut, RequestWorksWithinItsBound) {
  const FaultCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartBefore(c.stage));
  const uint32_t start = tavro::clock::TickCount();
  EXPECT_TRUE(Request(c.stage));
  EXPECT_LE(tavro::clock::TickCount() - start, kRequestBoundMs) << "simulated ms";
  EXPECT_EQ(scanner.GetLastError(), 0u);
  ScannerStatusBlock status{0x10, 0};
  EXPECT_TRUE(scanner.Send(ID_GetScannerStatus, &status)) << "the status request after it failed";
  EXPECT_EQ(ReadFile(m_kept), m_keptText);
}

const FaultCase kRiddenOut[] = {
    {"HxOpenMissingHome", Stage::Open, "HXZM41QK", "hx-93", "missing-home", true, nullptr},
    // BUSY shorter than the bound: 40 answers, 60 s.
    {"ScanStartBusyWithinTheBound", Stage::ScanStart, "ZK58", "zk58-65", "busy on=0x1B times=40", true,
     nullptr},
    {"StatusBusyWithinTheBound", Stage::StatusPoll, "ZK58", "zk58-65", "busy on=0xDD times=40", true,
     nullptr},
    // A BUSY storm, every tenth command answered BUSY once, through a 1200 dpi scan: an image
    // read that waited for its lines before its BUSY answer is asked again like any other.
    {"ScanBusyStorm", Stage::ScanStart, "ZK58", "zk58-65", "busy every=10 times=forever", true, nullptr, true,
     1200},
};

INSTANTIATE_TEST_SUITE_P(Matrix, TavroScannerFaultRiddenOut, ::testing::ValuesIn(kRiddenOut),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
