// A staged driver library in front of the main program's scanner wrapper: the stage is the
// program folder, the case's work folder is the data folder, and the wrapper the discovery
// made is deleted afterwards. `StagedFilmTest` opens a scanner through the library in front
// of a simulated profile file (one that holds the synthetic slide film at a placement, or
// any other), with the scan settings a plain single-exposure scan needs, and scans an
// area into raw files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "scannerio.h"
#include "simdevice.h"
#include "simfilm.h"
#include "tavroglobals.h"
#include "tavroscanshared.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "testhome.h"

namespace tavrotest {

class StagedDriverTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    WorkFolder = m_work;
    std::filesystem::create_directories(m_work);
    DebugFlag = 0;
    m_savedProgram = ProgramFolder;
    ProgramFolder = TAVRO_STAGE_DIR;
  }
  void TearDown() override {
    delete TheScanner;
    TheScanner = nullptr;
    ProgramFolder = m_savedProgram;
    TestHome::TearDown();
  }
  std::filesystem::path m_savedProgram;
};

class StagedFilmTest : public StagedDriverTest {
 protected:
  void TearDown() override {
    scanner.Close();
    filmProfile.reset();
    StagedDriverTest::TearDown();
  }
  // The scene the profile holds ("slide-135"), its strip's length along the holder's
  // axis as the model lays it, for the test to place the film by.
  void CreateScene(tavro::simfilm::Axis length = tavro::simfilm::Axis::X) {
    tavro::simfilm::SceneOptions options;
    options.filmLength = length;
    scene = tavro::simfilm::Scene::Create("slide-135", options);
    ASSERT_TRUE(scene);
  }
  // Plugs a simulated profile file of `settings` ("key = value" lines) and opens its
  // scanner through the library, with the settings a plain single-exposure scan of the
  // film type (0 positive, 1 negative) needs.
  void OpenProfile(const char *library, const char *driverName, const std::string &settings,
                   int filmType = 0) {
    const std::filesystem::path file = m_home / "film.profile";
    WriteFile(file, settings);
    filmProfile.emplace(file.c_str());
    ASSERT_TRUE(scanner.Init(library, driverName));
    ASSERT_TRUE(scanner.FindScanner());
    ASSERT_TRUE(scanner.SetScanner());
    ScanMode = 1;
    FilmTypeIndex = filmType;
    ExposurePass = 5;
    for (int i = 0; i < kFilmTypes; ++i) MultipleExposure[i] = MultipleSampling[i] = false;
  }
  // Plugs `profile` with the scene placed at (x, y) mm, the given noise and any further
  // settings, and opens its scanner through the library.
  void OpenFilm(const char *library, const char *driverName, const std::string &profile, double x, double y,
                uint32_t noise, const std::string &moreSettings = "") {
    OpenProfile(library, driverName,
                "profile = " + profile + "\nscene = slide-135\nplacement = " + std::to_string(x) + ", " +
                    std::to_string(y) + "\nnoise = " + std::to_string(noise) + "\n" + moreSettings);
  }
  // Scans an area (inches) at a resolution and colour mode into "rgb.raw" and "ir.raw" of
  // the work folder.
  bool ScanArea(int dpi, float left, float top, float right, float bottom, int colorMode) {
    ScanBlock &b = scanner.m_ScanParam;
    b.flags = 0;
    b.dpi = dpi;
    b.left = left;
    b.top = top;
    b.right = right;
    b.bottom = bottom;
    b.colorMode = colorMode;
    b.singleSample = 0;
    b.imageQuality = 1;
    return scanner.Scan("rgb.raw", "ir.raw", 0);
  }

  std::unique_ptr<tavro::simfilm::Scene> scene;
  std::optional<SimulatedScannerProfile> filmProfile;
  TavroScanner scanner;
};

}  // namespace tavrotest
