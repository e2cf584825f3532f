// The DNG hand-over of the engine: the request that iExportDNG gives the image document's
// DNG writer (through the core's IPCore().exportDng hook): the output base path, the image
// geometry and pixels, the texts written into the file, and a memory pool lent the
// program's free work buffers, so that writing a full-resolution DNG needs no further
// large allocations.
#pragma once

#include <cstdint>
#include <string>

#include "ipmempool.h"

// ExportDng: any failure that is not the DNG library's own error.
constexpr int IP_ERR_DNG_EXPORT = 100000;

// The texts of every DNG file.
extern const char kDngMaker[];
extern const char kDngModel[];
extern const char kDngProfileName[];

// Image kinds of a request: all samples in every pixel, or a 2 x 2 colour mosaic.
constexpr int kDngAllSamples = 2;
constexpr int kDngMosaic = 3;

struct DngExportRequest {
  std::string strBasePath;  // the writer appends ".DNG" (and "-Render.TIF" for the rendering)
  int iImageKind = kDngAllSamples;
  int iWidth = 0;
  int iHeight = 0;
  int iBits = 0;
  int iChannels = 0;
  int iResolutionX = 0;
  int iResolutionY = 0;
  const uint8_t *pPixels = nullptr;
  std::string strMaker;
  std::string strModel;
  std::string strProfileName;
  uint8_t bWritePreviews = 0;  // previews in the DNG
  uint8_t bWriteRender = 0;    // the rendered TIFF beside it
  CZEL_Mem_Pool pool;          // lent SharedBufferTable entries 0, 2 and 4, in that order
  std::string strPoolName;
};

// The core's hook until start-up binds the DNG writer (BindDngExport): logs that no writer is bound,
// writes nothing and returns IP_ERR_DNG_EXPORT.
int DngWriterUnbound(const DngExportRequest &request);
