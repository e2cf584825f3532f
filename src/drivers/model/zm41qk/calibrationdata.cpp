// The ZM41QK calibration data and shading tables (see calibration.h).
#include <algorithm>
#include <cstring>

#include "calibration.h"
#include "clock.h"
#include "scansetup.h"
#include "scsirequest.h"
#include "singleread.h"
#include "usbinterface.h"

namespace zm41qk {

namespace {

// Learns the calibration geometry from the scanner, keeps it in State() beside one table set per
// resolution class, and carries the measured levels from there to the scan. __GetCalibrationInfo
// comes first: it sizes the class tables and sets calPixels, on which ReadShadingData's request
// length depends. SetGainTables then fills the class gains, and SelectCalibrationPixels copies the
// entries a scan uses into scanTables. The class follows the mode page's dpi at the moment of each
// call, so a dpi change in between switches to the other tables.
constexpr uint32_t kSelectorLength = 6;
constexpr uint8_t kSelectorStandard = 2;
constexpr uint8_t kSelectorModel44 = 0;
constexpr uint32_t kSelectorWaitMs = 500;
constexpr int kFirstEntry = 8;
constexpr int kEntryLength = 6;
constexpr int kEntries = 8;
constexpr int kFallbackEntry = 56;
constexpr int kInqMaxHeight = 42;
constexpr uint16_t kNoBrightLevel = 500;
constexpr uint16_t kBadPixelRise = 70;
constexpr uint32_t kLineStep = 7200;
constexpr uint32_t kHighResExtraLines = 4;

struct TableEntry {
  uint8_t depth = 0;
  uint16_t lines = 0, pixels = 0;
};

// Writes the selector, waits when asked, reads the table and picks the entry of the id
// (the bytes at 56 when none has it).
int ReadTableEntry(CScannerDevice &s, uint8_t selector, uint8_t id, bool wait, TableEntry *entry) {
  const uint8_t record[kSelectorLength] = {scsi::kRecordSelector, 0, selector, 0, 0, 0};
  if (s.VendorWrite(scsi::kWrite6, 0, record, sizeof record) != 1) return 0;
  if (wait) tavro::clock::SleepMs(kSelectorWaitMs);
  uint8_t table[kCalibrationTableLength] = {};
  if (s.VendorRead(scsi::kRead6, 0, table, sizeof table) != 1) return 0;
  const uint8_t *e = table + kFallbackEntry;
  // The eight entries start at 8, 14, and so on up to 50, so the fallback at 56 lies right behind
  // the last one. The first entry with a matching id wins.
  for (int i = 0; i < kEntries; ++i) {
    const uint8_t *candidate = table + kFirstEntry + i * kEntryLength;
    if (candidate[0] == id) {
      e = candidate;
      break;
    }
  }
  entry->depth = e[1];
  // The line count is a single byte, so L is at most 255. The pixel count is little-endian: bytes
  // 0x10, 0x27 give 10000.
  entry->lines = e[3];
  entry->pixels = static_cast<uint16_t>(e[4] | e[5] << 8);
  return 1;
}

bool NoDarkLevels(const CScannerDevice &s) {
  return s.ModelCode() == kModel44 || Model44Flag();
}

uint32_t MeanAbove(const uint16_t *row, uint16_t pixels, uint32_t floor, bool *found) {
  uint64_t sum = 0;
  uint32_t n = 0;
  for (uint16_t i = 0; i < pixels; ++i)
    if (row[i] > floor) {
      sum += row[i];
      ++n;
    }
  *found = n != 0;
  return n ? static_cast<uint32_t>(sum / n) : 0;
}

}  // namespace

CalibrationClass &CurrentClass(const CScannerDevice &s) {
  DeviceState &st = State();
  return HighResolutionClass(ModePageDpi(s)) ? st.highClass : st.normalClass;
}

int __GetCalibrationInfo(CScannerDevice &s, uint8_t id) {
  DeviceState &st = State();
  const bool high = HighResolutionClass(ModePageDpi(s));
  const bool model44 = s.ModelCode() == kModel44 || Model44Flag();
  CalibrationClass &cls = high ? st.highClass : st.normalClass;
  // Once allocated, a class is not read from the scanner again and keeps its gains. calPixels is
  // still set anew, because a call for the other class may have changed it: with tablePixels 10000
  // the high class uses 10000, the normal class usually 5000.
  if (cls.allocated) {
    if (high) {
      std::fill(cls.lineMask.begin(), cls.lineMask.end(), 0);
      st.calPixels = st.tablePixels;
    } else {
      st.calPixels = model44 || st.singleResolution ? st.tablePixels : st.tablePixels / 2;
    }
    return 1;
  }
  TableEntry e;
  if (!ReadTableEntry(s, model44 ? kSelectorModel44 : kSelectorStandard, id, true, &e)) return 0;
  st.calLines = e.lines;
  st.tablePixels = e.pixels;
  st.calBitDepth = e.depth;
  st.calPixels = e.pixels;
  if (ModePageDpi(s) <= 3600 && !model44 && !st.singleResolution) st.calPixels = e.pixels / 2;
  const uint16_t p = st.calPixels;
  if (high) {
    const uint16_t height =
        static_cast<uint16_t>(s.m_InquiryData[kInqMaxHeight] | s.m_InquiryData[kInqMaxHeight + 1] << 8);
    cls.lineMask.assign(height, 0);
  }
  cls.pixelMask.assign(p, 0);
  for (int c = 0; c < 4; ++c) {
    // The normal class of model 44 gets no dark tables. StoreDarkLevels and
    // SelectCalibrationPixels therefore compare sizes before touching them.
    if (high || !model44) cls.dark[c].assign(p, 0);
    // A gain of 1 leaves samples unchanged until SetGainTables has run.
    cls.gain[c].assign(p, 1.0f);
  }
  // Set only after the table read succeeded, so a failed call is followed by a fresh read next
  // time.
  cls.allocated = 1;
  return 1;
}

int __GetCalibrationInfo(CScannerDevice &s, uint8_t id, uint16_t *lines, uint16_t *pixels, uint8_t *depth) {
  TableEntry e;
  if (!ReadTableEntry(s, kSelectorModel44, id, false, &e)) return 0;
  *lines = e.lines;
  *pixels = e.pixels;
  *depth = e.depth;
  return 1;
}

// Averages three times, each time over the pixels above the previous mean, with 500 where none are
// left. For 998 pixels at 100 and two at 1000, m0 is 101, m1 is 1000 and m2 falls back to 500, so
// both pixels exceed 570 and are listed. The list is not cleared here: the dark step empties it
// once, then calls this for R, G and B, which share the five slots.
void DetectBadPixels(const uint16_t *row, uint16_t pixels) {
  if (pixels == 0) return;
  uint64_t sum = 0;
  for (uint16_t i = 0; i < pixels; ++i) sum += row[i];
  const uint32_t m0 = static_cast<uint32_t>(sum / pixels);
  bool found = false;
  uint32_t m1 = MeanAbove(row, pixels, m0, &found);
  if (!found) m1 = kNoBrightLevel;
  uint32_t m2 = MeanAbove(row, pixels, m1, &found);
  if (!found) m2 = kNoBrightLevel;
  uint16_t *list = State().badPixels;
  for (uint16_t i = 0; i < pixels; ++i) {
    if (row[i] <= m2 + kBadPixelRise) continue;
    // Zero marks a free slot. When all five are taken, the remaining pixels are dropped.
    uint16_t *free = std::find(list, list + kBadPixelSlots, uint16_t(0));
    if (free == list + kBadPixelSlots) return;
    *free = i;
  }
}

void StoreDarkLevels(CScannerDevice &s, const uint16_t *r, const uint16_t *g, const uint16_t *b,
                     const uint16_t *ir, uint16_t pixels) {
  CalibrationClass &cls = CurrentClass(s);
  const uint16_t *rows[4] = {r, g, b, ir};
  for (int c = 0; c < 4; ++c) {
    if (cls.dark[c].size() < pixels) continue;  // a class without dark tables
    std::copy(rows[c], rows[c] + pixels, cls.dark[c].begin());
    // The scanner takes its dark level off the lines it sends: the scans use dark levels
    // of 0.
    std::fill(cls.dark[c].begin(), cls.dark[c].end(), uint16_t(0));
  }
}

void SetGainTables(CScannerDevice &s, const uint16_t *r, const uint16_t *g, const uint16_t *b,
                   const uint16_t *ir, uint16_t pixels) {
  CalibrationClass &cls = CurrentClass(s);
  const uint16_t *rows[4] = {r, g, b, ir};
  for (int c = 0; c < 4; ++c) {
    if (cls.gain[c].size() < pixels) cls.gain[c].resize(pixels, 1.0f);
    // The floor of 1 prevents a division by zero. A white level of 30720 gives a gain of 2.
    for (uint16_t i = 0; i < pixels; ++i)
      cls.gain[c][i] = kWhiteReference / static_cast<float>(std::max<uint16_t>(rows[c][i], 1));
  }
}

// i runs over the sensor pixels, k over the scan's columns, and k advances only for a kept pixel:
// mask 0, 1, 0 fills columns 0 and 1 from pixels 0 and 2. Pixels beyond the class tables get gain
// 1 and dark level 0.
void SelectCalibrationPixels(CScannerDevice &s, const uint8_t *mask, uint16_t pixels) {
  DeviceState &st = State();
  const bool high = HighResolutionClass(ModePageDpi(s));
  const CalibrationClass &cls = high ? st.highClass : st.normalClass;
  const bool noDark = !high && (NoDarkLevels(s) || st.limit3600);
  ScanTables &t = st.scanTables;
  const uint32_t width = st.scanImageWidth;
  uint32_t k = 0;
  for (uint16_t i = 0; i < pixels && k < width; ++i) {
    if (mask[i] != 0) continue;
    for (int c = 0; c < 4; ++c) {
      if (k < t.gain[c].size()) t.gain[c][k] = i < cls.gain[c].size() ? cls.gain[c][i] : 1.0f;
      if (k < t.dark[c].size()) t.dark[c][k] = noDark || i >= cls.dark[c].size() ? 0 : cls.dark[c][i];
    }
    ++k;
  }
}

void MarkHighResLines(CScannerDevice &s, uint8_t *mask, uint32_t lines) {
  const uint32_t dpi = ModePageDpi(s);
  const uint32_t wanted = uint32_t(State().scanImageHeight) + kHighResExtraLines;
  uint64_t counter = 2ull * dpi, threshold = kLineStep;
  uint32_t marked = 0;
  for (uint32_t i = 0; i < lines && marked < wanted; ++i) {
    if (counter >= threshold) {
      mask[i] = 1;
      threshold += kLineStep;
      ++marked;
    }
    counter += dpi;
  }
}

// Needs 4 x (P + 2) bytes: with P = 3 the blocks start at 0, 5, 10 and 15, each with two tag bytes
// before its samples. The tag, not the position, decides the channel, so the blocks may come in
// any order. The scratch copies are needed because the interleaved pixels overwrite the blocks in
// place.
void IndexToPixel(uint8_t *buffer, uint16_t pixels) {
  std::vector<uint8_t> scratch[4];
  for (auto &v : scratch) v.assign(pixels, 0);
  for (int block = 0; block < 4; ++block) {
    const uint8_t *b = buffer + size_t(block) * (pixels + 2u);
    const int channel = ChannelOfTag(b);
    if (channel < 0) {
      WriteErrorStatus(2);
      continue;
    }
    std::memcpy(scratch[channel].data(), b + 2, pixels);
  }
  for (uint16_t j = 0; j < pixels; ++j)
    for (int c = 0; c < 4; ++c) buffer[4 * size_t(j) + c] = scratch[c][j];
}

void WriteErrorStatus(int id) {
  WriteErrorStatusLine(id == 1   ? "Calibration : Image Data Error (DRAM Issue) !\n"
                       : id == 2 ? "IndexToPixel : Image Data Error 2 (DRAM Issue) !\n"
                                 : "Unknow ID !\n");
}

}  // namespace zm41qk

// ---------------------------------------------------------------------------------------
// Commands 1002 and 1005.

int CScannerDevice::ReadCalibrationInfo(void *, int flag) {
  // The geometry must be known before the command goes out; this call also allocates the class
  // tables if they do not exist yet.
  if (zm41qk::__GetCalibrationInfo(*this, 0) != 1) return 0;
  return VendorNoData(scsi::kCalibrationInfo, 0, flag ? 1 : 0) == 1 ? 1 : 0;
}

int CScannerDevice::ReadShadingData(void *data) {
  // The caller's buffer takes 4 x P bytes; without one nothing is asked of the scanner.
  if (!data) return 0;
  // No geometry read yet, or one whose length the request cannot carry.
  const uint16_t p = zm41qk::State().calPixels;
  // The request carries its length in two bytes, so P can be at most 16381, which gives 65532
  // bytes; 16382 would need 65536.
  if (p == 0 || 4u * p + 8u > 0xFFFFu) return 0;
  std::vector<uint8_t> buffer(4u * p + 8u, 0);
  const uint8_t cdb[6] = {scsi::kShadingData,
                          0,
                          0,
                          static_cast<uint8_t>(buffer.size() >> 8),
                          static_cast<uint8_t>(buffer.size()),
                          0};
  if (__ReadSCSICommand(cdb, buffer.data(), static_cast<uint32_t>(buffer.size())) != 1) {
    zm41qk::TransportErrorWord();
    return 0;
  }
  // After the split the pixels fill the first 4 x P bytes, so the copy leaves out the eight bytes
  // that the tags took up.
  zm41qk::IndexToPixel(buffer.data(), p);
  std::memcpy(data, buffer.data(), 4u * p);
  return 1;
}
