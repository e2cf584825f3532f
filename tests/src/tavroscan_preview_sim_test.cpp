// Milestone: the scan's preview pass through the staged reference driver and the
// simulated scanner of model 65 with the synthetic film in its holder. Under the same
// settings it leaves the frame records and tone tables that a prescan through the same
// scanner leaves; its frame lies on the film's frame (IoU against the ground truth); its
// report has its timing lines; a cancel during its scan ends it right after that scan, and
// a READ failing in its re-scan ends the scan with the scanner's triples put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scanthreadsim.h"
#include "simfilm.h"

namespace {

namespace film = tavro::simfilm;

// A scan object whose preview scans go to the driver; it can see a cancel during one.
class DriverScan : public TavroScan {
 public:
  DriverScan() : TavroScan(&status) {}
  void Entry() override {}
  bool PassScan(const std::string &rgbFile, const std::string &irFile) override {
    const bool ok = TavroScan::PassScan(rgbFile, irFile);
    ++scans;
    if (scans - 1 == cancelAt) ScanCancel = 1;  // the user cancelled while this scan ran
    return ok;
  }
  ScanStatus status;
  int scans = 0, cancelAt = -1;
};

struct SceneCase {
  const char *name;
  const char *scene;
  int filmType;
  // Of the best frame against the film's frame (measured 0.98 for the slide, 0.95 for the
  // negative; over a preview of 9 inches along the strip, where the frame is a tenth of the
  // height and the 35 mm search's minimum frame 85 % of it, the negative gave 0.51).
  double minIoU;
};
void PrintTo(const SceneCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanPreviewPassZk58 : public ScanThreadSimTest, public ::testing::WithParamInterface<SceneCase> {
 protected:
  // The simulated scanner at a frame position of the strip holder: a window of 1.5 x 1.6
  // inch (inquiry bytes 42 and 43: 5760 units of the 3600-dpi base) over the film's first
  // frame, 1.05 mm from the window's left edge, with the strip 3 mm below its top, as the
  // prescan milestone has it; the holder covers the strip but for its frame windows.
  void OpenScanner(const SceneCase &c, const std::string &extra = "") {
    scene = film::Scene::Create(c.scene);
    ASSERT_TRUE(scene);
    const film::Rect frame = scene->Frames().at(0);
    placementX = frame.left - 1.05, placementY = scene->Film().top - 3.0;
    std::ostringstream lines;
    lines << "profile = zk58-65\nscene = " << c.scene << "\nplacement = " << placementX << ", " << placementY
          << "\ninquiry_42 = 128\ninquiry_43 = 22\nholder_windows = 1\n"
          << extra;
    ScanThreadSimTest::OpenScanner(kZk58Library, "ZK58", ProfileFile(lines.str()));
    if (HasFatalFailure()) return;
    FilmTypeIndex = c.filmType;
    ScanMode = 1;
    AutoExposure[c.filmType] = false;
    DMin = false;
    ROC[c.filmType] = GEM[c.filmType] = false;
    MultipleExposure[c.filmType] = false;
  }
  std::map<std::string, std::vector<uint8_t>> Tables() {
    std::map<std::string, std::vector<uint8_t>> tables;
    for (const auto &e : std::filesystem::directory_iterator(m_dir))
      if (e.path().extension() == ".tab") tables[e.path().filename()] = ReadBytes(e.path().string());
    return tables;
  }
  // The film's frame in the preview's pixels (inclusive).
  std::array<int, 4> TruthFrame() const {
    const film::Rect r = scene->Frames()[0];
    const double p = PrescanDPI[FilmTypeIndex] / 25.4;
    return {int(std::lround((r.left - placementX) * p)), int(std::lround((r.top - placementY) * p)),
            int(std::lround((r.right - placementX) * p)) - 1,
            int(std::lround((r.bottom - placementY) * p)) - 1};
  }
  static double IoU(const CropRecord &r, const std::array<int, 4> &t) {
    const double ix = std::min(r.x1, t[2]) - std::max(r.x0, t[0]) + 1;
    const double iy = std::min(r.y1, t[3]) - std::max(r.y0, t[1]) + 1;
    if (ix <= 0 || iy <= 0) return 0;
    const double a = double(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1),
                 b = double(t[2] - t[0] + 1) * (t[3] - t[1] + 1);
    return ix * iy / (a + b - ix * iy);
  }
  std::vector<std::string> ReportTimings() {
    std::fclose(ScanReportFile);
    ScanReportFile = nullptr;
    std::ifstream in(Path("scan_info.txt"), std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
      if (line.find(" Time: ") != std::string::npos) out.push_back(line.substr(0, line.rfind(": ") + 1));
    return out;
  }

  std::unique_ptr<film::Scene> scene;
  double placementX = 0, placementY = 0;
};

TEST_P(ScanPreviewPassZk58, LeavesAPrescansRecordsAndTables) {
  const SceneCase &c = GetParam();
  OpenScanner(c);
  if (HasFatalFailure()) return;

  // A prescan through the scanner.
  CropRecordVector prescanRecords;
  std::map<std::string, std::vector<uint8_t>> prescanTables;
  {
    tavro::msgbox::Recorder recorder;
    PrescanPrepareFilmTerms();
    PrescanStatus status;
    TavroPrescan prescan(nullptr, &status);
    prescan.SetStartFlag();
    prescan.Join();
    ASSERT_EQ(status.done.load(), 1);
    ASSERT_EQ(status.failed.load(), 0);
    RGEnd();
    prescanRecords = CropRecordList;
    prescanTables = Tables();
    for (const auto &[name, bytes] : prescanTables) std::filesystem::remove(m_dir / name);
    // The prescan smooths the grain at the model's level; the pass must write none.
    for (const char *name :
         {"preview_final.raw", "preview_crop0_gem.raw", "ScanProcessInfo.txt", "preview_info.txt"})
      std::filesystem::remove(Path(name));
  }
  ASSERT_FALSE(prescanRecords.empty());
  ASSERT_FALSE(prescanTables.empty());
  CropRecordList.clear();

  // The scan's preview pass through the same scanner.
  {
    tavro::msgbox::Recorder recorder;
    ScanPrepareFilmTerms();
  }
  ScanReportFile = std::fopen(Path("scan_info.txt").c_str(), "w+b");
  ASSERT_NE(ScanReportFile, nullptr);
  DriverScan scan;
  ASSERT_TRUE(scan.PreviewPass());
  EXPECT_EQ(scan.status.cancelled.load(), 0);
  ASSERT_EQ(CropRecordList.size(), prescanRecords.size());
  for (size_t j = 0; j < prescanRecords.size(); ++j) {
    const CropRecord &a = CropRecordList[j], &b = prescanRecords[j];
    EXPECT_EQ((std::array<int, 4>{a.x0, a.y0, a.x1, a.y1}), (std::array<int, 4>{b.x0, b.y0, b.x1, b.y1}))
        << j;
  }
  EXPECT_EQ(Tables(), prescanTables);
  double best = 0;
  for (const CropRecord &r : CropRecordList) best = std::max(best, IoU(r, TruthFrame()));
  EXPECT_GE(best, c.minIoU);
  EXPECT_FALSE(Exists(Path("preview_crop0_gem.raw")));
  EXPECT_FALSE(Exists(Path("preview_final.raw")));
  const std::vector<std::string> timing = ReportTimings();
  const std::vector<std::string> order = {"Preview Scan Time:", "Preview Auto Crop Time:",
                                          "Preview Final AutoCrop Time:", "Preview ClearBound Time:"};
  auto at = timing.begin();
  for (const std::string &line : order) {
    at = std::find(at, timing.end(), line);
    EXPECT_NE(at, timing.end()) << line;
  }
}

// A cancel while the preview scan runs ends the pass right after that scan, as cancelled.
TEST_P(ScanPreviewPassZk58, CancelDuringTheScanEndsAfterIt) {
  OpenScanner(GetParam());
  if (HasFatalFailure()) return;
  {
    tavro::msgbox::Recorder recorder;
    ScanPrepareFilmTerms();
  }
  ScanReportFile = std::fopen(Path("scan_info.txt").c_str(), "w+b");
  DriverScan scan;
  scan.cancelAt = 0;
  EXPECT_FALSE(scan.PreviewPass());
  EXPECT_EQ(scan.scans, 1);
  EXPECT_EQ(scan.status.cancelled.load(), 1);
  EXPECT_EQ(scan.status.done.load(), 1);
  EXPECT_EQ(ScanReportFile, nullptr);
  EXPECT_TRUE(Tables().empty());
}

// A READ that fails in the re-scan of the slide's frame (the first scan uses eleven READs,
// calibration and image): the scanner's triples are back at their values from before the
// exposure computation, and the scan ends cancelled.
class ScanPreviewPassZk58Fault : public ScanPreviewPassZk58 {};

TEST_P(ScanPreviewPassZk58Fault, FailedReScanRestoresTheTriplesAndEndsTheScan) {
  OpenScanner(GetParam(), "fault = check-condition sense=04/44/00 on=0x08 after=11\n");
  if (HasFatalFailure()) return;
  AutoExposure[GetParam().filmType] = true;
  {
    tavro::msgbox::Recorder recorder;
    ScanPrepareFilmTerms();
  }
  ScanReportFile = std::fopen(Path("scan_info.txt").c_str(), "w+b");
  const std::vector<uint16_t> before(m_scanner->m_Exposure, m_scanner->m_Exposure + 9);
  DriverScan scan;
  EXPECT_FALSE(scan.PreviewPass());
  EXPECT_EQ(scan.scans, 2);
  EXPECT_EQ(std::vector<uint16_t>(m_scanner->m_Exposure, m_scanner->m_Exposure + 9), before);
  EXPECT_EQ(scan.status.cancelled.load(), 1);
  EXPECT_EQ(scan.status.done.load(), 1);
  EXPECT_EQ(ScanReportFile, nullptr);
  EXPECT_TRUE(Tables().empty());
}

INSTANTIATE_TEST_SUITE_P(Films, ScanPreviewPassZk58Fault,
                         ::testing::Values(SceneCase{"Slide", "slide-135", 0, 0.9}),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Films, ScanPreviewPassZk58,
                         ::testing::Values(SceneCase{"Slide", "slide-135", 0, 0.9},
                                           SceneCase{"Negative", "negative-135", 1, 0.9}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
