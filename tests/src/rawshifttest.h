// Shared fixture of the shift-measurement tests: two raw RGB files of one area of the
// synthetic film, the second taken a known number of pixels off the first.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ipcore.h"
#include "simfilm.h"
#include "tavroglobals.h"

namespace shifttest {

// Hands the image library the program's work buffers, as the start-up does.
inline void BindLibraryBuffers() {
  IPCoreServices &core = IPCore();
  core.largeWorkBuffer = SharedImageBuffer;
  core.largeWorkBufferSize = SharedImageBufferSize;
  core.largeWorkBufferUpperHalf = SharedImageBufferHigh;
  core.workBuffer2 = WorkBuffer1;
  core.workBuffer3 = WorkBuffer2;
}

// The largest offset a pair is rendered for.
constexpr int kMargin = 8;

// An area of width + 2 margins by height + 2 margins of the scene, 16-bit RGB, rendered
// line by line in parallel (lines of the scene are independent).
struct Area {
  int width = 0, height = 0;
  std::vector<uint16_t> rgb;
};

inline Area Render(const tavro::simfilm::Scene &scene, double x0, double y0, double dpi, int width,
                   int height) {
  Area a;
  a.width = width + 2 * kMargin;
  a.height = height + 2 * kMargin;
  a.rgb.resize(static_cast<size_t>(a.width) * a.height * 3);
  const double pitch = 25.4 / dpi;
  cv::parallel_for_(cv::Range(0, a.height), [&](const cv::Range &lines) {
    std::vector<uint16_t> line(static_cast<size_t>(a.width) * 4);
    tavro::simfilm::LineRequest request;
    request.start = x0;
    request.dpi = dpi;
    request.count = a.width;
    for (int y = lines.start; y < lines.end; ++y) {
      request.position = y0 + (y + 0.5) * pitch;
      scene.RenderLine(request, line.data());
      uint16_t *out = &a.rgb[static_cast<size_t>(y) * a.width * 3];
      for (int x = 0; x < a.width; ++x)
        for (int c = 0; c < 3; ++c) out[x * 3 + c] = line[static_cast<size_t>(x) * 4 + c];
    }
  });
  return a;
}

// Writes the width x height window of the area whose top-left corner lies (dx, dy) pixels
// off the centred window, at 16 or 8 bits (the high byte).
inline bool WriteWindow(const Area &a, int width, int height, int dx, int dy, int bits,
                        const std::string &path) {
  FILE *fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  std::vector<uint8_t> line(static_cast<size_t>(width) * 3 * (bits / 8));
  bool ok = true;
  for (int y = 0; y < height && ok; ++y) {
    const uint16_t *in = &a.rgb[(static_cast<size_t>(y + kMargin + dy) * a.width + kMargin + dx) * 3];
    if (bits == 16)
      std::memcpy(line.data(), in, line.size());
    else
      for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(in[i] >> 8);
    ok = std::fwrite(line.data(), 1, line.size(), fp) == line.size();
  }
  return std::fclose(fp) == 0 && ok;
}

}  // namespace shifttest
