// Small helpers of the member tests: one operation on a few pixels through its preview
// form and through its 8- and 16-bit file forms, in a private work folder with a small
// stand-in for the shared work buffer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavroglobals.h"
#include "tavroimagemodify.h"

namespace modifytest {

using Rgb = std::array<int, 3>;

// Runs an operation on a single row of pixels, either in a wxImage or through a raw file written
// to m_dir and read back. SetUp points the global work folder and shared buffer at this fixture's
// own, which File relies on; Preview is static and touches no fixture state itself. TearDown
// resets those globals, since they outlive the test.
class PixelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates parallel test processes, the counter the tests within one.
    static std::atomic<int> counter{0};
    m_dir = std::filesystem::temp_directory_path() /
            ("tavro_modpix_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir / "work");
    WorkFolder = m_dir / "work";
    m_buffer.assign(1 << 20, 0);
    // Only the pointer is lent out, so resizing m_buffer later would leave the global dangling.
    SharedImageBuffer = m_buffer.data();
    SharedImageBufferSize = m_buffer.size();
  }
  void TearDown() override {
    ImageModifySeams() = ImageModifyFileSeams{kWorkBufferSize, {}};
    SharedImageBuffer = nullptr;
    SharedImageBufferSize = 0;
    WorkFolder.clear();
    // With an error code a failed removal does not throw out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  static std::vector<uint8_t> ReadAll(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void WriteAll(const std::filesystem::path &p, const std::vector<uint8_t> &data) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before an operation opens it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
  }

  // The pixels through the preview form.
  static std::vector<Rgb> Preview(TavroImageModify &op, const std::vector<Rgb> &pixels) {
    wxImage image(static_cast<int>(pixels.size()), 1, false);
    for (size_t i = 0; i < pixels.size(); ++i)
      for (int k = 0; k < 3; ++k) image.GetData()[i * 3 + k] = static_cast<uint8_t>(pixels[i][k]);
    op.ApplyPreview(image);
    std::vector<Rgb> out(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
      for (int k = 0; k < 3; ++k) out[i][k] = image.GetData()[i * 3 + k];
    return out;
  }

  // The pixels (one row) through a file form of bits 8 or 16.
  std::vector<Rgb> File(TavroImageModify &op, int bits, const std::vector<Rgb> &pixels,
                        bool streamed = false) {
    std::vector<uint8_t> bytes;
    for (const Rgb &p : pixels)
      for (int v : p) {
        bytes.push_back(static_cast<uint8_t>(v));
        // Low byte first: 1000 is stored as 232, then 3.
        if (bits == 16) bytes.push_back(static_cast<uint8_t>(v >> 8));
      }
    const std::filesystem::path file = m_dir / "pixels.raw";
    WriteAll(file, bytes);
    // Only sizes below the limit take the whole-file path, so 0 forces streaming.
    ImageModifySeams().wholeFileLimit = streamed ? 0 : kWorkBufferSize;
    int width = static_cast<int>(pixels.size()), height = 1;
    if (bits == 8)
      op.ApplyToFile8(&width, &height, wxString(file.string()), nullptr);
    else
      op.ApplyToFile16(&width, &height, wxString(file.string()), nullptr);
    bytes = ReadAll(file);
    // At 16 bits sample k of pixel i starts at byte 6i + 2k, so the last sample of pixel 1 is in
    // bytes 10 and 11. at() throws if the file came back too short.
    std::vector<Rgb> out(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
      for (int k = 0; k < 3; ++k)
        out[i][k] =
            bits == 8 ? bytes.at(i * 3 + k) : bytes.at(i * 6 + k * 2) | bytes.at(i * 6 + k * 2 + 1) << 8;
    return out;
  }

  std::filesystem::path m_dir;
  std::vector<uint8_t> m_buffer;
};

}  // namespace modifytest
