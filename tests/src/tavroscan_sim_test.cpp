// Milestone: a full final scan of the synthetic slide film through the staged reference
// driver and the simulated scanner of model 65, without windows: the run makes its own
// preview, scans the fixed crop area with infrared, processes it and saves it. The saved
// TIFF (8 and 16 bits) and JPEG files are read back by tiffinfo, exiftool and ImageMagick
// with the run's size, depth and resolution; against a scan of the clean film (the
// simulator scanning without dust and scratches) the infrared dust removal cuts the error
// on the defects to at most a quarter of what the unrestored scan shows.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ipcore.h"
#include "msgbox.h"
#include "rawshifttest.h"
#include "rawsteptest.h"
#include "power.h"
#include "simdevice.h"
#include "simfilm.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavroimagesave_dng.h"
#include "tavroprescan.h"
#include "tavrorg.h"
#include "tavroscan.h"
#include "tavroscan_chain.h"
#include "tavroscan_output.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "ui/tavroscope/tavromainstate.h"

namespace {

namespace film = tavro::simfilm;

const char *kLibrary = TAVRO_STAGE_DIR "/plugins/libZK58.so";

std::string RunCommand(const std::string &command) {
  std::string out;
  if (std::FILE *p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string ReadFile(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An RGB TIFF's samples as 8-bit values.
bool ReadTiff8(const std::string &path, int *w, int *h, std::vector<uint8_t> *rgb) {
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, spp = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  std::vector<uint8_t> line(TIFFScanlineSize(t));
  rgb->assign(size_t(width) * height * 3, 0);
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(t, line.data(), y) < 0) {
      TIFFClose(t);
      return false;
    }
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int s = spp >= 3 ? c : 0;
        (*rgb)[(size_t(y) * width + x) * 3 + c] =
            bits == 16 ? reinterpret_cast<uint16_t *>(line.data())[x * spp + s] >> 8 : line[x * spp + s];
      }
  }
  TIFFClose(t);
  *w = static_cast<int>(width), *h = static_cast<int>(height);
  return true;
}

class ScanZk58Film : public RawStepTestBase {
 protected:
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
    PrescanFocusDone = PrescanFocusDoneOther = PrescanDminDone = 1;
    scene = film::Scene::Create("slide-135");
    const film::Rect frame = scene->Frames().at(0);
    placementX = frame.left - 2.0, placementY = frame.top - 2.0;
    // The settings of the run: slides, infrared, a fixed crop area just inside the frame.
    FilmTypeIndex = 0;
    ScanMode = 1;
    IR[0] = true;
    AutoExposure[0] = false;
    MultipleExposure[0] = MultipleSampling[0] = false;
    ROC[0] = GEM[0] = false;
    DNR[0] = false;
    DMin = false;
    ImageName = "scan";
    TrailingIndex = true;
    Digits = 2;
    StartNumber = 7;
    EnableDefaultDPI[0] = false;
    AutoCrop[0] = true;
    const double p = 1.0 / 25.4;  // inches a millimetre
    const double holderW = 1.5, holderH = 9.0;
    AutoCrop_X[0] = static_cast<float>(((frame.left - placementX) + 1.0) * p / holderW);
    AutoCrop_Y[0] = static_cast<float>(((frame.top - placementY) + 1.0) * p / holderH);
    AutoCrop_Width[0] = static_cast<float>((frame.Width() - 2.0) * p / holderW);
    AutoCrop_Height[0] = static_cast<float>((frame.Height() - 2.0) * p / holderH);
  }
  void TearDown() override {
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
  void OpenScanner(bool defects) {
    CloseScanner();
    const std::filesystem::path file = m_dir / "given" / "film.profile";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "profile = zk58-65\nscene = slide-135\nplacement = " << placementX << ", "
                        << placementY << "\ndefects = " << (defects ? 1 : 0) << "\n";
    m_profile = std::make_unique<tavrotest::SimulatedScannerProfile>(file.c_str());
    m_scanner = std::make_unique<TavroScanner>();
    ASSERT_TRUE(m_scanner->Init(kLibrary, "ZK58"));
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
  // One run as the scan dialog starts it: the set-up, then the thread, joined.
  void Scan(ScanStatus &status) {
    {
      tavro::msgbox::Recorder recorder;
      ScanPrepareFilmTerms();
    }
    TavroScan scan(&status);
    scan.SetStartFlag();
    scan.Join();
  }
  // The final size the run reported (its last size line; the preview's come first).
  std::pair<int, int> ReportedSize() {
    const std::string report = ReadFile(m_dir / "scan007_scan_info.txt");
    static const std::regex size("Image Size : (\\d+)  (\\d+)");
    std::pair<int, int> last{0, 0};
    for (auto it = std::sregex_iterator(report.begin(), report.end(), size); it != std::sregex_iterator();
         ++it)
      last = {std::stoi((*it)[1]), std::stoi((*it)[2])};
    return last;
  }

  std::unique_ptr<film::Scene> scene;
  double placementX = 0, placementY = 0;
  std::unique_ptr<tavrotest::SimulatedScannerProfile> m_profile;
  std::unique_ptr<TavroScanner> m_scanner;
  std::filesystem::path m_savedWork, m_savedPictures;
  std::string m_savedProgram;
};

struct FormatCase {
  const char *name;
  int fileType, colorDepth, dpi;
  const char *extension;
  int bits;
};
void PrintTo(const FormatCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanZk58Formats : public ScanZk58Film, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ScanZk58Formats, SavedFileReadsBackWithTheRunsSizeDepthAndResolution) {
  const FormatCase &c = GetParam();
  FileType = c.fileType;
  ColorDepth = c.colorDepth;
  DPI = OutputDPI = c.dpi;
  // The DNG writer as start-up binds it.
  struct WriterBinding {
    std::function<int(const DngExportRequest &)> saved = IPCore().exportDng;
    WriterBinding() { BindDngExport(); }
    ~WriterBinding() { IPCore().exportDng = saved; }
  } binding;
  OpenScanner(true);
  if (HasFatalFailure()) return;
  ScanStatus status;
  Scan(status);
  ASSERT_EQ(status.done.load(), 1);
  ASSERT_EQ(status.cancelled.load(), 0) << ReadFile(m_dir / "Debug.log");
  // The system may sleep again once the run is over.
  EXPECT_FALSE(tavro::power::AwakeRequested());
  EXPECT_EQ(StartNumber, 8);
  const std::string out = (PicturesFolder / (std::string("scan007") + c.extension)).string();
  ASSERT_TRUE(Exists(out)) << ReadFile(m_dir / "Debug.log");
  const auto [w, h] = ReportedSize();
  // The fixed crop area at the requested resolution, within a few pixels.
  const film::Rect frame = scene->Frames()[0];
  EXPECT_NEAR(w, (frame.Width() - 2.0) / 25.4 * c.dpi, c.dpi / 100.0);
  EXPECT_NEAR(h, (frame.Height() - 2.0) / 25.4 * c.dpi, c.dpi / 100.0);

  const std::string exif =
      RunCommand("exiftool -s -s -s -ImageWidth -ImageHeight -BitsPerSample -XResolution '" + out + "'");
  std::istringstream e(exif);
  int ew = 0, eh = 0, ebits = 0, eres = 0;
  e >> ew >> eh >> ebits;
  std::string bitsRest;
  std::getline(e, bitsRest);  // "8 8" of a TIFF's further samples
  e >> eres;
  EXPECT_EQ(ew, w) << exif;
  EXPECT_EQ(eh, h) << exif;
  EXPECT_EQ(ebits, c.bits) << exif;
  EXPECT_EQ(eres, c.dpi) << exif;
  if (c.fileType == 2) {
    // A raw reader decodes the DNG: dcraw's identification gives the frame's size.
    const std::string identify = RunCommand("dcraw -i -v '" + out + "'");
    EXPECT_NE(identify.find("Image size:  " + std::to_string(w) + " x " + std::to_string(h)),
              std::string::npos)
        << identify;
    EXPECT_FALSE(Exists((PicturesFolder / "scan007-Render.TIF").string()));
    return;
  }
  const std::string magick = RunCommand("identify -format '%w %h %z %x' '" + out + "'");
  std::istringstream m(magick);
  int mw = 0, mh = 0, mbits = 0;
  double mres = 0;
  m >> mw >> mh >> mbits >> mres;
  EXPECT_EQ(mw, w) << magick;
  EXPECT_EQ(mh, h) << magick;
  EXPECT_EQ(mbits, c.bits) << magick;
  EXPECT_NEAR(mres, c.dpi, 0.5) << magick;
  if (c.fileType == 1) {
    const std::string info = RunCommand("tiffinfo '" + out + "'");
    EXPECT_NE(info.find("Image Width: " + std::to_string(w) + " Image Length: " + std::to_string(h)),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Bits/Sample: " + std::to_string(c.bits)), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: " + std::to_string(c.dpi) + ", " + std::to_string(c.dpi)),
              std::string::npos)
        << info;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ScanZk58Formats,
                         ::testing::Values(FormatCase{"Tiff8At1200", 1, 0, 1200, ".tif", 8},
                                           FormatCase{"Tiff16At1200", 1, 1, 1200, ".tif", 16},
                                           FormatCase{"JpegAt1200", 0, 0, 1200, ".jpg", 8},
                                           FormatCase{"Dng16At1200", 2, 1, 1200, ".DNG", 16},
                                           FormatCase{"Tiff16At3600", 1, 1, 3600, ".tif", 16}),
                         [](const auto &info) { return std::string(info.param.name); });

// The raw TIFF set of the same area of the dirty and of the clean film: on the film's
// defects the dust removal's image is at least four times closer to the clean scan than
// the unrestored scan is.
TEST_F(ScanZk58Film, DustRemovalComesCloseToTheCleanFilm) {
  FileType = 3;
  ColorDepth = 1;
  DPI = OutputDPI = 1200;
  std::vector<uint8_t> clean, dirty, restored;
  int w = 0, h = 0;
  for (bool defects : {false, true}) {
    OpenScanner(defects);
    if (HasFatalFailure()) return;
    StartNumber = 7;
    ScanStatus status;
    Scan(status);
    ASSERT_EQ(status.done.load(), 1);
    ASSERT_EQ(status.cancelled.load(), 0) << ReadFile(m_dir / "Debug.log");
    const std::string main = (PicturesFolder / "scan007_raw.tif").string();
    ASSERT_TRUE(ReadTiff8(main, &w, &h, defects ? &dirty : &clean)) << main;
    if (defects) ASSERT_TRUE(ReadTiff8((PicturesFolder / "scan007_isdr.tif").string(), &w, &h, &restored));
    for (const auto &entry : std::filesystem::directory_iterator(PicturesFolder))
      std::filesystem::remove(entry.path());
  }
  ASSERT_EQ(clean.size(), dirty.size());
  ASSERT_EQ(restored.size(), dirty.size());
  // The defects: where the dirty scan differs clearly from the clean one.
  double without = 0, with = 0;
  size_t n = 0;
  for (size_t p = 0; p < clean.size() / 3; ++p) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d += std::abs(int(dirty[p * 3 + c]) - int(clean[p * 3 + c]));
    if (d < 30) continue;
    ++n;
    for (int c = 0; c < 3; ++c) {
      without += std::abs(int(dirty[p * 3 + c]) - int(clean[p * 3 + c]));
      with += std::abs(int(restored[p * 3 + c]) - int(clean[p * 3 + c]));
    }
  }
  ASSERT_GT(n, 50u);
  EXPECT_LE(with, without / 4) << "with " << with / n << " without " << without / n << " over " << n;
}

// The same run through the staged HX library in front of the simulated HX scanner of model
// 93 on the negative strip: infrared on a negative takes the RGB and infrared pair of
// passes, the infrared pass is measured against the colour pass and both are cut out of
// their margin by the shift, within the margin. The raw set's colour and infrared files
// hold the run's final size, the infrared one with the film's dust in it.
class ScanHx93Film : public RawStepTestBase {
 protected:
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
    PrescanFocusDone = PrescanFocusDoneOther = PrescanDminDone = 1;
    FilmTypeIndex = 1;
    ScanMode = 1;
    IR[1] = true;
    AutoExposure[1] = false;
    MultipleExposure[1] = MultipleSampling[1] = false;
    ROC[1] = GEM[1] = false;
    DNR[1] = false;
    DMin = false;
    ImageName = "scan";
    TrailingIndex = true;
    Digits = 2;
    StartNumber = 7;
    EnableDefaultDPI[1] = false;
    FileType = 3;
    ColorDepth = 1;
    DPI = OutputDPI = 1200;
    // A fixed area in the middle of the first frame of the strip.
    AutoCrop[1] = true;
    AutoCrop_X[1] = 0.25f, AutoCrop_Y[1] = 0.3f, AutoCrop_Width[1] = 0.2f, AutoCrop_Height[1] = 0.3f;
    m_profile = std::make_unique<tavrotest::SimulatedScannerProfile>("hx-93");
    m_scanner = std::make_unique<TavroScanner>();
    ASSERT_TRUE(m_scanner->Init(kHxLibrary, "HXZM41QK"));
    ASSERT_TRUE(m_scanner->FindScanner());
    ASSERT_TRUE(m_scanner->SetScanner());
    m_scanner->StopPoller();
    TheScanner = m_scanner.get();
  }
  void TearDown() override {
    RGEnd();
    ClearFilmTermLists();
    if (TheScanner) TheScanner->Close();
    TheScanner = nullptr;
    m_scanner.reset();
    m_profile.reset();
    WorkFolder = m_savedWork;
    PicturesFolder = m_savedPictures;
    IPCore().programFolder = m_savedProgram;
    ScanCancel = 0;
    CropRecordList.clear();
    RawStepTestBase::TearDown();
  }

  static constexpr const char *kHxLibrary = TAVRO_STAGE_DIR "/plugins/libHXZM41QK.so";
  std::unique_ptr<tavrotest::SimulatedScannerProfile> m_profile;
  std::unique_ptr<TavroScanner> m_scanner;
  std::filesystem::path m_savedWork, m_savedPictures;
  std::string m_savedProgram;
};

// A TIFF's size and samples per pixel.
bool TiffSize(const std::string &path, int *w, int *h, int *spp) {
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  uint32_t width = 0, height = 0;
  uint16_t samples = 1;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFClose(t);
  *w = static_cast<int>(width), *h = static_cast<int>(height), *spp = samples;
  return true;
}

TEST_F(ScanHx93Film, RgbAndInfraredPairIsMeasuredAndCutIntoTheRawSet) {
  ScanStatus status;
  {
    tavro::msgbox::Recorder recorder;
    ScanPrepareFilmTerms();
  }
  {
    tavro::msgbox::Recorder recorder;
    TavroScan scan(&status);
    scan.SetStartFlag();
    scan.Join();
  }
  ASSERT_EQ(status.done.load(), 1);
  ASSERT_EQ(status.cancelled.load(), 0) << ReadFile(m_dir / "Debug.log");
  const std::string report = ReadFile(m_dir / "scan007_scan_info.txt");
  // The pair was measured, and a shift it applies lies within the scanner's margin.
  static const std::regex shift(
      "RGB\\+IR Image Shift Adjust: bImgShiftAdjust=1\t,\tiX_Shift=(-?\\d+)\t,\tiY_Shift=(-?\\d+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, shift)) << report;
  const int margin = DPI / 100;
  EXPECT_LE(std::abs(std::stoi(m[1])), margin);
  EXPECT_LE(std::abs(std::stoi(m[2])), margin);
  // Both files of the set have the run's final size.
  static const std::regex size("Image Size : (\\d+)  (\\d+)");
  std::pair<int, int> last{0, 0};
  for (auto it = std::sregex_iterator(report.begin(), report.end(), size); it != std::sregex_iterator(); ++it)
    last = {std::stoi((*it)[1]), std::stoi((*it)[2])};
  int w = 0, h = 0, spp = 0;
  ASSERT_TRUE(TiffSize((PicturesFolder / "scan007_raw.tif").string(), &w, &h, &spp));
  EXPECT_EQ(std::make_pair(w, h), last);
  EXPECT_EQ(spp, 3);
  ASSERT_TRUE(TiffSize((PicturesFolder / "scan007_ir.tif").string(), &w, &h, &spp));
  EXPECT_EQ(std::make_pair(w, h), last);
  EXPECT_EQ(spp, 1);
  EXPECT_TRUE(Exists((PicturesFolder / "scan007_isdr.tif").string()));
}

}  // namespace
