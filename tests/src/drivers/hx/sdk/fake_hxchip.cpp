/*
 * Both recording objects append to one shared list, so operations on the scan and the driver
 * object end up in a single sequence. Each entry also snapshots the line-output flag and balance
 * of the object that ran it. Test scans deliver their picture as a raw file in the chip data
 * folder, so that folder must be set first. Reset must run before the objects exist or are
 * installed.
 */
#include "fake_hxchip.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fakechip {

std::vector<Call> calls;
std::function<void(int, std::vector<uint8_t> &, int, int)> testScanImage;

namespace {

int g_testScans = 0;

class RecordingCommand : public HXCommand {
 public:
  int ScanLines(uint8_t *buffer, int mode) override {
    m_ScanInfo.iColorMode = mode;
    Record("ScanLines", mode);
    // Writes 21600 bytes whatever the mode, so the caller's buffer must hold at least that many.
    std::memset(buffer, 0x40, 21600);
    return 1;
  }
  bool TestScanBlack() override {
    Record("TestScanBlack", m_ScanInfo.iLines);
    const int pixels = m_ScanInfo.iPixels, lines = m_ScanInfo.iLines;
    std::vector<uint8_t> rgb(static_cast<size_t>(pixels) * lines * 3, 0);
    if (testScanImage) testScanImage(g_testScans, rgb, pixels, lines);
    // Counts after the hook has run, so the first scan sees 0.
    ++g_testScans;
    char name[96];
    std::snprintf(name, sizeof name, "out_x%d_y%d_b%d.raw", pixels, lines, 3 * m_ScanInfo.iDepth);
    const std::filesystem::path path = std::filesystem::path(g_szChipDataFolder) / name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
    return true;
  }
  void ResetRegisters() override { Record("ResetRegisters"); }
  int MotorMoveBack(float) override {
    Record("MotorMoveBack");
    return 1;
  }
  int SetLampPower(bool on) override {
    Record("SetLampPower", on);
    return 1;
  }
  int SetIRLamp(int on) override {
    Record("SetIRLamp", on);
    return 1;
  }
  bool CloseDevice() override {
    Record("CloseDevice");
    return true;
  }

 private:
  void Record(const char *op, int arg = 0) const {
    Call c;
    c.op = op;
    c.arg = arg;
    c.lineOutput = m_bLineOutput;
    std::memcpy(c.balance, m_iBalance, sizeof c.balance);
    calls.push_back(c);
  }
};

std::unique_ptr<RecordingCommand> g_scan, g_driver;

}  // namespace

void Reset() {
  calls.clear();
  testScanImage = nullptr;
  g_testScans = 0;
  // Detach the old objects before the assignments below destroy them, or the library would keep
  // dangling pointers.
  InstallCommandObjects(nullptr, nullptr);
  g_scan = std::make_unique<RecordingCommand>();
  g_driver = std::make_unique<RecordingCommand>();
  InstallCommandObjects(g_scan.get(), g_driver.get());
}

void Uninstall() {
  InstallCommandObjects(nullptr, nullptr);
}

std::vector<std::string> Ops() {
  std::vector<std::string> ops;
  for (const Call &c : calls) ops.push_back(c.op);
  return ops;
}

}  // namespace fakechip
