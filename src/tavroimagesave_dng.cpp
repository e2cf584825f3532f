// The DNG export: the record checked, the pool pointed at the lent chunks, the tags and the
// metadata set through libtiff and exempi, the tiles encoded on every core and written in
// order, the finished file renamed into place.
#include "tavroimagesave_dng.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ipcore.h"
#include "clock.h"
#include "ipmempool.h"
#include "tavrolog.h"
#include "tavroimagesave_tif.h"
#include "tavroljpeg.h"

namespace fs = std::filesystem;

namespace {

// DNG tags that libtiff does not know, with the types and counts that the DNG format gives.
constexpr ttag_t kTagColorimetricReference = 50879;
constexpr ttag_t kTagProfileName = 50936;
constexpr ttag_t kTagProfileToneCurve = 50940;
constexpr ttag_t kTagProfileEmbedPolicy = 50941;
constexpr ttag_t kTagProfileCopyright = 50942;
constexpr ttag_t kTagNoiseReductionApplied = 50935;
constexpr ttag_t kTagPreviewColorSpace = 50970;

// PreviewColorSpace values.
constexpr uint32_t kPreviewGrayGamma22 = 1;
constexpr uint32_t kPreviewSrgb = 2;
// The previews' largest sides.
constexpr int kSmallPreviewSize = 256;
constexpr int kJpegPreviewSize = 1024;
// The JPEG preview's quality on the 0 to 12 scale of the DNG writer's previews, and its
// libjpeg quality: the scale spread evenly over libjpeg's, 0 at 10 and 12 at 100
// (quality = 10 + 7.5 x level, so 4 gives 40).
constexpr int kPreviewQualityLevel = 4;
int LibjpegQuality(int level) {
  return static_cast<int>(std::lround(10 + 7.5 * std::clamp(level, 0, 12)));
}

constexpr uint16_t kPhotometricLinearRaw = 34892;
constexpr uint16_t kCompressionLosslessJpeg = 7;
constexpr uint16_t kIlluminantD65 = 21;
constexpr uint32_t kResolutionUnitInch = 2;

const uint8_t kDngVersion[4] = {1, 6, 0, 0};
const uint8_t kDngBackwardVersion[4] = {1, 1, 0, 0};
const char kExifVersion[4] = {'0', '2', '3', '0'};

// XYZ to linear sRGB (D65), row by row.
const float kColorMatrix1[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                0.0415f, 0.0557f,  -0.2040f, 1.0570f};

TIFFFieldInfo kDngFields[] = {
    {kTagColorimetricReference, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0,
     const_cast<char *>("ColorimetricReference")},
    {kTagProfileName, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char *>("ProfileName")},
    {kTagProfileToneCurve, -1, -1, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char *>("ProfileToneCurve")},
    {kTagProfileEmbedPolicy, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char *>("ProfileEmbedPolicy")},
    {kTagProfileCopyright, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char *>("ProfileCopyright")},
    {kTagNoiseReductionApplied, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0,
     const_cast<char *>("NoiseReductionApplied")},
    {kTagPreviewColorSpace, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char *>("PreviewColorSpace")},
};

TIFFExtendProc g_parentExtender = nullptr;

void ExtendWithDngTags(TIFF *tif) {
  TIFFMergeFieldInfo(tif, kDngFields, sizeof kDngFields / sizeof kDngFields[0]);
  if (g_parentExtender) g_parentExtender(tif);
}

void RegisterDngTags() {
  static std::once_flag once;
  std::call_once(once, [] { g_parentExtender = TIFFSetTagExtender(ExtendWithDngTags); });
}

size_t SafeAdd(size_t a, size_t b) {
  if (a > std::numeric_limits<size_t>::max() - b)
    throw DngError(kDngErrorUnknown, "Arithmetic overflow in SafeAdd");
  return a + b;
}

// The output being created, written or renamed into place on this thread, and the
// failure of its file (see LastDngWriteFailure).
thread_local std::string t_writing;
thread_local DngWriteFailure t_failure;

void Require(bool ok, int code, const char *what) {
  if (ok) return;
  // A file that could not be created or written keeps its error for the person's message.
  if ((code == kDngErrorOpenFile || code == kDngErrorWriteFile) && t_failure.error == 0 && errno != 0)
    t_failure = {t_writing, errno};
  throw DngError(code, what);
}

// A TIFF being written; closed (without a check) when an error ends the export.
struct TiffCloser {
  void operator()(TIFF *t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// The exempi library for one export.
class XmpSession {
 public:
  XmpSession() : ok_(xmp_init()) {}
  ~XmpSession() {
    if (ok_) xmp_terminate();
  }
  bool Ok() const { return ok_; }

 private:
  bool ok_;
};

std::string Rational(int value) {
  return std::to_string(value) + "/1";
}

// The time of the export, the file's date and the picture's: as EXIF and TIFF write it
// ("YYYY:MM:DD HH:MM:SS") and as XMP does (ISO 8601, local time).
struct ExportTime {
  std::string tiff, xmp;
};
ExportTime TimeOfExport() {
  const tavro::clock::LocalTime t = tavro::clock::Now();
  char tiff[32], xmp[32];
  std::snprintf(tiff, sizeof tiff, "%04d:%02d:%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::snprintf(xmp, sizeof xmp, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return {tiff, xmp};
}

// The XMP packet: the EXIF and TIFF values as the metadata synchronisation stores them,
// the neutral Camera Raw settings for grey pictures.
std::string BuildXmp(const DngExportRecord &r, const ExportTime &time) {
  XmpPtr xmp = xmp_new_empty();
  Require(xmp != nullptr, kDngErrorUnknown, "no XMP object");
  std::unique_ptr<_Xmp, bool (*)(XmpPtr)> holder(xmp, xmp_free);
  bool ok = xmp_set_property(xmp, NS_TIFF, "Make", r.strMaker.c_str(), 0) &&
            xmp_set_property(xmp, NS_TIFF, "Model", r.strModel.c_str(), 0) &&
            xmp_set_property(xmp, NS_TIFF, "Orientation", "1", 0) &&
            xmp_set_property(xmp, NS_XAP, "ModifyDate", time.xmp.c_str(), 0) &&
            xmp_set_property(xmp, NS_XAP, "CreateDate", time.xmp.c_str(), 0) &&
            xmp_set_property(xmp, NS_EXIF, "DateTimeOriginal", time.xmp.c_str(), 0) &&
            xmp_set_property(xmp, NS_EXIF, "ExifVersion", "0230", 0) &&
            xmp_set_property(xmp, NS_EXIF, "FocalPlaneXResolution", Rational(r.iResolutionX).c_str(), 0) &&
            xmp_set_property(xmp, NS_EXIF, "FocalPlaneYResolution", Rational(r.iResolutionY).c_str(), 0) &&
            xmp_set_property(xmp, NS_EXIF, "FocalPlaneResolutionUnit", "2", 0);
  if (ok && r.iChannels == 1) {
    xmp_register_namespace(NS_CAMERA_RAW_SETTINGS, "crs", nullptr);
    ok = xmp_set_property(xmp, NS_CAMERA_RAW_SETTINGS, "Brightness", "0", 0) &&
         xmp_set_property(xmp, NS_CAMERA_RAW_SETTINGS, "Contrast", "0", 0);
  }
  Require(ok, kDngErrorUnknown, "XMP property not set");
  std::unique_ptr<_XmpString, void (*)(XmpStringPtr)> text(xmp_string_new(), xmp_string_free);
  Require(text && xmp_serialize(xmp, text.get(), 0, 0), kDngErrorUnknown, "XMP not serialised");
  return xmp_string_cstr(text.get());
}

void CheckRecord(const DngExportRecord &r) {
  const bool good = r.pPixels && r.iWidth > 0 && r.iHeight > 0 && (r.iBits == 8 || r.iBits == 16) &&
                    (r.iChannels == 1 || r.iChannels == 3) && r.iImageKind == kDngAllSamples &&
                    !r.strBasePath.empty() && r.iResolutionX > 0 && r.iResolutionY > 0;
  Require(good, kDngErrorUnknown, "bad export record");
  const uint64_t bytes = static_cast<uint64_t>(r.iWidth) * static_cast<uint64_t>(r.iHeight) *
                         static_cast<uint64_t>(r.iChannels) * static_cast<uint64_t>(r.iBits / 8);
  Require(bytes <= 0xFFFFFFFFull, kDngErrorImageTooBigTiff, "image too big for TIFF");
}

// The tags of the file's main IFD (IFD0): the file's and the camera's description, the
// colour profile and the metadata.
void SetMainTags(TIFF *tif, const DngExportRecord &r, const std::string &xmp, uint64_t exifOffset,
                 const ExportTime &time) {
  const float ones[3] = {1, 1, 1};
  const float toneCurve[4] = {0, 0, 1, 1};
  bool ok =
      TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(r.iResolutionX)) &&
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(r.iResolutionY)) &&
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
      TIFFSetField(tif, TIFFTAG_MAKE, r.strMaker.c_str()) &&
      TIFFSetField(tif, TIFFTAG_MODEL, r.strModel.c_str()) &&
      TIFFSetField(tif, TIFFTAG_DATETIME, time.tiff.c_str()) &&
      TIFFSetField(tif, TIFFTAG_DNGVERSION, kDngVersion) &&
      TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, kDngBackwardVersion) &&
      TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, r.strModel.c_str()) &&
      TIFFSetField(tif, TIFFTAG_LOCALIZEDCAMERAMODEL, static_cast<int>(r.strModel.size() + 1),
                   r.strModel.c_str()) &&
      TIFFSetField(tif, TIFFTAG_BASELINEEXPOSURE, 0.0) && TIFFSetField(tif, TIFFTAG_BASELINESHARPNESS, 1.0) &&
      TIFFSetField(tif, kTagProfileName, r.strProfileName.c_str()) &&
      TIFFSetField(tif, kTagProfileCopyright, r.strMaker.c_str()) &&
      TIFFSetField(tif, kTagProfileEmbedPolicy, 0) && TIFFSetField(tif, kTagProfileToneCurve, 4, toneCurve) &&
      TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<int>(xmp.size()), xmp.data()) &&
      TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
  if (ok && r.iChannels == 3)
    ok = TIFFSetField(tif, TIFFTAG_ANALOGBALANCE, 3, ones) &&
         TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, kColorMatrix1) &&
         TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, kIlluminantD65) &&
         TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, ones);
  if (ok && r.iChannels == 1) ok = TIFFSetField(tif, kTagColorimetricReference, 1);
  Require(ok, kDngErrorUnknown, "a DNG tag was not set");
}

// The tags of the raw picture's IFD: its layout and the mapping of its samples.
// The entries of the table the file stores: TIFF readers count a LinearizationTable in 16
// bits, so a 16-bit picture's table keeps its first 65535 entries; the DNG readers give the
// samples past a table's end its last entry, which leaves only the brightest code 65535
// at the value of 65534 (3 in 65535 below white).
size_t StoredTableEntries(const std::vector<uint16_t> &table) {
  return std::min<size_t>(table.size(), kDngStoredTableMax);
}

void SetRawTags(TIFF *tif, const DngExportRecord &r, const std::vector<uint16_t> &table) {
  const int c = r.iChannels;
  const float zeros[3] = {0, 0, 0};
  const uint32_t white = (1u << r.iBits) - 1;
  const uint32_t whites[3] = {white, white, white};
  const uint16_t repeat[2] = {1, 1};
  const float scale[2] = {1, 1};
  const float cropOrigin[2] = {0, 0};
  const float cropSize[2] = {static_cast<float>(r.iWidth), static_cast<float>(r.iHeight)};
  const bool ok =
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0) && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, r.iWidth) &&
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, r.iHeight) &&
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, r.iBits) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c) &&
      TIFFSetField(tif, TIFFTAG_COMPRESSION, kCompressionLosslessJpeg) &&
      // The tiles are written ready-made: libtiff's JPEG codec must add no tables.
      TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0) &&
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kPhotometricLinearRaw) &&
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, kDngTileSize) &&
      TIFFSetField(tif, TIFFTAG_TILELENGTH, kDngTileSize) &&
      TIFFSetField(tif, TIFFTAG_LINEARIZATIONTABLE, static_cast<int>(StoredTableEntries(table)),
                   table.data()) &&
      TIFFSetField(tif, TIFFTAG_BLACKLEVELREPEATDIM, repeat) &&
      TIFFSetField(tif, TIFFTAG_BLACKLEVEL, c, zeros) && TIFFSetField(tif, TIFFTAG_WHITELEVEL, c, whites) &&
      TIFFSetField(tif, TIFFTAG_DEFAULTSCALE, scale) && TIFFSetField(tif, TIFFTAG_BESTQUALITYSCALE, 1.0) &&
      TIFFSetField(tif, TIFFTAG_DEFAULTCROPORIGIN, cropOrigin) &&
      TIFFSetField(tif, TIFFTAG_DEFAULTCROPSIZE, cropSize) &&
      TIFFSetField(tif, TIFFTAG_CHROMABLURRADIUS, 0.0) && TIFFSetField(tif, TIFFTAG_ANTIALIASSTRENGTH, 1.0) &&
      TIFFSetField(tif, kTagNoiseReductionApplied, 1.0);
  Require(ok, kDngErrorUnknown, "a DNG tag was not set");
}

// The EXIF IFD, written before the main IFD; its offset goes into ExifIFD. The written EXIF
// directory's values are freed before the main directory is created, which does not free them.
uint64_t WriteExif(TIFF *tif, const DngExportRecord &r, const ExportTime &time) {
  uint64_t offset = 0;
  bool ok = TIFFCreateEXIFDirectory(tif) == 0 && TIFFSetField(tif, EXIFTAG_EXIFVERSION, kExifVersion) &&
            TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, time.tiff.c_str()) &&
            TIFFSetField(tif, EXIFTAG_DATETIMEDIGITIZED, time.tiff.c_str()) &&
            TIFFSetField(tif, EXIFTAG_FOCALPLANEXRESOLUTION, static_cast<double>(r.iResolutionX)) &&
            TIFFSetField(tif, EXIFTAG_FOCALPLANEYRESOLUTION, static_cast<double>(r.iResolutionY)) &&
            TIFFSetField(tif, EXIFTAG_FOCALPLANERESOLUTIONUNIT, kResolutionUnitInch) &&
            TIFFWriteCustomDirectory(tif, &offset);
  TIFFFreeDirectory(tif);
  ok = ok && TIFFCreateDirectory(tif) == 0;
  Require(ok, kDngErrorWriteFile, "EXIF IFD not written");
  return offset;
}

// Encodes the tiles on every core, a row of tiles at a time into one block, and writes
// them in order.
void WriteTiles(TIFF *tif, const DngExportRecord &r) {
  const int across = (r.iWidth + kDngTileSize - 1) / kDngTileSize;
  const int down = (r.iHeight + kDngTileSize - 1) / kDngTileSize;
  const size_t slot = LjpegMaxEncodedSize(kDngTileSize, kDngTileSize, r.iChannels, r.iBits);
  dng_malloc_block block(slot * across);
  uint8_t *store = static_cast<uint8_t *>(block.Buffer());
  std::vector<size_t> sizes(across);
  const size_t rowStride = static_cast<size_t>(r.iWidth) * r.iChannels;
  const size_t bytesPerSample = r.iBits / 8;
  const int workers =
      std::max(1, std::min<int>(across, static_cast<int>(std::thread::hardware_concurrency())));

  for (int ty = 0; ty < down; ++ty) {
    std::atomic<int> next{0};
    auto encode = [&] {
      for (int tx; (tx = next.fetch_add(1)) < across;) {
        LjpegSource source;
        const int x0 = tx * kDngTileSize, y0 = ty * kDngTileSize;
        source.samples =
            r.pPixels +
            (static_cast<size_t>(y0) * rowStride + static_cast<size_t>(x0) * r.iChannels) * bytesPerSample;
        source.width = std::min(kDngTileSize, r.iWidth - x0);
        source.height = std::min(kDngTileSize, r.iHeight - y0);
        source.components = r.iChannels;
        source.precision = r.iBits;
        source.rowStride = rowStride;
        source.frameWidth = kDngTileSize;
        source.frameHeight = kDngTileSize;
        sizes[tx] = EncodeLosslessJpeg(source, store + slot * tx, slot);
      }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i) threads.emplace_back(encode);
    encode();
    for (std::thread &t : threads) t.join();
    for (int tx = 0; tx < across; ++tx) {
      Require(sizes[tx] != 0, kDngErrorUnknown, "a tile was not encoded");
      const tmsize_t written = TIFFWriteRawTile(tif, static_cast<uint32_t>(ty * across + tx),
                                                store + slot * tx, static_cast<tmsize_t>(sizes[tx]));
      Require(written == static_cast<tmsize_t>(sizes[tx]), kDngErrorWriteFile, "a tile was not written");
    }
  }
}

// ---- Rendering: the stored samples through the table to linear light, then encoded for
// sRGB (colour) or gamma 2.2 (grey) at the input depth. ----

double SrgbEncode(double x) {
  return x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

// A picture in a block of the export: width x height x channels samples of 8 or 16 bits.
struct Picture {
  std::unique_ptr<dng_malloc_block> block;
  int width = 0, height = 0, channels = 0, bits = 0;
  uint8_t *Data() const { return static_cast<uint8_t *>(block->Buffer()); }
  cv::Mat Mat() const {
    return cv::Mat(height, width, CV_MAKETYPE(bits == 8 ? CV_8U : CV_16U, channels), Data());
  }
};

std::vector<uint16_t> RenderTable(int bits, int channels, const std::vector<uint16_t> &table) {
  const double M = (1 << bits) - 1;
  std::vector<uint16_t> render(table.size());
  for (size_t v = 0; v < table.size(); ++v) {
    const double linear = table[v] / M;
    const double encoded = channels == 3 ? SrgbEncode(linear) : DngGamma22Encode(linear);
    render[v] = static_cast<uint16_t>(std::lround(std::clamp(encoded, 0.0, 1.0) * M));
  }
  return render;
}

Picture Render(const DngExportRecord &r, const std::vector<uint16_t> &table) {
  Picture p;
  p.width = r.iWidth, p.height = r.iHeight, p.channels = r.iChannels, p.bits = r.iBits;
  const size_t samples = static_cast<size_t>(r.iWidth) * r.iHeight * r.iChannels;
  p.block = std::make_unique<dng_malloc_block>(samples * (r.iBits / 8));
  const std::vector<uint16_t> render = RenderTable(r.iBits, r.iChannels, table);
  if (r.iBits == 8) {
    uint8_t *out = p.Data();
    for (size_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>(render[r.pPixels[i]]);
  } else {
    const uint16_t *in = reinterpret_cast<const uint16_t *>(r.pPixels);
    uint16_t *out = reinterpret_cast<uint16_t *>(p.Data());
    for (size_t i = 0; i < samples; ++i) out[i] = render[in[i]];
  }
  return p;
}

// The rendering reduced to fit maxSize pixels on its longer side, 8 bits a sample.
cv::Mat Preview(const Picture &full, int maxSize) {
  const double scale = std::min(1.0, static_cast<double>(maxSize) / std::max(full.width, full.height));
  const cv::Size size(std::max(1, static_cast<int>(std::lround(full.width * scale))),
                      std::max(1, static_cast<int>(std::lround(full.height * scale))));
  cv::Mat reduced;
  cv::resize(full.Mat(), reduced, size, 0, 0, cv::INTER_AREA);
  cv::Mat preview;
  reduced.convertTo(preview, CV_MAKETYPE(CV_8U, full.channels), full.bits == 8 ? 1.0 : 1.0 / 257.0);
  return preview;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}

// A baseline JPEG of an 8-bit preview (YCbCr 4:2:0 for RGB), into out. False on an error.
bool EncodeJpeg(const cv::Mat &preview, int quality, std::vector<uint8_t> &out) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(preview.cols);
  cinfo.image_height = static_cast<JDIMENSION>(preview.rows);
  cinfo.input_components = preview.channels();
  cinfo.in_color_space = preview.channels() == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(preview.ptr<uint8_t>(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out.assign(buffer, buffer + size);
  std::free(buffer);
  return true;
}

uint32_t PreviewColorSpace(int channels) {
  return channels == 1 ? kPreviewGrayGamma22 : kPreviewSrgb;
}

// IFD0 of a file with previews: the small uncompressed preview, pointing at the two
// SubIFDs (the raw picture and the JPEG preview) that follow it.
void WriteSmallPreview(TIFF *tif, const cv::Mat &preview) {
  uint64_t subIfds[2] = {0, 0};
  const int c = preview.channels();
  bool ok = TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE) &&
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, preview.cols) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, preview.rows) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, preview.rows) &&
            TIFFSetField(tif, kTagPreviewColorSpace, PreviewColorSpace(c)) &&
            TIFFSetField(tif, TIFFTAG_SUBIFD, 2, subIfds);
  Require(ok, kDngErrorUnknown, "a preview tag was not set");
  cv::Mat data = preview.isContinuous() ? preview : preview.clone();
  const tmsize_t bytes = static_cast<tmsize_t>(data.total() * data.elemSize());
  Require(TIFFWriteEncodedStrip(tif, 0, data.data, bytes) == bytes, kDngErrorWriteFile,
          "the preview was not written");
  Require(TIFFWriteDirectory(tif) == 1, kDngErrorWriteFile, "the IFD was not written");
}

void WriteJpegPreview(TIFF *tif, const cv::Mat &preview) {
  std::vector<uint8_t> jpeg;
  Require(EncodeJpeg(preview, LibjpegQuality(kPreviewQualityLevel), jpeg), kDngErrorUnknown,
          "the JPEG preview was not encoded");
  const int c = preview.channels();
  bool ok = TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE) &&
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, preview.cols) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, preview.rows) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) &&
            TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c == 3 ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, preview.rows) &&
            TIFFSetField(tif, kTagPreviewColorSpace, PreviewColorSpace(c));
  if (ok && c == 3) ok = TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  Require(ok, kDngErrorUnknown, "a preview tag was not set");
  Require(TIFFWriteRawStrip(tif, 0, jpeg.data(), static_cast<tmsize_t>(jpeg.size())) ==
              static_cast<tmsize_t>(jpeg.size()),
          kDngErrorWriteFile, "the preview was not written");
  Require(TIFFWriteDirectory(tif) == 1, kDngErrorWriteFile, "the IFD was not written");
}

// The output colour space's ICC profile: sRGB, or grey with gamma 2.2 and the D65 white.
std::vector<uint8_t> IccProfile(int channels) {
  cmsHPROFILE profile = nullptr;
  if (channels == 3) {
    profile = cmsCreate_sRGBProfile();
  } else {
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    profile = gamma ? cmsCreateGrayProfile(&d65, gamma) : nullptr;
    if (gamma) cmsFreeToneCurve(gamma);
  }
  Require(profile != nullptr, kDngErrorUnknown, "no ICC profile");
  cmsUInt32Number size = 0;
  std::vector<uint8_t> bytes;
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(profile);
  Require(!bytes.empty(), kDngErrorUnknown, "the ICC profile was not saved");
  return bytes;
}

// Removes the temporary file unless the export completed.
class TemporaryOutput {
 public:
  explicit TemporaryOutput(fs::path final)
      : final_(std::move(final)), path_(fs::path(final_).concat(".tmp")) {}
  ~TemporaryOutput() {
    std::error_code ec;
    // Only the file this export made (a folder of that name is someone else's).
    if (!kept_ && !fs::is_directory(path_, ec)) fs::remove(path_, ec);
  }
  Tiff Open() const {
    t_writing = final_.u8string();
    errno = 0;
    // "l": little-endian classic TIFF.
    Tiff tif(OpenTiffKeepingErrors(path_.c_str(), "wl"));
    if (!tif) WriteLogF(1, __FILE__, __LINE__, "Unable to open file \"%s\"", final_.u8string().c_str());
    Require(tif != nullptr, kDngErrorOpenFile, "Unable to open file");
    return tif;
  }
  void Commit() {
    t_writing = final_.u8string();
    std::error_code ec;
    fs::rename(path_, final_, ec);
    errno = ec.value();
    Require(!ec, kDngErrorWriteFile, "the file was not renamed");
    kept_ = true;
  }

 private:
  fs::path final_;
  fs::path path_;
  bool kept_ = false;
};

void Close(Tiff &tif) {
  TIFF *raw = tif.release();
  const bool flushed = TIFFFlush(raw) == 1;
  TIFFClose(raw);
  Require(flushed, kDngErrorWriteFile, "the file was not flushed");
}

// The rendered TIFF: uncompressed, at the input depth, with the output colour space's
// profile, the metadata and the resolution.
void WriteRenderedTiff(const TemporaryOutput &output, const DngExportRecord &r, const Picture &render,
                       const std::string &xmp, const ExportTime &time) {
  Tiff tif = output.Open();
  const uint64_t exifOffset = WriteExif(tif.get(), r, time);
  const std::vector<uint8_t> icc = IccProfile(r.iChannels);
  const size_t rowBytes = static_cast<size_t>(render.width) * render.channels * (render.bits / 8);
  const uint32_t rowsPerStrip = static_cast<uint32_t>(std::max<size_t>(1, (1u << 20) / rowBytes));
  const bool ok =
      TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, render.width) &&
      TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, render.height) &&
      TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, render.bits) &&
      TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, render.channels) &&
      TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
      TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC,
                   render.channels < 3 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
      TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
      TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
      TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
      TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, static_cast<double>(r.iResolutionX)) &&
      TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, static_cast<double>(r.iResolutionY)) &&
      TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
      TIFFSetField(tif.get(), TIFFTAG_MAKE, r.strMaker.c_str()) &&
      TIFFSetField(tif.get(), TIFFTAG_MODEL, r.strModel.c_str()) &&
      TIFFSetField(tif.get(), TIFFTAG_DATETIME, time.tiff.c_str()) &&
      TIFFSetField(tif.get(), TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data()) &&
      TIFFSetField(tif.get(), TIFFTAG_XMLPACKET, static_cast<int>(xmp.size()), xmp.data()) &&
      TIFFSetField(tif.get(), TIFFTAG_EXIFIFD, exifOffset);
  Require(ok, kDngErrorUnknown, "a TIFF tag was not set");
  for (uint32_t strip = 0, y = 0; y < static_cast<uint32_t>(render.height); ++strip, y += rowsPerStrip) {
    const size_t rows = std::min<size_t>(rowsPerStrip, render.height - y);
    const tmsize_t bytes = static_cast<tmsize_t>(rows * rowBytes);
    Require(TIFFWriteEncodedStrip(tif.get(), strip, render.Data() + y * rowBytes, bytes) == bytes,
            kDngErrorWriteFile, "the rendered TIFF was not written");
  }
  Require(TIFFWriteDirectory(tif.get()) == 1, kDngErrorWriteFile, "the IFD was not written");
  Close(tif);
}

void WriteDng(const DngExportRecord &r) {
  const std::vector<uint16_t> table = DngLinearizationTable(r.iBits, r.iChannels);
  const ExportTime time = TimeOfExport();
  std::string xmp;
  {
    XmpSession session;
    Require(session.Ok(), kDngErrorUnknown, "XMP library not initialised");
    xmp = BuildXmp(r, time);
  }
  RegisterDngTags();

  TemporaryOutput dng(fs::u8path(r.strBasePath + ".DNG"));
  std::unique_ptr<TemporaryOutput> rendered;
  if (r.bWriteRender) rendered = std::make_unique<TemporaryOutput>(fs::u8path(r.strBasePath + "-Render.TIF"));
  {
    Tiff tif = dng.Open();
    const uint64_t exifOffset = WriteExif(tif.get(), r, time);
    SetMainTags(tif.get(), r, xmp, exifOffset, time);
    if (r.bWritePreviews) {
      cv::Mat small, large;
      {
        const Picture render = Render(r, table);
        small = Preview(render, kSmallPreviewSize);
        large = Preview(render, kJpegPreviewSize);
      }
      WriteSmallPreview(tif.get(), small);
      SetRawTags(tif.get(), r, table);
      WriteTiles(tif.get(), r);
      Require(TIFFWriteDirectory(tif.get()) == 1, kDngErrorWriteFile, "the IFD was not written");
      WriteJpegPreview(tif.get(), large);
    } else {
      SetRawTags(tif.get(), r, table);
      WriteTiles(tif.get(), r);
      Require(TIFFWriteDirectory(tif.get()) == 1, kDngErrorWriteFile, "the IFD was not written");
    }
    Close(tif);
  }
  if (rendered) WriteRenderedTiff(*rendered, r, Render(r, table), xmp, time);
  // Both files are complete: only now do they replace older ones.
  dng.Commit();
  if (rendered) rendered->Commit();
}

}  // namespace

dng_malloc_block::dng_malloc_block(size_t logicalSize) : logicalSize_(logicalSize) {
  if (logicalSize > kDngHeapBlockMax) {
    // The pool hands out exactly what it is asked for: room for the alignment is asked too.
    poolSize_ = SafeAdd(logicalSize, 15);
    raw_ = LargeBlockPool.Alloc(poolSize_);
    if (!raw_) throw DngError(kDngErrorMemoryFull, "memory full");
    kind_ = kPool;
  } else {
    raw_ = std::malloc(SafeAdd(logicalSize, 64));
    if (!raw_) throw DngError(kDngErrorMemoryFull, "memory full");
    kind_ = kHeap;
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(raw_);
  buffer_ = reinterpret_cast<void *>((address + 15) & ~static_cast<uintptr_t>(15));
}

dng_malloc_block::~dng_malloc_block() {
  switch (kind_) {
    case kHeap: std::free(raw_); break;
    case kPool: LargeBlockPool.Free(&raw_); break;
    case kNone: break;
  }
}

namespace {
constexpr double kGamma = 1.0 / 2.2;
constexpr double kToeSlope = 32.0;

struct Toe {
  double x1, y1, slope1;
};

const Toe &GammaToe() {
  static const Toe toe = [] {
    Toe t;
    t.x1 = 2.0 * std::pow(kToeSlope, 1.0 / (kGamma - 1.0));
    t.y1 = std::pow(t.x1, kGamma);
    t.slope1 = kGamma * std::pow(t.x1, kGamma - 1.0);
    return t;
  }();
  return toe;
}
}  // namespace

double DngGamma22Encode(double x) {
  const Toe &t = GammaToe();
  if (x >= t.x1) return std::pow(x, kGamma);
  if (x <= 0) return 0;
  // Cubic Hermite on [0, x1]: (0, 0) with slope 32, (x1, y1) with slope slope1.
  const double s = x / t.x1;
  const double h10 = s * (s - 1) * (s - 1);
  const double h01 = s * s * (3 - 2 * s);
  const double h11 = s * s * (s - 1);
  return h10 * t.x1 * kToeSlope + h01 * t.y1 + h11 * t.x1 * t.slope1;
}

double DngGamma22Inverse(double y) {
  const Toe &t = GammaToe();
  if (y >= t.y1) return std::pow(y, 2.2);
  if (y <= 0) return 0;
  double lo = 0, hi = t.x1;
  for (int i = 0; i < 200 && lo < hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    if (DngGamma22Encode(mid) < y)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

std::vector<uint16_t> DngLinearizationTable(int bits, int channels) {
  const int entries = 1 << bits;
  const double M = entries - 1;
  std::vector<uint16_t> table(entries);
  const double C = std::trunc(M * 13.5 / 100);
  const double K = C / std::cbrt(C);
  for (int i = 0; i < entries; ++i) {
    double x;
    if (channels == 3) {
      x = i < C ? std::cbrt(static_cast<double>(i)) * K : i;
      x /= M;
      x = x <= 0.040449936 ? x * 0.07739938080495357 : std::pow((x + 0.055) * 0.9478672985781991, 2.4);
    } else {
      x = DngGamma22Inverse(i / M);
    }
    table[i] = static_cast<uint16_t>(std::trunc(std::clamp(x, 0.0, 1.0) * M));
  }
  return table;
}

DngWriteFailure LastDngWriteFailure() {
  return t_failure;
}

int ExportDng(const DngExportRecord *record) {
  t_failure = {};
  try {
    Require(record != nullptr, kDngErrorUnknown, "no export record");
    const DngExportRecord &r = *record;
    CheckRecord(r);
    LargeBlockPool.SetChunks([&] {
      std::vector<CZEL_Mem_Chunk> chunks;
      for (const CZEL_Mem_Entry &chunk : r.pool.m_LentChunks)
        chunks.push_back(CZEL_Mem_Chunk{chunk.pBase, chunk.dwSize});
      return chunks;
    }());
    WriteDng(r);
    return 0;
  } catch (const DngError &e) {
    WriteLogF(1, __FILE__, __LINE__, "ExportDng: %s (%d)", e.what(), e.Code());
    return e.Code();
  } catch (const std::bad_alloc &) {
    WriteLogF(1, __FILE__, __LINE__, "ExportDng: memory full (%d)", kDngErrorMemoryFull);
    return kDngErrorMemoryFull;
  } catch (const std::exception &e) {
    WriteLogF(1, __FILE__, __LINE__, "ExportDng: %s", e.what());
    return kDngErrorUnknown;
  }
}

void BindDngExport() {
  IPCore().exportDng = [](const DngExportRequest &request) { return ExportDng(&request); };
}
