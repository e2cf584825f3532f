// The simulated HX controller.
#include "simhx.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

constexpr uint16_t kRegScanControl = 1;   // b0 scan enable
constexpr uint16_t kRegMotorControl = 2;  // b2 backward, b3 fast feed
constexpr uint16_t kRegMotorEnable = 10;  // b5 set: no stop at the home sensors
constexpr uint16_t kRegMotorStart = 15;
constexpr uint16_t kRegStepFactor = 28;
constexpr uint16_t kRegOutputs = 51;  // b2 clear carriage, b3 film, b4 focus
constexpr uint16_t kRegFeed = 61;     // 61-63
constexpr uint16_t kRegStepTypes = 0xA0;
constexpr uint16_t kRegScanSlopeLength = 164;
constexpr uint16_t kRegFastSlopeLength = 174;
constexpr uint16_t kRegCounter = 264;  // 264 low, 265, 266 high
constexpr uint32_t kScanSlopeArea = 0x10000000;
constexpr uint32_t kFastSlopeArea = 0x1000C000;
constexpr uint8_t kControlSystemClock = 16;
constexpr uint8_t kStatusBusy = 0x01;

constexpr uint16_t kRegLamp = 0x03;
constexpr uint16_t kRegInputSelect = 0x37;
constexpr uint16_t kRegAfeRead = 0x50;
constexpr uint16_t kRegAfeWrite = 0x51;
constexpr uint16_t kRegAfeHigh = 0x5D;
constexpr uint16_t kRegAfeLow = 0x5E;
constexpr uint16_t kRegStatus = 0x101;
constexpr uint16_t kRegAfeReadHigh = 0x106;
constexpr uint16_t kRegAfeReadLow = 0x107;

const HxProfile kProfiles[] = {HxProfile()};

}  // namespace

namespace {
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
      return std::make_shared<SimHxController>(hx);
    }});
}  // namespace

bool FindProfile(const std::string &name, HxProfile *out) {
  for (const HxProfile &p : kProfiles)
    if (p.name == name) {
      *out = p;
      return true;
    }
  return false;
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
}

SimHxController::SimHxController(HxProfile profile) : m_profile(profile), m_stateByte(profile.stateByte) {
  for (uint32_t a = 0; a < kParamSize; ++a) m_memory[kParamReadBase + a] = 0xFF;
  m_memory[kParamReadBase + kModelCodeAddress] = profile.modelCode;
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
      if (m_move.active) status |= kStatusBusy;
      if (m_registers[kRegLamp] & 0x10) status |= 0x04;
      const bool second = m_registers[kRegInputSelect] & 0x01;
      if (second ? Home2Sensor() : HomeSensor()) status |= 0x08;
      return status;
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
  m_registers[reg & 0x1FF] = value;
  m_registerWrites.push_back({reg, value});
  if (reg == kRegAfeLow)  // the low byte completes an AFE write
    m_afe[m_registers[kRegAfeWrite] & 7] = static_cast<uint16_t>(m_registers[kRegAfeHigh] << 8 | value);
}

bool SimHxController::ReadRegisters(uint32_t request, uint32_t index, uint8_t *data, uint32_t length) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  AdvanceMotor();
  bool ok = m_failing.count(request) == 0 && data != nullptr;
  if (ok) {
    if (request == kReqReadLow && index == 0 && length == 1) {
      data[0] = m_profile.highSpeed ? 0x00 : 0x08;
    } else if ((request == kReqReadLow || request == kReqReadHigh) && (index & 0xFF) == 0x22 && length >= 2 &&
               length <= 5) {
      const uint16_t first = static_cast<uint16_t>((index >> 8) | (request == kReqReadHigh ? 0x100 : 0));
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
  bool feedWritten = false, start = false;
  for (uint32_t i = 0; i < length; i += 2) {
    const uint16_t reg = static_cast<uint16_t>(bank | data[i]);
    StoreRegister(reg, data[i + 1]);
    if (reg >= kRegFeed && reg < kRegFeed + 3) feedWritten = true;
    if (reg == kRegMotorStart && data[i + 1] == 0xFF) start = true;
  }
  // Feed 0 during a move stops the motor; a stuck motor does not react.
  if (feedWritten && m_move.active && !m_move.stuck && Register24(kRegFeed) == 0) EndMove();
  if (start && !(m_registers[kRegScanControl] & 0x01)) StartMove();
  return true;
}

bool SimHxController::WriteRegisters(uint32_t request, uint32_t index, const uint8_t *data, uint32_t length) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  AdvanceMotor();
  bool ok = m_failing.count(request) == 0 && (data != nullptr || length == 0);
  if (ok) {
    if ((request == kReqWriteLow || request == kReqWriteHigh) && index == 0) {
      ok = WriteRegisterPairs(request == kReqWriteHigh ? 0x100 : 0, data, length);
    } else if (request == kReqWriteLow && index >= kMemoryIndexStart) {
      for (uint32_t i = 0; i < length; ++i) {
        const uint32_t a = index + i;
        // Parameter memory written at 0xE1xx is read back at 0xE2xx.
        if (a >= kParamWriteBase && a < kParamWriteBase + kParamSize)
          m_memory[kParamReadBase + (a - kParamWriteBase)] = data[i];
        else
          m_memory[a] = data[i];
      }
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
  const uint32_t moved =
      m_shortRead > 0 && static_cast<uint32_t>(m_shortRead) < length ? length - m_shortRead : length;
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
  return m_requests;
}

std::vector<SimHxController::RegisterWrite> SimHxController::RegisterWrites() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_registerWrites;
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
  move.startUs = clock::TickCountUs();
  move.stuck = m_stuckMotor;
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
  m.done = std::min(end, MicrostepsAt(clock::TickCountUs() - m.startUs));
  double position = m.startPosition + m.direction * static_cast<double>(m.done) / m.stepType;
  if (m.motor == Motor::Carriage && position < 0.0) position = 0.0;  // the carriage rests at its stop
  PositionRef(m.motor) = position;
  m_counter = static_cast<uint32_t>(4 * (m.done / m.stepType)) & 0xFFFFFF;
  if (m.done >= end) m.active = false;
}

void SimHxController::EndMove() {
  AdvanceMotor();
  m_move.active = false;
}

double SimHxController::Position(Motor motor) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  AdvanceMotor();
  return PositionRef(motor);
}

void SimHxController::SetPosition(Motor motor, double steps) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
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

void SimHxController::SetStuckMotor(bool stuck) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_stuckMotor = stuck;
  if (!stuck) m_move.stuck = false;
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

void SimHxController::SetShortBulkRead(int32_t missing) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_shortRead = missing;
}

void SimHxController::SetCancelFails(bool fail) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_cancelFails = fail;
}

}  // namespace tavro::simhx
