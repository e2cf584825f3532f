// The service dialogs' tests under Xvfb: the GUI framework, a language file with the
// texts they show, and the scanner object bound to the scriptable fake driver (no device
// opened, so no status poller runs beside the test).
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <wx/timer.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakedriver.h"
#include "tavrolang.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "testhome.h"
#include "wxguienv.h"

// The simulated scanner the staged ZK58 finds (set before any driver library loads), and
// the GUI framework, once for the test program.
inline const int kServiceProfile = setenv("TAVRO_SIMULATED_SCANNER", "zk58-65", 1);
inline ::testing::Environment *const kServiceGui = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

namespace servicetest {

// Runs one tick of a dialog's timer.
inline void Tick(wxWindow *dialog, wxTimer &timer) {
  wxTimerEvent tick(timer);
  dialog->GetEventHandler()->ProcessEvent(tick);
}

// Waits (at most about five seconds) until done() holds.
template <class F>
bool WaitFor(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    wxMilliSleep(10);
  }
  return done();
}

inline void InstallServiceLanguage(const std::filesystem::path &folder) {
  static const char *const kLines[] = {
      "Base_AppName=\"TavroScope5\"",
      "Base_OK=\"OK\"",
      "Base_Cancel=\"Cancel\"",
      "Dialog_Init_WaitMsg=\"Please wait\"",
      "Dialog_Calibrating=\"Calibrating\"",
      "Dialog_DminAlignment=\"Aligning on the film base\"",
      "Dialog_ManualFocus_Msg=\"Move the slider or type a position.\"",
      "Dialog_About=\"About\"",
      "Dialog_About_SystemInformation=\"System Information\"",
      "Dialog_About_OS=\"Operating system\"",
      "Dialog_About_Host=\"Computer\"",
      "Dialog_About_ProductInformation=\"Product Information\"",
      "Dialog_About_ProductName=\"Product\"",
      "Dialog_About_ModelName=\"Model\"",
      "Dialog_About_HardwareVersion=\"Hardware\"",
      "Dialog_About_FirmwareVersion=\"Firmware\"",
      "Dialog_About_SoftwareVersion=\"Software\"",
      "Dialog_About_ReleaseNote=\"Release Note\"",
      "Dialog_About_DeviceInformation=\"Device Information\"",
      "Dialog_About_DeviceType=\"Interface\"",
      "Dialog_About_DeviceOptical=\"Optical resolution\"",
      "Dialog_About_DeviceScanCount=\"Scans\"",
      "Dialog_UploadChecking_Title=\"New version\"",
      "Dialog_UploadChecking_NewVersion=\"Offered version:\"",
      "Dialog_UploadChecking_YousVersion=\"Your version:\"",
      "Dialog_UploadChecking_TRS=\"TavroScope \"",
      "Dialog_UploadChecking_VersionInfo=\"What is new\"",
      "Dialog_UploadChecking_Pass=\"Your software is up to date.\"",
      "Dialog_UpdateFW_Success=\"Firmware updated\"",
      "Dialog_UpdateFW_Fail=\"Firmware update failed\"",
      "Dialog_UpdateFW_NotFile=\"%s is not a firmware file\"",
      "Dialog_UpdateFW_OldFile=\"The scanner has %s, the file holds %s. Continue?\"",
      "Dialog_FilmMove_MoveFrameTo=\"Move to Frame\"",
      "Dialog_FilmMove_Frame=\"Frame\"",
      "Dialog_FilmIndex_Msg=\"Enter the number of the current frame:\"",
      "Dialog_FilmManualModeMsg=\"Manual film mode: move the film by hand to the frame you want to scan.\"",
      "Dont_Remind_Me_Again=\"Don't remind me again\"",
      "Dialog_MultiPrescanSetup_SetRange=\"Set Range\"",
      "Dialog_MultiPrescanSetup_CurrentFrame=\"Current Frame\"",
      "Dialog_MultiPrescanSetup_Custom=\"Custom\"",
  };
  std::u16string text = u"\xFEFF";
  for (const char *line : kLines) {
    for (const char *c = line; *c; ++c) text += static_cast<char16_t>(*c);
    text += u"\r\n";
  }
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "English.inf";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char *>(text.data()), static_cast<std::streamsize>(text.size() * 2));
  static TavroLang language;
  ASSERT_TRUE(language.Load(file.string()));
  CurrentLanguage = &language;
  LanguageName = "English";
}

// The fake driver's control functions, reached through the same library file.
struct FakeControl {
  void *handle = dlopen(FAKE_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
  template <class F>
  F Bind(const char *name) {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
  ~FakeControl() { dlclose(handle); }
  void Reset() { Bind<decltype(&FakeDriver_Reset)>("FakeDriver_Reset")(); }
  void SetAnswer(int command, int result, const void *bytes = nullptr, size_t size = 0) {
    Bind<decltype(&FakeDriver_SetAnswer)>("FakeDriver_SetAnswer")(command, result, bytes, size);
  }
  void Hold(int command) { Bind<decltype(&FakeDriver_Hold)>("FakeDriver_Hold")(command); }
  void Release(int command) { Bind<decltype(&FakeDriver_Release)>("FakeDriver_Release")(command); }
  int Waiting(int command) { return Bind<decltype(&FakeDriver_Waiting)>("FakeDriver_Waiting")(command); }
  uint64_t ThreadTag() { return Bind<decltype(&FakeDriver_ThreadTag)>("FakeDriver_ThreadTag")(); }
  // The commands received, with their first four block bytes as an int and their thread.
  struct Call {
    int command;
    int value;
    uint64_t thread;
  };
  std::vector<Call> Calls() {
    std::vector<Call> calls;
    const size_t n = Bind<decltype(&FakeDriver_CallCount)>("FakeDriver_CallCount")();
    for (size_t i = 0; i < n; ++i) {
      int value = 0;
      size_t size = 0;
      const int command = Bind<decltype(&FakeDriver_Call)>("FakeDriver_Call")(i, &value, sizeof value, &size);
      calls.push_back({command, value, Bind<decltype(&FakeDriver_CallThread)>("FakeDriver_CallThread")(i)});
    }
    return calls;
  }
  std::vector<Call> CallsOf(int command) {
    std::vector<Call> of;
    for (const Call &c : Calls())
      if (c.command == command) of.push_back(c);
    return of;
  }
};

class ServiceDialogTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    InstallServiceLanguage(m_home / "lang");
    WorkFolder = m_work;
    LocalAppDataFolder = m_data;
    std::filesystem::create_directories(WorkFolder);
    m_fake.Reset();
    m_saved = TheScanner;
    TheScanner = new TavroScanner();
    ASSERT_TRUE(TheScanner->Init(FAKE_DRIVER_PATH, "Fake"));
  }
  void TearDown() override {
    m_fake.Reset();  // lets a held command go
    delete TheScanner;
    TheScanner = m_saved;
    TestHome::TearDown();
  }
  // Unbinds the entry, so no command can be sent.
  void Unbind() { TheScanner->m_pFunc = nullptr; }

  FakeControl m_fake;
  TavroScanner *m_saved = nullptr;
};

}  // namespace servicetest
