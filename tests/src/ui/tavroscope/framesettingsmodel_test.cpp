// The frame-settings and thumbnail decisions, without a display.
#include "framesettingsmodel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "companionplacement.h"

using namespace framesettings;

namespace {

// The five entries have the indexes 0 to 4, so a selection of 5 means the custom entry behind
// them.
const ResolutionList kList{{800, 900, 1000, 1250, 1800}, 4800};

struct FirstStartCase {
  const char *name;
  int model;
  // The expected results. The selection is an index into kList, so 1000 is entry 2 and 1250 is
  // entry 3.
  int speedMode, scanMode, dpi, selection;
  bool lock, hidden;
};

TEST(FrameSettingsModel, FirstStartByModel) {
  const FirstStartCase cases[] = {
      {"model97_quality_800", 97, 1, 3, 800, 0, false, false},
      {"model81_quality_1000", 81, 1, 3, 1000, 2, false, false},
      {"model99_no_mode_box_1250", 99, 1, 3, 1250, 3, false, true},
      // 900 is selected, but the hidden custom box holds 1800 in the fast mode.
      {"model98_fast_shows900_dpi1800", 98, 0, 0, 1800, 1, true, false},
      {"model94_fast_shows1250_dpi1800", 94, 0, 0, 1800, 3, true, false},
      {"model60_normal_entry", 60, 1, 3, 1000, 2, false, false},
  };
  for (const FirstStartCase &c : cases) {
    SCOPED_TRACE(c.name);
    // All cases pass the same stored values, so every difference between the results comes from
    // the model.
    const InitialSetup r = ComputeInitialSetup(c.model, 0, 1000, 3, kList);
    EXPECT_EQ(r.speedMode, c.speedMode);
    EXPECT_EQ(r.scanMode, c.scanMode);
    EXPECT_EQ(r.dpi, c.dpi);
    EXPECT_EQ(r.dpiSelection, c.selection);
    EXPECT_EQ(r.lock, c.lock);
    EXPECT_EQ(r.modeHidden, c.hidden);
    // The custom box stays hidden even for models 98 and 94, whose 1800 dpi is not the entry
    // selected in the list.
    EXPECT_FALSE(r.customShown);
  }
}

TEST(FrameSettingsModel, UnlistedResolutionsTakeTheFallbackEntry) {
  // Neither 1111 nor 777 is in kList, so both resolutions are replaced by the fallback entry, the
  // third one, which is 1000 here.
  const InitialSetup r = ComputeInitialSetup(60, 1111, 777, 1, kList);
  EXPECT_EQ(r.dpiSelection, 5);
  EXPECT_TRUE(r.customShown);
  EXPECT_EQ(r.customText, "1000");
  EXPECT_EQ(r.dpi, 1000);
  EXPECT_TRUE(r.customOutputShown);
  EXPECT_EQ(r.outputDPI, 1000);

  // A list of two entries: the last one, never 0.
  const ResolutionList two{{600, 1200}, 4800};
  EXPECT_EQ(FallbackEntry(two), 1200);
  EXPECT_EQ(FixedResolution(two), 1200);
  const InitialSetup t = ComputeInitialSetup(60, 1111, 1111, 1, two);
  EXPECT_EQ(t.dpi, 1200);
  EXPECT_EQ(t.outputDPI, 1200);
  // An empty list has no entry to fall back on and gives 0, so a caller must not take the result
  // for a usable resolution without a test.
  EXPECT_EQ(FallbackEntry(ResolutionList{}), 0);
}

TEST(FrameSettingsModel, FixedResolutionLooksAtElevenEntries) {
  // 1800 is the twelfth entry, one past those looked at, so the fixed resolution falls back to the
  // third entry, 300. Erasing the first entry moves 1800 to the eleventh place, where it is found.
  ResolutionList late{{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1800}, 4800};
  EXPECT_FALSE(Has1800(late));
  EXPECT_EQ(FixedResolution(late), 300);
  late.entries.erase(late.entries.begin());
  EXPECT_TRUE(Has1800(late));
  EXPECT_EQ(FixedResolution(late), 1800);
}

TEST(FrameSettingsModel, ResolutionBoxes) {
  // A text counts only if it starts with a positive number; zero, negative numbers and letters
  // keep the previous value. Blanks, a plus sign and trailing letters do no harm, and 99999 passes
  // because this function knows no maximum.
  const struct {
    const char *text;
    int previous, expected;
  } cases[] = {{"1200", 800, 1200}, {"  +640x", 800, 640}, {"abc", 800, 800},    {"", 800, 800},
               {"0", 800, 800},     {"-5", 800, 800},      {"99999", 800, 99999}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseResolution(c.text, c.previous), c.expected);
  }
  bool clamped = false;
  EXPECT_EQ(CustomScanDPI("99999", 1000, 4800, &clamped), 4800);
  EXPECT_TRUE(clamped);
  // The flag is still true from the call before, so this also checks that a value within the
  // maximum clears it.
  EXPECT_EQ(CustomScanDPI("2400", 1000, 4800, &clamped), 2400);
  EXPECT_FALSE(clamped);
}

TEST(FrameSettingsModel, ScanModeRules) {
  // The same speed number means different scan modes: 0 gives 0 for model 81 but 1 for models 60
  // and 90, and 1 gives 3 for model 81 but 1 for model 88. The rule matters as well: for model 81
  // in the fast mode, construction sets the lock while a selection asks for the fixed resolution
  // instead. Automatic exposure differs from -1 only for model 88, and not under the image rule.
  const struct {
    const char *name;
    ScanModeRule rule;
    int model, speed, scanMode;
    bool lock, fixed, startOne;
    int autoExposure;
  } cases[] = {
      {"81_build_fast", ScanModeRule::Construction, 81, 0, 0, true, false, false, -1},
      {"81_build_quality", ScanModeRule::Construction, 81, 1, 3, false, false, false, -1},
      {"81_select_fast", ScanModeRule::Selection, 81, 0, 0, false, true, false, -1},
      {"81_select_quality", ScanModeRule::Selection, 81, 1, 3, false, false, false, -1},
      {"88_build_first", ScanModeRule::Construction, 88, 0, 0, true, false, false, 0},
      {"88_select_first", ScanModeRule::Selection, 88, 0, 0, false, true, true, 0},
      {"88_select_second", ScanModeRule::Selection, 88, 1, 1, false, false, false, 1},
      {"88_select_third", ScanModeRule::Selection, 88, 2, 3, false, false, false, 1},
      {"88_image_second", ScanModeRule::Image, 88, 1, 1, false, false, false, -1},
      {"90_build_first", ScanModeRule::Construction, 90, 0, 1, false, false, false, -1},
      {"91_image_first", ScanModeRule::Image, 91, 0, 0, false, false, false, -1},
      {"92_image_third", ScanModeRule::Image, 92, 2, 3, false, false, false, -1},
      {"93_build_fast", ScanModeRule::Construction, 93, 0, 0, true, false, false, -1},
      {"93_select_fast", ScanModeRule::Selection, 93, 0, 0, false, false, false, -1},
      {"60_image_first", ScanModeRule::Image, 60, 0, 1, false, false, false, -1},
      {"60_select_quality", ScanModeRule::Selection, 60, 1, 3, false, false, false, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const ScanModeResult r = ScanModeFor(c.rule, c.model, c.speed);
    EXPECT_EQ(r.scanMode, c.scanMode);
    EXPECT_EQ(r.lock, c.lock);
    EXPECT_EQ(r.fixedResolution, c.fixed);
    EXPECT_EQ(r.startNumberOne, c.startOne);
    EXPECT_EQ(r.autoExposure, c.autoExposure);
  }
}

TEST(FrameSettingsModel, ScanModeEntries) {
  // A single entry leaves nothing to choose, which fits the hidden mode box of model 99 in the
  // first-start cases.
  EXPECT_EQ(ScanModeEntryKeys(99).size(), 1u);
  EXPECT_STREQ(ScanModeEntryKeys(97)[0], "Dialog_ActiveFrameSetting_ScanMode_Fast");
  EXPECT_STREQ(ScanModeEntryKeys(81)[0], "Dialog_ActiveFrameSetting_ScanMode_Fast");
  EXPECT_STREQ(ScanModeEntryKeys(60)[0], "Dialog_ActiveFrameSetting_ScanMode_Normal");
}

// An area of 1.5 x 1.0 inches at 1000 dpi, so the whole picture is 1500 x 1000 pixels. Unit 0 is
// pixels, 1 centimetres and 2 inches.
InformationInput BaseInput() {
  InformationInput in;
  in.unit = 0;
  in.dpi = 1000;
  in.maxWidthInches = 1.5f;
  in.maxHeightInches = 1.0f;
  in.lang = "English";
  in.leftText = "Left : %d";
  in.topText = "Top : %d";
  in.widthText = "Width : %0.2f";
  in.heightText = "Height : %0.2f";
  in.sizeText = "Size : %0.2f";
  return in;
}

TEST(FrameSettingsModel, InformationWithoutImage) {
  InformationInput in = BaseInput();
  InformationTexts t = ComputeInformation(in);
  EXPECT_EQ(t.left, "Left : 0");
  EXPECT_EQ(t.top, "Top : 0");
  EXPECT_EQ(t.widthBox, "1500.00");
  EXPECT_EQ(t.heightBox, "1000.00");
  EXPECT_EQ(t.width, "Width : 1500.00 pxl");
  // 1500 * 1000 pixels with 3 bytes each are 4500000 bytes, and divided by 1048576 that is 4.29.
  // Colour depth 1 doubles the bytes per pixel and so the size.
  EXPECT_EQ(t.size, "Size : 4.29 MB");
  in.colourDepth = 1;
  EXPECT_EQ(ComputeInformation(in).size, "Size : 8.58 MB");
}

TEST(FrameSettingsModel, InformationUnitsAndLanguages) {
  InformationInput in = BaseInput();
  // The frame holds left, top, right, bottom and then the preview's width and height. Its width is
  // 400 - 100 = 300 of 600, half of the area's 1.5 inches.
  in.hasFrame = true;
  in.frame = {100, 50, 400, 250, 600, 400};  // a quarter of the width from 1/6 in
  in.unit = 1;
  InformationTexts t = ComputeInformation(in);
  // 100 / 600 * 3.81 cm = 0.635 -> 0; 50 / 400 * 2.54 = 0.3175 -> 0
  EXPECT_EQ(t.left, "Left : 0");
  // Only the unit is compared as text: the width is 1.905 cm, halfway between two values of two
  // decimals, so its rounding would hang on the float's last bits. The value itself is checked
  // with a tolerance.
  EXPECT_TRUE(t.width.EndsWith(" cm"));
  EXPECT_NEAR(t.widthValue, 300.0 / 600 * 3.81, 1e-5);
  // Converted back to pixels: 0.75 in x 0.5 in at 1000 dpi.
  EXPECT_NEAR(t.sizeMB, 750.0 * 500 * 3 / 1048576, 1e-3);

  in.unit = 2;
  t = ComputeInformation(in);
  EXPECT_EQ(t.width, "Width : 0.75 inch");
  EXPECT_NEAR(t.sizeMB, 750.0 * 500 * 3 / 1048576, 1e-3);

  in.unit = 0;
  in.lang = "Japanese";
  in.leftText = "LEFT";
  in.widthText = "WIDTH";
  // With unit 0 the left edge is 100 / 600 * 1500 = 250 and the width 300 / 600 * 1500 = 750.
  t = ComputeInformation(in);
  EXPECT_EQ(t.left, "LEFT 250");
  EXPECT_EQ(t.width, "WIDTH 750.00 pxl");
  in.lang = "japanese";                                // the match is exact
  EXPECT_EQ(ComputeInformation(in).left, "LEFT 250");  // a text without a conversion: value after it
  // Outside the exact language name, a text that does have a conversion is used as a format, so
  // the value replaces the %d instead of following the text.
  in.leftText = "L=%d";
  EXPECT_EQ(ComputeInformation(in).left, "L=250");
}

TEST(FrameSettingsModel, InformationWithoutAFullSizeShowsZero) {
  InformationInput in = BaseInput();
  in.unit = 7;  // no known unit: the whole area is 0 x 0
  InformationTexts t = ComputeInformation(in);
  EXPECT_EQ(t.leftValue, 0);
  EXPECT_EQ(t.widthBox, "0.00");
  EXPECT_EQ(t.size, "Size : 0.00 MB");
  EXPECT_TRUE(UnitSuffix(7).empty());
  in.unit = 0;
  in.hasFrame = true;
  // A preview of 0 x 0 would make the frame's share of the picture a division by zero, so the
  // sizes must come out as 0 and not as NaN.
  in.frame = {10, 10, 20, 20, 0, 0};
  t = ComputeInformation(in);
  EXPECT_EQ(t.heightBox, "0.00");
  EXPECT_FALSE(std::isnan(t.sizeMB));
}

TEST(FrameSettingsModel, FolderShortening) {
  // Whole folders are dropped from the front until the rest fits. ".../Pictures/scans/2026/film"
  // would have 28 characters, one over the limit checked below, so Pictures goes too. A single
  // folder name that is too long leaves only the dots.
  const struct {
    const char *in, *out;
  } cases[] = {
      {"/home/u/Pictures", "/home/u/Pictures"},
      {"/home/someone/Pictures/x1", "/home/someone/Pictures/x1"},  // 25 characters
      {"/home/someone/Pictures/scans/2026", ".../Pictures/scans/2026"},
      {"/home/someone/Pictures/scans/2026/film", ".../scans/2026/film"},
      {"/abcdefghijklmnopqrstuvwxyz0123456789", "..."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    const wxString out = ShortenFolder(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_LE(out.length(), 27u);
  }
}

// A frame of 1200 x 800 preview pixels at 1000 dpi on a 1500 x 1000 preview, over a scan
// area of 1.5 x 1.0 inches as the scanner gives it, or of 1.0 x 1.5 inches for a scanner
// whose pictures are turned a quarter (or a picture the user turned): its own width and
// height are 1200 x 800 pixels.
TEST(FrameSettingsModel, FrameSizesFollowThePicturesOrientation) {
  const struct {
    const char *name;
    float areaWidth, areaHeight;
  } cases[] = {{"area along the picture", 1.5f, 1.0f}, {"area across the picture", 1.0f, 1.5f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    InformationInput in = BaseInput();
    in.hasFrame = true;
    in.frame = {100, 50, 1300, 850, 1500, 1000};
    in.maxWidthInches = c.areaWidth;
    in.maxHeightInches = c.areaHeight;
    // The picture is wider than high, so an area of 1.0 x 1.5 inches has to be swapped first.
    // Without that, the width would be 1200 / 1500 * 1.0 * 1000 = 800 instead of 1200.
    TurnAreaLikeFrame(in.frame, &in.maxWidthInches, &in.maxHeightInches);
    const InformationTexts t = ComputeInformation(in);
    EXPECT_EQ(t.widthBox, "1200.00");
    EXPECT_EQ(t.heightBox, "800.00");
    EXPECT_EQ(t.left, "Left : 100");
    EXPECT_EQ(t.top, "Top : 50");
  }
  // A square picture leaves the area as it is.
  float wi = 1.0f, hi = 1.5f;
  // Width and height of the picture are equal, so there is no direction to follow and the two
  // values stay unswapped.
  TurnAreaLikeFrame({0, 0, 10, 10, 100, 100}, &wi, &hi);
  EXPECT_EQ(wi, 1.0f);
  EXPECT_EQ(hi, 1.5f);
}

TEST(FrameSettingsModel, OutputSize) {
  // Only pixels depend on the resolution: 1.5 * 2000 = 3000. In centimetres the width is 1.5 *
  // 2.54 = 3.810 whatever the dpi, and the 123 passed with the inches has no effect. An unknown
  // unit gives zero.
  OutputSizeTexts t = ComputeOutputSize(0, 2000, 1.5f, 1.0f);
  EXPECT_EQ(t.width, "3000");
  EXPECT_EQ(t.height, "2000");
  t = ComputeOutputSize(1, 2000, 1.5f, 1.0f);
  EXPECT_EQ(t.width, "3.810");
  t = ComputeOutputSize(2, 123, 1.5f, 1.0f);
  EXPECT_EQ(t.width, "1.500");
  EXPECT_EQ(t.height, "1.000");
  EXPECT_EQ(ComputeOutputSize(5, 123, 1.5f, 1.0f).width, "0.000");
}

TEST(ThumbnailModel, Paging) {
  // A page holds six thumbnails, and paging moves the index by 6 within the list: from 1 of 8 to
  // 7, from 7 no further, and back from 12 to 6. With no images the last index is -1, which is
  // also the next one.
  const struct {
    const char *name;
    size_t count;
    int index, next, prev;
  } cases[] = {
      {"empty", 0, -1, -1, 0},
      {"eight_from_1", 8, 1, 7, 0},
      {"eight_from_7", 8, 7, 7, 1},
      {"thirteen_from_12", 13, 12, 12, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NextPageIndex(c.index, c.count), c.next);
    EXPECT_EQ(PrevPageIndex(c.index), c.prev);
  }
  // An index of -1, no current image, still belongs to page 0.
  EXPECT_EQ(ThumbnailPage(-1), 0);
  EXPECT_EQ(ThumbnailPage(7), 1);
  EXPECT_EQ(ThumbnailPage(12), 2);
}

TEST(ThumbnailModel, HitTest) {
  const int h = 110;  // cells at y = (110 - 63) / 2 - 10 = 13
  // Cells are 72 wide and 74 apart, so cell 5 starts at 41 + 5 * 74 = 411 and two pixels lie
  // between neighbours.
  EXPECT_EQ(CellRect(0, h), wxRect(41, 13, 72, 63));
  EXPECT_EQ(CellRect(5, h).x, 411);
  EXPECT_EQ(HitCell({41, 13}, 0, 3, h), 0);
  // The last pixel inside: 41 + 72 - 1 = 112 and 13 + 63 - 1 = 75.
  EXPECT_EQ(HitCell({112, 75}, 0, 3, h), 0);
  EXPECT_EQ(HitCell({113, 20}, 0, 3, h), -1);  // the gap between cells
  EXPECT_EQ(HitCell({190, 20}, 0, 3, h), 2);
  // The fourth cell starts at 41 + 3 * 74 = 263, but only three images exist, so a cell counts
  // only when an image fills it.
  EXPECT_EQ(HitCell({264, 20}, 0, 3, h), -1);  // an empty cell
  // On page 1 the first cell shows image 6 + 0.
  EXPECT_EQ(HitCell({42, 20}, 1, 8, h), 6);
  EXPECT_EQ(HitCell({42, 12}, 0, 3, h), -1);
}

TEST(ThumbnailModel, ScanModeOfACurrentImage) {
  // Speed 1 again depends on the model: it gives 1 for model 90 and 3 for models 60, 81 and 93.
  const struct {
    int model, speed, scanMode;
  } cases[] = {{81, 1, 3}, {93, 1, 3}, {90, 1, 1}, {60, 1, 3}, {81, 0, 0},
               {60, 0, 1}, {88, 2, 3}, {98, 0, 0}, {92, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " speed " << c.speed);
    EXPECT_EQ(ThumbnailScanMode(c.model, c.speed), c.scanMode);
  }
}

}  // namespace

TEST(CompanionPlaceTest, BesideTheMainWindowWhereTheOwnPlaceCoversIt) {
  // The main window's right edge is 10 + 962 = 972 and its lower edge 30 + 745 = 775; the places
  // expected beside and below it start there.
  const wxRect screen(0, 0, 1280, 1024), main(10, 30, 962, 745);
  const wxRect settings(960, 50, 242, 585), thumbs(32, 600, 544, 175);
  const struct {
    const char *name;
    // The places are tried in the order right, below, left. The thumbnails would end at 972 + 544
    // = 1516 on a screen 1280 wide, so they go below. In the fourth case the right edge is at 1280
    // and the space below is taken, which leaves 320 - 300 = 20. When nothing fits, the own place
    // is pushed back onto the screen: 1280 - 200 = 1080 and 1024 - 200 = 824.
    wxRect own, main, other, placed;
  } cases[] = {
      {"the own place when it is clear", settings, wxRect(0, 0, 900, 700), wxRect(), settings},
      {"frame settings: right of the main window", settings, main, wxRect(), wxRect(972, 50, 242, 585)},
      {"thumbnails: no room on the right, so below", thumbs, main, wxRect(972, 50, 242, 585),
       wxRect(32, 775, 544, 175)},
      {"below taken by the other companion: left of a main window moved right", wxRect(400, 600, 300, 150),
       wxRect(320, 30, 960, 745), wxRect(0, 775, 1280, 200), wxRect(20, 600, 300, 150)},
      {"no room anywhere: the own place kept on the screen", wxRect(1200, 900, 200, 200), screen, wxRect(),
       wxRect(1080, 824, 200, 200)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompanionPlace(c.own, c.main, c.other, screen), c.placed);
  }
}
