// A person on a scanner with film transport (the ZM41QK model 44 with its six-frame strip
// holder) prescans the whole strip, takes every check off in the thumbnail panel, ticks the
// second and the fourth frame and chooses "scan selected": two files are written, the first
// showing the strip's second frame and the other its fourth, each told apart from the other
// frames by the synthetic film's clean pictures. The strip's first frame was given a quarter
// turn before: the turn stays with that frame, and both files keep the shape of their own
// frame and show it whole (the transport brings each frame under the holder's window). The
// scan dialog numbers the run's frames 1 and 2 while each scans. On the ZT71 scanner, whose
// holder with transport carries a slide strip of six frames, the prescan of frames 1-36 ends
// at the strip's end, the scan of the selection gives each frame its own file, and the
// forward-one-frame button brings the next frame.
#include <gtest/gtest.h>

#include <cmath>

#include "journey_fixture.h"
#include "simfilm.h"
#include "tavrodialogscan.h"
#include "tavrodialogthumbnail.h"
#include "screengrab.h"
#include "tavroscanner.h"
#include "tavrotoolstatus.h"

namespace journey {
namespace {

constexpr int kScanDpi = 600;
// The resolution the file and the frames are compared at.
constexpr int kCompareDpi = 100;
constexpr int kStripFrames = 6;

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

// The picture shrunk by a whole factor, each pixel the mean of its block.
Picture Shrunk(const Picture &p, int factor) {
  Picture s{p.width / factor, p.height / factor, 3, {}};
  s.samples.assign(size_t(s.width) * s.height * 3, 0);
  for (int y = 0; y < s.height * factor; ++y)
    for (int x = 0; x < s.width * factor; ++x)
      for (int c = 0; c < 3; ++c)
        s.samples[(size_t(y / factor) * s.width + x / factor) * 3 + c] +=
            p.At(x, y, std::min(c, p.channels - 1)) / (factor * factor);
  return s;
}

// The part of a picture at (x, y) of a size.
Picture Window(const Picture &p, int x0, int y0, int w, int h) {
  Picture part{w, h, p.channels, std::vector<float>(size_t(w) * h * p.channels)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < p.channels; ++c)
        part.samples[(size_t(y) * w + x) * p.channels + c] = p.At(x0 + x, y0 + y, c);
  return part;
}

// The clean picture of each frame of a strip as the scan shows it, at kCompareDpi, 0..255:
// a negative's transmission inverted, a slide's encoded with the display gamma of 2.2 that
// the program's files of slides carry.
std::vector<Picture> CleanFrames(const char *name = "negative-135",
                                 const tavro::simfilm::SceneOptions &options = {}) {
  std::vector<Picture> frames;
  const auto scene = tavro::simfilm::Scene::Create(name, options);
  if (!scene) return frames;
  const bool negative = scene->Kind() != tavro::simfilm::FilmKind::Slide;
  for (size_t i = 0; i < scene->Frames().size(); ++i) {
    const tavro::simfilm::FrameImage f = scene->RenderFrame(int(i), kCompareDpi, false);
    Picture p{f.width, f.height, 3, std::vector<float>(size_t(f.width) * f.height * 3)};
    for (size_t k = 0; k < size_t(f.width) * f.height; ++k)
      for (int c = 0; c < 3; ++c) {
        const float t = f.rgbi[k * 4 + c] / 257.0f;
        p.samples[k * 3 + c] = negative ? 255.0f - t : 255.0f * std::pow(t / 255.0f, 1 / 2.2f);
      }
    frames.push_back(std::move(p));
  }
  return frames;
}

// How well a scan (at kCompareDpi) matches a frame's picture: the best correlation, pixel
// by pixel, of the scan with a part of the frame of its size (the scan is the frame cropped
// inside its edges). A scan larger than the frame matches nowhere (-1).
double FrameCorrelation(const Picture &scan, const Picture &frame) {
  const int w = std::min(scan.width, frame.width), h = std::min(scan.height, frame.height);
  if (w < scan.width - 2 || h < scan.height - 2) return -1;
  const Picture inner = Window(scan, (scan.width - w) / 2, (scan.height - h) / 2, w, h);
  double best = -1;
  for (int y = 0; y + h <= frame.height; ++y)
    for (int x = 0; x + w <= frame.width; ++x)
      best = std::max(best, Correlation(inner, Window(frame, x, y, w, h), w, h));
  return best;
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
    const double r = FrameCorrelation(scan, Oriented(frames[i], orientation));
    if (r > m.correlation) {
      m.runnerUp = m.correlation;
      m.correlation = r, m.frame = int(i);
    } else {
      m.runnerUp = std::max(m.runnerUp, r);
    }
  }
  return m;
}

TEST_F(Journey, TwoFramesTickedOnATransportModelGiveTwoFilesEachItsFrame) {
  // The scanner as tools/run-stage gives it: the holder's window over the strip's first
  // frame (as zk58-65's strip holder), and the strip moved by the transport.
  StartOptions options = Zm41qk44();
  options.settings = {{"FilmType", 1}, {"FileType", 1}, {"DPI", kScanDpi}};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_TRUE(ThumbnailPanel);
  ASSERT_TRUE(PumpUntil([] { return ThumbnailPanel->IsShown(); }, 20000)) << "no thumbnail panel";

  // The whole strip prescanned, one image per frame: "prescan all frames". (Every prescan
  // command starts a new strip, so a press of the prescan button per frame would leave
  // only the last frame's image.)
  ASSERT_NO_FATAL_FAILURE(PrescanAllFrames());
  Pump(500);
  ASSERT_EQ(ImageList.size(), size_t(kStripFrames)) << "images after prescanning the strip";
  // Each frame of the strip has its own cell, labelled with its frame number.
  for (int k = 0; k < kStripFrames; ++k) {
    ASSERT_TRUE(ThumbnailPanel->m_pCheckBox[k]);
    EXPECT_EQ(ThumbnailPanel->m_pCheckBox[k]->GetLabel(), wxString::Format("%d", k + 1)) << "cell " << k;
  }

  // The first frame's cell clicked, which makes its image current, and the image turned a
  // quarter to the right from the menu.
  ClickThumbnail(0);
  ASSERT_EQ(CurrentImageIndex, 0) << "the first frame's cell did not become current";
  ASSERT_NO_FATAL_FAILURE(Menu(kMenuRotateRight));
  Pump(300);
  ASSERT_EQ(ImageList[0]->m_listModify.size(), 1u) << "the first frame was not turned";

  // Every check off, then the second and the fourth frame ticked.
  ThumbnailPanel->Raise();
  ASSERT_NO_FATAL_FAILURE(Click(ThumbnailPanel->m_pButtonUncheckAll));
  Pump(300);
  for (int k : {1, 3}) {
    ASSERT_NO_FATAL_FAILURE(Click(ThumbnailPanel->m_pCheckBox[k]));
    Pump(300);
  }
  for (int k = 0; k < kStripFrames; ++k)
    EXPECT_EQ(ThumbnailPanel->m_pCheckBox[k]->GetValue(), k == 1 || k == 3) << "check box " << k;

  // The running number of each scan dialog of the run, read from its window while it is
  // shown (one dialog at a time, a new one per frame; a new one may take the place in
  // memory of the one before).
  std::vector<std::string> numbers;
  const TavroDialogScan *seen = nullptr;
  Steps read({[&numbers, &seen] {
    const TavroDialogScan *shown = nullptr;
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<TavroDialogScan *>(w); d && d->IsShown() && d->m_pStaticScanNumber) {
        shown = d;
        const std::string number = d->m_pStaticScanNumber->GetLabel().utf8_string();
        if (d != seen || numbers.empty() || numbers.back() != number) numbers.push_back(number);
      }
    seen = shown;
    return false;
  }});
  read.Run(330000);
  const std::vector<fs::path> written = ScanSelectionToFiles(2);
  read.Stop();
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2"})) << "the scan dialogs' running numbers";
  ASSERT_EQ(written.size(), 2u) << "files written by scanning two of " << kStripFrames << " frames";

  const std::vector<Picture> frames = CleanFrames();
  ASSERT_EQ(frames.size(), size_t(kStripFrames));
  const Picture first = ReadPicture(written[0]), second = ReadPicture(written[1]);
  ASSERT_TRUE(first.Ok() && second.Ok());
  // Each frame is scanned from its own prescan, with no preview pass of the scan's own, and
  // each file has the shape of its own frame on the preview, which was not turned: the
  // first frame's turn reaches neither.
  EXPECT_EQ(ScanReport().find("Preview Total Time"), std::string::npos) << "a scan previewed again";
  for (const auto &[file, image] : {std::pair{&first, 1}, std::pair{&second, 3}}) {
    const TavroImageFrame *frame = ImageList[image]->GetCurrentFrame();
    ASSERT_TRUE(frame);
    const bool wide = frame->m_nRight - frame->m_nLeft > frame->m_nBottom - frame->m_nTop;
    EXPECT_EQ(file->width > file->height, wide)
        << "the file of frame " << image + 1 << " is " << file->width << " x " << file->height
        << ", its frame on the preview " << frame->m_nRight - frame->m_nLeft << " x "
        << frame->m_nBottom - frame->m_nTop;
  }

  const Picture a0 = Shrunk(first, kScanDpi / kCompareDpi), b0 = Shrunk(second, kScanDpi / kCompareDpi);
  // The orientation in which the first file matches some frame best.
  int orientation = 0;
  double best = -1;
  for (int o = 0; o < 8; ++o) {
    const Match m = BestFrame(a0, frames, o);
    if (m.correlation > best) best = m.correlation, orientation = o;
  }
  const Match a = BestFrame(a0, frames, orientation), b = BestFrame(b0, frames, orientation);
  EXPECT_EQ(a.frame, 1) << "the first file shows frame " << a.frame + 1 << " (r " << a.correlation << ")";
  EXPECT_EQ(b.frame, 3) << "the second file shows frame " << b.frame + 1 << " (r " << b.correlation << ")";
  // Each file is its frame, and clearly nearer its own frame than any other: the part of
  // it that its own frame leaves unexplained (1 - r) is at most a third of what the next
  // best frame leaves. (The strip's frames share their layout, the wedge and the sky.)
  for (const auto &[m, name] : {std::pair{a, "first"}, std::pair{b, "second"}}) {
    EXPECT_GE(m.correlation, 0.95) << "the " << name << " file";
    EXPECT_LE(3 * (1 - m.correlation), 1 - m.runnerUp)
        << "the " << name << " file is not told apart from the other frames (r " << m.correlation << ", next "
        << m.runnerUp << ")";
  }
  // Each file is its whole frame: it lies inside the frame (it matches a part of it above),
  // so its overlap with the frame's rectangle on the film is its own area.
  const auto scene = tavro::simfilm::Scene::Create("negative-135");
  ASSERT_TRUE(scene);
  for (const auto &[file, m] : {std::pair{&first, a}, std::pair{&second, b}}) {
    ASSERT_GE(m.frame, 0);
    const tavro::simfilm::Rect &rect = scene->Frames().at(size_t(m.frame));
    double w = rect.Width() * kScanDpi / 25.4, h = rect.Height() * kScanDpi / 25.4;
    if (orientation & 4) std::swap(w, h);
    const double inside = std::min<double>(file->width, w) * std::min<double>(file->height, h);
    const double iou = inside / (w * h + double(file->width) * file->height - inside);
    EXPECT_GE(iou, 0.9) << "the file of frame " << m.frame + 1 << " is " << file->width << " x "
                        << file->height << ", the frame on the film " << w << " x " << h;
  }
}

// The frame number the status strip shows (its location read-out), -1 when it shows none.
int StatusFrame() {
  const wxString text = g_pToolStatus->Field(StatusField::Location)->GetValue();
  size_t end = text.length();
  while (end > 0 && !wxIsdigit(text[end - 1])) --end;
  size_t start = end;
  while (start > 0 && wxIsdigit(text[start - 1])) --start;
  long n = -1;
  return start < end && text.Mid(start, end - start).ToLong(&n) ? int(n) : -1;
}

// The strip's image that the viewer shows on the screen: the one whose display picture
// the viewer's pixels match best, clearly better than any other; -1 when none does.
int ImageOnScreen() {
  MainWindow->Raise();
  MainWindow->m_pViewer->Refresh(false);
  MainWindow->m_pViewer->Update();
  Pump(800);
  const wxSize client = MainWindow->m_pViewer->GetClientSize();
  const wxImage shot = GrabScreen(wxRect(MainWindow->m_pViewer->ClientToScreen(wxPoint(0, 0)), client));
  if (!shot.IsOk()) return -1;
  std::vector<std::pair<double, int>> distances;
  for (size_t i = 0; i < ImageList.size(); ++i) {
    const wxImage &display = ImageList[i]->m_imgDisplay;
    if (!display.IsOk()) continue;
    const int w = std::min(display.GetWidth(), shot.GetWidth()),
              h = std::min(display.GetHeight(), shot.GetHeight());
    double sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          sum += std::abs(int(display.GetData()[(size_t(y) * display.GetWidth() + x) * 3 + c]) -
                          int(shot.GetData()[(size_t(y) * shot.GetWidth() + x) * 3 + c]));
    distances.push_back({sum / (3.0 * w * h), int(i)});
  }
  std::sort(distances.begin(), distances.end());
  if (distances.empty()) return -1;
  if (distances.size() > 1 && distances[0].first * 2 > distances[1].first) return -1;
  return distances[0].second;
}

// After "prescan all frames" on the transport model, a click on the third frame's thumbnail
// and then the forward-one-frame button: each time the status strip, the viewer and the main
// Scan button's file show the same frame of the strip (the file told by the film's clean
// pictures).
TEST_F(Journey, TheFrameShownIsTheFrameTheScanButtonTakes) {
  ASSERT_NO_FATAL_FAILURE(Start(Staged("zm41qk-44", kScanDpi)));
  if (IsSkipped()) return;
  ASSERT_TRUE(ThumbnailPanel);
  ASSERT_TRUE(PumpUntil([] { return ThumbnailPanel->IsShown(); }, 20000)) << "no thumbnail panel";
  ASSERT_NO_FATAL_FAILURE(PrescanAllFrames());
  ASSERT_TRUE(PumpUntil([] { return StatusFrame() == 1; }, 20000)) << "the strip was not rewound";
  ASSERT_EQ(ImageList.size(), size_t(kStripFrames));
  // Each cell's number reads on the screen: its tick box stands clear of the cell's picture,
  // and the end of the box, where its number is, shows dark letters on a light ground.
  ThumbnailPanel->Raise();
  Pump(500);
  for (int k = 0; k < kStripFrames; ++k) {
    wxCheckBox *box = ThumbnailPanel->m_pCheckBox[k];
    EXPECT_FALSE(box->GetRect().Intersects(ThumbnailPanel->m_rectCell[k]))
        << "the tick box of cell " << k + 1 << " lies over its picture";
    const wxRect r = box->GetScreenRect();
    const wxImage shot = GrabScreen(wxRect(r.GetRight() - 9, r.y, 10, r.height));
    ASSERT_TRUE(shot.IsOk());
    std::vector<int> light;
    for (int i = 0; i < shot.GetWidth() * shot.GetHeight(); ++i) {
      const unsigned char *p = shot.GetData() + size_t(i) * 3;
      light.push_back((p[0] * 3 + p[1] * 6 + p[2]) / 10);
    }
    std::sort(light.begin(), light.end());
    const int ground = light[light.size() / 2], letters = light.front();
    EXPECT_GE(ground, 180) << "the number of cell " << k + 1 << " stands on a dark ground (" << ground << ")";
    EXPECT_LE(letters, ground - 100) << "the number of cell " << k + 1 << " does not stand out (" << letters
                                     << " on " << ground << ")";
  }
  const std::vector<Picture> frames = CleanFrames();
  ASSERT_EQ(frames.size(), size_t(kStripFrames));

  int orientation = -1;
  // The status strip's frame, the frame of the image on the screen and the frame of the
  // main Scan button's file, each 1-based.
  const auto expectAllShow = [&](int frame, const char *after) {
    SCOPED_TRACE(after);
    EXPECT_TRUE(PumpUntil([frame] { return StatusFrame() == frame; }, 30000))
        << "the status strip shows frame " << StatusFrame() << ", not " << frame;
    const int shown = ImageOnScreen();
    ASSERT_GE(shown, 0) << "the viewer shows none of the strip's images";
    EXPECT_EQ(ImageList[size_t(shown)]->m_nHolderKey + 1, frame) << "the viewer shows another frame";
    const Picture file = ReadPicture(Scan());
    ASSERT_TRUE(file.Ok());
    const Picture small = Shrunk(file, kScanDpi / kCompareDpi);
    if (orientation < 0) {
      double best = -1;
      for (int o = 0; o < 8; ++o) {
        const Match m = BestFrame(small, frames, o);
        if (m.correlation > best) best = m.correlation, orientation = o;
      }
    }
    const Match m = BestFrame(small, frames, orientation);
    EXPECT_EQ(m.frame + 1, frame) << "the file shows frame " << m.frame + 1 << " (r " << m.correlation
                                  << ", next " << m.runnerUp << ")";
  };

  // The third frame's cell clicked.
  ClickThumbnail(2);
  ASSERT_EQ(CurrentImageIndex, 2) << "the third frame's cell did not become current";
  ASSERT_NO_FATAL_FAILURE(expectAllShow(3, "a click on the third thumbnail"));

  // One frame on with the tool panel's forward button.
  ASSERT_NO_FATAL_FAILURE(Click(ToolButton(toolmain::ToolButton::Forward)));
  ASSERT_NO_FATAL_FAILURE(expectAllShow(4, "the forward-one-frame button"));
}

// After "prescan all frames" every one of the six frames is ticked for scanning, and the
// status strip's last read-out says what it counts: the crop frames of the image shown, one
// after the prescan, two once the person has drawn a second frame on the viewer beside it.
TEST_F(Journey, TheStatusStripCountsTheCropFramesOfTheImageShown) {
  ASSERT_NO_FATAL_FAILURE(Start(Staged("zm41qk-44", kScanDpi)));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(PrescanAllFrames());
  ASSERT_EQ(ImageList.size(), size_t(kStripFrames));
  for (int k = 0; k < kStripFrames; ++k)
    EXPECT_TRUE(ThumbnailPanel->m_pCheckBox[k]->GetValue()) << "cell " << k;
  wxTextCtrl *field = g_pToolStatus->Field(StatusField::Selection);
  EXPECT_TRUE(PumpUntil([field] { return field->GetValue() == "Crops: 1"; }, 5000)) << field->GetValue();

  // A second frame drawn on the viewer where the picture shows no frame, beside the first.
  TavroImage *doc = CurrentDocument();
  ASSERT_TRUE(doc && doc->GetCurrentFrame() && doc->m_imgDisplay.IsOk());
  const TavroImageFrame first = *doc->GetCurrentFrame();
  const int width = doc->m_imgDisplay.GetWidth(), height = doc->m_imgDisplay.GetHeight();
  const wxPoint scroll(MainWindow->m_pScrollH->GetThumbPosition(),
                       MainWindow->m_pScrollV->GetThumbPosition());
  // The widest margin of the picture beside the frame, as a rectangle 5 pixels inside it.
  const wxRect margins[] = {
      {5, first.m_nTop + 5, first.m_nLeft - 10, first.m_nBottom - first.m_nTop - 10},
      {first.m_nRight + 5, first.m_nTop + 5, width - first.m_nRight - 10,
       first.m_nBottom - first.m_nTop - 10},
      {first.m_nLeft + 5, 5, first.m_nRight - first.m_nLeft - 10, first.m_nTop - 10},
      {first.m_nLeft + 5, first.m_nBottom + 5, first.m_nRight - first.m_nLeft - 10,
       height - first.m_nBottom - 10},
  };
  const wxRect room =
      *std::max_element(std::begin(margins), std::end(margins), [](const wxRect &a, const wxRect &b) {
        return std::min(a.width, a.height) < std::min(b.width, b.height);
      });
  ASSERT_GE(std::min(room.width, room.height), 20)
      << "no room beside the frame " << first.m_nLeft << "," << first.m_nTop << " - " << first.m_nRight << ","
      << first.m_nBottom << " in " << width << " x " << height;
  ASSERT_NO_FATAL_FAILURE(
      Drag(MainWindow->m_pViewer, room.GetTopLeft() - scroll, room.GetBottomRight() - scroll));
  ASSERT_EQ(doc->m_listFrame.size(), 2u) << "the drag drew no second frame";
  EXPECT_TRUE(PumpUntil([field] { return field->GetValue() == "Crops: 2"; }, 5000)) << field->GetValue();
}

// zt71-58 as `make run` stages it: its holder with transport carries the slide strip, the
// strip's length along the scan.
constexpr int kZt71Dpi = 500;
std::vector<Picture> Zt71CleanFrames() {
  tavro::simfilm::SceneOptions along;
  along.filmLength = tavro::simfilm::Axis::Y;
  return CleanFrames("slide-135", along);
}

// The orientation in which a scan matches some frame best.
int BestOrientation(const Picture &scan, const std::vector<Picture> &frames) {
  int orientation = 0;
  double best = -1;
  for (int o = 0; o < 8; ++o) {
    const Match m = BestFrame(scan, frames, o);
    if (m.correlation > best) best = m.correlation, orientation = o;
  }
  return orientation;
}

// On zt71-58, Scan > Prescan Frames 1-36 prescans the six-frame strip up to its end, one
// image a frame, without a word: the scanner reports the strip's last frame, and the end of
// the strip is no error. Scan > Scan Selection to File then writes six files, each showing
// its own frame of the strip, clearly nearer it than any other frame.
TEST_F(Journey, AZt71StripPrescannedToItsEndGivesSixFilesEachItsFrame) {
  ASSERT_NO_FATAL_FAILURE(Start(Staged("zt71-58", kZt71Dpi)));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(PrescanAllFrames(kMenuPrescan1To36));
  Pump(500);
  for (const auto &told : TakeMessages()) ADD_FAILURE() << "the prescan of the strip said: " << told.text;
  ASSERT_EQ(ImageList.size(), size_t(kStripFrames)) << "images after prescanning the strip";
  for (int k = 0; k < kStripFrames; ++k)
    EXPECT_EQ(ImageList[size_t(k)]->m_nHolderKey, k) << "the frame image " << k + 1 << " was prescanned at";

  const std::vector<fs::path> written = ScanSelectionToFiles(kStripFrames);
  ASSERT_EQ(written.size(), size_t(kStripFrames)) << "files written by scanning the strip's selection";
  const std::vector<Picture> frames = Zt71CleanFrames();
  ASSERT_EQ(frames.size(), size_t(kStripFrames));
  std::vector<Picture> scans;
  for (const fs::path &file : written) {
    const Picture p = ReadPicture(file);
    ASSERT_TRUE(p.Ok()) << file;
    scans.push_back(Shrunk(p, kZt71Dpi / kCompareDpi));
  }
  const int orientation = BestOrientation(scans[0], frames);
  for (int k = 0; k < kStripFrames; ++k) {
    const Match m = BestFrame(scans[size_t(k)], frames, orientation);
    EXPECT_EQ(m.frame, k) << "file " << k + 1 << " shows frame " << m.frame + 1 << " (r " << m.correlation
                          << ")";
    EXPECT_GE(m.correlation, 0.9) << "file " << k + 1;
    EXPECT_LE(2 * (1 - m.correlation), 1 - m.runnerUp)
        << "file " << k + 1 << " is not told apart from the other frames (r " << m.correlation << ", next "
        << m.runnerUp << ")";
  }
}

// On zt71-58, the tool panel's forward-one-frame button brings the strip's second frame
// under the holder's window: the status strip tells frame 2 and the Scan button's file shows
// that frame.
TEST_F(Journey, TheForwardButtonOfAZt71BringsTheNextFrame) {
  ASSERT_NO_FATAL_FAILURE(Start(Staged("zt71-58", kZt71Dpi)));
  if (IsSkipped()) return;
  ASSERT_TRUE(PumpUntil([] { return StatusFrame() == 1; }, 20000)) << "the status strip shows no frame 1";
  ASSERT_NO_FATAL_FAILURE(Click(ToolButton(toolmain::ToolButton::Forward)));
  EXPECT_TRUE(PumpUntil([] { return StatusFrame() == 2; }, 30000))
      << "the status strip shows frame " << StatusFrame() << ", not 2";
  const Picture file = ReadPicture(Scan());
  ASSERT_TRUE(file.Ok());
  const std::vector<Picture> frames = Zt71CleanFrames();
  const Picture small = Shrunk(file, kZt71Dpi / kCompareDpi);
  const Match m = BestFrame(small, frames, BestOrientation(small, frames));
  EXPECT_EQ(m.frame + 1, 2) << "the file shows frame " << m.frame + 1 << " (r " << m.correlation << ", next "
                            << m.runnerUp << ")";
  EXPECT_GE(m.correlation, 0.9);
}

}  // namespace
}  // namespace journey
