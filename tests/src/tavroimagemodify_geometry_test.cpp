// The crop and geometry operations: rectangle mappings and their undo, the orientation
// grid, the turned picture, frame mapping for the scan and the crop operations' frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "orientgrid.h"
#include "tavroglobals.h"
#include "tavroimage.h"
#include "tavroimagemodify_geometry.h"

namespace fs = std::filesystem;

namespace {

using Rect = std::array<int, 6>;  // left, top, right, bottom, reference width, height

// Gathers the six integer values in the order of Rect, so that one comparison covers them and a
// failure prints them together.
Rect RectOf(const TavroImageFrame &f) {
  return {f.m_nLeft, f.m_nTop, f.m_nRight, f.m_nBottom, f.m_nRefWidth, f.m_nRefHeight};
}

// The first four values are the rectangle and the last two the reference size it is measured in.
// The image owns the frame; new frames go to the end of the list, which is why back() finds it.
// The pointer is good until the frame is removed and destroyed.
TavroImageFrame *AddFrame(TavroImage &image, const Rect &r, int resolution = 300) {
  image.AddFrame(r[4], r[5], resolution);
  TavroImageFrame *f = image.m_listFrame.back();
  f->m_nLeft = r[0], f->m_nTop = r[1], f->m_nRight = r[2], f->m_nBottom = r[3];
  return f;
}

// Any name other than the first three gives RotateR, so a misspelt name in a table does not fail
// here but turns the picture right.
std::unique_ptr<TavroImageModify> Make(const std::string &name) {
  if (name == "MirrorX") return std::make_unique<TavroImageModify_MirrorX>();
  if (name == "MirrorY") return std::make_unique<TavroImageModify_MirrorY>();
  if (name == "RotateL") return std::make_unique<TavroImageModify_RotateL>();
  return std::make_unique<TavroImageModify_RotateR>();
}

// undone is kept apart from before because not every mapping is reversible: a reversed rectangle
// comes back in order, and one past the edge comes back cut to the reference size.
struct RectCase {
  const char *name;
  const char *op;
  Rect before, after, undone;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const RectCase &c, std::ostream *os) {
  *os << c.name;
}

class GeometryRect : public ::testing::TestWithParam<RectCase> {};

TEST_P(GeometryRect, MapsTheFrameAndUndoMapsItBack) {
  const RectCase &c = GetParam();
  TavroImage image;
  TavroImageFrame *frame = AddFrame(image, c.before);
  std::unique_ptr<TavroImageModify> op = Make(c.op);
  op->Do(&image);
  EXPECT_EQ(RectOf(*frame), c.after);
  op->Undo(&image);
  EXPECT_EQ(RectOf(*frame), c.undone);
}

// RotateL on a 200 x 100 reference: the new left is the old top, 20; the new top is 200 - 110 =
// 90; the right is the old bottom, 70; the bottom is 200 - 10 = 190; and the reference becomes 100
// x 200. MirrorX flips top and bottom (100 - 70 = 30), MirrorY left and right (200 - 110 = 90). In
// the last case the right edge 250 is held at 200 by Do, so Undo cannot bring 250 back.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeometryRect,
    ::testing::Values(RectCase{"RotateL",
                               "RotateL",
                               {10, 20, 110, 70, 200, 100},
                               {20, 90, 70, 190, 100, 200},
                               {10, 20, 110, 70, 200, 100}},
                      RectCase{"RotateR",
                               "RotateR",
                               {10, 20, 110, 70, 200, 100},
                               {30, 10, 80, 110, 100, 200},
                               {10, 20, 110, 70, 200, 100}},
                      RectCase{"MirrorX",
                               "MirrorX",
                               {10, 20, 110, 70, 200, 100},
                               {10, 30, 110, 80, 200, 100},
                               {10, 20, 110, 70, 200, 100}},
                      RectCase{"MirrorY",
                               "MirrorY",
                               {10, 20, 110, 70, 200, 100},
                               {90, 20, 190, 70, 200, 100},
                               {10, 20, 110, 70, 200, 100}},
                      // Stored right to left: the mapping puts the smaller coordinate on the left.
                      RectCase{"MirrorYReversed",
                               "MirrorY",
                               {110, 20, 10, 70, 200, 100},
                               {90, 20, 190, 70, 200, 100},
                               {10, 20, 110, 70, 200, 100}},
                      // A rectangle past the reference size is held inside it.
                      RectCase{"MirrorXPastTheEdge",
                               "MirrorX",
                               {10, 20, 250, 70, 200, 100},
                               {10, 30, 200, 80, 200, 100},
                               {10, 20, 200, 70, 200, 100}}),
    [](const auto &info) { return std::string(info.param.name); });

// The operations run in the order listed, and grid is the nine cells expected afterwards, row by
// row.
struct GridCase {
  const char *name;
  std::vector<std::string> ops;
  std::array<int, 9> grid;
};

void PrintTo(const GridCase &c, std::ostream *os) {
  *os << c.name;
}

class GeometryGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(GeometryGrid, PermutesTheStartingGrid) {
  OrientGrid grid;
  // The operations here are never done on an image; only their effect on the grid is used, so a
  // temporary object for each is enough.
  for (const std::string &name : GetParam().ops) Make(name)->TransformGrid(grid);
  std::array<int, 9> cells;
  std::copy(grid.Cells(), grid.Cells() + 9, cells.begin());
  EXPECT_EQ(cells, GetParam().grid);
}

// The starting grid is 6 1 8 / 7 5 3 / 2 9 4, seen again where RotateR cancels RotateL. The nine
// cells differ, so no two orientations look alike. RotateL makes the right column 8 3 4 the top
// row. Two left turns and MirrorX followed by MirrorY both amount to a half turn and must give the
// same cells.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeometryGrid,
    ::testing::Values(GridCase{"RotateL", {"RotateL"}, {8, 3, 4, 1, 5, 9, 6, 7, 2}},
                      GridCase{"RotateR", {"RotateR"}, {2, 7, 6, 9, 5, 1, 4, 3, 8}},
                      GridCase{"MirrorX", {"MirrorX"}, {2, 9, 4, 7, 5, 3, 6, 1, 8}},
                      GridCase{"MirrorY", {"MirrorY"}, {8, 1, 6, 3, 5, 7, 4, 9, 2}},
                      GridCase{"TwoRotateL", {"RotateL", "RotateL"}, {4, 9, 2, 3, 5, 7, 8, 1, 6}},
                      GridCase{"MirrorXThenMirrorY", {"MirrorX", "MirrorY"}, {4, 9, 2, 3, 5, 7, 8, 1, 6}},
                      GridCase{"RotateLThenRotateR", {"RotateL", "RotateR"}, {6, 1, 8, 7, 5, 3, 2, 9, 4}}),
    [](const auto &info) { return std::string(info.param.name); });

// A 3 x 2 picture a b c / d e f, one colour a pixel.
wxImage Picture() {
  // The false leaves the pixels uncleared, which is fine because the loop sets all six.
  wxImage image(3, 2, false);
  // i % 3 is the column and i / 3 the row, so i = 4 puts 'e' at column 1 of row 1. The letter is
  // stored in the red channel only.
  for (int i = 0; i < 6; ++i) image.SetRGB(i % 3, i / 3, static_cast<unsigned char>('a' + i), 0, 0);
  return image;
}

// Reads the red channel back as letters, with a slash between rows, so a turned picture can be
// compared as a short string and its shape shows too.
std::string Letters(const wxImage &image) {
  std::string s;
  for (int y = 0; y < image.GetHeight(); ++y) {
    if (y) s += '/';
    for (int x = 0; x < image.GetWidth(); ++x) s += static_cast<char>(image.GetRed(x, y));
  }
  return s;
}

TEST(GeometryPicture, TurnsTheLoadedImageAndKeepsTheOldOne) {
  struct Case {
    const char *op, *turned;
  };
  // RotateL turns the right column c, f into the top row, hence cf/be/ad, and the 3 x 2 picture
  // becomes 2 x 3. RotateR starts from the left column read upwards, giving da/eb/fc.
  for (const Case &c : {Case{"MirrorX", "def/abc"}, Case{"MirrorY", "cba/fed"}, Case{"RotateL", "cf/be/ad"},
                        Case{"RotateR", "da/eb/fc"}}) {
    SCOPED_TRACE(c.op);
    TavroImage image;
    image.m_imgLoaded = Picture();
    std::unique_ptr<TavroImageModify> op = Make(c.op);
    op->Do(&image);
    EXPECT_EQ(Letters(image.m_imgLoaded), c.turned);
    // The cast is unchecked and relies on Make returning only geometry operations. m_imgKept holds
    // the picture from before Do.
    auto *geometry = static_cast<TavroImageModifyGeometry *>(op.get());
    EXPECT_EQ(Letters(geometry->m_imgKept), "abc/def");
    op->Undo(&image);
    EXPECT_EQ(Letters(image.m_imgLoaded), "abc/def");
    // The clone of a done operation keeps nothing.
    std::unique_ptr<TavroImageModify> clone(op->Clone());
    EXPECT_FALSE(static_cast<TavroImageModifyGeometry *>(clone.get())->m_imgKept.IsOk());
  }
}

// Done as mirror then rotation and undone newest first: every frame and the picture are
// exactly as before the mirror.
TEST(GeometryPicture, MirrorThenRotationUndoneRestoresEverything) {
  TavroImage image;
  image.m_imgLoaded = Picture();
  AddFrame(image, {10, 20, 110, 70, 200, 100});
  AddFrame(image, {0, 0, 200, 100, 200, 100});
  AddFrame(image, {150, 5, 60, 95, 200, 100});
  std::vector<Rect> before;
  for (TavroImageFrame *f : image.m_listFrame) before.push_back(RectOf(*f));
  before[2] = {60, 5, 150, 95, 200, 100};  // a reversed frame comes back in order
  // The second rotation runs on the same image, so it depends on the first round having restored
  // everything.
  for (const char *rotation : {"RotateL", "RotateR"}) {
    SCOPED_TRACE(rotation);
    // Both objects stay alive until they are undone, since each one keeps the picture it replaced.
    std::unique_ptr<TavroImageModify> mirror = Make("MirrorY"), rotate = Make(rotation);
    mirror->Do(&image);
    rotate->Do(&image);
    EXPECT_EQ(image.m_imgLoaded.GetWidth(), 2);
    // The newest operation goes first: the rotation swapped the reference width and height, and
    // the mirror can map back correctly only once they are 200 x 100 again.
    rotate->Undo(&image);
    mirror->Undo(&image);
    std::vector<Rect> after;
    for (TavroImageFrame *f : image.m_listFrame) after.push_back(RectOf(*f));
    EXPECT_EQ(after, before);
    EXPECT_EQ(Letters(image.m_imgLoaded), "abc/def");
  }
}

// The scan takes a frame drawn on the turned preview back to the scanner's orientation.
TEST(GeometryMapFrame, RotateLTakesTheFrameBack) {
  // The arguments are the reference width and height and the resolution. The rectangle set below
  // is the result of the RotateL case above, so mapping it back must give that case's starting
  // rectangle.
  TavroImageFrame turned(100, 200, 600);
  turned.m_nLeft = 20, turned.m_nTop = 90, turned.m_nRight = 70, turned.m_nBottom = 190;
  // A nonzero precise value in the source, so that a wholesale copy into the record would be
  // noticed.
  turned.m_dLeft = 2000;
  TavroImageModify_RotateL op;
  // Deliberately wrong values: MapFrame has to overwrite the reference size and the resolution as
  // well as the rectangle, and it returns this same record rather than a new one.
  TavroImageFrame record(1, 1, 1);
  TavroImageFrame &filled = op.MapFrame(record, turned);
  EXPECT_EQ(&filled, &record);
  EXPECT_EQ(RectOf(record), (Rect{10, 20, 110, 70, 200, 100}));
  EXPECT_EQ(record.m_nResolution, 600);
  EXPECT_EQ(record.m_dLeft, 0.0) << "the precise values are those of a new frame";
  EXPECT_EQ(RectOf(turned), (Rect{20, 90, 70, 190, 100, 200})) << "the given frame is not changed";

  // A mirror is its own inverse, so here the way back is the mirror itself: left is 100 - 70 = 30
  // and right is 100 - 20 = 80. The record is reused, so nothing of the first mapping may remain
  // in it.
  TavroImageModify_MirrorY mirror;
  mirror.MapFrame(record, turned);
  EXPECT_EQ(RectOf(record), (Rect{30, 90, 80, 190, 100, 200}));
}

// The scan replays the preview's orientation: the grid that the operations permuted picks
// the raw-file transform, and the turned scan equals the turned preview.
TEST(GeometryReplay, TurnedScanEqualsTurnedPreview) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("tavro_replay_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<uint8_t> buffer(1 << 16);
  // The globals only borrow this local buffer of 65536 bytes. They are cleared at the end of the
  // test, before the vector is destroyed.
  SharedImageBuffer = buffer.data();
  SharedImageBufferSize = buffer.size();
  WorkFolder = dir;
  // The chains matter as much as the single operations: MirrorY then RotateL differs from RotateL
  // then MirrorY, so a grid that lost the order would pick the wrong transform.
  for (const std::vector<std::string> &ops :
       std::vector<std::vector<std::string>>{{"MirrorX"},
                                             {"MirrorY"},
                                             {"RotateL"},
                                             {"RotateR"},
                                             {"RotateL", "RotateL"},
                                             {"MirrorY", "RotateL"},
                                             {"RotateL", "MirrorY"},
                                             {"MirrorX", "RotateR", "MirrorY"}}) {
    std::string name;
    for (const std::string &op : ops) name += op + " ";
    SCOPED_TRACE(name);
    TavroImage image;
    image.m_imgLoaded = Picture();
    OrientGrid grid;
    for (const std::string &op : ops) {
      std::unique_ptr<TavroImageModify> m = Make(op);
      // The picture is turned at once, while the grid only records the same step. Both have to see
      // the operations in the same order for the final comparison to hold.
      m->Do(&image);
      m->TransformGrid(grid);
    }
    // The scan: the same picture as 16-bit RGB.
    std::vector<uint16_t> scan;
    const wxImage original = Picture();
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (uint16_t v : {original.GetRed(x, y), original.GetGreen(x, y), original.GetBlue(x, y)})
          scan.push_back(static_cast<uint16_t>(v * 257));
    const fs::path file = dir / "scan.raw";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the transform opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(scan.data()), scan.size() * 2);
    // These go in as the scan's size and come out as the turned one, 2 x 3 after a single
    // rotation. The picture built from the file below uses the updated values.
    int width = 3, height = 2;
    ASSERT_TRUE(grid.ApplyToRawFile(&width, &height, file, nullptr));
    std::ifstream in(file, std::ios::binary);
    // Turning moves samples but does not change their number, so the turned file holds the same 18
    // values.
    std::vector<uint16_t> turned(scan.size());
    in.read(reinterpret_cast<char *>(turned.data()), turned.size() * 2);
    wxImage asPicture(width, height, false);
    for (size_t i = 0; i < turned.size(); ++i) asPicture.GetData()[i] = static_cast<uint8_t>(turned[i] / 257);
    EXPECT_EQ(Letters(asPicture), Letters(image.m_imgLoaded));
  }
  SharedImageBuffer = nullptr;
  SharedImageBufferSize = 0;
  WorkFolder.clear();
  fs::remove_all(dir);
}

// ---- Crop operations ----

class CropTest : public ::testing::Test {
 protected:
  // Three frames that do not overlap and differ in their values. m_image owns them; m_frames only
  // remembers their addresses, so the tests can check identity and order rather than mere equality
  // of rectangles.
  void SetUp() override {
    m_frames[0] = AddFrame(m_image, {0, 0, 10, 10, 100, 100});
    m_frames[1] = AddFrame(m_image, {20, 20, 30, 30, 100, 100});
    m_frames[2] = AddFrame(m_image, {40, 40, 50, 50, 100, 100});
  }
  // Copies the list of pointers into a vector that can be compared whole. It does not take over
  // the frames.
  std::vector<TavroImageFrame *> Frames() const {
    return {m_image.m_listFrame.begin(), m_image.m_listFrame.end()};
  }

  TavroImage m_image;
  TavroImageFrame *m_frames[3] = {};
};

// Deleting frame index 1 of three and undoing puts that frame first, and current.
TEST_F(CropTest, DeletedFrameComesBackFirstAndCurrent) {
  m_image.m_nCurrentFrame = 1;
  TavroImageModify_CropDel del;
  // Do takes the current frame off the list without destroying it and holds it in m_pFrame. The
  // current index goes back to 0.
  del.Do(&m_image);
  EXPECT_EQ(Frames(), (std::vector<TavroImageFrame *>{m_frames[0], m_frames[2]}));
  EXPECT_EQ(del.m_pFrame, m_frames[1]);
  EXPECT_EQ(m_image.m_nCurrentFrame, 0);
  del.Undo(&m_image);
  EXPECT_EQ(Frames(), (std::vector<TavroImageFrame *>{m_frames[1], m_frames[0], m_frames[2]}));
  EXPECT_EQ(m_image.GetCurrentFrame(), m_frames[1]);
  // The frame belongs to the document again. Had the operation kept the pointer, both would
  // destroy it.
  EXPECT_EQ(del.m_pFrame, nullptr);
  EXPECT_EQ(del.m_nUseCount, 1);
}

// With a place to restore to (the viewer's removal of a frame dragged to no width), the
// undo puts the frame back where it was, current; for each place of three.
TEST_F(CropTest, DeleteWithItsPlaceComesBackThere) {
  // The three rounds share one image, so each relies on the undo before it having put the list
  // back in order.
  for (int k = 0; k < 3; ++k) {
    const std::vector<TavroImageFrame *> before = Frames();
    m_image.m_nCurrentFrame = k;
    TavroImageModify_CropDel del;
    // Set before Do. Without it the undo would put the frame first, as in the test above.
    del.m_nRestoreIndex = k;
    del.Do(&m_image);
    EXPECT_EQ(m_image.m_listFrame.size(), 2u) << k;
    del.Undo(&m_image);
    EXPECT_EQ(Frames(), before) << k;
    EXPECT_EQ(m_image.m_nCurrentFrame, k);
    EXPECT_EQ(del.m_pFrame, nullptr);
  }
}

// Deleted without being undone, the operation destroys the frame it owns; the document
// keeps the rest.
TEST_F(CropTest, DeleteOwnsTheRemovedFrame) {
  m_image.m_nCurrentFrame = 2;
  // On the heap so that the test can choose the moment at which the operation, and the frame it
  // owns, is destroyed.
  auto del = std::make_unique<TavroImageModify_CropDel>();
  del->Do(&m_image);
  EXPECT_EQ(m_image.m_listFrame.size(), 2u);
  del.reset();  // frees m_frames[2]
  EXPECT_EQ(Frames(), (std::vector<TavroImageFrame *>{m_frames[0], m_frames[1]}));
  // Past the end there is nothing to remove, and nothing to restore.
  m_image.m_nCurrentFrame = 5;
  // The current index 5 is past the two frames that are left. Do then finds nothing to take, and
  // the Undo after it must leave the list alone.
  TavroImageModify_CropDel none;
  none.Do(&m_image);
  none.Undo(&m_image);
  EXPECT_EQ(m_image.m_listFrame.size(), 2u);
}

TEST_F(CropTest, AddUndoneDestroysTheAddedFrame) {
  // The frame is put into the list before the operation runs. CropAdd does not create it: Do only
  // notes the current frame, here index 3, as the one that an undo has to remove.
  AddFrame(m_image, {5, 5, 6, 6, 100, 100});
  m_image.m_nCurrentFrame = 3;
  TavroImageModify_CropAdd add;
  add.Do(&m_image);
  EXPECT_EQ(add.m_pFrame, m_image.m_listFrame.back());
  add.Undo(&m_image);
  // The first three frames keep their identity and order, and the current index returns to 0
  // because index 3 no longer exists.
  EXPECT_EQ(Frames(), (std::vector<TavroImageFrame *>{m_frames[0], m_frames[1], m_frames[2]}));
  EXPECT_EQ(m_image.m_nCurrentFrame, 0);
  // Nothing to undo a second time.
  add.Undo(&m_image);
  EXPECT_EQ(m_image.m_listFrame.size(), 3u);
}

// A frame that already left the list (taken by a delete) is not the add's to destroy.
TEST_F(CropTest, AddUndoneLeavesAFrameThatLeftTheList) {
  m_image.m_nCurrentFrame = 2;
  TavroImageModify_CropAdd add;
  add.Do(&m_image);
  // RemoveFrame takes the frame off the list and passes ownership to the caller. The add still
  // remembers its address, so its undo has to look for it in the list before destroying anything;
  // otherwise the frame would be freed twice.
  std::unique_ptr<TavroImageFrame> taken(m_image.RemoveFrame(2));
  add.Undo(&m_image);
  EXPECT_EQ(taken->m_nLeft, 40);  // still alive, still ours
  EXPECT_EQ(m_image.m_listFrame.size(), 2u);
}

TEST_F(CropTest, RectUndoRestoresTheSixValues) {
  m_image.m_nCurrentFrame = 1;
  m_frames[1]->m_nResolution = 300;
  TavroImageModify_CropRect rect;
  // Do only saves the six values of the current frame and does not change it. The change itself
  // comes from outside, as the assignments below imitate.
  rect.Do(&m_image);
  EXPECT_EQ((Rect{rect.m_rcSaved[0], rect.m_rcSaved[1], rect.m_rcSaved[2], rect.m_rcSaved[3],
                  rect.m_rcSaved[4], rect.m_rcSaved[5]}),
            (Rect{20, 20, 30, 30, 100, 100}));
  // One value from the left, the bottom and the reference size is changed, and the resolution too,
  // which is not among the saved values and so must keep its new 150 after the undo.
  m_frames[1]->m_nLeft = 1, m_frames[1]->m_nBottom = 99, m_frames[1]->m_nRefHeight = 50;
  m_frames[1]->m_nResolution = 150;
  rect.Undo(&m_image);
  EXPECT_EQ(RectOf(*m_frames[1]), (Rect{20, 20, 30, 30, 100, 100}));
  EXPECT_EQ(m_frames[1]->m_nResolution, 150) << "only the six values are restored";
}

}  // namespace
