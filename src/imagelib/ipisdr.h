// The infrared dust removal. Dust, hair and scratches block infrared light while the dyes
// of colour film pass it, so the infrared image of a scan is bright film with dark
// defects. A whole-frame analysis (AnalyseIrFilm, run by the Kodachrome test of the
// engine) measures the film's infrared levels and whether its dyes block infrared too
// (Kodachrome); the engine's iMergeFinalImage_ISDR then cleans each band of the scan:
// FindValidArea finds the film in the band, BuildDefectMask marks the defects and
// FillDefects replaces every marked pixel from its clean surroundings. The record
// IsdrParams carries the settings of a run and the results of the analysis between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ipbalance.h"  // IPRect
#include "iprawimg.h"

// Status codes of the dust removal.
enum : int {
  IP_ERR_IR_CHANNELS = 803,   // the infrared image has more than one channel
  IP_ERR_ODD_TWOSAMPLE = 805  // a two-sample colour image of odd width
};

// Settings and results of the dust removal and of the infrared film analysis.
struct IsdrParams {
  int iIrLevel = 0;   // measured defect level; each mask run replaces it by its threshold
  int iFilmKind = 0;  // 1 positive, 2 negative, 4 black-and-white
  int iDpi = 0;
  int iMargin[4] = {0, 0, 0, 0};                         // taken off the film area: left, top, right, bottom
  float fAreaPercent[4] = {0.0f, 0.0f, 100.0f, 100.0f};  // area searched, percent
  float fThresholdFactor = 0.99f;                        // infrared level to detection threshold
  float fEdgePercent = 8.0f;                             // level band of the film-area search
  int iRadiusBase = 0;                                   // dilation radius base, ordinary film
  int iRadiusBaseKodachrome = 1;                         // dilation radius base, Kodachrome
  int iRampWidthX = 150, iRampWidthY = 150;              // border zone, thousandths of the work area
  int iRampKeepX = 980, iRampKeepY = 980;                // threshold kept at the outer edge, thousandths
  float fNoisePercent = 0.1f;                            // histogram counts below this share are noise
  int iIrHigh = 0, iIrLow = 0;                           // ends of the film's infrared histogram
  uint8_t bKodachrome = 0;
  int iNeighbourDistance = 1;    // distance of the eight neighbours the fill reads
  int iRadius = 0;               // dilation radius and unprocessed border of a band
  IPRect rtWork = {0, 0, 0, 0};  // work rectangle of the current band
};

// The film area of an infrared image: where the film ends and the holder or a light leak
// begins, searched inside `in` with the level band edgePercent of full scale, then each
// side moved inward by its adjustment. 0, or 803 (out is then (0, 0, width, height)).
int FindValidArea(CIP_RawImg *infrared, IPRect *out, float edgePercent, IPRect in, int adjustLeft,
                  int adjustTop, int adjustRight, int adjustBottom);

// Marks the defects of params.rtWork in mask (0 defect, full - 1 clean) and stores the
// detection threshold in params.iIrLevel. 0, or 803 with mask and record unchanged.
int BuildDefectMask(CIP_RawImg *colour, CIP_RawImg *infrared, CIP_RawImg *mask, IsdrParams *params,
                    float thresholdFactor);

// Replaces every pixel that mask marks 0 inside the processed area of params.rtWork by a
// value from its clean surroundings, in the colour image (so that later pixels read the
// fill) and, brightened a little, in output; filled pixels are marked 2. Returns 0.
// rowsDone, when given, is called with the number of leading rows of output that no later
// fill changes, as the walk leaves each row and once at the end with the band's height: a
// caller may write them out while the fill goes on.
using IsdrRowsDone = std::function<void(int rows)>;
int FillDefects(CIP_RawImg *colour, CIP_RawImg *infrared, CIP_RawImg *mask, CIP_RawImg *output,
                IsdrParams *params, const IsdrRowsDone &rowsDone = nullptr);

// The walk lengths of the fill at a resolution: A (directional extension and the
// column walks), B (first radius of the weighted search), half (samples of a walk) and
// maxSteps (longest walk).
struct IsdrFillSteps {
  int A, B, half, maxSteps;
};
IsdrFillSteps IsdrFillStepsForDpi(int dpi);

// Sets the mask sample at index to 2 (a filled pixel) unless index is 0; returns 2.
int MarkFilled(int bits, uint8_t *bytes, uint16_t *words, size_t index);

// The infrared analysis of a frame over (left, top, right, bottom): iIrLevel, iIrHigh,
// iIrLow, bKodachrome and iRadius of params. 0, or 803 (record unchanged) when the
// infrared image has more than one channel and the rectangle is not empty.
int AnalyseIrFilm(CIP_RawImg *colour, CIP_RawImg *infrared, IsdrParams *params, int left, int top, int right,
                  int bottom);

// The samples and brightness of the pixel at sample offset index (pixel number x
// channels) of data (bytes at 8 bits, words above). samples (may be null) receives three
// samples: with twoSample 1 the first shared colour sample, the brightness and the second
// shared colour sample; otherwise the pixel's first min(channels, 3) samples. Returns 0.
int ReadPixelLuma(int twoSample, int channels, int bits, const void *data, size_t index, unsigned *samples,
                  unsigned *luma);
