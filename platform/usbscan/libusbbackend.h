// The hardware backend of the still-image USB layer: real scanners through libusb-1.0.
//
// It maps the layer's calls onto USB the way the still-image driver does:
// - register read: vendor control transfer IN (request type 0xC0), register write: OUT
//   (0x40); request 0x04 for a block longer than 1 byte, 0x0C otherwise; value = the
//   block's request code (the register offset), index = the block's index, length = the
//   block's length;
// - the device descriptor answers vendor, product, release (bcdDevice) and the first
//   language id of the device's string table; the version is a fixed record;
// - bulk reads and writes go to the first bulk IN and bulk OUT endpoints of the scanner's
//   interface, the event wait to its interrupt IN endpoint, each with a time-out; cancel
//   ends the pending transfer on the pipe it names.
// Only devices whose ids stand in usbids.h are numbered and opened. They get the numbers
// 0 to 127 in the order of bus and port path, and keep them while they stay connected.
// Once a device is unplugged every call on it fails at once.
//
// UsbConnection speaks to the device through the small UsbIo interface, so tests can
// record the USB requests without libusb or hardware.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"

namespace tavro::usbscan {

enum class UsbStatus { Ok, Timeout, Cancelled, Gone, Error };

// What a connection needs of one opened USB device.
class UsbIo {
 public:
  virtual ~UsbIo() = default;
  // A control transfer; *done gets the bytes moved.
  virtual UsbStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                            uint8_t *data, uint16_t length, uint32_t timeoutMs, uint32_t *done) = 0;
  // A bulk or interrupt transfer on endpoint (bit 7 set: IN). It can be ended early by
  // Cancel(endpoint) from another thread.
  virtual UsbStatus Transfer(uint8_t endpoint, bool interrupt, uint8_t *data, uint32_t length,
                             uint32_t timeoutMs, uint32_t *done) = 0;
  // Ends the transfer pending on endpoint, if any.
  virtual void Cancel(uint8_t endpoint) = 0;
};

// The scanner interface's endpoints (0 where the interface has none of that kind).
struct UsbEndpoints {
  uint8_t bulkIn = 0;
  uint8_t bulkOut = 0;
  uint8_t interruptIn = 0;
  uint16_t interruptSize = 0;  // the interrupt endpoint's largest packet
};

// Requests and time-outs of the mapping.
inline constexpr uint8_t kRequestTypeVendorIn = 0xC0;
inline constexpr uint8_t kRequestTypeVendorOut = 0x40;
inline constexpr uint8_t kRequestRegisterBlock = 0x04;  // blocks longer than one byte
inline constexpr uint8_t kRequestRegisterByte = 0x0C;   // one byte (or none)
inline constexpr uint32_t kControlTimeoutMs = 5000;
// A scanner may take long before its data comes (calibration, a holder move).
inline constexpr uint32_t kBulkTimeoutMs = 60000;
// The fixed version record the layer reports for the hardware backend.
inline constexpr DriverVersion kHardwareDriverVersion{1, 0, 0};

class UsbConnection : public Connection {
 public:
  UsbConnection(std::unique_ptr<UsbIo> io, UsbEndpoints endpoints, DeviceDescriptor descriptor);

  bool GetDeviceDescriptor(DeviceDescriptor *out) override;
  bool GetVersion(DriverVersion *out) override;
  bool ReadRegisters(const IoBlock &block) override;
  bool WriteRegisters(const IoBlock &block) override;
  bool BulkRead(void *buffer, uint32_t length, uint32_t *transferred) override;
  bool BulkWrite(const void *buffer, uint32_t length, uint32_t *transferred) override;
  bool CancelIo(Pipe pipe) override;
  WaitResult WaitOnDeviceEvent(uint32_t *event, uint32_t timeoutMs) override;

 private:
  bool Registers(uint8_t requestType, const IoBlock &block);
  // Notes a device that went away, so every later call fails without touching USB.
  bool Check(UsbStatus status);

  std::unique_ptr<UsbIo> m_io;
  UsbEndpoints m_endpoints;
  DeviceDescriptor m_descriptor;
  bool m_gone = false;
};

// Where a device sits on the buses: the bus number and the port path from the root.
struct UsbLocation {
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
  bool operator==(const UsbLocation &o) const { return bus == o.bus && ports == o.ports; }
  bool operator<(const UsbLocation &o) const { return bus != o.bus ? bus < o.bus : ports < o.ports; }
};

// Device numbers that stay with a device while it is connected: a device seen again keeps
// its number, a device gone frees it, and new devices take the lowest free numbers in the
// order of their location. Devices beyond kMaxDevices get none (-1).
class DeviceNumbering {
 public:
  // The number of each device of the present list, in the list's order.
  std::vector<int> Assign(const std::vector<UsbLocation> &present);

 private:
  std::vector<std::pair<UsbLocation, int>> m_known;
};

// The libusb backend, or null when libusb cannot be initialised (no USB subsystem the
// process may read): the layer then shows no device.
std::shared_ptr<Backend> CreateLibusbBackend();

// The line written to the program's log for an accepted device that cannot be opened for
// lack of permission.
std::string PermissionLogLine(uint16_t vendor, uint16_t product, const UsbLocation &where);

// The rules file that grants the permission, as it stands in the program folder.
inline constexpr const char *kUdevRulesFile = "udev/60-tavroscope-scanners.rules";

}  // namespace tavro::usbscan
