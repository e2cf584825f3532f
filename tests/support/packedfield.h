// Reading fields of the 1-byte packed command blocks in tests: a field of a packed block may
// sit at any address, so it is copied out before a reference to it is taken (the checks and
// the string types take their arguments by reference).
#pragma once

#include <cstring>
#include <string>

#include "scannerio.h"

// The value of a packed field, as a plain copy (taken by value, so the field is read with the
// block's own alignment): EXPECT_EQ(Packed(block.length), 4u).
template <typename T>
T Packed(T value) {
  return value;
}

// A terminated UTF-16 field of a packed block (its address and size in bytes), up to its
// terminator or its end.
inline std::u16string PackedU16(const void *field, size_t bytes) {
  std::u16string s;
  for (size_t at = 0; at + sizeof(char16_t) <= bytes; at += sizeof(char16_t)) {
    char16_t c;
    std::memcpy(&c, static_cast<const char *>(field) + at, sizeof c);
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

inline std::u16string DevicePathOf(const ScannerDescriptor &d) {
  return PackedU16(d.devicePath, sizeof d.devicePath);
}
