// Retinex tone mapping: an adaptive local tone mapping of a three-channel 8- or 16-bit
// image. Each channel is adapted globally to its logarithmic mean, divided by a smooth,
// edge-preserving estimate of its local illumination (a guided filter over a dilation)
// and stretched between two percentile clip points back to the sample range. Large images
// are mapped in horizontal strips (in parallel) that all use the global quantities
// measured once on a small version of the image, so the strips are mapped alike.
//
// A static library of its own on OpenCV only: the image library's iRetinexToneMap links
// it.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

struct RetinexOptions {
  int iStrips = 1;  // in: the least number of strips; out: the number used
};

struct RetinexStats {
  int iMode = 2;  // 0 measure and record, 1 use the recorded values, 2 measure and record
  double dLmax[3] = {0, 0, 0};
  double dLgMax[3] = {0, 0, 0};
  float fLavg[3] = {0, 0, 0};
  float fLgAvg[3] = {0, 0, 0};
  float fClipLow[3] = {0, 0, 0};
  float fClipHigh[3] = {0, 0, 0};
  int iRows = 0, iCols = 0;  // the size of the whole image
};

// Maps image in place (CV_8UC3 or CV_16UC3); preview (may be null) is the same picture at
// a smaller size, 8 or 16 bits, used for the measuring pass. Returns 0.
int ToneMapALTMRetinex(cv::Mat &image, RetinexOptions &options, const cv::Mat *preview);

// Maps input into output (same size, the input's depth) by the stats' mode.
void RetinexCore(const cv::Mat &input, cv::Mat &output, RetinexStats &stats);

// The strip count for an image of rows x cols with the process's working set in bytes:
// budget = ((2^30 - workingSet) mod 2^32) / 10; rows x cols / budget + 1 strips when the
// budget holds a line, else one strip a row; at least rows / 25 + 1, least and 1.
int RetinexStripCount(int rows, int cols, int least, uint64_t workingSetBytes);
// The resident size of the process (/proc/self/statm), 0 when it cannot be read.
uint64_t ProcessWorkingSetBytes();

// Clip points of one channel's Lout values with the channel factor (0.2, 0.3333333, 1.0):
// a histogram of 25600 bins of width 0.01; values below 0 count in the first bin, values
// of 256 or more in the last.
void RetinexClipPoints(const cv::Mat &lout, float factor, float *low, float *high);
