// The scanner driver object's life, and the commands that find, open and identify the
// scanner: find (3, 4), open with warm-up and calibration (5), version (6), status (18),
// inquiry (22), model codes (24), function information (35), the record reset (46). Also
// the alignment record that the driver keeps in the scanner's parameter memory, and the
// load-image test switch.
#include <algorithm>
#include <cstring>

#include "cusbinterface.h"
#include "folders.h"
#include "hxchipif.h"
#include "imageread.h"
#include "ip_util.h"
#include "profile.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace {

constexpr int kParameterMemory = 1;
constexpr int kCounterAddress = 6;
constexpr int kMarkAddress = 10;
constexpr int kStartScanAddress = 11;
constexpr int kSensorStartAddress = 13;
constexpr int kMachineEdgeAddress = 15;
constexpr int kCalibrationAddress = 17;
constexpr int kSensorAddress = 19;
constexpr int kFlagAddress = 25;
constexpr uint8_t kMarkStored = 0x33;
constexpr uint8_t kMarkStoredOld = 0x77;
constexpr uint8_t kMarkInvalid = 0xFF;

constexpr uint8_t kInquiryLength = 173;
constexpr uint8_t kInquiryFlagsValue = 29;
constexpr size_t kResolutionListOffset = 133;
constexpr uint16_t kResolutions[20] = {250, 500, 1250, 2500, 5000, 7500, 10000};

constexpr int kDefaultGain[3] = {39, 21, 34};
constexpr int kDefaultOffset[3] = {4, 36, 11};
constexpr int kCalibrationStartGain = 15;
constexpr int kCalibrationStartOffset = 256;
constexpr float kNominalExposure = 3.1f;
constexpr int kInitialScanX = 200;
constexpr int kShadingPixels = 7200, kShadingLines = 20, kShadingPasses = 4;

// Flags of command 35 from byte 1; byte 14 is ours to choose.
constexpr uint8_t kFunctionFlags[18] = {1, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0};

void SetWhiteExposures(float ms) {
  for (int c = 0; c < 3; ++c) m_ScanInfo.fExposure[c] = AsicState.channelExposure[c] = ms;
}
void SetInfraredExposures(float ms) {
  for (float &e : m_ScanInfo.fExposureIR) e = ms;
}

void SetGainsAndOffsets(const int *gain, const int *offset) {
  for (int c = 0; c < 3; ++c) {
    m_ScanInfo.iGain[c] = m_ScanInfo.iGainIR[c] = gain[c];
    m_ScanInfo.iOffset[c] = m_ScanInfo.iOffsetIR[c] = offset[c];
  }
}

// The calibration results that end the open, with their status codes.
bool CalibrationEndsOpen(int result) {
  // A carriage that did not reach the calibration area: the open ends without a word.
  if (result == kFwMoveIncomplete) return true;
  if (result == kFwCalibTooBright) {
    CUSBInterface::SetLastErrorWord(kStatusLightTooBright);
    return true;
  }
  if (result == kFwCalibTooDark) {
    CUSBInterface::SetLastErrorWord(kStatusLightTooDark);
    return true;
  }
  return false;
}

void ClearStartUpSwitches() {
  g_bFirstOpenPending = 0;
  g_FwFunction.m_bStepLog = 0;
}

}  // namespace

std::filesystem::path LoadImageSwitchFile(const std::filesystem::path &pluginFolder) {
  if (pluginFolder.empty()) return {};
  // The plug-in folder's path ends in a separator: its parent is the plug-in folder
  // itself, and the install folder lies one above.
  const std::filesystem::path plugins =
      pluginFolder.has_filename() ? pluginFolder : pluginFolder.parent_path();
  return plugins.parent_path() / "LOAD_IMAGE.INI";
}

int ReadLoadImageSwitch(const std::filesystem::path &file) {
  if (file.empty()) return 0;
  return tavro::profile::GetInt(file, "LOAD_IMAGE", "LOAD_IMAGE_ON", 0) != 0 ? 1 : 0;
}

ScannerDriver::ScannerDriver() {
  // The device interface's state is made first, so it outlives this object.
  InterfaceState();
  g_pScannerInterface.reset();
  g_bLoadImage = ReadLoadImageSwitch(LoadImageSwitchFile(tavro::drvimg::GetModuleFolder()));
}

ScannerDriver::~ScannerDriver() {
  if (!g_pScannerInterface) return;
  if (!g_bLoadImage) {
    // The lifetime counter goes back only when it was read: a failed read would put
    // the session's scans over it.
    uint8_t bytes[4] = {};
    if (DriverCommand().ReadDeviceMemory(bytes, kCounterAddress, 4, kParameterMemory)) {
      uint32_t counter = 0;
      for (int i = 3; i >= 0; --i) counter = counter << 8 | bytes[i];
      counter += static_cast<uint32_t>(m_iSessionScans);
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(counter >> (8 * i));
      DriverCommand().WriteDeviceMemory(bytes, kCounterAddress, 4, kParameterMemory);
    }
    DriverCommand().SetLampPower(false);
    OnLoadLibrary();
  }
  m_pPreLine.reset();
  m_pShadingGain.reset();
  m_pShadingOffset.reset();
  g_pScannerInterface.reset();
  if (m_pLogFile) std::fclose(m_pLogFile);
  m_pLogFile = nullptr;
}

void ScannerDriver::GetDataFolder(char16_t *path) {
  size_t n = 0;
  while (n < kHXPathChars - 1 && g_wszDataFolder[n]) ++n;
  std::copy_n(g_wszDataFolder, n, path);
  path[n] = u'\0';
}

namespace {
// The error word of the last find that found no scanner (a device that failed its check,
// or one of a model this library does not open); 0 after a find that found one.
LastErrorCode g_FindErrorWord = 0;
}  // namespace

int ScannerDriver::FindFirstScanner(ScannerDescriptor *desc) {
  const std::filesystem::path folder = tavro::folders::LocalAppData() / "TavroScope5";
  const std::string narrow = folder.string();
  std::memset(g_szDataFolder, 0, sizeof g_szDataFolder);
  std::memcpy(g_szDataFolder, narrow.data(), std::min(narrow.size(), sizeof g_szDataFolder - 1));
  const std::u16string wide = folder.u16string();
  std::fill(std::begin(g_wszDataFolder), std::end(g_wszDataFolder), u'\0');
  std::copy_n(wide.begin(), std::min(wide.size(), kHXPathChars - 1), g_wszDataFolder);
  DriverCommand().SetDataFolder(g_szDataFolder);
  g_FwFunction.SetDataFolder(g_szDataFolder);
  CreateFolderTree(folder);

  if (g_bLoadImage) {
    desc->noDevice = 0;
    return 1;
  }
  m_iFindIndex = 0;
  m_iFindCount = 0;
  g_pScannerInterface.reset();
  auto probe = std::make_unique<CUSBInterface>();
  const int found = probe->OpenScanner(m_iFindIndex, desc);
  g_bDeviceFound = found;
  // Command 18 tells why a find failed until an open makes an interface of its own: the
  // word of a scanner that was there (0 when there was none).
  const LastErrorCode word = probe->GetLastErrorCode();
  g_FindErrorWord = found || !DriverCommand().DeviceSeen() ? 0 : word;
  probe.reset();  // the device stays open in the chip layer
  desc->noDevice = static_cast<uint8_t>(m_iFindCount);
  if (!found) {
    ++m_iFindCount;
    return 0;
  }
  return 1;
}

int ScannerDriver::FindNextScanner(ScannerDescriptor *desc) {
  ++m_iFindCount;
  desc->noDevice = static_cast<uint8_t>(m_iFindCount);
  return 0;
}

int ScannerDriver::OpenScanner(ScannerDescriptor *desc) {
  g_pScannerInterface.reset();
  int identified = 0;
  if (desc->noDevice == 0) {
    g_pScannerInterface = std::make_unique<CUSBInterface>();
    identified = g_pScannerInterface->GetIdentification(desc);
  } else if (desc->noDevice != 1) {
    return 0;
  }
  if (identified != 1) {
    g_pScannerInterface.reset();
    ClearStartUpSwitches();
    return identified;
  }

  InquiryBlock block{};
  block.length = kInquiryLength;
  g_pScannerInterface->GetInquiryData(&block);
  const uint8_t *record = reinterpret_cast<const uint8_t *>(&block) + 1;
  if (std::memcmp(record + 120, "ZEL", 3) == 0) std::memcpy(m_InquiryData, record, kHXInquiryBytes);
  std::memcpy(desc->vendor, m_InquiryData + 8, sizeof desc->vendor);
  std::memcpy(desc->product, m_InquiryData + 16, sizeof desc->product);
  std::memcpy(desc->revision, m_InquiryData + 32, sizeof desc->revision);

  DetectFactoryTools(true);
  if (g_bLoadImage) return 1;

  DriverCommand().InitDefaults();
  SetGainsAndOffsets(kDefaultGain, kDefaultOffset);
  SetWhiteExposures(kNominalExposure);
  SetInfraredExposures(kNominalExposure);
  m_ScanInfo.iScanXPos = kInitialScanX;

  // A film motor that does not come to rest (stuck) ends the open here, after one move's
  // poll and wait limits: the warm-up and the calibrations would wait the same limits for
  // every carriage move. The controller answered all the while, so the error word stays
  // the interface's own; a request that failed on the way (a lost connection) sets the
  // transport word by itself.
  if (!g_FwFunction.UnloadFilm(1)) return 0;

  bool loaded = false;
  uint8_t mark = 0;
  uint16_t flag = 0;
  if (ReadStoreMark(&mark) && (mark == kMarkStoredOld || mark == kMarkStored) && ReadStoreFlag(&flag) &&
      flag == 1)
    loaded = LoadAlignment() == 1;
  g_FwFunction.m_bStoredPositions = loaded ? 1 : 0;

  const int warmUp = m_OpenSteps.warmUp();
  // A step of the warm-up that the controller did not complete (image data that never came)
  // closed the device: the lines it read after that are none, and their darkness is not the
  // lamp's. The open ends with the interface's word.
  if (!ChipIsOpen()) return 0;
  // A move or test scan of the warm-up that did not complete (a motor that never came to
  // rest) ended it there: the open ends too, for the calibrations would move the same
  // motor. The controller answered all the while: no word of the open's own.
  if (warmUp == kFwMoveIncomplete) return 0;
  if (warmUp == 0 && !loaded) {
    WriteStoreMark(false);
    StoreAlignment();
  }
  if (warmUp == kFwLampTooDark) {
    CUSBInterface::SetLastErrorWord(kStatusLightTooDark);
    return 0;
  }

  const int startGain[3] = {kCalibrationStartGain, kCalibrationStartGain, kCalibrationStartGain};
  const int startOffset[3] = {kCalibrationStartOffset, kCalibrationStartOffset, kCalibrationStartOffset};
  SetGainsAndOffsets(startGain, startOffset);
  SetWhiteExposures(kNominalExposure);
  SetInfraredExposures(kNominalExposure);
  if (CalibrationEndsOpen(m_OpenSteps.calibrate(1))) return 0;
  SetInfraredExposures(kNominalExposure);
  if (CalibrationEndsOpen(m_OpenSteps.calibrate(2))) return 0;

  g_FwFunction.m_bCalibrated = 1;
  g_FwFunction.StepLog("__DoCalibration()", false);

  if (!m_pShadingGain) {
    SetWhiteExposures(kNominalExposure);
    const int again = m_OpenSteps.calibrate(1);
    if (again == kFwMoveIncomplete) return 0;
    if (again == kFwCalibTooBright) {
      CUSBInterface::SetLastErrorWord(kStatusLightTooBright);
      return 0;
    }
    m_OpenSteps.shading(kShadingPixels, kShadingLines, kShadingPasses);
  }
  ClearStartUpSwitches();
  return 1;
}

int ScannerDriver::GetDriverVersion(DriverVersionRequest *req) {
  if (req->which == kVersionFirmware)
    std::memcpy(req->text, m_InquiryData + 32, 4);
  else if (req->which == kVersionDriver)
    std::memcpy(req->text, "3.00", 4);
  else
    return 0;
  req->terminator = 0;
  return 1;
}

LastErrorCode ScannerDriver::GetLastError() {
  return g_pScannerInterface ? g_pScannerInterface->GetLastErrorCode() : g_FindErrorWord;
}

int ScannerDriver::GetInquiryData(InquiryBlock *block) {
  uint8_t *bytes = reinterpret_cast<uint8_t *>(block);
  std::memcpy(bytes + 1, m_InquiryData, kHXInquiryBytes);
  if (bytes[0] == kInquiryLength) {
    m_bHostReady = 1;
    m_bMirrorX = 1;
    for (size_t i = 0; i < 20; ++i) {
      bytes[kResolutionListOffset + 2 * i] = static_cast<uint8_t>(kResolutions[i] & 0xFF);
      bytes[kResolutionListOffset + 2 * i + 1] = static_cast<uint8_t>(kResolutions[i] >> 8);
    }
  }
  bytes[6] = kInquiryFlagsValue;
  return 1;
}

int ScannerDriver::GetModelCodes(ModelCodeListRequest *req) {
  const size_t size = req->length;
  if (size == 0 || !req->buffer) return 1;
  std::memset(req->buffer, 0, size);
  static constexpr char kList[] = {static_cast<char>(kHxModelCode), 0};
  std::memcpy(req->buffer, kList, std::min(sizeof kList, size - 1));
  return 1;
}

int ScannerDriver::GetFunctionInfo(FunctionInfoBlock *block) {
  uint8_t *bytes = reinterpret_cast<uint8_t *>(block);
  const int length = bytes[0];
  if (length > 1) std::memset(bytes + 1, 0, static_cast<size_t>(length - 1));
  const int copy = std::min(length, static_cast<int>(kFunctionInfoLength)) - 1;
  if (copy > 0) std::memcpy(bytes + 1, kFunctionFlags, static_cast<size_t>(copy));
  return 1;
}

int ScannerDriver::VendorE804() {
  WriteStoreMark(true);
  return 1;
}

int ScannerDriver::ReadDeviceWord(int address, uint16_t *value) {
  uint8_t bytes[2] = {};
  if (!DriverCommand().ReadDeviceMemory(bytes, address, 2, kParameterMemory)) return 0;
  *value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  return 1;
}

int ScannerDriver::WriteDeviceWord(int address, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  return DriverCommand().WriteDeviceMemory(bytes, address, 2, kParameterMemory) ? 1 : 0;
}

int ScannerDriver::ReadStoreMark(uint8_t *mark) {
  return DriverCommand().ReadDeviceMemory(mark, kMarkAddress, 1, kParameterMemory) ? 1 : 0;
}

int ScannerDriver::WriteStoreMark(bool invalidate) {
  const uint8_t mark = invalidate ? kMarkInvalid : kMarkStored;
  if (!DriverCommand().WriteDeviceMemory(&mark, kMarkAddress, 1, kParameterMemory)) return 0;
  uint8_t back = 0;
  if (!ReadStoreMark(&back)) return 0;
  return back == mark ? 1 : 0;
}

int ScannerDriver::ReadStoreFlag(uint16_t *flag) {
  return ReadDeviceWord(kFlagAddress, flag);
}

int ScannerDriver::WriteStoreFlag(uint16_t flag) {
  return WriteDeviceWord(kFlagAddress, flag);
}

int ScannerDriver::LoadAlignment() {
  uint16_t w[5] = {};
  const int addresses[5] = {kStartScanAddress, kSensorStartAddress, kMachineEdgeAddress, kCalibrationAddress,
                            kSensorAddress};
  for (int i = 0; i < 5; ++i)
    if (!ReadDeviceWord(addresses[i], &w[i])) return 0;
  m_ScanInfo.iStartScanPosition = w[0];
  m_ScanInfo.iSensorStartPosition = w[1];
  // The machine edge may lie left of the sensor's first pixel: a signed word.
  g_FwFunction.m_iMachineEdge = m_ScanInfo.iEdgeOffset = m_ScanInfo.iScanXPos = static_cast<int16_t>(w[2]);
  m_ScanInfo.iCalibrationPosition = w[3];
  AsicState.home2Position = w[4];  // iSensorPosition
  return 1;
}

int ScannerDriver::StoreAlignment() {
  const int values[5][2] = {{kStartScanAddress, m_ScanInfo.iStartScanPosition},
                            {kSensorStartAddress, m_ScanInfo.iSensorStartPosition},
                            {kMachineEdgeAddress, g_FwFunction.m_iMachineEdge},
                            {kCalibrationAddress, m_ScanInfo.iCalibrationPosition},
                            {kSensorAddress, AsicState.home2Position}};
  int ok = 1;
  for (const auto &v : values)
    if (!WriteDeviceWord(v[0], static_cast<uint16_t>(v[1]))) ok = 0;
  if (!WriteStoreFlag(1)) ok = 0;
  return ok;
}

// The open's steps are the scanner procedures and this object's shading calibration.
HXOpenSteps DefaultOpenSteps(ScannerDriver *driver) {
  HXOpenSteps steps;
  steps.warmUp = [] { return g_FwFunction.iCCDWarmUpCheck(); };
  steps.calibrate = [](int mode) { return g_FwFunction.fnAdjustCalibParam(mode); };
  steps.shading = [driver](int pixels, int lines, int divisor) {
    return driver->CalibrateShading(pixels, lines, divisor) == 1 ? 0 : 1;
  };
  return steps;
}
