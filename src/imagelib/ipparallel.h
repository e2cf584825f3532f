// Banded parallel loops of the image library: an image operation whose rows (or lines)
// are independent runs its row loop through IPParallelRows, which splits the rows into
// bands that OpenCV's thread pool runs at once. Small jobs stay on the caller's thread.
#pragma once

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

// How many threads of the program's own run the bands in place of OpenCV's pool; 0 (the
// default) leaves them to the pool. The thread-sanitizer tests set 2: the pool is built
// without the checker, so the bands' hand-overs are only seen on threads of this program.
inline std::atomic<int> &IPBandThreads() {
  static std::atomic<int> threads{0};
  return threads;
}

// Runs body(first, end) over bands that cover rows 0 .. rows - 1, each band at least
// minRows rows. Everything the caller wrote before the call is seen by every band, and
// everything the bands wrote is seen by the caller once the call returns.
template <typename Body>
void IPParallelRows(int rows, int minRows, const Body &body) {
  if (rows <= 0) return;
  const int bands = std::max(1, std::min(rows / std::max(1, minRows), cv::getNumThreads() * 4));
  const int own = IPBandThreads().load();
  if (own > 1) {
    // At least two bands for the own threads to share, whatever the pool's size.
    const int ownBands = std::max(2, std::min(rows / std::max(1, minRows), own * 4));
    const int step = (rows + ownBands - 1) / ownBands;
    std::atomic<int> next{0};
    auto run = [&] {
      for (int first = next.fetch_add(step); first < rows; first = next.fetch_add(step))
        body(first, std::min(rows, first + step));
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < own; ++t) threads.emplace_back(run);
    run();
    for (std::thread &t : threads) t.join();
    return;
  }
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
