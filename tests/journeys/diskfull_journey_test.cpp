// A person whose data folder (where the work folder lies) is a small disk: the HX scanner's
// scan fills it part of the way through its passes or the image chain, and zk58-65's prescan
// fills it in the preview's chain. The one message is the disk's, in the program's words, not
// a failed write of an internal file nor a scanner error, the program is ready again, and the
// failed scan leaves none of its work files to keep the disk full. The small disk is a memory
// file system mounted over the data folder; where the tests may not mount one, the journey is skipped.
// zk58-65's data folder also fills at a chosen point of the scan's raw file (the write-failing
// interposer's filling disk): the scan ends with the disk's message, and Exit ends the program;
// so too when it fills while the person is asked to confirm a cancel.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "failwrite.h"
#include "journey_fixture.h"
#include "smalldisk.h"
#include "tavrodialogprescanstop.h"
#include "tavrodialogscan.h"
#include "tavrolang.h"

namespace journey {
namespace {

class DiskFullJourney : public Journey {
 protected:
  void TearDown() override {
    Journey::TearDown();
    m_disk.reset();
  }
  // After a scan that met the filling disk, with the program ready again: the one message is
  // the disk's, no picture and no part of the scan under the raw file's name are left, and
  // Scan > Exit ends the program.
  void ExpectDiskToldAndExit(const fs::path &raw) {
    Pump(500);
    const std::vector<tavro::msgbox::Request> boxes = TakeMessages();
    ASSERT_EQ(boxes.size(), 1u) << (boxes.empty() ? "no message" : boxes[0].text);
    EXPECT_EQ(boxes[0].text, LangText("Disk_Full").utf8_string());
    EXPECT_TRUE(Pictures().empty());
    EXPECT_FALSE(fs::exists(raw)) << "a part of the scan is left under the raw file's name";
    Menu(kMenuExit);
    EXPECT_TRUE(PumpUntil([] { return !MainWindow; }, 30000)) << "Exit did not end the program";
  }

  std::optional<tavrotest::SmallDisk> m_disk;
};

TEST_F(DiskFullJourney, AWorkFolderThatFillsDuringTheScanIsToldAsAFullDisk) {
  m_disk.emplace(m_data, 200);
  if (!m_disk->Mounted()) GTEST_SKIP() << "no small disk can be mounted here";
  ASSERT_NO_FATAL_FAILURE(Start(Hx93()));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  // Room for the readiness check's estimate (three times the scan's 16-bit picture), not
  // for every file of the chain.
  constexpr uintmax_t kLeft = 16u << 20;
  m_disk->LeaveRoom(kLeft);
  ASSERT_LT(m_disk->Available(), kLeft + (1u << 20));

  const auto before = Listing(m_work);
  const std::vector<tavro::msgbox::Request> boxes = RunUntilTold(toolmain::ToolButton::Scan);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, LangText("Disk_Full").utf8_string());
  EXPECT_TRUE(Pictures().empty());
  // The scan's passes and chain steps keep their work in scan_*.raw files.
  std::vector<std::string> left;
  for (const std::string &name : Written(before, Listing(m_work)))
    if (name.rfind("scan_", 0) == 0 && fs::path(name).extension() == ".raw") left.push_back(name);
  EXPECT_EQ(left, std::vector<std::string>()) << "the failed scan left its work files";
}

// A data folder with room for the readiness check's estimate of the prescan but not for
// the files of its chain: the one message is the disk's, not a message about an internal
// file, and no blank preview comes; the program is ready again.
TEST_F(DiskFullJourney, AWorkFolderThatFillsDuringThePrescanIsToldAsAFullDisk) {
  m_disk.emplace(m_data, 64);
  if (!m_disk->Mounted()) GTEST_SKIP() << "no small disk can be mounted here";
  ASSERT_NO_FATAL_FAILURE(Start(Zk5865()));
  if (IsSkipped()) return;
  // The readiness check asks three times the prescan's 16-bit picture, under 4 MB here.
  m_disk->LeaveRoom(6u << 20);
  const std::vector<tavro::msgbox::Request> boxes = RunUntilTold(toolmain::ToolButton::Prescan);
  ASSERT_EQ(boxes.size(), 1u) << (boxes.empty() ? "no message" : boxes[0].text);
  EXPECT_EQ(boxes[0].text, LangText("Disk_Full").utf8_string());
  EXPECT_TRUE(ImageList.empty()) << "a preview came from the files cut short";
  EXPECT_EQ(Written(m_stageBefore, Listing(".")), std::vector<std::string>())
      << "the program wrote into the folder it was started from";
}

// The data folder (the work folder and the driver's spool folder in it) fills while the scan
// writes the frame's raw file: at its first line, in its middle or at its last chunk. The
// frame of zk58-65 at 600 dpi comes as 548 lines of 832 pixels, three 16-bit samples each,
// in chunks of 85 lines. The one message is the disk's, no picture and no raw file under the
// finished file's name are left, the program is ready again, and Scan > Exit ends it.
struct RawFillRow {
  const char *name;
  unsigned long long bytes;  // the raw file's bytes written when the disk fills
};
void PrintTo(const RawFillRow &row, std::ostream *os) {
  *os << row.name;
}
constexpr unsigned long long kRawLineBytes = 832 * 6;
class RawFileFillJourney : public DiskFullJourney, public ::testing::WithParamInterface<RawFillRow> {};

TEST_P(RawFileFillJourney, TheScanEndsWithTheDisksMessageAndExitEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(Start(Zk5865()));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const fs::path raw = m_work / "scan_crop00_sdkRGB.raw";
  {
    tavrotest::FailingWrites filling(ENOSPC, m_data.string(), raw.filename().string(), GetParam().bytes);
    Click(ToolButton(toolmain::ToolButton::Scan));
    ASSERT_TRUE(PumpUntil([&] { return m_boxes->Count() >= 1; }, 120000)) << "the scan said nothing";
    ASSERT_TRUE(PumpUntil(
        [] { return !ModalDialog() && ToolButton(toolmain::ToolButton::Scan)->IsEnabled(); }, 60000))
        << "the program was not ready again";
  }
  ExpectDiskToldAndExit(raw);
}

INSTANTIATE_TEST_SUITE_P(Points, RawFileFillJourney,
                         ::testing::Values(RawFillRow{"FirstLine", 0},
                                           RawFillRow{"MidFile", 274 * kRawLineBytes},
                                           RawFillRow{"LastChunk", 510 * kRawLineBytes + 1}),
                         [](const ::testing::TestParamInfo<RawFillRow> &info) {
                           return std::string(info.param.name);
                         });

// A person clicks Cancel while the scan writes its raw file, and the data folder fills before
// they answer the confirmation: the run has ended by itself meanwhile, and the dialog waits
// for the answer (its bar where the run left it), as it waits for any open confirmation.
// Either answer ends the scan with the disk's message, leaves no picture and no raw file
// under the finished file's name, and Scan > Exit ends the program. While the question is
// open the dialog does not say that the scan is being cancelled. The scan runs at real
// time, so that the click lands while the lines come.
class RawFileFillWhileAskedJourney : public DiskFullJourney, public ::testing::WithParamInterface<bool> {};

TEST_P(RawFileFillWhileAskedJourney, EitherAnswerEndsTheScanWithTheDisksMessage) {
  setenv("TAVRO_TIME_SCALE", "1", 1);
  ASSERT_NO_FATAL_FAILURE(Start(Zk5865()));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const fs::path raw = m_work / "scan_crop00_sdkRGB.raw";
  const bool stop = GetParam();
  bool endedWhileAsked = false;
  std::chrono::steady_clock::time_point ended;
  std::string statusWhileAsked;
  Steps script(Then({
      ClickSteps([]() -> wxWindow * {
        return Shown<TavroDialogScan>() ? Shown<TavroDialogScan>()->m_pButtonCancel : nullptr;
      }),
      {[&] {
        const TavroDialogScan *scan = Shown<TavroDialogScan>();
        if (!Shown<TavroDialogPrescanStop>() || !scan || !scan->Done()) return false;
        endedWhileAsked = true;
        ended = std::chrono::steady_clock::now();
        return true;
      }},
      // A few of the dialog's ticks later, the question still open: what its status says.
      {[&] {
        const TavroDialogScan *scan = Shown<TavroDialogScan>();
        if (!scan || std::chrono::steady_clock::now() - ended < std::chrono::milliseconds(400)) return false;
        statusWhileAsked = scan->m_pStaticStatus->GetLabel().utf8_string();
        return true;
      }},
      ClickSteps([stop]() -> wxWindow * {
        TavroDialogPrescanStop *asked = Shown<TavroDialogPrescanStop>();
        return asked ? (stop ? asked->m_pButtonYes : asked->m_pButtonNo) : nullptr;
      }),
  }));
  {
    tavrotest::FailingWrites filling(ENOSPC, m_data.string(), raw.filename().string(),
                                     510 * kRawLineBytes + 1);
    script.Run(120000);
    Click(ToolButton(toolmain::ToolButton::Scan));
    ASSERT_TRUE(PumpUntil([&script] { return script.Done(); }, 120000)) << script.Left() << " steps left";
    ASSERT_TRUE(PumpUntil(
        [] { return !ModalDialog() && ToolButton(toolmain::ToolButton::Scan)->IsEnabled(); }, 60000))
        << "the program was not ready again";
  }
  script.Stop();
  EXPECT_TRUE(endedWhileAsked);
  // Nobody has confirmed a cancel while the question is open: the run stopped by itself.
  EXPECT_NE(statusWhileAsked, LangText("Dialog_Cancel_Scan_Msg").utf8_string());
  ExpectDiskToldAndExit(raw);
}

INSTANTIATE_TEST_SUITE_P(Answers, RawFileFillWhileAskedJourney, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "Yes" : "No");
                         });

// A data folder on a disk with room but no file entry left (every one taken by a person's
// many small files): after the driver's own word that it could not keep its image, the
// prescan's one message names the work folder and the disk's lack of file entries, not a
// scanner error, and the program is ready again.
TEST_F(DiskFullJourney, AWorkDiskWithoutFileEntriesIsToldByItsCause) {
  m_disk.emplace(m_data, 64, 2000);
  if (!m_disk->Mounted()) GTEST_SKIP() << "no small disk can be mounted here";
  ASSERT_NO_FATAL_FAILURE(Start(Zk5865()));
  if (IsSkipped()) return;
  for (int i = 0; std::ofstream(m_data / ("note" + std::to_string(i) + ".txt")); ++i) {
  }
  const std::vector<tavro::msgbox::Request> boxes = RunUntilTold(toolmain::ToolButton::Prescan);
  // The driver says first that it could not keep its image, in its own box for each read it
  // could not spool, then the program tells its cause once.
  ASSERT_GE(boxes.size(), 2u);
  for (size_t i = 0; i + 1 < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].text, "Open image file failed (Read) .") << "box " << i;
    EXPECT_EQ(boxes[i].style, tavro::msgbox::kOk | tavro::msgbox::kTopmost) << "box " << i;
  }
  EXPECT_EQ(boxes.back().text,
            "The prescan failed: the scanner's image could not be kept in the work folder " +
                m_work.string() + ": the disk can hold no more files (ENOSPC).");
  EXPECT_TRUE(ImageList.empty()) << "a preview came from a prescan that failed";
}

}  // namespace
}  // namespace journey
