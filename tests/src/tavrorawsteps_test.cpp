// The raw steps' own cases: multiple-exposure triples, the fixed frames, the model-id
// columns, the mask's no-op cases, the mean level, the infrared crop without a file, the
// inversion's progress and depths, and the hue-saturation log line.
#include "tavrorawsteps.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ipimageprocess.h"
#include "rawsteptest.h"
#include "tavrofilmterm.h"
#include "ipcore.h"
#include "simfilm.h"
#include "tavroimagelist.h"

namespace {

// Saves the globals that select the model, film and holder, so a test may set them freely. The
// record list is not saved but emptied afterwards. The frame detection tests build on this fixture
// too.
class RawStepsTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    m_model = CurrentModelCode;
    m_film = FilmTypeForTerms;
    m_holder = HolderKind;
    m_kind = g_ImageProcess.m_iFilmKind;
    m_id = g_ImageProcess.m_iModelId;
  }
  void TearDown() override {
    CurrentModelCode = m_model;
    FilmTypeForTerms = m_film;
    HolderKind = m_holder;
    g_ImageProcess.m_iFilmKind = m_kind;
    g_ImageProcess.m_iModelId = m_id;
    CropRecordList.clear();
    RawStepTestBase::TearDown();
  }
  int m_model = 0, m_film = 0, m_holder = 0, m_kind = 0, m_id = 0;
};

TEST_F(RawStepsTest, MultipleExposureTriples) {
  struct Case {
    const char *name;
    int kind, modelId;
    std::array<int, 3> current, high, low;
  };
  // The low triple is 0.8 times the current one, cut to integers: 133 gives 106. For negatives the
  // high triple is 1.5 times: 133 gives 199. Black-and-white film triples the exposure unless the
  // tested channel would pass 1150. On model 20 red would reach 1200, so the factor drops to 1150
  // / 400 = 2.875 for the three channels alike, and 300 gives 862. On model 4 blue reaches 300, so
  // the factor stays 3.
  const Case cases[] = {
      {"positive, ceiling on blue", 1, 4, {400, 300, 500}, {920, 690, 1150}, {320, 240, 400}},
      {"negative", 2, 4, {133, 140, 135}, {199, 210, 202}, {106, 112, 108}},
      {"unknown film kind", 7, 4, {400, 300, 500}, {0, 0, 0}, {0, 0, 0}},
      {"black-and-white, red tested on model 20", 4, 20, {400, 300, 100}, {1150, 862, 287}, {320, 240, 80}},
      {"black-and-white, blue tested elsewhere", 4, 4, {400, 300, 100}, {1200, 900, 300}, {320, 240, 80}},
  };
  for (const Case &c : cases) {
    g_ImageProcess.m_iFilmKind = c.kind;
    g_ImageProcess.m_iModelId = c.modelId;
    for (int i = 0; i < 3; ++i) CurrentExposure[i] = c.current[i];
    ASSERT_TRUE(ComputeMultipleExposure());
    EXPECT_EQ((std::array<int, 3>{HighExposure[0], HighExposure[1], HighExposure[2]}), c.high) << c.name;
    EXPECT_EQ((std::array<int, 3>{LowExposure[0], LowExposure[1], LowExposure[2]}), c.low) << c.name;
  }
  // The fixture does not save the exposure triple, so it is cleared here.
  for (int &v : CurrentExposure) v = 0;
}

TEST_F(RawStepsTest, FixedFrameModelsNeedNoSearch) {
  SetGeometry(1000, 667, 8);
  WriteBytes(Path("in.raw"), Pattern(1000, 667, 8));
  CurrentModelCode = 58;
  FilmTypeForTerms = 1;
  ASSERT_TRUE(DetectFramesInRawFile(Path("in.raw").c_str()));
  ASSERT_EQ(CropRecordList.size(), 1u);
  const CropRecord &r = CropRecordList[0];
  // The fixed frame runs from a tenth to nine tenths of the image, cut to integers: 667 / 10 gives
  // 66 and 667 * 9 / 10 gives 600.
  EXPECT_EQ((std::array<int, 4>{r.x0, r.y0, r.x1, r.y1}), (std::array<int, 4>{100, 66, 900, 600}));
  EXPECT_EQ(r.referenceWidth, 1000);
  EXPECT_EQ(r.referenceHeight, 667);
  EXPECT_EQ(r.exposure[1], 140);
  EXPECT_EQ(r.lowExposure[2], 100);

  // Black-and-white film runs the search: a success replaces the list, a failure keeps it.
  FilmTypeForTerms = 2;
  CropRecordList = {CropRecord()};
  // A marker that no search on a 1000-pixel-wide image would give, so a kept record can be told
  // from a new one.
  CropRecordList[0].x0 = 12345;
  if (DetectFramesInRawFile(Path("in.raw").c_str())) {
    EXPECT_TRUE(CropRecordList.empty() || CropRecordList[0].x0 != 12345);
  } else {
    EXPECT_EQ(CropRecordList[0].x0, 12345);
  }
}

TEST_F(RawStepsTest, ModelIdColumnsOfSearchAndMask) {
  struct Case {
    int code, detection, mask;
  };
  // Codes 97 and 96 have different ids for search and mask, so the two columns cannot be merged.
  // Codes without an entry, such as 12345 and 0, fall back to 4 in both.
  for (Case c : {Case{97, 24, 4}, Case{96, 15, 23}, Case{44, 10, 10}, Case{100, 11, 11}, Case{99, 22, 22},
                 Case{88, 18, 18}, Case{12345, 4, 4}, Case{0, 4, 4}}) {
    EXPECT_EQ(FrameDetectionModelId(c.code), c.detection) << c.code;
    EXPECT_EQ(MaskModelId(c.code), c.mask) << c.code;
  }
}

TEST_F(RawStepsTest, MaskLeavesThirtyFiveMillimetreAndPositiveFilmAlone) {
  SetGeometry(20, 10, 8);
  const std::vector<uint8_t> image = Pattern(20, 10, 8);
  WriteBytes(Path("in.raw"), image);
  // Either holder 0 or film type 0 is enough to skip the mask. The pairs cover one condition at a
  // time and then both.
  for (auto [holder, film] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{0, 0}}) {
    HolderKind = holder;
    FilmTypeForTerms = film;
    EXPECT_TRUE(RawStepMaskOutsideFrame(Path("in.raw").c_str(), 95));
    // True for a file that does not exist, so the decision to skip is made without needing the
    // input.
    EXPECT_TRUE(RawStepMaskOutsideFrame(Path("none.raw").c_str(), 95));
    EXPECT_EQ(ReadBytes(Path("in.raw")), image);
  }
}

TEST_F(RawStepsTest, MeanLevelIsTheWholeImagesMeanForAnyRectangle) {
  SetGeometry(16, 8, 16);
  std::vector<uint8_t> image(16 * 8 * 6);
  // The first 64 of 128 pixels, the top four rows, have 1000 in the first channel and the rest
  // 3000, so its mean over the whole image is 2000.
  for (size_t p = 0; p < 16 * 8; ++p) {
    const uint16_t v[3] = {static_cast<uint16_t>(p < 64 ? 1000 : 3000), 2000, 6000};
    for (int c = 0; c < 3; ++c) {
      image[6 * p + 2 * c] = v[c] & 0xFF;
      image[6 * p + 2 * c + 1] = v[c] >> 8;
    }
  }
  WriteBytes(Path("in.raw"), image);
  CropRecord small, large;
  // This rectangle ends at row 2, where the first channel is 1000 throughout. A mean restricted to
  // it would be (1000 + 2000 + 6000) / 3 = 3000, not the expected 3333. The large one spans full
  // columns and would give 3333 either way, so the small one carries the proof.
  small.x1 = small.y1 = 2;
  large.x0 = 3;
  large.x1 = 15;
  large.y1 = 7;
  for (const CropRecord &record : {small, large}) {
    uint16_t mean = 0;
    ASSERT_TRUE(RawStepMeanLevel(Path("in.raw").c_str(), &mean, record));
    EXPECT_EQ(mean, (2000 + 2000 + 6000) / 3);
  }
}

TEST_F(RawStepsTest, InfraredCropWithoutItsFileKeepsTheWholeImage) {
  SetGeometry(300, 200, 16);
  WriteBytes(Path("rgb.raw"), Pattern(300, 200, 16));
  const CropRecord r = RawStepIRAutoCrop(Path("rgb.raw").c_str(), Path("none.raw").c_str(), 300);
  // Corners are inclusive, so 300 x 200 ends at 299 and 199.
  EXPECT_EQ((std::array<int, 4>{r.x0, r.y0, r.x1, r.y1}), (std::array<int, 4>{0, 0, 299, 199}));
  EXPECT_EQ(r.exposure[0], 133);
  EXPECT_EQ(r.referenceWidth, 0);
}

TEST_F(RawStepsTest, InfraredImageTooLargeForTheWorkBufferIsAFailedDetection) {
  // Four times the single channel reaches the limit.
  SetGeometry(5120, 5376, 16);
  WriteBytes(Path("ir.raw"), std::vector<uint8_t>(5120u * 5376 * 2, 0));
  // One record is put in beforehand to show that a failed detection leaves the list alone.
  CropRecordList = {CropRecord()};
  EXPECT_FALSE(DetectFramesInIRFile(Path("ir.raw").c_str()));
  EXPECT_EQ(CropRecordList.size(), 1u);
}

TEST_F(RawStepsTest, InversionComplementsAtEightAndSixteenBitsOnly) {
  struct Case {
    int bits;
    bool changes;
  };
  for (Case c : {Case{8, true}, Case{16, true}, Case{12, false}}) {
    SetGeometry(10, 200, c.bits);
    // The 12-bit case has one byte per sample in its file, and the step must pass those bytes on
    // as they are.
    const std::vector<uint8_t> image = Pattern(10, 200, c.bits < 16 ? 8 : 16);
    WriteBytes(Path("in.raw"), image);
    ScanProgress = 0;
    ASSERT_TRUE(RawStepInvertColor(Path("in.raw").c_str(), Path("out.raw").c_str()));
    const std::vector<uint8_t> out = ReadBytes(Path("out.raw"));
    ASSERT_EQ(out.size(), image.size());
    if (!c.changes) {
      EXPECT_EQ(out, image) << c.bits;
      continue;
    }
    // Inverting a 16-bit sample flips each of its bits, so the check can go byte by byte without
    // regard to byte order.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0xFF ^ image[i]) << c.bits;
    // The last of 200 lines has index 199, and 199 * 100 / 200 is 99 in integers; the step itself
    // does not raise the progress to 100.
    EXPECT_EQ(ScanProgress, 99) << "the last line's index over the height";
  }
}

TEST_F(RawStepsTest, HueSaturationStepWritesItsLogLine) {
  SetGeometry(8, 4, 8);
  WriteBytes(Path("in.raw"), Pattern(8, 4, 8));
  std::filesystem::create_directories(m_dir / "log");
  const uint8_t saved = g_ImageProcess.m_bSaveLog;
  g_ImageProcess.m_bSaveLog = 1;
  ASSERT_TRUE(RawStepIT8HSB(Path("in.raw").c_str(), Path("out.raw").c_str()));
  g_ImageProcess.m_bSaveLog = saved;
  const std::vector<uint8_t> log = ReadBytes(Path("log/SaveLog.txt"));
  EXPECT_EQ(std::string(log.begin(), log.end()), "fSaturation= 0.10\r\n\n");
}

TEST(FrameReseatTest, OnlyModels89And99ReseatTheFilm) {
  for (int code : {89, 99}) EXPECT_TRUE(NeedsFrameReseat(code)) << code;
  for (int code : {95, 58, 0}) EXPECT_FALSE(NeedsFrameReseat(code)) << code;
  // Without a connected scanner nothing moves.
  EXPECT_TRUE(ReseatFilmIfNoFrame("none.raw"));
}

}  // namespace

// Frame detection on previews of the synthetic film: one record per frame, overlapping
// the ground truth.
namespace {

using tavro::simfilm::FilmKind;
using tavro::simfilm::Rect;
using tavro::simfilm::Scene;

struct DetectionCase {
  const char *name;
  const char *scene;
  bool infrared;
  double minOverlap;  // intersection over union with the ground truth
  int bits = 16;      // of the preview's samples
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DetectionCase.
void PrintTo(const DetectionCase &c, std::ostream *os) {
  *os << c.name;
}

class FrameDetectionStepTest : public RawStepsTest, public ::testing::WithParamInterface<DetectionCase> {
 protected:
  void SetUp() override {
    RawStepsTest::SetUp();
    m_program = IPCore().programFolder;
    IPCore().programFolder = std::string(TAVRO_STAGE_DIR) + "/";
  }
  void TearDown() override {
    IPCore().programFolder = m_program;
    RawStepsTest::TearDown();
  }
  std::string m_program;
};

TEST_P(FrameDetectionStepTest, OneRecordPerFrameOverlappingTheGroundTruth) {
  const DetectionCase &c = GetParam();
  const auto scene = Scene::Create(c.scene);
  ASSERT_TRUE(scene);
  const bool slide = scene->Kind() == FilmKind::Slide;
  CurrentModelCode = 65;  // the simulated ZK58's code: frame search id 8
  FilmTypeForTerms = slide ? 0 : 1;
  HolderKind = 0;
  const double dpi = 300, pitch = 25.4 / dpi;
  int checked = 0;
  // Each frame gets a preview of its own, so one record is expected per round and not one per
  // frame of the strip.
  for (int f = 0; f < static_cast<int>(scene->Frames().size()); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const Rect film = scene->Film(), truth = scene->Frames()[f];
    // The window reaches 1.9 mm past the frame on the left and right and 3 mm past the film at the
    // top and bottom, so the search has to find the edges inside the preview.
    const double x0 = truth.left - 1.9, x1 = truth.right + 1.9, y0 = film.top - 3, y1 = film.bottom + 3;
    // Millimetres to whole pixels, cut down. At 300 dpi a pixel is about 0.0847 mm, so a frame 36
    // mm wide would give (36 + 3.8) / 0.0847, or 470 pixels.
    const int w = static_cast<int>((x1 - x0) / pitch), h = static_cast<int>((y1 - y0) / pitch);
    const auto pixels = scene->RenderArea(x0, y0, dpi, w, h);
    // The preview as the chain hands it over: 16 bits (or their high bytes), negatives
    // inverted.
    const int channels = c.infrared ? 1 : 3, bytes = c.bits / 8;
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h * channels * bytes);
    // Used for 16-bit previews alone; with 8 bits the buffer has half the size and is written
    // through raw.
    uint16_t *words = reinterpret_cast<uint16_t *>(raw.data());
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
      for (int ch = 0; ch < channels; ++ch) {
        // The rendering holds four samples per pixel, the infrared one last at index 3.
        const unsigned v = pixels.rgbi[i * 4 + (c.infrared ? 3 : ch)];
        // Infrared is never inverted, even for a negative. A colour sample of 1000 on a negative
        // becomes 64535, or 0xFC17, and an 8-bit preview would keep 0xFC of it.
        const uint16_t sample = static_cast<uint16_t>(slide || c.infrared ? v : 65535 - v);
        if (bytes == 2)
          words[i * channels + ch] = sample;
        else
          raw[i * channels + ch] = static_cast<uint8_t>(sample >> 8);
      }
    WriteBytes(Path("preview.raw"), raw);
    SetGeometry(w, h, c.bits);
    // Without this, a record from the previous frame could be taken for the result of this one.
    CropRecordList.clear();
    ASSERT_TRUE(c.infrared ? DetectFramesInIRFile(Path("preview.raw").c_str())
                           : DetectFramesInRawFile(Path("preview.raw").c_str()));
    ASSERT_EQ(CropRecordList.size(), 1u);
    const CropRecord &r = CropRecordList[0];
    EXPECT_EQ(r.referenceWidth, w);
    // Intersection over union with the frame's pixels.
    const double tx0 = (truth.left - x0) / pitch, tx1 = (truth.right - x0) / pitch;
    const double ty0 = (truth.top - y0) / pitch, ty1 = (truth.bottom - y0) / pitch;
    // The record's right and bottom corners are inclusive, so 1 is added to get the outer edge.
    // The clamp to 0 keeps rectangles that miss each other from giving a false positive area out
    // of two negative sides.
    const double ix = std::max(0.0, std::min(tx1, r.x1 + 1.0) - std::max(tx0, double(r.x0)));
    const double iy = std::max(0.0, std::min(ty1, r.y1 + 1.0) - std::max(ty0, double(r.y0)));
    const double inter = ix * iy;
    // Both areas together count the shared part twice, so it is subtracted once. A found frame of
    // 400 pixels inside a true one of 425, at equal height, gives 400 / 425 = 0.94 and passes a
    // limit of 0.9.
    const double uni = (tx1 - tx0) * (ty1 - ty0) + (r.x1 + 1.0 - r.x0) * (r.y1 + 1.0 - r.y0) - inter;
    EXPECT_GE(inter / uni, c.minOverlap) << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(scene->Frames().size()));
}

// The case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Previews, FrameDetectionStepTest,
                         ::testing::Values(DetectionCase{"SlideColour", "slide-135", false, 0.9},
                                           DetectionCase{"NegativeInverted", "negative-135", false, 0.9},
                                           // The dyes pass infrared: the search sees the
                                           // film strip, not the frame gaps between them
                                           // (about 0.85 of the frame).
                                           DetectionCase{"SlideInfrared", "slide-135", true, 0.8},
                                           DetectionCase{"SlideInfrared8Bit", "slide-135", true, 0.8, 8}),
                         [](const ::testing::TestParamInfo<DetectionCase> &info) { return info.param.name; });

}  // namespace
