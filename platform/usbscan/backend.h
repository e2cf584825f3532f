// The backend interface of the still-image USB layer: where devices come from.
//
// A backend opens device numbers; each open gives a Connection, the backend's side of
// one Device handle. The layer asks the current backend, which is the simulated one
// when TAVRO_SIMULATED_SCANNER is set (simbackend.h) and otherwise the libusb backend
// of real scanners (libusbbackend.h). Tests install a backend of their own with SetBackend.
#pragma once

#include "usbscan.h"

namespace tavro::usbscan {

class Connection {
 public:
  virtual ~Connection() = default;
  virtual bool GetDeviceDescriptor(DeviceDescriptor *out) = 0;
  virtual bool GetVersion(DriverVersion *out) = 0;
  virtual bool ReadRegisters(const IoBlock &block) = 0;
  virtual bool WriteRegisters(const IoBlock &block) = 0;
  virtual bool BulkRead(void *buffer, uint32_t length, uint32_t *transferred) = 0;
  virtual bool BulkWrite(const void *buffer, uint32_t length, uint32_t *transferred) = 0;
  virtual bool CancelIo(Pipe pipe) = 0;
  virtual WaitResult WaitOnDeviceEvent(uint32_t *event, uint32_t timeoutMs) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Null when device number n (0 to kMaxDevices - 1) does not exist or cannot be opened.
  virtual std::unique_ptr<Connection> Open(int number) = 0;
};

// The backend in force: the one set last, else the one chosen from the environment on
// first use.
std::shared_ptr<Backend> CurrentBackend();
// Replaces the backend (null: choose from the environment again). Open devices keep
// their connections to the old backend.
void SetBackend(std::shared_ptr<Backend> backend);

}  // namespace tavro::usbscan
