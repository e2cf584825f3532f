// The simulated backend of the still-image USB layer.
//
// Simulated devices sit behind the layer in the same process: each is a SimDevice that
// answers register requests and bulk transfers as the real device would. The backend
// holds them by device number; handles opened on a number share its device. Every call
// that reaches a device is traced, so tests can check the exact register and bulk cycles.
// A device can disappear (Unplug): its open handles then fail and its number no longer
// opens.
//
// Device families (the older-line bridge and scanner, the HX controller, ...) register a
// factory under their family name together with the profile names they know; a profile
// names a family, a model and its settings. A family registers from a static initialiser
// in its own source file: a file in this folder joins the layer's library by itself; a
// family in a library of its own links that library whole, as this one is. TAVRO_SIMULATED_SCANNER holds a
// profile name or the path of a profile file:
//
//   # comment
//   profile = zk58-65        a known profile to start from (names its family)
//   family = older-line      or the family alone
//   devices = 2              number of devices, at device numbers first_device and up
//   first_device = 0
//   <key> = <value>          settings read by the family (see its header)
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"

namespace tavro::usbscan::sim {

struct TraceEntry {
  enum class Op {
    Open,
    Close,
    Descriptor,
    Version,
    RegisterRead,
    RegisterWrite,
    BulkRead,
    BulkWrite,
    Cancel,
    WaitEvent
  };
  Op op = Op::Open;
  uint32_t request = 0;       // register request code
  uint32_t index = 0;         // register index
  uint32_t length = 0;        // bytes asked for
  uint32_t transferred = 0;   // bytes moved (bulk)
  std::vector<uint8_t> data;  // bytes written, or bytes read
  bool ok = true;
};

class SimDevice {
 public:
  virtual ~SimDevice() = default;

  // The device's answers. Called one at a time under the device lock.
  virtual DeviceDescriptor Descriptor() = 0;
  virtual DriverVersion Version() { return DriverVersion{1, 0, 0}; }
  virtual bool ReadRegisters(uint32_t request, uint32_t index, uint8_t *data, uint32_t length) = 0;
  virtual bool WriteRegisters(uint32_t request, uint32_t index, const uint8_t *data, uint32_t length) = 0;
  virtual bool BulkRead(uint8_t *buffer, uint32_t length, uint32_t *transferred) = 0;
  virtual bool BulkWrite(const uint8_t *buffer, uint32_t length, uint32_t *transferred) = 0;
  virtual bool CancelIo(Pipe) { return true; }
  // Takes the next pending device event, if any.
  virtual bool TakeEvent(uint32_t *event) { return false; }

  bool Present() const { return m_present.load(); }
  // The device disappears now, or after the given number of further calls on its
  // handles (descriptor, version, register and bulk calls; the call that finds the count
  // at zero fails).
  void Unplug() { m_present.store(false); }
  void UnplugAfterCycles(int cycles) { m_cyclesLeft.store(cycles); }
  void Replug() {
    m_cyclesLeft.store(-1);
    m_present.store(true);
  }

  std::vector<TraceEntry> Trace() const;
  void ClearTrace();

  std::recursive_mutex &Lock() const { return m_lock; }

 private:
  friend class SimConnection;
  // Counts one call against UnplugAfterCycles; false once gone.
  bool CountCycle();
  void Record(TraceEntry entry);

  mutable std::recursive_mutex m_lock;
  std::atomic<bool> m_present{true};
  std::atomic<int> m_cyclesLeft{-1};
  std::vector<TraceEntry> m_trace;
};

class SimulatedBackend : public Backend {
 public:
  void Plug(int number, std::shared_ptr<SimDevice> device);
  void Remove(int number);
  std::shared_ptr<SimDevice> DeviceAt(int number) const;
  std::unique_ptr<Connection> Open(int number) override;

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<SimDevice> m_devices[kMaxDevices];
};

struct SimProfile {
  std::string family;
  std::string name;
  std::map<std::string, std::string> values;

  std::string Get(const std::string &key, const std::string &fallback = {}) const;
  // Decimal, 0x hexadecimal, or a single character in quotes ('A').
  long GetInt(const std::string &key, long fallback) const;
};

// Creates the device of a profile; ordinal counts the devices of one backend from 0.
using DeviceFactory = std::function<std::shared_ptr<SimDevice>(const SimProfile &profile, int ordinal)>;

struct SimFamily {
  std::string name;
  std::vector<std::string> profiles;  // the profile names the family knows
  DeviceFactory create;
};

// Registers a family; returns true so that a family can register from a static
// initialiser (bool registered = RegisterFamily(...)).
bool RegisterFamily(SimFamily family);
std::vector<std::string> FamilyNames();

// Resolves a profile name or the path of a profile file; false (with a reason) when the
// profile or its family is unknown or the file cannot be read.
bool LoadProfile(std::string_view nameOrPath, SimProfile *out, std::string *error = nullptr);

// A backend holding the devices of a profile; null when the profile does not resolve.
std::shared_ptr<SimulatedBackend> CreateBackend(std::string_view nameOrPath);
std::shared_ptr<SimulatedBackend> CreateBackend(const SimProfile &profile);

// The layer's current backend when it is a simulated one, else null.
std::shared_ptr<SimulatedBackend> CurrentSimulatedBackend();

}  // namespace tavro::usbscan::sim
