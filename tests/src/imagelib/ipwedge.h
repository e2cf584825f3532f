// The neutral step wedge of a synthetic film frame in the pixels of the frame's picture.
#pragma once

#include <algorithm>
#include <vector>

#include "iprawimg.h"
#include "simfilm.h"

// The inner half of each of the frame's wedge steps (darkest first), in pixels of
// Scene::RenderFrame at `dpi`: away from the steps' edges, where neighbours blur in.
inline std::vector<IPRegion> WedgeStepRegions(const tavro::simfilm::Scene &scene, int frame, double dpi) {
  const tavro::simfilm::Rect f = scene.Frames()[frame];
  const double pitch = 25.4 / dpi;
  std::vector<IPRegion> out;
  for (const tavro::simfilm::Rect &s : scene.WedgeSteps(frame)) {
    const double w = s.Width() / 4, h = s.Height() / 4;
    out.push_back(IPRegion{
        static_cast<int>((s.left + w - f.left) / pitch), static_cast<int>((s.top + h - f.top) / pitch),
        static_cast<int>((s.right - w - f.left) / pitch), static_cast<int>((s.bottom - h - f.top) / pitch)});
  }
  return out;
}

// The cast of a ramp: the mean over ten strips across it of (largest - smallest) / mean of
// the strip's three channel means.
inline float RampCast(CIP_RawImg &img) {
  float sum = 0.0f;
  for (int i = 0; i < 10; ++i) {
    img.ComputeHistogram(nullptr, 0, -1.0f, -1.0f,
                         IPRegion{i * img.iWidth / 10, 0, (i + 1) * img.iWidth / 10, img.iHeight});
    const float *m = img.fMean;
    sum += (std::max({m[0], m[1], m[2]}) - std::min({m[0], m[1], m[2]})) / ((m[0] + m[1] + m[2]) / 3.0f);
  }
  return sum / 10.0f;
}

// The signed cast of a ramp along red and blue: the mean over ten strips across it of
// (red - blue) / mean of the strip's three channel means. A cast turned around changes sign.
inline float RampRedBlue(CIP_RawImg &img) {
  float sum = 0.0f;
  for (int i = 0; i < 10; ++i) {
    img.ComputeHistogram(nullptr, 0, -1.0f, -1.0f,
                         IPRegion{i * img.iWidth / 10, 0, (i + 1) * img.iWidth / 10, img.iHeight});
    const float *m = img.fMean;
    sum += (m[0] - m[2]) / ((m[0] + m[1] + m[2]) / 3.0f);
  }
  return sum / 10.0f;
}
