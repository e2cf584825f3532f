// The request record of the transport: one SCSI-style request to the scanner, laid out
// like an ASPI execute-command block. The caller fills it and hands it to the transport
// (CAspiemu::fnSendASPI32Command); the transport writes the status fields and the sense.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scannerio.h"

#pragma pack(push, 1)
struct SrbRequest {
  uint8_t command;        // kSrbExecScsiCommand
  uint8_t requestStatus;  // written: kSrbPending, kSrbComplete, kSrbError
  uint8_t hostAdapter;    // from the scanner object; 0 in practice
  uint8_t flags;          // kSrbDataIn, kSrbDataOut or 0
  uint32_t reserved1;
  uint8_t target;  // from the scanner object
  uint8_t lun;
  uint16_t reserved2;
  uint32_t dataLength;  // bytes of the data phase
  uint8_t *data;        // the caller's buffer
  uint8_t senseLength;  // 14
  uint8_t cdbLength;    // 6
  uint8_t adapterStatus;
  uint8_t targetStatus;  // written: 2 at the start, then the scanner's status byte
  void *postProcessing;
  uint8_t reserved3[24];
  uint8_t cdb[16];
  uint8_t sense[16];  // sense data; holds the REQUEST SENSE block while it is sent
};
#pragma pack(pop)

static_assert(offsetof(SrbRequest, dataLength) == 12, "SrbRequest layout");
static_assert(offsetof(SrbRequest, data) == 16, "SrbRequest layout");
static_assert(offsetof(SrbRequest, cdb) == 60, "SrbRequest layout");
static_assert(sizeof(SrbRequest) == 92, "SrbRequest layout");

constexpr uint8_t kSrbExecScsiCommand = 2;
constexpr uint8_t kSrbPending = 0;
constexpr uint8_t kSrbComplete = 1;
constexpr uint8_t kSrbError = 4;
constexpr uint8_t kSrbDataIn = 0x08;
constexpr uint8_t kSrbDataOut = 0x10;
constexpr uint8_t kSrbSenseLength = 14;
constexpr uint8_t kSrbCdbLength = 6;
constexpr uint8_t kSrbTargetStatusStart = 2;

// Scanner status bytes.
constexpr uint8_t kScsiGood = 0;
constexpr uint8_t kScsiCheckCondition = 2;
constexpr uint8_t kScsiBusy = 8;

// The longest wait any step of the drivers gives the scanner: the firmware reprogramming
// of model 81 (120 s). A scanner that answers BUSY for longer than this is taken as failed.
constexpr uint32_t kScannerLongestWaitMs = 120000;

// Error words of request failures that bring no sense data, in the sense layout below:
// BUSY for longer than kScannerLongestWaitMs (not ready, cause not reportable), a phase
// byte the request did not expect or a data phase that ended early (aborted command, data
// phase error), a status byte other than GOOD, CHECK CONDITION and BUSY (hardware error,
// internal target failure), and a device that is gone or a transfer call that failed
// (hardware error, logical unit communication failure).
constexpr uint32_t kErrWordBusyTooLong = kErrBusyTooLong;
constexpr uint32_t kErrWordWrongPhase = kErrWrongPhase;
constexpr uint32_t kErrWordErrorStatus = kErrInternalFault;
constexpr uint32_t kErrWordDeviceFailed = kErrDeviceFailed;

// The error word of a request: sense key << 16 | ASC << 8 | ASCQ (sense bytes 2, 12, 13).
inline uint32_t SenseErrorWord(const uint8_t *sense) {
  return uint32_t(sense[2]) << 16 | uint32_t(sense[12]) << 8 | sense[13];
}
