/*
 * Turns SCSI-style requests into register cycles and bulk transfers on a USB-to-parallel bridge,
 * and finds, opens and identifies the scanner behind it. Requests from fnSendASPI32Command and
 * ExecuteSRB meet in RunRequest, which sends the command bytes, follows the phase bytes, moves the
 * data, reads the status and fetches sense data after a CHECK CONDITION. Discovery opens numbered
 * devices one after another and leaves the inquiry answer in the module state, from which the
 * model code, the busy wait and the descriptor fields are then taken. A failed transfer marks
 * m_bTransferFailed, which RunRequest clears at the start of each attempt and turns into an error
 * word. A device has to be open and woken by the EPPInit sequences before requests are sent.
 */
#include "cusbinterface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "clock.h"
#include "folders.h"
#include "scannerio.h"
#include "spoolfiles.h"
#include "usbscan.h"

namespace {

using tavro::usbscan::Device;
using tavro::usbscan::DeviceDescriptor;
using tavro::usbscan::IoBlock;

// Accepted USB vendor of the bridge (the products are the library's BridgeProfile).
constexpr uint16_t kBridgeVendor = 0x05E3;
// Products whose bridge answers the speed probe.
constexpr uint16_t kSpeedProbeFirst = 0x0142;
// Both ends belong to the range; SpeedProbe leaves busSpeed as it was for a product outside it.
constexpr uint16_t kSpeedProbeLast = 0x014B;

// Matches past this count are dropped, though the walk still opens and inquires the remaining
// devices.
constexpr int kMaxCandidates = 15;

// ASPI status codes of the ASPI-style entry and its retry rules.
constexpr uint8_t kAspiInvalidCommand = 0x80;
constexpr uint8_t kAspiInvalidTarget = 0x81;
constexpr uint8_t kAspiInvalidCdb = 0xE0;
constexpr uint8_t kAspiBusy = 0xE5;
// Fifty tries have 49 waits of 200 ms between them, so the waits add up to 9.8 s at most, besides
// the requests' own time.
constexpr int kAspiRetries = 50;
constexpr uint32_t kAspiRetrySleepMs = 200;
constexpr uint8_t kSenseRetryKey = 5;
constexpr uint8_t kSenseRetryAsc = 5;
// Six waits of 500 ms give one RunRequest call 3 s in total for the status phase to follow its
// data-in phase.
constexpr int kDataInPhaseSleeps = 6;
constexpr uint32_t kDataInPhaseSleepMs = 500;
constexpr uint32_t kFirmwareBlockSleepMs = 1000;
constexpr uint32_t kBusySleepReaderMs = 1;
constexpr uint32_t kBusySleep120Ms = 100;
constexpr uint32_t kBusySleepMs = 1500;
constexpr uint8_t kOpFirmwareBlock = 0xE5;
constexpr uint8_t kOpStatusRecord = 0xDD;
constexpr uint8_t kOpRequestSense = 0x03;
constexpr uint8_t kOpInquiry = 0x12;

// Values of the phase byte read from the EPP data port; the 0xFF that a failed register read gives
// matches none of them.
constexpr uint8_t kPhaseDataOut = 0;
constexpr uint8_t kPhaseDataIn = 1;
constexpr uint8_t kPhaseStatus = 3;

constexpr uint8_t kPortControlIdle = 0x04;
constexpr uint8_t kPortControlStrobe = 0x05;
constexpr uint8_t kPortStatusPresent = 0x08;
constexpr uint8_t kSpeedFullBit = 0x08;
constexpr uint8_t kFloatingPortByte = 0xFF;

// Inquiry cache offsets.
constexpr size_t kInqVendor = 8;
constexpr size_t kInqRevision = 32;
constexpr size_t kInqProduct = 16;
constexpr size_t kInqVariant = 53;
constexpr size_t kInqFirmware = 96;
constexpr size_t kInqModelCode = 116;
constexpr size_t kInqSignature = 120;
constexpr size_t kInqFirmwareLetter = 144;

constexpr size_t kDevicePathUnits = sizeof(ScannerDescriptor::devicePath) / sizeof(char16_t);

static_assert(kInquiryDataSize == kInquiryCacheSize, "inquiry data size");

// These codes are the characters '<', '=', '@', 'B', 'C' and 'V' of kTransportModelCodes. They
// choose the shorter busy wait and allow the step log.
bool Is120FilmModel(uint16_t code) {
  return code == 0x3C || code == 0x3D || code == 0x40 || code == 0x42 || code == 0x43 || code == 0x56;
}

// Number 7 gives \\.\Usbscan7. The 11-character prefix, the longest int and the terminator fit in
// the 32 bytes.
std::string DevicePath(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\Usbscan%d", n);
  return name;
}

// The accepted-device test: the line's bridge vendor and one of the library's products.
// A descriptor whose vendor reads 0 stands for the library's first product.
bool AcceptDescriptor(DeviceDescriptor d, const BridgeProfile &profile) {
  // The descriptor came by value, so filling in the identity here does not alter the caller's
  // copy.
  if (d.vendor == 0) {
    d.vendor = kBridgeVendor;
    d.product = profile.product;
  }
  return d.vendor == kBridgeVendor && (d.product == profile.product || d.product == profile.productAlt);
}

struct Candidate {
  int number;
  std::string path;
};

}  // namespace

// The first character is a single backslash, written escaped. A code listed twice would enter the
// same device twice among OpenScannerByIndex's candidates, so keep the characters distinct.
const char kTransportModelCodes[] = "\\ZVTSRMGFCBA@=<60.";

// False before the first inquiry too, because the cache starts zeroed and SendInquiry zeroes it
// again before each new one.
bool TransportModuleState::CacheHasSignature() const {
  return inquiryCache[kInqSignature] == 'Z' && inquiryCache[kInqSignature + 1] == 'E' &&
         inquiryCache[kInqSignature + 2] == 'L';
}

// Low byte first: cache bytes 0x47, 0x00 give 0x0047, the code 'G'.
uint16_t TransportModuleState::CacheModelCode() const {
  return static_cast<uint16_t>(inquiryCache[kInqModelCode] | inquiryCache[kInqModelCode + 1] << 8);
}

void TransportModuleState::SetCacheModelCode(uint16_t code) {
  inquiryCache[kInqModelCode] = static_cast<uint8_t>(code);
  inquiryCache[kInqModelCode + 1] = static_cast<uint8_t>(code >> 8);
}

// Built on the first call and shared by every transport object. Just the two flags in it are
// atomic; accesses to the other fields from several threads have to be kept apart by the callers.
TransportModuleState &TransportState() {
  static TransportModuleState state;
  return state;
}

// The profile is copied, so a temporary will do, but its modelCodes and pauseFlag are pointers
// whose targets must outlive this object.
CUSBInterface::CUSBInterface(const BridgeProfile &profile) : m_Profile(profile) {
  m_Type = 1;
}

CUSBInterface::~CUSBInterface() {
  // A read still open ends with its reader before the connection goes.
  if (m_read || m_reader.joinable()) CloseReadImageRoutine();
  m_hDevice.reset();
  CloseDiagnosticFile();
}

// ---------------------------------------------------------------------------------------
// Bridge requests.

bool CUSBInterface::WriteRegisterBytes(uint32_t code, uint32_t length, const uint8_t *bytes, uint32_t index) {
  // A missing handle counts as a failed transfer, so a request that loses its device midway ends
  // with the device-failed word.
  if (!m_hDevice) {
    m_bTransferFailed = true;
    return false;
  }
  IoBlock block;
  block.request = code;
  block.length = length;
  block.data = const_cast<uint8_t *>(bytes);
  block.index = index;
  const bool ok = m_hDevice->WriteRegisters(block);
  if (!ok) m_bTransferFailed = true;
  return ok;
}

bool CUSBInterface::WriteRegisterByte(uint32_t code, uint8_t value, uint32_t index) {
  return WriteRegisterBytes(code, 1, &value, index);
}

bool CUSBInterface::ReadRegisterBytes(uint32_t code, uint32_t length, uint8_t *bytes, uint32_t index) {
  bool ok = false;
  if (m_hDevice) {
    IoBlock block;
    block.request = code;
    block.length = length;
    block.data = bytes;
    block.index = index;
    ok = m_hDevice->ReadRegisters(block);
  }
  if (!ok) m_bTransferFailed = true;
  // The wait follows a failed read as well, so a run of reads keeps its spacing whatever the
  // results.
  if (m_Profile.registerReadWaitUs) tavro::clock::BusyWaitUs(m_Profile.registerReadWaitUs);
  return ok;
}

uint8_t CUSBInterface::ReadRegisterByte(uint32_t code) {
  // A read that fails (the device is gone) gives what an open port floats to: no phase
  // or status the scanner could send, so the request fails instead of reading as GOOD.
  uint8_t value = 0;
  if (!ReadRegisterBytes(code, 1, &value)) return kFloatingPortByte;
  return value;
}

// The result is dropped here; a failure still shows in m_bTransferFailed. With setupWritesTwice
// the second write goes out even if the first failed.
void CUSBInterface::WriteSetupByte(uint32_t code, uint8_t value) {
  WriteRegisterByte(code, value);
  if (m_Profile.setupWritesTwice) WriteRegisterByte(code, value);
}

// Two 32-bit values, low byte first: direction 1 with count 0xFE00 becomes 01 00 00 00 00 FE 00
// 00. The record has to precede the bulk transfer it describes, and its count must be that
// transfer's length.
void CUSBInterface::WriteBulkSetup(uint32_t direction, uint32_t count) {
  uint8_t record[8];
  for (int i = 0; i < 4; ++i) {
    record[i] = static_cast<uint8_t>(direction >> (8 * i));
    record[4 + i] = static_cast<uint8_t>(count >> (8 * i));
  }
  WriteRegisterBytes(kBridgeBulkSetup, sizeof record, record);
}

void CUSBInterface::WriteGpioDirection(uint8_t value) {
  // The shadow is set before the write, so it holds the value last asked for even when the write
  // fails.
  TransportState().gpioDirectionShadow = value;
  WriteRegisterByte(kBridgeGpioDirection, value);
}

void CUSBInterface::WriteGpioOutput(uint8_t value) {
  TransportState().gpioOutputShadow = value;
  WriteRegisterByte(kBridgeGpioOutput, value);
}

uint32_t CUSBInterface::ReadGpioInput() {
  uint8_t value = 0;
  // The result is wider than the register so that a failed call can be told from a port that
  // really reads 0xFF.
  if (!ReadRegisterBytes(kBridgeGpioInput, 1, &value)) return 0xFFFFFFFFu;
  return value;
}

// ---------------------------------------------------------------------------------------
// Wake-up and select sequences.

void CUSBInterface::RunSequence(uint8_t code, bool leadingControl) {
  // The fixed run comes first, then the code byte, which the control change 0x05 to 0x04 strobes
  // while it is still on the data port. EPPInitSelect thus puts out FF AA 55 00 FF 87 78 E0,
  // pulses the control port and leaves the data port at FF. The strobe must stay between the code
  // and that last FF.
  static constexpr uint8_t kRun[] = {0xFF, 0xAA, 0x55, 0x00, 0xFF, 0x87, 0x78};
  if (leadingControl) WritePortControl(kPortControlIdle);
  for (uint8_t b : kRun) WritePortData(b);
  WritePortData(code);
  WritePortControl(kPortControlStrobe);
  WritePortControl(kPortControlIdle);
  WritePortData(0xFF);
}

// The one sequence that first puts the control port to idle; the other two start from the state
// the previous sequence left.
void CUSBInterface::EPPInit30() {
  RunSequence(0x30, true);
}
void CUSBInterface::EPPInit00() {
  RunSequence(0x00, false);
}
void CUSBInterface::EPPInitSelect() {
  RunSequence(0xE0, false);
}

// ---------------------------------------------------------------------------------------
// Bulk data and command bytes.

namespace {

// Moves a bulk transfer in pieces of `size` bytes (0: one piece), the last piece taking
// what is left; `piece(offset, count)` moves one and tells whether it went whole. Every
// piece runs, also after one failed: the scanner expects the whole transfer.
template <typename Piece>
bool InPieces(uint32_t length, uint32_t size, Piece &&piece) {
  // A length of 0 still runs one piece of 0 bytes, because the last piece is moved outside the
  // loop.
  if (size == 0) size = length;
  bool ok = true;
  uint32_t offset = 0;
  // The strict comparison keeps a full piece for the end: 0x1FC00 bytes in pieces of 0xFE00 go as
  // two equal pieces, with no empty third one.
  while (length - offset > size) {
    // The call stands before "&& ok" so that an earlier failure cannot skip it; swapping the
    // operands would end the transfer early.
    ok = piece(offset, size) && ok;
    offset += size;
  }
  return piece(offset, length - offset) && ok;
}

}  // namespace

uint32_t CUSBInterface::ReadDataBlockFromUSB(uint32_t length, uint8_t *buffer) {
  // A read call that fails is a failed transfer; one that succeeds with fewer bytes is a
  // scanner that still answers but ended its data phase early: the request fails as a data
  // phase error, not as a lost device.
  bool failed = false;
  const bool ok = InPieces(length, m_Profile.bulkReadPiece, [&](uint32_t at, uint32_t count) {
    // Each piece is announced by its own setup record, direction 0 for a read, with the count of
    // that piece and not of the whole transfer.
    WriteBulkSetup(0, count);
    uint32_t done = 0;
    if (!m_hDevice || !m_hDevice->BulkRead(buffer + at, count, &done)) {
      failed = true;
      return false;
    }
    return done == count;
  });
  if (failed) m_bTransferFailed = true;
  return ok ? 1 : 0;
}

uint32_t CUSBInterface::WriteBulkBlockToUSB(uint32_t length, const uint8_t *buffer) {
  const bool ok = InPieces(length, m_Profile.bulkWritePiece, [&](uint32_t at, uint32_t count) {
    WriteBulkSetup(1, count);
    uint32_t done = 0;
    // Unlike a read, a write that moves fewer bytes than asked counts as a failed transfer.
    return m_hDevice && m_hDevice->BulkWrite(buffer + at, count, &done) && done == count;
  });
  if (!ok) m_bTransferFailed = true;
  return ok ? 1 : 0;
}

// Blocks below 256 bytes go one register write per byte, which covers the command blocks. From 256
// bytes on, the first byte goes through the register and the rest in bulk: 256 bytes become 1 +
// 255. A length of 0 sends nothing and answers 1.
int CUSBInterface::WriteDataBlockToUSB(uint32_t length, const uint8_t *bytes) {
  bool ok = true;
  if (length < 256) {
    for (uint32_t i = 0; i < length; ++i) ok = WriteRegisterByte(kBridgeEppDataWrite, bytes[i]) && ok;
    return ok ? 1 : 0;
  }
  ok = WriteRegisterByte(kBridgeEppDataWrite, bytes[0]);
  // The bulk call comes first in the condition, so the rest is sent even when the first byte
  // failed.
  return WriteBulkBlockToUSB(length - 1, bytes + 1) && ok ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Requests.

uint32_t CUSBInterface::BusySleepMs() const {
  // A running image reader takes precedence over the model and gives 1 ms; otherwise 120-film
  // models wait 100 ms and the others 1500 ms. The model comes from the inquiry cache, so it is
  // the one last identified.
  const TransportModuleState &state = TransportState();
  if (state.readerThreadExists.load()) return kBusySleepReaderMs;
  return Is120FilmModel(state.CacheModelCode()) ? kBusySleep120Ms : kBusySleepMs;
}

void CUSBInterface::PauseFor(const SrbRequest *request, uint32_t ms) const {
  // RunRequest calls this with m_RequestLock held, so the pause also holds back requests from
  // other threads on this object.
  if (m_Profile.pauseFlag && m_Profile.pauseFlag->load() && request->cdb[0] == m_Profile.pauseOpcode && ms)
    tavro::clock::SleepMs(ms);
}

void CUSBInterface::LogStep(const SrbRequest *request, const char *step, int number) const {
  const TransportModuleState &state = TransportState();
  if (!state.calibrationLogFlag.load() || !Is120FilmModel(state.CacheModelCode()) ||
      request->cdb[0] == kOpStatusRecord) {
    return;
  }
  std::filesystem::path file = tavro::folders::LocalAppData() / "TavroScope5" / "120Cali.log";
  // The file is opened, appended to and closed for every step, so each line has left the program
  // before the next bridge cycle. A file that cannot be opened costs the log line and nothing
  // else.
  FILE *f = std::fopen(file.c_str(), "a+");
  if (!f) return;
  std::fprintf(f, "---------------- fnSendASPI32Command -- %s --------------- %d\n", step, number);
  std::fclose(f);
}

// Runs inside RunRequest's attempt and relies on its lock. It makes a full request cycle of its
// own, from select to status, and hands back that cycle's status byte separately from the failed
// request's.
bool CUSBInterface::RequestSense(SrbRequest *request, Cycle cycle, uint8_t *status) {
  const bool log = cycle == Cycle::Send;
  if (log) LogStep(request, "EPPInitSelect", 9);
  EPPInitSelect();
  // The sense area serves twice: its first six bytes hold the REQUEST SENSE command until it is
  // sent, then the answer overwrites them. The area must therefore have room for a command block,
  // and its earlier contents are lost.
  uint8_t *block = request->sense;
  block[0] = kOpRequestSense;
  block[1] = 0;
  block[2] = 0;
  block[3] = 0;
  block[4] = request->senseLength;
  block[5] = 0;
  if (log) LogStep(request, "WriteDataBlockToUSB", 10);
  WriteDataBlockToUSB(kSrbCdbLength, block);
  if (log) LogStep(request, "ReadEPPDataPort", 11);
  if (ReadEPPData() != kPhaseDataIn) return false;
  if (log) LogStep(request, "ReadDataBlockFromUSB", 12);
  ReadDataBlockFromUSB(request->senseLength, block);
  if (log) LogStep(request, "ReadEPPDataPort", 13);
  if (ReadEPPData() != kPhaseStatus) return false;
  if (log) LogStep(request, "ReadEPPDataPort", 14);
  *status = ReadEPPData();
  return true;
}

uint32_t CUSBInterface::FailureWord(const SrbRequest *request, uint32_t fallback) const {
  // The scanner's own sense data when there is any; a device that stopped answering the
  // bridge requests is a failed device whatever else the request saw.
  if (const uint32_t word = SenseErrorWord(request->sense); word != 0) return word;
  return m_bTransferFailed || !m_hDevice ? kErrWordDeviceFailed : fallback;
}

void CUSBInterface::SetRequestFailure(const SrbRequest *request, uint32_t fallback) {
  const uint32_t word = FailureWord(request, fallback);
  // Two tests, because sense data could yield a word equal to the fallback; the flag is set just
  // when the sense area gave no word and the fallback was used.
  m_bFailedWithoutSense = word == fallback && SenseErrorWord(request->sense) == 0;
  m_LastErrorCode = word;
}

void CUSBInterface::SetFailureWord(uint32_t word) {
  m_bFailedWithoutSense = false;
  m_LastErrorCode = word;
}

// Answers 1 for status GOOD and 0 otherwise, with the reason in m_LastErrorCode; success leaves
// the earlier word standing. The Send cycle selects the scanner, logs its steps and waits for a
// late status phase. Execute does none of these, expects the scanner to be selected already, and
// waits a fixed 1500 ms after BUSY.
int CUSBInterface::RunRequest(SrbRequest *request, Cycle cycle) {
  if (!m_hDevice) {
    SetFailureWord(kErrWordDeviceFailed);
    return 0;
  }
  const bool send = cycle == Cycle::Send;
  auto step = [&](const char *name, int number) {
    if (send) LogStep(request, name, number);
  };
  auto fail = [&]() {
    // The phase was not the expected one: the error word comes from the sense area as
    // it stands, or names the fault when the area is empty.
    SetRequestFailure(request, kErrWordWrongPhase);
    return 0;
  };
  const bool dataIn = (request->flags & kSrbDataIn) != 0;
  const bool dataOut = (request->flags & kSrbDataOut) != 0;
  int phaseSleeps = 0;  // shared by every round of this call
  // BUSY is answered by starting again, but not for longer than any step waits for the
  // scanner: past that the scanner has failed, and every caller waiting for the driver's
  // lock would wait with it. The wait counts from the first BUSY answer, not from the
  // request's start: the time a request spends on its data (an image read waits for the
  // carriage to scan its lines) is no BUSY wait.
  std::optional<uint32_t> busyStart;

  for (;;) {
    // Taken anew in each round and held until the round ends, so that the command, its data, its
    // status and any sense request form one unbroken run.
    std::unique_lock<std::recursive_mutex> attempt(m_RequestLock);
    // Cleared per attempt: a failure left by an earlier request or by register traffic between
    // requests must not fail this one.
    m_bTransferFailed = false;
    request->requestStatus = kSrbPending;
    request->targetStatus = kSrbTargetStatusStart;
    if (send) {
      step("EPPInitSelect", 1);
      EPPInitSelect();
    }
    step("WriteDataBlockToUSB", 2);
    WriteDataBlockToUSB(request->cdbLength, request->cdb);
    step("ReadEPPDataPort", 3);
    uint8_t phase = ReadEPPData();

    // A scanner may go straight to the status phase, for example to answer BUSY or CHECK
    // CONDITION; the data phase is then skipped even though the request has data.
    if (phase != kPhaseStatus) {
      if (dataIn) {
        if (phase != kPhaseDataIn) return fail();
        step("ReadDataBlockFromUSB", 4);
        // Both a short read and a lost device end here. FailureWord tells them apart, because only
        // the lost device sets m_bTransferFailed.
        if (!ReadDataBlockFromUSB(request->dataLength, request->data)) return fail();
        step("ReadEPPDataPort", 5);
        phase = ReadEPPData();
        if (send) {
          // Ends at the status phase or once the six waits are used up; a round after BUSY gets
          // just the waits that earlier rounds left.
          while (phase != kPhaseStatus && phaseSleeps < kDataInPhaseSleeps) {
            tavro::clock::SleepMs(kDataInPhaseSleepMs);
            ++phaseSleeps;
            step("ReadEPPDataPort", 5);
            phase = ReadEPPData();
          }
        } else if (phase != kPhaseStatus) {
          return fail();
        }
      }
      if (dataOut) {
        if (phase != kPhaseDataOut) return fail();
        step("WriteDataBlockToUSB", 6);
        if (!WriteDataBlockToUSB(request->dataLength, request->data)) return fail();
        // The wait stands before the phase byte is read, giving the scanner a second with the
        // block before it is asked for its phase.
        if (send && request->cdb[0] == kOpFirmwareBlock) {
          tavro::clock::SleepMs(kFirmwareBlockSleepMs);
        }
        PauseFor(request, m_Profile.pauseAfterDataMs);
        step("ReadEPPDataPort", 7);
        if (ReadEPPData() != kPhaseStatus) return fail();
      }
    }

    step("ReadEPPDataPort", 8);
    uint8_t status = ReadEPPData();
    request->targetStatus = status;
    PauseFor(request, m_Profile.pauseAfterStatusMs);
    // Tested before the status is judged, since a failed read supplies 0xFF, which would otherwise
    // be reported as an error status of the scanner.
    if (m_bTransferFailed) {
      // The device went away: no status byte came.
      request->requestStatus = kSrbError;
      SetFailureWord(kErrWordDeviceFailed);
      return 0;
    }

    if (status == kScsiBusy) {
      if (!busyStart) busyStart = tavro::clock::TickCount();
      // Checked on each BUSY answer before the next sleep, so the total can pass the limit by
      // about one sleep and one attempt. Without an abort flag, time alone decides.
      if (tavro::clock::TickCount() - *busyStart > kScannerLongestWaitMs ||
          (m_BusyAbort && m_BusyAbort->load())) {
        request->requestStatus = kSrbError;
        SetFailureWord(kErrWordBusyTooLong);
        return 0;
      }
      // Released before the sleep so that another thread's request can use the bridge while this
      // one waits.
      attempt.unlock();
      tavro::clock::SleepMs(send ? BusySleepMs() : kBusySleepMs);
      continue;
    }
    if (status == kScsiCheckCondition) {
      uint8_t senseStatus = 0;
      // Fetched under the same lock as the failed command: a SCSI device keeps sense data for the
      // command just failed, and another request in between could lose it.
      if (!RequestSense(request, cycle, &senseStatus)) return fail();
      // The request itself has failed, whatever the REQUEST SENSE's own status.
      SetFailureWord(SenseErrorWord(request->sense));
      request->requestStatus = senseStatus == kScsiGood ? kSrbComplete : kSrbError;
      // The check condition has been dealt with here, so callers find the start value in
      // targetStatus and the cause in the sense area and the error word.
      request->targetStatus = kSrbTargetStatusStart;
      return 0;
    }
    request->requestStatus = status == kScsiGood ? kSrbComplete : kSrbError;
    if (status == kScsiGood) return 1;
    SetRequestFailure(request, kErrWordErrorStatus);
    return 0;
  }
}

int CUSBInterface::fnSendASPI32Command(SrbRequest *request) {
  return RunRequest(request, Cycle::Send);
}

int CUSBInterface::ExecuteSRB(SrbRequest *request) {
  return RunRequest(request, Cycle::Execute);
}

// Uses the Execute cycle, which sends no select sequence; ProbeScanner has done the selecting
// before it calls this.
int CUSBInterface::TestUnitReady() {
  static constexpr uint8_t kCdb[6] = {0, 0, 0, 0, 0, 0};
  SrbRequest request;
  FillRequest(&request, 0, kCdb, nullptr, 0);
  return ExecuteSRB(&request);
}

int CUSBInterface::ProbeScanner() {
  // The bytes are those of EPPInitSelect, written out here because the status port has to be read
  // while the control port is at 0x05, before it returns to 0x04.
  static constexpr uint8_t kRun[] = {0xFF, 0xAA, 0x55, 0x00, 0xFF, 0x87, 0x78, 0xE0};
  for (uint8_t b : kRun) WritePortData(b);
  WritePortControl(kPortControlStrobe);
  uint8_t status = ReadPortStatus();
  WritePortControl(kPortControlIdle);
  WritePortData(0xFF);
  if (!(status & kPortStatusPresent)) return 0;
  // The result does not change the answer: 1 says that the status bit was seen, not that the
  // scanner is ready.
  TestUnitReady();
  return 1;
}

// ---------------------------------------------------------------------------------------
// Discovery and open.

bool CUSBInterface::OpenHandle(const std::string &path) {
  // The assignment also closes the handle held before, and a failed open leaves none.
  m_hDevice = Device::Open(path);
  return m_hDevice != nullptr;
}

bool CUSBInterface::SendInquiry() {
  static constexpr uint8_t kCdb[6] = {kOpInquiry, 0, 0, 0, kInquiryCacheSize, 0};
  TransportModuleState &state = TransportState();
  // Cleared first so that a failed inquiry does not leave the previous scanner's model code and
  // signature in place.
  std::memset(state.inquiryCache, 0, sizeof state.inquiryCache);
  SrbRequest request;
  FillRequest(&request, kSrbDataIn, kCdb, state.inquiryCache, kInquiryCacheSize);
  return fnSendASPI32Command(&request) == 1;
}

bool CUSBInterface::InquireDevice() {
  if (!SendInquiry()) return false;
  // The hardware variant of a model is a model of its own.
  TransportModuleState &state = TransportState();
  // With the default profile, model 'G' with byte 53 equal to 1 becomes 'Z'. The change is made in
  // the cache itself, so all later readers of the model code see the new one, and each fresh
  // inquiry needs it made again.
  if (state.CacheModelCode() == m_Profile.variantFrom && state.inquiryCache[kInqVariant] == 1) {
    state.SetCacheModelCode(m_Profile.variantTo);
  }
  return true;
}

// Needs an open handle. The wake-up sequences have to come before the inquiry, whose Send cycle
// then adds the select sequence.
bool CUSBInterface::IdentifyDevice() {
  WritePortControl(kPortControlIdle);
  EPPInit30();
  EPPInit30();
  EPPInit00();
  return InquireDevice();
}

void CUSBInterface::SpeedProbe(int deviceNumber) {
  // A second, short-lived handle reads the descriptor and is closed before the probe registers are
  // used through m_hDevice, which must already be open.
  std::unique_ptr<Device> probe = Device::Open(DevicePath(deviceNumber));
  if (!probe) return;
  DeviceDescriptor d;
  bool ok = probe->GetDeviceDescriptor(&d);
  probe.reset();
  if (!ok || d.product < kSpeedProbeFirst || d.product > kSpeedProbeLast) return;
  WriteRegisterByte(kBridgeSpeedSetup, kBridgeSpeedSetupData, kBridgeSpeedSetupIndex);
  uint8_t speed = ReadSpeedProbe();
  // The bit set means full speed, clear means high speed. A failed read gives 0xFF, which has the
  // bit set and so counts as full speed.
  TransportState().busSpeed = (speed & kSpeedFullBit) ? kBusSpeedFull : kBusSpeedHigh;
}

void CUSBInterface::FindScanner(int *modelCode) {
  TransportModuleState &state = TransportState();
  // The walk does not stop at the first hit: with several scanners the last one identified
  // supplies the code, and with none *modelCode keeps its value.
  for (int n = 0; n < tavro::usbscan::kMaxDevices; ++n) {
    if (!OpenHandle(DevicePath(n))) continue;
    DeviceDescriptor d;
    // The order matters: the descriptor tests keep bridge sequences away from foreign devices, and
    // the pointer is tested last so that the inquiry fills the cache even without one.
    if (m_hDevice->GetDeviceDescriptor(&d) && AcceptDescriptor(d, m_Profile) && IdentifyDevice() &&
        modelCode) {
      *modelCode = static_cast<uint8_t>(state.CacheModelCode());
    }
    CloseDevice();
  }
}

// Walks all device numbers, collects the scanners of wanted models and describes the one at
// `position`, counted from 0 in order of device number. Answers 1 with the descriptor filled, or 0
// when there is no such position. The handle is closed again on return; OpenDevice opens it for
// use, from the path stored here.
int CUSBInterface::OpenScannerByIndex(int position, ScannerDescriptor *descriptor) {
  TransportModuleState &state = TransportState();
  const char *accepted = descriptor->acceptedModels;

  // The codes that both the profile and the caller accept; a null acceptedModels leaves this
  // empty, so nothing can match.
  std::string wanted;
  for (const char *c = m_Profile.modelCodes; *c; ++c) {
    if (accepted && std::strchr(accepted, *c)) wanted.push_back(*c);
  }

  std::vector<Candidate> candidates;
  int cachedDevice = -1;  // the device the inquiry cache describes
  for (int n = 0; n < tavro::usbscan::kMaxDevices; ++n) {
    std::string path = DevicePath(n);
    if (!OpenHandle(path)) continue;
    DeviceDescriptor d;
    const bool accept =
        m_hDevice->GetDeviceDescriptor(&d) && AcceptDescriptor(d, m_Profile) && IdentifyDevice();
    if (accept) {
      cachedDevice = n;
      // Noted before the wanted test, so a flagged model is seen even when the caller does not
      // accept it. Nothing here sets the flag back.
      if (m_Profile.flaggedModel != 0 && state.CacheModelCode() == m_Profile.flaggedModel) {
        state.flaggedModelSeen = 1;
      }
      char code = static_cast<char>(state.CacheModelCode() & 0xFF);
      for (char w : wanted) {
        if (w == code && static_cast<int>(candidates.size()) < kMaxCandidates) {
          candidates.push_back({n, path});
        }
      }
    }
    CloseDevice();
  }

  if (position < 0 || position >= static_cast<int>(candidates.size())) {
    // A scanner that answered its inquiry but is of a model not wanted here says so; one
    // that failed its inquiry keeps that request's word.
    if (candidates.empty() && cachedDevice >= 0) m_LastErrorCode = kErrModelNotServed;
    return 0;
  }
  const Candidate &c = candidates[position];
  descriptor->hostAdapter = 0;
  descriptor->deviceIndex = static_cast<uint8_t>(c.number);
  char16_t path16[kDevicePathUnits] = {};
  // The bound keeps the last unit zero, so the stored path always ends in a terminator. Widening
  // each character is enough because the path is plain ASCII.
  for (size_t i = 0; i < c.path.size() && i + 1 < kDevicePathUnits; ++i) {
    path16[i] = static_cast<char16_t>(c.path[i]);
  }
  std::memcpy(descriptor->devicePath, path16, sizeof path16);

  OpenHandle(c.path);
  EPPInit30();
  EPPInit00();
  // The cache describes the last scanner identified, not necessarily the chosen one. With scanners
  // at numbers 0 and 2 and position 0, cachedDevice is 2, so number 0 is asked again before its
  // fields are copied below.
  if (!state.CacheHasSignature() || cachedDevice != c.number) InquireDevice();
  SpeedProbe(c.number);
  CloseDevice();
  std::memcpy(descriptor->vendor, state.inquiryCache + kInqVendor, sizeof descriptor->vendor);
  std::memcpy(descriptor->product, state.inquiryCache + kInqProduct, sizeof descriptor->product);
  std::memcpy(descriptor->revision, state.inquiryCache + kInqRevision, sizeof descriptor->revision);
  return 1;
}

int CUSBInterface::OpenDevice(ScannerDescriptor *descriptor) {
  char16_t path16[kDevicePathUnits];
  std::memcpy(path16, descriptor->devicePath, sizeof path16);
  std::u16string_view path(path16, kDevicePathUnits);
  // Cuts at the first zero unit; a path that fills the whole field without one is taken at full
  // length.
  path = path.substr(0, path.find(u'\0'));
  m_hDevice = Device::Open(path);
  if (!m_hDevice) return 0;
  tavro::usbscan::DriverVersion version;
  m_hDevice->GetVersion(&version);
  // Reset first because SpeedProbe returns without touching the speed for products outside its
  // range, and an earlier device's value would remain.
  TransportState().busSpeed = kBusSpeedUnknown;
  SpeedProbe(descriptor->deviceIndex);
  EPPInit30();
  EPPInit00();
  return 1;
}

void CUSBInterface::CloseDevice() {
  m_hDevice.reset();
}

uint32_t CUSBInterface::GetLastErrorCode() {
  // A reported abort is handed out once and replaces whatever word was stored. It then stays as
  // the last word until another failure or SetLastErrorCode changes it.
  if (m_AbortReported == 1) {
    m_AbortReported = 0;
    SetFailureWord(kAbortedErrorWord);
  }
  return m_LastErrorCode;
}

void CUSBInterface::SetLastErrorCode(uint32_t word) {
  SetFailureWord(word);
}

void CUSBInterface::IsHighSpeed(int *result) {
  // A speed still unknown reads as 0, the same as full speed.
  if (result) *result = TransportState().busSpeed == kBusSpeedHigh ? 1 : 0;
}

void CUSBInterface::GetInquiryData(InquiryBlock *block) {
  TransportModuleState &state = TransportState();
  // Changes the cache itself: bytes 96 to 99 replace the revision at 32 to 35, so later copies of
  // the cache carry them too. Repeating the call gives the same result until a new inquiry.
  std::memcpy(state.inquiryCache + kInqRevision, state.inquiryCache + kInqFirmware, 4);
  state.firmwareLetterFlag = state.inquiryCache[kInqFirmwareLetter] == 'F' ? 1 : 0;
  if (block) {
    // Inquiry byte n is block byte n + 1.
    std::memcpy(reinterpret_cast<uint8_t *>(block) + offsetof(InquiryBlock, deviceType), state.inquiryCache,
                kInquiryCacheSize);
  }
}

void CUSBInterface::Nop() {}

// ---------------------------------------------------------------------------------------
// The ASPI-style entry and its retry wrapper.

void CUSBInterface::ResetBridge() {
  // These three data bytes go out without a control strobe; the 0x30 sequence that follows sets
  // the control port to idle and strobes its own code.
  WritePortData(0);
  WritePortData(1);
  WritePortData(2);
  EPPInit30();
}

uint8_t CUSBInterface::SendASPI32Request(SrbRequest *request) {
  auto answer = [&](uint8_t code) {
    request->requestStatus = code;
    return code;
  };
  if (request->command != kSrbExecScsiCommand) return answer(kAspiInvalidCommand);
  if (request->cdbLength != kSrbCdbLength) return answer(kAspiInvalidCdb);
  if (request->hostAdapter != 0 || request->target != 0) return answer(kAspiInvalidTarget);
  if (!m_hDevice) return answer(kSrbError);
  EPPInitSelect();
  WriteDataBlockToUSB(kSrbCdbLength, request->cdb);
  uint8_t phase = ReadEPPData();
  // The scanner's phase byte picks the direction and the request's flags are not consulted, so
  // data must hold dataLength bytes and allow both reading and writing.
  if (phase == kPhaseDataIn || phase == kPhaseDataOut) {
    if (phase == kPhaseDataIn)
      ReadDataBlockFromUSB(request->dataLength, request->data);
    else
      WriteDataBlockToUSB(request->dataLength, request->data);
    phase = ReadEPPData();
    if (phase != kPhaseStatus) phase = 0xFF;
  }
  if (phase != kPhaseStatus) {
    ResetBridge();
    CloseDevice();
    return answer(kSrbError);
  }
  uint8_t status = ReadEPPData();
  // 0xFF is also what a failed register read gives, so it is taken as a lost device and the handle
  // is closed.
  if (status == 0xFF) {
    CloseDevice();
    return answer(kSrbError);
  }
  request->targetStatus = status;
  // BUSY counts as done at this level, so a caller must look at targetStatus as well;
  // SendASPI32RequestRetry does so to decide on another try.
  return answer(status == kScsiGood || status == kScsiBusy ? kSrbComplete : kSrbError);
}

// Tries again after BUSY, or when the sense data holds 5 in both byte 2 and byte 12; other errors
// end the loop with kSrbError.
uint8_t CUSBInterface::SendASPI32RequestRetry(SrbRequest *request) {
  for (int attempt = 0; attempt < kAspiRetries; ++attempt) {
    if (attempt > 0) tavro::clock::SleepMs(kAspiRetrySleepMs);
    uint8_t result = SendASPI32Request(request);
    if (request->requestStatus == kSrbComplete && request->targetStatus == kScsiGood) {
      return kSrbComplete;
    }
    if (request->requestStatus == kSrbComplete || request->requestStatus == kSrbError) {
      if (request->targetStatus == kScsiBusy) continue;
      if (request->targetStatus == kScsiCheckCondition) {
        uint8_t sense[kSrbSenseLength] = {};
        static constexpr uint8_t kSenseCdb[6] = {kOpRequestSense, 0, 0, 0, kSrbSenseLength, 0};
        SrbRequest senseRequest;
        FillRequest(&senseRequest, kSrbDataIn, kSenseCdb, sense, kSrbSenseLength);
        senseRequest.hostAdapter = request->hostAdapter;
        senseRequest.target = request->target;
        // The sense bytes reach the request just when their own request is done; otherwise the
        // test below works on what the request's sense area already held.
        if (SendASPI32Request(&senseRequest) == kSrbComplete) {
          std::memcpy(request->sense, sense, kSrbSenseLength);
        }
      }
      if (request->sense[2] == kSenseRetryKey && request->sense[12] == kSenseRetryAsc) continue;
      return kSrbError;
    }
    if (result != kAspiBusy) return kSrbError;
  }
  return kSrbError;
}

// `data` needs room for all 164 bytes. This path leaves the module's inquiry cache alone.
uint8_t CUSBInterface::InquiryRetry(uint8_t *data) {
  static constexpr uint8_t kCdb[6] = {kOpInquiry, 0, 0, 0, kInquiryCacheSize, 0};
  SrbRequest request;
  FillRequest(&request, kSrbDataIn, kCdb, data, kInquiryCacheSize);
  return SendASPI32RequestRetry(&request);
}

// ---------------------------------------------------------------------------------------
// Small helpers.

bool CUSBInterface::CreateDiagnosticFile(const char *name, bool keepOpen) {
  CloseDiagnosticFile();
  // Only the last part of the name is used, so "a/b.log" becomes b.log in the application-data
  // folder itself. An existing file of that name is emptied.
  std::filesystem::path file = tavro::folders::LocalAppData() / std::filesystem::path(name).filename();
  FILE *f = std::fopen(file.c_str(), "w+");
  if (!f) return false;
  std::fputs("Create File Successed !\n", f);
  if (keepOpen)
    m_DiagnosticFile = f;
  else
    std::fclose(f);
  return true;
}

void CUSBInterface::CloseDiagnosticFile() {
  if (m_DiagnosticFile) std::fclose(m_DiagnosticFile);
  // Set to null so that a second call, such as the destructor's, does not close the same file
  // again.
  m_DiagnosticFile = nullptr;
}

int TransportSystemKind() {
  return 3;
}

uint8_t MinOfThree(uint8_t a, uint8_t b, uint8_t c) {
  return std::min(a, std::min(b, c));
}

void TransportSleep(uint32_t ms) {
  tavro::clock::SleepMs(ms);
}

std::string TransportAppDataFolder() {
  return tavro::folders::LocalAppData().string();
}

// Hands over the cache as it stands, including a model code replaced by InquireDevice and a
// revision replaced by GetInquiryData.
void CopyInquiryCache(InquiryBlock *block) {
  if (!block) return;
  std::memcpy(reinterpret_cast<uint8_t *>(block) + offsetof(InquiryBlock, deviceType),
              TransportState().inquiryCache, kInquiryCacheSize);
}
