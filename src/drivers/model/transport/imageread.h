// The threaded image read of the transport: block sizing, the averaging of multiple
// samples, the assembly of tagged colour records into finished lines and the split of a
// multi-exposure block into its streams. CUSBInterface drives them (imageread.cpp); they
// are free of the device so that their rules can be checked alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "spoolfiles.h"

constexpr uint32_t kRingSlots = 5;
constexpr uint32_t kSlotBytes = 0x200000;
constexpr uint32_t kHandOverBytes = 0xA00000;
constexpr uint32_t kWorkBytes = 0x200000;
constexpr uint32_t kOverflowBytes = 0x200000;
constexpr uint32_t kBlockSpace = 0x1FFFE0;  // what one slot takes of records
constexpr uint16_t kMovedAsideTag = 0xCDCD;
constexpr size_t kMultiExposureCarry = 6;

// Sizes a read derives from its parameters.
struct ReadGeometry {
  uint32_t recordLength = 0;
  uint32_t channels = 0;
  uint32_t totalRecords = 0;
  uint32_t recordsPerBlock = 0;
  uint32_t recordsPerSlot = 0;
  uint32_t lineLength = 0;
};

struct ReadParams {
  int32_t colourMode = 3;
  int32_t width = 0;
  int32_t lines = 0;
  uint8_t samples = 1;
  bool infrared = false;
  bool packed = false;
  bool multiExposure = false;
  uint8_t exposureCount = 2;  // 3: three exposures, otherwise two
};

// One line into ErrorStatus.txt of the work folder, replacing what it held.
void WriteErrorStatus(int id);

// What a library of the older line reads its own way through this image read; the
// defaults are the reference driver's.
struct ImageReadVariant {
  // The caller's colour mode as this read sizes and samples it (null: unchanged).
  int32_t (*readMode)(int32_t mode) = nullptr;
  // The record length comes from the colour mode only while the host applies the tables
  // (the fifth transfer value); otherwise, and for the one-channel modes in the pixel
  // format, the length of the previous read stays.
  bool lengthNeedsHost = false;
  // A read whose record length is still unknown (no previous one) opens with nothing to
  // read, instead of taking a one-channel record.
  bool emptyWithoutLength = false;
  // The report of an unknown tag in a multi-exposure block: its error id with three and
  // with two exposures.
  int tagErrorThree = 1, tagErrorTwo = 2;
  void (*reportError)(int id) = WriteErrorStatus;
};

// previousRecordLength is kept for the colour modes that do not set one; with the
// variant's emptyWithoutLength a length that stays unknown gives recordLength 0.
ReadGeometry ComputeReadGeometry(const ReadParams &p, uint32_t previousRecordLength,
                                 const ImageReadVariant &variant = {}, bool hostProcessing = true);
// The record count a READ asks for when it takes `records` records of the block.
uint32_t ReadCommandCount(uint32_t records, uint32_t samples, bool infrared);
// Bytes the reader's block buffer needs.
uint64_t ReadBlockBytes(const ReadGeometry &g, uint32_t samples, bool infrared);

// The red, green and blue records that did not make a whole group of samples.
struct SampleCarry {
  std::vector<uint8_t> records[3];
  void Clear() {
    for (auto &r : records) r.clear();
  }
};

// Averages groups of `samples` (2, 4 or 8) records of each colour word by word (16-bit
// words, the tag included) in place; infrared records are copied. The block holds
// `count` records of recordLength bytes and may grow by the carried records. Returns the
// number of output records.
uint32_t AverageSamples(std::vector<uint8_t> &block, uint32_t count, uint32_t recordLength, uint32_t samples,
                        SampleCarry &carry);

// The per-colour queues of one stream and the lines they make: the n-th line takes the
// n-th record of each colour, the queues holding the records that came before their line
// could be made. A block's records are first paired into lines by their tags alone; the
// lines are then built in parallel bands, and the records still waiting are queued.
class RecordAssembler {
 public:
  // width samples per record, 8- or 16-bit; colours 3 or 4 (with infrared); the queue
  // depth in records.
  void Init(uint32_t width, bool wide, uint32_t colours, uint32_t delay);
  uint32_t LineLength() const { return m_colours * m_recordBytes; }
  // Assembles the records of a block. Lines go to `slot` until it holds slotMax, then
  // to the overflow. False when a colour ran ahead of the others by more than the queue
  // holds or the overflow is full (the read cannot go on without losing lines).
  bool Assemble(const uint8_t *block, uint32_t count, uint32_t recordLength, uint8_t *slot, uint32_t slotMax,
                uint32_t *slotLines);
  std::vector<uint8_t> overflow;
  uint32_t overflowLines = 0;

 private:
  // One line of a block: where it goes and, per colour, its samples, either in a record of
  // the block (its gains still to apply) or in a queue row (applied when it was queued).
  struct PlannedLine {
    uint8_t *line;
    const uint8_t *samples[4];
    bool queued[4];
  };
  // Builds the planned lines, then queues the block's records that no line took.
  void BuildPlannedLines(bool host);

  uint32_t m_width = 0, m_recordBytes = 0, m_colours = 3, m_delay = 1;
  bool m_wide = false;
  std::vector<uint8_t> m_queues[4];
  uint32_t m_write[4] = {}, m_queued[4] = {}, m_read = 0;
  // Of the block being assembled: its lines, and per colour and queue row the samples of
  // the block's record waiting in that row (null: the row holds its record, or none).
  std::vector<PlannedLine> m_plan;
  std::vector<const uint8_t *> m_waiting[4];
};

// Splits a multi-exposure block into the normal, high and low streams (records appended
// to streams[0..2]); returns 0, or the error id 1 (three exposures) or 2 (two) for a
// record of an unknown tag.
int FilterNormalHiLoExpoData(const uint8_t *block, uint32_t count, uint32_t recordLength, bool threeExposures,
                             bool secondExposure, std::vector<uint8_t> streams[3], uint32_t counts[3]);

// What the read shares with the scan procedures, for the library's lifetime.
struct ImageReadShared {
  std::atomic<bool> secondExposure{false};
  std::atomic<int32_t> multiExposureBlockSize{0};
  std::atomic<int32_t> spoolFileId{0};
  // Lines of each side file, by side-file number: high and low stream.
  std::vector<int32_t> highLineCounts, lowLineCounts;
  // The spool folder, chosen by the first read.
  std::filesystem::path spoolFolder;
  bool spoolFolderChosen = false;
  uint32_t lastRecordLength = 0;
};
ImageReadShared &TransportReadShared();

// The spool folder, chosen once per library load: "TempScanFile" under the local
// application-data folder with its marker file "TempScanFile.txt", else that folder itself.
std::filesystem::path TransportSpoolFolder();

// How the reference transport's loader opens a complete spool file.
constexpr SpoolOpenRules kReferenceSpoolOpen{100, 6, 300};

// Spool file names: "<prefix>_<id>_<number>.tmp", with "~" in front once complete.
std::filesystem::path SpoolName(const std::filesystem::path &folder, const char *prefix, int id, int number,
                                bool complete);

// A spooled block as the producer reads it: mapped from its open file, so that its bytes
// go from the page cache to the lines without a copy into a buffer first, or read into a
// buffer of its own where the file cannot be mapped.
class SpoolBlockView {
 public:
  SpoolBlockView() = default;
  SpoolBlockView(const SpoolBlockView &) = delete;
  SpoolBlockView &operator=(const SpoolBlockView &) = delete;
  ~SpoolBlockView() { Release(); }
  // The file's first `bytes` bytes (fewer when a read ends early).
  void Take(std::FILE *f, size_t bytes);
  const uint8_t *data() const { return m_data; }
  size_t size() const { return m_size; }

 private:
  void Release();
  void *m_mapped = nullptr;
  const uint8_t *m_data = nullptr;
  size_t m_size = 0;
  std::vector<uint8_t> m_copy;
};

// The large buffers of a read, which the transport keeps from one read to the next: a
// scan then writes into pages that are already mapped instead of mapping some 28 MB
// afresh. Every read sets their contents anew as if they were new.
struct ImageReadBuffers {
  std::vector<uint8_t> ring[kRingSlots];
  std::vector<uint8_t> handOver, work, scratch, readerBlock;
  std::vector<uint8_t> overflow[3];  // of the normal, high and low streams
};

// One read, from OpenReadImageRoutine to CloseReadImageRoutine. The atomics are what
// the reader thread and the caller's thread share; everything else belongs to the
// caller's thread (the block buffer is the reader's own).
struct ImageReadState {
  ReadParams params;
  ReadGeometry geometry;
  int32_t resolution = 0;
  uint32_t colourDelay = 1;
  std::filesystem::path folder;
  int fileId = 0;

  std::atomic<bool> abort{false};
  std::atomic<bool> readerDone{false};
  std::atomic<bool> firstBlockSpooled{false};
  std::atomic<bool> lastBlock{false};
  std::atomic<bool> readerError{false};
  std::atomic<uint32_t> recordsRemaining{0};
  std::atomic<int32_t> nextWriteBlock{1};
  std::atomic<int32_t> nextReadBlock{1};

  // Caller's thread.
  bool failed = false;  // the read cannot go on: Get1BlockImage answers 0
  bool firstProduced = false;
  uint32_t produceRemaining = 0;
  uint32_t ringWrite = 0, ringRead = 0;
  std::vector<uint8_t> ring[kRingSlots];
  std::vector<uint8_t> handOver;
  std::vector<uint8_t> work;
  RecordAssembler streams[3];  // normal, high, low
  SampleCarry carry;
  // Multi-exposure: the streams of a block, their carried records, the scratch lines.
  std::vector<uint8_t> split[3];
  std::vector<uint8_t> splitCarry[3];
  std::vector<uint8_t> scratch;
  // The reader thread's: the block of one READ.
  std::vector<uint8_t> readerBlock;
  int sideFiles[3] = {};  // high, low, the extra stream of two exposures
  uint32_t streamTotals[3] = {};
};
