// The raw image record: allocation, copies, grey conversion, hue and saturation shift,
// TIFF output and the release rules that keep the shared work buffers alive.
#include "iprawimg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tiffio.h>

#include "ipcolour.h"

SharedBufferEntry SharedBufferTable[kSharedBufferCount] = {};

bool IPIsSharedBuffer(const void *p) {
  if (!p) return false;
  for (int i = 0; i < 4; ++i)
    if (SharedBufferTable[i].pBuffer == p) return true;
  return false;
}

void IPReleaseBuffer(void **p) {
  if (!p) return;
  if (*p && !IPIsSharedBuffer(*p)) std::free(*p);
  *p = nullptr;
}

CIP_RawImg::CIP_RawImg() = default;

CIP_RawImg::~CIP_RawImg() {
  Release(0);
}

uint32_t CIP_RawImg::DataSizeFor(int bits, int channels, int width, int height) {
  if (bits <= 0 || channels <= 0 || width < 0 || height < 0) return 0;
  unsigned long long size;
  if (bits >= 8)
    size = static_cast<unsigned long long>(bits / 8) * channels * width * height;
  else
    size = (static_cast<unsigned long long>(channels) * bits * width * height + 7) / 8;
  return size > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(size);
}

void CIP_RawImg::Release(int what) {
  switch (what) {
    case 0:
      IPRelease(pImageData);
      IPRelease(pChannelHist);
      IPRelease(pLumaHist);
      IPRelease(pLevelTable);
      IPRelease(pColourStats);
      break;
    case 2: IPRelease(pChannelHist); break;
    case 3: IPRelease(pLumaHist); break;
    case 4: IPRelease(pColourStats); break;
    case 5: IPRelease(pLevelTable); break;
    default: break;
  }
}

int CIP_RawImg::Allocate(IPString name, int bits, int channels, int width, int height, int dpi) {
  Release(0);
  strFileName = name;
  iBits = bits;
  iChannels = channels;
  iWidth = width;
  iHeight = height;
  iDpi = dpi;
  if (channels == 2) {
    bTwoSample = 1;
    bBGR = 0;
  } else {
    bTwoSample = 0;
  }
  dwDataSize = DataSizeFor(bits, channels, width, height);
  bool empty = width == 0 || height == 0;
  if (dwDataSize == 0 && !empty) return IP_ERR_NO_MEMORY;  // the geometry does not fit one buffer
  pImageData = static_cast<uint8_t *>(std::malloc(dwDataSize ? dwDataSize : 1));
  return pImageData ? IP_OK : IP_ERR_NO_MEMORY;
}

int CIP_RawImg::CopyFrom(const CIP_RawImg *source) {
  if (!source || !source->pImageData) return IP_ERR_NO_SOURCE;
  if (source == this) return IP_OK;
  Release(0);
  strFileName = source->strFileName;
  iBits = source->iBits;
  iChannels = source->iChannels;
  iHeight = source->iHeight;
  iWidth = source->iWidth;
  iDpi = source->iDpi;
  dwDataSize = DataSizeFor(iBits, iChannels, iWidth, iHeight);
  pImageData = static_cast<uint8_t *>(std::malloc(dwDataSize ? dwDataSize : 1));
  if (!pImageData) return IP_ERR_NO_MEMORY;
  std::memcpy(pImageData, source->pImageData, dwDataSize);
  return IP_OK;
}

int CIP_RawImg::ConvertToGrey(const CIP_RawImg *source) {
  if (!source || !source->pImageData) return IP_ERR_NO_SOURCE;
  if (source->iChannels == 1) return CopyFrom(source);
  // The pixel loop reads bytes or 16-bit words: other depths would not fit the buffers.
  if (source->iChannels != 3 || (source->iBits != 8 && source->iBits != 16)) return IP_ERR_GREY_CHANNELS;
  if (source == this) {
    // Converting in place: work from a copy of the colour image.
    CIP_RawImg colour;
    int status = colour.CopyFrom(this);
    return status != IP_OK ? status : ConvertToGrey(&colour);
  }
  Release(0);
  strFileName = source->strFileName;
  int status = Allocate(strFileName, source->iBits, 1, source->iWidth, source->iHeight, source->iDpi);
  if (status != IP_OK) return status;
  size_t pixels = static_cast<size_t>(iWidth) * iHeight;
  if (iBits > 8) {
    const uint16_t *in = reinterpret_cast<const uint16_t *>(source->pImageData);
    uint16_t *out = reinterpret_cast<uint16_t *>(pImageData);
    for (size_t i = 0; i < pixels; ++i, in += 3)
      out[i] = static_cast<uint16_t>((in[0] * 299u + in[1] * 587u + in[2] * 114u) / 1000u);
  } else {
    const uint8_t *in = source->pImageData;
    for (size_t i = 0; i < pixels; ++i, in += 3)
      pImageData[i] = static_cast<uint8_t>((in[0] * 299u + in[1] * 587u + in[2] * 114u) / 1000u);
  }
  return IP_OK;
}

int CIP_RawImg::ShiftHueSaturation(float hueShiftDegrees, float saturationFactor, float valueFactor) {
  // Samples are bytes or 16-bit words; between the two the buffer holds one byte a sample.
  if (iChannels != 3 || (iBits != 8 && iBits != 16) || !pImageData) return IP_ERR_NEED_RGB;
  const int maximum = iBits >= 16 ? 65535 : (1 << iBits) - 1;
  const int bits = iBits >= 16 ? 16 : iBits;
  size_t pixels = static_cast<size_t>(iWidth) * iHeight;
  auto shift = [&](int r, int g, int b, int *ro, int *go, int *bo) {
    float h, s, v;
    RgbToHsv(r, g, b, bits, &h, &s, &v);
    v = v + v * valueFactor;
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    h = h + hueShiftDegrees;
    if (h >= 360.0f)
      h -= 360.0f;
    else if (h < 0.0f)
      h += 360.0f;
    s = s + s * saturationFactor;
    s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
    HsvToRgb(h, s, v, maximum, ro, go, bo);
  };
  int r, g, b;
  if (iBits == 8) {
    uint8_t *p = pImageData;
    for (size_t i = 0; i < pixels; ++i, p += 3) {
      shift(p[0], p[1], p[2], &r, &g, &b);
      p[0] = static_cast<uint8_t>(r);
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(b);
    }
  } else {
    uint16_t *p = reinterpret_cast<uint16_t *>(pImageData);
    for (size_t i = 0; i < pixels; ++i, p += 3) {
      shift(p[0], p[1], p[2], &r, &g, &b);
      p[0] = static_cast<uint16_t>(r);
      p[1] = static_cast<uint16_t>(g);
      p[2] = static_cast<uint16_t>(b);
    }
  }
  return IP_OK;
}

int CIP_RawImg::SaveTiff(IPString path) {
  const size_t rowBytes = static_cast<size_t>(iBits / 8) * iChannels * iWidth;
  if (!pImageData || dwDataSize < rowBytes * static_cast<size_t>(iHeight)) return IP_ERR_NO_SOURCE;
  // The file is made anew instead of truncating the old one: ext4 writes a file that was
  // truncated and written again out to the disk at its close (so that a crash cannot leave
  // it empty), which for a band's mask over the last scan's cost more than the writing
  // itself. Another name of the old file, or the target of a link in its place, keeps the
  // old contents.
  std::remove(path.c_str());
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return IP_ERR_TIFF_CREATE;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(iWidth));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(iHeight));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(iChannels));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(iBits));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, iChannels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(iDpi));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(iDpi));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  const uint32_t rowsPerStrip =
      TIFFDefaultStripSize(tif, static_cast<uint32_t>(iChannels) * static_cast<uint32_t>(iWidth));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  int status = IP_OK;
  if ((iBits == 8 || iBits == 16) && !TIFFIsByteSwapped(tif) && rowsPerStrip > 0) {
    // Uncompressed samples in the file's own byte order: each strip goes out straight from
    // the pixel buffer in one write, the same bytes the row-by-row path would produce.
    const uint32_t strips =
        static_cast<uint32_t>((static_cast<uint64_t>(iHeight) + rowsPerStrip - 1) / rowsPerStrip);
    for (uint32_t strip = 0; strip < strips; ++strip) {
      const uint64_t first = static_cast<uint64_t>(strip) * rowsPerStrip;
      const uint64_t rows = std::min<uint64_t>(rowsPerStrip, static_cast<uint64_t>(iHeight) - first);
      const tmsize_t bytes = static_cast<tmsize_t>(rows * rowBytes);
      if (TIFFWriteRawStrip(tif, strip, pImageData + first * rowBytes, bytes) != bytes) {
        status = IP_ERR_TIFF_WRITE;
        break;
      }
    }
  } else {
    for (int row = 0; row < iHeight; ++row) {
      if (TIFFWriteScanline(tif, pImageData + rowBytes * row, static_cast<uint32_t>(row), 0) < 0) {
        status = IP_ERR_TIFF_WRITE;
        break;
      }
    }
  }
  // The file carries no compression tag; libtiff records its default unless told not to.
  TIFFUnsetField(tif, TIFFTAG_COMPRESSION);
  if (!TIFFWriteDirectory(tif) && status == IP_OK) status = IP_ERR_TIFF_WRITE;
  TIFFClose(tif);
  return status;
}

unsigned CIP_RawImg::Sample(int x, int y, int c) const {
  size_t index = (static_cast<size_t>(y) * iWidth + x) * iChannels + c;
  if (iBits > 8) return reinterpret_cast<const uint16_t *>(pImageData)[index];
  return pImageData[index];
}

int CIP_RawImg::ReplaceCounters(uint32_t **field, size_t count) {
  IPRelease(*field);
  *field = static_cast<uint32_t *>(std::calloc(count, sizeof(uint32_t)));
  return *field ? IP_OK : IP_ERR_NO_MEMORY;
}
