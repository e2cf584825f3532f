// ZT71's own answers that need nothing of its scanner procedures, and the reference
// answers it shares with ZK58 but not with ZM41QK (so they are not part of the core): the
// free command, focus position, fixed exposure and alignment answers, the error word
// with the holder mapping, the served model codes, the holder move back, the
// multi-exposure switch and the hardware flag.
#include <algorithm>
#include <cstring>

#include "scannerdevice.h"
#include "scsirequest.h"
#include "zt71.h"

namespace {

constexpr uint16_t kNeutralPercent = 100;
constexpr uint8_t kHolderBackRecord[4] = {2, 0, 0, 0};

void WriteNeutral(uint16_t *balance) {
  balance[0] = balance[1] = balance[2] = kNeutralPercent;
}

}  // namespace

int CScannerDevice::OnFreeLibrary() {
  // The main program unloads the library next: the transport and its USB connection end.
  DeleteTransport();
  return 1;
}

int CScannerDevice::SetFocusPosition(int32_t pos) {
  m_FocusPosition = static_cast<uint16_t>(pos);
  return 1;
}

int CScannerDevice::AutoExposure(uint16_t *balance) {
  WriteNeutral(balance);
  return 1;
}

LastErrorCode CScannerDevice::GetLastError() {
  const LastErrorCode word = VariantErrorWord();
  return word == zt71::kHolderErrorWord ? zt71::kReportedHolderErrorWord : word;
}

int CScannerDevice::AutoAlign() {
  return 1;
}

int CScannerDevice::GetModelCodes(ModelCodeListRequest *req) {
  if (!req->buffer) return 1;
  std::memset(req->buffer, 0, req->length);
  if (req->length == 0) return 1;
  const size_t count = std::min<size_t>(req->length - 1, sizeof zt71::kServedModelCodes - 1);
  std::memcpy(req->buffer, zt71::kServedModelCodes, count);
  return 1;
}

int CScannerDevice::MoveHolderBack() {
  return VendorWrite(scsi::kHolderBack, 0, kHolderBackRecord, sizeof kHolderBackRecord);
}

int CScannerDevice::DminAlignment(uint16_t *balance) {
  WriteNeutral(balance);
  return 1;
}

int CScannerDevice::CancelScan() {
  m_bMultiExposure = 1;
  return 1;
}

uint32_t CScannerDevice::GetHardwareFlag() {
  return m_bHasHwId;
}
