// The infrared film analysis: refusals, the dilation radius by resolution and film, and
// the Kodachrome verdict on synthetic frames whose infrared is flat or follows the picture.
#include <gtest/gtest.h>

#include <memory>

#include "ipisdr.h"
#include "isdrbands.h"
#include "simfilm.h"

namespace {

using tavro::simfilm::Scene;

// A small frame of a scene as colour and infrared images at 16 bits.
struct Images {
  // The scene lives only during construction; the rendered frame stays as a member because Analyse
  // takes the rectangle's size from it.
  Images(const char *scene, int dpi) {
    auto s = Scene::Create(scene);
    frame = isdrtest::RenderFrame(*s, 1, dpi);
    rgb.Allocate("f.raw", 16, 3, frame.width, frame.height, dpi);
    ir.Allocate("f_ir.raw", 16, 1, frame.width, frame.height, dpi);
    isdrtest::Store(rgb, frame.rgb.data(), frame.rgb.size());
    isdrtest::Store(ir, frame.ir.data(), frame.ir.size());
  }
  int Analyse(IsdrParams *p) { return AnalyseIrFilm(&rgb, &ir, p, 0, 0, frame.width, frame.height); }
  isdrtest::Frame frame;
  CIP_RawImg rgb, ir;
};

TEST(IsdrAnalyseIrFilm, InfraredOfTwoChannelsIsRefusedUnlessTheRectangleIsEmpty) {
  CIP_RawImg rgb, ir;
  rgb.Allocate("f.raw", 8, 3, 20, 20, 300);
  ir.Allocate("f_ir.raw", 8, 2, 20, 20, 300);
  IsdrParams p;
  // Marker values: a refused call must leave both as they are.
  p.iIrLevel = 1234;
  p.iRadius = 7;
  EXPECT_EQ(AnalyseIrFilm(&rgb, &ir, &p, 0, 0, 20, 20), IP_ERR_IR_CHANNELS);
  EXPECT_EQ(p.iIrLevel, 1234);
  EXPECT_EQ(p.iRadius, 7);
  p.iDpi = 300;
  // Left equals right, so the rectangle has no width and the call succeeds although the infrared
  // still has two channels. The radius going from 7 to 0 shows that this call does write the
  // record.
  EXPECT_EQ(AnalyseIrFilm(&rgb, &ir, &p, 5, 5, 5, 20), IP_OK);
  EXPECT_EQ(p.iRadius, 0);
}

TEST(IsdrAnalyseIrFilm, KodachromeWhenTheInfraredFollowsThePicture) {
  struct Case {
    const char *scene;
    int kind;
    bool kodachrome;
  };
  // The negative and the black-and-white scene share film kind 2 but expect opposite verdicts, so
  // the verdict must come from the images and not from the kind.
  for (const Case c :
       {Case{"slide-135", 1, false}, Case{"negative-135", 2, false}, Case{"bw-135", 2, true}}) {
    SCOPED_TRACE(c.scene);
    Images im(c.scene, 1200);
    IsdrParams p;
    p.iFilmKind = c.kind;
    p.iDpi = 1200;
    ASSERT_EQ(im.Analyse(&p), IP_OK);
    EXPECT_EQ(p.bKodachrome, c.kodachrome ? 1 : 0);
    EXPECT_GT(p.iIrHigh, p.iIrLow);
    if (!c.kodachrome) {
      // The defect level lies below clean film and above the defects.
      EXPECT_LT(p.iIrLevel, p.iIrHigh);
      EXPECT_GT(p.iIrLevel, 65535 / 4);
    }
  }
}

TEST(IsdrAnalyseIrFilm, DilationRadiusByResolutionAndFilm) {
  // Both frames are rendered once at 300 dpi and reused; the cases vary only the resolution in the
  // record, which is the one the radius must follow.
  Images generic("slide-135", 300);
  Images koda("bw-135", 300);
  struct Case {
    bool kodachrome;
    int dpi;
    float factor;
    int radius;
  };
  // At 3600 dpi generic film goes from radius 2 to 3 when the factor rises from 0.99 to 1.01.
  // Kodachrome is no fixed offset from generic film: at factor 0.99 it is one lower at 1200 dpi (0
  // against 1) and one higher at 3600 dpi (3 against 2).
  const Case cases[] = {
      {false, 300, 0.99f, 0},  {false, 1200, 0.99f, 1}, {false, 1800, 0.99f, 1}, {false, 3600, 0.99f, 2},
      {false, 3600, 1.01f, 3}, {true, 1200, 0.99f, 0},  {true, 3600, 0.99f, 3},  {true, 320, 0.99f, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.kodachrome ? "Kodachrome " : "generic ") << c.dpi << " dpi");
    IsdrParams p;
    p.iFilmKind = c.kodachrome ? 2 : 1;
    p.iDpi = c.dpi;
    p.fThresholdFactor = c.factor;
    p.iRadiusBase = 0;
    p.iRadiusBaseKodachrome = 1;
    ASSERT_EQ((c.kodachrome ? koda : generic).Analyse(&p), IP_OK);
    // Checked before the radius, since a wrong verdict would make the expected radius belong to
    // the other kind of film.
    ASSERT_EQ(p.bKodachrome, c.kodachrome ? 1 : 0);
    EXPECT_EQ(p.iRadius, c.radius);
  }
}

}  // namespace
