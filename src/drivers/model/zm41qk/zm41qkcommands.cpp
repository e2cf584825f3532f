// ZM41QK's own answers that need nothing of its scanner procedures: the free command, the
// error word, the hardware flag it never reports, the calibration files it never loads,
// and the reference answers of commands 25, 1022 and 1023 on this library's object (the
// ZT71 library answers those in its own way, so they are not part of the core).
#include "scannerdevice.h"
#include "scsirequest.h"
#include "zm41qk.h"

int CScannerDevice::OnFreeLibrary() {
  // The main program unloads the library next: the transport and its USB connection end.
  DeleteTransport();
  return 1;
}

LastErrorCode CScannerDevice::GetLastError() {
  return VariantErrorWord();
}

uint32_t CScannerDevice::GetHardwareFlag() {
  return 0;
}

int CScannerDevice::LoadCalibrationFiles(CalibrationFileRequest *) {
  return 0;
}

int CScannerDevice::SetMultiSample(uint8_t samples) {
  m_MultiSample = MultiSampleCount(samples);
  return 1;
}

int CScannerDevice::GetParamBlock10(uint8_t *block) {
  return VendorRead(scsi::kParamBlock, scsi::kGet, block, scsi::kParamBlockLength);
}

int CScannerDevice::SetParamBlock10(const uint8_t *block) {
  return VendorWrite(scsi::kParamBlock, scsi::kSet, block, scsi::kParamBlockLength);
}
