// The new-version window under Xvfb: with no update offered, with eleven release notes,
// and with a firmware download from a loopback HTTPS server whose gauge moves.
#include "tavrodialogupdatechecking.h"

#include <gtest/gtest.h>

#include "httpsserver.h"
#include "maintimer.h"
#include "servicedialog_fixture.h"
#include "tavroimagelist.h"
#include "updatecheck.h"

using namespace servicetest;

namespace {

// Each test works on program-wide variables, so both SetUp and TearDown reset them: a test neither
// inherits an earlier one's offer or notes nor leaves its own behind.
class UpdateDialogGuiTest : public ServiceDialogTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, because TheScanner is used below and this class does not create
    // it.
    ServiceDialogTest::SetUp();
    ResetUpdateState();
    ForgetVerifiedDownloads();
    ConnectionError = 0;
    DownloadFinished = 0;
    ReleaseNoteList.clear();
    NewVersionText = "5.21.85";
    NewSoftwareVersion = 5.2185f;
    NewFirmwareVersion = 1.06f;
    // This code and the firmware version above reappear in the download test as
    // Model93/MC93_V1.06.bin on the server and fw_93 in the work folder, so they must change
    // together.
    TheScanner->m_Inquiry.modelCode = 93;
  }
  void TearDown() override {
    // The download test points this at its own loopback server, which is gone once that test ends.
    UpdateServerBase = kDefaultUpdateServerBase;
    ResetUpdateState();
    ReleaseNoteList.clear();
    ConnectionError = 0;
    DownloadFinished = 0;
    ServiceDialogTest::TearDown();
  }
  // Hands the button event straight to the dialog's handler. ProcessEvent runs the handler before
  // it returns, so a test can check the effects on the next line without pumping events.
  static void Click(TavroDialogUpdateChecking *d, wxButton *b) {
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    d->GetEventHandler()->ProcessEvent(e);
  }
};

}  // namespace

TEST_F(UpdateDialogGuiTest, NoUpdateShowsPassAndQuit) {
  // Starts false so that finding it true after the Quit click shows that the click set it.
  IgnorThisUpdate = false;
  auto *d = new TavroDialogUpdateChecking(nullptr);
  d->Show();
  PumpEvents(100);
  EXPECT_EQ(d->GetSize(), wxSize(640, 450));
  EXPECT_EQ(d->GetTitle(), "TavroScope5");
  EXPECT_TRUE(d->m_pButtonQuit->IsShown());
  EXPECT_FALSE(d->m_pButtonSkip->IsShown());
  EXPECT_FALSE(d->m_pButtonUpdate->IsShown());
  EXPECT_FALSE(d->m_pButtonHide->IsShown());
  EXPECT_FALSE(d->m_pButtonCancel->IsShown());
  ASSERT_NE(d->m_pTextPass, nullptr);
  EXPECT_EQ(d->m_pTextPass->GetLabel(), "Your software is up to date.");
  EXPECT_EQ(d->m_pTextPass->GetPosition(), wxPoint(20, 338));
  EXPECT_EQ(d->m_pTextPass->GetForegroundColour(), wxColour(0, 128, 0));
  EXPECT_EQ(d->m_pTextNotesHeading, nullptr);
  EXPECT_TRUE(d->m_noteTexts.empty());
  EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/updatedialog_pass.png"));
  Click(d, d->m_pButtonQuit);
  EXPECT_FALSE(d->IsShown());
  EXPECT_TRUE(IgnorThisUpdate);
  // Quit records the offered versions as the ignored ones; these are the values from SetUp.
  EXPECT_FLOAT_EQ(IgnorSWVersion, 5.2185f);
  EXPECT_FLOAT_EQ(IgnorFWVersion, 1.06f);
  // A top-level window is deleted later, from the event loop, so events are pumped after Destroy.
  d->Destroy();
  PumpEvents(20);
}

TEST_F(UpdateDialogGuiTest, TenOfElevenNotes) {
  SoftwareUpdateAvailable = 1;
  // The notes run from "note 0" to "note 10"; the window makes texts for the first ten, so "note
  // 10" is left out.
  for (int i = 0; i < 11; ++i) ReleaseNoteList.push_back(wxString::Format("note %d", i));
  auto *d = new TavroDialogUpdateChecking(nullptr);
  d->Show();
  PumpEvents(100);
  EXPECT_TRUE(d->m_pButtonSkip->IsShown());
  EXPECT_TRUE(d->m_pButtonUpdate->IsShown());
  EXPECT_FALSE(d->m_pButtonQuit->IsShown());
  EXPECT_EQ(d->m_pTextPass, nullptr);
  EXPECT_EQ(d->m_pButtonUpdate->GetPosition(), wxPoint(400, 360));
  // 90 x 30, or as tall as its text needs.
  EXPECT_EQ(d->m_pButtonSkip->GetRect(),
            wxRect(500, 360, 90, std::max(30, d->m_pButtonSkip->GetBestSize().GetHeight())));
  ASSERT_NE(d->m_pTextNotesHeading, nullptr);
  ASSERT_EQ(d->m_noteTexts.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(d->m_noteTexts[i]->GetLabel(), wxString(wxUniChar(0x25CF)) + wxString::Format(" note %zu", i));
    // Lines are 18 pixels apart, so the last one, i = 9, lies 162 pixels below the first.
    EXPECT_EQ(d->m_noteTexts[i]->GetPosition().y,
              d->m_noteTexts[0]->GetPosition().y + static_cast<int>(i) * 18);
  }
  EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/updatedialog_notes.png"));
  d->Destroy();
  PumpEvents(20);
}

TEST_F(UpdateDialogGuiTest, GaugeMovesWhileTheImageArrives) {
  const std::string image(65536, '\x5a');
  tavro::test::HttpsServer server(1);
  ASSERT_TRUE(server.Ok());
  tavro::test::HttpsReply reply;
  reply.body = image;
  // 32768 of 65536 bytes is 50 percent, so the gauge stops at exactly 50 and the download cannot
  // complete before Skip is clicked.
  reply.sendBytes = 32768;  // half, then the server holds the connection
  reply.stall = true;
  server.Route("/Software/Firmware/Model93/MC93_V1.06.bin", reply);
  UpdateServerBase = server.Base() + "/Software/";
  FirmwareUpdateAvailable = 1;
  FirmwareImageSize = 65536;
  FirmwareImageSha256 = Sha256Hex(image.data(), image.size());
  FetchOptions o;
  o.timeoutSeconds = 20;
  o.testTrustedCertificate = server.CertificateFile();
  auto *d = new TavroDialogUpdateChecking(nullptr, std::make_unique<CurlFetcher>(o));
  d->Show();
  Click(d, d->m_pButtonUpdate);
  EXPECT_EQ(d->WorkerState(), kDownloadRunning);
  EXPECT_TRUE(d->m_pGauge->IsShown());
  EXPECT_TRUE(d->m_timer.IsRunning());
  // With the timer stopped, the gauge and the result flags change only at a Tick made here.
  d->m_timer.Stop();  // the test ticks by hand
  ASSERT_TRUE(WaitFor([&] {
    Tick(d, d->m_timer);
    return d->m_pGauge->GetValue() >= 50;
  }));
  EXPECT_EQ(d->m_pGauge->GetValue(), 50);
  PumpEvents(100);
  EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/updatedialog_gauge.png"));
  // Skip stops the download; the next tick finds no marker.
  Click(d, d->m_pButtonSkip);
  EXPECT_FALSE(d->IsShown());
  // Skip hides the window at once while the worker may still be winding down; the last tick must
  // come after its end to pick up the result.
  ASSERT_TRUE(WaitFor([&] { return d->WorkerState() == kDownloadFinished; }));
  Tick(d, d->m_timer);
  // A skipped download ends up flagged as a connection error, not as finished, and leaves neither
  // the image nor its marker in the work folder.
  EXPECT_TRUE(ConnectionError);
  EXPECT_FALSE(DownloadFinished);
  EXPECT_FALSE(std::filesystem::exists(m_work / "fw_93.bin"));
  EXPECT_FALSE(std::filesystem::exists(m_work / "fw_93.ok"));
  d->Destroy();
  PumpEvents(20);
}
