// A person's first prescan and scans on each line's scanner with its film in the holder:
// the preview's automatic frame lies on the film's frame, the preview the viewer shows on
// the screen holds the film's neutral wedge grey over the range of the film's own wedge (a
// negative's film base taken out), and the frame scanned at the stored resolution and
// again at another one chosen in the frame-settings window shows the film's picture
// (inverted for a negative) with a neutral wedge that stays grey.
// Checked against the synthetic film's ground truth. One profile a process.
#include <gtest/gtest.h>
#include <wx/combobox.h>

#include "journey_fixture.h"
#include "tavrodialogfilmmanual.h"
#include "screengrab.h"
#include "simfilm.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogadvancedsetting.h"
#include "tavrodialogpreference_igr.h"
#include "tavrodialogthumbnail.h"
#include "tavroglobals.h"

namespace journey {
namespace {

namespace film = tavro::simfilm;

struct LineJourneyCase {
  const char *name;
  const char *profile;  // the simulator's profile
  int model;
  const char *scene;
  int filmType;  // 0 positive, 1 negative
  // The holder window: the 1.5 x 1.6 inch strip holder's window over the first frame
  // (frame units an inch), 0 for the model's own window over one frame, the strip along
  // the scan and the pictures turned a quarter left by the program (ZT71), or -1 for the
  // HX scanner: the strip pushed into its loader's entry once the program runs, taken in
  // by the loader to a frame of its own choice, or the slide holder pushed into its slot
  // once the program runs; where the preview lies on the film is found by fitting the
  // film's picture to it.
  int unitsPerInch;
  int firstDpi, secondDpi;   // the stored scan resolution, and the one chosen later
  bool slideHolder = false;  // the HX scanner: the slide holder instead of the film loader
  bool filmMoves = false;    // the holder's transport moves the strip from frame to frame
  // The scanner as `make run` stages it (tools/run-stage's profile of that name: its film's
  // placement in the holder, its exposure acting on the light), the resolution firstDpi.
  bool staged = false;
  // Staged: the strip of this scene put in the holder in place of the staged one (which
  // `scene` then names), the film type chosen as filmType says.
  const char *stripInHolder = nullptr;
  // A journey that changes the film type: a prescan as filmType before the change.
  bool prescanBeforeChange = false;
};
void PrintTo(const LineJourneyCase &c, std::ostream *os) {
  *os << c.name;
}

class LineJourney : public Journey, public ::testing::WithParamInterface<LineJourneyCase> {
 protected:
  void SetUp() override {
    Journey::SetUp();
    const LineJourneyCase &c = GetParam();
    film::SceneOptions options;
    turned = c.unitsPerInch == 0;
    loader = c.unitsPerInch < 0;
    if (turned) options.filmLength = film::Axis::Y;
    scene = film::Scene::Create(c.scene, options);
    ASSERT_TRUE(scene);
    if (c.staged) {
      StartOptions start = Staged(c.profile, c.firstDpi);
      ASSERT_FALSE(start.profile.empty()) << "no staged profile " << c.profile;
      ASSERT_EQ(start.model, c.model);
      if (!loader) {
        const std::string staged = std::string("scene = ") + c.scene + "\n";
        const size_t line = start.profile.find(staged);
        ASSERT_NE(line, std::string::npos) << start.profile;
        if (c.stripInHolder) {
          start.profile.replace(line, staged.size(), std::string("scene = ") + c.stripInHolder + "\n");
          scene = film::Scene::Create(c.stripInHolder, options);
          ASSERT_TRUE(scene);
          start.settings[0] = {"FilmType", c.filmType};
        }
        const size_t at = start.profile.find("placement = ");
        ASSERT_NE(at, std::string::npos) << start.profile;
        ASSERT_EQ(std::sscanf(start.profile.c_str() + at, "placement = %lf, %lf", &placementX, &placementY),
                  2);
      }
      if (loader && c.stripInHolder) {
        // The loader's staged strip is the simulator's own: this one takes its place.
        start.profile += std::string("scene = ") + c.stripInHolder + "\n";
        scene = film::Scene::Create(c.stripInHolder, options);
        ASSERT_TRUE(scene);
        start.settings[0] = {"FilmType", c.filmType};
      }
      exposureActs = start.profile.find("exposure_gain = 1\n") != std::string::npos;
      ASSERT_NO_FATAL_FAILURE(Start(start));
      return;
    }
    const film::Rect frame = scene->Frames().at(0);
    std::string lines = std::string("profile = ") + c.profile + "\nscene = " + c.scene + "\n";
    if (loader) {
      lines += c.slideHolder ? "insert_slide = 1\n" : "insert_strip = 1\n";
    } else if (turned) {
      placementX = frame.left - 3.0, placementY = frame.top - 4.5;  // the frame in the window's middle
    } else {
      placementX = frame.left - 1.05, placementY = scene->Film().top - 3.0;
      const int units = c.unitsPerInch * 16 / 10;
      lines += "inquiry_42 = " + std::to_string(units & 255) +
               "\ninquiry_43 = " + std::to_string(units >> 8) + "\n";
    }
    if (!loader)
      lines += "placement = " + std::to_string(placementX) + ", " + std::to_string(placementY) + "\n";
    if (c.filmMoves) lines += "film_moves = 1\n";
    StartOptions start;
    start.profile = lines;
    start.model = c.model;
    start.settings = {
        {"FilmType", c.filmType}, {"FileType", 1}, {"DPI", c.firstDpi}, {"OutputDPI", c.firstDpi}};
    ASSERT_NO_FATAL_FAILURE(Start(start));
  }

  // A rectangle of holder pixels (inclusive, lines along the holder's x) in a picture the
  // program made of it, whose holder is `holderWidth` pixels across; and back.
  std::array<int, 4> ToPicture(const std::array<int, 4> &h, int holderWidth) const {
    if (!turned) return h;
    return {h[1], holderWidth - 1 - h[2], h[3], holderWidth - 1 - h[0]};
  }
  std::array<int, 4> ToHolder(const std::array<int, 4> &p, int holderWidth) const {
    if (!turned) return p;
    return {holderWidth - 1 - p[3], p[0], holderWidth - 1 - p[1], p[2]};
  }
  static double IoU(const std::array<int, 4> &a, const std::array<int, 4> &b) {
    const double ix = std::min(a[2], b[2]) - std::max(a[0], b[0]) + 1;
    const double iy = std::min(a[3], b[3]) - std::max(a[1], b[1]) + 1;
    if (ix <= 0 || iy <= 0) return 0;
    const double sa = double(a[2] - a[0] + 1) * (a[3] - a[1] + 1),
                 sb = double(b[2] - b[0] + 1) * (b[3] - b[1] + 1);
    return ix * iy / (sa + sb - ix * iy);
  }

  // The clean film under a holder area (mm, lines along x) at a resolution, as the program
  // shows it: turned where it turns the model's pictures, inverted for a negative, a
  // slide's transmission as a display shows it. With a gain a channel: the light through the
  // film that an exposure of that many times the scanner's own brings onto the sensor,
  // clipped at full light.
  Picture Truth(double x0, double y0, int dpi, int width, int height,
                const std::array<double, 3> &gain = {1, 1, 1}) const {
    const film::FrameImage img = scene->RenderArea(x0, y0, dpi, width, height, false);
    Picture p{width, height, 3, std::vector<float>(size_t(width) * height * 3)};
    const bool negative = GetParam().filmType == 1;
    for (size_t i = 0; i < size_t(width) * height; ++i)
      for (int k = 0; k < 3; ++k) {
        const float v = static_cast<float>(std::min(255.0, gain[k] * img.rgbi[i * 4 + k] / 257.0));
        p.samples[i * 3 + k] = negative ? 255 - v : Displayed(v);
      }
    if (!turned) return p;
    // A quarter turn left: the holder's pixel (x, y) goes to (y, width - 1 - x).
    Picture t{height, width, 3, std::vector<float>(p.samples.size())};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int k = 0; k < 3; ++k) t.samples[(size_t(width - 1 - x) * t.width + y) * 3 + k] = p.At(x, y, k);
    return t;
  }

  // The resolution list of the frame-settings window: a click opens it, the arrow keys
  // walk to the resolution and Return takes it.
  void ChooseResolution(int dpi) {
    auto *panel = MainWindow ? MainWindow->m_pFrameSetting : nullptr;
    ASSERT_TRUE(panel && panel->m_pComboDPI) << "no frame-settings window";
    wxComboBox *combo = panel->m_pComboDPI;
    const int target = combo->FindString(wxString::Format("%d", dpi));
    ASSERT_NE(target, wxNOT_FOUND) << "no resolution " << dpi << " in the list";
    wxUIActionSimulator sim;
    for (int attempt = 0; attempt < 3 && combo->GetSelection() != target; ++attempt) {
      panel->Raise();
      Pump(300);
      const wxRect r = combo->GetScreenRect();
      sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
      Pump(100);
      sim.MouseClick();
      Pump(600);
      const int steps = target - combo->GetSelection();
      for (int i = 0; i < std::abs(steps); ++i) {
        sim.Char(steps > 0 ? WXK_DOWN : WXK_UP);
        Pump(100);
      }
      sim.Char(WXK_RETURN);
      Pump(600);
    }
    ASSERT_EQ(combo->GetSelection(), target) << "the resolution was not chosen";
  }

  // Checks a scanned file against the film: the picture, and the grey of the wedge.
  void CheckFile(const fs::path &file, const std::array<int, 4> &holderFrame, int previewDpi, int dpi) {
    const Picture scan = ReadPicture(file);
    ASSERT_TRUE(scan.Ok()) << file;
    const double previewMm = 25.4 / previewDpi;
    const double x0 = placementX + holderFrame[0] * previewMm, y0 = placementY + holderFrame[1] * previewMm;
    const int hw = turned ? scan.height : scan.width, hh = turned ? scan.width : scan.height;
    const Picture truth = Truth(x0, y0, dpi, hw, hh);
    EXPECT_GE(Correlation(scan, truth), 0.95) << file;
    // Upright: nearer the frame's own picture (the strip along x, as the frame was taken)
    // than to that picture upside down.
    const std::unique_ptr<film::Scene> flat = film::Scene::Create(GetParam().scene);
    const film::FrameImage own = flat->RenderFrame(frameIndex, dpi, false);
    Picture upright{own.width, own.height, 3, std::vector<float>(size_t(own.width) * own.height * 3)};
    Picture flipped = upright;
    const bool negative = GetParam().filmType == 1;
    for (int y = 0; y < own.height; ++y)
      for (int x = 0; x < own.width; ++x)
        for (int k = 0; k < 3; ++k) {
          const float v = own.rgbi[(size_t(y) * own.width + x) * 4 + k] / 257.0f;
          upright.samples[(size_t(y) * own.width + x) * 3 + k] = negative ? 255 - v : v;
          flipped.samples[(size_t(own.height - 1 - y) * own.width + x) * 3 + k] = negative ? 255 - v : v;
        }
    EXPECT_GT(Correlation(scan, upright), Correlation(scan, flipped) + 0.2) << file << " is upside down";

    EXPECT_LT(MeasureWedge(scan, x0, y0, dpi, hw, hh).meanError, 0.08) << file;
  }

  // The neutral wedge in a picture of the holder area from (x0, y0) mm at a resolution
  // (`hw` x `hh` holder pixels): each step's channel means against their grey, the step
  // inset by a tenth of it, in parts of full scale; and the film's own grey of each step
  // (inverted for a negative).
  struct Wedge {
    double meanError = 1, worstError = 1;
    std::vector<double> greys, truthGreys;
    std::vector<std::array<double, 3>> means;  // each step's channel means
    // The grain on the film's flat steps: the mean over the steps and channels of the
    // samples' standard deviation about their step's mean, in parts of full scale.
    double grain = 1;
  };
  Wedge MeasureWedge(const Picture &picture, double x0, double y0, int dpi, int hw, int hh) const {
    Wedge w;
    double error = 0, grain = 0;
    int channels = 0;
    w.worstError = 0;
    const double perMm = dpi / 25.4;
    for (const film::Rect &step : scene->WedgeSteps(frameIndex)) {
      const double inset = step.Width() / 10;
      const int sx0 = int((step.left + inset - x0) * perMm), sx1 = int((step.right - inset - x0) * perMm);
      const int sy0 = int((step.top + inset - y0) * perMm), sy1 = int((step.bottom - inset - y0) * perMm);
      if (sx0 < 0 || sy0 < 0 || sx1 > hw || sy1 > hh || sx1 <= sx0 || sy1 <= sy0) continue;
      const std::array<int, 4> r = ToPicture({sx0, sy0, sx1 - 1, sy1 - 1}, hw);
      double mean[3] = {0, 0, 0};
      size_t n = 0;
      for (int y = r[1]; y <= r[3]; ++y)
        for (int x = r[0]; x <= r[2]; ++x, ++n)
          for (int k = 0; k < 3; ++k) mean[k] += picture.At(x, y, k);
      for (double &m : mean) m /= n;
      double spread = 0;
      for (int y = r[1]; y <= r[3]; ++y)
        for (int x = r[0]; x <= r[2]; ++x)
          for (int k = 0; k < 3; ++k)
            spread += (picture.At(x, y, k) - mean[k]) * (picture.At(x, y, k) - mean[k]);
      grain += std::sqrt(spread / (3.0 * n)) / 255;
      const double grey = (mean[0] + mean[1] + mean[2]) / 3;
      double stepError = 0;
      for (double m : mean) stepError += std::fabs(m - grey) / 255;
      error += stepError;
      w.worstError = std::max(w.worstError, stepError / 3);
      channels += 3;
      w.greys.push_back(grey);
      w.means.push_back({mean[0], mean[1], mean[2]});
      w.truthGreys.push_back(TruthGrey(step));
    }
    EXPECT_GE(channels, 12) << "the wedge lies in the picture";
    if (channels) w.meanError = error / channels, w.grain = grain / w.greys.size();
    return w;
  }

  // A slide's transmission (0..255) as a display shows it: encoded with the display gamma
  // of 2.2 that a viewer of the file assumes, as the negatives' default profile encodes.
  static float Displayed(float v) { return 255 * std::pow(std::max(v, 0.0f) / 255, 1 / 2.2f); }

  // The film's own grey of a wedge step (0..255): a slide's transmission as a display
  // shows it, or a negative's inverted with its film base taken out (the base black,
  // clear film white).
  double TruthGrey(const film::Rect &step) const {
    const double inset = step.Width() / 10;
    const film::FrameImage img = scene->RenderArea(step.left + inset, step.top + inset, 100, 8, 8, false);
    const std::vector<uint16_t> base = scene->BaseLevels();
    double grey = 0;
    for (size_t i = 0; i < size_t(img.width) * img.height; ++i)
      for (int k = 0; k < 3; ++k) {
        const double v = img.rgbi[i * 4 + k];
        grey += GetParam().filmType == 1 ? 255 * std::max(0.0, 1 - v / base[k]) : Displayed(v / 257);
      }
    return grey / (3.0 * img.width * img.height);
  }

  // The preview as the main window's viewer shows it on the screen (at 100 %, from the
  // viewer's corner), read back from the display server.
  Picture PreviewOnScreen(const wxImage &preview) const {
    MainWindow->Raise();
    MainWindow->m_pViewer->Refresh(false);
    MainWindow->m_pViewer->Update();
    Pump(1000);
    const wxPoint at = MainWindow->m_pViewer->ClientToScreen(wxPoint(0, 0));
    const wxImage shot = GrabScreen(wxRect(at, wxSize(preview.GetWidth(), preview.GetHeight())));
    if (!shot.IsOk()) return Picture();
    return FromImage(shot, wxRect(0, 0, shot.GetWidth(), shot.GetHeight()));
  }

  // After a prescan, the current document's preview and its resolution; where the loader or
  // the holder's transport moved the film, the preview is placed on the film where the film's
  // picture fits it (correlating at least `fit`).
  void PrescanAndPlace(double fit, TavroImage **doc, int *previewDpi) {
    ASSERT_NO_FATAL_FAILURE(Prescan());
    *doc = CurrentDocument();
    ASSERT_TRUE(*doc && (*doc)->GetCurrentFrame());
    *previewDpi = (*doc)->GetCurrentFrame()->m_nResolution;
    if (!loader && !GetParam().filmMoves) return;
    FitPlacement((*doc)->m_imgDisplay, *previewDpi);
    ASSERT_GE(fitted, fit) << "the preview shows the film";
  }
  // The wedge of the preview as the viewer shows it on the screen.
  Wedge WedgeOnScreen(const wxImage &preview, int previewDpi) {
    const Picture shown = PreviewOnScreen(preview);
    EXPECT_TRUE(shown.Ok()) << "the preview read off the screen";
    if (!shown.Ok()) return Wedge();
    const int holderWidth = turned ? preview.GetHeight() : preview.GetWidth();
    const int holderHeight = turned ? preview.GetWidth() : preview.GetHeight();
    return MeasureWedge(shown, placementX, placementY, previewDpi, holderWidth, holderHeight);
  }
  // A wedge's step means as " r/g/b" each.
  static std::string MeansText(const Wedge &w) {
    std::string text;
    for (const auto &c : w.means)
      text += " " + std::to_string(int(std::lround(c[0]))) + "/" + std::to_string(int(std::lround(c[1]))) +
              "/" + std::to_string(int(std::lround(c[2])));
    return text;
  }
  // The loader's preview on the film: the placement (scene mm of the preview's corner)
  // at which the film's clean picture correlates best with the preview, searched a
  // millimetre at a time over the strip and then more finely around the best, and the frame
  // that the preview then shows most of. The strip's frames share their layout (the wedge,
  // the sky), so coarsely another frame may correlate about as well as the right one: each
  // frame's best coarse placement near the best of all is searched finely, and the best fine
  // placement holds.
  void FitPlacement(const wxImage &preview, int previewDpi) {
    const Picture shown = FromImage(preview, wxRect(0, 0, preview.GetWidth(), preview.GetHeight()));
    const double widthMm = preview.GetWidth() * 25.4 / previewDpi,
                 heightMm = preview.GetHeight() * 25.4 / previewDpi;
    const film::Rect strip = scene->Film();
    const auto correlationAt = [&](double x, double y, int dpi) {
      const int w = int(widthMm * dpi / 25.4), h = int(heightMm * dpi / 25.4);
      return Correlation(shown, Truth(x, y, dpi, w, h));
    };
    const auto frameAt = [&](double x, double y) {
      double most = 0;
      int index = 0;
      for (size_t i = 0; i < scene->Frames().size(); ++i) {
        const film::Rect &f = scene->Frames()[i];
        const double ix = std::min(f.right, x + widthMm) - std::max(f.left, x);
        const double iy = std::min(f.bottom, y + heightMm) - std::max(f.top, y);
        if (ix > 0 && iy > 0 && ix * iy > most) most = ix * iy, index = int(i);
      }
      return index;
    };
    struct Candidate {
      double r = -2, x = 0, y = 0;
    };
    std::map<int, Candidate> coarse;  // by the frame shown most
    double bestCoarse = -2;
    for (double x = strip.left - widthMm / 2; x <= strip.right - widthMm / 2; x += 1.0)
      for (double y = strip.top - heightMm / 2; y <= strip.bottom - heightMm / 2; y += 1.0) {
        const double r = correlationAt(x, y, 50);
        Candidate &c = coarse[frameAt(x, y)];
        if (r > c.r) c = {r, x, y};
        bestCoarse = std::max(bestCoarse, r);
      }
    constexpr double kCoarseMargin = 0.1;
    double best = -2;
    const auto search = [&](double cx, double cy, double reach, double step) {
      for (double x = cx - reach; x <= cx + reach + 1e-9; x += step)
        for (double y = cy - reach; y <= cy + reach + 1e-9; y += step) {
          const double r = correlationAt(x, y, 125);
          if (r > best) best = r, placementX = x, placementY = y;
        }
    };
    // A quarter of a millimetre around each, then a tenth around the best.
    for (const auto &[frame, c] : coarse)
      if (c.r >= bestCoarse - kCoarseMargin) search(c.x, c.y, 1.0, 0.25);
    search(placementX, placementY, 0.3, 0.1);
    fitted = best;
    frameIndex = frameAt(placementX, placementY);
  }

  std::unique_ptr<film::Scene> scene;
  bool turned = false, loader = false;
  // The staged scanner takes the exposure the driver sets into its picture (exposure_gain).
  bool exposureActs = false;
  double placementX = 0, placementY = 0;
  int frameIndex = 0;  // the frame the holder shows
  double fitted = 0;   // the loader's preview: its correlation with the film where it fits
};

TEST_P(LineJourney, PrescanCropAndScansShowTheFilm) {
  if (IsSkipped()) return;
  const LineJourneyCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Prescan());
  TavroImage *doc = CurrentDocument();
  ASSERT_TRUE(doc && doc->GetCurrentFrame());
  const TavroImageFrame frame = *doc->GetCurrentFrame();
  const int previewDpi = frame.m_nResolution;
  ASSERT_GT(previewDpi, 0);

  // The automatic frame on the film's frame.
  const wxImage &preview = doc->m_imgDisplay;
  if (loader) {
    FitPlacement(preview, previewDpi);
    EXPECT_GE(fitted, 0.9) << "the preview shows the film: at its best placement (" << placementX << ", "
                           << placementY << ") mm it correlates " << fitted << " with frame " << frameIndex;
  }
  const int holderWidth = turned ? preview.GetHeight() : preview.GetWidth();
  const film::Rect f = scene->Frames()[frameIndex];
  const double p = previewDpi / 25.4;
  const std::array<int, 4> truth = ToPicture(
      {int(std::lround((f.left - placementX) * p)), int(std::lround((f.top - placementY) * p)),
       int(std::lround((f.right - placementX) * p)) - 1, int(std::lround((f.bottom - placementY) * p)) - 1},
      holderWidth);
  const std::array<int, 4> found = {frame.m_nLeft, frame.m_nTop, frame.m_nRight - 1, frame.m_nBottom - 1};
  EXPECT_GE(IoU(found, truth), 0.9) << "frame " << found[0] << " " << found[1] << " " << found[2] << " "
                                    << found[3] << ", film's frame " << truth[0] << " " << truth[1] << " "
                                    << truth[2] << " " << truth[3] << " on " << preview.GetWidth() << " x "
                                    << preview.GetHeight();
  const std::array<int, 4> holderFrame = ToHolder(found, holderWidth);

  // The preview on the screen shows the film's neutral wedge grey: a negative's film base
  // is taken out of what the viewer shows, as of the scanned files.
  const Wedge onScreen = WedgeOnScreen(preview, previewDpi);
  ASSERT_GE(onScreen.greys.size(), 4u);
  // Every step grey (a step with a channel 5 % of full scale off its grey is plainly
  // tinted), and the steps spread over the range the film's own wedge spans (a negative
  // shown with its film base in it is pale: its wedge keeps about half that range).
  EXPECT_LT(onScreen.worstError, 0.05) << "the wedge of the preview on the screen";
  const auto [least, most] = std::minmax_element(onScreen.greys.begin(), onScreen.greys.end());
  const auto [truthLeast, truthMost] =
      std::minmax_element(onScreen.truthGreys.begin(), onScreen.truthGreys.end());
  EXPECT_GT(*most - *least, 0.7 * (*truthMost - *truthLeast))
      << "the wedge of the preview on the screen spans " << *least << " to " << *most << ", the film's "
      << *truthLeast << " to " << *truthMost;

  const fs::path first = Scan();
  ASSERT_FALSE(first.empty());
  ASSERT_NO_FATAL_FAILURE(CheckFile(first, holderFrame, previewDpi, c.firstDpi));

  ASSERT_NO_FATAL_FAILURE(ChooseResolution(c.secondDpi));
  const fs::path second = Scan();
  ASSERT_FALSE(second.empty());
  ASSERT_NO_FATAL_FAILURE(CheckFile(second, holderFrame, previewDpi, c.secondDpi));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineJourney,
    ::testing::Values(LineJourneyCase{"Zk58_65Negative", "zk58-65", 65, "negative-135", 1, 3600, 600, 300},
                      LineJourneyCase{"Zm41qk_44Negative", "zm41qk-44", 44, "negative-135", 1, 3600, 600,
                                      300},
                      LineJourneyCase{"Zk58_46Slide", "zk58-46", 46, "slide-135", 0, 3600, 600, 300},
                      LineJourneyCase{"Zt71_58Slide", "zt71-58", 58, "slide-135", 0, 0, 500, 250},
                      LineJourneyCase{"StagedZk58_65Negative", "zk58-65", 65, "negative-135", 1, 3600, 600,
                                      300, false, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The HX scanner's slide holder on a mounted slide, at two of its resolutions: the holder
// brings its one slide; the place on the film is found by fitting the film's picture to
// the preview.
INSTANTIATE_TEST_SUITE_P(LoaderLines, LineJourney,
                         ::testing::Values(LineJourneyCase{"Hx93Slide", "hx-93", 93, "slide-mounted", 0, -1,
                                                           500, 250, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The HX scanner's film loader on the negative strip: the loader brings the strip's last
// frame, and the first prescan after the load starts its passes from the holder sensor,
// where the film transport leaves the carriage, while the scans start from home; the
// place on the film is found by fitting the film's picture to the preview. Also on the
// staged scanner that was opened before (hx-stored): its open takes the positions from the
// alignment record in its parameter memory instead of searching for them.
INSTANTIATE_TEST_SUITE_P(
    LoaderStripLines, LineJourney,
    ::testing::Values(LineJourneyCase{"Hx93Negative", "hx-93", 93, "negative-135", 1, -1, 500, 250},
                      LineJourneyCase{"StagedHxStoredNegative", "hx-stored", 93, "negative-135", 1, -1, 500,
                                      250, false, false, true}),
    [](const auto &info) { return std::string(info.param.name); });
// A slide's file holds the slide as a display shows it: every step of the film's neutral
// wedge its own grey, the darkest above black, in order, the clear step near white, and the
// picture close to the film's clean picture encoded with the display gamma (Truth).
class SlideToneJourney : public LineJourney {};

TEST_P(SlideToneJourney, ASlidesWedgeKeepsEveryStepInTheFile) {
  if (IsSkipped()) return;
  const LineJourneyCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Prescan());
  TavroImage *doc = CurrentDocument();
  ASSERT_TRUE(doc && doc->GetCurrentFrame());
  const TavroImageFrame frame = *doc->GetCurrentFrame();
  const int previewDpi = frame.m_nResolution;
  const int holderWidth = turned ? doc->m_imgDisplay.GetHeight() : doc->m_imgDisplay.GetWidth();
  const std::array<int, 4> holderFrame =
      ToHolder({frame.m_nLeft, frame.m_nTop, frame.m_nRight - 1, frame.m_nBottom - 1}, holderWidth);
  const Picture scan = ReadPicture(Scan());
  ASSERT_TRUE(scan.Ok());
  const double previewMm = 25.4 / previewDpi;
  const double x0 = placementX + holderFrame[0] * previewMm, y0 = placementY + holderFrame[1] * previewMm;
  const int hw = turned ? scan.height : scan.width, hh = turned ? scan.width : scan.height;
  EXPECT_GE(Correlation(scan, Truth(x0, y0, c.firstDpi, hw, hh)), 0.95)
      << "against the clean picture as a display shows it";
  const Wedge wedge = MeasureWedge(scan, x0, y0, c.firstDpi, hw, hh);
  ASSERT_EQ(wedge.greys.size(), 8u) << "the whole wedge lies in the file";
  std::string greys;
  for (double g : wedge.greys) greys += std::to_string(int(std::lround(g))) + " ";
  EXPECT_GE(wedge.greys.front(), 1.5) << "the darkest step is black: " << greys;
  for (size_t i = 1; i < wedge.greys.size(); ++i)
    EXPECT_GE(wedge.greys[i], wedge.greys[i - 1] + 1.5)
        << "step " << i << " is not above the one before: " << greys;
  EXPECT_GE(wedge.greys.back(), 200) << "the clear step is not near white: " << greys;
  EXPECT_LT(wedge.meanError, 0.08) << "the wedge is tinted: " << greys;
}

INSTANTIATE_TEST_SUITE_P(
    Slides, SlideToneJourney,
    ::testing::Values(LineJourneyCase{"Zk58_46Slide", "zk58-46", 46, "slide-135", 0, 3600, 600, 300},
                      LineJourneyCase{"Zt71_58Slide", "zt71-58", 58, "slide-135", 0, 0, 500, 250}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Corrections a person switches on ----

// The cast of a wedge: the mean over its steps of the spread of a step's channel means over
// its grey.
double Cast(const std::vector<std::array<double, 3>> &steps) {
  double cast = 0;
  for (const auto &m : steps) {
    const double grey = (m[0] + m[1] + m[2]) / 3;
    cast += (std::max({m[0], m[1], m[2]}) - std::min({m[0], m[1], m[2]})) / std::max(grey, 1.0);
  }
  return steps.empty() ? 1 : cast / steps.size();
}

class CorrectionJourney : public LineJourney {
 protected:
  // Where a preview lies on the film, and the film's frame it shows most of.
  struct Placed {
    double x = 0, y = 0;
    int frame = 0;
  };
  // Places image k's preview on the film (placementX, placementY, frameIndex), adds it to
  // placed, and checks that its automatic frame is the film's frame as far as the preview
  // shows it (IoU 0.9 or more).
  void PlaceAndCheckFrame(size_t k, std::vector<Placed> &placed) {
    TavroImage *doc = ImageList[k].get();
    ASSERT_TRUE(doc && doc->GetCurrentFrame());
    const TavroImageFrame frame = *doc->GetCurrentFrame();
    FitPlacement(doc->m_imgDisplay, frame.m_nResolution);
    // A negative's preview has its film base taken out, the film's clean picture here not.
    EXPECT_GE(fitted, 0.8) << "image " << k + 1 << " shows the film";
    placed.push_back({placementX, placementY, frameIndex});
    const film::Rect f = scene->Frames()[frameIndex];
    const double p = frame.m_nResolution / 25.4;
    const int w = doc->m_imgDisplay.GetWidth(), h = doc->m_imgDisplay.GetHeight();
    const std::array<int, 4> truth = {std::max(0, int(std::lround((f.left - placementX) * p))),
                                      std::max(0, int(std::lround((f.top - placementY) * p))),
                                      std::min(w - 1, int(std::lround((f.right - placementX) * p)) - 1),
                                      std::min(h - 1, int(std::lround((f.bottom - placementY) * p)) - 1)};
    const std::array<int, 4> found = {frame.m_nLeft, frame.m_nTop, frame.m_nRight - 1, frame.m_nBottom - 1};
    EXPECT_GE(IoU(found, truth), 0.9)
        << "image " << k + 1 << ": frame " << found[0] << " " << found[1] << " " << found[2] << " "
        << found[3] << ", the film's frame " << frameIndex + 1 << " at " << truth[0] << " " << truth[1] << " "
        << truth[2] << " " << truth[3];
  }
  // What a file shows of the film, measured where the current preview frame lies.
  struct Measured {
    double r = 0, grain = 1, cast = 1, meanError = 1;
    double x0 = 0, y0 = 0;  // the file's corner on the film (scene mm)
    double mean = 0;        // of every sample of the file, 0..255
    double truthMean = 0;   // of the film's clean picture under it, as a display shows it
    // A slide's: the same at the exposure the file was scanned with, where the scanner takes
    // it into its picture (else the truth itself), and that exposure as a gain a channel.
    double exposedTruthMean = 0;
    std::array<double, 3> exposure{1, 1, 1};
    std::vector<double> greys;
    std::vector<std::array<double, 3>> means;  // each wedge step's channel means
    std::vector<double> truthGreys;            // the film's own grey of each step
    std::string text;
  };
  // (of the current document, or of the document given).
  Measured Measure(const fs::path &file, TavroImage *of = nullptr) {
    Measured m;
    const Picture scan = ReadPicture(file);
    EXPECT_TRUE(scan.Ok()) << file;
    TavroImage *doc = of ? of : CurrentDocument();
    EXPECT_TRUE(doc && doc->GetCurrentFrame());
    if (!scan.Ok() || !doc || !doc->GetCurrentFrame()) return m;
    const TavroImageFrame frame = *doc->GetCurrentFrame();
    const int holderWidth = turned ? doc->m_imgDisplay.GetHeight() : doc->m_imgDisplay.GetWidth();
    const std::array<int, 4> holder =
        ToHolder({frame.m_nLeft, frame.m_nTop, frame.m_nRight - 1, frame.m_nBottom - 1}, holderWidth);
    const double previewMm = 25.4 / frame.m_nResolution;
    const double x0 = placementX + holder[0] * previewMm, y0 = placementY + holder[1] * previewMm;
    const int dpi = GetParam().firstDpi;
    const int hw = turned ? scan.height : scan.width, hh = turned ? scan.width : scan.height;
    m.x0 = x0, m.y0 = y0;
    const Picture truth = Truth(x0, y0, dpi, hw, hh);
    m.r = Correlation(scan, truth);
    m.truthMean = (truth.Mean(0) + truth.Mean(1) + truth.Mean(2)) / 3;
    m.exposedTruthMean = m.truthMean;
    if (exposureActs && GetParam().filmType == 0) {
      m.exposure = ScannedExposure();
      const Picture exposed = Truth(x0, y0, dpi, hw, hh, m.exposure);
      m.exposedTruthMean = (exposed.Mean(0) + exposed.Mean(1) + exposed.Mean(2)) / 3;
    }
    const Wedge wedge = MeasureWedge(scan, x0, y0, dpi, hw, hh);
    m.grain = wedge.grain;
    m.greys = wedge.greys;
    m.means = wedge.means;
    m.truthGreys = wedge.truthGreys;
    m.mean = (scan.Mean(0) + scan.Mean(1) + scan.Mean(2)) / 3;
    m.meanError = wedge.meanError;
    m.cast = Cast(wedge.means);
    m.text = "r " + std::to_string(m.r) + ", mean " + std::to_string(m.mean) + " (film " +
             std::to_string(m.truthMean) + ", at the exposure " + std::to_string(m.exposure[0]) + "/" +
             std::to_string(m.exposure[1]) + "/" + std::to_string(m.exposure[2]) + " " +
             std::to_string(m.exposedTruthMean) + "), grain " + std::to_string(m.grain) + ", cast " +
             std::to_string(m.cast) + ", wedge";
    for (double g : m.greys) m.text += " " + std::to_string(int(std::lround(g)));
    m.text += " (truth";
    for (double g : wedge.truthGreys) m.text += " " + std::to_string(int(std::lround(g)));
    m.text += ") (";
    for (const auto &c : wedge.means)
      m.text += std::to_string(int(std::lround(c[0]))) + "/" + std::to_string(int(std::lround(c[1]))) + "/" +
                std::to_string(int(std::lround(c[2]))) + " ";
    m.text += ")";
    return m;
  }

  // The exposure of the preview's one frame that its scans take, as the program reports it
  // after its automatic exposure (the frame's triple in percent of the scanner's own exposure;
  // the user's exposure stays at 100 %), as a gain a channel.
  std::array<double, 3> ScannedExposure() {
    const std::string report = ReadText(WorkFolder / "preview_info.txt");
    const std::string key = "AutoExposure crop_0: ";
    const size_t at = report.rfind(key);
    int e[3] = {0, 0, 0};
    if (at == std::string::npos ||
        std::sscanf(report.c_str() + at + key.size(), "%d %d %d", &e[0], &e[1], &e[2]) != 3) {
      ADD_FAILURE() << "no exposure of the frame in the preview's report";
      return {1, 1, 1};
    }
    return {e[0] / 100.0, e[1] / 100.0, e[2] / 100.0};
  }

  // The frame scanned and measured where the preview lies on the film (a loader's preview, or
  // that of a strip the holder's transport moved, placed there first).
  Measured ScanAndMeasure() {
    if (!CurrentDocument() || !CurrentDocument()->GetCurrentFrame()) {
      ADD_FAILURE() << "the viewer shows no image to scan";
      return Measured();
    }
    if (loader || GetParam().filmMoves) {
      FitPlacement(CurrentDocument()->m_imgDisplay, CurrentDocument()->GetCurrentFrame()->m_nResolution);
      // A holder's preview carries the tone of Digital ROC, on as the model starts.
      EXPECT_GE(fitted, loader ? 0.9 : 0.85) << "the preview shows the film";
    }
    return Measure(Scan());
  }

  // A new prescan after the first: waits for its preview to be written anew and for its
  // document. The new document may take the freed place of the old one, so its address alone
  // does not tell that the prescan ran.
  void PrescanAgain() {
    const fs::path preview = WorkFolder / "preview_final.raw";
    const auto written = [&preview] {
      std::error_code error;
      const fs::file_time_type time = fs::last_write_time(preview, error);
      return error ? fs::file_time_type() : time;
    };
    const fs::file_time_type before = written();
    Click(ToolButton(toolmain::ToolButton::Prescan));
    ASSERT_TRUE(PumpUntil(
        [&] {
          return written() != before && CurrentDocument() &&
                 ToolButton(toolmain::ToolButton::Scan)->IsEnabled();
        },
        120000))
        << "no new preview after the second prescan";
    Pump(500);
  }
  // The ROC/GEM page's box switched on or off in the Preference dialog, then a new prescan.
  void SwitchAndPrescan(wxCheckBox *TavroDialogPreference_IGR::*box, bool on) {
    ASSERT_NO_FATAL_FAILURE(SetPreferenceBox(
        [](TavroDialogPreference &d) -> wxWindow * { return d.m_pIGR; },
        [box](TavroDialogPreference &d) -> wxCheckBox * { return d.m_pIGR ? d.m_pIGR->*box : nullptr; }, on));
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(PrescanAgain());
  }
};

// Digital GEM, switched on in the Preference dialog before a new prescan, smooths the film's
// grain in the file (less of it on the clean film's flat wedge steps than without GEM on the
// same film) while the file still shows the film's picture.
class GemJourney : public CorrectionJourney {};
class RocSlideJourney : public CorrectionJourney {};
class NegativeCastJourney : public CorrectionJourney {};

TEST_P(GemJourney, GemLowersTheFilesGrain) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const fs::path plainFile = Scan();
  const Measured plain = Measure(plainFile);
  ASSERT_NO_FATAL_FAILURE(SwitchAndPrescan(&TavroDialogPreference_IGR::m_pCheckGEM, true));
  const fs::path gemFile = Scan();
  const Measured gem = Measure(gemFile);
  EXPECT_NE(ReadText(plainFile), ReadText(gemFile)) << "the file with GEM is the file without";
  EXPECT_LT(gem.grain, 0.8 * plain.grain) << "without: " << plain.text << "; with GEM: " << gem.text;
  EXPECT_GE(gem.r, 0.95) << gem.text;
}

// With the infrared dust removal on as well, Digital GEM still lowers the grain on the clean
// film's flat steps, by a tenth at least against the dust removal alone.
TEST_P(GemJourney, GemLowersTheGrainBesideTheDustRemoval) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  ASSERT_NO_FATAL_FAILURE(SwitchAndPrescan(&TavroDialogPreference_IGR::m_pCheckICE, true));
  const Measured ice = Measure(Scan());
  ASSERT_NO_FATAL_FAILURE(SwitchAndPrescan(&TavroDialogPreference_IGR::m_pCheckGEM, true));
  const Measured gem = Measure(Scan());
  EXPECT_LT(gem.grain, 0.9 * ice.grain) << "dust removal alone: " << ice.text << "; with GEM: " << gem.text;
  EXPECT_GE(gem.r, 0.95) << gem.text;
}

// Digital ROC on an unfaded slide leaves the slide's tone: the file with it shows the
// film as the file without it does, as bright as the film (its mean within 3 %), its wedge in order from
// above black and no less grey. With ROC on no tone step of the chain runs: the restoration
// itself gives the finished picture. The tone it keeps is that of the light the scanner
// delivered: a scanner that takes the exposure into its picture (as `make run` stages it, as a
// person's does) lets the scan's exposure times the light through the film reach its sensor,
// so the file is as bright as the film at that exposure, clipped at full light. On zk58-46
// the model's default exposure (137/139/133 %) brings the synthetic slide's clear film (88 %
// of the light) above full light, and the automatic exposure, one pass over the clipped
// preview, takes it down by a hundredth only.
TEST_P(RocSlideJourney, RocKeepsAnUnfadedSlide) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const Measured plain = Measure(Scan());
  ASSERT_NO_FATAL_FAILURE(SwitchAndPrescan(&TavroDialogPreference_IGR::m_pCheckROC, true));
  const Measured roc = Measure(Scan());
  EXPECT_GE(plain.r, 0.95) << plain.text;
  EXPECT_GE(roc.r, 0.95) << roc.text;
  EXPECT_GE(roc.r, plain.r - 0.02) << "without: " << plain.text << "; with ROC: " << roc.text;
  EXPECT_NEAR(roc.mean, roc.exposedTruthMean, 0.03 * roc.exposedTruthMean) << roc.text;
  EXPECT_LE(roc.cast, plain.cast + 0.02) << "without: " << plain.text << "; with ROC: " << roc.text;
  ASSERT_EQ(roc.greys.size(), 8u);
  EXPECT_GE(roc.greys.front(), 1.5) << roc.text;
  // Every step above the one before by at least half of what the film's own steps differ.
  for (size_t i = 1; i < roc.greys.size(); ++i)
    EXPECT_GE(roc.greys[i], roc.greys[i - 1] + 0.5 * (roc.truthGreys[i] - roc.truthGreys[i - 1])) << roc.text;
}

// A negative scanned as the scanner starts (Digital ROC on where the model offers it) has a
// grey wedge: the cast on zm41qk-44 as small as the film's own wedge allows, as on zk58-65
// over the same film; the preview holds the holder window as on zk58-65.
TEST_P(NegativeCastJourney, ANegativesWedgeStaysGrey) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  TavroImage *doc = CurrentDocument();
  ASSERT_TRUE(doc && doc->GetCurrentFrame());
  // The preview spans the holder window of 1.5 x 1.6 inch at the preview's resolution.
  const int previewDpi = doc->GetCurrentFrame()->m_nResolution;
  EXPECT_NEAR(doc->m_imgDisplay.GetWidth(), 1.5 * previewDpi, 0.05 * 1.5 * previewDpi);
  EXPECT_NEAR(doc->m_imgDisplay.GetHeight(), 1.6 * previewDpi, 0.05 * 1.6 * previewDpi);
  const Measured m = Measure(Scan());
  EXPECT_LE(m.cast, 0.15) << m.text;
  EXPECT_GE(m.r, 0.95) << m.text;
}

// Digital GEM on the scanners as `make run` stages them (the negative of zm41qk-44 and
// zm41qk-49 with Digital ROC on, as those scanners start; zk58-46's slide): a person prescans and scans, then
// ticks GEM in the Preference dialog and scans again (the scan previews again, as the level stored with the
// preview differs). GEM lowers the grain on the clean film's flat wedge steps and leaves the
// file's tone and colour as they were: every step above the one before, the darkest above
// black, the wedge grey (cast at most 0.15), each step's channels within 6 of 255 of the file
// without GEM; and the preview on the screen shows the file's wedge, in every step that the
// preview's 8-bit linear scan holds (it cannot hold a slide's dark steps, see
// PreviewFileJourney).
class StagedGemJourney : public CorrectionJourney {};

TEST_P(StagedGemJourney, GemLowersTheGrainAndKeepsToneAndColour) {
  if (IsSkipped()) return;
  TavroImage *doc = nullptr;
  int previewDpi = 0;
  ASSERT_NO_FATAL_FAILURE(PrescanAndPlace(0.8, &doc, &previewDpi));
  const Measured plain = Measure(Scan());
  ASSERT_NO_FATAL_FAILURE(SetPreferenceBox(
      [](TavroDialogPreference &d) -> wxWindow * { return d.m_pIGR; },
      [](TavroDialogPreference &d) -> wxCheckBox * { return d.m_pIGR ? d.m_pIGR->m_pCheckGEM : nullptr; },
      true));
  ASSERT_FALSE(HasFailure());
  const Measured gem = Measure(Scan());
  EXPECT_NE(ScanReport().find("Preview Total Time"), std::string::npos) << "the scan did not preview again";
  ASSERT_EQ(doc, CurrentDocument());
  const Wedge onScreen = WedgeOnScreen(doc->m_imgDisplay, previewDpi);
  const std::string text =
      "without GEM: " + plain.text + "; with GEM: " + gem.text + "; the preview" + MeansText(onScreen);
  ASSERT_EQ(plain.means.size(), 8u) << text;
  ASSERT_EQ(gem.means.size(), 8u) << text;
  ASSERT_EQ(onScreen.means.size(), 8u) << text;
  EXPECT_LT(gem.grain, 0.8 * plain.grain) << text;
  EXPECT_GE(gem.r, 0.95) << text;
  EXPECT_LE(gem.cast, 0.15) << text;
  EXPECT_GE(gem.greys.front(), 1.5) << "the darkest step is black: " << text;
  // The steps out of order, the channels off the file without GEM, and those off the screen.
  std::string order, tone, screen;
  for (size_t i = 0; i < 8; ++i) {
    if (i > 0 && gem.greys[i] < gem.greys[i - 1] + 1.5) order += " " + std::to_string(i);
    for (int k = 0; k < 3; ++k) {
      const std::string at = " " + std::to_string(i) + "/" + std::to_string(k);
      if (std::fabs(gem.means[i][k] - plain.means[i][k]) > 6.0) tone += at;
      const bool held = GetParam().filmType != 0 || gem.greys[i] >= 90;
      if (held && std::fabs(onScreen.means[i][k] - gem.means[i][k]) > 6.0) screen += at;
    }
  }
  EXPECT_EQ(order, "") << "steps not above the one before: " << text;
  EXPECT_EQ(tone, "") << "step/channel off the file without GEM: " << text;
  EXPECT_EQ(screen, "") << "step/channel off the preview on the screen: " << text;
}

INSTANTIATE_TEST_SUITE_P(
    Staged, StagedGemJourney,
    ::testing::Values(LineJourneyCase{"StagedZm41qk_44Negative", "zm41qk-44", 44, "negative-135", 1, 3600,
                                      600, 300, false, true, true},
                      LineJourneyCase{"StagedZm41qk_49Negative", "zm41qk-49", 49, "negative-135", 1, 7200,
                                      600, 300, false, true, true},
                      LineJourneyCase{"StagedZk58_46Slide", "zk58-46", 46, "slide-135", 0, 3600, 600, 300,
                                      false, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

const LineJourneyCase kZk5846Slide{"Zk58_46Slide", "zk58-46", 46, "slide-135", 0, 3600, 600, 300},
    kZm41qk44Negative{"Zm41qk_44Negative", "zm41qk-44", 44, "negative-135", 1, 3600, 600, 300},
    kZk5865Negative{"Zk58_65Negative", "zk58-65", 65, "negative-135", 1, 3600, 600, 300},
    // zk58-65 as `make run` stages it: the exposure the D-min alignment measures on the
    // strip's film base acts on the light.
    kStagedZk5865Negative{
        "StagedZk58_65Negative", "zk58-65", 65, "negative-135", 1, 3600, 600, 300, false, false, true},
    kHx93Negative{"Hx93Negative", "hx-93", 93, "negative-135", 1, -1, 500, 250},
    // The HX loader's negative strip and zm41qk-44's holder with transport, as `make run`
    // stages them.
    kStagedHx93Negative{
        "StagedHx93Negative", "hx-93", 93, "negative-135", 1, -1, 500, 250, false, false, true},
    kStagedZm41qk44Negative{
        "StagedZm41qk_44Negative", "zm41qk-44", 44, "negative-135", 1, 3600, 600, 300, false, true, true};
const auto kCaseName = [](const auto &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Corrections, GemJourney, ::testing::Values(kZk5846Slide, kZm41qk44Negative),
                         kCaseName);
INSTANTIATE_TEST_SUITE_P(Corrections, RocSlideJourney, ::testing::Values(kZk5846Slide), kCaseName);
// The zk58-46 slide as `make run` stages it: its exposure acting on the light.
INSTANTIATE_TEST_SUITE_P(Staged, RocSlideJourney,
                         ::testing::Values(LineJourneyCase{"StagedZk58_46Slide", "zk58-46", 46, "slide-135",
                                                           0, 3600, 600, 300, false, false, true}),
                         kCaseName);
INSTANTIATE_TEST_SUITE_P(Corrections, NegativeCastJourney,
                         ::testing::Values(kZm41qk44Negative, kZk5865Negative, kStagedZk5865Negative),
                         kCaseName);

// A person who took the HX loader's negative strip for positive film prescans it as
// Positive, then chooses Negative and prescans again: the frame scanned then is the
// negative's own picture, as in a session that chose Negative before its first prescan
// (every wedge step of the file within 6 levels of that session's, the wedge grey). The
// positive prescan's frame alignment measures no film base, so it leaves none for the
// negative's exposure. The session that chose Negative first runs before, in a process of
// its own (the program starts once a process), and hands its file's wedge over in a file.
class FilmTypeChangeJourney : public CorrectionJourney {
 protected:
  // Set, to the file that takes its wedge, in the process that runs the Negative-first
  // session.
  static constexpr const char *kNegativeFirstVariable = "TAVRO_JOURNEY_NEGATIVE_FIRST";

  void SetUp() override {
    if (!std::getenv(kNegativeFirstVariable)) negativeFirst = NegativeFirstSession();
    CorrectionJourney::SetUp();
  }

  // This test case run again in a child process with the variable set; the wedge its file
  // shows (empty when it failed).
  static std::vector<std::array<double, 3>> NegativeFirstSession() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const fs::path out = fs::temp_directory_path() / ("tavro_negative_first_" + std::to_string(getpid()));
    fs::remove(out);
    const pid_t child = fork();
    if (child == 0) {
      setenv(kNegativeFirstVariable, out.c_str(), 1);
      execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    std::vector<std::array<double, 3>> means;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return means;
    std::ifstream in(out);
    for (std::array<double, 3> m; in >> m[0] >> m[1] >> m[2];) means.push_back(m);
    fs::remove(out);
    return means;
  }

  static std::string Text(const std::vector<std::array<double, 3>> &means) {
    std::string text;
    for (const auto &c : means)
      text += std::to_string(int(std::lround(c[0]))) + "/" + std::to_string(int(std::lround(c[1]))) + "/" +
              std::to_string(int(std::lround(c[2]))) + " ";
    return text;
  }

  std::vector<std::array<double, 3>> negativeFirst;
};

TEST_P(FilmTypeChangeJourney, ANegativeAfterAPositivePrescanIsTheNegativesOwnPicture) {
  if (IsSkipped()) return;
  if (const char *out = std::getenv(kNegativeFirstVariable)) {
    ASSERT_NO_FATAL_FAILURE(ChooseFilmType(1, "Negative"));
    ASSERT_NO_FATAL_FAILURE(Prescan());
    const Measured m = ScanAndMeasure();
    ASSERT_EQ(m.means.size(), 8u) << "the whole wedge in the Negative-first file: " << m.text;
    std::ofstream file(out);
    for (const auto &c : m.means) file << c[0] << " " << c[1] << " " << c[2] << "\n";
    return;
  }
  ASSERT_EQ(negativeFirst.size(), 8u) << "the Negative-first session failed (its output is above)";
  ASSERT_NO_FATAL_FAILURE(ChooseFilmType(0, "Positive"));
  ASSERT_NO_FATAL_FAILURE(Prescan());
  ASSERT_NO_FATAL_FAILURE(ChooseFilmType(1, "Negative"));
  ASSERT_NO_FATAL_FAILURE(PrescanAgain());
  const Measured m = ScanAndMeasure();
  const std::string text = m.text + "; Negative first: " + Text(negativeFirst);
  ASSERT_EQ(m.means.size(), 8u) << "the whole wedge in the file: " << text;
  EXPECT_LE(m.cast, 0.15) << text;
  EXPECT_GE(m.r, 0.95) << text;
  double worst = 0;
  for (size_t i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(m.means[i][k] - negativeFirst[i][k]));
  EXPECT_LE(worst, 6.0) << "the wedge's largest difference from the Negative-first file: " << text;
}

// The HX loader's negative strip, the older line's strip holder of zk58-65 and the holder with
// transport of zm41qk-44, as `make run` stages them.
INSTANTIATE_TEST_SUITE_P(Staged, FilmTypeChangeJourney,
                         ::testing::Values(kStagedHx93Negative, kStagedZk5865Negative,
                                           kStagedZm41qk44Negative),
                         kCaseName);

// A person prescans and scans as Negative (A), takes the film for positive and scans without a
// new prescan (B), then chooses Negative again and scans once more, still without a prescan
// (C). B is the frame the viewer shows, as large as the frame-settings window says (its
// width and height boxes, within 3 %), not the whole holder window; C is A again: every
// wedge step of C within 10 levels of A's. B's own preview pass must leave nothing that C,
// whose settings are those of the document's preview, takes for the document's.
class FilmTypeBackJourney : public FilmTypeChangeJourney {
 protected:
  // No Negative-first session in a child process: A is this session's own first scan.
  void SetUp() override { CorrectionJourney::SetUp(); }
  // A: Negative chosen, prescanned and scanned, with its whole wedge.
  void ScanFirstNegative(Measured *a) {
    ASSERT_NO_FATAL_FAILURE(ChooseFilmType(1, "Negative"));
    ASSERT_NO_FATAL_FAILURE(Prescan());
    *a = ScanAndMeasure();
    ASSERT_EQ(a->greys.size(), 8u) << "the whole wedge in A: " << a->text;
  }
  // C's wedge is A's, step by step.
  static void ExpectSameWedge(const Measured &a, const Measured &c) {
    const std::string text = "A: " + a.text + "; C: " + c.text;
    ASSERT_EQ(c.greys.size(), 8u) << text;
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(c.greys[i], a.greys[i], 10.0) << "step " << i << ": " << text;
  }
};

TEST_P(FilmTypeBackJourney, BackToTheFirstFilmTypeWithoutAPrescanGivesTheFirstPicture) {
  if (IsSkipped()) return;
  Measured a;
  ASSERT_NO_FATAL_FAILURE(ScanFirstNegative(&a));

  ASSERT_NO_FATAL_FAILURE(ChooseFilmType(0, "Positive"));
  TavroDialogActiveFrameSetting *panel = MainWindow->m_pFrameSetting;
  ASSERT_TRUE(panel && panel->m_pTextWidth && panel->m_pTextHeight);
  double width = 0, height = 0;
  ASSERT_TRUE(panel->m_pTextWidth->GetValue().ToCDouble(&width)) << panel->m_pTextWidth->GetValue();
  ASSERT_TRUE(panel->m_pTextHeight->GetValue().ToCDouble(&height)) << panel->m_pTextHeight->GetValue();
  const Picture b = ReadPicture(Scan());
  ASSERT_TRUE(b.Ok());
  const std::string size = "B " + std::to_string(b.width) + " x " + std::to_string(b.height) +
                           ", the window says " + std::to_string(width) + " x " + std::to_string(height);
  EXPECT_NEAR(b.width, width, 0.03 * width) << size;
  EXPECT_NEAR(b.height, height, 0.03 * height) << size;

  ASSERT_NO_FATAL_FAILURE(ChooseFilmType(1, "Negative"));
  ExpectSameWedge(a, Measure(Scan()));
}

// The same film types with a new prescan after each change: the Negative scan after the
// Positive prescan gives the first Negative picture again (its film base measured anew).
TEST_P(FilmTypeBackJourney, BackToTheFirstFilmTypeWithAPrescanGivesTheFirstPicture) {
  if (IsSkipped()) return;
  Measured a;
  ASSERT_NO_FATAL_FAILURE(ScanFirstNegative(&a));
  ASSERT_NO_FATAL_FAILURE(ChooseFilmType(0, "Positive"));
  ASSERT_NO_FATAL_FAILURE(PrescanAgain());
  ASSERT_NO_FATAL_FAILURE(ChooseFilmType(1, "Negative"));
  ASSERT_NO_FATAL_FAILURE(PrescanAgain());
  ExpectSameWedge(a, ScanAndMeasure());
}

INSTANTIATE_TEST_SUITE_P(Staged, FilmTypeBackJourney,
                         ::testing::Values(kStagedHx93Negative, kStagedZk5865Negative,
                                           kStagedZm41qk44Negative),
                         kCaseName);

// The black-and-white strip in zk58-65's holder as `make run` stages it, scanned as colour
// negative: the D-min alignment measures its grey film base, so the scanner's exposure keeps
// the film's neutral balance and clips no channel; the file's wedge is grey (cast at most
// 0.15), every step above the one before and the darkest above black, and the file shows the
// film's picture (correlation 0.9 at least: the colour negative's tone curve on a silver film).
class BlackAndWhiteAsColourJourney : public CorrectionJourney {};

TEST_P(BlackAndWhiteAsColourJourney, TheWedgeStaysGrey) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const Measured m = Measure(Scan());
  ASSERT_EQ(m.greys.size(), 8u) << m.text;
  EXPECT_LE(m.cast, 0.15) << m.text;
  EXPECT_GE(m.greys.front(), 1.5) << m.text;
  for (size_t i = 1; i < m.greys.size(); ++i) EXPECT_GE(m.greys[i], m.greys[i - 1] + 1.5) << m.text;
  EXPECT_GE(m.r, 0.9) << m.text;
}

INSTANTIATE_TEST_SUITE_P(Staged, BlackAndWhiteAsColourJourney,
                         ::testing::Values(LineJourneyCase{"StagedZk58_65", "zk58-65", 65, "negative-135", 1,
                                                           3600, 600, 300, false, false, true, "bw-135"}),
                         kCaseName);

// The black-and-white strip in the holder as `make run` stages it (the strip holders of
// zk58-65 and zm41qk-44, zt71-58's window, hx-93's loader), the film type B&W chosen
// from the film popup before the first prescan, or after a prescan as Negative: the prescan
// finds the frame and the file shows the film's picture over the whole range with its wedge
// grey (cast at most 0.15), every step above the one before, the darkest near black (at most
// 40) and the lightest near white (at least 235); then Scan > Exit ends the program.
class BlackAndWhiteJourney : public CorrectionJourney {};

TEST_P(BlackAndWhiteJourney, BlackAndWhiteFilmAsItselfGivesItsGreyWedge) {
  if (IsSkipped()) return;
  if (GetParam().prescanBeforeChange) ASSERT_NO_FATAL_FAILURE(Prescan());
  // The HX scanner's loader takes black-and-white film by hand: the notice that says so
  // comes after the choice, and the person closes it.
  std::unique_ptr<Steps> notice;
  if (GetParam().model == 93) {
    notice = std::make_unique<Steps>(ClickToCloseSteps([]() -> wxWindow * {
      TavroDialogFilmManualModeMsg *shown = Shown<TavroDialogFilmManualModeMsg>();
      return shown ? shown->m_pButtonOK : nullptr;
    }));
    notice->Run(60000);
  }
  ASSERT_NO_FATAL_FAILURE(ChooseFilmType(2, "B&W"));
  if (notice) {
    PumpUntil([&notice] { return notice->Done(); }, 30000);
    notice->Stop();
    ASSERT_TRUE(notice->Done()) << "the manual film notice was not closed";
  }
  ASSERT_NO_FATAL_FAILURE(PrescanAgain());
  const Measured m = ScanAndMeasure();
  ASSERT_EQ(m.greys.size(), 8u) << m.text;
  EXPECT_LE(m.cast, 0.15) << m.text;
  EXPECT_LE(m.greys.front(), 40) << m.text;
  EXPECT_GE(m.greys.back(), 235) << m.text;
  for (size_t i = 1; i < m.greys.size(); ++i) EXPECT_GE(m.greys[i], m.greys[i - 1] + 1.5) << m.text;
  EXPECT_GE(m.r, 0.9) << m.text;
  ASSERT_NO_FATAL_FAILURE(Menu(kMenuExit));
  EXPECT_TRUE(PumpUntil([] { return MainWindow == nullptr; }, 20000)) << "Exit did not end the program";
}

INSTANTIATE_TEST_SUITE_P(
    Staged, BlackAndWhiteJourney,
    ::testing::Values(LineJourneyCase{"StagedZk58_65BwFirst", "zk58-65", 65, "negative-135", 1, 3600, 600,
                                      300, false, false, true, "bw-135"},
                      LineJourneyCase{"StagedZk58_65BwAfterNegative", "zk58-65", 65, "negative-135", 1, 3600,
                                      600, 300, false, false, true, "bw-135", true},
                      LineJourneyCase{"StagedZm41qk_44BwFirst", "zm41qk-44", 44, "negative-135", 1, 3600, 600,
                                      300, false, true, true, "bw-135"},
                      LineJourneyCase{"StagedZm41qk_44BwAfterNegative", "zm41qk-44", 44, "negative-135", 1,
                                      3600, 600, 300, false, true, true, "bw-135", true},
                      LineJourneyCase{"StagedZt71_58BwFirst", "zt71-58", 58, "slide-135", 1, 0, 500, 250,
                                      false, false, true, "bw-135"},
                      LineJourneyCase{"StagedHx93BwFirst", "hx-93", 93, "negative-135", 1, -1, 500, 250,
                                      false, false, true, "bw-135"},
                      LineJourneyCase{"StagedHx93BwAfterNegative", "hx-93", 93, "negative-135", 1, -1, 500,
                                      250, false, false, true, "bw-135", true}),
    kCaseName);

// Multiple exposure, switched on in the advanced-settings window before a new prescan on
// the HX scanner's film loader: where the film is densest and the sensor gets the least
// light (on a negative the picture's highlights) the merged file is less noisy than the
// single exposure's on the same film, and its wedge no less grey.
class MultiExposureJourney : public CorrectionJourney {
 protected:
  void SwitchMultiExposure(bool on) {
    Click(ToolButton(toolmain::ToolButton::AdvancedSetting));
    TavroDialogAdvancedSetting *dialog = nullptr;
    const auto box = [&dialog]() -> wxCheckBox * {
      return dialog && dialog->m_pPage ? dialog->m_pPage->m_pCheckMultiExposure : nullptr;
    };
    ASSERT_TRUE(PumpUntil(
        [&] {
          for (wxWindow *w : wxTopLevelWindows)
            if ((dialog = dynamic_cast<TavroDialogAdvancedSetting *>(w)) && dialog->IsShown() && box() &&
                box()->IsShownOnScreen() && box()->IsEnabled())
              return true;
          dialog = nullptr;
          return false;
        },
        30000))
        << "no multiple-exposure box in the advanced-settings window";
    if (box()->GetValue() != on) Click(box());
    ASSERT_TRUE(PumpUntil([&] { return box()->GetValue() == on; }, 5000)) << "the box did not change";
    Click(dialog->m_pButtonOK);
    ASSERT_TRUE(PumpUntil([&] { return !dialog->IsShown(); }, 10000)) << "the window stayed open";
    Pump(500);
  }
  // A new prescan, its preview placed on the film where the film's picture fits it.
  void PrescanAgainAndPlace() {
    ASSERT_NO_FATAL_FAILURE(PrescanAgain());
    FitPlacement(CurrentDocument()->m_imgDisplay, CurrentDocument()->GetCurrentFrame()->m_nResolution);
    ASSERT_GE(fitted, 0.9);
  }
  // The noise where the scanner's sensor is in its shadows: on the four wedge steps where
  // the film passes the least light (a slide's dark steps, a negative's bright ones), ranked
  // by the clean film's own transmission, each channel's standard deviation over the step
  // taken to the film's density by the file's own tone there (the change of the channel's
  // mean from one step of the wedge to the next, each step a factor of 2.3 in light): the
  // noise in wedge steps, the same for two files of the same light whatever their tone
  // curves, and lower where more light reached the sensor.
  double DenseFilmNoise(const fs::path &file, double x0, double y0) {
    const Picture scan = ReadPicture(file);
    if (!scan.Ok()) return 1;
    const int dpi = GetParam().firstDpi;
    const double perMm = dpi / 25.4;
    std::vector<film::Rect> steps = scene->WedgeSteps(frameIndex);
    const auto light = [this](const film::Rect &step) {
      const double inset = step.Width() / 10;
      const film::FrameImage img = scene->RenderArea(step.left + inset, step.top + inset, 100, 8, 8, false);
      double sum = 0;
      for (size_t i = 0; i < size_t(img.width) * img.height; ++i)
        for (int k = 0; k < 3; ++k) sum += img.rgbi[i * 4 + k];
      return sum;
    };
    std::sort(steps.begin(), steps.end(),
              [&light](const film::Rect &a, const film::Rect &b) { return light(a) < light(b); });
    std::vector<std::array<double, 3>> means, spreads;
    for (const film::Rect &step : steps) {
      const double inset = step.Width() / 10;
      const int sx0 = int((step.left + inset - x0) * perMm), sx1 = int((step.right - inset - x0) * perMm);
      const int sy0 = int((step.top + inset - y0) * perMm), sy1 = int((step.bottom - inset - y0) * perMm);
      if (sx0 < 0 || sy0 < 0 || sx1 > scan.width || sy1 > scan.height || sx1 <= sx0 || sy1 <= sy0) break;
      std::array<double, 3> mean{}, spread{};
      for (int k = 0; k < 3; ++k) {
        double sum = 0, squares = 0;
        const double n = double(sx1 - sx0) * (sy1 - sy0);
        for (int y = sy0; y < sy1; ++y)
          for (int x = sx0; x < sx1; ++x)
            sum += scan.At(x, y, k), squares += scan.At(x, y, k) * scan.At(x, y, k);
        mean[k] = sum / n;
        spread[k] = std::sqrt(std::max(0.0, squares / n - mean[k] * mean[k]));
      }
      means.push_back(mean), spreads.push_back(spread);
    }
    EXPECT_EQ(means.size(), steps.size()) << "the whole wedge lies in the file";
    if (means.size() < 5) return 1;
    double noise = 0;
    for (size_t i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k) {
        const double tone = i == 0 ? means[1][k] - means[0][k] : (means[i + 1][k] - means[i - 1][k]) / 2;
        noise += spreads[i][k] / std::max(std::fabs(tone), 1.0) / 12;
      }
    return noise;
  }
};

// The single exposure is scanned after a second prescan, as the merged one is: the first
// prescan of a strip in the loader runs the D-min alignment, whose film-base exposures the
// later prescans take back, so that both files start from the same film-base exposures;
// the files lie where the later previews put them. A merge that only passed the normal
// exposure on (its samples copied to the merged file) gives a noisier file than the
// single scan's.
TEST_P(MultiExposureJourney, MergeLowersTheDenseFilmsNoiseAndKeepsTheWedgeGrey) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  ASSERT_NO_FATAL_FAILURE(PrescanAgainAndPlace());
  const fs::path singleFile = Scan();
  const Measured single = Measure(singleFile);
  const double singleNoise = DenseFilmNoise(singleFile, single.x0, single.y0);
  ASSERT_NO_FATAL_FAILURE(SwitchMultiExposure(true));
  ASSERT_NO_FATAL_FAILURE(PrescanAgainAndPlace());
  const fs::path mergedFile = Scan();
  const Measured merged = Measure(mergedFile);
  const double mergedNoise = DenseFilmNoise(mergedFile, merged.x0, merged.y0);
  const std::string both = "single: " + single.text + ", dense-film noise " + std::to_string(singleNoise) +
                           "; merged: " + merged.text + ", dense-film noise " + std::to_string(mergedNoise);
  EXPECT_NE(ReadText(singleFile), ReadText(mergedFile)) << "the merged file is the single one";
  EXPECT_LE(merged.cast, single.cast + 0.02) << both;
  EXPECT_LT(mergedNoise, singleNoise) << both;
  EXPECT_GE(single.r, 0.95) << both;
  EXPECT_GE(merged.r, 0.95) << both;
}

// Multiple exposure ticked and a scan made with it (its own preview for the new setting),
// then unticked and a scan made again, all on the preview of the second prescan (see above):
// the single scan after that round is the first single scan's file again (every wedge step
// and channel within 6 levels), the same settings giving the same file.
TEST_P(MultiExposureJourney, ASingleScanAfterAMultiExposureRoundIsTheFirstSingleScan) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  ASSERT_NO_FATAL_FAILURE(PrescanAgainAndPlace());
  const Measured first = Measure(Scan());
  ASSERT_NO_FATAL_FAILURE(SwitchMultiExposure(true));
  ASSERT_FALSE(Scan().empty());
  ASSERT_NO_FATAL_FAILURE(SwitchMultiExposure(false));
  const Measured again = Measure(Scan());
  const std::string text = "first: " + first.text + "; after the round: " + again.text;
  ASSERT_EQ(first.means.size(), 8u) << text;
  ASSERT_EQ(again.means.size(), 8u) << text;
  for (size_t i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(again.means[i][k], first.means[i][k], 6.0)
          << "step " << i << " channel " << k << ": " << text;
}

INSTANTIATE_TEST_SUITE_P(Corrections, MultiExposureJourney, ::testing::Values(kHx93Negative), kCaseName);

// What the preview shows is what the file gets: the film's neutral wedge on the viewer's
// preview, read off the screen, has in every step and channel the levels of the same step in
// the frame scanned from it (within 6 of 255), on every line and film type as the scanner
// starts (a negative on zm41qk-44 with Digital ROC on). A preview rendered by other tone or
// colour steps than the file's shows a person a picture the file does not hold.
class PreviewFileJourney : public CorrectionJourney {};

TEST_P(PreviewFileJourney, ThePreviewsWedgeIsTheFilesWedge) {
  if (IsSkipped()) return;
  TavroImage *doc = nullptr;
  int previewDpi = 0;
  ASSERT_NO_FATAL_FAILURE(PrescanAndPlace(0.9, &doc, &previewDpi));
  const Wedge onScreen = WedgeOnScreen(doc->m_imgDisplay, previewDpi);
  const Measured file = Measure(Scan());
  const std::string text = "preview" + MeansText(onScreen) + "; file: " + file.text;
  ASSERT_EQ(onScreen.means.size(), 8u) << "the whole wedge on the screen: " << text;
  ASSERT_EQ(file.means.size(), 8u) << "the whole wedge in the file: " << text;
  EXPECT_GE(file.r, 0.95) << text;
  for (size_t i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(onScreen.means[i][k], file.means[i][k], 6.0)
          << "step " << i << " channel " << k << ": " << text;
}

// The negatives, zk58-65 as `make run` stages it. The preview scan is 8-bit and linear, as
// the prescan asks for it outside the fast mode: on the slides of zk58-46 and zt71-58 it holds
// the three darkest steps at black, where the 16-bit file has 11 to 13, 13 to 15 and 19 to 21,
// so the slides have no row here (SlidePreviewJourney checks that they stay neutral). zk58-65 with its
// exposure acting on the light holds the wedge; without it (the negative's densest steps at a
// few 8-bit levels) the two brightest steps come out up to 11 levels brighter on the preview.
INSTANTIATE_TEST_SUITE_P(Lines, PreviewFileJourney,
                         ::testing::Values(kZm41qk44Negative, kStagedZk5865Negative, kHx93Negative),
                         kCaseName);

// The slide's preview, as `make run` stages zk58-46: the 8-bit linear preview scan holds
// the darkest wedge steps at black, but every step of the film's neutral wedge stays neutral
// on the screen: no channel stands above the others by more than 8 levels where the film has
// none, also where one channel reaches black before the others.
class SlidePreviewJourney : public CorrectionJourney {};

TEST_P(SlidePreviewJourney, EveryWedgeStepOfTheSlideStaysNeutral) {
  if (IsSkipped()) return;
  TavroImage *doc = nullptr;
  int previewDpi = 0;
  ASSERT_NO_FATAL_FAILURE(PrescanAndPlace(0.9, &doc, &previewDpi));
  const Wedge onScreen = WedgeOnScreen(doc->m_imgDisplay, previewDpi);
  const std::string text = "preview" + MeansText(onScreen);
  ASSERT_EQ(onScreen.means.size(), 8u) << "the whole wedge on the screen: " << text;
  for (size_t i = 0; i < 8; ++i) {
    const auto &c = onScreen.means[i];
    EXPECT_LE(std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}), 8.0)
        << "step " << i << ": " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Staged, SlidePreviewJourney,
                         ::testing::Values(LineJourneyCase{"StagedZk58_46Slide", "zk58-46", 46, "slide-135",
                                                           0, 3600, 600, 300, false, false, true},
                                           LineJourneyCase{"StagedZt71_58Slide", "zt71-58", 58, "slide-135",
                                                           0, 0, 500, 250, false, false, true}),
                         kCaseName);

// A person on the ZM41QK scanner with its transport prescans the whole strip ("prescan all
// frames") and scans every frame: the strip's frames carry the same neutral wedge, so their
// files show it alike (the wedge's cast within 0.05 of each other, the darkest step within
// 5 levels), and the automatic frame of every frame's preview covers that frame on the film
// (IoU 0.9 or more), each preview placed on the film where the film's clean picture fits it.
class StripFramesJourney : public CorrectionJourney {};

TEST_P(StripFramesJourney, EveryFrameOfAStripComesOutAlike) {
  if (IsSkipped()) return;
  ASSERT_TRUE(ThumbnailPanel);
  ASSERT_TRUE(PumpUntil([] { return ThumbnailPanel->IsShown(); }, 20000)) << "no thumbnail panel";
  ASSERT_NO_FATAL_FAILURE(PrescanAllFrames());
  Pump(500);
  const size_t frames = ImageList.size();
  ASSERT_GE(frames, 3u) << "images after prescanning the strip";

  // Each frame's preview on the film, and its automatic frame against the film's frame.
  std::vector<Placed> placed;
  for (size_t k = 0; k < frames; ++k) ASSERT_NO_FATAL_FAILURE(PlaceAndCheckFrame(k, placed));

  // Every frame scanned, each file measured where its preview's frame lies on the film.
  const std::vector<fs::path> written = ScanSelectionToFiles(frames);
  ASSERT_EQ(written.size(), frames) << "files written by scanning every frame";
  std::vector<Measured> files;
  std::string text;
  for (size_t k = 0; k < frames; ++k) {
    placementX = placed[k].x, placementY = placed[k].y, frameIndex = placed[k].frame;
    files.push_back(Measure(written[k], ImageList[k].get()));
    text += "\nframe " + std::to_string(k + 1) + ": " + files.back().text;
  }
  for (const Measured &m : files) {
    ASSERT_EQ(m.greys.size(), 8u) << "the whole wedge in every file:" << text;
    EXPECT_GE(m.r, 0.95) << text;
  }
  // The strip's frames were exposed a stop apart, so their films' own darkest steps differ:
  // each file's darkest step lies as far from its film's as frame 1's does, within 5 levels.
  const auto offDarkest = [](const Measured &m) { return m.greys.front() - m.truthGreys.front(); };
  for (size_t k = 1; k < frames; ++k) {
    EXPECT_NEAR(files[k].cast, files[0].cast, 0.05) << "frame " << k + 1 << " against frame 1:" << text;
    EXPECT_NEAR(offDarkest(files[k]), offDarkest(files[0]), 5.0)
        << "frame " << k + 1 << " against frame 1:" << text;
  }
}

// The strip as a person's ZM41QK scanner holds it: taken in by the transport as far as
// `make run` stages it, its exposure acting on the light.
INSTANTIATE_TEST_SUITE_P(Strips, StripFramesJourney,
                         ::testing::Values(LineJourneyCase{"Zm41qk_44Negative", "zm41qk-44", 44,
                                                           "negative-135", 1, 3600, 300, 300, false, true,
                                                           true}),
                         kCaseName);

// A person on the ZM41QK scanner with its transport and the black-and-white strip chooses B&W,
// prescans the whole strip ("prescan all frames"), keeps the first three frames ticked and
// scans them to files in one run ("scan selection to file"); then scans each of the three on
// its own (its cell clicked, the Scan button). Each file of the run shows its frame as the
// frame's own scan does: its wedge grey and its darkest step within 10 levels of that scan's.
// (The strip's frames were exposed a stop apart, so their darkest steps differ. The first,
// the densest, shows the alignment of the first prescan no frame in view, which moves the
// strip on: the three are the strip's frames 2 to 4.)
class BlackAndWhiteStripJourney : public CorrectionJourney {};

TEST_P(BlackAndWhiteStripJourney, EachFrameOfABatchIsItsOwnScan) {
  if (IsSkipped()) return;
  constexpr size_t kFrames = 3;
  ASSERT_TRUE(ThumbnailPanel);
  ASSERT_TRUE(PumpUntil([] { return ThumbnailPanel->IsShown(); }, 20000)) << "no thumbnail panel";
  ASSERT_NO_FATAL_FAILURE(ChooseFilmType(2, "B&W"));
  ASSERT_NO_FATAL_FAILURE(PrescanAllFrames());
  Pump(500);
  ASSERT_GE(ImageList.size(), kFrames) << "images after prescanning the strip";
  std::vector<Placed> placed;
  for (size_t k = 0; k < kFrames; ++k) {
    TavroImage *doc = ImageList[k].get();
    ASSERT_TRUE(doc && doc->GetCurrentFrame());
    FitPlacement(doc->m_imgDisplay, doc->GetCurrentFrame()->m_nResolution);
    placed.push_back({placementX, placementY, frameIndex});
  }
  ThumbnailPanel->Raise();
  ASSERT_NO_FATAL_FAILURE(Click(ThumbnailPanel->m_pButtonUncheckAll));
  Pump(300);
  for (size_t k = 0; k < kFrames; ++k) {
    ASSERT_NO_FATAL_FAILURE(Click(ThumbnailPanel->m_pCheckBox[k]));
    Pump(300);
  }
  const std::vector<fs::path> batch = ScanSelectionToFiles(kFrames);
  ASSERT_EQ(batch.size(), kFrames) << "files written by scanning three frames";
  for (size_t k = 0; k < kFrames; ++k) {
    ClickThumbnail(int(k));
    ASSERT_EQ(CurrentImageIndex, int(k)) << "frame " << k + 1 << "'s cell did not become current";
    placementX = placed[k].x, placementY = placed[k].y, frameIndex = placed[k].frame;
    const Measured inBatch = Measure(batch[k], ImageList[k].get());
    const Measured own = Measure(Scan(), ImageList[k].get());
    const std::string text = "frame " + std::to_string(k + 1) + " in the run: " + inBatch.text +
                             "; scanned on its own: " + own.text;
    ASSERT_EQ(inBatch.greys.size(), 8u) << text;
    ASSERT_EQ(own.greys.size(), 8u) << text;
    EXPECT_LE(inBatch.cast, 0.15) << text;
    EXPECT_NEAR(inBatch.greys.front(), own.greys.front(), 10.0) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Strips, BlackAndWhiteStripJourney,
                         ::testing::Values(LineJourneyCase{"StagedZm41qk_44Bw", "zm41qk-44", 44,
                                                           "negative-135", 1, 3600, 300, 300, false, true,
                                                           true, "bw-135"}),
                         kCaseName);

// A person with black-and-white film in the HX scanner's loader (or the colour strip, read
// as B&W by mistake) picks B&W from the film popup, closes the notice that says the loader
// takes such film by hand, prescans the whole strip ("prescan all frames") and scans every
// prescanned frame to files ("scan selection to file"). The walk over the strip ends within
// a colour strip's walk and a minute, with nothing to tell, and no file is less than a whole
// frame of the film: the black-and-white strip gives each of its frames its own preview,
// whose automatic frame covers that frame on the film (IoU 0.9 or more), and its own file
// showing the frame's whole wedge.
class HxBlackAndWhiteStripJourney : public CorrectionJourney {
 protected:
  // A colour strip's walk over its six frames takes about 40 s at time scale 0.
  static constexpr double kWalkBoundSeconds = 100;

  // B&W chosen with the notice closed, then the walk: within its bound, with nothing told.
  void ChooseBlackAndWhiteAndWalk() {
    auto notice = std::make_unique<Steps>(ClickToCloseSteps([]() -> wxWindow * {
      TavroDialogFilmManualModeMsg *shown = Shown<TavroDialogFilmManualModeMsg>();
      return shown ? shown->m_pButtonOK : nullptr;
    }));
    notice->Run(60000);
    ChooseFilmType(2, "B&W");
    if (HasFatalFailure()) return;
    PumpUntil([&notice] { return notice->Done(); }, 30000);
    notice->Stop();
    EXPECT_TRUE(notice->Done()) << "the manual film notice was not closed";
    const auto start = std::chrono::steady_clock::now();
    PrescanAllFrames();
    const double walk = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Pump(500);
    EXPECT_LE(walk, kWalkBoundSeconds) << "the walk over the strip";
    EXPECT_EQ(Told(), "") << "the walk over the strip";
  }
  // Every message shown since the last call, one a line.
  std::string Told() {
    std::string text;
    for (const auto &m : TakeMessages()) text += "\n  told: " + m.text;
    return text;
  }
  // The film's frame at the files' resolution, in pixels.
  std::pair<double, double> FrameAtFileDpi() const {
    const film::Rect f = scene->Frames().at(0);
    const double p = GetParam().firstDpi / 25.4;
    return {(f.right - f.left) * p, (f.bottom - f.top) * p};
  }
};

class HxBlackAndWhiteFilmJourney : public HxBlackAndWhiteStripJourney {};

TEST_P(HxBlackAndWhiteFilmJourney, EveryFrameHasItsOwnWholePreviewAndFile) {
  if (IsSkipped()) return;
  ASSERT_TRUE(ThumbnailPanel);
  ChooseBlackAndWhiteAndWalk();
  if (HasFatalFailure()) return;
  const size_t frames = scene->Frames().size();
  ASSERT_EQ(ImageList.size(), frames) << "images after prescanning the strip";

  std::vector<Placed> placed;
  std::set<int> shown;
  for (size_t k = 0; k < frames; ++k) {
    ASSERT_NO_FATAL_FAILURE(PlaceAndCheckFrame(k, placed));
    shown.insert(placed.back().frame);
  }
  std::string order;
  for (const Placed &p : placed) order += " " + std::to_string(p.frame + 1);
  EXPECT_EQ(shown.size(), frames) << "every frame of the strip in a preview of its own: the previews show"
                                  << order;

  const std::vector<fs::path> written = ScanSelectionToFiles(frames);
  EXPECT_EQ(Told(), "") << "the scans of every frame";
  ASSERT_EQ(written.size(), frames) << "files written by scanning every frame";
  for (size_t k = 0; k < frames; ++k) {
    placementX = placed[k].x, placementY = placed[k].y, frameIndex = placed[k].frame;
    const Measured m = Measure(written[k], ImageList[k].get());
    EXPECT_EQ(m.greys.size(), 8u) << "the whole wedge in frame " << k + 1 << "'s file: " << m.text;
    EXPECT_GE(m.r, 0.9) << "frame " << k + 1 << ": " << m.text;
  }
}

class HxColourAsBlackAndWhiteJourney : public HxBlackAndWhiteStripJourney {};

TEST_P(HxColourAsBlackAndWhiteJourney, NoFileIsLessThanAWholeFrame) {
  if (IsSkipped()) return;
  ASSERT_TRUE(ThumbnailPanel);
  ChooseBlackAndWhiteAndWalk();
  if (HasFatalFailure()) return;
  ASSERT_FALSE(ImageList.empty());
  const std::vector<fs::path> written = ScanSelectionToFiles(ImageList.size());
  EXPECT_EQ(Told(), "") << "the scans of every frame";
  ASSERT_EQ(written.size(), ImageList.size()) << "files written by scanning every frame";
  const auto [frameWidth, frameHeight] = FrameAtFileDpi();
  for (size_t k = 0; k < written.size(); ++k) {
    const Picture file = ReadPicture(written[k]);
    EXPECT_GE(file.width, 0.9 * frameWidth)
        << "frame " << k + 1 << "'s file " << file.width << "x" << file.height;
    EXPECT_GE(file.height, 0.9 * frameHeight)
        << "frame " << k + 1 << "'s file " << file.width << "x" << file.height;
  }
}

// The strip in the loader as `make run` stages it: the black-and-white strip put in its
// place, or the staged colour strip itself.
INSTANTIATE_TEST_SUITE_P(Strips, HxBlackAndWhiteFilmJourney,
                         ::testing::Values(LineJourneyCase{"StagedHx93Bw", "hx-93", 93, "negative-135", 1, -1,
                                                           500, 250, false, false, true, "bw-135"}),
                         kCaseName);
INSTANTIATE_TEST_SUITE_P(Strips, HxColourAsBlackAndWhiteJourney,
                         ::testing::Values(LineJourneyCase{"StagedHx93ColourAsBw", "hx-93", 93,
                                                           "negative-135", 1, -1, 500, 250, false, false,
                                                           true}),
                         kCaseName);

}  // namespace
}  // namespace journey
