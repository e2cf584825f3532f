// The command set of the ZT71 library, row for row, and its dispatcher: the shared table
// lookup and nothing else; unlike the reference dispatcher it keeps no record of earlier
// commands.
#include "driverentry.h"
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
    {ID_LoadLibrary, [](Device &s, void *) { return s.OnLoadLibrary(); }, false},
    {ID_FreeLibrary, [](Device &s, void *) { return s.OnFreeLibrary(); }, false},
    {ID_FindFirstScanner, [](Device &s, void *d) { return s.FindFirstScanner(Block<ScannerDescriptor>(d)); },
     true},
    {ID_FindNextScanner, [](Device &s, void *d) { return s.FindNextScanner(Block<ScannerDescriptor>(d)); },
     true},
    {ID_OpenScanner, [](Device &s, void *d) { return s.OpenScanner(Block<ScannerDescriptor>(d)); }, true},
    {ID_GetDriverVersion,
     [](Device &s, void *d) { return s.GetDriverVersion(Block<DriverVersionRequest>(d)); }, true},
    // The download closes the device through the transport afterwards.
    {ID_UpdateFirmware, [](Device &s, void *d) { return s.UpdateFirmware(Block<FirmwareRequest>(d)); }, true},
    {ID_FilmEject, [](Device &s, void *d) { return s.FilmEject(Block<const uint16_t>(d)); }, true},
    {ID_FilmMoveFrame, [](Device &s, void *d) { return s.FilmMoveFrame(Block<const uint16_t>(d)); }, true},
    {ID_FilmMoveStep, [](Device &s, void *d) { return s.FilmMoveStep(Block<const uint16_t>(d)); }, true},
    {ID_FilmMoveCheck, [](Device &s, void *d) { return s.FilmMoveCheck(Block<const uint16_t>(d)); }, true},
    {ID_GetFilmIndex, [](Device &s, void *d) { return s.GetFilmIndex(Block<int32_t>(d)); }, true},
    {ID_GetFrameCount, [](Device &s, void *d) { return s.GetFrameCount(Block<int32_t>(d)); }, true},
    // The lens stays where it is: nothing is sent.
    {ID_AutoFocus, [](Device &, void *) { return 1; }, false},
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
    {ID_CancelScan, [](Device &s, void *) { return s.CancelScan(); }, false},
    {ID_VendorE804, [](Device &s, void *) { return s.VendorE804(); }, false},
    {ID_SetLogFolder, [](Device &s, void *d) { return s.SetLogFolder(Block<const char>(d)); }, false},
    {ID_SetWorkFolder, [](Device &s, void *) { return s.SetWorkFolder(); }, false},
    {ID_SetInfoBlock, [](Device &s, void *d) { return s.SetInfoBlock(Block<const uint8_t>(d)); }, true},
    {ID_GetInfoBlock, [](Device &s, void *d) { return s.GetInfoBlock(Block<uint8_t>(d)); }, true},
    {ID_GetHardwareFlag, [](Device &s, void *) { return static_cast<int>(s.GetHardwareFlag()); }, false},
    {ID_MotorMove, [](Device &s, void *d) { return s.MotorMove(Block<const MotorMoveBlock>(d)); }, true},
    {ID_ReadCalibrationInfo, [](Device &s, void *) { return s.ReadCalibrationInfo(0); }, false},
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
    {ID_ReadCalibrationInfo1, [](Device &s, void *) { return s.ReadCalibrationInfo(1); }, false},
    {ID_GetParamBlock, [](Device &s, void *d) { return s.GetParamBlock(Block<ParamBlock>(d)); }, true},
    {ID_SetParamBlock10, [](Device &s, void *d) { return s.SetParamBlock10(Block<const uint8_t>(d)); }, true},
    {ID_GetParamBlock10, [](Device &s, void *d) { return s.GetParamBlock10(Block<uint8_t>(d)); }, true},
    {ID_ReadTable128, [](Device &s, void *d) { return s.ReadTable128(Block<uint16_t>(d)); }, true},
    {ID_VendorF4Off, [](Device &s, void *) { return s.VendorF4Off(); }, false},
    {ID_VendorF4On, [](Device &s, void *) { return s.VendorF4On(); }, false},
    {ID_SetScanCounter, [](Device &s, void *d) { return s.SetScanCounter(ValueIn<uint32_t>(d)); }, true},
    {ID_MotorMoveEx, [](Device &s, void *d) { return s.MotorMoveEx(Block<const uint8_t>(d)); }, true},
    {ID_SetWordF5Alt, [](Device &s, void *d) { return s.SetWordF5Alt(ValueIn<uint16_t>(d)); }, true},
    {ID_SetFactoryParams, [](Device &s, void *d) { return s.SetFactoryParams(Block<const uint16_t>(d)); },
     true},
};
static_assert(CodesAreUnique<Device>(kCommands), "a command code has two rows");

}  // namespace

const CommandTable<CScannerDevice> kZT71Commands(kCommands);

const DriverEntry g_DriverEntry = {
    2000, [](int command, void *data) { return g_ScannerDevice.Dispatch(command, data); }};

int CScannerDevice::Dispatch(int command, void *data) {
  return RunCommand(kZT71Commands, *this, command, data);
}
