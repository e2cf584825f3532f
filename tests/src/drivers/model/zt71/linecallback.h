// What a ZT71 scan's line callback received, collected for the streaming and bracket tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "scannerio.h"

namespace {

struct Received {
  explicit Received(size_t bytesPerPixel = 3) : pixelBytes(bytesPerPixel) {}
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> chunks;  // lines of each call
  std::vector<uint8_t> last;     // last-chunk byte of each call
  uint32_t colorMode = 0, width = 0, height = 0, status = 0;
  int cancelAfter = -1;  // set the cancel byte on this call
  size_t pixelBytes;
};
Received &Got() {
  static Received r;
  return r;
}

void Collect(ScanLineInfo *info) {
  Received &r = Got();
  r.colorMode = info->colorMode;
  r.width = info->width;
  r.height = info->height;
  r.status = info->status;
  r.chunks.push_back(info->lines);
  r.last.push_back(info->lastChunk);
  if (info->lines && info->data)
    r.bytes.insert(r.bytes.end(), info->data, info->data + size_t(info->lines) * info->width * r.pixelBytes);
  if (r.cancelAfter >= 0 && r.chunks.size() == size_t(r.cancelAfter) + 1) info->cancel = 1;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace
