// The raw processing steps. Each step reads a raw file of the work folder, runs one
// operation of the image library on it (on the engine g_ImageProcess where it names an
// engine operation) and writes the next raw file through the frame of tavrorawstep.h;
// "in" is the file read, "out" the file written. Paths are narrow text. The global image
// geometry (g_iImageWidth, g_iImageHeight, g_iImageBits) describes in.
//
// The automatic exposure, the film-presence check, the infrared crop, the colour restore
// and the tone-mapping curve are written over any engine in tavrorawsteps_ops.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ipmultiexpo.h"
#include "tavrorawstep.h"

struct ScanBlock;

// ---- Codes the steps hand to the library ----
// FilmKindCode: 1, 2 or 4 for FilmTypeForTerms 0, 1 or 2 (0 outside). HolderCode: the
// holder code of HolderKind (0, 1, 2).
int FilmKindCode();
int HolderCode();
// The steps' own model ids of the frame search and of the mask beside the frame, by
// scanner model code (4 for a code without a row).
int FrameDetectionModelId(int modelCode);
int MaskModelId(int modelCode);

// The frame search of the automatic contrast and the mean level when their record has no
// rectangle: it leaves the frame it finds in the engine's process rectangle.
void SearchProcessArea(CIP_RawImg &image);

// ---- Exposure and measurements (tavrorawsteps_exposure.cpp) ----
// HighExposure and LowExposure from CurrentExposure, the engine's film kind and model id.
bool ComputeMultipleExposure();
bool RawStepAutoExposure(const char *in, CropRecord record);
// The caller initialises *present; the step never sets it itself.
bool CheckFilmPresenceInRawFile(const char *in, bool *present);
// *mean = the mean of the three channel means over the whole image.
bool RawStepMeanLevel(const char *in, uint16_t *mean, CropRecord record);

// ---- Frames (tavrorawsteps_frames.cpp) ----
// Refill CropRecordList from a frame search; false leaves it as it was.
bool DetectFramesInRawFile(const char *in);
// Whether the preview's frames are searched on the preview inverted (FilmType 0, 1, 2): so
// for colour and black-and-white negatives alike, as the negative section of the frame-search
// files, which serves both, expects: a film base darker than the picture.
bool FramesSearchedInverted(int filmType);
bool DetectFramesInIRFile(const char *in);  // in: one channel
bool DetectFramesInBuffer(uint8_t *buffer, bool infrared);
CropRecord RawStepIRAutoCrop(const char *rgbIn, const char *irIn, int level);
// Whitens the columns beside the frame; in is rewritten in place.
bool RawStepMaskOutsideFrame(const char *in, int modelCode);

// ---- Colour and tone (tavrorawsteps_colour.cpp) ----
bool RawStepInvertColor(const char *in, const char *out);
bool RawStepSaturation(const char *in, const char *out);
bool RawStepIT8HSB(const char *in, const char *out);
bool RawStepColorRestore(const char *in, const char *out, CropRecord record, const char *reference);
bool RawStepYellowingFactor(const char *in, const char *out, CropRecord record);
bool RawStepReadBalanceParameters(const char *in, const char *out);
bool RawStepAutoRGBBalance(const char *in, const char *out, CropRecord record);
bool RawStepAutoColor(const char *in, const char *out, CropRecord record);
bool RawStepGammaCurve(const char *in, const char *out, CropRecord record, bool flag);
bool RawStepAutoContrast(const char *in, const char *out, CropRecord record);
bool RawStepMidtoneCurve(const char *in, const char *out, CropRecord record);
bool RawStepToneMappingCurve(const char *in, const char *out);

// ---- Filters and export (tavrorawsteps_filter.cpp) ----
// Strips of 50 lines; a cancel ends after the current strip with true.
bool RawStepUniformColor(const char *in, const char *out, int strength);
bool RawStepMedianFilter(const char *in, const char *out);
// Lends the free work buffers to the export's pool (shared-buffer entries 0, 2 and 4),
// hands the image to iExportDNG and writes it on unchanged; false also when the export
// reports a failure.
bool RawStepExportDNG(const char *in, const char *out, int mode, int resolution);

// ---- Shift measurement (tavrorawshift.cpp) ----
// The film code of positive film; the other codes (32 negative, 48 black-and-white) are
// measured on the complements of both images.
constexpr uint8_t kPositiveFilmCode = 16;
// The scan resolution that limits a measured shift; the scan thread sets it before the
// first measurement of a frame.
extern int ShiftDetectDpi;
// The last measured shift before the limit (doubled by the 8-bit form).
extern int MeasuredShiftX;
extern int MeasuredShiftY;
// One file's size below which both whole images lie in the shared buffers, and below
// which 16-bit images are measured on 8-bit copies; from there on in bands.
constexpr uint64_t kShiftWholeLimit = 0xD200000;
constexpr uint64_t kShiftEightBitLimit = 0x1A400000;
// Bytes of one channel's samples in a band: N = this / (bytes per sample x width) lines.
constexpr uint64_t kShiftBandNumerator = 0x1E00000;
enum class ShiftForm { Whole, EightBit, Banded };
ShiftForm ShiftFormFor(int width, int height, int bits);
// (bits / 8) x width x height x 3; 0 for an empty geometry.
uint64_t RawShiftImageBytes(int width, int height, int bits);
// A band of the banded form: its first line, its lines and the stride S = N - 100. The
// plan has N lines; a band at s starts 50 lines above s (the first at 0 with N - 50).
struct ShiftBand {
  int start, lines, stride;
};
ShiftBand ShiftBandPlan(int width, int bits);
ShiftBand ShiftBandAt(const ShiftBand &plan, int s, int height);
// The largest horizontal shift kept at a resolution: one hundredth of it (36 at 3600
// dpi); the vertical limit is five more.
int ShiftLimit(int dpi);
// Sets a shift beyond the limits of dpi to 0, each axis on its own.
void LimitShift(int dpi, int *x, int *y);
// path cut at its first ".raw" (any case) with suffix appended; the whole path when it
// has none.
std::string ShiftDerivedName(const std::string &path, const char *suffix);
// The shift of second against first in the sense of iEqualize, each axis limited by
// ShiftDetectDpi (a larger shift becomes 0). False with StepCancel set, for a file that
// cannot be opened or is shorter than the geometry, or a failed measurement. Leaves the
// "_8bit.raw" copies or the last band in "_resize.raw" of first beside the inputs.
bool RawStepMeasureShift(const char *first, const char *second, int width, int height, int bits, int *x,
                         int *y, uint8_t filmCode, uint8_t searchOff, int *progress);

// ---- Infrared dust removal (tavrorawisdr.cpp) ----
// Lines of overlap a band carries on each side of the lines it writes.
constexpr int kIsdrBandOverlap = 50;
// The band layout in the large work buffer: regions of regionBytes (a seventh of the
// buffer: infrared, then three for the colour band and three for the cleaned band),
// lineBytes of one channel of a line, and R = regionBytes / lineBytes - 100 lines written
// by each band.
struct IsdrBandLayout {
  uint64_t regionBytes, lineBytes;
  int64_t linesPerBand;
};
IsdrBandLayout IsdrBandsFor(int width, int bits);
// The detection threshold factor of the engine's dust-removal option: the engine's own
// factor for 0, 0.9 for 2, 0.99 for any other value.
float IsdrThresholdFactor(int option, float engineFactor);
// Cleans the colour file colourIn of the current geometry with its one-channel infrared
// file irIn into out, band by band, each band starting from the infrared analysis of the
// frame that the Kodachrome test left in the engine. In debug mode (DebugDumpFlag) each
// band's colour, infrared and cleaned samples go to prefix + "RGB_%02d.raw", "IR_%02d.raw"
// and "ISDR_%02d.raw" behind a header (width, lines; 32-bit little-endian). The number
// of bands written; 0 with StepCancel set at the start, for a file that cannot be opened
// or is shorter than the geometry (then no output), or an image of no lines (an empty
// output). A cancel during the run ends after the current band, which is counted.
int RawStepISDR(const char *colourIn, const char *irIn, const char *out, CropRecord record,
                const char *prefix, int dpi, int *progress, bool plusModel, bool restoreInversion);

// ---- Multi-exposure merge (tavroscan_hdr.cpp) ----
// The exposures of the last multiple-exposure scan (normal, high, low) and the merge
// record: the HDR preview's merge fills it, the full-resolution blocks of the same frame
// merge with it.
extern HdrExposureTriples g_HdrExposureTriples;
extern MultiExpoParams g_MultiExpoParams;
// The merge's film kind from the scan block's colour-mode byte: 0x10 positive (1), 0x30
// black-and-white (4), any other value negative (2).
int MergeFilmKind(uint8_t colourMode);
// The size of the HDR preview of a width x height scan at dpi: trunc(side x 500 / dpi) in
// single precision, the scan's own size at 500 dpi or less.
void HdrPreviewSize(int dpi, int width, int height, int *previewW, int *previewH);
// The HDR preview merge: folder + "PreNormalExpoImage.raw", "PreHighExpoImage.raw" and
// "PreLowExpoImage.raw" (16-bit RGB, previewW x previewH) merged into folder +
// "PreFinalExpoImage.raw" with the merge record filled from them and the block's
// exposures; sets the engine's HDR-merge flag. False when an input cannot be read whole,
// the preview does not fit a work buffer or the output cannot be written.
bool MergePreviewExposures(const char *folder, int previewW, const ScanBlock &block, int previewH);
// The full-resolution merge of one block of rows of the current width (16-bit only) with
// the record the preview merge left and the given film kind, rows in parallel. False for
// other depths, an input shorter than the block, a failed line or an output that cannot
// be written.
bool RawStepMergeExposures(const char *normalIn, const char *highIn, const char *lowIn, const char *out,
                           int width, int rows, int bits, int filmKind);
// The frame record of the HDR preview's colour chain: the whole preview, with the
// scanner's multiple-exposure values (scaled down to the red exposure limit for positive
// film).
CropRecord HdrPreviewRecord(int previewW, int previewH);

// The pointwise operation of the inversion: every sample of the lent image becomes its
// complement at 8 and 16 bits (other depths unchanged); ScanProgress follows the lines.
int InvertImageOp(CIP_RawImg &image);
// The engine's saturation adjustment on the lent image (pointwise, banded on large images).
int SaturationOp(CIP_RawImg &image);
