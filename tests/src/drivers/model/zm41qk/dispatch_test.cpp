// The ZM41QK library's dispatcher: its command set row for row, the shared dispatcher
// contract through the built library, the codes whose handler gets a value, the answers
// it gives without a scanner, and the multi-exposure run that every scan command ends.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "commandtable.h"
#include "dispatchcontract.h"
#include "driverlibrary.h"
#include "scannerdevice.h"
#include "scannerio.h"
#include "zm41qk.h"

namespace {

using tavrotest::DispatchCase;
using tavrotest::Untouched;
using tavrotest::ValueRow;

const char kLibrary[] = "ZM41QK";

// The library's command set: the reference set without 45, 51, 1019, 1025, 1026, 1027
// and 1031, with 17, 36, 37, 38, 1024, 1032 and 1033 added.
TEST(Zm41qkCommandSet, ServesExactlyItsCodes) {
  const std::vector<int> expected = {
      1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,   16,   17,
      18,   19,   20,   21,   22,   23,   24,   25,   26,   27,   32,   33,   35,   36,   37,   38,   46,
      47,   48,   49,   50,   52,   1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012,
      1013, 1014, 1015, 1016, 1017, 1018, 1020, 1021, 1022, 1023, 1024, 1030, 1032, 1033, 1034, 1035, 3001};
  EXPECT_EQ(tavrotest::SortedCodes(kZM41QKCommands), expected);
}

// The values the dispatcher unpacks reach the handler as read from the first bytes.
TEST(Zm41qkCommandSet, MultiSampleGetsTheFirstByte) {
  CScannerDevice device;
  uint8_t block[4] = {12, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(RunCommand(kZM41QKCommands, device, ID_SetMultiSample, block), 1);
  EXPECT_EQ(device.m_MultiSample, 8u);
  block[0] = 0;
  EXPECT_EQ(RunCommand(kZM41QKCommands, device, ID_SetMultiSample, block), 1);
  EXPECT_EQ(device.m_MultiSample, 1u);
}

// The hardware flag is never reported, whatever the object holds.
TEST(Zm41qkCommandSet, HardwareFlagAlwaysAbsent) {
  CScannerDevice device;
  device.m_bHasHwId = 1;
  EXPECT_EQ(RunCommand(kZM41QKCommands, device, ID_GetHardwareFlag, nullptr), 0);
}

// Commands 19 and 32 end the multi-exposure run whatever their result, also when the
// block was refused; no other command touches it.
struct RunFlagCase {
  const char *name;
  int command;
  bool withBlock;
  uint32_t flagAfter;
};
void PrintTo(const RunFlagCase &c, std::ostream *os) {
  *os << c.name;
}

const RunFlagCase kRunFlagCases[] = {
    {"ScanEndsRun", ID_Scan, true, 0},
    {"RefusedScanEndsRun", ID_Scan, false, 0},
    {"LegacyScanEndsRun", ID_ScanLegacy, true, 0},
    {"RefusedLegacyScanEndsRun", ID_ScanLegacy, false, 0},
    {"ExposureReadKeepsRun", ID_GetScanExposure, true, 1},
    {"UnservedCodeKeepsRun", 45, true, 1},
};

class Zm41qkRunFlag : public ::testing::TestWithParam<RunFlagCase> {};

TEST_P(Zm41qkRunFlag, AfterCommand) {
  const RunFlagCase &c = GetParam();
  CScannerDevice device;
  std::vector<uint8_t> block(sizeof(ScanBlock), 0);
  zm41qk::multiExposureRun = 1;
  device.Dispatch(c.command, c.withBlock ? block.data() : nullptr);
  EXPECT_EQ(zm41qk::multiExposureRun, c.flagAfter);
  zm41qk::multiExposureRun = 0;
}

INSTANTIATE_TEST_SUITE_P(Dispatch, Zm41qkRunFlag, ::testing::ValuesIn(kRunFlagCases),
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
  return {
      {l, "LoadLibrary", ID_LoadLibrary, {}, 1, Untouched({})},
      {l, "FreeLibraryWritesNothing", ID_FreeLibrary, {}, 1, Untouched({})},
      // No scanner: the find walks the interface kinds and ends at kind 2 (byte 36); no
      // model is accepted, nothing else of the descriptor is written.
      {l, "FindFirstNoScanner", ID_FindFirstScanner, std::vector<uint8_t>(65, 0), 0, KindAtEnd()},
      {l, "FindNextNoScanner", ID_FindNextScanner, std::vector<uint8_t>(65, 0), 0, KindAtEnd()},
      {l, "OpenWithoutScanner", ID_OpenScanner, {}, 0, Untouched({}, 65)},
      {l, "DriverVersion", ID_GetDriverVersion, {2, 0, 0, 0}, 1, {2, 0, 0, 0, '2', '.', '0', '0', 0}},
      {l, "FirmwareRevisionBeforeOpen", ID_GetDriverVersion, {1, 0, 0, 0}, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {l, "DriverVersionUnknownWhich", ID_GetDriverVersion, {3, 0, 0, 0}, 0, Untouched({3, 0, 0, 0})},
      // The error word without a transport is 0, and the command still succeeds.
      {l, "LastErrorWithoutTransport", ID_GetLastError, {0xFF, 0xFF, 0xFF, 0xFF}, 1, {0, 0, 0, 0, 0xAA}},
      // Served without any device traffic, even before an open.
      {l, "VendorE804AnswersAlone", ID_VendorE804, {}, 1, Untouched({})},
      {l, "HardwareFlagAbsent", ID_GetHardwareFlag, {}, 0, Untouched({})},
      {l, "CalibrationFilesNeverLoaded", ID_LoadCalibrationFiles, {}, 0, Untouched({})},
      {l, "MultiSample", ID_SetMultiSample, {12}, 1, Untouched({12})},
      {l, "ScanExposureBeforeScan", ID_GetScanExposure, {}, 1, {0, 0, 0, 0, 0, 0, 0xAA}},
      {l, "WorkFolderIgnored", ID_SetWorkFolder, {}, 1, Untouched({})},
      {l,
       "FactoryParams",
       ID_SetFactoryParams,
       {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0},
       1,
       Untouched({1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0})},
      // Requests of the reference set fail before an open has created a transport.
      {l, "StoredModelCodeNeedsTransport", ID_GetStoredModelCode, {}, 0, Untouched({})},
      {l, "InfoBlockNeedsTransport", ID_GetInfoBlock, {}, 0, Untouched({}, 16)},
      {l, "WordF6NeedsTransport", ID_GetWordF6, {}, 0, Untouched({})},
      {l, "WordF5NeedsTransport", ID_SetWordF5, {1, 2}, 0, Untouched({1, 2})},
      {l, "WordF5AltNeedsTransport", ID_SetWordF5Alt, {1, 2}, 0, Untouched({1, 2})},
      {l, "ParamBlock10NeedsTransport", ID_GetParamBlock10, {}, 0, Untouched({})},
      // Codes of the reference set this library does not serve.
      {l, "NoCancelScan", 45, {}, 0, Untouched({})},
      {l, "NoCalibrationCommand", 51, {}, 0, Untouched({})},
      {l, "NoSecondCalibrationRead", 1019, {}, 0, Untouched({})},
      {l, "NoTable128", 1025, {}, 0, Untouched({})},
      {l, "NoRegisterAccess", 1031, {}, 0, Untouched({})},
      {l, "NoNotifyCallback", 2000, {}, 0, Untouched({})},
  };
}

using tavrotest::DispatchContractCase;
INSTANTIATE_TEST_SUITE_P(ZM41QK, DispatchContractCase, ::testing::ValuesIn(Cases()),
                         tavrotest::DispatchCaseName);

using tavrotest::ContractRows;
using tavrotest::DispatchContractRow;
using tavrotest::DispatchContractUnserved;
using tavrotest::DispatchContractValue;

INSTANTIATE_TEST_SUITE_P(ZM41QK, DispatchContractRow,
                         ::testing::ValuesIn(ContractRows(kLibrary, kZM41QKCommands)),
                         tavrotest::ContractRowName);
INSTANTIATE_TEST_SUITE_P(ZM41QK, DispatchContractUnserved,
                         ::testing::Values(tavrotest::UnservedSet{kLibrary,
                                                                  tavrotest::UnservedCodes(kZM41QKCommands)}),
                         [](const auto &) { return std::string("every"); });
INSTANTIATE_TEST_SUITE_P(
    ZM41QK, DispatchContractValue,
    ::testing::Values(ValueRow{kLibrary, ID_SetFocusPosition, 4}, ValueRow{kLibrary, ID_SetFilmIndex, 4},
                      ValueRow{kLibrary, ID_SetScanCounter, 4}, ValueRow{kLibrary, ID_SetMultiSample, 1},
                      ValueRow{kLibrary, ID_SetVendorEE, 1}, ValueRow{kLibrary, ID_SetStoredModelCode, 2},
                      ValueRow{kLibrary, ID_SetWordF5Alt, 2}, ValueRow{kLibrary, ID_SetWordF5, 2}),
    tavrotest::ValueRowName);

// The library exports its entry and nothing else of the project.
TEST(Zm41qkExports, OnlyTheEntry) {
  EXPECT_EQ(DefinedDynamicSymbols(DriverLibrary::StagedPath(kLibrary)),
            std::vector<std::string>{"ScannerDeviceIO"});
}

}  // namespace
