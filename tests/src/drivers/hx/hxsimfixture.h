// A test fixture for the HX chip layer: the simulated HX controller plugged at device
// number 3, opened and initialised, with fresh chip-layer state and an empty trace.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "asicinit.h"
#include "asicreg.h"
#include "asicscan.h"
#include "asicusb.h"
#include "backend.h"
#include "simbackend.h"
#include "simhx.h"

class HxSimTest : public testing::Test {
 protected:
  void SetUp() override {
    AsicState = AsicStateRecord();
    AsicScanConfig = AsicScanConfigRecord();
    bus_ = std::make_shared<tavro::usbscan::sim::SimulatedBackend>();
    tavro::usbscan::SetBackend(bus_);
    dev_ = std::make_shared<tavro::simhx::SimHxController>(Profile());
    bus_->Plug(3, dev_);
    ASSERT_EQ(UsbOpenDevice(), 1);
    ASSERT_EQ(AsicInitChip(), 1);
    dev_->ClearTrace();
  }
  void TearDown() override {
    UsbCloseDevice();
    AsicState = AsicStateRecord();
    AsicScanConfig = AsicScanConfigRecord();
    tavro::usbscan::SetBackend(nullptr);
  }
  virtual tavro::simhx::HxProfile Profile() const { return tavro::simhx::HxProfile(); }

  // Values the device holds, most significant register first.
  uint32_t Reg16(uint16_t reg) const { return dev_->Register(reg) << 8 | dev_->Register(reg + 1); }
  uint32_t Reg24(uint16_t reg) const { return Reg16(reg) << 8 | dev_->Register(reg + 2); }
  // A slope table as uploaded (little-endian u16 entries).
  std::vector<uint16_t> Slope(uint32_t address, uint32_t entries) const {
    const std::vector<uint8_t> bytes = dev_->BulkMemory(address, 2 * entries);
    std::vector<uint16_t> out(entries);
    for (uint32_t i = 0; i < entries; ++i)
      out[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
  }

  std::shared_ptr<tavro::usbscan::sim::SimulatedBackend> bus_;
  std::shared_ptr<tavro::simhx::SimHxController> dev_;
};
