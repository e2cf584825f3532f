// Shared fixture of the scan-thread tests against a staged driver library in front of a
// simulated scanner: a private work folder (with a pictures folder for the outputs) and
// the program's work buffers handed to the image library, the stage as the program
// folder, the settings reset with no debug images, no test-image or hand-over mode and the
// preview's focus and Dmin taken as done, and the scanner opened from a simulated profile
// through the scanner wrapper without its button poller. The tear-down closes the scanner
// and the report and puts the globals back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "dialogpoll.h"
#include "ipcore.h"
#include "msgbox.h"
#include "rawshifttest.h"
#include "rawsteptest.h"
#include "simdevice.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavroprescan.h"
#include "tavrorg.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "tavromainstate.h"

class ScanThreadSimTest : public RawStepTestBase {
 protected:
  static inline const char *const kZk58Library = TAVRO_STAGE_FILE("plugins/libZK58.so");
  static inline const char *const kHxLibrary = TAVRO_STAGE_FILE("plugins/libHXZM41QK.so");

  void SetUp() override {
    RawStepTestBase::SetUp();
    shifttest::BindLibraryBuffers();
    m_savedWork = WorkFolder;
    m_savedPictures = PicturesFolder;
    WorkFolder = m_dir;
    PicturesFolder = m_dir / "pictures";
    std::filesystem::create_directories(PicturesFolder);
    m_savedProgram = IPCore().programFolder;
    IPCore().programFolder = std::string(TAVRO_STAGE_DIR) + "/";
    ResetSettings();
    DebugFlag = 0;
    ScanCancel = 0;
    ScanFailedFlag = 0;
    LoadImageTestMode = 0;
    HandOverMode = 0;
    ScanDebugStepCounter = 0;
    PrescanFocusDone = PrescanFocusDoneOther = PrescanDminDone = 1;
    ClearFilmTermLists();
  }
  void TearDown() override {
    if (ScanReportFile) std::fclose(ScanReportFile);
    ScanReportFile = nullptr;
    RGEnd();
    ClearFilmTermLists();
    CloseScanner();
    WorkFolder = m_savedWork;
    PicturesFolder = m_savedPictures;
    IPCore().programFolder = m_savedProgram;
    ScanCancel = 0;
    CropRecordList.clear();
    RawStepTestBase::TearDown();
  }

  // A profile file of the test (given/film.profile) with these lines.
  std::string ProfileFile(const std::string &lines) {
    const std::string file = Given("film.profile");
    std::ofstream(file) << lines;
    return file;
  }
  // The scanner of the profile (a name or a profile file) through the library, as the
  // main program finds and selects it.
  void OpenScanner(const char *library, const char *name, const std::string &profile) {
    CloseScanner();
    m_profile = std::make_unique<tavrotest::SimulatedScannerProfile>(profile.c_str());
    m_scanner = std::make_unique<TavroScanner>();
    ASSERT_TRUE(m_scanner->Init(library, name));
    ASSERT_TRUE(m_scanner->FindScanner());
    ASSERT_TRUE(m_scanner->SetScanner());
    m_scanner->StopPoller();
    TheScanner = m_scanner.get();
  }
  void CloseScanner() {
    if (TheScanner) TheScanner->Close();
    TheScanner = nullptr;
    m_scanner.reset();
    m_profile.reset();
  }
  // One run as the scan dialog starts it: the film terms set up, then the thread, joined.
  static void RunScan(ScanStatus &status) {
    {
      tavro::msgbox::Recorder recorder;
      ScanPrepareFilmTerms();
    }
    tavro::msgbox::Recorder recorder;
    TavroScan scan(&status);
    tavrotest::RunPolledByDialog(scan);
  }
  std::unique_ptr<tavrotest::SimulatedScannerProfile> m_profile;
  std::unique_ptr<TavroScanner> m_scanner;
  std::filesystem::path m_savedWork, m_savedPictures;
  std::string m_savedProgram;
};
