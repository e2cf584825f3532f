// Device memory and the register dump of the HX command object against the simulated
// controller: page splits, the type-1 framing and window, 64-byte reads, unknown types
// and the dump file in the data folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chipdiag.h"
#include "hxcommand.h"
#include "hxsimfixture.h"

namespace fs = std::filesystem;

namespace {

// Judges device-memory access by the requests that the simulated controller records: 0x83 carries
// the writes and 0x84 the reads. The memory type passed last selects the index range, and a
// transfer is cut into several requests whose order and lengths are compared exactly. The last
// test writes the registers to a text file instead and reads that back.
class MemoryTest : public HxSimTest {
 protected:
  // Device-memory requests of the trace: {index, length}.
  std::vector<std::pair<uint32_t, uint32_t>> MemoryRequests(uint32_t request) const {
    // The pairs keep the order of the trace, so comparing whole lists checks the sequence as well
    // as the sizes.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto &r : dev_->Requests())
      if (r.request == request && r.index >= 0xC000) out.push_back({r.index, r.length});
    return out;
  }
  HXCommand cmd_;
};

TEST_F(MemoryTest, WritesFollowPages) {
  std::vector<uint8_t> data(40);
  // Distinct values, none of them zero, make a swapped or unwritten piece show up when the data is
  // read back.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  ASSERT_TRUE(cmd_.WriteDeviceMemory(data.data(), 4, 40, 2));
  // Starting at 4, the first request only fills up to the next multiple of 8; four full pages and
  // a rest of 4 follow: 4 + 4 * 8 + 4 = 40.
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{0xD004, 4}, {0xD008, 8}, {0xD010, 8},
                                                           {0xD018, 8}, {0xD020, 8}, {0xD028, 4}};
  EXPECT_EQ(MemoryRequests(0x83), want);
  std::vector<uint8_t> back(40);
  dev_->ClearTrace();
  ASSERT_TRUE(cmd_.ReadDeviceMemory(back.data(), 4, 40, 2));
  EXPECT_EQ(back, data);
}

TEST_F(MemoryTest, ModelCodeInTheParameterMemory) {
  const uint8_t code = 93;
  ASSERT_TRUE(cmd_.WriteDeviceMemory(&code, 5, 1, 1));
  // One byte of type 1 costs three writes: the one at 0xE100 plus the address carries it, the
  // other two frame it. The read below needs no frame and uses 0xE200 plus the address.
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{0xE060, 1}, {0xE105, 1}, {0xE000, 1}};
  EXPECT_EQ(MemoryRequests(0x83), want);
  EXPECT_EQ(dev_->ParameterMemory(5), 93);
  dev_->ClearTrace();
  uint8_t back = 0;
  ASSERT_TRUE(cmd_.ReadDeviceMemory(&back, 5, 1, 1));
  EXPECT_EQ(back, 93);
  EXPECT_EQ(MemoryRequests(0x84), (std::vector<std::pair<uint32_t, uint32_t>>{{0xE205, 1}}));
}

TEST_F(MemoryTest, ReadsGoIn64ByteRequests) {
  std::vector<uint8_t> buffer(130);
  ASSERT_TRUE(cmd_.ReadDeviceMemory(buffer.data(), 0, 130, 7));
  // 130 bytes split into 64 + 64 + 2, and each index moves on by 0x40. Reads are not cut at 8-byte
  // pages.
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{0xC000, 64}, {0xC040, 64}, {0xC080, 2}};
  EXPECT_EQ(MemoryRequests(0x84), want);
}

TEST_F(MemoryTest, UnknownTypesSendNothing) {
  uint8_t b[4] = {};
  for (int type : {0, 8, -1}) {
    EXPECT_FALSE(cmd_.WriteDeviceMemory(b, 0, 4, type)) << type;
    EXPECT_FALSE(cmd_.ReadDeviceMemory(b, 0, 4, type)) << type;
  }
  // The unfiltered list is used, so the refusal must come before any request at all.
  EXPECT_TRUE(dev_->Requests().empty());
}

TEST_F(MemoryTest, FailedChunkStopsTheWrite) {
  std::vector<uint8_t> data(40, 1);
  dev_->FailRequest(0x83);
  EXPECT_FALSE(cmd_.WriteDeviceMemory(data.data(), 4, 40, 2));
  // The failed request is itself recorded, hence one and not none; the same write sends six when
  // it succeeds.
  EXPECT_EQ(MemoryRequests(0x83).size(), 1u);
}

TEST_F(MemoryTest, RegisterDumpInTheDataFolder) {
  const fs::path dir = fs::temp_directory_path() / ("hxdump_" + std::to_string(getpid()));
  fs::create_directories(dir);
  cmd_.SetDataFolder(dir.c_str());
  // A known value gives the dump a line to recognise. Line i holds register i + 1, so 0x0B is at
  // index 10, and 287 lines end at 0x11F.
  ASSERT_EQ(AsicWriteRegister(0x0B, 0x2A), 1);
  g_bChipDiagnostics = false;
  for (int infrared : {0, 1}) {
    ASSERT_EQ(cmd_.DumpRegisters(infrared), 1);
    // The file is opened as soon as DumpRegisters returns, so its content must be fully written
    // out by then.
    std::ifstream in(dir / (infrared ? "log_reg_RGBIR.txt" : "log_reg_RGB.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 287u);
    EXPECT_EQ(lines[0], " 0x0001, 0x00 ");
    EXPECT_EQ(lines[10], " 0x000b, 0x2a ");
    EXPECT_EQ(lines[286], " 0x011f, 0x00 ");
  }
  // This subfolder is never created, so the file cannot be opened and the dump has to return -1.
  cmd_.SetDataFolder((dir / "missing").c_str());
  // The message is printed only with diagnostics on, and this also undoes the switch made above.
  g_bChipDiagnostics = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(cmd_.DumpRegisters(0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "......input file open error!!!\n");
  fs::remove_all(dir);
}

}  // namespace
