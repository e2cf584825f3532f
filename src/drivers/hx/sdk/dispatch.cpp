// The HX command set, row for row, and its dispatcher through the shared table lookup.
// Five codes carry a scalar that the entry reads from the block; command 19 scans a
// block adapted from the older layout.
#include "commandtable.h"
#include "cusbinterface.h"
#include "driverentry.h"
#include "hxchipif.h"
#include "scannerdriver.h"

namespace {

using Driver = ScannerDriver;

// The commands that open the controller themselves or never reach it: the load, the find
// and the open, and the error word, which reports the command before.
bool LeavesControllerAlone(int command) {
  switch (command) {
    case ID_LoadLibrary:
    case ID_FreeLibrary:
    case ID_FindFirstScanner:
    case ID_FindNextScanner:
    case ID_OpenScanner:
    case ID_GetLastError: return true;
    default: return false;
  }
}

constexpr CommandRow<Driver> kCommands[] = {
    {ID_LoadLibrary,
     [](Driver &s, void *) {
       s.OnLoadLibrary();
       return 1;
     },
     false},
    {ID_FreeLibrary, [](Driver &s, void *) { return s.OnFreeLibrary(); }, false},
    {ID_FindFirstScanner, [](Driver &s, void *d) { return s.FindFirstScanner(Block<ScannerDescriptor>(d)); },
     true},
    {ID_FindNextScanner, [](Driver &s, void *d) { return s.FindNextScanner(Block<ScannerDescriptor>(d)); },
     true},
    {ID_OpenScanner, [](Driver &s, void *d) { return s.OpenScanner(Block<ScannerDescriptor>(d)); }, true},
    {ID_GetDriverVersion,
     [](Driver &s, void *d) { return s.GetDriverVersion(Block<DriverVersionRequest>(d)); }, true},
    {ID_UpdateFirmware, [](Driver &s, void *d) { return s.UpdateFirmware(d); }, false},
    {ID_FilmEject, [](Driver &s, void *d) { return s.FilmEject(d); }, true},
    {ID_FilmMoveFrame, [](Driver &s, void *d) { return s.FilmMoveFrame(d); }, true},
    {ID_FilmMoveStep, [](Driver &s, void *d) { return s.FilmMoveStep(d); }, true},
    {ID_FilmMoveCheck, [](Driver &s, void *d) { return s.FilmMoveCheck(d); }, true},
    {ID_GetFilmIndex, [](Driver &s, void *d) { return s.GetFilmIndex(Block<int32_t>(d)); }, true},
    {ID_GetFrameCount, [](Driver &s, void *d) { return s.GetFrameCount(Block<int32_t>(d)); }, true},
    {ID_AutoFocus, [](Driver &s, void *d) { return s.AutoFocus(Block<AutoFocusBlock>(d)); }, true},
    {ID_GetFocusPosition, [](Driver &s, void *d) { return s.GetFocusPosition(Block<int32_t>(d)); }, true},
    {ID_SetFocusPosition, [](Driver &s, void *d) { return s.SetFocusPosition(ValueIn<int32_t>(d)); }, true},
    {ID_AutoExposure, [](Driver &s, void *d) { return s.AutoExposure(Block<uint16_t>(d)); }, true},
    {ID_GetLastError,
     [](Driver &s, void *d) {
       const LastErrorCode code = s.GetLastError();
       std::memcpy(d, &code, sizeof code);
       return 1;
     },
     true},
    {ID_ScanLegacy, [](Driver &s, void *d) { return s.ScanLegacy(d); }, true},
    {ID_SetHostData, [](Driver &s, void *d) { return s.SetHostData(Block<const HostCallbackBlock>(d)); },
     true},
    {ID_GetScannerStatus, [](Driver &s, void *d) { return s.GetScannerStatus(Block<ScannerStatusBlock>(d)); },
     true},
    {ID_GetInquiryData, [](Driver &s, void *d) { return s.GetInquiryData(Block<InquiryBlock>(d)); }, true},
    {ID_AutoAlign, [](Driver &s, void *) { return s.AutoAlign(); }, false},
    {ID_GetModelCodes, [](Driver &s, void *d) { return s.GetModelCodes(Block<ModelCodeListRequest>(d)); },
     true},
    {ID_SetMultiSample, [](Driver &s, void *d) { return s.SetMultiSample(ValueIn<uint8_t>(d)); }, true},
    {ID_MoveHolderBack, [](Driver &s, void *) { return s.MoveHolderBack(); }, false},
    {ID_DminAlignment, [](Driver &s, void *d) { return s.DminAlignment(Block<uint16_t>(d)); }, true},
    {ID_Scan, [](Driver &s, void *d) { return s.Scan(Block<HXScanBlock>(d)); }, true},
    {ID_GetScanExposure, [](Driver &s, void *d) { return s.GetScanExposure(Block<uint16_t>(d)); }, true},
    {ID_Reserved34, [](Driver &s, void *d) { return s.Reserved34(d); }, false},
    {ID_GetFunctionInfo, [](Driver &s, void *d) { return s.GetFunctionInfo(Block<FunctionInfoBlock>(d)); },
     true},
    {ID_Reset, [](Driver &s, void *) { return s.Reset(); }, false},
    {ID_SetFilmIndex, [](Driver &s, void *d) { return s.SetFilmIndex(ValueIn<int32_t>(d)); }, true},
    {ID_Reserved41, [](Driver &s, void *d) { return s.Reserved41(d); }, false},
    {ID_VendorE804, [](Driver &s, void *) { return s.VendorE804(); }, false},
    {ID_SetLogFolder, [](Driver &s, void *d) { return s.SetLogFolder(Block<const char>(d)); }, false},
    {ID_SetWorkFolder, [](Driver &s, void *d) { return s.SetWorkFolder(Block<const char>(d)); }, false},
    {ID_SetInfoBlock, [](Driver &s, void *d) { return s.SetInfoBlock(d); }, false},
    {ID_GetInfoBlock, [](Driver &s, void *d) { return s.GetInfoBlock(d); }, false},
    {ID_DoCalibration, [](Driver &s, void *) { return s.DoCalibration(); }, false},
    {ID_GetDefaultExposure, [](Driver &s, void *d) { return s.GetDefaultExposure(Block<uint16_t>(d)); },
     true},
    {ID_ScanDone, [](Driver &s, void *) { return s.ScanDone(); }, false},
    {ID_LampOff, [](Driver &s, void *) { return s.LampOff(); }, false},
    {ID_MotorMove, [](Driver &s, void *d) { return s.MotorMove(Block<MotorMoveBlock>(d)); }, true},
    {ID_ReadCalibrationInfo, [](Driver &s, void *d) { return s.ReadCalibrationInfo(d); }, false},
    {ID_FocusHome, [](Driver &s, void *) { return s.FocusHome(); }, false},
    {ID_FocusGoto, [](Driver &s, void *) { return s.FocusGoto(); }, false},
    {ID_ReadShadingData, [](Driver &s, void *d) { return s.ReadShadingData(d); }, true},
    {ID_StartScanRaw, [](Driver &s, void *) { return s.StartScanRaw(); }, false},
    {ID_GetExposureLimits, [](Driver &s, void *d) { return s.GetExposureLimits(Block<ParamBlock>(d)); },
     true},
    {ID_DumpExposureLimits,
     [](Driver &s, void *d) { return s.DumpExposureLimits(Block<const ParamBlock>(d)); }, true},
    {ID_GetScanCounter, [](Driver &s, void *d) { return s.GetScanCounter(Block<int32_t>(d)); }, true},
    {ID_GetCounter2, [](Driver &s, void *d) { return s.GetCounter2(d); }, false},
    {ID_GetCounter3, [](Driver &s, void *d) { return s.GetCounter3(d); }, false},
    {ID_ClearScanCounter, [](Driver &s, void *) { return s.ClearScanCounter(); }, false},
    {ID_ClearCounter2, [](Driver &s, void *) { return s.ClearCounter2(); }, false},
    {ID_ClearCounter3, [](Driver &s, void *) { return s.ClearCounter3(); }, false},
    {ID_ClearCounter0, [](Driver &s, void *) { return s.ClearCounter0(); }, false},
    // The read answers with its own result; it does not go on into command 1018.
    {ID_GetStoredModelCode, [](Driver &s, void *d) { return s.GetStoredModelCode(Block<uint8_t>(d)); }, true},
    {ID_SetStoredModelCode, [](Driver &s, void *d) { return s.SetStoredModelCode(ValueIn<uint16_t>(d)); },
     true},
    {ID_LoadCalibrationFiles, [](Driver &s, void *d) { return s.LoadCalibrationFiles(d); }, false},
    {ID_GetParamBlock, [](Driver &s, void *d) { return s.GetParamBlock(Block<ParamBlock>(d)); }, true},
    {ID_SetParamBlock10, [](Driver &s, void *d) { return s.SetParamBlock10(d); }, false},
    {ID_GetParamBlock10, [](Driver &s, void *d) { return s.GetParamBlock10(d); }, false},
    {ID_ReadTable128, [](Driver &s, void *d) { return s.ReadTable128(Block<uint16_t>(d)); }, true},
    {ID_SetScanCounter, [](Driver &s, void *d) { return s.SetScanCounter(ValueIn<int32_t>(d)); }, true},
    {ID_MotorMoveEx, [](Driver &s, void *d) { return s.MotorMoveEx(d); }, false},
    {ID_RefreshFwState, [](Driver &s, void *) { return s.RefreshFwState(); }, false},
    {ID_SetNotifyCallback,
     [](Driver &s, void *d) { return s.SetNotifyCallback(Block<const NotifyCallback>(d)); }, true},
};
static_assert(CodesAreUnique<Driver>(kCommands), "a command code has two rows");

}  // namespace

const CommandTable<ScannerDriver> kHXCommands(kCommands);

const DriverEntry g_DriverEntry = {
    1000, [](int command, void *data) { return g_ScannerDriver.Dispatch(command, data); }};

int ScannerDriver::Dispatch(int command, void *data) {
  if (!LeavesControllerAlone(command)) ReopenController();
  ClearMotorMoveIncomplete();
  const int result = RunCommand(kHXCommands, *this, command, data);
  if (!MotorMoveIncomplete()) return result;
  // A motor that did not come to rest ended the command's moves there: the command did not
  // do what it was asked, whatever its steps after the move made of it. The open says
  // nothing of its own (the scanner did not complete its start-up); any later command
  // names the motor's fault, which only switching the scanner off and on clears, in place
  // of the abort a scan sent at its end. A connection that failed on the way keeps its word.
  if (command != ID_OpenScanner &&
      (!g_pScannerInterface || g_pScannerInterface->GetLastErrorCode() != kHxTransportErrorWord))
    CUSBInterface::SetLastErrorWord(kStatusMotorStuck);
  return 0;
}

void ScannerDriver::ReopenController() {
  // A chip step that fails fatally closes the controller, while the scanner stays open for
  // the main program. The next command opens it again as the find did, so a fault that
  // has cleared costs the request it struck, not the session. A device that is gone does
  // not open, and the command fails on it as before.
  if (AsicState.deviceHandle || !g_pScannerInterface || g_bLoadImage) return;
  DriverCommand().CheckDevice();
}

int ScannerDriver::ScanLegacy(const void *body) {
  // What the scan writes back stays in the local block; the caller's data is not updated.
  HXScanBlock local = AdaptLegacyScanBlock(body);
  return Scan(&local);
}
