// A staged driver library opened through its one export in front of a simulated scanner,
// for the scan benchmarks: a copy of the library of its own in a private data folder (the
// simulated bus is chosen once per loaded library), the profile on the synthetic slide
// film, every wait scaled to nothing; the scanner found, opened and asked its inquiry as
// the main program does. Scan() runs command 32 over a block and counts the delivered
// bytes. The scanner may also be found on the hardware backend (real or emulated USB
// devices), as on a machine without the simulated-scanner variable.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "scannerio.h"
#include "scratchfolder.h"

namespace bench {

// A 35 mm frame at 3600 dpi (5100 x 3400 pixels), 16-bit RGB and infrared, a quarter inch
// into the holder: the block of command 32 the frame benchmarks scan.
constexpr int kFrameDpi = 3600, kFrameWidth = 5100, kFrameHeight = 3400;
inline ScanBlock FrameBlock() {
  ScanBlock b{};
  b.dpi = kFrameDpi;
  b.left = 0.0f;
  b.top = 0.25f;
  b.right = static_cast<float>(kFrameWidth) / kFrameDpi;
  b.bottom = 0.25f + static_cast<float>(kFrameHeight) / kFrameDpi;
  b.colorMode = kColorRGBI16;
  for (int c = 0; c < 3; ++c) b.colorBalance[c] = b.highlight[c] = 100;
  b.mediaType = 16;
  b.threshold = 128;
  b.imageQuality = 1;
  b.chunkLines = 255;
  return b;
}

class StagedDriver {
 public:
  // Where the library finds its scanner: the profile's simulated scanner, or the hardware
  // backend.
  enum class Bus { Simulated, Hardware };
  // library: the built library; name: its file name; profile: the simulated scanner.
  StagedDriver(const char *library, const char *name, const char *profile, Bus bus = Bus::Simulated) {
    namespace fs = std::filesystem;
    const fs::path home = ScratchFolder(std::string(name) + "_" + profile);
    const fs::path file = home / "bench.profile";
    profile_ = file.string();
    if (FILE *out = std::fopen(file.c_str(), "w")) {
      std::fprintf(out, "profile = %s\nscene = slide-135\nnoise = 64\n", profile);
      std::fclose(out);
    }
    const fs::path copy = home / name;
    std::error_code ec;
    fs::copy_file(library, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return;
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    if (bus == Bus::Simulated)
      setenv("TAVRO_SIMULATED_SCANNER", file.c_str(), 1);
    else
      unsetenv("TAVRO_SIMULATED_SCANNER");
    setenv("TAVRO_TIME_SCALE", "0", 1);
    handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    io_ = reinterpret_cast<ScannerDeviceIOFunc>(dlsym(handle_, "ScannerDeviceIO"));
    if (!io_ || io_(ID_LoadLibrary, nullptr) != 1) return;
    // The descriptor as the main program passes it: the accepted model codes at 28.
    alignas(8) static uint8_t descriptor[69] = {};
    const char *accepted = tavro::models::kProgramAccepted;
    std::memcpy(descriptor + 28, &accepted, sizeof accepted);
    if (io_(ID_FindFirstScanner, descriptor) != 1 || io_(ID_OpenScanner, descriptor) != 1) return;
    alignas(8) static uint8_t inquiry[173] = {173};
    open_ = io_(ID_GetInquiryData, inquiry) == 1;
  }
  // The library ends its scanner and threads before the program ends.
  ~StagedDriver() {
    if (io_) io_(ID_FreeLibrary, nullptr);
  }
  StagedDriver(const StagedDriver &) = delete;
  StagedDriver &operator=(const StagedDriver &) = delete;

  bool Open() const { return open_; }
  // The profile file the library's simulated scanner was made from.
  const std::string &ProfileFile() const { return profile_; }
  // Command 32 over the block with the counting callback; the result.
  int Scan(ScanBlock b) {
    b.lineCallback = Count;
    Bytes() = 0;
    return io_(ID_Scan, &b);
  }
  // The bytes the last scan delivered.
  static size_t &Bytes() {
    static size_t bytes = 0;
    return bytes;
  }

 private:
  static void Count(ScanLineInfo *info) {
    size_t pixel = 3;
    if (info->colorMode == kColorRGBI8) pixel = 4;
    if (info->colorMode == kColorRGBI16) pixel = 8;
    if (info->colorMode == kColorRGB16) pixel = 6;
    Bytes() += size_t(info->lines) * info->width * pixel;
  }
  ScannerDeviceIOFunc io_ = nullptr;
  void *handle_ = nullptr;
  bool open_ = false;
  std::string profile_;
};

}  // namespace bench
