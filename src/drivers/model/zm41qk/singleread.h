// The rules of the ZM41QK single-exposure image read, free of the device and of the
// reader thread so that they can be checked alone: the block geometry, the request plan
// that the reader and the packing side both follow, the column-selection mask, the
// restoring of the sensor's column stagger (EvenOddPacking) and the assembly of tagged
// channel lines into pixel lines (PackingRGB). The transport (usbinterface.cpp) drives
// them.
#pragma once

#include <cstdint>
#include <vector>

namespace zm41qk {

// Channel tags of the raw lines.
constexpr uint16_t kTagRed = 'R' | 'R' << 8;
constexpr uint16_t kTagGreen = 'G' | 'G' << 8;
constexpr uint16_t kTagBlue = 'B' | 'B' << 8;
constexpr uint16_t kTagInfrared = 'I' | 'I' << 8;
// The channel of a raw line's tag (0 to 3), or -1 for any other tag.
int ChannelOfTag(const uint8_t *line);

constexpr uint32_t kBlockBudget = 0x7FFE0;  // bytes of pixel lines one block may take
constexpr uint32_t kMaxBlockLines = 85;
constexpr uint32_t kMaxBlockLinesInfrared = 63;
constexpr uint32_t kHeldGroups = 4;      // line groups EvenOddPacking holds back
constexpr uint32_t kMaxReadCount = 255;  // channel lines one READ(6) can ask for
constexpr uint32_t kEvenOddAboveDpi = 3600;

// Lines per block before the line-gap rule: the block budget, the READ count, a quarter
// of the image plus one, the caps 85 and (with infrared) 63, rounded down to a multiple
// of 4.
uint32_t BlockLinesBeforeGap(uint32_t pixelLineBytes, uint32_t lines, bool infrared);
// The whole rule: a block shorter than the line gap becomes gap + 1 lines.
uint32_t BlockLines(uint32_t pixelLineBytes, uint32_t lines, bool infrared, uint32_t gap);

// Everything OpenReadImageRoutine derives from its arguments.
struct ReadLayout {
  uint32_t width = 0, lines = 0, gap = 0, dpi = 0;
  int mode = 0;
  bool infrared = false;
  bool evenOdd = false;      // the column stagger is restored
  uint32_t channels = 0;     // v
  uint32_t sampleBytes = 0;  // s
  uint32_t lineBytes = 0;    // one raw channel line: tag + s x width
  uint32_t pixelBytes = 0;   // h = v x s x width
  uint32_t groupBytes = 0;   // one raw line group: h + 2v
  uint32_t blockLines = 0;   // L
  uint32_t ringLines = 0;    // N = gap + L
  uint32_t packedLineBytes = 0;
};
// False when the device-given values cannot make a read: width or lines 0, a colour mode
// outside 2 to 7, L of 0, or a READ of L line groups above the one-byte count.
bool ComputeReadLayout(uint32_t width, uint32_t lines, int mode, bool infrared, uint32_t gap, uint32_t dpi,
                       bool evenOdd, ReadLayout *layout);

// The request plan: the pixel lines of the next request (reader) or of the next file
// (packing side), from the lines left. `index` is the file index the request fills (1
// first); `firstYield` the lines that packing the first block yields (used for index 2
// only). A remainder of at most L lines is split into halves, the second half being the
// last request.
struct RequestPlan {
  bool splitDone = false;
  uint32_t Next(uint32_t left, uint32_t blockLines, int index, uint32_t firstYield, bool *last);
};

// The column mask of the even/odd packing: one byte per good sensor pixel (flag 0), 1
// when the pixel's number is even (selector nonzero) or odd (selector 0). Stops at the
// end of the mask; later columns stay unselected.
std::vector<uint8_t> BuildPixelSelection(int evenSelector, const uint8_t *flags, uint16_t pixelCount,
                                         uint16_t maskSize);

// One line into ErrorStatus.txt of the work folder, replacing what it held.
void WriteErrorStatusLine(const char *line);
// The image read's report of a data error (ids 1 to 5).
void WriteImageDataError(int id);

// Restores the column stagger: the selected columns of every channel line are taken from
// the same channel's line four line groups later in the stream.
class EvenOddPacker {
 public:
  void Init(const ReadLayout &layout, const std::vector<uint8_t> &mask);
  // Runs over `lineCount` raw lines of `block`; `out` gets the restored lines, which lag
  // the input by the held-back groups (with `last`, those come out too). False when a
  // delay ring would lose lines (the read cannot go on).
  bool Pack(const uint8_t *block, uint32_t lineCount, bool last, std::vector<uint8_t> &out);

 private:
  void SecondPass(uint8_t *lines, uint32_t count);
  ReadLayout m_layout;
  std::vector<uint32_t> m_columns;  // selected columns of a line
  uint32_t m_ringSlots = 0;         // N + 4
  std::vector<uint8_t> m_rings[4];
  uint32_t m_write[4] = {}, m_read[4] = {};
  uint64_t m_written[4] = {}, m_taken[4] = {};
  std::vector<uint8_t> m_held;
  bool m_primed = false;
};

// Assembles tagged channel lines into pixel lines through one ring of N channel lines
// per channel.
class RgbPacker {
 public:
  void Init(const ReadLayout &layout);
  // Packs `lineCount` raw lines into `out` (room for L pixel lines) and gives the number
  // of finished lines. With `firstBlockYield` nonzero (the block after the first), the
  // finished lines are cut so that they and the first block's make L. False when a
  // channel ran ahead beyond its ring or green fell behind: the line would be corrupted.
  bool Pack(const uint8_t *block, uint32_t lineCount, uint8_t *out, uint32_t *finished,
            uint32_t firstBlockYield = 0);

 private:
  ReadLayout m_layout;
  std::vector<uint8_t> m_rings[4];
  uint32_t m_write[4] = {};
  uint32_t m_pending[4] = {};  // lines in the ring not yet emitted
  uint32_t m_readLine = 0;     // the shared read position
};

// The finished lines that packing the first block yields, found on a copy of it with
// fresh packers: what both threads take as the first-block yield.
uint32_t FirstBlockYield(const ReadLayout &layout, const std::vector<uint8_t> &mask, const uint8_t *block,
                         uint32_t groups, bool last);

}  // namespace zm41qk
