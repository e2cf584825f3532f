// Emulated USB scanners for the hardware backend: a umockdev testbed that shows libusb's
// Linux backend the sysfs tree and the usbdevfs device nodes of scanners that are not
// there, and answers every usbdevfs request of a node with a simulated device, the one the
// simulated backend drives elsewhere.
//
// Each device gets a sysfs entry under its bus's root hub (bus number, port, address,
// speed, the binary descriptors: device, one configuration with one vendor interface of a
// bulk IN, a bulk OUT and an interrupt IN endpoint) and the node /dev/bus/usb/BBB/DDD. On
// the node the requests arrive as the kernel would take them: control transfers, bulk and
// interrupt URBs (SUBMITURB, REAPURB, REAPURBNDELAY, DISCARDURB), interface claims and the
// capability query. The device reads them as the scanner hardware does:
// - a vendor control transfer IN (0xC0) or OUT (0x40) is a register read or write, request
//   0x04 for a block longer than one byte and 0x0C for one byte (or none), the register
//   request code in wValue, its index in wIndex, the block's bytes in the data stage;
// - a bulk IN URB reads image data, a bulk OUT URB writes data;
// - an interrupt IN URB completes with the next device event (four bytes, little-endian);
// - GET_DESCRIPTOR of string 0 answers the language id.
// Any other request stalls. The device's side holds these codes itself, apart from the
// backend's, so that a backend that sends another code meets a stalled device as it would
// on the hardware.
//
// The test program runs under umockdev-wrapper (CTest puts it in front), which reroutes
// /sys, /dev and the node's ioctls into the testbed; the requests are answered on the
// testbed's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simbackend.h"

namespace tavrotest {

struct EmulatedUsbDevice {
  std::shared_ptr<tavro::usbscan::sim::SimDevice> device;  // answers the requests
  uint8_t bus = 1;
  uint8_t port = 1;  // the port of the bus's root hub it is plugged into
  uint8_t address = 2;
  // Ids shown instead of the device's own (0: the device's descriptor).
  uint16_t vendor = 0, product = 0;
  // The node grants nobody access, as a node that no udev rule handed to the user.
  bool noAccess = false;
};

class EmulatedUsb {
 public:
  // False with the reason when the program does not run under umockdev-wrapper.
  static bool Available(std::string *why);

  EmulatedUsb();
  ~EmulatedUsb();
  EmulatedUsb(const EmulatedUsb &) = delete;
  EmulatedUsb &operator=(const EmulatedUsb &) = delete;

  // Plugs a device; its index among the plugged ones, for the calls below.
  int Plug(const EmulatedUsbDevice &device);
  // The device leaves as an unplugged scanner does: its node answers every request with
  // ENODEV, the pending URBs end, and the testbed sends the remove event and drops the
  // sysfs entry and the node.
  void Unplug(int index);
  // Requests that reached the device's node (0: the node was never opened).
  uint64_t Requests(int index) const;
  // Whether the device's removal has been sent.
  bool Removed(int index) const;

  struct Device;

 private:
  void Remove(Device &d);
  struct Bed;
  std::unique_ptr<Bed> m_bed;
  std::vector<std::unique_ptr<Device>> m_devices;
};

}  // namespace tavrotest
