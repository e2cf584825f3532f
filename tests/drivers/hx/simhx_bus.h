// Puts simulated HX controllers on the chip layer's USB bus at chosen device numbers.
#pragma once

#include <map>
#include <memory>

#include "hxusbport.h"
#include "simhx.h"

namespace hxtest {

// Lets code written against the USB port and bus interfaces talk to simulated controllers. The bus
// maps device numbers to controllers, and opening a number yields a new port that forwards its
// transfers to that controller. Ports opened on one number share the controller and its state,
// which outlives each port.
class SimHxPort : public hx::UsbPort {
 public:
  explicit SimHxPort(std::shared_ptr<tavro::simhx::SimHxController> device) : m_device(std::move(device)) {}
  bool GetDeviceDescriptor(hx::UsbDescriptor* out) override {
    const auto d = m_device->Descriptor();
    *out = hx::UsbDescriptor{d.vendor, d.product, d.release, d.language};
    return true;
  }
  bool ReadRegisters(const hx::UsbIoBlock& b) override {
    return m_device->ReadRegisters(b.request, b.index, b.data, b.length);
  }
  bool WriteRegisters(const hx::UsbIoBlock& b) override {
    return m_device->WriteRegisters(b.request, b.index, b.data, b.length);
  }
  bool BulkRead(void* buffer, uint32_t length, uint32_t* transferred) override {
    return m_device->BulkRead(static_cast<uint8_t*>(buffer), length, transferred);
  }
  bool BulkWrite(const void* buffer, uint32_t length, uint32_t* transferred) override {
    return m_device->BulkWrite(static_cast<const uint8_t*>(buffer), length, transferred);
  }
  bool CancelIo(uint32_t pipe) override { return m_device->CancelIo(pipe); }

 private:
  std::shared_ptr<tavro::simhx::SimHxController> m_device;
};

class SimHxBus : public hx::UsbBus {
 public:
  // Plugging a number already in use replaces its controller for later opens; ports opened before
  // keep the old one.
  void Plug(int number, std::shared_ptr<tavro::simhx::SimHxController> device) { m_devices[number] = device; }
  std::unique_ptr<hx::UsbPort> Open(int number) override {
    // Counted before the lookup, so opens of an empty number, which return null, are included.
    ++m_opens;
    auto it = m_devices.find(number);
    if (it == m_devices.end()) return nullptr;
    return std::make_unique<SimHxPort>(it->second);
  }
  int Opens() const { return m_opens; }

 private:
  std::map<int, std::shared_ptr<tavro::simhx::SimHxController>> m_devices;
  int m_opens = 0;
};

}  // namespace hxtest
