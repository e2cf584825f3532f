#include "usbinterface.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <system_error>

#include "clock.h"
#include "imageread.h"
#include "msgbox.h"
#include "spoolfiles.h"
#include "threads.h"
#include "zm41qk.h"

namespace fs = std::filesystem;

namespace zm41qk {

const char kModelCodes[] = "[H1,";

const BridgeProfile kZM41QKBridge = [] {
  BridgeProfile p;
  p.product = 0x0144;
  p.productAlt = 0x0143;
  p.modelCodes = kModelCodes;
  p.variantFrom = 'H';
  p.variantTo = '[';
  p.flaggedModel = ',';
  p.setupWritesTwice = true;
  p.registerReadWaitUs = 0;
  p.bulkReadPiece = 0x100000;
  p.bulkWritePiece = 0;
  return p;
}();

bool Model44Flag() {
  return TransportState().flaggedModelSeen != 0;
}

std::unique_ptr<CUSBInterface> m_Aspiemu;

namespace {

constexpr uint8_t kOpRead = 0x08;
constexpr int kOutputSlots = 10;
constexpr uint32_t kEmptySlotSleepMs = 200;
constexpr uint32_t kFullSlotStepMs = 10;
constexpr size_t kInqModelCode = 116;
constexpr size_t kInqFirmwareLetter = 144;

void ShowMessage(const char *text) {
  tavro::msgbox::Show(text, State().caption, tavro::msgbox::kOk | tavro::msgbox::kTopmost);
}

// A wait step that also lets the other thread run when waits cost nothing.
void WaitStep(uint32_t ms) {
  tavro::clock::SleepMs(ms);
  std::this_thread::yield();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The interface: every operation does nothing (value-returning ones return 0).

CAspiemu::~CAspiemu() = default;
void CAspiemu::WaitUntilReady() {}
void CAspiemu::CloseDevice() {}
int CAspiemu::AbortScan() {
  return 0;
}
int CAspiemu::ExecuteSRB(SrbRequest *) {
  return 0;
}
int CAspiemu::OpenDevice(ScannerDescriptor *) {
  return 0;
}
int CAspiemu::OpenScannerByIndex(int, ScannerDescriptor *) {
  return 0;
}
LastErrorCode CAspiemu::GetLastErrorCode() {
  return 0;
}
void CAspiemu::ReleaseResources() {}
void CAspiemu::GetInquiryData(InquiryBlock *) {}
void CAspiemu::GetBlockLines(int *, int *) {}
void CAspiemu::OpenReadImageRoutine(int, int, uint8_t, int, int, int, int, int) {}
int CAspiemu::GetPackedBlock(void **, int *) {
  return 0;
}
void CAspiemu::Nop() {}
int CAspiemu::SetPixelSelection(int, const uint8_t *, uint16_t, uint16_t) {
  return 0;
}
void CAspiemu::SetTransferParams(uint8_t, uint16_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void CAspiemu::LoadChannelTables1(const uint16_t *, const uint16_t *, const uint16_t *, const uint16_t *,
                                  uint16_t) {}
void CAspiemu::LoadChannelTables2(const uint16_t *, const uint16_t *, const uint16_t *, const uint16_t *,
                                  uint16_t) {}
void CAspiemu::SetSampleMask(int, int, int) {}
int CAspiemu::Get1BlockImage(uint8_t **, int32_t *) {
  return 0;
}
void CAspiemu::CompactChannelTables2(const uint8_t *, uint16_t, uint16_t) {}
void CAspiemu::CompactChannelTables1(const uint8_t *, uint16_t, uint16_t, float, float, float) {}
void CAspiemu::OpenReadImageRoutineEx(int32_t, int32_t, int32_t, uint8_t, int32_t, int32_t) {}
void CAspiemu::CloseReadImageRoutine() {}

// ---------------------------------------------------------------------------------------
// The single-exposure read in progress. The atomics are what the reader thread and the
// caller's thread share; the layout, mask and folder are fixed before the reader starts;
// everything else belongs to the caller's thread.

struct CUSBInterface::SingleRead : SpoolHandOver {
  ReadLayout layout;
  std::vector<uint8_t> mask;
  fs::path folder;

  std::atomic<bool> lastBlock{false};

  // Caller's thread.
  int nextFile = 1;  // the file index the next packing takes
  RequestPlan plan;
  uint32_t leftToPack = 0;
  bool firstPacked = false;
  uint32_t firstYield = 0;
  bool endedShort = false;
  uint32_t delivered = 0;
  EvenOddPacker evenOdd;
  RgbPacker rgb;
  struct Slot {
    bool ready = false;
    uint32_t lines = 0;
    std::vector<uint8_t> data;
  };
  Slot ring[kOutputSlots];
  int ringWrite = 0, ringRead = 0;
  std::vector<uint8_t> raw;       // one file's raw groups
  std::vector<uint8_t> restored;  // the raw groups after EvenOddPacking
};

namespace {

// Colour modes 8 and 12 (RGBI) are read as the 8-bit and 16-bit colour modes.
int32_t MultiExposureReadMode(int32_t mode) {
  return mode == 8 ? 3 : mode == 12 ? 7 : mode;
}

ImageReadVariant MultiExposureVariant() {
  ImageReadVariant v;
  v.readMode = MultiExposureReadMode;
  v.lengthNeedsHost = true;
  v.emptyWithoutLength = true;
  v.tagErrorThree = 4;
  v.tagErrorTwo = 5;
  v.reportError = WriteImageDataError;
  return v;
}

}  // namespace

CUSBInterface::CUSBInterface() : m_Bridge(kZM41QKBridge) {
  m_Bridge.SetReadVariant(MultiExposureVariant());
}

CUSBInterface::~CUSBInterface() {
  ReleaseResources();
}

// ---------------------------------------------------------------------------------------
// Device and requests.

void CUSBInterface::WaitUntilReady() {
  static constexpr uint8_t kCdb[6] = {0, 0, 0, 0, 0, 0};
  SrbRequest request;
  FillRequest(&request, 0, kCdb, nullptr, 0);
  ExecuteSRB(&request);
}

void CUSBInterface::CloseDevice() {
  m_Bridge.CloseDevice();
}

int CUSBInterface::ExecuteSRB(SrbRequest *request) {
  // The reference's sender: command select, the data-in phase polls, the wait after
  // firmware data, the busy retry (1 ms while a reader runs, else 1500 ms) and the
  // automatic REQUEST SENSE; each attempt holds the bridge against the other thread.
  return m_Bridge.fnSendASPI32Command(request);
}

int CUSBInterface::OpenDevice(ScannerDescriptor *descriptor) {
  return m_Bridge.OpenDevice(descriptor);
}

int CUSBInterface::OpenScannerByIndex(int index, ScannerDescriptor *descriptor) {
  return m_Bridge.OpenScannerByIndex(index, descriptor);
}

LastErrorCode CUSBInterface::GetLastErrorCode() {
  return m_Bridge.GetLastErrorCode();
}

void CUSBInterface::GetInquiryData(InquiryBlock *block) {
  State().firmwareLetterFlag = TransportState().inquiryCache[kInqFirmwareLetter] == 'F' ? 1 : 0;
  CopyInquiryCache(block);
}

void CUSBInterface::Nop() {}

int CUSBInterface::AbortScan() {
  StopReader();
  m_Bridge.StopImageReader();
  return SendScanStop(m_Bridge, [this](SrbRequest *request) { return ExecuteSRB(request); });
}

// ---------------------------------------------------------------------------------------
// The reference operations this library keeps unchanged.

void CUSBInterface::SetTransferParams(uint8_t exposureCount, uint16_t unused1, int32_t unused2,
                                      int32_t infraredOn, int32_t hostProcessing, int32_t multiExposure,
                                      int32_t packedPixels) {
  m_Bridge.SetTransferParams(exposureCount, unused1, unused2, infraredOn, hostProcessing, multiExposure,
                             packedPixels);
}
void CUSBInterface::LoadChannelTables1(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                                       const uint16_t *infrared, uint16_t count) {
  m_Bridge.LoadChannelTables1(red, green, blue, infrared, count);
}
void CUSBInterface::LoadChannelTables2(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                                       const uint16_t *infrared, uint16_t count) {
  m_Bridge.LoadChannelTables2(red, green, blue, infrared, count);
}
void CUSBInterface::SetSampleMask(int bits, int unused1, int unused2) {
  m_Bridge.SetSampleMask(bits, unused1, unused2);
}
void CUSBInterface::CompactChannelTables2(const uint8_t *mask, uint16_t maskLength, uint16_t count) {
  m_Bridge.CompactChannelTables2(mask, maskLength, count);
}
void CUSBInterface::CompactChannelTables1(const uint8_t *mask, uint16_t maskLength, uint16_t count,
                                          float redFactor, float greenFactor, float blueFactor) {
  m_Bridge.CompactChannelTables1(mask, maskLength, count, redFactor, greenFactor, blueFactor);
}

// ---------------------------------------------------------------------------------------
// The multi-exposure read: the reference's image read on the bridge, with this library's
// sizing and error ids (MultiExposureVariant). Its reader sends through the bridge's
// request sender, which is this library's ExecuteSRB.

void CUSBInterface::OpenReadImageRoutineEx(int32_t colourMode, int32_t width, int32_t lines, uint8_t samples,
                                           int32_t unused, int32_t colourDelay) {
  // The single-exposure read shares the spool folder and the reader flags: one read at a
  // time, and this one never restores the column stagger.
  EndRead();
  m_Bridge.OpenReadImageRoutine(colourMode, width, lines, samples, unused, colourDelay);
}

int CUSBInterface::Get1BlockImage(uint8_t **lines, int32_t *count) {
  uint8_t *unusedLines = nullptr;
  int32_t unusedCount = 0;
  return m_Bridge.Get1BlockImage(lines ? lines : &unusedLines, count ? count : &unusedCount);
}

void CUSBInterface::CloseReadImageRoutine() {
  m_Bridge.CloseReadImageRoutine();
  State().singleBracket = 0;
}

const ImageReadState *CUSBInterface::MultiExposureRead() const {
  return m_Bridge.ImageRead();
}

// ---------------------------------------------------------------------------------------
// The single-exposure read.

int CUSBInterface::SetPixelSelection(int evenColumns, const uint8_t *badPixels, uint16_t pixelCount,
                                     uint16_t maskSize) {
  m_Mask = BuildPixelSelection(evenColumns, badPixels, pixelCount, maskSize);
  return pixelCount;
}

const ReadLayout *CUSBInterface::Layout() const {
  return m_read ? &m_read->layout : nullptr;
}

bool CUSBInterface::ReadEndedShort() const {
  return m_read && m_read->endedShort;
}

void CUSBInterface::GetBlockLines(int *linesPerBlock, int *lastBlockLines) {
  const uint32_t L = m_read ? m_read->layout.blockLines : 0;
  const uint32_t rest = L ? m_read->layout.lines % L : 0;
  if (linesPerBlock) *linesPerBlock = static_cast<int>(L);
  if (lastBlockLines) *lastBlockLines = static_cast<int>(rest ? rest : L);
}

fs::path CUSBInterface::SpoolFile(int index, bool complete) const {
  char name[64];
  std::snprintf(name, sizeof name, "%sReadImage_%d.tmp", complete ? "~" : "", index);
  return m_read->folder / name;
}

void CUSBInterface::OpenReadImageRoutine(int infrared, int multiExposure, uint8_t, int width, int lines,
                                         int colourMode, int lineGap, int dpi) {
  // One read at a time: a read still open ends with its reader first (the mask set for
  // this read stays).
  EndRead();
  auto read = std::make_unique<SingleRead>();
  SingleRead &r = *read;
  const uint8_t model = TransportState().inquiryCache[kInqModelCode];
  // The 5000-dpi models never restage the columns.
  const bool evenOdd = model != 'H' && model != '[';
  const bool valid = multiExposure == 0 && width > 0 && lines > 0 && lineGap >= 0 &&
                     ComputeReadLayout(static_cast<uint32_t>(width), static_cast<uint32_t>(lines), colourMode,
                                       infrared != 0, static_cast<uint32_t>(lineGap),
                                       static_cast<uint32_t>(std::max(0, dpi)), evenOdd, &r.layout);
  if (!valid) {
    // Nothing to read: the read has ended before its first line, with nothing allocated.
    r.endedShort = true;
    r.readerDone = true;
    m_read = std::move(read);
    return;
  }
  const ReadLayout &l = r.layout;
  r.mask = m_Mask;
  r.leftToPack = l.lines;
  const size_t slotBytes = size_t(l.packedLineBytes) * l.blockLines;
  for (auto &slot : r.ring) slot.data.assign(slotBytes, 0);
  r.raw.reserve(size_t(l.groupBytes) * l.blockLines);
  r.rgb.Init(l);
  if (l.evenOdd) r.evenOdd.Init(l, r.mask);
  r.folder = TransportSpoolFolder();
  m_read = std::move(read);

  TransportState().readerThreadExists = true;
  m_Bridge.SetBusyAbortFlag(&m_read->abort);
  m_reader = std::thread([this] { ReaderThread(); });
}

bool CUSBInterface::SpoolBlock(const uint8_t *data, size_t bytes, int index) {
  RemoveSpoolFile(SpoolFile(index + 1, true));
  if (index == 1) RemoveSpoolFile(SpoolFile(1, false));
  const SpoolWrite w = WriteSpoolFile(SpoolFile(index, false), SpoolFile(index, true), data, bytes);
  if (w == SpoolWrite::kOpenFailed) ShowMessage("Open image file failed (Read) .");
  return w == SpoolWrite::kWritten;
}

void CUSBInterface::ReaderThread() {
  tavro::threads::RaiseCurrentThreadPriority();
  SingleRead &r = *m_read;
  const ReadLayout &l = r.layout;
  std::vector<uint8_t> block(size_t(l.groupBytes) * l.blockLines);
  RequestPlan plan;
  uint32_t left = l.lines;
  uint32_t firstYield = 0;
  int index = 1;
  while (!r.abort.load() && left > 0) {
    bool last = false;
    const uint32_t g = plan.Next(left, l.blockLines, index, firstYield, &last);
    if (last) r.lastBlock = true;
    left -= g;
    const uint32_t bytes = g * l.groupBytes;
    const uint8_t cdb[6] = {kOpRead, 0, 0, 0, static_cast<uint8_t>(g * l.channels), 0};
    SrbRequest request;
    FillRequest(&request, kSrbDataIn, cdb, block.data(), bytes);
    // A BUSY scanner is asked again inside the request until it answers, the read is
    // abandoned or the longest wait has passed; any failure ends the reading.
    if (ExecuteSRB(&request) != 1) {
      r.ReadFailed();
      break;
    }
    // The packing side takes the second file to complete the first block: both sides
    // find its size from the first block's yield.
    if (index == 1 && left > 0) firstYield = FirstBlockYield(l, r.mask, block.data(), g, last);
    if (!SpoolBlock(block.data(), bytes, index)) {
      r.ReadFailed();
      break;
    }
    r.FileWritten(index++);
  }
  r.ReaderDone();
}

bool CUSBInterface::ReadBlockFromFile(uint32_t bytes, uint8_t *buffer) {
  SingleRead &r = *m_read;
  return r.TakeFile(SpoolFile(r.readIndex, true), r.lastBlock.load(), kSpoolOpen, ShowMessage, bytes, buffer);
}

bool CUSBInterface::PackFile(uint32_t groups, bool last, uint8_t *out, uint32_t *finished,
                             uint32_t firstYield) {
  SingleRead &r = *m_read;
  const ReadLayout &l = r.layout;
  r.raw.resize(size_t(groups) * l.groupBytes);
  ++r.nextFile;
  if (!ReadBlockFromFile(static_cast<uint32_t>(r.raw.size()), r.raw.data())) return false;
  const uint8_t *lines = r.raw.data();
  uint32_t count = groups * l.channels;
  if (l.evenOdd) {
    if (!r.evenOdd.Pack(r.raw.data(), count, last, r.restored)) return false;
    lines = r.restored.data();
    count = static_cast<uint32_t>(r.restored.size() / l.lineBytes);
  }
  return r.rgb.Pack(lines, count, out, finished, firstYield);
}

void CUSBInterface::PackNextBlock() {
  SingleRead &r = *m_read;
  const ReadLayout &l = r.layout;
  if (r.abort.load()) r.endedShort = true;
  if (r.endedShort || r.leftToPack == 0) return;
  SingleRead::Slot &slot = r.ring[r.ringWrite];
  // The caller takes a slot for every one packed, so a full slot means nothing to do.
  if (slot.ready) {
    WaitStep(kFullSlotStepMs);
    return;
  }
  auto fail = [&] {
    r.endedShort = true;
    r.leftToPack = 0;
  };
  uint32_t lines = 0;
  bool last = false;
  if (!r.firstPacked) {
    r.firstPacked = true;
    const uint32_t g1 = r.plan.Next(r.leftToPack, l.blockLines, r.nextFile, 0, &last);
    uint32_t y = 0;
    // Packed straight into the slot, the second file's lines behind the first's.
    if (!PackFile(g1, last, slot.data.data(), &y, 0)) return fail();
    r.leftToPack -= g1;
    r.firstYield = y;
    lines = y;
    if (y < l.blockLines && r.leftToPack > 0) {
      const uint32_t g2 = r.plan.Next(r.leftToPack, l.blockLines, r.nextFile, y, &last);
      uint32_t more = 0;
      if (!PackFile(g2, last, slot.data.data() + size_t(y) * l.packedLineBytes, &more, y)) return fail();
      r.leftToPack -= g2;
      lines += more;
    }
  } else {
    const uint32_t g = r.plan.Next(r.leftToPack, l.blockLines, r.nextFile, r.firstYield, &last);
    if (!PackFile(g, last, slot.data.data(), &lines, 0)) return fail();
    r.leftToPack -= g;
  }
  slot.lines = lines;
  slot.ready = true;
  r.ringWrite = (r.ringWrite + 1) % kOutputSlots;
}

int CUSBInterface::GetPackedBlock(void **data, int *lines) {
  if (lines) *lines = 0;
  if (!m_read || !data || !lines) return 0;
  SingleRead &r = *m_read;
  if (!r.endedShort) PackNextBlock();
  SingleRead::Slot &slot = r.ring[r.ringRead];
  if (!slot.ready) {
    // Everything packed and handed over, and still lines missing: they never come.
    if (r.leftToPack == 0 && r.delivered < r.layout.lines) r.endedShort = true;
    tavro::clock::SleepMs(kEmptySlotSleepMs);
    return 0;
  }
  // The caller works on the slot itself: it is packed again only after the caller's
  // next call, once the ring has come round to it.
  *data = slot.data.data();
  *lines = static_cast<int>(slot.lines);
  r.delivered += slot.lines;
  slot.ready = false;
  r.ringRead = (r.ringRead + 1) % kOutputSlots;
  return 1;
}

void CUSBInterface::StopReader() {
  StopSpoolReader(m_read.get(), m_reader, m_Bridge);
}

void CUSBInterface::ReleaseResources() {
  EndRead();
  m_Mask.clear();
  m_Mask.shrink_to_fit();
}

void CUSBInterface::EndRead() {
  StopReader();
  // No block file outlives its read.
  if (m_read && !m_read->folder.empty())
    m_read->RemoveFiles([this](int i, bool c) { return SpoolFile(i, c); });
  m_read.reset();
}

}  // namespace zm41qk
