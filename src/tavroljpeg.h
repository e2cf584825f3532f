// Lossless JPEG encoding (the Huffman-coded lossless process, SOF3) of one rectangle of
// interleaved samples, as the DNG writer stores its compressed tiles: c components of
// precision 8 or 16, predictor 1 (the sample to the left; the sample above at the start of
// a row), point transform 0, one Huffman table built for the rectangle's own differences
// and shared by every component, no restart markers.
#pragma once

#include <cstddef>
#include <cstdint>

// The rectangle to encode: width x height pixels of `components` interleaved samples,
// rowStride samples from one row to the next. Precision 8 reads uint8_t samples, 16 reads
// uint16_t samples in the machine's byte order. The encoded frame is frameWidth x
// frameHeight pixels (0: the rectangle's own size; never smaller than it): columns beyond
// the rectangle repeat its last pixel of the row and rows below it repeat its last row, as
// a partial tile at the picture's right or bottom edge is filled.
struct LjpegSource {
  const void *samples = nullptr;
  int width = 0;
  int height = 0;
  int components = 0;
  int precision = 0;
  size_t rowStride = 0;
  int frameWidth = 0;
  int frameHeight = 0;
};

// Bytes that the encoding of a width x height frame of the given components and
// precision can never exceed (headers, the longest code of every difference, and a
// stuffed zero after every byte of entropy-coded data). 0 for an invalid shape.
size_t LjpegMaxEncodedSize(int width, int height, int components, int precision);

// Encodes the rectangle into out (capacity bytes), from SOI to EOI. Returns the number of
// bytes written, or 0 for an invalid source (no samples, a size below 1, components
// outside 1..4, precision not 8 or 16) or a capacity below what the encoding needs.
size_t EncodeLosslessJpeg(const LjpegSource &source, uint8_t *out, size_t capacity);
