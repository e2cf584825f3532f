// The promises of the raw-step frame, checked over every step: a missing or short input
// gives false, writes nothing and changes no state; in == out works; a failed write
// leaves no file; steps whose library operation is missing fail cleanly; the banded form
// writes the whole-image result byte for byte.
#include "tavrorawstep.h"

#include <gtest/gtest.h>

#include <functional>

#include "ipimageprocess.h"
#include "rawsteptest.h"
#include "tavrofilmterm.h"
#include "tavrorawsteps.h"

namespace {

CropRecord Frame(int x0, int y0, int x1, int y1) {
  CropRecord r;
  r.x0 = x0;
  r.y0 = y0;
  r.x1 = x1;
  r.y1 = y1;
  return r;
}

enum class Output { File, InPlace, None };

struct StepCase {
  const char *name;
  std::function<bool(const char *in, const char *out)> run;
  Output output;
  bool pending;           // fails until the image library provides its operation
  const BandPlan *bands;  // pointwise steps streamed in bands
  RawStepOp op;           // their operation, for the band comparison
  std::function<void()> prepare = [] {};
  int channels = 3;  // samples a pixel of the input
};

// Test names and failure messages show the step's name.
void PrintTo(const StepCase &c, std::ostream *os) {
  *os << c.name;
}

int HueSaturationOp(CIP_RawImg &image) {
  return image.ShiftHueSaturation(0.0f, 0.1f, 0.0f);
}

const CropRecord kFrame = Frame(2, 3, 30, 20);

std::vector<StepCase> AllSteps() {
  auto fixedFrameModel = [] {
    CurrentModelCode = 58;
    FilmTypeForTerms = 1;
  };
  auto searchModel = [] {
    CurrentModelCode = 95;
    FilmTypeForTerms = 0;
  };
  auto saturating = [] { g_ImageProcess.m_iModelId = 20; };  // a model whose saturation is raised
  auto negative120 = [] {
    HolderKind = 1;
    FilmTypeForTerms = 1;
  };
  static uint16_t meanLevel = 0;  // lives for the test program
  uint16_t *mean = &meanLevel;
  return {
      {"InvertColor", RawStepInvertColor, Output::File, false, &kInvertBands, InvertImageOp},
      {"IT8HSB", RawStepIT8HSB, Output::File, false, &kHueSaturationBands, HueSaturationOp},
      {"Saturation", RawStepSaturation, Output::File, false, &kSaturationBands, SaturationOp, saturating},
      {"ColorRestore",
       [](const char *i, const char *o) { return RawStepColorRestore(i, o, kFrame, "none.raw"); },
       Output::File, true, nullptr, nullptr},
      {"YellowingFactor", [](const char *i, const char *o) { return RawStepYellowingFactor(i, o, kFrame); },
       Output::File, true, nullptr, nullptr},
      {"ReadBalanceParameters", RawStepReadBalanceParameters, Output::File, true, nullptr, nullptr},
      {"AutoRGBBalance", [](const char *i, const char *o) { return RawStepAutoRGBBalance(i, o, kFrame); },
       Output::File, true, nullptr, nullptr},
      {"AutoColor", [](const char *i, const char *o) { return RawStepAutoColor(i, o, kFrame); }, Output::File,
       true, nullptr, nullptr},
      {"GammaCurve", [](const char *i, const char *o) { return RawStepGammaCurve(i, o, kFrame, true); },
       Output::File, false, nullptr, nullptr},
      {"AutoContrast", [](const char *i, const char *o) { return RawStepAutoContrast(i, o, kFrame); },
       Output::File, false, nullptr, nullptr},
      {"MidtoneCurve", [](const char *i, const char *o) { return RawStepMidtoneCurve(i, o, kFrame); },
       Output::File, true, nullptr, nullptr},
      {"ToneMappingCurve", RawStepToneMappingCurve, Output::File, true, nullptr, nullptr},
      {"UniformColor", [](const char *i, const char *o) { return RawStepUniformColor(i, o, 3); },
       Output::File, false, nullptr, nullptr},
      {"MedianFilter", RawStepMedianFilter, Output::File, false, nullptr, nullptr},
      {"ExportDNG", [](const char *i, const char *o) { return RawStepExportDNG(i, o, 0, 300); }, Output::File,
       true, nullptr, nullptr},
      {"AutoExposure", [](const char *i, const char *) { return RawStepAutoExposure(i, kFrame); },
       Output::None, true, nullptr, nullptr},
      {"CheckFilmPresence",
       [](const char *i, const char *) {
         bool present = false;
         return CheckFilmPresenceInRawFile(i, &present);
       },
       Output::None, true, nullptr, nullptr},
      {"MeanLevel", [mean](const char *i, const char *) { return RawStepMeanLevel(i, mean, kFrame); },
       Output::None, false, nullptr, nullptr},
      {"MeanLevelWithoutRectangle",
       [mean](const char *i, const char *) { return RawStepMeanLevel(i, mean, CropRecord()); }, Output::None,
       false, nullptr, nullptr},
      {"DetectFramesFixedFrame", [](const char *i, const char *) { return DetectFramesInRawFile(i); },
       Output::None, false, nullptr, nullptr, fixedFrameModel},
      {"DetectFramesSearch", [](const char *i, const char *) { return DetectFramesInRawFile(i); },
       Output::None, false, nullptr, nullptr, searchModel},
      {"DetectFramesInIR", [](const char *i, const char *) { return DetectFramesInIRFile(i); }, Output::None,
       false, nullptr, nullptr, searchModel, 1},
      {"MaskOutsideFrame120", [](const char *i, const char *) { return RawStepMaskOutsideFrame(i, 95); },
       Output::InPlace, false, nullptr, nullptr, negative120},
  };
}

class RawStepFrameTest : public RawStepTestBase, public ::testing::WithParamInterface<StepCase> {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    m_saved = {CurrentModelCode, FilmTypeForTerms, HolderKind, g_ImageProcess.m_iModelId};
    SetGeometry(40, 30, 16);
    GetParam().prepare();
    CropRecordList = {Frame(1, 2, 3, 4)};
    m_in = Path("in.raw");
    m_out = Path("out.raw");
    m_image = Pattern(40, 30, 16, GetParam().channels);
    WriteBytes(m_in, m_image);
  }
  void TearDown() override {
    CurrentModelCode = m_saved[0];
    FilmTypeForTerms = m_saved[1];
    HolderKind = m_saved[2];
    g_ImageProcess.m_iModelId = m_saved[3];
    CropRecordList.clear();
    RawStepTestBase::TearDown();
  }
  void ExpectStateUnchanged() {
    EXPECT_EQ(g_iImageWidth, 40);
    EXPECT_EQ(g_iImageHeight, 30);
    EXPECT_EQ(g_iImageBits, 16);
    ASSERT_EQ(CropRecordList.size(), 1u);
    EXPECT_EQ(CropRecordList[0].x1, 3);
  }

  std::array<int, 4> m_saved{};
  std::string m_in, m_out;
  std::vector<uint8_t> m_image;
};

TEST_P(RawStepFrameTest, MissingInputGivesFalseAndNoFile) {
  std::filesystem::remove(m_in);
  EXPECT_FALSE(GetParam().run(m_in.c_str(), m_out.c_str()));
  EXPECT_TRUE(Files().empty());
  ExpectStateUnchanged();
}

TEST_P(RawStepFrameTest, ShortInputGivesFalseAndNoFile) {
  std::vector<uint8_t> shorter(m_image.begin(), m_image.end() - 1);
  WriteBytes(m_in, shorter);
  EXPECT_FALSE(GetParam().run(m_in.c_str(), m_out.c_str()));
  EXPECT_EQ(Files(), std::vector<std::string>{"in.raw"});
  EXPECT_EQ(ReadBytes(m_in), shorter);
  ExpectStateUnchanged();
}

TEST_P(RawStepFrameTest, PendingStepFailsWithoutTouchingAnything) {
  if (!GetParam().pending) GTEST_SKIP() << "built";
  EXPECT_FALSE(GetParam().run(m_in.c_str(), m_out.c_str()));
  EXPECT_EQ(Files(), std::vector<std::string>{"in.raw"});
  EXPECT_EQ(ReadBytes(m_in), m_image);
  ExpectStateUnchanged();
}

TEST_P(RawStepFrameTest, SameFileAsInputAndOutputIsReplacedByTheResult) {
  if (GetParam().pending || GetParam().output != Output::File) GTEST_SKIP() << "no file of its own";
  ASSERT_TRUE(GetParam().run(m_in.c_str(), m_out.c_str()));
  ASSERT_TRUE(GetParam().run(m_in.c_str(), m_in.c_str()));
  EXPECT_EQ(ReadBytes(m_in), ReadBytes(m_out));
  EXPECT_NE(ReadBytes(m_in), m_image);
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.raw", "out.raw"}));
}

TEST_P(RawStepFrameTest, FailedWriteLeavesNoFile) {
  if (GetParam().pending || GetParam().output != Output::File) GTEST_SKIP() << "no file of its own";
  const std::string out = Path("missing/out.raw");
  EXPECT_FALSE(GetParam().run(m_in.c_str(), out.c_str()));
  EXPECT_EQ(Files(), std::vector<std::string>{"in.raw"});
  // A full disk: the write or the close fails, the output is dropped.
  if (Exists("/dev/full")) {
    std::filesystem::create_symlink("/dev/full", Path("full.raw.part"));
    EXPECT_FALSE(GetParam().run(m_in.c_str(), Path("full.raw").c_str()));
    EXPECT_FALSE(Exists(Path("full.raw")));
  }
}

TEST_P(RawStepFrameTest, BandsWriteTheWholeImageResult) {
  if (!GetParam().bands || !GetParam().op) GTEST_SKIP() << "not banded";
  // Bands of a few lines on a small image: the same plan with a small numerator.
  SetGeometry(40, 1000, 16);
  m_image = Pattern(40, 1000, 16, 3, 7);
  WriteBytes(m_in, m_image);
  const uint64_t lineBytes = 40 * 2;
  for (uint64_t lines : {151u, 160u, 400u, 2000u}) {
    BandPlan plan = *GetParam().bands;
    plan.numerator = lineBytes * lines;
    ASSERT_TRUE(RunWholeImageStep(m_in.c_str(), Path("whole.raw").c_str(), GetParam().op));
    ASSERT_TRUE(RunBandsAlways(m_in.c_str(), m_out.c_str(), plan, GetParam().op)) << lines;
    EXPECT_EQ(g_iImageHeight, 1000);
    EXPECT_TRUE(ReadBytes(Path("whole.raw")) == ReadBytes(m_out)) << "bands of " << lines << " lines";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, RawStepFrameTest, ::testing::ValuesIn(AllSteps()),
                         [](const ::testing::TestParamInfo<StepCase> &info) { return info.param.name; });

// The banded steps at the size where they leave the whole-image form.
class RawStepLargeTest : public RawStepTestBase {};

TEST_F(RawStepLargeTest, InversionFromTheBandLimitOnEqualsTheWholeImageResult) {
  // 5120 x 7168 16-bit RGB is exactly 0xD200000 bytes; one line less stays whole.
  SetGeometry(5120, 7168, 16);
  ASSERT_EQ(RawImageBytes(), kWholeImageLimit);
  std::vector<uint8_t> image = Pattern(5120, 7168, 16, 3, 3);
  WriteBytes(Path("in.raw"), image);
  image.clear();
  ASSERT_TRUE(RawStepInvertColor(Path("in.raw").c_str(), Path("banded.raw").c_str()));
  ASSERT_TRUE(RunWholeImageStep(Path("in.raw").c_str(), Path("whole.raw").c_str(), InvertImageOp));
  EXPECT_EQ(g_iImageHeight, 7168);
  const std::vector<uint8_t> banded = ReadBytes(Path("banded.raw"));
  ASSERT_EQ(banded.size(), kWholeImageLimit);
  EXPECT_TRUE(banded == ReadBytes(Path("whole.raw")));
  const std::vector<uint8_t> in = ReadBytes(Path("in.raw"));
  bool complement = true;
  for (size_t i = 0; i < in.size() && complement; ++i) complement = (in[i] ^ banded[i]) == 0xFF;
  EXPECT_TRUE(complement);
}

TEST_F(RawStepLargeTest, HeapPathFromTheLimitOnAndWorkBufferBelowIt) {
  // The whole-image form reads into the large work buffer strictly below the limit.
  for (int height : {7167, 7168}) {
    SetGeometry(5120, height, 16);
    WriteBytes(Path("in.raw"), std::vector<uint8_t>(RawImageBytes(), 0x11));
    const uint8_t *seen = nullptr;
    ASSERT_TRUE(RunWholeImageStep(Path("in.raw").c_str(), nullptr, [&](CIP_RawImg &image) {
      seen = image.pImageData;
      return 0;
    }));
    EXPECT_EQ(seen == SharedImageBuffer, height == 7167) << height;
  }
}

}  // namespace
