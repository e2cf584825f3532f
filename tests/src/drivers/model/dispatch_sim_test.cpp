// The staged reference driver as the main program uses it: loaded with dlopen, reached
// only through ScannerDeviceIO, in front of the simulated scanner of model 65 chosen by
// TAVRO_SIMULATED_SCANNER, and without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driverlibrary.h"
#include "scannerio.h"
#include "simdevice.h"

namespace {

// A test calls Load before anything else, because library_ is null until then and Io dereferences
// it. Requests then pass as a command number and an untyped pointer, so each buffer has to match
// the driver's layout byte for byte.
class Zk58Simulated : public ::testing::Test {
 protected:
  void Load(const char *profile) {
    profile_.emplace(profile);
    library_ = std::make_unique<DriverLibrary>(DriverLibrary::StagedPath("ZK58"));
    ASSERT_TRUE(library_->Loaded()) << library_->Error();
  }
  void TearDown() override {
    // The driver goes first, while the profile it was loaded under is still in place.
    library_.reset();
    profile_.reset();
  }
  int Io(int command, void *data) { return library_->Io(command, data); }

  // A find entry as the main program prepares it.
  struct Entry {
    // The pointer at offset 28 is not on an 8-byte boundary, so it is copied in with memcpy rather
    // than assigned.
    alignas(8) uint8_t bytes[69] = {};
    Entry() {
      const char *accepted = tavro::models::kProgramAccepted;
      std::memcpy(bytes + 28, &accepted, sizeof accepted);
    }
    ScannerDescriptor *get() { return reinterpret_cast<ScannerDescriptor *>(bytes); }
  };

  std::optional<tavrotest::SimulatedScannerProfile> profile_;
  std::unique_ptr<DriverLibrary> library_;
};

TEST_F(Zk58Simulated, FindsOpensAndIdentifiesModel65) {
  Load("zk58-65");
  Entry first;
  ASSERT_EQ(Io(ID_FindFirstScanner, first.get()), 1);
  EXPECT_EQ(first.bytes[36], 0);
  Entry next;
  EXPECT_EQ(Io(ID_FindNextScanner, next.get()), 0);
  // The search that finds nothing still writes this byte: it holds 1, one past the 0 of the
  // scanner found before.
  EXPECT_EQ(next.bytes[36], 1);

  ASSERT_EQ(Io(ID_OpenScanner, first.get()), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(first.bytes), 3), "ZEL");

  // Only the first byte is set, to the block's own size; the other 172 start at zero.
  uint8_t inquiry[173] = {173};
  ASSERT_EQ(Io(ID_GetInquiryData, inquiry), 1);
  // Low byte first: 3600 is stored as 16, 14, and 16 + 14 * 256 = 3600.
  auto u16 = [&](int o) { return inquiry[o] | inquiry[o + 1] << 8; };
  EXPECT_EQ(u16(117), 65);
  EXPECT_EQ(u16(37), 3600);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(inquiry + 33), 4), "1.10");
  std::vector<int> resolutions;
  // A zero entry ends the list early; a full list of 20 ends at 133 + 40 = 173, exactly the end of
  // the block.
  for (int i = 0; i < 20 && u16(133 + 2 * i); ++i) resolutions.push_back(u16(133 + 2 * i));
  EXPECT_EQ(resolutions, (std::vector<int>{300, 600, 900, 1200, 1800, 2400, 3600}));

  FunctionInfoBlock info{};
  info.length = 19;
  ASSERT_EQ(Io(ID_GetFunctionInfo, &info), 1);
  EXPECT_EQ(info.flags[0], 1);
  EXPECT_EQ(info.flags[3], 1);
  EXPECT_EQ(info.flags[7], 1);

  uint8_t version[12] = {1, 0, 0, 0};
  ASSERT_EQ(Io(ID_GetDriverVersion, version), 1);
  EXPECT_STREQ(reinterpret_cast<char *>(version + 4), "1.10");

  uint8_t stored[2] = {};
  ASSERT_EQ(Io(ID_GetStoredModelCode, stored), 1);
  // 'A' is 65, the model number read from the inquiry block above.
  EXPECT_EQ(stored[0], 'A');

  // Starts out nonzero so that a 0 afterwards can only come from the driver.
  uint32_t error = 0xFFFFFFFF;
  ASSERT_EQ(Io(ID_GetLastError, &error), 1);
  EXPECT_EQ(error, 0u);

  EXPECT_EQ(Io(ID_FreeLibrary, nullptr), 1);
}

// A calibration right after one that succeeded is not repeated and succeeds as well (a
// 120-film model: the models that calibrate on demand).
TEST_F(Zk58Simulated, CalibrationRightAfterASuccessfulOneSucceeds) {
  Load("zk58-60");
  Entry first;
  ASSERT_EQ(Io(ID_FindFirstScanner, first.get()), 1);
  ASSERT_EQ(Io(ID_OpenScanner, first.get()), 1);
  uint8_t inquiry[173] = {173};
  ASSERT_EQ(Io(ID_GetInquiryData, inquiry), 1);
  ASSERT_EQ(Io(ID_DoCalibration, nullptr), 1);
  EXPECT_EQ(Io(ID_DoCalibration, nullptr), 1);
  EXPECT_EQ(Io(ID_FreeLibrary, nullptr), 1);
}

TEST_F(Zk58Simulated, WithoutTheVariableFindsNothing) {
  Load(nullptr);
  Entry first;
  EXPECT_EQ(Io(ID_FindFirstScanner, first.get()), 0);
  EXPECT_EQ(Io(ID_OpenScanner, first.get()), 0);
  uint32_t error = 0xFFFFFFFF;
  ASSERT_EQ(Io(ID_GetLastError, &error), 1);
  // Finding no scanner is reported through the return value 0 alone, not as a driver error.
  EXPECT_EQ(error, 0u);
}

}  // namespace
