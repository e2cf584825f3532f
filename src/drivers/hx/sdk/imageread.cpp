// The threaded image read of the HX device interface. A reader thread programs and
// starts the scan on DriverCommand, reads blocks of lines and spools each to a file of
// the spool folder, under its plain name while written and its "~" name once complete.
// The command thread loads the complete files in order into a ring of five block slots
// and hands them out one at a time. The move to the complete name is the hand-over; the
// flags and counters the two threads share are atomics.
//
// Unlike the reader's first form, a read that cannot go on ends: the collector's waits
// end once the reader is done or stopped, a failed line read stops the reader before
// its block is spooled, and Get1BlockImage then answers kImageReadEnded.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "clock.h"
#include "cusbinterface.h"
#include "folders.h"
#include "hxcommand.h"
#include "imageread.h"
#include "msgbox.h"
#include "threads.h"

namespace fs = std::filesystem;

namespace {

// Collector waits.
constexpr uint32_t kNothingReadyMs = 200;
constexpr uint32_t kFirstBlockPollMs = 3000;
constexpr uint32_t kNextFilePollMs = 1000;
constexpr uint32_t kOpenRetryMs = 300;
constexpr int kOpenTries = 6;
constexpr uint32_t kStopPollMs = 10;

constexpr char kSpoolFolderName[] = "TempScanFile";
constexpr char kSpoolMarkerFile[] = "TempScanFile.txt";

void RemoveFile(const fs::path &p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool Exists(const fs::path &p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool KnownColourMode(int colourMode) {
  return ImageReadBytesPerLine(colourMode, 1) != 0;
}

// Once per library load: TempScanFile under local application data, with its marker
// file; without the marker, the application-data folder itself.
void PrepareSpoolFolder(HxInterfaceState &s) {
  if (s.spoolPrepared) return;
  const fs::path appData = tavro::folders::LocalAppData();
  const fs::path folder = appData / kSpoolFolderName;
  CreateFolderTree(folder);
  bool marked = false;
  if (std::FILE *f = std::fopen((folder / kSpoolMarkerFile).c_str(), "w+")) {
    std::fputs("Create TempScanFile.txt OK\n", f);
    marked = std::fclose(f) == 0;
  }
  s.spoolFolder = marked ? folder : appData;
  s.spoolPrepared = true;
}

// The reader tells a waiting collector that it spooled a block or is done.
void TellSpooled(HxInterfaceState &s) {
  { std::lock_guard<std::mutex> lock(s.spoolMutex); }
  s.spooled.notify_all();
}

// The collector's pause of ms while the reader has spooled nothing since it had written
// `written` blocks. In real time it sleeps the whole pause. Under time scale 0 a sleep is
// only a yield, and the collector would look for the spool file, print its trace line
// and call the host's line callback thousands of times a block: there it waits until the
// reader spools a block or is done (it always ends: a failed read ends it too), and the
// clock counts the pause as a sleep does.
void WaitForSpool(HxInterfaceState &s, uint32_t ms, int written) {
  if (tavro::clock::TimeScale() > 0) {
    SleepMs(ms);
    return;
  }
  tavro::clock::ScaleWaitMs(ms);
  std::unique_lock<std::mutex> lock(s.spoolMutex);
  s.spooled.wait(lock, [&] { return s.writeCounter.load() != written || s.readerDone.load(); });
}

void ReaderMessage(const char *text) {
  tavro::msgbox::Show(text, "", tavro::msgbox::kOk | tavro::msgbox::kIconError | tavro::msgbox::kTopmost);
}

}  // namespace

uint32_t ImageReadBytesPerLine(int colourMode, int width) {
  const uint32_t w = static_cast<uint32_t>(std::max(0, width));
  switch (colourMode) {
    case 3: return w * 3;
    case 7:
    case 8: return w * 6;
    case 12: return w * 12;
    default: return 0;
  }
}

uint16_t ImageReadLinesPerBlock(uint32_t bytesPerLine, uint32_t lines, int dice, int lineCountMode) {
  if (bytesPerLine == 0) return 0;
  uint32_t b = static_cast<uint16_t>(kBlockBytesMax / bytesPerLine);
  if (lineCountMode == 1) b = dice ? std::min(b, lines + 1) : std::min(b, lines * 3 / 4 + 1);
  b = std::min<uint32_t>(b, kLinesPerBlockMax);
  if (dice) b -= b % 4;
  return static_cast<uint16_t>(b == 0 ? 1 : b);
}

fs::path SpoolFileName(int number, bool complete) {
  const std::string name = std::string(complete ? "~" : "") + "ReadImage_" + std::to_string(number) + ".tmp";
  return InterfaceState().spoolFolder / name;
}

void ReadImageThread() {
  HxInterfaceState &s = InterfaceState();
  const char *message = nullptr;
  bool failed = false;
  // A scan that could not be programmed and started delivers nothing worth spooling.
  if (!DriverCommand().SetScanParameter()) failed = true;
  // The chip's lines must be the lines the blocks are cut into, or every block after the
  // first would start inside a line.
  if (!failed && AsicState.readLineBytes != s.bytesPerLine) failed = true;
  if (!failed && s.reader.size() < kReaderBytes) s.reader.assign(kReaderBytes, 0);
  const size_t spoolBytes = static_cast<size_t>(s.blockSize) - 2;
  while (!failed && s.linesToRead.load() > 0 && !s.stopRequest.load()) {
    const uint32_t n = std::min<uint32_t>(s.linesPerBlock, s.linesToRead.load());
    s.linesToRead -= n;
    if (static_cast<uint64_t>(n) * AsicState.readLineBytes > s.reader.size() ||
        spoolBytes > s.reader.size()) {
      failed = true;  // the lines would not fit the reader's buffer
      break;
    }
    if (!DriverCommand().ReadScanLines(s.reader.data(), static_cast<int>(n)) || !lastChipStatus) {
      failed = true;  // the block is incomplete: it is not spooled
      break;
    }
    const int number = s.writeCounter.load();
    if (number == 1) RemoveFile(SpoolFileName(1, false));
    RemoveFile(SpoolFileName(number + 1, true));
    const fs::path writing = SpoolFileName(number, false);
    std::FILE *f = std::fopen(writing.c_str(), "wbx");
    if (!f) {
      message = "Open image file failed (Read) .";
      failed = true;
      break;
    }
    const bool written = std::fwrite(s.reader.data(), 1, spoolBytes, f) == spoolBytes;
    const bool closed = std::fclose(f) == 0;
    const fs::path complete = SpoolFileName(number, true);
    RemoveFile(complete);
    std::error_code ec;
    if (written && closed) fs::rename(writing, complete, ec);
    if (!written || !closed || ec) {
      RemoveFile(writing);  // a full disk: the block is lost, so the read is
      failed = true;
      break;
    }
    s.writeCounter = number + 1;
    s.firstBlockWritten = 1;
    TellSpooled(s);
  }
  if (failed) s.readerFailed = 1;
  s.readerDone = 1;
  TellSpooled(s);
  // After the done flag, so that no collector waits on the box.
  if (message) ReaderMessage(message);
}

int ReadSpoolBlock(uint8_t *destination, uint32_t bytes) {
  HxInterfaceState &s = InterfaceState();
  // The reader may end or be stopped before it writes the file: then it never comes. The
  // pauses wait for the reader (WaitForSpool): the count of spooled blocks is taken before
  // each look, so that a block spooled after the look ends the pause.
  for (int written = s.writeCounter.load(); !s.firstBlockWritten.load(); written = s.writeCounter.load()) {
    if (s.readerDone.load() || s.stopRequest.load()) {
      if (s.firstBlockWritten.load()) break;
      return 0;
    }
    s.emptyPolls++;
    WaitForSpool(s, kFirstBlockPollMs, written);
  }
  const int number = s.readCounter.load();
  const fs::path complete = SpoolFileName(number, true);
  for (int written = s.writeCounter.load(); !Exists(complete); written = s.writeCounter.load()) {
    if (s.stopRequest.load()) return 0;
    // Done is set after the reader's last move, so a file not there now never comes.
    if (s.readerDone.load() && !Exists(complete)) return 0;
    s.emptyPolls++;
    WaitForSpool(s, kNextFilePollMs, written);
  }
  std::FILE *f = nullptr;
  for (int i = 0; i < kOpenTries && !f; ++i) {
    f = std::fopen(complete.c_str(), "rb");
    if (!f && i + 1 < kOpenTries) SleepMs(kOpenRetryMs);
  }
  if (!f) {
    tavro::msgbox::Show(number < s.writeCounter.load() ? "Open image file failed (Write) ."
                                                       : "Open image file failed (Write < Read) .",
                        "", tavro::msgbox::kOk | tavro::msgbox::kIconError | tavro::msgbox::kTopmost);
    return 0;
  }
  const size_t got = std::fread(destination, 1, bytes, f);
  std::fclose(f);
  RemoveFile(complete);
  s.readCounter = number + 1;
  return got == bytes ? 1 : 0;
}

void CUSBInterface::OpenReadImageRoutine(int colourMode, int width, int lines) {
  HxInterfaceState &s = InterfaceState();
  // One read at a time: a read left open ends first.
  StopReader();
  RemoveSpoolFiles();
  delete[] m_pBlock;
  m_pBlock = nullptr;
  s.readOpen = false;
  s.collectorEnded = true;
  s.collectorFailed = false;
  s.readerFailed = 0;
  s.emptyPolls = 0;
  s.linesLeft = 0;
  s.linesPerBlock = 0;

  uint32_t bytesPerLine = s.bytesPerLine;
  if (s.lineCountMode == 1) bytesPerLine = ImageReadBytesPerLine(colourMode, width);
  if (!KnownColourMode(colourMode) || bytesPerLine == 0 || bytesPerLine > kBlockBytesMax) {
    // No block size can be derived: no read starts, and the close reports the failure.
    s.collectorFailed = true;
    lastChipStatus = 0;
    return;
  }

  // A carriage that did not come to rest on its way to the scan's start: no read starts, and
  // the close reports the failure without waiting for that motor once more.
  if (!DriverCommand().PrepareScanPosition() && MotorMoveIncomplete()) {
    s.collectorFailed = true;
    lastChipStatus = 0;
    return;
  }
  AsicState.imageReadRunning = 1;
  s.colourMode = static_cast<uint16_t>(colourMode);
  s.width = width;
  s.totalLines = lines;
  s.linesLeft = static_cast<uint32_t>(std::max(0, lines));
  s.stopRequest = 0;

  if (s.transfer.size() != kTransferBytes) s.transfer.assign(kTransferBytes, 0);
  if (s.ring.size() != static_cast<size_t>(kRingSlots) * kRingSlotBytes)
    s.ring.assign(static_cast<size_t>(kRingSlots) * kRingSlotBytes, 0);
  std::fill(s.transfer.begin(), s.transfer.end(), 0);
  std::fill(s.ring.begin(), s.ring.end(), 0);
  s.fillIndex = s.takeIndex = 0;

  s.bytesPerLine = bytesPerLine;
  s.linesPerBlock = ImageReadLinesPerBlock(bytesPerLine, s.linesLeft, s.dice, s.lineCountMode);
  s.blockSize = s.linesPerBlock * bytesPerLine + 2;
  m_pBlock = new uint8_t[s.blockSize]();

  s.firstBlockWritten = 0;
  s.readerDone = 0;
  s.readCounter = 1;
  s.writeCounter = 1;
  PrepareSpoolFolder(s);
  s.linesToRead = s.linesLeft;
  s.readOpen = true;
  s.collectorEnded = false;

  // The reader raises its own priority as it starts (WorkerThread).
  m_pThread = std::make_unique<tavro::threads::WorkerThread>(ReadImageThread);
  m_pThread->SetStartFlag();
}

void CUSBInterface::FillBlockRing() {
  HxInterfaceState &s = InterfaceState();
  if (s.collectorEnded || s.linesLeft == 0 || s.stopRequest.load()) return;
  if (s.fillIndex == kRingSlots) s.fillIndex = 0;
  uint8_t *slot = s.ring.data() + static_cast<size_t>(s.fillIndex) * kRingSlotBytes;
  uint16_t count;
  std::memcpy(&count, slot, 2);
  if (count != 0) return;
  // The next block not spooled yet: the slot stays empty, so the caller hears "no block
  // ready" and can poll its cancel in the meantime.
  if (!s.readerDone.load() && !Exists(SpoolFileName(s.readCounter.load(), true))) {
    s.emptyPolls++;
    return;
  }
  const uint32_t n = std::min<uint32_t>(s.linesPerBlock, s.linesLeft);
  s.linesLeft -= n;
  if (!KnownColourMode(s.colourMode) || !ReadSpoolBlock(s.transfer.data(), n * s.bytesPerLine)) {
    s.collectorEnded = true;
    // A stop is no failure; a reader that ended early or a block that could not be
    // read is.
    if (!s.stopRequest.load()) s.collectorFailed = true;
    return;
  }
  count = static_cast<uint16_t>(n);
  std::memcpy(slot, &count, 2);
  std::memcpy(slot + 2, s.transfer.data(), static_cast<size_t>(n) * s.bytesPerLine);
  ++s.fillIndex;
}

int CUSBInterface::Get1BlockImage(uint8_t **data, int *lines) {
  HxInterfaceState &s = InterfaceState();
  if (lines) *lines = 0;
  if (!s.readOpen || !m_pBlock) return kImageReadEnded;
  // Counted before the look for the next block, so that a block spooled after the look
  // ends the wait below.
  const int written = s.writeCounter.load();
  FillBlockRing();
  if (s.takeIndex == kRingSlots) s.takeIndex = 0;
  uint8_t *slot = s.ring.data() + static_cast<size_t>(s.takeIndex) * kRingSlotBytes;
  uint16_t count;
  std::memcpy(&count, slot, 2);
  if (count == 0) {
    if (s.collectorEnded || s.linesLeft == 0 || s.stopRequest.load()) return kImageReadEnded;
    WaitForSpool(s, kNothingReadyMs, written);
    return 0;
  }
  std::memcpy(m_pBlock, slot + 2, s.blockSize);
  if (data) *data = m_pBlock;
  if (lines) *lines = count;
  std::memset(slot, 0, 2);
  ++s.takeIndex;
  return 1;
}

int CUSBInterface::GetBlockLines(int *linesPerBlock, int *lastBlockLines) {
  const HxInterfaceState &s = InterfaceState();
  const int b = s.linesPerBlock;
  if (linesPerBlock) *linesPerBlock = b;
  if (lastBlockLines) {
    const int rest = b > 0 ? s.totalLines % b : 0;
    *lastBlockLines = rest == 0 ? b : rest;
  }
  return 1;
}

int CUSBInterface::CloseReadImageRoutine() {
  HxInterfaceState &s = InterfaceState();
  StopReader();
  RemoveSpoolFiles();
  AsicState.imageReadRunning = 0;
  delete[] m_pBlock;
  m_pBlock = nullptr;
  const bool readFailed = s.readerFailed.load() || s.collectorFailed;
  s.readOpen = false;
  s.collectorEnded = true;
  const int finished = DriverCommand().FinishScanReturn();
  const int lamp = DriverCommand().SetIRLamp(1);
  // A read that ended on a failure, or a scan end that failed, is reported.
  return readFailed || !finished ? 0 : lamp;
}

void CUSBInterface::StopReader() {
  HxInterfaceState &s = InterfaceState();
  s.stopRequest = 1;
  if (m_pThread) {
    while (!s.readerDone.load()) WaitForSpool(s, kStopPollMs, s.writeCounter.load());
    m_pThread->Join();
    m_pThread.reset();
  }
}

void CUSBInterface::RemoveSpoolFiles() {
  HxInterfaceState &s = InterfaceState();
  if (s.spoolFolder.empty()) return;
  // Blocks spooled and not loaded, and the one the reader may have left half written.
  for (int n = s.readCounter.load(); n <= s.writeCounter.load(); ++n) {
    RemoveFile(SpoolFileName(n, true));
    RemoveFile(SpoolFileName(n, false));
  }
}

uint16_t CUSBInterface::LinesPerBlock() {
  return InterfaceState().linesPerBlock;
}
uint32_t CUSBInterface::BytesPerLine() {
  return InterfaceState().bytesPerLine;
}
fs::path CUSBInterface::SpoolFolder() {
  return InterfaceState().spoolFolder;
}
int CUSBInterface::EmptyPolls() {
  return InterfaceState().emptyPolls.load();
}
bool CUSBInterface::ReadFailed() {
  const HxInterfaceState &s = InterfaceState();
  return s.readerFailed.load() || s.collectorFailed;
}
