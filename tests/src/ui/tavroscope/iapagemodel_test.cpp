// The image-adjustment pages' shared model: zoom state and the hand-over to the images.
#include "iapagemodel.h"

#include <typeinfo>

#include "iapages_fixture.h"
#include "tavroimagemodify_colour.h"

using namespace iapage;

namespace {

// Steps the zoom state through its range of 0 to 4, then checks how HandOverOperations attaches
// operations to frames and undo lists. With false the operations themselves go to the current
// frame of the current image; with true each frame of each image gets copies. CurrentImageIndex
// and the image's m_nCurrentFrame select the target, and passing m_steps lets the tests count the
// work done in m_renders and m_previews.
TEST(IAZoomState, StepsAndButtonEnabling) {
  struct Step {
    const char *name;
    bool in;
    int level;
    bool inEnabled, outEnabled;
  };
  const Step steps[] = {
      {"in_to_1", true, 1, true, true},
      {"in_to_2", true, 2, true, true},
      {"in_to_3", true, 3, true, true},
      {"in_to_4_disables_in", true, 4, false, true},
      {"in_at_4_stays", true, 4, false, true},
      {"out_to_3_enables_in", false, 3, true, true},
      {"out_to_2", false, 2, true, true},
      {"out_to_1", false, 1, true, true},
      {"out_to_0_disables_out", false, 0, true, false},
      {"out_at_0_stays", false, 0, true, false},
  };
  ZoomState z;
  EXPECT_EQ(z.level, 0);
  EXPECT_TRUE(z.inEnabled);
  EXPECT_FALSE(z.outEnabled);
  // One ZoomState runs through the whole table, so a row's expectation depends on the rows before
  // it.
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    s.in ? z.ZoomIn() : z.ZoomOut();
    EXPECT_EQ(z.level, s.level);
    EXPECT_EQ(z.inEnabled, s.inEnabled);
    EXPECT_EQ(z.outEnabled, s.outEnabled);
  }
  // Two steps in give level 2 with both buttons enabled, so Reset has to change the level and the
  // out button.
  z.ZoomIn();
  z.ZoomIn();
  z.Reset();
  EXPECT_EQ(z.level, 0);
  EXPECT_TRUE(z.inEnabled);
  EXPECT_FALSE(z.outEnabled);
}

using IAHandOver = IAPagesFixture;

// Two different types, so that the order shows in typeid as well as in the pointers.
Operations TwoOperations() {
  Operations ops;
  ops.emplace_back(new TavroImageModify_CyanRed(20));
  ops.emplace_back(new TavroImageModify_YellowBlue(-35));
  return ops;
}

TEST_F(IAHandOver, CurrentFrameTakesTheOperationsInOrder) {
  Operations ops = TwoOperations();
  // Taken before the move empties ops; the current frame receives these same objects, so the
  // addresses still match.
  TavroImageModify *first = ops[0].get(), *second = ops[1].get();
  HandOverOperations(std::move(ops), false, m_steps);
  // The last one handed over is first in the undo list; both sit on the current frame.
  EXPECT_EQ(Undo(0), (std::vector<TavroImageModify *>{second, first}));
  EXPECT_EQ(Frame(0, 1).m_listModify, (std::list<TavroImageModify *>{first, second}));
  EXPECT_TRUE(Frame(0, 0).m_listModify.empty());
  EXPECT_TRUE(Undo(1).empty()) << "the other image is untouched";
  // One render per operation, but a single preview for the frame.
  EXPECT_EQ(m_renders.size(), 2u);
  ASSERT_EQ(m_previews.size(), 1u);
  EXPECT_EQ(m_previews[0], std::make_pair(&Image(0), 1));
}

TEST_F(IAHandOver, AllFramesGetTheirOwnCopiesAndKeepTheirCurrentFrame) {
  Operations ops = TwoOperations();
  const TavroImageModify *original = ops[0].get();
  HandOverOperations(std::move(ops), true, m_steps);
  for (int i = 0; i < kImages; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Image(i).m_nCurrentFrame, 1 + i) << "current frame restored";
    const std::vector<TavroImageModify *> undo = Undo(i);
    // Two operations on three frames make six entries per image.
    ASSERT_EQ(undo.size(), static_cast<size_t>(2 * kFrames));
    for (TavroImageModify *op : undo) EXPECT_NE(op, original);
    for (int k = 0; k < kFrames; ++k) {
      const std::list<TavroImageModify *> &list = Frame(i, k).m_listModify;
      ASSERT_EQ(list.size(), 2u) << "frame " << k;
      EXPECT_EQ(typeid(*list.front()), typeid(TavroImageModify_CyanRed));
      EXPECT_EQ(typeid(*list.back()), typeid(TavroImageModify_YellowBlue));
      EXPECT_EQ(static_cast<TavroImageModify_YellowBlue *>(list.back())->m_nValue, -35);
    }
    // Newest first: the last frame's yellow-blue copy leads the undo list.
    EXPECT_EQ(undo.front(), Frame(i, kFrames - 1).m_listModify.back());
  }
  // 2 images x 3 frames x 2 operations give 12 renders; previews come once per frame, which makes
  // 6.
  EXPECT_EQ(m_renders.size(), static_cast<size_t>(kImages * kFrames * 2));
  ASSERT_EQ(m_previews.size(), static_cast<size_t>(kImages * kFrames));
  // The order is image by image, then frame by frame, so entry 4 = 1 * 3 + 1 is frame 1 of image
  // 1.
  EXPECT_EQ(m_previews[4], std::make_pair(&Image(1), 1));
}

TEST_F(IAHandOver, NothingToAttachTo) {
  struct Case {
    const char *name;
    int currentImage;
    int currentFrame;
    bool allFrames;
    bool empty;
  };
  const Case cases[] = {
      {"no_operations", 0, 1, false, true},
      {"no_operations_all_frames", 0, 1, true, true},
      {"no_current_image", -1, 1, false, false},
      {"current_image_past_the_list", 5, 1, false, false},
      {"current_frame_past_the_list", 0, 7, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both indices are set again for each row, and since no row may attach anything, the lists are
    // still empty for the next.
    CurrentImageIndex = c.currentImage;
    Image(0).m_nCurrentFrame = c.currentFrame;
    HandOverOperations(c.empty ? Operations() : TwoOperations(), c.allFrames, m_steps);
    EXPECT_TRUE(Undo(0).empty());
    EXPECT_TRUE(Undo(1).empty());
    EXPECT_TRUE(m_renders.empty());
    EXPECT_TRUE(m_previews.empty());
    for (int k = 0; k < kFrames; ++k) EXPECT_TRUE(Frame(0, k).m_listModify.empty());
  }
}

TEST_F(IAHandOver, PreviewOfTheCurrentFrameOrNone) {
  EXPECT_TRUE(SamePixels(CurrentFramePreview(), Frame(0, 1).m_imgSub));
  CurrentImageIndex = 1;
  EXPECT_TRUE(SamePixels(CurrentFramePreview(), Frame(1, 2).m_imgSub));
  CurrentImageIndex = -1;
  EXPECT_FALSE(CurrentFramePreview().IsOk());
  CurrentImageIndex = 0;
  // The frames are numbered 0 to 2, so 3 is the first index past the end.
  Image(0).m_nCurrentFrame = 3;
  EXPECT_FALSE(CurrentFramePreview().IsOk());
}

}  // namespace
