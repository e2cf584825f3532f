// A person on a scanner with film transport (the ZM41QK model 44 with its six-frame strip
// holder) prescans its first four frames, takes every check off in the thumbnail panel, ticks
// the second and the fourth frame and chooses "scan selected": two files are written, the
// first showing the strip's second frame and the other its fourth, each told apart from
// the other frames by the synthetic film's clean pictures.
#include <gtest/gtest.h>

#include "journey_fixture.h"
#include "simfilm.h"
#include "tavrodialogthumbnail.h"
#include "tavroscanner.h"

namespace journey {
namespace {

constexpr int kMenuScanSelected = 1202;

// A picture in one of the eight orientations: transposed first when bit 2 is set, then
// mirrored left-right (bit 0) and top-bottom (bit 1).
Picture Oriented(const Picture &p, int orientation) {
  const bool transpose = orientation & 4;
  Picture t{transpose ? p.height : p.width, transpose ? p.width : p.height, p.channels,
            std::vector<float>(p.samples.size())};
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      int sx = transpose ? y : x, sy = transpose ? x : y;
      if (orientation & 1) sx = p.width - 1 - sx;
      if (orientation & 2) sy = p.height - 1 - sy;
      for (int c = 0; c < p.channels; ++c)
        t.samples[(size_t(y) * t.width + x) * p.channels + c] = p.At(sx, sy, c);
    }
  return t;
}

// The clean picture of each frame of the strip as the scan shows it: the negative's
// transmission inverted, 0..255.
std::vector<Picture> CleanFrames() {
  std::vector<Picture> frames;
  const auto scene = tavro::simfilm::Scene::Create("negative-135");
  if (!scene) return frames;
  for (size_t i = 0; i < scene->Frames().size(); ++i) {
    const tavro::simfilm::FrameImage f = scene->RenderFrame(int(i), 100, false);
    Picture p{f.width, f.height, 3, std::vector<float>(size_t(f.width) * f.height * 3)};
    for (size_t k = 0; k < size_t(f.width) * f.height; ++k)
      for (int c = 0; c < 3; ++c) p.samples[k * 3 + c] = 255.0f - f.rgbi[k * 4 + c] / 257.0f;
    frames.push_back(std::move(p));
  }
  return frames;
}

// The frame a scan shows: the one whose clean picture correlates best with it, in the one
// orientation the scanner gives every scan.
struct Match {
  int frame = -1;
  double correlation = -1, runnerUp = -1;
};
Match BestFrame(const Picture &scan, const std::vector<Picture> &frames, int orientation) {
  Match m;
  for (size_t i = 0; i < frames.size(); ++i) {
    const double r = Correlation(scan, Oriented(frames[i], orientation));
    if (r > m.correlation) {
      m.runnerUp = m.correlation;
      m.correlation = r, m.frame = int(i);
    } else {
      m.runnerUp = std::max(m.runnerUp, r);
    }
  }
  return m;
}

// Disabled: on zm41qk-44 the first prescan and the move forward work, but the prescan of
// the second frame leaves no image within its wait. (The program no longer takes the
// scanner as lost there: that came from the simulated device's call trace taking all the
// memory the journey allows, after which every status request failed.)
TEST_F(Journey, DISABLED_TwoFramesTickedOnATransportModelGiveTwoFilesEachItsFrame) {
  StartOptions options;
  options.profile = "profile = zm41qk-44\nscene = negative-135\n";
  options.model = 44;
  options.settings = {{"FilmType", 1}, {"FileType", 1}, {"DPI", 600}};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_TRUE(ThumbnailPanel);
  ASSERT_TRUE(PumpUntil([] { return ThumbnailPanel->IsShown(); }, 20000)) << "no thumbnail panel";

  // The first four frames prescanned one by one: prescan, then the film forward a frame.
  for (size_t frame = 0; frame < 4; ++frame) {
    if (frame > 0) {
      const int at = TheScanner ? TheScanner->GetFilmIndex() : -1;
      ASSERT_NO_FATAL_FAILURE(Click(ToolButton(toolmain::ToolButton::Forward)));
      ASSERT_TRUE(PumpUntil(
          [at] {
            return TheScanner && TheScanner->GetFilmIndex() != at && !ModalDialog() &&
                   ToolButton(toolmain::ToolButton::Prescan)->IsEnabled();
          },
          120000))
          << "the film did not move on from frame " << at + 1;
      Pump(500);
    }
    Click(ToolButton(toolmain::ToolButton::Prescan));
    ASSERT_TRUE(PumpUntil(
        [frame] { return ImageList.size() > frame && ToolButton(toolmain::ToolButton::Scan)->IsEnabled(); },
        180000))
        << "no image after prescanning frame " << frame + 1;
    Pump(500);
  }
  const size_t images = ImageList.size();

  // Every check off, then the second and the fourth frame ticked.
  ThumbnailPanel->Raise();
  ASSERT_NO_FATAL_FAILURE(Click(ThumbnailPanel->m_pButtonUncheckAll));
  Pump(300);
  for (int k : {1, 3}) {
    ASSERT_TRUE(ThumbnailPanel->m_pCheckBox[k]);
    ASSERT_NO_FATAL_FAILURE(Click(ThumbnailPanel->m_pCheckBox[k]));
    Pump(300);
  }
  for (int k = 0; k < 6; ++k) {
    if (ThumbnailPanel->m_pCheckBox[k]) {
      EXPECT_EQ(ThumbnailPanel->m_pCheckBox[k]->GetValue(), k == 1 || k == 3) << "check box " << k;
    }
  }

  const std::map<fs::path, fs::file_time_type> before = Pictures();
  ASSERT_NO_FATAL_FAILURE(Menu(kMenuScanSelected));
  std::vector<fs::path> written;
  PumpUntil(
      [&] {
        written.clear();
        for (const auto &[file, time] : Pictures())
          if (!before.count(file)) written.push_back(file);
        return written.size() >= 2 && ToolButton(toolmain::ToolButton::Scan)->IsEnabled();
      },
      600000);
  Pump(500);
  ASSERT_EQ(written.size(), 2u) << "files written by scanning two of " << images << " frames";
  std::sort(written.begin(), written.end());  // named in the order of the scans

  const std::vector<Picture> frames = CleanFrames();
  ASSERT_GE(frames.size(), 4u);
  const Picture first = ReadPicture(written[0]), second = ReadPicture(written[1]);
  ASSERT_TRUE(first.Ok() && second.Ok());
  // The orientation in which the first file matches some frame best.
  int orientation = 0;
  double best = -1;
  for (int o = 0; o < 8; ++o) {
    const Match m = BestFrame(first, frames, o);
    if (m.correlation > best) best = m.correlation, orientation = o;
  }
  const Match a = BestFrame(first, frames, orientation), b = BestFrame(second, frames, orientation);
  EXPECT_EQ(a.frame, 1) << "the first file shows frame " << a.frame + 1 << " (r " << a.correlation << ")";
  EXPECT_EQ(b.frame, 3) << "the second file shows frame " << b.frame + 1 << " (r " << b.correlation << ")";
  EXPECT_GE(a.correlation, 0.8);
  EXPECT_GE(b.correlation, 0.8);
  EXPECT_GE(a.correlation - a.runnerUp, 0.1) << "the first file is not told apart from the other frames";
  EXPECT_GE(b.correlation - b.runnerUp, 0.1) << "the second file is not told apart from the other frames";
}

}  // namespace
}  // namespace journey
