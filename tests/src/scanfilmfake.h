// A final scan without a driver: its frame scans are answered with renders of the synthetic
// film (16-bit RGB and infrared raw files of the block's area at the block's resolution),
// enlarged by the margin the scanner layer adds on the Plus models for every exposure pass
// but 5, with a chosen shift of the film per pass file. The stages after the passes are
// recorded instead of run. Shared by the tests of the scan's run and of its passes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drivers/hx/sdk/hxscanblock.h"
#include "rawsteptest.h"
#include "simfilm.h"
#include "tavroglobals.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

namespace scantest {

// What one frame scan was asked for.
struct FrameScanCall {
  std::string rgb, ir;
  int pass = 5;
  int colorMode = 0, dpi = 0;
  uint32_t flags = 0;
  uint8_t passByte1 = 0, passByte2 = 0;
  // The block as the HX driver reads it at the scan command (its HXScanBlock view), the
  // reserve's driver-resamples byte, and the scanner's own flags behind the reserve.
  uint8_t holdMarker = 0, passKind = 0, exposureSet = 0, driverResamples = 0;
  uint8_t scannerCancel = 0, scannerFilmStuck = 0;
  float left = 0, top = 0, right = 0, bottom = 0;  // the area the block asked for
  uint16_t exposure[3] = {};
};

class FilmScan : public TavroScan {
 public:
  explicit FilmScan(const tavro::simfilm::Scene &scene) : TavroScan(&status), m_scene(scene) {}

  bool FrameScan(const std::string &rgbFile, const std::string &irFile, int) override {
    TavroScanner *sc = TheScanner;
    ScanBlock &b = sc->m_ScanParam;
    FrameScanCall call;
    call.rgb = rgbFile, call.ir = irFile, call.pass = ExposurePass, call.colorMode = b.colorMode;
    call.dpi = b.dpi, call.flags = b.flags;
    call.passByte1 = sc->m_ScanParamReserve[kScanReservePassKind];
    call.passByte2 = sc->m_ScanParamReserve[kScanReserveExposureSet];
    const auto *view = reinterpret_cast<const HXScanBlock *>(&b);
    call.holdMarker = view->holdMarker, call.passKind = view->passKind, call.exposureSet = view->exposureSet;
    call.driverResamples =
        reinterpret_cast<const uint8_t *>(&b)[sizeof(ScanBlock) + kScanReserveDriverResamples];
    call.scannerCancel = sc->m_bCancel, call.scannerFilmStuck = sc->m_bFilmStuck;
    call.left = b.left, call.top = b.top, call.right = b.right, call.bottom = b.bottom;
    std::memcpy(call.exposure, sc->m_Exposure, sizeof call.exposure);
    calls.push_back(call);
    const int index = static_cast<int>(calls.size()) - 1;
    if (index == failAt) return false;
    // The scanner layer's margin for the passes of the Plus models.
    const int model = sc->GetModelCode();
    float left = b.left, top = b.top, right = b.right, bottom = b.bottom;
    const int d = b.dpi;
    if (IsPlusModel(model) && ExposurePass != 5) {
      sc->m_pOriginalScanArea = {b.left, b.right, b.top, b.bottom};
      const int L = static_cast<int>(d * b.left), R = static_cast<int>(b.right * d);
      const int T = static_cast<int>(d * b.top), B = static_cast<int>(d * b.bottom);
      int n = d / 100;
      while (n > 0 && (L <= n || R <= n || T <= n || B <= n)) --n;
      if (n > 0 && (n % 2) == 1) --n;
      sc->m_nAreaMargin = n;
      left = static_cast<float>(L - n) / d, right = static_cast<float>(R + n) / d;
      top = static_cast<float>(T - n) / d, bottom = static_cast<float>(B + n) / d;
      b.left = left, b.right = right, b.top = top, b.bottom = bottom;
    }
    const int w = static_cast<int>(std::lround((right - left) * d));
    const int h = static_cast<int>(std::lround((bottom - top) * d));
    const double pitch = 25.4 / d;
    std::pair<int, int> shift{0, 0};
    if (auto it = shifts.find(rgbFile); it != shifts.end()) shift = it->second;
    const auto image = m_scene.RenderArea(left * 25.4 + shift.first * pitch,
                                          top * 25.4 + shift.second * pitch, d, w, h, defects);
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<uint8_t> rgb(n * 6), ir(n * 2);
    for (size_t p = 0; p < n; ++p) {
      for (int c = 0; c < 3; ++c) {
        uint16_t v = image.rgbi[p * 4 + c];
        if (gain.count(rgbFile)) v = static_cast<uint16_t>(std::min(65535.0, v * gain[rgbFile]));
        std::memcpy(&rgb[(p * 3 + c) * 2], &v, 2);
      }
      std::memcpy(&ir[p * 2], &image.rgbi[p * 4 + 3], 2);
    }
    RawStepTestBase::WriteBytes((WorkFolder / rgbFile).string(), rgb);
    if (b.colorMode == 8 || b.colorMode == 12)
      RawStepTestBase::WriteBytes((WorkFolder / irFile).string(), ir);
    sc->m_nWidth = w, sc->m_nHeight = h, sc->m_nBitsPerSample = 16;
    b.mediaType = static_cast<uint8_t>(FilmTypeIndex == 0 ? 16 : FilmTypeIndex == 1 ? 32 : 48);
    if (index == cancelAt) ScanCancel = 1;  // the user cancelled while this scan ran
    if (afterScan) afterScan(index);
    return true;
  }

  // The stages after the passes, recorded.
  bool FrameChain(ScanFrameJob &job) override {
    jobs.push_back(job);
    stages.push_back("chain " + std::to_string(job.index));
    if (atChain) atChain(job);
    if (chainCancels) {
      ScanCancel = 1;
      CheckCancel();
      return false;
    }
    return true;
  }
  void FrameOutputNames(ScanFrameJob &job) override {
    stages.push_back("names " + std::to_string(job.index));
  }
  bool FrameOutputs(ScanFrameJob &job) override {
    stages.push_back("outputs " + std::to_string(job.index));
    return true;
  }
  void FrameUploads(const ScanFrameJob &job, bool last) override {
    stages.push_back("uploads " + std::to_string(job.index) + (last ? " last" : ""));
  }
  void ProcessInfoReport() override {
    stages.push_back("process info");
    doneAtProcessInfo = status.done.load();
  }
  TavroImage *FindDocument() override { return document; }

  ScanStatus status;
  std::vector<FrameScanCall> calls;
  std::vector<ScanFrameJob> jobs;
  std::vector<std::string> stages;
  // Pass files rendered with the film moved by (x, y) pixels, and with more light.
  std::map<std::string, std::pair<int, int>> shifts;
  std::map<std::string, double> gain;
  bool defects = true;
  int failAt = -1, cancelAt = -1;
  bool chainCancels = false;
  std::function<void(int)> afterScan;
  std::function<void(const ScanFrameJob &)> atChain;
  int doneAtProcessInfo = -1;
  TavroImage *document = nullptr;

 private:
  const tavro::simfilm::Scene &m_scene;
};

// A scanner object without a library: the model, its resolution list and exposures.
inline std::unique_ptr<TavroScanner> MakeScanner(int model, std::vector<uint16_t> resolutions) {
  auto sc = std::make_unique<TavroScanner>();
  sc->m_Inquiry.modelCode = static_cast<uint16_t>(model);
  sc->m_Inquiry.baseResolution = resolutions.back();
  sc->m_Inquiry.maxWidth = static_cast<uint16_t>(resolutions.back() * 3 / 2);
  sc->m_Inquiry.maxHeight = static_cast<uint16_t>(std::min(65535, resolutions.back() * 9));
  for (size_t i = 0; i < resolutions.size(); ++i) sc->m_Inquiry.resolutions[i] = resolutions[i];
  sc->m_nResolutionCount = static_cast<int>(resolutions.size());
  sc->m_strFirmwareVersion = "1.10";
  for (int c = 0; c < 3; ++c) sc->m_Exposure[c] = static_cast<uint16_t>(200 + c);
  return sc;
}

}  // namespace scantest
