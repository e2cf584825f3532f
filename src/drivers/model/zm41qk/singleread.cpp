/*
 * Turns raw blocks of tagged single-channel lines into interleaved pixel lines. ComputeReadLayout
 * fixes the geometry, and both packers copy it in Init, which must run before Pack. Where the
 * column stagger is to be restored, a block goes first through EvenOddPacker, whose output is
 * still tagged raw lines, and then through RgbPacker, which strips the tags. Both packers keep
 * rings and counters between calls, so blocks must come in stream order. A line with an unknown
 * tag is logged and skipped, while a ring overrun makes Pack return false.
 */
#include "singleread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "folders.h"

namespace zm41qk {

// Both tag bytes are the same letter, so their order does not matter. Infrared gives 3 even in a
// three-channel layout, so callers also compare the result with the channel count.
int ChannelOfTag(const uint8_t *line) {
  const uint16_t tag = static_cast<uint16_t>(line[0] | line[1] << 8);
  switch (tag) {
    case kTagRed: return 0;
    case kTagGreen: return 1;
    case kTagBlue: return 2;
    case kTagInfrared: return 3;
    default: return -1;
  }
}

uint32_t BlockLinesBeforeGap(uint32_t pixelLineBytes, uint32_t lines, bool infrared) {
  // A 16-bit RGB line of 5000 pixels takes 30000 bytes, so the budget of 524256 gives 17 lines,
  // which end as 16 for a 4000-line image.
  uint32_t L = pixelLineBytes ? std::min<uint32_t>(kBlockBudget / pixelLineBytes, kMaxReadCount) : 0;
  if (L > lines / 4) L = lines / 4 + 1;
  if (L > kMaxBlockLines) L = kMaxBlockLines;
  if (infrared && L > kMaxBlockLinesInfrared) L = kMaxBlockLinesInfrared;
  if (L == 0) L = 4;
  // Rounding can give 0: an 8-line image makes 8 / 4 + 1 = 3 lines, cut to 0. BlockLines lifts
  // this to gap + 1 or, with no gap, ComputeReadLayout refuses it.
  return L - L % 4;
}

uint32_t BlockLines(uint32_t pixelLineBytes, uint32_t lines, bool infrared, uint32_t gap) {
  uint32_t L = BlockLinesBeforeGap(pixelLineBytes, lines, infrared);
  // The multiple of 4 is given up here: 16 lines with a gap of 20 become 21.
  if (L < gap) L = gap + 1;
  return L;
}

bool ComputeReadLayout(uint32_t width, uint32_t lines, int mode, bool infrared, uint32_t gap, uint32_t dpi,
                       bool evenOdd, ReadLayout *layout) {
  if (width == 0 || lines == 0 || mode < 2 || mode > 7) return false;
  // Built aside, so that a refused layout leaves the caller's untouched.
  ReadLayout l;
  l.width = width;
  l.lines = lines;
  l.gap = gap;
  l.dpi = dpi;
  l.mode = mode;
  l.infrared = infrared;
  l.evenOdd = evenOdd && dpi > kEvenOddAboveDpi;
  l.channels = infrared ? 4 : 3;
  l.sampleBytes = mode <= 3 ? 1 : 2;
  l.lineBytes = 2 + l.sampleBytes * width;
  l.pixelBytes = l.channels * l.sampleBytes * width;
  l.groupBytes = l.pixelBytes + 2 * l.channels;
  l.blockLines = BlockLines(l.pixelBytes, lines, infrared, gap);
  // The caps keep blocks within the count, at 84 x 3 = 252 or 60 x 4 = 240 lines, but the gap rule
  // can pass it: a gap of 85 makes 86 x 3 = 258, which is refused.
  if (l.blockLines == 0 || l.blockLines * l.channels > kMaxReadCount) return false;
  // The stagger needs the held-back groups inside a block.
  if (l.evenOdd && l.blockLines <= kHeldGroups) return false;
  l.ringLines = gap + l.blockLines;
  // 8-bit lines are R, G, B bytes; 16-bit ones R, G, B and, with infrared, I words.
  l.packedLineBytes = (l.sampleBytes == 1 ? 3 : 2 * l.channels) * width;
  *layout = l;
  return true;
}

// The caller lowers `left` by each result and keeps one plan per image, since splitDone is
// remembered between calls. With L 16, 100 lines and a first yield of 10, the results are 16, 6,
// 16, 16, 16, 16, 7 and 7.
uint32_t RequestPlan::Next(uint32_t left, uint32_t blockLines, int index, uint32_t firstYield, bool *last) {
  *last = false;
  if (left == 0) return 0;
  uint32_t g;
  if (index == 2 && firstYield < blockLines) {
    // The second file completes the first packed block to L lines.
    g = std::min(blockLines - firstYield, left);
  } else if (blockLines < left) {
    g = blockLines;
  } else if (splitDone) {
    g = left;
  } else {
    // Remembered so that the next call takes the whole rest: 15 lines go as 7 and 8. A single line
    // cannot be halved and is at once the last request.
    splitDone = true;
    g = std::max<uint32_t>(1, left / 2);
  }
  if (g == left) *last = true;
  return g;
}

std::vector<uint8_t> BuildPixelSelection(int evenSelector, const uint8_t *flags, uint16_t pixelCount,
                                         uint16_t maskSize) {
  std::vector<uint8_t> mask(maskSize, 0);
  size_t n = 0;
  for (uint16_t i = 0; i < pixelCount && flags && n < mask.size(); ++i) {
    // A flagged pixel takes no mask byte, so later ones move down, yet parity follows the sensor
    // pixel number. Flags 0, 1, 0, 0 with a nonzero selector give 1, 1, 0.
    if (flags[i] != 0) continue;
    const bool even = i % 2 == 0;
    mask[n++] = (evenSelector != 0 ? even : !even) ? 1 : 0;
  }
  return mask;
}

void WriteErrorStatusLine(const char *line) {
  const std::filesystem::path folder = tavro::folders::LocalAppData() / "TavroScope5";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A folder or file that cannot be made is passed over silently, so logging does not stop the
  // image read.
  FILE *f = std::fopen((folder / "ErrorStatus.txt").c_str(), "w+");
  if (!f) return;
  std::fputs(line, f);
  std::fclose(f);
}

void WriteImageDataError(int id) {
  static const char *const kLines[] = {
      "PackingRGB : Image Data Error 1 (DRAM Issue) !\n",
      "EvenOddPacking : Image Data Error 2 (DRAM Issue) !\n",
      "EvenOddPacking : Image Data Error 3 (DRAM Issue) !\n",
      "FilterNormalHiLoExpoData : Image Data Error 4 (DRAM Issue) !\n",
      "FilterNormalHiLoExpoData : Image Data Error 5 (DRAM Issue) !\n",
  };
  WriteErrorStatusLine(id >= 1 && id <= 5 ? kLines[id - 1] : "Unknow ID !\n");
}

// ---------------------------------------------------------------------------------------

void EvenOddPacker::Init(const ReadLayout &layout, const std::vector<uint8_t> &mask) {
  m_layout = layout;
  m_columns.clear();
  for (uint32_t j = 0; j < layout.width && j < mask.size(); ++j)
    if (mask[j] == 1) m_columns.push_back(j);
  m_ringSlots = layout.ringLines + kHeldGroups;
  const size_t slotBytes = m_columns.size() * layout.sampleBytes;
  for (uint32_t c = 0; c < 4; ++c) {
    m_rings[c].assign(c < layout.channels ? slotBytes * m_ringSlots : 0, 0);
    m_write[c] = 0;
    m_written[c] = 0;
    // The first line of a channel takes the samples its fifth line carries.
    m_read[c] = kHeldGroups;
    // Counting the four skipped lines as taken lets their slots be overwritten.
    m_taken[c] = kHeldGroups;
  }
  m_held.clear();
  m_primed = false;
}

bool EvenOddPacker::Pack(const uint8_t *block, uint32_t lineCount, bool last, std::vector<uint8_t> &out) {
  const ReadLayout &l = m_layout;
  const uint32_t s = l.sampleBytes;
  const size_t slotBytes = m_columns.size() * s;
  // First pass: the selected samples of every line into its channel's delay ring.
  for (uint32_t i = 0; i < lineCount; ++i) {
    const uint8_t *line = block + size_t(i) * l.lineBytes;
    const int c = ChannelOfTag(line);
    if (c < 0 || c >= static_cast<int>(l.channels)) {
      // The bad line stays in the stream but takes no slot. SecondPass skips it too, so the
      // channel's write and read positions stay in step.
      WriteImageDataError(2);
      continue;
    }
    // A ring more than full would overwrite samples not yet restored.
    if (m_written[c] + 1 > m_taken[c] + m_ringSlots) {
      WriteImageDataError(2);
      return false;
    }
    // A slot holds just the selected samples side by side, in the order of m_columns, which
    // SecondPass uses to put them back.
    uint8_t *slot = m_rings[c].data() + size_t(m_write[c]) * slotBytes;
    for (size_t k = 0; k < m_columns.size(); ++k) std::memcpy(slot + k * s, line + 2 + m_columns[k] * s, s);
    m_write[c] = (m_write[c] + 1) % m_ringSlots;
    ++m_written[c];
  }
  // Hold-back: the output is the held groups and the block, without the last four
  // groups, which are held for the next block.
  const size_t heldBytes = size_t(kHeldGroups) * l.channels * l.lineBytes;
  std::vector<uint8_t> all;
  all.reserve(m_held.size() + size_t(lineCount) * l.lineBytes);
  all.insert(all.end(), m_held.begin(), m_held.end());
  all.insert(all.end(), block, block + size_t(lineCount) * l.lineBytes);
  // With three channels 12 lines are held: a first block of 48 lines gives out 36, and a following
  // one of 48 gives 48.
  const size_t keep = all.size() > heldBytes ? all.size() - heldBytes : 0;
  // The tail must be copied before the resize cuts it off.
  m_held.assign(all.begin() + keep, all.end());
  all.resize(keep);
  m_primed = true;
  if (last) {
    all.insert(all.end(), m_held.begin(), m_held.end());
    m_held.clear();
  }
  SecondPass(all.data(), static_cast<uint32_t>(all.size() / l.lineBytes));
  out = std::move(all);
  return true;
}

void EvenOddPacker::SecondPass(uint8_t *lines, uint32_t count) {
  const ReadLayout &l = m_layout;
  const uint32_t s = l.sampleBytes;
  const size_t slotBytes = m_columns.size() * s;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t *line = lines + size_t(i) * l.lineBytes;
    const int c = ChannelOfTag(line);
    if (c < 0 || c >= static_cast<int>(l.channels)) {
      WriteImageDataError(3);
      continue;
    }
    const uint8_t *slot = m_rings[c].data() + size_t(m_read[c]) * slotBytes;
    for (size_t k = 0; k < m_columns.size(); ++k) std::memcpy(line + 2 + m_columns[k] * s, slot + k * s, s);
    m_read[c] = (m_read[c] + 1) % m_ringSlots;
    ++m_taken[c];
  }
}

// ---------------------------------------------------------------------------------------

void RgbPacker::Init(const ReadLayout &layout) {
  m_layout = layout;
  const size_t channelBytes = size_t(layout.sampleBytes) * layout.width;
  for (uint32_t c = 0; c < 4; ++c) {
    m_rings[c].assign(c < layout.channels ? channelBytes * layout.ringLines : 0, 0);
    m_write[c] = 0;
    m_pending[c] = 0;
  }
  // One read position serves all channels, since the nth line of each channel lands in the nth
  // slot of its own ring, however the tags interleave.
  m_readLine = 0;
}

bool RgbPacker::Pack(const uint8_t *block, uint32_t lineCount, uint8_t *out, uint32_t *finished,
                     uint32_t firstBlockYield) {
  const ReadLayout &l = m_layout;
  const uint32_t N = l.ringLines;
  const size_t channelBytes = size_t(l.sampleBytes) * l.width;
  *finished = 0;
  for (uint32_t i = 0; i < lineCount; ++i) {
    const uint8_t *line = block + size_t(i) * l.lineBytes;
    const int c = ChannelOfTag(line);
    if (c < 0 || c >= static_cast<int>(l.channels)) {
      // Logged; the line's samples are skipped and the read goes on.
      WriteImageDataError(1);
      continue;
    }
    if (m_pending[c] == N) {
      // The channel is a whole ring ahead: its next line would overwrite one not emitted.
      WriteImageDataError(1);
      return false;
    }
    std::memcpy(m_rings[c].data() + size_t(m_write[c]) * channelBytes, line + 2, channelBytes);
    m_write[c] = (m_write[c] + 1) % N;
    ++m_pending[c];
  }
  // A pixel line is finished once red, blue and (with infrared) infrared have it; green
  // runs between red and blue.
  uint32_t done = std::min(m_pending[0], m_pending[2]);
  if (l.infrared) done = std::min(done, m_pending[3]);
  if (done >= l.blockLines) {
    done = l.blockLines;
  } else if (firstBlockYield != 0 && done + firstBlockYield > l.blockLines) {
    // With L 16 and a first yield of 4, 14 finished lines are cut to 12; the other two stay
    // pending for the next call.
    done = l.blockLines - firstBlockYield;
  }
  if (m_pending[1] < done) {
    // Green behind the lines to emit: they would carry samples of no line.
    WriteImageDataError(1);
    return false;
  }
  const uint32_t s = l.sampleBytes;
  uint8_t *o = out;
  for (uint32_t n = 0; n < done; ++n) {
    const size_t at = size_t(m_readLine) * channelBytes;
    const uint8_t *r = m_rings[0].data() + at, *g = m_rings[1].data() + at, *b = m_rings[2].data() + at;
    const uint8_t *ir = l.infrared ? m_rings[3].data() + at : nullptr;
    // 8-bit output leaves infrared out, though the finished count above still waits for it.
    if (s == 1) {
      for (uint32_t p = 0; p < l.width; ++p) {
        *o++ = r[p];
        *o++ = g[p];
        *o++ = b[p];
      }
    } else {
      for (uint32_t p = 0; p < l.width; ++p) {
        std::memcpy(o, r + 2 * p, 2);
        std::memcpy(o + 2, g + 2 * p, 2);
        std::memcpy(o + 4, b + 2 * p, 2);
        if (ir) std::memcpy(o + 6, ir + 2 * p, 2);
        o += 2 * l.channels;
      }
    }
    m_readLine = (m_readLine + 1) % N;
  }
  // Infrared is released even when 8-bit output did not use it; otherwise its ring would fill and
  // Pack would fail.
  for (uint32_t c = 0; c < l.channels; ++c) m_pending[c] -= done;
  *finished = done;
  return true;
}

// Uses packers of its own and only reads the block, so a running read keeps its state. With the
// stagger restored, 16 groups that are not the last pass on 12, so the yield is at most 12. A
// failed pack gives 0, like a block that finishes no line, and RequestPlan then plans up to a full
// block for index 2.
uint32_t FirstBlockYield(const ReadLayout &layout, const std::vector<uint8_t> &mask, const uint8_t *block,
                         uint32_t groups, bool last) {
  const uint32_t lines = groups * layout.channels;
  std::vector<uint8_t> restored;
  const uint8_t *packIn = block;
  uint32_t packLines = lines;
  if (layout.evenOdd) {
    EvenOddPacker evenOdd;
    evenOdd.Init(layout, mask);
    if (!evenOdd.Pack(block, lines, last, restored)) return 0;
    packIn = restored.data();
    packLines = static_cast<uint32_t>(restored.size() / layout.lineBytes);
  }
  RgbPacker rgb;
  rgb.Init(layout);
  std::vector<uint8_t> out(size_t(layout.packedLineBytes) * layout.blockLines);
  uint32_t finished = 0;
  if (!rgb.Pack(packIn, packLines, out.data(), &finished)) return 0;
  return finished;
}

}  // namespace zm41qk
