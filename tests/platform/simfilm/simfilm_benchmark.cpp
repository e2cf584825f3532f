// Times the rendering of one 3600-dpi 35 mm frame, red, green, blue and infrared, line by
// line as a simulated scanner samples it. Usage: simfilm_benchmark [scene] [dpi] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "simfilm.h"

int main(int argc, char **argv) {
  const std::string name = argc > 1 ? argv[1] : "negative-135";
  const double dpi = argc > 2 ? std::atof(argv[2]) : 3600;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  auto scene = tavro::simfilm::Scene::Create(name);
  if (!scene) {
    std::fprintf(stderr, "unknown scene %s\n", name.c_str());
    return 1;
  }
  const tavro::simfilm::Rect frame = scene->Frames()[0];
  // Millimetres per pixel. At 3600 dpi this is about 0.00706, so a 36 x 24 mm frame gives 5102 x
  // 3401 pixels; the casts drop the partial pixel at the edge.
  const double pitch = 25.4 / dpi;
  const int width = static_cast<int>(frame.Width() / pitch),
            height = static_cast<int>(frame.Height() / pitch);
  // Four samples per pixel, red, green, blue and infrared, in one buffer that every line reuses.
  std::vector<uint16_t> line(static_cast<size_t>(width) * 4);
  uint64_t checksum = 0;
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    tavro::simfilm::LineRequest request;
    request.start = frame.left;
    request.dpi = dpi;
    request.count = width;
    for (int y = 0; y < height; ++y) {
      // The half pixel puts the sample in the middle of the line, not on its edge.
      request.position = frame.top + (y + 0.5) * pitch;
      scene->RenderLine(request, line.data());
      // Uses one red sample per line, so the rendered data is needed. The modulo keeps the index
      // inside the line when the frame is taller than wide. The sum runs over all runs, so it is
      // comparable only for equal run counts.
      checksum += line[static_cast<size_t>(y % width) * 4];
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
  }
  std::printf("%s: %d x %d pixels at %.0f dpi (RGB + IR): %.3f s (best of %d; checksum %llu)\n", name.c_str(),
              width, height, dpi, best, runs, static_cast<unsigned long long>(checksum));
  return 0;
}
