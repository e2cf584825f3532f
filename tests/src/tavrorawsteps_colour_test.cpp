// The colour steps on the engine's operations: each writes what its operation makes of the
// image when given the record's rectangle, the film kind of the settings and the image as
// source and target, run on a frame with a colour cast.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "ipimageprocess.h"
#include "rawsteptest.h"
#include "tavrofilmterm.h"
#include "tavrorawsteps.h"

namespace {

constexpr int kW = 120, kH = 80;

CropRecord Frame(int x0, int y0, int x1, int y1) {
  CropRecord r;
  r.x0 = x0;
  r.y0 = y0;
  r.x1 = x1;
  r.y1 = y1;
  return r;
}

// A 16-bit frame: a diagonal ramp with a warm cast and some texture, so that the balance
// and curve operations all find something to correct.
std::vector<uint8_t> CastFrame() {
  std::vector<uint8_t> data(static_cast<size_t>(kW) * kH * 6);
  uint16_t *p = reinterpret_cast<uint16_t *>(data.data());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float t = (x + y) / float(kW + kH);
      const float texture = ((x * 7 + y * 13) % 17) * 300.0f;
      const float rgb[3] = {12000 + t * 40000 + texture, 8000 + t * 30000 + texture,
                            3000 + t * 18000 + texture};
      for (int c = 0; c < 3; ++c)
        p[(static_cast<size_t>(y) * kW + x) * 3 + c] = static_cast<uint16_t>(rgb[c]);
    }
  return data;
}

struct EngineState {
  int modelId, filmType;
  uint8_t yellowed, colorRestore;
};

// What the operation does to this frame; "either" where it depends on what earlier
// analyses left in the engine.
enum class Effect { Changes, Keeps, Either };

struct ColourCase {
  const char *name;
  EngineState state;
  std::function<bool(const char *in, const char *out, CropRecord record)> step;
  // The operation as the step should run it, on the image with the rectangle in place.
  std::function<int(CIP_RawImg &image, int filmKind)> op;
  Effect effect;
};
void PrintTo(const ColourCase &c, std::ostream *os) {
  *os << c.name;
}

const ColourCase kCases[] = {
    {"AutoRGBBalancePositiveFirstGeneration",
     {4, 0, 0, 0},
     RawStepAutoRGBBalance,
     [](CIP_RawImg &i, int kind) { return g_ImageProcess.iAutoRGBBalance(&i, kind, &i); },
     Effect::Changes},
    {"AutoRGBBalanceNegativeSecondGeneration",
     {20, 1, 0, 0},
     RawStepAutoRGBBalance,
     [](CIP_RawImg &i, int kind) { return g_ImageProcess.iAutoRGBBalance(&i, kind, &i); },
     Effect::Changes},
    {"AutoColorYellowed",
     {15, 1, 1, 0},
     RawStepAutoColor,
     [](CIP_RawImg &i, int kind) { return g_ImageProcess.iAutoColor(&i, kind, &i); },
     Effect::Either},
    {"AutoColorSecondGenerationNegative",
     {20, 1, 1, 0},
     RawStepAutoColor,
     [](CIP_RawImg &i, int kind) { return g_ImageProcess.iAutoColor(&i, kind, &i); },
     Effect::Either},
    {"MidtoneCurve",
     {20, 0, 0, 0},
     RawStepMidtoneCurve,
     [](CIP_RawImg &i, int kind) { return g_ImageProcess.iAdjustMidtoneCurve(&i, kind, &i); },
     Effect::Changes},
    {"ReadBalanceParametersYellowed",
     {15, 1, 1, 0},
     [](const char *in, const char *out, CropRecord) { return RawStepReadBalanceParameters(in, out); },
     [](CIP_RawImg &i, int) { return g_ImageProcess.iReadBalanceParameters(&i, &i); },
     Effect::Changes},
    {"YellowingFactorMeasuresOnly",
     {15, 1, 0, 1},
     RawStepYellowingFactor,
     [](CIP_RawImg &i, int kind) { return g_ImageProcess.iYellowingFactor(&i, kind); },
     Effect::Keeps},
};

class ColourStepTest : public RawStepTestBase, public ::testing::WithParamInterface<ColourCase> {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    CIP_ImageProcess &e = g_ImageProcess;
    m_saved = {e.m_iModelId, FilmTypeForTerms, e.m_bYellowedFilm, e.m_bColorRestore, e.m_bSaveLog};
    e.m_bSaveLog = 0;
    SetGeometry(kW, kH, 16);
    m_image = CastFrame();
    WriteBytes(Path("in.raw"), m_image);
  }
  void TearDown() override {
    CIP_ImageProcess &e = g_ImageProcess;
    e.m_iModelId = m_saved[0];
    FilmTypeForTerms = m_saved[1];
    e.m_bYellowedFilm = static_cast<uint8_t>(m_saved[2]);
    e.m_bColorRestore = static_cast<uint8_t>(m_saved[3]);
    e.m_bSaveLog = static_cast<uint8_t>(m_saved[4]);
    RawStepTestBase::TearDown();
  }
  static void Apply(const EngineState &s) {
    CIP_ImageProcess &e = g_ImageProcess;
    e.m_iModelId = s.modelId;
    FilmTypeForTerms = s.filmType;
    e.m_iFilmKind = FilmKindCode();
    e.m_bYellowedFilm = s.yellowed;
    e.m_bColorRestore = s.colorRestore;
  }
  std::array<int, 5> m_saved{};
  std::vector<uint8_t> m_image;
};

TEST_P(ColourStepTest, StepWritesItsOperationsResultOnTheRecordsRectangle) {
  const ColourCase &c = GetParam();
  const CropRecord record = Frame(10, 8, 100, 70);

  Apply(c.state);
  ASSERT_TRUE(c.step(Path("in.raw").c_str(), Path("out.raw").c_str(), record));
  const float yellowing = g_ImageProcess.m_fYellowingFilmFactor;
  const uint8_t yellowed = g_ImageProcess.m_bYellowedFilm;

  Apply(c.state);
  std::vector<uint8_t> expect = m_image;
  CIP_RawImg image;
  image.iWidth = kW;
  image.iHeight = kH;
  image.iBits = 16;
  image.iChannels = 3;
  image.dwDataSize = static_cast<uint32_t>(expect.size());
  image.pImageData = expect.data();
  g_ImageProcess.m_rtProcessArea = IPRect{10, 8, 100, 70};
  c.op(image, FilmKindCode());
  image.pImageData = nullptr;
  image.dwDataSize = 0;

  const std::vector<uint8_t> out = ReadBytes(Path("out.raw"));
  EXPECT_TRUE(out == expect);
  if (c.effect != Effect::Either) {
    EXPECT_EQ(out != m_image, c.effect == Effect::Changes);
  }
  EXPECT_EQ(g_ImageProcess.m_fYellowingFilmFactor, yellowing);
  EXPECT_EQ(g_ImageProcess.m_bYellowedFilm, yellowed);
  EXPECT_EQ(g_iImageWidth, kW);
  EXPECT_EQ(g_iImageHeight, kH);
}

INSTANTIATE_TEST_SUITE_P(Operations, ColourStepTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ColourCase> &info) { return info.param.name; });

class YellowingStepTest : public RawStepTestBase {};

TEST_F(YellowingStepTest, FactorOfANegativeIsMeasuredAndTheImagePassedOn) {
  // The measurement of the colour-restore chain: a negative's factor is stored in the
  // engine, the image is passed on unchanged.
  CIP_ImageProcess &e = g_ImageProcess;
  const int model = e.m_iModelId, film = FilmTypeForTerms;
  const uint8_t restore = e.m_bColorRestore;
  e.m_iModelId = 15;
  FilmTypeForTerms = 1;
  e.m_bColorRestore = 1;
  SetGeometry(kW, kH, 16);
  const std::vector<uint8_t> image = CastFrame();
  WriteBytes(Path("in.raw"), image);
  e.m_fYellowingFilmFactor = -1.0f;
  ASSERT_TRUE(RawStepYellowingFactor(Path("in.raw").c_str(), Path("out.raw").c_str(), Frame(0, 0, 0, 0)));
  EXPECT_NE(e.m_fYellowingFilmFactor, -1.0f);
  EXPECT_EQ(ReadBytes(Path("out.raw")), image);
  // Positive film: no factor.
  FilmTypeForTerms = 0;
  ASSERT_TRUE(RawStepYellowingFactor(Path("in.raw").c_str(), Path("out.raw").c_str(), Frame(0, 0, 0, 0)));
  EXPECT_EQ(e.m_fYellowingFilmFactor, 0.0f);
  EXPECT_EQ(e.m_bYellowedFilm, 0);
  e.m_iModelId = model;
  FilmTypeForTerms = film;
  e.m_bColorRestore = restore;
}

}  // namespace
