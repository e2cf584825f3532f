/*
 * Runs the status bar's text and position helpers on fixed inputs, with no window created: each
 * table row passes through StatusFieldText and is compared as UTF-8, then StatusRightFieldX is
 * checked at a single width.
 */
#include "tavrotoolstatus.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
  const char *name;
  StatusField field;
  const char *label;
  // In the order the text shows them: {100, 90, 80} becomes R:100% G:90% B:80%.
  std::vector<int> values;
  const char *language;
  const char *text;
};

class StatusTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(StatusTextTest, StandardAndJoinedForms) {
  const TextCase &c = GetParam();
  EXPECT_EQ(StatusFieldText(c.field, wxString::FromUTF8(c.label), c.values, c.language).utf8_string(),
            c.text);
}

// The language name picks the form: "Japanese" appends 200% to a bare label, while lower-case
// "japanese" still fills the label's %d. Colour keeps the format even in Japanese, and a label
// with a stray %s is left unformatted, with the value added after a space.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusTextTest,
    ::testing::Values(
        TextCase{"Zoom2English", StatusField::Zoom, "Zoom: %d%%", {200}, "English", "Zoom: 200%"},
        TextCase{"Zoom2Japanese", StatusField::Zoom, "倍率:", {200}, "Japanese", "倍率:200%"},
        TextCase{"ExposureChinese",
                 StatusField::Exposure,
                 "曝光",
                 {100, 90, 80},
                 "Simplified Chinese",
                 "曝光 R:100% G:90% B:80%"},
        TextCase{"ColorAlwaysStandard",
                 StatusField::Color,
                 "R:%d G:%d B:%d",
                 {1, 2, 3},
                 "Japanese",
                 "R:1 G:2 B:3"},
        TextCase{"LocationFirstFrame", StatusField::Location, "Frame: %d", {1}, "German", "Frame: 1"},
        TextCase{
            "HostileLabelShownAsText", StatusField::Zoom, "Zoom %s %d", {200}, "English", "Zoom %s %d 200"},
        TextCase{"LanguageNameIsExact", StatusField::Zoom, "Zoom: %d%%", {300}, "japanese", "Zoom: 300%"}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// At 960 the three right fields start 404, 202 and 100 pixels before the right edge.
TEST(StatusLayoutTest, RightFieldsAtWidth960) {
  EXPECT_EQ(StatusRightFieldX(StatusField::Zoom, 960), 556);
  EXPECT_EQ(StatusRightFieldX(StatusField::Location, 960), 758);
  EXPECT_EQ(StatusRightFieldX(StatusField::Selection, 960), 860);
  EXPECT_EQ(StatusRightFieldX(StatusField::Exposure, 960), 338);  // the left ones stay
}

}  // namespace
