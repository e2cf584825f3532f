// The firmware update window under Xvfb against the fake driver: the image that goes in,
// the images it refuses, the question before an older image, and its end codes.
#include "tavrodialogupdatefw.h"

#include <gtest/gtest.h>

#include "msgbox.h"
#include "scannerio.h"
#include "servicedialog_fixture.h"

using namespace servicetest;

namespace {

class FirmwareDialogGuiTest : public ServiceDialogTest {
 protected:
  void SetUp() override {
    ServiceDialogTest::SetUp();
    TheScanner->m_Inquiry.modelCode = 64;
    TheScanner->m_strFirmwareVersion = "1.05";
    TheScanner->m_nPollState = 1;
    TheScanner->m_bFwUpdating = 0;
  }
  // An image file for a model with a version, 70000 bytes long.
  wxString Image(int model, const char *version) {
    std::string bytes(70000, '\x21');
    bytes.replace(96, 4, version);
    bytes[112] = static_cast<char>(model);
    const auto path = m_home / ("fw_" + std::to_string(model) + version + ".bin");
    WriteFile(path, bytes);
    return wxString::FromUTF8(path.string());
  }
  // Runs the dialog by its ticks until it ends; returns its end code.
  int Run(TavroDialogUpdateFW *d) {
    d->m_timer.Stop();
    d->Show();
    for (int i = 0; i < 500 && d->IsShown(); ++i) {
      Tick(d, d->m_timer);
      if (d->IsShown()) wxMilliSleep(10);
    }
    return d->GetReturnCode();
  }
};

}  // namespace

TEST_F(FirmwareDialogGuiTest, WritesACompatibleImage) {
  m_fake.SetAnswer(ID_UpdateFirmware, 1);
  tavro::msgbox::Recorder boxes;
  auto *d = new TavroDialogUpdateFW(nullptr);
  EXPECT_EQ(d->GetTitle(), "Upgrading firmware");
  EXPECT_EQ(d->GetSize(), wxSize(500, 150));
  d->SetImage(Image(61, "1.06"));  // group A
  d->m_timer.Stop();
  d->Show();
  PumpEvents(100);
  EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/firmwaredialog.png"));
  EXPECT_EQ(Run(d), kFirmwareWritten);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "Firmware updated");
  ASSERT_EQ(m_fake.CallsOf(ID_UpdateFirmware).size(), 1u);
  EXPECT_NE(m_fake.CallsOf(ID_UpdateFirmware)[0].thread, m_fake.ThreadTag());
  EXPECT_EQ(m_fake.CallsOf(ID_UpdateFirmware)[0].value, 0x21212121);
  EXPECT_TRUE(TheScanner->m_bFwUpdating);
  EXPECT_EQ(TheScanner->m_nPollState, 1);  // paused, then resumed
  delete d;
}

TEST_F(FirmwareDialogGuiTest, RefusalsAndFailure) {
  struct Case {
    const char *name;
    int model;
    const char *version;
    std::vector<int> answers;
    int driverResult;
    int code;
    size_t sevens;
    const char *message;  // the start of the first message
  } cases[] = {
      {"an image for another model", 70, "1.06", {}, 1, kFirmwareNotWritten, 0, "Model Code Error :\n"},
      {"an older image, declined",
       64,
       "1.04",
       {tavro::msgbox::kIdNo},
       1,
       kFirmwareNotWritten,
       0,
       "The scanner has 1.05"},
      {"an older image, accepted",
       64,
       "1.04",
       {tavro::msgbox::kIdYes},
       1,
       kFirmwareWritten,
       1,
       "The scanner has 1.05"},
      {"a failing driver", 64, "1.05", {}, 0, kFirmwareWritten, 1, "Firmware update failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_fake.Reset();
    m_fake.SetAnswer(ID_UpdateFirmware, c.driverResult);
    tavro::msgbox::Recorder boxes(c.answers);
    auto *d = new TavroDialogUpdateFW(nullptr);
    d->SetImage(Image(c.model, c.version));
    EXPECT_EQ(Run(d), c.code);
    EXPECT_EQ(m_fake.CallsOf(ID_UpdateFirmware).size(), c.sevens);
    ASSERT_GE(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text.rfind(c.message, 0), 0u) << boxes.Requests()[0].text;
    delete d;
  }
  // A missing file.
  tavro::msgbox::Recorder boxes;
  auto *d = new TavroDialogUpdateFW(nullptr);
  d->SetImage(wxString::FromUTF8((m_home / "none.bin").string()));
  EXPECT_EQ(Run(d), kFirmwareNotWritten);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text.rfind("Open File Error :\n", 0), 0u);
  EXPECT_EQ(boxes.Requests()[0].caption, "Message");
  delete d;
}

TEST_F(FirmwareDialogGuiTest, RefusesAnImageOneByteShortBeforeSendingIt) {
  m_fake.SetAnswer(ID_UpdateFirmware, 1);
  std::string bytes(kFirmwareImageLength - 1, '\x21');
  bytes.replace(96, 4, "1.06");
  bytes[112] = 64;
  const auto path = m_home / "fw_short.bin";
  WriteFile(path, bytes);
  for (bool downloaded : {false, true}) {
    SCOPED_TRACE(downloaded ? "downloaded bytes" : "chosen file");
    m_fake.Reset();
    tavro::msgbox::Recorder boxes;
    auto *d = new TavroDialogUpdateFW(nullptr);
    if (downloaded)
      d->SetImage(wxString::FromUTF8(path.string()), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    else
      d->SetImage(wxString::FromUTF8(path.string()));
    EXPECT_EQ(Run(d), kFirmwareNotWritten);
    EXPECT_TRUE(m_fake.CallsOf(ID_UpdateFirmware).empty());
    ASSERT_EQ(boxes.Count(), 1u);
    // The file was found: the message says what is wrong with it, not the missing file's
    // text.
    EXPECT_EQ(boxes.Requests()[0].text, "File Size Error :\nThe firmware file " + path.string() +
                                            " holds fewer than the 65536 bytes of a firmware image.");
    delete d;
  }
}

// Model 81 takes the image by its path alone, so nothing is written from a short file's
// bytes: it is not refused for its size and goes to the driver with command 53.
TEST_F(FirmwareDialogGuiTest, ModelTakingThePathTakesAShortFile) {
  TheScanner->m_Inquiry.modelCode = 81;
  m_fake.SetAnswer(ID_UpdateFirmware2, 1);
  std::string bytes(kFirmwareImageLength - 1, '\x21');
  bytes.replace(96, 4, "1.06");
  const auto path = m_home / "fw_short81.bin";
  WriteFile(path, bytes);
  tavro::msgbox::Recorder boxes;
  auto *d = new TavroDialogUpdateFW(nullptr);
  d->SetImage(wxString::FromUTF8(path.string()));
  EXPECT_EQ(Run(d), kFirmwareWritten);
  EXPECT_TRUE(m_fake.CallsOf(ID_UpdateFirmware).empty());
  EXPECT_EQ(m_fake.CallsOf(ID_UpdateFirmware2).size(), 1u);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "Firmware updated");
  delete d;
}
