// The ZM41QK scan command in front of a simulated scanner that holds the synthetic slide
// film: scan blocks for an area, the line callback's record of what it received, and the
// comparison of a delivered image with the film's ground truth.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "filmmatch.h"
#include "simfilm.h"

namespace zm41qk_test {

namespace film = tavro::simfilm;

constexpr uint32_t kFilmNoise = 96;  // 16-bit steps of the simulated noise

// What the line callback received, chunk by chunk.
struct Delivery {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> chunks;
  uint32_t width = 0, height = 0, colorMode = 0, status = 0, lastChunks = 0;
  size_t pixelBytes = 6;                          // of the delivered lines
  int cancelAtChunk = -1;                         // the callback sets the cancel byte at this chunk
  std::function<void(size_t chunks)> afterChunk;  // called with the chunks received so far
  static Delivery &Get() {
    static Delivery d;
    return d;
  }
  static void Reset(size_t pixelBytes) {
    Get() = Delivery{};
    Get().pixelBytes = pixelBytes;
  }
  static void Callback(ScanLineInfo *info) {
    Delivery &d = Get();
    d.width = info->width;
    d.height = info->height;
    d.colorMode = info->colorMode;
    d.status = info->status;
    d.chunks.push_back(info->lines);
    if (info->lines && info->data)
      d.bytes.insert(d.bytes.end(), info->data,
                     info->data + size_t(info->lines) * info->width * d.pixelBytes);
    if (info->lastChunk) ++d.lastChunks;
    if (d.cancelAtChunk >= 0 && static_cast<int>(d.chunks.size()) > d.cancelAtChunk) info->cancel = 1;
    if (d.afterChunk) d.afterChunk(d.chunks.size());
  }
  uint32_t Lines() const {
    uint32_t n = 0;
    for (uint32_t c : chunks) n += c;
    return n;
  }
  std::vector<uint16_t> Words() const {
    std::vector<uint16_t> w(bytes.size() / 2);
    std::memcpy(w.data(), bytes.data(), w.size() * 2);
    return w;
  }
};

// A scan block for an area (inches from the holder's origin) of a colour mode.
inline ScanBlock AreaBlock(int dpi, float left, float top, float right, float bottom, int mode) {
  ScanBlock b;
  std::memset(&b, 0, sizeof b);
  b.dpi = dpi;
  b.left = left;
  b.top = top;
  b.right = right;
  b.bottom = bottom;
  b.colorMode = mode;
  for (int c = 0; c < 3; ++c) b.colorBalance[c] = b.highlight[c] = 100;
  b.imageQuality = 1;
  b.mediaType = 0x10;  // the slide film is positive (0x20 negative, 0x30 black and white)
  b.lineCallback = &Delivery::Callback;
  return b;
}

// How well delivered pixels (3 or 4 16-bit samples) follow the clean picture: one factor
// for the whole image (the median ratio), and the samples outside the defect mask that
// lie further from it than the noise and the sensor's spread allow.
struct CleanMatch {
  double factor = 0;
  size_t compared = 0, bad = 0;
  double worstExcess = 0;
};
inline CleanMatch MatchClean(const film::FrameImage &truth, const std::vector<uint16_t> &pixels, int samples,
                             double spread = 0.002) {
  CleanMatch m;
  std::vector<double> ratios;
  for (size_t p = 0; p < truth.defectMask.size(); p += 7)
    for (int c = 0; c < 3; ++c)
      if (!truth.defectMask[p] && truth.rgbi[4 * p + c] > 1500)
        ratios.push_back(pixels[samples * p + c] / double(truth.rgbi[4 * p + c]));
  if (ratios.size() < 100) return m;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  m.factor = ratios[ratios.size() / 2];
  const tavrotest::FilmMatch match =
      tavrotest::MatchFilm(pixels, samples, truth, {double(kFilmNoise), spread, 4, m.factor});
  m.compared = match.compared;
  m.bad = match.bad;
  m.worstExcess = match.worstExcess;
  return m;
}

// Infrared samples (the fourth of four) that disagree with the mask: dark (below half
// the clear level) off the mask, or clear on it.
inline size_t InfraredMismatches(const film::FrameImage &truth, const std::vector<uint16_t> &pixels) {
  const tavrotest::InfraredMatch m = tavrotest::MatchInfrared(pixels, 4, 3, truth);
  return m.level < 20000 ? truth.defectMask.size() : m.wrong;
}

class Zm41qkScanTest : public Zm41qkDeviceTest {
 protected:
  // Opens a ZM41QK profile in front of the slide film, its first frame 2 mm from the
  // holder's corner.
  std::shared_ptr<sim::OlderLineScanner> OpenFilm(const std::string &profile,
                                                  std::map<std::string, std::string> values = {}) {
    scene = film::Scene::Create("slide-135");
    const film::Rect frame = scene->Frames().at(0);
    values["scene"] = "slide-135";
    values["placement"] = std::to_string(frame.left - 2.0) + ", " + std::to_string(frame.top - 2.0);
    values.emplace("noise", std::to_string(kFilmNoise));
    auto scanner = OpenModel(profile, std::move(values));
    // The main program's poller reads the status (the sensor type with it) and then the
    // inquiry block of the ready scanner; the block sets the model's resolution list, the
    // sensor's 3600-dpi limit and, on the 5000-dpi models, the mirrored transport.
    ScannerStatusBlock status{0x2F, 0};
    EXPECT_EQ(device->GetScannerStatus(&status), 1);
    InquiryBlock inquiry;
    std::memset(&inquiry, 0, sizeof inquiry);
    inquiry.length = kInquiryBlockLength;
    EXPECT_EQ(device->GetInquiryData(&inquiry), 1);
    SetCallbacks();
    return scanner;
  }
  // The first square of `side` inches inside the frame whose picture has a few defects.
  void DefectSquare(float side, float *left, float *top) const {
    const film::Rect frame = scene->Frames().at(0);
    const double x0 = frame.left - 2.0, y0 = frame.top - 2.0;
    const int across = static_cast<int>(frame.Width() / 25.4 / side * 2), along = across * 2 / 3;
    for (int j = 0; j < along; ++j)
      for (int i = 0; i < across; ++i) {
        const float l = 0.1f + side / 2 * i, t = 0.1f + side / 2 * j;
        const film::FrameImage img =
            scene->RenderArea(x0 + l * 25.4, y0 + t * 25.4, 300, int(side * 300), int(side * 300), false);
        const size_t flagged = std::count(img.defectMask.begin(), img.defectMask.end(), 1);
        if (flagged > 2 && flagged < img.defectMask.size() / 4) {
          *left = l;
          *top = t;
          return;
        }
      }
    *left = *top = 0.1f;
  }
  // The clean picture of the image the scanner delivered last. Sent as sensor lines of a
  // finer pitch (the 7200-dpi scanner above 3600 dpi), image line j is the sensor line
  // under its top edge, floor(j x optical / dpi), and the picture has the delivered
  // `height`.
  static film::FrameImage Truth(const sim::OlderLineScanner &s, int height = -1) {
    const sim::OlderLineScanner::FilmArea a = s.ImageFilmArea();
    if (a.lineDpi == a.dpi) return s.Film()->RenderArea(a.x0, a.y0, a.dpi, a.width, a.height, false);
    film::FrameImage truth;
    truth.width = a.width;
    truth.height = height;
    for (int j = 0; j < height; ++j) {
      const uint64_t sensorLine = uint64_t(j) * uint64_t(a.lineDpi) / uint64_t(a.dpi);
      // RenderArea centres its one line half an image pitch below its top.
      const double y = a.y0 + (sensorLine + 0.5) * 25.4 / a.lineDpi - 0.5 * 25.4 / a.dpi;
      const film::FrameImage line = s.Film()->RenderArea(a.x0, y, a.dpi, a.width, 1, false);
      truth.rgbi.insert(truth.rgbi.end(), line.rgbi.begin(), line.rgbi.end());
      truth.defectMask.insert(truth.defectMask.end(), line.defectMask.begin(), line.defectMask.end());
    }
    return truth;
  }

  std::unique_ptr<film::Scene> scene;
};

}  // namespace zm41qk_test
