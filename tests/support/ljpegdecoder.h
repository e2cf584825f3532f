// An independent decoder of lossless JPEG (SOF3) streams for the tests: Huffman tables,
// frame and scan headers, predictors 1 to 7, point transform, byte stuffing. It decodes
// what the DNG writer stores in each tile so that tests can compare with the source
// samples bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LjpegImage {
  int width = 0;
  int height = 0;
  int components = 0;
  int precision = 0;
  int predictor = 0;
  int pointTransform = 0;
  int huffmanTables = 0;          // tables defined in the stream
  std::vector<uint16_t> samples;  // interleaved, rows top to bottom
};

// Decodes a whole stream from SOI to EOI; false with the reason in error otherwise.
bool DecodeLosslessJpeg(const uint8_t *data, size_t size, LjpegImage &image, std::string &error);
