// Widening of scan lines by linear interpolation when the requested resolution is above
// the scanner's optical one. The weights work in steps of 1/100 of an input pixel and are
// built once per scan; every line of the scan is then widened with the same table.
#pragma once

#include <cstdint>
#include <vector>

struct ResampleTable {
  bool active = false;        // a table was built for this scan
  uint8_t step = 0;           // distance between output pixels in 1/100 input pixel
  uint16_t inWidth = 0;       // input pixels per line
  uint16_t outWidth = 0;      // output pixels per line
  std::vector<float> w0, w1;  // weights of output pixels 1 .. outWidth - 1 (index n - 1)
  std::vector<uint32_t> src;  // first source pixel of output pixels 1 .. outWidth - 1
};

// Builds the table for a scan at dpi of lines of width pixels, when enabled and dpi is
// above opticalDpi; otherwise clears it. Returns whether a table is in force.
bool BuildResampleTable(ResampleTable &table, uint32_t opticalDpi, uint32_t dpi, uint32_t width,
                        bool enabled);

// Bytes per pixel of the colour modes the resampling handles (2, 3, 6, 7, 8, 12); 0 for
// any other mode.
unsigned ResampleBytesPerPixel(int colorMode);

// Widens lines of table.inWidth pixels into output, outWidth pixels each, stored
// contiguously; *inputEnd (when not null) receives the address behind the consumed input.
// Without a table the lines are copied unchanged. Any other colour mode writes nothing.
// Returns the output width in pixels, 0 when nothing was written.
uint32_t ResampleLines(const ResampleTable &table, int colorMode, uint32_t lines, const uint8_t *input,
                       uint8_t *output, const uint8_t **inputEnd);
