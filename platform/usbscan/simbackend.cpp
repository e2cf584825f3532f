#include "simbackend.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "clock.h"

namespace tavro::usbscan::sim {
namespace {

using Op = TraceEntry::Op;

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

bool FamilyKnown(const std::string &family, DeviceFactory *factory) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  for (const SimFamily &f : Registry()) {
    if (f.name == family) {
      if (factory) *factory = f.create;
      return true;
    }
  }
  return false;
}

}  // namespace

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
    e.ok = m_device->CountCycle();
    if (e.ok) *out = m_device->Descriptor();
    m_device->Record(e);
    return e.ok;
  }

  bool GetVersion(DriverVersion *out) override {
    std::lock_guard<std::recursive_mutex> lock(m_device->Lock());
    TraceEntry e;
    e.op = Op::Version;
    e.ok = m_device->CountCycle();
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
    e.ok = m_device->CountCycle() &&
           m_device->ReadRegisters(block.request, block.index, block.data, block.length);
    if (e.ok) e.data.assign(block.data, block.data + block.length);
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
    if (block.length) e.data.assign(block.data, block.data + block.length);
    e.ok = m_device->CountCycle() &&
           m_device->WriteRegisters(block.request, block.index, block.data, block.length);
    m_device->Record(std::move(e));
    return m_device->m_trace.back().ok;
  }

  bool BulkRead(void *buffer, uint32_t length, uint32_t *transferred) override {
    std::lock_guard<std::recursive_mutex> lock(m_device->Lock());
    TraceEntry e;
    e.op = Op::BulkRead;
    e.length = length;
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    e.ok = m_device->CountCycle() && m_device->BulkRead(bytes, length, &e.transferred);
    if (!e.ok) e.transferred = 0;
    *transferred = e.transferred;
    if (e.transferred) e.data.assign(bytes, bytes + e.transferred);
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
    e.ok = m_device->CountCycle() && m_device->BulkWrite(bytes, length, &e.transferred);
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
  std::shared_ptr<SimDevice> m_device;
};

std::vector<TraceEntry> SimDevice::Trace() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_trace;
}

void SimDevice::ClearTrace() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_trace.clear();
}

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

void SimDevice::Record(TraceEntry entry) {
  m_trace.push_back(std::move(entry));
}

void SimulatedBackend::Plug(int number, std::shared_ptr<SimDevice> device) {
  if (number < 0 || number >= kMaxDevices) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_devices[number] = std::move(device);
}

void SimulatedBackend::Remove(int number) {
  Plug(number, nullptr);
}

std::shared_ptr<SimDevice> SimulatedBackend::DeviceAt(int number) const {
  if (number < 0 || number >= kMaxDevices) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_devices[number];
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

long SimProfile::GetInt(const std::string &key, long fallback) const {
  std::string v = Get(key);
  if (v.empty()) return fallback;
  if (v.size() == 3 && v.front() == '\'' && v.back() == '\'') {
    return static_cast<unsigned char>(v[1]);
  }
  try {
    size_t used = 0;
    long n = std::stol(v, &used, 0);
    return used == v.size() ? n : fallback;
  } catch (...) {
    return fallback;
  }
}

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
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    values[Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
  }
  auto base = values.find("profile");
  if (base != values.end()) {
    if (!FindProfileName(base->second, &profile)) return fail("unknown profile: " + base->second);
  } else {
    auto fam = values.find("family");
    if (fam == values.end()) return fail("profile file names no profile or family: " + arg);
    profile.family = fam->second;
    profile.name = std::filesystem::path(arg).stem().string();
  }
  if (!FamilyKnown(profile.family, nullptr)) return fail("unknown family: " + profile.family);
  values.erase("profile");
  values.erase("family");
  profile.values = std::move(values);
  *out = std::move(profile);
  return true;
}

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
    backend->Plug(static_cast<int>(first) + i, std::move(device));
  }
  return backend;
}

std::shared_ptr<SimulatedBackend> CreateBackend(std::string_view nameOrPath) {
  SimProfile profile;
  if (!LoadProfile(nameOrPath, &profile)) return nullptr;
  return CreateBackend(profile);
}

std::shared_ptr<SimulatedBackend> CurrentSimulatedBackend() {
  return std::dynamic_pointer_cast<SimulatedBackend>(CurrentBackend());
}

}  // namespace tavro::usbscan::sim
