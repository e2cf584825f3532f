// The command set of the ZM41QK library, row for row, and its dispatcher: the shared
// table lookup, with the multi-exposure run ended after each scan command. Unlike the
// reference dispatcher it keeps no record of earlier commands.
#include "driverentry.h"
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
    {ID_LoadLibrary, [](Device &s, void *) { return s.OnLoadLibrary(); }, false},
    {ID_FreeLibrary, [](Device &s, void *) { return s.OnFreeLibrary(); }, false},
    {ID_FindFirstScanner, [](Device &s, void *d) { return s.FindFirstScanner(Block<ScannerDescriptor>(d)); },
     true},
    {ID_FindNextScanner, [](Device &s, void *d) { return s.FindNextScanner(Block<ScannerDescriptor>(d)); },
     true},
    {ID_OpenScanner, [](Device &s, void *d) { return s.OpenScanner(Block<ScannerDescriptor>(d)); }, true},
    {ID_GetDriverVersion,
     [](Device &s, void *d) { return s.GetDriverVersion(Block<DriverVersionRequest>(d)); }, true},
    {ID_UpdateFirmware, [](Device &s, void *d) { return s.UpdateFirmware(Block<FirmwareRequest>(d)); }, true},
    {ID_FilmEject, [](Device &s, void *d) { return s.FilmEject(Block<const uint16_t>(d)); }, true},
    {ID_FilmMoveFrame, [](Device &s, void *d) { return s.FilmMoveFrame(Block<const uint16_t>(d)); }, true},
    {ID_FilmMoveStep, [](Device &s, void *d) { return s.FilmMoveStep(Block<const uint16_t>(d)); }, true},
    {ID_FilmMoveCheck, [](Device &s, void *d) { return s.FilmMoveCheck(Block<const uint16_t>(d)); }, true},
    {ID_GetFilmIndex, [](Device &s, void *d) { return s.GetFilmIndex(Block<int32_t>(d)); }, true},
    {ID_GetFrameCount, [](Device &s, void *d) { return s.GetFrameCount(Block<int32_t>(d)); }, true},
    {ID_AutoFocus, [](Device &s, void *d) { return s.AutoFocus(Block<const uint8_t>(d)); }, true},
    {ID_GetFocusPosition, [](Device &s, void *d) { return s.GetFocusPosition(Block<int32_t>(d)); }, true},
    {ID_SetFocusPosition, [](Device &s, void *d) { return s.SetFocusPosition(ValueIn<int32_t>(d)); }, true},
    {ID_AutoExposure, [](Device &s, void *d) { return s.AutoExposure(Block<uint16_t>(d)); }, true},
    {ID_GetLastError,
     [](Device &s, void *d) {
       const LastErrorCode code = s.GetLastError();
       std::memcpy(d, &code, sizeof code);
       return 1;
     },
     true},
    {ID_ScanLegacy, [](Device &s, void *d) { return s.ScanLegacy(Block<const uint8_t>(d)); }, true},
    {ID_SetHostData, [](Device &s, void *d) { return s.SetHostData(Block<const HostCallbackBlock>(d)); },
     true},
    {ID_GetScannerStatus, [](Device &s, void *d) { return s.GetScannerStatus(Block<ScannerStatusBlock>(d)); },
     true},
    {ID_GetInquiryData, [](Device &s, void *d) { return s.GetInquiryData(Block<InquiryBlock>(d)); }, true},
    {ID_AutoAlign, [](Device &s, void *) { return s.AutoAlign(); }, false},
    {ID_GetModelCodes, [](Device &s, void *d) { return s.GetModelCodes(Block<ModelCodeListRequest>(d)); },
     true},
    {ID_SetMultiSample, [](Device &s, void *d) { return s.SetMultiSample(ValueIn<uint8_t>(d)); }, true},
    {ID_MoveHolderBack, [](Device &s, void *) { return s.MoveHolderBack(); }, false},
    {ID_DminAlignment, [](Device &s, void *d) { return s.DminAlignment(Block<uint16_t>(d)); }, true},
    {ID_Scan, [](Device &s, void *d) { return s.Scan(Block<ScanBlock>(d)); }, true},
    {ID_GetScanExposure, [](Device &s, void *d) { return s.GetScanExposure(Block<uint16_t>(d)); }, true},
    {ID_GetFunctionInfo, [](Device &s, void *d) { return s.GetFunctionInfo(Block<FunctionInfoBlock>(d)); },
     true},
    {ID_Reset, [](Device &s, void *) { return s.Reset(); }, false},
    {ID_GetHolderByte, [](Device &s, void *d) { return s.GetHolderByte(Block<int>(d)); }, true},
    {ID_SetFilmIndex, [](Device &s, void *d) { return s.SetFilmIndex(ValueIn<int32_t>(d)); }, true},
    // Served without a handler: the reference's clearing request is never sent.
    {ID_VendorE804, [](Device &, void *) { return 1; }, false},
    {ID_SetLogFolder, [](Device &s, void *d) { return s.SetLogFolder(Block<const char>(d)); }, false},
    {ID_SetWorkFolder, [](Device &s, void *) { return s.SetWorkFolder(); }, false},
    {ID_SetInfoBlock, [](Device &s, void *d) { return s.SetInfoBlock(Block<const uint8_t>(d)); }, true},
    {ID_GetInfoBlock, [](Device &s, void *d) { return s.GetInfoBlock(Block<uint8_t>(d)); }, true},
    {ID_GetHardwareFlag, [](Device &s, void *) { return static_cast<int>(s.GetHardwareFlag()); }, false},
    {ID_MotorMove, [](Device &s, void *d) { return s.MotorMove(Block<const MotorMoveBlock>(d)); }, true},
    {ID_ReadCalibrationInfo, [](Device &s, void *d) { return s.ReadCalibrationInfo(d, 0); }, true},
    {ID_FocusHome, [](Device &s, void *) { return s.FocusHome(); }, false},
    {ID_FocusGoto, [](Device &s, void *) { return s.FocusGoto(); }, false},
    {ID_ReadShadingData, [](Device &s, void *d) { return s.ReadShadingData(d); }, true},
    {ID_StartScanRaw, [](Device &s, void *) { return s.StartScanRaw(); }, false},
    {ID_CarriageHome, [](Device &s, void *) { return s.CarriageHome(); }, false},
    {ID_GetExposureLimits,
     [](Device &s, void *d) { return s.GetExposureLimits(Block<ExposureLimitsBlock>(d)); }, true},
    {ID_DumpExposureLimits,
     [](Device &s, void *d) { return s.DumpExposureLimits(Block<ExposureLimitsBlock>(d)); }, true},
    {ID_GetScanCounter, [](Device &s, void *d) { return s.GetScanCounter(Block<uint32_t>(d)); }, true},
    {ID_GetCounter2, [](Device &s, void *d) { return s.GetCounter2(Block<uint32_t>(d)); }, true},
    {ID_GetCounter3, [](Device &s, void *d) { return s.GetCounter3(Block<uint32_t>(d)); }, true},
    {ID_ClearScanCounter, [](Device &s, void *) { return s.ClearScanCounter(); }, false},
    {ID_ClearCounter2, [](Device &s, void *) { return s.ClearCounter2(); }, false},
    {ID_ClearCounter3, [](Device &s, void *) { return s.ClearCounter3(); }, false},
    {ID_ClearCounter0, [](Device &s, void *) { return s.ClearCounter0(); }, false},
    {ID_GetStoredModelCode, [](Device &s, void *d) { return s.GetStoredModelCode(Block<uint8_t>(d)); }, true},
    {ID_SetStoredModelCode, [](Device &s, void *d) { return s.SetStoredModelCode(ValueIn<uint16_t>(d)); },
     true},
    {ID_LoadCalibrationFiles,
     [](Device &s, void *d) { return s.LoadCalibrationFiles(Block<CalibrationFileRequest>(d)); }, false},
    {ID_GetParamBlock, [](Device &s, void *d) { return s.GetParamBlock(Block<ParamBlock>(d)); }, true},
    {ID_SetParamBlock10, [](Device &s, void *d) { return s.SetParamBlock10(Block<const uint8_t>(d)); }, true},
    {ID_GetParamBlock10, [](Device &s, void *d) { return s.GetParamBlock10(Block<uint8_t>(d)); }, true},
    {ID_SetVendorEE, [](Device &s, void *d) { return s.SetVendorEE(ValueIn<uint8_t>(d)); }, true},
    {ID_SetScanCounter, [](Device &s, void *d) { return s.SetScanCounter(ValueIn<uint32_t>(d)); }, true},
    {ID_MotorMoveEx, [](Device &s, void *d) { return s.MotorMoveEx(Block<const uint8_t>(d)); }, true},
    {ID_SetWordF5Alt, [](Device &s, void *d) { return s.SetWordF5Alt(ValueIn<uint16_t>(d)); }, true},
    {ID_GetWordF6, [](Device &s, void *) { return s.VendorF6(); }, false},
    {ID_SetWordF5, [](Device &s, void *d) { return s.SetWordF5(ValueIn<uint16_t>(d)); }, true},
    {ID_SetFactoryParams, [](Device &s, void *d) { return s.SetFactoryParams(Block<const uint16_t>(d)); },
     true},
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
