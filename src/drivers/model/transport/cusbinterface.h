// The reference driver's USB transport: the scanner of the older line behind its
// USB-to-parallel-port (EPP) bridge, reached through the still-image USB layer.
//
// Discovery walks the device numbers 0 to 127, accepts the bridge's USB identity and asks
// the first scanner for its inquiry data; open prepares the bridge. Every SCSI-style
// request becomes bridge register cycles (select sequence, command bytes, phase and
// status bytes) and bulk transfers in pieces of at most 0xFE00 bytes, with the busy retry
// and the automatic REQUEST SENSE.
//
// The inquiry cache, the bus speed, the GPIO shadows and the step-log flag are module
// state: one copy per driver library, outliving every transport object.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "caspiemu.h"
#include "imageread.h"
#include "spoolfiles.h"

namespace tavro::usbscan {
class Device;
}

// Bridge register requests.
constexpr uint32_t kBridgeBulkSetup = 0x82;
constexpr uint32_t kBridgeEppDataRead = 0x84;
constexpr uint32_t kBridgeEppDataWrite = 0x85;
constexpr uint32_t kBridgePortStatus = 0x86;
constexpr uint32_t kBridgePortControl = 0x87;
constexpr uint32_t kBridgePortData = 0x88;
constexpr uint32_t kBridgeGpioDirection = 0x89;
constexpr uint32_t kBridgeGpioInput = 0x8A;
constexpr uint32_t kBridgeGpioOutput = 0x8B;
constexpr uint32_t kBridgeSpeedSetup = 0x8C;
constexpr uint32_t kBridgeSpeedProbe = 0x8E;
constexpr uint32_t kBridgeSpeedSetupIndex = 0x10;
constexpr uint8_t kBridgeSpeedSetupData = 0x84;

constexpr uint32_t kBulkPiece = 0xFE00;
constexpr uint32_t kAbortedErrorWord = kErrScanAborted;
constexpr size_t kInquiryCacheSize = 164;

// Bus speed values.
constexpr int kBusSpeedUnknown = 0;
constexpr int kBusSpeedFull = 1;
constexpr int kBusSpeedHigh = 2;

// What the transport keeps for the whole library.
struct TransportModuleState {
  uint8_t inquiryCache[kInquiryCacheSize] = {};
  int busSpeed = kBusSpeedUnknown;
  uint8_t gpioOutputShadow = 0;
  uint8_t gpioDirectionShadow = 0;
  int firmwareLetterFlag = 0;                   // inquiry byte 144 was 'F' (GetInquiryData)
  int flaggedModelSeen = 0;                     // BridgeProfile::flaggedModel was enumerated
  std::atomic<bool> readerThreadExists{false};  // the image reader of a scan runs
  std::atomic<bool> calibrationLogFlag{false};  // the 120-film calibration logs its steps

  bool CacheHasSignature() const;
  uint16_t CacheModelCode() const;
  void SetCacheModelCode(uint16_t code);
};
TransportModuleState &TransportState();

// The model-code characters the transport knows, in the order of its lists.
extern const char kTransportModelCodes[];

// Small helpers of the transport.
// 1 for a Windows 6.0 system, 2 for another 6.x, 3 for anything else (here always 3).
int TransportSystemKind();
uint8_t MinOfThree(uint8_t a, uint8_t b, uint8_t c);
void TransportSleep(uint32_t ms);
std::string TransportAppDataFolder();

// What a library of the older line does its own way on the same bridge: the USB products
// and model codes it accepts, the model code that hardware-variant byte 1 turns into
// another, and the shape of its register and bulk cycles. The defaults are the reference
// driver's.
struct BridgeProfile {
  uint16_t product = 0x0146;     // the first accepted product
  uint16_t productAlt = 0x0145;  // the second accepted product
  const char *modelCodes = kTransportModelCodes;
  uint16_t variantFrom = 'G', variantTo = 'Z';  // with inquiry byte 53 = 1
  uint16_t flaggedModel = 0;                    // sets TransportModuleState::flaggedModelSeen
  bool setupWritesTwice = false;                // every write to 0x87 and 0x88 goes twice
  uint32_t registerReadWaitUs = 50;             // busy wait after each register read
  uint32_t bulkReadPiece = kBulkPiece;
  uint32_t bulkWritePiece = kBulkPiece;  // 0: one transfer
  // While *pauseFlag is set, a request with CDB opcode pauseOpcode waits pauseAfterDataMs
  // after its data-out phase and pauseAfterStatusMs after its status byte (the scanner
  // resets its mechanics meanwhile). No flag: no pauses.
  const std::atomic<bool> *pauseFlag = nullptr;
  uint8_t pauseOpcode = 0;
  uint32_t pauseAfterDataMs = 0;
  uint32_t pauseAfterStatusMs = 0;
};

class CUSBInterface : public CAspiemu {
 public:
  explicit CUSBInterface(const BridgeProfile &profile = {});
  ~CUSBInterface() override;

  int fnSendASPI32Command(SrbRequest *request) override;
  void FindScanner(int *modelCode) override;
  int OpenScannerByIndex(int position, ScannerDescriptor *descriptor) override;
  int OpenDevice(ScannerDescriptor *descriptor) override;
  uint32_t GetLastErrorCode() override;
  void SetLastErrorCode(uint32_t word) override;
  void CloseDevice() override;
  void IsHighSpeed(int *result) override;
  void GetInquiryData(InquiryBlock *block) override;
  void Nop() override;

  // Correction tables (channeltables.cpp; transporttables.h holds them).
  void LoadChannelTables1(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                          const uint16_t *infrared, uint16_t count) override;
  void LoadChannelTables2(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                          const uint16_t *infrared, uint16_t count) override;
  void LoadChannelTables3(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                          const uint16_t *infrared, uint16_t count) override;
  void CompactChannelTables1(const uint8_t *mask, uint16_t maskLength, uint16_t count, float redFactor,
                             float greenFactor, float blueFactor) override;
  void CompactChannelTables2(const uint8_t *mask, uint16_t maskLength, uint16_t count) override;
  void CompactChannelTables3(const uint8_t *mask, uint16_t maskLength, uint16_t count) override;
  void SetSampleMask(int bits, int unused1 = 0, int unused2 = 0) override;
  void LoadGammaTables(const uint16_t *red, const uint16_t *green, const uint16_t *blue, int outBits,
                       int valueBits, int inBits) override;
  void LoadOffsetTables(const uint32_t *red, const uint32_t *green, const uint32_t *blue,
                        uint16_t count) override;
  void CompactOffsetTables(const uint8_t *mask, uint16_t maskLength, uint16_t count) override;

  // The counters in the bridge's serial memory (registerop.cpp): 1 for a known code, 0
  // for any other and when the memory could not be read.
  int RegisterOp(int code, int sub, uint32_t *value) override;

  // The image read (imageread.cpp).
  void SetTransferParams(uint8_t exposureCount, uint16_t unused1, int32_t unused2, int32_t infraredOn,
                         int32_t hostProcessing, int32_t multiExposure, int32_t packedPixels) override;
  void OpenReadImageRoutine(int32_t colourMode, int32_t width, int32_t lines, uint8_t samples,
                            int32_t resolution, int32_t colourDelay) override;
  int Get1BlockImage(uint8_t **lines, int32_t *count) override;
  void CloseReadImageRoutine() override;
  void AbortScan() override;
  // Maps the buffers that every read takes, at their sizes, into the ones kept from read to
  // read: the device's opening then pays for their pages, and a scan's first read finds
  // them mapped as every later read does.
  void ReserveReadBuffers();
  // The read in progress (nullptr when none), for the tests.
  const ImageReadState *ImageRead() const { return m_read.get(); }
  // How this library's image read differs from the reference's (set before a read).
  void SetReadVariant(const ImageReadVariant &variant) { m_ReadVariant = variant; }
  // Stops the image reader without a request to the scanner (the caller aborts the scan).
  void StopImageReader() { StopReader(); }

  // Request cycles.
  // The bulk transfers answer 1 when every piece moved in full, else 0 (and mark the
  // request's transfer as failed, but for a read that the scanner answered short).
  uint32_t ReadDataBlockFromUSB(uint32_t length, uint8_t *buffer);
  uint32_t WriteBulkBlockToUSB(uint32_t length, const uint8_t *buffer);
  int WriteDataBlockToUSB(uint32_t length, const uint8_t *bytes);
  int ExecuteSRB(SrbRequest *request);
  int TestUnitReady();
  // Presence probe: 1 when the port status shows a scanner and TEST UNIT READY ran.
  int ProbeScanner();

  // The ASPI-style request entry: checks the record (0x80 command, 0xE0 block length,
  // 0x81 adapter or target), moves data the way the phase byte asks, and answers an ASPI
  // status in the request status and as its result (1 done, 4 error; a bad phase or a
  // status 0xFF resets the bridge or closes the handle). Not used by the procedures.
  uint8_t SendASPI32Request(SrbRequest *request);
  // Up to 50 tries of the entry, 200 ms apart: 1 when a try ends done with GOOD, else 4.
  uint8_t SendASPI32RequestRetry(SrbRequest *request);
  // INQUIRY (164 bytes) through the retry wrapper.
  uint8_t InquiryRetry(uint8_t *data);

  // Diagnostic file in the local application-data folder: created, marked, and kept
  // open (closed by CloseDiagnosticFile or the destructor) or closed at once.
  bool CreateDiagnosticFile(const char *name, bool keepOpen);
  void CloseDiagnosticFile();

  // Wake-up and select sequences on the parallel port.
  void EPPInit30();
  void EPPInit00();
  void EPPInitSelect();

  // Single bridge requests on the open handle; reads are followed by the 0.05 ms wait.
  bool WriteRegisterByte(uint32_t code, uint8_t value, uint32_t index = 0);
  bool WriteRegisterBytes(uint32_t code, uint32_t length, const uint8_t *bytes, uint32_t index = 0);
  bool ReadRegisterBytes(uint32_t code, uint32_t length, uint8_t *bytes, uint32_t index = 0);
  uint8_t ReadRegisterByte(uint32_t code);
  void WriteBulkSetup(uint32_t direction, uint32_t count);
  void WriteEPPData(uint8_t value) { WriteRegisterByte(kBridgeEppDataWrite, value); }
  void WritePortControl(uint8_t value) { WriteSetupByte(kBridgePortControl, value); }
  void WritePortData(uint8_t value) { WriteSetupByte(kBridgePortData, value); }
  void WriteGpioDirection(uint8_t value);
  void WriteGpioOutput(uint8_t value);
  uint8_t ReadEPPData() { return ReadRegisterByte(kBridgeEppDataRead); }
  uint8_t ReadPortStatus() { return ReadRegisterByte(kBridgePortStatus); }
  uint32_t ReadGpioInput();  // 0xFFFFFFFF when the call fails
  uint8_t ReadSpeedProbe() { return ReadRegisterByte(kBridgeSpeedProbe); }

  bool IsOpen() const { return m_hDevice != nullptr; }
  // While the flag is set, a BUSY scanner is not asked again: the request fails at once
  // (an image read that is being abandoned waits for no scanner).
  void SetBusyAbortFlag(const std::atomic<bool> *flag) { m_BusyAbort = flag; }
  // A successful abort: the next GetLastErrorCode reports kAbortedErrorWord.
  void ReportAbort() { m_AbortReported = 1; }
  // The last error word stands for a request that failed without sense data (a phase or
  // a status byte it did not expect, and an empty sense area): where the word of an empty
  // sense area, 0, would stand. The steps that take a 0 word for one more try, or for a
  // 120-film scanner still starting, take such a failure the same way.
  bool LastFailureWithoutSense() const { return m_bFailedWithoutSense.load(); }

 private:
  void WriteSetupByte(uint32_t code, uint8_t value);
  enum class Cycle { Send, Execute };
  int RunRequest(SrbRequest *request, Cycle cycle);
  // The automatic REQUEST SENSE after a CHECK CONDITION; false on a phase mismatch.
  bool RequestSense(SrbRequest *request, Cycle cycle, uint8_t *status);
  void LogStep(const SrbRequest *request, const char *step, int number) const;
  bool OpenHandle(const std::string &path);
  bool SendInquiry();
  // INQUIRY into the cache, the model code of a hardware variant replaced by its own.
  bool InquireDevice();
  // Wakes the bridge of the open device and asks its scanner for its inquiry data.
  bool IdentifyDevice();
  void SpeedProbe(int deviceNumber);
  void RunSequence(uint8_t code, bool leadingControl);
  void ResetBridge();
  uint32_t BusySleepMs() const;
  // The profile's pause for this request, when its flag is set.
  void PauseFor(const SrbRequest *request, uint32_t ms) const;

  // The image read.
  void ReaderThread();
  bool SpoolBlock(const uint8_t *data, size_t bytes);
  bool LoadSpoolBlock(SpoolBlockView &into);
  void ProduceImageBlock();
  bool ProduceMultiExposure(const uint8_t *block, uint32_t records, uint8_t *slot, uint32_t slotMax,
                            uint32_t *slotLines);
  bool WriteSideFile(const char *prefix, int number, const uint8_t *lines, size_t bytes);
  void StopReader();
  void RemoveSpoolFiles();
  std::unique_ptr<ImageReadState> m_read;
  std::thread m_reader;
  // The buffers of the last read, for the next (between reads only).
  ImageReadBuffers m_ReadBuffers;
  ImageReadVariant m_ReadVariant;

  std::unique_ptr<tavro::usbscan::Device> m_hDevice;
  FILE *m_DiagnosticFile = nullptr;
  // The error word for a failed request whose sense area holds none.
  uint32_t FailureWord(const SrbRequest *request, uint32_t fallback) const;
  // Keeps the error word of a request that failed on its phase or status byte.
  void SetRequestFailure(const SrbRequest *request, uint32_t fallback);
  // Keeps an error word that names its cause itself.
  void SetFailureWord(uint32_t word);

  std::atomic<int32_t> m_AbortReported{0};
  // Read by command 18 from any thread without the driver's lock.
  std::atomic<uint32_t> m_LastErrorCode{0};
  std::atomic<bool> m_bFailedWithoutSense{false};
  // Set by a register or bulk transfer of the running request that failed (a bulk read that
  // came short from a scanner that answered does not set it).
  bool m_bTransferFailed = false;

  const BridgeProfile m_Profile;
  // Held for each attempt of a request (not in the waits between attempts), so that a
  // request from another thread on the same handle never interleaves its bridge cycles.
  std::recursive_mutex m_RequestLock;
  const std::atomic<bool> *m_BusyAbort = nullptr;
};

// What the variant libraries' transports do alike over the bridge.
// The inquiry data the bridge cached at open into an inquiry block, behind its length
// byte (inquiry byte n is block byte n + 1); nothing without a block.
void CopyInquiryCache(InquiryBlock *block);
// The scan stop: SCAN with no data through the transport's own sender `send`; a stop the
// scanner took is reported to the bridge. The sender's result.
constexpr uint8_t kOpScanStop = 0x1B;
template <typename Send>
int SendScanStop(CUSBInterface &bridge, Send &&send) {
  static constexpr uint8_t kCdb[6] = {kOpScanStop, 0, 0, 0, 0, 0};
  SrbRequest request;
  FillRequest(&request, 0, kCdb, nullptr, 0);
  const int result = send(&request);
  if (result == 1) bridge.ReportAbort();
  return result;
}
