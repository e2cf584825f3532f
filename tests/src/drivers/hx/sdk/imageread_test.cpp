// The image read's sizing rules: bytes per line by colour mode and lines per block by
// line length, scan height, DICE flag and line-count mode; the collector's wait for the
// reader's spool files on the simulated time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "clock.h"
#include "cusbinterface.h"
#include "imageread.h"

namespace {

TEST(HxImageReadSizing, BytesPerLineByColourMode) {
  const struct {
    int mode;
    uint32_t bytes;
  } cases[] = {{3, 15000}, {7, 30000}, {8, 30000}, {12, 60000}, {0, 0}, {2, 0}, {4, 0}, {13, 0}};
  for (const auto &c : cases) EXPECT_EQ(ImageReadBytesPerLine(c.mode, 5000), c.bytes) << "mode " << c.mode;
  EXPECT_EQ(ImageReadBytesPerLine(3, -4), 0u);
}

TEST(HxImageReadSizing, LinesPerBlock) {
  const struct {
    const char *name;
    uint32_t bytesPerLine, lines;
    int dice, lineCountMode;
    uint16_t block;
  } cases[] = {
      {"wide colour", 15000, 1000, 0, 1, 139},
      {"wide colour with DICE", 15000, 1000, 1, 1, 136},
      {"narrow: the cap", 300, 100000, 0, 1, 150},
      {"narrow with DICE: cap then multiple of 4", 300, 100000, 1, 1, 148},
      {"short scan", 300, 8, 0, 1, 7},
      {"short scan with DICE", 300, 8, 1, 1, 8},
      {"one line with DICE", 300, 1, 1, 1, 1},
      {"no lines", 300, 0, 0, 1, 1},
      {"widest line", kBlockBytesMax, 100, 1, 1, 1},
      {"line-count mode 0 keeps the height out", 15000, 10, 0, 0, 139},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t b = ImageReadLinesPerBlock(c.bytesPerLine, c.lines, c.dice, c.lineCountMode);
    EXPECT_EQ(b, c.block);
    EXPECT_LE(b, kLinesPerBlockMax);
    EXPECT_LE(static_cast<uint64_t>(b) * c.bytesPerLine, kBlockBytesMax) << "a block fits its ring slot";
  }
  EXPECT_EQ(ImageReadLinesPerBlock(0, 100, 0, 1), 0) << "no line length, no block";
}

// The collector waiting for a spool file that the reader has not written yet waits for the
// reader, whose own waits carry the device's time: under time scale 0 the wait adds at most
// its one pause to the simulated time, however long the reader takes for real, before the
// first block and before a later one. Counting the pause again at every look would run the
// simulated device's clock ahead by a real-time-dependent amount while the reader drives it.
TEST(HxImageReadCollector, WaitingForTheReaderAddsOnePauseToTheSimulatedTime) {
  tavro::clock::SetTimeScale(0);
  HxInterfaceState &s = InterfaceState();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "hx-collector-wait";
  std::filesystem::create_directories(folder);
  s.spoolFolder = folder;
  for (const bool firstWritten : {false, true}) {
    SCOPED_TRACE(firstWritten ? "a later block" : "the first block");
    s.stopRequest = 0, s.readerDone = 0, s.firstBlockWritten = firstWritten ? 1 : 0;
    s.readCounter = 1, s.writeCounter = 1;
    const uint64_t before = tavro::clock::SimulatedTimeUs();
    int result = -1;
    std::thread collector([&result] {
      uint8_t block[4];
      result = ReadSpoolBlock(block, sizeof block);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t waited = tavro::clock::SimulatedTimeUs() - before;
    {
      std::lock_guard<std::mutex> lock(s.spoolMutex);
      s.readerDone = 1;
    }
    s.spooled.notify_all();
    collector.join();
    EXPECT_EQ(result, 0) << "the reader ended without the file";
    EXPECT_LE(waited, 3000000u) << "simulated microseconds passed while the reader wrote nothing";
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
