// The colour-balance page's model: live values, after image and the operations OK hands
// over.
#include "iacolorbalancemodel.h"

#include <typeinfo>

#include "iapages_fixture.h"

using namespace iacolorbalance;

namespace {

// Compares the colour-balance model with operations built and applied by hand: first the after
// image, then the list TakeOperations produces, then what HandOverOperations does with that list
// on one frame or on all frames. The six values behind Live() are shared by the tests, so they are
// reset before and after each test; a value left over would add an operation to the next one. The
// tests write through Live().Value and the model reads the values from there.
class IAColorBalanceModel : public IAPagesFixture {
 protected:
  void SetUp() override {
    IAPagesFixture::SetUp();
    Live().Reset();
  }
  void TearDown() override {
    Live().Reset();
    IAPagesFixture::TearDown();
  }
};

// A fresh operation of adjustment a with value v.
std::unique_ptr<TavroImageModify> Fresh(Adjustment a, int v) {
  // Three of the types get their value through m_nValue and the others through the constructor;
  // the switch hides that difference from the tests.
  switch (a) {
    case Brightness: {
      auto op = std::make_unique<TavroImageModify_Brightness>();
      op->m_nValue = v;
      return op;
    }
    case Saturation: {
      auto op = std::make_unique<TavroImageModify_Saturation>();
      op->m_nValue = v;
      return op;
    }
    case Contrast: {
      auto op = std::make_unique<TavroImageModify_Contrast>();
      op->m_nValue = v;
      return op;
    }
    case CyanRed: return std::make_unique<TavroImageModify_CyanRed>(v);
    case MagentaGreen: return std::make_unique<TavroImageModify_MagentaGreen>(v);
    default: return std::make_unique<TavroImageModify_YellowBlue>(v);
  }
}

TEST_F(IAColorBalanceModel, AfterImageIsTheMembersAppliedInOrder) {
  const wxImage before = Frame(0, 1).m_imgSub;
  struct Case {
    const char *name;
    std::array<int, kAdjustments> values;  // in application order
  };
  const Case cases[] = {
      {"all_zero_is_the_before_image", {0, 0, 0, 0, 0, 0}},
      {"brightness_only", {20, 0, 0, 0, 0, 0}},
      {"minus_100_reaches_the_live_value", {0, 0, -100, 0, 0, 0}},
      {"all_six", {15, -30, 40, 25, -50, 60}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    wxImage byHand = before.Copy();
    // Counting up through the enum gives the application order, and writing all six values, zeros
    // included, clears what the previous case left.
    for (int a = 0; a < kAdjustments; ++a) {
      Live().Value(static_cast<Adjustment>(a)) = c.values[a];
      if (c.values[a]) Fresh(static_cast<Adjustment>(a), c.values[a])->ApplyPreview(byHand);
    }
    const wxImage after = AfterImage(before);
    EXPECT_TRUE(SamePixels(after, byHand));
    // wxImage copies share their pixel buffer by reference count, so equal pixels alone would not
    // prove a separate buffer; different data pointers do.
    EXPECT_NE(after.GetData(), before.GetData()) << "a deep copy";
  }
  EXPECT_FALSE(AfterImage(wxImage()).IsOk());
}

TEST_F(IAColorBalanceModel, OkHandsOverTheNonZeroValuesInOrder) {
  struct Case {
    const char *name;
    std::array<int, kAdjustments> values;
    std::vector<Adjustment> handed;
  };
  const Case cases[] = {
      {"all_zero_attaches_nothing", {0, 0, 0, 0, 0, 0}, {}},
      {"brightness_then_yellow_blue", {20, 0, 0, 0, 0, -35}, {Brightness, YellowBlue}},
      {"every_value",
       {1, 2, 3, 4, 5, 6},
       {Brightness, Saturation, Contrast, CyanRed, MagentaGreen, YellowBlue}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int a = 0; a < kAdjustments; ++a) Live().Value(static_cast<Adjustment>(a)) = c.values[a];
    const iapage::Operations ops = TakeOperations();
    ASSERT_EQ(ops.size(), c.handed.size());
    for (size_t i = 0; i < ops.size(); ++i) {
      // typeid of a dereferenced polymorphic pointer gives the dynamic type, so the 0 passed to
      // Fresh plays no part.
      EXPECT_EQ(typeid(*ops[i]), typeid(*Fresh(c.handed[i], 0)));
      EXPECT_NE(ops[i].get(), &Live().Operation(c.handed[i])) << "new operations, not the live ones";
    }
  }
}

TEST_F(IAColorBalanceModel, YellowBlueEndsFirstInTheUndoList) {
  Live().Value(Brightness) = 20;
  Live().Value(YellowBlue) = -35;
  iapage::HandOverOperations(TakeOperations(), false, m_steps);
  // The undo list is newest first: brightness is attached before yellow-blue, so the two come back
  // reversed.
  const std::vector<TavroImageModify *> undo = Undo(0);
  ASSERT_EQ(undo.size(), 2u);
  ASSERT_EQ(typeid(*undo[0]), typeid(TavroImageModify_YellowBlue));
  EXPECT_EQ(static_cast<TavroImageModify_YellowBlue *>(undo[0])->m_nValue, -35);
  ASSERT_EQ(typeid(*undo[1]), typeid(TavroImageModify_Brightness));
  EXPECT_EQ(static_cast<TavroImageModify_Brightness *>(undo[1])->m_nValue, 20);
  // The live values stay as they were.
  EXPECT_EQ(Live().Value(Brightness), 20);
}

TEST_F(IAColorBalanceModel, ApplyToAllKeepsEachImagesCurrentFrame) {
  Live().Value(Contrast) = 10;
  iapage::HandOverOperations(TakeOperations(), true, m_steps);
  for (int i = 0; i < kImages; ++i) {
    EXPECT_EQ(Image(i).m_nCurrentFrame, 1 + i);
    // Contrast is the only non-zero value after the reset, which makes one undo entry per frame,
    // three for each image.
    EXPECT_EQ(Undo(i).size(), static_cast<size_t>(kFrames));
    for (int k = 0; k < kFrames; ++k) EXPECT_EQ(Frame(i, k).m_listModify.size(), 1u);
  }
}

}  // namespace
