// The HX command dispatcher: the command table maps each served code to its entry, one
// call on the global driver object. Five codes carry a scalar that the entry reads from
// the block; command 19 scans a block adapted from the older layout.
#include <cstring>

#include "scannerdriver.h"

namespace {

// Reads a plain value passed in a command's block.
template <typename T>
T ValueIn(const void *data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

template <typename T>
T *Block(void *data) {
  return static_cast<T *>(data);
}

ScannerDriver &Driver() {
  return g_ScannerDriver;
}

struct CommandEntry {
  int code;
  int (*entry)(void *data);
  bool readsBlock;  // the entry reads or writes the caller's block
};

// A null block for a command that reads or writes it fails the command instead of
// faulting inside the library.
constexpr CommandEntry kCommandTable[] = {
    {ID_LoadLibrary,
     [](void *) {
       Driver().OnLoadLibrary();
       return 1;
     },
     false},
    {ID_FreeLibrary, [](void *) { return Driver().OnFreeLibrary(); }, false},
    {ID_FindFirstScanner, [](void *d) { return Driver().FindFirstScanner(Block<ScannerDescriptor>(d)); },
     true},
    {ID_FindNextScanner, [](void *d) { return Driver().FindNextScanner(Block<ScannerDescriptor>(d)); }, true},
    {ID_OpenScanner, [](void *d) { return Driver().OpenScanner(Block<ScannerDescriptor>(d)); }, true},
    {ID_GetDriverVersion, [](void *d) { return Driver().GetDriverVersion(Block<DriverVersionRequest>(d)); },
     true},
    {ID_UpdateFirmware, [](void *d) { return Driver().UpdateFirmware(d); }, false},
    {ID_FilmEject, [](void *d) { return Driver().FilmEject(d); }, true},
    {ID_FilmMoveFrame, [](void *d) { return Driver().FilmMoveFrame(d); }, true},
    {ID_FilmMoveStep, [](void *d) { return Driver().FilmMoveStep(d); }, true},
    {ID_FilmMoveCheck, [](void *d) { return Driver().FilmMoveCheck(d); }, true},
    {ID_GetFilmIndex, [](void *d) { return Driver().GetFilmIndex(Block<int32_t>(d)); }, true},
    {ID_GetFrameCount, [](void *d) { return Driver().GetFrameCount(Block<int32_t>(d)); }, true},
    {ID_AutoFocus, [](void *d) { return Driver().AutoFocus(Block<AutoFocusBlock>(d)); }, true},
    {ID_GetFocusPosition, [](void *d) { return Driver().GetFocusPosition(Block<int32_t>(d)); }, true},
    {ID_SetFocusPosition, [](void *d) { return Driver().SetFocusPosition(ValueIn<int32_t>(d)); }, true},
    {ID_AutoExposure, [](void *d) { return Driver().AutoExposure(Block<uint16_t>(d)); }, true},
    {ID_GetLastError,
     [](void *d) {
       const LastErrorCode code = Driver().GetLastError();
       std::memcpy(d, &code, sizeof code);
       return 1;
     },
     true},
    {ID_ScanLegacy, [](void *d) { return Driver().ScanLegacy(d); }, true},
    {ID_SetHostData, [](void *d) { return Driver().SetHostData(Block<const HostCallbackBlock>(d)); }, true},
    {ID_GetScannerStatus, [](void *d) { return Driver().GetScannerStatus(Block<ScannerStatusBlock>(d)); },
     true},
    {ID_GetInquiryData, [](void *d) { return Driver().GetInquiryData(Block<InquiryBlock>(d)); }, true},
    {ID_AutoAlign, [](void *) { return Driver().AutoAlign(); }, false},
    {ID_GetModelCodes, [](void *d) { return Driver().GetModelCodes(Block<ModelCodeListRequest>(d)); }, true},
    {ID_SetMultiSample, [](void *d) { return Driver().SetMultiSample(ValueIn<uint8_t>(d)); }, true},
    {ID_MoveHolderBack, [](void *) { return Driver().MoveHolderBack(); }, false},
    {ID_DminAlignment, [](void *d) { return Driver().DminAlignment(Block<uint16_t>(d)); }, true},
    {ID_Scan, [](void *d) { return Driver().Scan(Block<HXScanBlock>(d)); }, true},
    {ID_GetScanExposure, [](void *d) { return Driver().GetScanExposure(Block<uint16_t>(d)); }, true},
    {ID_Reserved34, [](void *d) { return Driver().Reserved34(d); }, false},
    {ID_GetFunctionInfo, [](void *d) { return Driver().GetFunctionInfo(Block<FunctionInfoBlock>(d)); }, true},
    {ID_Reset, [](void *) { return Driver().Reset(); }, false},
    {ID_SetFilmIndex, [](void *d) { return Driver().SetFilmIndex(ValueIn<int32_t>(d)); }, true},
    {ID_Reserved41, [](void *d) { return Driver().Reserved41(d); }, false},
    {ID_VendorE804, [](void *) { return Driver().VendorE804(); }, false},
    {ID_SetLogFolder, [](void *d) { return Driver().SetLogFolder(Block<const char>(d)); }, false},
    {ID_SetWorkFolder, [](void *d) { return Driver().SetWorkFolder(Block<const char>(d)); }, false},
    {ID_SetInfoBlock, [](void *d) { return Driver().SetInfoBlock(d); }, false},
    {ID_GetInfoBlock, [](void *d) { return Driver().GetInfoBlock(d); }, false},
    {ID_DoCalibration, [](void *) { return Driver().DoCalibration(); }, false},
    {ID_GetDefaultExposure, [](void *d) { return Driver().GetDefaultExposure(Block<uint16_t>(d)); }, true},
    {ID_ScanDone, [](void *) { return Driver().ScanDone(); }, false},
    {ID_LampOff, [](void *) { return Driver().LampOff(); }, false},
    {ID_MotorMove, [](void *d) { return Driver().MotorMove(Block<MotorMoveBlock>(d)); }, true},
    {ID_ReadCalibrationInfo, [](void *d) { return Driver().ReadCalibrationInfo(d); }, false},
    {ID_FocusHome, [](void *) { return Driver().FocusHome(); }, false},
    {ID_FocusGoto, [](void *) { return Driver().FocusGoto(); }, false},
    {ID_ReadShadingData, [](void *d) { return Driver().ReadShadingData(d); }, true},
    {ID_StartScanRaw, [](void *) { return Driver().StartScanRaw(); }, false},
    {ID_GetExposureLimits, [](void *d) { return Driver().GetExposureLimits(Block<ParamBlock>(d)); }, true},
    {ID_DumpExposureLimits, [](void *d) { return Driver().DumpExposureLimits(Block<const ParamBlock>(d)); },
     true},
    {ID_GetScanCounter, [](void *d) { return Driver().GetScanCounter(Block<int32_t>(d)); }, true},
    {ID_GetCounter2, [](void *d) { return Driver().GetCounter2(d); }, false},
    {ID_GetCounter3, [](void *d) { return Driver().GetCounter3(d); }, false},
    {ID_ClearScanCounter, [](void *) { return Driver().ClearScanCounter(); }, false},
    {ID_ClearCounter2, [](void *) { return Driver().ClearCounter2(); }, false},
    {ID_ClearCounter3, [](void *) { return Driver().ClearCounter3(); }, false},
    {ID_ClearCounter0, [](void *) { return Driver().ClearCounter0(); }, false},
    // The read answers with its own result; it does not go on into command 1018.
    {ID_GetStoredModelCode, [](void *d) { return Driver().GetStoredModelCode(Block<uint8_t>(d)); }, true},
    {ID_SetStoredModelCode, [](void *d) { return Driver().SetStoredModelCode(ValueIn<uint16_t>(d)); }, true},
    {ID_LoadCalibrationFiles, [](void *d) { return Driver().LoadCalibrationFiles(d); }, false},
    {ID_GetParamBlock, [](void *d) { return Driver().GetParamBlock(Block<ParamBlock>(d)); }, true},
    {ID_SetParamBlock10, [](void *d) { return Driver().SetParamBlock10(d); }, false},
    {ID_GetParamBlock10, [](void *d) { return Driver().GetParamBlock10(d); }, false},
    {ID_ReadTable128, [](void *d) { return Driver().ReadTable128(Block<uint16_t>(d)); }, true},
    {ID_SetScanCounter, [](void *d) { return Driver().SetScanCounter(ValueIn<int32_t>(d)); }, true},
    {ID_MotorMoveEx, [](void *d) { return Driver().MotorMoveEx(d); }, false},
    {ID_RefreshFwState, [](void *) { return Driver().RefreshFwState(); }, false},
    {ID_SetNotifyCallback, [](void *d) { return Driver().SetNotifyCallback(Block<const NotifyCallback>(d)); },
     true},
};

const CommandEntry *FindCommand(int command) {
  for (const CommandEntry &e : kCommandTable)
    if (e.code == command) return &e;
  return nullptr;
}

}  // namespace

int ScannerDriver::Dispatch(int command, void *data) {
  const CommandEntry *entry = FindCommand(command);
  if (!entry) return 0;
  if (entry->readsBlock && !data) return 0;
  return entry->entry(data);
}

int ScannerDriver::ScanLegacy(const void *body) {
  // What the scan writes back stays in the local block; the caller's data is not updated.
  HXScanBlock local = AdaptLegacyScanBlock(body);
  return Scan(&local);
}
