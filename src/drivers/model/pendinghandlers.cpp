// Handlers that talk to the scanner through the transport. The device layer of this
// library is not linked in yet: each one fails (0) and the caller then reads an error
// word of 0 through command 18. Each handler moves to its own source file when the
// request layer that it needs is in place.
#include "scannerdevice.h"

int CScannerDevice::FindFirstScanner(ScannerDescriptor *) { return 0; }
int CScannerDevice::FindNextScanner(ScannerDescriptor *) { return 0; }
int CScannerDevice::OpenScanner(ScannerDescriptor *) { return 0; }
int CScannerDevice::UpdateFirmware(FirmwareRequest *) { return 0; }
int CScannerDevice::GetScannerStatus(ScannerStatusBlock *) { return 0; }
int CScannerDevice::GetInquiryData(InquiryBlock *) { return 0; }
int CScannerDevice::MoveHolderBack() { return 0; }
int CScannerDevice::Scan(ScanBlock *) { return 0; }
int CScannerDevice::VendorE804() { return 0; }
int CScannerDevice::SetInfoBlock(const uint8_t *) { return 0; }
int CScannerDevice::GetInfoBlock(uint8_t *) { return 0; }
int CScannerDevice::DoCalibration() { return 0; }
int CScannerDevice::MotorMove(const MotorMoveBlock *) { return 0; }
int CScannerDevice::ReadCalibrationInfo(int) { return 0; }
int CScannerDevice::FocusHome() { return 0; }
int CScannerDevice::FocusGoto() { return 0; }
int CScannerDevice::ReadShadingData(void *) { return 0; }
int CScannerDevice::StartScanRaw() { return 0; }
int CScannerDevice::CarriageHome() { return 0; }
int CScannerDevice::GetExposureLimits(ExposureLimitsBlock *) { return 0; }
int CScannerDevice::SetExposureLimits(ExposureLimitsBlock *) { return 0; }
int CScannerDevice::GetScanCounter(uint32_t *) { return 0; }
int CScannerDevice::GetCounter2(uint32_t *) { return 0; }
int CScannerDevice::GetCounter3(uint32_t *) { return 0; }
int CScannerDevice::ClearScanCounter() { return 0; }
int CScannerDevice::ClearCounter2() { return 0; }
int CScannerDevice::ClearCounter3() { return 0; }
int CScannerDevice::ClearCounter0() { return 0; }
int CScannerDevice::GetStoredModelCode(uint8_t *) { return 0; }
int CScannerDevice::SetStoredModelCode(uint16_t) { return 0; }
int CScannerDevice::LoadCalibrationFiles(CalibrationFileRequest *) { return 0; }
int CScannerDevice::GetParamBlock(ParamBlock *) { return 0; }
int CScannerDevice::SetParamBlock10(const uint8_t *) { return 0; }
int CScannerDevice::GetParamBlock10(uint8_t *) { return 0; }
int CScannerDevice::ReadTable128(uint16_t *) { return 0; }
int CScannerDevice::GetOptionWord(uint8_t *) { return 0; }
int CScannerDevice::SetOptionWord(uint16_t) { return 0; }
int CScannerDevice::SetScanCounter(uint32_t) { return 0; }
int CScannerDevice::RegisterAccess(void *) { return 0; }
int CScannerDevice::VendorF6() { return 0; }
int CScannerDevice::SetWordF5(uint16_t) { return 0; }
