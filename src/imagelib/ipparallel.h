// Banded parallel loops of the image library: an image operation whose rows (or lines)
// are independent runs its row loop through IPParallelRows, which splits the rows into
// bands that OpenCV's thread pool runs at once. Small jobs stay on the caller's thread.
#pragma once

#include <opencv2/core/utility.hpp>

#include <algorithm>

// Runs body(first, end) over bands that cover rows 0 .. rows - 1, each band at least
// minRows rows.
template <typename Body>
void IPParallelRows(int rows, int minRows, const Body &body) {
  if (rows <= 0) return;
  const int bands = std::max(1, std::min(rows / std::max(1, minRows), cv::getNumThreads() * 4));
  if (bands == 1) {
    body(0, rows);
    return;
  }
  cv::parallel_for_(
      cv::Range(0, rows), [&](const cv::Range &r) { body(r.start, r.end); }, bands);
}
