// The rules of the HX scan passes that need no controller: the colour-mode map (with the
// factory test mode's infrared forms), the chip's depth and line mode, the direction of
// a pass with the reverse byte, and which passes a scan command runs.
#include <gtest/gtest.h>

#include <string>

#include "hxchipif.h"
#include "scannerdriver.h"

namespace {

struct ColourCase {
  const char *name;
  int blockMode;
  int factory;       // 0 no factory tool, 1 the test tool, 2 the alignment tool alone
  int internalMode;  // -1: left as it was
  int infrared;
  int depth;  // -1: left as it was
  int lineMode;
};

class HxColourModeTest : public testing::TestWithParam<ColourCase> {
 protected:
  void SetUp() override {
    m_ScanInfo = HXScanInfo{};
    g_bFactoryTestTool = GetParam().factory == 1 ? 1 : 0;
    g_bAlignmentTool = GetParam().factory == 2 ? 1 : 0;
  }
  void TearDown() override {
    g_bFactoryTestTool = 0;
    g_bAlignmentTool = 0;
    m_ScanInfo = HXScanInfo{};
  }
  ScannerDriver driver_;
};

TEST_P(HxColourModeTest, MapsTheBlocksColourMode) {
  const ColourCase &c = GetParam();
  driver_.m_cColourMode = 99;
  driver_.m_bInfraredInData = 7;
  m_ScanInfo.iDepth = 77;
  m_ScanInfo.iColorMode = 55;
  HXScanBlock b{};
  b.block.colorMode = c.blockMode;
  b.block.mediaType = 32;
  b.block.filmType = 1;
  driver_.MapColourMode(c.blockMode, 6);
  driver_.SetModeParameters(&b);
  EXPECT_EQ(driver_.m_cColourMode, c.internalMode < 0 ? 99 : c.internalMode);
  EXPECT_EQ(driver_.m_bInfraredInData, c.internalMode < 0 ? 7 : c.infrared);
  EXPECT_EQ(driver_.m_cQuality, 6);
  EXPECT_EQ(m_ScanInfo.iDepth, c.depth < 0 ? 77 : c.depth);
  EXPECT_EQ(m_ScanInfo.iColorMode, c.depth < 0 ? 55 : c.lineMode);
  EXPECT_EQ(m_ScanInfo.filmType, 32);
  EXPECT_EQ(m_ScanInfo.filmMedia, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HxColourModeTest,
    testing::Values(ColourCase{"Grey8", 2, 0, 3, 0, 8, 0}, ColourCase{"Rgb8", 3, 0, 3, 0, 8, 0},
                    ColourCase{"Grey16", 6, 0, 7, 0, 16, 0}, ColourCase{"Rgb16", 7, 0, 7, 0, 16, 0},
                    ColourCase{"Rgbi8", 8, 0, 8, 1, 8, 1}, ColourCase{"Rgbi8Alt", 9, 0, 8, 1, -1, 0},
                    ColourCase{"Rgbi16", 12, 0, 12, 1, 16, 1}, ColourCase{"Rgbi16Alt", 13, 0, 12, 1, -1, 0},
                    ColourCase{"Unknown", 5, 0, -1, 0, -1, 0}, ColourCase{"FactoryRgb8", 3, 1, 8, 1, 8, 1},
                    ColourCase{"FactoryRgb16", 7, 1, 12, 1, 16, 1},
                    ColourCase{"FactoryGrey8", 2, 1, 3, 0, 8, 0},
                    // The alignment tool alone leaves the scan path's colour modes as they are.
                    ColourCase{"AlignmentToolRgb8", 3, 2, 3, 0, 8, 0},
                    ColourCase{"AlignmentToolRgb16", 7, 2, 7, 0, 16, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The direction of a pass: a film strip holder (bit 0x04) in a preview-type pass runs in
// reverse when the carriage stands at the far end, and returns only then; every other
// pass returns the carriage.
struct DirectionCase {
  const char *name;
  int holder;
  int passMode;
  int reverseByte;
  bool reverse;
  int autoReturn;
};

class HxDirectionTest : public testing::TestWithParam<DirectionCase> {
 protected:
  void TearDown() override {
    AsicState.backwardScan = 0;
    m_ScanInfo = HXScanInfo{};
  }
  ScannerDriver driver_;
};

TEST_P(HxDirectionTest, FollowsTheReverseByte) {
  const DirectionCase &c = GetParam();
  AsicState.backwardScan = static_cast<uint8_t>(c.reverseByte);
  m_ScanInfo.iAutoReturn = 9;
  EXPECT_EQ(driver_.PassDirection(c.holder, c.passMode), c.reverse);
  EXPECT_EQ(m_ScanInfo.iAutoReturn, c.autoReturn);
  EXPECT_EQ(AsicState.backwardScan, c.reverse ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Passes, HxDirectionTest,
                         testing::Values(DirectionCase{"StripPreviewFromHome", 5, 1, 0, false, 0},
                                         DirectionCase{"StripPreviewFromFarEnd", 5, 1, 1, true, 1},
                                         DirectionCase{"SlidePreview", 1, 1, 1, false, 1},
                                         DirectionCase{"SlidePreviewAtHome", 1, 1, 0, false, 1},
                                         DirectionCase{"NormalFromFarEnd", 5, 0, 1, true, 1},
                                         DirectionCase{"NormalFromHome", 5, 0, 0, false, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// Which passes run: flag 0x01 the preview-type standard pass alone, colour modes with
// infrared the infrared pass alone, else the standard pass for flags 0 or 0x04 and the
// infrared pass for 0x20.
struct SelectionCase {
  const char *name;
  uint32_t flags;
  int colourMode;
  int passes;
};

class HxPassSelectionTest : public testing::TestWithParam<SelectionCase> {};

TEST_P(HxPassSelectionTest, PicksThePasses) {
  EXPECT_EQ(PassSelection(GetParam().flags, GetParam().colourMode), GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, HxPassSelectionTest,
    testing::Values(SelectionCase{"PlainColour", 0, 7, kPassStandard},
                    SelectionCase{"PreviewWithInfraredMode", 0x01, 12, kPassStandardPreview},
                    SelectionCase{"PreviewColour", 0x21, 3, kPassStandardPreview},
                    SelectionCase{"MultiSampleAndInfrared", 0x24, 7, kPassStandard | kPassInfrared},
                    SelectionCase{"InfraredAlone", 0x20, 3, kPassInfrared},
                    SelectionCase{"FilmBaseAlone", 0x08, 3, 0},
                    SelectionCase{"InfraredMode", 0, 12, kPassInfrared},
                    SelectionCase{"InfraredModeWithFlags", 0x24, 8, kPassInfrared}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
