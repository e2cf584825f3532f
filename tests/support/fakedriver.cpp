// The scriptable driver library of the main program's tests.
#include "fakedriver.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scannerio.h"

// Plays the driver: ScannerDeviceIO takes the program's commands, and the control functions let a
// test script the answers and read back what came in. Both sides share the one State under its
// mutex. A command is recorded first, then waits if it is held, then takes a queued answer, else
// the standing one, else the built-in behavior of its code. The scan and the open's notification
// call back into the program with the mutex released. The macro exports the names unmangled, so
// that dlsym finds them.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Answer {
  int result = 0;
  std::vector<uint8_t> bytes;
};

struct Scanner {
  uint16_t modelCode;
  std::string vendor, product;
};

struct Record {
  int command;
  std::vector<uint8_t> block;
  uint64_t thread;  // tag of the calling thread
};

// Stays the same for a thread's whole life; a thread started after another has ended may get the
// same tag.
uint64_t ThreadTag() {
  return std::hash<std::thread::id>{}(std::this_thread::get_id());
}

struct State {
  std::mutex mutex;
  std::map<int, Answer> standing;
  std::map<int, std::deque<Answer>> queued;
  std::vector<Scanner> scanners;
  std::vector<Record> record;
  size_t findPosition = 0;
  bool hx = false;
  int notifyEvent = 0;
  NotifyCallback notify = nullptr;
  uint32_t colorMode = 0, width = 0, height = 0, status = 0;
  std::vector<uint8_t> image;
  std::set<int> held;
  // Commands waiting in a hold, by code. Reset leaves it alone, because each waiting thread takes
  // itself off the count when it wakes.
  std::map<int, int> waiting;
  std::condition_variable released;
};

State &S() {
  static State state;
  return state;
}

// Bytes of the block each command carries, as the program sends it.
size_t BlockSize(int command, const void *data) {
  if (!data) return 0;
  switch (command) {
    case ID_FindFirstScanner:
    case ID_FindNextScanner:
    case ID_OpenScanner: return sizeof(ScannerDescriptor);
    case ID_GetDriverVersion: return 12;
    case ID_FilmEject: return sizeof(FilmEjectBlock);
    case ID_FilmMoveFrame: return sizeof(FilmMoveFrameBlock);
    case ID_FilmMoveStep: return sizeof(FilmMoveStepBlock);
    case ID_AutoFocus: return sizeof(AutoFocusBlock);
    case ID_GetFilmIndex:
    case ID_GetFocusPosition:
    case ID_SetFocusPosition:
    case ID_GetLastError:
    case ID_SetFilmIndex:
    case ID_GetScanCounter:
    case ID_GetCounter2:
    case ID_GetCounter3:
    case ID_SetScanCounter: return 4;
    case ID_SetHostData: return sizeof(HostCallbackBlock);
    case ID_GetScannerStatus: return sizeof(ScannerStatusBlock);
    case ID_GetInquiryData: return sizeof(InquiryBlock);
    case ID_GetFunctionInfo: return sizeof(FunctionInfoBlock);
    case ID_GetModelCodes: return sizeof(ModelCodeListRequest);
    case ID_SetMultiSample:
    case ID_SetFilmMono: return 1;
    case ID_DminAlignment:
    case ID_GetScanExposure:
    case ID_GetDefaultExposure: return 6;
    case ID_Scan: return sizeof(ScanBlock);
    case ID_SetLogFolder:
    case ID_UpdateFirmware2: return std::strlen(static_cast<const char *>(data)) + 1;
    case ID_UpdateFirmware: return sizeof(FirmwareRequest);
    case ID_SetInfoBlock:
    case ID_GetInfoBlock: return kInfoBlockSize;
    case ID_SetParamBlock10:
    case ID_GetParamBlock10: return kParamBlock10Size;
    case ID_SetNotifyCallback: return sizeof(void *);
    default: return 0;
  }
}

bool Accepted(const ScannerDescriptor *desc, uint16_t code) {
  if (!desc->acceptedModels) return false;
  for (const char *p = desc->acceptedModels; *p; ++p) {
    // The cast keeps codes above 127 comparable where char is signed: the byte 0x90 would
    // otherwise read as -112 and never equal 144. The zero byte ends the list, so code 0 cannot be
    // accepted.
    if (static_cast<uint8_t>(*p) == code) return true;
  }
  return false;
}

// Commands 3 and 4 from the attached scanners.
int Find(State &s, int command, ScannerDescriptor *desc) {
  if (command == ID_FindFirstScanner) s.findPosition = 0;
  while (s.findPosition < s.scanners.size()) {
    // Stepping on before the test makes the next find start behind this scanner, whether it
    // matched or not.
    const size_t index = s.findPosition++;
    const Scanner &sc = s.scanners[index];
    if (!Accepted(desc, sc.modelCode)) continue;
    // The names are fixed-width fields padded with spaces, without a terminator; longer names are
    // cut.
    std::memset(desc->vendor, ' ', sizeof desc->vendor);
    std::memset(desc->product, ' ', sizeof desc->product);
    std::memcpy(desc->vendor, sc.vendor.data(), std::min(sc.vendor.size(), sizeof desc->vendor));
    std::memcpy(desc->product, sc.product.data(), std::min(sc.product.size(), sizeof desc->product));
    desc->noDevice = 0;
    // The index counts all attached scanners, not just the accepted ones: if only the second of
    // two is accepted, it is reported as 1.
    desc->deviceIndex = static_cast<uint8_t>(index);
    return 1;
  }
  desc->noDevice = 1;
  return 0;
}

// Command 32 with a scripted image.
int DeliverImage(State &s, ScanBlock *block, std::unique_lock<std::mutex> &lock) {
  if (!block->lineCallback) return 1;
  // An image of 300 lines with chunkLines 0 goes out as 255 lines and then 45, the second with
  // lastChunk set.
  const uint32_t chunk = block->chunkLines >= 1 && block->chunkLines <= 255 ? block->chunkLines : 255;
  // The line length comes from the image's size, not from width and color mode: 600 bytes in 100
  // lines make 6 bytes a line. With height 0 the division is skipped, no chunk is sent and the
  // scan answers 1.
  const size_t lineBytes = s.height ? s.image.size() / s.height : 0;
  // Copied under the lock, since a test may reset the script or set another image while the
  // callback runs.
  std::vector<uint8_t> image = s.image;
  ScanLineCallback callback = block->lineCallback;
  ScanLineInfo info{};
  info.dpi = static_cast<uint32_t>(block->dpi);
  info.colorMode = s.colorMode;
  info.width = s.width;
  info.height = s.height;
  info.status = s.status;
  lock.unlock();  // the callback may take its time
  for (uint32_t line = 0; line < info.height; line += chunk) {
    info.lines = std::min(chunk, info.height - line);
    info.lastChunk = line + info.lines >= info.height ? 1 : 0;
    info.cancel = 0;
    info.data = image.data() + line * lineBytes;
    callback(&info);
    // Checked after the last chunk too, so a cancel there still fails the scan.
    if (info.cancel) return 0;
  }
  return 1;
}

}  // namespace

FAKE_EXPORT int ScannerDeviceIO(int command, void *data) {
  State &s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  const size_t size = BlockSize(command, data);
  const auto *bytes = static_cast<const uint8_t *>(data);
  // The block is copied before any answer overwrites it, and before the hold, so a test can look
  // at a command that is still waiting.
  s.record.push_back({command, std::vector<uint8_t>(bytes, bytes + size), ThreadTag()});
  if (s.held.count(command)) {
    ++s.waiting[command];
    // The wait gives up the mutex, so other commands and the control functions go on. The answer
    // is looked up only afterwards: one set during the hold counts.
    s.released.wait(lock, [&] { return s.held.count(command) == 0; });
    --s.waiting[command];
  }

  auto queued = s.queued.find(command);
  if (queued != s.queued.end() && !queued->second.empty()) {
    Answer a = queued->second.front();
    queued->second.pop_front();
    // All scripted bytes are written, whatever BlockSize says, so the program's block must be at
    // least that long. A scripted answer also replaces the built-in behavior: a scripted scan
    // delivers no image.
    if (data && !a.bytes.empty()) std::memcpy(data, a.bytes.data(), a.bytes.size());
    return a.result;
  }
  auto standing = s.standing.find(command);
  if (standing != s.standing.end()) {
    if (data && !standing->second.bytes.empty()) {
      std::memcpy(data, standing->second.bytes.data(), standing->second.bytes.size());
    }
    return standing->second.result;
  }

  switch (command) {
    case ID_LoadLibrary:
    case ID_FreeLibrary: return 1;
    case ID_FindFirstScanner:
    case ID_FindNextScanner:
      if (!s.scanners.empty() && data) return Find(s, command, static_cast<ScannerDescriptor *>(data));
      return 0;
    case ID_OpenScanner:
      if (s.scanners.empty()) return 0;
      if (s.hx && s.notify && s.notifyEvent) {
        NotifyCallback notify = s.notify;
        int event = s.notifyEvent;
        // The callback runs on the opening thread before the open returns, and may send commands
        // itself; with the mutex held that would deadlock.
        lock.unlock();
        notify(&event);
      }
      return 1;
    case ID_SetNotifyCallback:
      if (!s.hx) return 0;
      // The block holds the callback's pointer, so the pointer is copied out of it.
      if (data) std::memcpy(&s.notify, data, sizeof s.notify);
      return 1;
    case ID_GetDefaultExposure:
      if (!s.hx || !data) return 0;
      {
        const uint16_t exposure[3] = {1500, 1500, 1500};
        std::memcpy(data, exposure, sizeof exposure);
      }
      return 1;
    case ID_LampOff: return s.hx ? 1 : 0;
    case ID_Scan:
      if (s.image.empty() || !data) return 0;
      return DeliverImage(s, static_cast<ScanBlock *>(data), lock);
    default: return 0;
  }
}

FAKE_EXPORT void FakeDriver_Reset() {
  State &s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.standing.clear();
  s.queued.clear();
  s.scanners.clear();
  s.record.clear();
  s.findPosition = 0;
  s.hx = false;
  s.notifyEvent = 0;
  s.notify = nullptr;
  s.image.clear();
  s.colorMode = s.width = s.height = s.status = 0;
  // Held commands wake and go on with the emptied script.
  s.held.clear();
  s.released.notify_all();
}

FAKE_EXPORT void FakeDriver_Hold(int command) {
  State &s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.held.insert(command);
}

FAKE_EXPORT void FakeDriver_Release(int command) {
  State &s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.held.erase(command);
  // All holds share one condition variable; each waiting command checks its own code again.
  s.released.notify_all();
}

FAKE_EXPORT int FakeDriver_Waiting(int command) {
  State &s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.waiting.find(command);
  return it == s.waiting.end() ? 0 : it->second;
}

FAKE_EXPORT void FakeDriver_SetAnswer(int command, int result, const void *bytes, size_t size) {
  State &s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto *b = static_cast<const uint8_t *>(bytes);
  // A null pointer counts as no bytes, whatever the size. The bytes are copied, so the caller's
  // buffer may go.
  s.standing[command] = Answer{result, std::vector<uint8_t>(b, b + (b ? size : 0))};
}

FAKE_EXPORT void FakeDriver_QueueAnswer(int command, int result, const void *bytes, size_t size) {
  State &s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto *b = static_cast<const uint8_t *>(bytes);
  s.queued[command].push_back(Answer{result, std::vector<uint8_t>(b, b + (b ? size : 0))});
}

FAKE_EXPORT void FakeDriver_AddScanner(uint16_t modelCode, const char *vendor, const char *product) {
  State &s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.scanners.push_back({modelCode, vendor ? vendor : "", product ? product : ""});
}

FAKE_EXPORT void FakeDriver_SetHxMode(int notifyEvent) {
  State &s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.hx = true;
  s.notifyEvent = notifyEvent;
}

FAKE_EXPORT void FakeDriver_SetScanImage(uint32_t colorMode, uint32_t width, uint32_t height, uint32_t status,
                                         const uint8_t *pixels, size_t size) {
  State &s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.colorMode = colorMode;
  s.width = width;
  s.height = height;
  s.status = status;
  s.image.assign(pixels, pixels + size);
}

FAKE_EXPORT size_t FakeDriver_CallCount() {
  State &s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.record.size();
}

FAKE_EXPORT int FakeDriver_Call(size_t index, void *block, size_t capacity, size_t *size) {
  State &s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (index >= s.record.size()) {
    if (size) *size = 0;
    return 0;
  }
  const Record &r = s.record[index];
  // Receives the full size even when capacity cuts the copy, so a test can ask with capacity 0
  // first.
  if (size) *size = r.block.size();
  if (block && capacity && !r.block.empty())
    std::memcpy(block, r.block.data(), std::min(capacity, r.block.size()));
  return r.command;
}

FAKE_EXPORT uint64_t FakeDriver_CallThread(size_t index) {
  State &s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return index < s.record.size() ? s.record[index].thread : 0;
}

FAKE_EXPORT uint64_t FakeDriver_ThreadTag() {
  return ThreadTag();
}
