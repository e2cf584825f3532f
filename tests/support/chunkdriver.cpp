// The scripted chunk driver of the scan tests (see chunkdriver.h).
#include "chunkdriver.h"

#include <algorithm>
#include <vector>

#include "scannerio.h"

// Default visibility and C linkage let dlsym find these functions by their plain names, even in a
// library built with hidden symbols.
#define CHUNK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
uint32_t g_mode = 0, g_width = 0, g_height = 0, g_status = 0, g_chunk = 255;
int g_failAfter = -1, g_delivered = 0, g_result = 0;
uint32_t g_lastError = 0;
ChunkHook g_hook = nullptr;

int BytesPerPixel(uint32_t mode) {
  // Any mode other than the three named here counts as 8 bytes per pixel.
  return mode == kColorRGB8 ? 3 : mode == kColorRGBI8 ? 4 : mode == kColorRGB16 ? 6 : 8;
}

int Deliver(ScanBlock *block) {
  g_delivered = 0;
  if (g_height == 0) return g_result;
  const size_t lineBytes = static_cast<size_t>(g_width) * BytesPerPixel(g_mode);
  ScanLineInfo info{};
  info.dpi = static_cast<uint32_t>(block->dpi);
  info.colorMode = g_mode;
  info.width = g_width;
  info.height = g_height;
  info.status = g_status;
  std::vector<uint8_t> data;
  // 600 lines in chunks of 255 arrive as 255, 255 and 90. A g_chunk of 0 would loop forever, so
  // ChunkDriver_Script replaces it with 255.
  for (uint32_t line = 0; line < g_height; line += g_chunk) {
    // Tested before a chunk is built: 0 fails without delivering a line, while a count equal to
    // the image's number of chunks never triggers.
    if (g_failAfter >= 0 && g_delivered == g_failAfter) {
      info.lines = 0;
      info.cancel = 1;
      info.data = nullptr;
      block->lineCallback(&info);
      return 0;
    }
    info.lines = std::min(g_chunk, g_height - line);
    info.lastChunk = line + info.lines >= g_height ? 1 : 0;
    info.cancel = 0;
    data.resize(info.lines * lineBytes);
    for (uint32_t y = 0; y < info.lines; ++y) {
      for (size_t k = 0; k < lineBytes; ++k)
        data[y * lineBytes + k] = static_cast<uint8_t>(((line + y) * 7 + k) & 0xFF);
    }
    // The next chunk overwrites this buffer, so the callback must copy whatever it wants to keep.
    info.data = data.data();
    block->lineCallback(&info);
    // A chunk counts as delivered even if its callback cancels the scan.
    ++g_delivered;
    if (g_hook) g_hook(g_delivered);
    if (info.cancel) return 0;
  }
  return 1;
}
}  // namespace

CHUNK_EXPORT int ScannerDeviceIO(int command, void *data) {
  if (command == ID_GetLastError) {
    if (data) *static_cast<uint32_t *>(data) = g_lastError;
    return 1;
  }
  if (command == ID_Scan) return data ? Deliver(static_cast<ScanBlock *>(data)) : 0;
  return 1;
}

CHUNK_EXPORT void ChunkDriver_Script(uint32_t colorMode, uint32_t width, uint32_t height, uint32_t status,
                                     uint32_t chunkLines, int readFailureAfter) {
  g_mode = colorMode;
  g_width = width;
  g_height = height;
  g_status = status;
  g_chunk = chunkLines ? chunkLines : 255;
  g_failAfter = readFailureAfter;
}

CHUNK_EXPORT void ChunkDriver_SetScanResult(int result, uint32_t lastError) {
  g_result = result;
  g_lastError = lastError;
}

CHUNK_EXPORT void ChunkDriver_SetHook(ChunkHook hook) {
  g_hook = hook;
}
CHUNK_EXPORT int ChunkDriver_Delivered() {
  return g_delivered;
}
