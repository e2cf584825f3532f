// The back-buffer size handler under Xvfb, on the two rulers in a frame of their own: a
// zero height keeps the bitmap, every non-zero size (one dimension changed is enough)
// gives a new bitmap of exactly the client size, and the ruler still paints its scale.
#include "backbuffer.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "servicedialog_fixture.h"
#include "tavrometerx.h"
#include "tavrometery.h"

namespace {

class BackBufferGuiTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    m_pFrame = new wxFrame(nullptr, wxID_ANY, "rulers", wxPoint(20, 20), wxSize(400, 300));
    m_pX = new TavroMeterX(m_pFrame, wxPoint(25, 0), wxSize(300, 25));
    m_pY = new TavroMeterY(m_pFrame, wxPoint(0, 25), wxSize(25, 200));
    m_pFrame->Show();
    PumpEvents(200);
  }
  void TearDown() override {
    m_pFrame->Destroy();
    wxTheApp->ProcessPendingEvents();
    PumpEvents(50);
    TestHome::TearDown();
  }
  // Resizes the ruler and delivers its size event.
  static void Resize(BackBufferPanel *ruler, const wxSize &size) {
    ruler->SetSize(size);
    wxSizeEvent event(ruler->GetSize(), ruler->GetId());
    event.SetEventObject(ruler);
    ruler->GetEventHandler()->ProcessEvent(event);
  }

  wxFrame *m_pFrame = nullptr;
  TavroMeterX *m_pX = nullptr;
  TavroMeterY *m_pY = nullptr;
};

TEST_F(BackBufferGuiTest, SizesOfTheBitmap) {
  for (BackBufferPanel *ruler :
       {static_cast<BackBufferPanel *>(m_pX), static_cast<BackBufferPanel *>(m_pY)}) {
    SCOPED_TRACE(ruler == m_pX ? "horizontal" : "vertical");
    ASSERT_TRUE(ruler->BackBuffer().IsOk());
    EXPECT_EQ(ruler->BackBuffer().GetSize(), ruler->GetClientSize());
    const wxSize first = ruler->BackBuffer().GetSize();
    const wxBitmap before = ruler->BackBuffer();

    Resize(ruler, wxSize(first.GetWidth(), 0));
    EXPECT_TRUE(ruler->BackBuffer().IsSameAs(before));  // collapsed: the bitmap stays
    EXPECT_EQ(ruler->BackBuffer().GetSize(), first);

    Resize(ruler, wxSize(first.GetWidth() + 40, first.GetHeight() + 10));
    EXPECT_EQ(ruler->BackBuffer().GetSize(), ruler->GetClientSize());
    EXPECT_EQ(ruler->BackBuffer().GetSize(), wxSize(first.GetWidth() + 40, first.GetHeight() + 10));
    EXPECT_EQ(ruler->BackBuffer().GetDepth(), wxDisplayDepth());

    const wxBitmap grown = ruler->BackBuffer();
    Resize(ruler, wxSize(first.GetWidth() + 40, first.GetHeight() + 12));  // one dimension
    EXPECT_FALSE(ruler->BackBuffer().IsSameAs(grown));
    EXPECT_EQ(ruler->BackBuffer().GetSize(), wxSize(first.GetWidth() + 40, first.GetHeight() + 12));
  }
}

TEST_F(BackBufferGuiTest, TheRulerStillPaintsAfterAResize) {
  Resize(m_pX, wxSize(300, 0));
  Resize(m_pX, wxSize(340, 25));
  const int before = m_pX->PaintCount();
  m_pX->Refresh();
  m_pX->Update();
  PumpEvents(200);
  EXPECT_GT(m_pX->PaintCount(), before);
  // The scale's ticks are black on white: the buffer holds both after the paint.
  const wxImage image = m_pX->BackBuffer().ConvertToImage();
  bool white = false, black = false;
  for (int x = 0; x < image.GetWidth(); ++x) {
    const int y = image.GetHeight() - 2;
    const int v = image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y);
    white |= v == 3 * 255;
    black |= v == 0;
  }
  EXPECT_TRUE(white);
  EXPECT_TRUE(black);
  EXPECT_TRUE(SaveWindowScreenshot(m_pFrame, TAVRO_BINARY_DIR "/backbuffer_rulers.png"));
}

}  // namespace
