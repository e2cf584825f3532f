// The image document's pictures under the GUI framework: loading a raw file, fitting it to
// the viewer, the zoom, the frame previews with their operations and the thumbnail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ipimageprocess.h"
#include "tavroglobals.h"
#include "tavroimage.h"
#include "tavroimagemodify_geometry.h"
#include "tavroimagemodify_members.h"
#include "tavroprescan.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "wxguienv.h"

namespace fs = std::filesystem;

static ::testing::Environment *const kGui = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

namespace {

std::string ReadText(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ImageRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    m_dir = fs::temp_directory_path() /
            ("tavro_render_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    WorkFolder = m_dir;
    ViewerClientWidth = 900;
    ViewerClientHeight = 600;
    ZoomLevel = 1;
    ModelCode = 0;
  }
  void TearDown() override {
    ModelCode = 0;
    ZoomLevel = 1;
    WorkFolder.clear();
    fs::remove_all(m_dir);
  }

  // A loaded picture of one grey level with one frame of the given rectangle.
  void Load(TavroImage &image, int width, int height, unsigned char grey, std::array<int, 4> rect) {
    wxImage picture(width, height, false);
    std::memset(picture.GetData(), grey, static_cast<size_t>(width) * height * 3);
    image.m_imgLoaded = picture;
    image.AddFrame(width, height, 300);
    TavroImageFrame *f = image.m_listFrame.back();
    f->m_nLeft = rect[0], f->m_nTop = rect[1], f->m_nRight = rect[2], f->m_nBottom = rect[3];
  }

  fs::path m_dir;
};

// The thumbnail is 70 x 61 and shows the frames' previews (here inverted by the frame's
// operation) over the display image.
TEST_F(ImageRenderTest, ThumbnailShowsTheFramePreviews) {
  TavroImage image;
  Load(image, 200, 120, 100, {20, 20, 120, 80});
  auto *op = new modifytest::TestInvert(255);
  image.AddModify(op);
  EXPECT_EQ(op->m_nUseCount, 2);
  EXPECT_EQ(image.m_listModify.front(), op);
  ASSERT_TRUE(image.m_bThumbnailReady);
  ASSERT_TRUE(image.m_bmpThumbnail.IsOk());
  EXPECT_EQ(image.m_bmpThumbnail.GetSize(), wxSize(70, 61));
  const wxImage thumb = image.m_bmpThumbnail.ConvertToImage();
  EXPECT_NEAR(thumb.GetRed(24, 25), 155, 2) << "inside the frame: its preview";
  EXPECT_NEAR(thumb.GetRed(3, 3), 100, 2) << "outside: the display image";
  EXPECT_NEAR(thumb.GetRed(60, 55), 100, 2);
  // The display bitmap stays without the previews.
  EXPECT_NEAR(image.m_bmpDisplay.ConvertToImage().GetRed(70, 50), 100, 1);
  const TavroImageFrame &frame = *image.m_listFrame.front();
  EXPECT_EQ(frame.m_imgSub.GetSize(), wxSize(100, 60));
  EXPECT_EQ(frame.m_imgSub.GetRed(0, 0), 155);
  EXPECT_TRUE(frame.m_bmpPreview.IsOk());

  // The page's picture is a copy: changing it leaves the frame alone.
  wxImage preview = image.GetCurrentFramePreview();
  preview.SetRGB(0, 0, 1, 1, 1);
  EXPECT_EQ(frame.m_imgSub.GetRed(0, 0), 155);
  wxImage(image.m_bmpThumbnail.ConvertToImage())
      .SaveFile((m_dir / "thumbnail.png").string(), wxBITMAP_TYPE_PNG);
}

TEST_F(ImageRenderTest, FitsTheViewerAndFollowsTheZoom) {
  struct Case {
    const char *name;
    int model, width, height, viewerW, viewerH, zoom, workW, workH;
  };
  for (const Case &c : {Case{"halved three times", 0, 4000, 2600, 900, 600, 1, 500, 325},
                        Case{"never below 100", 0, 150, 250, 100, 100, 1, 150, 250},
                        Case{"zoom 2, no halving", 0, 1000, 800, 900, 600, 2, 1000, 800},
                        Case{"model 97 at zoom 2, halved once", 97, 1000, 800, 900, 600, 2, 500, 400},
                        Case{"model 97 fitting", 97, 800, 500, 900, 600, 3, 800, 500}}) {
    SCOPED_TRACE(c.name);
    ModelCode = c.model;
    ViewerClientWidth = c.viewerW, ViewerClientHeight = c.viewerH;
    TavroImage image;
    Load(image, c.width, c.height, 50, {0, 0, c.width / 2, c.height / 2});
    image.Render(c.zoom);
    EXPECT_EQ(image.m_imgWorking.GetSize(), wxSize(c.workW, c.workH));
    EXPECT_EQ(image.m_imgDisplay.GetSize(), wxSize(c.zoom * c.workW, c.zoom * c.workH));
    // The frame follows the display image; its resolution scales with it.
    const TavroImageFrame &f = *image.m_listFrame.front();
    EXPECT_EQ(f.m_nRefWidth, c.zoom * c.workW);
    EXPECT_EQ(f.m_nRight, c.zoom * c.workW / 2);
    EXPECT_EQ(f.m_nResolution, 300 * c.zoom * c.workW / c.width);
  }
}

TEST_F(ImageRenderTest, ZeroWidthFrameGetsAOnePixelPreview) {
  TavroImage image;
  Load(image, 200, 100, 80, {50, 10, 50, 60});
  image.Render(1);
  EXPECT_EQ(image.m_listFrame.front()->m_imgSub.GetSize(), wxSize(1, 50));
  EXPECT_EQ(image.m_listFrame.front()->m_imgPreview.GetSize(), wxSize(1, 50));
}

TEST_F(ImageRenderTest, UpdateLoadsOrLeavesAWhitePicture) {
  const fs::path file = m_dir / "preview_final.raw";
  const uint16_t samples[6] = {65535, 32768, 0, 0, 0, 0};
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(samples), sizeof samples);
  TavroImage image;
  image.AddFrame(2, 1, 300);
  image.Update(2, 1, 16, wxString(file.string()), false);
  EXPECT_EQ((std::array<int, 3>{image.m_imgLoaded.GetRed(0, 0), image.m_imgLoaded.GetGreen(0, 0),
                                image.m_imgLoaded.GetBlue(0, 0)}),
            (std::array<int, 3>{255, 127, 0}));
  EXPECT_TRUE(image.m_bThumbnailReady);
  EXPECT_FALSE(fs::exists(m_dir / "preview_info.txt"));

  // The placeholder: white, nothing logged, and no file of that name read from the folder
  // the program was started from.
  const fs::path started = fs::current_path();
  fs::create_directories(m_dir / "started");
  fs::current_path(m_dir / "started");
  std::ofstream("xxxx.raw", std::ios::binary) << std::string(4 * 3 * 3, '\0');
  TavroImage placeholder;
  placeholder.Update(4, 3, 8, "xxxx.raw", false);
  fs::current_path(started);
  EXPECT_EQ(placeholder.m_imgLoaded.GetSize(), wxSize(4, 3));
  EXPECT_EQ(placeholder.m_imgLoaded.GetBlue(3, 2), 255);
  EXPECT_EQ(placeholder.m_imgLoaded.GetRed(0, 0), 255) << "the placeholder was read from the current folder";
  EXPECT_FALSE(fs::exists(m_dir / "preview_info.txt"));

  // A file that does not open: white, and one entry.
  const std::string missing = (m_dir / "none.raw").string();
  TavroImage white;
  white.Update(4, 3, 8, wxString(missing), true);
  EXPECT_EQ(white.m_imgLoaded.GetRed(0, 0), 255);
  EXPECT_EQ(ReadText(m_dir / "preview_info.txt"), "open file failed : " + missing + "\r\n\n");
}

// A quarter turn through AddModify re-renders the turned picture; undoing it and
// rendering gives back the first display.
TEST_F(ImageRenderTest, GeometryThroughAddModify) {
  TavroImage image;
  Load(image, 300, 200, 90, {10, 20, 110, 70});
  image.m_imgLoaded.SetRGB(0, 0, 255, 0, 0);
  image.Render(1);
  const wxSize before = image.m_imgDisplay.GetSize();
  auto *op = new TavroImageModify_RotateL;
  image.AddModify(op);
  EXPECT_EQ(op->m_nUseCount, 1);
  EXPECT_EQ(image.m_imgDisplay.GetSize(), wxSize(200, 300));
  EXPECT_EQ(image.m_imgDisplay.GetRed(0, 299), 255) << "the top-left pixel went to the bottom left";
  const TavroImageFrame &f = *image.m_listFrame.front();
  EXPECT_EQ((std::array<int, 4>{f.m_nLeft, f.m_nTop, f.m_nRight, f.m_nBottom}),
            (std::array<int, 4>{20, 190, 70, 290}));
  op->Undo(&image);
  image.m_listModify.pop_front();
  delete op;
  image.Render(1);
  EXPECT_EQ(image.m_imgDisplay.GetSize(), before);
  EXPECT_EQ(image.m_imgDisplay.GetRed(0, 0), 255);
}

// The exposure tables reach the display, and they stay in it through the renders that
// follow (another zoom, an operation); a newly loaded picture, scanned with the
// exposure in force, is shown as loaded.
TEST_F(ImageRenderTest, RefreshFromOriginalAppliesTheExposureUntilANewPictureLoads) {
  TavroImage image;
  Load(image, 200, 100, 120, {0, 0, 100, 100});
  for (int i = 0; i < 256; ++i) image.m_ExposureG[i] = 0;
  ZoomLevel = 2;
  image.RefreshFromOriginal();
  EXPECT_EQ(image.m_imgDisplay.GetSize(), wxSize(400, 200));
  EXPECT_EQ(image.m_imgDisplay.GetRed(10, 10), 120);
  EXPECT_EQ(image.m_imgDisplay.GetGreen(10, 10), 0);
  EXPECT_TRUE(image.m_bThumbnailReady);
  EXPECT_EQ(image.m_listFrame.front()->m_imgSub.GetGreen(0, 0), 0);

  const auto shown = [&image](const char *step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(image.m_imgDisplay.GetRed(10, 10), 120);
    EXPECT_EQ(image.m_imgDisplay.GetGreen(10, 10), 0);
    EXPECT_EQ(image.m_bmpDisplay.ConvertToImage().GetGreen(10, 10), 0);
    EXPECT_EQ(image.m_listFrame.front()->m_imgSub.GetGreen(0, 0), 0);
  };
  ZoomLevel = 1;
  image.Render(1);
  EXPECT_EQ(image.m_imgDisplay.GetSize(), wxSize(200, 100));
  shown("zoomed out");
  image.AddModify(new TavroImageModify_RotateL);
  EXPECT_EQ(image.m_imgDisplay.GetSize(), wxSize(100, 200));
  shown("turned");

  const fs::path file = m_dir / "preview_final.raw";
  const std::vector<uint8_t> pixels(200 * 100 * 3, 90);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char *>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  image.Update(200, 100, 8, wxString(file.string()), false);
  image.Render(1);
  EXPECT_EQ(image.m_imgDisplay.GetGreen(10, 10), 90) << "a new picture is shown as scanned";
}

// The loaded picture is the prescan chain's output: the refresh shows the exposure by
// mapping it through the exposure tables and runs no chain over it again. With the tables
// at identity it shows what a render shows, at every zoom; with a raised exposure every
// zoom shows the loaded colours through the tables; neither the refresh nor the renders
// after it read or write a file of the work folder.
TEST_F(ImageRenderTest, RefreshFromOriginalMapsTheLoadedPictureOnceAtEveryZoom) {
  constexpr int W = 200, H = 120;
  wxImage picture(W, H, false);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      picture.SetRGB(x, y, static_cast<unsigned char>(20 + x), static_cast<unsigned char>(40 + y),
                     static_cast<unsigned char>(60 + ((x * 7 + y * 3) % 120)));
  const auto load = [&](TavroImage &image) {
    image.m_imgLoaded = picture.Copy();
    image.AddFrame(W, H, 300);
    TavroImageFrame *f = image.m_listFrame.back();
    f->m_nLeft = 20, f->m_nTop = 10, f->m_nRight = 180, f->m_nBottom = 110;
  };
  const auto mean = [](const wxImage &p, int c) {
    double sum = 0;
    const size_t n = static_cast<size_t>(p.GetWidth()) * p.GetHeight();
    for (size_t i = 0; i < n; ++i) sum += p.GetData()[i * 3 + c];
    return sum / static_cast<double>(n);
  };
  const auto workFiles = [this] {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(m_dir)) names.push_back(e.path().filename().string());
    return names;
  };
  // Red raised the way a table of the exposure dialog raises it.
  uint8_t raised[256];
  for (int v = 0; v < 256; ++v) raised[v] = static_cast<uint8_t>(std::min(255, v * 3 / 2));
  double expectedRed = 0;
  {
    const size_t n = static_cast<size_t>(W) * H;
    for (size_t i = 0; i < n; ++i) expectedRed += raised[picture.GetData()[i * 3]];
    expectedRed /= static_cast<double>(n);
  }
  for (int zoom = 1; zoom <= 3; ++zoom) {
    SCOPED_TRACE(zoom);
    ZoomLevel = zoom;
    TavroImage image;
    load(image);
    image.Render(zoom);
    const wxImage rendered = image.m_imgDisplay.Copy();
    image.RefreshFromOriginal();
    ASSERT_EQ(image.m_imgDisplay.GetSize(), wxSize(W * zoom, H * zoom));
    EXPECT_EQ(0, std::memcmp(image.m_imgDisplay.GetData(), rendered.GetData(),
                             static_cast<size_t>(W) * H * zoom * zoom * 3))
        << "the exposure unchanged changed the preview";

    std::copy(std::begin(raised), std::end(raised), image.m_ExposureR);
    image.RefreshFromOriginal();
    EXPECT_NEAR(mean(image.m_imgDisplay, 0), expectedRed, 1.0) << "red through the table once";
    for (int c : {1, 2}) EXPECT_NEAR(mean(image.m_imgDisplay, c), mean(picture, c), 1.0) << c;
    image.Render(zoom);
    EXPECT_NEAR(mean(image.m_imgDisplay, 0), expectedRed, 1.0) << "a render keeps the exposure";
    EXPECT_EQ(workFiles(), std::vector<std::string>()) << "the preview ran a file chain";
  }
}

// A finished prescan becomes the document: the preview file (grey for black-and-white
// film), the settings the prescan ran with, the records after those already held and one
// frame per record unless the manual crop area is on.
TEST_F(ImageRenderTest, LoadPrescanResultMakesTheFramesFromTheRecords) {
  struct Case {
    const char *name;
    int filmType;
    bool manualCropArea, roc, colorRestore;
    int records;
  } cases[] = {
      {"negative, three records", 1, false, false, true, 3},
      {"positive with ROC, one record", 0, false, true, false, 1},
      {"black and white, two records", 2, false, false, false, 2},
      {"manual crop area: records but no frames", 1, true, false, false, 3},
      {"no record", 0, false, false, false, 0},
  };
  constexpr int W = 60, H = 40;
  std::vector<uint8_t> pixels(W * H * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 3 == 0 ? 200 : 10);
  std::ofstream(m_dir / "preview_final.raw", std::ios::binary)
      .write(reinterpret_cast<const char *>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  TavroScanner scanner;
  scanner.m_nWidth = W;
  scanner.m_nHeight = H;
  scanner.m_nBitsPerSample = 8;
  TheScanner = &scanner;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetSettings();
    FilmTypeIndex = c.filmType;
    AutoCrop[c.filmType] = c.manualCropArea;
    ROC[c.filmType] = c.roc;
    AutoColor[c.filmType] = true;
    AutoBalance[c.filmType] = true;
    AutoExposure[c.filmType] = true;
    MultipleExposure[c.filmType] = false;
    PrescanDPI[c.filmType] = 450;
    ColorRestore = c.colorRestore;
    GemLevel = 75;
    RocLevel = 25;
    ScanMode = 1;
    FilmIndex = 3;
    FilmIndex135 = 2;
    ExposureR = 150, ExposureG = 100, ExposureB = 80;
    CropRecordList.clear();
    for (int i = 0; i < c.records; ++i) {
      CropRecord r;
      r.x0 = 2 + 19 * i, r.y0 = 3 + i, r.x1 = 18 + 19 * i, r.y1 = 30 + i;
      r.exposure[0] = 150 + i;
      CropRecordList.push_back(r);
    }

    TavroImage image;
    image.AddFrame(W, H, 300);  // the frame the thumbnail panel gives a new image
    image.m_PrescanRecords.resize(1);
    image.LoadPrescanResult();

    ASSERT_EQ(image.m_imgLoaded.GetSize(), wxSize(W, H));
    EXPECT_EQ(image.m_imgLoaded.GetRed(0, 0), c.filmType == 2 ? image.m_imgLoaded.GetGreen(0, 0) : 200);
    EXPECT_EQ(g_ImageProcess.m_bColorRestore, c.colorRestore ? 1 : 0);
    EXPECT_EQ(image.m_bPrescanAutoColor, c.roc ? 0 : 1);
    EXPECT_EQ(image.m_bPrescanAutoBalance, c.roc ? 0 : 1);
    EXPECT_EQ(image.m_bPrescanAutoExposure, 1);
    EXPECT_EQ(image.m_bPrescanMultiExposure, 0);
    EXPECT_EQ(image.m_nPrescanGemLevel, 75);
    EXPECT_EQ(image.m_nPrescanRocLevel, 25);
    EXPECT_EQ(image.m_nFilmType, c.filmType);
    EXPECT_EQ(image.m_nScanMode, 1);
    EXPECT_EQ(image.m_nFilmIndex, 3);
    EXPECT_EQ(image.m_nFilmIndex135, 2);
    EXPECT_EQ((std::array<int, 3>{image.m_nScannedExposure[0], image.m_nScannedExposure[1],
                                  image.m_nScannedExposure[2]}),
              (std::array<int, 3>{150, 100, 80}))
        << "the scanner took the exposure into the preview";
    ASSERT_EQ(image.m_PrescanRecords.size(), static_cast<size_t>(1 + c.records));
    for (int i = 0; i < c.records; ++i) EXPECT_EQ(image.m_PrescanRecords[1 + i].exposure[0], 150 + i);

    const size_t frames = c.manualCropArea ? 1 : std::max(1, c.records);
    ASSERT_EQ(image.m_listFrame.size(), frames);
    int i = 0;
    for (const TavroImageFrame *f : image.m_listFrame) {
      SCOPED_TRACE(i);
      if (c.manualCropArea || c.records == 0) {
        EXPECT_EQ(f->m_nResolution, 300) << "the frame is left as it was";
        break;
      }
      EXPECT_EQ((std::array<int, 4>{f->m_nLeft, f->m_nTop, f->m_nRight, f->m_nBottom}),
                (std::array<int, 4>{2 + 19 * i, 3 + i, 18 + 19 * i, 30 + i}));
      EXPECT_EQ(f->m_nRefWidth, W);
      EXPECT_EQ(f->m_nRefHeight, H);
      EXPECT_EQ(f->m_nResolution, 450);
      ++i;
    }
  }
  TheScanner = nullptr;
  CropRecordList.clear();
  ResetSettings();
}

}  // namespace
