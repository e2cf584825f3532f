#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "iptestutil.h"
#include "simfilm.h"

namespace {

std::unique_ptr<CIP_ImageProcess> NewEngine(int modelId) {
  auto engine = std::make_unique<CIP_ImageProcess>();
  engine->m_bSaveLog = 0;
  engine->m_iModelId = modelId;
  return engine;
}

// An 8-bit image of `channels` channels, filled with one level.
void Blank(CIP_RawImg &img, int w, int h, uint8_t level, int channels = 3) {
  ASSERT_EQ(img.Allocate("t", 8, channels, w, h, 300), IP_OK);
  std::memset(img.pImageData, level, static_cast<size_t>(w) * h * channels);
}

void Paint(CIP_RawImg &img, int x0, int y0, int x1, int y1, uint8_t level) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < img.iChannels; ++c)
        img.pImageData[(static_cast<size_t>(y) * img.iWidth + x) * img.iChannels + c] = level;
}

std::vector<int> Edges(const IPRect &r) {
  return {r.left, r.top, r.right, r.bottom};
}

void ExpectNear(const IPRect &got, std::vector<int> want, int tolerance, const std::string &what) {
  const std::vector<int> g = Edges(got);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(g[i], want[i], tolerance)
        << what << " edge " << i << " of (" << g[0] << ", " << g[1] << ", " << g[2] << ", " << g[3] << ")";
}

// A program folder of its own with the INI files a case writes.
// The frame search over one frame of level 128 (20,30)-(180,130) on a black 200 x 150
// holder: the search's result and the frames it found.
int SearchTheFrameOnABlackHolder(CIP_ImageProcess &e, std::list<IPRect> *rects) {
  CIP_RawImg img;
  Blank(img, 200, 150, 0);
  Paint(img, 20, 30, 180, 130, 128);
  return e.iAutoCrop(&img, 8, 0, 1, 0, rects, 0);
}

class AutoCropTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    saved_ = IPCore().programFolder;
    IPCore().programFolder = (dir_ / "").string();
  }
  void TearDown() override {
    IPCore().programFolder = saved_;
    TempFolderTest::TearDown();
  }
  std::string saved_;
};

}  // namespace

TEST_F(AutoCropTest, FilmReelsGiveTheWholeImageAndReadNothing) {
  for (int id : {15, 23}) {
    auto e = NewEngine(id);
    e->m_FrameCropParams.fCropLeft = 42.0f;
    e->m_rtProcessArea = IPRect{1, 2, 3, 4};
    CIP_RawImg img;
    Blank(img, 120, 80, 100);
    std::list<IPRect> rects;
    EXPECT_EQ(e->iAutoCrop(&img, 8, 0, 1, 0, &rects, 0), 0);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(Edges(rects.front()), (std::vector<int>{0, 0, 119, 79}));
    EXPECT_EQ(e->m_FrameCropParams.fCropLeft, 42.0f);
    EXPECT_EQ(Edges(e->m_rtProcessArea), (std::vector<int>{1, 2, 3, 4}));
  }
}

TEST_F(AutoCropTest, TheSectionFollowsTheFilmKindAndModel) {
  const std::string ini =
      "[AUTOCROP_POS]\nIDC_CROP_LEFT=11\nIDC_MIN_RIGHT=7\n[AUTOCROP_NEG]\nIDC_CROP_LEFT=22\n";
  Write("data/ZT71/AUTOCROP_V2.INI", ini);                                                       // id 5
  Write("data/41QK/AUTOCROP_V2.INI", ini);                                                       // id 6
  Write("data/ZN38/AUTOCROP_V2.INI", "[AUTOCROP_NEG]\nIDC_CROP_LEFT=\nIDC_DEFLATE_TOP=2.5x\n");  // id 8
  struct Case {
    int modelId, filmKind;
    float cropLeft;
  };
  for (const Case &c : {Case{5, 2, 11.0f}, Case{6, 2, 22.0f}, Case{6, 1, 11.0f}, Case{6, 4, 22.0f}}) {
    SCOPED_TRACE(c.modelId * 10 + c.filmKind);
    auto e = NewEngine(c.modelId);
    CIP_RawImg img;
    Blank(img, 100, 80, 0);
    std::list<IPRect> rects;
    e->iAutoCrop(&img, c.modelId, 0, c.filmKind, 0, &rects, 0);
    EXPECT_EQ(e->m_FrameCropParams.fCropLeft, c.cropLeft);
  }
  // An empty value gives the default, a number with trailing text is read as the number;
  // other ids read id 9's folder, which has no file here: the defaults.
  auto e = NewEngine(8);
  CIP_RawImg img;
  Blank(img, 100, 80, 0);
  std::list<IPRect> rects;
  e->iAutoCrop(&img, 8, 0, 2, 0, &rects, 0);
  EXPECT_EQ(e->m_FrameCropParams.fCropLeft, 0.0f);
  EXPECT_EQ(e->m_FrameCropParams.fDeflateTop, 2.5f);
  e->iAutoCrop(&img, 13, 0, 2, 0, &rects, 0);
  EXPECT_EQ(e->m_FrameCropParams.fDeflateTop, 1.0f);
  EXPECT_EQ(e->m_FrameCropParams.fMinPercentImg, 30.0f);
  // An unknown film kind reads nothing: the record keeps the previous call's values.
  e->m_FrameCropParams.fBorderTolDark = 9.0f;
  e->iAutoCrop(&img, 8, 0, 3, 0, &rects, 0);
  EXPECT_EQ(e->m_FrameCropParams.fBorderTolDark, 9.0f);
}

// Every float key is a percentage: a value that is not a number from 0 to 100 gives the
// key's default; the frame search then runs as without the key.
TEST_F(AutoCropTest, PercentagesOutsideTheirRangeGiveTheDefault) {
  Write("data/ZN38/AUTOCROP_V2.INI",
        "[AUTOCROP_POS]\nIDC_CROP_LEFT=nan\nIDC_CROP_RIGHT=1e38\nIDC_BORDER_TOL_DARK=-99999999\n"
        "IDC_DEFLATE_TOP=inf\nIDC_DEFLATE_LEFT=0\n");
  auto e = NewEngine(8);
  std::list<IPRect> rects;
  EXPECT_EQ(SearchTheFrameOnABlackHolder(*e, &rects), 0);
  const FrameCropParams &p = e->m_FrameCropParams;
  EXPECT_EQ(p.fCropLeft, 0.0f);
  EXPECT_EQ(p.fCropRight, 100.0f);
  EXPECT_EQ(p.fBorderTolDark, 2.0f);
  EXPECT_EQ(p.fDeflateTop, 1.0f);
  EXPECT_EQ(p.fDeflateLeft, 0.0f);  // the end of the range is kept
  EXPECT_EQ(rects.size(), 1u);
}

// A value that reads as no number at all (its digits damaged into other bytes) is no 0:
// it gives the key's default as an out-of-range value does, and the frame is found.
TEST_F(AutoCropTest, ValuesThatAreNoNumberGiveTheDefault) {
  Write("data/ZN38/AUTOCROP_V2.INI",
        "[AUTOCROP_POS]\nIDC_CROP_RIGHT=\xFF\xFF\xFF\nIDC_CROP_BOTTOM=abc\nIDC_DEFLATE_TOP=\xFF.\xFF\n"
        "IDC_MIN_RIGHT=\xFF\xFF\n");
  auto e = NewEngine(8);
  std::list<IPRect> rects;
  EXPECT_EQ(SearchTheFrameOnABlackHolder(*e, &rects), 0);
  const FrameCropParams &p = e->m_FrameCropParams;
  EXPECT_EQ(p.fCropRight, 100.0f);
  EXPECT_EQ(p.fCropBottom, 100.0f);
  EXPECT_EQ(p.fDeflateTop, 1.0f);
  EXPECT_EQ(p.iMinRight, 0);
  ASSERT_EQ(rects.size(), 1u);
  ExpectNear(rects.front(), {20, 30, 179, 129}, 4, "the frame");
}

// A parameter file saved as UTF-16 text (with its byte-order mark) is read as the same
// file in 8-bit text.
TEST_F(AutoCropTest, AUtf16ParameterFileIsReadAsTheSameText) {
  const std::string text = "[AUTOCROP_POS]\r\nIDC_CROP_LEFT=11\r\nIDC_MIN_RIGHT=7\r\nIDC_DEFLATE_TOP=2.5\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : text) utf16 += std::string{c, '\0'};
  Write("data/ZN38/AUTOCROP_V2.INI", utf16);
  auto e = NewEngine(8);
  std::list<IPRect> rects;
  SearchTheFrameOnABlackHolder(*e, &rects);
  const FrameCropParams &p = e->m_FrameCropParams;
  EXPECT_EQ(p.fCropLeft, 11.0f);
  EXPECT_EQ(p.iMinRight, 7);
  EXPECT_EQ(p.fDeflateTop, 2.5f);
}

// The minimum frame's pixel counts: a value outside 0 to 65535 (an image side) gives the
// key's default 0; the ends of the range are kept.
TEST_F(AutoCropTest, PixelCountsOutsideTheirRangeGiveTheDefault) {
  struct Case {
    const char *text;
    int value;
  };
  const Case cases[] = {{"-1", 0},          {"-99999999", 0}, {"65536", 0},     {"2147483647", 0},
                        {"99999999999", 0}, {"0", 0},         {"65535", 65535}, {"40", 40}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Write("data/ZN38/AUTOCROP_V2.INI", std::string("[AUTOCROP_POS]\nIDC_MIN_LEFT=") + c.text +
                                           "\nIDC_MIN_TOP=" + c.text + "\nIDC_MIN_RIGHT=" + c.text +
                                           "\nIDC_MIN_BOTTOM=" + c.text + "\n");
    auto e = NewEngine(8);
    std::list<IPRect> rects;
    EXPECT_EQ(SearchTheFrameOnABlackHolder(*e, &rects), 0);
    const FrameCropParams &p = e->m_FrameCropParams;
    EXPECT_EQ((std::vector<int>{p.iMinLeft, p.iMinTop, p.iMinRight, p.iMinBottom}),
              (std::vector<int>{c.value, c.value, c.value, c.value}));
    ASSERT_EQ(rects.size(), 1u);
    for (int edge : Edges(rects.front())) {
      EXPECT_GE(edge, 0);
      EXPECT_LE(edge, 200);
    }
  }
}

TEST_F(AutoCropTest, AnAllBorderImageGivesTheCentredMinimumFrame) {
  Write("data/ZN38/AUTOCROP_V2.INI", "[AUTOCROP_POS]\nIDC_MIN_RIGHT=40\nIDC_MIN_BOTTOM=30\n");
  auto e = NewEngine(8);
  CIP_RawImg img;
  Blank(img, 100, 80, 255);  // brighter than the bright threshold everywhere
  std::list<IPRect> rects;
  EXPECT_EQ(e->iAutoCrop(&img, 8, 0, 1, 0, &rects, 0), 0);
  ASSERT_EQ(rects.size(), 1u);
  // No top found: top 0; centred across the search area 0 .. 99.
  EXPECT_EQ(Edges(rects.front()), (std::vector<int>{29, 0, 69, 30}));
  EXPECT_EQ(Edges(e->m_rtProcessArea), Edges(rects.front()));
}

TEST_F(AutoCropTest, AMinimumFrameAsWideAsTheImageGivesTheDefaultRectangle) {
  Write("data/ZN38/AUTOCROP_V2.INI", "[AUTOCROP_POS]\nIDC_MIN_RIGHT=100\n");
  auto e = NewEngine(8);
  CIP_RawImg img;
  Blank(img, 100, 80, 0);
  Paint(img, 10, 10, 90, 70, 128);
  std::list<IPRect> rects;
  EXPECT_EQ(e->iAutoCrop(&img, 8, 0, 1, 0, &rects, 0), 0);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(Edges(rects.front()), (std::vector<int>{0, 0, 50, 40}));
  EXPECT_EQ(e->FindFrame(&img, &e->m_FrameCropParams), 3);
}

TEST_F(AutoCropTest, FindsAFrameOnABlackHolder) {
  auto e = NewEngine(8);
  std::list<IPRect> rects;
  EXPECT_EQ(SearchTheFrameOnABlackHolder(*e, &rects), 0);
  ASSERT_EQ(rects.size(), 1u);
  // Deflate margins of 1 % of the width (2 pixels); left and top one past the run's start.
  EXPECT_EQ(Edges(rects.front()), (std::vector<int>{23, 33, 177, 127}));
}

TEST_F(AutoCropTest, HalfFrameFindsBothHalves) {
  auto e = NewEngine(8);
  e->m_iHalfFrame = 1;
  CIP_RawImg img;
  Blank(img, 400, 150, 0);
  Paint(img, 20, 30, 180, 130, 128);
  Paint(img, 220, 20, 380, 120, 128);
  std::list<IPRect> rects;
  EXPECT_EQ(e->iAutoCrop(&img, 8, 0, 1, 0, &rects, 0), 0);
  ASSERT_EQ(rects.size(), 2u);
  ExpectNear(rects.front(), {25, 35, 175, 125}, 2, "left half");
  ExpectNear(rects.back(), {225, 25, 375, 115}, 2, "right half");
  EXPECT_EQ(Edges(e->m_rtProcessArea), Edges(rects.back()));
}

TEST_F(AutoCropTest, HalfFrameWithFailingSearchesGivesTheDefaultHalves) {
  {
    // Fewer than three channels: no search at all.
    auto e = NewEngine(8);
    e->m_iHalfFrame = 1;
    CIP_RawImg img;
    Blank(img, 400, 150, 0, 1);
    std::list<IPRect> rects;
    EXPECT_EQ(e->iAutoCrop(&img, 8, 0, 1, 0, &rects, 0), 2);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(Edges(rects.front()), (std::vector<int>{8, 0, 192, 142}));
    EXPECT_EQ(Edges(rects.back()), (std::vector<int>{208, 0, 392, 142}));
  }
  {
    // A minimum frame that does not fit even when halved.
    Write("data/ZN38/AUTOCROP_V2.INI", "[AUTOCROP_POS]\nIDC_MIN_RIGHT=800\n");
    auto e = NewEngine(8);
    e->m_iHalfFrame = 1;
    CIP_RawImg img;
    Blank(img, 400, 150, 0);
    std::list<IPRect> rects;
    EXPECT_EQ(e->iAutoCrop(&img, 8, 0, 1, 0, &rects, 0), 3);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(Edges(rects.back()), (std::vector<int>{208, 0, 392, 142}));
  }
}

TEST_F(AutoCropTest, RollFilmFrameIndexTwoSearchesBelowTheFirstFrame) {
  for (int index : {2, 4, 1}) {
    SCOPED_TRACE(index);
    auto e = NewEngine(4);
    e->m_iFrameIndex = index;
    CIP_RawImg img;
    Blank(img, 200, 400, 0);
    // Frames of 175 lines: above the minimum frame of index 4 (41 % of 400).
    Paint(img, 10, 20, 190, 195, 128);
    Paint(img, 10, 215, 190, 390, 128);
    std::list<IPRect> rects;
    EXPECT_EQ(e->iAutoCrop(&img, 4, 1, 1, 0, &rects, 0), 0);
    if (index == 1) {
      EXPECT_EQ(rects.size(), 1u) << "only frame indexes 2 and 4 have a second frame";
      continue;
    }
    ASSERT_EQ(rects.size(), 2u);
    ExpectNear(rects.front(), {13, 23, 187, 192}, 2, "first frame");
    ExpectNear(rects.back(), {13, 218, 187, 387}, 2, "second frame");
    EXPECT_GT(e->m_FrameCropParams.fCropTop, 192.0f / 4.0f)
        << "the second search starts below the first frame";
  }
}

TEST_F(AutoCropTest, TiltWidensTheDeflateMarginsOfModelFive) {
  struct Case {
    int shift, tilt;
    float deflate;
  };
  for (const Case &c : {Case{9, 6, 6.0f / 300.0f * 100.0f + 0.05f}, Case{2, 3, 1.05f}, Case{0, 1, 1.0f}}) {
    SCOPED_TRACE(c.shift);
    auto e = NewEngine(5);
    CIP_RawImg img;
    Blank(img, 300, 200, 0);
    // Bright from line 40 in the left half and from line 40 + shift in the right half.
    Paint(img, 0, 40, 150, 200, 200);
    Paint(img, 150, 40 + c.shift, 300, 200, 200);
    std::list<IPRect> rects;
    e->iAutoCrop(&img, 5, 0, 1, 0, &rects, 1);
    EXPECT_EQ(e->m_iFrameTilt, c.tilt);
    EXPECT_FLOAT_EQ(e->m_FrameCropParams.fDeflateLeft, c.deflate);
    EXPECT_FLOAT_EQ(e->m_FrameCropParams.fDeflateBottom, c.deflate);
    EXPECT_EQ(e->m_FrameCropParams.iMinRight, 150);
  }
}

TEST_F(AutoCropTest, TiltWithoutAnEdgeIsZero) {
  auto e = NewEngine(5);
  e->m_iFrameTilt = 4;
  CIP_RawImg img;
  Blank(img, 300, 200, 0);
  EXPECT_EQ(e->iMeasureFrameTilt(&img), 0);
  EXPECT_EQ(e->m_iFrameTilt, 0);
}

// Frame detection on the synthetic film: a preview of each frame with its surroundings
// (frame gaps, perforations, film edge and holder), as the scanner delivers it, inverted
// for negatives as the prescan inverts them before the search. The model files shipped
// for the ZN38 line and for the ZK58's 120 holder are read from the stage.
namespace {

using tavro::simfilm::Axis;
using tavro::simfilm::FilmKind;
using tavro::simfilm::Rect;
using tavro::simfilm::Scene;
using tavro::simfilm::SceneOptions;

struct Preview {
  int width = 0, height = 0;
  double x0 = 0, y0 = 0, pitch = 0;
  CIP_RawImg image;
};

void RenderPreview(const Scene &scene, int frame, double dpi, int bits, Preview &out) {
  const Rect film = scene.Film(), f = scene.Frames()[frame];
  double x0, y0, x1, y1;
  if (scene.Name() == "slide-mounted") {
    x0 = y0 = 0;  // the whole holder around the mount
    x1 = scene.HolderWidth();
    y1 = scene.HolderHeight();
  } else if (scene.Name() == "negative-120") {
    x0 = film.left - 3;  // the roll runs along the scan: holder, film edge and half the gaps
    x1 = film.right + 3;
    y0 = f.top - 2.9;
    y1 = f.bottom + 2.9;
  } else {
    x0 = f.left - 1.9;  // most of each 2 mm gap, and the holder above and below the strip
    x1 = f.right + 1.9;
    y0 = film.top - 3;
    y1 = film.bottom + 3;
  }
  out.pitch = 25.4 / dpi;
  out.x0 = x0;
  out.y0 = y0;
  out.width = static_cast<int>((x1 - x0) / out.pitch);
  out.height = static_cast<int>((y1 - y0) / out.pitch);
  const auto pixels = scene.RenderArea(x0, y0, dpi, out.width, out.height);
  ASSERT_EQ(out.image.Allocate("preview", bits, 3, out.width, out.height, static_cast<int>(dpi)), IP_OK);
  const bool invert = scene.Kind() != FilmKind::Slide;
  const size_t n = static_cast<size_t>(out.width) * out.height;
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      unsigned v = pixels.rgbi[i * 4 + c];
      if (invert) v = 65535 - v;
      if (bits == 8)
        out.image.pImageData[i * 3 + c] = static_cast<uint8_t>(v >> 8);
      else
        reinterpret_cast<uint16_t *>(out.image.pImageData)[i * 3 + c] = static_cast<uint16_t>(v);
    }
}

// The ground-truth frame in preview pixels: first and last pixel whose centre lies inside.
std::vector<int> TruthPixels(const Preview &p, const Rect &f) {
  auto first = [&](double edge, double origin) {
    return static_cast<int>(std::ceil((edge - origin) / p.pitch - 0.5));
  };
  return {first(f.left, p.x0), first(f.top, p.y0), first(f.right, p.x0) - 1, first(f.bottom, p.y0) - 1};
}

struct DetectCase {
  const char *name;
  const char *scene;
  double dpi;
  int bits;
  int tolerance;
};
inline void PrintTo(const DetectCase &c, std::ostream *os) {
  *os << c.name;
}

// Frames of the synthetic film whose content the mean-brightness test of the search cannot
// tell from the border, whatever the thresholds: the bottom rows of the slide exposed a
// stop under are darker than the unexposed film around it (below 0.5 % transmission), and
// the skies of the negatives exposed a stop and half a stop over are as dense as the
// holder (their inverted brightness rounds to 100 %, which the bright threshold, at most
// 100, counts as border).
bool BeyondTheSearch(const std::string &scene, int frame) {
  return (scene == "slide-135" && frame == 1) || (scene == "negative-135" && (frame == 2 || frame == 4));
}

class FrameDetectionTest : public ::testing::TestWithParam<DetectCase> {
 protected:
  void SetUp() override {
    saved_ = IPCore().programFolder;
    IPCore().programFolder = std::string(TAVRO_STAGE_DIR) + "/";
  }
  void TearDown() override { IPCore().programFolder = saved_; }
  std::string saved_;
};

}  // namespace

TEST_P(FrameDetectionTest, EveryEdgeLiesOnTheGroundTruthMovedInByTheMargin) {
  const DetectCase &c = GetParam();
  SceneOptions options;
  const bool roll = std::string(c.scene) == "negative-120";
  if (roll) options.filmLength = Axis::Y;  // the roll runs along the scan in the 120 holder
  const auto scene = Scene::Create(c.scene, options);
  ASSERT_TRUE(scene);
  const int modelId = roll ? 4 : 8;  // 8: model code 65, the simulated ZK58
  const int filmKind =
      scene->Kind() == FilmKind::Slide ? 1 : (scene->Kind() == FilmKind::ColourNegative ? 2 : 4);
  int checked = 0;
  for (int f = 0; f < static_cast<int>(scene->Frames().size()); ++f) {
    if (BeyondTheSearch(c.scene, f)) continue;
    SCOPED_TRACE("frame " + std::to_string(f));
    Preview p;
    RenderPreview(*scene, f, c.dpi, c.bits, p);
    auto e = NewEngine(modelId);
    std::list<IPRect> rects;
    ASSERT_EQ(e->iAutoCrop(&p.image, modelId, roll ? 1 : 0, filmKind, 0, &rects, 0), 0);
    ASSERT_EQ(rects.size(), 1u);
    const FrameCropParams &params = e->m_FrameCropParams;
    auto margin = [&](float percent) {
      return static_cast<int>(static_cast<float>(p.width) * percent / 100.0f);
    };
    std::vector<int> want = TruthPixels(p, scene->Frames()[f]);
    want[0] += margin(params.fDeflateLeft);
    want[1] += margin(params.fDeflateTop);
    want[2] -= margin(params.fDeflateRight);
    want[3] -= margin(params.fDeflateBottom);
    ExpectNear(rects.front(), want, c.tolerance, c.scene);
    ++checked;
  }
  EXPECT_GE(checked, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameDetectionTest,
                         ::testing::Values(DetectCase{"Negative135At300Dpi8Bit", "negative-135", 300, 8, 4},
                                           DetectCase{"Negative135At300Dpi16Bit", "negative-135", 300, 16, 4},
                                           DetectCase{"Negative135At1200Dpi", "negative-135", 1200, 16, 16},
                                           DetectCase{"Slide135At300Dpi8Bit", "slide-135", 300, 8, 4},
                                           DetectCase{"Slide135At300Dpi16Bit", "slide-135", 300, 16, 4},
                                           DetectCase{"Slide135At1200Dpi", "slide-135", 1200, 16, 16},
                                           DetectCase{"SlideMountedAt300Dpi8Bit", "slide-mounted", 300, 8, 4},
                                           DetectCase{"SlideMountedAt300Dpi16Bit", "slide-mounted", 300, 16,
                                                      4},
                                           DetectCase{"SlideMountedAt1200Dpi", "slide-mounted", 1200, 16, 16},
                                           DetectCase{"Bw135At300Dpi8Bit", "bw-135", 300, 8, 4},
                                           DetectCase{"Bw135At300Dpi16Bit", "bw-135", 300, 16, 4},
                                           DetectCase{"Bw135At1200Dpi", "bw-135", 1200, 16, 16},
                                           DetectCase{"Negative120At300Dpi8Bit", "negative-120", 300, 8, 4},
                                           DetectCase{"Negative120At300Dpi16Bit", "negative-120", 300, 16, 4},
                                           DetectCase{"Negative120At1200Dpi", "negative-120", 1200, 16, 16}),
                         [](const auto &info) { return std::string(info.param.name); });

// The slide path of model 22 on the mounted slide. Its sides are found; its top and
// bottom fall back to the minimum frame (half the preview's height, taller than the
// 22.5 mm opening in its 60 mm holder view), inset like the sides.
TEST(SlideEdgeTest, MountedSlideByTheSlidePath) {
  const std::string saved = IPCore().programFolder;
  IPCore().programFolder = std::string(TAVRO_STAGE_DIR) + "/";
  const auto scene = Scene::Create("slide-mounted");
  for (double dpi : {300.0, 1200.0}) {
    SCOPED_TRACE(dpi);
    Preview p;
    RenderPreview(*scene, 0, dpi, 8, p);
    auto e = NewEngine(22);
    std::list<IPRect> rects;
    ASSERT_EQ(e->iAutoCrop(&p.image, 22, 0, 1, 0, &rects, 0), 0);
    ASSERT_EQ(rects.size(), 1u);
    const int dx = static_cast<int>(p.width / 100.0), dy = static_cast<int>(p.height / 100.0);
    const std::vector<int> truth = TruthPixels(p, scene->Frames()[0]);
    // At 300 dpi the sides meet the bound of the frame search. The walks end up to s2
    // (half a percent of the preview) past the opening's edge and are then moved in by s3
    // (a third of a percent), which at 1200 dpi is more than the bound: there the sides are
    // held to that inset.
    const int s = std::min(p.width, p.height), s2 = static_cast<int>(s / 100.0) / 2,
              s3 = static_cast<int>(s / 100.0) / 3;
    const int tolerance = dpi > 300 ? s2 + s3 + 1 : 4;
    EXPECT_NEAR(rects.front().left, truth[0] + dx, tolerance);
    EXPECT_NEAR(rects.front().right, truth[2] - dx, tolerance);
    EXPECT_GE(rects.front().left, truth[0] + dx);
    EXPECT_LE(rects.front().right, truth[2] - dx);
    EXPECT_EQ(rects.front().top, p.height * 50 / 200 + dy);
    EXPECT_EQ(rects.front().bottom, p.height * 50 / 200 + p.height * 50 / 100 - dy);
    EXPECT_EQ(Edges(e->m_rtProcessArea), Edges(rects.front()));
  }
  IPCore().programFolder = saved;
}
