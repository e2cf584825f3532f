// The dust removal over a whole frame the way the scan's dust-removal step runs it: bands
// of a seventh of the work buffer less 100 lines, 50 lines of overlap on each side, the
// record's settings written and the analysed values restored before every band, and the
// mask file of each band read back for the band's own lines.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ipimageprocess.h"
#include "ipisdr.h"
#include "simfilm.h"

namespace isdrtest {

constexpr size_t kBandBytes = 0x3C00000;  // a seventh of the large work buffer

// A frame in the scanner's layout: interleaved RGB, a one-channel infrared image, and the
// clean picture and defect mask it knows.
struct Frame {
  int width = 0, height = 0, bits = 16, dpi = 0;
  std::vector<uint16_t> rgb, ir, clean;
  std::vector<uint8_t> defects;
};

// The engine as the scan's dust removal finds it for a slide: slide film, model 4's
// rules, the standard option and factor, the data not inverted.
inline void SetSlideEngine(CIP_ImageProcess &e) {
  e.m_iFilmKind = 1;
  e.m_iModelId = 4;
  e.m_iIsdrOption = 1;
  e.m_fIsdrFactor = 1.0f;
  e.m_bInvertedData = 0;
}

inline Frame RenderFrame(const tavro::simfilm::Scene &scene, int index, int dpi, int bits = 16) {
  Frame f;
  const tavro::simfilm::FrameImage dirty = scene.RenderFrame(index, dpi, true);
  const tavro::simfilm::FrameImage clean = scene.RenderFrame(index, dpi, false);
  f.width = dirty.width;
  f.height = dirty.height;
  f.bits = bits;
  f.dpi = dpi;
  const size_t pixels = static_cast<size_t>(f.width) * f.height;
  const int shift = bits > 8 ? 0 : 8;
  f.rgb.resize(pixels * 3);
  f.clean.resize(pixels * 3);
  f.ir.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      f.rgb[i * 3 + c] = static_cast<uint16_t>(dirty.rgbi[i * 4 + c] >> shift);
      f.clean[i * 3 + c] = static_cast<uint16_t>(clean.rgbi[i * 4 + c] >> shift);
    }
    f.ir[i] = static_cast<uint16_t>(dirty.rgbi[i * 4 + 3] >> shift);
  }
  f.defects = dirty.defectMask;
  return f;
}

// Copies samples into an image's buffer at its depth.
inline void Store(CIP_RawImg &img, const uint16_t *samples, size_t count) {
  if (img.iBits > 8)
    std::memcpy(img.pImageData, samples, count * 2);
  else
    for (size_t i = 0; i < count; ++i) img.pImageData[i] = static_cast<uint8_t>(samples[i]);
}
inline void Load(const CIP_RawImg &img, uint16_t *samples, size_t count) {
  if (img.iBits > 8)
    std::memcpy(samples, img.pImageData, count * 2);
  else
    for (size_t i = 0; i < count; ++i) samples[i] = img.pImageData[i];
}

// The Kodachrome test on the whole frame; leaves its verdict in engine.m_IsdrParams.
inline int AnalyseFrame(CIP_ImageProcess &engine, const Frame &f, IPRect *area) {
  CIP_RawImg rgb, ir;
  rgb.Allocate("frame.raw", f.bits, 3, f.width, f.height, f.dpi);
  ir.Allocate("frame_ir.raw", f.bits, 1, f.width, f.height, f.dpi);
  Store(rgb, f.rgb.data(), f.rgb.size());
  Store(ir, f.ir.data(), f.ir.size());
  return engine.iIsKodachrome(&rgb, &ir, area, f.dpi);
}

// Reads a one-channel mask TIFF; empty when it cannot be read.
inline std::vector<uint16_t> ReadMask(const std::string &path, int *width, int *height) {
  std::vector<uint16_t> out;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return out;
  uint32_t w = 0, h = 0;
  uint16_t bps = 8;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  std::vector<uint8_t> line(TIFFScanlineSize(tif));
  out.resize(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    TIFFReadScanline(tif, line.data(), y, 0);
    for (uint32_t x = 0; x < w; ++x)
      out[static_cast<size_t>(y) * w + x] =
          bps == 16 ? reinterpret_cast<const uint16_t *>(line.data())[x] : line[x];
  }
  TIFFClose(tif);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return out;
}

struct Result {
  std::vector<uint16_t> rgb;    // the cleaned frame
  std::vector<uint8_t> marked;  // 1 where a band's mask file marked the pixel 0
  int bands = 0;
  int status = 0;  // the first non-zero status of a band
};

// Runs the removal over the frame in the scan step's bands. `analysed` is the record the
// Kodachrome test left; `filmKind` the engine's film kind; `folder` receives the mask file.
inline Result RunInBands(CIP_ImageProcess &engine, const Frame &f, const IsdrParams &analysed, int filmKind,
                         const std::string &folder, bool readMasks = true, size_t bandBytes = kBandBytes) {
  Result res;
  const int W = f.width, H = f.height;
  res.rgb.resize(f.rgb.size());
  res.marked.assign(static_cast<size_t>(W) * H, 0);
  const size_t lineBytes = static_cast<size_t>(f.bits / 8) * W;
  const int R = static_cast<int>(bandBytes / lineBytes) - 100;
  CIP_RawImg colour, ir, out;
  for (int s = 0; s < H; s += R) {
    const int e = s == 0 ? 0 : s - 50;
    int r = s == 0 ? R + 50 : R + 100;
    if (e + r > H) r = H - e;
    colour.Allocate("band.raw", f.bits, 3, W, r, f.dpi);
    ir.Allocate((folder + "/aaa.raw").c_str(), f.bits, 1, W, r, f.dpi);
    out.Allocate("out.raw", f.bits, 3, W, r, f.dpi);
    Store(colour, f.rgb.data() + static_cast<size_t>(e) * W * 3, static_cast<size_t>(r) * W * 3);
    Store(ir, f.ir.data() + static_cast<size_t>(e) * W, static_cast<size_t>(r) * W);
    IsdrParams &p = engine.m_IsdrParams;
    p = analysed;
    p.iFilmKind = filmKind;
    p.iDpi = f.dpi;
    for (int &m : p.iMargin) m = 0;
    p.fAreaPercent[0] = p.fAreaPercent[1] = 0.0f;
    p.fAreaPercent[2] = p.fAreaPercent[3] = 100.0f;
    p.fThresholdFactor = 0.99f;
    p.fEdgePercent = 8.0f;
    p.iRadiusBase = 0;
    p.iRadiusBaseKodachrome = 1;
    p.iRampWidthX = p.iRampWidthY = 150;
    p.iRampKeepX = p.iRampKeepY = 980;
    p.fNoisePercent = 0.1f;
    p.iNeighbourDistance = 1;
    const int status = engine.iMergeFinalImage_ISDR(&colour, &ir, &out, &p);
    if (status != 0 && res.status == 0) res.status = status;
    const int first = s == 0 ? 0 : 50;
    const int w = std::min(s == 0 ? r : r - 50, R);
    std::vector<uint16_t> band(static_cast<size_t>(r) * W * 3);
    Load(out, band.data(), band.size());
    std::memcpy(res.rgb.data() + static_cast<size_t>(s) * W * 3,
                band.data() + static_cast<size_t>(first) * W * 3, static_cast<size_t>(w) * W * 3 * 2);
    if (readMasks) {
      int mw = 0, mh = 0;
      const std::vector<uint16_t> mask = ReadMask(folder + "/aaa_test.tif", &mw, &mh);
      if (mw == W && mh == r)
        for (int y = 0; y < w; ++y)
          for (int x = 0; x < W; ++x)
            if (mask[static_cast<size_t>(first + y) * W + x] == 0)
              res.marked[static_cast<size_t>(s + y) * W + x] = 1;
    }
    ++res.bands;
  }
  return res;
}

}  // namespace isdrtest
