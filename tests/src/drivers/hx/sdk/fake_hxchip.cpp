#include "fake_hxchip.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fakechip {

std::vector<Call> calls;
std::function<void(int, std::vector<uint8_t> &, int, int)> testScanImage;
int g_testScans = 0;

void Record(const HXCommand &self, const char *op, int arg = 0);
void Record(const HXCommand &self, const char *op, int arg) {
  Call c;
  c.op = op;
  c.arg = arg;
  c.lineOutput = self.m_bLineOutput;
  std::memcpy(c.balance, self.m_iBalance, sizeof c.balance);
  calls.push_back(c);
}

void Reset() {
  calls.clear();
  testScanImage = nullptr;
  g_testScans = 0;
}

std::vector<std::string> Ops() {
  std::vector<std::string> ops;
  for (const Call &c : calls) ops.push_back(c.op);
  return ops;
}

}  // namespace fakechip

using fakechip::Record;

int HXCommand::ScanLines(uint8_t *buffer, int mode) {
  m_ScanInfo.iColorMode = mode;
  Record(*this, "ScanLines", mode);
  std::memset(buffer, 0x40, 21600);
  return 1;
}

bool HXCommand::TestScanBlack() {
  Record(*this, "TestScanBlack", m_ScanInfo.iLines);
  const int pixels = m_ScanInfo.iPixels, lines = m_ScanInfo.iLines;
  std::vector<uint8_t> rgb(static_cast<size_t>(pixels) * lines * 3, 0);
  if (fakechip::testScanImage) fakechip::testScanImage(fakechip::g_testScans, rgb, pixels, lines);
  ++fakechip::g_testScans;
  char name[96];
  std::snprintf(name, sizeof name, "out_x%d_y%d_b%d.raw", pixels, lines, 3 * m_ScanInfo.iDepth);
  const std::filesystem::path path = std::filesystem::path(g_szChipDataFolder) / name;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(rgb.data(), 1, rgb.size(), f);
  std::fclose(f);
  return true;
}

void HXCommand::ResetRegisters() {
  Record(*this, "ResetRegisters");
}
int HXCommand::MotorMoveBack(float) {
  Record(*this, "MotorMoveBack");
  return 1;
}
int HXCommand::SetLampPower(bool on) {
  Record(*this, "SetLampPower", on);
  return 1;
}
int HXCommand::SetIRLamp(int on) {
  Record(*this, "SetIRLamp", on);
  return 1;
}
bool HXCommand::CloseDevice() {
  Record(*this, "CloseDevice");
  return true;
}
