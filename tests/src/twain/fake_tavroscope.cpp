// Stand-in for the main program in hand-over mode, started by the data source under
// tests. It records how it was started, then acts as TAVRO_FAKE_MODE says:
//   image   copy TAVRO_FAKE_IMAGE to image.tmp, create image_ok.tmp, wait until the
//           source has taken it (image_ok.tmp gone), then until the test lets it end
//           (TAVRO_FAKE_RELEASE exists or the work folder is gone), and create
//           image_ok.tmp on exit, as the program does when it ends;
//   cancel  create image_ok.tmp only (the user left without scanning);
//   stay    leave nothing and run until the test lets it end (as in image);
//   exit    leave nothing.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "folders.h"

namespace fs = std::filesystem;

int main(int argc, char **argv) {
  const char *record = std::getenv("TAVRO_FAKE_RECORD");
  if (record) {
    std::ofstream out(record);
    out << fs::current_path().string() << "\n";
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
  }
  const std::string mode = std::getenv("TAVRO_FAKE_MODE") ? std::getenv("TAVRO_FAKE_MODE") : "";
  const fs::path work = tavro::folders::WorkFolder();
  const fs::path marker = work / "image_ok.tmp";
  if (mode == "image") {
    std::error_code ec;
    fs::copy_file(std::getenv("TAVRO_FAKE_IMAGE"), work / "image.tmp", fs::copy_options::overwrite_existing,
                  ec);
    std::ofstream(marker, std::ios::binary);
    const char *release = std::getenv("TAVRO_FAKE_RELEASE");
    int waited = 0;
    for (; waited < 2000 && fs::exists(marker); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (; waited < 2000 && release && !fs::exists(release) && fs::exists(work); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ofstream(marker, std::ios::binary);
  } else if (mode == "stay") {
    const char *release = std::getenv("TAVRO_FAKE_RELEASE");
    for (int waited = 0; waited < 2000 && release && !fs::exists(release) && fs::exists(work); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else if (mode == "cancel") {
    std::ofstream(marker, std::ios::binary);
  }
  return 0;
}
