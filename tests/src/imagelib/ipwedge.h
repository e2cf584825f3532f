// The neutral step wedge of a synthetic film frame in the pixels of the frame's picture.
#pragma once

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
