// The shared command table and the entry's gate, on a small device: which row runs, the
// null-block rule, duplicate codes, and a dispatcher that throws.
#include "commandtable.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "driverentry.h"

namespace {

// These tests check how a command code is matched to a table row and how the entry gate treats a
// handler that throws. A row holds a code, a handler and a flag that demands a data block; lookup
// and uniqueness are tested at compile time, calls at run time. The probe stands in for the device
// and records what reached it.
struct Probe {
  int calls = 0;
  void *lastData = nullptr;
};

using Row = CommandRow<Probe>;

// The answer 7 differs from the 0 of a refused or unknown command.
int Record(Probe &p, void *d) {
  ++p.calls;
  p.lastData = d;
  return 7;
}

// The last handler does not touch the probe, so code 12 expects 0 calls even when it runs.
constexpr Row kRows[] = {
    {10, Record, true},
    {11, Record, false},
    {12, [](Probe &, void *d) { return static_cast<int>(ValueIn<uint16_t>(d)); }, true},
};
// The repeated code 1 is not in adjacent rows, so comparing neighbours alone would miss it.
constexpr Row kDuplicate[] = {{1, Record, false}, {2, Record, false}, {1, Record, true}};
static_assert(CodesAreUnique<Probe>(kRows));
static_assert(!CodesAreUnique<Probe>(kDuplicate));
static_assert(FindCommand<Probe>(kRows, 11) == &kRows[1]);
static_assert(FindCommand<Probe>(kRows, 13) == nullptr);

struct RunCase {
  const char *name;
  int code;
  bool withBlock;
  int result;
  int calls;
};

class RunCommandTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunCommandTest, ResultAndCall) {
  const RunCase &c = GetParam();
  Probe probe;
  uint16_t block = 0x1234;
  void *data = c.withBlock ? &block : nullptr;
  EXPECT_EQ(RunCommand<Probe>(kRows, probe, c.code, data), c.result);
  EXPECT_EQ(probe.calls, c.calls);
  if (c.calls) {
    EXPECT_EQ(probe.lastData, data);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RunCommandTest,
                         ::testing::Values(RunCase{"BlockGiven", 10, true, 7, 1},
                                           RunCase{"BlockMissingIsRefused", 10, false, 0, 0},
                                           RunCase{"NoBlockNeeded", 11, false, 7, 1},
                                           RunCase{"ValueReadFromBlock", 12, true, 0x1234, 0},
                                           RunCase{"ValueMissingIsRefused", 12, false, 0, 0},
                                           RunCase{"UnservedCode", 99, true, 0, 0},
                                           RunCase{"UnservedWithoutBlock", -1, false, 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// A dispatcher that throws answers 0 and leaves the gate open for the next command.
TEST(EntryGate, ExceptionAnswersZeroAndReleasesTheGate) {
  CBusyFlag gate(1000);
  // The return type is spelled out because a body that just throws would be deduced as void.
  auto throwing = [](int, void *) -> int { throw std::runtime_error("handler failed"); };
  EXPECT_EQ(RunInsideGate(gate, throwing, 1, nullptr), 0);
  // This uses the same gate again: had the exception left it held, the command could not get in
  // and answer 5.
  EXPECT_EQ(RunInsideGate(
                gate, [](int command, void *) { return command; }, 5, nullptr),
            5);
}

}  // namespace
