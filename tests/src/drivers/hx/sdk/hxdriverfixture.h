// A fixture for the HX driver object against the simulated HX controller: the profile
// hx-93 with settings of the test's own, found and opened through commands 3 and 5 with
// the library's own warm-up, calibration and shading, and identified through command 22
// as the main program does (so the driver mirrors every line), in a data folder of its own.
// The scanner is one that has been opened before: its parameter memory holds the alignment
// record that the first open of a scanner with these settings measured and stored (the
// fixture makes that first open once a process for each set of settings), so the open
// loads the positions instead of searching for them again. The search itself and the
// first open's record are the subject of the warm-up and open tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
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
    if (!measuring_) {
      const auto found = Records().find(Settings());
      if (found != Records().end() && found->second.stored) {
        p.storedRecord = true;
        p.recordMark = found->second.mark;
        std::copy(std::begin(found->second.words), std::end(found->second.words), std::begin(p.recordWords));
        p.recordFlag = found->second.flag;
      }
    }
    return p;
  }
  void SetUp() override {
    if (!Records().count(Settings())) {
      // The first open of a scanner with these settings, on a device of its own: the record
      // it leaves in the parameter memory is what every later open of the process loads.
      measuring_ = true;
      Open();
      measuring_ = false;
      if (HasFatalFailure()) return;
      Record record;
      record.mark = dev_->ParameterMemory(kRecordMark);
      for (uint32_t w = 0; w < 5; ++w) record.words[w] = Word(kRecordMark + 1 + 2 * w);
      record.flag = Word(kRecordFlag);
      record.stored = record.mark != 0xFF && record.flag == 1;
      record.scanInfo = m_ScanInfo;
      record.machineEdge = g_FwFunction.m_iMachineEdge;
      record.sensorPosition = AsicState.home2Position;
      Records()[Settings()] = record;
      HxDriverSimTest::TearDown();
    }
    Open();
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

  // The alignment record of the parameter memory (the mark, the five position words and the
  // flag word) that the first open with these settings stored, and where that open left the
  // driver: its scan record, machine edge and holder-sensor position.
  struct Record {
    bool stored = false;
    uint8_t mark = 0xFF;
    uint16_t words[5] = {};
    uint16_t flag = 0;
    HXScanInfo scanInfo;
    int machineEdge = 0;
    int sensorPosition = 0;
  };
  const Record &FirstOpen() const { return Records().at(Settings()); }

  std::unique_ptr<ScannerDriver> driver_;
  std::filesystem::path dataFolder_;

 private:
  static constexpr uint32_t kRecordMark = 10, kRecordFlag = 25;
  static std::map<std::map<std::string, std::string>, Record> &Records() {
    static std::map<std::map<std::string, std::string>, Record> records;
    return records;
  }
  uint16_t Word(uint32_t address) const {
    return static_cast<uint16_t>(dev_->ParameterMemory(address) | dev_->ParameterMemory(address + 1) << 8);
  }
  void Open() {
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

  bool measuring_ = false;
};
