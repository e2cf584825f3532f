// Banded parallel loops of the image library: an image operation whose rows (or lines)
// are independent runs its row loop through IPParallelRows, which splits the rows into
// bands that OpenCV's thread pool runs at once. Small jobs stay on the caller's thread.
#pragma once

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <atomic>

// Runs body(first, end) over bands that cover rows 0 .. rows - 1, each band at least
// minRows rows. Everything the caller wrote before the call is seen by every band, and
// everything the bands wrote is seen by the caller once the call returns.
template <typename Body>
void IPParallelRows(int rows, int minRows, const Body &body) {
  if (rows <= 0) return;
  const int bands = std::max(1, std::min(rows / std::max(1, minRows), cv::getNumThreads() * 4));
  if (bands == 1) {
    body(0, rows);
    return;
  }
  // The pool hands each band over and back through its own synchronisation, which lies in
  // code outside this program; the hand-over is also made here, through an atomic of this
  // program's own code, so that it holds as written and a thread checker sees it: the
  // caller's release before the bands, each band's acquire on start and release on end,
  // and the caller's acquire after the last band.
  std::atomic<int> done{0};
  done.store(0, std::memory_order_release);
  cv::parallel_for_(
      cv::Range(0, rows),
      [&](const cv::Range &r) {
        (void)done.load(std::memory_order_acquire);
        body(r.start, r.end);
        done.fetch_add(r.end - r.start, std::memory_order_release);
      },
      bands);
  (void)done.load(std::memory_order_acquire);
}
