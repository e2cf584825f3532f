// The simulated HX controller.
#include "simhx.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "clock.h"

namespace tavro::simhx {

namespace {

constexpr uint32_t kReqBulkSetup = 0x82;
constexpr uint32_t kReqWriteLow = 0x83;
constexpr uint32_t kReqWriteHigh = 0x183;
constexpr uint32_t kReqReadMemory = 0x84;
constexpr uint32_t kReqReadWord = 0x8A;
constexpr uint32_t kReqWriteWord = 0x8B;
constexpr uint32_t kReqControl = 0x8C;
constexpr uint32_t kReqReadLow = 0x8E;
constexpr uint32_t kReqReadHigh = 0x18E;

constexpr uint32_t kStateIndex = 0x26FE;
constexpr uint32_t kWordAddressIndex = 6;
constexpr uint32_t kWordReadIndex = 5;
constexpr uint32_t kMemoryIndexStart = 0xC000;

// Parameter memory (type 1): written at 0xE100 + a, read at 0xE200 + a, 128 bytes.
constexpr uint32_t kParamWriteBase = 0xE100;
constexpr uint32_t kParamReadBase = 0xE200;
constexpr uint32_t kParamSize = 0x80;
constexpr uint32_t kModelCodeAddress = 5;
constexpr uint32_t kCounterAddress = 6;
constexpr uint32_t kRecordMarkAddress = 10;
constexpr uint32_t kRecordFlagAddress = 25;

constexpr uint16_t kRegScanControl = 1;   // b0 scan enable
constexpr uint16_t kRegMotorControl = 2;  // b2 backward, b3 fast feed
constexpr uint16_t kRegMotorEnable = 10;  // b5 set: no stop at the home sensors
constexpr uint16_t kRegMotorStart = 15;
constexpr uint16_t kRegStepFactor = 28;
constexpr uint16_t kRegOutputs = 51;     // b2 clear carriage, b3 film, b4 focus
constexpr uint16_t kRegFrontPanel = 51;  // inputs: b0 next-frame button (GPIO 17), b1 eject (GPIO 18)
constexpr uint16_t kRegFeed = 61;        // 61-63
constexpr uint16_t kRegStepTypes = 0xA0;
constexpr uint16_t kRegScanSlopeLength = 164;
constexpr uint16_t kRegFastSlopeLength = 174;
constexpr uint16_t kRegCounter = 264;  // 264 low, 265, 266 high
constexpr uint32_t kScanSlopeArea = 0x10000000;
constexpr uint32_t kFastSlopeArea = 0x1000C000;
constexpr uint8_t kControlSystemClock = 16;
constexpr uint8_t kStatusBusy = 0x01;

constexpr uint16_t kRegScanMode = 4;  // b6: 16-bit samples
constexpr uint16_t kRegLineMode = 12;
constexpr uint16_t kRegResolutionClass = 5;  // b6-7
constexpr uint16_t kRegTimingProbe = 0x16;   // 0xB7 with the pixel-mode-4 timing table
constexpr uint16_t kRegDummyLines = 29;
constexpr uint16_t kRegLinesPerBlock = 37;
constexpr uint16_t kRegStartPixel = 44;
constexpr uint16_t kRegInfraredLamp = 49;  // b3
constexpr uint16_t kRegInfraredPass = 50;  // b1 clear: an infrared pass
constexpr uint16_t kRegLampMode = 23;      // b6-7: 0 one lamp
constexpr uint16_t kRegLinePeriod = 125;
constexpr uint16_t kRegExposureBase = 128;
constexpr uint16_t kRegPixelStart = 130;
constexpr uint16_t kRegPixelEnd = 133;
constexpr uint16_t kRegExposureDummy = 136;
constexpr uint16_t kRegExposure = 138;  // 138, 141, 144
constexpr uint16_t kRegScanStepType = 162;
constexpr uint16_t kRegDoubleRead = 184;  // b3
constexpr uint16_t kRegDataCount = 0x102;
constexpr uint32_t kImageAddress = 0x10000000;
constexpr uint8_t kStatusDataReady = 0x10;
constexpr uint8_t kStatusDataPending = 0x40;
constexpr double kMmPerInch = 25.4;
constexpr double kReturnStepsPerSecond = 2000.0;
// The y resolutions of two scans that repeat one window may differ by this fraction.
constexpr double kRepeatedPitchTolerance = 0.005;

// A deterministic noise value in [-kSensorNoise, kSensorNoise] for one sample of one scan:
// every scan draws its own noise, as a real sensor does, so that two passes over the same
// film differ by their noise and agree only in what the film shows.
// The noise of the samples of one raw line: the hash's terms of the scan and the line are
// worked out once for all of its samples.
class NoiseLine {
 public:
  NoiseLine(uint64_t scan, uint64_t line)
      : m_line(line * 0x9E3779B97F4A7C15ull ^ (scan + 0x2545F4914F6CDD1Dull) * 0xD6E8FEB86659FD93ull) {}
  int operator()(uint64_t index) const {
    uint64_t h = (index + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull ^ m_line;
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    const int a = static_cast<int>(h & 0xFFFF), b = static_cast<int>((h >> 16) & 0xFFFF);
    return (a + b - 65535) * kSensorNoise / 65535;  // triangular, most values small
  }

 private:
  uint64_t m_line;
};

constexpr uint16_t kRegLamp = 0x03;
constexpr uint16_t kRegInputSelect = 0x37;
constexpr uint16_t kRegAfeRead = 0x50;
constexpr uint16_t kRegAfeWrite = 0x51;
constexpr uint16_t kRegAfeHigh = 0x5D;
constexpr uint16_t kRegAfeLow = 0x5E;
constexpr uint16_t kRegStatus = 0x101;
constexpr uint16_t kRegAfeReadHigh = 0x106;
constexpr uint16_t kRegAfeReadLow = 0x107;

HxProfile NamedProfile(const char *name) {
  HxProfile p;
  p.name = name;
  p.lampPhysics = true;
  // The holder sensor lies a little before the holder, so that the position search's
  // scan from it sees the holder's start line, and where the carriage stops on it (just
  // past its range) the sensor line crosses the perforations of a 135 strip in the
  // loader: the film transport reads the film holes there.
  p.home2Position = 3854;
  return p;
}
HxProfile BlankProfile() {
  HxProfile p = NamedProfile("hx-blank");
  p.modelCode = 0xFF;
  return p;
}
// The scanner that was opened before: its memory holds the alignment record that the
// first open of this machine (hx-93's) measures and stores, so that the positions it
// loads are its own (with another machine's its calibration would take place on the
// machine body, where no light shows, and the open would find the lamp too dark).
HxProfile StoredProfile() {
  HxProfile p = NamedProfile("hx-stored");
  p.storedRecord = true;
  constexpr uint16_t kFirstOpenRecord[5] = {2142, 232, 159, 291, 3981};
  std::copy(std::begin(kFirstOpenRecord), std::end(kFirstOpenRecord), std::begin(p.recordWords));
  p.scanCounter = 120;
  return p;
}
HxProfile Model95Profile() {
  HxProfile p = NamedProfile("hx-95");
  p.modelCode = 95;
  return p;
}

const HxProfile kProfiles[] = {NamedProfile("hx-93"), BlankProfile(), StoredProfile(), Model95Profile()};

constexpr double kTargetSlotLeft = 600, kTargetSlotRight = 1600;
// Film millimetres a chip millimetre across the sensor (600 chip pixels an inch against
// the sensor's 5000 on the film).
constexpr double kChipToFilm = 600.0 / 5000.0;
constexpr int kBodyTransmission = 33;  // the machine body and the holder around its openings

}  // namespace

double LampWarmUp(uint64_t onUs, bool unsteady) {
  const double t = static_cast<double>(onUs) / 1e6;
  double out = 1.0 - 0.3 * std::exp(-t / 2.5);
  if (unsteady) out += 0.06 * std::sin(2.0 * M_PI * t / 2.6);
  return out;
}

double LampProfile(double pixel, bool infrared) {
  if (infrared) {
    const double d = (pixel - 4200.0) / 1800.0;
    return 0.75 + 0.25 * std::exp(-d * d);
  }
  const double d = (pixel - 2900.0) / 1400.0;
  return 0.72 + 0.28 * std::exp(-d * d);
}

double TravelEndSteps(const HxProfile &profile) {
  return 2.0 * (profile.holderStartLine + kScanAreaMarginSteps) + kScanAreaSteps;
}

namespace {

// What the machine shows on the line y mm from home: one transmission over the whole line,
// -1 where the scene shows, or kTargetRow (kTargetLeadRow where only the slot's leading
// part is open) on the holder's alignment target, whose transmission changes along the
// line (TargetTransmission).
constexpr int kTargetRow = -2, kTargetLeadRow = -3;
int MachineRowTransmission(const HxProfile &profile, double yMm) {
  const double y = yMm / kMmPerInch;
  if (y < kWhiteStripInch) return 65535;
  const double start = profile.holderStartLine / kScanStepsPerInch;
  if (y < start) return kBodyTransmission;
  if (y >= start + kHolderTargetInch) return -1;
  return y < start + kTargetSlotOpenSteps / kScanStepsPerInch ? kTargetLeadRow : kTargetRow;
}

bool InHolderWindow(const HxProfile &profile, double pixel) {
  return std::fabs(pixel - profile.holderCentre) < profile.holderHalfWidth;
}

// The alignment target at sensor pixel p: open through its slot (its leading part alone
// with lead set) and the holder window.
uint16_t TargetTransmission(const HxProfile &profile, double pixel, bool lead) {
  const bool slot = pixel >= kTargetSlotLeft && pixel < (lead ? kTargetSlotLeadRight : kTargetSlotRight);
  return slot || InHolderWindow(profile, pixel) ? 65535 : kBodyTransmission;
}

}  // namespace

int MachineTransmission(const HxProfile &profile, double yMm, double pixel) {
  const int row = MachineRowTransmission(profile, yMm);
  return row == kTargetRow || row == kTargetLeadRow
             ? TargetTransmission(profile, pixel, row == kTargetLeadRow)
             : row;
}

double AfeGainFactor(uint16_t code) {
  const double k = code & 63;
  return 6.0 / (1.0 + 5.0 * (63.0 - k) / 63.0);
}

ChannelResponse::ChannelResponse(uint32_t exposureClocks, uint16_t gainCode, uint16_t offsetCode)
    : exposure(static_cast<double>(exposureClocks) / kNominalExposureClocks),
      gain(AfeGainFactor(gainCode)),
      offset((offsetCode & 0x100) ? -4.0 * (offsetCode & 0xFF) : 4.0 * (offsetCode & 0xFF)) {}

uint16_t SampleResponse(uint16_t transmission, uint32_t exposureClocks, uint16_t gainCode,
                        uint16_t offsetCode, bool lit, double lamp) {
  return ChannelResponse(exposureClocks, gainCode, offsetCode)(transmission, lit, lamp);
}

namespace {
// A control transfer takes the bus one microframe of 125 us at least, however simple the
// request: the host waits that long for every register read and write, in the system, not
// on the processor (a poll of the status register does not keep a core busy).
constexpr uint32_t kControlTransferUs = 125;

bool Registered = usbscan::sim::RegisterFamily(usbscan::sim::SimFamily{
    "hx",
    [] {
      std::vector<std::string> names;
      for (const HxProfile &p : kProfiles) names.push_back(p.name);
      return names;
    }(),
    [](const usbscan::sim::SimProfile &profile, int) -> std::shared_ptr<usbscan::sim::SimDevice> {
      HxProfile hx;
      FindProfile(profile.name, &hx);  // an unknown name keeps the defaults of hx-93
      for (const auto &[key, value] : profile.values) ApplySetting(hx, key, value);
      auto controller = std::make_shared<SimHxController>(hx);
      std::string why;
      for (const usbscan::sim::SimFaultSpec &spec : profile.faults)
        if (!usbscan::sim::IsGenericFault(spec.kind)) ApplyHxFault(spec, controller.get(), &why);
      return controller;
    },
    [](const usbscan::sim::SimFaultSpec &spec, std::string *why) { return ApplyHxFault(spec, nullptr, why); },
    [](const std::string &key, const std::string &value, std::string *why) {
      int32_t dx, dy;
      if (key == "pass_offset" && !ParsePassOffset(value, &dx, &dy)) {
        *why = "pass_offset needs two whole numbers <dx>, <dy>: " + value;
        return false;
      }
      if ((key == "insert_strip" || key == "insert_slide") && value != "0" && value != "1") {
        *why = key + " needs 0 or 1: " + value;
        return false;
      }
      return true;
    }});
}  // namespace

double FocusStep(double focusPosition) {
  return -focusPosition;
}

double FocusBlurMm(const HxProfile &profile, bool strip, int channel, double focusStep) {
  const double best = strip ? profile.stripFocus : profile.slideFocus;
  const double half = profile.blueFocusOffset / 2.0;
  const double channelBest = channel == 2 ? best + half : best - half;
  return profile.focusBlur / 1000.0 * std::fabs(focusStep - channelBest);
}

uint16_t FocusChartTransmission(double xMm) {
  const int64_t cell = static_cast<int64_t>(std::floor(xMm / 0.1));
  uint64_t h = static_cast<uint64_t>(cell) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return (h & 1) ? 52000 : 12000;
}

namespace {

// Blurs one channel of a line of 4-sample pixels along the line: three running means
// whose widths make up a Gaussian of sigma pixels, the ends held.
void BlurChannel(std::vector<uint16_t> &rgbi, int width, int channel, double sigma) {
  if (sigma < 0.3 || width <= 1) return;
  const int radius =
      std::min(width - 1, static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
  if (radius < 1) return;
  std::vector<double> a(static_cast<size_t>(width)), b(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) a[x] = rgbi[4 * static_cast<size_t>(x) + channel];
  const double n = 2.0 * radius + 1.0;
  for (int pass = 0; pass < 3; ++pass) {
    double sum = 0.0;
    for (int k = -radius; k <= radius; ++k) sum += a[std::clamp(k, 0, width - 1)];
    for (int x = 0; x < width; ++x) {
      b[x] = sum / n;
      sum += a[std::min(width - 1, x + radius + 1)] - a[std::max(0, x - radius)];
    }
    std::swap(a, b);
  }
  for (int x = 0; x < width; ++x)
    rgbi[4 * static_cast<size_t>(x) + channel] = static_cast<uint16_t>(std::lround(a[x]));
}

}  // namespace

bool FindProfile(const std::string &name, HxProfile *out) {
  for (const HxProfile &p : kProfiles)
    if (p.name == name) {
      *out = p;
      return true;
    }
  return false;
}

bool ParsePassOffset(const std::string &value, int32_t *dx, int32_t *dy) {
  const char *p = value.c_str();
  char *end = nullptr;
  errno = 0;
  const long x = std::strtol(p, &end, 10);
  if (end == p || errno) return false;
  p = end;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p++ != ',') return false;
  const long y = std::strtol(p, &end, 10);
  if (end == p || errno) return false;
  for (p = end; *p == ' ' || *p == '\t'; ++p) {
  }
  constexpr long kLimit = 1000;
  if (*p || std::labs(x) > kLimit || std::labs(y) > kLimit) return false;
  *dx = static_cast<int32_t>(x);
  *dy = static_cast<int32_t>(y);
  return true;
}

void ApplySetting(HxProfile &profile, const std::string &key, const std::string &value) {
  const long v = std::strtol(value.c_str(), nullptr, 0);
  if (key == "vendor")
    profile.vendor = static_cast<uint16_t>(v);
  else if (key == "product")
    profile.product = static_cast<uint16_t>(v);
  else if (key == "release")
    profile.release = static_cast<uint16_t>(v);
  else if (key == "model_code")
    profile.modelCode = static_cast<uint8_t>(v);
  else if (key == "state_byte")
    profile.stateByte = static_cast<uint8_t>(v);
  else if (key == "high_speed")
    profile.highSpeed = v != 0;
  else if (key == "home2_position")
    profile.home2Position = static_cast<int32_t>(v);
  else if (key == "home2_width")
    profile.home2Width = static_cast<int32_t>(v);
  else if (key == "scene")
    profile.scene = value;
  else if (key == "blank_frames")
    profile.blankFrames = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
  else if (key == "noise")
    profile.noise = v != 0;
  else if (key == "noise_per_scan")
    profile.noisePerScan = v != 0;
  else if (key == "stored_record")
    profile.storedRecord = v != 0;
  else if (key == "record_mark")
    profile.recordMark = static_cast<uint8_t>(v);
  else if (key == "record_flag")
    profile.recordFlag = static_cast<uint16_t>(v);
  else if (key == "lamp_physics")
    profile.lampPhysics = v != 0;
  else if (key == "holder_start")
    profile.holderStartLine = static_cast<int32_t>(v);
  else if (key == "holder_centre")
    profile.holderCentre = static_cast<int32_t>(v);
  else if (key == "holder_half_width")
    profile.holderHalfWidth = static_cast<int32_t>(v);
  else if (key == "white_lamp")
    profile.whiteLamp = static_cast<int32_t>(v);
  else if (key == "infrared_lamp")
    profile.infraredLamp = static_cast<int32_t>(v);
  else if (key == "dark_channel")
    profile.darkChannel = static_cast<int32_t>(v);
  else if (key == "unsteady_lamp")
    profile.unsteadyLamp = v != 0;
  else if (key == "focus_blur")
    profile.focusBlur = static_cast<int32_t>(v);
  else if (key == "strip_focus")
    profile.stripFocus = static_cast<int32_t>(v);
  else if (key == "slide_focus")
    profile.slideFocus = static_cast<int32_t>(v);
  else if (key == "blue_focus_offset")
    profile.blueFocusOffset = static_cast<int32_t>(v);
  else if (key == "pass_offset")
    ParsePassOffset(value, &profile.passOffsetX, &profile.passOffsetY);
  else if (key == "scan_counter")
    profile.scanCounter = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
  else if (key == "insert_strip")
    profile.insertStrip = v != 0;
  else if (key == "insert_slide")
    profile.insertSlide = v != 0;
  else if (key == "memory_file")
    profile.memoryFile = value;
}

SimHxController::SimHxController(HxProfile profile)
    : m_profile(profile),
      m_stateByte(profile.stateByte),
      m_stripPending(profile.insertStrip),
      m_slidePending(profile.insertSlide) {
  m_positions[static_cast<int>(Motor::Focus)] = -40.0;  // somewhere in the focus range
  for (uint32_t a = 0; a < kParamSize; ++a) m_memory[kParamReadBase + a] = 0xFF;
  m_memory[kParamReadBase + kModelCodeAddress] = profile.modelCode;
  for (uint32_t i = 0; i < 4; ++i)
    m_memory[kParamReadBase + kCounterAddress + i] = static_cast<uint8_t>(profile.scanCounter >> (8 * i));
  if (profile.storedRecord) {
    m_memory[kParamReadBase + kRecordMarkAddress] = profile.recordMark;
    for (uint32_t w = 0; w < 5; ++w) {
      m_memory[kParamReadBase + kRecordMarkAddress + 1 + 2 * w] =
          static_cast<uint8_t>(profile.recordWords[w]);
      m_memory[kParamReadBase + kRecordMarkAddress + 2 + 2 * w] =
          static_cast<uint8_t>(profile.recordWords[w] >> 8);
    }
    m_memory[kParamReadBase + kRecordFlagAddress] = static_cast<uint8_t>(profile.recordFlag);
    m_memory[kParamReadBase + kRecordFlagAddress + 1] = static_cast<uint8_t>(profile.recordFlag >> 8);
  }
  if (!profile.memoryFile.empty()) {
    std::ifstream in(profile.memoryFile, std::ios::binary);
    std::vector<char> kept(kParamSize + 1);
    in.read(kept.data(), static_cast<std::streamsize>(kept.size()));
    if (in.gcount() == static_cast<std::streamsize>(kParamSize))
      for (uint32_t a = 0; a < kParamSize; ++a) m_memory[kParamReadBase + a] = static_cast<uint8_t>(kept[a]);
  }
}

void SimHxController::KeepParameterMemory() const {
  if (m_profile.memoryFile.empty()) return;
  std::vector<char> bytes(kParamSize);
  for (uint32_t a = 0; a < kParamSize; ++a) bytes[a] = static_cast<char>(Memory(kParamReadBase + a));
  std::ofstream out(m_profile.memoryFile, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void SimHxController::InsertStripAtEntry() {
  // The person pushes the strip head first into the entry up to the drive; the entry
  // sensor sees it and the loader takes it in from there.
  m_stripPending = false;
  const double length = SceneModel()->Film().Width();
  InsertFilm(kStripEntryMm - length, length);
}

void SimHxController::InsertSlideHolder() {
  // The person pushes the slide holder with the scene's slide into its slot; the slot's
  // sensor sees it at the next status poll.
  m_slidePending = false;
  m_slideHolder = true;
}

void SimHxController::SetParameterMemoryReadOnly(bool readOnly) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_parameterReadOnly = readOnly;
}

usbscan::DeviceDescriptor SimHxController::Descriptor() {
  return usbscan::DeviceDescriptor{m_profile.vendor, m_profile.product, m_profile.release, 0x0409};
}

void SimHxController::Record(bool write, uint32_t request, uint32_t index, const uint8_t *data,
                             uint32_t length, bool ok) {
  Request r{write, request, index, length, {}, ok};
  if (data && (write || ok)) r.data.assign(data, data + length);
  m_requests.push_back(std::move(r));
}

uint8_t SimHxController::ReadRegister(uint16_t reg) const {
  switch (reg) {
    case kRegStatus: {
      uint8_t status = 0;
      if (m_move.active || m_scan.active) status |= kStatusBusy;
      if (m_scan.active && m_scan.delivered < m_scan.total) {
        status |= kStatusDataPending;
        if (!m_dataNeverReady) status |= kStatusDataReady;
      }
      if (m_registers[kRegLamp] & 0x10) status |= 0x04;
      const bool second = m_registers[kRegInputSelect] & 0x01;
      if (Read(second ? Sensor::Home2 : Sensor::Home)) status |= 0x08;
      return status;
    }
    case 49: {
      const bool second = m_registers[kRegInputSelect] & 0x01;
      return static_cast<uint8_t>((m_registers[49] & 0x7F) |
                                  (Read(second ? Sensor::AflMid : Sensor::SlideIn) << 7));
    }
    case 50:
      return static_cast<uint8_t>((m_registers[50] & ~0xC1) | Read(Sensor::AflOut) | m_buttons[0] << 6 |
                                  m_buttons[1] << 7);
    case 51:
      return static_cast<uint8_t>((m_registers[51] & ~0x03) | m_buttons[2] |
                                  (Read(Sensor::SlideFeed) || m_buttons[3]) << 1);
    case kRegInputSelect: {
      const bool second = m_registers[kRegInputSelect] & 0x01;
      return static_cast<uint8_t>((m_registers[kRegInputSelect] & ~0x02) |
                                  Read(second ? Sensor::AflIn : Sensor::AfTop) << 1);
    }
    case kRegDataCount:
    case kRegDataCount + 1:
    case kRegDataCount + 2:
    case kRegDataCount + 3: {
      const uint64_t ready = m_scan.active && !m_dataNeverReady
                                 ? std::min<uint64_t>(m_scan.total - m_scan.delivered, 0xFFFFFFFF)
                                 : 0;
      return static_cast<uint8_t>(ready >> (8 * (3 - (reg - kRegDataCount))));
    }
    case kRegCounter: return static_cast<uint8_t>(m_counter);
    case kRegCounter + 1: return static_cast<uint8_t>(m_counter >> 8);
    case kRegCounter + 2: return static_cast<uint8_t>(m_counter >> 16);
    case kRegAfeReadHigh: return static_cast<uint8_t>(m_afe[m_registers[kRegAfeRead] & 7] >> 8);
    case kRegAfeReadLow: return static_cast<uint8_t>(m_afe[m_registers[kRegAfeRead] & 7] & 0xFF);
    default: return m_registers[reg & 0x1FF];
  }
}

void SimHxController::StoreRegister(uint16_t reg, uint8_t value) {
  if ((reg & 0x1FF) == kRegLamp && (value & 0x10) && !(m_registers[kRegLamp] & 0x10) && !m_lampEverOn) {
    // The lamp warms up from its first switching on; short dark spells do not cool it.
    m_lampEverOn = true;
    m_lampOnUs = clock::SimulatedTimeUs();
  }
  m_registers[reg & 0x1FF] = value;
  m_registerWrites.push_back({reg, value});
  if (reg == kRegAfeLow)  // the low byte completes an AFE write
    m_afe[m_registers[kRegAfeWrite] & 7] = static_cast<uint16_t>(m_registers[kRegAfeHigh] << 8 | value);
}

bool SimHxController::ReadRegisters(uint32_t request, uint32_t index, uint8_t *data, uint32_t length) {
  clock::TransferWaitUs(kControlTransferUs);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  AdvanceMotor();
  bool ok = m_failing.count(request) == 0 && data != nullptr;
  if (ok) {
    if (request == kReqReadLow && index == 0 && length == 1) {
      data[0] = m_profile.highSpeed ? 0x00 : 0x08;
    } else if ((request == kReqReadLow || request == kReqReadHigh) && (index & 0xFF) == 0x22 && length >= 2 &&
               length <= 5) {
      const uint16_t first = static_cast<uint16_t>((index >> 8) | (request == kReqReadHigh ? 0x100 : 0));
      if (first <= kRegFrontPanel && first + length - 1 > kRegFrontPanel) {
        if (m_stripPending) InsertStripAtEntry();
        if (m_slidePending) InsertSlideHolder();
      }
      for (uint32_t i = 0; i + 1 < length; ++i) data[i] = ReadRegister(static_cast<uint16_t>(first + i));
      data[length - 1] = m_badTail ? 0xAA : kReplyTail;
    } else if (request == kReqReadMemory && index >= kMemoryIndexStart) {
      for (uint32_t i = 0; i < length; ++i) data[i] = Memory(index + i);
    } else if (request == kReqReadWord && index == kWordReadIndex && length == 4) {
      const std::vector<uint8_t> word = BulkMemory(m_word6, 4);
      for (int i = 0; i < 4; ++i) data[i] = word[i];
    } else if (request == kReqReadWord && index == kStateIndex && length == 1) {
      data[0] = m_stateByte;
    } else {
      ok = false;
    }
  }
  Record(false, request, index, data, length, ok);
  return ok;
}

bool SimHxController::WriteRegisterPairs(uint32_t bank, const uint8_t *data, uint32_t length) {
  if (length % 2 != 0 || length > 64) return false;
  bool feedWritten = false, start = false, scanStop = false;
  for (uint32_t i = 0; i < length; i += 2) {
    const uint16_t reg = static_cast<uint16_t>(bank | data[i]);
    StoreRegister(reg, data[i + 1]);
    if (reg >= kRegFeed && reg < kRegFeed + 3) feedWritten = true;
    if (reg == kRegMotorStart && data[i + 1] == 0xFF) start = true;
    if (reg == kRegScanControl && !(data[i + 1] & 0x01)) scanStop = true;
  }
  if (scanStop && m_scan.active) EndScan();
  // Feed 0 during a move stops the motor; a stuck motor does not react.
  if (feedWritten && m_move.active && !m_move.stuck && Register24(kRegFeed) == 0) EndMove();
  if (start) {
    if (m_registers[kRegScanControl] & 0x01)
      StartScan();
    else
      StartMove();
  }
  return true;
}

bool SimHxController::WriteRegisters(uint32_t request, uint32_t index, const uint8_t *data, uint32_t length) {
  clock::TransferWaitUs(kControlTransferUs);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  AdvanceMotor();
  bool ok = m_failing.count(request) == 0 && (data != nullptr || length == 0);
  if (ok) {
    if ((request == kReqWriteLow || request == kReqWriteHigh) && index == 0) {
      ok = WriteRegisterPairs(request == kReqWriteHigh ? 0x100 : 0, data, length);
    } else if (request == kReqWriteLow && index >= kMemoryIndexStart) {
      bool parameters = false;
      for (uint32_t i = 0; i < length; ++i) {
        const uint32_t a = index + i;
        // Parameter memory written at 0xE1xx is read back at 0xE2xx.
        if (a >= kParamWriteBase && a < kParamWriteBase + kParamSize) {
          if (!m_parameterReadOnly) m_memory[kParamReadBase + (a - kParamWriteBase)] = data[i];
          parameters = parameters || !m_parameterReadOnly;
        } else {
          m_memory[a] = data[i];
        }
      }
      if (parameters) KeepParameterMemory();
    } else if (request == kReqBulkSetup && length == 8 && index <= 1) {
      m_bulkAddress = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
      m_bulkLength = static_cast<uint32_t>(data[4] | data[5] << 8 | data[6] << 16 | data[7] << 24);
      m_bulkDirection = static_cast<uint8_t>(index);
    } else if (request == kReqControl && length == 1) {
      m_controls[static_cast<uint8_t>(index)] = data[0];
    } else if (request == kReqWriteWord && index == kWordAddressIndex && length == 4) {
      m_word6 = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
    } else if (request == kReqWriteWord && index == kStateIndex && length == 1) {
      m_stateByte = data[0];
    } else {
      ok = false;
    }
  }
  Record(true, request, index, data, length, ok);
  return ok;
}

bool SimHxController::BulkWrite(const uint8_t *buffer, uint32_t length, uint32_t *transferred) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  *transferred = 0;
  if (m_bulkDirection != 1 || m_bulkLength == 0) return false;  // no write set up
  for (uint32_t i = 0; i < length; ++i) m_bulk[m_bulkAddress + i] = buffer[i];
  m_uploads.push_back({m_bulkAddress, std::vector<uint8_t>(buffer, buffer + length)});
  m_bulkLength = 0;
  *transferred = length;
  return true;
}

bool SimHxController::BulkRead(uint8_t *buffer, uint32_t length, uint32_t *transferred) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  *transferred = 0;
  if (m_bulkDirection != 0 || m_bulkLength == 0) return false;  // no read set up
  if (m_bulkReadsLeft == 0) return false;
  if (m_bulkReadsLeft > 0) --m_bulkReadsLeft;
  const uint32_t moved =
      m_shortRead > 0 && static_cast<uint32_t>(m_shortRead) < length ? length - m_shortRead : length;
  if (m_scan.active && m_bulkAddress == kImageAddress) {
    m_bulkLength = 0;
    *transferred = ReadScanBytes(buffer, moved);
    return true;
  }
  const std::vector<uint8_t> bytes = BulkMemory(m_bulkAddress, moved);
  for (uint32_t i = 0; i < moved; ++i) buffer[i] = bytes[i];
  m_bulkLength = 0;
  *transferred = moved;
  return true;
}

bool SimHxController::CancelIo(usbscan::Pipe) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return !m_cancelFails;
}

uint8_t SimHxController::Register(uint16_t reg) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return ReadRegister(reg);
}

uint16_t SimHxController::Afe(int reg) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_afe[reg & 7];
}

uint8_t SimHxController::Control(uint8_t selector) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_controls.find(selector);
  return it == m_controls.end() ? 0 : it->second;
}

bool SimHxController::HasControl(uint8_t selector) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_controls.count(selector) != 0;
}

uint8_t SimHxController::StateByte() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_stateByte;
}

uint8_t SimHxController::ParameterMemory(uint32_t address) const {
  return Memory(kParamReadBase + address);
}

uint8_t SimHxController::Memory(uint32_t address) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_memory.find(address);
  return it == m_memory.end() ? 0 : it->second;
}

std::vector<uint8_t> SimHxController::BulkMemory(uint32_t address, uint32_t length) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<uint8_t> out(length, 0);
  auto it = m_bulk.lower_bound(address);
  for (; it != m_bulk.end() && it->first < address + length; ++it) out[it->first - address] = it->second;
  return out;
}

std::vector<SimHxController::Request> SimHxController::Requests() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return {m_requests.begin(), m_requests.end()};
}

std::vector<SimHxController::RegisterWrite> SimHxController::RegisterWrites() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return {m_registerWrites.begin(), m_registerWrites.end()};
}

std::vector<SimHxController::BulkUpload> SimHxController::BulkUploads() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_uploads;
}

void SimHxController::ClearTrace() {
  SimDevice::ClearTrace();
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_requests.clear();
  m_registerWrites.clear();
  m_uploads.clear();
}

const simfilm::Scene *SimHxController::SceneModel() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  simfilm::SceneOptions options;
  options.blankFrames = m_profile.blankFrames;
  if (!m_scene) m_scene = simfilm::Scene::Create(m_profile.scene, options);
  if (!m_scene) m_scene = simfilm::Scene::Create("negative-135", options);
  return m_scene.get();
}

double SimHxController::SceneTopMm() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  SceneModel();
  return SceneOffsetMm();
}

double SimHxController::FilmPlaneMm(double sensorMm) const {
  return 2.0 * m_profile.holderCentre * kMmPerInch / kScanStepsPerInch - sensorMm;
}

double SimHxController::WindowFilmLeftMm(const ScanWindow &w) const {
  return w.xDpi > 0 ? FilmPlaneMm((w.x0 + w.width * kMmPerInch / w.xDpi) * kChipToFilm) : 0.0;
}

double SimHxController::FilmShiftMm() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  AdvanceMotor();
  return m_filmInserted ? StripShiftMm() : SlideInHolder() ? SlideShiftMm() : 0.0;
}

void SimHxController::StartScan() {
  if (m_move.active) EndMove();
  SceneModel();
  Scan sc;
  const uint32_t base = Register16(kRegExposureBase);
  const uint32_t start = Register24(kRegPixelStart), end = Register24(kRegPixelEnd);
  const uint32_t first = start > base ? start - base : 0, last = end > base ? end - base : 0;
  const int pixelMode = m_registers[kRegTimingProbe] == 0xB7 ? 4 : 1;
  // Registers 44/45 count the x resolution in the clock of the resolution class of
  // register 5 bits 6-7 (600, 1200, 2400 or 4800 pixels an inch); the pixel window is in
  // optical pixels over the pixel mode.
  static constexpr double kClassDpi[4] = {600.0, 1200.0, 2400.0, 4800.0};
  const double classDpi = kClassDpi[(m_registers[kRegResolutionClass] >> 6) & 3];
  double xDpi = static_cast<double>(Register16(kRegStartPixel)) / pixelMode * kOpticalDpi / classDpi;
  if (xDpi <= 0) xDpi = kOpticalDpi;
  ScanWindow &w = sc.window;
  w.xDpi = xDpi;
  w.width = static_cast<int>(std::lround((last > first ? last - first : 0) * pixelMode * xDpi / kOpticalDpi));
  w.x0 = first * pixelMode * kMmPerInch / kOpticalDpi;
  const uint32_t lineMode = (m_registers[kRegLineMode] & 0x0F) + 1u;
  w.lines = Register24(kRegLinesPerBlock) / lineMode;
  sc.sixteen = m_registers[kRegScanMode] & 0x40;
  sc.doubled = m_registers[kRegDoubleRead] & 0x08;
  sc.bytesPerLine = static_cast<uint32_t>(w.width) * 3u * (sc.sixteen ? 2u : 1u) * (sc.doubled ? 2u : 1u);
  sc.total = static_cast<uint64_t>(w.lines) * sc.bytesPerLine;
  const uint8_t control = m_registers[kRegMotorControl];
  const bool moving = control & 0x10;
  sc.backward = control & 0x04;
  const double carriage = PositionRef(Motor::Carriage);
  w.y0 = carriage * kMmPerInch / kCarriageStepsPerInch;
  sc.endPosition = carriage;
  w.yDpi = xDpi;
  const double lineClocks =
      ((m_registers[kRegDummyLines] & 0x1F) + 1.0) * Register24(kRegLinePeriod) * lineMode;
  sc.lineUs = lineClocks * PixelTimeUs();
  sc.startUs = clock::SimulatedTimeUs();
  sc.strip = m_filmInserted;
  sc.focusStep = FocusStep(PositionRef(Motor::Focus));
  if (moving && (m_registers[kRegOutputs] & 0x10)) {
    // The focus motor is on the motor channel: the carriage stays, every line is one
    // motor base step of the focus motor further, and the colour rows see the same line.
    const uint16_t slopeLength = Register16(kRegScanSlopeLength);
    const std::vector<uint8_t> slope = BulkMemory(kScanSlopeArea, 2u * slopeLength);
    const double e = slopeLength ? (slope[2 * slopeLength - 2] | slope[2 * slopeLength - 1] << 8) : 0;
    const double factor = static_cast<double>(1u << std::min(m_registers[kRegStepFactor] & 7, 5));
    const uint32_t scanType = 1u << std::min(m_registers[kRegStepTypes] & 7, 3);
    const double stepsPerLine = e > 0 ? lineClocks / (e * factor * scanType) : 1.0;
    sc.focusScan = true;
    sc.focusStart = sc.focusStep;
    sc.focusPerLine = (sc.backward ? 1.0 : -1.0) * stepsPerLine;
  } else if (moving) {
    // The carriage advances one motor step every last-slope-entry x step factor x step
    // type pixel clocks; a line lasts (dummy lines + 1) x line period x (line mode + 1).
    const uint16_t slopeLength = Register16(kRegScanSlopeLength);
    const std::vector<uint8_t> slope = BulkMemory(kScanSlopeArea, 2u * slopeLength);
    const double e = slopeLength ? (slope[2 * slopeLength - 2] | slope[2 * slopeLength - 1] << 8) : 0;
    const double factor = static_cast<double>(1u << std::min(m_registers[kRegStepFactor] & 7, 5));
    const uint32_t scanType = 1u << std::min(m_registers[kRegStepTypes] & 7, 3);
    const uint32_t fastType = 1u << std::min((m_registers[kRegStepTypes] >> 3) & 7, 3);
    const double stepsPerLine = e > 0 ? lineClocks / (e * factor * scanType) : 0.0;
    if (stepsPerLine > 0) w.yDpi = std::round(kScanStepsPerInch / stepsPerLine);
    w.shift = static_cast<int>(8.0 * w.yDpi / kScanStepsPerInch);
    // The feed before the first line, in motor base steps: the ramps and the feed.
    const uint32_t feed = Register24(kRegFeed) & 0xFFFFF;
    const double s164 = Register16(kRegScanSlopeLength) / scanType,
                 s162 = Register16(kRegScanStepType) / scanType;
    const double f174 = Register16(kRegFastSlopeLength) / fastType;
    const double d = (control & 0x08) ? feed / fastType + 2 * f174 + s164 + s162 : feed / scanType + s164;
    const double dir = sc.backward ? -1.0 : 1.0;
    // A forward scan counts its feed from home, a backward one from the far end of the
    // travel: the window a host measures from the far end (the area flipped within the
    // longest area) is the window of the forward scan, its lines delivered in reverse. The
    // carriage runs back from where it stands to that first line; standing short of it,
    // the lines start where it stands.
    const double firstLine = sc.backward ? std::min(carriage * kScanStepsPerInch / kCarriageStepsPerInch,
                                                    TravelEndSteps(m_profile) - d)
                                         : carriage * kScanStepsPerInch / kCarriageStepsPerInch + d;
    w.y0 = firstLine * kMmPerInch / kScanStepsPerInch;
    sc.pitch = dir * kMmPerInch / w.yDpi;
    sc.endPosition = firstLine * kCarriageStepsPerInch / kScanStepsPerInch +
                     dir * w.lines * kCarriageStepsPerInch / w.yDpi;
  }
  // With the colour lamps switched in turn (register 23 bits 6-7 set) each exposure
  // register holds the time in the line period at which its lamp comes on; the lamp
  // stays on to the end of the period.
  const bool lampsInTurn = ((m_registers[kRegLampMode] >> 6) & 3) != 0;
  const uint32_t period = Register24(kRegLinePeriod);
  for (int c = 0; c < 3; ++c) {
    const uint32_t value = Register24(static_cast<uint16_t>(kRegExposure + 3 * c));
    sc.exposure[c] = lampsInTurn ? (period > value ? period - value : 0) : value;
    sc.gain[c] = m_afe[2 + c] & 63;
    sc.offset[c] = m_afe[5 + c] & 0x1FF;
  }
  sc.white = (m_registers[kRegLamp] & 0x10) && !m_darkLamp;
  sc.infrared = (m_registers[kRegInfraredLamp] & 0x08) && !m_darkLamp;
  // With the lamp physics the lamp power feeds both lamps: switched off, nothing is lit.
  if (m_profile.lampPhysics && !(m_registers[kRegLamp] & 0x10)) sc.infrared = false;
  // The infrared half of a doubled read is lit by the controller's own lamp strobe.
  sc.strobedInfrared = m_profile.lampPhysics && sc.doubled && (m_registers[kRegLamp] & 0x10) && !m_darkLamp;
  // The film loader moves the scene only while it holds a strip, from where it took it.
  // A slide in the slide holder lies where the holder puts it.
  sc.slide = SlideInHolder();
  sc.filmShift = m_filmInserted ? StripShiftMm() : sc.slide ? SlideShiftMm() : 0.0;
  std::copy(std::begin(sc.exposure), std::end(sc.exposure), std::begin(sc.infraredExposure));
  if (m_profile.lampPhysics && ((m_registers[kRegLampMode] >> 6) & 3) == 0) {
    // One lamp: the three colour rows integrate together over the first exposure less the
    // dummy time of registers 136/137, and never past the end of the line period: a longer
    // exposure gathers more light, which is how a brighter exposure reaches the shadows.
    // The infrared lamp is strobed within the nominal line time.
    const uint32_t first = sc.exposure[0], dummy = Register16(kRegExposureDummy);
    const uint32_t e = std::min(first > dummy ? first - dummy : 0u, period);
    for (uint32_t &x : sc.exposure) x = e;
    for (uint32_t &x : sc.infraredExposure) x = std::min(first, kNominalExposureClocks);
  }
  sc.stationary = !moving;
  sc.infraredPass = !sc.doubled && !(m_registers[kRegInfraredPass] & 0x02);
  if (m_profile.lampPhysics) {
    const double warm =
        m_lampEverOn ? LampWarmUp(clock::SimulatedTimeUs() - m_lampOnUs, m_profile.unsteadyLamp) : 0.0;
    sc.lampWhite.resize(w.width);
    sc.lampInfrared.resize(w.width);
    for (int x = 0; x < w.width; ++x) {
      const double p = (w.x0 + (x + 0.5) * kMmPerInch / w.xDpi) * 600.0 / kMmPerInch;
      sc.lampWhite[x] = LampProfile(p, false) * warm * m_profile.whiteLamp / 100.0;
      sc.lampInfrared[x] = LampProfile(p, true) * m_profile.infraredLamp / 100.0;
    }
  }
  sc.active = w.lines > 0 && w.width > 0;
  sc.repeated = RepeatsLastPass(sc);
  sc.number = ++m_scansStarted;
  m_scan = std::move(sc);
}

bool SimHxController::RepeatsLastPass(const Scan &scan) {
  if (scan.stationary || scan.focusScan || !scan.active) return false;
  const ScanWindow &w = scan.window;
  // Another exposure of the same window takes the line period of its exposure, and the
  // carriage's steps a line round to a line pitch a little apart: the same window still.
  const bool same = m_haveLastPass && m_lastPassBackward == scan.backward && m_lastPass.width == w.width &&
                    m_lastPass.lines == w.lines && m_lastPass.xDpi == w.xDpi &&
                    std::fabs(m_lastPass.yDpi - w.yDpi) <= kRepeatedPitchTolerance * w.yDpi &&
                    std::fabs(m_lastPass.x0 - w.x0) < 1e-9 && std::fabs(m_lastPass.y0 - w.y0) < 1e-6;
  m_haveLastPass = true;
  m_lastPass = w;
  m_lastPassBackward = scan.backward;
  return same;
}

const std::vector<uint16_t> &SimHxController::ImageLine(int64_t i) {
  auto it = m_scan.rendered.find(i);
  if (it != m_scan.rendered.end()) return it->second;
  const ScanWindow &w = m_scan.window;
  // Lines are needed in rising order; the ring of three colour rows spans 2s + 1 lines. The
  // oldest line's buffer takes the new line.
  std::vector<uint16_t> rgbi;
  while (m_scan.rendered.size() > static_cast<size_t>(2 * w.shift + 2))
    rgbi = std::move(m_scan.rendered.extract(m_scan.rendered.begin()).mapped());
  rgbi.resize(static_cast<size_t>(w.width) * 4);
  simfilm::LineRequest line;
  const double carriageMm = w.y0 + (static_cast<double>(i) + 0.5) * m_scan.pitch;
  line.position = carriageMm - SceneOffsetMm();
  // The chip counts sensor pixels at 600 an inch; the lens images the film at the sensor's
  // 5000 pixels an inch, so the 7200 pixels span 1.44 inch of film. The lens mirrors: the
  // window's pixels, first to last, see the film plane from right to left. The line is
  // rendered in the film plane's order and turned round into the sensor's below.
  line.start = WindowFilmLeftMm(w);
  line.dpi = w.xDpi / kChipToFilm;
  line.count = w.width;
  line.filmShift = m_scan.filmShift;
  if (m_scan.repeated) {
    // A repeated pass sees the film pass_offset pixels off: the line samples the film dx
    // pixels further along the film plane's x and dy lines further along the scan.
    line.position += m_profile.passOffsetY * m_scan.pitch;
    line.start += m_profile.passOffsetX * kMmPerInch / line.dpi;
  }
  // A strip in the loader shows from its own edge (its perforations lie before the
  // holder's start line) over the holder's alignment target; along the sensor line the
  // light passes where the strip is not (past its ends). The machine around the loader's
  // path stays where it is: past the strip's ends (or with the strip elsewhere on the
  // loader path) the line shows the machine as it shows without a strip, the loader's
  // path being open across the holder window.
  const simfilm::Rect film = m_scene->Film();
  const bool stripWindow = (m_scan.strip || m_scan.slide) && line.position >= film.top;
  const int machine = m_profile.lampPhysics ? MachineRowTransmission(m_profile, carriageMm) : -1;
  if (machine != -1 && m_scan.machinePixels.empty()) {
    // The sensor pixel of each window pixel, as the lamp profile counts it, decides what the
    // alignment target and the holder window show there.
    m_scan.machinePixels.resize(static_cast<size_t>(w.width));
    for (int x = 0; x < w.width; ++x) {
      const double p = (w.x0 + (x + 0.5) * kMmPerInch / w.xDpi) * 600.0 / kMmPerInch;
      m_scan.machinePixels[x] = {TargetTransmission(m_profile, p, false),
                                 TargetTransmission(m_profile, p, true), InHolderWindow(m_profile, p)};
    }
  }
  if (machine != -1 && !stripWindow) {
    // The machine covers the whole line: no film shows.
    for (int x = 0; x < w.width; ++x)
      std::fill_n(rgbi.begin() + 4 * static_cast<size_t>(x), 4,
                  MachineSample(machine, m_scan.machinePixels[x]));
    return m_scan.rendered.emplace(i, std::move(rgbi)).first->second;
  }
  // A stationary read sees the same film line on every line: it is rendered once.
  const FilmLine key{line.position, line.start, line.dpi, line.count, line.filmShift};
  if (m_scan.film.empty() || !(m_scan.filmKey == key)) {
    m_scan.film.resize(rgbi.size());
    m_scene->RenderLine(line, m_scan.film.data());
    m_scan.filmKey = key;
  }
  std::copy(m_scan.film.begin(), m_scan.film.end(), rgbi.begin());
  if (m_profile.focusBlur > 0) {
    const double pixelMm = kMmPerInch / line.dpi;
    // The focus chart: past the scene's end, and under every focus scan wherever the
    // carriage stands (the focus test stands in the holder, 6000 steps from home).
    if (line.position >= m_scene->HolderHeight() || m_scan.focusScan)
      for (int x = 0; x < w.width; ++x)
        std::fill_n(rgbi.begin() + 4 * static_cast<size_t>(x), 3,
                    FocusChartTransmission(line.start + (x + 0.5) * pixelMm));
    const double step = m_scan.focusScan ? m_scan.focusStart + static_cast<double>(i) * m_scan.focusPerLine
                                         : m_scan.focusStep;
    for (int c = 0; c < 3; ++c)
      BlurChannel(rgbi, w.width, c, FocusBlurMm(m_profile, m_scan.strip, c, step) / pixelMm);
  }
  std::vector<uint8_t> &covered =
      m_scan.covered;  // the pixels the strip lies over, in the film plane's order
  if (stripWindow) {
    covered.assign(static_cast<size_t>(w.width), 0);
    const double pixelMm = kMmPerInch / line.dpi;
    for (int x = 0; line.position < film.bottom && x < w.width; ++x) {
      const double filmX = line.start + (x + 0.5) * pixelMm - m_scan.filmShift;
      if (filmX >= film.left && filmX < film.right)
        covered[x] = 1;
      else
        std::fill_n(rgbi.begin() + 4 * static_cast<size_t>(x), 4, 65535);
    }
  }
  // Four samples a pixel: the pixels turn round as 64-bit units.
  static_assert(sizeof(uint64_t) == 4 * sizeof(uint16_t));
  for (int a = 0, b = w.width - 1; a < b; ++a, --b) {
    uint64_t pa, pb;
    std::memcpy(&pa, rgbi.data() + 4 * static_cast<size_t>(a), sizeof pa);
    std::memcpy(&pb, rgbi.data() + 4 * static_cast<size_t>(b), sizeof pb);
    std::memcpy(rgbi.data() + 4 * static_cast<size_t>(a), &pb, sizeof pb);
    std::memcpy(rgbi.data() + 4 * static_cast<size_t>(b), &pa, sizeof pa);
  }
  if (machine != -1) {
    for (int x = 0; x < w.width; ++x) {
      if (covered[static_cast<size_t>(w.width - 1 - x)]) continue;
      const MachinePixel &mp = m_scan.machinePixels[x];
      if (mp.holderWindow) continue;
      std::fill_n(rgbi.begin() + 4 * static_cast<size_t>(x), 4, MachineSample(machine, mp));
    }
  }
  return m_scan.rendered.emplace(i, std::move(rgbi)).first->second;
}

uint16_t SimHxController::MachineSample(int row, const MachinePixel &pixel) {
  if (row == kTargetRow) return pixel.target;
  if (row == kTargetLeadRow) return pixel.targetLead;
  return static_cast<uint16_t>(row);
}

double SimHxController::SceneOffsetMm() const {
  // The machine (lamp physics) holds the film so that the top edge of the scene's first
  // frame lies at the holder's start line, where the driver's scans of the holder begin;
  // a profile without the machine scans the scene from home. The slide holder holds its
  // slide with the frame's middle in the middle of the longest scan area.
  if (!m_profile.lampPhysics || !m_scene || m_scene->Frames().empty()) return 0.0;
  const simfilm::Rect &frame = m_scene->Frames().front();
  if (SlideInHolder()) {
    const double middle = m_profile.holderStartLine + kScanAreaMarginSteps + kScanAreaSteps / 2;
    return middle * kMmPerInch / kScanStepsPerInch - (frame.top + frame.bottom) / 2;
  }
  return m_profile.holderStartLine * kMmPerInch / kScanStepsPerInch - frame.top;
}

bool SimHxController::SlideInHolder() const {
  return m_slideHolder && !m_filmInserted;
}

double SimHxController::SlideShiftMm() const {
  // Across the sensor line the holder centres the slide's frame on the holder window's
  // centre pixel, as the loader brings a strip's frame there.
  if (!m_scene || m_scene->Frames().empty()) return 0.0;
  const simfilm::Rect &frame = m_scene->Frames().front();
  return m_profile.holderCentre * kMmPerInch / kScanStepsPerInch - (frame.left + frame.right) / 2;
}

void SimHxController::RenderRawLine(int64_t j) {
  Scan &sc = m_scan;
  const int width = sc.window.width, s = sc.window.shift;
  const int shifts[3] = {sc.backward ? 0 : 2 * s, s, sc.backward ? 2 * s : 0};
  const int halves = sc.doubled ? 2 : 1;
  const size_t samples = static_cast<size_t>(width) * 3 * halves;
  sc.line.resize(samples * (sc.sixteen ? 2 : 1));
  const bool physics = m_profile.lampPhysics && !sc.lampWhite.empty();
  // A stationary reference read flickers now and then: a flash every 9th, a dip every 13th line.
  double flicker = 1.0;
  if (physics && sc.stationary) flicker = j % 9 == 4 ? 1.25 : j % 13 == 7 ? 0.7 : 1.0;
  const NoiseLine noise(m_profile.noisePerScan ? sc.number : 0, static_cast<uint64_t>(j));
  std::vector<int> &values = sc.values;
  values.resize(static_cast<size_t>(width));
  for (int c = 0; c < 3; ++c) {
    const std::vector<uint16_t> &image = ImageLine(j - shifts[c]);
    const ChannelResponse colourResponse(sc.exposure[c], sc.gain[c], sc.offset[c]);
    const ChannelResponse infraredResponse(sc.infraredExposure[c], sc.gain[c], sc.offset[c]);
    for (int half = 0; half < halves; ++half) {
      // With the lamp physics, an infrared pass (register 50 bit 1 clear) reads its one
      // half under the infrared lamp.
      const bool infraredHalf = half == 1 || (physics && sc.infraredPass);
      const ChannelResponse &response = infraredHalf ? infraredResponse : colourResponse;
      const uint16_t *t = image.data() + (infraredHalf ? 3 : c);
      const double *lamps = !physics ? nullptr : infraredHalf ? sc.lampInfrared.data() : sc.lampWhite.data();
      const bool dark = physics && !infraredHalf && c == m_profile.darkChannel;
      const bool lit = infraredHalf ? sc.infrared || (half == 1 && sc.strobedInfrared) : sc.white;
      if (!lit)
        std::fill(values.begin(), values.end(), response(0, false, 0.0));
      else if (!lamps)
        for (int x = 0; x < width; ++x) values[x] = response(t[4 * static_cast<size_t>(x)], true, 1.0);
      else if (dark)
        for (int x = 0; x < width; ++x) values[x] = response(t[4 * static_cast<size_t>(x)], true, 0.0);
      else
        for (int x = 0; x < width; ++x)
          values[x] = response(t[4 * static_cast<size_t>(x)], true, flicker * lamps[x]);
      const size_t first = static_cast<size_t>(half) * width * 3 + static_cast<size_t>(c);
      if (m_profile.noise)
        for (int x = 0; x < width; ++x)
          values[x] = std::clamp(values[x] + noise(first + 3 * static_cast<size_t>(x)), 0, 65535);
      if (sc.sixteen) {
        for (int x = 0; x < width; ++x) {
          const size_t index = first + 3 * static_cast<size_t>(x);
          sc.line[2 * index] = static_cast<uint8_t>(values[x]);
          sc.line[2 * index + 1] = static_cast<uint8_t>(values[x] >> 8);
        }
      } else {
        for (int x = 0; x < width; ++x)
          sc.line[first + 3 * static_cast<size_t>(x)] = static_cast<uint8_t>(values[x] >> 8);
      }
    }
  }
  sc.lineUsed = 0;
}

uint32_t SimHxController::ReadScanBytes(uint8_t *buffer, uint32_t length) {
  Scan &sc = m_scan;
  uint32_t moved = 0;
  while (moved < length && sc.delivered < sc.total) {
    if (sc.lineUsed >= sc.line.size()) {
      WaitForLine(sc.nextLine);
      RenderRawLine(sc.nextLine++);
    }
    const size_t n = std::min<size_t>(length - moved, sc.line.size() - sc.lineUsed);
    std::copy_n(sc.line.data() + sc.lineUsed, n, buffer + moved);
    sc.lineUsed += n;
    sc.delivered += n;
    moved += static_cast<uint32_t>(n);
  }
  if (sc.delivered >= sc.total) EndScan();
  return moved;
}

void SimHxController::WaitForLine(int64_t j) {
  // A bulk read waits for the sensor: raw line j is there one line period after line
  // j - 1, counted from the start of the scan on the clock the device runs on.
  const uint64_t due = m_scan.startUs + static_cast<uint64_t>(static_cast<double>(j + 1) * m_scan.lineUs);
  const uint64_t now = clock::SimulatedTimeUs();
  if (due <= now) return;
  const uint64_t wait = due - now;
  clock::SleepMs(static_cast<uint32_t>(wait / 1000));
  clock::BusyWaitUs(static_cast<uint32_t>(wait % 1000));
}

void SimHxController::EndScan() {
  if (!m_scan.active) return;
  m_scan.active = false;
  const double start = PositionRef(Motor::Carriage);
  const double done = m_scan.total ? static_cast<double>(m_scan.delivered) / m_scan.total : 0.0;
  double end = start + (m_scan.endPosition - start) * done;
  PositionRef(Motor::Carriage) = std::max(0.0, end);
  if (m_scan.focusScan)
    PositionRef(Motor::Focus) =
        std::clamp(-(m_scan.focusStart + m_scan.focusPerLine * done * m_scan.window.lines), -200.0, 2.0);
  m_scan.rendered.clear();
  if (m_registers[kRegMotorControl] & 0x20) StartReturnMove();
}

void SimHxController::StartReturnMove() {
  Move move;
  move.motor = Motor::Carriage;
  move.direction = -1;
  move.startPosition = PositionRef(Motor::Carriage);
  move.feedUs = 1000000.0 / kReturnStepsPerSecond;
  move.feed = static_cast<uint64_t>(std::ceil(move.startPosition));
  move.total = move.stopAt = move.feed;
  move.startUs = clock::SimulatedTimeUs();
  move.stuck = MotorSticks();
  move.active = true;
  m_move = std::move(move);
  m_lastMotor = Motor::Carriage;
}

bool SimHxController::Scanning() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_scan.active;
}
uint64_t SimHxController::ScanBytesDelivered() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_scan.delivered;
}
uint64_t SimHxController::ScanBytesTotal() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_scan.total;
}
SimHxController::ScanWindow SimHxController::LastScanWindow() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_scan.window;
}
void SimHxController::SetDataNeverReady(bool never) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_dataNeverReady = never;
}

uint16_t SimHxController::Register16(uint16_t reg) const {
  return static_cast<uint16_t>(m_registers[reg & 0x1FF] << 8 | m_registers[(reg + 1) & 0x1FF]);
}

uint32_t SimHxController::Register24(uint16_t reg) const {
  return static_cast<uint32_t>(m_registers[reg & 0x1FF]) << 16 | static_cast<uint32_t>(Register16(reg + 1));
}

double SimHxController::PixelTimeUs() const {
  // 12 pixel clocks at the system clock of control selector 16 (codes 10-15).
  static constexpr double kClockMhz[6] = {24, 30, 40, 48, 60, 80};
  const auto it = m_controls.find(kControlSystemClock);
  const int code = it == m_controls.end() ? 11 : it->second;
  const double mhz = code >= 10 && code <= 15 ? kClockMhz[code - 10] : 30.0;
  return 12.0 / mhz;
}

double &SimHxController::PositionRef(Motor motor) {
  return m_positions[static_cast<int>(motor)];
}

bool SimHxController::HomeSensor() const {
  return !m_missingHome && m_positions[static_cast<int>(Motor::Carriage)] <= 0.0;
}

bool SimHxController::Home2Sensor() const {
  const double p = m_positions[static_cast<int>(Motor::Carriage)];
  return p >= m_profile.home2Position && p <= m_profile.home2Position + m_profile.home2Width;
}

void SimHxController::StartMove() {
  if (m_move.active) EndMove();
  Move move;
  const uint8_t control = m_registers[kRegMotorControl];
  const bool fast = control & 0x08;
  const uint8_t typeCode = fast ? (m_registers[kRegStepTypes] >> 3) & 7 : m_registers[kRegStepTypes] & 7;
  move.stepType = 1u << std::min<uint8_t>(typeCode, 3);
  const double factor = static_cast<double>(1u << std::min<uint8_t>(m_registers[kRegStepFactor] & 7, 5));
  const double clock = PixelTimeUs() * factor;
  const uint16_t length = Register16(fast ? kRegFastSlopeLength : kRegScanSlopeLength);
  const std::vector<uint8_t> slope = BulkMemory(fast ? kFastSlopeArea : kScanSlopeArea, 2u * length);
  double at = 0.0, last = 1000.0;
  for (uint16_t i = 0; i < length; ++i) {
    last = (slope[2 * i] | slope[2 * i + 1] << 8) * clock;
    at += last;
    move.rampEndUs.push_back(at);
  }
  move.feedUs = last;
  move.feed = Register24(kRegFeed) & 0xFFFFF;
  move.total = 2ull * length + move.feed;
  const uint8_t outputs = m_registers[kRegOutputs];
  move.motor = (outputs & 0x10)   ? Motor::Focus
               : (outputs & 0x08) ? Motor::Film
               : (outputs & 0x04) ? Motor::Slide
                                  : Motor::Carriage;
  move.direction = (control & 0x04) ? -1 : 1;
  move.startPosition = PositionRef(move.motor);
  move.stopAt = move.total;
  if (move.motor == Motor::Carriage && move.direction < 0 && !(m_registers[kRegMotorEnable] & 0x20)) {
    // Microsteps until the selected home sensor reads set.
    const double p = move.startPosition;
    if (m_registers[kRegInputSelect] & 0x01) {
      const double top = m_profile.home2Position + m_profile.home2Width;
      if (p >= m_profile.home2Position)
        move.stopAt = std::min<uint64_t>(
            move.total, static_cast<uint64_t>(std::ceil(std::max(0.0, p - top) * move.stepType)));
    } else if (!m_missingHome) {
      move.stopAt =
          std::min<uint64_t>(move.total, static_cast<uint64_t>(std::ceil(std::max(0.0, p) * move.stepType)));
    }
  }
  move.startUs = clock::SimulatedTimeUs();
  move.stuck = MotorSticks();
  move.active = true;
  m_move = std::move(move);
  m_counter = 0;
  m_lastMotor = m_move.motor;
  ++m_moves;
}

uint64_t SimHxController::MicrostepsAt(uint64_t elapsedUs) const {
  const Move &m = m_move;
  const double t = static_cast<double>(elapsedUs);
  const size_t n = m.rampEndUs.size();
  const double up = n ? m.rampEndUs.back() : 0.0;
  if (t < up)
    return static_cast<uint64_t>(std::upper_bound(m.rampEndUs.begin(), m.rampEndUs.end(), t) -
                                 m.rampEndUs.begin());
  const double feedTime = static_cast<double>(m.feed) * m.feedUs;
  if (t < up + feedTime) return n + static_cast<uint64_t>((t - up) / m.feedUs);
  // The ramp down runs the ramp's entries backwards: after j of them the time spent is
  // up - rampEnd[n - j - 1].
  const double down = t - up - feedTime;
  if (down >= up) return m.total;
  const auto it = std::lower_bound(m.rampEndUs.begin(), m.rampEndUs.end(), up - down);
  const uint64_t j = n - static_cast<uint64_t>(it - m.rampEndUs.begin()) - 1;
  return std::min<uint64_t>(m.total, n + m.feed + j);
}

void SimHxController::AdvanceMotor() {
  Move &m = m_move;
  if (!m.active || m.stuck) return;
  const uint64_t end = std::min(m.total, m.stopAt);
  m.done = std::min(end, MicrostepsAt(clock::SimulatedTimeUs() - m.startUs));
  double position = m.startPosition + m.direction * static_cast<double>(m.done) / m.stepType;
  if (m.motor == Motor::Carriage && position < 0.0) position = 0.0;  // the carriage rests at its stop
  if (m.motor == Motor::Focus) position = std::clamp(position, -200.0, 2.0);  // the focus end stops
  PositionRef(m.motor) = position;
  if (m.motor == Motor::Film) FollowFilm();
  m_counter = static_cast<uint32_t>(4 * (m.done / m.stepType)) & 0xFFFFFF;
  if (m.done >= end) m.active = false;
}

void SimHxController::EndMove() {
  AdvanceMotor();
  m_move.active = false;
}

void SimHxController::FollowFilm() {
  // The drive has play: the strip moves only once the motor has taken it up.
  const double motor = m_positions[static_cast<int>(Motor::Film)];
  if (motor > m_filmFollow + kFilmPlaySteps / 2) m_filmFollow = motor - kFilmPlaySteps / 2;
  if (motor < m_filmFollow - kFilmPlaySteps / 2) m_filmFollow = motor + kFilmPlaySteps / 2;
}

double SimHxController::FilmTravelMm() const {
  return (m_filmFollow - m_filmBase) * kFilmMmPerStep;
}

double SimHxController::StripShiftMm() const {
  // The path runs with the scene's x: the strip's head (the end past its last frame) goes
  // in first, and the path point kFilmWindowMm shows at the holder window's centre pixel.
  if (!m_scene) return 0.0;
  const double windowX = m_profile.holderCentre * kMmPerInch / kScanStepsPerInch;
  const double head = m_filmTail + m_filmLength + FilmTravelMm();
  return windowX + head - kFilmWindowMm - m_scene->Film().right;
}

bool SimHxController::FilmCovers(double mm) const {
  if (!m_filmInserted) return false;
  const double tail = m_filmTail + FilmTravelMm();
  return mm >= tail && mm <= tail + m_filmLength;
}

bool SimHxController::Read(Sensor sensor) const {
  const auto stuck = m_stuck.find(sensor);
  if (stuck != m_stuck.end()) return stuck->second != 0;
  switch (sensor) {
    case Sensor::Home: return HomeSensor();
    case Sensor::Home2: return Home2Sensor();
    case Sensor::AflIn: return !FilmCovers(kAflInMm);
    case Sensor::AflMid: return !FilmCovers(kAflMidMm);
    case Sensor::AflOut: return !FilmCovers(kAflOutMm);
    case Sensor::AfTop: return m_positions[static_cast<int>(Motor::Focus)] >= 0.0;
    case Sensor::SlideIn: return m_slideHolder;
    case Sensor::SlideFeed: {
      if (m_feederSlides <= 0) return false;
      const double at = std::fmod(m_positions[static_cast<int>(Motor::Slide)], 4000.0);
      return at < 50.0 || at >= 3000.0;
    }
  }
  return false;
}

void SimHxController::InsertFilm(double tailMm, double lengthMm) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  AdvanceMotor();
  SceneModel();
  m_filmInserted = true;
  m_filmTail = tailMm;
  m_filmLength = lengthMm;
  m_filmBase = m_filmFollow;
}

void SimHxController::InsertFilmAtShift(double shiftMm) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const simfilm::Rect film = SceneModel()->Film();
  InsertFilm(0.0, film.Width());
  m_filmTail += shiftMm - StripShiftMm();
}

void SimHxController::RemoveFilm() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_filmInserted = false;
}

void SimHxController::SetSlideHolder(bool inserted) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_slideHolder = inserted;
}

void SimHxController::SetFeederSlides(int count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_feederSlides = count;
}

void SimHxController::PressButton(int gpio, bool pressed) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (gpio >= 15 && gpio <= 18) m_buttons[gpio - 15] = pressed;
}

bool SimHxController::SensorValue(Sensor sensor) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  AdvanceMotor();
  return Read(sensor);
}

void SimHxController::SetSensorStuck(Sensor sensor, int value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (value < 0)
    m_stuck.erase(sensor);
  else
    m_stuck[sensor] = value;
}

double SimHxController::Position(Motor motor) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  AdvanceMotor();
  return PositionRef(motor);
}

void SimHxController::SetPosition(Motor motor, double steps) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Set by hand, the strip goes with the film motor and keeps its play.
  if (motor == Motor::Film) m_filmFollow += steps - PositionRef(motor);
  PositionRef(motor) = steps;
}

bool SimHxController::MotorBusy() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  AdvanceMotor();
  return m_move.active;
}

uint32_t SimHxController::MoveCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_moves;
}

Motor SimHxController::LastMotor() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_lastMotor;
}

void SimHxController::SetStuckMotor(bool stuck, int afterMoves) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_stuckMotor = stuck;
  m_stuckAfterMoves = afterMoves;
  if (!stuck) m_move.stuck = false;
}

bool SimHxController::MotorSticks() const {
  return m_stuckMotor && m_moves >= static_cast<uint32_t>(m_stuckAfterMoves);
}

void SimHxController::SetMissingHome(bool missing) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_missingHome = missing;
}

void SimHxController::SetBadTail(bool bad) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_badTail = bad;
}

void SimHxController::FailRequest(uint32_t request, bool fail) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (fail)
    m_failing.insert(request);
  else
    m_failing.erase(request);
}

void SimHxController::FailBulkReadsAfter(int32_t reads) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_bulkReadsLeft = reads;
}

void SimHxController::SetShortBulkRead(int32_t missing) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_shortRead = missing;
}

void SimHxController::SetCancelFails(bool fail) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_cancelFails = fail;
}

void SimHxController::SetDarkLamp(bool dark) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_darkLamp = dark;
}

bool ApplyHxFault(const usbscan::sim::SimFaultSpec &spec, SimHxController *controller, std::string *why) {
  static const std::map<std::string, Sensor> kSensors = {
      {"home", Sensor::Home},        {"home2", Sensor::Home2},          {"afl-in", Sensor::AflIn},
      {"afl-mid", Sensor::AflMid},   {"afl-out", Sensor::AflOut},       {"af-top", Sensor::AfTop},
      {"slide-in", Sensor::SlideIn}, {"slide-feed", Sensor::SlideFeed},
  };
  static const char *const kKinds[] = {"stuck-motor", "missing-home", "sensor-stuck", "data-never-ready",
                                       "bad-tail",    "cancel-fails", "dark-lamp"};
  if (std::find(std::begin(kKinds), std::end(kKinds), spec.kind) == std::end(kKinds)) {
    *why = "unknown fault kind: " + spec.kind;
    return false;
  }
  // A stuck motor may strike after a number of moves that end as they should.
  if (spec.on >= 0 || (spec.after && spec.kind != "stuck-motor") || spec.every != 1 || spec.times != 1) {
    *why = spec.kind + (spec.kind == "stuck-motor" ? " takes no on, every or times"
                                                   : " takes no on, after, every or times");
    return false;
  }
  const bool sensorFault = spec.kind == "sensor-stuck";
  for (const auto &[key, value] : spec.keys) {
    if (!sensorFault || (key != "sensor" && key != "value")) {
      *why = "unknown key of fault " + spec.kind + ": " + key;
      return false;
    }
  }
  Sensor sensor = Sensor::Home;
  long value = 0;
  if (sensorFault) {
    auto name = spec.keys.find("sensor");
    auto known = name == spec.keys.end() ? kSensors.end() : kSensors.find(name->second);
    if (known == kSensors.end()) {
      *why =
          "sensor-stuck needs sensor= one of home, home2, afl-in, afl-mid, afl-out, af-top, slide-in, "
          "slide-feed";
      return false;
    }
    sensor = known->second;
    if (!spec.Number("value", &value) || (value != 0 && value != 1)) {
      *why = "sensor-stuck needs value=0 or value=1";
      return false;
    }
  }
  if (!controller) return true;
  if (spec.kind == "stuck-motor") controller->SetStuckMotor(true, static_cast<int>(spec.after));
  if (spec.kind == "missing-home") controller->SetMissingHome(true);
  if (sensorFault) controller->SetSensorStuck(sensor, static_cast<int>(value));
  if (spec.kind == "data-never-ready") controller->SetDataNeverReady(true);
  if (spec.kind == "bad-tail") controller->SetBadTail(true);
  if (spec.kind == "cancel-fails") controller->SetCancelFails(true);
  if (spec.kind == "dark-lamp") controller->SetDarkLamp(true);
  return true;
}

}  // namespace tavro::simhx
