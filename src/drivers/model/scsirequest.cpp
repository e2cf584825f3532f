// The request layer of the reference driver: every handler reaches the scanner through
// these functions. Each fills a request record with the 6-byte command block, the data
// direction, buffer and length and hands it to the transport object's request operation.
#include "scsirequest.h"

#include <algorithm>
#include <cstring>

#include "clock.h"
#include "srbrequest.h"
#include "scannerdevice.h"

namespace {

constexpr uint32_t kBusyRetryMs = 1000;
constexpr uint32_t kStatusLeadMs = 100;
constexpr uint8_t kHighlightLevel = 100;
constexpr uint32_t kChannelRecordLength = 8;
// Same order as the values arrays of the two setters below, which index both with c.
constexpr uint8_t kChannels[3] = {scsi::kChannelRed, scsi::kChannelGreen, scsi::kChannelBlue};

// Clearing the whole record first means a refilled request carries no status from an earlier
// attempt. The single data pointer serves both directions, so const is cast away even for data
// that is only sent.
void FillRequest(SrbRequest *r, uint8_t hostAdapter, uint8_t target, uint8_t flags, const uint8_t cdb[6],
                 const void *data, uint32_t length) {
  std::memset(r, 0, sizeof *r);
  r->command = kSrbExecScsiCommand;
  r->hostAdapter = hostAdapter;
  r->target = target;
  r->lun = 0;
  r->flags = flags;
  r->data = static_cast<uint8_t *>(const_cast<void *>(data));
  // Without a buffer the length is forced to 0, whatever the caller passed.
  r->dataLength = data ? length : 0;
  r->senseLength = kSrbSenseLength;
  r->cdbLength = kSrbCdbLength;
  std::memcpy(r->cdb, cdb, kSrbCdbLength);
}

}  // namespace

// A length of 0xFE00 is stored as 00 FE 00. Bits above the 24th have no place in the block, so
// lengths must stay below 0x1000000.
void PutCDBLength24(uint8_t cdb[6], uint32_t length) {
  cdb[2] = static_cast<uint8_t>(length >> 16);
  cdb[3] = static_cast<uint8_t>(length >> 8);
  cdb[4] = static_cast<uint8_t>(length);
}

void MakeCDB(uint8_t cdb[6], uint8_t opcode, uint8_t sub, uint32_t length) {
  // Byte 5 is not set afterwards and stays 0 from here.
  std::memset(cdb, 0, 6);
  cdb[0] = opcode;
  cdb[1] = sub;
  PutCDBLength24(cdb, length);
}

bool scsi::HasMakerSignature(const uint8_t *inquiry) {
  return std::memcmp(inquiry + kInqSignature, "ZEL", 3) == 0;
}

// All 40 bytes are cleared before filling, and values past the twentieth are dropped. 2400
// (0x0960) is stored as 60 09.
void scsi::PutResolutionList(uint8_t *inquiry, std::initializer_list<uint16_t> list) {
  uint8_t *entries = inquiry + kInqResolutions;
  std::memset(entries, 0, kInqResolutionEntries * 2);
  int i = 0;
  for (uint16_t r : list) {
    if (i == kInqResolutionEntries) break;
    entries[2 * i] = static_cast<uint8_t>(r);
    entries[2 * i + 1] = static_cast<uint8_t>(r >> 8);
    ++i;
  }
}

// Returns 1 on success and 0 otherwise. Unlike the read and no-data forms, which make one attempt
// here, a write is repeated while the scanner reports BUSY.
int CScannerDevice::__WriteSCSICommand(const uint8_t cdb[6], const void *data, uint32_t length) {
  SrbRequest request;
  FillRequest(&request, m_HostAdapter, m_Target, kSrbDataOut, cdb, data, length);
  // The transport already repeats a busy request; this loop is the second line of
  // defence, bounded like the transport's and from the same start, so the two together
  // wait no longer than one bound: a scanner BUSY for longer than any step waits for it
  // has failed, and the transport's error word says so.
  const uint32_t busyStart = tavro::clock::TickCount();
  int result = SendToTransport(&request);
  // A failure with any other target status ends the loop at once; only BUSY is worth repeating.
  while (result != 1 && request.targetStatus == scsi::kStatusBusy &&
         tavro::clock::TickCount() - busyStart <= kScannerLongestWaitMs) {
    tavro::clock::SleepMs(kBusyRetryMs);
    // Rebuilt before each attempt so that the loop tests the status of this attempt and not the
    // one before.
    FillRequest(&request, m_HostAdapter, m_Target, kSrbDataOut, cdb, data, length);
    result = SendToTransport(&request);
  }
  return result == 1 ? 1 : 0;
}

int CScannerDevice::__ReadSCSICommand(const uint8_t cdb[6], void *buffer, uint32_t length) {
  SrbRequest request;
  FillRequest(&request, m_HostAdapter, m_Target, kSrbDataIn, cdb, buffer, length);
  return SendToTransport(&request) == 1 ? 1 : 0;
}

int CScannerDevice::SendSCSICommandNoData(const uint8_t cdb[6]) {
  SrbRequest request;
  FillRequest(&request, m_HostAdapter, m_Target, 0, cdb, nullptr, 0);
  return SendToTransport(&request) == 1 ? 1 : 0;
}

// The one length goes into both the command block and the request, so the scanner and the
// transport agree on the size. The buffer must hold that many bytes.
int CScannerDevice::VendorRead(uint8_t opcode, uint8_t sub, void *buffer, uint32_t length) {
  uint8_t cdb[6];
  MakeCDB(cdb, opcode, sub, length);
  return __ReadSCSICommand(cdb, buffer, length);
}

int CScannerDevice::VendorWrite(uint8_t opcode, uint8_t sub, const void *data, uint32_t length) {
  uint8_t cdb[6];
  MakeCDB(cdb, opcode, sub, length);
  return __WriteSCSICommand(cdb, data, length);
}

int CScannerDevice::VendorNoData(uint8_t opcode, uint8_t sub, uint8_t byte4) {
  uint8_t cdb[6];
  // Passed as the length, byte4 lands in the lowest length byte: 6 gives 00 00 06 in bytes 2 to 4.
  MakeCDB(cdb, opcode, sub, byte4);
  return SendSCSICommandNoData(cdb);
}

// Returns 0 on failure, 1 after a fresh read and 18 when answered from the stored data, so callers
// should test for nonzero, not for 1. The buffer must hold 164 bytes.
int CScannerDevice::InquiryScanner(uint8_t *inquiry) {
  // The maker signature shows that m_InquiryData is already filled; the scanner is then not asked.
  if (scsi::HasMakerSignature(m_InquiryData)) {
    std::memcpy(inquiry, m_InquiryData, scsi::kInquiryLength);
    return 18;
  }
  if (!VendorRead(scsi::kInquiry, 0, inquiry, scsi::kInquiryLength)) return 0;
  // The firmware revision replaces the standard revision.
  std::memcpy(inquiry + scsi::kInqRevision, inquiry + scsi::kInqFirmware, 4);
  return 1;
}

int CScannerDevice::__GetScannerStatus(uint8_t *status) {
  return ReadStatusRecord(status, scsi::kStatusLength);
}

int CScannerDevice::ReadStatusRecord(uint8_t *status, uint32_t length) {
  // The pause precedes each status read, so a polling caller spends at least this long per call.
  tavro::clock::SleepMs(kStatusLeadMs);
  return VendorRead(scsi::kStatusRecord, 0, status, length);
}

// Sends one 8-byte record per channel. A failure stops the loop, and channels already sent keep
// their new value.
int CScannerDevice::__SetExpoTime(const uint16_t values[3]) {
  for (int c = 0; c < 3; ++c) {
    // The 4 counts the bytes after the four-byte header. The time goes low byte first: 1000 is
    // sent as E8 03.
    const uint8_t record[kChannelRecordLength] = {scsi::kRecordExposure,
                                                  0,
                                                  4,
                                                  0,
                                                  kChannels[c],
                                                  static_cast<uint8_t>(values[c]),
                                                  static_cast<uint8_t>(values[c] >> 8),
                                                  0};
    if (!VendorWrite(scsi::kWrite6, 0, record, sizeof record)) return 0;
  }
  return 1;
}

// Works like __SetExpoTime, one record per channel. The highlight is fixed at 100 and the shadow
// is capped: 30 with a limit of 20 is sent as 20.
int CScannerDevice::__SetHighlightShadow(const uint8_t values[3], uint8_t limit) {
  for (int c = 0; c < 3; ++c) {
    const uint8_t record[kChannelRecordLength] = {
        scsi::kRecordHighlightShadow, 0, 4, 0, kChannels[c], kHighlightLevel, std::min(values[c], limit), 0};
    if (!VendorWrite(scsi::kWrite6, 0, record, sizeof record)) return 0;
  }
  return 1;
}
