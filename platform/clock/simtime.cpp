/*
 * Keeps one atomic sum of skipped microseconds; relaxed order is enough, as it guards no other
 * data.
 */
#include "simtime.h"

#include <atomic>

namespace tavro::clock::simtime {
namespace {

std::atomic<uint64_t> g_skippedUs{0};

}  // namespace

void AddSkippedUs(uint64_t us) {
  g_skippedUs.fetch_add(us, std::memory_order_relaxed);
}

uint64_t SkippedUs() {
  return g_skippedUs.load(std::memory_order_relaxed);
}

}  // namespace tavro::clock::simtime
