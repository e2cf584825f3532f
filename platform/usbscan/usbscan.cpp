/*
 * Opens scanners by number or device file name and forwards requests to the connection that the
 * current backend returned. A name is parsed to a number, the number is range-checked, and the
 * backend is then asked for a connection; a failure at any of these steps yields a null device.
 * The backend is shared by the whole process behind one mutex and is chosen on first use unless
 * SetBackend supplied one.
 */
#include "usbscan.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "backend.h"
#include "libusbbackend.h"
#include "simbackend.h"

namespace tavro::usbscan {
namespace {

// A backend without devices: what is seen when no simulation is selected and the
// hardware backend cannot start (no USB subsystem the process may read).
class EmptyBackend : public Backend {
 public:
  std::unique_ptr<Connection> Open(int) override { return nullptr; }
};

std::mutex g_backendMutex;
std::shared_ptr<Backend> g_backend;

constexpr std::string_view kPathPrefix = "\\\\.\\usbscan";

}  // namespace

// The choice is kept until SetBackend changes it, so a later change to the environment variable
// alone has no effect. The returned shared pointer keeps the backend alive for the caller even if
// it is replaced meanwhile.
std::shared_ptr<Backend> CurrentBackend() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  if (!g_backend) {
    const char *profile = std::getenv("TAVRO_SIMULATED_SCANNER");
    if (profile && *profile) {
      std::shared_ptr<sim::SimulatedBackend> simulated = sim::CreateBackend(profile);
      if (simulated) simulated->LimitTraces(sim::kProgramTraceEntries);
      g_backend = simulated;
    } else
      g_backend = CreateLibusbBackend();
    // A profile that yields no backend also ends here, not at the real hardware.
    if (!g_backend) g_backend = std::make_shared<EmptyBackend>();
  }
  return g_backend;
}

// Passing null makes the next CurrentBackend call choose again.
void SetBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  g_backend = std::move(backend);
}

std::string DevicePath(int number) {
  return "\\\\.\\Usbscan" + std::to_string(number);
}

int DeviceNumberFromPath(std::string_view path) {
  // One to three digits may follow the prefix, which also bounds n to 999, so it cannot overflow.
  if (path.size() <= kPathPrefix.size() || path.size() > kPathPrefix.size() + 3) return -1;
  for (size_t i = 0; i < kPathPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(path[i])) != kPathPrefix[i]) return -1;
  }
  int n = 0;
  std::string_view digits = path.substr(kPathPrefix.size());
  // Refuses "07" but accepts "0", so a number has one spelling.
  if (digits.size() > 1 && digits[0] == '0') return -1;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n < kMaxDevices ? n : -1;
}

Device::Device(int number, std::unique_ptr<Connection> connection)
    : m_number(number), m_connection(std::move(connection)) {}

// Defined here because the header only forward-declares Connection, and unique_ptr needs the
// complete type to delete it.
Device::~Device() = default;

std::unique_ptr<Device> Device::Open(int number) {
  if (number < 0 || number >= kMaxDevices) return nullptr;
  std::unique_ptr<Connection> connection = CurrentBackend()->Open(number);
  if (!connection) return nullptr;
  return std::unique_ptr<Device>(new Device(number, std::move(connection)));
}

std::unique_ptr<Device> Device::Open(std::string_view path) {
  int n = DeviceNumberFromPath(path);
  return n < 0 ? nullptr : Open(n);
}

std::unique_ptr<Device> Device::Open(std::u16string_view path) {
  std::string narrow;
  for (char16_t c : path) {
    if (c == 0) break;
    // Narrowing would turn U+0155 into 0x55, the letter U, and so accept a wrong name.
    if (c > 0x7F) return nullptr;
    narrow.push_back(static_cast<char>(c));
  }
  return Open(std::string_view(narrow));
}

bool Device::GetDeviceDescriptor(DeviceDescriptor *out) {
  return out && m_connection->GetDeviceDescriptor(out);
}

bool Device::GetVersion(DriverVersion *out) {
  return out && m_connection->GetVersion(out);
}

bool Device::ReadRegisters(const IoBlock &block) {
  if (block.length > 0 && !block.data) return false;
  return m_connection->ReadRegisters(block);
}

bool Device::WriteRegisters(const IoBlock &block) {
  if (block.length > 0 && !block.data) return false;
  return m_connection->WriteRegisters(block);
}

bool Device::BulkRead(void *buffer, uint32_t length, uint32_t *transferred) {
  uint32_t done = 0;
  bool ok = (length == 0 || buffer) && m_connection->BulkRead(buffer, length, &done);
  // A failed transfer reports 0 bytes, even if the connection had counted some.
  if (transferred) *transferred = ok ? done : 0;
  return ok;
}

bool Device::BulkWrite(const void *buffer, uint32_t length, uint32_t *transferred) {
  uint32_t done = 0;
  bool ok = (length == 0 || buffer) && m_connection->BulkWrite(buffer, length, &done);
  if (transferred) *transferred = ok ? done : 0;
  return ok;
}

bool Device::CancelIo(Pipe pipe) {
  return m_connection->CancelIo(pipe);
}

WaitResult Device::WaitOnDeviceEvent(uint32_t *event, uint32_t timeoutMs) {
  return m_connection->WaitOnDeviceEvent(event, timeoutMs);
}

}  // namespace tavro::usbscan
