/*
 * Measures how far one image is displaced against another, builds tone curves from histograms and
 * runs the retinex tone mapping, all on synthetic pictures with known answers. Each test fills
 * CIP_RawImg objects, hands them to a fresh engine and reads the result from output parameters,
 * the engine's tables or the image itself. The displacement search also needs two work buffers in
 * the shared IPCore() services, so a WorkBuffers object must be alive around those calls. The
 * reported shift is the one that brings the second image back, so its sign is opposite to the
 * movement applied.
 */
#include "ipequalize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "iptestutil.h"
#include "simfilm.h"
#include "tavroretinex.h"

namespace {

// Logging is switched off, so an engine writes a log only in the test that turns it on again.
std::unique_ptr<CIP_ImageProcess> NewEngine() {
  auto engine = std::make_unique<CIP_ImageProcess>();
  engine->m_bSaveLog = 0;
  engine->m_iModelId = 20;
  return engine;
}

// Lends the library two work buffers of the given size for one test.
class WorkBuffers {
 public:
  // The services receive raw pointers into the two vectors, so the object must outlive each engine
  // call that uses them. Nested objects work because each one restores what it found.
  explicit WorkBuffers(size_t bytes) : large_(bytes), second_(bytes) {
    IPCoreServices &core = IPCore();
    saved_[0] = core.largeWorkBuffer;
    saved_[1] = core.workBuffer2;
    savedSize_[0] = core.largeWorkBufferSize;
    savedSize_[1] = core.workBuffer2Size;
    core.largeWorkBuffer = large_.data();
    core.largeWorkBufferSize = bytes;
    core.workBuffer2 = second_.data();
    core.workBuffer2Size = bytes;
  }
  // The destructor body runs before the vectors are destroyed, so the services stop pointing at
  // them while they still exist.
  ~WorkBuffers() {
    IPCoreServices &core = IPCore();
    core.largeWorkBuffer = saved_[0];
    core.workBuffer2 = saved_[1];
    core.largeWorkBufferSize = savedSize_[0];
    core.workBuffer2Size = savedSize_[1];
  }

 private:
  std::vector<uint8_t> large_, second_;
  uint8_t *saved_[2];
  size_t savedSize_[2];
};

// A triangle wave of period 64 over 0..255.
int Tri(int v) {
  // The remainder of a negative number is negative in C++, so 64 is added and the remainder taken
  // again: -3 gives 61.
  const int p = ((v % 64) + 64) % 64;
  // The rise runs from 0 to 248 and the fall from 255 to 7. Without the - 1 the peak at p = 32
  // would be 256 and leave the byte range.
  return p < 32 ? p * 8 : (64 - p) * 8 - 1;
}

// Red follows x and green follows y, so that the error of a shift is the sum of one error
// per axis; blue is a mix. The picture is moved by (sx, sy).
void Waves(CIP_RawImg &img, int bits, int w, int h, int sx, int sy) {
  ASSERT_EQ(img.Allocate("t", bits, 3, w, h, 300), IP_OK);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The offset is subtracted because a picture moved right by sx shows at x what was at x -
      // sx.
      const int v[3] = {Tri(x - sx), Tri(y - sy), (Tri(x - sx) + Tri(y - sy)) / 2};
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
        // At 16 bits the level is multiplied by 257, which stretches 0..255 exactly to 0..65535.
        if (bits == 8)
          img.pImageData[i] = static_cast<uint8_t>(std::clamp(v[c], 0, 255));
        else
          reinterpret_cast<uint16_t *>(img.pImageData)[i] =
              static_cast<uint16_t>(std::clamp(v[c], 0, 255) * 257);
      }
    }
}

}  // namespace

TEST(EqualizeTest, TheSearchLimitIsTakenInSinglePrecision) {
  // 0.009 as a float is slightly below the decimal value, so the product stays just under 45 and
  // truncates to 44. Computing in double would widen the search by one pixel for such sizes.
  EXPECT_EQ(EqualizeSearchLimit(5000, 3000), 44);
  EXPECT_EQ(static_cast<int>(5000 * 0.009), 45) << "the double product differs";
  EXPECT_EQ(EqualizeSearchLimit(500, 400), 4);
}

TEST(EqualizeTest, MissingPixelsOrWorkBuffersGiveNoShift) {
  auto e = NewEngine();
  CIP_RawImg a, b, none;
  Waves(a, 8, 200, 150, 0, 0);
  Waves(b, 8, 200, 150, 0, 0);
  // Starting at 7 shows that a refused call still sets the outputs to 0 instead of leaving them.
  int x = 7, y = 7;
  {
    // This size is exactly one image, 90000 bytes, so the refusal can only come from the image
    // without pixels. The next block is one byte short with two valid images.
    WorkBuffers buffers(200 * 150 * 3);
    EXPECT_EQ(e->iEqualize(&a, &none, &x, &y, 0), kEqualizeNoBuffer);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
  }
  {
    WorkBuffers small(200 * 150 * 3 - 1);
    x = y = 7;
    EXPECT_EQ(e->iEqualize(&a, &b, &x, &y, 0), kEqualizeNoBuffer);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
  }
  const auto saved = IPCore().largeWorkBuffer;
  IPCore().largeWorkBuffer = nullptr;
  x = y = 7;
  EXPECT_EQ(e->iEqualize(&a, &b, &x, &y, 0), kEqualizeNoBuffer);
  EXPECT_EQ(x, 0);
  IPCore().largeWorkBuffer = saved;
}

struct ShiftCase {
  const char *name;
  // sx and sy move the second image; wantX and wantY are the shift expected back, with the
  // opposite sign.
  int bits, sx, sy, wantX, wantY;
  bool flat;
};
class EqualizeShiftTest : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(EqualizeShiftTest, MeasuresTheShift) {
  const ShiftCase &c = GetParam();
  const int w = 500, h = 400;
  // Bytes of one whole image at the depth of the case, the smallest size the search accepts.
  WorkBuffers buffers(static_cast<size_t>(w) * h * 3 * (c.bits / 8));
  auto e = NewEngine();
  CIP_RawImg a, b;
  Waves(a, c.bits, w, h, 0, 0);
  Waves(b, c.bits, w, h, c.sx, c.sy);
  // Overwrites the waves with one constant level in both images, so no position matches better
  // than another.
  if (c.flat) {
    std::memset(a.pImageData, 90, a.dwDataSize);
    std::memset(b.pImageData, 90, b.dwDataSize);
  }
  // A copy of the first image, because the search must do its equalisation without changing the
  // pixels.
  std::vector<uint8_t> before(a.pImageData, a.pImageData + a.dwDataSize);
  int x = 99, y = 99;
  EXPECT_EQ(e->iEqualize(&a, &b, &x, &y, 0), 0);
  EXPECT_EQ(x, c.wantX);
  EXPECT_EQ(y, c.wantY);
  EXPECT_EQ(std::memcmp(before.data(), a.pImageData, a.dwDataSize), 0) << "the images stay as they were";
  EXPECT_EQ(a.pChannelHist, nullptr);
  EXPECT_NE(a.pLevelTable, nullptr) << "each image keeps its equalisation table";
}

// For 500 × 400 the search limit is 4, so LeftAndUp16 reaches the edge of the range in y. The
// waves repeat only after 64 pixels, so no second match lies within the limit.
INSTANTIATE_TEST_SUITE_P(Cases, EqualizeShiftTest,
                         ::testing::Values(ShiftCase{"Identical8", 8, 0, 0, 0, 0, false},
                                           ShiftCase{"Identical16", 16, 0, 0, 0, 0, false},
                                           ShiftCase{"RightAndDown", 8, 3, 2, -3, -2, false},
                                           ShiftCase{"LeftAndUp16", 16, -2, -4, 2, 4, false},
                                           // Every shift has error 0: the positive walks run to d.
                                           ShiftCase{"Flat", 8, 0, 0, -4, -4, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EqualizeTest, AFixedPatchComparesOnlyTheCentre) {
  const int w = 500, h = 400;
  WorkBuffers buffers(static_cast<size_t>(w) * h * 3);
  auto e = NewEngine();
  CIP_RawImg a, b;
  Waves(a, 8, w, h, 0, 0);
  Waves(b, 8, w, h, 3, 2);
  // The centred 21 % patch (and a margin of d) of image 2 is that of image 1.
  const int pw = w * 21 / 100, ph = h * 21 / 100, x0 = (w - pw) / 2 - 6, y0 = (h - ph) / 2 - 6;
  for (int y = y0; y < y0 + ph + 12; ++y)
    std::memcpy(b.pImageData + (static_cast<size_t>(y) * w + x0) * 3,
                a.pImageData + (static_cast<size_t>(y) * w + x0) * 3, static_cast<size_t>(pw + 12) * 3);
  int x = 99, y = 99;
  EXPECT_EQ(e->iEqualize(&a, &b, &x, &y, 1), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

// Alignment on the synthetic film: one area of a slide and the same area moved by a known
// shift and taken at three times the exposure.
TEST(EqualizeTest, AlignsShiftedBrighterRendersOfTheSyntheticFilm) {
  const auto scene = tavro::simfilm::Scene::Create("slide-135");
  ASSERT_TRUE(scene);
  const double dpi = 400;
  // Millimetres per pixel: 25.4 / 400 = 0.0635.
  const double pitch = 25.4 / dpi;
  const tavro::simfilm::Rect f = scene->Frames()[1];
  const int w = 560, h = 380;  // d = 5
  WorkBuffers buffers(static_cast<size_t>(w) * h * 6);
  auto render = [&](CIP_RawImg &img, int dx, int dy, double gain) {
    ASSERT_EQ(img.Allocate("t", 16, 3, w, h, static_cast<int>(dpi)), IP_OK);
    std::vector<uint16_t> line(static_cast<size_t>(w) * 4);
    for (int y = 0; y < h; ++y) {
      tavro::simfilm::LineRequest r;
      // The half pixel aims at the centre of the row. Subtracting dy, and dx below, moves the
      // content down and right. The inset of 1.0 is more than the largest shift, 5 × 0.0635 =
      // 0.3175, so the start stays inside the frame.
      r.position = f.top + 1.0 + (y - dy + 0.5) * pitch;
      r.start = f.left + 1.0 - dx * pitch;
      r.dpi = dpi;
      r.count = w;
      r.defects = false;
      r.gain = gain;
      scene->RenderLine(r, line.data());
      uint16_t *d = reinterpret_cast<uint16_t *>(img.pImageData) + static_cast<size_t>(y) * w * 3;
      // The scene delivers four samples a pixel, and the fourth is dropped to give a three-channel
      // image.
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) d[x * 3 + c] = line[static_cast<size_t>(x) * 4 + c];
    }
  };
  ASSERT_EQ(EqualizeSearchLimit(w, h), 5);
  CIP_RawImg a;
  render(a, 0, 0, 1.0);
  auto e = NewEngine();
  // Each axis on its own, both diagonals.
  std::vector<std::pair<int, int>> shifts;
  // Runs over the full search range, limits included: 11 horizontal shifts with the unmoved one
  // among them, plus three for each of the ten other values, 41 in all.
  for (int s = -5; s <= 5; ++s) {
    shifts.push_back({s, 0});
    if (s != 0) shifts.insert(shifts.end(), {{0, s}, {s, s}, {s, -s}});
  }
  for (const auto &[dx, dy] : shifts) {
    SCOPED_TRACE(::testing::Message() << "shift " << dx << ", " << dy);
    CIP_RawImg b;
    render(b, dx, dy, 3.0);
    int x = 99, y = 99;
    EXPECT_EQ(e->iEqualize(&a, &b, &x, &y, 0), 0);
    EXPECT_EQ(x, -dx);
    EXPECT_EQ(y, -dy);
  }
}

// The tone-mapping curve.
namespace {

// An 8-bit grey image whose levels fill the given shares (percent) of its 100 × 100 pixels.
void GreyShares(CIP_RawImg &img, std::vector<std::pair<int, int>> levelShares) {
  ASSERT_EQ(img.Allocate("t", 8, 3, 100, 100, 300), IP_OK);
  int i = 0;
  // A share of 1 stands for 100 of the 10000 pixels, filled in row order. The shares must not add
  // up to more than 100, or the writes would run past the image.
  for (const auto &[level, share] : levelShares)
    for (int k = 0; k < share * 100; ++k, ++i) std::memset(img.pImageData + i * 3, level, 3);
}

}  // namespace

TEST(ToneCurveTest, CountThresholdsTruncate) {
  unsigned t1, t2;
  ToneCountThresholds(1203000, 3, &t1, &t2);
  // Rounding to nearest would give 361 here.
  EXPECT_EQ(t1, 360u);  // 360.9
  EXPECT_EQ(t2, 902250u);
}

TEST(ToneCurveTest, ControlPointsFromTheHistogram) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, int>> shares;
    float gain;
    int status;
    std::vector<int> p1;  // P1 input and output
  };
  // Each image has 24 % at the low level and 26 % up to the second one, so the 25.0f passed below
  // falls on the second level, called mid here. In "Plain", 25.5 is 35 - 10 + 0.5 and a gain of
  // 100 doubles it: 53.5 is cut to 53. In "Raised" the mean of 10 and 12 is 11, below lo + 5, so
  // the input becomes 15.
  const std::vector<Case> cases = {
      // lo 10, mid 60: P1 = ((10 + 60) >> 1, (int)(25.5 × 2 + 2.5)).
      {"Plain", {{10, 24}, {60, 2}, {200, 74}}, 100.0f, 0, {35, 53}},
      // lo 10, mid 100: g = (10 - 100 + 108) / (108 - 63) × 100 = 40.
      {"Reduced", {{10, 24}, {100, 2}, {200, 74}}, 100.0f, 0, {55, static_cast<int>(45.5f * 1.4f + 2.5f)}},
      // lo 10, mid 12: P1 is raised to lo + 5.
      {"Raised", {{10, 24}, {12, 2}, {200, 74}}, 60.0f, 0, {15, static_cast<int>(5.5f * 1.6f + 2.5f)}},
      {"MidTooHigh", {{10, 24}, {130, 2}, {200, 74}}, 100.0f, kToneMidTooHigh, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CIP_RawImg img;
    GreyShares(img, c.shares);
    ToneCurve p{};
    ASSERT_EQ(BuildToneControlPoints(&img, &p, 25.0f, c.gain), c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(p.pt[0].iIn, 10);
    EXPECT_EQ(p.pt[0].iOut, 0);
    EXPECT_EQ(p.pt[1].iIn, c.p1[0]);
    EXPECT_EQ(p.pt[1].iOut, c.p1[1]);
    // Each of these points lies half-way between its predecessor and 255, in both coordinates. For
    // "Plain" the inputs go 35, 145, 200, 227 and the outputs 53, 154, 204, 229.
    for (int k = 2; k <= 4; ++k) {
      EXPECT_EQ(p.pt[k].iIn, static_cast<int>((static_cast<float>(p.pt[k - 1].iIn + 255) + 0.5f) * 0.5f));
      EXPECT_EQ(p.pt[k].iOut, static_cast<int>((static_cast<float>(p.pt[k - 1].iOut + 255) + 0.5f) * 0.5f));
    }
    EXPECT_EQ(p.pt[5].iIn, 255);
    EXPECT_EQ(p.pt[5].iOut, 255);
  }
}

TEST(ToneCurveTest, WithoutCountedPixelsTheStraightLineLeavesTheImage) {
  auto e = NewEngine();
  CIP_RawImg img;
  img.iBits = 8;
  img.iChannels = 3;  // no pixels
  EXPECT_EQ(e->iToneMappingCurve(&img), kToneNoLevels);
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(e->m_ToneCurvePoints[c].pt[k].iIn, k == 5 ? 255 : 51 * k);
      EXPECT_EQ(e->m_ToneCurvePoints[c].pt[k].iOut, k == 5 ? 255 : 51 * k);
    }
  for (int v = 0; v < 256; ++v) EXPECT_EQ(e->m_wLutG[v], v) << v;
  EXPECT_EQ(e->m_ToneCurvePoints[4].pt[1].iIn, 51 * 256);
  // The end is 65535 and not 255 × 256 = 65280, so the line covers the whole 16-bit range.
  EXPECT_EQ(e->m_ToneCurvePoints[4].pt[5].iIn, 65535);
}

TEST(ToneCurveTest, TheCurveGoesToEveryTableAndTheImage) {
  auto e = NewEngine();
  CIP_RawImg img;
  GreyShares(img, {{10, 24}, {60, 2}, {200, 74}});
  e->m_iFilmKind = 1;
  ASSERT_EQ(e->iToneMappingCurve(&img), 0);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(e->m_wLutR[v], e->m_wMasterLut[v]);
    EXPECT_EQ(e->m_wLutB[v], e->m_wMasterLut[v]);
  }
  // Below the black point everything is black; the curve meets its points.
  for (int v = 0; v < 10; ++v) EXPECT_EQ(e->m_wMasterLut[v], 0);
  // These are the points of the "Plain" case above, since the image has the same shares.
  EXPECT_EQ(e->m_wMasterLut[35], 53);
  EXPECT_EQ(e->m_wMasterLut[255], 255);
  EXPECT_EQ(img.pImageData[0], 0);                       // level 10
  EXPECT_EQ(img.pImageData[3 * 9999], e->m_wLutR[200]);  // level 200
  // The tone tables hold the 16-bit curve.
  EXPECT_EQ(e->m_wToneLutR[35 * 256], 53 * 256);
  EXPECT_EQ(e->m_wToneLutG[65535], 65535);
}

TEST(ToneCurveTest, EqualInputsGiveTheStraightLine) {
  auto e = NewEngine();
  ToneCurve curves[4];
  // Two points with the same input 40 but outputs 0 and 60 define no single curve, and
  // interpolating between them would divide by a zero distance. The builder must fall back to the
  // identity.
  for (ToneCurve &c : curves) c.pt[0] = ToneCurvePoint{40, 0}, c.pt[1] = ToneCurvePoint{40, 60};
  for (ToneCurve &c : curves)
    for (int k = 2; k < 6; ++k) c.pt[k] = ToneCurvePoint{100 + k * 30, 100 + k * 30};
  e->BuildToneLuts(curves, 8);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(e->m_wMasterLut[v], v) << v;
}

class ToneCurveLogTest : public TempFolderTest {};

TEST_F(ToneCurveLogTest, TheLogListsThePoints) {
  auto e = NewEngine();
  e->m_strLogFolder = IPString(dir_.string().c_str());
  // Turned on after NewEngine, which switches it off; the folder is set first so that the log
  // lands in the temporary one.
  e->m_bSaveLog = 1;
  CIP_RawImg img;
  GreyShares(img, {{10, 24}, {60, 2}, {200, 74}});
  ASSERT_EQ(e->iToneMappingCurve(&img), 0);
  std::ifstream in(dir_ / "SaveLog.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  for (const char *want : {"Tone Mapping Curve\n", "Index : 0 control-point, Input:  10\tOutput:   0\n",
                           "Index : 1 control-point, Input:  35\tOutput:  53\n",
                           "Index : 5 control-point, Input: 255\tOutput: 255\n"})
    EXPECT_NE(text.str().find(want), std::string::npos) << want << text.str();
}

TEST(RetinexToneMapTest, HandsOverBlueFirstAndCopiesBack) {
  auto e = NewEngine();
  CIP_RawImg img;
  ASSERT_EQ(img.Allocate("t", 16, 3, 64, 48, 300), IP_OK);
  uint16_t *d = reinterpret_cast<uint16_t *>(img.pImageData);
  // Each channel gets its own ramp, so a swapped or skipped channel cannot pass unnoticed. The
  // largest value is 40000, so none wraps at 16 bits.
  for (int i = 0; i < 64 * 48; ++i) {
    d[i * 3] = static_cast<uint16_t>(1000 + i * 7);
    d[i * 3 + 1] = static_cast<uint16_t>(20000 + (i % 64) * 300);
    d[i * 3 + 2] = static_cast<uint16_t>(40000 - i * 5);
  }
  // The reference holds the same pixels with the channel order reversed and goes straight through
  // the tone mapper. It is built before the engine call, which overwrites d.
  cv::Mat expected(48, 64, CV_16UC3);
  for (int i = 0; i < 64 * 48; ++i)
    for (int c = 0; c < 3; ++c) reinterpret_cast<uint16_t *>(expected.data)[i * 3 + c] = d[i * 3 + 2 - c];
  RetinexOptions options;
  options.iStrips = 1;
  ASSERT_EQ(ToneMapALTMRetinex(expected, options, nullptr), 0);
  CIP_RawImg none;
  ASSERT_EQ(e->iRetinexToneMap(&img, 0, 0, &none), 0);
  for (int i = 0; i < 64 * 48; ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(d[i * 3 + c], reinterpret_cast<uint16_t *>(expected.data)[i * 3 + 2 - c]) << i << " " << c;
}
