// The ZM41QK calibration data and shading tables: the calibration geometry table in the
// scanner and the allocation of the class tables (normal, and high resolution above 3600
// dpi without the single-resolution flag), the bad-pixel list of the dark step, the gains
// of the white levels, the selection of the calibration pixels and of the sensor lines a
// scan keeps; command 1002; the shading read of command 1005 with its split into pixels,
// and the data-error report of the calibration.
#pragma once

#include <cstdint>

#include "scannerdevice.h"
#include "zm41qk.h"

namespace zm41qk {

constexpr uint32_t kCalibrationTableLength = 128;
constexpr float kWhiteReference = 61440.0f;
constexpr uint32_t kBadPixelSlots = 5;

// The class the page's dpi selects.
CalibrationClass &CurrentClass(const CScannerDevice &s);

// Standard form: reads the table (id 0 asked) and allocates the current class's tables
// once; sets L, P and the bit depth. 1 or 0.
int __GetCalibrationInfo(CScannerDevice &s, uint8_t id);
// 5000-dpi form: the entry's L, P and bit depth; allocates nothing, changes no member.
int __GetCalibrationInfo(CScannerDevice &s, uint8_t id, uint16_t *lines, uint16_t *pixels, uint8_t *depth);

// Fills the bad-pixel list from one dark row (pixels well above the row's bright level).
void DetectBadPixels(const uint16_t *row, uint16_t pixels);
// The trimmed dark rows into the current class's dark tables, which are then set to 0.
void StoreDarkLevels(CScannerDevice &s, const uint16_t *r, const uint16_t *g, const uint16_t *b,
                     const uint16_t *ir, uint16_t pixels);
// gain = 61440 / white for every pixel and channel, into the current class.
void SetGainTables(CScannerDevice &s, const uint16_t *r, const uint16_t *g, const uint16_t *b,
                   const uint16_t *ir, uint16_t pixels);
// The per-scan gains and dark levels of the pixels whose control bit is 0, up to the
// scan width, from the class tables.
void SelectCalibrationPixels(CScannerDevice &s, const uint8_t *mask, uint16_t pixels);
// Marks the sensor lines a high-resolution scan keeps.
void MarkHighResLines(CScannerDevice &s, uint8_t *mask, uint32_t lines);

// Whether the calibration geometry L, P can be read: L above 10 (rows 5 to L - 6 hold at
// least one row), P nonzero with a line set of at most 65535 bytes, and every READ count
// of the read within one byte. The reason otherwise.
bool CalibrationGeometryValid(const CScannerDevice &s, uint16_t lines, uint16_t pixels, const char **reason);
// One line set of (P + 1) x 8 bytes with vendor request 0xE0.
int ReadShadingLineSet(CScannerDevice &s, uint8_t *buffer);
// The 4 x L calibration lines into buffer, with the strategy between the reads unless
// skipped, and the transfer timing on the library's first normal-class read. 1 or 0.
int __DoUSBReadCalibrationData(CScannerDevice &s, uint8_t *buffer, bool skipStrategy);
// Dark shading (flag bit 7: calibration data): trimmed dark rows, on model 49 the bad
// pixels and the class's dark levels. The read result, or 1 without data.
int __DoDarkCalibration(CScannerDevice &s, uint16_t pixels, uint16_t lines, uint8_t flags);
// White shading (mode byte bit 7) into the caller's four tables of L x P: the gains
// 251658240 / mean in row 0. The read result, or 1 without data.
int __DoCalibration(CScannerDevice &s, uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *ir, uint16_t pixels,
                    uint16_t lines, uint8_t modeByte);
// The calibration step of a pass: the dark step where the model needs it, the white
// levels less the dark offsets into the class's gains, the bad-pixel log.
int __DoCalibrationStd(CScannerDevice &s, uint16_t pixels, uint16_t lines, uint8_t holder, uint8_t modeByte);

// The four tagged 8-bit blocks of a shading read (stride P + 2) into pixels of R, G, B, I
// at the start of the buffer; a block with an unknown tag is reported (id 2) and its
// channel reads 0.
void IndexToPixel(uint8_t *buffer, uint16_t pixels);
// The calibration's data-error report into ErrorStatus.txt (ids 1 and 2).
void WriteErrorStatus(int id);

}  // namespace zm41qk
