// The ROC/GEM library driven the way the program's glue drives it: in-memory images behind
// the row callbacks, the statistics pass and the processing pass, cancel between slices.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dragzel.h"
#include "simfilm.h"

namespace {

// An image held in memory, interleaved, with every sample in the range of its bits.
struct MemImage {
  int width = 0, height = 0, channels = 0, bits = 16;
  std::vector<uint16_t> samples;
  std::vector<int> rowWrites;
  std::vector<std::string> violations;
  int failReadsAfter = -1;  // fail the n-th read from now (0 = the next one)

  void Set(int w, int h, int c, int b) {
    width = w;
    height = h;
    channels = c;
    bits = b;
    samples.assign(static_cast<size_t>(w) * h * c, 0);
    rowWrites.assign(h, 0);
  }
  uint16_t &At(int x, int y, int c) { return samples[(static_cast<size_t>(y) * width + x) * channels + c]; }
  uint16_t At(int x, int y, int c) const {
    return samples[(static_cast<size_t>(y) * width + x) * channels + c];
  }
  DRAGImageRef Whole() { return DRAGImageRef{this, width, height, channels, {width, 0, 0, height}}; }

  bool Check(const DRAGRect *r, const char *what) {
    if (r->startColumn < 0 || r->endColumn > width || r->startColumn >= r->endColumn || r->startRow < 0 ||
        r->endRow > height || r->startRow >= r->endRow) {
      violations.push_back(std::string(what) + " " + std::to_string(r->startColumn) + ".." +
                           std::to_string(r->endColumn) + " x " + std::to_string(r->startRow) + ".." +
                           std::to_string(r->endRow));
      return false;
    }
    return true;
  }
};

int ReadRows(const DRAGRect *r, uint16_t *rows, void *image) {
  auto *img = static_cast<MemImage *>(image);
  if (img->failReadsAfter == 0) return 1;
  if (img->failReadsAfter > 0) --img->failReadsAfter;
  if (!img->Check(r, "read")) return 1;
  const int cols = r->endColumn - r->startColumn, n = r->endRow - r->startRow;
  for (int c = 0; c < img->channels; ++c)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < cols; ++x)
        rows[(static_cast<size_t>(c) * n + y) * cols + x] = img->At(r->startColumn + x, r->startRow + y, c);
  return 0;
}

int WriteRows(const DRAGRect *r, const uint16_t *rows, void *image) {
  auto *img = static_cast<MemImage *>(image);
  if (!img->Check(r, "write")) return 1;
  const int cols = r->endColumn - r->startColumn, n = r->endRow - r->startRow;
  for (int c = 0; c < img->channels; ++c)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < cols; ++x) {
        uint16_t v = rows[(static_cast<size_t>(c) * n + y) * cols + x];
        if (img->bits == 8) v &= 0xFF;  // an 8-bit file keeps the low byte
        img->At(r->startColumn + x, r->startRow + y, c) = v;
      }
  for (int y = r->startRow; y < r->endRow; ++y) ++img->rowWrites[y];
  return 0;
}

int g_liveBlocks = 0;
bool g_failAlloc = false;

int Alloc(void **block, size_t size) {
  *block = g_failAlloc ? nullptr : std::malloc(size);
  if (!*block) return DRAG_ERROR_MEMORY;
  ++g_liveBlocks;
  return 0;
}

int Free(void *block) {
  std::free(block);
  --g_liveBlocks;
  return 0;
}

int PassValue(int value, int, int, int *target) {
  *target = value;
  return 0;
}

// Plays the program's glue: both passes over a source into a destination.
struct Glue {
  DRAGHandle handle = nullptr;
  MemImage source, destination, statistics, work;
  int rocLevel = 0, gemLevel = 0;
  // The glue switches a step on exactly when its level is above 0; -1 keeps that rule.
  int rocOn = -1, gemOn = -1;
  int slice = 200;
  int negative = 0;            // the film is a negative
  int cancelAfterSlices = -1;  // in the processing pass
  std::vector<unsigned> progress;
  DRAGStatus status{};

  Glue() {
    DRAGLoad();
    handle = DRAGNew(400, 0, 0);
  }
  ~Glue() {
    DRAGDelete(handle);
    DRAGUnload();
  }

  DRAGParams Common() const {
    DRAGParams p{};
    p.size = sizeof(DRAGParams);
    p.reserved4 = 1;
    p.reserved8 = 1;
    p.bits = source.bits;
    p.resolution = 2400;
    p.lastRow = source.height - 1;
    p.negative = negative;
    p.readRows = ReadRows;
    p.writeRows = WriteRows;
    p.alloc = Alloc;
    p.free = Free;
    p.passValue = PassValue;
    p.reserved280 = 1;
    return p;
  }

  // Runs until done; false on a refusal or a cancel.
  bool Pass(DRAGParams &p, int cancelAfter, int progressBase) {
    if (DRAGBegin(handle, &status) != 0) return false;
    int slices = 0;
    while (!DRAGComplete(handle)) {
      unsigned value = 0;
      if (DRAGProcess(handle, slice, &value, &status) != 0) return false;
      if (cancelAfter >= 0 && ++slices > cancelAfter) {
        DRAGEnd(handle, &status);
        return false;
      }
      DRAGGetDuration(handle);
      progress.push_back(value / 2 + progressBase);
    }
    DRAGEnd(handle, &status);
    return true;
  }

  bool Run() {
    DRAGParams p = Common();
    p.pass = DRAG_PASS_STATISTICS;
    p.statisticsSource = source.Whole();
    DRAGInitInfo info{12, 0, 0, 0};
    if (DRAGInit(handle, &p, &info, &status) != 0) return false;
    statistics.Set(info.statisticsWidth, info.statisticsHeight, 1, 16);
    p.statisticsImage = statistics.Whole();
    if (DRAGSetStatisticsImageInfo(handle, &p.statisticsImage) != 0) return false;
    if (!Pass(p, -1, 0)) return false;

    p = Common();
    p.pass = DRAG_PASS_PROCESS;
    work.Set(source.width + 48, source.height + 48, source.channels, 16);
    destination.Set(source.width, source.height, source.channels, source.bits);
    p.source = source.Whole();
    p.work = work.Whole();
    p.work.rect = DRAGRect{work.width - 24, 24, 24, work.height - 24};
    p.statistics = statistics.Whole();
    p.destination = destination.Whole();
    p.rocOn = rocOn >= 0 ? rocOn : rocLevel > 0;
    p.rocLevel = rocOn >= 0 ? rocLevel : std::max(rocLevel, 0);
    p.gemOn = gemOn >= 0 ? gemOn : gemLevel > 0;
    p.gemLevel = gemOn >= 0 ? gemLevel : std::max(gemLevel, 0);
    DRAGInitInfo info2{12, 0, 0, 0};
    if (DRAGInit(handle, &p, &info2, &status) != 0) return false;
    return Pass(p, cancelAfterSlices, 49);
  }

  std::vector<std::string> Violations() const {
    std::vector<std::string> all;
    for (const MemImage *m : {&source, &destination, &statistics, &work})
      all.insert(all.end(), m->violations.begin(), m->violations.end());
    return all;
  }
};

// Deterministic noise in -amplitude..amplitude.
struct Noise {
  uint32_t state = 12345;
  int Next(int amplitude) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % (2 * amplitude + 1)) - amplitude;
  }
};

int Clamp(int v, int bits) {
  return std::clamp(v, 0, (1 << bits) - 1);
}

struct Stats {
  double mean, variance, low, high;  // low / high: 1st and 99th percentile
};

Stats ChannelStats(const MemImage &img, int c, int x0, int y0, int x1, int y1) {
  std::vector<int> v;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) v.push_back(img.At(x, y, c));
  double sum = 0, sq = 0;
  for (int s : v) sum += s;
  const double mean = sum / v.size();
  for (int s : v) sq += (s - mean) * (s - mean);
  std::sort(v.begin(), v.end());
  return Stats{mean, sq / v.size(), static_cast<double>(v[v.size() / 100]),
               static_cast<double>(v[v.size() * 99 / 100])};
}

TEST(Dragzel, ExportsEveryEntry) {
  void *lib = dlopen(DRAGZEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char *name :
       {"DRAGLoad", "DRAGVersion", "DRAGNew", "DRAGInit", "DRAGSetStatisticsImageInfo", "DRAGBegin",
        "DRAGProcess", "DRAGComplete", "DRAGEnd", "DRAGGetDuration", "DRAGDelete", "DRAGUnload"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  dlclose(lib);
}

TEST(Dragzel, LoadVersionNewDelete) {
  EXPECT_EQ(DRAGNew(400, 0, 0), nullptr);  // not loaded
  EXPECT_EQ(DRAGLoad(), 0);
  EXPECT_GE(DRAGVersion(), 2);
  DRAGHandle h = DRAGNew(400, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(DRAGComplete(h), 0);
  EXPECT_EQ(DRAGEnd(h, nullptr), 0);  // nothing running
  EXPECT_EQ(DRAGDelete(h), 0);
  EXPECT_EQ(DRAGUnload(), 0);
  EXPECT_EQ(DRAGNew(400, 0, 0), nullptr);
  EXPECT_EQ(DRAGUnload(), 0);  // more unloads than loads are harmless
}

struct Layout {
  const char *name;
  int bits, channels, width, height, slice;
};

const Layout kLayouts[] = {
    {"rgb8", 8, 3, 37, 29, 6},   {"rgb16", 16, 3, 33, 21, 200}, {"grey8", 8, 1, 40, 50, 7},
    {"grey16", 16, 1, 17, 9, 3}, {"tiny", 8, 3, 1, 1, 200},     {"thinStrip", 16, 3, 64, 2, 1},
};

class DragzelLayoutTest : public ::testing::TestWithParam<Layout> {
 protected:
  void Fill(MemImage &img) {
    const Layout &l = GetParam();
    img.Set(l.width, l.height, l.channels, l.bits);
    Noise noise;
    const int max = (1 << l.bits) - 1;
    for (int y = 0; y < l.height; ++y)
      for (int x = 0; x < l.width; ++x)
        for (int c = 0; c < l.channels; ++c)
          img.At(x, y, c) = static_cast<uint16_t>(
              Clamp(max / 4 + (x * max) / (2 * l.width) + c * max / 10 + noise.Next(max / 20), l.bits));
  }
};

TEST_P(DragzelLayoutTest, StrengthZeroOrOffIsIdentity) {
  const struct {
    const char *name;
    int on, level;
  } cases[] = {{"switchedOffAtLevel75", 0, 75}, {"switchedOnAtLevelZero", 1, 0}};
  for (const auto &c : cases) {
    Glue glue;
    glue.slice = GetParam().slice;
    Fill(glue.source);
    glue.rocOn = glue.gemOn = c.on;
    glue.rocLevel = glue.gemLevel = c.level;
    ASSERT_TRUE(glue.Run()) << c.name << " status " << glue.status.code;
    EXPECT_EQ(glue.destination.samples, glue.source.samples) << c.name;
    EXPECT_TRUE(glue.Violations().empty()) << c.name;
  }
}

TEST_P(DragzelLayoutTest, EveryDestinationRowWrittenOnceInsideTheImages) {
  for (int roc : {0, 80}) {
    Glue glue;
    glue.slice = GetParam().slice;
    Fill(glue.source);
    glue.rocLevel = roc;
    glue.gemLevel = 60;
    ASSERT_TRUE(glue.Run()) << glue.status.code;
    for (int y = 0; y < glue.destination.height; ++y)
      EXPECT_EQ(glue.destination.rowWrites[y], 1) << "row " << y;
    const auto violations = glue.Violations();
    EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
    for (int y = 0; y < glue.source.height; ++y) EXPECT_EQ(glue.source.rowWrites[y], 0);
    // Progress climbs from the statistics pass (0..50) through the processing pass (49..99).
    ASSERT_FALSE(glue.progress.empty());
    EXPECT_TRUE(std::is_sorted(glue.progress.begin(), glue.progress.end()));
    EXPECT_EQ(glue.progress.back(), 99u);
    EXPECT_NE(std::find(glue.progress.begin(), glue.progress.end(), 50u), glue.progress.end());
    EXPECT_EQ(g_liveBlocks, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DragzelLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

// A neutral scene faded and colour cast: red lifted and flattened, blue crushed.
void FadedScene(MemImage &img, int bits) {
  img.Set(120, 60, 3, bits);
  const int max = (1 << bits) - 1;
  Noise noise;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const double g = (x + img.width * (y % 4)) / (4.0 * img.width);  // 0..1 neutral ramp
      const double faded[3] = {0.45 + 0.35 * g, 0.25 + 0.45 * g, 0.10 + 0.30 * std::pow(g, 1.4)};
      for (int c = 0; c < 3; ++c)
        img.At(x, y, c) =
            static_cast<uint16_t>(Clamp(static_cast<int>(faded[c] * max) + noise.Next(max / 200 + 1), bits));
    }
}

// A positive's restored picture comes out encoded for display (gamma 2.2): the light it
// stands for, back on the scanner's linear scale.
MemImage Decoded(const MemImage &img) {
  MemImage linear = img;
  const double max = (1 << img.bits) - 1;
  for (uint16_t &v : linear.samples) v = static_cast<uint16_t>(std::lround(max * std::pow(v / max, 2.2)));
  return linear;
}

TEST(DragzelRoc, FadedImageGainsSpreadTowardNeutral) {
  for (int bits : {8, 16}) {
    double castBefore = 0, spreadBefore = 0;
    double previousCast = 1e9, previousSpread = 0;
    for (int level : {0, 50, 100}) {
      Glue glue;
      FadedScene(glue.source, bits);
      glue.rocLevel = level;
      glue.slice = 13;
      if (level > 0) {
        ASSERT_TRUE(glue.Run()) << bits;
      }
      const MemImage out = level == 0 ? glue.source : Decoded(glue.destination);
      const int max = (1 << bits) - 1;
      double means[3], spread = 1e9;
      for (int c = 0; c < 3; ++c) {
        const Stats s = ChannelStats(out, c, 0, 0, out.width, out.height);
        means[c] = s.mean / max;
        spread = std::min(spread, (s.high - s.low) / max);  // the flattest channel
      }
      const double cast = *std::max_element(means, means + 3) - *std::min_element(means, means + 3);
      if (level == 0) {
        castBefore = cast;
        spreadBefore = spread;
      } else {
        EXPECT_LT(cast, previousCast) << bits << " level " << level;
        EXPECT_GT(spread, previousSpread) << bits << " level " << level;
      }
      previousCast = cast;
      previousSpread = spread;
      if (level == 100) {
        EXPECT_LT(cast, castBefore / 4) << bits;  // channel means nearly meet
        EXPECT_GT(spread, 0.9) << bits;           // every channel spans the range again
        EXPECT_LT(spreadBefore, 0.35) << bits;
      }
    }
  }
}

// A faded picture beside clipped samples, as a preview of a strip has them: black film
// holes in the lines above the picture, the white holder below it. The restoration takes
// its black and white points from the picture, not from the clipped samples.
TEST(DragzelRoc, ClippedHolesAndHolderLeaveThePictureRestored) {
  for (int bits : {8, 16}) {
    Glue glue;
    FadedScene(glue.source, bits);
    const int max = (1 << bits) - 1;
    const int band = glue.source.height / 10;  // 10 % of the lines at each end
    for (int y = 0; y < band; ++y)
      for (int x = 0; x < glue.source.width; ++x)
        for (int c = 0; c < 3; ++c) {
          glue.source.At(x, y, c) = 0;
          glue.source.At(x, glue.source.height - 1 - y, c) = static_cast<uint16_t>(max);
        }
    glue.rocLevel = 100;
    ASSERT_TRUE(glue.Run()) << bits;
    const MemImage out = Decoded(glue.destination);
    double means[3], spread = 1e9;
    for (int c = 0; c < 3; ++c) {
      const Stats s = ChannelStats(out, c, 0, band, out.width, out.height - band);
      means[c] = s.mean / max;
      spread = std::min(spread, (s.high - s.low) / max);
    }
    const double cast = *std::max_element(means, means + 3) - *std::min_element(means, means + 3);
    EXPECT_LT(cast, 0.08) << bits;  // the faded picture's channel means lie 0.2 apart
    EXPECT_GT(spread, 0.9) << bits;
  }
}

// An unfaded slide as the scanner gives its light: every channel from near black to near
// its clear film's light, the channels apart only as the film's own dyes are. Restored at
// the default strength it comes out as a display shows the slide, every sample its light
// encoded with the display gamma, with nothing of the restoration's stretch or balance in it
// (the caller runs no tone step after the kit, so a linear result would show the slide far
// too dark).
TEST(DragzelRoc, AnUnfadedSlideComesOutAsADisplayShowsIt) {
  for (int bits : {8, 16}) {
    Glue glue;
    glue.source.Set(120, 60, 3, bits);
    const int max = (1 << bits) - 1;
    Noise noise;
    for (int y = 0; y < glue.source.height; ++y)
      for (int x = 0; x < glue.source.width; ++x) {
        const double g = (x + glue.source.width * (y % 4)) / (4.0 * glue.source.width);
        const double light[3] = {0.88 * g, 0.87 * g, 0.85 * std::pow(g, 1.05)};
        for (int c = 0; c < 3; ++c)
          glue.source.At(x, y, c) = static_cast<uint16_t>(
              Clamp(static_cast<int>(light[c] * max) + noise.Next(max / 200 + 1), bits));
      }
    glue.rocLevel = 75;
    ASSERT_TRUE(glue.Run()) << bits;
    double worst = 0;
    for (size_t i = 0; i < glue.source.samples.size(); ++i) {
      const double shown = max * std::pow(glue.source.samples[i] / double(max), 1 / 2.2);
      worst = std::max(worst, std::fabs(glue.destination.samples[i] - shown) / max);
    }
    EXPECT_LT(worst, 0.01) << bits;
  }
}

// A negative as its preview has it: the synthetic strip around its first frame at 8 bits,
// scaled as an exposure set for the film leaves the clear light through the perforations
// just below full scale; or the frame with a margin of film base alone (a scratch through
// to the base lets clear light through there too). Restored with the negative switch and
// then inverted (as the preview chain does), the film base turns black and the frame's
// neutral wedge grey: clear light is no white point of the film, and a strength below full
// leaves none of the film base's colour in (the strength blends the balance only).
struct NegativeCase {
  const char *name;
  bool perforations;  // the whole strip across, its perforation rows in the picture
  int level;          // the restoration's strength
  // The frame alone at 16 bits, as the scan of a frame has it (no film base around it):
  // the red layer's shadows crowd just below its base, apart from the rest of the
  // picture, and are no clear light.
  bool frameAt16Bits = false;
  // An exposure set per layer for the film, as the scanner's exposure acts on the light:
  // each channel's film base at this part of full scale (0: one gain for every channel).
  // The clear light saturates the sensor; the scanner's dark and shading correction then
  // brings the saturated samples, pixel by pixel, to levels up to this part of full scale
  // (above 1: clipped at full scale), just above the base with no gap between the two.
  std::array<double, 3> baseAt{};
  std::array<double, 3> clearTo{};
};
void PrintTo(const NegativeCase &c, std::ostream *os) {
  *os << c.name;
}
class DragzelNegativeTest : public ::testing::TestWithParam<NegativeCase> {};

TEST_P(DragzelNegativeTest, FilmBaseTurnsBlackAndTheWedgeGrey) {
  namespace film = tavro::simfilm;
  const auto scene = film::Scene::Create("negative-135");
  const film::Rect frame = scene->Frames()[0], strip = scene->Film();
  constexpr double kDpi = 200, kPerMm = kDpi / 25.4;
  const bool alone = GetParam().frameAt16Bits;
  const double margin = alone ? 0.0 : 1.5;
  const double x0 = frame.left - margin,
               y0 = GetParam().perforations ? strip.top : frame.top - (alone ? 0.0 : 1.0);
  const double y1 = GetParam().perforations ? strip.bottom : frame.bottom + (alone ? 0.0 : 1.0);
  const int width = static_cast<int>((frame.Width() + 2 * margin) * kPerMm),
            height = static_cast<int>((y1 - y0) * kPerMm);
  const film::FrameImage area = scene->RenderArea(x0, y0, kDpi, width, height, false);
  Glue glue;
  const int bits = alone ? 16 : 8;
  const int maximum = (1 << bits) - 1;
  std::array<double, 3> gain;
  gain.fill(alone ? 0.97 : 250.0 / 255);
  if (GetParam().baseAt[0] > 0) {
    const int bx = static_cast<int>(0.75 * kPerMm),
              by = static_cast<int>(((frame.top + frame.bottom) / 2 - y0) * kPerMm);
    for (int c = 0; c < 3; ++c)
      gain[c] = GetParam().baseAt[c] * 65535 / area.rgbi[(static_cast<size_t>(by) * width + bx) * 4 + c];
  }
  glue.source.Set(width, height, 3, bits);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = area.rgbi[(static_cast<size_t>(y) * width + x) * 4 + c] * gain[c] / 65535;
        if (GetParam().baseAt[0] > 0 && v >= 1.0) v = GetParam().clearTo[c] - 0.025 * (x * 37 % 11) / 10.0;
        glue.source.At(x, y, c) = static_cast<uint16_t>(std::clamp(v, 0.0, 1.0) * maximum);
      }
  glue.rocLevel = GetParam().level;
  glue.negative = 1;
  ASSERT_TRUE(glue.Run());
  const auto shown = [&](double xMm, double yMm, int c) {
    const int x = static_cast<int>((xMm - x0) * kPerMm), y = static_cast<int>((yMm - y0) * kPerMm);
    return (maximum - glue.destination.At(x, y, c)) * 255.0 / maximum;
  };
  // The base: left of the frame, half way down it.
  // With each layer's base near full scale (one source level a 250th of its span), every
  // layer is stretched to its base itself, so the base keeps no colour of its own: the chain's
  // tone would lift any left into the shadows.
  const double baseBound = GetParam().baseAt[0] > 0 ? 0.01 : 0.15;
  for (int c = 0; c < 3 && !alone; ++c)
    EXPECT_LT(shown(frame.left - 0.75, (frame.top + frame.bottom) / 2, c), baseBound * 255)
        << "base channel " << c;
  // The wedge: each step's channel means against their grey, in parts of full scale.
  double error = 0;
  int channels = 0;
  for (const film::Rect &step : scene->WedgeSteps(0)) {
    double mean[3] = {0, 0, 0};
    int n = 0;
    for (double y = step.top + step.Height() / 4; y < step.bottom - step.Height() / 4; y += 1 / kPerMm)
      for (double x = step.left + step.Width() / 4; x < step.right - step.Width() / 4; x += 1 / kPerMm, ++n)
        for (int c = 0; c < 3; ++c) mean[c] += shown(x, y, c);
    ASSERT_GT(n, 0);
    for (double &m : mean) m /= n;
    const double grey = (mean[0] + mean[1] + mean[2]) / 3;
    for (double m : mean) error += std::fabs(m - grey) / 255;
    // No layer's shadows crushed: every channel of a step keeps half its grey at least.
    for (int c = 0; c < 3; ++c)
      EXPECT_GE(mean[c], 0.5 * grey) << "channel " << c << " of the step of grey " << grey;
    channels += 3;
  }
  ASSERT_GE(channels, 12);
  EXPECT_LT(error / channels, 0.08) << "the wedge's mean channel error";
}

INSTANTIATE_TEST_SUITE_P(
    Negatives, DragzelNegativeTest,
    ::testing::Values(
        NegativeCase{"StripWithPerforations", true, 100}, NegativeCase{"FrameAlone", false, 100},
        NegativeCase{"StripAtTheDefaultStrength", true, 75},
        NegativeCase{"FrameAloneAsScanned", false, 75, true},
        NegativeCase{"StripExposedForItsBase", true, 75, false, {0.965, 0.965, 0.965}, {0.985, 0.995, 1.1}},
        NegativeCase{"FrameExposedForItsBase", false, 75, false, {0.965, 0.965, 0.965}, {0.985, 0.995, 1.1}}),
    [](const auto &info) { return std::string(info.param.name); });

// Frames of one strip, each with its own picture and exposure, restored each as its preview
// has it (the frame with a margin of film base, at 8 bits): the neutral wedge that every
// frame carries comes out with the same balance on every frame, as the film's layers give
// it; a balance taken from each frame's picture would cast each frame by its content.
TEST(DragzelNegative, FramesOfAStripKeepOneBalance) {
  namespace film = tavro::simfilm;
  const auto scene = film::Scene::Create("negative-135");
  constexpr double kDpi = 150, kPerMm = kDpi / 25.4;
  std::vector<double> casts;
  for (int k = 0; k < 3; ++k) {
    const film::Rect frame = scene->Frames()[k];
    const double x0 = frame.left - 1.5, y0 = frame.top - 1.0;
    const int width = static_cast<int>((frame.Width() + 3.0) * kPerMm),
              height = static_cast<int>((frame.Height() + 2.0) * kPerMm);
    const film::FrameImage area = scene->RenderArea(x0, y0, kDpi, width, height, false);
    Glue glue;
    glue.source.Set(width, height, 3, 8);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
          glue.source.At(x, y, c) = static_cast<uint16_t>(
              area.rgbi[(static_cast<size_t>(y) * width + x) * 4 + c] * (250.0 / 255) * 255 / 65535);
    glue.rocLevel = 75;
    glue.negative = 1;
    ASSERT_TRUE(glue.Run()) << "frame " << k;
    double cast = 0;
    int steps = 0;
    for (const film::Rect &step : scene->WedgeSteps(k)) {
      double mean[3] = {0, 0, 0};
      int n = 0;
      for (double y = step.top + step.Height() / 4; y < step.bottom - step.Height() / 4; y += 1 / kPerMm)
        for (double x = step.left + step.Width() / 4; x < step.right - step.Width() / 4; x += 1 / kPerMm, ++n)
          for (int c = 0; c < 3; ++c)
            mean[c] += 255.0 - glue.destination.At(static_cast<int>((x - x0) * kPerMm),
                                                   static_cast<int>((y - y0) * kPerMm), c);
      ASSERT_GT(n, 0);
      for (double &m : mean) m /= n;
      const double grey = (mean[0] + mean[1] + mean[2]) / 3;
      cast += (*std::max_element(mean, mean + 3) - *std::min_element(mean, mean + 3)) / std::max(grey, 1.0);
      ++steps;
    }
    ASSERT_GT(steps, 4);
    casts.push_back(cast / steps);
  }
  for (size_t k = 1; k < casts.size(); ++k)
    EXPECT_NEAR(casts[k], casts[0], 0.05) << "frame " << k + 1 << " against frame 1";
}

// A flat noisy patch on the left, a step edge in the middle.
void NoisyStep(MemImage &img, int bits, int channels) {
  img.Set(80, 40, channels, bits);
  const int max = (1 << bits) - 1;
  const int dark = max * 25 / 100, bright = max * 70 / 100, amplitude = max * 4 / 100;
  Noise noise;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      for (int c = 0; c < channels; ++c)
        img.At(x, y, c) =
            static_cast<uint16_t>(Clamp((x < 40 ? dark : bright) + noise.Next(amplitude), bits));
}

TEST(DragzelGem, GrainDropsWhileTheEdgeKeepsItsContrast) {
  for (int bits : {8, 16}) {
    for (int channels : {1, 3}) {
      Glue glue;
      NoisyStep(glue.source, bits, channels);
      glue.gemLevel = 75;
      glue.slice = 9;
      ASSERT_TRUE(glue.Run());
      for (int c = 0; c < channels; ++c) {
        const Stats before = ChannelStats(glue.source, c, 4, 4, 32, 36);
        const Stats after = ChannelStats(glue.destination, c, 4, 4, 32, 36);
        EXPECT_LT(after.variance, before.variance / 4) << bits << "/" << channels;
        EXPECT_NEAR(after.mean, before.mean, (1 << bits) / 200.0);
        // The columns right beside the step keep the full contrast of the two sides.
        const int max = (1 << bits) - 1;
        const double contrast = max * 70 / 100 - max * 25 / 100;
        const Stats leftAfter = ChannelStats(glue.destination, c, 39, 0, 40, 40);
        const Stats rightAfter = ChannelStats(glue.destination, c, 40, 0, 41, 40);
        EXPECT_NEAR(rightAfter.mean - leftAfter.mean, contrast, contrast * 0.02) << bits << "/" << channels;
      }
      EXPECT_TRUE(glue.Violations().empty());
    }
  }
}

TEST(DragzelGem, StrongerLevelSmoothsMore) {
  double previous = 1e18;
  for (int level : {10, 25, 50}) {
    Glue glue;
    NoisyStep(glue.source, 16, 1);
    glue.gemLevel = level;
    ASSERT_TRUE(glue.Run());
    const double v = ChannelStats(glue.destination, 0, 4, 4, 32, 36).variance;
    EXPECT_LT(v, previous) << level;
    previous = v;
  }
}

TEST(Dragzel, CancelBetweenSlicesThenRunAgain) {
  Glue glue;
  NoisyStep(glue.source, 8, 3);
  glue.gemLevel = 50;
  glue.rocLevel = 50;
  glue.slice = 5;
  glue.cancelAfterSlices = 3;
  EXPECT_FALSE(glue.Run());
  EXPECT_EQ(g_liveBlocks, 0);  // the cancelled pass gave its memory back
  int written = 0;
  for (int w : glue.destination.rowWrites) {
    EXPECT_LE(w, 1);
    written += w;
  }
  EXPECT_LT(written, glue.destination.height);

  glue.cancelAfterSlices = -1;
  glue.progress.clear();
  ASSERT_TRUE(glue.Run());
  for (int w : glue.destination.rowWrites) EXPECT_EQ(w, 1);
  EXPECT_TRUE(glue.Violations().empty());
}

TEST(Dragzel, FailuresEndThePassAndTheNextRunWorks) {
  const struct {
    const char *name;
    bool failAlloc;
    int failRead;
    int code;
  } cases[] = {{"readFails", false, 2, DRAG_ERROR_CALLBACK}, {"allocFails", true, -1, DRAG_ERROR_MEMORY}};
  for (const auto &c : cases) {
    Glue glue;
    NoisyStep(glue.source, 16, 3);
    glue.gemLevel = 40;
    glue.slice = 4;
    glue.source.failReadsAfter = c.failRead;
    g_failAlloc = c.failAlloc;
    EXPECT_FALSE(glue.Run()) << c.name;
    g_failAlloc = false;
    EXPECT_EQ(glue.status.code, c.code) << c.name;
    EXPECT_EQ(g_liveBlocks, 0) << c.name;
    glue.source.failReadsAfter = -1;
    ASSERT_TRUE(glue.Run()) << c.name;  // no DRAGEnd in between, as the glue does
    for (int w : glue.destination.rowWrites) EXPECT_EQ(w, 1) << c.name;
  }
}

TEST(Dragzel, SmallMemoryBoundStillCoversEveryRow) {
  DRAGLoad();
  Glue glue;
  DRAGDelete(glue.handle);
  glue.handle = DRAGNew(1, 0, 0);  // 1 MB: a few rows of a wide 16-bit image per slice
  glue.source.Set(4000, 120, 3, 16);
  Noise noise;
  for (auto &s : glue.source.samples) s = static_cast<uint16_t>(30000 + noise.Next(500));
  glue.gemLevel = 50;
  ASSERT_TRUE(glue.Run());
  for (int w : glue.destination.rowWrites) EXPECT_EQ(w, 1);
  EXPECT_GT(glue.progress.size(), 12u);  // smaller slices than the 200 rows asked for
  DRAGUnload();
}

TEST(Dragzel, RefusesBadRecordsAndOrder) {
  Glue glue;
  NoisyStep(glue.source, 8, 3);
  DRAGParams p = glue.Common();
  p.pass = DRAG_PASS_STATISTICS;
  p.statisticsSource = glue.source.Whole();
  DRAGInitInfo info{12, 0, 0, 0};
  DRAGStatus status{};

  DRAGParams wrongSize = p;
  wrongSize.size = 284;
  EXPECT_EQ(DRAGInit(glue.handle, &wrongSize, &info, &status), DRAG_ERROR_PARAMETER);
  EXPECT_EQ(status.code, DRAG_ERROR_PARAMETER);
  DRAGParams outside = p;
  outside.statisticsSource.rect.endRow = glue.source.height + 1;
  EXPECT_EQ(DRAGInit(glue.handle, &outside, &info, &status), DRAG_ERROR_PARAMETER);
  DRAGParams badBits = p;
  badBits.bits = 12;
  EXPECT_EQ(DRAGInit(glue.handle, &badBits, &info, &status), DRAG_ERROR_PARAMETER);

  ASSERT_EQ(DRAGInit(glue.handle, &p, &info, &status), DRAG_OK);
  EXPECT_EQ(info.statisticsWidth, 256);
  EXPECT_EQ(info.statisticsHeight, 6);
  EXPECT_EQ(DRAGBegin(glue.handle, &status), DRAG_ERROR_STATE);  // no statistics image yet
  glue.statistics.Set(10, 6, 1, 16);
  DRAGImageRef wrong = glue.statistics.Whole();
  EXPECT_EQ(DRAGSetStatisticsImageInfo(glue.handle, &wrong), DRAG_ERROR_PARAMETER);
  unsigned progress = 0;
  EXPECT_EQ(DRAGProcess(glue.handle, 200, &progress, &status), DRAG_ERROR_STATE);

  // A processing pass whose work image lacks the border is refused.
  DRAGParams q = glue.Common();
  q.pass = DRAG_PASS_PROCESS;
  glue.work.Set(glue.source.width, glue.source.height, 3, 16);
  glue.destination.Set(glue.source.width, glue.source.height, 3, 8);
  glue.statistics.Set(256, 6, 1, 16);
  q.source = glue.source.Whole();
  q.work = glue.work.Whole();
  q.statistics = glue.statistics.Whole();
  q.destination = glue.destination.Whole();
  q.gemOn = 1;
  q.gemLevel = 50;
  EXPECT_EQ(DRAGInit(glue.handle, &q, &info, &status), DRAG_ERROR_PARAMETER);
}

// A processing pass needs a statistics pass that ran to its end on the same instance:
// without one, or after one that was ended early, its Init is refused.
TEST(DragzelPasses, ProcessingWithoutACompletedStatisticsPassIsRefused) {
  for (bool statisticsStarted : {false, true}) {
    Glue glue;
    glue.source.Set(40, 30, 3, 8);
    DRAGInitInfo info{12, 0, 0, 0};
    if (statisticsStarted) {
      DRAGParams s = glue.Common();
      s.pass = DRAG_PASS_STATISTICS;
      s.statisticsSource = glue.source.Whole();
      ASSERT_EQ(DRAGInit(glue.handle, &s, &info, &glue.status), DRAG_OK);
      glue.statistics.Set(info.statisticsWidth, info.statisticsHeight, 1, 16);
      s.statisticsImage = glue.statistics.Whole();
      ASSERT_EQ(DRAGSetStatisticsImageInfo(glue.handle, &s.statisticsImage), DRAG_OK);
      ASSERT_EQ(DRAGBegin(glue.handle, &glue.status), DRAG_OK);
      unsigned progress = 0;
      ASSERT_EQ(DRAGProcess(glue.handle, 1, &progress, &glue.status), DRAG_OK);  // one row of 30
      ASSERT_FALSE(DRAGComplete(glue.handle));
      DRAGEnd(glue.handle, &glue.status);
    } else {
      glue.statistics.Set(256, 6, 1, 16);
    }
    DRAGParams q = glue.Common();
    q.pass = DRAG_PASS_PROCESS;
    glue.work.Set(glue.source.width + 48, glue.source.height + 48, 3, 16);
    glue.destination.Set(glue.source.width, glue.source.height, 3, 8);
    q.source = glue.source.Whole();
    q.work = glue.work.Whole();
    q.work.rect = DRAGRect{glue.work.width - 24, 24, 24, glue.work.height - 24};
    q.statistics = glue.statistics.Whole();
    q.destination = glue.destination.Whole();
    q.rocOn = 1;
    q.rocLevel = 50;
    EXPECT_EQ(DRAGInit(glue.handle, &q, &info, &glue.status), DRAG_ERROR_STATE) << statisticsStarted;
    EXPECT_EQ(DRAGBegin(glue.handle, &glue.status), DRAG_ERROR_STATE) << statisticsStarted;
  }
}

// The grain smoothing as a plain loop: every sample the rounded mean of the samples of its
// 5 x 5 neighbourhood (edges mirrored) within the level's threshold of it, one division
// each. The library's banded, parallel filter must give exactly its samples.
int Mirror(int i, int n) {
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  return std::clamp(i, 0, n - 1);
}

MemImage ReferenceSigma(const MemImage &src, int level) {
  MemImage out = src;
  const int t = static_cast<int>(((1 << src.bits) - 1) * 0.16 * level / 100.0 + 0.5);
  for (int c = 0; c < src.channels; ++c)
    for (int y = 0; y < src.height; ++y)
      for (int x = 0; x < src.width; ++x) {
        const int centre = src.At(x, y, c);
        uint32_t sum = 0, count = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            const int v = src.At(Mirror(x + dx, src.width), Mirror(y + dy, src.height), c);
            if (std::abs(v - centre) <= t) {
              sum += static_cast<uint32_t>(v);
              ++count;
            }
          }
        out.At(x, y, c) = static_cast<uint16_t>((sum + count / 2) / count);
      }
  return out;
}

struct SigmaCase {
  const char *name;
  int width, height, channels, bits, level;
  int memoryMegabytes, slice;
};

void PrintTo(const SigmaCase &c, std::ostream *os) {
  *os << c.name;
}

class DragzelSigmaTest : public ::testing::TestWithParam<SigmaCase> {};

// The source: the synthetic film's negative strip around a frame's corner (film base,
// frame edge, picture), 16 bits or reduced to 8.
TEST_P(DragzelSigmaTest, EqualsThePlainFilter) {
  const SigmaCase &c = GetParam();
  const auto scene = tavro::simfilm::Scene::Create("negative-135");
  const tavro::simfilm::Rect frame = scene->Frames()[0];
  const tavro::simfilm::FrameImage film =
      scene->RenderArea(frame.left - 1.0, frame.top - 1.0, 1200, c.width, c.height, true);
  DRAGLoad();
  Glue glue;
  DRAGDelete(glue.handle);
  glue.handle = DRAGNew(c.memoryMegabytes, 0, 0);
  glue.source.Set(c.width, c.height, c.channels, c.bits);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      for (int k = 0; k < c.channels; ++k) {
        const uint16_t v = film.rgbi[(static_cast<size_t>(y) * c.width + x) * 4 + (c.channels == 1 ? 3 : k)];
        glue.source.At(x, y, k) = c.bits == 8 ? static_cast<uint16_t>(v >> 8) : v;
      }
  glue.gemLevel = c.level;
  glue.slice = c.slice;
  ASSERT_TRUE(glue.Run());
  const MemImage want = ReferenceSigma(glue.source, c.level);
  size_t differing = 0;
  for (size_t i = 0; i < want.samples.size(); ++i)
    differing += want.samples[i] != glue.destination.samples[i];
  EXPECT_EQ(differing, 0u);
  EXPECT_TRUE(glue.Violations().empty());
  DRAGUnload();
}

INSTANTIATE_TEST_SUITE_P(FramesAndEdges, DragzelSigmaTest,
                         ::testing::Values(SigmaCase{"rgb16_frame_corner", 613, 211, 3, 16, 60, 400, 200},
                                           SigmaCase{"rgb8_frame_corner", 613, 211, 3, 8, 100, 400, 37},
                                           SigmaCase{"ir16_small_memory", 2000, 90, 1, 16, 35, 1, 200},
                                           SigmaCase{"rgb16_one_pixel", 1, 1, 3, 16, 80, 400, 200},
                                           SigmaCase{"rgb16_two_by_three", 2, 3, 3, 16, 80, 400, 1},
                                           SigmaCase{"ir8_one_row", 257, 1, 1, 8, 50, 400, 200},
                                           SigmaCase{"rgb16_one_column", 1, 77, 3, 16, 50, 400, 5}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
