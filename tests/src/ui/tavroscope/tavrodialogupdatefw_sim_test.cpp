// Menu 1901 of the main window over the staged ZK58 and the simulated scanner zk58-60:
// the firmware window takes the file the chooser gives, and the image goes through the
// driver into the simulator's firmware store, exactly the file's bytes after its header.
// An image for another model and an older one the user declines are refused with their
// message and leave the store as it was; a cancelled chooser writes nothing.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <filesystem>
#include <string>
#include <vector>

#include "firmwareimage.h"
#include "firmwareupdate.h"
#include "msgbox.h"
#include "mainwindow_fixture.h"
#include "simdevice.h"
#include "tavrodialogupdatefw.h"
#include "tavrolang.h"
#include "tavromain.h"

namespace fs = std::filesystem;

namespace {

// The driver sends the image from this offset on (its first bytes carry the header).
constexpr size_t kImageSentFrom = 512;

class FirmwareMenuSimTest : public mainwindowtest::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    m_store = m_home / "store.bin";
    // No film holder in the scanner: the window comes without the remove-the-holder warning.
    WriteFile(m_home / "zk58-60.profile",
              "profile = zk58-60\nholder_out_after = 0\nfirmware_store = " + m_store.string() + "\n");
    m_profile = std::make_unique<tavrotest::SimulatedScannerProfile>((m_home / "zk58-60.profile").c_str());
    m_savedChooser = ChooseFirmwareFile;
    ChooseFirmwareFile = [this](wxWindow *) {
      ++m_chosen;
      return m_choice;
    };
    OpenMainWindow();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    ChooseFirmwareFile = m_savedChooser;
    m_profile.reset();
  }
  // A 65536-byte image file for a model with a version, whose part the driver sends is
  // one the scanner takes.
  std::string ImageFile(const char *name, int model, const char *version, uint8_t seed) {
    std::string bytes(kImageSentFrom, '\0');
    bytes.replace(96, 4, version);
    bytes[112] = static_cast<char>(model);
    const std::vector<uint8_t> image = tavrotest::ValidFirmwareImage(seed);
    bytes.append(image.begin(), image.end());
    WriteFile(m_home / name, bytes);
    m_choice = wxString::FromUTF8((m_home / name).string());
    return bytes;
  }
  // Menu 1901 as the menu bar sends it; returns when the firmware window has ended.
  void Menu1901() {
    wxCommandEvent menu(wxEVT_MENU, 1901);
    m_pFrame->GetEventHandler()->ProcessEvent(menu);
  }
  std::string Store() const { return ReadFile(m_store); }

  std::unique_ptr<tavrotest::SimulatedScannerProfile> m_profile;
  std::function<wxString(wxWindow *)> m_savedChooser;
  fs::path m_store;
  wxString m_choice;
  int m_chosen = 0;
};

}  // namespace

TEST_F(FirmwareMenuSimTest, FlashesTheChosenImageAndRefusesTheWrongOnes) {
  ASSERT_NE(TheScanner, nullptr);
  ASSERT_EQ(TheScanner->GetModelCode(), 60);
  const std::string revision = TheScanner->GetFirmwareVersion().utf8_string();

  struct Refusal {
    const char *name;
    int model;
    const char *version;
    std::vector<int> answers;  // of the message boxes in turn
    const char *message;       // the start of the first message
  } refusals[] = {
      {"ImageForAnotherModel", 70, "9.99", {}, "Model Code Error :\n"},
      {"OlderImageDeclined", 60, "0.01", {tavro::msgbox::kIdNo}, "The scanner has "},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    ImageFile("refused.bin", r.model, r.version, 9);
    tavro::msgbox::Recorder boxes(r.answers);
    Menu1901();
    ASSERT_GE(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text.rfind(r.message, 0), 0u) << boxes.Requests()[0].text;
    EXPECT_FALSE(fs::exists(m_store)) << "the store took a refused image";
    EXPECT_FALSE(TheScanner->m_bFwUpdating);
  }
  // A chooser that was cancelled: nothing is asked or written.
  m_choice.clear();
  {
    tavro::msgbox::Recorder boxes;
    Menu1901();
    EXPECT_EQ(boxes.Count(), 0u);
  }
  EXPECT_FALSE(fs::exists(m_store));
  EXPECT_EQ(m_chosen, 3);

  // A newer image for this model goes in, and the window's success closes the main
  // window (destroyed by its own close handler).
  const std::string file = ImageFile("good.bin", 60, "9.99", 4);
  ASSERT_FALSE(IsFirmwareImageOlder("9.99", revision)) << revision;
  tavro::msgbox::Recorder boxes;
  Menu1901();
  m_pFrame = nullptr;
  wxTheApp->ProcessPendingEvents();
  PumpEvents(50);
  const std::string success = LangText("Dialog_UpdateFW_Success").utf8_string();
  bool succeeded = false;
  for (const auto &r : boxes.Requests()) succeeded = succeeded || r.text == success;
  EXPECT_TRUE(succeeded) << "no success message";
  ASSERT_TRUE(fs::exists(m_store));
  EXPECT_TRUE(Store() == file.substr(kImageSentFrom)) << "the store does not hold the chosen file's image";
}
