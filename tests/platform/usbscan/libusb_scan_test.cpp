// A prescan and a scan through the hardware backend and libusb, against the emulated USB
// scanner that the simulated device answers, give the same files as the same runs over the
// simulated backend: the prescan's preview and information file, the scan's saved images.
// Run for the reference driver on model 65 and the HX driver on model 93.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "clock.h"
#include "emulatedusb.h"
#include "scanthreadsim.h"
#include "simbackend.h"

namespace {

namespace fs = std::filesystem;
namespace sim = tavro::usbscan::sim;

std::string ReadAll(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ModelCase {
  const char *name;
  const char *library;
  const char *driver;
  const char *profile;  // the profile file's lines
  int filmType;
};
void PrintTo(const ModelCase &c, std::ostream *os) {
  *os << c.name;
}

// The information file without the lines that measure the run rather than the image: the
// analyses' times and the machine's free memory.
std::string WithoutMeasures(const std::string &text) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Time:") != std::string::npos || line.find("emory") != std::string::npos) continue;
    kept += line + "\n";
  }
  return kept;
}

// The files of one run: name to bytes.
using RunFiles = std::map<std::string, std::string>;

class LibusbScan : public ScanThreadSimTest, public ::testing::WithParamInterface<ModelCase> {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(tavrotest::EmulatedUsb::Available(&why)) << why;
    // The devices answering the emulated nodes live here, their drivers in the staged
    // libraries: the devices run on the drivers' waits, not on this program's.
    tavro::clock::RunSimulatedTimeOnLoadedLibraries();
    ScanThreadSimTest::SetUp();
    const ModelCase &c = GetParam();
    const int ft = c.filmType;
    FilmTypeIndex = ft;
    ScanMode = 1;
    IR[ft] = true;
    AutoExposure[ft] = false;
    MultipleExposure[ft] = MultipleSampling[ft] = false;
    ROC[ft] = GEM[ft] = false;
    DNR[ft] = false;
    DMin = false;
    ImageName = "scan";
    TrailingIndex = true;
    Digits = 2;
    StartNumber = 7;
    EnableDefaultDPI[ft] = false;
    FileType = 3;  // the raw TIFF set
    ColorDepth = 1;
    DPI = OutputDPI = 300;
    AutoCrop[ft] = true;
    AutoCrop_X[ft] = 0.25f, AutoCrop_Y[ft] = 0.3f, AutoCrop_Width[ft] = 0.4f, AutoCrop_Height[ft] = 0.5f;
    m_profileFile = ProfileFile(c.profile);
  }

  // Opens the scanner through the library: over the simulated backend, or through libusb
  // with no simulated scanner selected, as on a machine with the scanner plugged in.
  void Open(bool throughLibusb) {
    const ModelCase &c = GetParam();
    if (!throughLibusb) {
      OpenScanner(c.library, c.driver, m_profileFile);
      return;
    }
    CloseScanner();
    unsetenv("TAVRO_SIMULATED_SCANNER");
    m_scanner = std::make_unique<TavroScanner>();
    ASSERT_TRUE(m_scanner->Init(c.library, c.driver));
    ASSERT_TRUE(m_scanner->FindScanner());
    ASSERT_TRUE(m_scanner->SetScanner());
    m_scanner->StopPoller();
    TheScanner = m_scanner.get();
  }

  // A prescan and a scan; the files they leave.
  RunFiles Run() {
    RunFiles files;
    SetEngineImageName("");  // as the program starts
    {
      PrescanStatus status;
      {
        tavro::msgbox::Recorder recorder;
        PrescanPrepareFilmTerms();
      }
      tavro::msgbox::Recorder recorder;
      TavroPrescan prescan(nullptr, &status);
      tavrotest::RunPolledByDialog(prescan);
      EXPECT_EQ(status.failed.load(), 0) << ReadAll(m_dir / "Debug.log");
    }
    files["preview_final.raw"] = ReadAll(m_dir / "preview_final.raw");
    files["preview_info.txt"] = WithoutMeasures(ReadAll(m_dir / "preview_info.txt"));
    ScanStatus status;
    RunScan(status);
    EXPECT_EQ(status.done.load(), 1);
    EXPECT_EQ(status.cancelled.load(), 0) << ReadAll(m_dir / "Debug.log");
    for (const auto &e : fs::directory_iterator(PicturesFolder)) {
      files["pictures/" + e.path().filename().string()] = ReadAll(e.path());
      fs::remove(e.path());
    }
    StartNumber = 7;
    CloseScanner();
    return files;
  }

  std::string m_profileFile;
};

TEST_P(LibusbScan, GivesTheFilesOfTheSimulatedBackend) {
  Open(false);
  if (HasFatalFailure()) return;
  const RunFiles simulated = Run();
  ASSERT_GT(simulated.size(), 2u);

  tavrotest::EmulatedUsb usb;
  std::shared_ptr<sim::SimulatedBackend> devices = sim::CreateBackend(m_profileFile);
  ASSERT_TRUE(devices);
  const int node = usb.Plug({devices->DeviceAt(0)});
  Open(true);
  if (HasFatalFailure()) return;
  const RunFiles libusb = Run();
  EXPECT_GT(usb.Requests(node), 1000u);

  ASSERT_EQ(libusb.size(), simulated.size());
  for (const auto &[name, bytes] : simulated) {
    auto it = libusb.find(name);
    ASSERT_NE(it, libusb.end()) << name;
    EXPECT_GT(bytes.size(), 0u) << name;
    EXPECT_TRUE(it->second == bytes) << name << ": " << it->second.size() << " bytes through libusb, "
                                     << bytes.size() << " over the simulated backend";
  }
}

// The scanner unplugged while it delivers the scan: the emulated device leaves the bus (the
// node answers no more, the testbed sends the remove event), the run ends on the failed
// connection with the lost scanner's error word, without a picture, and the scanner is no longer found.
class LibusbScanUnplug : public LibusbScan {};

TEST_P(LibusbScanUnplug, AScannerUnpluggedMidScanEndsAsLost) {
  const ModelCase &c = GetParam();
  // The run's preview reads 36 image blocks of 63 lines, the scan after it its own: the 50th
  // image read lies within the scan's lines.
  m_profileFile = ProfileFile(std::string(c.profile) + "fault = disappear on=0x08 after=50\n");
  tavrotest::EmulatedUsb usb;
  std::shared_ptr<sim::SimulatedBackend> devices = sim::CreateBackend(m_profileFile);
  ASSERT_TRUE(devices);
  const int node = usb.Plug({devices->DeviceAt(0)});
  Open(true);
  if (HasFatalFailure()) return;
  ClearRunFailure();
  ScanStatus status;
  RunScan(status);
  EXPECT_EQ(status.done.load(), 1);
  EXPECT_EQ(status.failed.load() | status.cancelled.load(), 1);
  std::string cause;
  EXPECT_TRUE(TakeRunFailure(&cause));
  EXPECT_EQ(cause.rfind("the connection to the scanner failed", 0), 0u) << cause;
  // It went while the scan after the preview delivered its lines.
  const std::string log = ReadAll(m_dir / "Debug.log");
  const size_t second = log.find("Scan-start", log.find("Scan-start") + 1);
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_NE(log.find("index_line=", second), std::string::npos) << log;
  for (int i = 0; i < 500 && !usb.Removed(node); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(usb.Removed(node));
  EXPECT_TRUE(fs::is_empty(PicturesFolder)) << "a picture was written";
  // Of the scan's own files only its report stays: no image of it under any name.
  for (const auto &e : fs::directory_iterator(m_dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("scan007", 0) == 0) {
      EXPECT_EQ(name, "scan007_scan_info.txt");
    }
  }
  EXPECT_FALSE(m_scanner->FindScanner()) << "a scanner that is gone was found";
  CloseScanner();  // while the testbed that answers its node is there
}

const ModelCase kZk58Model65{"Zk58Model65", TAVRO_STAGE_FILE("plugins/libZK58.so"), "ZK58",
                             "profile = zk58-65\nscene = slide-135\nnoise = 0\n", 0};
const ModelCase kHxModel93{"HxModel93", TAVRO_STAGE_FILE("plugins/libHXZM41QK.so"), "HXZM41QK",
                           "profile = hx-93\n", 1};
const auto kCaseName = [](const auto &info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Models, LibusbScan, ::testing::Values(kZk58Model65, kHxModel93), kCaseName);
// The reference driver's case: the lost scanner's path is the program's, whichever driver.
INSTANTIATE_TEST_SUITE_P(Models, LibusbScanUnplug, ::testing::Values(kZk58Model65), kCaseName);

}  // namespace
