// A scan that makes its own preview although nothing the prescan was made with has changed:
// model 91's first scan mode previews a negative fast (ScanMode 0) and keeps no inverted
// preview file, so every scan previews again. The frame the person cropped, the colour balance and the
// quarter turn made on the prescan's preview still reach the file.
#include <gtest/gtest.h>

#include "journey_fixture.h"

namespace journey {
namespace {

// The rows 0 .. rows - 1 of a picture.
Picture TopRows(const Picture &p, int rows) {
  Picture t{p.width, rows, p.channels, {}};
  t.samples.assign(p.samples.begin(), p.samples.begin() + size_t(rows) * p.width * p.channels);
  return t;
}

TEST_F(Journey, EditsOnThePreviewReachTheFileWhenTheScanMakesItsOwnPreview) {
  // zm41qk-91 on the negative strip under the holder window of Zm41qk44(), in its first
  // scan mode as the frame settings store it.
  StartOptions options = Zm41qk44();
  options.profile =
      "profile = zm41qk-91\nscene = negative-135\nplacement = 13.95, 5\ninquiry_42 = 64\ninquiry_43 = 31\n";
  options.model = 91;
  options.settings.push_back({"SpeedMode", 0});
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  ASSERT_TRUE(CurrentDocument() && CurrentDocument()->GetCurrentFrame());

  // The unedited frame, as the scan writes it.
  const Picture plain = ReadPicture(Scan());
  ASSERT_TRUE(plain.Ok());
  EXPECT_NE(ScanReport().find("Preview Total Time"), std::string::npos)
      << "the scan did not make its own preview: the case is not met";

  // The bottom edge dragged up by a third of the frame, a balance towards red, a quarter
  // turn to the right.
  const TavroImageFrame before = DragBottomEdgeUpAThird();
  ASSERT_FALSE(HasFailure());
  const TavroImageFrame after = *CurrentDocument()->GetCurrentFrame();
  ASSERT_NO_FATAL_FAILURE(BalanceTowardsRed());
  ASSERT_NO_FATAL_FAILURE(Menu(kMenuRotateRight));

  const Picture edited = ReadPicture(Scan());
  ASSERT_TRUE(edited.Ok());
  // The upper part of the unedited frame, turned: the shape of the cropped frame on its side.
  const double kept = double(after.m_nBottom - after.m_nTop) / (before.m_nBottom - before.m_nTop);
  const Picture expected = TopRows(plain, int(plain.height * kept + 0.5)).TurnedRight();
  EXPECT_NEAR(edited.width, expected.width, 0.03 * expected.width + 2) << "the crop or the turn is lost";
  EXPECT_NEAR(edited.height, expected.height, 0.03 * expected.height + 2) << "the turn is lost";
  if (std::abs(edited.width - expected.width) <= 0.03 * expected.width + 2 &&
      std::abs(edited.height - expected.height) <= 0.03 * expected.height + 2)
    EXPECT_GE(Correlation(edited, expected), 0.9) << "the file is not the cropped frame turned";
  EXPECT_GT(edited.Mean(0), expected.Mean(0) + 4) << "the balance towards red is lost";
  EXPECT_LE(edited.Mean(1), expected.Mean(1) + 0.5) << "green";
  EXPECT_LE(edited.Mean(2), expected.Mean(2) + 0.5) << "blue";
}

}  // namespace
}  // namespace journey
