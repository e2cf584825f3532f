// The command dispatcher of the reference driver: picks the handler by the command code,
// keeps the list of the last three commands and applies the calibration rule of 51.
#include <cstring>

#include "scannerdevice.h"

namespace {

// Reads a plain value passed in a command's block.
template <typename T>
T ValueIn(const void *data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// Commands whose handler reads or writes the caller's block. A null block for one of
// them fails the command instead of faulting inside the library.
bool NeedsBlock(int command) {
  switch (command) {
    case ID_FindFirstScanner:
    case ID_FindNextScanner:
    case ID_OpenScanner:
    case ID_GetDriverVersion:
    case ID_UpdateFirmware:
    case ID_GetFilmIndex:
    case ID_GetFocusPosition:
    case ID_SetFocusPosition:
    case ID_GetLastError:
    case ID_ScanLegacy:
    case ID_SetHostData:
    case ID_GetScannerStatus:
    case ID_GetInquiryData:
    case ID_GetModelCodes:
    case ID_SetMultiSample:
    case ID_DminAlignment:
    case ID_Scan:
    case ID_GetScanExposure:
    case ID_GetFunctionInfo:
    case ID_SetInfoBlock:
    case ID_GetInfoBlock:
    case ID_MotorMove:
    case ID_ReadShadingData:
    case ID_GetExposureLimits:
    case ID_SetExposureLimits:
    case ID_GetScanCounter:
    case ID_GetCounter2:
    case ID_GetCounter3:
    case ID_GetStoredModelCode:
    case ID_SetStoredModelCode:
    case ID_LoadCalibrationFiles:
    case ID_GetParamBlock:
    case ID_SetParamBlock10:
    case ID_GetParamBlock10:
    case ID_ReadTable128:
    case ID_GetOptionWord:
    case ID_SetOptionWord:
    case ID_SetScanCounter:
    case ID_RegisterAccess:
    case ID_SetWordF5:
    case ID_SetFactoryParams: return true;
    default: return false;
  }
}

}  // namespace

int CScannerDevice::Dispatch(int command, void *data) {
  auto *bytes = static_cast<uint8_t *>(data);
  int result = 0;

  if (NeedsBlock(command) && !data) {
    result = 0;
  } else {
    switch (command) {
      case ID_LoadLibrary: result = OnLoadLibrary(); break;
      case ID_FreeLibrary: result = OnFreeLibrary(); break;
      case ID_FindFirstScanner: result = FindFirstScanner(static_cast<ScannerDescriptor *>(data)); break;
      case ID_FindNextScanner: result = FindNextScanner(static_cast<ScannerDescriptor *>(data)); break;
      case ID_OpenScanner: result = OpenScanner(static_cast<ScannerDescriptor *>(data)); break;
      case ID_GetDriverVersion: result = GetDriverVersion(static_cast<DriverVersionRequest *>(data)); break;
      case ID_UpdateFirmware:
        // The device is closed through the transport whatever the download's outcome.
        result = UpdateFirmware(static_cast<FirmwareRequest *>(data));
        break;
      case ID_FilmEject: result = FilmEject(); break;
      case ID_FilmMoveFrame: result = FilmMoveFrame(); break;
      case ID_FilmMoveStep: result = FilmMoveStep(); break;
      case ID_FilmMoveCheck: result = FilmMoveCheck(); break;
      case ID_GetFilmIndex: result = GetFilmIndex(static_cast<int32_t *>(data)); break;
      case ID_GetFrameCount: result = GetFrameCount(); break;
      case ID_AutoFocus: result = AutoFocus(); break;
      case ID_GetFocusPosition: result = GetFocusPosition(static_cast<int32_t *>(data)); break;
      case ID_SetFocusPosition: result = SetFocusPosition(ValueIn<int32_t>(data)); break;
      case ID_GetLastError: {
        const LastErrorCode code = GetLastError();
        std::memcpy(data, &code, sizeof code);
        result = 1;
        break;
      }
      case ID_ScanLegacy: result = ScanLegacy(bytes); break;
      case ID_SetHostData: result = SetHostData(static_cast<const HostCallbackBlock *>(data)); break;
      case ID_GetScannerStatus: result = GetScannerStatus(static_cast<ScannerStatusBlock *>(data)); break;
      case ID_GetInquiryData: result = GetInquiryData(static_cast<InquiryBlock *>(data)); break;
      case ID_AutoAlign: result = AutoAlign(); break;
      case ID_GetModelCodes: result = GetModelCodes(static_cast<ModelCodeListRequest *>(data)); break;
      case ID_SetMultiSample: result = SetMultiSample(ValueIn<uint8_t>(data)); break;
      case ID_MoveHolderBack: result = MoveHolderBack(); break;
      case ID_DminAlignment: result = DminAlignment(static_cast<uint16_t *>(data)); break;
      case ID_Scan: result = Scan(static_cast<ScanBlock *>(data)); break;
      case ID_GetScanExposure: result = GetScanExposure(static_cast<uint16_t *>(data)); break;
      case ID_GetFunctionInfo: result = GetFunctionInfo(static_cast<FunctionInfoBlock *>(data)); break;
      case ID_SetMultiExposure: result = SetMultiExposure(); break;
      case ID_VendorE804: result = VendorE804(); break;
      case ID_SetLogFolder: result = SetLogFolder(static_cast<const char *>(data)); break;
      case ID_SetWorkFolder: result = SetWorkFolder(); break;
      case ID_SetInfoBlock: result = SetInfoBlock(bytes); break;
      case ID_GetInfoBlock: result = GetInfoBlock(bytes); break;
      case ID_DoCalibration: {
        // A calibration right after another one (at most two commands between them) is
        // not repeated.
        bool recent = false;
        for (uint32_t c : m_RecentCommands) recent = recent || c == ID_DoCalibration;
        result = recent ? 1 : DoCalibration();
        break;
      }
      case ID_GetHardwareFlag: result = static_cast<int>(GetHardwareFlag()); break;
      case ID_MotorMove: result = MotorMove(static_cast<const MotorMoveBlock *>(data)); break;
      case ID_ReadCalibrationInfo: result = ReadCalibrationInfo(0); break;
      case ID_FocusHome: result = FocusHome(); break;
      case ID_FocusGoto: result = FocusGoto(); break;
      case ID_ReadShadingData: result = ReadShadingData(data); break;
      case ID_StartScanRaw: result = StartScanRaw(); break;
      case ID_CarriageHome: result = CarriageHome(); break;
      case ID_GetExposureLimits: result = GetExposureLimits(static_cast<ExposureLimitsBlock *>(data)); break;
      case ID_SetExposureLimits: result = SetExposureLimits(static_cast<ExposureLimitsBlock *>(data)); break;
      case ID_GetScanCounter: result = GetScanCounter(static_cast<uint32_t *>(data)); break;
      case ID_GetCounter2: result = GetCounter2(static_cast<uint32_t *>(data)); break;
      case ID_GetCounter3: result = GetCounter3(static_cast<uint32_t *>(data)); break;
      case ID_ClearScanCounter: result = ClearScanCounter(); break;
      case ID_ClearCounter2: result = ClearCounter2(); break;
      case ID_ClearCounter3: result = ClearCounter3(); break;
      case ID_ClearCounter0: result = ClearCounter0(); break;
      case ID_GetStoredModelCode:
        // 1017 and 1018 leave the recent-command list as it was.
        return GetStoredModelCode(bytes);
      case ID_SetStoredModelCode: return SetStoredModelCode(ValueIn<uint16_t>(data));
      case ID_ReadCalibrationInfo1: result = ReadCalibrationInfo(1); break;
      case ID_LoadCalibrationFiles:
        result = LoadCalibrationFiles(static_cast<CalibrationFileRequest *>(data));
        break;
      case ID_GetParamBlock: result = GetParamBlock(static_cast<ParamBlock *>(data)); break;
      case ID_SetParamBlock10: result = SetParamBlock10(bytes); break;
      case ID_GetParamBlock10: result = GetParamBlock10(bytes); break;
      case ID_ReadTable128: result = ReadTable128(static_cast<uint16_t *>(data)); break;
      case ID_GetOptionWord: result = GetOptionWord(bytes); break;
      case ID_SetOptionWord: result = SetOptionWord(ValueIn<uint16_t>(data)); break;
      case ID_SetScanCounter: result = SetScanCounter(ValueIn<uint32_t>(data)); break;
      case ID_RegisterAccess: result = RegisterAccess(data); break;
      case ID_VendorF6: result = VendorF6(); break;
      case ID_SetWordF5: result = SetWordF5(ValueIn<uint16_t>(data)); break;
      case ID_SetFactoryParams: result = SetFactoryParams(static_cast<const uint16_t *>(data)); break;
      default: result = 0; break;
    }
  }

  m_RecentCommands[2] = m_RecentCommands[1];
  m_RecentCommands[1] = m_RecentCommands[0];
  m_RecentCommands[0] = static_cast<uint32_t>(command);
  return result;
}
