// The HDR preview of a multiple-exposure frame: exposures of the synthetic film rendered
// with three gains are shrunk, merged with fewer clipped pixels than the bright exposure,
// given their tone table (complemented for negatives) and run through the HDR preview
// chain; the failures end it with its messages and the scan's geometry back; the
// full-resolution merge of one block of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msgbox.h"
#include "rawshifttest.h"
#include "rawsteptest.h"
#include "tavrofilmterm.h"
#include "tavrofilmtermprofile.h"
#include "tavrorawsteps.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

namespace {

using tavro::simfilm::Scene;

TEST(HdrPreviewPlan, PreviewSizeAtMost500Dpi) {
  struct Case {
    int dpi, width, height, previewW, previewH;
  } cases[] = {{4000, 4000, 6000, 500, 750},
               {500, 1000, 700, 1000, 700},
               {300, 640, 480, 640, 480},
               {3600, 5100, 3400, 708, 472},
               {501, 1000, 1000, 998, 998}};
  for (const Case &c : cases) {
    int w = 0, h = 0;
    HdrPreviewSize(c.dpi, c.width, c.height, &w, &h);
    EXPECT_EQ(w, c.previewW) << c.dpi;
    EXPECT_EQ(h, c.previewH) << c.dpi;
  }
}

TEST(HdrPreviewPlan, FilmKindOfTheColourModeByte) {
  const std::pair<uint8_t, int> cases[] = {{0x10, 1}, {0x20, 2}, {0x30, 4}, {0x00, 2}, {0x40, 2}};
  for (const auto &c : cases) EXPECT_EQ(MergeFilmKind(c.first), c.second) << int(c.first);
}

// The frame the exposures show: exposed a stop over, so that the high exposure clips.
constexpr int kFrame = 2;

// Three exposures of one frame, rendered in parallel at a gain each (16-bit RGB).
std::vector<uint16_t> RenderExposure(const Scene &scene, double dpi, int width, int height, double gain) {
  const tavro::simfilm::Rect r = scene.Frames()[kFrame];
  std::vector<uint16_t> rgb(static_cast<size_t>(width) * height * 3);
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range &lines) {
    std::vector<uint16_t> line(static_cast<size_t>(width) * 4);
    tavro::simfilm::LineRequest request;
    request.start = r.left;
    request.dpi = dpi;
    request.count = width;
    request.gain = gain;
    for (int y = lines.start; y < lines.end; ++y) {
      request.position = r.top + (y + 0.5) * 25.4 / dpi;
      scene.RenderLine(request, line.data());
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = line[x * 4 + c];
    }
  });
  return rgb;
}

size_t Clipped(const std::vector<uint16_t> &rgb) {
  size_t n = 0;
  for (size_t i = 0; i < rgb.size(); i += 3)
    n += rgb[i] == 65535 || rgb[i + 1] == 65535 || rgb[i + 2] == 65535;
  return n;
}

class HdrTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    shifttest::BindLibraryBuffers();
    m_savedWork = WorkFolder;
    WorkFolder = m_dir;
    m_savedFilmType = FilmTypeIndex;
    m_savedFileType = FileType;
    m_scanner = std::make_unique<TavroScanner>();
    m_scanner->m_Inquiry.modelCode = 64;
    m_scanner->m_nImageOwnerKey = 3;
    m_scanner->m_nBitsPerSample = 16;
    TheScanner = m_scanner.get();
    // The film terms of the stage's data/ZK58, as the scan's set-up loads them.
    IPCore().programFolder = std::string(TAVRO_STAGE_DIR) + "/";
    SelectModelData(64);
    ClearFilmTermLists();
    std::vector<std::string> found;
    for (const auto &entry :
         std::filesystem::directory_iterator(std::filesystem::path(FilmTermPattern.c_str()).parent_path()))
      if (entry.path().extension() == ".ft") found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    for (const std::string &p : found) FilmTermPathList.emplace_back(p.c_str());
    LoadFilmTerms();
    g_ImageProcess.m_bInvertedData = 0;
  }
  void TearDown() override {
    ClearFilmTermLists();
    IPCore().programFolder = "./";
    TheScanner = nullptr;
    WorkFolder = m_savedWork;
    FilmTypeIndex = m_savedFilmType;
    FileType = m_savedFileType;
    FilmTypeForTerms = 0;
    RawStepTestBase::TearDown();
  }

  // The three exposure crops of a frame of the scene at dpi, as the scan leaves them.
  void WriteExposures(const char *sceneName, double dpi) {
    auto scene = Scene::Create(sceneName);
    const tavro::simfilm::Rect r = scene->Frames()[kFrame];
    m_w = static_cast<int>(r.Width() / 25.4 * dpi);
    m_h = static_cast<int>(r.Height() / 25.4 * dpi);
    const struct {
      const char *name;
      double gain;
    } exposures[] = {{"scan_normal_expo_crop.raw", 1.0},
                     {"scan_high_expo_crop.raw", 3.0},
                     {"scan_low_expo_crop.raw", 0.8}};
    for (const auto &e : exposures) {
      const std::vector<uint16_t> rgb = RenderExposure(*scene, dpi, m_w, m_h, e.gain);
      WriteWords(Path(e.name), rgb);
    }
    SetGeometry(m_w, m_h, 16);
    m_scanner->m_nWidth = m_w;
    m_scanner->m_nHeight = m_h;
  }
  static void WriteWords(const std::string &path, const std::vector<uint16_t> &words) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(words.data()), words.size() * 2);
  }
  static std::vector<uint16_t> ReadWords(const std::string &path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    std::vector<uint16_t> words(bytes.size() / 2);
    std::memcpy(words.data(), bytes.data(), words.size() * 2);
    return words;
  }
  ScanBlock Block(int dpi, uint8_t colourMode) {
    ScanBlock b{};
    b.dpi = dpi;
    b.mediaType = colourMode;
    for (int c = 0; c < 3; ++c) {
      b.colorBalance[c] = 1000;
      b.highExposure[c] = 3000;
      b.lowExposure[c] = 800;
    }
    return b;
  }
  bool Prepare(int dpi, uint8_t colourMode, int model, int record = 2) {
    m_scanner->m_Inquiry.modelCode = static_cast<uint16_t>(model);
    FilmTypeForTerms = FilmTypeIndex;
    return TavroScan(&m_status).PrepareHDRToneMapping(Block(dpi, colourMode), m_w, m_h, model, record);
  }

  std::filesystem::path m_savedWork;
  int m_savedFilmType = 0, m_savedFileType = 0;
  std::unique_ptr<TavroScanner> m_scanner;
  ScanStatus m_status;
  int m_w = 0, m_h = 0;
  tavro::msgbox::Recorder m_recorder;
};

// The merged preview takes the bright parts from the low exposure: fewer clipped pixels
// than the high exposure has, and no more than the normal one.
TEST_F(HdrTest, MergedPreviewClipsLessThanTheHighExposure) {
  auto scene = Scene::Create("slide-135");
  const int w = 700, h = 470;
  const std::vector<uint16_t> normal = RenderExposure(*scene, 500, w, h, 1.0),
                              high = RenderExposure(*scene, 500, w, h, 3.0),
                              low = RenderExposure(*scene, 500, w, h, 0.8);
  WriteWords(Path("PreNormalExpoImage.raw"), normal);
  WriteWords(Path("PreHighExpoImage.raw"), high);
  WriteWords(Path("PreLowExpoImage.raw"), low);
  g_ImageProcess.m_bHdrMerged = 0;
  ASSERT_TRUE(MergePreviewExposures((m_dir.string() + "/").c_str(), w, Block(500, 0x10), h));
  EXPECT_EQ(g_ImageProcess.m_bHdrMerged, 1);
  EXPECT_EQ(g_MultiExpoParams.iFilmKind, 1);
  EXPECT_EQ(g_HdrExposureTriples.iHigh[1], 3000);
  const std::vector<uint16_t> merged = ReadWords(Path("PreFinalExpoImage.raw"));
  ASSERT_EQ(merged.size(), normal.size());
  std::printf("clipped: normal %zu high %zu merged %zu\n", Clipped(normal), Clipped(high), Clipped(merged));
  ASSERT_GT(Clipped(high), 1000u);
  EXPECT_LT(Clipped(merged), Clipped(high));
  EXPECT_LE(Clipped(merged), Clipped(normal));
}

// A positive frame: previews of the reduced size, the merged and tone-mapped previews,
// the tone table of the record and the HDR preview as preview_final.raw; the scan's
// geometry afterwards.
TEST_F(HdrTest, PositiveFrameMakesItsPreviewsToneTableAndFinalPreview) {
  FilmTypeIndex = 0;
  FileType = 1;
  WriteExposures("slide-135", 1500);
  ASSERT_TRUE(Prepare(1500, 0x10, 64));
  int pw = 0, ph = 0;
  HdrPreviewSize(1500, m_w, m_h, &pw, &ph);
  const uint64_t bytes = 6ull * pw * ph;
  for (const char *name : {"PreNormalExpoImage.raw", "PreHighExpoImage.raw", "PreLowExpoImage.raw",
                           "PreFinalExpoImage.raw", "PreHDRToneMappingImage.raw", "preview_final.raw"})
    EXPECT_EQ(ReadBytes(Path(name)).size(), bytes) << name;
  EXPECT_EQ(ReadBytes(Path("hdrtonemapping_3_2.tab")).size(), kToneTableFileSize);
  EXPECT_FALSE(Exists(Path("PreHDRToneMappingImageInvert.raw")));
  EXPECT_EQ(g_iImageWidth, m_w);
  EXPECT_EQ(g_iImageHeight, m_h);
  EXPECT_EQ(m_recorder.Count(), 0u);
}

// A negative: the curve is computed on the inverted merged preview and the table written
// is its complement.
TEST_F(HdrTest, NegativeFrameWritesTheComplementedCurve) {
  FilmTypeIndex = 1;
  FileType = 1;
  WriteExposures("negative-135", 1500);
  Prepare(1500, 0x20, 64);
  EXPECT_TRUE(Exists(Path("PreHDRToneMappingImageInvert.raw")));
  const std::vector<uint16_t> table = ReadWords(Path("hdrtonemapping_3_2.tab"));
  ASSERT_EQ(table.size(), 3u * kToneTableEntries);
  // The merged preview was inverted in place: the same curve again from it.
  int pw = 0, ph = 0;
  HdrPreviewSize(1500, m_w, m_h, &pw, &ph);
  SetGeometry(pw, ph, 16);
  ASSERT_TRUE(RawStepToneMappingCurve(Path("PreFinalExpoImage.raw").c_str(), Path("again.raw").c_str()));
  const CIP_ImageProcess &e = g_ImageProcess;
  size_t complemented = 0;
  for (int i = 0; i < kToneTableEntries; ++i)
    complemented += table[i] == 65535 - e.m_wToneLutR[i] &&
                    table[kToneTableEntries + i] == 65535 - e.m_wToneLutG[i] &&
                    table[2 * kToneTableEntries + i] == 65535 - e.m_wToneLutB[i];
  EXPECT_EQ(complemented, static_cast<size_t>(kToneTableEntries));
  EXPECT_EQ(g_ImageProcess.m_bInvertedData, 0);
}

// Model 99, or 93 and 95 writing DNG: the merged preview is the tone-mapped one, and no
// tone table is made.
TEST_F(HdrTest, HdrOutputModelsSkipTheCurve) {
  struct Case {
    const char *name;
    int model, fileType, filmType;
    const char *copy;
  } cases[] = {{"Model99", 99, 1, 0, "PreHDRToneMappingImage.raw"},
               {"Model93Dng", 93, 2, 1, "PreHDRToneMappingImageInvert.raw"},
               {"Model95Dng", 95, 2, 2, "PreHDRToneMappingImageInvert.raw"}};
  WriteExposures("slide-135", 1500);
  for (const Case &c : cases) {
    FilmTypeIndex = c.filmType;
    FileType = c.fileType;
    for (const char *f :
         {"PreHDRToneMappingImage.raw", "PreHDRToneMappingImageInvert.raw", "hdrtonemapping_3_2.tab"})
      std::filesystem::remove(Path(f));
    Prepare(1500, 0x10, c.model);
    EXPECT_EQ(ReadBytes(Path(c.copy)), ReadBytes(Path("PreFinalExpoImage.raw"))) << c.name;
    EXPECT_FALSE(Exists(Path("hdrtonemapping_3_2.tab"))) << c.name;
    // The preparation sets the HDR/DNG flag; the colour chain then stores its IT8 switch in
    // it, which is on for positive film only.
    EXPECT_EQ(g_ImageProcess.m_bIt8Flag, c.filmType == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(g_iImageWidth, m_w) << c.name;
  }
}

// Failures end the preparation with false, their message and the scan's geometry.
TEST_F(HdrTest, FailuresEndWithTheirMessage) {
  FilmTypeIndex = 0;
  FileType = 1;
  WriteExposures("slide-135", 1500);
  struct Case {
    const char *name;
    const char *removed;  // an exposure crop taken away
    const char *blocked;  // a file replaced by a folder that cannot be written over
    std::string message;  // empty: no message
    const char *shrunk;   // a preview made before the failure
  } cases[] = {
      {"MissingHigh", "scan_high_expo_crop.raw", nullptr,
       "Cannot Find File : " + Path("scan_high_expo_crop.raw"), "PreNormalExpoImage.raw"},
      {"PreviewNotWritable", nullptr, "PreLowExpoImage.raw",
       "Open File Failed : " + Path("PreLowExpoImage.raw"), "PreHighExpoImage.raw"},
      {"MergeNotWritable", nullptr, "PreFinalExpoImage.raw", "", "PreLowExpoImage.raw"},
  };
  for (const Case &c : cases) {
    for (const auto &entry : std::filesystem::directory_iterator(m_dir))
      if (entry.path().filename().string().rfind("Pre", 0) == 0) std::filesystem::remove_all(entry.path());
    std::filesystem::remove(Path("hdrtonemapping_3_2.tab"));
    if (c.removed) std::filesystem::rename(Path(c.removed), Path("kept.raw"));
    if (c.blocked) {
      std::filesystem::create_directories(Path(c.blocked));
      WriteBytes(Path(std::string(c.blocked) + "/inside"), {1});
    }
    tavro::msgbox::Recorder recorder;
    EXPECT_FALSE(Prepare(1500, 0x10, 64)) << c.name;
    EXPECT_EQ(g_iImageWidth, m_w) << c.name;
    EXPECT_EQ(g_iImageHeight, m_h) << c.name;
    EXPECT_TRUE(Exists(Path(c.shrunk))) << c.name;
    EXPECT_FALSE(Exists(Path("hdrtonemapping_3_2.tab"))) << c.name;
    ASSERT_EQ(recorder.Count(), c.message.empty() ? 0u : 1u) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(recorder.Requests()[0].text, c.message) << c.name;
    }
    if (c.removed) std::filesystem::rename(Path("kept.raw"), Path(c.removed));
    if (c.blocked) std::filesystem::remove_all(Path(c.blocked));
  }
}

// One block of the full-resolution merge equals the image library's merge of the same
// rows with the record of the preview merge.
TEST_F(HdrTest, BlockMergeEqualsTheLibraryMerge) {
  auto scene = Scene::Create("slide-135");
  const int w = 640, rows = 250;
  const std::vector<uint16_t> normal = RenderExposure(*scene, 500, w, rows, 1.0),
                              high = RenderExposure(*scene, 500, w, rows, 3.0),
                              low = RenderExposure(*scene, 500, w, rows, 0.8);
  WriteWords(Path("PreNormalExpoImage.raw"), normal);
  WriteWords(Path("PreHighExpoImage.raw"), high);
  WriteWords(Path("PreLowExpoImage.raw"), low);
  ASSERT_TRUE(MergePreviewExposures((m_dir.string() + "/").c_str(), w, Block(500, 0x20), rows));
  const std::vector<uint16_t> preview = ReadWords(Path("PreFinalExpoImage.raw"));
  WriteWords(Given("n.raw"), normal);
  WriteWords(Given("h.raw"), high);
  WriteWords(Given("l.raw"), low);
  SetGeometry(w, 4000, 16);
  // The preview merge ran with film kind 2; the block merge with the same kind repeats it.
  ASSERT_TRUE(RawStepMergeExposures(Given("n.raw").c_str(), Given("h.raw").c_str(), Given("l.raw").c_str(),
                                    Path("block.raw").c_str(), w, rows, 16, 2));
  EXPECT_EQ(ReadWords(Path("block.raw")), preview);
  EXPECT_EQ(g_MultiExpoParams.iFilmKind, 2);

  struct Case {
    const char *name;
    int bits, rows;
    std::string high;
  } failures[] = {{"EightBit", 8, rows, Given("h.raw")},
                  {"ShortBlock", 16, rows + 1, Given("h.raw")},
                  {"MissingInput", 16, rows, Path("none.raw")}};
  for (const Case &c : failures) {
    SetGeometry(w, 4000, c.bits);
    EXPECT_FALSE(RawStepMergeExposures(Given("n.raw").c_str(), c.high.c_str(), Given("l.raw").c_str(),
                                       Path("failed.raw").c_str(), w, c.rows, c.bits, 2))
        << c.name;
    EXPECT_FALSE(Exists(Path("failed.raw"))) << c.name;
  }
}

// The frame record covers the whole preview and carries the scanner's multiple-exposure
// values, halved for positive film whose normal red exposure is twice the red limit.
TEST_F(HdrTest, PreviewRecordScalesTheExposuresToTheRedLimit) {
  for (int i = 0; i < 9; ++i) m_scanner->m_ExposureSet[i] = 1000 + 100 * i;
  m_scanner->m_Exposure[0] = 2000;
  m_scanner->m_nRedExposureLimit = 1000;
  struct Case {
    const char *name;
    int filmType;
    float scale;
  } cases[] = {{"PositiveOverTheLimit", 0, 0.5f}, {"Negative", 1, 1.0f}, {"BlackAndWhite", 2, 1.0f}};
  for (const Case &c : cases) {
    FilmTypeIndex = c.filmType;
    const CropRecord r = HdrPreviewRecord(500, 750);
    EXPECT_EQ(r.x0, 0) << c.name;
    EXPECT_EQ(r.y0, 0) << c.name;
    EXPECT_EQ(r.x1, 500) << c.name;
    EXPECT_EQ(r.y1, 750) << c.name;
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(r.exposure[ch], static_cast<int>((1000 + 100 * ch) * c.scale)) << c.name;
      EXPECT_EQ(r.highExposure[ch], static_cast<int>((1300 + 100 * ch) * c.scale)) << c.name;
      EXPECT_EQ(r.lowExposure[ch], static_cast<int>((1600 + 100 * ch) * c.scale)) << c.name;
    }
  }
  m_scanner->m_Exposure[0] = 900;
  FilmTypeIndex = 0;
  EXPECT_EQ(HdrPreviewRecord(500, 750).exposure[0], 1000) << "below the limit";
}

// A chain that fails still leaves the scanner's image size and the geometry of the scan.
TEST_F(HdrTest, FailedChainPutsTheScanGeometryBack) {
  FilmTypeIndex = 0;
  FileType = 1;
  m_scanner->m_Inquiry.modelCode = 64;
  m_scanner->m_nWidth = 2000;
  m_scanner->m_nHeight = 1300;
  // No tone-mapped preview: the chain's first step has no input and fails.
  SetGeometry(500, 320, 16);
  ClearFilmTermLists();
  tavro::msgbox::Recorder recorder;
  EXPECT_FALSE(TavroScan(&m_status).ProcessHDRPreview(500, 320));
  EXPECT_EQ(g_iImageWidth, 2000);
  EXPECT_EQ(g_iImageHeight, 1300);
  EXPECT_EQ(g_iImageBits, 16);
  EXPECT_EQ(m_scanner->m_nWidth, 2000);
  EXPECT_EQ(m_scanner->m_nHeight, 1300);
  EXPECT_FALSE(Exists(Path("preview_final.raw")));
}

// The debug writer gets every step image of the chain and, forced, the final one.
TEST_F(HdrTest, DebugImagesGoThroughTheScanWriterTheLastForced) {
  FilmTypeIndex = 0;
  FileType = 1;
  WriteExposures("slide-135", 1500);
  m_scanner->m_Inquiry.modelCode = 64;
  TavroScan scan(&m_status);
  std::vector<std::pair<std::string, bool>> written;
  scan.m_HdrDebugStep = [&](const wxString &step, bool force) {
    written.emplace_back(step.ToStdString(), force);
  };
  ASSERT_TRUE(scan.PrepareHDRToneMapping(Block(1500, 0x10), m_w, m_h, 64, 0));
  ASSERT_GE(written.size(), 3u);
  EXPECT_EQ(written.front(), std::make_pair(std::string("PreHDRToneMappingImage"), false));
  EXPECT_TRUE(written.back().second);
  EXPECT_EQ(written.back().first, written[written.size() - 2].first) << "the last step file again, forced";
  EXPECT_EQ(ReadBytes(Path(written.back().first + ".raw")).size(),
            ReadBytes(Path("preview_final.raw")).size());
}

}  // namespace
