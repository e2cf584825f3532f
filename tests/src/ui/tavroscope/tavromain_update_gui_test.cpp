// The update path end to end under Xvfb: the main window on the fake driver as model 93,
// a loopback HTTPS server with its own certificate as the update server, the first tick's
// check, the download of both updates from the update window, the main timer's close,
// and the close handler's hand-off: command 7 with exactly the verified image, and a stub
// updater started from the program folder in the work folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <wx/app.h>

#include <filesystem>

#include "fakedriver.h"
#include "httpsserver.h"
#include "maintimer.h"
#include "msgbox.h"
#include "scannerio.h"
#include "tavrodialogupdatechecking.h"
#include "tavrofetch.h"
#include "tavrolang.h"
#include "tavromain.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "mainwindow_fixture.h"
#include "updatecheck.h"
#include "wxguienv.h"

namespace fs = std::filesystem;

namespace {

// Model 93 on the fake driver, with its driver version and the firmware command answered.
struct FakeScanner : mainwindowtest::FakeScanner {
  FakeScanner() : mainwindowtest::FakeScanner(93) {
    const char version[12] = {0, 0, 0, 0, '1', '.', '0', '5', 0, 0, 0, 0};
    SetAnswer(ID_GetDriverVersion, 1, version, sizeof version);
    SetAnswer(ID_UpdateFirmware, 1);
  }
  // The blocks of every command 7 received.
  std::vector<std::string> FirmwareBlocks() {
    std::vector<std::string> blocks;
    const size_t n = Bind<decltype(&FakeDriver_CallCount)>("FakeDriver_CallCount")();
    for (size_t i = 0; i < n; ++i) {
      std::string block(kFirmwareBlockBytes + 16, '\0');
      size_t size = 0;
      if (Bind<decltype(&FakeDriver_Call)>("FakeDriver_Call")(i, block.data(), block.size(), &size) ==
          ID_UpdateFirmware)
        blocks.push_back(block.substr(0, size));
    }
    return blocks;
  }
  static constexpr size_t kFirmwareBlockBytes = 65536;
};

std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 17 + seed) ^ (i >> 9));
  return s;
}

tavro::test::HttpsReply Ok(const std::string &body) {
  tavro::test::HttpsReply r;
  r.body = body;
  return r;
}

template <class F>
bool PumpUntil(F done, int ms = 20000) {
  for (int i = 0; i < ms / 10 && !done(); ++i) PumpEvents(10);
  return done();
}

class UpdateMilestoneGuiTest : public mainwindowtest::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    AutoUpdateCheck = true;
    ResetUpdateState();
    ForgetVerifiedDownloads();
    DownloadFinished = 0;
    ConnectionError = 0;
    m_fake = std::make_unique<FakeScanner>();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    CurlFetcher::SetDefaultOptions(FetchOptions());
    UpdateServerBase = kDefaultUpdateServerBase;
    ResetUpdateState();
    ForgetVerifiedDownloads();
    m_fake.reset();
  }
  std::unique_ptr<FakeScanner> m_fake;
};

}  // namespace

TEST_F(UpdateMilestoneGuiTest, FirstTickToUpdaterAndFirmware) {
  const std::string package = Bytes(0x80000 + 4321, 1);
  std::string image = Bytes(65536, 2);
  image.replace(96, 4, "1.06");
  image[112] = 93;  // built for this model
  tavro::test::HttpsServer server(4);
  ASSERT_TRUE(server.Ok());
  const std::string list =
      "<?xml version=\"1.0\"?><update><model code=\"93\" sw_version=\"5.21\" sw_subversion=\"85\" "
      "fw_version=\"1.06\" model_class=\"A\" file_size=\"" +
      std::to_string(package.size()) + "\" sw_sha256=\"" + Sha256Hex(package.data(), package.size()) +
      "\" fw_file_size=\"65536\" fw_sha256=\"" + Sha256Hex(image.data(), image.size()) + "\"/></update>";
  server.Route("/Software/update.xml", Ok(list));
  server.Route("/Software/TavroScope/ReleaseNote.xml", Ok("<notes><Item Value=\"Faster scans\"/></notes>"));
  server.Route("/Software/TavroScope/A/TavroScope_Windows_5.21.85.msi", Ok(package));
  server.Route("/Software/Firmware/Model93/MC93_V1.06.bin", Ok(image));
  UpdateServerBase = server.Base() + "/Software/";
  FetchOptions options;
  options.timeoutSeconds = 5;
  options.testTrustedCertificate = server.CertificateFile();
  CurlFetcher::SetDefaultOptions(options);

  OpenMainWindow(FakeScanner::Open, 200);  // the test runs the main timer's ticks
  ASSERT_TRUE(TheScanner && TheScanner->m_bDeviceAnswered);
  ASSERT_EQ(TheScanner->GetModelCode(), 93);

  tavro::msgbox::Recorder boxes;
  wxTimerEvent tick(m_pFrame->Timer());
  m_pFrame->OnTimer(tick);
  m_pFrame->Timer().Stop();
  ASSERT_TRUE(PumpUntil([&] { return m_pFrame->m_pUpdateDialog != nullptr; }));
  EXPECT_TRUE(SoftwareUpdateAvailable);
  EXPECT_TRUE(FirmwareUpdateAvailable);
  TavroDialogUpdateChecking *d = m_pFrame->m_pUpdateDialog;
  EXPECT_TRUE(d->IsShown());
  EXPECT_TRUE(d->m_pButtonUpdate->IsShown());

  wxCommandEvent click(wxEVT_BUTTON, d->m_pButtonUpdate->GetId());
  click.SetEventObject(d->m_pButtonUpdate);
  d->GetEventHandler()->ProcessEvent(click);
  ASSERT_TRUE(PumpUntil([] { return DownloadFinished != 0; }));
  EXPECT_EQ(TestHome::ReadFile(m_work / "sw.msi"), package);
  EXPECT_EQ(TestHome::ReadFile(m_work / "fw_93.bin"), image);
  EXPECT_TRUE(fs::exists(m_work / "sw.ok"));
  EXPECT_TRUE(fs::exists(m_work / "fw_93.ok"));

  // The updater the close handler starts: a stub in a program folder of the test's own.
  const fs::path program = m_home / "program";
  fs::create_directories(program);
  const fs::path stub = program / "TavroUpdate";
  TestHome::WriteFile(stub, "#!/bin/sh\necho \"$#\" > updater.txt\npwd >> updater.txt\n");
  fs::permissions(stub, fs::perms::owner_all);
  ProgramFolder = program;

  // The main timer's next tick reports the download and closes the window.
  m_pFrame->OnTimer(tick);
  m_pFrame = nullptr;  // destroyed by its close handler
  wxTheApp->ProcessPendingEvents();
  PumpEvents(50);

  const auto blocks = m_fake->FirmwareBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0] == image) << "command 7 did not carry the verified image";
  EXPECT_FALSE(fs::exists(m_work / "fw_93.ok"));
  EXPECT_FALSE(fs::exists(m_work / "fw_93.bin"));
  EXPECT_FALSE(fs::exists(m_work / "sw.ok"));
  EXPECT_TRUE(fs::exists(m_work / "sw.msi"));  // stays for the updater
  ASSERT_TRUE(PumpUntil(
      [&] {
        return TestHome::ReadFile(m_work / "updater.txt").find('\n') != std::string::npos &&
               TestHome::ReadFile(m_work / "updater.txt").size() > 3;
      },
      5000));
  EXPECT_EQ(TestHome::ReadFile(m_work / "updater.txt"), "0\n" + fs::canonical(m_work).string() + "\n");
  EXPECT_EQ(server.Requested().size(), 4u);
  bool firmwareMessage = false;
  for (const auto &r : boxes.Requests())
    if (r.text.find("Download firmware successfully") == 0) firmwareMessage = true;
  EXPECT_TRUE(firmwareMessage);
}
