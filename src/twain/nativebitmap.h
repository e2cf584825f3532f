// The bitmap of the native transfer: a bitmap file whose device-independent bitmap (info
// header, colour table, pixel bits, without the file header) is handed to the host. The
// file comes from outside the data source and the host reads the bitmap by its header,
// so the header is checked against the bytes that are really there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

// True when the size bytes of a bitmap file hold an info header, the colour table and
// the pixel rows (each padded to 4 bytes) that the header describes.
bool IsSoundBitmapFile(const uint8_t *bytes, size_t size);
// Reads a sound bitmap file's bitmap without its file header; false for a missing or
// unsound file.
bool ReadNativeBitmap(const std::filesystem::path &file, std::vector<uint8_t> *dib);
