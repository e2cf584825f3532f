// ZK58's holder and focus requests and the ready wait the scan engines run before a
// scan: the holder back (26), the focus moves (1003, 1004), the holder requests that no
// command of this library reaches (holder reset, holder byte, frame select), and the
// wait for the lamp to warm up.
//
// The scanner answers "becoming ready" (error word 0x20401) while it warms up; the
// waits poll it for at most kScannerReadyLongestMs and then fail with the reason in the
// model log, so a scanner that never gets ready cannot hold the driver for ever.
#include <algorithm>

#include "clock.h"
#include "cusbinterface.h"
#include "driverglobals.h"
#include "scannerdevice.h"
#include "scsirequest.h"

namespace {

constexpr uint32_t kHolderRecordLength = 4;
constexpr uint8_t kHolderBackMode = 2;
constexpr uint8_t kFocusMode = 16;
constexpr uint8_t kHolderResetMode = 64;
constexpr uint8_t kFrameSelectMode = 128;
constexpr uint32_t kFocusSettleMs = 500;

// Ready wait.
constexpr uint32_t kReadyLeadMs = 2000;
constexpr uint8_t kReadyWaitByte4 = 6;
constexpr uint8_t kReadyFallback[kHolderRecordLength] = {5, 1, 0, 0};
constexpr int kStatusLamp = 5;
constexpr uint8_t kLampWarmingUp = 1;
constexpr uint32_t kWarmUpPollMs = 3000;
constexpr uint32_t kWarmUpPollLeadMs = 100;
constexpr uint32_t kReadySettleMs = 2000;
constexpr uint32_t kHolderBytePollMs = 1000;

// The transport's error word, or 0 when there is no transport.
uint32_t LastWord() {
  return m_Aspiemu ? m_Aspiemu->GetLastErrorCode() : 0;
}

}  // namespace

int CScannerDevice::MoveHolderBack() {
  const uint8_t record[kHolderRecordLength] = {kHolderBackMode, 0, 0, 0};
  return VendorWrite(scsi::kHolderBack, 0, record, sizeof record);
}

int CScannerDevice::FocusHome() {
  const uint8_t record[kHolderRecordLength] = {kFocusMode, 0, 0, 0};
  const int result = VendorWrite(scsi::kFocusHolder, 0, record, sizeof record);
  tavro::clock::SleepMs(kFocusSettleMs);
  return result;
}

int CScannerDevice::FocusGoto() {
  const uint8_t record[kHolderRecordLength] = {kFocusMode, static_cast<uint8_t>(m_AutoFocusStep),
                                               static_cast<uint8_t>(m_AutoFocusStep >> 8), 0};
  const int result = VendorWrite(scsi::kFocusHolder, 0, record, sizeof record);
  tavro::clock::SleepMs(kFocusSettleMs);
  return result;
}

int CScannerDevice::ResetHolder() {
  const uint8_t record[kHolderRecordLength] = {kHolderResetMode, 0, 0, 0};
  return VendorWrite(scsi::kFocusHolder, 0, record, sizeof record);
}

int CScannerDevice::SelectFrame(uint16_t index) {
  const uint8_t record[kHolderRecordLength] = {kFrameSelectMode, static_cast<uint8_t>(index),
                                               static_cast<uint8_t>(index >> 8), 0};
  return VendorWrite(scsi::kFocusHolder, 0, record, sizeof record);
}

int CScannerDevice::GetHolderByte(int *value) {
  uint8_t byte = 0;
  const uint32_t start = tavro::clock::TickCount();
  while (!VendorRead(scsi::kHolderByte, 0, &byte, 1)) {
    if (!m_Aspiemu || LastWord() != scsi::kErrorBecomingReady) {
      HostEnd(kHostKindReadyWait);
      return 0;
    }
    if (tavro::clock::TickCount() - start > scsi::kScannerReadyLongestMs) {
      WriteModelLog("Holder state : scanner still becoming ready after %u s, giving up .\n",
                    scsi::kScannerReadyLongestMs / 1000);
      HostEnd(kHostKindReadyWait);
      return 0;
    }
    HostBegin(kHostKindReadyWait);
    HostProgress(kHostKindReadyWait, 0);
    tavro::clock::SleepMs(kHolderBytePollMs);
  }
  HostEnd(kHostKindReadyWait);
  *value = byte;
  return 1;
}

int CScannerDevice::WaitForScannerReady() {
  tavro::clock::SleepMs(kReadyLeadMs);
  if (!VendorNoData(scsi::kReadyWait, 0, kReadyWaitByte4)) {
    VendorWrite(scsi::kFocusHolder, 0, kReadyFallback, sizeof kReadyFallback);
  }
  HostBegin(kHostKindReadyWait);
  uint8_t status[scsi::kStatusLength] = {};
  if (!__GetScannerStatus(status)) {
    HostEnd(kHostKindReadyWait);
    return 0;
  }
  const uint32_t start = tavro::clock::TickCount();
  while (status[kStatusLamp] == kLampWarmingUp) {
    if (tavro::clock::TickCount() - start > scsi::kScannerReadyLongestMs) {
      WriteModelLog("Wait ready : lamp still warming up after %u s, giving up .\n",
                    scsi::kScannerReadyLongestMs / 1000);
      HostEnd(kHostKindReadyWait);
      return 0;
    }
    if (CancelRequested()) {
      WriteModelLog("Wait ready : cancelled while the lamp warms up .\n");
      HostEnd(kHostKindReadyWait);
      return 0;
    }
    tavro::clock::SleepMs(kWarmUpPollMs);
    tavro::clock::SleepMs(kWarmUpPollLeadMs);
    // A read that fails while the scanner is becoming ready keeps the last record.
    uint8_t fresh[scsi::kStatusLength];
    if (VendorRead(scsi::kStatusRecord, 0, fresh, sizeof fresh)) {
      std::copy(fresh, fresh + sizeof fresh, status);
    } else if (!m_Aspiemu || LastWord() != scsi::kErrorBecomingReady) {
      HostEnd(kHostKindReadyWait);
      return 0;
    }
    HostProgress(kHostKindReadyWait, 0);
  }
  HostEnd(kHostKindReadyWait);
  tavro::clock::SleepMs(kReadySettleMs);
  zk58::recalibrationNeeded = 1;
  return 1;
}
