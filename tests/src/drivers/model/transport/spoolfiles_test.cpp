// The spooled image read that every older-line transport runs: a reader thread spools
// blocks and the taking side takes them back, with each library's own opening rules.
#include "spoolfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "imageread.h"
#include "usbinterface.h"
#include "usbtransport.h"

namespace fs = std::filesystem;

namespace {

// One library's opening rules under a short name. The name ends up both in the test's name and in
// its temp folder, so it must be unique and usable in each.
struct Variant {
  const char *name;
  SpoolOpenRules rules;
};

// Messages the taking side showed, in order. It is global because Record is handed over as a plain
// function with no object to write to, so SetUp has to clear it or one test's messages would count
// in the next.
std::vector<std::string> g_shown;
void Record(const char *text) {
  g_shown.emplace_back(text);
}

class SpoolReadTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    g_shown.clear();
    // The variant name keeps the folders of the three parameter sets apart. Whatever an
    // interrupted run left behind is removed first, since FilesLeft counts every entry in the
    // folder.
    folder = fs::temp_directory_path() / (std::string("spool_") + GetParam().name);
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path File(int index, bool complete) const { return SpoolName(folder, "ReadImage", 0, index, complete); }
  // Both the length and the contents depend on the index, so a block taken out of turn cannot
  // compare equal. Block 2, for example, has 4098 bytes and its byte 1 is 1 * 7 + 2 = 9.
  static std::vector<uint8_t> Block(int index) {
    std::vector<uint8_t> b(4096 + index);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + index);
    return b;
  }
  // The reader's side: spools `count` blocks, then fails or ends.
  void Spool(SpoolHandOver &h, int count, bool fail) {
    for (int index = 1; index <= count; ++index) {
      const std::vector<uint8_t> b = Block(index);
      ASSERT_EQ(WriteSpoolFile(File(index, false), File(index, true), b.data(), b.size()),
                SpoolWrite::kWritten);
      // Announced after the write has returned with the file under its complete name, so the
      // taking side is never sent to a file still being written.
      h.FileWritten(index);
    }
    if (fail) h.ReadFailed();
    h.ReaderDone();
  }
  // The file name comes from the hand-over's own readIndex, while `index` merely sets the expected
  // size. The buffer is zeroed first so that bytes of an earlier block cannot pass for this one.
  bool Take(SpoolHandOver &h, std::vector<uint8_t> &into, int index) {
    into.assign(Block(index).size(), 0);
    return h.TakeFile(File(h.readIndex, true), false, GetParam().rules, Record,
                      static_cast<uint32_t>(into.size()), into.data());
  }
  size_t FilesLeft() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  fs::path folder;
};

TEST_P(SpoolReadTest, TakesEveryBlockInOrderAndLeavesNoFile) {
  SpoolHandOver h;
  std::thread reader([&] { Spool(h, 4, false); });
  std::vector<uint8_t> got;
  for (int index = 1; index <= 4; ++index) {
    ASSERT_TRUE(Take(h, got, index)) << "block " << index;
    EXPECT_EQ(got, Block(index)) << "block " << index;
  }
  EXPECT_FALSE(Take(h, got, 5)) << "the reader ended: no fifth block comes";
  reader.join();
  EXPECT_EQ(FilesLeft(), 0u);
  EXPECT_TRUE(g_shown.empty());
}

TEST_P(SpoolReadTest, BlocksWrittenBeforeAFailureAreStillTaken) {
  SpoolHandOver h;
  std::thread reader([&] { Spool(h, 2, true); });
  std::vector<uint8_t> got;
  for (int index = 1; index <= 2; ++index) {
    ASSERT_TRUE(Take(h, got, index)) << "block " << index;
    EXPECT_EQ(got, Block(index));
  }
  EXPECT_FALSE(Take(h, got, 3));
  reader.join();
  EXPECT_TRUE(g_shown.empty()) << "a failed reader's missing block is no open failure";
}

TEST_P(SpoolReadTest, AFileThatNeverOpensIsToldAfterTheLibrarysTries) {
  SpoolHandOver h;
  // Spooling runs on the test's own thread here, so block 1 is announced and the reader has ended
  // before its file is taken away. The take then meets an announced block without a file.
  Spool(h, 1, false);
  fs::remove(File(1, true));
  std::vector<uint8_t> got;
  const uint64_t before = tavro::clock::SimulatedTimeUs();
  EXPECT_FALSE(Take(h, got, 1));
  const SpoolOpenRules &r = GetParam().rules;
  const uint64_t waitedMs = (tavro::clock::SimulatedTimeUs() - before) / 1000;
  // The retry sleep falls between tries, so there is one less of them than tries: three tries
  // would sleep twice, after the one sleep before the first open.
  EXPECT_EQ(waitedMs, r.beforeOpenSleepMs + uint64_t(r.tries - 1) * r.retrySleepMs);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0], "Open image file failed (Write) .");
}

TEST_P(SpoolReadTest, AShortFileHoldsNoWholeBlock) {
  SpoolHandOver h;
  const std::vector<uint8_t> b = Block(1);
  // One byte short: 4096 of the 4097 bytes that Take asks for. The take fails, yet the file must
  // be gone afterwards.
  ASSERT_EQ(WriteSpoolFile(File(1, false), File(1, true), b.data(), b.size() - 1), SpoolWrite::kWritten);
  h.FileWritten(1);
  std::vector<uint8_t> got;
  EXPECT_FALSE(Take(h, got, 1));
  EXPECT_EQ(FilesLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Variants, SpoolReadTest,
                         ::testing::Values(Variant{"zk58", kReferenceSpoolOpen},
                                           Variant{"zm41qk", zm41qk::kSpoolOpen},
                                           Variant{"zt71", zt71::kSpoolOpen}),
                         [](const ::testing::TestParamInfo<Variant> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
