// The ZM41QK device commands that the ZT71 library carries unchanged, compiled into both
// libraries: the ready wait and the holder-control request their handlers share, the
// search over the interface kinds behind commands 3 and 4, the counters, the focus moves,
// the film index and the holder byte with its wait protocol. Each library reaches its own
// transport through the core's hooks (scannerdevice.h).
#include <cstring>

#include "clock.h"
#include "scannerdevice.h"
#include "scsirequest.h"
#include "srbrequest.h"
#include "zm41qk.h"

namespace {

constexpr uint32_t kTestUnitReadyRetryMs = 1000;
constexpr uint32_t kFocusSettleMs = 500;
constexpr uint32_t kHolderByteRetryMs = 1000;
constexpr int kHostWait = 1;
constexpr int kKindUsb = 0;
constexpr int kKindLast = 2;

int ReadCounter(CScannerDevice &s, uint8_t number, uint32_t *value) {
  uint8_t bytes[scsi::kCounterLength];
  if (s.VendorRead(scsi::kReadCounter, number, bytes, sizeof bytes) != 1) return 0;
  *value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  return 1;
}

}  // namespace

void zm41qk::TestUnitReady(CScannerDevice &s) {
  for (;;) {
    SrbRequest request;
    std::memset(&request, 0, sizeof request);
    request.command = kSrbExecScsiCommand;
    request.hostAdapter = s.m_HostAdapter;
    request.target = s.m_Target;
    request.senseLength = kSrbSenseLength;
    request.cdbLength = kSrbCdbLength;
    if (SendToTransport(&request) == 1) return;
    // A busy scanner, or one becoming ready, is asked again. The transport reports a
    // CHECK CONDITION with its REQUEST SENSE done, so the sense decides here, not the
    // request's error bit.
    const bool busy = request.targetStatus == kScsiBusy;
    const bool becomingReady = request.targetStatus == kScsiCheckCondition &&
                               SenseErrorWord(request.sense) == scsi::kErrorBecomingReady;
    if (!busy && !becomingReady) return;
    tavro::clock::SleepMs(kTestUnitReadyRetryMs);
  }
}

int zm41qk::SendHolderControl(CScannerDevice &s, uint8_t function, uint16_t value) {
  const uint8_t block[4] = {function, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), 0};
  return s.VendorWrite(scsi::kFocusHolder, 0, block, sizeof block);
}

LastErrorCode zm41qk::TransportErrorWord() {
  return kTransport.errorWord();
}

// ---------------------------------------------------------------------------------------
// Find (commands 3 and 4): the interface kinds from the object's kind to 2, each written
// into descriptor byte 36; kind 0 tries the device of the find index on a transport made
// for the try. 1 found; 0 with the kind at 2. A find first deletes the transport of an
// earlier one; FindNext takes the find index back when nothing more is found.

namespace {

int FindOverInterfaceKinds(CScannerDevice &s, ScannerDescriptor *desc) {
  for (; s.m_InterfaceKind <= kKindLast; ++s.m_InterfaceKind) {
    desc->noDevice = static_cast<uint8_t>(s.m_InterfaceKind);
    if (s.m_InterfaceKind != kKindUsb) continue;
    if (kTransport.tryFind(static_cast<int>(s.m_FindIndex), desc) == 1) return 1;
  }
  s.m_InterfaceKind = kKindLast;
  return 0;
}

}  // namespace

int CScannerDevice::FindFirstScanner(ScannerDescriptor *desc) {
  DeleteTransport();
  m_FindIndex = 0;
  m_InterfaceKind = 0;
  return FindOverInterfaceKinds(*this, desc);
}

int CScannerDevice::FindNextScanner(ScannerDescriptor *desc) {
  DeleteTransport();
  ++m_FindIndex;
  const int result = FindOverInterfaceKinds(*this, desc);
  if (result != 1) --m_FindIndex;
  return result;
}

// ---------------------------------------------------------------------------------------
// Counters (1010 to 1016, 1030).

int CScannerDevice::GetScanCounter(uint32_t *value) {
  return ReadCounter(*this, 1, value);
}
int CScannerDevice::GetCounter2(uint32_t *value) {
  return ReadCounter(*this, 2, value);
}
int CScannerDevice::GetCounter3(uint32_t *value) {
  return ReadCounter(*this, 3, value);
}
int CScannerDevice::ClearScanCounter() {
  return VendorNoData(scsi::kClearCounter, 1);
}
int CScannerDevice::ClearCounter2() {
  return VendorNoData(scsi::kClearCounter, 2);
}
int CScannerDevice::ClearCounter3() {
  return VendorNoData(scsi::kClearCounter, 3);
}
int CScannerDevice::ClearCounter0() {
  return VendorNoData(scsi::kClearCounter, 0);
}
int CScannerDevice::SetScanCounter(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return VendorWrite(scsi::kSetCounter, scsi::kSet, bytes, sizeof bytes);
}

// ---------------------------------------------------------------------------------------
// Focus moves (1003, 1004).

int CScannerDevice::FocusHome() {
  zm41qk::TestUnitReady(*this);
  const int result = zm41qk::SendHolderControl(*this, zm41qk::kHolderFocus, 0);
  tavro::clock::SleepMs(kFocusSettleMs);
  zm41qk::TestUnitReady(*this);
  return result;
}

int CScannerDevice::FocusGoto() {
  zm41qk::TestUnitReady(*this);
  const int result = zm41qk::SendHolderControl(*this, zm41qk::kHolderFocus, m_FocusPosition);
  tavro::clock::SleepMs(kFocusSettleMs);
  zm41qk::TestUnitReady(*this);
  return result;
}

// ---------------------------------------------------------------------------------------
// Film index (38) and holder byte (37).

int CScannerDevice::SetFilmIndex(int32_t index) {
  zm41qk::TestUnitReady(*this);
  return zm41qk::SendHolderControl(*this, zm41qk::kHolderSetIndex, static_cast<uint16_t>(index));
}

int CScannerDevice::GetHolderByte(int *value) {
  zm41qk::TestUnitReady(*this);
  uint8_t byte = 0;
  while (VendorRead(scsi::kHolderByte, 0, &byte, 1) != 1) {
    // Without a transport the error word is 0: no wait.
    if (GetLastError() != scsi::kErrorBecomingReady) return 0;
    // The scanner is becoming ready: the host hears of the wait.
    HostBegin(kHostWait);
    HostProgress(kHostWait, 0);
    tavro::clock::SleepMs(kHolderByteRetryMs);
  }
  *value = byte;
  HostEnd(kHostWait);
  return 1;
}
