// The still-image USB device layer: what the drivers need of a scanner on the USB bus.
//
// A device is named by its number n (0 to 127) or by its device file name "\\.\Usbscan%d"
// (the drivers format and keep that name; the letter case of the name does not matter).
// An open device answers the device descriptor, the driver version, register reads and
// writes with an I/O block (request code, length, data, index), bulk reads and writes,
// cancel and a wait on a device event. Every call returns false when the device is gone.
//
// The devices come from one backend (backend.h). The simulated scanners are a backend:
// TAVRO_SIMULATED_SCANNER=<profile name or profile file> selects it; without it only
// real hardware is seen, through libusb (libusbbackend.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavro::usbscan {

inline constexpr int kMaxDevices = 128;

// The still-image driver's device descriptor: four 16-bit values.
struct DeviceDescriptor {
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint16_t release = 0;
  uint16_t language = 0;
};

// The still-image driver's version record.
struct DriverVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t internal = 0;
};

// One register request: the request code, the number of bytes, the bytes (read: filled
// in; write: sent) and the request's index value.
struct IoBlock {
  uint32_t request = 0;
  uint32_t length = 0;
  uint8_t *data = nullptr;
  uint32_t index = 0;
};

// The pipes that cancel acts on.
enum class Pipe : uint32_t { Event = 0, ReadData = 1, WriteData = 2, All = 3 };

enum class WaitResult { Event, Timeout, Failed };

class Connection;

// An open device. Closed when the object goes.
class Device {
 public:
  // Opens device number n; null when there is no such device.
  static std::unique_ptr<Device> Open(int number);
  // Opens a device by its device file name; null for a name that is not "\\.\Usbscan%d"
  // with n in range, or when there is no such device.
  static std::unique_ptr<Device> Open(std::string_view path);
  static std::unique_ptr<Device> Open(std::u16string_view path);

  ~Device();
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

  int Number() const { return m_number; }

  bool GetDeviceDescriptor(DeviceDescriptor *out);
  bool GetVersion(DriverVersion *out);
  // Reads block.length bytes of register request block.request into block.data.
  bool ReadRegisters(const IoBlock &block);
  bool WriteRegisters(const IoBlock &block);
  // Bulk transfers on the data pipes; *transferred receives the bytes moved.
  bool BulkRead(void *buffer, uint32_t length, uint32_t *transferred);
  bool BulkWrite(const void *buffer, uint32_t length, uint32_t *transferred);
  bool CancelIo(Pipe pipe);
  // Waits up to timeoutMs (scaled time) for the device's next event.
  WaitResult WaitOnDeviceEvent(uint32_t *event, uint32_t timeoutMs);

 private:
  Device(int number, std::unique_ptr<Connection> connection);
  int m_number;
  std::unique_ptr<Connection> m_connection;
};

// "\\.\Usbscan%d" for n.
std::string DevicePath(int number);
// The device number of a device file name, or -1.
int DeviceNumberFromPath(std::string_view path);

}  // namespace tavro::usbscan
