// The ZM41QK library's smaller scanner-procedure object: the line measurements of the
// lamp and sensor checks (the brightest window, the lamp settle test, the brightness
// check, the sensor's edges and the first dark row). The library compiles it; none of its
// commands constructs it.
#pragma once

#include <functional>
#include <string>

#include "cip_rawimg.h"

namespace zm41qk {

class ZEL_FwFunction {
 public:
  // Which location the maximum-window search stores.
  enum { kWhiteLamp = 1, kInfraredLamp = 2 };
  // Results of the checks.
  enum { kSettleOutOfRange = 2001, kSettleNotStable = 2002, kBrightnessWrong = 2101 };
  // Width of the windows the searches and checks measure, in pixels.
  static constexpr int kWindow = 8;
  // Readings of the settle test, at most.
  static constexpr int kSettleReadingsMax = 8;

  ZEL_FwFunction() = default;
  virtual ~ZEL_FwFunction();

  // The left pixel of the brightest 8-pixel window of the line's first row, the windows
  // stepping by 8 from pixel 0; stored as the white or the infrared location by lamp.
  // Returns 0.
  int FindMaxWindow(const tavro::drvimg::CIP_RawImg &line, int lamp);
  // Reads lines with readLine (false: no line) and measures the 8-pixel window at the
  // white location of each: 0 once two readings in a row differ by at most 0.6 % of full
  // scale, kSettleOutOfRange for a reading outside 20 % to 90 % of full scale (or no
  // reading), kSettleNotStable after kSettleReadingsMax readings without that.
  int SettleTest(const std::function<bool(tavro::drvimg::CIP_RawImg &)> &readLine);
  // 0 when the mean of the 8-pixel window at the white location lies within 3 levels of
  // the white target, (2^bits x 5 - 5) x 16 / 100; else kBrightnessWrong.
  int CheckBrightness(const tavro::drvimg::CIP_RawImg &line);
  // The sensor's edges in the first row between 20 % and 80 % of the width, and from them
  // the edge value (131 when it would exceed 262 or when an edge is missing). Returns 0.
  int FindLineEdges(const tavro::drvimg::CIP_RawImg &image);
  // The first of ten rows in a row that are dark between 20 % and 80 % of the width, or
  // the height when there are none. Returns 0.
  int FindDarkRow(const tavro::drvimg::CIP_RawImg &image);

  std::string m_strDataFolder;
  std::string m_strLogPath;
  int m_iCCDMaxPixelLocWhite = 0;
  int m_iCCDMaxPixelLocIR = 0;
  int m_iDarkRow = 0;
  int m_iEdgeValue = 0;
};

}  // namespace zm41qk
