// Linked into the test programs of the thread-sanitizer build only (TAVRO_OPENCV_SERIAL).
// Set before main, so every parallel loop of the process, in the program and in the driver
// libraries it loads, runs its bands one after another on the thread that asked for them;
// the image library's banded loops instead run on two threads of its own, so that the
// checker sees their bands run at once and their hand-overs.
#include <opencv2/core/utility.hpp>

#include "ipparallel.h"

namespace {
const bool serial = [] {
  cv::setNumThreads(1);
  IPBandThreads() = 2;
  return true;
}();
}  // namespace
