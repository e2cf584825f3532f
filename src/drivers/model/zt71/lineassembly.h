// The ZT71 line assembly: the scanner sends every scan line channel by channel as tagged
// lines, green and blue (and infrared) some lines after red; the assembly applies the
// shading gains to each channel line, keeps it in its channel's ring until every channel
// of the scan line has come, and interleaves the channels into pixel lines. Beside it the
// compacted gain tables over the pixels the image keeps, and the step-defect repair of
// 16-bit chunks before they reach the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "scannerdevice.h"

namespace zt71 {

// Colour kinds: 2 and 3 carry 8-bit samples, 5 and 7 16-bit ones.
inline bool WideKind(int kind) {
  return kind == 5 || kind == 7;
}

// The assembly state of one scan and exposure set.
struct AssemblyState {
  uint32_t depth = 0;         // lines a channel's ring holds
  uint32_t channelBytes = 0;  // samples of one channel line, in bytes
  std::vector<uint8_t> ring[4];
  uint32_t write[4] = {0, 0, 0, 0};
  uint32_t read = 0;
  uint32_t pending[4] = {0, 0, 0, 0};
  uint32_t received[4] = {0, 0, 0, 0};
  uint32_t outputLines = 0;
  bool error = false;  // a line of an unknown tag came
  // The compacted gain tables R, G, B, I (one word per kept pixel).
  std::vector<uint16_t> gain[4];

  // Empty rings of `depth` lines of `channelBytes` each; the gain tables stay.
  void Reset(uint32_t depth, uint32_t channelBytes);
};

// out = min(maximum, sample x gain / 4096), 0 when the sample or the gain is 0; `bytes`
// of samples (8-bit for kinds 2 and 3, 16-bit for 5 and 7). in and out may be the same.
void ApplyShadingGain(const uint8_t *in, uint8_t *out, const uint16_t *gain, int kind, uint32_t bytes,
                      uint32_t maximum);

// Three or four channel lines into one pixel-interleaved line of `pixels` pixels.
void InterleaveRGB(const uint8_t *const channel[3], uint8_t *out, uint32_t pixels, bool wide);
void InterleaveRGBI(const uint8_t *const channel[4], uint8_t *out, uint32_t pixels, bool wide);

// Assembles a block of `lines` tagged lines of `lineBytes` each (tag included) into
// pixel lines at out, which holds `capacity` of them: the complete lines of this block,
// or -1 when a line would not fit (a channel a whole ring ahead of another, or more
// output than out holds). Unknown tags set st.error and are left out.
int AssembleRGBLines(const uint8_t *block, uint8_t *out, uint32_t lines, AssemblyState &st, uint32_t maximum,
                     int kind, uint32_t lineBytes, uint32_t capacity);
int AssembleRGBILines(const uint8_t *block, uint8_t *out, uint32_t lines, AssemblyState &st, uint32_t maximum,
                      int kind, uint32_t lineBytes, uint32_t capacity);

// The gains of the pixels whose control bit is 0: R, G, B times their channel gains
// (truncated), the infrared gains unscaled when infrared is on.
void CompactGainTables(const uint8_t *controlBits, uint16_t pixels, const uint16_t *const rows[4],
                       std::vector<uint16_t> out[4], bool infrared, const float channelGain[3]);

// Whether the step-defect repair applies to this library state and scanner.
bool StepRepairApplies(const CScannerDevice &s);
// Repairs the marked pixels of a chunk of 16-bit lines in place (three samples a pixel,
// or four with the fourth untouched), after the maps of the gain calibration.
void RepairStepDefects(const CScannerDevice &s, ScanLineInfo *info, bool fourChannels);
// The repair of one line of samples (stride 3 or 4) with the three channels' maps.
void RepairStepLine(uint16_t *line, uint32_t width, uint32_t stride,
                    const std::vector<uint8_t> *const maps[3]);

}  // namespace zt71
