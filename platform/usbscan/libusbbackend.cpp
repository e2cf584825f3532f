/*
 * Numbers the accepted scanners on the USB buses, opens them through libusb and turns register,
 * bulk, event and cancel calls into USB transfers. LibusbBackend::Open lists the devices, has
 * DeviceNumbering::Assign number them and opens the one asked for as a UsbConnection over a
 * LibusbIo. From then on UsbConnection picks the request or endpoint and remembers a device that
 * went away, while LibusbIo runs the transfer and waits for it. A second thread can cancel through
 * the table of pending transfers, guarded by a mutex. Backend and connections share one libusb
 * context, closed with its last user.
 */
#include "libusbbackend.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "folders.h"
#include "usbids.h"

namespace tavro::usbscan {

// ---- The mapping onto USB requests ----------------------------------------------------

UsbConnection::UsbConnection(std::unique_ptr<UsbIo> io, UsbEndpoints endpoints, DeviceDescriptor descriptor)
    : m_io(std::move(io)), m_endpoints(endpoints), m_descriptor(descriptor) {}

// Transfer results pass through here so that Gone is recorded; m_gone is never reset, so a device
// plugged in again needs a new connection. Timeout, Cancelled and Error also give false but leave
// the connection usable.
bool UsbConnection::Check(UsbStatus status) {
  if (status == UsbStatus::Gone) m_gone = true;
  return status == UsbStatus::Ok;
}

bool UsbConnection::GetDeviceDescriptor(DeviceDescriptor *out) {
  // The answer is the copy taken at opening, so no USB request is made.
  if (m_gone) return false;
  *out = m_descriptor;
  return true;
}

bool UsbConnection::GetVersion(DriverVersion *out) {
  if (m_gone) return false;
  *out = kHardwareDriverVersion;
  return true;
}

bool UsbConnection::Registers(uint8_t requestType, const IoBlock &block) {
  // These three values travel in 16-bit fields of the control request. Without the check the casts
  // below would cut them silently: a length of 0x10000 would become 0.
  if (m_gone || block.length > 0xFFFF || block.request > 0xFFFF || block.index > 0xFFFF) return false;
  // A length of 2 takes the block request, 1 or 0 the byte request.
  uint8_t request = block.length > 1 ? kRequestRegisterBlock : kRequestRegisterByte;
  uint32_t done = 0;
  UsbStatus status = m_io->Control(requestType, request, static_cast<uint16_t>(block.request),
                                   static_cast<uint16_t>(block.index), block.data,
                                   static_cast<uint16_t>(block.length), kControlTimeoutMs, &done);
  // Fewer bytes than asked is a failure here, unlike in BulkRead, as a half-filled register block
  // is of no use. Check stands first so that a lost device is noted in any case.
  return Check(status) && done == block.length;
}

bool UsbConnection::ReadRegisters(const IoBlock &block) {
  return Registers(kRequestTypeVendorIn, block);
}

bool UsbConnection::WriteRegisters(const IoBlock &block) {
  return Registers(kRequestTypeVendorOut, block);
}

bool UsbConnection::BulkRead(void *buffer, uint32_t length, uint32_t *transferred) {
  *transferred = 0;
  // Endpoint 0 is the control endpoint, so 0 can stand for "no such endpoint".
  if (m_gone || !m_endpoints.bulkIn) return false;
  // A short read is a success with fewer bytes, as on the still-image driver.
  return Check(m_io->Transfer(m_endpoints.bulkIn, false, static_cast<uint8_t *>(buffer), length,
                              kBulkTimeoutMs, transferred));
}

bool UsbConnection::BulkWrite(const void *buffer, uint32_t length, uint32_t *transferred) {
  *transferred = 0;
  if (m_gone || !m_endpoints.bulkOut) return false;
  // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
  return Check(m_io->Transfer(m_endpoints.bulkOut, false, static_cast<uint8_t *>(const_cast<void *>(buffer)),
                              length, kBulkTimeoutMs, transferred));
}

// Meant for a second thread while the first is blocked in a transfer. It asks for the end and does
// not wait for it; the blocked call returns by itself with Cancelled. True is also the answer when
// nothing was pending.
bool UsbConnection::CancelIo(Pipe pipe) {
  if (m_gone) return false;
  auto cancel = [this](uint8_t endpoint) {
    if (endpoint) m_io->Cancel(endpoint);
  };
  switch (pipe) {
    case Pipe::Event: cancel(m_endpoints.interruptIn); break;
    case Pipe::ReadData: cancel(m_endpoints.bulkIn); break;
    case Pipe::WriteData: cancel(m_endpoints.bulkOut); break;
    case Pipe::All:
      cancel(m_endpoints.interruptIn);
      cancel(m_endpoints.bulkIn);
      cancel(m_endpoints.bulkOut);
      break;
  }
  return true;
}

WaitResult UsbConnection::WaitOnDeviceEvent(uint32_t *event, uint32_t timeoutMs) {
  if (m_gone || !m_endpoints.interruptIn) return WaitResult::Failed;
  // The buffer holds a whole packet, since libusb reports an overflow when the device sends more
  // than fits, and at least the four bytes of the event value: a packet size of 8 gives 8 bytes, a
  // size of 1 gives 4.
  std::vector<uint8_t> packet(std::max<uint16_t>(m_endpoints.interruptSize, sizeof(uint32_t)), 0);
  uint32_t done = 0;
  // A zero time-out asks libusb to wait without end; the layer's zero means "poll".
  UsbStatus status =
      m_io->Transfer(m_endpoints.interruptIn, true, packet.data(), static_cast<uint32_t>(packet.size()),
                     std::max<uint32_t>(timeoutMs, 1), &done);
  // A cancelled wait looks like one that ran out, so the caller sees no event rather than an
  // error. Neither status is Gone, so skipping Check loses nothing.
  if (status == UsbStatus::Timeout || status == UsbStatus::Cancelled) return WaitResult::Timeout;
  if (!Check(status)) return WaitResult::Failed;
  uint32_t value = 0;
  // The event value is little-endian, and missing bytes count as 0: a packet of 02 01 gives 0x0102
  // = 258, an empty one gives 0. Bytes after the fourth are ignored.
  for (uint32_t i = 0; i < std::min<uint32_t>(done, sizeof value); ++i)
    value |= uint32_t(packet[i]) << (8 * i);
  if (event) *event = value;
  return WaitResult::Event;
}

// ---- Stable device numbers -----------------------------------------------------------------

std::vector<int> DeviceNumbering::Assign(const std::vector<UsbLocation> &present) {
  // Forget devices that are gone.
  m_known.erase(std::remove_if(m_known.begin(), m_known.end(),
                               [&](const auto &entry) {
                                 return std::find(present.begin(), present.end(), entry.first) ==
                                        present.end();
                               }),
                m_known.end());
  // Built after the erase above, so numbers of unplugged devices can be given out again in this
  // same call. With A=0, B=1, C=2 known, B gone and D and E new, D gets 1 and E gets 3.
  std::set<int> used;
  for (const auto &entry : m_known) used.insert(entry.second);

  // New devices, in the order of their location, take the lowest free numbers.
  std::vector<UsbLocation> fresh;
  for (const UsbLocation &where : present) {
    bool known = std::any_of(m_known.begin(), m_known.end(), [&](const auto &e) { return e.first == where; });
    // A location listed twice is taken once, so it uses up one number and both entries report it.
    if (!known && std::find(fresh.begin(), fresh.end(), where) == fresh.end()) fresh.push_back(where);
  }
  std::sort(fresh.begin(), fresh.end());
  int next = 0;
  for (const UsbLocation &where : fresh) {
    while (used.count(next)) ++next;
    // The devices left over are not stored in m_known, so they count as new at the next call and
    // get a number once one is free.
    if (next >= kMaxDevices) break;
    m_known.emplace_back(where, next);
    used.insert(next);
  }

  // A second pass restores the caller's order, because numbers were given out in sorted order; the
  // caller pairs the results with its own lists by index.
  std::vector<int> numbers;
  for (const UsbLocation &where : present) {
    auto it = std::find_if(m_known.begin(), m_known.end(), [&](const auto &e) { return e.first == where; });
    numbers.push_back(it == m_known.end() ? -1 : it->second);
  }
  return numbers;
}

std::string PermissionLogLine(uint16_t vendor, uint16_t product, const UsbLocation &where) {
  char ids[32];
  // Padded to four hex digits, so product 0x12 is written as 0012.
  std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
  std::string ports;
  // std::to_string turns each port into digits; appending the uint8_t itself would add a raw
  // character. Ports 1, 4, 2 become "1.4.2".
  for (uint8_t p : where.ports) ports += (ports.empty() ? "" : ".") + std::to_string(p);
  return std::string("the scanner ") + ids + " on USB bus " + std::to_string(where.bus) + " port " +
         (ports.empty() ? "-" : ports) + " cannot be opened: permission denied. Install " + kUdevRulesFile +
         " from the program folder into /etc/udev/rules.d/ and plug the scanner in again.";
}

namespace {

// Appends one warning line to the program's log in the work folder, in the program's own
// line format.
void LogWarning(int line, const std::string &text) {
  std::filesystem::path log = folders::WorkFolder() / "Debug.log";
  std::FILE *f = std::fopen(log.c_str(), "ab");
  // A log that cannot be opened is passed over, so logging does not change the outcome of opening
  // a device.
  if (!f) return;
  std::fprintf(f, "libusbbackend.cpp(%d): warning :%s\n", line, text.c_str());
  std::fclose(f);
}

// For codes returned by libusb calls; how a submitted transfer ended is a different enumeration,
// handled by FromTransferStatus. Codes not named, such as a stalled pipe, become Error.
UsbStatus FromLibusb(int code) {
  switch (code) {
    case LIBUSB_SUCCESS: return UsbStatus::Ok;
    case LIBUSB_ERROR_TIMEOUT: return UsbStatus::Timeout;
    case LIBUSB_ERROR_NO_DEVICE: return UsbStatus::Gone;
    case LIBUSB_ERROR_INTERRUPTED: return UsbStatus::Cancelled;
    default: return UsbStatus::Error;
  }
}

UsbStatus FromTransferStatus(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return UsbStatus::Ok;
    case LIBUSB_TRANSFER_TIMED_OUT: return UsbStatus::Timeout;
    case LIBUSB_TRANSFER_CANCELLED: return UsbStatus::Cancelled;
    case LIBUSB_TRANSFER_NO_DEVICE: return UsbStatus::Gone;
    default: return UsbStatus::Error;
  }
}

// The libusb context, shared by the backend and every connection it opened.
using Context = std::shared_ptr<libusb_context>;

// One opened device with its claimed interface. Bulk and interrupt transfers are
// asynchronous underneath so that another thread can cancel them.
class LibusbIo : public UsbIo {
 public:
  // Takes over the handle, on which the interface must already be claimed; the destructor releases
  // and closes both.
  LibusbIo(Context context, libusb_device_handle *handle, int interface)
      : m_context(std::move(context)), m_handle(handle), m_interface(interface) {}

  ~LibusbIo() override {
    // Releasing re-attaches a kernel driver that opening detached.
    libusb_release_interface(m_handle, m_interface);
    // Closing comes after the release, which needs the open handle. m_context is destroyed after
    // this body, so the context outlives the handle.
    libusb_close(m_handle);
  }

  UsbStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                    uint16_t length, uint32_t timeoutMs, uint32_t *done) override {
    int rc = libusb_control_transfer(m_handle, requestType, request, value, index, data, length, timeoutMs);
    *done = rc > 0 ? static_cast<uint32_t>(rc) : 0;
    // A negative result is an error code, otherwise it is the byte count. A short transfer is
    // therefore Ok here, and the caller compares *done with what it asked for.
    return rc >= 0 ? UsbStatus::Ok : FromLibusb(rc);
  }

  // Submits the transfer, then handles libusb events on this thread until the callback has run.
  // One transfer at a time may run on an endpoint, since m_pending has one slot for each. *done is
  // filled on time-out or cancel too, with the bytes that moved before the end.
  UsbStatus Transfer(uint8_t endpoint, bool interrupt, uint8_t *data, uint32_t length, uint32_t timeoutMs,
                     uint32_t *done) override {
    *done = 0;
    // libusb takes the length as an int, so a larger value would turn negative in the cast.
    if (length > static_cast<uint32_t>(INT32_MAX)) return UsbStatus::Error;
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    if (!transfer) return UsbStatus::Error;
    int completed = 0;
    // The callback merely raises the flag. It may run on another thread that is handling events,
    // so freeing the transfer stays with the thread that waits for it.
    auto callback = [](libusb_transfer *t) { *static_cast<int *>(t->user_data) = 1; };
    if (interrupt)
      libusb_fill_interrupt_transfer(transfer, m_handle, endpoint, data, static_cast<int>(length), callback,
                                     &completed, timeoutMs);
    else
      libusb_fill_bulk_transfer(transfer, m_handle, endpoint, data, static_cast<int>(length), callback,
                                &completed, timeoutMs);
    int rc;
    {
      // Submitting and registering under one lock means Cancel sees either no transfer or one
      // already submitted.
      std::lock_guard<std::mutex> lock(m_pendingMutex);
      rc = libusb_submit_transfer(transfer);
      if (rc == LIBUSB_SUCCESS) m_pending[endpoint] = transfer;
    }
    // The callback does not run for a transfer that was not accepted, so it is freed here instead
    // of being waited for.
    if (rc != LIBUSB_SUCCESS) {
      libusb_free_transfer(transfer);
      return FromLibusb(rc);
    }
    // This function must not return earlier: libusb still writes to data and to the local
    // completed until the callback has run.
    while (!completed) {
      // Passing the flag lets libusb notice that another thread has already completed this
      // transfer; a plain event wait could then sleep for an event that has passed.
      int handled = libusb_handle_events_completed(m_context.get(), &completed);
      if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED) {
        // Event handling broke down: cancel, then keep handling until the callback ran.
        libusb_cancel_transfer(transfer);
      }
    }
    {
      // The entry goes before the transfer is freed below, so Cancel cannot find a freed pointer.
      std::lock_guard<std::mutex> lock(m_pendingMutex);
      m_pending.erase(endpoint);
    }
    UsbStatus status = FromTransferStatus(transfer->status);
    *done = static_cast<uint32_t>(std::max(transfer->actual_length, 0));
    libusb_free_transfer(transfer);
    return status;
  }

  void Cancel(uint8_t endpoint) override {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    auto it = m_pending.find(endpoint);
    // The lock is held during the call, which keeps the transfer alive until libusb has taken the
    // request.
    if (it != m_pending.end()) libusb_cancel_transfer(it->second);
  }

 private:
  Context m_context;
  libusb_device_handle *m_handle;
  int m_interface;
  std::mutex m_pendingMutex;
  // Transfers in flight by endpoint address, which includes the direction bit, so IN and OUT do
  // not collide. The pointers are borrowed from the Transfer calls that wait on them.
  std::map<uint8_t, libusb_transfer *> m_pending;
};

// The first interface that has a bulk IN and a bulk OUT endpoint, with its endpoints.
bool FindScannerInterface(libusb_device *device, int *interface, UsbEndpoints *endpoints) {
  libusb_config_descriptor *config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) return false;
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    for (int a = 0; a < config->interface[i].num_altsetting && !found; ++a) {
      const libusb_interface_descriptor &alt = config->interface[i].altsetting[a];
      // Started afresh for each alternate setting, so endpoints of two settings are never mixed.
      UsbEndpoints e;
      for (int k = 0; k < alt.bNumEndpoints; ++k) {
        const libusb_endpoint_descriptor &ep = alt.endpoint[k];
        bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
        switch (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) {
          case LIBUSB_TRANSFER_TYPE_BULK:
            // The first endpoint of a kind wins; later ones are ignored.
            if (in && !e.bulkIn) e.bulkIn = ep.bEndpointAddress;
            if (!in && !e.bulkOut) e.bulkOut = ep.bEndpointAddress;
            break;
          case LIBUSB_TRANSFER_TYPE_INTERRUPT:
            if (in && !e.interruptIn) {
              e.interruptIn = ep.bEndpointAddress;
              e.interruptSize = ep.wMaxPacketSize;
            }
            break;
          default: break;
        }
      }
      // The interrupt endpoint is optional: without it interruptIn stays 0 and the event wait
      // fails, while bulk and register calls still work.
      if (e.bulkIn && e.bulkOut) {
        *interface = alt.bInterfaceNumber;
        *endpoints = e;
        found = true;
      }
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

// The first language id of the device's string table (string descriptor 0), or 0.
uint16_t LanguageId(libusb_device_handle *handle) {
  unsigned char table[8] = {};
  int rc = libusb_get_string_descriptor(handle, 0, 0, table, sizeof table);
  // The table starts with a length and a type byte, then 16-bit ids in little-endian order, so
  // four bytes are the least that hold one: 09 04 at positions 2 and 3 gives 0x0409.
  return rc >= 4 ? static_cast<uint16_t>(table[2] | (table[3] << 8)) : 0;
}

class LibusbBackend : public Backend {
 public:
  explicit LibusbBackend(Context context) : m_context(std::move(context)) {}

  std::unique_ptr<Connection> Open(int number) override {
    // Held for the whole call, because listing, numbering and the refused list must not mix with
    // another thread's Open.
    std::lock_guard<std::mutex> lock(m_mutex);
    libusb_device **list = nullptr;
    ssize_t count = libusb_get_device_list(m_context.get(), &list);
    if (count < 0) return nullptr;

    // Three parallel lists: index i means the same device in each, and in numbers below.
    std::vector<libusb_device *> accepted;
    std::vector<UsbLocation> locations;
    std::vector<libusb_device_descriptor> descriptors;
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor d;
      if (libusb_get_device_descriptor(list[i], &d) != LIBUSB_SUCCESS) continue;
      if (!IsAcceptedUsbId(d.idVendor, d.idProduct)) continue;
      UsbLocation where;
      where.bus = libusb_get_bus_number(list[i]);
      uint8_t ports[8];
      int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
      if (depth > 0) where.ports.assign(ports, ports + depth);
      accepted.push_back(list[i]);
      locations.push_back(where);
      descriptors.push_back(d);
    }
    // Assign gets every accepted device, not just the one wanted, because a location missing from
    // its list counts as unplugged and loses its number.
    std::vector<int> numbers = m_numbering.Assign(locations);

    std::unique_ptr<Connection> connection;
    for (size_t i = 0; i < accepted.size(); ++i) {
      if (numbers[i] == number) connection = OpenDevice(accepted[i], descriptors[i], locations[i]);
    }
    // Drops the list's references to the devices, so it must follow the opening; an open handle
    // keeps a reference of its own.
    libusb_free_device_list(list, 1);
    return connection;
  }

 private:
  std::unique_ptr<Connection> OpenDevice(libusb_device *device, const libusb_device_descriptor &d,
                                         const UsbLocation &where) {
    int interface = 0;
    UsbEndpoints endpoints;
    if (!FindScannerInterface(device, &interface, &endpoints)) return nullptr;
    libusb_device_handle *handle = nullptr;
    int rc = libusb_open(device, &handle);
    if (rc == LIBUSB_ERROR_ACCESS) {
      NotePermission(d, where);
      return nullptr;
    }
    if (rc != LIBUSB_SUCCESS) return nullptr;
    libusb_set_auto_detach_kernel_driver(handle, 1);  // not supported everywhere; then nothing is bound
    // Claiming comes after the auto-detach setting, since it is the claim that detaches a bound
    // kernel driver.
    rc = libusb_claim_interface(handle, interface);
    if (rc != LIBUSB_SUCCESS) {
      if (rc == LIBUSB_ERROR_ACCESS) NotePermission(d, where);
      // Until a LibusbIo owns the handle, a failing path has to close it itself.
      libusb_close(handle);
      return nullptr;
    }
    DeviceDescriptor descriptor{d.idVendor, d.idProduct, d.bcdDevice, LanguageId(handle)};
    return std::make_unique<UsbConnection>(std::make_unique<LibusbIo>(m_context, handle, interface),
                                           endpoints, descriptor);
  }

  // One log line a device, however often the drivers try it.
  void NotePermission(const libusb_device_descriptor &d, const UsbLocation &where) {
    // Matched by bus and port path, not by ids, so two equal scanners on different ports get a
    // line each.
    if (std::find(m_refused.begin(), m_refused.end(), where) != m_refused.end()) return;
    m_refused.push_back(where);
    LogWarning(__LINE__, PermissionLogLine(d.idVendor, d.idProduct, where));
  }

  Context m_context;
  std::mutex m_mutex;
  DeviceNumbering m_numbering;
  std::vector<UsbLocation> m_refused;
};

}  // namespace

std::shared_ptr<Backend> CreateLibusbBackend() {
  libusb_context *raw = nullptr;
  if (libusb_init(&raw) != LIBUSB_SUCCESS) return nullptr;
  // The deleter runs libusb_exit when the backend and the connections it opened have all let go,
  // so a connection may outlive the backend.
  return std::make_shared<LibusbBackend>(Context(raw, [](libusb_context *c) { libusb_exit(c); }));
}

}  // namespace tavro::usbscan
