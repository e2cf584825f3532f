#include "usbtransport.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "clock.h"
#include "imageread.h"
#include "msgbox.h"
#include "singleread.h"
#include "spoolfiles.h"
#include "threads.h"
#include "zt71.h"

namespace fs = std::filesystem;

namespace zt71 {

const char kModelCodes[] = "YU:/";
std::atomic<bool> ResetInProgress{false};

const BridgeProfile kZT71Bridge = [] {
  BridgeProfile p;
  p.product = 0x0142;
  p.productAlt = 0x0142;
  p.modelCodes = kModelCodes;
  // No model code is turned into another, none is flagged.
  p.variantFrom = p.variantTo = 0;
  p.flaggedModel = 0;
  p.setupWritesTwice = false;
  p.registerReadWaitUs = 0;
  p.bulkReadPiece = 0;  // one transfer
  p.bulkWritePiece = kBulkPiece;
  p.pauseFlag = &ResetInProgress;
  p.pauseOpcode = 0xD1;
  p.pauseAfterDataMs = kResetPauseAfterDataMs;
  p.pauseAfterStatusMs = kResetPauseAfterStatusMs;
  return p;
}();

std::unique_ptr<CUSBInterface> m_Aspiemu;

namespace {

constexpr uint8_t kOpRead = 0x08;
constexpr uint32_t kRingSlotCount = 5;
constexpr uint32_t kRingSlotBytes = 0x200000;
constexpr uint32_t kStagingBytes = 0x200000;
constexpr uint32_t kOutputBytes = 0xA00000;
constexpr uint32_t kLineBudget = 0x1FFFE0;
constexpr uint32_t kMaxPixelBlockLines = 85;
constexpr uint32_t kMaxTaggedBlockLines = 255;
constexpr uint32_t kEmptyRingSleepMs = 200;
constexpr uint32_t kBusyResendMs = 1;
constexpr uint32_t kStreamSpareLines = 30;

// Module state of the bracket reads.
struct BracketTables {
  std::vector<uint8_t> high, low;
  int count = 0;
};
BracketTables &Tables() {
  static BracketTables tables;
  return tables;
}
// The line bytes of the last read, kept for a colour mode that sets none.
uint32_t &PreviousLineBytes() {
  static uint32_t b = 0;
  return b;
}

void ShowMessage(const char *text) {
  tavro::msgbox::Show(text, Caption(), tavro::msgbox::kOk | tavro::msgbox::kTopmost);
}

uint16_t SlotLines(const std::vector<uint8_t> &slot) {
  return static_cast<uint16_t>(slot[0] | slot[1] << 8);
}
void SetSlotLines(std::vector<uint8_t> &slot, uint32_t n) {
  slot[0] = static_cast<uint8_t>(n);
  slot[1] = static_cast<uint8_t>(n >> 8);
}

}  // namespace

const std::vector<uint8_t> &HighLineCounts() {
  return Tables().high;
}
const std::vector<uint8_t> &LowLineCounts() {
  return Tables().low;
}
int BracketFileCount() {
  return Tables().count;
}
void ResetReadModuleState() {
  Tables() = BracketTables{};
  PreviousLineBytes() = 0;
}

ReadLayout ComputeReadLayout(int mode, int width, int lines, const TransferParams &params,
                             uint32_t previousLineBytes) {
  ReadLayout l;
  l.mode = mode;
  l.width = static_cast<uint32_t>(std::max(0, width));
  l.lines = static_cast<uint32_t>(std::max(0, lines));
  const bool wide = mode == 5 || mode == 7;
  l.lineBytes = previousLineBytes;
  if (params.pixelFormat == 1) {
    if (mode == 3) l.lineBytes = 3 * l.width;
    if (wide) l.lineBytes = 6 * l.width;
  } else {
    if (mode == 3) l.lineBytes = l.width + 2;
    if (wide) l.lineBytes = 2 * l.width + 2;
  }
  // No line size: nothing can be read.
  if (l.lineBytes == 0) return l;
  uint32_t L = kLineBudget / l.lineBytes;
  uint32_t total = l.lines;
  if (params.pixelFormat == 1) {
    L = std::min(L, l.lines / 4 + 1);
    if (L >= kMaxPixelBlockLines + 1) L = kMaxPixelBlockLines;
  } else {
    const bool infrared = params.infrared != 0;
    L = std::min(L, infrared ? l.lines + 1 : 3 * l.lines / 4 + 1);
    total = (infrared ? 4 : 3) * l.lines;
    if (L >= kMaxTaggedBlockLines + 1) L = kMaxTaggedBlockLines;
  }
  L = std::max(L, 1u);
  if (params.multiExposure != 0) {
    l.brackets = true;
    // Three exposures, or the normal one and one bracket.
    const uint32_t E = params.exposureCount == 3 ? 3 : 2;
    l.exposures = E;
    L /= E;
    uint32_t step;
    if (params.infrared != 0) {
      total = l.lines * (3 * E + 1);
      step = E == 3 ? 10 : 7;
      L -= L % step;
      // A block of less than one step would read nothing for ever: one step at least.
      L = std::max(L, step);
      l.streamBytes = 4 * l.lineBytes * (L / 4 + kStreamSpareLines);
    } else {
      total *= E;
      step = E == 3 ? 9 : 6;
      L -= L % step;
      L = std::max(L, step);
      l.streamBytes = l.lineBytes * (L + kStreamSpareLines);
    }
    L *= E;
  }
  l.blockLines = L;
  l.totalLines = total;
  return l;
}

// ---------------------------------------------------------------------------------------
// The interface: every operation does nothing (value-returning ones return 0).

CAspiemu::~CAspiemu() = default;
int CAspiemu::TestUnitReady(int, int) {
  return 0;
}
int CAspiemu::ExecuteSRB(SrbRequest *) {
  return 0;
}
int CAspiemu::OpenScannerByIndex(int, ScannerDescriptor *) {
  return 0;
}
int CAspiemu::OpenDevice(ScannerDescriptor *) {
  return 0;
}
LastErrorCode CAspiemu::GetLastErrorCode() {
  return 0;
}
int CAspiemu::OpenReadImageRoutine(int, int, int) {
  return 0;
}
void CAspiemu::ReleaseResources() {}
int CAspiemu::AbortScan() {
  return 0;
}
int CAspiemu::Get1BlockImage(void **, int *) {
  return 0;
}
void CAspiemu::CloseDevice() {}
void CAspiemu::SetTransferParams(int, int, int, int, int) {}
void CAspiemu::SetOption(void *) {}
void CAspiemu::GetInquiryData(InquiryBlock *) {}
void CAspiemu::Nop() {}

// ---------------------------------------------------------------------------------------
// One read in progress. The atomics and the mutex are what the reader thread and the
// caller's thread share; the layout and the folder are fixed before the reader starts;
// everything else belongs to the caller's thread.

struct CUSBInterface::Buffers {
  std::vector<uint8_t> block;  // the reader's
  std::vector<uint8_t> staging;
  std::vector<uint8_t> ring[kRingSlotCount];
  std::vector<uint8_t> output;
  void Take(Buffers &from) {
    block = std::move(from.block);
    staging = std::move(from.staging);
    for (uint32_t i = 0; i < kRingSlotCount; ++i) ring[i] = std::move(from.ring[i]);
    output = std::move(from.output);
  }
};

struct CUSBInterface::Read : CUSBInterface::Buffers, SpoolHandOver {
  ReadLayout layout;
  fs::path folder;
  bool highBracket = false;

  // Caller's thread.
  bool lastBlock = false;  // the block loop took the read's last block
  bool failed = false;     // nothing more can be delivered
  uint32_t leftToConsume = 0;
  uint32_t ringWrite = 0, ringRead = 0;
  // Bracket reads: the carried lines of the normal, high and low streams.
  std::vector<uint8_t> carry[3];
  std::vector<uint8_t> streams[3];
  int bracketIndex = 0;

  fs::path BlockFile(int index, bool complete) const {
    return SpoolName(folder, "ReadImage", kFileId, index, complete);
  }
};

CUSBInterface::CUSBInterface() : m_Bridge(kZT71Bridge) {}

CUSBInterface::~CUSBInterface() {
  EndRead();
}

// ---------------------------------------------------------------------------------------
// Device and requests.

int CUSBInterface::TestUnitReady(int target, int adapter) {
  static constexpr uint8_t kCdb[6] = {0, 0, 0, 0, 0, 0};
  SrbRequest request;
  FillRequest(&request, 0, kCdb, nullptr, 0);
  request.target = static_cast<uint8_t>(target);
  request.hostAdapter = static_cast<uint8_t>(adapter);
  return ExecuteSRB(&request);
}

int CUSBInterface::ExecuteSRB(SrbRequest *request) {
  // The reference's sender: command select, the data-in phase polls, the busy retry (1 ms
  // while a reader runs, else 1500 ms), the automatic REQUEST SENSE, and this library's
  // pauses of the holder request during a reset; each attempt holds the bridge against
  // the other thread.
  return m_Bridge.fnSendASPI32Command(request);
}

int CUSBInterface::OpenScannerByIndex(int index, ScannerDescriptor *descriptor) {
  return m_Bridge.OpenScannerByIndex(index, descriptor);
}

int CUSBInterface::OpenDevice(ScannerDescriptor *descriptor) {
  return m_Bridge.OpenDevice(descriptor);
}

LastErrorCode CUSBInterface::GetLastErrorCode() {
  return m_Bridge.GetLastErrorCode();
}

void CUSBInterface::CloseDevice() {
  m_Bridge.CloseDevice();
}

void CUSBInterface::SetTransferParams(int exposureCount, int kept, int infrared, int multiExposure,
                                      int pixelFormat) {
  m_Params = {exposureCount, kept, infrared, multiExposure, pixelFormat};
}

void CUSBInterface::GetInquiryData(InquiryBlock *block) {
  CopyInquiryCache(block);
}

void CUSBInterface::Nop() {}

int CUSBInterface::AbortScan() {
  StopReader();
  return SendScanStop(m_Bridge, [this](SrbRequest *request) { return ExecuteSRB(request); });
}

// ---------------------------------------------------------------------------------------
// The image read.

const ReadLayout *CUSBInterface::Layout() const {
  return m_read ? &m_read->layout : nullptr;
}

bool CUSBInterface::ReadFailed() const {
  return m_read && (m_read->failed || m_read->readFailed.load());
}

bool CUSBInterface::LastBlockTaken() const {
  return m_read && m_read->lastBlock;
}

int CUSBInterface::OpenReadImageRoutine(int colourMode, int width, int lines) {
  // One read at a time: a read still open ends with its reader first.
  EndRead();
  auto read = std::make_unique<Read>();
  Read &r = *read;
  if (m_kept) r.Take(*m_kept);
  r.layout = ComputeReadLayout(colourMode, width, lines, m_Params, PreviousLineBytes());
  const ReadLayout &l = r.layout;
  PreviousLineBytes() = l.lineBytes;
  r.leftToConsume = l.lineBytes ? l.totalLines : 0;
  const size_t slotBytes = std::max<size_t>(kRingSlotBytes, 2 + size_t(l.blockLines) * l.lineBytes);
  r.block.assign(size_t(l.blockLines) * l.lineBytes, 0);
  r.staging.assign(std::max<size_t>(kStagingBytes, size_t(l.blockLines) * l.lineBytes), 0);
  for (auto &slot : r.ring) slot.assign(slotBytes, 0);
  r.output.assign(std::max<size_t>(kOutputBytes, kRingSlotCount * slotBytes), 0);
  if (l.brackets) {
    for (int s = 0; s < 3; ++s) {
      r.streams[s].reserve(l.streamBytes);
      r.carry[s].reserve(size_t(kCarryLines) * l.lineBytes);
    }
    r.highBracket = TransportReadShared().secondExposure.load();
    Tables() = BracketTables{};
  }
  r.folder = TransportSpoolFolder();
  m_read = std::move(read);
  if (m_read->leftToConsume == 0) {
    // Nothing to read: the read has ended before its first line.
    m_read->readerDone = true;
    return 1;
  }
  TransportState().readerThreadExists = true;
  m_Bridge.SetBusyAbortFlag(&m_read->abort);
  m_reader = std::thread([this] { ReaderThread(); });
  return 1;
}

bool CUSBInterface::SpoolBlock(const uint8_t *data, size_t bytes, int index) {
  const Read &r = *m_read;
  RemoveSpoolFile(r.BlockFile(index + 1, true));
  if (index == 1) RemoveSpoolFile(r.BlockFile(1, false));
  const SpoolWrite w = WriteSpoolFile(r.BlockFile(index, false), r.BlockFile(index, true), data, bytes);
  if (w == SpoolWrite::kOpenFailed) ShowMessage("Open image file failed (Read) .");
  return w == SpoolWrite::kWritten;
}

void CUSBInterface::ReaderThread() {
  tavro::threads::RaiseCurrentThreadPriority();
  Read &r = *m_read;
  const ReadLayout &l = r.layout;
  std::vector<uint8_t> &block = r.block;
  uint32_t left = l.totalLines;
  int index = 1;
  // The reader runs ahead of the block loop: it keeps its last block to itself, the
  // last-block flag the scan routines test is the block loop's.
  while (!r.abort.load() && left > 0) {
    const uint32_t e = std::min(l.blockLines, left);
    left -= e;
    const uint8_t cdb[6] = {kOpRead, 0, 0, 0, static_cast<uint8_t>(e), 0};
    const uint32_t bytes = e * l.lineBytes;
    SrbRequest request;
    const uint32_t busyStart = tavro::clock::TickCount();
    bool ok = false;
    for (;;) {
      FillRequest(&request, kSrbDataIn, cdb, block.data(), bytes);
      if (ExecuteSRB(&request) == 1) {
        ok = true;
        break;
      }
      // BUSY after the request's own retries: asked again, but not once the read is
      // abandoned nor beyond the longest wait the scanner is ever given.
      if (request.targetStatus != kScsiBusy || r.abort.load() ||
          tavro::clock::TickCount() - busyStart > kScannerLongestWaitMs) {
        break;
      }
      tavro::clock::SleepMs(kBusyResendMs);
    }
    // A failed request or spool file ends the reading; the block loop then stops
    // waiting for the files that never come.
    if (!ok || !SpoolBlock(block.data(), bytes, index)) {
      r.ReadFailed();
      break;
    }
    r.FileWritten(index++);
  }
  r.ReaderDone();
}

bool CUSBInterface::ReadBlockFile(uint32_t bytes, uint8_t *buffer) {
  Read &r = *m_read;
  return r.TakeFile(r.BlockFile(r.readIndex, true), r.lastBlock, kSpoolOpen, ShowMessage, bytes, buffer);
}

bool CUSBInterface::WriteBracketFile(const char *prefix, const char *failure, int index,
                                     const std::vector<uint8_t> &stream, uint32_t lines) {
  const Read &r = *m_read;
  if (index == 0) RemoveSpoolFile(SpoolName(r.folder, prefix, kFileId, 0, false));
  RemoveSpoolFile(SpoolName(r.folder, prefix, kFileId, index + 1, true));
  const SpoolWrite w = WriteSpoolFile(SpoolName(r.folder, prefix, kFileId, index, false),
                                      SpoolName(r.folder, prefix, kFileId, index, true), stream.data(),
                                      size_t(lines) * r.layout.lineBytes);
  // A file that cannot be created is told and the read goes on: its lines are counted as
  // written, and the engine, finding no file, merges without them.
  if (w == SpoolWrite::kOpenFailed) ShowMessage(failure);
  return w == SpoolWrite::kWritten || w == SpoolWrite::kOpenFailed;
}

bool CUSBInterface::SplitBrackets(uint8_t *slotData, uint32_t lines, uint32_t *slotLines) {
  Read &r = *m_read;
  const ReadLayout &l = r.layout;
  const uint32_t b = l.lineBytes;
  const bool three = l.exposures == 3;
  *slotLines = 0;
  std::vector<uint8_t> fresh[3];
  uint32_t counts[3] = {};
  const int error = FilterNormalHiLoExpoData(r.staging.data(), lines, b, three, r.highBracket, fresh, counts);
  if (error != 0) {
    // A line of an unknown tag: the block is not split, the read goes on.
    zm41qk::WriteImageDataError(error);
    return true;
  }
  const int chosen = r.highBracket ? 1 : 2;
  const std::vector<int> used = three ? std::vector<int>{0, 1, 2} : std::vector<int>{0, chosen};
  for (int s : used) {
    r.streams[s] = r.carry[s];
    r.streams[s].insert(r.streams[s].end(), fresh[s].begin(), fresh[s].end());
  }
  size_t f = r.streams[0].size() / b;
  for (int s : used) f = std::min(f, r.streams[s].size() / b);
  for (int s : used) {
    const size_t keep = f * b;
    // A stream running ahead of the others by more than the carry holds would lose
    // lines: the read ends as a read error.
    if (r.streams[s].size() - keep > size_t(kCarryLines) * b) {
      zm41qk::WriteImageDataError(three ? 1 : 2);
      return false;
    }
    r.carry[s].assign(r.streams[s].begin() + static_cast<std::ptrdiff_t>(keep), r.streams[s].end());
  }
  std::memcpy(slotData, r.streams[0].data(), f * b);
  BracketTables &tables = Tables();
  const uint8_t count = static_cast<uint8_t>(f);
  if (three) {
    if (!WriteBracketFile("HighMultiExpoImage", "Open HighMultiExpoImage file failed (Read) .",
                          r.bracketIndex, r.streams[1], static_cast<uint32_t>(f)) ||
        !WriteBracketFile("LowMultiExpoImage", "Open LowMultiExpoImage file failed (Read) .", r.bracketIndex,
                          r.streams[2], static_cast<uint32_t>(f))) {
      return false;
    }
    tables.high.push_back(count);
    tables.low.push_back(count);
  } else {
    if (!WriteBracketFile("MultiExpoImage", "Open MultiExpoImage file failed (Read) .", r.bracketIndex,
                          r.streams[chosen], static_cast<uint32_t>(f))) {
      return false;
    }
    (r.highBracket ? tables.high : tables.low).push_back(count);
  }
  ++r.bracketIndex;
  ++tables.count;
  *slotLines = static_cast<uint32_t>(f);
  return true;
}

void CUSBInterface::RunBlockLoop() {
  Read &r = *m_read;
  const ReadLayout &l = r.layout;
  if (r.failed || r.leftToConsume == 0 || r.abort.load()) return;
  std::vector<uint8_t> &slot = r.ring[r.ringWrite];
  // Every call hands over at least the slot it filled, so a slot still full means the
  // caller has lines to take first.
  if (SlotLines(slot) != 0) return;
  const uint32_t f = std::min(l.blockLines, r.leftToConsume);
  if (r.leftToConsume <= l.blockLines) r.lastBlock = true;
  r.leftToConsume -= f;
  // The other colour modes open a read but take nothing from it.
  if (l.mode != 3 && l.mode != 5 && l.mode != 7) return;
  const uint32_t bytes = f * l.lineBytes;
  uint32_t lines = f;
  if (!l.brackets) {
    if (!ReadBlockFile(bytes, slot.data() + 2)) {
      r.failed = true;
      return;
    }
  } else {
    if (!ReadBlockFile(bytes, r.staging.data()) || !SplitBrackets(slot.data() + 2, f, &lines)) {
      r.failed = true;
      return;
    }
    if (lines == 0) return;
  }
  SetSlotLines(slot, lines);
  r.ringWrite = (r.ringWrite + 1) % kRingSlotCount;
}

int CUSBInterface::Get1BlockImage(void **data, int *lines) {
  if (!m_read || !data || !lines) {
    if (lines) *lines = 0;
    return 0;
  }
  Read &r = *m_read;
  const int most = *lines;
  RunBlockLoop();
  if (SlotLines(r.ring[r.ringRead]) == 0) {
    // Lines may still come while the reader runs or files wait to be taken.
    const bool more = !r.failed && !r.abort.load() && (!r.readerDone.load() || r.leftToConsume > 0);
    *lines = 0;
    *data = r.output.data();
    if (!more) return 0;
    tavro::clock::SleepMs(kEmptyRingSleepMs);
    std::this_thread::yield();
    return 1;
  }
  const uint32_t b = r.layout.lineBytes;
  uint32_t total = 0;
  for (uint32_t i = 0; i < kRingSlotCount; ++i) {
    std::vector<uint8_t> &slot = r.ring[r.ringRead];
    const uint32_t n = SlotLines(slot);
    if (n == 0 || (i > 0 && total > static_cast<uint32_t>(std::max(0, most)))) break;
    std::memcpy(r.output.data() + size_t(total) * b, slot.data() + 2, size_t(n) * b);
    total += n;
    SetSlotLines(slot, 0);
    r.ringRead = (r.ringRead + 1) % kRingSlotCount;
  }
  *lines = static_cast<int>(total);
  *data = r.output.data();
  return total != 0 ? 1 : 0;
}

void CUSBInterface::StopReader() {
  StopSpoolReader(m_read.get(), m_reader, m_Bridge);
}

void CUSBInterface::EndRead() {
  StopReader();
  // No block file outlives its read.
  if (m_read && !m_read->folder.empty())
    m_read->RemoveFiles([this](int i, bool c) { return m_read->BlockFile(i, c); });
  if (m_read) {
    if (!m_kept) m_kept = std::make_unique<Buffers>();
    m_kept->Take(*m_read);
  }
  m_read.reset();
}

void CUSBInterface::ReleaseResources() {
  EndRead();
  TransportReadShared().secondExposure = false;
}

}  // namespace zt71
