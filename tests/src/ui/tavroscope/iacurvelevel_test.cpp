// The curves-and-levels page's hand-over and after image over two images of three
// frames, without a display.
#include "iacurvelevel.h"

#include <typeinfo>

#include "iacurveedit.h"
#include "iahistogram.h"
#include "iapages_fixture.h"

namespace {

using IACurveLevelModel = IAPagesFixture;

// Builds the page's four operations and checks their order on hand-over and in the after image.
// Pending owns them and gives each curve its two end points on a 101 x 101 editor. Take releases
// all four to InOrder, so its pointers are null afterwards and edits through them have to come
// first. HandOverOperations then attaches the result to the current frame or, as copies, to all
// frames.
struct Pending {
  std::unique_ptr<TavroImageModify_Histogram> levels = std::make_unique<TavroImageModify_Histogram>();
  std::unique_ptr<TavroImageModify_BlackEyeDrop> black = std::make_unique<TavroImageModify_BlackEyeDrop>();
  std::unique_ptr<TavroImageModify_WhiteEyeDrop> white = std::make_unique<TavroImageModify_WhiteEyeDrop>();
  std::unique_ptr<TavroImageModify_Curve> curve = std::make_unique<TavroImageModify_Curve>();
  Pending() {
    for (IP_Curve *c : {&curve->m_curveMaster, &curve->m_curveRed, &curve->m_curveGreen, &curve->m_curveBlue})
      iacurve::ResetCurve(*c, 101, 101);
  }
  iapage::Operations Take() {
    return iacurvelevel::InOrder(levels.release(), black.release(), white.release(), curve.release());
  }
};

TEST_F(IACurveLevelModel, OkUnchangedHandsOverFourNeutralOperationsCurveFirst) {
  Pending p;
  iapage::HandOverOperations(p.Take(), false, m_steps);
  // Attached as levels, black, white, curve and listed newest first, hence the reverse order.
  const std::vector<TavroImageModify *> undo = Undo(0);
  ASSERT_EQ(undo.size(), 4u);
  EXPECT_EQ(typeid(*undo[0]), typeid(TavroImageModify_Curve));
  EXPECT_EQ(typeid(*undo[1]), typeid(TavroImageModify_WhiteEyeDrop));
  EXPECT_EQ(typeid(*undo[2]), typeid(TavroImageModify_BlackEyeDrop));
  EXPECT_EQ(typeid(*undo[3]), typeid(TavroImageModify_Histogram));
  EXPECT_EQ(Frame(0, 1).m_listModify.size(), 4u);
}

TEST_F(IACurveLevelModel, ApplyToAllGivesEveryFrameFourCopies) {
  Pending p;
  // The reset curve has two points, so this one makes the three expected in each copy below.
  p.curve->m_curveGreen.AddPoint({50, 80});
  iapage::HandOverOperations(p.Take(), true, m_steps);
  for (int i = 0; i < kImages; ++i) {
    EXPECT_EQ(Image(i).m_nCurrentFrame, 1 + i);
    EXPECT_EQ(Undo(i).size(), static_cast<size_t>(4 * kFrames));
    for (int k = 0; k < kFrames; ++k) {
      const std::list<TavroImageModify *> &list = Frame(i, k).m_listModify;
      ASSERT_EQ(list.size(), 4u);
      // The curve is attached last, so it is at the back of the frame's list; the cast gives null
      // for another type and the assertion stops before the dereference.
      const auto *curve = dynamic_cast<const TavroImageModify_Curve *>(list.back());
      ASSERT_TRUE(curve);
      EXPECT_EQ(curve->m_curveGreen.Points().size(), 3u) << "the copy keeps the points";
    }
  }
}

TEST_F(IACurveLevelModel, AfterImageIsLevelsBlackWhiteCurveInOrder) {
  const wxImage before = Frame(0, 1).m_imgSub;
  Pending p;
  iahist::Levels v;
  v.inLow = 0.2f;
  iahist::Set(*p.levels, 0, v);
  p.black->m_nThresholdR = 30;
  p.curve->m_curveMaster.AddPoint({50, 70});
  wxImage byHand = before.Copy();
  // The pointers have four different types, so the list needs its element type spelled out.
  for (TavroImageModify *op :
       std::initializer_list<TavroImageModify *>{p.levels.get(), p.black.get(), p.white.get(), p.curve.get()})
    op->ApplyPreview(byHand);
  const wxImage after =
      iacurvelevel::AfterImage(before, p.levels.get(), p.black.get(), p.white.get(), p.curve.get());
  EXPECT_TRUE(SamePixels(after, byHand));
  // Without this check the comparison above would also pass if no operation changed a pixel.
  EXPECT_FALSE(SamePixels(after, before));
  // Handed-over (null) operations are left out; no preview gives no image.
  EXPECT_TRUE(SamePixels(iacurvelevel::AfterImage(before, nullptr, nullptr, nullptr, nullptr), before));
  EXPECT_FALSE(iacurvelevel::AfterImage(wxImage(), p.levels.get(), nullptr, nullptr, nullptr).IsOk());
}

}  // namespace
