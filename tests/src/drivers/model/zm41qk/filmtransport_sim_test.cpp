// The ZM41QK film transport against the simulated film holder with transport: eject,
// frame moves and fine steps (with the reversed transport of the 5000-dpi models), the
// moves to either end of the film, the frame index and count, and the film-load wait
// with its host callbacks, its fallback and its bound.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "scsirequest.h"

namespace zm41qk_test {
namespace {

using zm41qk::State;

TEST_F(Zm41qkDeviceTest, EjectByHolderAndSide) {
  struct Case {
    const char *name;
    uint8_t holder;
    uint16_t side;
    int result;
    std::vector<uint8_t> sent;  // the D1 block, empty: none
  };
  const Case cases[] = {
      {"noHolder", 0x00, 1, 1, {}},
      {"plainHolder", 0x01, 1, 1, {}},
      {"side1", 0x05, 1, 1, {3, 0, 0, 0}},
      {"otherSide", 0x05, 2, 1, {2, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto scanner = OpenModel("zm41qk-91");
    scanner->SetStatusByte(6, c.holder);
    const size_t before = scanner->Commands().size();
    EXPECT_EQ(device->FilmEject(&c.side), c.result);
    const auto moves = CommandsOf(*scanner, 0xD1, before);
    EXPECT_EQ(moves.size(), c.sent.empty() ? 0u : 1u);
    if (!c.sent.empty()) {
      EXPECT_EQ(scanner->LastDataOut(0xD1), c.sent);
    }
    TearDown();
  }
}

TEST_F(Zm41qkDeviceTest, FrameMovesReportAnotherFrame) {
  auto scanner = OpenModel("zm41qk-91");
  const uint16_t forward2[2] = {2, 2};
  EXPECT_EQ(device->FilmMoveFrame(forward2), 1);
  EXPECT_EQ(scanner->FilmFrame(), 2);
  EXPECT_EQ(scanner->LastDataOut(0xD1), (std::vector<uint8_t>{4, 2, 0, 0}));
  EXPECT_EQ(State().savedFrameIndex, 2);
  const uint16_t back5[2] = {1, 5};
  EXPECT_EQ(device->FilmMoveFrame(back5), 1);
  EXPECT_EQ(scanner->FilmFrame(), 0);
  EXPECT_EQ(scanner->LastDataOut(0xD1), (std::vector<uint8_t>{5, 5, 0, 0}));
  // At frame 0, a move towards the start moves 0 frames: 0.
  EXPECT_EQ(device->FilmMoveFrame(back5), 0);
  const uint16_t none[2] = {2, 0};
  EXPECT_EQ(device->FilmMoveFrame(none), 0);
  // A failed move gives 0.
  scanner->InjectFault(Fault(Kind::CheckCondition, 0xD1));
  EXPECT_EQ(device->FilmMoveFrame(forward2), 0);
}

TEST_F(Zm41qkDeviceTest, FrameMoveOfTheSingleFrameHolderOnlyCompares) {
  auto scanner = OpenModel("zm41qk-91");
  State().singleFrameHolderMode = 1;
  State().savedFrameIndex = 0;
  const uint16_t forward[2] = {2, 1};
  const size_t before = scanner->Commands().size();
  EXPECT_EQ(device->FilmMoveFrame(forward), 0);  // still frame 0
  scanner->SetStatusByte(2, 3);
  EXPECT_EQ(device->FilmMoveFrame(forward), 1);
  EXPECT_EQ(State().savedFrameIndex, 3);
  EXPECT_EQ(CommandsOf(*scanner, 0xD1, before).size(), 0u);
}

TEST_F(Zm41qkDeviceTest, StepFunctionFollowsTheTransportDirection) {
  struct Case {
    const char *profile;
    uint16_t direction;
    uint8_t function;
  };
  const Case cases[] = {{"zm41qk-91", 1, 1}, {"zm41qk-91", 2, 0}, {"zm41qk-49", 1, 0}, {"zm41qk-49", 2, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << " direction " << c.direction);
    SetUp();
    auto scanner = OpenModel(c.profile);
    // The inquiry block sets the reversed transport of the 5000-dpi models.
    InquiryBlock block;
    std::memset(&block, 0, sizeof block);
    block.length = kInquiryBlockLength;
    device->GetInquiryData(&block);
    const uint16_t step[2] = {c.direction, 7};
    EXPECT_EQ(device->FilmMoveStep(step), 1);
    EXPECT_EQ(scanner->LastDataOut(0xD1), (std::vector<uint8_t>{c.function, 7, 0, 0}));
    TearDown();
  }
}

TEST_F(Zm41qkDeviceTest, MoveCheckFindsEitherEnd) {
  auto scanner = OpenModel("zm41qk-91");
  ScannerStatusBlock status{0x02, 0};
  ASSERT_EQ(device->GetScannerStatus(&status), 1);  // holder present
  const uint16_t toEnd = 2, toStart = 1, other = 3;
  EXPECT_EQ(device->FilmMoveCheck(&toEnd), 1);
  EXPECT_EQ(scanner->FilmFrame(), 5);
  EXPECT_EQ(scanner->LastDataOut(0xD1), (std::vector<uint8_t>{4, 100, 0, 0}));
  EXPECT_EQ(device->FilmMoveCheck(&toStart), 1);
  EXPECT_EQ(scanner->FilmFrame(), 0);
  EXPECT_EQ(device->FilmMoveCheck(&other), 0);
  // Direction 1 without a holder present: 1 after the attempted move.
  State().holderPresent = 0;
  scanner->SetStatusByte(6, 0x01);
  EXPECT_EQ(device->FilmMoveCheck(&toStart), 1);
}

TEST_F(Zm41qkDeviceTest, FrameIndexAndCount) {
  auto scanner = OpenModel("zm41qk-91");
  int32_t index = -1, count = -1;
  // No holder seen yet: 0 and 1 without a request.
  const size_t before = scanner->Commands().size();
  EXPECT_EQ(device->GetFilmIndex(&index), 1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(scanner->Commands().size(), before);
  ScannerStatusBlock status{0x02, 0};
  ASSERT_EQ(device->GetScannerStatus(&status), 1);
  const uint16_t forward[2] = {2, 3};
  ASSERT_EQ(device->FilmMoveFrame(forward), 1);
  EXPECT_EQ(device->GetFilmIndex(&index), 1);
  EXPECT_EQ(index, 3);
  // The transport holder counts 20 frames, whatever byte 4 says.
  EXPECT_EQ(device->GetFrameCount(&count), 1);
  EXPECT_EQ(count, 20);
  scanner->SetStatusByte(6, 0x01);
  scanner->SetStatusByte(4, 6);
  EXPECT_EQ(device->GetFrameCount(&count), 1);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(device->GetFilmIndex(&index), 1);
  EXPECT_EQ(index, 0);
  scanner->InjectFault(Fault(Kind::CheckCondition, 0xDD));
  count = -1;
  EXPECT_EQ(device->GetFrameCount(&count), 0);
  EXPECT_EQ(count, -1);
}

TEST_F(Zm41qkDeviceTest, FilmLoadWaitAnnouncesItselfOnce) {
  auto scanner = OpenModel("zm41qk-91");
  SetCallbacks();
  scanner->SetStatusByte(8, 1);
  // Byte 5 reads 1 for the move's status read and three polls of the wait.
  scanner->WarmUp(5);
  const uint16_t forward[2] = {2, 1};
  EXPECT_EQ(device->FilmMoveFrame(forward), 1);
  EXPECT_EQ(CommandsOf(*scanner, 0xF2).size(), 1u);
  EXPECT_EQ(CommandsOf(*scanner, 0xF2)[0], (sim::Cdb{0xF2, 0, 0, 0, 6, 0}));
  EXPECT_EQ(HostCalls::Count('b'), 1u);
  EXPECT_GE(HostCalls::Count('p'), 1u);
  EXPECT_EQ(HostCalls::Count('e'), 1u);
  EXPECT_EQ(HostCalls::Calls().front(), std::make_pair('b', 1));
  EXPECT_EQ(HostCalls::Calls().back(), std::make_pair('e', 1));
  EXPECT_EQ(scanner->FilmFrame(), 1);
}

TEST_F(Zm41qkDeviceTest, FilmLoadWaitOutcomes) {
  struct Case {
    const char *name;
    std::function<void(sim::OlderLineScanner &)> setUp;
    int result;
    size_t begins, ends;
  };
  const Case cases[] = {
      {"becomingReadyDuringTheWait",
       [](sim::OlderLineScanner &s) {
         s.WarmUp(2);
         sim::ScsiFault f = Fault(Kind::CheckCondition, 0xDD, 1, 3);
         f.senseKey = 2;
         f.asc = 4;
         f.ascq = 1;
         s.InjectFault(f);
       },
       1, 1, 1},
      // The scanner refuses the wait: one frame loads the film instead, and the wait
      // still succeeds.
      {"waitRefused", [](sim::OlderLineScanner &s) { s.InjectFault(Fault(Kind::CheckCondition, 0xF2)); }, 1,
       0, 0},
      {"statusFails",
       [](sim::OlderLineScanner &s) {
         s.WarmUp(2);
         s.InjectFault(Fault(Kind::CheckCondition, 0xDD, 1, 1));
       },
       0, 1, 1},
      // A loader that never reports ready ends at the bound.
      {"neverReady", [](sim::OlderLineScanner &s) { s.WarmUp(-1); }, 0, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto scanner = OpenModel("zm41qk-91");
    SetCallbacks();
    c.setUp(*scanner);
    const size_t before = scanner->Commands().size();
    const uint32_t start = tavro::clock::TickCount();
    EXPECT_EQ(zm41qk::WaitFilmLoaded(*device), c.result);
    const uint32_t elapsed = tavro::clock::TickCount() - start;
    EXPECT_EQ(HostCalls::Count('b'), c.begins);
    EXPECT_EQ(HostCalls::Count('e'), c.ends);
    if (std::string(c.name) == "waitRefused") {
      EXPECT_EQ(scanner->LastDataOut(0xD1), (std::vector<uint8_t>{5, 1, 0, 0}));
      EXPECT_EQ(CommandsOf(*scanner, 0xD1, before).size(), 1u);
    }
    if (std::string(c.name) == "neverReady") {
      EXPECT_GE(elapsed, scsi::kScannerReadyLongestMs);
      EXPECT_LT(elapsed, scsi::kScannerReadyLongestMs + 10000);
    }
    TearDown();
  }
}

}  // namespace
}  // namespace zm41qk_test
