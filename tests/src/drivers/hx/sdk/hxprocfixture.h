// A fixture for the HX scanner procedures against the simulated HX controller: the
// device of a profile opened through the real chip layer, a data folder of its own, the
// procedure object and the scan-state record fresh, and a driver object for the steps
// that the open owns.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "chipdiag.h"
#include "hxsimfixture.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

// A one-line 8-bit R, G, B image over a buffer of its own, of width pixels set to value.
struct TestLine {
  explicit TestLine(uint8_t value, int width = 7200) : data(static_cast<size_t>(width) * 3, value) {
    image.width = width;
    image.height = image.totalHeight = 1;
    image.bits = 8;
    image.channels = 3;
    image.data = data.data();
    image.dataSize = static_cast<uint32_t>(data.size());
  }
  ~TestLine() { image.data = nullptr; }
  std::vector<uint8_t> data;
  tavro::drvimg::CIP_RawImg image;
};

class HxProcedureTest : public HxSimTest {
 protected:
  void SetUp() override {
    HxSimTest::SetUp();
    g_bChipDiagnostics = false;
    // Command objects made on the fresh chip state, as the library makes its own at load.
    scan_ = std::make_unique<HXCommand>();
    driverCommand_ = std::make_unique<HXCommand>();
    InstallCommandObjects(scan_.get(), driverCommand_.get());
    dir_ = std::filesystem::temp_directory_path() /
           ("hxproc_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ScanCommand().SetDataFolder(dir_.c_str());
    g_FwFunction.SetDataFolder(dir_.c_str());
    g_FwFunction.m_bCalibrated = 0;
    g_FwFunction.m_iMachineEdge = 0;
    g_FwFunction.m_iStartLine = 0;
    g_bStepLogWritten = 0;
    m_ScanInfo = HXScanInfo();
    g_ScannerDriver.m_pfnNotify = nullptr;
  }
  void TearDown() override {
    g_ScannerDriver.m_pfnNotify = nullptr;
    g_bChipDiagnostics = true;
    InstallCommandObjects(nullptr, nullptr);
    std::filesystem::remove_all(dir_);
    HxSimTest::TearDown();
  }
  std::string StepLogText() const {
    std::ifstream in(dir_ / "InitialStep.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<uint8_t> ReadBytes(const char *name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  std::unique_ptr<HXCommand> scan_, driverCommand_;
};
