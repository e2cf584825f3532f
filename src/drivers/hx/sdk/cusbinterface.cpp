// The HX device interface object: the empty slots of CAspiemu, the identification with
// the synthetic inquiry record, the open with its model-code check, the last error word,
// the abort of a read and the folder helper. The image read lives in imageread.cpp.
#include "cusbinterface.h"

#include <cstring>
#include <system_error>

#include "asicusb.h"
#include "clock.h"
#include "hxcommand.h"
#include "imageread.h"
#include "scannerdriver.h"
#include "threads.h"
#include "zel_fwfunction.h"

namespace fs = std::filesystem;

CAspiemu::~CAspiemu() = default;
int CAspiemu::CloseDevice() {
  return 0;
}
int CAspiemu::AbortScan() {
  return 0;
}
int CAspiemu::GetIdentification(ScannerDescriptor *) {
  return 0;
}
int CAspiemu::OpenScanner(int, ScannerDescriptor *) {
  return 0;
}
uint32_t CAspiemu::GetLastErrorCode() {
  return 0;
}
int CAspiemu::CloseReadImageRoutine() {
  return 0;
}
int CAspiemu::GetInquiryData(InquiryBlock *) {
  return 0;
}
int CAspiemu::GetBlockLines(int *, int *) {
  return 0;
}
void CAspiemu::OpenReadImageRoutine(int, int, int) {}
int CAspiemu::Get1BlockImage(uint8_t **, int *) {
  return 0;
}
void CAspiemu::SetNotify(int) {}
int CAspiemu::SetTransferParams(uint16_t, int, int) {
  return 0;
}

HxInterfaceState &InterfaceState() {
  static HxInterfaceState state;
  return state;
}

namespace {

void Put16(uint8_t *at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void PutBytes(uint8_t *at, const char *text, size_t n) {
  std::memcpy(at, text, n);
}

}  // namespace

CUSBInterface::CUSBInterface() {
  InterfaceState().lastError = 0;
  // A transfer that failed before this interface existed (a find over other devices)
  // is not this interface's error.
  UsbTakeTransferFailure();
}

CUSBInterface::~CUSBInterface() {
  CloseDevice();
  // A read left open ends here: its reader is joined and its files go.
  StopReader();
  RemoveSpoolFiles();
  delete[] m_pBlock;
  m_pBlock = nullptr;
  HxInterfaceState &s = InterfaceState();
  std::vector<uint8_t>().swap(s.ring);
  std::vector<uint8_t>().swap(s.transfer);
  std::vector<uint8_t>().swap(s.reader);
}

int CUSBInterface::CloseDevice() {
  return 0;  // the device belongs to the chip layer (AsicClose)
}

int CUSBInterface::AbortScan() {
  StopReader();
  RemoveSpoolFiles();
  HxInterfaceState &s = InterfaceState();
  s.readerDone = 0;
  s.collectorEnded = true;
  m_bAborted = 1;
  DriverCommand().CallNoOperation();
  return 1;
}

int CUSBInterface::GetIdentification(ScannerDescriptor *descriptor) {
  BuildInquiryData();
  if (!descriptor) return 1;
  const uint8_t *r = InterfaceState().inquiry;
  std::memcpy(descriptor->vendor, r + 8, sizeof descriptor->vendor);
  std::memcpy(descriptor->product, r + 16, sizeof descriptor->product);
  std::memcpy(descriptor->revision, r + 32, sizeof descriptor->revision);
  descriptor->noDevice = 0;
  descriptor->hostAdapter = 0;
  descriptor->deviceIndex = 0;
  return 1;
}

int CUSBInterface::OpenScanner(int, ScannerDescriptor *) {
  const int result = DriverCommand().CheckDevice() ? 1 : 0;
  uint8_t code = 0;
  g_ScannerDriver.ReadModelCode(&code);
  // A device whose code was never written gets the HX code when the main program is
  // here; this open still sees the blank code, which normalises to the same.
  if (code == kModelCodeBlank) {
    g_ScannerDriver.DetectHost();
    if (g_bMainProgramFound) g_ScannerDriver.WriteModelCode(kHxModelCode);
  }
  NormaliseModelCode(&code);
  InterfaceState().modelCode = code;
  AsicState.modelCode = code;
  g_FwFunction.LogUsbIds();
  // A scanner that answered but is of a model this library does not open says so.
  if (result == 1 && code != kHxModelCode) SetLastErrorWord(kErrModelNotServed);
  return code == kHxModelCode ? result : 0;
}

uint32_t CUSBInterface::GetLastErrorCode() {
  HxInterfaceState &s = InterfaceState();
  // A failed transfer is a transport failure. The abort that the scan sends when its read
  // ended on one is the scan's clean-up, not the cause: the transport failure stays the word.
  if (UsbTakeTransferFailure()) {
    s.lastError = kHxTransportErrorWord;
    m_bAborted = 0;
  }
  if (m_bAborted) {
    m_bAborted = 0;
    s.lastError = kHxAbortedErrorWord;
  }
  return s.lastError;
}

int CUSBInterface::GetInquiryData(InquiryBlock *block) {
  uint8_t *r = InterfaceState().inquiry;
  std::memmove(r + 32, r + 96, 4);
  if (block) std::memcpy(reinterpret_cast<uint8_t *>(block) + 1, r, kInquiryRecordBytes);
  return 1;
}

void CUSBInterface::SetNotify(int) {}

int CUSBInterface::SetTransferParams(uint16_t bits, int dice, int lineCountMode) {
  HxInterfaceState &s = InterfaceState();
  s.bits = bits;
  s.dice = dice;
  s.lineCountMode = lineCountMode;
  return lineCountMode;
}

void CUSBInterface::BuildInquiryData() {
  uint8_t *r = InterfaceState().inquiry;
  std::memset(r, 0, kInquiryRecordBytes);
  static constexpr uint8_t kHead[8] = {0x06, 0x00, 0x02, 0x01, 0xB4, 0x1D, 0x00, 0x00};
  std::memcpy(r, kHead, sizeof kHead);
  PutBytes(r + 8, "ZEL     ", 8);
  PutBytes(r + 16, "ZK Scanner", 10);
  PutBytes(r + 32, "1.15", 4);
  static constexpr uint16_t kSizes[4] = {5000, 5000, 7200, 4740};
  for (int i = 0; i < 4; ++i) Put16(r + 36 + 2 * i, kSizes[i]);
  static constexpr uint8_t kFlags[10] = {0x9E, 0x35, 0x07, 0x00, 0x09, 0x4B, 0x4D, 0x02, 0x0C, 0x00};
  std::memcpy(r + 44, kFlags, sizeof kFlags);
  Put16(r + 54, 300);
  r[96] = '1';
  r[97] = '.';
  r[99] = '3';  // byte 98 stays zero
  static constexpr uint8_t kModes[4] = {0x1A, 0x64, 0x64, 0x01};
  std::memcpy(r + 100, kModes, sizeof kModes);
  static constexpr uint16_t kLimits[7] = {2500, 100, 999, 1607, 7200, 4740, kHxModelCode};
  for (int i = 0; i < 7; ++i) Put16(r + 104 + 2 * i, kLimits[i]);
  Put16(r + 118, 0);
  PutBytes(r + 120, "ZEL", 3);
  PutBytes(r + 124, "20220228", 8);
  r[144] = 0x46;
}

void CUSBInterface::SetLastErrorWord(uint32_t word) {
  InterfaceState().lastError = word;
}
uint8_t CUSBInterface::ModelCode() {
  return InterfaceState().modelCode;
}
const uint8_t *CUSBInterface::InquiryRecord() {
  return InterfaceState().inquiry;
}

void NormaliseModelCode(uint8_t *code) {
  if (*code != 0 && (*code < 93 || *code > 100)) *code = kHxModelCode;
}

int CreateFolderTree(const fs::path &path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return 1;
  // Every missing level is made, so a caller need not build the parents first.
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec) ? 1 : 0;
}

void SleepMs(uint32_t ms) {
  tavro::clock::SleepMs(ms);
}
