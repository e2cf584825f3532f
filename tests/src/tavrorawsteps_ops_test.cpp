// The exposure, film-check and tone-mapping steps on an engine that records what its
// operations are given: what each step hands its operation (images, geometry, rectangle,
// film kind, exposures, reference, resolution) and what it makes of the answer; and on
// the program's engine, the same result as the operation run directly.
#include "tavrorawsteps_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <memory>
#include <vector>

#include "rawsteptest.h"
#include "tavrofilmterm.h"

namespace {

// An engine with every operation the steps look for. Each records what it was given and
// answers as the test tells it.
struct StandInEngine : CIP_ImageProcess {
  // What the latest operation received. The pixels are copied, so they can be compared after the
  // step has finished with its own buffers. Assigning {} starts a fresh record between the cases
  // of one test.
  struct Seen {
    int calls = 0;
    int width = 0, height = 0, bits = 0, channels = 0;
    std::vector<uint8_t> pixels, second;
    int secondWidth = 0, secondHeight = 0, secondBits = 0, secondChannels = 0;
    bool sameTarget = false;
    IPRect area{};
    int filmKind = 0, dpi = 0;
    std::array<int, 3> exposures{};
  } seen;
  // The status that the operations return. A test changes it to see whether a step passes a
  // failure on or ignores it.
  int answer = 0;
  // Applied to the image by the two tone operations. The default does nothing, so calling it is
  // valid even when a test sets no change.
  std::function<void(CIP_RawImg &)> change = [](CIP_RawImg &) {};

  // Records the image and the process rectangle as they are at the moment of the call. It has to
  // run before an operation alters the pixels, otherwise seen.pixels would show the result and not
  // the input. Without a second image the fields for it keep their previous values.
  void See(const CIP_RawImg &image, const CIP_RawImg *second = nullptr) {
    ++seen.calls;
    seen.width = image.iWidth;
    seen.height = image.iHeight;
    seen.bits = image.iBits;
    seen.channels = image.iChannels;
    seen.pixels.assign(image.pImageData, image.pImageData + image.dwDataSize);
    seen.area = m_rtProcessArea;
    if (!second) return;
    seen.secondWidth = second->iWidth;
    seen.secondHeight = second->iHeight;
    seen.secondBits = second->iBits;
    seen.secondChannels = second->iChannels;
    seen.second.assign(second->pImageData, second->pImageData + second->dwDataSize);
  }

  int iAutoExposure(CIP_RawImg *image, CIP_RawImg *target, int filmKind, const int *exposures) {
    See(*image);
    seen.sameTarget = image == target;
    seen.filmKind = filmKind;
    // Taken before the loop below writes CurrentExposure, so the record holds the values as they
    // were handed over.
    seen.exposures = {exposures[0], exposures[1], exposures[2]};
    // The results go to the program's triple, not through the copy.
    for (int c = 0; c < 3; ++c) CurrentExposure[c] = exposures[c] * 2;
    return answer;
  }
  int iCheckBottomBright(CIP_RawImg *image, CIP_RawImg *target, uint8_t *result) {
    See(*image);
    seen.sameTarget = image == target;
    // A failing answer leaves the result untouched, which lets a test check that the step does not
    // turn an unset result into a verdict.
    if (answer == 0) *result = 0;
    return answer;
  }
  // Replaces the rectangle whatever the answer is. The fixed numbers differ from the whole image,
  // so a test can tell that the record was filled from here.
  int iIsKodachrome(CIP_RawImg *rgb, CIP_RawImg *infrared, IPRect *area, int dpi) {
    See(*rgb, infrared);
    seen.dpi = dpi;
    *area = IPRect{7, 8, 30, 20};
    return answer;
  }
  // The pixels are recorded first and changed afterwards, so a test can check the input in
  // seen.pixels and the result in the output file. The two integer arguments are not recorded.
  int iRetinexToneMap(CIP_RawImg *image, int, int, CIP_RawImg *reference) {
    See(*image, reference);
    change(*image);
    return answer;
  }
  int iToneMappingCurve(CIP_RawImg *image) {
    See(*image);
    change(*image);
    return answer;
  }
};

// Sets the rectangle alone; the other fields of the record keep their defaults.
CropRecord Frame(int x0, int y0, int x1, int y1) {
  CropRecord r;
  r.x0 = x0;
  r.y0 = y0;
  r.x1 = x1;
  r.y1 = y1;
  return r;
}

// Gives a test a recording engine of its own and a 40 x 30 image of 16 bits in in.raw. The film
// type, exposure triple and crop geometry are globals that the tests change, so they are saved
// before the test and restored after it.
class EngineStepTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    // A new engine per test starts with no calls, status 0 and no change to the image.
    m_engine = std::make_unique<StandInEngine>();
    m_film = FilmTypeForTerms;
    std::copy(CurrentExposure, CurrentExposure + 3, m_exposure.begin());
    m_crop = {CropImageWidth, CropImageHeight, CropImageBits};
    SetGeometry(40, 30, 16);
    m_image = Pattern(40, 30, 16);
    WriteBytes(Path("in.raw"), m_image);
  }
  void TearDown() override {
    FilmTypeForTerms = m_film;
    std::copy(m_exposure.begin(), m_exposure.end(), CurrentExposure);
    CropImageWidth = m_crop[0];
    CropImageHeight = m_crop[1];
    CropImageBits = m_crop[2];
    RawStepTestBase::TearDown();
  }
  StandInEngine &Engine() { return *m_engine; }

  std::unique_ptr<StandInEngine> m_engine;
  std::vector<uint8_t> m_image;
  int m_film = 0;
  std::array<int, 3> m_exposure{};
  std::array<int, 3> m_crop{};
};

TEST_F(EngineStepTest, AutoExposureMeasuresInTheRecordsFrameFromACopyOfTheExposure) {
  FilmTypeForTerms = 1;  // negative: film kind 2
  // Three different values, so that channels handed over in the wrong order would show.
  const int exposure[3] = {400, 300, 500};
  std::copy(exposure, exposure + 3, CurrentExposure);
  EXPECT_TRUE(rawops::AutoExposureStep(Engine(), Path("in.raw").c_str(), Frame(2, 3, 30, 20)));
  const StandInEngine::Seen &seen = Engine().seen;
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(seen.sameTarget);
  EXPECT_EQ(seen.filmKind, 2);
  EXPECT_EQ(seen.exposures, (std::array<int, 3>{400, 300, 500}));
  EXPECT_EQ((std::array<int, 4>{seen.area.left, seen.area.top, seen.area.right, seen.area.bottom}),
            (std::array<int, 4>{2, 3, 30, 20}));
  EXPECT_EQ((std::array<int, 4>{seen.width, seen.height, seen.bits, seen.channels}),
            (std::array<int, 4>{40, 30, 16, 3}));
  EXPECT_EQ(seen.pixels, m_image);
  // The operation doubled the triple in the globals: 400, 300, 500 became 800, 600, 1000. The step
  // must not write its copy of the old exposures back over them.
  EXPECT_EQ((std::array<int, 3>{CurrentExposure[0], CurrentExposure[1], CurrentExposure[2]}),
            (std::array<int, 3>{800, 600, 1000}));
  // The step measures and writes no image, so the input remains the sole file.
  EXPECT_EQ(Files(), std::vector<std::string>{"in.raw"});

  // A status other than 0 is the step's false.
  Engine().answer = 1003;
  EXPECT_FALSE(rawops::AutoExposureStep(Engine(), Path("in.raw").c_str(), Frame(2, 3, 30, 20)));
}

TEST_F(EngineStepTest, FilmPresenceIsTheOperationsFlagAndStatus) {
  // Starts as true, so the false checked below must have come from the operation.
  bool present = true;
  EXPECT_TRUE(rawops::FilmPresenceStep(Engine(), Path("in.raw").c_str(), &present));
  EXPECT_FALSE(present);
  EXPECT_TRUE(Engine().seen.sameTarget);
  EXPECT_EQ(Engine().seen.pixels, m_image);

  // A failed measurement is false and leaves the caller's flag.
  Engine().answer = 603;
  // Set again because the successful call above cleared it. The operation now writes no result,
  // and the step has to keep the caller's value.
  present = true;
  EXPECT_FALSE(rawops::FilmPresenceStep(Engine(), Path("in.raw").c_str(), &present));
  EXPECT_TRUE(present);
}

TEST_F(EngineStepTest, InfraredCropHandsBothImagesAndKeepsTheFilmArea) {
  // Below the limit both images share the large work buffer; from it on each has a heap
  // buffer of its own. 16-bit 5120 x 5376: four times the infrared plane is the limit.
  struct Case {
    const char *name;
    int width, height;
  };
  // For the larger case the infrared plane has 5120 * 5376 * 2 = 55050240 bytes, and four times
  // that is 220200960, or 0xD200000, exactly the limit. The smaller one needs 40 * 30 * 2 * 4 =
  // 9600 bytes. Both must give the same record, whichever memory holds the images.
  for (const Case &c : {Case{"work buffer", 40, 30}, Case{"heap", 5120, 5376}}) {
    SCOPED_TRACE(c.name);
    SetGeometry(c.width, c.height, 16);
    const std::vector<uint8_t> rgb = Pattern(c.width, c.height, 16, 3, 2);
    const std::vector<uint8_t> ir = Pattern(c.width, c.height, 16, 1, 3);
    WriteBytes(Path("rgb.raw"), rgb);
    WriteBytes(Given("ir.raw"), ir);
    // Cleared per case, so that the single call expected below belongs to this size.
    Engine().seen = {};
    const CropRecord r =
        rawops::IRAutoCropStep(Engine(), Path("rgb.raw").c_str(), Given("ir.raw").c_str(), 2400);
    const StandInEngine::Seen &seen = Engine().seen;
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.dpi, 2400);
    EXPECT_EQ((std::array<int, 4>{seen.width, seen.height, seen.bits, seen.channels}),
              (std::array<int, 4>{c.width, c.height, 16, 3}));
    EXPECT_EQ(seen.secondChannels, 1);
    EXPECT_EQ(seen.secondWidth, c.width);
    EXPECT_TRUE(seen.pixels == rgb);
    EXPECT_TRUE(seen.second == ir);
    EXPECT_EQ((std::array<int, 4>{r.x0, r.y0, r.x1, r.y1}), (std::array<int, 4>{7, 8, 30, 20}));
    // The operation supplies just a rectangle. These exposures and sizes are the same for both
    // image sizes, so they do not depend on the measurement.
    EXPECT_EQ(r.exposure[0], 133);
    EXPECT_EQ(r.highExposure[2], 100);
    EXPECT_EQ(r.referenceWidth, 0);
    EXPECT_EQ(r.cropWidth, 0);
  }
}

TEST_F(EngineStepTest, InfraredCropWithoutBothImagesIsTheWholeImage) {
  // The short files lack one line: 2320 of 2400 bytes for the infrared plane and 6960 of 7200 for
  // the colour image. A short file has to count as a missing one.
  WriteBytes(Given("ir.raw"), Pattern(40, 30, 16, 1));
  WriteBytes(Given("short_ir.raw"), Pattern(40, 29, 16, 1));
  WriteBytes(Path("short.raw"), Pattern(40, 29, 16));
  struct Case {
    const char *name;
    std::string rgb, ir;
  };
  for (const Case &c : {Case{"no infrared file", Path("in.raw"), Path("none.raw")},
                        Case{"no colour file", Path("none.raw"), Given("ir.raw")},
                        Case{"short infrared file", Path("in.raw"), Given("short_ir.raw")},
                        Case{"short colour file", Path("short.raw"), Given("ir.raw")}}) {
    Engine().seen = {};
    const CropRecord r = rawops::IRAutoCropStep(Engine(), c.rgb.c_str(), c.ir.c_str(), 300);
    // The corners are inclusive, so the whole 40 x 30 image ends at 39 and 29.
    EXPECT_EQ((std::array<int, 4>{r.x0, r.y0, r.x1, r.y1}), (std::array<int, 4>{0, 0, 39, 29})) << c.name;
    EXPECT_EQ(Engine().seen.calls, 0) << c.name;
  }
}

TEST_F(EngineStepTest, ColorRestoreAttachesTheReferenceOfTheCropGeometry) {
  // The reference is described by the crop globals and not by the geometry of the image. Size and
  // depth both differ from the 40 x 30 image of 16 bits, so a mix-up of the two would show.
  CropImageWidth = 10;
  CropImageHeight = 6;
  CropImageBits = 8;
  const std::vector<uint8_t> reference = Pattern(10, 6, 8, 3, 9);
  WriteBytes(Given("reference.raw"), reference);
  // Overwrites the whole image with one byte value, so the output file shows whether the step
  // wrote the image after the operation had run.
  Engine().change = [](CIP_RawImg &image) { std::memset(image.pImageData, 0x5A, image.dwDataSize); };
  Engine().answer = 17;  // the operation's status does not fail the step
  ASSERT_TRUE(rawops::ColorRestoreStep(Engine(), Path("in.raw").c_str(), Path("out.raw").c_str(),
                                       Given("reference.raw").c_str()));
  const StandInEngine::Seen &seen = Engine().seen;
  EXPECT_EQ((std::array<int, 4>{seen.secondWidth, seen.secondHeight, seen.secondBits, seen.secondChannels}),
            (std::array<int, 4>{10, 6, 8, 3}));
  EXPECT_EQ(seen.second, reference);
  // Recorded before the overwrite, so this is the input as read from in.raw.
  EXPECT_EQ(seen.pixels, m_image);
  EXPECT_EQ(ReadBytes(Path("out.raw")), std::vector<uint8_t>(m_image.size(), 0x5A));
}

// A missing reference is no error: the operation is skipped, the image is copied on and the step
// is true. This differs from a reference that exists but does not fit its geometry, which the next
// test covers.
TEST_F(EngineStepTest, ColorRestoreWithoutAReferenceWritesTheImageOnUnchanged) {
  ASSERT_TRUE(rawops::ColorRestoreStep(Engine(), Path("in.raw").c_str(), Path("out.raw").c_str(),
                                       Path("none.raw").c_str()));
  EXPECT_EQ(Engine().seen.calls, 0);
  EXPECT_EQ(ReadBytes(Path("out.raw")), m_image);
}

TEST_F(EngineStepTest, ColorRestoreRefusesAReferenceShorterThanItsGeometry) {
  struct Case {
    const char *name;
    int width, height, bits;
  };
  // The file holds 10 * 5 * 3 = 150 bytes. Six lines would need 180 and 16 bits would need 300.
  // With a width or depth of 0 the computed size is 0, which any file satisfies, so those cases
  // have to be refused on their own account.
  WriteBytes(Given("reference.raw"), Pattern(10, 5, 8));
  for (const Case &c : {Case{"one line short", 10, 6, 8}, Case{"sixteen bits", 10, 5, 16},
                        Case{"no size", 0, 5, 8}, Case{"no depth", 10, 5, 0}}) {
    CropImageWidth = c.width;
    CropImageHeight = c.height;
    CropImageBits = c.bits;
    EXPECT_FALSE(rawops::ColorRestoreStep(Engine(), Path("in.raw").c_str(), Path("out.raw").c_str(),
                                          Given("reference.raw").c_str()))
        << c.name;
    // A refused reference leaves no output. The reference itself, written through Given, does not
    // appear in this list.
    EXPECT_EQ(Files(), std::vector<std::string>{"in.raw"}) << c.name;
  }
  // The count is never reset in the loop, so 0 covers the four cases together.
  EXPECT_EQ(Engine().seen.calls, 0);
}

TEST_F(EngineStepTest, ToneMappingCurveWritesWhatTheCurveMade) {
  // Flips one byte by exclusive or. Running the operation twice would restore the byte and fail
  // the comparison.
  Engine().change = [](CIP_RawImg &image) { image.pImageData[0] ^= 0xFF; };
  // The status is ignored: 0 and 1804 must give the same file. The input on disk is not modified,
  // so the expectation is the same in both rounds.
  for (int status : {0, 1804}) {
    Engine().answer = status;
    ASSERT_TRUE(rawops::ToneMappingCurveStep(Engine(), Path("in.raw").c_str(), Path("out.raw").c_str()));
    std::vector<uint8_t> expect = m_image;
    expect[0] ^= 0xFF;
    EXPECT_EQ(ReadBytes(Path("out.raw")), expect) << status;
  }
}

// On the program's engine each step gives what its operation gives when run directly on
// the same image with the same engine state.
class ProgramEngineStepTest : public RawStepTestBase {
 protected:
  static constexpr int kW = 120, kH = 80;
  void SetUp() override {
    RawStepTestBase::SetUp();
    CIP_ImageProcess &e = g_ImageProcess;
    // The order matters, since TearDown restores these by index: 0 is the model id, 1 the film
    // kind, 2 the film type, 3 the log flag and 4 to 6 the crop geometry.
    m_saved = {e.m_iModelId,   e.m_iFilmKind,   FilmTypeForTerms, e.m_bSaveLog,
               CropImageWidth, CropImageHeight, CropImageBits};
    std::copy(CurrentExposure, CurrentExposure + 3, m_exposure.begin());
    e.m_bSaveLog = 0;
    e.m_iModelId = 5;
    // Film type 0 belongs to film kind 1, positive film. The direct calls pass that kind by hand,
    // so the two settings have to agree.
    FilmTypeForTerms = 0;
    e.m_iFilmKind = 1;
    SetGeometry(kW, kH, 16);
    m_image = Ramp(kW, kH, 3);
    m_ir = Ramp(kW, kH, 1);
    WriteBytes(Path("in.raw"), m_image);
    WriteBytes(Given("ir.raw"), m_ir);
  }
  void TearDown() override {
    CIP_ImageProcess &e = g_ImageProcess;
    e.m_iModelId = m_saved[0];
    e.m_iFilmKind = m_saved[1];
    FilmTypeForTerms = m_saved[2];
    e.m_bSaveLog = static_cast<uint8_t>(m_saved[3]);
    CropImageWidth = m_saved[4];
    CropImageHeight = m_saved[5];
    CropImageBits = m_saved[6];
    std::copy(m_exposure.begin(), m_exposure.end(), CurrentExposure);
    RawStepTestBase::TearDown();
  }
  // A 16-bit picture: a bright frame with a darker, textured inside (and for one channel
  // an infrared plane with a few dark specks).
  static std::vector<uint8_t> Ramp(int w, int h, int channels) {
    std::vector<uint8_t> data(static_cast<size_t>(w) * h * channels * 2);
    uint16_t *p = reinterpret_cast<uint16_t *>(data.data());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c) {
          // With 120 x 80 the inside covers x from 13 to 107 and y from 9 to 71; the comparisons
          // leave out the limits themselves.
          const bool inside = x > w / 10 && x < w * 9 / 10 && y > h / 10 && y < h * 9 / 10;
          // Inside, the values run from 8000 up to at most 37999, well below the border's 60000.
          // For example x = 20, y = 10 in the first channel gives 8000 + 6000 + 2000 = 16000.
          const int v = inside ? 8000 + (x * 300 + y * 200 + c * 3000) % 30000 : 60000;
          // The specks fall on the border as well as the inside; the pixel at 0, 0 is one, as its
          // remainder is 0.
          p[(static_cast<size_t>(y) * w + x) * channels + c] =
              static_cast<uint16_t>(channels == 1 && (x * 7 + y * 3) % 97 == 0 ? 2000 : v);
        }
    return data;
  }
  std::array<int, 7> m_saved{};
  std::array<int, 3> m_exposure{};
  std::vector<uint8_t> m_image, m_ir;
};

TEST_F(ProgramEngineStepTest, AutoExposureSetsTheExposureTheOperationChooses) {
  const int start[3] = {400, 300, 500};
  g_ImageProcess.m_iModelId = 9;
  std::copy(start, start + 3, CurrentExposure);
  // The direct run works on a copy, so m_image stays equal to what in.raw holds.
  std::vector<uint8_t> copy = m_image;
  CIP_RawImg image;
  // The image borrows the vector's memory. TakeBack ends the loan after the operation, while the
  // vector is still alive.
  rawops::Lend(image, copy.data(), kW, kH, 16, 3);
  // Set by hand for the direct run, with the same corners that the step later receives in its
  // record.
  g_ImageProcess.m_rtProcessArea = IPRect{10, 8, 100, 70};
  ASSERT_EQ(g_ImageProcess.iAutoExposure(&image, &image, 1, start), 0);
  rawops::TakeBack(image);
  const std::array<int, 3> expect{CurrentExposure[0], CurrentExposure[1], CurrentExposure[2]};
  // Makes sure that the operation chose something new; otherwise a step that did nothing would
  // pass.
  EXPECT_NE(expect, (std::array<int, 3>{400, 300, 500}));

  // The direct run has already changed the globals, so the step must begin again from the same
  // triple.
  std::copy(start, start + 3, CurrentExposure);
  ASSERT_TRUE(RawStepAutoExposure(Path("in.raw").c_str(), Frame(10, 8, 100, 70)));
  EXPECT_EQ((std::array<int, 3>{CurrentExposure[0], CurrentExposure[1], CurrentExposure[2]}), expect);
}

TEST_F(ProgramEngineStepTest, FilmPresenceIsTheOperationsVerdict) {
  // Model id 5 checks; a bright bottom with a dark upper strip is no film.
  std::vector<uint8_t> copy = m_image;
  CIP_RawImg image;
  rawops::Lend(image, copy.data(), kW, kH, 16, 3);
  uint8_t flag = 1;
  ASSERT_EQ(g_ImageProcess.iCheckBottomBright(&image, &image, &flag), 0);
  rawops::TakeBack(image);
  bool present = true;
  ASSERT_TRUE(CheckFilmPresenceInRawFile(Path("in.raw").c_str(), &present));
  // Compared with the direct verdict, not with a fixed value, so the test follows whatever the
  // operation decides for this picture.
  EXPECT_EQ(present, flag != 0);
  // Other models: the caller's value stays.
  g_ImageProcess.m_iModelId = 9;
  // Both starting values are tried, because a step that wrote a fixed verdict would agree with one
  // of them by chance.
  for (bool initial : {true, false}) {
    present = initial;
    ASSERT_TRUE(CheckFilmPresenceInRawFile(Path("in.raw").c_str(), &present));
    EXPECT_EQ(present, initial);
  }
}

TEST_F(ProgramEngineStepTest, InfraredCropIsTheKodachromeTestsFilmArea) {
  std::vector<uint8_t> rgb = m_image, ir = m_ir;
  CIP_RawImg colour, infrared;
  rawops::Lend(colour, rgb.data(), kW, kH, 16, 3);
  rawops::Lend(infrared, ir.data(), kW, kH, 16, 1);
  // Starts as the whole image with inclusive corners, the same rectangle the step returns when it
  // has no infrared file.
  IPRect area{0, 0, kW - 1, kH - 1};
  g_ImageProcess.iIsKodachrome(&colour, &infrared, &area, 1200);
  rawops::TakeBack(colour);
  rawops::TakeBack(infrared);
  const CropRecord r = RawStepIRAutoCrop(Path("in.raw").c_str(), Given("ir.raw").c_str(), 1200);
  EXPECT_EQ((std::array<int, 4>{r.x0, r.y0, r.x1, r.y1}),
            (std::array<int, 4>{area.left, area.top, area.right, area.bottom}));
  // The whole-image fallback begins at 0, so this shows that the area really was measured.
  EXPECT_GT(r.x0, 0);  // inside the whole image
}

TEST_F(ProgramEngineStepTest, ColorRestoreAndToneCurveWriteTheOperationsImage) {
  CropImageWidth = kW / 2;
  CropImageHeight = kH / 2;
  CropImageBits = 16;
  std::vector<uint8_t> reference = Ramp(kW / 2, kH / 2, 3);
  WriteBytes(Given("reference.raw"), reference);
  struct Case {
    const char *name;
    std::function<bool()> step;
    std::function<int(CIP_RawImg &)> op;
  };
  // The lambdas capture the reference and the fixture by reference, which is valid because they
  // run before this test returns.
  const Case cases[] = {
      {"ColorRestore",
       [&] {
         return RawStepColorRestore(Path("in.raw").c_str(), Path("out.raw").c_str(), CropRecord(),
                                    Given("reference.raw").c_str());
       },
       [&](CIP_RawImg &image) {
         CIP_RawImg preview;
         rawops::Lend(preview, reference.data(), kW / 2, kH / 2, 16, 3);
         const int status = g_ImageProcess.iRetinexToneMap(&image, 0, 0, &preview);
         rawops::TakeBack(preview);
         return status;
       }},
      {"ToneMappingCurve",
       [&] { return RawStepToneMappingCurve(Path("in.raw").c_str(), Path("out.raw").c_str()); },
       [](CIP_RawImg &image) { return g_ImageProcess.iToneMappingCurve(&image); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> expect = m_image;
    CIP_RawImg image;
    rawops::Lend(image, expect.data(), kW, kH, 16, 3);
    // The direct run comes first and works in memory, so in.raw is still the original when the
    // step reads it. The status is dropped, as the steps ignore it too.
    c.op(image);
    rawops::TakeBack(image);
    ASSERT_TRUE(c.step());
    const std::vector<uint8_t> out = ReadBytes(Path("out.raw"));
    EXPECT_TRUE(out == expect);
    // Rules out a pass in which neither the operation nor the step altered the image.
    EXPECT_NE(out, m_image);
  }
}

}  // namespace
