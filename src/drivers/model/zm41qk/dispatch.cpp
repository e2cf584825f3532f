// The command set of the ZM41QK library, row for row, and its dispatcher: the shared
// table lookup, with the multi-exposure run ended after each scan command. Unlike the
// reference dispatcher it keeps no record of earlier commands.
#include "driverentry.h"
#include "commandrows.h"
#include "commandtable.h"
#include "scannerdevice.h"
#include "zm41qk.h"

uint32_t zm41qk::multiExposureRun = 0;

namespace {

// The library's one scanner object: constructed when the library is loaded, destroyed
// when it is unloaded.
CScannerDevice g_ScannerDevice;

using Row = CommandRow<CScannerDevice>;
using Device = CScannerDevice;

constexpr Row kCommands[] = {
    older_line::kLoadLibrary,
    older_line::kFreeLibrary,
    older_line::kFindFirstScanner,
    older_line::kFindNextScanner,
    older_line::kOpenScanner,
    older_line::kGetDriverVersion,
    older_line::kUpdateFirmware,
    older_line::kFilmEject,
    older_line::kFilmMoveFrame,
    older_line::kFilmMoveStep,
    older_line::kFilmMoveCheck,
    older_line::kGetFilmIndex,
    older_line::kGetFrameCount,
    {ID_AutoFocus, [](Device &s, void *d) { return s.AutoFocus(Block<const uint8_t>(d)); }, true},
    older_line::kGetFocusPosition,
    older_line::kSetFocusPosition,
    older_line::kAutoExposure,
    older_line::kGetLastError,
    older_line::kScanLegacy,
    older_line::kSetHostData,
    older_line::kGetScannerStatus,
    older_line::kGetInquiryData,
    older_line::kAutoAlign,
    older_line::kGetModelCodes,
    older_line::kSetMultiSample,
    older_line::kMoveHolderBack,
    older_line::kDminAlignment,
    older_line::kScan,
    older_line::kGetScanExposure,
    older_line::kGetFunctionInfo,
    older_line::kReset,
    older_line::kGetHolderByte,
    older_line::kSetFilmIndex,
    // Served without a handler: the reference's clearing request is never sent.
    {ID_VendorE804, [](Device &, void *) { return 1; }, false},
    older_line::kSetLogFolder,
    older_line::kSetWorkFolder,
    older_line::kSetInfoBlock,
    older_line::kGetInfoBlock,
    older_line::kGetHardwareFlag,
    older_line::kMotorMove,
    {ID_ReadCalibrationInfo, [](Device &s, void *d) { return s.ReadCalibrationInfo(d, 0); }, true},
    older_line::kFocusHome,
    older_line::kFocusGoto,
    older_line::kReadShadingData,
    older_line::kStartScanRaw,
    older_line::kCarriageHome,
    older_line::kGetExposureLimits,
    older_line::kDumpExposureLimits,
    older_line::kGetScanCounter,
    older_line::kGetCounter2,
    older_line::kGetCounter3,
    older_line::kClearScanCounter,
    older_line::kClearCounter2,
    older_line::kClearCounter3,
    older_line::kClearCounter0,
    older_line::kGetStoredModelCode,
    older_line::kSetStoredModelCode,
    {ID_LoadCalibrationFiles,
     [](Device &s, void *d) { return s.LoadCalibrationFiles(Block<CalibrationFileRequest>(d)); }, false},
    older_line::kGetParamBlock,
    older_line::kSetParamBlock10,
    older_line::kGetParamBlock10,
    {ID_SetVendorEE, [](Device &s, void *d) { return s.SetVendorEE(ValueIn<uint8_t>(d)); }, true},
    older_line::kSetScanCounter,
    older_line::kMotorMoveEx,
    older_line::kSetWordF5Alt,
    {ID_GetWordF6, [](Device &s, void *) { return s.VendorF6(); }, false},
    older_line::kSetWordF5,
    older_line::kSetFactoryParams,
};
static_assert(CodesAreUnique<Device>(kCommands), "a command code has two rows");

bool IsScanCommand(int command) {
  return command == ID_ScanLegacy || command == ID_Scan;
}

}  // namespace

const CommandTable<CScannerDevice> kZM41QKCommands(kCommands);

const DriverEntry g_DriverEntry = {
    2000, [](int command, void *data) { return g_ScannerDevice.Dispatch(command, data); }};

int CScannerDevice::Dispatch(int command, void *data) {
  const int result = RunCommand(kZM41QKCommands, *this, command, data);
  // A scan command ends the multi-exposure run whatever its outcome.
  if (IsScanCommand(command)) zm41qk::multiExposureRun = 0;
  return result;
}
