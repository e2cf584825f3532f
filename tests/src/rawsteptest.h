// Shared fixture of the raw-step tests: a private work folder, the program's work buffers,
// the global image geometry and raw files of a known pattern.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ipimageprocess.h"
#include "tavroapp.h"
#include "tavroglobals.h"
#include "tavrorawstep.h"

class RawStepTestBase : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_EQ(ReserveWorkBuffers(), 0); }

 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    m_dir = std::filesystem::temp_directory_path() /
            ("tavro_raw_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    StepCancel = 0;
    ScanProgress = 0;
    // The engine's diagnostic log goes to a log folder of the test (made by the tests
    // that read it).
    g_ImageProcess.m_strLogFolder = (m_dir.string() + "/log/").c_str();
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string Path(const std::string &name) const { return (m_dir / name).string(); }

 public:
  static void SetGeometry(int width, int height, int bits) {
    g_iImageWidth = width;
    g_iImageHeight = height;
    g_iImageBits = bits;
  }

  // A raw image of the given geometry with a pattern that differs per sample.
  static std::vector<uint8_t> Pattern(int width, int height, int bits, int channels = 3, uint32_t seed = 1) {
    const size_t bytes = static_cast<size_t>(bits / 8) * width * height * channels;
    std::vector<uint8_t> data(bytes);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < bytes; ++i) {
      x = x * 1664525u + 1013904223u;
      data[i] = static_cast<uint8_t>(x >> 24);
    }
    return data;
  }
  static void WriteBytes(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
  }
  static std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::error_code ec;
    std::vector<uint8_t> data(std::filesystem::file_size(path, ec));
    if (ec) return {};
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char *>(data.data()), data.size());
    return data;
  }
  static bool Exists(const std::string &path) { return std::filesystem::exists(path); }

 protected:
  // Second inputs a test provides (reference images, infrared files) live in a folder of
  // their own, which Files() leaves out.
  std::string Given(const std::string &name) const {
    std::filesystem::create_directories(m_dir / kGiven);
    return (m_dir / kGiven / name).string();
  }
  static constexpr const char *kGiven = "given";
  // The files of the folder (no temporaries left behind), without the given inputs.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(m_dir))
      if (entry.path().filename() != kGiven) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path m_dir;
};
