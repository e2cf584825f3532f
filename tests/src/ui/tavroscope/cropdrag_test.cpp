// The viewer's crop-frame rules and its press and drag end on a document, through the
// undoable crop operations.
#include "cropdrag.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "tavroimage.h"
#include "tavroimagemodify_geometry.h"

namespace cropdrag {
// Has to stand in the namespace of Rect: googletest finds PrintTo through the argument's
// namespace, and without it a failed comparison would not show readable coordinates.
void PrintTo(const Rect &r, std::ostream *os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
}  // namespace cropdrag

namespace {

using cropdrag::CropDrag;
using cropdrag::Point;
using cropdrag::Rect;

// ---- Grips ----

struct GripCase {
  const char *name;
  int x, y;
  int grip;
};
void PrintTo(const GripCase &c, std::ostream *os) {
  *os << c.name;
}
class GripTest : public ::testing::TestWithParam<GripCase> {};

// The frame (100, 100) to (200, 200): its last pixel column and row are 199.
TEST_P(GripTest, FirstGripInTableOrder) {
  const GripCase &c = GetParam();
  EXPECT_EQ(cropdrag::HitGrip({100, 100, 200, 200}, c.x, c.y), c.grip);
}

// At x 150 the top edge answers for y 99 and 101, while 98 is outside and 102 is inside the frame.
// The right and bottom edges are measured from the last pixel, 199, so 200 still hits and 201 does
// not. A corner reaches further: three pixels away along one axis still grips it, three along both
// does not. The point (100, 101) lies on the left edge as well, and the corner wins.
INSTANTIATE_TEST_SUITE_P(
    Grips, GripTest,
    ::testing::Values(GripCase{"TopLeftCorner", 100, 100, cropdrag::kTopLeft},
                      GripCase{"TwoTwoFromTheCornerGripsIt", 102, 102, cropdrag::kTopLeft},
                      GripCase{"ThreeThreeFromTheCornerIsInside", 103, 103, cropdrag::kInside},
                      GripCase{"CornerBeforeLeftEdge", 100, 101, cropdrag::kTopLeft},
                      GripCase{"CornerOutsideTheFrame", 97, 100, cropdrag::kTopLeft},
                      GripCase{"BottomRightCorner", 199, 199, cropdrag::kBottomRight},
                      GripCase{"BottomLeftCorner", 100, 199, cropdrag::kBottomLeft},
                      GripCase{"TopRightCorner", 199, 100, cropdrag::kTopRight},
                      GripCase{"OnePixelAboveTheTopEdge", 150, 99, cropdrag::kTop},
                      GripCase{"TwoPixelsAboveTheTopEdge", 150, 98, cropdrag::kNone},
                      GripCase{"OnePixelBelowTheTopEdge", 150, 101, cropdrag::kTop},
                      GripCase{"TwoPixelsBelowTheTopEdgeIsInside", 150, 102, cropdrag::kInside},
                      GripCase{"BottomEdge", 150, 200, cropdrag::kBottom},
                      GripCase{"LeftEdge", 99, 150, cropdrag::kLeft},
                      GripCase{"RightEdge", 200, 150, cropdrag::kRight},
                      GripCase{"PastTheRightEdge", 201, 150, cropdrag::kNone},
                      GripCase{"Outside", 300, 300, cropdrag::kNone}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(CropRules, CursorsOfTheGrips) {
  using cropdrag::Cursor;
  // The position in the array is the grip's number, so renumbering the grip constants means
  // reordering this table.
  const Cursor expected[10] = {Cursor::Arrow,      Cursor::NwSe,     Cursor::NwSe,     Cursor::NeSw,
                               Cursor::NeSw,       Cursor::Vertical, Cursor::Vertical, Cursor::Horizontal,
                               Cursor::Horizontal, Cursor::Move};
  for (int grip = 0; grip < 10; ++grip) EXPECT_EQ(cropdrag::CursorOf(grip), expected[grip]) << grip;
}

// ---- Rectangles ----

struct RectCase {
  const char *name;
  // A plain function pointer, which a lambda without captures converts to. The rule therefore runs
  // inside the test body and not while the cases are being registered.
  Rect (*make)();
  Rect expected;
};
void PrintTo(const RectCase &c, std::ostream *os) {
  *os << c.name;
}
class RectRuleTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(RectRuleTest, GivesTheRectangle) {
  EXPECT_EQ(GetParam().make(), GetParam().expected);
}

// For the 1000 x 800 reference a new frame is 1000 / 20 = 50 wide and 800 / 20 = 40 high. Starting
// at x 997 it would end at 1047, so it is shifted left to 950..1000 and keeps its width; starting
// at y 790 it is shifted up to 760..800 in the same way.
INSTANTIATE_TEST_SUITE_P(
    Rules, RectRuleTest,
    ::testing::Values(
        // A new frame is a twentieth of the reference on each side, kept inside it.
        RectCase{"NewFrame", [] { return cropdrag::NewFrameRect(10, 10, 1000, 800); }, {10, 10, 60, 50}},
        RectCase{"NewFrameThreeFromTheRight",
                 [] { return cropdrag::NewFrameRect(997, 10, 1000, 800); },
                 {950, 10, 1000, 50}},
        RectCase{"NewFrameAtTheBottom",
                 [] { return cropdrag::NewFrameRect(10, 790, 1000, 800); },
                 {10, 760, 60, 800}},
        // The move keeps the size and stops at both edges.
        RectCase{"MoveStopsAtTheLeftEdge",
                 [] {
                   // The last two points are the pointer and the press, and a move adds their
                   // difference. Here that is 0 - 150 = -150, which would put the left side at
                   // -50; it stops at 0 and the width of 200 is kept.
                   return cropdrag::DraggedRect({100, 100, 300, 200}, cropdrag::kInside, {0, 150}, {150, 150},
                                                1000, 800);
                 },
                 {0, 100, 200, 200}},
        RectCase{"MoveStopsAtTheRightEdge",
                 [] {
                   // The frame is 200 wide, so its left side can go no further than 1000 - 200 =
                   // 800.
                   return cropdrag::DraggedRect({100, 100, 300, 200}, cropdrag::kInside, {2000, 150},
                                                {150, 150}, 1000, 800);
                 },
                 {800, 100, 1000, 200}},
        RectCase{"MoveStopsAtTopAndBottom",
                 [] {
                   return cropdrag::DraggedRect({100, 100, 300, 200}, cropdrag::kInside, {150, 5000},
                                                {150, 150}, 1000, 800);
                 },
                 {100, 700, 300, 800}},
        RectCase{"MoveInside",
                 [] {
                   // The difference is (10, -10), and with no edge in the way all four sides shift
                   // by it.
                   return cropdrag::DraggedRect({100, 100, 300, 200}, cropdrag::kInside, {160, 140},
                                                {150, 150}, 1000, 800);
                 },
                 {110, 90, 310, 190}},
        // A resize past the corner turns over and is clamped.
        RectCase{"CornerPastTheOtherSideIsNormalisedAndClamped",
                 [] {
                   // A resize puts the gripped sides at the pointer itself and does not use the
                   // press point. Right becomes 1500 and is cut to 1000; bottom becomes -20, which
                   // is above the top at 100, so the two change places and the new top is cut to
                   // 0.
                   return cropdrag::DraggedRect({100, 100, 300, 200}, cropdrag::kBottomRight, {1500, -20},
                                                {0, 0}, 1000, 800);
                 },
                 {100, 0, 1000, 100}},
        RectCase{"LeftEdge",
                 [] {
                   // An edge grip follows one axis, so the pointer's y of 999 has no effect.
                   return cropdrag::DraggedRect({100, 100, 300, 200}, cropdrag::kLeft, {50, 999}, {0, 0},
                                                1000, 800);
                 },
                 {50, 100, 300, 200}},
        // The minimum size, with the tenth at the bottom.
        RectCase{"MinimumSize",
                 [] {
                   // A frame of one pixel grows to 50 x 40, a twentieth of each side, from its
                   // upper left corner.
                   return cropdrag::WithMinimumSize({10, 10, 11, 11}, 1000, 800);
                 },
                 {10, 10, 60, 50}},
        RectCase{"MinimumSizeAtTheFarCorner",
                 [] {
                   // To the right, 990 + 50 passes 1000, so the frame becomes 950..1000. At the
                   // bottom, 795 + 40 passes 800, and there the height becomes 800 / 10 = 80,
                   // giving 720..800 and not 760..800.
                   return cropdrag::WithMinimumSize({990, 795, 991, 796}, 1000, 800);
                 },
                 {950, 720, 1000, 800}},
        RectCase{"LargeEnoughStays",
                 [] {
                   // Exactly 50 x 40 already counts as large enough, so the limit itself is
                   // allowed.
                   return cropdrag::WithMinimumSize({0, 0, 50, 40}, 1000, 800);
                 },
                 {0, 0, 50, 40}}),
    [](const auto &i) { return std::string(i.param.name); });

// A rectangle without width or height is degenerate whether or not the frame is new. The release
// and press points count for new frames: the same point twice is accepted when the flag is false.
TEST(CropRules, Degenerate) {
  EXPECT_TRUE(cropdrag::IsDegenerate({10, 10, 10, 50}, false, {1, 1}, {2, 2}));
  EXPECT_TRUE(cropdrag::IsDegenerate({10, 10, 50, 10}, false, {1, 1}, {2, 2}));
  EXPECT_FALSE(cropdrag::IsDegenerate({10, 10, 50, 50}, false, {2, 2}, {2, 2}));
  // A new frame released on the press's row or column.
  EXPECT_TRUE(cropdrag::IsDegenerate({10, 10, 50, 50}, true, {2, 9}, {2, 2}));
  EXPECT_TRUE(cropdrag::IsDegenerate({10, 10, 50, 50}, true, {9, 2}, {2, 2}));
  // Both coordinates have to differ from the press for a new frame to stand.
  EXPECT_FALSE(cropdrag::IsDegenerate({10, 10, 50, 50}, true, {9, 9}, {2, 2}));
}

// ---- Press and drag end on a document ----

constexpr int kW = 1000, kH = 800;

// Each test starts with three frames that do not overlap, at indices 0 to 2, and one CropDrag
// working on the same image. The points (500, 50) and (100, 600) used below lie outside all three,
// so a press there asks for a new frame.
class CropDragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Add({100, 100, 300, 200});
    Add({400, 400, 600, 600});
    Add({700, 100, 900, 300});
  }
  TavroImageFrame *Add(const Rect &r) {
    // Goes straight into the list without an undo record, so m_listModify holds nothing but what
    // the drags put there. The resolution of 300 is what a frame drawn later is expected to take
    // over.
    auto *f = new TavroImageFrame(kW, kH, 300);
    f->m_nLeft = r.left, f->m_nTop = r.top, f->m_nRight = r.right, f->m_nBottom = r.bottom;
    m_image.m_listFrame.push_back(f);
    return f;
  }
  // Returns the pointers, so that a comparison proves the same objects are in the list in the same
  // order; Rects compares just their coordinates.
  std::vector<TavroImageFrame *> Frames() const {
    return {m_image.m_listFrame.begin(), m_image.m_listFrame.end()};
  }
  std::vector<Rect> Rects() const {
    std::vector<Rect> out;
    for (const TavroImageFrame *f : m_image.m_listFrame) out.push_back(cropdrag::RectOf(*f));
    return out;
  }
  CropDrag::Result Drag(Point press, Point release) {
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns a Result.
    EXPECT_TRUE(m_drag.Press(m_image, press.x, press.y, kW, kH));
    m_drag.Move(release.x, release.y);
    return m_drag.Finish(m_image, release.x, release.y, kW, kH);
  }
  // Walks from the front, where the newest record is, so later changes are undone before the ones
  // they were built on. The records stay in the list, so a second call would undo them again.
  void UndoAll() {
    for (TavroImageModify *op : m_image.m_listModify) op->Undo(&m_image);
  }
  template <class T>
  bool Is(TavroImageModify *op) {
    return dynamic_cast<T *>(op) != nullptr;
  }

  TavroImage m_image;
  CropDrag m_drag;
};

// The press itself already adds the frame, before any movement, and takes its bottom right corner
// as the grip, so that moving on draws it larger. Releasing on the press point makes the new frame
// degenerate, and it leaves again without an undo record.
TEST_F(CropDragTest, StillClickAddsAndRemovesAFrame) {
  const std::vector<TavroImageFrame *> before = Frames();
  ASSERT_TRUE(m_drag.Press(m_image, 500, 50, kW, kH));
  EXPECT_EQ(m_image.m_listFrame.size(), 4u);
  EXPECT_EQ(m_image.m_nCurrentFrame, 3);
  EXPECT_EQ(m_drag.Mode(), cropdrag::kBottomRight);
  EXPECT_TRUE(m_drag.NewFrame());
  // The starting size is the twentieth of the display image: 500 + 50 = 550 and 50 + 40 = 90.
  EXPECT_EQ(cropdrag::RectOf(*m_image.GetCurrentFrame()), (Rect{500, 50, 550, 90}));
  const CropDrag::Result r = m_drag.Finish(m_image, 500, 50, kW, kH);
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(r.removed);
  EXPECT_EQ(Frames(), before);
  // The added frame had been current at index 3, which no longer exists after the removal, so the
  // selection returns to 0.
  EXPECT_EQ(m_image.m_nCurrentFrame, 0);
  EXPECT_TRUE(m_image.m_listModify.empty());
  EXPECT_FALSE(m_drag.Dragging());
  EXPECT_FALSE(m_drag.NewFrame());
}

// Drawing a frame leaves one record, the add, and no separate rectangle record for the resize that
// followed the press.
TEST_F(CropDragTest, DrawnFrameIsAnUndoableAdd) {
  const CropDrag::Result r = Drag({100, 600}, {300, 700});
  EXPECT_FALSE(r.removed);
  ASSERT_EQ(m_image.m_listFrame.size(), 4u);
  EXPECT_EQ(Rects().back(), (Rect{100, 600, 300, 700}));
  EXPECT_EQ(m_image.m_listFrame.back()->m_nResolution, 300);
  ASSERT_EQ(m_image.m_listModify.size(), 1u);
  EXPECT_TRUE(Is<TavroImageModify_CropAdd>(m_image.m_listModify.front()));
  UndoAll();
  EXPECT_EQ(Rects(), (std::vector<Rect>{{100, 100, 300, 200}, {400, 400, 600, 600}, {700, 100, 900, 300}}));
}

TEST_F(CropDragTest, TenFramesTakeOnlyARectangleRecord) {
  // Seven more frames make ten, the number at which a press on an empty spot adds nothing. They
  // are small and lie at the bottom, away from the press point.
  for (int i = 0; i < 7; ++i) Add({10 * i, 700, 10 * i + 5, 705});
  ASSERT_EQ(m_image.m_listFrame.size(), 10u);
  // Selecting a frame other than the first makes it visible below that the record belongs to the
  // current frame.
  m_image.m_nCurrentFrame = 2;
  // The press still reports true here although no drag begins, so its result alone does not tell
  // whether a Finish will end anything.
  ASSERT_TRUE(m_drag.Press(m_image, 500, 50, kW, kH));
  EXPECT_EQ(m_image.m_listFrame.size(), 10u);
  EXPECT_FALSE(m_drag.Dragging());
  ASSERT_EQ(m_image.m_listModify.size(), 1u);
  EXPECT_TRUE(Is<TavroImageModify_CropRect>(m_image.m_listModify.front()));
  EXPECT_EQ(m_image.m_listModify.front()->m_pFrame, Frames()[2]);
  EXPECT_FALSE(m_drag.Finish(m_image, 500, 50, kW, kH).ended);
}

// The width and height are themselves the first column and row outside: valid positions run from 0
// to 999 and from 0 to 799.
TEST_F(CropDragTest, PressOutsideTheDisplayImageStartsNothing) {
  EXPECT_FALSE(m_drag.Press(m_image, kW, 10, kW, kH));
  EXPECT_FALSE(m_drag.Press(m_image, 10, kH, kW, kH));
  EXPECT_EQ(m_image.m_listFrame.size(), 3u);
  EXPECT_TRUE(m_image.m_listModify.empty());
}

// Without frames there is no first frame to copy the resolution from.
TEST(CropDragAlone, FirstFrameTakesThePreviewResolutionAndStays) {
  TavroImage image;
  // A value different from the 300 used elsewhere, so the check shows where the resolution came
  // from.
  image.m_nPreviewDPI = 123;
  CropDrag drag;
  ASSERT_TRUE(drag.Press(image, 20, 30, kW, kH));
  // The same still click that removes a new frame when others exist. As the image's sole frame it
  // stays at the starting size, (20, 30) to (70, 70), and is recorded as an add.
  const CropDrag::Result r = drag.Finish(image, 20, 30, kW, kH);
  EXPECT_FALSE(r.removed);
  ASSERT_EQ(image.m_listFrame.size(), 1u);
  EXPECT_EQ(image.m_listFrame.front()->m_nResolution, 123);
  EXPECT_EQ(cropdrag::RectOf(*image.m_listFrame.front()), (Rect{20, 30, 70, 70}));
  ASSERT_EQ(image.m_listModify.size(), 1u);
  EXPECT_NE(dynamic_cast<TavroImageModify_CropAdd *>(image.m_listModify.front()), nullptr);
}

TEST_F(CropDragTest, GripMakesTheFrameCurrentAndMoves) {
  // The pointer moves by -600, which would put the left side at -200; the frame stops at 0 and
  // keeps its width of 200.
  const CropDrag::Result r = Drag({500, 500}, {-100, 500});  // inside frame 1, far to the left
  EXPECT_EQ(m_image.m_nCurrentFrame, 1);
  EXPECT_EQ(r.before, (Rect{400, 400, 600, 600}));
  EXPECT_EQ(Rects()[1], (Rect{0, 400, 200, 600}));
  ASSERT_EQ(m_image.m_listModify.size(), 1u);
  EXPECT_TRUE(Is<TavroImageModify_CropRect>(m_image.m_listModify.front()));
  // The press point has to lie in the frame's new place, 0..200 across, to grip it again. The move
  // of 4900 then stops at 1000 - 200 = 800.
  Drag({100, 500}, {5000, 500});
  EXPECT_EQ(Rects()[1], (Rect{800, 400, 1000, 600}));
  // Undoing both drags has to lead back to the rectangle before the first one, not to the one in
  // between.
  UndoAll();
  EXPECT_EQ(Rects()[1], (Rect{400, 400, 600, 600}));
}

// A frame whose rectangle reaches past the display image, or has its corners swapped, is
// drawn normalised and inside the image (the viewer's outline of the rectangle (l, t, r, b)
// with a pen of 2 covers rows t, t + 1 and b - 2, b - 1, columns l, l + 1 and r - 2, r - 1):
// a press on the drawn line of an edge takes that edge, and the drag moves it alone.
struct DrawnEdgeCase {
  const char *name;
  Rect frame;
  Point press, release;
  int grip;
  Rect after;
};
void PrintTo(const DrawnEdgeCase &c, std::ostream *os) {
  *os << c.name;
}
class DrawnEdgeTest : public ::testing::TestWithParam<DrawnEdgeCase> {};
TEST_P(DrawnEdgeTest, TakesThePressOnItsDrawnLine) {
  const DrawnEdgeCase &c = GetParam();
  TavroImage image;
  auto *f = new TavroImageFrame(kW, kH, 300);
  // Written directly, so a rectangle past the image or with swapped corners reaches Press exactly
  // as the case gives it.
  f->m_nLeft = c.frame.left, f->m_nTop = c.frame.top, f->m_nRight = c.frame.right,
  f->m_nBottom = c.frame.bottom;
  image.m_listFrame.push_back(f);
  CropDrag drag;
  ASSERT_TRUE(drag.Press(image, c.press.x, c.press.y, kW, kH));
  EXPECT_EQ(drag.Mode(), c.grip);
  drag.Move(c.release.x, c.release.y);
  drag.Finish(image, c.release.x, c.release.y, kW, kH);
  EXPECT_EQ(cropdrag::RectOf(*f), c.after);
}
// A bottom of 803 is drawn as 800, so its line covers rows 798 and 799 and a press at 798 takes
// it, though it lies five rows from the stored value. The corners (100, 300) and (300, 100) are
// drawn as (100, 100) to (300, 300), so the bottom line is at 298 and 299. After the drag the
// frame holds the normalised rectangle, with the gripped side where the pointer was released.
INSTANTIATE_TEST_SUITE_P(PastTheImage, DrawnEdgeTest,
                         ::testing::Values(DrawnEdgeCase{"BottomThreePastTheImage",
                                                         {100, 100, 300, kH + 3},
                                                         {200, kH - 2},
                                                         {200, 700},
                                                         cropdrag::kBottom,
                                                         {100, 100, 300, 700}},
                                           DrawnEdgeCase{"BottomFourPastTheImageOnItsLowerRow",
                                                         {100, 100, 300, kH + 4},
                                                         {200, kH - 1},
                                                         {200, 700},
                                                         cropdrag::kBottom,
                                                         {100, 100, 300, 700}},
                                           DrawnEdgeCase{"RightTwoPastTheImage",
                                                         {100, 100, kW + 2, 300},
                                                         {kW - 2, 200},
                                                         {900, 200},
                                                         cropdrag::kRight,
                                                         {100, 100, 900, 300}},
                                           DrawnEdgeCase{"TopAboveTheImage",
                                                         {100, -3, 300, 300},
                                                         {200, 1},
                                                         {200, 50},
                                                         cropdrag::kTop,
                                                         {100, 50, 300, 300}},
                                           DrawnEdgeCase{"BottomOfSwappedCorners",
                                                         {100, 300, 300, 100},
                                                         {200, 298},
                                                         {200, 250},
                                                         cropdrag::kBottom,
                                                         {100, 100, 300, 250}},
                                           DrawnEdgeCase{"LeftOfSwappedCorners",
                                                         {300, 100, 100, 300},
                                                         {101, 200},
                                                         {150, 200},
                                                         cropdrag::kLeft,
                                                         {150, 100, 300, 300}}),
                         [](const ::testing::TestParamInfo<DrawnEdgeCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(CropDragTest, ShownRectangleFollowsThePointer) {
  // The frame ends at 600, so 599 is its last column.
  ASSERT_TRUE(m_drag.Press(m_image, 599, 500, kW, kH));  // right edge of frame 1
  EXPECT_EQ(m_drag.Mode(), cropdrag::kRight);
  m_drag.Move(650, 20);
  // Shown works out the rectangle from the stored frame and the last pointer position. The
  // pointer's y of 20 has no effect on a side grip.
  EXPECT_EQ(m_drag.Shown(*Frames()[1], kW, kH), (Rect{400, 400, 650, 600}));
  // Nothing changes before the release.
  EXPECT_EQ(Rects()[1], (Rect{400, 400, 600, 600}));
}

// The right edge dragged onto the left edge leaves no width: the frame goes through an
// undoable delete, so the rectangle record of the press still has its frame; undoing
// everything brings back every frame with its rectangle.
TEST_F(CropDragTest, RightEdgeOntoTheLeftRemovesTheFrameUndoably) {
  const std::vector<TavroImageFrame *> before = Frames();
  const std::vector<Rect> rects = Rects();
  const CropDrag::Result r = Drag({599, 500}, {400, 500});
  EXPECT_TRUE(r.removed);
  EXPECT_EQ(r.after.right - r.after.left, 0);
  EXPECT_EQ(Frames(), (std::vector<TavroImageFrame *>{before[0], before[2]}));
  // The press recorded the rectangle first and the release the delete, so the delete is at the
  // front and is undone first. The frame is then back in the list when its rectangle is restored.
  ASSERT_EQ(m_image.m_listModify.size(), 2u);
  EXPECT_TRUE(Is<TavroImageModify_CropDel>(m_image.m_listModify.front()));
  EXPECT_TRUE(Is<TavroImageModify_CropRect>(m_image.m_listModify.back()));
  // Both records must point to the very frame that was removed; deleting the object at this stage
  // would leave them with a dangling pointer.
  EXPECT_EQ(m_image.m_listModify.front()->m_pFrame, before[1]);
  EXPECT_EQ(m_image.m_listModify.back()->m_pFrame, before[1]);

  UndoAll();
  // The removed frame comes back at its place, current, with its rectangle.
  ASSERT_EQ(Frames(), before);
  EXPECT_EQ(Rects(), rects);
  EXPECT_EQ(m_image.m_nCurrentFrame, 1);
}

TEST_F(CropDragTest, OnlyFrameKeepsTheMinimumSize) {
  // Index 2 goes first, because removing 1 would move the last frame down to its place.
  // RemoveFrame hands the frame back to the caller, which deletes it here, and no undo record is
  // wanted for this preparation.
  delete m_image.RemoveFrame(2);
  delete m_image.RemoveFrame(1);
  const CropDrag::Result r = Drag({299, 150}, {100, 150});
  EXPECT_FALSE(r.removed);
  ASSERT_EQ(m_image.m_listFrame.size(), 1u);
  // The drag leaves no width, but the last frame is kept and widened to 1000 / 20 = 50. Its height
  // of 100 is above the minimum of 40 and stays.
  EXPECT_EQ(Rects()[0], (Rect{100, 100, 150, 200}));
  UndoAll();
  EXPECT_EQ(Rects()[0], (Rect{100, 100, 300, 200}));
}

}  // namespace
