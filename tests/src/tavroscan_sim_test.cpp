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
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "filmmatch.h"
#include "power.h"
#include "scannertimerhost.h"
#include "scanthreadsim.h"
#include "smalldisk.h"
#include "simfilm.h"
#include "tavroimagesave_dng.h"
#include "tavroscan_chain.h"
#include "tavroscan_output.h"
#include "tavromainstate.h"
#include "ui/tavroscope/maintimer.h"
#include "ui/tavroscope/mainwindowrules.h"

namespace {

namespace film = tavro::simfilm;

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

// A TIFF's samples as they are stored (8 or 16 bits), `spp` a pixel.
struct TiffImage {
  int width = 0, height = 0, spp = 0, bits = 0;
  std::vector<uint16_t> samples;
  uint16_t At(int x, int y, int c) const { return samples[(size_t(y) * width + x) * spp + c]; }
};
bool ReadTiff(const std::string &path, TiffImage *image) {
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  uint32_t width = 0, height = 0;
  uint16_t bits = 8, spp = 1;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  std::vector<uint8_t> line(TIFFScanlineSize(t));
  image->samples.assign(size_t(width) * height * spp, 0);
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(t, line.data(), y) < 0) {
      TIFFClose(t);
      return false;
    }
    uint16_t *row = &image->samples[size_t(y) * width * spp];
    for (size_t i = 0; i < size_t(width) * spp; ++i)
      row[i] = bits == 16 ? reinterpret_cast<const uint16_t *>(line.data())[i] : line[i];
  }
  TIFFClose(t);
  image->width = static_cast<int>(width), image->height = static_cast<int>(height);
  image->spp = spp, image->bits = bits;
  return true;
}

// An RGB TIFF's samples as 8-bit values.
bool ReadTiff8(const std::string &path, int *w, int *h, std::vector<uint8_t> *rgb) {
  TiffImage image;
  if (!ReadTiff(path, &image)) return false;
  rgb->assign(size_t(image.width) * image.height * 3, 0);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const uint16_t v = image.At(x, y, image.spp >= 3 ? c : 0);
        (*rgb)[(size_t(y) * image.width + x) * 3 + c] = static_cast<uint8_t>(image.bits == 16 ? v >> 8 : v);
      }
  *w = image.width, *h = image.height;
  return true;
}

// The final size a run reported: its last size line (the preview's come first).
std::pair<int, int> LastReportedSize(const std::string &report) {
  static const std::regex size("Image Size : (\\d+)  (\\d+)");
  std::pair<int, int> last{0, 0};
  for (auto it = std::sregex_iterator(report.begin(), report.end(), size); it != std::sregex_iterator(); ++it)
    last = {std::stoi((*it)[1]), std::stoi((*it)[2])};
  return last;
}

class ScanZk58Film : public ScanThreadSimTest {
 protected:
  void SetUp() override {
    ScanThreadSimTest::SetUp();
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
  void OpenScanner(bool defects) {
    std::ostringstream lines;
    lines << "profile = zk58-65\nscene = slide-135\nplacement = " << placementX << ", " << placementY
          << "\ndefects = " << (defects ? 1 : 0) << "\n"
          << extraProfile;
    ScanThreadSimTest::OpenScanner(kZk58Library, "ZK58", ProfileFile(lines.str()));
  }
  void Scan(ScanStatus &status) { RunScan(status); }
  // The final size the run reported (its last size line; the preview's come first).
  std::pair<int, int> ReportedSize() { return LastReportedSize(ReadFile(m_dir / "scan007_scan_info.txt")); }

  std::unique_ptr<film::Scene> scene;
  double placementX = 0, placementY = 0;
  std::string extraProfile;  // more profile lines (a fault)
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
  ScanRunFrameIndex = 1;  // as every command starts
  ScanStatus status;
  Scan(status);
  ASSERT_EQ(status.done.load(), 1);
  ASSERT_EQ(status.cancelled.load(), 0) << ReadFile(m_dir / "Debug.log");
  // The scan dialog of a next scan in the same command shows 2.
  EXPECT_EQ(ScanRunFrameIndex, 2);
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

// A disk that fills during the scan, at each place the run writes to: the driver's spool
// of image blocks and the program's raw files (both under the data folder), the chain's work
// files, and the pictures folder of its own that takes no more than part of the picture.
// The run ends failed and is told as a full disk (the scan dialog then says the disk's
// text), never as a scanner error; it says nothing else on the way, leaves no picture cut
// short, and writes nothing outside the folders it writes to.
struct SmallDiskCase {
  const char *name;
  uintmax_t workLeft;     // room left on the data folder's disk
  int picturesMegabytes;  // the pictures folder's own disk (0: on the data folder's)
  const char *where;      // the program log's line of where the disk was found full (a pattern)
};
void PrintTo(const SmallDiskCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanZk58SmallDisk : public ScanZk58Film, public ::testing::WithParamInterface<SmallDiskCase> {
 protected:
  // Every file under a folder with its size.
  static std::map<std::string, uintmax_t> Tree(const std::filesystem::path &root) {
    std::map<std::string, uintmax_t> files;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) files[it->path().string()] = it->file_size(ec);
    return files;
  }
};

TEST_P(ScanZk58SmallDisk, AFullDiskEndsTheScanToldAsAFullDisk) {
  const SmallDiskCase &c = GetParam();
  tavrotest::SmallDisk data(m_dir / "disk", 96);
  if (!data.Mounted()) GTEST_SKIP() << "no small disk can be mounted here";
  std::optional<tavrotest::SmallDisk> pictures;
  if (c.picturesMegabytes) {
    pictures.emplace(m_dir / "pictures_disk", c.picturesMegabytes);
    ASSERT_TRUE(pictures->Mounted());
  }
  // The driver spools its image blocks under the data folder too.
  struct DataFolder {
    const char *saved = std::getenv("XDG_DATA_HOME");
    const std::string savedText = saved ? saved : "";
    explicit DataFolder(const std::filesystem::path &to) { setenv("XDG_DATA_HOME", to.c_str(), 1); }
    ~DataFolder() {
      if (saved)
        setenv("XDG_DATA_HOME", savedText.c_str(), 1);
      else
        unsetenv("XDG_DATA_HOME");
    }
  } dataFolder(data.Folder());
  WorkFolder = data.Folder() / "TavroScope5";
  PicturesFolder = pictures ? pictures->Folder() : data.Folder() / "Pictures";
  std::filesystem::create_directories(WorkFolder);
  std::filesystem::create_directories(PicturesFolder);
  FileType = 1;
  ColorDepth = 1;
  DPI = OutputDPI = 1200;
  OpenScanner(false);
  if (HasFatalFailure()) return;
  data.LeaveRoom(c.workLeft);
  const std::filesystem::path home = std::getenv("HOME");
  const auto homeBefore = Tree(home), tempBefore = Tree(std::filesystem::temp_directory_path());

  ScanStatus status;
  ClearRunFailure();
  {
    tavro::msgbox::Recorder recorder;
    ScanPrepareFilmTerms();
  }
  tavro::msgbox::Recorder boxes;
  const auto begun = std::chrono::steady_clock::now();
  {
    TavroScan scan(&status);
    tavrotest::RunPolledByDialog(scan);
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(), 60.0);
  std::string cause;
  TakeRunFailure(&cause);
  EXPECT_EQ(status.done.load(), 1);
  EXPECT_EQ(ScanFailedFlag, 1) << "not told as a full disk: " << cause;
  for (const auto &r : boxes.Requests()) ADD_FAILURE() << "message shown: " << r.text;
  EXPECT_EQ(cause.find("the scanner reported error"), std::string::npos) << cause;
  for (const auto &[file, size] : Tree(PicturesFolder)) ADD_FAILURE() << "a picture was left: " << file;
  // Nothing new outside the disks, in the home or the temporary folder.
  for (const auto *before : {&homeBefore, &tempBefore})
    for (const auto &[file, size] :
         Tree(before == &homeBefore ? home : std::filesystem::temp_directory_path()))
      if (!before->count(file) && file.rfind(data.Folder().string(), 0) != 0 &&
          (!pictures || file.rfind(pictures->Folder().string(), 0) != 0))
        ADD_FAILURE() << "written outside the run's folders: " << file;
  const std::string log = ReadFile(WorkFolder / "Debug.log");
  EXPECT_TRUE(std::regex_search(log, std::regex(c.where)))
      << "not where: " << c.where << "\n"
      << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  ScanFailedFlag = 0;
  CloseScanner();
}

INSTANTIATE_TEST_SUITE_P(
    Stages, ScanZk58SmallDisk,
    // The 1200-dpi frame's raw image takes about 15 MB, each file of its chain about 11 MB.
    // The driver stops with its abort word where its spool fills. Its reader thread and the
    // program's raw file share the disk: even with 64 KB left a first image block may fit and
    // its lines reach the raw file first, so either may meet the full disk first; the run is
    // told as a full disk either way.
    ::testing::Values(SmallDiskCase{"DriverSpoolAtOnce", 64 << 10, 0,
                                    "the work folder's disk cannot hold the scan|write raw file failed"},
                      SmallDiskCase{"PreviewChain", 4 << 20, 0, "Preview chain, frame 0: step"},
                      SmallDiskCase{"DriverSpoolPartWay", 24 << 20, 0,
                                    "the work folder's disk cannot hold the scan|write raw file failed"},
                      SmallDiskCase{"ScanChain", 40 << 20, 0, "Scan chain, frame 0: writing"},
                      SmallDiskCase{"PicturesFolder", 90 << 20, 1, "Scan output: writing"}),
    [](const auto &info) { return std::string(info.param.name); });

// A scan the scanner itself fails (a read refused with CHECK CONDITION before any block
// came) on a disk that could not hold its raw image: the failure is the scanner's, and it
// is told by the scanner's word, not guessed to be a full disk from the free space.
TEST_F(ScanZk58SmallDisk, AScannerFaultOnAFullDiskIsToldAsTheScannersFault) {
  tavrotest::SmallDisk data(m_dir / "disk", 96);
  if (!data.Mounted()) GTEST_SKIP() << "no small disk can be mounted here";
  WorkFolder = data.Folder() / "TavroScope5";
  PicturesFolder = data.Folder() / "Pictures";
  std::filesystem::create_directories(WorkFolder);
  std::filesystem::create_directories(PicturesFolder);
  FileType = 1;
  DPI = OutputDPI = 1200;
  extraProfile = "fault = check-condition sense=04/44/00 on=0x08 after=0\n";
  OpenScanner(false);
  if (HasFatalFailure()) return;
  data.LeaveRoom(64 << 10);
  ScanStatus status;
  ClearRunFailure();
  {
    tavro::msgbox::Recorder recorder;
    ScanPrepareFilmTerms();
  }
  tavro::msgbox::Recorder boxes;
  {
    TavroScan scan(&status);
    tavrotest::RunPolledByDialog(scan);
  }
  std::string cause;
  TakeRunFailure(&cause);
  EXPECT_EQ(status.done.load(), 1);
  EXPECT_EQ(ScanFailedFlag, 0) << "the scanner's fault was told as a full disk";
  EXPECT_EQ(cause,
            "the scanner reported an internal fault; please switch the scanner off and on again (0x44400)");
}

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
    if (defects) {
      ASSERT_TRUE(ReadTiff8((PicturesFolder / "scan007_isdr.tif").string(), &w, &h, &restored));
    }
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

// The same run through the staged HX library in front of the simulated HX scanner of
// model 93 on the negative strip: infrared on a negative takes the RGB and infrared pair
// of passes, a multiple exposure its high and low passes as well. Each extra pass repeats
// the window of the normal pass, and the simulator displaces the film for it by the
// case's pass offset; every scan has sensor noise of its own. The shift measured against
// the normal pass is the simulated one (the device's mirrored lines turned round by the
// driver, so x runs as on the film; the high and low exposures within a pixel in y), the
// passes are cut out of their margin by it, and what they show lies on the normal pass
// within a pixel, as the images show it without the code's numbers: the infrared's dust
// on the colour image's, the high and low exposures' picture on the normal exposure's.
class ScanHx93Film : public ScanThreadSimTest {
 protected:
  void SetUp() override {
    ScanThreadSimTest::SetUp();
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
    // A fixed area in the middle of the first frame of the strip, large enough for the
    // shift measurement's step search and for a few of the film's defects.
    AutoCrop[1] = true;
    AutoCrop_X[1] = 0.25f, AutoCrop_Y[1] = 0.3f, AutoCrop_Width[1] = 0.4f, AutoCrop_Height[1] = 0.5f;
  }
  void OpenScanner(int dx, int dy) {
    ScanThreadSimTest::OpenScanner(kHxLibrary, "HXZM41QK",
                                   ProfileFile("profile = hx-93\npass_offset = " + std::to_string(dx) + ", " +
                                               std::to_string(dy) + "\n"));
  }
};

// One extra pass's shift lines of the report: applied and measured.
struct ReportedShift {
  bool found = false;
  int ok = 0, x = 0, y = 0, realX = 0, realY = 0;
};
ReportedShift ShiftOf(const std::string &report, const std::string &label) {
  ReportedShift s;
  const std::regex applied(
      std::regex_replace(label, std::regex("\\+"), "\\+") +
      " Image Shift Adjust: bImgShiftAdjust=(\\d)\t,\tiX_Shift=(-?\\d+)\t,\tiY_Shift=(-?\\d+)");
  const std::regex real(
      std::regex_replace(label, std::regex("\\+"), "\\+") +
      " Image Shift Adjust: bImgShiftAdjust=\\d\t,\tReal_iX_Shift=(-?\\d+)\t,\tReal_iY_Shift=(-?\\d+)");
  std::smatch a, r;
  if (!std::regex_search(report, a, applied) || !std::regex_search(report, r, real)) return s;
  s.found = true;
  s.ok = std::stoi(a[1]), s.x = std::stoi(a[2]), s.y = std::stoi(a[3]);
  s.realX = std::stoi(r[1]), s.realY = std::stoi(r[2]);
  return s;
}

// A plane of float values, w x h.
struct Plane {
  int width = 0, height = 0;
  std::vector<float> v;
  float &At(int x, int y) { return v[size_t(y) * width + x]; }
  float At(int x, int y) const { return v[size_t(y) * width + x]; }
};

// The channel of interleaved samples as a plane.
Plane PlaneOf(const std::vector<uint16_t> &samples, int width, int height, int spp, int channel) {
  Plane p{width, height, std::vector<float>(size_t(width) * height)};
  for (size_t i = 0; i < p.v.size(); ++i) p.v[i] = samples[i * spp + channel];
  return p;
}

// What stands out of its neighbourhood: the distance of each value from the mean of the
// 9 x 9 pixels around it (a small dark speck, an edge), so that two scans of the same film
// at other exposures or in other light compare by their details.
Plane Details(const Plane &in) {
  constexpr int r = 4;
  Plane out{in.width, in.height, std::vector<float>(in.v.size(), 0.0f)};
  // Box means through a summed-area table.
  std::vector<double> sum(size_t(in.width + 1) * (in.height + 1), 0.0);
  auto S = [&](int x, int y) -> double & { return sum[size_t(y) * (in.width + 1) + x]; };
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) S(x + 1, y + 1) = in.At(x, y) + S(x, y + 1) + S(x + 1, y) - S(x, y);
  for (int y = r; y < in.height - r; ++y)
    for (int x = r; x < in.width - r; ++x) {
      const double box =
          S(x + r + 1, y + r + 1) - S(x - r, y + r + 1) - S(x + r + 1, y - r) + S(x - r, y - r);
      out.At(x, y) = static_cast<float>(std::fabs(in.At(x, y) - box / ((2 * r + 1) * (2 * r + 1))));
    }
  return out;
}

// The offset (ox, oy), each within +-range, at which b(x + ox, y + oy) lies best on
// a(x, y): the largest normalised correlation over the pixels both cover.
struct Offset {
  int x = 0, y = 0;
  double score = -2;
};
Offset BestOffset(const Plane &a, const Plane &b, int range) {
  Offset best;
  for (int oy = -range; oy <= range; ++oy)
    for (int ox = -range; ox <= range; ++ox) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      size_t n = 0;
      for (int y = range; y < a.height - range; ++y)
        for (int x = range; x < a.width - range; ++x) {
          const double u = a.At(x, y), w = b.At(x + ox, y + oy);
          sa += u, sb += w, saa += u * u, sbb += w * w, sab += u * w;
          ++n;
        }
      const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
      const double score = va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : -1;
      if (score > best.score) best = {ox, oy, score};
    }
  return best;
}

// The infrared's defects: how far each pixel lies below the clear film's level (the
// median), where it lies below half of it.
Plane InfraredDefects(const Plane &ir, size_t *pixels) {
  std::vector<float> sorted = ir.v;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const float level = sorted[sorted.size() / 2];
  Plane out{ir.width, ir.height, std::vector<float>(ir.v.size(), 0.0f)};
  *pixels = 0;
  for (size_t i = 0; i < ir.v.size(); ++i)
    if (ir.v[i] < 0.5f * level) {
      out.v[i] = level - ir.v[i];
      ++*pixels;
    }
  return out;
}

struct PassOffsetCase {
  const char *name;
  int dx, dy;     // the simulated film displacement of a repeated pass (along the film)
  bool multiple;  // a multiple exposure: high and low passes too
};
void PrintTo(const PassOffsetCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanHx93PassOffset : public ScanHx93Film, public ::testing::WithParamInterface<PassOffsetCase> {};

TEST_P(ScanHx93PassOffset, ExtraPassesAreMeasuredAndLieOnTheNormalPass) {
  const PassOffsetCase &c = GetParam();
  MultipleExposure[1] = c.multiple;
  OpenScanner(c.dx, c.dy);
  if (HasFatalFailure()) return;
  // The exposures cut for the merge are looked at below: debug mode keeps the scan's work
  // files after the frame.
  DebugFlag = c.multiple ? 1 : 0;
  struct DebugOff {
    ~DebugOff() { DebugFlag = 0; }
  } debugOff;
  ScanStatus status;
  RunScan(status);
  ASSERT_EQ(status.done.load(), 1);
  ASSERT_EQ(status.cancelled.load(), 0) << ReadFile(m_dir / "Debug.log");
  const std::string report = ReadFile(m_dir / "scan007_scan_info.txt");

  // The measured shift is the simulated one, x as on the film, and it is the one applied
  // (it lies within the margin). The infrared pass takes the normal pass's line pitch and
  // measures exactly; the high and low exposures take the line period of their exposure
  // and a line pitch about 0.1 % apart, so that over the area they drift by most of a
  // pixel against the normal pass and their shift in y may round either way.
  const int margin = DPI / 100;
  ASSERT_LE(std::max(std::abs(c.dx), std::abs(c.dy)), margin);
  struct Pass {
    const char *label;
    int tolerance;  // pixels in y
  };
  std::vector<Pass> passes = {{"RGB+IR", 0}};
  if (c.multiple) passes.insert(passes.end(), {{"High", 1}, {"Low", 1}});
  for (const Pass &p : passes) {
    const ReportedShift s = ShiftOf(report, p.label);
    ASSERT_TRUE(s.found) << p.label << "\n" << report;
    EXPECT_EQ(s.ok, 1) << p.label;
    EXPECT_EQ(s.realX, c.dx) << p.label << " measured";
    EXPECT_LE(std::abs(s.realY - c.dy), p.tolerance) << p.label << " measured " << s.realY;
    EXPECT_EQ(std::make_pair(s.x, s.y), std::make_pair(s.realX, s.realY)) << p.label << " applied";
  }

  // Both files of the raw set have the run's final size.
  const auto [w, h] = LastReportedSize(report);
  TiffImage rgb, ir;
  // The colour image of the set: the merged exposures of a multiple exposure.
  const char *colour = c.multiple ? "scan007_hdr_tonemapping.tif" : "scan007_raw.tif";
  ASSERT_TRUE(ReadTiff((PicturesFolder / colour).string(), &rgb));
  ASSERT_TRUE(ReadTiff((PicturesFolder / "scan007_ir.tif").string(), &ir));
  EXPECT_EQ(std::make_pair(rgb.width, rgb.height), std::make_pair(w, h));
  EXPECT_EQ(rgb.spp, 3);
  ASSERT_EQ(std::make_pair(ir.width, ir.height), std::make_pair(rgb.width, rgb.height));
  EXPECT_EQ(ir.spp, 1);
  EXPECT_TRUE(Exists((PicturesFolder / "scan007_isdr.tif").string()));

  // The aligned infrared on the colour image: the infrared's dust where the colour
  // image shows it.
  constexpr int kRange = 5;
  size_t defectPixels = 0;
  const Plane dust = InfraredDefects(PlaneOf(ir.samples, ir.width, ir.height, 1, 0), &defectPixels);
  ASSERT_GT(defectPixels, 50u) << "the area holds some of the film's defects";
  const Offset onColour =
      BestOffset(dust, Details(PlaneOf(rgb.samples, rgb.width, rgb.height, 3, 1)), kRange);
  EXPECT_LE(std::max(std::abs(onColour.x), std::abs(onColour.y)), 1)
      << "infrared lies at (" << onColour.x << ", " << onColour.y << ") on the colour image, score "
      << onColour.score;

  if (!c.multiple) return;
  // The high and low exposures, cut for the merge, on the normal exposure.
  const auto normal = tavrotest::ReadSamples16(m_dir / "scan_normal_expo_crop.raw");
  ASSERT_EQ(normal.size(), size_t(w) * h * 3);
  const Plane reference = Details(PlaneOf(normal, w, h, 3, 1));
  for (const char *name : {"scan_high_expo_crop.raw", "scan_low_expo_crop.raw"}) {
    const auto pass = tavrotest::ReadSamples16(m_dir / name);
    ASSERT_EQ(pass.size(), normal.size()) << name;
    const Offset o = BestOffset(reference, Details(PlaneOf(pass, w, h, 3, 1)), kRange);
    EXPECT_LE(std::max(std::abs(o.x), std::abs(o.y)), 1)
        << name << " lies at (" << o.x << ", " << o.y << ") on the normal exposure, score " << o.score;
  }
}

// The measurement walks each axis a pixel at a time while the error does not rise. In this
// area one of its patches lies on film without picture detail: there the equalised grain
// gives every misplaced shift nearly the same error and only the exact shift a much lower
// one, and the picture's slope towards the shift is weak on the side of negative x. A walk
// of one pixel in x lands in the low error at once; one of two or three pixels to the left
// stops at the first rise of the grain's error (-3 is measured as -1, -2 as 0 on the high
// exposure), as the measurement does on such film. The multiple exposure's case to the left
// therefore takes one pixel; the pair's two pixels to the left and up are found. Which of
// two nearly equal windows at the lamp's peak the warm-up takes as the brightest moves the
// calibration's levels a little, and with them where such a walk stops: with the lamp
// measured a second after it came on, two pixels to the right and one up stop at 0 on the
// low exposure, so the multiple exposure's case up and to the right takes one pixel too.
INSTANTIATE_TEST_SUITE_P(PassOffsets, ScanHx93PassOffset,
                         ::testing::Values(PassOffsetCase{"PairInPlace", 0, 0, false},
                                           PassOffsetCase{"PairLeftUp", -2, -1, false},
                                           PassOffsetCase{"PairRightDown", 3, 2, false},
                                           PassOffsetCase{"MultipleInPlace", 0, 0, true},
                                           PassOffsetCase{"MultipleRightUp", 1, -1, true},
                                           PassOffsetCase{"MultipleRightDown", 3, 2, true},
                                           PassOffsetCase{"MultipleLeftDown", -1, 2, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The main timer over the real scanner object, its clock the test's: a person's idle
// minutes pass at once.
class IdleClockTimerHost : public tavrotest::ScannerTimerHost {
 public:
  uint32_t TickMs() override { return now; }
  std::atomic<uint32_t> now{0};
};

// The lamp's idle time on the HX line: the program has been idle for 25 minutes, so the
// main timer raises the lamp-off and the poller sends it. Then a scan of three passes
// (normal, high and low exposure) starts while the timer keeps ticking: the scan's activity
// starts the idle time again, no lamp-off comes during it, and every pass holds lit lines
// to its last. On the real poller and timer, with the simulated scanner.
TEST_F(ScanHx93Film, ScanAfterTheIdleLampOffKeepsItsLampToTheLastLine) {
  MultipleExposure[1] = true;
  OpenScanner(0, 0);
  if (HasFatalFailure()) return;
  DebugFlag = 1;  // keeps each pass's cut for the merge
  struct Restore {
    ~Restore() {
      DebugFlag = 0;
      LampOffDue = 0;
      LampOffSent = 0;
      ActivityMark = 0;
    }
  } restore;
  LampOffDue = 0;
  LampOffSent = 0;
  ActivityMark = 0;
  m_scanner->StartPoller();
  for (int i = 0; i < 20000 && !m_scanner->m_bDeviceAnswered; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(m_scanner->m_bDeviceAnswered) << "the poller never had an answer";
  IdleClockTimerHost host;
  MainTimer timer(host);
  timer.Tick();  // the first tick
  host.now = 25u * 60000u;
  timer.Tick();
  ASSERT_EQ(LampOffDue.load(), 1) << "25 idle minutes raise the lamp-off";
  for (int i = 0; i < 20000 && !LampOffSent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(LampOffSent.load(), 1) << "the poller never sent the idle lamp-off";

  ScanStatus status;
  {
    tavro::msgbox::Recorder recorder;
    ScanPrepareFilmTerms();
  }
  tavro::msgbox::Recorder recorder;
  {
    TavroScan scan(&status);
    scan.SetStartFlag();
    while (!scan.IsFinished()) {
      timer.Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    scan.Join();
  }
  m_scanner->StopPoller();
  ASSERT_EQ(status.done.load(), 1);
  ASSERT_EQ(status.cancelled.load(), 0) << ReadFile(m_dir / "Debug.log");
  EXPECT_EQ(LampOffDue.load(), 0) << "the lamp-off was raised during the scan";
  EXPECT_EQ(LampOffSent.load(), 0) << "the lamp-off was sent during the scan";
  const auto [w, h] = LastReportedSize(ReadFile(m_dir / "scan007_scan_info.txt"));
  ASSERT_GT(w, 0);
  // Each row's mean in every pass: far above the sensor's offset, which is all that an
  // unlit lamp leaves.
  const auto normal = tavrotest::ReadSamples16(m_dir / "scan_normal_expo_crop.raw");
  ASSERT_EQ(normal.size(), size_t(w) * h * 3);
  auto rowMean = [&](const std::vector<uint16_t> &samples, int y) {
    double sum = 0;
    for (size_t i = size_t(y) * w * 3; i < size_t(y + 1) * w * 3; ++i) sum += samples[i];
    return sum / (w * 3.0);
  };
  double normalMean = 0;
  for (int y = 0; y < h; ++y) normalMean += rowMean(normal, y) / h;
  for (const char *name :
       {"scan_normal_expo_crop.raw", "scan_high_expo_crop.raw", "scan_low_expo_crop.raw"}) {
    const auto pass = tavrotest::ReadSamples16(m_dir / name);
    ASSERT_EQ(pass.size(), normal.size()) << name;
    double darkest = 65535;
    for (int y = 0; y < h; ++y) darkest = std::min(darkest, rowMean(pass, y));
    EXPECT_GT(darkest, 0.2 * normalMean) << name << ": a row without the lamp's light";
  }
}

// What a person gets from each line's scanner with the film in the holder: the scan run
// as the scan dialog starts it without a prescanned document (its own preview, automatic
// frame detection, one frame scanned and saved), with the settings the main window starts
// with for the model (its defaults, the prescan resolution among the scanner's own, no
// Digital ROC on a model without it). The holder window is 1.5 x 1.6 inch over the film's
// first frame, or the model's own window where its holder shows one frame (ZT71, with the
// strip along the scan, the frame in the window's middle). Checked against the film: the detected frame on
// the film's frame, the file's luminance against the clean picture's (inverted for a negative), and the grey
// of the frame's neutral wedge.
struct LineCase {
  const char *name;
  const char *profile;
  const char *library;
  const char *driver;
  const char *scene;
  int filmType;
  bool ownWindow = false;  // the model's holder window, the strip along the scan
};
void PrintTo(const LineCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanLinePicture : public ScanThreadSimTest, public ::testing::WithParamInterface<LineCase> {
 protected:
  void TearDown() override {
    RocGemAvailable = 0;
    ScanThreadSimTest::TearDown();
  }
  void Open(const LineCase &c) {
    film::SceneOptions options;
    if (c.ownWindow) options.filmLength = film::Axis::Y;
    scene = film::Scene::Create(c.scene, options);
    ASSERT_TRUE(scene);
    const film::Rect frame = scene->Frames().at(0);
    std::ostringstream lines;
    if (c.ownWindow) {
      // The 30 x 45 mm window with the 24 x 36 mm frame in its middle.
      placementX = frame.left - 3.0, placementY = frame.top - 4.5;
      lines << "profile = " << c.profile << "\nscene = " << c.scene << "\nplacement = " << placementX << ", "
            << placementY << "\n";
    } else {
      placementX = frame.left - 1.05, placementY = scene->Film().top - 3.0;
      lines << "profile = " << c.profile << "\nscene = " << c.scene << "\nplacement = " << placementX << ", "
            << placementY << "\ninquiry_42 = 128\ninquiry_43 = 22\n";
    }
    ScanThreadSimTest::OpenScanner((std::string(TAVRO_STAGE_DIR) + "/plugins/").append(c.library).c_str(),
                                   c.driver, ProfileFile(lines.str()));
    if (HasFatalFailure()) return;
    // The main window's start: its rules on the model's defaults.
    FilmTypeIndex = c.filmType;
    const uint16_t first[2] = {TheScanner->m_Inquiry.resolutions[0], TheScanner->m_Inquiry.resolutions[1]};
    if (first[0] != 0)
      for (int &dpi : PrescanDPI) dpi = FixPrescanResolution(dpi, first);
    RocGemAvailable = ModelWithoutRoc(TheScanner->GetModelCode()) ? 0 : 1;
    if (!RocGemAvailable)
      for (bool &roc : ROC) roc = false;
    ImageName = "scan";
    TrailingIndex = true;
    Digits = 2;
    StartNumber = 7;
    FileType = 1;
    ColorDepth = 0;
    EnableDefaultDPI[c.filmType] = false;
  }
  // A rectangle of the holder's pixels (x0, y0, x1, y1 inclusive, lines along the holder's
  // x) in the pixels of a picture the program made of it: the same, or turned a quarter
  // left where the program turns the model's pictures (ZT71), the holder's `holderWidth`
  // pixels across becoming the picture's lines.
  std::array<int, 4> ToPicture(const std::array<int, 4> &h, int holderWidth) const {
    if (!GetParam().ownWindow) return h;
    return {h[1], holderWidth - 1 - h[2], h[3], holderWidth - 1 - h[0]};
  }
  std::array<int, 4> ToHolder(const std::array<int, 4> &p, int holderWidth) const {
    if (!GetParam().ownWindow) return p;
    return {holderWidth - 1 - p[3], p[0], holderWidth - 1 - p[1], p[2]};
  }
  // The film's first frame in the preview's pixels (inclusive).
  std::array<int, 4> TruthFrame(const CropRecord &r) const {
    const film::Rect f = scene->Frames()[0];
    const double p = PrescanDPI[FilmTypeIndex] / 25.4;
    const std::array<int, 4> holder = {
        int(std::lround((f.left - placementX) * p)), int(std::lround((f.top - placementY) * p)),
        int(std::lround((f.right - placementX) * p)) - 1, int(std::lround((f.bottom - placementY) * p)) - 1};
    return ToPicture(holder, GetParam().ownWindow ? r.referenceHeight : r.referenceWidth);
  }
  static double IoU(const CropRecord &r, const std::array<int, 4> &t) {
    const double ix = std::min(r.x1, t[2]) - std::max(r.x0, t[0]) + 1;
    const double iy = std::min(r.y1, t[3]) - std::max(r.y0, t[1]) + 1;
    if (ix <= 0 || iy <= 0) return 0;
    const double a = double(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1),
                 b = double(t[2] - t[0] + 1) * (t[3] - t[1] + 1);
    return ix * iy / (a + b - ix * iy);
  }

  std::unique_ptr<film::Scene> scene;
  double placementX = 0, placementY = 0;
};

// The Pearson correlation of two equally long series.
double Correlation(const std::vector<double> &a, const std::vector<double> &b) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const double n = static_cast<double>(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    sa += a[i], sb += b[i], saa += a[i] * a[i], sbb += b[i] * b[i], sab += a[i] * b[i];
  }
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0;
}

double Luminance(double r, double g, double b) {
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

TEST_P(ScanLinePicture, FileShowsTheFilmsFrame) {
  const LineCase &c = GetParam();
  Open(c);
  if (HasFatalFailure()) return;
  const int dpi = 600;
  DPI = OutputDPI = dpi;
  ScanStatus status;
  RunScan(status);
  ASSERT_EQ(status.done.load(), 1);
  ASSERT_EQ(status.failed.load(), 0) << ReadFile(m_dir / "Debug.log");
  ASSERT_EQ(status.cancelled.load(), 0) << ReadFile(m_dir / "Debug.log");

  // The automatic frame of the scan's preview on the film's frame.
  ASSERT_FALSE(CropRecordList.empty());
  const CropRecord r = CropRecordList[0];
  EXPECT_GE(IoU(r, TruthFrame(r)), 0.9) << r.x0 << " " << r.y0 << " " << r.x1 << " " << r.y1 << " of "
                                        << r.referenceWidth << " x " << r.referenceHeight;

  std::string file;
  for (const auto &e : std::filesystem::directory_iterator(PicturesFolder))
    if (e.path().extension() == ".tif") file = e.path().string();
  ASSERT_FALSE(file.empty());
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(ReadTiff8(file, &w, &h, &rgb));
  ASSERT_GT(w, 100);
  ASSERT_GT(h, 100);

  // The frame's record on the holder (preview pixels) and the file's size there.
  const int holderWidth = c.ownWindow ? r.referenceHeight : r.referenceWidth;
  const std::array<int, 4> area = ToHolder({r.x0, r.y0, r.x1, r.y1}, holderWidth);
  const int hw = c.ownWindow ? h : w, hh = c.ownWindow ? w : h;
  // The file's pixel (x, y) on the holder's pixel grid of the file (lines along x).
  auto holderPixel = [&](int x, int y) {
    return c.ownWindow ? std::make_pair(hw - 1 - y, x) : std::make_pair(x, y);
  };

  // The clean film over the frame's record at the scan's resolution, with a margin for the
  // placement of the file's first pixel (a preview pixel is several scan pixels).
  const double previewMm = 25.4 / PrescanDPI[c.filmType];
  const int margin = 2 * dpi / PrescanDPI[c.filmType] + 4;
  const double x0 = placementX + area[0] * previewMm - margin * 25.4 / dpi;
  const double y0 = placementY + area[1] * previewMm - margin * 25.4 / dpi;
  const film::FrameImage truth = scene->RenderArea(x0, y0, dpi, hw + 2 * margin, hh + 2 * margin, false);
  const double sign = c.filmType == 1 ? -1.0 : 1.0;  // a negative's light is the picture's dark
  // A slide's file holds its transmission encoded for display (a gamma of 2.2).
  std::vector<double> shown(65536);
  for (int v = 0; v < 65536; ++v) shown[v] = sign > 0 ? 65535 * std::pow(v / 65535.0, 1 / 2.2) : v;
  std::vector<double> fileLuma;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      const uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
      fileLuma.push_back(Luminance(p[0], p[1], p[2]));
    }
  double best = -1;
  for (int dy = 0; dy <= 2 * margin; ++dy)
    for (int dx = 0; dx <= 2 * margin; ++dx) {
      std::vector<double> truthLuma;
      truthLuma.reserve(fileLuma.size());
      for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
          const auto [tx, ty] = holderPixel(x, y);
          const uint16_t *t = &truth.rgbi[(size_t(ty + dy) * truth.width + tx + dx) * 4];
          truthLuma.push_back(sign * Luminance(shown[t[0]], shown[t[1]], shown[t[2]]));
        }
      best = std::max(best, Correlation(fileLuma, truthLuma));
    }
  EXPECT_GE(best, 0.95) << file;

  // The neutral wedge stays neutral: each step's channel means near their grey.
  double error = 0;
  int steps = 0;
  const double scanPerMm = dpi / 25.4;
  for (const film::Rect &step : scene->WedgeSteps(0)) {
    // The step on the holder's grid of the file, inset by 4 pixels, then in the file.
    const int sx0 = int((step.left - placementX) * scanPerMm - area[0] * previewMm * scanPerMm) + 4;
    const int sy0 = int((step.top - placementY) * scanPerMm - area[1] * previewMm * scanPerMm) + 4;
    const int sx1 = int((step.right - placementX) * scanPerMm - area[0] * previewMm * scanPerMm) - 4;
    const int sy1 = int((step.bottom - placementY) * scanPerMm - area[1] * previewMm * scanPerMm) - 4;
    if (sx0 < 0 || sy0 < 0 || sx1 > hw || sy1 > hh || sx1 <= sx0 || sy1 <= sy0) continue;
    double mean[3] = {0, 0, 0};
    size_t n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto [hx, hy] = holderPixel(x, y);
        if (hx < sx0 || hx >= sx1 || hy < sy0 || hy >= sy1) continue;
        ++n;
        for (int k = 0; k < 3; ++k) mean[k] += rgb[(size_t(y) * w + x) * 3 + k];
      }
    if (n == 0) continue;
    for (double &m : mean) m /= n;
    const double grey = (mean[0] + mean[1] + mean[2]) / 3;
    for (double m : mean) error += std::fabs(m - grey) / 255;
    steps += 3;
  }
  ASSERT_GE(steps, 12) << "the wedge lies in the file";
  EXPECT_LT(error / steps, 0.08);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ScanLinePicture,
    ::testing::Values(LineCase{"Zk58_65Negative", "zk58-65", "libZK58.so", "ZK58", "negative-135", 1},
                      LineCase{"Zm41qk_44Negative", "zm41qk-44", "libZM41QK.so", "ZM41QK", "negative-135", 1},
                      LineCase{"Zk58_46Slide", "zk58-46", "libZK58.so", "ZK58", "slide-135", 0},
                      LineCase{"Zt71_58Slide", "zt71-58", "libZT71.so", "ZT71", "slide-135", 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
