// The rows of the older line's command sets that more than one library of the line
// answers with the same handler of the shared scanner object, each written once. Every
// library's table (its dispatch.cpp) still lists its whole command set, row for row in
// its own order, naming these rows beside its own.
#pragma once

#include <cstring>

#include "commandtable.h"
#include "scannerdevice.h"

namespace older_line {

using Device = CScannerDevice;
using Row = CommandRow<CScannerDevice>;

// Each row pairs a command id with a lambda that adapts one CScannerDevice method to a common
// shape: the device and an untyped data pointer d. The method's return value goes back as the
// command's result, except in kGetLastError, which returns its own. The last field is true in the
// rows whose lambda uses d, with kSetLogFolder the one exception. Being inline constexpr, a row
// can be included by several tables and still have a single definition.
inline constexpr Row kLoadLibrary{ID_LoadLibrary, [](Device &s, void *) { return s.OnLoadLibrary(); }, false};
inline constexpr Row kFreeLibrary{ID_FreeLibrary, [](Device &s, void *) { return s.OnFreeLibrary(); }, false};
inline constexpr Row kFindFirstScanner{
    ID_FindFirstScanner, [](Device &s, void *d) { return s.FindFirstScanner(Block<ScannerDescriptor>(d)); },
    true};
// Nothing but the descriptor goes along, so a place reached by an earlier find can come only from
// the device object or from the descriptor itself.
inline constexpr Row kFindNextScanner{
    ID_FindNextScanner, [](Device &s, void *d) { return s.FindNextScanner(Block<ScannerDescriptor>(d)); },
    true};
inline constexpr Row kOpenScanner{
    ID_OpenScanner, [](Device &s, void *d) { return s.OpenScanner(Block<ScannerDescriptor>(d)); }, true};
inline constexpr Row kGetDriverVersion{
    ID_GetDriverVersion,
    [](Device &s, void *d) { return s.GetDriverVersion(Block<DriverVersionRequest>(d)); }, true};
inline constexpr Row kGetFilmIndex{
    ID_GetFilmIndex, [](Device &s, void *d) { return s.GetFilmIndex(Block<int32_t>(d)); }, true};
inline constexpr Row kGetFocusPosition{
    ID_GetFocusPosition, [](Device &s, void *d) { return s.GetFocusPosition(Block<int32_t>(d)); }, true};
// The position arrives as an int32_t value, whereas kGetFocusPosition works on the caller's
// int32_t block; both must keep the same width for a position that was read to be set again.
inline constexpr Row kSetFocusPosition{
    ID_SetFocusPosition, [](Device &s, void *d) { return s.SetFocusPosition(ValueIn<int32_t>(d)); }, true};
inline constexpr Row kGetLastError{ID_GetLastError,
                                   [](Device &s, void *d) {
                                     const LastErrorCode code = s.GetLastError();
                                     // d must be non-null and have room for sizeof(LastErrorCode)
                                     // bytes. Copying with memcpy puts no alignment demand on the
                                     // caller's buffer, which a typed assignment would.
                                     std::memcpy(d, &code, sizeof code);
                                     // The 1 reports that the query was answered, whatever the
                                     // code says; the error itself is found only in the data
                                     // block.
                                     return 1;
                                   },
                                   true};
inline constexpr Row kScanLegacy{
    ID_ScanLegacy, [](Device &s, void *d) { return s.ScanLegacy(Block<const uint8_t>(d)); }, true};
inline constexpr Row kSetHostData{
    ID_SetHostData, [](Device &s, void *d) { return s.SetHostData(Block<const HostCallbackBlock>(d)); },
    true};
inline constexpr Row kGetScannerStatus{
    ID_GetScannerStatus, [](Device &s, void *d) { return s.GetScannerStatus(Block<ScannerStatusBlock>(d)); },
    true};
inline constexpr Row kGetInquiryData{
    ID_GetInquiryData, [](Device &s, void *d) { return s.GetInquiryData(Block<InquiryBlock>(d)); }, true};
inline constexpr Row kAutoAlign{ID_AutoAlign, [](Device &s, void *) { return s.AutoAlign(); }, false};
inline constexpr Row kGetModelCodes{
    ID_GetModelCodes, [](Device &s, void *d) { return s.GetModelCodes(Block<ModelCodeListRequest>(d)); },
    true};
inline constexpr Row kSetMultiSample{
    ID_SetMultiSample, [](Device &s, void *d) { return s.SetMultiSample(ValueIn<uint8_t>(d)); }, true};
inline constexpr Row kMoveHolderBack{ID_MoveHolderBack, [](Device &s, void *) { return s.MoveHolderBack(); },
                                     false};
// The uint16_t block is not const, so DminAlignment can write into it as well as read it.
inline constexpr Row kDminAlignment{
    ID_DminAlignment, [](Device &s, void *d) { return s.DminAlignment(Block<uint16_t>(d)); }, true};
inline constexpr Row kScan{ID_Scan, [](Device &s, void *d) { return s.Scan(Block<ScanBlock>(d)); }, true};
inline constexpr Row kGetScanExposure{
    ID_GetScanExposure, [](Device &s, void *d) { return s.GetScanExposure(Block<uint16_t>(d)); }, true};
inline constexpr Row kGetFunctionInfo{
    ID_GetFunctionInfo, [](Device &s, void *d) { return s.GetFunctionInfo(Block<FunctionInfoBlock>(d)); },
    true};
inline constexpr Row kVendorE804{ID_VendorE804, [](Device &s, void *) { return s.VendorE804(); }, false};
// d is forwarded here although the last field is false; the other rows with false ignore it. A
// false in that field is therefore no promise that the data pointer goes unused.
inline constexpr Row kSetLogFolder{
    ID_SetLogFolder, [](Device &s, void *d) { return s.SetLogFolder(Block<const char>(d)); }, false};
// A path sent with this command has no effect, because d is dropped and SetWorkFolder takes no
// argument.
inline constexpr Row kSetWorkFolder{ID_SetWorkFolder, [](Device &s, void *) { return s.SetWorkFolder(); },
                                    false};
inline constexpr Row kSetInfoBlock{
    ID_SetInfoBlock, [](Device &s, void *d) { return s.SetInfoBlock(Block<const uint8_t>(d)); }, true};
inline constexpr Row kGetInfoBlock{
    ID_GetInfoBlock, [](Device &s, void *d) { return s.GetInfoBlock(Block<uint8_t>(d)); }, true};
// The flag itself, cast to int, is the command's result and nothing is written to d, so a result
// of 0 is a flag value and not necessarily a failure.
inline constexpr Row kGetHardwareFlag{
    ID_GetHardwareFlag, [](Device &s, void *) { return static_cast<int>(s.GetHardwareFlag()); }, false};
inline constexpr Row kMotorMove{
    ID_MotorMove, [](Device &s, void *d) { return s.MotorMove(Block<const MotorMoveBlock>(d)); }, true};
// Shares its method with kReadCalibrationInfo1; the fixed argument, 0 here and 1 there, is all
// that separates the two commands besides their ids.
inline constexpr Row kReadCalibrationInfo{ID_ReadCalibrationInfo,
                                          [](Device &s, void *) { return s.ReadCalibrationInfo(0); }, false};
inline constexpr Row kFocusHome{ID_FocusHome, [](Device &s, void *) { return s.FocusHome(); }, false};
// No target comes with this command: d is ignored, and a position travels through
// kSetFocusPosition instead.
inline constexpr Row kFocusGoto{ID_FocusGoto, [](Device &s, void *) { return s.FocusGoto(); }, false};
// Hands d on untyped, so ReadShadingData alone decides how the memory is used and how much of it
// is needed.
inline constexpr Row kReadShadingData{ID_ReadShadingData,
                                      [](Device &s, void *d) { return s.ReadShadingData(d); }, true};
inline constexpr Row kStartScanRaw{ID_StartScanRaw, [](Device &s, void *) { return s.StartScanRaw(); },
                                   false};
inline constexpr Row kCarriageHome{ID_CarriageHome, [](Device &s, void *) { return s.CarriageHome(); },
                                   false};
inline constexpr Row kGetExposureLimits{
    ID_GetExposureLimits,
    [](Device &s, void *d) { return s.GetExposureLimits(Block<ExposureLimitsBlock>(d)); }, true};
inline constexpr Row kGetScanCounter{
    ID_GetScanCounter, [](Device &s, void *d) { return s.GetScanCounter(Block<uint32_t>(d)); }, true};
inline constexpr Row kGetCounter2{ID_GetCounter2,
                                  [](Device &s, void *d) { return s.GetCounter2(Block<uint32_t>(d)); }, true};
inline constexpr Row kGetCounter3{ID_GetCounter3,
                                  [](Device &s, void *d) { return s.GetCounter3(Block<uint32_t>(d)); }, true};
inline constexpr Row kClearScanCounter{ID_ClearScanCounter,
                                       [](Device &s, void *) { return s.ClearScanCounter(); }, false};
inline constexpr Row kClearCounter2{ID_ClearCounter2, [](Device &s, void *) { return s.ClearCounter2(); },
                                    false};
inline constexpr Row kClearCounter3{ID_ClearCounter3, [](Device &s, void *) { return s.ClearCounter3(); },
                                    false};
// This counter has a clearing row but no reading row in this header, unlike the scan counter and
// counters 2 and 3.
inline constexpr Row kClearCounter0{ID_ClearCounter0, [](Device &s, void *) { return s.ClearCounter0(); },
                                    false};
inline constexpr Row kGetStoredModelCode{
    ID_GetStoredModelCode, [](Device &s, void *d) { return s.GetStoredModelCode(Block<uint8_t>(d)); }, true};
// The value is 16 bits wide while kGetStoredModelCode works on a block of bytes, so a buffer
// cannot be assumed to pass unchanged from one command to the other.
inline constexpr Row kSetStoredModelCode{
    ID_SetStoredModelCode, [](Device &s, void *d) { return s.SetStoredModelCode(ValueIn<uint16_t>(d)); },
    true};
inline constexpr Row kReadCalibrationInfo1{ID_ReadCalibrationInfo1,
                                           [](Device &s, void *) { return s.ReadCalibrationInfo(1); }, false};
inline constexpr Row kGetParamBlock{
    ID_GetParamBlock, [](Device &s, void *d) { return s.GetParamBlock(Block<ParamBlock>(d)); }, true};
inline constexpr Row kSetParamBlock10{
    ID_SetParamBlock10, [](Device &s, void *d) { return s.SetParamBlock10(Block<const uint8_t>(d)); }, true};
// The byte type carries no length, so the caller and GetParamBlock10 must agree on the size; the
// same holds for kSetParamBlock10.
inline constexpr Row kGetParamBlock10{
    ID_GetParamBlock10, [](Device &s, void *d) { return s.GetParamBlock10(Block<uint8_t>(d)); }, true};
inline constexpr Row kReadTable128{
    ID_ReadTable128, [](Device &s, void *d) { return s.ReadTable128(Block<uint16_t>(d)); }, true};
inline constexpr Row kSetScanCounter{
    ID_SetScanCounter, [](Device &s, void *d) { return s.SetScanCounter(ValueIn<uint32_t>(d)); }, true};
inline constexpr Row kSetWordF5{ID_SetWordF5,
                                [](Device &s, void *d) { return s.SetWordF5(ValueIn<uint16_t>(d)); }, true};
inline constexpr Row kSetFactoryParams{
    ID_SetFactoryParams, [](Device &s, void *d) { return s.SetFactoryParams(Block<const uint16_t>(d)); },
    true};
inline constexpr Row kUpdateFirmware{
    ID_UpdateFirmware, [](Device &s, void *d) { return s.UpdateFirmware(Block<FirmwareRequest>(d)); }, true};
// The four film rows from here through kFilmMoveCheck take their uint16_t block as const: it is
// input, and the outcome comes back as the command's result.
inline constexpr Row kFilmEject{
    ID_FilmEject, [](Device &s, void *d) { return s.FilmEject(Block<const uint16_t>(d)); }, true};
inline constexpr Row kFilmMoveFrame{
    ID_FilmMoveFrame, [](Device &s, void *d) { return s.FilmMoveFrame(Block<const uint16_t>(d)); }, true};
inline constexpr Row kFilmMoveStep{
    ID_FilmMoveStep, [](Device &s, void *d) { return s.FilmMoveStep(Block<const uint16_t>(d)); }, true};
inline constexpr Row kFilmMoveCheck{
    ID_FilmMoveCheck, [](Device &s, void *d) { return s.FilmMoveCheck(Block<const uint16_t>(d)); }, true};
inline constexpr Row kGetFrameCount{
    ID_GetFrameCount, [](Device &s, void *d) { return s.GetFrameCount(Block<int32_t>(d)); }, true};
inline constexpr Row kAutoExposure{
    ID_AutoExposure, [](Device &s, void *d) { return s.AutoExposure(Block<uint16_t>(d)); }, true};
inline constexpr Row kReset{ID_Reset, [](Device &s, void *) { return s.Reset(); }, false};
// Despite the command's name the block is an int, so the caller must provide sizeof(int) bytes,
// typically 4, and not a single byte.
inline constexpr Row kGetHolderByte{ID_GetHolderByte,
                                    [](Device &s, void *d) { return s.GetHolderByte(Block<int>(d)); }, true};
inline constexpr Row kSetFilmIndex{
    ID_SetFilmIndex, [](Device &s, void *d) { return s.SetFilmIndex(ValueIn<int32_t>(d)); }, true};
inline constexpr Row kDumpExposureLimits{
    ID_DumpExposureLimits,
    [](Device &s, void *d) { return s.DumpExposureLimits(Block<ExposureLimitsBlock>(d)); }, true};
// Takes raw const bytes where kMotorMove takes a MotorMoveBlock, so the compiler does not tie this
// command's layout to that struct when it changes.
inline constexpr Row kMotorMoveEx{
    ID_MotorMoveEx, [](Device &s, void *d) { return s.MotorMoveEx(Block<const uint8_t>(d)); }, true};
// Takes the same uint16_t value as kSetWordF5 but calls a different method, so the two rows are
// not aliases and cannot be merged.
inline constexpr Row kSetWordF5Alt{
    ID_SetWordF5Alt, [](Device &s, void *d) { return s.SetWordF5Alt(ValueIn<uint16_t>(d)); }, true};

}  // namespace older_line
