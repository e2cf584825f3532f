// The image library's banded loop: its bands cover every row once, whether OpenCV's pool
// or the library's own threads run them, and what the bands wrote is there after the call.
#include "ipparallel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(IPParallelRows, BandsCoverEveryRowOnceOnThePoolAndOnOwnThreads) {
  const int saved = IPBandThreads();
  for (int own : {0, 2, 3}) {
    IPBandThreads() = own;
    for (int rows : {1, 7, 1000}) {
      SCOPED_TRACE(testing::Message() << own << " own threads, " << rows << " rows");
      // Written by the caller before the call, read by every band.
      std::vector<int> source(rows);
      for (int y = 0; y < rows; ++y) source[y] = 3 * y + 1;
      std::vector<int> visits(rows, 0), copy(rows, 0);
      IPParallelRows(rows, 4, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
          ++visits[y];
          copy[y] = source[y];
        }
      });
      EXPECT_EQ(visits, std::vector<int>(rows, 1));
      EXPECT_EQ(copy, source);
    }
  }
  IPBandThreads() = saved;
}

}  // namespace
