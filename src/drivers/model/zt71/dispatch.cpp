// The command set of the ZT71 library, row for row, and its dispatcher: the shared table
// lookup and nothing else; unlike the reference dispatcher it keeps no record of earlier
// commands.
#include "driverentry.h"
#include "commandrows.h"
#include "commandtable.h"
#include "scannerdevice.h"
#include "zt71.h"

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
    // The download closes the device through the transport afterwards.
    older_line::kUpdateFirmware,
    older_line::kFilmEject,
    older_line::kFilmMoveFrame,
    older_line::kFilmMoveStep,
    older_line::kFilmMoveCheck,
    older_line::kGetFilmIndex,
    older_line::kGetFrameCount,
    // The lens stays where it is: nothing is sent.
    {ID_AutoFocus, [](Device &, void *) { return 1; }, false},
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
    {ID_CancelScan, [](Device &s, void *) { return s.CancelScan(); }, false},
    older_line::kVendorE804,
    older_line::kSetLogFolder,
    older_line::kSetWorkFolder,
    older_line::kSetInfoBlock,
    older_line::kGetInfoBlock,
    older_line::kGetHardwareFlag,
    older_line::kMotorMove,
    older_line::kReadCalibrationInfo,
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
    older_line::kReadCalibrationInfo1,
    older_line::kGetParamBlock,
    older_line::kSetParamBlock10,
    older_line::kGetParamBlock10,
    older_line::kReadTable128,
    {ID_VendorF4Off, [](Device &s, void *) { return s.VendorF4Off(); }, false},
    {ID_VendorF4On, [](Device &s, void *) { return s.VendorF4On(); }, false},
    older_line::kSetScanCounter,
    older_line::kMotorMoveEx,
    older_line::kSetWordF5Alt,
    older_line::kSetFactoryParams,
};
static_assert(CodesAreUnique<Device>(kCommands), "a command code has two rows");

}  // namespace

const CommandTable<CScannerDevice> kZT71Commands(kCommands);

const DriverEntry g_DriverEntry = {
    2000, [](int command, void *data) { return g_ScannerDevice.Dispatch(command, data); }};

int CScannerDevice::Dispatch(int command, void *data) {
  return RunCommand(kZT71Commands, *this, command, data);
}
