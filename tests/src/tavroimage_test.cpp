// The image document without a display: its initial state, frames and their rescaling,
// the default crop area, the halving rule, reading raw files, the frame list, ownership
// and the exposure tables.
#include "tavroimage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "tavroglobals.h"
#include "tavroimagemodify_members.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path &p, const void *data, size_t bytes) {
  std::ofstream(p, std::ios::binary).write(static_cast<const char *>(data), bytes);
}

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    m_dir = fs::temp_directory_path() /
            ("tavro_image_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    WorkFolder = m_dir;
    m_savedFilmType = FilmTypeIndex;
    FilmTypeIndex = 1;
  }
  void TearDown() override {
    FilmTypeIndex = m_savedFilmType;
    AutoCrop[1] = false;
    ModelCode = 0;
    WorkFolder.clear();
    fs::remove_all(m_dir);
  }
  fs::path m_dir;
  int m_savedFilmType = 0;
};

TEST_F(ImageTest, NewDocumentTakesTheSettingsOfTheFilmType) {
  struct Case {
    bool enableDefault;
    int scan, output;
  };
  DPI = 1800, OutputDPI = 1200, DefaultDPI[1] = 3600, PrescanDPI[1] = 450, ColorDepth = 16, SpeedMode = 2;
  for (Case c : {Case{false, 1800, 1200}, Case{true, 3600, 3600}}) {
    EnableDefaultDPI[1] = c.enableDefault;
    TavroImage image;
    EXPECT_EQ(image.m_nScanDPI, c.scan);
    EXPECT_EQ(image.m_nOutputDPI, c.output);
    EXPECT_EQ(image.m_nPreviewDPI, 450);
    EXPECT_EQ(image.m_nColorDepth, 16);
    EXPECT_EQ(image.m_nSpeedMode, 2);
    EXPECT_EQ(image.m_nHolderKey, -1);
    EXPECT_EQ(image.m_nFilmType, 1);
    EXPECT_EQ(image.m_nFilmIndex, 1);
    EXPECT_EQ(image.m_nFilmIndex135, 0);
    EXPECT_EQ(image.m_nCurrentFrame, 0);
    EXPECT_FALSE(image.m_bThumbnailReady);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(image.m_ExposureG[i], i);
    EXPECT_TRUE(image.m_listFrame.empty());
  }
  EnableDefaultDPI[1] = false;
}

TEST_F(ImageTest, DefaultCropArea) {
  struct Case {
    const char *name;
    bool on;
    int model, holder;
    std::array<float, 4> area, area135;  // X, Y, Width, Height
    std::array<int, 4> rect;
  };
  const std::array<float, 4> unused{0.5f, 0.5f, 0.1f, 0.1f};
  for (const Case &c : {
           Case{"off", false, 0, 0, {0.1f, 0.1f, 0.5f, 0.5f}, unused, {0, 0, 1000, 500}},
           Case{"negative width", true, 0, 0, {0.9f, 0.1f, -0.2f, 0.5f}, unused, {700, 50, 900, 300}},
           Case{"clamped", true, 0, 0, {-0.5f, 0.8f, 1.0f, 0.5f}, unused, {0, 400, 500, 500}},
           Case{"model 97, holder 1", true, 97, 1, unused, {0.2f, 0.4f, 0.6f, 0.2f}, {200, 200, 800, 300}},
           Case{"model 97, holder 2", true, 97, 2, {0.1f, 0.1f, 0.5f, 0.5f}, unused, {100, 50, 600, 300}},
           Case{"other model, holder 1", true, 65, 1, {0.1f, 0.1f, 0.5f, 0.5f}, unused, {100, 50, 600, 300}},
       }) {
    SCOPED_TRACE(c.name);
    AutoCrop[1] = c.on;
    ModelCode = c.model;
    TavroScanner scanner;
    scanner.m_nHolderState = c.holder;
    TheScanner = &scanner;
    AutoCrop_X[1] = c.area[0], AutoCrop_Y[1] = c.area[1], AutoCrop_Width[1] = c.area[2],
    AutoCrop_Height[1] = c.area[3];
    AutoCrop_135_X[1] = c.area135[0], AutoCrop_135_Y[1] = c.area135[1], AutoCrop_135_Width[1] = c.area135[2],
    AutoCrop_135_Height[1] = c.area135[3];
    TavroImage image;
    image.AddFrame(1000, 500, 300);
    const TavroImageFrame &f = *image.m_listFrame.back();
    EXPECT_EQ((std::array<int, 4>{f.m_nLeft, f.m_nTop, f.m_nRight, f.m_nBottom}), c.rect);
    EXPECT_EQ(f.m_nRefWidth, 1000);
    EXPECT_EQ(f.m_nRefHeight, 500);
    EXPECT_EQ(f.m_nResolution, 300);
    TheScanner = nullptr;
  }
}

TEST(ImageFrame, RescaleFollowsTheWidth) {
  TavroImageFrame frame(500, 325, 300);
  frame.m_nLeft = 11, frame.m_nTop = 21, frame.m_nRight = 101, frame.m_nBottom = 201;
  frame.Rescale(1000, 650);  // zoom 2
  EXPECT_EQ((std::array<int, 7>{frame.m_nLeft, frame.m_nTop, frame.m_nRight, frame.m_nBottom,
                                frame.m_nRefWidth, frame.m_nRefHeight, frame.m_nResolution}),
            (std::array<int, 7>{22, 42, 202, 402, 1000, 650, 600}));
  EXPECT_EQ(frame.m_dLeft, 2200);
  EXPECT_EQ(frame.m_dResolution, 60000);
  EXPECT_EQ(frame.m_nSyncLeft, 22);

  // A third of the width: the precise values keep what the integers lose.
  TavroImageFrame third(300, 200, 300);
  third.m_nLeft = 10;
  third.Rescale(100, 67);
  EXPECT_EQ(third.m_nLeft, 3);
  EXPECT_EQ(third.m_dLeft, 333);

  // Same width: only values changed since the last rescale take new precise values.
  frame.m_nTop = 50;
  frame.Rescale(1000, 700);
  EXPECT_EQ(frame.m_dTop, 5000);
  EXPECT_EQ(frame.m_dLeft, 2200);
  EXPECT_EQ(frame.m_nRefHeight, 700);
  EXPECT_EQ(frame.m_nSyncTop, 50);
}

TEST(ImageHalving, HalvesWhileTooLargeButNeverBelowAHundred) {
  struct Case {
    int w, h, vw, vh, outW, outH;
  };
  for (Case c : {Case{4000, 2600, 900, 600, 500, 325}, Case{150, 250, 100, 100, 150, 250},
                 Case{800, 600, 900, 600, 800, 600}, Case{201, 1000, 100, 100, 100, 500},
                 Case{1001, 1001, 600, 600, 500, 500}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(TavroImage::HalvedSize(c.w, c.h, c.vw, c.vh), wxSize(c.outW, c.outH));
  }
}

TEST_F(ImageTest, ReadsRawFilesAtBothDepths) {
  const fs::path file = m_dir / "in.raw";
  const uint16_t samples16[6] = {65535, 32768, 0, 257, 1, 65534};
  WriteFile(file, samples16, sizeof samples16);
  wxImage picture(2, 1, true);
  ASSERT_TRUE(TavroImage::ReadRawPicture(picture, 16, wxString(file.string()), false));
  const std::vector<uint8_t> got(picture.GetData(), picture.GetData() + 6);
  EXPECT_EQ(got, (std::vector<uint8_t>{255, 127, 0, 1, 0, 254}));

  const uint8_t red[3] = {255, 0, 0};
  WriteFile(file, red, 3);
  wxImage grey(1, 1, true);
  ASSERT_TRUE(TavroImage::ReadRawPicture(grey, 8, wxString(file.string()), true));
  EXPECT_EQ((std::array<int, 3>{grey.GetRed(0, 0), grey.GetGreen(0, 0), grey.GetBlue(0, 0)}),
            (std::array<int, 3>{76, 76, 76}));

  wxImage other(1, 1, true);
  ASSERT_TRUE(TavroImage::ReadRawPicture(other, 12, wxString(file.string()), false));
  EXPECT_EQ(other.GetRed(0, 0), 0) << "another depth reads nothing";
  EXPECT_FALSE(TavroImage::ReadRawPicture(other, 8, wxString((m_dir / "none.raw").string()), false));
}

TEST_F(ImageTest, FrameListPositions) {
  TavroImage image;
  EXPECT_EQ(image.GetCurrentFrame(), nullptr);
  EXPECT_FALSE(image.GetCurrentFramePreview().IsOk());
  for (int i = 0; i < 3; ++i) image.AddFrame(100 + i, 100, 300);
  image.m_nCurrentFrame = 2;
  EXPECT_EQ(image.GetCurrentFrame()->m_nRefWidth, 102);
  image.m_nCurrentFrame = 3;
  EXPECT_EQ(image.GetCurrentFrame(), nullptr);
  EXPECT_EQ(image.RemoveFrame(3), nullptr);
  EXPECT_EQ(image.RemoveFrame(-1), nullptr);
  image.m_nCurrentFrame = 2;
  std::unique_ptr<TavroImageFrame> removed(image.RemoveFrame(1));
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->m_nRefWidth, 101);
  EXPECT_EQ(image.m_nCurrentFrame, 0);
  EXPECT_EQ(image.m_listFrame.size(), 2u);
  EXPECT_EQ(image.m_listFrame.back()->m_nRefWidth, 102);
}

TEST_F(ImageTest, AddModifyWithoutAnOperationChangesNothing) {
  TavroImage image;
  image.AddFrame(10, 10, 300);
  image.m_imgLoaded = wxImage(10, 10, true);
  image.AddModify(nullptr);
  EXPECT_TRUE(image.m_listModify.empty());
  EXPECT_FALSE(image.m_bThumbnailReady) << "no re-render";
  EXPECT_FALSE(image.m_imgDisplay.IsOk());
}

// An operation that reports its destruction.
class CountedOp : public modifytest::TestInvert {
 public:
  explicit CountedOp(int *deleted) : m_deleted(deleted) {}
  ~CountedOp() override { ++*m_deleted; }
  int *m_deleted;
};

TEST_F(ImageTest, DestructionDeletesTheOperationsUnlessKeptAll) {
  for (bool keepAll : {false, true}) {
    SCOPED_TRACE(keepAll);
    ImageAdjustmentKeepAll = keepAll;
    int deleted = 0;
    std::vector<CountedOp *> ops;
    {
      TavroImage image;
      image.AddFrame(10, 10, 300);
      for (int i = 0; i < 2; ++i) {
        ops.push_back(new CountedOp(&deleted));
        ops.back()->Do(&image);
        image.m_listModify.push_front(ops.back());
      }
    }
    EXPECT_EQ(deleted, keepAll ? 0 : 2);
    if (keepAll)
      for (CountedOp *op : ops) delete op;
  }
  ImageAdjustmentKeepAll = false;
}

// The preview follows an exposure change through the scan's chain only over a scan of its
// own: without one (no file, a short file, a depth the scanner does not deliver) the
// document says so and leaves the picture to the exposure tables; with one and the
// exposure it was scanned with, nothing changes.
TEST_F(ImageTest, PreviewProcessingNeedsTheDocumentsOwnScan) {
  const std::filesystem::path raw =
      std::filesystem::temp_directory_path() / ("previewscan_" + std::to_string(getpid()) + ".raw");
  {
    std::ofstream out(raw, std::ios::binary);
    const std::vector<char> pixels(4 * 3 * 3, 100);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  }
  const CropRecordVector records(1, CropRecord{0, 0, 4, 3});
  wxImage picture(4, 3, true);
  struct Case {
    const char *name;
    std::string path;
    int height, bits;
    bool kept;
  };
  for (const Case &k :
       {Case{"no file", "", 3, 8, false}, Case{"short", raw.string(), 4, 8, false},
        Case{"12 bits", raw.string(), 3, 12, false}, Case{"8 bits", raw.string(), 3, 8, true}}) {
    SCOPED_TRACE(k.name);
    TavroImage image;
    image.KeepPreviewScan(k.path, 4, k.height, k.bits, records, 300);
    image.SetExposure(100, 100, 100);
    EXPECT_EQ(image.ApplyPreviewProcessing(picture), k.kept);
    EXPECT_EQ(picture.GetRed(1, 1), 0);
  }
  std::filesystem::remove(raw);
}

// Two holder positions prescanned, each with its own tone tables (the second inverts):
// the exposure preview of each document runs the chain over its own position's tables,
// whichever position was prescanned last.
TEST_F(ImageTest, PreviewProcessingUsesTheTablesOfTheDocumentsOwnPosition) {
  const std::vector<char> pixels(8 * 6 * 3, 60);
  WriteFile(m_dir / "scan.raw", pixels.data(), pixels.size());
  std::vector<uint16_t> identity(3 * 65536), inverted(3 * 65536);
  for (size_t i = 0; i < identity.size(); ++i) {
    identity[i] = static_cast<uint16_t>(i % 65536);
    inverted[i] = static_cast<uint16_t>(65535 - i % 65536);
  }
  for (const char *kind : {"autobalance", "autocolor", "gammacurve", "midtonecurve"}) {
    WriteFile(m_dir / (std::string(kind) + "_0_0.tab"), identity.data(), identity.size() * 2);
    WriteFile(m_dir / (std::string(kind) + "_1_0.tab"), inverted.data(), inverted.size() * 2);
  }
  TavroScanner scanner;
  TavroScanner *const saved = TheScanner;
  TheScanner = &scanner;
  struct Restore {
    TavroScanner *saved;
    ~Restore() { TheScanner = saved; }
  } restore{saved};
  const CropRecordVector records(1, CropRecord{0, 0, 8, 6});
  // The chain of a TIFF without Digital ROC, which runs the tone tables.
  struct RestoreSettings {
    int fileType = FileType;
    bool roc = ROC[1];
    ~RestoreSettings() { FileType = fileType, ROC[1] = roc; }
  } restoreSettings;
  FileType = 1;
  ROC[1] = false;
  // The middle pixel of the preview of the document of position holder while the scanner's
  // last prescan was at position last.
  auto preview = [&](int holder, int last) {
    scanner.m_nImageOwnerKey = last;
    TavroImage image;
    image.m_nHolderKey = holder;
    image.KeepPreviewScan((m_dir / "scan.raw").string(), 8, 6, 8, records, 300);
    image.SetExposure(150, 150, 150);
    wxImage picture(8, 6, false);
    std::fill(picture.GetData(), picture.GetData() + 8 * 6 * 3, 128);
    EXPECT_TRUE(image.ApplyPreviewProcessing(picture));
    return std::array<int, 3>{picture.GetRed(4, 3), picture.GetGreen(4, 3), picture.GetBlue(4, 3)};
  };
  const auto own0 = preview(0, 0), own1 = preview(1, 1);
  ASSERT_NE(own0, own1) << "the two positions' tables give the same picture";
  EXPECT_EQ(preview(0, 1), own0);
  EXPECT_EQ(preview(1, 0), own1);
}

// The exposure tables follow the exposure in percent: identity at 100, brighter above
// through the engine's brightness levels (which leave the frame-setting table), darker
// below, rising with the value, black kept black.
TEST_F(ImageTest, ExposureTablesFollowThePercentages) {
  TavroImage image;
  image.m_nFilmType = 0;  // a slide: the picture takes the light's change as it is
  image.SetExposure(100, 100, 60);
  image.SetExposure(150, 100, 60);
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(image.m_ExposureG[v], v);
    if (v > 0) {
      EXPECT_GE(image.m_ExposureR[v], image.m_ExposureR[v - 1]);
      EXPECT_GE(image.m_ExposureB[v], image.m_ExposureB[v - 1]);
    }
    EXPECT_EQ(FrameSettingTable[v], image.m_ExposureR[v]);
  }
  EXPECT_EQ(image.m_ExposureR[0], 0);
  EXPECT_EQ(image.m_ExposureB[0], 0);
  EXPECT_GT(image.m_ExposureR[128], 128 * 1.3);
  EXPECT_GE(image.m_ExposureR[200], 250);
  EXPECT_LT(image.m_ExposureB[128], 128 * 0.75);
  EXPECT_GT(image.m_ExposureB[128], 128 * 0.45);
  image.SetExposure(100, 100, 100);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(image.m_ExposureB[v], v);
}

// A picture scanned with an exposure already shows it: the tables show only the change
// since, identity when the exposure in force is the one it was scanned with.
TEST_F(ImageTest, ExposureTablesShowTheChangeSinceThePictureWasScanned) {
  TavroImage image;
  image.m_nFilmType = 0;
  const int scanned[3] = {150, 100, 50};
  std::copy(std::begin(scanned), std::end(scanned), image.m_nScannedExposure);
  image.SetExposure(150, 100, 50);
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(image.m_ExposureR[v], v);
    EXPECT_EQ(image.m_ExposureG[v], v);
    EXPECT_EQ(image.m_ExposureB[v], v);
  }
  // Red back to 100 %: two thirds of the light; blue doubled as from 100 to 200 %.
  image.SetExposure(100, 100, 100);
  EXPECT_EQ(image.m_ExposureR[150], 101);
  EXPECT_EQ(image.m_ExposureR[255], 171);
  TavroImage fresh;
  fresh.m_nFilmType = 0;
  fresh.SetExposure(100, 100, 200);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(image.m_ExposureB[v], fresh.m_ExposureB[v]) << v;
}

// On a negative the exposure acts on the film before the inversion: more light through a
// layer is less of its colour in the picture. A negative's tables darken a channel whose
// exposure was raised and brighten one that was lowered, where a slide's do the reverse.
TEST_F(ImageTest, ANegativesExposureTablesTurnTheChangeOver) {
  TavroImage negative, slide;
  negative.m_nFilmType = 1;
  slide.m_nFilmType = 0;
  negative.SetExposure(150, 100, 60);
  slide.SetExposure(150, 100, 60);
  for (int v = 1; v < 256; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(negative.m_ExposureG[v], v);
    EXPECT_LE(negative.m_ExposureR[v], v);
    EXPECT_GE(negative.m_ExposureB[v] + 1, v);  // the brightness levels end at 254
    EXPECT_GE(negative.m_ExposureR[v], negative.m_ExposureR[v - 1]);
    EXPECT_GE(negative.m_ExposureB[v], negative.m_ExposureB[v - 1]);
  }
  // Half as much light again: the picture's red falls to about two thirds.
  EXPECT_LT(negative.m_ExposureR[128], 128 * 0.75);
  EXPECT_GT(negative.m_ExposureR[128], 128 * 0.55);
  EXPECT_GT(negative.m_ExposureB[128], 128 * 1.3);
  EXPECT_GT(slide.m_ExposureR[128], 128 * 1.3);
  EXPECT_LT(slide.m_ExposureB[128], 128 * 0.75);
  // Back at the exposure it was scanned with, the negative's tables are identity again.
  negative.SetExposure(100, 100, 100);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(negative.m_ExposureR[v], v) << v;
}

}  // namespace
