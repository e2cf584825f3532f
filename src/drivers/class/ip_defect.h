// Infrared defect detection and repair of the driver image library. From the infrared
// image of a frame (one channel) and its colour image it decides whether the film is
// Kodachrome, marks the pixels that dust and scratches darken in the infrared image and
// repairs the marked pixels in a copy of the colour image from their clean neighbours.
//
// Detection works on 8-bit levels: 16-bit samples are grouped by their high byte.
#pragma once

#include <cstdint>

#include "cip_rawimg.h"

namespace tavro::drvimg {

// The analysis was stopped (ResetDefectStop clears, StopDefectAnalysis sets the flag).
constexpr int kDefectStopped = -1;

struct DefectParams {
  int32_t irThreshold = 0;
  int32_t reserved1 = 0;
  int32_t tileColumns = 1;
  int32_t tileRows = 1;
  int32_t skipBorder[4] = {0, 0, 0, 0};
  int32_t defectCount = 0;
  float roiPercent[4] = {0, 0, 100, 100};
  int32_t repairPasses = 17;
  float irFactor = 1.0f;
  int32_t maxShortRun = 1;
  int32_t neighbourDistance = 2;
  float validRangePercent = 15;
  int32_t growRadius = 1;
  int32_t growRadiusDark = 2;
  float peakCountPercent = 0.06f;
  float thresholdAreaPercent = 0.2f;
  float valleyDepthPercent = 20;
  float peakDropPercent = 6;
  float reserved24 = 23;
  float neighbourStepPercent = 11;
  float kodachromeLevelPercent = 55;
  float kodachromeLimitPercent = 55;
  float reserved28 = 0.15f;
  float darkNeighbourPercent = 5;
  float singlePeakShare = 0.65f;
  float singlePeakLevel = 0.45f;
  float edgeMeanRatio = 0.92f;
  float regionFill = 0.35f;
  float regionWidthFactor = 0.05f;
  float regionHeightFactor = 0.05f;
  int32_t isKodachrome = 0;
  int32_t topLevel = -1;
  int32_t peakEndLevel = 0;
  int32_t reserved39 = 0;
  float rangePercent = 0.05f;
  int32_t lumaTop = 0;
  int32_t lumaLow = 0;
  int32_t irTop = 0;
  int32_t irLow = 0;
  Rect validArea;
};
static_assert(sizeof(DefectParams) == 49 * 4, "DefectParams is 49 fields of 32 bits");

// The fills of the final repair pass and their neighbours: the colour of a clean pixel
// is similar to another when their saturation and hue agree or their brightness is close.
bool IsSimilarColour(const int a[3], const int b[3], int fullScale);
bool IsWithinTolerance(int a, int b, int n);

int RepairDefects(CIP_RawImg &colour, CIP_RawImg &infrared, CIP_RawImg &marks, CIP_RawImg &output,
                  const Rect &area, DefectParams &p, int extraPass);
void ResetDefectStop();
void StopDefectAnalysis();

}  // namespace tavro::drvimg
