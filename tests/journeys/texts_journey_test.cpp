// A person on the scanner `make run` starts reads the status strip's exposure read-out and
// opens the exposure dialog from the Window menu: every text shows whole on the screen. A
// text is whole when the screen shows as wide a run of its letters as the same text drawn
// in the control's font by itself, and no other read-out lies over it.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>

#include "journey_fixture.h"
#include "screengrab.h"
#include "tavrodialogexposure.h"
#include "tavrotoolstatus.h"

namespace journey {
namespace {

constexpr int kMenuWindowExposure = 1801;

// The width of the run of columns of a picture that hold letters: those with a pixel
// darker than the middle between the picture's lightest and darkest, when these lie more
// than 60 apart; 0 without any.
int InkWidth(const wxImage &picture) {
  const auto luminance = [&](int x, int y) {
    const unsigned char *p = picture.GetData() + (size_t(y) * picture.GetWidth() + x) * 3;
    return (p[0] * 3 + p[1] * 6 + p[2]) / 10;
  };
  int lightest = 0, darkest = 255;
  for (int y = 0; y < picture.GetHeight(); ++y)
    for (int x = 0; x < picture.GetWidth(); ++x) {
      lightest = std::max(lightest, luminance(x, y));
      darkest = std::min(darkest, luminance(x, y));
    }
  if (lightest - darkest <= 60) return 0;
  const int middle = (lightest + darkest) / 2;
  int first = -1, last = -1;
  for (int x = 0; x < picture.GetWidth(); ++x)
    for (int y = 0; y < picture.GetHeight(); ++y)
      if (luminance(x, y) < middle) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return first < 0 ? 0 : last - first + 1;
}

// How wide the letters of a text box's value are on the screen (its border left out), and
// how wide they are drawn whole in the box's font.
struct TextWidths {
  int shown = 0, whole = 0;
};
TextWidths WidthsOf(wxTextCtrl *box) {
  TextWidths widths;
  const wxString text = box->GetValue();
  const wxSize extent = box->GetTextExtent(text);
  wxBitmap drawn(extent.x + 20, extent.y + 10);
  {
    wxMemoryDC dc(drawn);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetFont(box->GetFont());
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(text, 10, 5);
  }
  widths.whole = InkWidth(drawn.ConvertToImage());
  wxRect inside = box->GetScreenRect();
  inside.Deflate(3, 3);
  const wxImage shot = GrabScreen(inside);
  if (shot.IsOk()) widths.shown = InkWidth(shot);
  return widths;
}

TEST_F(Journey, TheStatusStripAndTheExposureDialogShowTheirTextsWhole) {
  ASSERT_NO_FATAL_FAILURE(Start(Staged("zk58-65", 600)));
  if (IsSkipped()) return;
  MainWindow->Raise();
  Pump(800);

  // The exposure read-out, "Exposure R:100% G:100% B:100%": whole, and no other read-out over it.
  wxTextCtrl *exposure = g_pToolStatus->Field(StatusField::Exposure);
  const TextWidths read = WidthsOf(exposure);
  std::printf("exposure read-out: %d of %d pixels of letters\n", read.shown, read.whole);
  EXPECT_GE(read.shown, read.whole) << "the status strip shows \"" << exposure->GetValue()
                                    << "\" cut: " << read.shown << " of " << read.whole
                                    << " pixels of letters";
  for (StatusField f : {StatusField::Color, StatusField::Mouse, StatusField::Zoom, StatusField::Location,
                        StatusField::Selection}) {
    const wxRect other = g_pToolStatus->Field(f)->GetRect();
    EXPECT_FALSE(other.Intersects(exposure->GetRect()))
        << "\"" << g_pToolStatus->Field(f)->GetValue() << "\" lies over \"" << exposure->GetValue() << "\"";
  }

  // The exposure dialog's value boxes, each showing 100.
  std::vector<std::pair<wxString, TextWidths>> boxes;
  TavroDialogExposureSetting *dialog = nullptr;
  MenuWithDialog(kMenuWindowExposure,
                 Then({{[&] {
                         dialog = dynamic_cast<TavroDialogExposureSetting *>(ModalDialog());
                         if (!dialog || !dialog->m_pButtonClose->IsShownOnScreen()) return false;
                         Pump(500);
                         for (wxTextCtrl *box : {dialog->m_pTextR, dialog->m_pTextG, dialog->m_pTextB})
                           boxes.push_back({box->GetValue(), WidthsOf(box)});
                         return true;
                       }},
                       ClickToCloseSteps([&dialog]() -> wxWindow * {
                         return dialog ? dialog->m_pButtonClose : nullptr;
                       })}));
  ASSERT_EQ(boxes.size(), 3u);
  for (const auto &[value, widths] : boxes) {
    std::printf("exposure box \"%s\": %d of %d pixels of letters\n", value.utf8_str().data(), widths.shown,
                widths.whole);
    EXPECT_EQ(value, "100");
    EXPECT_GE(widths.shown, widths.whole)
        << "the exposure dialog shows \"" << value << "\" cut: " << widths.shown << " of " << widths.whole
        << " pixels of letters";
  }
}

}  // namespace
}  // namespace journey
