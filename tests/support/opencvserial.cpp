// Linked into the test programs of the thread-sanitizer build only (TAVRO_OPENCV_SERIAL).
// Set before main, so every parallel loop of the process, in the program and in the driver
// libraries it loads, runs its bands one after another on the thread that asked for them.
#include <opencv2/core/utility.hpp>

namespace {
const bool serial = [] {
  cv::setNumThreads(1);
  return true;
}();
}  // namespace
