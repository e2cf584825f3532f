// The ZT71 library's dispatcher: its command set row for row, the shared dispatcher
// contract through the built library, the codes whose handler gets a value, and the
// answers it gives without a scanner (fixed exposure and alignment answers, the error
// word, the served model codes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commandtable.h"
#include "dispatchcontract.h"
#include "driverlibrary.h"
#include "scannerdevice.h"
#include "scannerio.h"
#include "zt71.h"

namespace {

using tavrotest::DispatchCase;
using tavrotest::Untouched;
using tavrotest::ValueRow;

const char kLibrary[] = "ZT71";

// The library's command set: every code from 1 to 3001 but 28 to 31, 34, 39 to 44, 51,
// 53 to 1000, 1020, 1024, 1026, 1027, 1031 and 1034 to 3000.
TEST(Zt71CommandSet, ServesExactlyItsCodes) {
  std::vector<int> expected;
  auto add = [&](int from, int to) {
    for (int c = from; c <= to; ++c) expected.push_back(c);
  };
  add(1, 27);
  add(32, 33);
  add(35, 38);
  add(45, 50);
  add(52, 52);
  add(1001, 1019);
  add(1021, 1023);
  add(1025, 1025);
  add(1028, 1030);
  add(1032, 1033);
  add(3001, 3001);
  EXPECT_EQ(tavrotest::SortedCodes(kZT71Commands), expected);
}

// Command 16 keeps the low 16 bits of the int it is given.
TEST(Zt71CommandSet, FocusPositionKeepsLowWord) {
  CScannerDevice device;
  EXPECT_EQ(device.m_FocusPosition, 1);
  const int32_t position = 0x12345;
  EXPECT_EQ(RunCommand(kZT71Commands, device, ID_SetFocusPosition, const_cast<int32_t *>(&position)), 1);
  EXPECT_EQ(device.m_FocusPosition, 0x2345);
}

// Command 45 asks for a multi-exposure scan; command 52 reports the object's flag.
TEST(Zt71CommandSet, CancelScanSetsMultiExposureSwitch) {
  CScannerDevice device;
  EXPECT_EQ(RunCommand(kZT71Commands, device, ID_CancelScan, nullptr), 1);
  EXPECT_EQ(device.m_bMultiExposure, 1u);
}

TEST(Zt71CommandSet, HardwareFlagAsStored) {
  CScannerDevice device;
  EXPECT_EQ(RunCommand(kZT71Commands, device, ID_GetHardwareFlag, nullptr), 0);
  device.m_bHasHwId = 1;
  EXPECT_EQ(RunCommand(kZT71Commands, device, ID_GetHardwareFlag, nullptr), 1);
}

// ---------------------------------------------------------------------------------------
// The served model codes (command 24): the buffer is zero-filled, then receives at most
// its size less one characters of "YU:/".

struct ModelListCase {
  const char *name;
  uint8_t length;
  std::string expected;  // the buffer's bytes up to length
};
void PrintTo(const ModelListCase &c, std::ostream *os) {
  *os << c.name;
}

const ModelListCase kModelLists[] = {
    {"SizeThree", 3, std::string("YU\0", 3)},
    {"ExactFit", 5, std::string("YU:/\0", 5)},
    {"LargerBuffer", 12, std::string("YU:/\0\0\0\0\0\0\0\0", 12)},
    {"SizeOne", 1, std::string("\0", 1)},
    {"SizeZero", 0, ""},
};

class Zt71ModelList : public ::testing::TestWithParam<ModelListCase> {};

TEST_P(Zt71ModelList, ThroughTheLibrary) {
  const ModelListCase &c = GetParam();
  DriverLibrary library(DriverLibrary::StagedPath(kLibrary));
  ASSERT_TRUE(library.Loaded()) << library.Error();
  std::vector<char> buffer(24, 'x');
  ModelCodeListRequest req{buffer.data(), c.length};
  ASSERT_EQ(library.Io(ID_GetModelCodes, &req), 1);
  EXPECT_EQ(std::string(buffer.data(), c.length), c.expected);
  for (size_t i = c.length; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'x') << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Dispatch, Zt71ModelList, ::testing::ValuesIn(kModelLists),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The built library, without a scanner.

// A zeroed descriptor after a find that found nothing.
std::vector<uint8_t> KindAtEnd() {
  std::vector<uint8_t> d(65, 0);
  d[offsetof(ScannerDescriptor, noDevice)] = 2;
  return d;
}

std::vector<DispatchCase> Cases() {
  const std::string l = kLibrary;
  const std::vector<uint8_t> neutral = {100, 0, 100, 0, 100, 0, 0xAA};
  return {
      {l, "LoadLibrary", ID_LoadLibrary, {}, 1, Untouched({})},
      {l, "FreeLibraryWritesNothing", ID_FreeLibrary, {}, 1, Untouched({})},
      // No scanner: the find walks the interface kinds and ends at kind 2 (byte 36); no
      // model is accepted, nothing else of the descriptor is written.
      {l, "FindFirstNoScanner", ID_FindFirstScanner, std::vector<uint8_t>(65, 0), 0, KindAtEnd()},
      {l, "FindNextNoScanner", ID_FindNextScanner, std::vector<uint8_t>(65, 0), 0, KindAtEnd()},
      {l, "OpenWithoutScanner", ID_OpenScanner, {}, 0, Untouched({}, 65)},
      {l, "DriverVersion", ID_GetDriverVersion, {2, 0, 0, 0}, 1, {2, 0, 0, 0, '2', '.', '0', '0', 0}},
      // Focus without work and without a request.
      {l, "AutoFocusFixed", ID_AutoFocus, {}, 1, Untouched({})},
      {l, "SetFocusPosition", ID_SetFocusPosition, {5, 0, 0, 0}, 1, Untouched({5, 0, 0, 0})},
      {l, "AutoExposureNeutral", ID_AutoExposure, {}, 1, neutral},
      {l, "DminAlignmentNeutral", ID_DminAlignment, {}, 1, neutral},
      {l, "AutoAlign", ID_AutoAlign, {}, 1, Untouched({})},
      // The error word without a transport is 0, and the command still succeeds.
      {l, "LastErrorWithoutTransport", ID_GetLastError, {0xFF, 0xFF, 0xFF, 0xFF}, 1, {0, 0, 0, 0, 0xAA}},
      {l, "CancelScan", ID_CancelScan, {}, 1, Untouched({})},
      {l, "HardwareFlagBeforeOpen", ID_GetHardwareFlag, {}, 0, Untouched({})},
      {l, "ScanExposureBeforeScan", ID_GetScanExposure, {}, 1, {0, 0, 0, 0, 0, 0, 0xAA}},
      {l, "WorkFolderIgnored", ID_SetWorkFolder, {}, 1, Untouched({})},
      {l,
       "FactoryParams",
       ID_SetFactoryParams,
       {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0},
       1,
       Untouched({1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0})},
      // Requests fail before an open has created a transport.
      {l, "HolderBackNeedsTransport", ID_MoveHolderBack, {}, 0, Untouched({})},
      {l, "VendorE804NeedsTransport", ID_VendorE804, {}, 0, Untouched({})},
      {l, "WordF5AltNeedsTransport", ID_SetWordF5Alt, {1, 2}, 0, Untouched({1, 2})},
      {l, "StoredModelCodeNeedsTransport", ID_GetStoredModelCode, {}, 0, Untouched({})},
      // Calibration runs inside the scan; codes of the other libraries are not served.
      {l, "NoCalibrationCommand", 51, {}, 0, Untouched({})},
      {l, "NoWordF6", 1034, {}, 0, Untouched({})},
      {l, "NoWordF5", 1035, {1, 2}, 0, Untouched({1, 2})},
      {l, "NoVendorEE", 1024, {7}, 0, Untouched({7})},
      {l, "NoCalibrationFiles", 1020, {}, 0, Untouched({})},
      {l, "NoNotifyCallback", 2000, {}, 0, Untouched({})},
  };
}

using tavrotest::DispatchContractCase;
INSTANTIATE_TEST_SUITE_P(ZT71, DispatchContractCase, ::testing::ValuesIn(Cases()),
                         tavrotest::DispatchCaseName);

using tavrotest::ContractRows;
using tavrotest::DispatchContractRow;
using tavrotest::DispatchContractUnserved;
using tavrotest::DispatchContractValue;

INSTANTIATE_TEST_SUITE_P(ZT71, DispatchContractRow,
                         ::testing::ValuesIn(ContractRows(kLibrary, kZT71Commands)),
                         tavrotest::ContractRowName);
INSTANTIATE_TEST_SUITE_P(ZT71, DispatchContractUnserved,
                         ::testing::Values(tavrotest::UnservedSet{kLibrary,
                                                                  tavrotest::UnservedCodes(kZT71Commands)}),
                         [](const auto &) { return std::string("every"); });
INSTANTIATE_TEST_SUITE_P(
    ZT71, DispatchContractValue,
    ::testing::Values(ValueRow{kLibrary, ID_SetFocusPosition, 4}, ValueRow{kLibrary, ID_SetFilmIndex, 4},
                      ValueRow{kLibrary, ID_SetScanCounter, 4}, ValueRow{kLibrary, ID_SetMultiSample, 1},
                      ValueRow{kLibrary, ID_SetStoredModelCode, 2}, ValueRow{kLibrary, ID_SetWordF5Alt, 2}),
    tavrotest::ValueRowName);

// The library exports its entry and nothing else of the project.
TEST(Zt71Exports, OnlyTheEntry) {
  EXPECT_EQ(DefinedDynamicSymbols(DriverLibrary::StagedPath(kLibrary)),
            std::vector<std::string>{"ScannerDeviceIO"});
}

}  // namespace
