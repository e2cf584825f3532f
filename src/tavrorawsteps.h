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
#include <vector>

#include "tavrorawstep.h"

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

// The pointwise operation of the inversion: every sample of the lent image becomes its
// complement at 8 and 16 bits (other depths unchanged); ScanProgress follows the lines.
int InvertImageOp(CIP_RawImg &image);
// The engine's saturation adjustment on the lent image (pointwise, banded on large images).
int SaturationOp(CIP_RawImg &image);
