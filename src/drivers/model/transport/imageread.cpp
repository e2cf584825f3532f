// The threaded image read: transfer parameters, the reader thread that spools image
// blocks, and the producer that turns spooled blocks into finished lines.
#include "imageread.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <opencv2/core.hpp>

#include "clock.h"
#include "cusbinterface.h"
#include "folders.h"
#include "msgbox.h"
#include "processorclones.h"
#include "spoolfiles.h"
#include "threads.h"
#include "transporttables.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kOpRead = 0x08;
constexpr uint8_t kOpScan = 0x1B;
constexpr uint32_t kLastBlockSleepMs = 500;
constexpr uint32_t kBusyRetrySleepMs = 1;
constexpr uint32_t kLoaderStepMs = 1000;
constexpr uint32_t kEmptyRingSleepMs = 200;
constexpr uint32_t kJoinStepMs = 10;
constexpr uint32_t kSmallMultiExposureBlock = 81;
// Bytes of assembled lines that make one band of the parallel assembly: a block of a
// large scan goes in several bands, a small one in one call.
constexpr size_t kAssemblyBandBytes = 0x40000;

bool Wide(int32_t mode) {
  return mode == 5 || mode == 6 || mode == 7;
}

// The read's messages to the person: the driver's message box.
void ShowMessage(const char *text) {
  tavro::msgbox::Show(text, "", tavro::msgbox::kOk | tavro::msgbox::kTopmost);
}

// A wait step of the clock that also lets the other thread run when waits cost nothing.
void WaitStep(uint32_t ms) {
  tavro::clock::SleepMs(ms);
  std::this_thread::yield();
}

uint16_t TagOf(const uint8_t *record) {
  uint16_t tag;
  std::memcpy(&tag, record, 2);
  return tag;
}

// The colour of a tagged record: 0 red, 1 green, 2 blue, 3 infrared, -1 any other.
int ColourOf(const uint8_t *record) {
  const char a = static_cast<char>(record[0]), b = static_cast<char>(record[1]);
  const int colour = a == 'R' ? 0 : a == 'G' ? 1 : a == 'B' ? 2 : a == 'I' ? 3 : -1;
  if (colour < 0) return -1;
  if (colour == 3) return b == 'I' ? 3 : -1;
  return b == a || b == '1' || b == '2' ? colour : -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Sizing.

ReadGeometry ComputeReadGeometry(const ReadParams &p, uint32_t previousRecordLength,
                                 const ImageReadVariant &variant, bool hostProcessing) {
  ReadGeometry g;
  const uint32_t width = static_cast<uint32_t>(std::max(0, p.width));
  const uint32_t lines = static_cast<uint32_t>(std::max(0, p.lines));
  g.recordLength = previousRecordLength;
  g.channels = 3;
  const bool greyKeepsLength = variant.lengthNeedsHost && (p.colourMode == 2 || p.colourMode == 6);
  if (variant.lengthNeedsHost && !hostProcessing) {
    // The length of the previous read stays.
  } else if (p.packed && greyKeepsLength) {
    // So does a one-channel mode's in the pixel format.
  } else if (p.packed) {
    switch (p.colourMode) {
      case 2: g.recordLength = width, g.channels = 1; break;
      case 3: g.recordLength = width * 3; break;
      case 5:
      case 7: g.recordLength = width * 6; break;
      case 6: g.recordLength = width * 2, g.channels = 1; break;
      default: break;
    }
  } else if (p.colourMode == 3) {
    g.recordLength = width + 2;
  } else if (p.colourMode == 5 || p.colourMode == 7) {
    g.recordLength = 2 * width + 2;
  }
  // A mode that sets no record length before any read did: nothing to read, or a
  // one-channel record.
  if (g.recordLength == 0 && variant.emptyWithoutLength) return ReadGeometry{};
  if (g.recordLength == 0) g.recordLength = (Wide(p.colourMode) ? 2 * width : width) + (p.packed ? 0 : 2);
  if (g.recordLength == 0) g.recordLength = 1;

  g.totalRecords = p.packed ? lines : lines * (p.infrared ? 4 : 3);
  const uint32_t k = kBlockSpace / g.recordLength;
  uint32_t n = k;
  if (p.packed) {
    n = std::min({n, lines / 4 + 1, 85u});
  } else {
    n = std::min({n, p.infrared ? lines + 1 : 3 * lines / 4 + 1, 255u});
    if (p.samples >= 2) {
      if (p.infrared) {
        n -= n % 4;
      } else {
        n -= n % 12;
        if (n >= 240)
          n = 240;
        else if (n >= 120)
          n = 120;
        else if (n >= 60)
          n = 60;
      }
    } else {
      n -= n % 3;
      if (p.infrared && p.samples == 1) n -= n % 4;
    }
  }
  n = std::max(n, 1u);
  g.recordsPerSlot = p.infrared ? n : k - k % 3;
  if (p.multiExposure) {
    const bool three = p.exposureCount == 3;
    const uint32_t e = three ? 3 : 2;
    n /= e;
    if (p.infrared) {
      g.totalRecords = lines * (3 * e + 1);
      n -= n % (three ? 10 : 7);
    } else {
      g.totalRecords = lines * 3 * e;
      n -= n % (three ? 9 : 6);
    }
    n = std::max(n * e, 1u);
  }
  g.recordsPerBlock = n;
  g.lineLength = p.packed ? g.recordLength : (p.infrared ? 4 : 3) * (g.recordLength - 2);
  return g;
}

uint32_t ReadCommandCount(uint32_t records, uint32_t samples, bool infrared) {
  if (samples < 2) return records & 0xFF;
  if (infrared) return (3 * samples + 1) * (records / 4);
  return records * samples;
}

uint64_t ReadBlockBytes(const ReadGeometry &g, uint32_t samples, bool infrared) {
  const uint64_t n = g.recordsPerBlock, rl = g.recordLength;
  if (infrared && samples >= 2) return (3ull * samples + 1) * (n / 4) * rl;
  return n * rl * std::max(1u, infrared ? 1u : samples);
}

// ---------------------------------------------------------------------------------------
// Averaging.

uint32_t AverageSamples(std::vector<uint8_t> &block, uint32_t count, uint32_t recordLength, uint32_t samples,
                        SampleCarry &carry) {
  if (samples < 2 || recordLength < 2) return count;
  const int shift = samples >= 8 ? 3 : samples >= 4 ? 2 : 1;
  // The carried records in front: red, green, blue.
  std::vector<uint8_t> in;
  in.reserve(carry.records[0].size() + carry.records[1].size() + carry.records[2].size() +
             size_t(count) * recordLength);
  for (auto &c : carry.records) in.insert(in.end(), c.begin(), c.end());
  in.insert(in.end(), block.begin(), block.begin() + size_t(count) * recordLength);
  carry.Clear();
  const size_t total = in.size() / recordLength;

  std::vector<size_t> of[3];
  for (size_t r = 0; r < total; ++r) {
    const int c = ColourOf(&in[r * recordLength]);
    if (c >= 0 && c < 3) of[c].push_back(r);
  }
  for (int c = 0; c < 3; ++c) {
    const size_t rest = of[c].size() % samples;
    for (size_t i = of[c].size() - rest; i < of[c].size(); ++i) {
      uint8_t *rec = &in[of[c][i] * recordLength];
      carry.records[c].insert(carry.records[c].end(), rec, rec + recordLength);
      rec[0] = rec[1] = 0xCD;
    }
    of[c].resize(of[c].size() - rest);
  }

  std::vector<uint8_t> out;
  out.reserve(in.size() / samples + recordLength);
  size_t seen[3] = {};
  const size_t words = recordLength / 2;
  std::vector<uint32_t> sum(words);
  for (size_t r = 0; r < total; ++r) {
    const uint8_t *rec = &in[r * recordLength];
    if (TagOf(rec) == kMovedAsideTag) continue;
    const int c = ColourOf(rec);
    if (c == 3 || c < 0) {
      // Infrared (and any other record) unchanged.
      if (c == 3) out.insert(out.end(), rec, rec + recordLength);
      continue;
    }
    if (++seen[c] % samples != 0) continue;
    const size_t group = seen[c] / samples - 1;
    std::fill(sum.begin(), sum.end(), 0);
    for (uint32_t k = 0; k < samples; ++k) {
      const uint8_t *member = &in[of[c][group * samples + k] * recordLength];
      for (size_t w = 0; w < words; ++w) {
        uint16_t v;
        std::memcpy(&v, member + 2 * w, 2);
        sum[w] += v;
      }
    }
    const size_t at = out.size();
    out.resize(at + recordLength, 0);
    for (size_t w = 0; w < words; ++w) {
      const uint16_t v = static_cast<uint16_t>(sum[w] >> shift);
      std::memcpy(&out[at + 2 * w], &v, 2);
    }
  }
  const uint32_t produced = static_cast<uint32_t>(out.size() / recordLength);
  if (block.size() < out.size()) block.resize(out.size());
  std::copy(out.begin(), out.end(), block.begin());
  return produced;
}

// ---------------------------------------------------------------------------------------
// Assembly.

void RecordAssembler::Init(uint32_t width, bool wide, uint32_t colours, uint32_t delay) {
  m_width = width;
  m_wide = wide;
  m_recordBytes = width * (wide ? 2 : 1);
  m_colours = colours;
  m_delay = std::max(1u, delay);
  for (uint32_t c = 0; c < 4; ++c) {
    m_queues[c].assign(c < colours ? size_t(m_delay) * m_recordBytes : 0, 0);
    m_waiting[c].assign(c < colours ? m_delay : 0, nullptr);
    m_write[c] = m_queued[c] = 0;
  }
  m_read = 0;
  overflow.assign(kOverflowBytes, 0);
  overflowLines = 0;
}

namespace {

// A colour record's samples into its queue row with the gains applied: GainSample's
// min(largest, sample x gain / 4096) for each sample (an 8-bit one to the nearest level), 0
// beyond the loaded gains. A sample
// or a gain of 0 gives 0 in that form too, and the product of two 16-bit values fits 32
// bits, so the loop needs no test. It runs in vectors of kGainLanes samples widened to
// 32 bits; the narrowing keeps the low bits of the clamped value, as the cast to T does.
constexpr uint32_t kGainLanes = 8;
typedef uint32_t GainProducts __attribute__((vector_size(kGainLanes * 4)));
template <typename T>
struct GainSamples {
  typedef T Type __attribute__((vector_size(kGainLanes * sizeof(T))));
};

template <typename T>
TAVRO_PROCESSOR_CLONES void CopyGained(const uint8_t *in, uint8_t *out, uint32_t width,
                                       const std::vector<uint16_t> &gains, uint32_t largest) {
  const uint32_t n = std::min<uint32_t>(width, static_cast<uint32_t>(gains.size()));
  const uint16_t *g = gains.data();
  constexpr uint32_t half = GainRounding(sizeof(T) == 2);
  uint32_t i = 0;
  for (; i + kGainLanes <= n; i += kGainLanes) {
    typename GainSamples<T>::Type samples;
    typename GainSamples<uint16_t>::Type factors;
    std::memcpy(&samples, in + i * sizeof(T), sizeof samples);
    std::memcpy(&factors, g + i, sizeof factors);
    GainProducts v =
        (__builtin_convertvector(samples, GainProducts) * __builtin_convertvector(factors, GainProducts) +
         half) >>
        12;
    v = v > largest ? GainProducts{} + largest : v;
    samples = __builtin_convertvector(v, typename GainSamples<T>::Type);
    std::memcpy(out + i * sizeof(T), &samples, sizeof samples);
  }
  for (; i < n; ++i) {
    T sample;
    std::memcpy(&sample, in + i * sizeof(T), sizeof(T));
    const uint32_t v = (uint32_t{sample} * g[i] + half) >> 12;
    const T gained = static_cast<T>(v > largest ? largest : v);
    std::memcpy(out + i * sizeof(T), &gained, sizeof(T));
  }
  std::memset(out + size_t(n) * sizeof(T), 0, size_t(width - n) * sizeof(T));
}

// One line from the colour rows: pixel by pixel, each colour's sample in turn. Inlined
// into each caller, so that a constant colour count gives its own unrolled loop.
template <typename T>
[[gnu::always_inline]] inline void InterleaveRowsOf(uint8_t *line, const uint8_t *const *rows, uint32_t width,
                                                    uint32_t colours) {
  for (uint32_t i = 0; i < width; ++i)
    for (uint32_t k = 0; k < colours; ++k)
      std::memcpy(line + (size_t(i) * colours + k) * sizeof(T), rows[k] + size_t(i) * sizeof(T), sizeof(T));
}

// Four 16-bit colours: each pixel's samples put together in a register, then stored at
// once (twice as fast as four stores); the register's bytes are the line's on a
// little-endian machine, as every block of the drivers is.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "lines are assembled in little-endian order");
void InterleaveRows16x4(uint8_t *line, const uint8_t *const *rows, uint32_t width) {
  const uint8_t *r = rows[0], *g = rows[1], *b = rows[2], *i = rows[3];
  for (uint32_t x = 0; x < width; ++x) {
    uint16_t s[4];
    std::memcpy(&s[0], r + 2 * size_t(x), 2);
    std::memcpy(&s[1], g + 2 * size_t(x), 2);
    std::memcpy(&s[2], b + 2 * size_t(x), 2);
    std::memcpy(&s[3], i + 2 * size_t(x), 2);
    const uint64_t pixel =
        uint64_t{s[0]} | uint64_t{s[1]} << 16 | uint64_t{s[2]} << 32 | uint64_t{s[3]} << 48;
    std::memcpy(line + 8 * size_t(x), &pixel, 8);
  }
}

template <typename T>
void InterleaveRows(uint8_t *line, const uint8_t *const *rows, uint32_t width, uint32_t colours) {
  if (sizeof(T) == 2 && colours == 4) return InterleaveRows16x4(line, rows, width);
  if (colours == 4) return InterleaveRowsOf<T>(line, rows, width, 4);
  if (colours == 3) return InterleaveRowsOf<T>(line, rows, width, 3);
  InterleaveRowsOf<T>(line, rows, width, colours);
}

}  // namespace

bool RecordAssembler::Assemble(const uint8_t *block, uint32_t count, uint32_t recordLength, uint8_t *slot,
                               uint32_t slotMax, uint32_t *slotLines) {
  const bool host = TransportTransferParams().hostProcessing != 0;
  const uint32_t lineBytes = LineLength();
  m_plan.clear();
  for (uint32_t k = 0; k < m_colours; ++k) std::fill(m_waiting[k].begin(), m_waiting[k].end(), nullptr);
  // The records paired into lines by their tags, in the order the queues take them; a
  // failure keeps what came before it, lines and queued records.
  bool ok = true;
  for (uint32_t r = 0; r < count; ++r) {
    const uint8_t *rec = block + size_t(r) * recordLength;
    const int c = ColourOf(rec);
    if (c < 0 || c >= static_cast<int>(m_colours) || TagOf(rec) == kMovedAsideTag) continue;
    // A colour whose queue is full would overwrite a record not yet used.
    if (m_queued[c] >= m_delay) {
      ok = false;
      break;
    }
    m_waiting[c][m_write[c]] = rec + 2;
    m_write[c] = (m_write[c] + 1) % m_delay;
    ++m_queued[c];
    bool ready = true;
    for (uint32_t k = 0; k < m_colours; ++k) ready = ready && m_queued[k] > 0;
    if (!ready) continue;
    uint8_t *line = nullptr;
    if (*slotLines < slotMax) {
      line = slot + size_t(*slotLines) * lineBytes;
      ++*slotLines;
    } else {
      if (size_t(overflowLines + 1) * lineBytes > overflow.size()) {
        ok = false;
        break;
      }
      line = &overflow[size_t(overflowLines) * lineBytes];
      ++overflowLines;
    }
    PlannedLine &planned = m_plan.emplace_back();
    planned.line = line;
    for (uint32_t k = 0; k < m_colours; ++k) {
      const uint8_t *waiting = m_waiting[k][m_read];
      planned.queued[k] = waiting == nullptr;
      planned.samples[k] = waiting ? waiting : &m_queues[k][size_t(m_read) * m_recordBytes];
      m_waiting[k][m_read] = nullptr;
    }
    m_read = (m_read + 1) % m_delay;
    for (uint32_t k = 0; k < m_colours; ++k) --m_queued[k];
  }
  BuildPlannedLines(host);
  return ok;
}

void RecordAssembler::BuildPlannedLines(bool host) {
  const CorrectionTables &tables = TransportTables();
  const uint32_t largest = tables.largestSample;
  auto gain = [&](const uint8_t *in, uint8_t *out, uint32_t colour) {
    if (m_wide)
      CopyGained<uint16_t>(in, out, m_width, tables.gains[colour], largest);
    else
      CopyGained<uint8_t>(in, out, m_width, tables.gains[colour], largest);
  };
  // Each line on its own: a record of the block is gained into a row of the band's, which
  // stays in the cache while the line is interleaved from it.
  const auto build = [&](const cv::Range &range) {
    std::vector<uint8_t> rows(host ? size_t(m_colours) * m_recordBytes : 0);
    for (int i = range.start; i < range.end; ++i) {
      const PlannedLine &planned = m_plan[static_cast<size_t>(i)];
      const uint8_t *from[4] = {};
      for (uint32_t k = 0; k < m_colours; ++k) {
        from[k] = planned.samples[k];
        if (host && !planned.queued[k]) {
          uint8_t *row = rows.data() + size_t(k) * m_recordBytes;
          gain(planned.samples[k], row, k);
          from[k] = row;
        }
      }
      if (m_wide)
        InterleaveRows<uint16_t>(planned.line, from, m_width, m_colours);
      else
        InterleaveRows<uint8_t>(planned.line, from, m_width, m_colours);
    }
  };
  const int lines = static_cast<int>(m_plan.size());
  const size_t bands = std::min(m_plan.size(), m_plan.size() * LineLength() / kAssemblyBandBytes);
  if (bands >= 2)
    cv::parallel_for_(cv::Range(0, lines), build, static_cast<double>(bands));
  else
    build(cv::Range(0, lines));
  // The block's records that no line took wait in their rows, once the lines have read
  // the queued records that those rows held before.
  for (uint32_t k = 0; k < m_colours; ++k)
    for (uint32_t row = 0; row < m_delay; ++row) {
      const uint8_t *waiting = m_waiting[k][row];
      if (!waiting) continue;
      uint8_t *q = &m_queues[k][size_t(row) * m_recordBytes];
      if (host)
        gain(waiting, q, k);
      else
        std::memcpy(q, waiting, m_recordBytes);
    }
}

// ---------------------------------------------------------------------------------------
// Multi-exposure split and the error file.

int FilterNormalHiLoExpoData(const uint8_t *block, uint32_t count, uint32_t recordLength, bool threeExposures,
                             bool secondExposure, std::vector<uint8_t> streams[3], uint32_t counts[3]) {
  counts[0] = counts[1] = counts[2] = 0;
  uint32_t seen[3] = {};
  const int extra = secondExposure ? 1 : 2;
  auto put = [&](int s, const uint8_t *rec) {
    streams[s].insert(streams[s].end(), rec, rec + recordLength);
    ++counts[s];
  };
  for (uint32_t r = 0; r < count; ++r) {
    const uint8_t *rec = block + size_t(r) * recordLength;
    const char a = static_cast<char>(rec[0]), b = static_cast<char>(rec[1]);
    const bool colour = a == 'R' || a == 'G' || a == 'B';
    if (a == 'I' && b == 'I') {
      if (threeExposures) {
        for (int s = 0; s < 3; ++s) put(s, rec);
      } else {
        put(0, rec);
        put(extra, rec);
      }
    } else if (threeExposures && colour && (b == a || b == '1' || b == '2')) {
      put(b == a ? 0 : b == '1' ? 1 : 2, rec);
    } else if (!threeExposures && colour && b == a) {
      const int c = a == 'R' ? 0 : a == 'G' ? 1 : 2;
      put(seen[c]++ % 2 == 0 ? 0 : extra, rec);
    } else {
      return threeExposures ? 1 : 2;
    }
  }
  return 0;
}

void WriteErrorStatus(int id) {
  const fs::path folder = tavro::folders::LocalAppData() / "TavroScope5";
  std::error_code ec;
  fs::create_directories(folder, ec);
  FILE *f = std::fopen((folder / "ErrorStatus.txt").c_str(), "w+");
  if (!f) return;
  if (id == 1)
    std::fputs("FilterNormalHiLoExpoData : Image Data Error 1 (DRAM Issue) !\n", f);
  else if (id == 2)
    std::fputs("FilterNormalHiLoExpoData : Image Data Error 2 (DRAM Issue) !\n", f);
  else
    std::fputs("Unknow ID !\n", f);
  std::fclose(f);
}

ImageReadShared &TransportReadShared() {
  static ImageReadShared shared;
  return shared;
}

fs::path SpoolName(const fs::path &folder, const char *prefix, int id, int number, bool complete) {
  char name[96];
  std::snprintf(name, sizeof name, "%s%s_%d_%d.tmp", complete ? "~" : "", prefix, id, number);
  return folder / name;
}

// ---------------------------------------------------------------------------------------
// The transport's operations.

fs::path TransportSpoolFolder() {
  ImageReadShared &shared = TransportReadShared();
  if (shared.spoolFolderChosen) return shared.spoolFolder;
  const fs::path base = tavro::folders::LocalAppData();
  const fs::path folder = base / "TempScanFile";
  std::error_code ec;
  fs::create_directories(folder, ec);
  FILE *f = std::fopen((folder / "TempScanFile.txt").c_str(), "w+");
  if (f) {
    std::fputs("Create TempScanFile.txt OK\n", f);
    std::fclose(f);
    shared.spoolFolder = folder;
  } else {
    shared.spoolFolder = base;
  }
  shared.spoolFolderChosen = true;
  return shared.spoolFolder;
}

void CUSBInterface::SetTransferParams(uint8_t exposureCount, uint16_t unused1, int32_t unused2,
                                      int32_t infraredOn, int32_t hostProcessing, int32_t multiExposure,
                                      int32_t packedPixels) {
  TransportTransferParams() = {exposureCount,  unused1,       unused2,     infraredOn,
                               hostProcessing, multiExposure, packedPixels};
}

void CUSBInterface::OpenReadImageRoutine(int32_t colourMode, int32_t width, int32_t lines, uint8_t samples,
                                         int32_t resolution, int32_t colourDelay) {
  // A read still open ends first: one reader at a time.
  if (m_read || m_reader.joinable()) CloseReadImageRoutine();
  const TransferParams &tp = TransportTransferParams();
  ImageReadShared &shared = TransportReadShared();
  auto read = std::make_unique<ImageReadState>();
  ImageReadState &r = *read;
  const int32_t mode = m_ReadVariant.readMode ? m_ReadVariant.readMode(colourMode) : colourMode;
  r.params = {mode,
              width,
              lines,
              samples,
              tp.infraredOn != 0,
              tp.packedPixels != 0,
              tp.multiExposure != 0,
              tp.exposureCount};
  r.resolution = resolution;
  r.colourDelay = static_cast<uint32_t>(std::max(1, colourDelay));
  r.geometry = ComputeReadGeometry(r.params, shared.lastRecordLength, m_ReadVariant, tp.hostProcessing != 0);
  // Without a record length there is nothing to read: the read opens ended, with nothing
  // allocated.
  if (r.geometry.recordLength == 0) {
    r.failed = true;
    r.readerDone = true;
    m_read = std::move(read);
    return;
  }
  shared.lastRecordLength = r.geometry.recordLength;
  // The last read's buffers, filled as new ones would be.
  ImageReadBuffers &kept = m_ReadBuffers;
  for (uint32_t i = 0; i < kRingSlots; ++i) {
    r.ring[i].swap(kept.ring[i]);
    r.ring[i].assign(kSlotBytes, 0);
  }
  r.handOver.swap(kept.handOver);
  r.handOver.assign(kHandOverBytes, 0);
  r.work.swap(kept.work);
  r.work.assign(kWorkBytes, 0);
  r.readerBlock.swap(kept.readerBlock);
  r.produceRemaining = r.geometry.totalRecords;

  const bool tagged = !r.params.packed;
  const bool host = tp.hostProcessing != 0;
  const uint32_t pixels = static_cast<uint32_t>(std::max(0, width));
  if (host && tagged) {
    const uint32_t colours = r.params.infrared ? 4 : 3;
    // The gains are applied by image pixel: a line wider than the tables cannot be read.
    const CorrectionTables &t = TransportTables();
    for (uint32_t c = 0; c < colours; ++c)
      if (t.gains[c].size() < pixels) r.failed = true;
    const int streams = r.params.multiExposure ? 3 : 1;
    for (int s = 0; s < streams; ++s) {
      r.streams[s].overflow.swap(kept.overflow[s]);
      r.streams[s].Init(pixels, Wide(mode), colours, r.colourDelay);
    }
  }
  if (r.params.multiExposure) {
    shared.multiExposureBlockSize = static_cast<int32_t>(r.geometry.recordsPerBlock);
    shared.highLineCounts.clear();
    shared.lowLineCounts.clear();
    r.scratch.swap(kept.scratch);
    r.scratch.assign(kSlotBytes, 0);
  }
  r.folder = TransportSpoolFolder();
  r.fileId = shared.spoolFileId.load();
  r.recordsRemaining = r.geometry.totalRecords;
  m_read = std::move(read);
  if (m_read->failed) {
    m_read->readerDone = true;
    return;
  }
  TransportState().readerThreadExists = true;
  m_reader = std::thread([this] { ReaderThread(); });
}

bool CUSBInterface::SpoolBlock(const uint8_t *data, size_t bytes) {
  ImageReadState &r = *m_read;
  const int block = r.nextWriteBlock.load();
  if (block == 1) RemoveSpoolFile(SpoolName(r.folder, "ReadImage", r.fileId, 1, false));
  RemoveSpoolFile(SpoolName(r.folder, "ReadImage", r.fileId, block + 1, true));
  const SpoolWrite w =
      WriteSpoolFile(SpoolName(r.folder, "ReadImage", r.fileId, block, false),
                     SpoolName(r.folder, "ReadImage", r.fileId, block, true), data, bytes, "wbx");
  if (w == SpoolWrite::kOpenFailed) ShowMessage("Open image file failed (Read) .");
  if (w != SpoolWrite::kWritten) return false;
  r.nextWriteBlock = block + 1;
  r.firstBlockSpooled = true;
  return true;
}

void CUSBInterface::ReaderThread() {
  tavro::threads::RaiseCurrentThreadPriority();
  ImageReadState &r = *m_read;
  const ReadGeometry &g = r.geometry;
  const uint32_t samples = r.params.samples;
  const bool infrared = r.params.infrared;
  std::vector<uint8_t> &block = r.readerBlock;
  block.assign(ReadBlockBytes(g, samples, infrared), 0);
  while (r.recordsRemaining.load() > 0 && !r.abort.load()) {
    uint32_t take = g.recordsPerBlock;
    const uint32_t remaining = r.recordsRemaining.load();
    if (remaining <= g.recordsPerBlock) {
      r.lastBlock = true;
      tavro::clock::SleepMs(kLastBlockSleepMs);
      take = remaining;
    }
    r.recordsRemaining = remaining - take;
    const uint32_t count = ReadCommandCount(take, samples, infrared);
    const uint32_t bytes = count * g.recordLength;
    if (block.size() < bytes) block.resize(bytes);
    const uint8_t cdb[6] = {kOpRead, 0, 0, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0};
    SrbRequest request;
    const uint32_t busyStart = tavro::clock::TickCount();
    bool ok = false;
    for (;;) {
      std::memset(&request, 0, sizeof request);
      request.command = kSrbExecScsiCommand;
      request.flags = kSrbDataIn;
      request.dataLength = bytes;
      request.data = block.data();
      request.senseLength = kSrbSenseLength;
      request.cdbLength = kSrbCdbLength;
      std::memcpy(request.cdb, cdb, sizeof cdb);
      if (fnSendASPI32Command(&request)) {
        ok = true;
        break;
      }
      // BUSY again after the request layer's own retries: once more, but not beyond the
      // longest wait the scanner is ever given, nor once the read is abandoned.
      if (request.targetStatus != kScsiBusy || r.abort.load() ||
          tavro::clock::TickCount() - busyStart > kScannerLongestWaitMs) {
        break;
      }
      tavro::clock::SleepMs(kBusyRetrySleepMs);
    }
    if (!ok || !SpoolBlock(block.data(), bytes)) {
      r.readerError = true;
      break;
    }
  }
  r.readerDone = true;
}

void SpoolBlockView::Take(std::FILE *f, size_t bytes) {
  Release();
  if (bytes > 0) {
    // The reader renamed the file complete after closing it: nothing shortens it while it
    // is mapped.
    void *at = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, ::fileno(f), 0);
    if (at != MAP_FAILED) {
      m_mapped = at;
      m_data = static_cast<const uint8_t *>(at);
      m_size = bytes;
      return;
    }
  }
  m_copy.resize(bytes);
  m_copy.resize(std::fread(m_copy.data(), 1, bytes, f));
  m_data = m_copy.data();
  m_size = m_copy.size();
}

void SpoolBlockView::Release() {
  if (m_mapped) ::munmap(m_mapped, m_size);
  m_mapped = nullptr;
  m_data = nullptr;
  m_size = 0;
}

bool CUSBInterface::LoadSpoolBlock(SpoolBlockView &into) {
  ImageReadState &r = *m_read;
  // The reader may fail or end before it spools the block: then the block never comes.
  while (!r.firstBlockSpooled.load()) {
    if (r.readerError.load() || r.readerDone.load()) return false;
    WaitStep(kLoaderStepMs);
  }
  const int number = r.nextReadBlock.load();
  const fs::path complete = SpoolName(r.folder, "ReadImage", r.fileId, number, true);
  std::error_code ec;
  while (!fs::exists(complete, ec)) {
    if (r.readerError.load()) return false;
    if (r.readerDone.load() && !fs::exists(complete, ec)) return false;
    WaitStep(kLoaderStepMs);
  }
  FILE *f = OpenCompleteSpoolFile(complete, r.lastBlock.load(), number, r.nextWriteBlock, kReferenceSpoolOpen,
                                  ShowMessage);
  if (!f) return false;
  struct stat status {};
  into.Take(f, ::fstat(::fileno(f), &status) == 0 ? static_cast<size_t>(status.st_size) : 0);
  std::fclose(f);
  RemoveSpoolFile(complete);
  r.nextReadBlock = number + 1;
  return true;
}

void CUSBInterface::ProduceImageBlock() {
  ImageReadState &r = *m_read;
  if (r.failed) return;
  const ReadGeometry &g = r.geometry;
  std::vector<uint8_t> &slot = r.ring[r.ringWrite];
  auto slotCount = [](const std::vector<uint8_t> &s) { return uint16_t(s[0] | s[1] << 8); };
  auto setCount = [](std::vector<uint8_t> &s, uint32_t n) {
    s[0] = static_cast<uint8_t>(n);
    s[1] = static_cast<uint8_t>(n >> 8);
  };
  RecordAssembler &normal = r.streams[0];
  if (slotCount(slot) != 0 || (r.produceRemaining == 0 && normal.overflowLines == 0)) return;
  const uint32_t lineBytes = g.lineLength;
  if (normal.overflowLines) {
    std::memcpy(slot.data() + 2, normal.overflow.data(), size_t(normal.overflowLines) * lineBytes);
    setCount(slot, normal.overflowLines);
    normal.overflowLines = 0;
    r.ringWrite = (r.ringWrite + 1) % kRingSlots;
    return;
  }
  const bool tagged = !r.params.packed;
  // The one-channel modes make no lines in the tagged form; their blocks are dropped.
  if (tagged && (r.params.colourMode == 2 || r.params.colourMode == 6)) return;
  // Before the first block is spooled the caller is told that nothing is ready yet.
  if (!r.firstBlockSpooled.load() && !r.readerDone.load() && !r.readerError.load()) return;
  const bool host = TransportTransferParams().hostProcessing != 0;
  const bool wide = Wide(r.params.colourMode);
  const uint32_t samples = r.params.samples;
  while (r.produceRemaining > 0) {
    uint32_t m = std::min(r.produceRemaining, g.recordsPerBlock);
    SpoolBlockView loaded;
    if (!LoadSpoolBlock(loaded)) {
      r.failed = true;
      return;
    }
    // The records are read where the block was loaded, unless two blocks go together or
    // the averaging rewrites them: then from the work buffer.
    const uint8_t *data = loaded.data();
    size_t bytes = loaded.size();
    auto toWork = [&] {
      if (data == r.work.data()) return;
      r.work.assign(data, data + bytes);
      data = r.work.data();
    };
    if (wide && r.params.multiExposure && !r.firstProduced && g.recordsPerBlock <= kSmallMultiExposureBlock &&
        r.produceRemaining > m) {
      const uint32_t second = std::min(r.produceRemaining - m, g.recordsPerBlock);
      toWork();
      SpoolBlockView next;
      if (!LoadSpoolBlock(next)) {
        r.failed = true;
        return;
      }
      r.work.insert(r.work.end(), next.data(), next.data() + next.size());
      data = r.work.data();
      bytes = r.work.size();
      m += second;
    }
    r.firstProduced = true;
    r.produceRemaining -= m;
    uint32_t records = static_cast<uint32_t>(bytes / g.recordLength);
    if (wide && samples >= 2) {
      toWork();
      records = AverageSamples(r.work, records, g.recordLength, samples, r.carry);
      data = r.work.data();
    }

    uint32_t lines = 0;
    const uint32_t slotMax = (kSlotBytes - 2) / std::max(1u, lineBytes);
    if (!tagged) {
      lines = std::min(records, slotMax);
      for (uint32_t i = 0; i < lines; ++i) {
        uint8_t *line = slot.data() + 2 + size_t(i) * lineBytes;
        std::memcpy(line, data + size_t(i) * g.recordLength, lineBytes);
        if (host && g.channels == 3) ApplyPackedGains(line, static_cast<uint32_t>(r.params.width), wide);
      }
    } else if (!host) {
      return;
    } else {
      const uint32_t perSlot = std::min(slotMax, g.recordsPerSlot / (r.params.infrared ? 4 : 3));
      bool ok = r.params.multiExposure
                    ? ProduceMultiExposure(data, records, slot.data() + 2, perSlot, &lines)
                    : normal.Assemble(data, records, g.recordLength, slot.data() + 2, perSlot, &lines);
      if (!ok) {
        // A colour ran ahead of the others beyond the colour delay: its lines would come
        // out corrupted. The read ends as a read error, which the scan reports; the
        // cause goes to the error stream for the developer.
        std::fprintf(stderr, "Image read failed: a colour ran ahead beyond the colour delay.\n");
        r.failed = true;
        r.abort = true;
        return;
      }
    }
    if (lines > 0 || normal.overflowLines > 0) {
      setCount(slot, lines);
      r.ringWrite = (r.ringWrite + 1) % kRingSlots;
      return;
    }
  }
}

bool CUSBInterface::WriteSideFile(const char *prefix, int number, const uint8_t *lines, size_t bytes) {
  ImageReadState &r = *m_read;
  return WriteSpoolFile(SpoolName(r.folder, prefix, r.fileId, number, false),
                        SpoolName(r.folder, prefix, r.fileId, number, true), lines,
                        bytes) == SpoolWrite::kWritten;
}

bool CUSBInterface::ProduceMultiExposure(const uint8_t *block, uint32_t records, uint8_t *slot,
                                         uint32_t slotMax, uint32_t *slotLines) {
  ImageReadState &r = *m_read;
  ImageReadShared &shared = TransportReadShared();
  const uint32_t rl = r.geometry.recordLength;
  const bool three = r.params.exposureCount == 3;
  const bool second = shared.secondExposure.load();
  uint32_t counts[3] = {};
  for (auto &s : r.split) s.clear();
  // Each stream's carried records first.
  for (int s = 0; s < 3; ++s) r.split[s] = r.splitCarry[s];
  std::vector<uint8_t> fresh[3];
  const int error = FilterNormalHiLoExpoData(block, records, rl, three, second, fresh, counts);
  if (error) {
    // The block is dropped; the read goes on with the next one.
    const ImageReadVariant &v = m_ReadVariant;
    if (v.reportError) v.reportError(error == 1 ? v.tagErrorThree : v.tagErrorTwo);
    return true;
  }
  for (int s = 0; s < 3; ++s) {
    r.split[s].insert(r.split[s].end(), fresh[s].begin(), fresh[s].end());
    r.streamTotals[s] += counts[s];
  }
  const int extra = second ? 1 : 2;
  const int used[3] = {0, three ? 1 : extra, three ? 2 : extra};
  size_t common = r.split[0].size() / rl;
  for (int s : used) common = std::min(common, r.split[s].size() / rl);
  for (int s : used) {
    // The surplus is carried to the next block.
    const size_t keep = common * rl;
    r.splitCarry[s].assign(r.split[s].begin() + keep, r.split[s].end());
    r.split[s].resize(keep);
  }
  if (!r.streams[0].Assemble(r.split[0].data(), static_cast<uint32_t>(common), rl, slot, slotMax, slotLines))
    return false;
  auto side = [&](int stream, const char *prefix, int *number, std::vector<int32_t> &table) {
    uint32_t lines = 0;
    const uint32_t max = kSlotBytes / std::max(1u, r.geometry.lineLength);
    if (!r.streams[stream].Assemble(r.split[stream].data(), static_cast<uint32_t>(common), rl,
                                    r.scratch.data(), max, &lines)) {
      return false;
    }
    if (r.streams[stream].overflowLines) return false;  // the side file holds one slot
    if (!WriteSideFile(prefix, *number, r.scratch.data(), size_t(lines) * r.geometry.lineLength))
      return false;
    if (table.size() <= static_cast<size_t>(*number)) table.resize(*number + 1, 0);
    table[*number] = static_cast<int32_t>(lines);
    ++*number;
    return true;
  };
  if (three) {
    return side(1, "HighMultiExpoImage", &r.sideFiles[0], shared.highLineCounts) &&
           side(2, "LowMultiExpoImage", &r.sideFiles[1], shared.lowLineCounts);
  }
  return side(extra, "MultiExpoImage", &r.sideFiles[2],
              second ? shared.highLineCounts : shared.lowLineCounts);
}

int CUSBInterface::Get1BlockImage(uint8_t **lines, int32_t *count) {
  if (!m_read) {
    if (count) *count = 0;
    return 0;
  }
  ImageReadState &r = *m_read;
  // A read opened with nothing to read holds no ring.
  if (r.geometry.recordLength == 0) {
    if (count) *count = 0;
    if (lines) *lines = nullptr;
    return 0;
  }
  ProduceImageBlock();
  auto slotCount = [](const std::vector<uint8_t> &s) { return uint32_t(s[0] | s[1] << 8); };
  const uint32_t want = count && *count > 0 ? static_cast<uint32_t>(*count) : 0;
  if (slotCount(r.ring[r.ringRead]) == 0) {
    if (!r.readerDone.load() && !r.failed) {
      *count = 0;
      *lines = r.ring[r.ringRead].data() + 2;
      tavro::clock::SleepMs(kEmptyRingSleepMs);
      std::this_thread::yield();
      return 1;
    }
    if (r.failed || (r.produceRemaining == 0 && r.streams[0].overflowLines == 0) || r.readerError.load()) {
      // Nothing more will come (a producer that could still load blocks would have
      // filled the slot).
      *count = 0;
      *lines = r.handOver.data();
      return 0;
    }
  }
  const uint32_t lineBytes = r.geometry.lineLength;
  uint32_t gathered = 0;
  for (uint32_t i = 0; i < kRingSlots; ++i) {
    std::vector<uint8_t> &slot = r.ring[r.ringRead];
    const uint32_t n = slotCount(slot);
    if (n == 0 || (i > 0 && gathered > want)) break;
    std::memcpy(r.handOver.data() + size_t(gathered) * lineBytes, slot.data() + 2, size_t(n) * lineBytes);
    gathered += n;
    slot[0] = slot[1] = 0;
    r.ringRead = (r.ringRead + 1) % kRingSlots;
  }
  *count = static_cast<int32_t>(gathered);
  *lines = r.handOver.data();
  return gathered != 0 ? 1 : 0;
}

void CUSBInterface::StopReader() {
  if (m_read) m_read->abort = true;
  if (m_reader.joinable()) m_reader.join();
  TransportState().readerThreadExists = false;
}

void CUSBInterface::RemoveSpoolFiles() {
  if (!m_read) return;
  ImageReadState &r = *m_read;
  // Blocks spooled but never read, and the one the reader may have left half-written.
  for (int b = r.nextReadBlock.load(); b <= r.nextWriteBlock.load(); ++b) {
    RemoveSpoolFile(SpoolName(r.folder, "ReadImage", r.fileId, b, true));
    RemoveSpoolFile(SpoolName(r.folder, "ReadImage", r.fileId, b, false));
  }
}

void CUSBInterface::ReserveReadBuffers() {
  ImageReadBuffers &kept = m_ReadBuffers;
  for (std::vector<uint8_t> &slot : kept.ring) slot.assign(kSlotBytes, 0);
  kept.handOver.assign(kHandOverBytes, 0);
  kept.work.assign(kWorkBytes, 0);
  kept.readerBlock.assign(kBlockSpace, 0);
  kept.overflow[0].assign(kOverflowBytes, 0);  // the normal stream's; the others are multi-exposure's
}

void CUSBInterface::CloseReadImageRoutine() {
  StopReader();
  RemoveSpoolFiles();
  if (m_read) {
    // The buffers stay for the next read (the reader has ended); of two, the larger.
    auto keep = [](std::vector<uint8_t> &from, std::vector<uint8_t> &into) {
      if (from.capacity() > into.capacity()) into.swap(from);
    };
    ImageReadState &r = *m_read;
    ImageReadBuffers &kept = m_ReadBuffers;
    for (uint32_t i = 0; i < kRingSlots; ++i) keep(r.ring[i], kept.ring[i]);
    keep(r.handOver, kept.handOver);
    keep(r.work, kept.work);
    keep(r.scratch, kept.scratch);
    keep(r.readerBlock, kept.readerBlock);
    for (int s = 0; s < 3; ++s) keep(r.streams[s].overflow, kept.overflow[s]);
  }
  m_read.reset();
  TransportTables().Free();
  TransportReadShared().secondExposure = false;
}

void CUSBInterface::AbortScan() {
  StopReader();
  if (m_read) m_read->readerDone = false;
  uint8_t cdb[6] = {kOpScan, 0, 0, 0, 0, 0};
  SrbRequest request;
  std::memset(&request, 0, sizeof request);
  request.command = kSrbExecScsiCommand;
  request.senseLength = kSrbSenseLength;
  request.cdbLength = kSrbCdbLength;
  std::memcpy(request.cdb, cdb, sizeof cdb);
  if (fnSendASPI32Command(&request)) ReportAbort();
}
