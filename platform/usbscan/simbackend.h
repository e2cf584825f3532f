// The simulated backend of the still-image USB layer.
//
// Simulated devices sit behind the layer in the same process: each is a SimDevice that
// answers register requests and bulk transfers as the real device would. The backend
// holds them by device number; handles opened on a number share its device. Every call
// that reaches a device is traced, so tests can check the exact register and bulk cycles
// (of a bulk read's bytes the trace keeps the first kTracedBulkReadBytes only).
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
//   fault = <kind> [<key>=<value> ...]   a fault the device meets (repeatable, see below)
//
// A fault line names its kind and where it strikes:
//   on=<code>       the command or request it hits (decimal or 0x hexadecimal; default any)
//   after=<n>       matching calls let through before the first hit (default 0)
//   every=<n>       of the matching calls after that, every n-th is hit (default 1)
//   times=<n>       hits before the fault is spent (default 1; "forever" never spends it)
// plus the keys of its kind. Kinds every family knows strike at the USB layer, where `on`
// is the register request code:
//   request-fails      a register read or write fails
//   bulk-read-fails    a bulk read fails (image blocks are bulk reads)
//   short-bulk-read    a bulk read moves bytes=<n> bytes less
//   unplug             the device disappears (every later call fails)
// and take two more keys, so that a fault can strike one request of the driver however
// many polls the requests before it made:
//   index=<n>          with on=: only register requests of that index (request-fails and
//                      unplug; the register a read asks for travels in the index)
//   from=<code>        the fault sleeps until the device has answered a register request of
//                      that code (with from_index=<n>, of that index too); the calls of the
//                      fault's sort count from the one after it, `after` included
// Each family adds kinds of its own (see its header). A line that is not `key = value`, an
// unknown kind or key, or a value that is not a number where one is needed is an error
// naming the file and the line; the profile is then not used. So is a setting whose value
// the family's setting check refuses.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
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
  std::vector<uint8_t> data;  // bytes written, or bytes read (a bulk read's first ones)
  bool ok = true;
};

// The bytes of a bulk read its trace entry keeps, at most: the first of what it moved. A
// scan's image comes in bulk reads, and the trace would otherwise hold a copy of every
// byte of it.
inline constexpr uint32_t kTracedBulkReadBytes = 64;

// The calls the trace of the program's own simulated scanner (the one TAVRO_SIMULATED_SCANNER
// selects) keeps, the latest ones. At time scale 0 the program's status poll asks the
// scanner without a pause, about a million calls a second, which a trace of every call would
// keep for the whole run. A backend built by a test keeps every call.
inline constexpr size_t kProgramTraceEntries = size_t(1) << 16;

// A fault at the USB layer (the generic kinds of a profile's fault lines).
struct RequestFault {
  enum class Kind { RequestFails, BulkReadFails, ShortBulkRead, Unplug };
  Kind kind = Kind::RequestFails;
  long code = -1;       // register request hit; -1 = any call of the kind's sort
  long after = 0;       // matching calls let through first
  long every = 1;       // every n-th matching call after those is hit
  long times = 1;       // hits left; negative = for ever
  uint32_t bytes = 0;   // ShortBulkRead: bytes fewer
  long index = -1;      // register request index hit (with a code); -1 = any
  long fromCode = -1;   // the register request that wakes the fault; -1 = awake from the start
  long fromIndex = -1;  // its index; -1 = any
  long seen = 0;        // matching calls counted since `after` ran out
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
  // From now on the trace keeps the last entries calls only (every call until then).
  void LimitTrace(size_t entries);

  // Faults at the USB layer, applied by the connection before the device answers.
  void InjectRequestFault(const RequestFault &fault);

  std::recursive_mutex &Lock() const { return m_lock; }

 private:
  friend class SimConnection;
  // Counts one call against UnplugAfterCycles; false once gone.
  bool CountCycle();
  void Record(TraceEntry entry);
  // The request fault that strikes this call, if any (counting the call against every
  // fault it matches up to the one that strikes).
  enum class CallSort { Register, BulkRead, Other };
  bool Strike(CallSort sort, long code, long index, RequestFault *struck);
  // Wakes the sleeping faults that a register request answered by the device wakes.
  void Wake(long code, long index);
  std::vector<RequestFault> m_requestFaults;

  mutable std::recursive_mutex m_lock;
  std::atomic<bool> m_present{true};
  std::atomic<int> m_cyclesLeft{-1};
  // A deque: a long run records millions of calls, and growing one block would copy them all.
  std::deque<TraceEntry> m_trace;
  size_t m_traceLimit = SIZE_MAX;
};

class SimulatedBackend : public Backend {
 public:
  void Plug(int number, std::shared_ptr<SimDevice> device);
  void Remove(int number);
  std::shared_ptr<SimDevice> DeviceAt(int number) const;
  // Every plugged device's trace keeps its last entries calls only.
  void LimitTraces(size_t entries);
  std::unique_ptr<Connection> Open(int number) override;

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<SimDevice> m_devices[kMaxDevices];
};

// One fault line of a profile.
struct SimFaultSpec {
  int line = 0;  // line of the profile file
  std::string kind;
  long on = -1;
  long after = 0;
  long every = 1;
  long times = 1;                           // negative = for ever
  std::map<std::string, std::string> keys;  // the kind's own keys

  // The kind's own key as a number (as SimProfile::GetInt reads it); false when it is
  // missing or not a number.
  bool Number(const std::string &key, long *out) const;
};

// Parses the value of a fault line (what follows "fault ="); false with the reason.
bool ParseFault(const std::string &text, int line, SimFaultSpec *out, std::string *why);

// The generic kinds: whether a fault line's kind is one of them, and the fault at the USB
// layer that such a line describes (its keys checked; false with the reason when they are
// wrong).
bool IsGenericFault(const std::string &kind);
bool GenericFault(const SimFaultSpec &spec, RequestFault *out, std::string *why);

struct SimProfile {
  std::string family;
  std::string name;
  std::map<std::string, std::string> values;
  std::vector<SimFaultSpec> faults;  // in the order of the file

  std::string Get(const std::string &key, const std::string &fallback = {}) const;
  // Decimal, 0x hexadecimal, or a single character in quotes ('A').
  long GetInt(const std::string &key, long fallback) const;
};

// Creates the device of a profile; ordinal counts the devices of one backend from 0.
using DeviceFactory = std::function<std::shared_ptr<SimDevice>(const SimProfile &profile, int ordinal)>;

// Checks a fault line of the family's own kinds: false with the reason when the kind or
// one of its keys is unknown or a value is wrong.
using FaultCheck = std::function<bool(const SimFaultSpec &spec, std::string *why)>;
// Checks the value of one of the family's settings: false with the reason when it is wrong.
using SettingCheck = std::function<bool(const std::string &key, const std::string &value, std::string *why)>;

struct SimFamily {
  std::string name;
  std::vector<std::string> profiles;  // the profile names the family knows
  DeviceFactory create;               // applies the family's own fault kinds
  FaultCheck checkFault = {};         // null: the family has no kinds of its own
  SettingCheck checkSetting = {};     // null: the family checks no setting values
};

// Registers a family; returns true so that a family can register from a static
// initialiser (bool registered = RegisterFamily(...)).
bool RegisterFamily(SimFamily family);
std::vector<std::string> FamilyNames();

// Resolves a profile name or the path of a profile file; false (with a reason) when the
// profile or its family is unknown or the file cannot be read.
bool LoadProfile(std::string_view nameOrPath, SimProfile *out, std::string *error = nullptr);

// A backend holding the devices of a profile, with the generic faults of its fault lines
// injected into every device; null when the profile does not resolve (the reason then goes
// to standard error, naming the file and line).
std::shared_ptr<SimulatedBackend> CreateBackend(std::string_view nameOrPath);
std::shared_ptr<SimulatedBackend> CreateBackend(const SimProfile &profile);

// The layer's current backend when it is a simulated one, else null.
std::shared_ptr<SimulatedBackend> CurrentSimulatedBackend();

}  // namespace tavro::usbscan::sim
