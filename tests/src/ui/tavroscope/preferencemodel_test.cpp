// The Preference dialog's decisions without a window: the page matrix, OK's dust-removal
// and IGR steps with the level rules, Default's ROC/GEM values, model 88's auto exposure,
// the ROC table and the default scanning area's conversion and store.
#include "preferencemodel.h"

#include <gtest/gtest.h>

#include <functional>

#include "tavrosettings.h"

using namespace preference;

namespace {

// Each row gives Pages' three inputs, then the state expected of each page. The scan setting page
// has no column because the loop expects it Added for every row. The flags outrank the model
// number: 93 has no IGR page as a plain model, yet gets one once rocGem is set.
TEST(PreferencePages, MatrixByModelScanModeAndRocGem) {
  using P = PageShow;
  const struct {
    const char *name;
    int model;
    bool scanModeSet, rocGem;
    P area, igr, flk;
    bool flkFirst;
  } cases[] = {
      {"81 in ScanMode 0: scan setting only, IGR hidden", 81, false, false, P::Absent, P::Hidden, P::Absent,
       true},
      {"81 in quality mode adds area and dust removal", 81, true, false, P::Added, P::Hidden, P::Added, true},
      {"93: two pages", 93, false, false, P::Added, P::Absent, P::Absent, false},
      {"97: two pages", 97, true, false, P::Added, P::Absent, P::Absent, false},
      {"96 is not in the list", 96, false, false, P::Added, P::Hidden, P::Added, true},
      {"a ROC/GEM model: IGR shown, dust removal hidden", 65, false, true, P::Added, P::Added, P::Hidden,
       false},
      {"ROC/GEM wins over the model lists", 93, false, true, P::Added, P::Added, P::Hidden, false},
      {"64: dust removal shown, IGR hidden", 64, false, false, P::Added, P::Hidden, P::Added, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const PageMatrix m = Pages(c.model, c.scanModeSet, c.rocGem);
    EXPECT_EQ(m.scanSetting, P::Added);
    EXPECT_EQ(m.defaultArea, c.area);
    EXPECT_EQ(m.igr, c.igr);
    EXPECT_EQ(m.flk, c.flk);
    // The order of the two pages means something only when both exist. Hidden counts as existing
    // here, so for 64 the order is compared, while for 81 in ScanMode 0 the row's flkFirst is
    // never read.
    if (m.flk != P::Absent && m.igr != P::Absent) {
      EXPECT_EQ(m.flkFirst, c.flkFirst);
    }
  }
  // The label is wrapped in angle brackets with four spaces on each side, and the comparison
  // includes the spaces.
  EXPECT_EQ(TabLabel("Scan"), "    <Scan>    ");
  EXPECT_STREQ(FilmTypeTitleKey(0), "Base_Positive");
  EXPECT_STREQ(FilmTypeTitleKey(1), "Base_Negative");
  EXPECT_STREQ(FilmTypeTitleKey(2), "Base_BW2");
  // 7 lies outside the film types 0 to 2 and gets the same key as 2, so an unexpected index still
  // yields a usable title.
  EXPECT_STREQ(FilmTypeTitleKey(7), "Base_BW2");
}

// The settings are globals indexed by film type, so values left by one test would leak into the
// next. SetUp puts them back to a known state in which the switches of the IGR step are off and
// both levels are 40.
class PreferenceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int ft = 0; ft < kFilmTypes; ++ft) {
      IR[ft] = AutoColor[ft] = GEM[ft] = ROC[ft] = false;
      GEMLevel[ft] = ROCLevel[ft] = 40;
      AutoExposure[ft] = true;
    }
    // The two degrees start out different so that a copy from the stored degree to the active one
    // can be seen: 0 becomes 2 when the copy step runs and stays 0 when it is skipped.
    FleckAwayDegree = 2;
    ActiveFleckAwayDegree = 0;
  }
};

// A case changes a few fields of a common input in arrange, StoreOk runs once, and expect reads
// the globals. A field that arrange leaves alone has the value set in the loop at the end of this
// test.
TEST_F(PreferenceStoreTest, OkSteps) {
  struct Case {
    const char *name;
    std::function<void(OkInput &)> arrange;
    std::function<void()> expect;
  };
  const Case cases[] = {
      {"IR comes from IGR over the hidden dust-removal page",
       [](OkInput &in) {
         // The two pages disagree about dust removal. With ROC/GEM on, the IGR page decides IR,
         // but AutoColor is still taken from the dust-removal page and the degree is still copied.
         in.flkDustRemoval = true;
         in.igrIce = false;
         in.flkAutoColor = true;
       },
       [] {
         EXPECT_FALSE(IR[1]);
         EXPECT_TRUE(AutoColor[1]);
         EXPECT_EQ(ActiveFleckAwayDegree, 2);
       }},
      {"GEM 0 with the box on clears GEM",
       [](OkInput &in) {
         in.igrGem = true;
         in.gemText = "0";
       },
       [] {
         // The level itself is stored as 0, and that 0 then overrides the ticked box.
         EXPECT_EQ(GEMLevel[1], 0);
         EXPECT_FALSE(GEM[1]);
       }},
      {"ROC 250 stores 100",
       [](OkInput &in) {
         in.igrRoc = true;
         in.rocText = "250";
       },
       [] {
         // Levels are limited to 0 to 100, so 250 is cut to 100. The box stays on because the
         // stored level is above 0.
         EXPECT_EQ(ROCLevel[1], 100);
         EXPECT_TRUE(ROC[1]);
       }},
      {"a negative level is 0", [](OkInput &in) { in.gemText = "-3"; }, [] { EXPECT_EQ(GEMLevel[1], 0); }},
      {"a level that is not a number keeps the stored level",
       [](OkInput &in) {
         // Both "abc" and the empty text fail to parse. The levels stay at 40 from SetUp, and
         // since 40 is not 0 the ticked boxes are stored as on.
         in.igrGem = true;
         in.gemText = "abc";
         in.rocText = "";
         in.igrRoc = true;
       },
       [] {
         EXPECT_EQ(GEMLevel[1], 40);
         EXPECT_TRUE(GEM[1]);
         EXPECT_EQ(ROCLevel[1], 40);
         EXPECT_TRUE(ROC[1]);
       }},
      {"without ROC/GEM only the dust-removal page counts",
       [](OkInput &in) {
         // The typed 90 must not reach GEMLevel: without ROC/GEM the IGR values are skipped
         // altogether, and IR comes from the dust-removal page instead.
         in.rocGem = false;
         in.flkDustRemoval = true;
         in.gemText = "90";
       },
       [] {
         EXPECT_TRUE(IR[1]);
         EXPECT_EQ(GEMLevel[1], 40);
       }},
      {"model 64 takes the degree",
       [](OkInput &in) {
         // For 64 the page's degree replaces the stored one before the copy is made, so both
         // globals end at 0 although FleckAwayDegree started at 2.
         in.model = 64;
         in.rocGem = false;
         in.flkDegree = 0;
       },
       [] {
         EXPECT_EQ(FleckAwayDegree, 0);
         EXPECT_EQ(ActiveFleckAwayDegree, 0);
       }},
      {"another model keeps the degree and copies it",
       [](OkInput &in) {
         // The model is still 65 from the common input. The page's 0 is ignored, the stored 2
         // survives, and the active degree becomes 2.
         in.rocGem = false;
         in.flkDegree = 0;
       },
       [] {
         EXPECT_EQ(FleckAwayDegree, 2);
         EXPECT_EQ(ActiveFleckAwayDegree, 2);
       }},
      {"81 in ScanMode 0 stores nothing of dust removal",
       [](OkInput &in) {
         // The page flag is still true here, so it is the model and scan mode that block the step.
         // An active degree of 0 shows that even the copy was skipped.
         in.model = 81;
         in.rocGem = false;
         in.flkDustRemoval = true;
         in.flkAutoColor = true;
       },
       [] {
         EXPECT_FALSE(IR[1]);
         EXPECT_FALSE(AutoColor[1]);
         EXPECT_EQ(ActiveFleckAwayDegree, 0);
       }},
      {"no dust-removal page: nothing of it",
       [](OkInput &in) {
         // The same result as for 81 above, but reached with model 65 through the missing page
         // alone.
         in.flkPage = false;
         in.rocGem = false;
         in.flkDustRemoval = true;
       },
       [] {
         EXPECT_FALSE(IR[1]);
         EXPECT_EQ(ActiveFleckAwayDegree, 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The framework calls SetUp once for the whole test, so it is called again for each row.
    // Otherwise a level or flag stored by one case would be the starting state of the next.
    SetUp();
    OkInput in;
    in.model = 65;
    in.rocGem = true;
    in.filmType = 1;
    in.flkPage = true;
    // 60 and 70 differ from the stored 40, so a case can tell a level taken from the dialog from
    // one that was kept.
    in.gemText = "60";
    in.rocText = "70";
    c.arrange(in);
    StoreOk(in);
    c.expect();
    // The input names film type 1, so the entries of the other film types must keep their SetUp
    // values. An indexing mistake in StoreOk would show here.
    EXPECT_FALSE(IR[0] || AutoColor[0] || GEM[0] || ROC[0]) << "another film type";
    EXPECT_EQ(GEMLevel[2], 40);
  }
}

TEST_F(PreferenceStoreTest, DefaultsAndAutoExposure) {
  for (int ft : {0, 1, 2}) {
    SCOPED_TRACE(ft);
    // IR is switched on first because the defaults must switch it off; SetUp leaves it off, which
    // would hide a missing store.
    IR[ft] = true;
    StoreRocGemDefaults(ft);
    EXPECT_EQ(GEMLevel[ft], 75);
    EXPECT_EQ(ROCLevel[ft], 75);
    EXPECT_TRUE(GEM[ft]);
    // Film type 0 gets the ROC level of 75 like the others, but its ROC switch stays off.
    EXPECT_EQ(ROC[ft], ft != 0);
    EXPECT_FALSE(IR[ft]);
  }
  // The order of these calls matters. The first two must leave the flags on as SetUp set them, and
  // the last, with model 88 and button value 0, clears them for all three film types at once.
  AfterButton(65, 0);
  EXPECT_TRUE(AutoExposure[0] && AutoExposure[1] && AutoExposure[2]);
  AfterButton(88, 1);
  EXPECT_TRUE(AutoExposure[0] && AutoExposure[1] && AutoExposure[2]);
  AfterButton(88, 0);
  EXPECT_FALSE(AutoExposure[0] || AutoExposure[1] || AutoExposure[2]);
  // The dust-removal page's Default.
  EXPECT_FALSE(FlkDefault(0).autoColor);
  EXPECT_TRUE(FlkDefault(1).autoColor);
  EXPECT_TRUE(FlkDefault(2).autoColor);
  EXPECT_FALSE(FlkDefault(2).dustRemoval);
  EXPECT_EQ(FlkDefault(1).degree, 1);
  // These answers agree with the page matrix: 81 has the page only with a scan mode set, 95 lacks
  // it even then, and 64 has it without one.
  EXPECT_FALSE(FlkPageFor(81, false));
  EXPECT_TRUE(FlkPageFor(81, true));
  EXPECT_FALSE(FlkPageFor(95, true));
  EXPECT_TRUE(FlkPageFor(64, false));
}

// With ROC on, every automatic option is off, whatever the film type. With ROC off, film types 1
// and 2 get colour and balance, film type 0 gets nothing, and contrast is false in each row.
TEST(PreferenceRoc, AutoColourTable) {
  const struct {
    bool rocOn;
    int filmType;
    bool autoColor, autoBalance, autoContrast;
  } cases[] = {{true, 0, false, false, false}, {true, 1, false, false, false},
               {true, 2, false, false, false}, {false, 0, false, false, false},
               {false, 1, true, true, false},  {false, 2, true, true, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "ROC " << c.rocOn << " film " << c.filmType);
    const AutoColourOptions o = RocAutoColour(c.rocOn, c.filmType);
    EXPECT_EQ(o.flkAutoColor, c.autoColor);
    EXPECT_EQ(o.advancedAutoBalance, c.autoBalance);
    EXPECT_EQ(o.advancedAutoContrast, c.autoContrast);
  }
}

// Areas are stored as fractions of the full area, in a plain set and a 135 set. Both start at
// offset 0.25 and size 0.5, so a set that was not written can be recognised by these numbers.
class AreaStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int ft = 0; ft < kFilmTypes; ++ft) {
      AutoCrop[ft] = false;
      AutoCrop_X[ft] = AutoCrop_Y[ft] = AutoCrop_135_X[ft] = AutoCrop_135_Y[ft] = 0.25f;
      AutoCrop_Width[ft] = AutoCrop_Height[ft] = AutoCrop_135_Width[ft] = AutoCrop_135_Height[ft] = 0.5f;
    }
  }
  // A 2.54 x 2.54 cm area.
  const float wcm = AreaCm(3600, 3600), hcm = AreaCm(3600, 3600);
};

TEST_F(AreaStoreTest, Conversion) {
  EXPECT_EQ(AreaText(AreaCm(3600, 3600)), "2.540000");
  EXPECT_EQ(AreaText(0), "0.000000");
  // The result is the first argument divided by the second, times 2.54. Equal arguments therefore
  // give 2.54 whatever their size.
  EXPECT_FLOAT_EQ(AreaCm(4000, 4000), 2.54f);
  // A zero divisor gives 0 cm instead of an infinite size.
  EXPECT_EQ(AreaCm(100, 0), 0.0f);
  wxString texts[4];
  // The third and fourth numbers are the far edges, not sizes. Width is (400 - 100) / 1000 * 10 =
  // 3 cm and height is (250 - 50) / 500 * 5 = 2 cm; the offsets are 100 / 1000 * 10 = 1 and 50 /
  // 500 * 5 = 0.5.
  CropTexts(100, 50, 400, 250, 1000, 500, 10.0f, 5.0f, texts);
  EXPECT_EQ(texts[0], "1.000000");
  EXPECT_EQ(texts[1], "0.500000");
  EXPECT_EQ(texts[2], "3.000000");
  EXPECT_EQ(texts[3], "2.000000");
}

// Texts in cm are divided by 2.54 and the rectangle is cut to the range 0 to 1. X 2 with width 3
// would end at 5 cm, so the width shrinks to 1 - 0.787 = 0.213. An offset of -1 with width 2 ends
// at 1 cm, so 0.394 remains, not 0.787.
TEST_F(AreaStoreTest, StoreNormalises) {
  const struct {
    const char *name;
    const char *texts[4];  // X, Y, width, height in cm
    float x, y, width, height;
  } cases[] = {
      {"X 2 cm and width 3 cm are cut at the edge", {"2", "0", "3", "2.54"}, 2 / 2.54f, 0, 1 - 2 / 2.54f, 1},
      {"width -1 with X 1 cm runs from 0 to 1 cm", {"1", "0", "-1", "1.27"}, 0, 0, 1 / 2.54f, 0.5f},
      {"negative offset is cut", {"-1", "-1", "2", "2"}, 0, 0, 1 / 2.54f, 1 / 2.54f},
      {"a field that is not a number keeps its stored fraction",
       {"abc", "0", "1.27", "x"},
       0.25f,
       0,
       0.5f,
       0.5f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Fields that do not parse keep the stored fraction, so the last row depends on 0.25 and 0.5
    // being back in place.
    SetUp();
    const wxString texts[4] = {c.texts[0], c.texts[1], c.texts[2], c.texts[3]};
    StoreArea(1, 65, 0, texts, wcm, hcm, true);
    EXPECT_NEAR(AutoCrop_X[1], c.x, 1e-6);
    EXPECT_NEAR(AutoCrop_Y[1], c.y, 1e-6);
    EXPECT_NEAR(AutoCrop_Width[1], c.width, 1e-6);
    EXPECT_NEAR(AutoCrop_Height[1], c.height, 1e-6);
    EXPECT_TRUE(AutoCrop[1]);
    EXPECT_FLOAT_EQ(AutoCrop_135_X[1], 0.25f);  // only model 97 has the 135 set
    EXPECT_FLOAT_EQ(AutoCrop_X[0], 0.25f);
  }
}

// -1 cm of width from X 1 cm covers 0 to 1 cm. Raw storage keeps X 0.394 and width -0.394;
// normalised storage turns the same area into X 0 and width 0.394.
TEST_F(AreaStoreTest, Model97KeySets) {
  const wxString texts[4] = {"1", "0", "-1", "1.27"};  // raw X 1/2.54, width -1/2.54
  const struct {
    const char *name;
    int holder;
    bool set135;
  } cases[] = {{"holder 1: plain raw, 135 normalised", 1, true},
               {"holder 0: plain raw, 135 normalised", 0, true},
               {"holder 2: plain normalised only", 2, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    StoreArea(0, 97, c.holder, texts, wcm, hcm, false);
    if (c.set135) {
      EXPECT_NEAR(AutoCrop_X[0], 1 / 2.54f, 1e-6);
      // The negative width is expected in the plain set as typed, so readers of that set for
      // holders 0 and 1 must cope with it.
      EXPECT_NEAR(AutoCrop_Width[0], -1 / 2.54f, 1e-6);
      EXPECT_NEAR(AutoCrop_135_X[0], 0, 1e-6);
      EXPECT_NEAR(AutoCrop_135_Width[0], 1 / 2.54f, 1e-6);
      EXPECT_NEAR(AutoCrop_135_Height[0], 0.5f, 1e-6);
    } else {
      EXPECT_NEAR(AutoCrop_X[0], 0, 1e-6);
      EXPECT_NEAR(AutoCrop_Width[0], 1 / 2.54f, 1e-6);
      // With holder 2 the 135 set must keep its starting values, while the plain set takes the
      // normalised ones.
      EXPECT_FLOAT_EQ(AutoCrop_135_X[0], 0.25f);
      EXPECT_FLOAT_EQ(AutoCrop_135_Width[0], 0.5f);
    }
  }
}

// Dividing by an area of 0 cm has no meaning, so the fractions stay as they were, but the check
// box does not depend on the size and is still stored.
TEST_F(AreaStoreTest, AreaWithoutSizeStoresOnlyTheBox) {
  const wxString texts[4] = {"1", "1", "1", "1"};
  StoreArea(2, 65, 0, texts, 0.0f, 0.0f, true);
  EXPECT_TRUE(AutoCrop[2]);
  EXPECT_FLOAT_EQ(AutoCrop_X[2], 0.25f);
  EXPECT_FLOAT_EQ(AutoCrop_Width[2], 0.5f);
}

}  // namespace

namespace {

// Rows lie 30 apart. Black and white on 93 starts at 60 instead of 90, and everything below moves
// up with it. Without a dust row, as on 65, multiple exposure takes its place at 120. Shown and
// enabled are separate answers: the DNG rows show contrast but disable it.
TEST(PreferenceAdvanced, Rows) {
  const struct {
    const char *name;
    int model, filmType, fileType;
    bool rocGem;
    int y1, dustY, multiExposureY, multiSamplingY, diskY;
    bool balanceShown, colorShown, colorEnabled, contrastShown, contrastEnabled, restoreShown, restoreEnabled;
  } cases[] = {
      {"93 negative DNG", 93, 1, 2, false, 90, 120, 150, 180, 210, false, true, false, true, false, true,
       false},
      {"93 black and white", 93, 2, 1, false, 60, 90, 120, 150, 180, false, false, true, true, true, false,
       true},
      {"93 positive TIF", 93, 0, 1, false, 90, 120, 150, 180, 210, false, true, true, true, true, false,
       true},
      {"90: set A without colour restoration", 90, 1, 0, false, 90, 120, 150, 180, 210, false, true, true,
       true, true, false, false},
      {"65: no dust-removal row", 65, 1, 2, false, 90, 0, 120, 150, 180, true, false, false, true, false,
       false, false},
      {"ROC/GEM hides balance and contrast", 65, 1, 1, true, 90, 0, 120, 150, 180, false, false, false, false,
       true, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const AdvancedRows r = AdvancedLayout(c.model, c.filmType, c.fileType, c.rocGem);
    EXPECT_EQ(r.y1, c.y1);
    // Positions and states of set A controls are compared only when the layout has that set. The 0
    // in the dustY column of the 65 rows is therefore a filler, not an expected position.
    if (r.setA) {
      EXPECT_EQ(r.dustY, c.dustY);
    }
    EXPECT_EQ(r.multiExposureY, c.multiExposureY);
    EXPECT_EQ(r.multiSamplingY, c.multiSamplingY);
    EXPECT_EQ(r.checkDiskY, c.diskY);
    EXPECT_EQ(r.autoBalanceShown, c.balanceShown);
    if (r.setA) {
      EXPECT_EQ(r.autoColorShown, c.colorShown);
      EXPECT_EQ(r.autoColorEnabled, c.colorEnabled);
    }
    EXPECT_EQ(r.autoContrastShown, c.contrastShown);
    EXPECT_EQ(r.autoContrastEnabled, c.contrastEnabled);
    // The colour restoration columns are filler in the same way for a layout without set B.
    if (r.setB) {
      EXPECT_EQ(r.colorRestoreShown, c.restoreShown);
      EXPECT_EQ(r.colorRestoreEnabled, c.restoreEnabled);
    }
  }
}

// Nearly everything starts switched on, while the input made by Cleared asks for off. Any setting
// that StoreAdvanced writes therefore changes visibly, and any it skips stays on.
class AdvancedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int ft = 0; ft < kFilmTypes; ++ft) {
      AutoExposure[ft] = MultipleExposure[ft] = MultipleSampling[ft] = true;
      AutoBalance[ft] = AutoContrast[ft] = DNR[ft] = AutoColor[ft] = IR[ft] = true;
      DNRIntensity[ft] = 50;
    }
    CheckDisk = true;
    MultiSampleList = 1;
    MultiExposurePreviewed = true;
    FleckAwayDegree = 2;
    ActiveFleckAwayDegree = 0;
  }
  // Only the disk check and the intensity are set here beside the three selectors; the switches
  // keep the defaults of AdvancedInput. The 200 differs from the stored 50, so a skipped store can
  // be seen.
  AdvancedInput Cleared(int model, int scanMode, int filmType) {
    AdvancedInput in;
    in.model = model;
    in.scanMode = scanMode;
    in.filmType = filmType;
    in.checkDisk = false;
    in.dnrIntensity = 200;
    return in;
  }
};

TEST_F(AdvancedStoreTest, Model81InScanModeZeroStoresOnlyTheDiskCheck) {
  EXPECT_FALSE(StoreAdvanced(Cleared(81, 0, 1)));
  EXPECT_FALSE(CheckDisk);
  EXPECT_TRUE(AutoExposure[1] && MultipleExposure[1] && MultipleSampling[1] && AutoBalance[1] && DNR[1]);
  EXPECT_EQ(DNRIntensity[1], 50);
  EXPECT_EQ(MultiSampleList, 1);
  // This flag is worked out from the stored settings even when the dialog's own values are
  // skipped.
  EXPECT_FALSE(MultiExposurePreviewed);  // the stored multi-sampling is on
  EXPECT_EQ(ActiveFleckAwayDegree, 0);
}

TEST_F(AdvancedStoreTest, StoreOfTheFilmType) {
  AdvancedInput in = Cleared(65, 1, 1);
  in.multiExposure = true;
  EXPECT_FALSE(StoreAdvanced(in));
  EXPECT_FALSE(AutoExposure[1] || MultipleSampling[1] || AutoBalance[1] || DNR[1]);
  EXPECT_TRUE(MultipleExposure[1]);
  // The flag survives only with multiple exposure on and multi-sampling off. The second store
  // below turns multiple exposure off, and the flag goes with it.
  EXPECT_TRUE(MultiExposurePreviewed);  // multiple exposure stays on, multi-sampling off
  EXPECT_EQ(DNRIntensity[1], 200);
  EXPECT_EQ(MultiSampleList, 0);
  EXPECT_TRUE(AutoColor[1] && IR[1]) << "not set A: untouched";
  EXPECT_TRUE(AutoExposure[0] && DNR[2]) << "other film types untouched";
  in.multiExposure = false;
  StoreAdvanced(in);
  EXPECT_FALSE(MultiExposurePreviewed);
}

// The return value asks for the warning, and only film type 2 with dust removal on gives true. The
// warning does not block the store: IR is still set to the chosen value, and the degree is copied
// in each case, even with dust removal off.
TEST_F(AdvancedStoreTest, SetAStoresColourAndDustRemovalAndWarnsForBlackAndWhite) {
  const struct {
    int filmType;
    bool dust, warns;
  } cases[] = {{2, true, true}, {2, false, false}, {1, true, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.filmType << " " << c.dust);
    SetUp();
    AdvancedInput in = Cleared(93, 1, c.filmType);
    in.dustRemoval = c.dust;
    in.autoColor = false;
    EXPECT_EQ(StoreAdvanced(in), c.warns);
    EXPECT_EQ(IR[c.filmType], c.dust);
    EXPECT_FALSE(AutoColor[c.filmType]);
    EXPECT_EQ(ActiveFleckAwayDegree, 2);
  }
  // Intensity is limited to 0 to 200, so "250" becomes 200 and "-4" becomes 0, both counted as
  // valid. Text that is not a number returns false, and the value still reads 0 afterwards.
  int value = 7;
  EXPECT_TRUE(ParseIntensity("250", &value));
  EXPECT_EQ(value, 200);
  EXPECT_TRUE(ParseIntensity("-4", &value));
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(ParseIntensity("abc", &value));
  EXPECT_EQ(value, 0);
}

}  // namespace
