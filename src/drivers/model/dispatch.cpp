// The command set of the reference driver ZK58, row for row, and its dispatcher: the
// shared table lookup, the list of the last three commands and the calibration rule of
// command 51.
#include "cusbinterface.h"
#include "driverentry.h"
#include "commandrows.h"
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
    older_line::kLoadLibrary,
    older_line::kFreeLibrary,
    older_line::kFindFirstScanner,
    older_line::kFindNextScanner,
    older_line::kOpenScanner,
    older_line::kGetDriverVersion,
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
    older_line::kGetFilmIndex,
    {ID_GetFrameCount, [](Device &s, void *) { return s.GetFrameCount(); }, false},
    {ID_AutoFocus, [](Device &s, void *) { return s.AutoFocus(); }, false},
    older_line::kGetFocusPosition,
    older_line::kSetFocusPosition,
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
    {ID_SetMultiExposure, [](Device &s, void *) { return s.SetMultiExposure(); }, false},
    older_line::kVendorE804,
    older_line::kSetLogFolder,
    older_line::kSetWorkFolder,
    older_line::kSetInfoBlock,
    older_line::kGetInfoBlock,
    {ID_DoCalibration, [](Device &s, void *) { return CalibrateUnlessRecent(s); }, false},
    // The hardware word itself is the result, not 0 or 1.
    older_line::kGetHardwareFlag,
    older_line::kMotorMove,
    older_line::kReadCalibrationInfo,
    older_line::kFocusHome,
    older_line::kFocusGoto,
    older_line::kReadShadingData,
    older_line::kStartScanRaw,
    older_line::kCarriageHome,
    older_line::kGetExposureLimits,
    {ID_SetExposureLimits,
     [](Device &s, void *d) { return s.SetExposureLimits(Block<ExposureLimitsBlock>(d)); }, true},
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
    {ID_LoadCalibrationFiles,
     [](Device &s, void *d) { return s.LoadCalibrationFiles(Block<CalibrationFileRequest>(d)); }, true},
    older_line::kGetParamBlock,
    older_line::kSetParamBlock10,
    older_line::kGetParamBlock10,
    older_line::kReadTable128,
    {ID_GetOptionWord, [](Device &s, void *d) { return s.GetOptionWord(Block<uint8_t>(d)); }, true},
    {ID_SetOptionWord, [](Device &s, void *d) { return s.SetOptionWord(ValueIn<uint16_t>(d)); }, true},
    older_line::kSetScanCounter,
    {ID_RegisterAccess, [](Device &s, void *d) { return s.RegisterAccess(d); }, true},
    {ID_VendorF6, [](Device &s, void *) { return s.VendorF6(); }, false},
    older_line::kSetWordF5,
    older_line::kSetFactoryParams,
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
  if (KeepsRecentList(command)) return result;
  m_RecentCommands[2] = m_RecentCommands[1];
  m_RecentCommands[1] = m_RecentCommands[0];
  m_RecentCommands[0] = static_cast<uint32_t>(command);
  return result;
}
