#include "emulatedusb.h"

#include "clock.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace tavrotest {
namespace {

namespace sim = tavro::usbscan::sim;
namespace us = tavro::usbscan;

// The scanner hardware's side of its requests.
constexpr uint8_t kVendorIn = 0xC0, kVendorOut = 0x40;
constexpr uint8_t kRegisterBlock = 0x04, kRegisterByte = 0x0C;
constexpr uint8_t kStandardIn = 0x80, kGetDescriptor = 0x06;
constexpr uint8_t kBulkIn = 0x81, kBulkOut = 0x02, kInterruptIn = 0x83;
constexpr uint16_t kBulkPacket = 512, kInterruptPacket = 8;

void Put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// The device, configuration, interface and endpoint descriptors, as sysfs keeps them.
std::vector<uint8_t> Descriptors(uint16_t vendor, uint16_t product, uint16_t release) {
  std::vector<uint8_t> d = {18, 1};
  Put16(d, 0x0200);                           // USB 2.0
  d.insert(d.end(), {0xFF, 0xFF, 0xFF, 64});  // vendor class, control packet 64
  Put16(d, vendor);
  Put16(d, product);
  Put16(d, release);
  d.insert(d.end(), {0, 0, 0, 1});  // no strings, one configuration
  const uint8_t total = 9 + 9 + 3 * 7;
  d.insert(d.end(), {9, 2, total, 0, 1, 1, 0, 0xC0, 0});  // self-powered
  d.insert(d.end(), {9, 4, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0});
  auto endpoint = [&](uint8_t address, uint8_t type, uint16_t packet, uint8_t interval) {
    d.insert(d.end(), {7, 5, address, type});
    Put16(d, packet);
    d.push_back(interval);
  };
  endpoint(kBulkIn, 2, kBulkPacket, 0);
  endpoint(kBulkOut, 2, kBulkPacket, 0);
  endpoint(kInterruptIn, 3, kInterruptPacket, 8);
  return d;
}

// A root hub's descriptors: a high-speed hub with its status-change endpoint.
std::vector<uint8_t> HubDescriptors() {
  std::vector<uint8_t> d = {18, 1};
  Put16(d, 0x0200);
  d.insert(d.end(), {9, 0, 1, 64});
  Put16(d, 0x1D6B);
  Put16(d, 0x0002);
  Put16(d, 0x0600);
  d.insert(d.end(), {0, 0, 0, 1});
  d.insert(d.end(), {9, 2, 25, 0, 1, 1, 0, 0xE0, 0});
  d.insert(d.end(), {9, 4, 0, 0, 1, 9, 0, 0, 0});
  d.insert(d.end(), {7, 5, 0x81, 3, 4, 0, 12});
  return d;
}

// A string the library allocated for the caller, freed.
std::string Taken(gchar *text) {
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

std::string Hex(const std::vector<uint8_t> &bytes) {
  std::string s;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

// A submitted URB with its buffer, resolved into the handler's copies.
struct Urb {
  UMockdevIoctlData *urb = nullptr;     // struct usbdevfs_urb
  UMockdevIoctlData *buffer = nullptr;  // its data
  usbdevfs_urb *Fields() const { return reinterpret_cast<usbdevfs_urb *>(urb->data); }
};

void Release(Urb &u) {
  if (u.buffer) g_object_unref(u.buffer);
  if (u.urb) g_object_unref(u.urb);
  u = {};
}

// One open of the node: a handle of the device, as the layer opens one for each handle,
// with the URBs in flight on it.
struct Handle {
  std::unique_ptr<us::Connection> connection;
  std::list<Urb> waiting;    // interrupt URBs waiting for an event
  std::deque<Urb> finished;  // URBs to reap
  Urb reaped;                // the one the current reply hands back
  UMockdevIoctlData *reapedWhere = nullptr;

  void Clear() {
    for (Urb &u : waiting) Release(u);
    for (Urb &u : finished) Release(u);
    waiting.clear();
    finished.clear();
  }
};

}  // namespace

struct EmulatedUsb::Device {
  EmulatedUsbDevice spec;
  std::string node, syspath;
  sim::SimulatedBackend backend;  // holds the one device at number 0
  us::DeviceDescriptor descriptor{};
  UMockdevIoctlBase *handler = nullptr;
  // Handler thread only: the opens of the node.
  std::map<UMockdevIoctlClient *, Handle> handles;
  // Shared with the test's threads:
  std::atomic<bool> gone{false};
  std::atomic<bool> removed{false};
  std::atomic<uint64_t> requests{0};
};

struct EmulatedUsb::Bed {
  UMockdevTestbed *testbed = nullptr;
  std::mutex mutex;  // the testbed's calls from the test's threads
  std::condition_variable wake;
  bool stop = false;
  std::thread remover;  // sends the removal of devices that left
};

namespace {

using Device = EmulatedUsb::Device;

// Runs one control transfer's request on the device: false stalls it.
bool Control(Device &d, Handle &h, uint8_t *setup, uint8_t *data, uint32_t room, int *actual) {
  const uint8_t type = setup[0], request = setup[1];
  const uint16_t value = uint16_t(setup[2] | setup[3] << 8), index = uint16_t(setup[4] | setup[5] << 8);
  const uint16_t length = uint16_t(setup[6] | setup[7] << 8);
  if (length > room) return false;
  *actual = 0;
  if (type == kStandardIn && request == kGetDescriptor) {
    if (value != 0x0300 || length < 2) return false;  // string 0 only: the language table
    const uint8_t table[4] = {4, 3, uint8_t(d.descriptor.language), uint8_t(d.descriptor.language >> 8)};
    *actual = std::min<int>(length, 4);
    std::memcpy(data, table, *actual);
    return true;
  }
  if ((type != kVendorIn && type != kVendorOut) || request != (length > 1 ? kRegisterBlock : kRegisterByte))
    return false;
  us::IoBlock block;
  block.request = value;
  block.index = index;
  block.length = length;
  block.data = data;
  const bool ok =
      type == kVendorIn ? h.connection->ReadRegisters(block) : h.connection->WriteRegisters(block);
  if (ok) *actual = length;
  return ok;
}

// Completes the interrupt URBs that an event is there for.
void DeliverEvents(Device &d, Handle &h) {
  while (!h.waiting.empty() && !d.gone) {
    uint32_t event = 0;
    if (h.connection->WaitOnDeviceEvent(&event, 0) != us::WaitResult::Event) return;
    Urb u = h.waiting.front();
    h.waiting.pop_front();
    const int n = std::min(u.buffer ? u.buffer->data_len : 0, 4);
    for (int i = 0; i < n; ++i) u.buffer->data[i] = static_cast<uint8_t>(event >> (8 * i));
    u.Fields()->actual_length = n;
    u.Fields()->status = 0;
    h.finished.push_back(u);
  }
}

// The device left: its URBs end as the kernel ends them on a disconnect.
void NoteGone(Device &d) {
  if (d.gone.exchange(true)) return;
  for (auto &[client, h] : d.handles) {
    for (Urb &u : h.waiting) {
      u.Fields()->status = -ESHUTDOWN;
      u.Fields()->actual_length = 0;
      h.finished.push_back(u);
    }
    h.waiting.clear();
  }
}

int Submit(Device &d, Handle &h, UMockdevIoctlData *arg) {
  Urb u;
  u.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  if (!u.urb) return EFAULT;
  usbdevfs_urb *urb = u.Fields();
  if (urb->buffer_length > 0) {
    u.buffer = umockdev_ioctl_data_resolve(u.urb, G_STRUCT_OFFSET(usbdevfs_urb, buffer), urb->buffer_length,
                                           nullptr);
    if (!u.buffer) {
      Release(u);
      return EFAULT;
    }
  }
  if (d.gone) {
    Release(u);
    return ENODEV;
  }
  const uint32_t length = static_cast<uint32_t>(std::max(urb->buffer_length, 0));
  uint8_t *bytes = u.buffer ? u.buffer->data : nullptr;
  bool ok = false;
  int actual = 0;
  switch (urb->type) {
    case USBDEVFS_URB_TYPE_CONTROL:
      if (urb->endpoint == 0 && length >= 8) {
        ok = Control(d, h, bytes, bytes + 8, length - 8, &actual);
      }
      break;
    case USBDEVFS_URB_TYPE_BULK: {
      uint32_t moved = 0;
      if (urb->endpoint == kBulkIn)
        ok = h.connection->BulkRead(bytes, length, &moved);
      else if (urb->endpoint == kBulkOut)
        ok = h.connection->BulkWrite(bytes, length, &moved);
      actual = static_cast<int>(moved);
      break;
    }
    case USBDEVFS_URB_TYPE_INTERRUPT:
      if (urb->endpoint == kInterruptIn) {
        h.waiting.push_back(u);
        DeliverEvents(d, h);
        return 0;
      }
      break;
    default: break;
  }
  if (!ok && !d.spec.device->Present()) NoteGone(d);
  urb->actual_length = ok ? actual : 0;
  urb->status = ok ? 0 : d.gone ? -ESHUTDOWN : -EPIPE;
  h.finished.push_back(u);
  return 0;
}

int Reap(Device &d, Handle &h, UMockdevIoctlData *arg) {
  DeliverEvents(d, h);
  if (h.finished.empty()) return d.gone ? ENODEV : EAGAIN;
  Urb u = h.finished.front();
  h.finished.pop_front();
  UMockdevIoctlData *where = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
  if (!where) {
    Release(u);
    return EFAULT;
  }
  umockdev_ioctl_data_set_ptr(where, 0, u.urb);
  // The reply carries the URB back: its copies stay until the request completed.
  h.reaped = u;
  h.reapedWhere = where;
  return 0;
}

int Discard(Device &d, Handle &h, UMockdevIoctlData *arg) {
  gulong address = 0;
  std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, arg->data_len));
  for (auto it = h.waiting.begin(); it != h.waiting.end(); ++it) {
    if (it->urb->client_addr != address) continue;
    it->Fields()->status = -ENOENT;
    it->Fields()->actual_length = 0;
    h.finished.push_back(*it);
    h.waiting.erase(it);
    return 0;
  }
  return EINVAL;  // already done: the kernel's answer too
}

gboolean HandleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user) {
  Device &d = *static_cast<Device *>(user);
  d.requests.fetch_add(1);
  // The device's own waits (the time its transfers take) count in its time.
  tavro::clock::MarkDeviceThread();
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  int error = 0;
  Handle &h = d.handles[client];
  if (!d.gone && (!h.connection || !d.spec.device->Present())) NoteGone(d);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
      if (!caps) {
        error = EFAULT;
        break;
      }
      const uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                             USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                             USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
      std::memcpy(caps->data, &value, sizeof value);
      g_object_unref(caps);
      break;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET: error = d.gone ? ENODEV : 0; break;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL: error = d.gone ? ENODEV : ENODATA; break;  // no kernel driver is bound
    case USBDEVFS_SUBMITURB: error = Submit(d, h, arg); break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: error = Reap(d, h, arg); break;
    case USBDEVFS_DISCARDURB: error = Discard(d, h, arg); break;
    default:
      std::fprintf(stderr, "emulated usb: %s: request 0x%lx not answered\n", d.node.c_str(), request);
      error = ENOTTY;
      break;
  }
  umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
  Release(h.reaped);
  if (h.reapedWhere) g_object_unref(h.reapedWhere);
  h.reapedWhere = nullptr;
  return TRUE;
}

// Each open of the node opens the device, as the layer opens it for each handle.
void Connected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user) {
  Device &d = *static_cast<Device *>(user);
  Handle &h = d.handles[client];
  if (!d.gone) h.connection = d.backend.Open(0);
}

void Vanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user) {
  Device &d = *static_cast<Device *>(user);
  auto it = d.handles.find(client);
  if (it == d.handles.end()) return;
  it->second.Clear();
  d.handles.erase(it);
}

}  // namespace

bool EmulatedUsb::Available(std::string *why) {
  // The testbed's own check needs a testbed; the wrapper's preload is there before any.
  const char *preload = std::getenv("LD_PRELOAD");
  if (preload && std::strstr(preload, "umockdev-preload")) return true;
  if (why) *why = "the test program does not run under umockdev-wrapper";
  return false;
}

EmulatedUsb::EmulatedUsb() : m_bed(std::make_unique<Bed>()) {
  // The wrapper's side of every request ends with a sleep of no time, to let other threads
  // take the node's lock; such a sleep lasts the thread's timer slack (50 us by default),
  // which on the thousands of requests of a scan outweighs everything else the emulation
  // costs. The slightest slack, for this thread and the threads started from it from here on
  // (a driver's reading thread among them), makes it return at once.
  prctl(PR_SET_TIMERSLACK, 1UL);
  m_bed->testbed = umockdev_testbed_new();
  m_bed->remover = std::thread([this] {
    std::unique_lock<std::mutex> lock(m_bed->mutex);
    while (!m_bed->stop) {
      m_bed->wake.wait_for(lock, std::chrono::milliseconds(2));
      for (auto &d : m_devices)
        if ((d->gone || !d->spec.device->Present()) && !d->removed) {
          lock.unlock();
          Remove(*d);
          lock.lock();
        }
    }
  });
}

EmulatedUsb::~EmulatedUsb() {
  {
    std::lock_guard<std::mutex> lock(m_bed->mutex);
    m_bed->stop = true;
  }
  m_bed->wake.notify_all();
  m_bed->remover.join();
  for (auto &d : m_devices) {
    if (!d->removed) umockdev_testbed_detach_ioctl(m_bed->testbed, d->node.c_str(), nullptr);
  }
  g_object_unref(m_bed->testbed);
  for (auto &d : m_devices) {
    for (auto &[client, h] : d->handles) h.Clear();
    if (d->handler) g_object_unref(d->handler);
  }
}

int EmulatedUsb::Plug(const EmulatedUsbDevice &spec) {
  auto d = std::make_unique<Device>();
  d->spec = spec;
  d->backend.Plug(0, spec.device);
  us::DeviceDescriptor own{};
  {
    std::lock_guard<std::recursive_mutex> lock(spec.device->Lock());
    own = spec.device->Descriptor();
  }
  d->descriptor = own;
  const uint16_t vendor = spec.vendor ? spec.vendor : own.vendor;
  const uint16_t product = spec.product ? spec.product : own.product;
  char node[64], bus[8], address[8];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", spec.bus, spec.address);
  std::snprintf(bus, sizeof bus, "%03u", spec.bus);
  std::snprintf(address, sizeof address, "%03u", spec.address);
  d->node = node;
  const std::string name = std::to_string(spec.bus) + "-" + std::to_string(spec.port);

  std::lock_guard<std::mutex> lock(m_bed->mutex);
  UMockdevTestbed *tb = m_bed->testbed;
  const std::string root = "/sys/devices/usb" + std::to_string(spec.bus);
  if (!g_file_test(
          (Taken(umockdev_testbed_get_sys_dir(tb)) + "/devices/usb" + std::to_string(spec.bus)).c_str(),
          G_FILE_TEST_IS_DIR)) {
    // The bus's root hub, which libusb takes the port path from.
    const std::string hub =
        "P: /devices/usb" + std::to_string(spec.bus) + "\nN: bus/usb/" + bus +
        "/001\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/" + bus +
        "/001\nE: BUSNUM=" + bus + "\nE: DEVNUM=001\nA: busnum=" + std::to_string(spec.bus) +
        "\\n\nA: devnum=1\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\nH: descriptors=" +
        Hex(HubDescriptors()) + "\n";
    umockdev_testbed_add_from_string(tb, hub.c_str(), nullptr);
  }
  d->handler = umockdev_ioctl_base_new();
  g_signal_connect(d->handler, "handle-ioctl", G_CALLBACK(HandleIoctl), d.get());
  g_signal_connect(d->handler, "client-connected", G_CALLBACK(Connected), d.get());
  g_signal_connect(d->handler, "client-vanished", G_CALLBACK(Vanished), d.get());
  umockdev_testbed_attach_ioctl(tb, node, d->handler, nullptr);
  const std::string parent = root;
  const std::string entry = "P: " + parent.substr(4) + "/" + name + "\nN: " + std::string(node).substr(5) +
                            "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + node +
                            "\nE: BUSNUM=" + bus + "\nE: DEVNUM=" + address +
                            "\nA: busnum=" + std::to_string(spec.bus) +
                            "\\n\nA: devnum=" + std::to_string(spec.address) +
                            "\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\nH: descriptors=" +
                            Hex(Descriptors(vendor, product, own.release)) + "\n";
  umockdev_testbed_add_from_string(tb, entry.c_str(), nullptr);
  d->syspath = parent + "/" + name;
  if (spec.noAccess) {
    const std::string path = Taken(umockdev_testbed_get_root_dir(tb)) + d->node;
    chmod(path.c_str(), 0);
  }
  m_devices.push_back(std::move(d));
  return static_cast<int>(m_devices.size()) - 1;
}

void EmulatedUsb::Unplug(int index) {
  Device &d = *m_devices.at(index);
  // The handler notes it at the next request and ends the waiting URBs; the remover
  // thread then sends the removal.
  d.spec.device->Unplug();
}

void EmulatedUsb::Remove(Device &d) {
  std::lock_guard<std::mutex> lock(m_bed->mutex);
  if (d.removed) return;
  umockdev_testbed_uevent(m_bed->testbed, d.syspath.c_str(), "remove");
  umockdev_testbed_remove_device(m_bed->testbed, d.syspath.c_str());
  d.removed = true;
}

uint64_t EmulatedUsb::Requests(int index) const {
  return m_devices.at(index)->requests.load();
}

bool EmulatedUsb::Removed(int index) const {
  return m_devices.at(index)->removed.load();
}

}  // namespace tavrotest
