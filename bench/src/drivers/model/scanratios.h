// The figures of the scan benchmarks, each over what USB 2.0 (about 35 MB/s) needs to
// move the image's bytes: "vs_usb_delivery" the scan's wall-clock time (goal at most 0.5);
// "vs_usb_delivery_cpu" the processor time of all the scan's threads, the simulated
// scanner's included; "vs_usb_delivery_sim" the simulated scanner alone, the same profile
// answering the frame's image READs in this process through the same bridge cycles (the
// calibration lines left out); "vs_usb_delivery_driver" the scan's processor time less the
// simulator's: the driver's share. The film is rendered, and the sensor's samples of the
// frame with it, by a first, untimed scan (and a first, untimed read of the simulator
// alone), so that the timed simulator work is what a scanner's firmware does: handing out
// the lines.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "benchframe.h"
#include "olderline.h"
#include "scannerio.h"
#include "simbackend.h"
#include "stageddriver.h"
#include "usbscan.h"

namespace bench {

// Processor time of the calling thread in seconds.
inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A host on the simulated bridge: one request is the select run, the command block, the
// phase, the data (bulk reads of at most `bulkPiece` bytes with their set-ups in, bytes
// out), the phase and the status, as the drivers' transports send them.
class BridgeHost {
 public:
  BridgeHost(std::unique_ptr<tavro::usbscan::Device> device, uint32_t bulkPiece)
      : m_device(std::move(device)), m_piece(bulkPiece) {}
  // The data-in bytes received.
  uint32_t Request(const std::array<uint8_t, 6> &cdb, uint8_t *in, uint32_t inLength,
                   const std::vector<uint8_t> &out = {}) {
    for (uint8_t b : {0xFF, 0xAA, 0x55, 0x00, 0xFF, 0x87, 0x78, 0xE0}) Write(0x88, b);
    Write(0x87, 0x05);
    Write(0x87, 0x04);
    Write(0x88, 0xFF);
    for (uint8_t b : cdb) Write(0x85, b);
    const uint8_t phase = Read(0x84);
    uint32_t received = 0;
    if (phase == 1) {
      while (received < inLength) {
        const uint32_t n = std::min(inLength - received, m_piece);
        uint8_t setup[8] = {0, 0, 0, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        m_device->WriteRegisters(tavro::usbscan::IoBlock{0x82, 8, setup, 0});
        uint32_t got = 0;
        m_device->BulkRead(in + received, n, &got);
        received += got;
        if (got < n) break;
      }
      Read(0x84);
    } else if (phase == 0) {
      for (uint8_t b : out) Write(0x85, b);
      Read(0x84);
    }
    Read(0x84);
    return received;
  }

 private:
  void Write(uint32_t code, uint8_t v) { m_device->WriteRegisters(tavro::usbscan::IoBlock{code, 1, &v, 0}); }
  uint8_t Read(uint32_t code) {
    uint8_t v = 0;
    m_device->ReadRegisters(tavro::usbscan::IoBlock{code, 1, &v, 0});
    return v;
  }
  std::unique_ptr<tavro::usbscan::Device> m_device;
  uint32_t m_piece;
};

// A frame of a scan benchmark: the resolution and the image's pixels, by default at
// kFrameOrigin inch from the holder's corner in both directions (far enough in for a
// 5100-pixel line at 3600 dpi to stay within the 1.5 inches a 135 holder spans).
constexpr float kFrameOrigin = 0.05f;
struct ScanFrame {
  int dpi, width, height;
  double left = kFrameOrigin, top = kFrameOrigin;  // inches from the holder's corner
};

// The tagged lines of a READ for an image of this width and height with this colour
// delay (green gap lines behind red): the driver's own block.
using RecordsPerRead = std::function<uint32_t(uint32_t width, uint32_t height, uint32_t gap)>;

// The simulated scanner of a profile file alone: the frame's image, 16-bit RGB and
// infrared, read in READs of the driver's blocks.
class SimulatorOnly {
 public:
  SimulatorOnly(const std::string &profileFile, const ScanFrame &frame, RecordsPerRead records,
                uint32_t bulkPiece)
      : m_frame(frame), m_records(std::move(records)), m_piece(bulkPiece) {
    namespace sim = tavro::usbscan::sim;
    sim::SimProfile profile;
    if (!sim::LoadProfile(profileFile, &profile)) return;
    m_scanner = std::make_shared<sim::OlderLineScanner>(sim::OlderLineModel::FromProfile(profile));
    m_backend->Plug(0, m_scanner);
    m_ready = ReadFrame() > 0;  // renders the film and its sensed samples once
  }
  bool Ready() const { return m_ready; }
  // The image bytes the READs moved.
  size_t ReadFrame() { return ReadFrame(m_frame); }
  // The same for another frame (the film rendered again when it differs from the last).
  size_t ReadFrame(const ScanFrame &frame) {
    namespace us = tavro::usbscan;
    us::SetBackend(m_backend);
    BridgeHost host(us::Device::Open(0), m_piece);
    const uint16_t dpi = static_cast<uint16_t>(frame.dpi);
    host.Request({0x15, 0, 0, 0, 16, 0}, nullptr, 0,
                 {0x00, 0x0F, uint8_t(dpi), uint8_t(dpi >> 8), 0x90, 32, 4, 0, 1, 0, 0, 0, 0, 0x80, 0, 0});
    const double unit = m_scanner->Model().baseResolution;
    auto units = [unit](double inches) { return static_cast<uint16_t>(inches * unit); };
    const uint16_t l = units(frame.left), t = units(frame.top),
                   r = units(frame.left + double(frame.width) / frame.dpi),
                   b = units(frame.top + double(frame.height) / frame.dpi);
    host.Request({0x0A, 0, 0, 0, 14, 0}, nullptr, 0,
                 {0x12, 0, 0x0A, 0, 0x80, 0, uint8_t(l), uint8_t(l >> 8), uint8_t(t), uint8_t(t >> 8),
                  uint8_t(r), uint8_t(r >> 8), uint8_t(b), uint8_t(b >> 8)});
    uint8_t info[18] = {};
    size_t total = 0;
    if (host.Request({0x0F, 0, 0, 0, 18, 0}, info, sizeof info) == sizeof info) {
      const uint32_t width = uint32_t(info[0] | info[1] << 8), height = uint32_t(info[2] | info[3] << 8);
      const uint32_t gap = uint32_t(info[6]) + info[7] + 1;
      const uint8_t records = static_cast<uint8_t>(std::min<uint32_t>(255, m_records(width, height, gap)));
      const uint32_t bytes = records * (2 + 2 * width);
      m_buffer.resize(bytes);
      for (;;) {
        const uint32_t got = host.Request({0x08, 0, 0, 0, records, 0}, m_buffer.data(), bytes);
        total += got;
        if (got < bytes) break;
      }
    }
    us::SetBackend(nullptr);
    return total;
  }

 private:
  ScanFrame m_frame;
  RecordsPerRead m_records;
  uint32_t m_piece;
  std::shared_ptr<tavro::usbscan::sim::SimulatedBackend> m_backend =
      std::make_shared<tavro::usbscan::sim::SimulatedBackend>();
  std::shared_ptr<tavro::usbscan::sim::OlderLineScanner> m_scanner;
  std::vector<uint8_t> m_buffer;
  bool m_ready = false;
};

// The block of a 16-bit RGB and infrared scan of the frame.
inline ScanBlock FrameBlock(const ScanFrame &frame, uint16_t mediaType) {
  ScanBlock b{};
  b.dpi = static_cast<uint16_t>(frame.dpi);
  b.left = static_cast<float>(frame.left);
  b.top = static_cast<float>(frame.top);
  b.right = b.left + static_cast<float>(frame.width) / frame.dpi;
  b.bottom = b.top + static_cast<float>(frame.height) / frame.dpi;
  b.colorMode = kColorRGBI16;
  for (int c = 0; c < 3; ++c) b.colorBalance[c] = b.highlight[c] = 100;
  b.mediaType = mediaType;
  b.threshold = 128;
  b.chunkLines = 255;
  return b;
}

// Scans the block through the driver once untimed (the film rendered), then once per
// iteration, each followed by the simulator alone on the same frame; the figures above.
inline void ScanRatios(benchmark::State &state, StagedDriver &driver, SimulatorOnly &simulator,
                       const ScanBlock &block) {
  if (!driver.Open() || !simulator.Ready()) {
    state.SkipWithError("the driver or the simulated scanner did not open");
    return;
  }
  if (driver.Scan(block) != 1) {  // renders the film once
    state.SkipWithError("the first scan failed");
    return;
  }
  size_t bytes = 0;
  double wall = 0, cpu = 0, alone = 0;
  for (auto _ : state) {
    const double c0 = ProcessSeconds();
    int result = 0;
    const double w = Seconds([&] { result = driver.Scan(block); });
    if (result != 1) {
      state.SkipWithError("scan failed");
      return;
    }
    cpu += ProcessSeconds() - c0;
    wall += w;
    state.SetIterationTime(w);
    bytes = StagedDriver::Bytes();
    // The simulator's own time for the same frame, on this thread alone.
    const double s0 = ThreadSeconds();
    simulator.ReadFrame();
    alone += ThreadSeconds() - s0;
  }
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  const double usb = UsbSeconds(static_cast<double>(bytes));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["vs_usb_delivery"] = wall / n / usb;
  state.counters["vs_usb_delivery_cpu"] = cpu / n / usb;
  state.counters["vs_usb_delivery_sim"] = alone / n / usb;
  state.counters["vs_usb_delivery_driver"] = (cpu - alone) / n / usb;
  Goal(state, "vs_usb_delivery", 0.5);
}

}  // namespace bench
