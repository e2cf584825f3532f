// A fixture for the HX driver object against the simulated HX controller: the profile
// hx-93 with settings of the test's own, found and opened through commands 3 and 5 with
// the library's own warm-up, calibration and shading, and identified through command 22
// as the main program does (so the driver mirrors every line), in a data folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "chipdiag.h"
#include "cusbinterface.h"
#include "folders.h"
#include "hxchipif.h"
#include "hxsimfixture.h"
#include "scannerdriver.h"
#include "simfilm.h"
#include "zel_fwfunction.h"

class HxDriverSimTest : public HxSimTest {
 protected:
  // Settings applied over hx-93 ("key" = "value" as in a profile file).
  virtual std::map<std::string, std::string> Settings() const { return {}; }
  tavro::simhx::HxProfile Profile() const override {
    tavro::simhx::HxProfile p;
    EXPECT_TRUE(tavro::simhx::FindProfile("hx-93", &p));
    for (const auto &[key, value] : Settings()) tavro::simhx::ApplySetting(p, key, value);
    return p;
  }
  void SetUp() override {
    HxSimTest::SetUp();
    g_bChipDiagnostics = false;
    g_bDeviceFound = 0;
    g_bLoadImage = 0;
    g_bFirstOpenPending = 1;
    g_FwFunction.m_bCalibrated = 0;
    g_bStepLogWritten = 0;
    g_bStripHolder = 0;
    g_wStripFocusPos = g_wSlideFocusPos = 1;
    m_ScanInfo = HXScanInfo{};
    dataFolder_ = tavro::folders::LocalAppData() / "TavroScope5";
    std::filesystem::remove_all(dataFolder_);
    driver_ = std::make_unique<ScannerDriver>();
    ScannerDescriptor d{};
    ASSERT_EQ(driver_->Dispatch(ID_FindFirstScanner, &d), 1);
    ScannerDescriptor o{};
    ASSERT_EQ(driver_->Dispatch(ID_OpenScanner, &o), 1);
    // The main program asks for the full inquiry block, which sets the mirror flag: the
    // driver turns round every line that the device's mirrored optics deliver.
    InquiryBlock inquiry{};
    inquiry.length = kInquiryBlockLength;
    ASSERT_EQ(driver_->Dispatch(ID_GetInquiryData, &inquiry), 1);
    ASSERT_EQ(driver_->m_bMirrorX, 1);
  }
  void TearDown() override {
    g_pScannerInterface.reset();
    driver_.reset();
    g_bDeviceFound = 0;
    g_bStripHolder = 0;
    g_bChipDiagnostics = true;
    std::filesystem::remove_all(dataFolder_);
    HxSimTest::TearDown();
  }

  std::unique_ptr<ScannerDriver> driver_;
  std::filesystem::path dataFolder_;
};
