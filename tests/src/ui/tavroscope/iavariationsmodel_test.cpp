// The variations page's model: shrinking, thumbnails, picks, hand-over and layout.
#include "iavariationsmodel.h"

#include <typeinfo>

#include "iapages_fixture.h"

using namespace iavariations;

namespace {

// Cell numbers as Thumbnail and Pick take them: 5 is checked against TavroImageModify_MoreRed, and
// a pick of 0 must carry a green target of 1.0.
constexpr int kMoreRed = 5, kMoreGreen = 0;

// Every test starts from frame 1 of image 0, the current frame of the current image, which is also
// where a hand-over has to attach its operations. Load gets the limits 120 x 90 and 60 x 40, and
// Reset then leaves the model with no picks.
class IAVariationsModel : public IAPagesFixture {
 protected:
  void SetUp() override {
    IAPagesFixture::SetUp();
    // A wxImage copy shares its pixels by reference count; Copy() gives the test pixels of its
    // own, so the frame's preview stays apart from them.
    m_preview = Frame(0, 1).m_imgSub.Copy();
    m_model.Load(m_preview, 120, 90, 60, 40);
    m_model.Reset();
  }
  wxImage m_preview;
  Model m_model;
};

// Each pass takes nine tenths of the truncated size before it, so the loss adds up: 100 becomes 57
// after five passes, where truncating only once at the end would give 59. An image that fits
// already makes no pass.
TEST(IAVariationsShrink, LoopsByNineTenthsUntilItFits) {
  struct Case {
    const char *name;
    int w, h, maxW, maxH;
    int outW, outH;
  };
  const Case cases[] = {
      {"already_fits_kept", 50, 40, 60, 40, 50, 40},
      {"one_step", 100, 50, 95, 95, 90, 45},
      {"several_steps_truncating", 100, 100, 60, 60, 57, 57},  // 90, 81, 72, 64, 57
      // Mends: a target of 0 or less counts as 1; a one-pixel side stays 1.
      {"zero_target_stops_at_1x1", 30, 20, 0, 0, 1, 1},
      {"negative_target_stops_at_1x1", 30, 20, -5, 10, 1, 1},
      {"one_pixel_side_keeps_shrinking_the_other", 100, 1, 10, 10, 9, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const wxImage out = ShrinkToFit(wxImage(c.w, c.h), c.maxW, c.maxH);
    EXPECT_EQ(out.GetWidth(), c.outW);
    EXPECT_EQ(out.GetHeight(), c.outH);
  }
  // An invalid image has no size to loop on and must come back invalid.
  EXPECT_FALSE(ShrinkToFit(wxImage(), 10, 10).IsOk());
}

// Upper limits only, because steps of nine tenths usually land somewhat below the limit. The pick
// must have the thumbnail's size, since SamePixels rejects images of different sizes before it
// looks at a pixel.
TEST_F(IAVariationsModel, LoadShrinksToTheButtonAndTheThumbnail) {
  EXPECT_LE(m_model.Unadjusted().GetWidth(), 120);
  EXPECT_LE(m_model.Unadjusted().GetHeight(), 90);
  EXPECT_LE(m_model.UnadjustedThumbnail().GetWidth(), 60);
  EXPECT_LE(m_model.UnadjustedThumbnail().GetHeight(), 40);
  EXPECT_EQ(m_model.CurrentPick().GetWidth(), m_model.UnadjustedThumbnail().GetWidth());
  EXPECT_EQ(m_model.CurrentPick().GetHeight(), m_model.UnadjustedThumbnail().GetHeight());
}

TEST_F(IAVariationsModel, ThumbnailsPreviewTheSliderStepAClickAddsStepOne) {
  const wxImage pick = m_model.CurrentPick().Copy();
  // Coarse (slider 6) previews amount 0.35.
  wxImage coarse = pick.Copy();
  // The constructor takes the slider position plus one, in steps of 0.05: slider 6 gives 7 x 0.05
  // = 0.35.
  TavroImageModify_MoreRed seven(7);
  EXPECT_FLOAT_EQ(seven.m_fAmount, 0.35f);
  seven.ApplyPreview(coarse);
  EXPECT_TRUE(SamePixels(m_model.Thumbnail(kMoreRed, 6, ToneMidtones), coarse));
  // The centre is the current pick itself.
  EXPECT_TRUE(SamePixels(m_model.Thumbnail(kCentre, 6, ToneMidtones), pick));
  // A click adds 0.05 whatever the slider shows, and the pick changes by that step.
  m_model.Pick(kMoreRed, ToneMidtones);
  // Fatal on failure, because the next line indexes the first pick.
  ASSERT_EQ(m_model.Picks().size(), 1u);
  EXPECT_FLOAT_EQ(m_model.Picks()[0]->m_fAmount, 0.05f);
  wxImage fine = pick.Copy();
  TavroImageModify_MoreRed(1).ApplyPreview(fine);
  EXPECT_TRUE(SamePixels(m_model.CurrentPick(), fine));
  // The centre click does nothing.
  m_model.Pick(kCentre, ToneMidtones);
  EXPECT_EQ(m_model.Picks().size(), 1u);
  EXPECT_TRUE(SamePixels(m_model.CurrentPick(), fine));
}

TEST_F(IAVariationsModel, PicksKeepTheirToneCodeAndOrder) {
  m_model.Pick(kMoreRed, ToneShadows);
  m_model.Pick(kMoreGreen, ToneHighlights);
  m_model.Pick(kMoreRed, ToneMidtones);
  const int tones[] = {ToneShadows, ToneHighlights, ToneMidtones};
  ASSERT_EQ(m_model.Picks().size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(m_model.Picks()[i]->m_nToneRange, tones[i]);
  // The second pick is the green one, which shows that the list keeps the order of the clicks.
  EXPECT_FLOAT_EQ(m_model.Picks()[1]->m_fTargetG, 1.0f);
  // The thumbnails follow the box, the picks keep their own code.
  wxImage shadow = m_model.CurrentPick().Copy();
  TavroImageModify_MoreRed preset(4);
  // The tone code has to be set before ApplyPreview, which works with the object as it stands.
  preset.m_nToneRange = ToneShadows;
  preset.ApplyPreview(shadow);
  EXPECT_TRUE(SamePixels(m_model.Thumbnail(kMoreRed, 3, ToneShadows), shadow));
  // The result is every pick applied to the full preview in order.
  wxImage byHand = m_preview.Copy();
  // Applied one after the other in list order on the unshrunk preview; Result must do the same on
  // its own copy, as m_preview is compared and used again.
  for (const auto &op : m_model.Picks()) op->ApplyPreview(byHand);
  EXPECT_TRUE(SamePixels(m_model.Result(m_preview), byHand));
}

TEST_F(IAVariationsModel, ResetDropsEveryPick) {
  m_model.Pick(kMoreRed, ToneMidtones);
  m_model.Pick(kMoreRed, ToneMidtones);
  m_model.Reset();
  EXPECT_TRUE(m_model.Picks().empty());
  EXPECT_TRUE(SamePixels(m_model.CurrentPick(), m_model.UnadjustedThumbnail()));
  EXPECT_TRUE(SamePixels(m_model.Result(m_preview), m_preview));
}

TEST_F(IAVariationsModel, TwoRedClicksAreHandedOverInTheOrderPicked) {
  m_model.Pick(kMoreRed, ToneShadows);
  m_model.Pick(kMoreRed, ToneHighlights);
  // TakePicks empties the model, and HandOverOperations attaches the operations to the current
  // frame, here frame 1 of image 0.
  iapage::HandOverOperations(m_model.TakePicks(), false, m_steps);
  EXPECT_TRUE(m_model.Picks().empty());
  const std::list<TavroImageModify *> &list = Frame(0, 1).m_listModify;
  ASSERT_EQ(list.size(), 2u);
  // The list holds base class pointers, and the tone code is read through the colour class, hence
  // the cast.
  EXPECT_EQ(static_cast<TavroImageModify_Color *>(list.front())->m_nToneRange, ToneShadows);
  EXPECT_EQ(static_cast<TavroImageModify_Color *>(list.back())->m_nToneRange, ToneHighlights);
  // The frame's list grows at its end while the image's undo list has the latest operation at its
  // front.
  EXPECT_EQ(Undo(0).front(), list.back());
  // No picks: nothing attached.
  iapage::HandOverOperations(m_model.TakePicks(), true, m_steps);
  // Still the two operations from the first hand-over, and the other image was never touched.
  EXPECT_EQ(Undo(0).size(), 2u);
  EXPECT_TRUE(Undo(1).empty());
}

// Load accepts an invalid preview, and each image derived from it is invalid too.
TEST_F(IAVariationsModel, NoPreviewGivesEmptyImages) {
  Model empty;
  empty.Load(wxImage(), 120, 90, 60, 40);
  empty.Reset();
  EXPECT_FALSE(empty.CurrentPick().IsOk());
  EXPECT_FALSE(empty.Thumbnail(kMoreRed, 3, ToneMidtones).IsOk());
  EXPECT_FALSE(empty.Result(wxImage()).IsOk());
}

TEST(IAVariationsLayout, GridAndSideColumn) {
  LayoutInput in;
  in.W = 600;
  in.H = 520;
  in.originalLabel = 40;
  in.coarseLabel = 30;
  in.cellLabels.fill(20);
  const PageLayout out = ComputeLayout(in);
  // b = 280, l = 150, tw = 140, m = 80, th = 55, r0 = 285.
  EXPECT_EQ(out.b, 280);
  EXPECT_EQ(out.tw, 140);
  EXPECT_EQ(out.th, 55);
  EXPECT_EQ(out.original.width, 280);
  EXPECT_EQ(out.original.height, 260);
  EXPECT_EQ(out.result.x, 310);
  EXPECT_EQ(out.zoomOut.x, 450);
  EXPECT_EQ(out.zoomOut.width, 140);
  EXPECT_EQ(out.tone.x, 450);
  EXPECT_EQ(out.tone.y, 285);
  EXPECT_EQ(out.slider.y, 315);
  EXPECT_EQ(out.coarse.x, 450 + 140 - 30);
  EXPECT_EQ(out.revert.y, 375);
  EXPECT_EQ(out.cells[0].x, 0);
  EXPECT_EQ(out.cells[5].x, 300);
  // Rows follow each other at m = 80: 285, 365 and 445. Columns follow at l = 150: 0, 150 and 300.
  EXPECT_EQ(out.cells[5].y, 365);
  EXPECT_EQ(out.cells[8].y, 445);
  // The label is centred under its cell: (140 - 20) / 2 = 60 from the cell's left edge, and 55,
  // the thumbnail height, below its top.
  EXPECT_EQ(out.cellLabels[4].x, 150 + 60);
  EXPECT_EQ(out.cellLabels[4].y, 365 + 55);
}

}  // namespace
