// Exposure planning of the HX command objects: the three per-channel exposures in
// percent of the sensor's 3.1 ms become the controller's lamp timing (AsicState.lampTiming,
// lampMode, plannedStepType) and the front-end gain codes of the scan (scanGain), with
// gain traded for exposure on request. All arithmetic is single precision; conversions
// to int truncate. AsicState.channelExposure always holds milliseconds: the planner
// works in percent and stores percent x 3.1 / 100.
#include <algorithm>
#include <cmath>

#include "hxcommand.h"

namespace {

constexpr float kBaseMs = 3.1f;

// The time in ms of p percent.
float T(float p) {
  return p * 3.1f / 100.0f;
}

float ToPercent(float ms) {
  return ms / kBaseMs * 100.0f;
}

void SetChannelExposurePercent(float r, float g, float b) {
  AsicState.channelExposure[0] = T(r);
  AsicState.channelExposure[1] = T(g);
  AsicState.channelExposure[2] = T(b);
}

void PlanSingle(float p) {
  float *t = AsicState.lampTiming;
  AsicState.lampMode = 0;
  AsicState.plannedStepType = 2;
  t[0] = T(p);
  t[1] = t[0] - 0.1f;
  t[2] = 0.5f;
  t[3] = 0.5f;
  t[4] = 0.01f;
}

void PlanDefault() {
  static constexpr float kDefault[5] = {3.1f, 3.0f, 0.5f, 0.5f, 0.01f};
  AsicState.lampMode = 0;
  AsicState.plannedStepType = 2;
  std::copy(std::begin(kDefault), std::end(kDefault), AsicState.lampTiming);
}

void PlanSplit(float r, float g, float b) {
  float *t = AsicState.lampTiming;
  AsicState.lampMode = 1;
  AsicState.plannedStepType = 4;
  t[0] = T(b) + 4.4f;
  t[1] = t[0] - T(r);
  t[2] = t[0] - T(g);
  t[3] = t[0] - T(b);
}

// The staggered plan: the colours start step by step within one line period. When
// B - R is below 100 % there is less than one step of difference; the step is then one
// nominal line time, so every division and timing stays defined.
struct Staggered {
  int n = 1, m = 0;
  float step = kBaseMs;
};

void StaggeredTail(const Staggered &s) {
  float *t = AsicState.lampTiming;
  t[2] = 1.65f + static_cast<float>(s.m + 1) * s.step + 0.2f;
  t[3] = 1.65f + s.step + 0.2f;
}

int StaggeredM(float step, float g, int n) {
  const int m = static_cast<int>((AsicState.lampTiming[0] - 1.65f - T(g)) / step);
  return m == n ? n - 1 : m;
}

Staggered PlanStaggered(float r, float g, float b) {
  float *t = AsicState.lampTiming;
  AsicState.lampMode = 2;
  AsicState.plannedStepType = 4;
  Staggered s;
  s.n = std::max(1, static_cast<int>(T(b - r) / kBaseMs));
  s.step = std::max(kBaseMs, T(b - r) / static_cast<float>(s.n));
  t[4] = s.step;
  t[0] = 1.65f + s.step + T(b);
  t[1] = 1.65f + static_cast<float>(s.n + 1) * s.step + 0.2f;
  s.m = StaggeredM(s.step, g, s.n);
  StaggeredTail(s);
  return s;
}

// Gain trade N: one factor for all channels, as far as the gain allows and the red
// exposure stays at 102 % or more.
void TradeAll(int g[3], float e[3]) {
  const float top = std::max({GainFactor(g[0]), GainFactor(g[1]), GainFactor(g[2])});
  float s = GainFactor(62) / top;
  if (e[0] / s < 102.0f) s = e[0] / 102.0f;
  for (int i = 0; i < 3; ++i) {
    g[i] = GainCode(GainFactor(g[i]) * s);
    e[i] = std::trunc(e[i] / s);
  }
}

// Gain trade P: each channel as far as its gain allows, down to its floor.
void TradeEach(int g[3], float e[3]) {
  static constexpr float kFloor[3] = {102.0f, 122.0f, 153.0f};
  for (int i = 0; i < 3; ++i) {
    float s = GainFactor(62) / GainFactor(g[i]);
    if (e[i] / s < kFloor[i]) s = e[i] / kFloor[i];
    g[i] = GainCode(GainFactor(g[i]) * s);
    e[i] = std::trunc(e[i] / s);
  }
}

}  // namespace

float GainFactor(int code) {
  return 6.0f / (1.0f + 5.0f * static_cast<float>(63 - code) / 63.0f);
}

int GainCode(float factor) {
  // A factor below 1.0 (a trade that lowers the gain under code 0) stays at code 0.
  const int k = static_cast<int>(63.0f - 63.0f * (6.0f / factor - 1.0f) / 5.0f + 0.5f);
  return std::clamp(k, 0, 63);
}

int HXCommand::UpdateExposureTimes() {
  std::copy(std::begin(AsicState.rgbGain), std::end(AsicState.rgbGain), AsicState.scanGain);
  const float r = static_cast<float>(exposureR), g = static_cast<float>(exposureG),
              b = static_cast<float>(exposureB);
  if (colorMode == 1 || exposureR == exposureG) {
    PlanSingle(r);
  } else if (colorMode == 2 || exposureG - exposureR >= 100) {
    if (T(r + g + b) < kBaseMs)
      PlanDefault();
    else
      PlanStaggered(r, g, b);
  }
  return 0;
}

void HXCommand::ResetRegisters() {
  UpdateExposureTimes();
}

void HXCommand::PlanExposureAndGain(int mode) {
  float *t = AsicState.lampTiming;
  int g[3];
  const int *gains = AsicState.scanChannels == 2 ? AsicState.irGain : AsicState.rgbGain;
  std::copy(gains, gains + 3, g);
  float e[3] = {static_cast<float>(exposureR), static_cast<float>(exposureG), static_cast<float>(exposureB)};
  const auto finish = [&] { std::copy(g, g + 3, AsicState.scanGain); };

  if (colorMode == 4 || (exposureR == exposureG && exposureG == exposureB)) {
    // Case A: one exposure for all channels.
    if (AsicState.scanChannels != 2 && mode == 1) TradeAll(g, e);
    if (!AsicState.fixedExposure) {
      if (AsicState.scanChannels == 1) {
        t[1] = T(e[0]) - 0.1f + 3.0f;
        t[0] = t[1] + 0.1f;
        t[4] = 3.0f;
      } else {
        t[0] = T(e[0]);
        t[1] = t[0] - 0.1f;
        t[4] = 0.01f;
      }
    } else {
      if (AsicState.fixedExposurePercent == 0) AsicState.fixedExposurePercent = static_cast<int>(e[0]);
      t[0] = T(static_cast<float>(AsicState.fixedExposurePercent)) + 0.1f;
      t[1] = T(e[0]);
      t[4] = 0.01f;
    }
    t[2] = t[3] = 0.5f;
    AsicState.lampMode = 0;
    AsicState.plannedStepType = 2;
    const float p = ToPercent(t[0]);
    SetChannelExposurePercent(p, p, p);
    finish();
    return;
  }

  if (colorMode == 2 || e[1] / e[0] >= 2.0f) {
    // Case B: channels of different exposure.
    if (mode == 1) {
      TradeEach(g, e);
      PlanSplit(e[0], e[1], e[2]);
      finish();
      return;
    }
    if (mode != 0) {
      if (e[1] / e[0] <= 2.0f || e[2] / e[1] <= 2.0f) {
        PlanSplit(e[0], e[1], e[2]);
        finish();
        return;
      }
    } else {
      t[0] = AsicState.scanChannels == 1 ? T(e[0]) - 0.1f + 2.5f : T(e[0]);
      const float p = ToPercent(t[0]);
      SetChannelExposurePercent(p, p, p);
    }
    if (T(e[0] + e[1] + e[2]) < kBaseMs) {
      PlanDefault();
      finish();
      return;
    }
    Staggered s = PlanStaggered(e[0], e[1], e[2]);
    // Correction: the red lamp time must cover one nominal line time.
    if (t[0] - t[1] < kBaseMs) {
      s.step += kBaseMs - (t[0] - t[1]);
      t[0] = 1.65f + s.step + T(e[2]);
      s.n = static_cast<int>(T(e[2] - e[0]) / s.step);
      s.m = StaggeredM(s.step, e[1], s.n);
      t[1] = 1.65f + static_cast<float>(s.n + 1) * s.step + 0.2f;
      t[4] = s.step;
    }
    StaggeredTail(s);
    const float pr = ToPercent(t[0] - t[1] + 0.2f), pg = ToPercent(t[0] - t[2] + 0.2f),
                pb = ToPercent(t[0] - t[3] + 0.2f);
    SetChannelExposurePercent(pr, pg, pb);
    if (pg != e[1]) g[1] = GainCode(GainFactor(g[1]) * (e[1] / pg) * 0.95f);
    finish();
    return;
  }

  // Case C.
  if (mode == 1) TradeAll(g, e);
  PlanSingle(e[0]);
  const float p = ToPercent(t[0]);
  SetChannelExposurePercent(p, p, p);
  finish();
}

void HXCommand::SetupScanRegisters(int mode) {
  PlanExposureAndGain(mode);
}
