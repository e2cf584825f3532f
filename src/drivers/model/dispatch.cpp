// The command set of the reference driver ZK58, row for row, and its dispatcher: the
// shared table lookup, the list of the last three commands and the calibration rule of
// command 51.
#include "cusbinterface.h"
#include "driverentry.h"
#include "commandtable.h"
#include "scannerdevice.h"

namespace {

// The library's one scanner object: constructed when the library is loaded, destroyed
// when it is unloaded.
CScannerDevice g_ScannerDevice;

using Row = CommandRow<CScannerDevice>;
using Device = CScannerDevice;

// The result of the last calibration that ran.
int g_LastCalibrationResult = 0;

// A calibration right after one that succeeded (at most two commands between them) is
// not repeated; one after a failed calibration runs again and reports its own result.
int CalibrateUnlessRecent(Device &s) {
  if (g_LastCalibrationResult == 1) {
    for (uint32_t c : s.m_RecentCommands)
      if (c == ID_DoCalibration) return 1;
  }
  g_LastCalibrationResult = s.DoCalibration(false);
  return g_LastCalibrationResult;
}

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
    // The device is closed through the transport whatever the download's outcome.
    {ID_UpdateFirmware,
     [](Device &s, void *d) {
       const int result = s.UpdateFirmware(Block<FirmwareRequest>(d));
       if (m_Aspiemu) m_Aspiemu->CloseDevice();
       return result;
     },
     true},
    {ID_FilmEject, [](Device &s, void *) { return s.FilmEject(); }, false},
    {ID_FilmMoveFrame, [](Device &s, void *) { return s.FilmMoveFrame(); }, false},
    {ID_FilmMoveStep, [](Device &s, void *) { return s.FilmMoveStep(); }, false},
    {ID_FilmMoveCheck, [](Device &s, void *) { return s.FilmMoveCheck(); }, false},
    {ID_GetFilmIndex, [](Device &s, void *d) { return s.GetFilmIndex(Block<int32_t>(d)); }, true},
    {ID_GetFrameCount, [](Device &s, void *) { return s.GetFrameCount(); }, false},
    {ID_AutoFocus, [](Device &s, void *) { return s.AutoFocus(); }, false},
    {ID_GetFocusPosition, [](Device &s, void *d) { return s.GetFocusPosition(Block<int32_t>(d)); }, true},
    {ID_SetFocusPosition, [](Device &s, void *d) { return s.SetFocusPosition(ValueIn<int32_t>(d)); }, true},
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
    {ID_SetMultiExposure, [](Device &s, void *) { return s.SetMultiExposure(); }, false},
    {ID_VendorE804, [](Device &s, void *) { return s.VendorE804(); }, false},
    {ID_SetLogFolder, [](Device &s, void *d) { return s.SetLogFolder(Block<const char>(d)); }, false},
    {ID_SetWorkFolder, [](Device &s, void *) { return s.SetWorkFolder(); }, false},
    {ID_SetInfoBlock, [](Device &s, void *d) { return s.SetInfoBlock(Block<const uint8_t>(d)); }, true},
    {ID_GetInfoBlock, [](Device &s, void *d) { return s.GetInfoBlock(Block<uint8_t>(d)); }, true},
    {ID_DoCalibration, [](Device &s, void *) { return CalibrateUnlessRecent(s); }, false},
    // The hardware word itself is the result, not 0 or 1.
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
    {ID_SetExposureLimits,
     [](Device &s, void *d) { return s.SetExposureLimits(Block<ExposureLimitsBlock>(d)); }, true},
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
    {ID_LoadCalibrationFiles,
     [](Device &s, void *d) { return s.LoadCalibrationFiles(Block<CalibrationFileRequest>(d)); }, true},
    {ID_GetParamBlock, [](Device &s, void *d) { return s.GetParamBlock(Block<ParamBlock>(d)); }, true},
    {ID_SetParamBlock10, [](Device &s, void *d) { return s.SetParamBlock10(Block<const uint8_t>(d)); }, true},
    {ID_GetParamBlock10, [](Device &s, void *d) { return s.GetParamBlock10(Block<uint8_t>(d)); }, true},
    {ID_ReadTable128, [](Device &s, void *d) { return s.ReadTable128(Block<uint16_t>(d)); }, true},
    {ID_GetOptionWord, [](Device &s, void *d) { return s.GetOptionWord(Block<uint8_t>(d)); }, true},
    {ID_SetOptionWord, [](Device &s, void *d) { return s.SetOptionWord(ValueIn<uint16_t>(d)); }, true},
    {ID_SetScanCounter, [](Device &s, void *d) { return s.SetScanCounter(ValueIn<uint32_t>(d)); }, true},
    {ID_RegisterAccess, [](Device &s, void *d) { return s.RegisterAccess(d); }, true},
    {ID_VendorF6, [](Device &s, void *) { return s.VendorF6(); }, false},
    {ID_SetWordF5, [](Device &s, void *d) { return s.SetWordF5(ValueIn<uint16_t>(d)); }, true},
    {ID_SetFactoryParams, [](Device &s, void *d) { return s.SetFactoryParams(Block<const uint16_t>(d)); },
     true},
};
static_assert(CodesAreUnique<Device>(kCommands), "a command code has two rows");

// Commands 1017 and 1018 leave the recent-command list as it was.
bool KeepsRecentList(int command) {
  return command == ID_GetStoredModelCode || command == ID_SetStoredModelCode;
}

}  // namespace

const CommandTable<CScannerDevice> kZK58Commands(kCommands);

const DriverEntry g_DriverEntry = {
    2000, [](int command, void *data) { return g_ScannerDevice.Dispatch(command, data); }};

int CScannerDevice::Dispatch(int command, void *data) {
  const int result = RunCommand(kZK58Commands, *this, command, data);
  // A refused command (no block) enters the list like any other code.
  if (KeepsRecentList(command) && data) return result;
  m_RecentCommands[2] = m_RecentCommands[1];
  m_RecentCommands[1] = m_RecentCommands[0];
  m_RecentCommands[0] = static_cast<uint32_t>(command);
  return result;
}
