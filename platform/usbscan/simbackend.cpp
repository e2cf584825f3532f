/*
 * Runs simulated USB devices in process and loads the profiles that describe them. LoadProfile
 * turns a name or a file into a SimProfile, CreateBackend has the family's factory build the
 * devices and arms their generic faults, and Open hands out connections that share a device. A
 * register or bulk call takes the device lock, counts itself, looks for a fault that strikes, lets
 * the device answer and records a trace entry. A family must be registered before its profiles are
 * resolved, since both the names and the factory come from the registry.
 */
#include "simbackend.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clock.h"

namespace tavro::usbscan::sim {
namespace {

using Op = TraceEntry::Op;

// Held in a function so that it is built on first use: families register from static initialisers
// in other source files, whose order is not fixed.
std::mutex &RegistryMutex() {
  static std::mutex m;
  return m;
}

std::vector<SimFamily> &Registry() {
  static std::vector<SimFamily> families;
  return families;
}

std::string Trim(std::string s) {
  size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  size_t e = s.size();
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Fills in the family and name only, leaving settings and faults alone. If two families list the
// same profile name, the one registered first wins.
bool FindProfileName(const std::string &name, SimProfile *out) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  for (const SimFamily &f : Registry()) {
    for (const std::string &p : f.profiles) {
      if (p == name) {
        out->family = f.name;
        out->name = name;
        return true;
      }
    }
  }
  return false;
}

// Copies the callbacks out while the lock is held, so callers run them after it is released. A
// callback may then use the registry itself without deadlocking on this non-recursive mutex. Null
// output pointers are skipped.
bool FamilyKnown(const std::string &family, DeviceFactory *factory, FaultCheck *check = nullptr,
                 SettingCheck *settingCheck = nullptr) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  for (const SimFamily &f : Registry()) {
    if (f.name == family) {
      if (factory) *factory = f.create;
      if (check) *check = f.checkFault;
      if (settingCheck) *settingCheck = f.checkSetting;
      return true;
    }
  }
  return false;
}

// A whole decimal, 0x hexadecimal or quoted-character number.
bool ParseNumber(const std::string &v, long *out) {
  // The quoted form gives the character's code, so '5' in quotes is 53 and not 5.
  if (v.size() == 3 && v.front() == '\'' && v.back() == '\'') {
    *out = static_cast<unsigned char>(v[1]);
    return true;
  }
  if (v.empty()) return false;
  try {
    size_t used = 0;
    // Base 0 lets the prefix choose the radix, so 0x1F gives 31. The used count rejects trailing
    // text: 12ab stops after 2 of 4 characters. Text without digits or out of range makes stol
    // throw, which becomes false.
    const long n = std::stol(v, &used, 0);
    if (used != v.size()) return false;
    *out = n;
    return true;
  } catch (...) {
    return false;
  }
}

constexpr const char *kGenericKinds[] = {"request-fails", "bulk-read-fails", "short-bulk-read", "unplug"};

}  // namespace

// Shares ownership of its device, so a device taken out of the backend with Remove lives on, and
// keeps answering, until its last connection is gone.
class SimConnection : public Connection {
 public:
  explicit SimConnection(std::shared_ptr<SimDevice> device) : m_device(std::move(device)) {
    std::lock_guard<std::recursive_mutex> lock(m_device->Lock());
    TraceEntry e;
    e.op = Op::Open;
    m_device->Record(e);
  }
  ~SimConnection() override {
    std::lock_guard<std::recursive_mutex> lock(m_device->Lock());
    TraceEntry e;
    e.op = Op::Close;
    e.ok = m_device->Present();
    m_device->Record(e);
  }

  bool GetDeviceDescriptor(DeviceDescriptor *out) override {
    std::lock_guard<std::recursive_mutex> lock(m_device->Lock());
    TraceEntry e;
    e.op = Op::Descriptor;
    // CountCycle comes first, so a call on a vanished device uses up none of a fault's counters.
    e.ok = m_device->CountCycle() && !OtherStruck();
    if (e.ok) *out = m_device->Descriptor();
    m_device->Record(e);
    return e.ok;
  }

  bool GetVersion(DriverVersion *out) override {
    std::lock_guard<std::recursive_mutex> lock(m_device->Lock());
    TraceEntry e;
    e.op = Op::Version;
    e.ok = m_device->CountCycle() && !OtherStruck();
    if (e.ok) *out = m_device->Version();
    m_device->Record(e);
    return e.ok;
  }

  bool ReadRegisters(const IoBlock &block) override {
    std::lock_guard<std::recursive_mutex> lock(m_device->Lock());
    TraceEntry e;
    e.op = Op::RegisterRead;
    e.request = block.request;
    e.index = block.index;
    e.length = block.length;
    // A struck request never reaches the device, so the device's own state stays as it was.
    e.ok = m_device->CountCycle() && !RequestStruck(block) &&
           m_device->ReadRegisters(block.request, block.index, block.data, block.length);
    if (e.ok) e.data.assign(block.data, block.data + block.length);
    // Waking after the strike check keeps a fault from hitting the very request that wakes it; the
    // next matching call is the first one it counts.
    if (e.ok) m_device->Wake(block.request, block.index);
    m_device->Record(std::move(e));
    return m_device->m_trace.back().ok;
  }

  bool WriteRegisters(const IoBlock &block) override {
    std::lock_guard<std::recursive_mutex> lock(m_device->Lock());
    TraceEntry e;
    e.op = Op::RegisterWrite;
    e.request = block.request;
    e.index = block.index;
    e.length = block.length;
    // Copied before the outcome is known, so a write that fails still shows in the trace what was
    // sent.
    if (block.length) e.data.assign(block.data, block.data + block.length);
    e.ok = m_device->CountCycle() && !RequestStruck(block) &&
           m_device->WriteRegisters(block.request, block.index, block.data, block.length);
    if (e.ok) m_device->Wake(block.request, block.index);
    m_device->Record(std::move(e));
    return m_device->m_trace.back().ok;
  }

  bool BulkRead(void *buffer, uint32_t length, uint32_t *transferred) override {
    std::lock_guard<std::recursive_mutex> lock(m_device->Lock());
    TraceEntry e;
    e.op = Op::BulkRead;
    e.length = length;
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    e.ok = m_device->CountCycle();
    RequestFault f;
    // A bulk read has no request code, hence -1 for both code and index.
    if (e.ok && m_device->Strike(SimDevice::CallSort::BulkRead, -1, -1, &f)) {
      // A short read still succeeds: the device is merely asked for less. With bytes=100 a read of
      // 512 becomes 412, and a read of 80 becomes 0, while e.length keeps the length the caller
      // asked for.
      if (f.kind == RequestFault::Kind::ShortBulkRead)
        length = length > f.bytes ? length - f.bytes : 0;
      else
        e.ok = Fail(f);
    }
    e.ok = e.ok && m_device->BulkRead(bytes, length, &e.transferred);
    // Clearing the count on failure also makes the copy below take no bytes from a buffer that may
    // not have been filled.
    if (!e.ok) e.transferred = 0;
    *transferred = e.transferred;
    e.data.assign(bytes, bytes + std::min(e.transferred, kTracedBulkReadBytes));
    m_device->Record(std::move(e));
    return m_device->m_trace.back().ok;
  }

  bool BulkWrite(const void *buffer, uint32_t length, uint32_t *transferred) override {
    std::lock_guard<std::recursive_mutex> lock(m_device->Lock());
    TraceEntry e;
    e.op = Op::BulkWrite;
    e.length = length;
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    if (length) e.data.assign(bytes, bytes + length);
    e.ok = m_device->CountCycle() && !OtherStruck() && m_device->BulkWrite(bytes, length, &e.transferred);
    if (!e.ok) e.transferred = 0;
    *transferred = e.transferred;
    m_device->Record(std::move(e));
    return m_device->m_trace.back().ok;
  }

  bool CancelIo(Pipe pipe) override {
    std::lock_guard<std::recursive_mutex> lock(m_device->Lock());
    TraceEntry e;
    e.op = Op::Cancel;
    e.index = static_cast<uint32_t>(pipe);
    // Cancelling neither counts as a cycle nor meets faults; it only needs the device to be
    // present.
    e.ok = m_device->Present() && m_device->CancelIo(pipe);
    m_device->Record(e);
    return e.ok;
  }

  WaitResult WaitOnDeviceEvent(uint32_t *event, uint32_t timeoutMs) override {
    // Polls the device in scaled 10 ms steps, without holding its lock while waiting.
    uint32_t start = clock::TickCount();
    for (;;) {
      {
        std::lock_guard<std::recursive_mutex> lock(m_device->Lock());
        TraceEntry e;
        e.op = Op::WaitEvent;
        uint32_t ev = 0;
        WaitResult r = WaitResult::Timeout;
        if (!m_device->Present())
          r = WaitResult::Failed;
        else if (m_device->TakeEvent(&ev))
          r = WaitResult::Event;
        // The timeout is tested after a poll, so a timeout of 0 still looks for an event once.
        // Only the final outcome is recorded, giving one trace entry per wait however many polls
        // it took. A timeout is traced as ok.
        if (r != WaitResult::Timeout || clock::TickCount() - start >= timeoutMs) {
          e.ok = r != WaitResult::Failed;
          e.request = ev;
          m_device->Record(e);
          if (r == WaitResult::Event && event) *event = ev;
          return r;
        }
      }
      clock::SleepMs(10);
    }
  }

 private:
  // A struck fault fails the call; an unplug also takes the device away.
  bool Fail(const RequestFault &f) {
    if (f.kind == RequestFault::Kind::Unplug) m_device->Unplug();
    return false;
  }
  // Fail returns false in every case, so the result is simply whether a fault struck; calling it
  // here serves to carry out an unplug.
  bool RequestStruck(const IoBlock &block) {
    RequestFault f;
    return m_device->Strike(SimDevice::CallSort::Register, block.request, block.index, &f) && !Fail(f);
  }
  // For calls without a register code. Of the fault kinds only an unplug with no code can match
  // them.
  bool OtherStruck() {
    RequestFault f;
    return m_device->Strike(SimDevice::CallSort::Other, -1, -1, &f) && !Fail(f);
  }

  std::shared_ptr<SimDevice> m_device;
};

std::vector<TraceEntry> SimDevice::Trace() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return {m_trace.begin(), m_trace.end()};
}

void SimDevice::ClearTrace() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_trace.clear();
}

// A negative count means no limit. After UnplugAfterCycles(2) two calls pass, taking the count to
// 1 and then 0, and the third marks the device absent and fails. The caller holds the device lock,
// so two calls cannot use up the same cycle.
bool SimDevice::CountCycle() {
  if (!m_present.load()) return false;
  int left = m_cyclesLeft.load();
  if (left < 0) return true;
  if (left == 0) {
    m_present.store(false);
    return false;
  }
  m_cyclesLeft.store(left - 1);
  return true;
}

void SimDevice::LimitTrace(size_t entries) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_traceLimit = entries;
  while (m_trace.size() > m_traceLimit) m_trace.pop_front();
}

// The caller holds the device lock. Dropping one entry is enough, because LimitTrace has already
// cut the trace down to the limit.
void SimDevice::Record(TraceEntry entry) {
  m_trace.push_back(std::move(entry));
  if (m_trace.size() > m_traceLimit) m_trace.pop_front();
}

void SimDevice::InjectRequestFault(const RequestFault &fault) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // These values would break Strike: it removes a fault only when a positive times counts down to
  // 0, so a times of 0 would strike without end, and an every of 0 would divide by zero.
  if (fault.times != 0 && fault.every > 0) m_requestFaults.push_back(fault);
}

// Waking is permanent: clearing fromCode makes the fault look as if it had been awake from the
// start, and nothing puts it back to sleep.
void SimDevice::Wake(long code, long index) {
  for (RequestFault &f : m_requestFaults)
    if (f.fromCode == code && (f.fromIndex < 0 || f.fromIndex == index)) f.fromCode = -1;
}

// Faults are tried in the order they were injected, and the first to strike ends the search, so
// faults behind it do not count this call. The caller holds the device lock.
bool SimDevice::Strike(CallSort sort, long code, long index, RequestFault *struck) {
  using Kind = RequestFault::Kind;
  for (auto it = m_requestFaults.begin(); it != m_requestFaults.end(); ++it) {
    if (it->fromCode >= 0) continue;  // still asleep
    const bool request =
        sort == CallSort::Register && it->code == code && (it->index < 0 || it->index == index);
    bool matches = false;
    switch (it->kind) {
      case Kind::RequestFails: matches = sort == CallSort::Register && (it->code < 0 || request); break;
      case Kind::BulkReadFails:
      case Kind::ShortBulkRead: matches = sort == CallSort::BulkRead; break;
      case Kind::Unplug: matches = it->code < 0 || request; break;
    }
    if (!matches) continue;
    if (it->after > 0) {
      --it->after;
      continue;
    }
    // With after=2, every=3 and times=2, calls 1 and 2 are let through, calls 3 and 4 raise seen
    // to 2, call 5 is hit, and call 8 is the second and last hit.
    if (++it->seen % it->every != 0) continue;
    *struck = *it;
    // The fault is copied out before it may be erased, and returning at once keeps the loop from
    // using the invalidated iterator. A negative times is never counted down.
    if (it->times > 0 && --it->times == 0) m_requestFaults.erase(it);
    return true;
  }
  return false;
}

// Replaces whatever device held the number; a number out of range is ignored. A null device
// empties the place.
void SimulatedBackend::Plug(int number, std::shared_ptr<SimDevice> device) {
  if (number < 0 || number >= kMaxDevices) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_devices[number] = std::move(device);
}

void SimulatedBackend::Remove(int number) {
  Plug(number, nullptr);
}

// Returns a shared pointer of its own, so the device stays alive after the lock is released even
// if the number is replugged.
std::shared_ptr<SimDevice> SimulatedBackend::DeviceAt(int number) const {
  if (number < 0 || number >= kMaxDevices) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_devices[number];
}

// Takes each device's lock while holding the backend's, so code that needs both must take them in
// this order. Devices plugged in later are not affected.
void SimulatedBackend::LimitTraces(size_t entries) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const std::shared_ptr<SimDevice> &device : m_devices)
    if (device) device->LimitTrace(entries);
}

std::unique_ptr<Connection> SimulatedBackend::Open(int number) {
  std::shared_ptr<SimDevice> device = DeviceAt(number);
  if (!device || !device->Present()) return nullptr;
  return std::make_unique<SimConnection>(std::move(device));
}

std::string SimProfile::Get(const std::string &key, const std::string &fallback) const {
  auto it = values.find(key);
  return it == values.end() ? fallback : it->second;
}

// Leaves *out untouched on failure, so a caller can set its default beforehand.
bool SimFaultSpec::Number(const std::string &key, long *out) const {
  auto it = keys.find(key);
  return it != keys.end() && ParseNumber(it->second, out);
}

// The four common keys go into their own fields; the others stay as text, since which are allowed
// depends on the kind. For example, request-fails on=0x0C index=3 times=forever gives on 12, times
// -1 and one entry in keys. *out is written only on success.
bool ParseFault(const std::string &text, int line, SimFaultSpec *out, std::string *why) {
  SimFaultSpec spec;
  spec.line = line;
  std::istringstream words(text);
  if (!(words >> spec.kind)) {
    *why = "fault line names no kind";
    return false;
  }
  for (std::string word; words >> word;) {
    const size_t eq = word.find('=');
    // Words are split at white space, so a key, its equals sign and its value must be written
    // together: on = 5 is refused at the word on.
    if (eq == std::string::npos || eq == 0 || eq + 1 == word.size()) {
      *why = "fault key is not key=value: " + word;
      return false;
    }
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    long *counter = key == "on"      ? &spec.on
                    : key == "after" ? &spec.after
                    : key == "every" ? &spec.every
                    : key == "times" ? &spec.times
                                     : nullptr;
    if (!counter) {
      if (!spec.keys.emplace(key, value).second) {
        *why = "fault key given twice: " + key;
        return false;
      }
      continue;
    }
    long n = 0;
    if (key == "times" && value == "forever") {
      // The lower bounds keep -1 out of the file: a negative on means any request and a negative
      // times means for ever, and neither can be typed as a number.
      n = -1;
    } else if (!ParseNumber(value, &n) || n < (key == "every" || key == "times" ? 1 : 0)) {
      *why = "fault key " + key + " needs a number" +
             (key == "every" || key == "times" ? " of 1 or more" : "") + ": " + value;
      return false;
    }
    *counter = n;
  }
  *out = std::move(spec);
  return true;
}

bool IsGenericFault(const std::string &kind) {
  for (const char *k : kGenericKinds)
    if (kind == k) return true;
  return false;
}

// LoadProfile calls this for its verdict and CreateBackend calls it again for the fault itself, so
// checking and building follow the same rules.
bool GenericFault(const SimFaultSpec &spec, RequestFault *out, std::string *why) {
  using Kind = RequestFault::Kind;
  RequestFault f;
  if (spec.kind == "request-fails")
    f.kind = Kind::RequestFails;
  else if (spec.kind == "bulk-read-fails")
    f.kind = Kind::BulkReadFails;
  else if (spec.kind == "short-bulk-read")
    f.kind = Kind::ShortBulkRead;
  else if (spec.kind == "unplug")
    f.kind = Kind::Unplug;
  else {
    *why = "unknown fault kind: " + spec.kind;
    return false;
  }
  if (spec.on >= 0 && (f.kind == Kind::BulkReadFails || f.kind == Kind::ShortBulkRead)) {
    *why = spec.kind + " strikes bulk reads and takes no on=";
    return false;
  }
  const bool registers = f.kind == Kind::RequestFails || f.kind == Kind::Unplug;
  for (const auto &[key, value] : spec.keys) {
    long n = 0;
    // The keys from and from_index go with every generic kind, bytes only with a short read, and
    // index only with kinds that can hit a register request.
    const bool known = (key == "bytes" && f.kind == Kind::ShortBulkRead) || (key == "index" && registers) ||
                       key == "from" || key == "from_index";
    if (!known) {
      *why = "unknown key of fault " + spec.kind + ": " + key;
      return false;
    }
    if (!ParseNumber(value, &n) || n < (key == "bytes" ? 1 : 0)) {
      *why = "fault key " + key + " needs a number" + (key == "bytes" ? " of 1 or more" : "") + ": " + value;
      return false;
    }
    if (key == "bytes")
      f.bytes = static_cast<uint32_t>(std::min<long>(n, UINT32_MAX));
    else if (key == "index")
      f.index = n;
    else if (key == "from")
      f.fromCode = n;
    else
      f.fromIndex = n;
  }
  // The loop has already refused bytes=0, so a zero here means that the key was not given.
  if (f.kind == Kind::ShortBulkRead && f.bytes == 0) {
    *why = "short-bulk-read needs bytes=<n>";
    return false;
  }
  // Strike ignores the index of a fault without a code, so index alone would hit any register
  // request.
  if (f.index >= 0 && spec.on < 0) {
    *why = "fault key index needs on=<code>";
    return false;
  }
  // Without a from code the fault counts as awake from the start, and the index would have no
  // effect.
  if (f.fromIndex >= 0 && f.fromCode < 0) {
    *why = "fault key from_index needs from=<code>";
    return false;
  }
  f.code = spec.on;
  f.after = spec.after;
  f.every = spec.every;
  f.times = spec.times;
  *out = f;
  return true;
}

// A missing key and a value that is not a number both give the fallback, without any error.
long SimProfile::GetInt(const std::string &key, long fallback) const {
  long n = 0;
  return ParseNumber(Get(key), &n) ? n : fallback;
}

// A family registered again under the same name replaces the earlier one in its place, so names
// stay unique and the search order is kept.
bool RegisterFamily(SimFamily family) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  for (SimFamily &f : Registry()) {
    if (f.name == family.name) {
      f = std::move(family);
      return true;
    }
  }
  Registry().push_back(std::move(family));
  return true;
}

std::vector<std::string> FamilyNames() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  std::vector<std::string> names;
  for (const SimFamily &f : Registry()) names.push_back(f.name);
  return names;
}

// Known profile names are tried before files, so a file that shares such a name needs a path such
// as ./name. The whole file is read before anything is checked against the family, because the
// line naming the family may come last. *out is written only on success.
bool LoadProfile(std::string_view nameOrPath, SimProfile *out, std::string *error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  std::string arg(nameOrPath);
  SimProfile profile;
  if (FindProfileName(arg, &profile)) {
    *out = profile;
    return true;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(arg, ec)) return fail("unknown profile: " + arg);
  std::ifstream in(arg);
  if (!in) return fail("cannot read profile file: " + arg);
  std::string line;
  std::map<std::string, std::string> values;
  std::map<std::string, int> valueLines;
  std::vector<SimFaultSpec> faults;
  int number = 0;
  // Captures number by reference, so the checks after the reading loop must set it back to the
  // line they complain about.
  auto failAt = [&](const std::string &why) { return fail(arg + ":" + std::to_string(number) + ": " + why); };
  while (std::getline(in, line)) {
    ++number;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    size_t eq = t.find('=');
    // Only the first equals sign separates key from value, so a fault line keeps its own key=value
    // words intact in the value.
    const std::string key = eq == std::string::npos ? std::string() : Trim(t.substr(0, eq));
    if (key.empty()) return failAt("not a key = value line: " + t);
    const std::string value = Trim(t.substr(eq + 1));
    if (key == "fault") {
      SimFaultSpec spec;
      std::string why;
      if (!ParseFault(value, number, &spec, &why)) return failAt(why);
      faults.push_back(std::move(spec));
      continue;
    }
    // A setting given twice keeps its last value, and valueLines keeps the line of that one for
    // error messages.
    values[key] = value;
    valueLines[key] = number;
  }
  // A profile line decides the family by itself; a family line beside it is not consulted.
  auto base = values.find("profile");
  if (base != values.end()) {
    if (!FindProfileName(base->second, &profile)) return fail("unknown profile: " + base->second);
  } else {
    auto fam = values.find("family");
    if (fam == values.end()) return fail("profile file names no profile or family: " + arg);
    profile.family = fam->second;
    profile.name = std::filesystem::path(arg).stem().string();
  }
  FaultCheck check;
  SettingCheck settingCheck;
  if (!FamilyKnown(profile.family, nullptr, &check, &settingCheck))
    return fail("unknown family: " + profile.family);
  // The profile and family keys were dealt with above and are not settings, so the family's check
  // is not asked about them.
  if (settingCheck)
    for (const auto &[key, value] : values) {
      std::string why;
      if (key == "profile" || key == "family" || settingCheck(key, value, &why)) continue;
      number = valueLines[key];
      return failAt(why);
    }
  for (const SimFaultSpec &spec : faults) {
    std::string why;
    RequestFault generic;
    // Generic kinds are tested first, so a family's own check never sees them. A family without a
    // check accepts no other kind.
    const bool ok = IsGenericFault(spec.kind) ? GenericFault(spec, &generic, &why)
                    : check                   ? check(spec, &why)
                                              : (why = "unknown fault kind: " + spec.kind, false);
    if (!ok) {
      number = spec.line;
      return failAt(why);
    }
  }
  // Removed so that the factory finds only settings among the values.
  values.erase("profile");
  values.erase("family");
  profile.values = std::move(values);
  profile.faults = std::move(faults);
  *out = std::move(profile);
  return true;
}

// Devices take consecutive numbers: devices=2 with first_device=3 fills numbers 3 and 4, while the
// factory sees ordinals 0 and 1. The range must fit within kMaxDevices. A count of 0 gives an
// empty backend, and one failed device gives up the whole backend.
std::shared_ptr<SimulatedBackend> CreateBackend(const SimProfile &profile) {
  DeviceFactory factory;
  if (!FamilyKnown(profile.family, &factory) || !factory) return nullptr;
  long count = profile.GetInt("devices", 1);
  long first = profile.GetInt("first_device", 0);
  if (count < 0 || first < 0 || first + count > kMaxDevices) return nullptr;
  auto backend = std::make_shared<SimulatedBackend>();
  for (int i = 0; i < count; ++i) {
    std::shared_ptr<SimDevice> device = factory(profile, i);
    if (!device) return nullptr;
    for (const SimFaultSpec &spec : profile.faults) {
      RequestFault fault;
      std::string why;
      // Each device gets its own copy of the fault, so with times=1 every device is hit once.
      // Kinds of the family's own are passed over here, as the factory has already been given the
      // profile.
      if (IsGenericFault(spec.kind) && GenericFault(spec, &fault, &why)) device->InjectRequestFault(fault);
    }
    backend->Plug(static_cast<int>(first) + i, std::move(device));
  }
  return backend;
}

// Prints the reason when loading fails. A null from the other overload, as for a device range that
// does not fit, comes back without a message.
std::shared_ptr<SimulatedBackend> CreateBackend(std::string_view nameOrPath) {
  SimProfile profile;
  std::string error;
  if (!LoadProfile(nameOrPath, &profile, &error)) {
    std::fprintf(stderr, "simulated scanner: %s\n", error.c_str());
    return nullptr;
  }
  return CreateBackend(profile);
}

std::shared_ptr<SimulatedBackend> CurrentSimulatedBackend() {
  return std::dynamic_pointer_cast<SimulatedBackend>(CurrentBackend());
}

}  // namespace tavro::usbscan::sim
