// A person prescans on the scanners `make run` starts and drags each edge of the crop frame
// by pressing on the line the viewer draws for it: the bottom, the top, the left and the
// right edge each follow the pointer while the other edges stay, and the scan's file then
// has the dragged frame's shape. Where a line is drawn is read from the screen: the frame's
// long-dash outline is XORed into the picture, so along its line the pixels jump between
// the picture and its inverse at every dash.
#include <gtest/gtest.h>

#include "journey_fixture.h"
#include "screengrab.h"

namespace journey {
namespace {

constexpr int kDrag = 15;  // display pixels each edge is dragged inwards

class CropEdgeRow : public Journey, public ::testing::WithParamInterface<ScannerRow> {
 protected:
  // The viewer's client area as the screen shows it.
  static wxImage ViewerOnScreen() {
    MainWindow->Raise();
    MainWindow->m_pViewer->Refresh(false);
    MainWindow->m_pViewer->Update();
    Pump(500);
    const wxSize size = MainWindow->m_pViewer->GetClientSize();
    return GrabScreen(wxRect(MainWindow->m_pViewer->ClientToScreen(wxPoint(0, 0)), size));
  }

  // The rows (horizontal) or columns of the viewer, between from and to, that carry a dashed
  // line over span (the other axis's range of the line, its corners left out): those with
  // at least half as many dash jumps as the one with the most. Empty when no line shows.
  static std::vector<int> DashedLines(const wxImage &shot, bool horizontal, int from, int to, int spanFrom,
                                      int spanTo) {
    const int w = shot.GetWidth(), h = shot.GetHeight();
    const auto pixel = [&](int a, int b) {  // a along the line, b across it
      const int x = horizontal ? a : b, y = horizontal ? b : a;
      const unsigned char *p = shot.GetData() + (size_t(y) * w + x) * 3;
      return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const int limit = horizontal ? h : w, along = horizontal ? w : h;
    const int a0 = std::max(1, spanFrom + 6), a1 = std::min(along - 1, spanTo - 6);
    std::vector<std::pair<int, int>> counts;
    int most = 0;
    for (int b = std::max(0, from); b <= std::min(limit - 1, to); ++b) {
      int jumps = 0;
      for (int a = a0; a < a1; ++a) {
        const auto p = pixel(a - 1, b), q = pixel(a, b);
        if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 60) ++jumps;
      }
      counts.push_back({b, jumps});
      most = std::max(most, jumps);
    }
    std::vector<int> lines;
    // A dashed line over the span has a jump at each end of every dash (8 on, 4 off).
    if (most < (a1 - a0) / 24) return lines;
    for (const auto &[b, jumps] : counts)
      if (jumps * 2 >= most) lines.push_back(b);
    return lines;
  }

  struct Edge {
    const char *name;
    bool horizontal;  // the line runs along x
    int TavroImageFrame::*coordinate;
    int sign;  // inwards
  };

  // The edge's line as the screen shows it, pressed in its middle and dragged kDrag pixels
  // inwards: the edge follows, the other edges stay.
  void DragEdgeOnItsLine(const Edge &edge) {
    SCOPED_TRACE(edge.name);
    TavroImage *doc = CurrentDocument();
    ASSERT_TRUE(doc && doc->GetCurrentFrame());
    const TavroImageFrame before = *doc->GetCurrentFrame();
    const wxPoint scroll(MainWindow->m_pScrollH->GetThumbPosition(),
                         MainWindow->m_pScrollV->GetThumbPosition());
    const int at = before.*edge.coordinate - (edge.horizontal ? scroll.y : scroll.x);
    const int spanFrom = edge.horizontal ? before.m_nLeft - scroll.x : before.m_nTop - scroll.y;
    const int spanTo = edge.horizontal ? before.m_nRight - scroll.x : before.m_nBottom - scroll.y;
    const wxImage shot = ViewerOnScreen();
    ASSERT_TRUE(shot.IsOk()) << "the viewer could not be read";
    const std::vector<int> lines = DashedLines(shot, edge.horizontal, at - 10, at + 10, spanFrom, spanTo);
    ASSERT_FALSE(lines.empty()) << "no line drawn near " << at << " (frame " << before.m_nLeft << ", "
                                << before.m_nTop << ", " << before.m_nRight << ", " << before.m_nBottom
                                << " on a display image of " << doc->m_imgDisplay.GetWidth() << " x "
                                << doc->m_imgDisplay.GetHeight() << ")";
    const int line = (lines.front() + lines.back()) / 2, middle = (spanFrom + spanTo) / 2;
    const wxPoint press = edge.horizontal ? wxPoint(middle, line) : wxPoint(line, middle);
    const wxPoint release =
        press + (edge.horizontal ? wxPoint(0, edge.sign * kDrag) : wxPoint(edge.sign * kDrag, 0));
    ASSERT_NO_FATAL_FAILURE(Drag(MainWindow->m_pViewer, press, release));
    const TavroImageFrame after = *doc->GetCurrentFrame();
    for (int TavroImageFrame::*c : {&TavroImageFrame::m_nLeft, &TavroImageFrame::m_nTop,
                                    &TavroImageFrame::m_nRight, &TavroImageFrame::m_nBottom}) {
      if (c == edge.coordinate)
        EXPECT_NEAR(after.*c - before.*c, edge.sign * kDrag, 2) << "the pressed edge did not follow";
      else
        EXPECT_EQ(after.*c, before.*c) << "another edge moved (the press took the whole frame)";
    }
  }
};

TEST_P(CropEdgeRow, EachEdgeOfTheCropFrameTakesAPressOnItsDrawnLine) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().options()));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  ASSERT_TRUE(CurrentDocument() && CurrentDocument()->GetCurrentFrame());
  const Edge edges[] = {{"bottom", true, &TavroImageFrame::m_nBottom, -1},
                        {"top", true, &TavroImageFrame::m_nTop, 1},
                        {"left", false, &TavroImageFrame::m_nLeft, 1},
                        {"right", false, &TavroImageFrame::m_nRight, -1}};
  for (const Edge &edge : edges) ASSERT_NO_FATAL_FAILURE(DragEdgeOnItsLine(edge));
  // The file has the dragged frame's shape.
  const TavroImageFrame frame = *CurrentDocument()->GetCurrentFrame();
  const Picture file = ReadPicture(Scan());
  ASSERT_TRUE(file.Ok());
  const double shown = double(frame.m_nRight - frame.m_nLeft) / (frame.m_nBottom - frame.m_nTop);
  const double written = double(file.width) / file.height;
  EXPECT_NEAR(written, shown, 0.04 * shown) << "the file is " << file.width << " x " << file.height;
}

INSTANTIATE_TEST_SUITE_P(MakeRun, CropEdgeRow,
                         ::testing::Values(ScannerRow{"Zk58_65", [] { return Staged("zk58-65", 600); }},
                                           ScannerRow{"Zt71_58", [] { return Staged("zt71-58", 500); }},
                                           ScannerRow{"Hx93", [] { return Staged("hx-93", 500); }}),
                         RowName);

}  // namespace
}  // namespace journey
