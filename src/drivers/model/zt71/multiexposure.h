// The exposures of a ZT71 bracket scan, driver-wide as the streaming routines keep them:
// the normal, high, low and final buffers (and, for DICEScanAndProcess with the info
// return, RGB copies of the first three), the dumps of the log and the merge of the whole
// image at the end of a scan that asked for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "scannerdevice.h"

namespace zt71 {

// One exposure's lines, appended at `used`.
struct ExposureBuffer {
  std::vector<uint8_t> data;
  size_t used = 0;
  bool exists = false;
  // Room for n more bytes at `used`; the place they go.
  uint8_t *Extend(size_t n);
};

struct MultiExposureBuffers {
  enum { kNormal = 0, kHigh = 1, kLow = 2, kFinal = 3 };
  ExposureBuffer exposure[4];
  ExposureBuffer rgb[3];  // the RGB copies of normal, high and low
  uint32_t width = 0, height = 0;
  bool wide = false;
  bool whole = false;        // the buffers keep the whole image (the log, or the merge at the end)
  size_t lineBytes = 0;      // one assembled line
  size_t rgbLineBytes = 0;   // one line of three samples a pixel
  bool highBracket = false;  // a two-exposure scan carries the high bracket
  // The dump names of the log: normal, high, low, final (empty without the log).
  std::filesystem::path dumpNames[4];
  void Release() { *this = MultiExposureBuffers{}; }
};
MultiExposureBuffers &MultiExposure();

// The dumps of the kept exposures while the log is on (the RGB copies where the scan kept
// them; the final buffer unless the merge runs at the end).
void fnWriteExpoImages(CScannerDevice &s);

// The merge of the whole image at the end of a bracket scan: "FinalMultiExpoImage.raw"
// (last line first with flip), the frame's merge record and the 141-byte result area
// (the first 105 bytes of record 0, then the nine exposure values). infrared: the merge
// takes the RGB copies. 1 done, 0 when the merged image could not be written.
int fnMergeFinalMultiExpo(CScannerDevice &s, uint8_t *area, int flip, int infrared);

}  // namespace zt71
