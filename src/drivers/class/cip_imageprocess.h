// CIP_ImageProcess: the automatic adjustment engine of the driver image library. The scan
// engine creates one object on the heap for each D-min alignment and each multi-exposure
// merge and deletes it afterwards; the two rectangles below live exactly that long.
#pragma once

#include <cstdint>
#include <memory>

#include "cip_rawimg.h"
#include "ip_merge.h"

namespace tavro::drvimg {

// Film kinds of the film-base peak search.
enum FilmKind : int { kFilmKindColour = 1, kFilmKindMono = 2, kFilmKindOther = 3 };

// Histogram peak search of the film-base measurement: per channel the level of the first
// strong peak between low and high - 1 inside region (percent of the image). 0 with peak
// filled; 1001 when low >= high; 1002 when no pixel was counted or a channel has no peak.
int FindChannelPeaks(int kind, CIP_RawImg &image, const float region[4], int low, int high, Rect &rectOut,
                     float peak[3]);

class CIP_ImageProcess {
 public:
  CIP_ImageProcess();
  virtual ~CIP_ImageProcess();
  CIP_ImageProcess(const CIP_ImageProcess &) = delete;
  CIP_ImageProcess &operator=(const CIP_ImageProcess &) = delete;

  // Gains that bring the film base of an 8-bit, 3-channel preview to the fixed level.
  // Always fills out and returns 0.
  int MeasureFilmBase(CIP_RawImg &image, int stripMode, int filmType, FilmBaseGains &out);

  // Fills params for a merge of normal, low and high and, for a negative, moves the high
  // exposure's green and blue so that its colour balance matches the normal exposure's.
  // The two unnamed ints are accepted and ignored.
  int InitMergeParams(CIP_RawImg &normal, CIP_RawImg &low, CIP_RawImg &high, CIP_RawImg &output,
                      MergeParams &params, int, int, int polarity, ExposurePair &exposures);

  int32_t modelClass = 0;
  int32_t holderKind = 0;
  int32_t frameFormat = 0;
  int32_t filmHoleResult = 0;
  Rect mergeWindow;                        // pixels; kept once set
  float filmBaseRegion[4] = {0, 0, 0, 0};  // percent; rewritten before every search
  int32_t mode = 0;
  float irGain = 1.0f;
  int32_t shortRunCount = 1;
};

}  // namespace tavro::drvimg
