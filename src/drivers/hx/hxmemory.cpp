// Device memory and the register dump of the HX command objects. The controller keeps
// per-unit data (the model code, counters, the alignment record) in memory ranges of
// seven types; an address is AND-mask & (OR-base | (address + offset)). Writes follow
// the type's pages, reads go in 64-byte requests. Type 1 is the small parameter memory:
// written at 0xE1xx and read back at 0xE2xx, each write framed by its first byte written
// to 0xE060 before and to 0xE000 after.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "asicreg.h"
#include "asicusb.h"
#include "chipdiag.h"
#include "hxcommand.h"

namespace {

struct MemoryType {
  int page;
  uint32_t writeBase, writeMask, readBase, readMask;
};
constexpr MemoryType kTypes[7] = {
    {16, 0xE100, 0xE17F, 0xE200, 0xE27F}, {8, 0xD000, 0xD07F, 0xD000, 0xD07F},
    {8, 0xD000, 0xD0FF, 0xD000, 0xD0FF},  {16, 0xD000, 0xD1FF, 0xD000, 0xD1FF},
    {16, 0xD000, 0xD3FF, 0xD000, 0xD3FF}, {16, 0xD000, 0xD7FF, 0xD000, 0xD7FF},
    {8, 0xC000, 0xC7FF, 0xC000, 0xC7FF},
};
constexpr uint16_t kReqWriteMemory = kReqWriteRegisters;
constexpr uint16_t kParamFrameStart = 0xE060;
constexpr uint16_t kParamFrameEnd = 0xE000;
constexpr int kReadChunk = 64;
constexpr uint16_t kDumpFirst = 1, kDumpLast = 287;

const MemoryType *TypeOf(int type) {
  return type >= 1 && type <= 7 ? &kTypes[type - 1] : nullptr;
}

}  // namespace

bool HXCommand::WriteDeviceMemory(const uint8_t *data, int address, int length, int type) {
  const MemoryType *t = TypeOf(type);
  if (!t || !data || length < 0 || address < 0) return false;  // no such memory: nothing is sent
  if (type == 1 && !UsbWriteRequest(kReqWriteMemory, kParamFrameStart, 1, data)) return false;
  for (int o = 0; o < length;) {
    int chunk = std::min(t->page, length - o);
    const int m = (address + o) % t->page;
    if (m + chunk > t->page) chunk = t->page - m;
    const uint16_t at =
        static_cast<uint16_t>(t->writeMask & (t->writeBase | static_cast<uint32_t>(address + o)));
    if (!UsbWriteRequest(kReqWriteMemory, at, static_cast<uint16_t>(chunk), data + o)) return false;
    o += chunk;
  }
  if (type == 1) return UsbWriteRequest(kReqWriteMemory, kParamFrameEnd, 1, data) != 0;
  return true;
}

bool HXCommand::ReadDeviceMemory(uint8_t *data, int address, int length, int type) {
  const MemoryType *t = TypeOf(type);
  if (!t || !data || length < 0 || address < 0) return false;
  for (int o = 0; o < length; o += kReadChunk) {
    const int chunk = std::min(kReadChunk, length - o);
    const uint16_t at =
        static_cast<uint16_t>(t->readMask & (t->readBase | static_cast<uint32_t>(address + o)));
    if (!UsbReadRequest(kReqReadMemory, at, static_cast<uint16_t>(chunk), data + o)) return false;
  }
  return true;
}

int HXCommand::DumpRegisters(int infrared) {
  // Into the data folder, where the driver's other dumps go (the current folder is
  // whatever the host program was started in).
  const std::filesystem::path path =
      std::filesystem::path(AsicState.dataFolder) / (infrared ? "log_reg_RGBIR.txt" : "log_reg_RGB.txt");
  std::FILE *f = std::fopen(path.c_str(), "wt");
  if (!f) {
    ChipPrintf("......input file open error!!!\n");
    return -1;
  }
  for (uint16_t reg = kDumpFirst; reg <= kDumpLast; ++reg) {
    uint8_t value = 0;  // a failed read shows as 0
    AsicReadRegister(reg, &value);
    ChipPrintf(" 0x%04x, 0x%02x \n", reg, value);
    std::fprintf(f, " 0x%04x, 0x%02x \n", reg, value);
  }
  std::fclose(f);
  return 1;
}
