// The device access that the HX chip layer needs of the still-image USB layer: open a
// device number, its device descriptor, register requests with an I/O block, bulk
// transfers and cancel. The chip layer reaches the device only through this interface;
// the bus in force is set with SetUsbBus (none set: no device is seen).
#pragma once

#include <cstdint>
#include <memory>

namespace hx {

// The still-image driver's device descriptor: vendor, product, device release, language.
struct UsbDescriptor {
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint16_t release = 0;
  uint16_t language = 0;
};

// One vendor request: request code, number of data bytes, the bytes (read: filled in;
// write: sent) and the index value.
struct UsbIoBlock {
  uint32_t request = 0;
  uint32_t length = 0;
  uint8_t* data = nullptr;
  uint32_t index = 0;
};

// The pipe that cancel acts on: 1 is the read data pipe.
inline constexpr uint32_t kReadDataPipe = 1;

// One open device; closed when the object goes.
class UsbPort {
 public:
  virtual ~UsbPort() = default;
  virtual bool GetDeviceDescriptor(UsbDescriptor* out) = 0;
  virtual bool ReadRegisters(const UsbIoBlock& block) = 0;
  virtual bool WriteRegisters(const UsbIoBlock& block) = 0;
  virtual bool BulkRead(void* buffer, uint32_t length, uint32_t* transferred) = 0;
  virtual bool BulkWrite(const void* buffer, uint32_t length, uint32_t* transferred) = 0;
  virtual bool CancelIo(uint32_t pipe) = 0;
};

// Where devices come from.
class UsbBus {
 public:
  virtual ~UsbBus() = default;
  // Null when device number n (0 to 127) does not open.
  virtual std::unique_ptr<UsbPort> Open(int number) = 0;
};

void SetUsbBus(std::shared_ptr<UsbBus> bus);
std::shared_ptr<UsbBus> CurrentUsbBus();

}  // namespace hx
