// Opening the scanner (command 5) and answering the inquiry (command 22): the open
// creates the library's one transport object and caches the scanner's inquiry data; the
// inquiry turns them into the caller's InquiryBlock and sets the per-model optical
// resolution, mirroring, calibration mode and holder flags that the scan procedures use.
#include <cstring>
#include <initializer_list>

#include "clock.h"
#include "cusbinterface.h"
#include "driverglobals.h"
#include "scannerdevice.h"
#include "scsirequest.h"

using tavro::models::Is120Film;
using tavro::models::Is5000Dpi;

namespace {

constexpr uint32_t kReinquiryWaitMs = 300;

// ScannerDescriptor offsets (64-bit build).
constexpr size_t kDescIdentity = 0;  // vendor, product, revision: 28 bytes
constexpr size_t kDescNoDevice = 36;
constexpr size_t kDescHostAdapter = 37;
constexpr size_t kDescTarget = 38;
// Inquiry offsets.
constexpr int kInqIdentity = 8;  // vendor and product, 24 bytes, then the revision
constexpr int kInqBaseResolution = 36;
constexpr int kInqMaxArea = 40;
constexpr int kInqAltArea = 108;
constexpr int kInqLargeArea = 112;
constexpr int kInqFirmwareLetter = 144;
// InquiryBlock offsets: inquiry byte n is block byte n + 1.
constexpr int kBlockInquiry = 1;
constexpr int kBlockInquiryFlags = 6;
constexpr int kBlockResolutions = 133;
constexpr int kResolutionEntries = 20;
constexpr uint8_t kFlagsFirmwareF = 29;
constexpr uint8_t kFlagsDefault = 27;
// Status record.
constexpr int kStatusHolder = 10;
constexpr uint8_t kHolder120In = 0x01;
constexpr uint8_t kHolder135In = 0x02;
// Mode bits (inquiry byte 100).
constexpr uint8_t kModeQuickStart = 0x08;
constexpr uint8_t kModeCacheCapable = 0x20;
constexpr uint8_t kModeHolderOption = 0x40;
// Calibration modes.
constexpr uint8_t kCalModeNone = 0;
constexpr uint8_t kCalModeDark = 2;
constexpr uint8_t kCalModeDarkMiddle = 6;
constexpr int kPageCalibrationMode = 12;

constexpr uint16_t kModel77 = 77;

using scsi::U16;

bool Among(unsigned code, std::initializer_list<unsigned> codes) {
  for (unsigned c : codes) {
    if (c == code) return true;
  }
  return false;
}

// The offered resolutions by base resolution.
struct ResolutionList {
  uint16_t base;
  uint16_t values[kResolutionEntries];
};
const ResolutionList kResolutionLists[] = {
    {1800, {300, 600, 900, 1200, 1800}},
    {3200, {320, 400, 800, 1600, 3200}},
    {5000, {250, 500, 1000, 2500, 5000}},
    {6400, {320, 400, 800, 1600, 3200, 6400}},
    {7200, {300, 600, 900, 1200, 1800, 2400, 3600, 4800, 6000, 7200}},
    {10000, {250, 500, 1000, 2500, 5000, 7500, 10000}},
};
const uint16_t kDefaultResolutions[kResolutionEntries] = {300, 600, 900, 1200, 1800, 2400, 3600};
const uint16_t kModel77Resolutions[kResolutionEntries] = {500, 1000, 2500, 5000, 7500, 10000};

void WriteResolutions(uint8_t *block, const uint16_t (&values)[kResolutionEntries]) {
  std::memcpy(block + kBlockResolutions, values, sizeof values);
}

}  // namespace

int CScannerDevice::OpenScanner(ScannerDescriptor *desc) {
  m_Aspiemu.reset();
  m_StoredErrorWord = 0;
  auto *d = reinterpret_cast<uint8_t *>(desc);
  if (d[kDescNoDevice] != 0) return 0;

  // A failed open leaves no transport; command 18 still tells why it failed.
  const auto failed = [this](int result) {
    m_StoredErrorWord = m_Aspiemu->GetLastErrorCode();
    m_Aspiemu.reset();
    return result;
  };
  m_Aspiemu = std::make_unique<CUSBInterface>();
  const int result = m_Aspiemu->OpenDevice(desc);
  if (result != 1) return failed(result);
  // The scanner is opened at the program's start, off its window thread: the image read's
  // buffers are mapped there, not in the first scan.
  m_Aspiemu->ReserveReadBuffers();

  m_HostAdapter = d[kDescHostAdapter];
  m_Target = d[kDescTarget];
  uint8_t block[kInquiryBlockLength] = {kInquiryBlockLength};
  m_Aspiemu->GetInquiryData(reinterpret_cast<InquiryBlock *>(block));
  if (scsi::HasMakerSignature(block + kBlockInquiry)) {
    std::memcpy(m_InquiryData, block + kBlockInquiry, kInquiryDataSize);
  } else {
    tavro::clock::SleepMs(kReinquiryWaitMs);
    if (!VendorRead(scsi::kInquiry, 0, m_InquiryData, scsi::kInquiryLength)) {
      // No model is known.
      std::memset(m_InquiryData, 0, sizeof m_InquiryData);
      return failed(0);
    }
    std::memcpy(m_InquiryData + scsi::kInqRevision, m_InquiryData + scsi::kInqFirmware, 4);
  }
  std::memcpy(d + kDescIdentity, m_InquiryData + kInqIdentity, 28);
  m_DeviceType = d[kDescNoDevice];
  return result;
}

void CScannerDevice::ApplyModelSettings(uint16_t code, uint8_t mode) {
  uint8_t &calibrationMode = m_ModeSelectPage[kPageCalibrationMode];
  if (Is120Film(code)) {
    m_bMirrorFrame = 0;
    m_OpticalDpi = 3200;
    if ((mode & 0x12) == 0x12)
      calibrationMode = kCalModeDark;
    else if ((mode & 6) == 6)
      calibrationMode = kCalModeDarkMiddle;
    else if ((mode & 6) == 2)
      calibrationMode = kCalModeDark;
    else
      calibrationMode = kCalModeNone;
    if (calibrationMode == kCalModeDark || calibrationMode == kCalModeDarkMiddle) {
      m_bHasHwId = 0;
    } else {
      // The scanner keeps its own dark reference.
      m_bHasHwId = 1;
      calibrationMode = kCalModeNone;
    }
    if (mode & kModeHolderOption) m_bHolderOption = 1;
  } else if (Is5000Dpi(code)) {
    m_bMirrorFrame = 1;
    m_OpticalDpi = 5000;
    calibrationMode = kCalModeNone;
  } else {
    m_bMirrorFrame = 1;
    m_OpticalDpi = 3600;
  }
}

void CScannerDevice::Apply120Status(InquiryBlock *block, const uint8_t *altArea, bool runCheck) {
  uint8_t *b = reinterpret_cast<uint8_t *>(block);
  const uint8_t *inq = b + kBlockInquiry;
  uint8_t status[scsi::kStatusLength] = {};
  if (!__GetScannerStatus(status)) return;
  const uint8_t *area = nullptr;
  if (m_bLargeArea)
    area = inq + kInqLargeArea;
  else if (status[kStatusHolder] & kHolder120In)
    area = inq + kInqMaxArea;
  else if (status[kStatusHolder] & kHolder135In)
    area = altArea;
  if (area) {
    block->maxWidth = U16(area);
    block->maxHeight = U16(area + 2);
  }
  if (inq[scsi::kInqModeBits] & kModeCacheCapable) zk58::cacheCapable = 1;
  if (runCheck && !Is120CalibrationCurrent()) zk58::calibrationDue = 1;
  zk58::storedCalibrationChecked = 1;
}

int CScannerDevice::GetInquiryData(InquiryBlock *block) {
  uint8_t *b = reinterpret_cast<uint8_t *>(block);
  uint8_t *inq = b + kBlockInquiry;
  if (scsi::HasMakerSignature(m_InquiryData)) {
    std::memcpy(inq, m_InquiryData, kInquiryDataSize);
    if (Is120Film(ModelCode())) Apply120Status(block, inq + kInqAltArea, true);
  } else if (!VendorRead(scsi::kInquiry, 0, inq, scsi::kInquiryLength)) {
    return 0;  // the sense stays for command 18
  } else {
    if (Is120Film(U16(inq + scsi::kInqModelCode))) {
      // The 135-holder area is taken from the fresh answer, the rest from the cache.
      uint8_t freshAltArea[4];
      std::memcpy(freshAltArea, inq + kInqAltArea, sizeof freshAltArea);
      std::memcpy(inq, m_InquiryData, kInquiryDataSize);
      Apply120Status(block, freshAltArea, m_bLargeArea == 1);
    }
    std::memcpy(inq + scsi::kInqRevision, inq + scsi::kInqFirmware, 4);
  }

  if (m_bLogEnabled) {
    WriteModelLog("Firmware Version : %c%c%c%c\n", block->revision[0], block->revision[1], block->revision[2],
                  block->revision[3]);
  }

  const uint16_t code = U16(inq + scsi::kInqModelCode);
  const uint8_t mode = inq[scsi::kInqModeBits];
  ApplyModelSettings(code, mode);

  // Read before the resolution list overwrites the inquiry bytes behind block byte 133.
  const uint8_t firmwareLetter = inq[kInqFirmwareLetter];
  if (block->length == kInquiryBlockLength) {
    const uint16_t base = U16(inq + kInqBaseResolution);
    const uint16_t(*values)[kResolutionEntries] = &kDefaultResolutions;
    for (const ResolutionList &list : kResolutionLists) {
      if (list.base == base) values = &list.values;
    }
    WriteResolutions(b, *values);
  }
  if (code == kModel77) WriteResolutions(b, kModel77Resolutions);

  b[kBlockInquiryFlags] = firmwareLetter == 'F' ? kFlagsFirmwareF : kFlagsDefault;

  if (Among(code, {54, 65, 70, 71, 77, 84, 90, 92}) && (mode & kModeQuickStart)) {
    m_bModeBit3 = 1;
  }
  if (!Is120Film(code)) {
    zk58::holder120 = 0;
    zk58::holder120Saved = 0;
  }
  return 1;
}
