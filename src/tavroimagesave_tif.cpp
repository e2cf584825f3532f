// The image file writers (see tavroimagesave_tif.h).
#include "tavroimagesave_tif.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "ipparallel.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavrosettings.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kSource = "tavroimagesave_tif";
constexpr int kLogError = 1;
constexpr int kLogMessage = 2;

// The largest file a classic TIFF can address (32-bit offsets), less room for the
// directory and its values that libtiff writes behind the strips.
constexpr uint64_t kClassicTiffLimit = 0xFFFFFFFFull;
constexpr uint64_t kClassicTiffOverhead = 0x10000;

constexpr uint16_t kTifResolutionUnitInch = 2;
// The rows the TIFF writers read and write at a time: about this many bytes. Small enough
// that a block read stays in the processor's cache until it is written, that the two
// blocks a writer keeps cost few new pages, and that a write makes the file's new pages in
// blocks the system can serve from memory freed a moment ago: with blocks of 8 MB (pages
// of 2 MB) the first scan's TIFF took three times as long as a later scan's.
constexpr uint64_t kTifBlockBytes = 1u << 20;
constexpr int kHeaderedSizeBytes = 8;  // width, height
constexpr int kRawHeaderBytes = 16;    // width, height, bytes a sample, dpi

void Log(int level, int line, const std::string &text) {
  WriteLog(level, kSource, line, text);
}

void SetProgress(int value) {
  if (std::atomic<int> *p = ProgressTarget) *p = value;
}

void SetRowProgress(uint64_t rowsDone, uint64_t rows) {
  SetProgress(static_cast<int>(rowsDone * 100 / rows));
}

// The error of the current writer call's failed output write on this thread (0: none was
// reported), taken right after the failed call while errno still tells why.
thread_local int g_outputError = 0;

void BeginOutput() {
  g_outputError = 0;
  errno = 0;
}

// A step of writing the output: a failed one notes its error.
bool Wrote(bool ok) {
  if (!ok && g_outputError == 0 && errno != 0) g_outputError = errno;
  return ok;
}

struct TifFileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using TifFile = std::unique_ptr<std::FILE, TifFileCloser>;

TifFile OpenFile(const char *path, const char *mode) {
  return TifFile(path ? std::fopen(path, mode) : nullptr);
}

bool CloseWrittenTif(TifFile &f) {
  std::FILE *raw = f.release();
  bool ok = Wrote(std::fflush(raw) == 0 && !std::ferror(raw));
  return Wrote(std::fclose(raw) == 0) && ok;
}

// Removes an output that could not be written completely (a regular file only: the
// output may be a device).
void DiscardOutput(const char *path) {
  std::error_code ignored;
  if (fs::is_regular_file(path, ignored)) fs::remove(path, ignored);
}

// The end of every writer: a complete output reports 100 %; one that could not be written
// completely is removed, with the failure in the log (at the writer's line) where the
// writer names one.
bool FinishOutput(bool ok, const char *outPath, int line = 0, const char *failure = nullptr) {
  if (!ok) {
    if (failure) Log(kLogError, line, failure);
    DiscardOutput(outPath);
    return false;
  }
  SetProgress(100);
  return true;
}

struct TifTiffCloser {
  void operator()(TIFF *t) const { TIFFClose(t); }
};
using TifTiff = std::unique_ptr<TIFF, TifTiffCloser>;

// libtiff's reports on an output go to the program's log, and errno stays as the failed
// call left it. They are given to each output file, so that no handler another library
// set for every file (the window toolkit's, which shows the report and changes errno) runs
// between a failed write and the note of its error.
int TiffReport(int level, const char *module, const char *format, va_list args) {
  const int error = errno;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  Log(level, __LINE__, std::string("libtiff: ") + (module ? module : "") + ": " + text);
  errno = error;
  return 1;  // told: libtiff's own handlers stay silent
}
int TiffError(TIFF *, void *, const char *module, const char *format, va_list args) {
  return TiffReport(kLogError, module, format, args);
}
int TiffWarning(TIFF *, void *, const char *module, const char *format, va_list args) {
  return TiffReport(kLogMessage, module, format, args);
}

// Opens the output TIFF. libtiff writes the header at the open: when that fails, the file
// it created is removed (one that was there before is left alone).
TifTiff OpenTiffOutput(const char *outPath, const char *mode) {
  if (!outPath) return TifTiff();
  std::error_code ec;
  const bool existed = fs::exists(outPath, ec);
  errno = 0;
  TifTiff tif(OpenTiffKeepingErrors(outPath, mode));
  if (!Wrote(tif != nullptr) && !existed) DiscardOutput(outPath);
  return tif;
}

// Flushes and closes a TIFF, reporting whether libtiff wrote everything.
bool CloseTiff(TifTiff &t) {
  TIFF *raw = t.release();
  bool ok = Wrote(TIFFFlush(raw) == 1);
  TIFFClose(raw);
  return ok;
}

inline uint16_t Load16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void Store16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Store32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreBig16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

inline uint32_t GreyOf(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint32_t>(0.2989f * static_cast<float>(r) + 0.587f * static_cast<float>(g) +
                               0.114f * static_cast<float>(b));
}

inline uint8_t To8(uint32_t v) {
  return static_cast<uint8_t>(static_cast<float>(v) / 65535.0f * 255.0f);
}

// Builds one output row from one input row of interleaved RGB: inBytes is 1 or 2 a
// sample, outSamples 3 (RGB) or 1 (grey value only); to8 reduces 16-bit samples to 8 bits.
void BuildRgbRow(const uint8_t *in, uint64_t width, int inBytes, bool grey, bool to8, int outSamples,
                 uint8_t *out) {
  const int outBytes = to8 ? 1 : inBytes;
  if (!grey && (!to8 || inBytes == 1) && outSamples == 3) {
    // Nothing changes: the row is copied whole (samples are little-endian on both sides).
    std::memmove(out, in, width * 3 * inBytes);
    return;
  }
  for (uint64_t x = 0; x < width; ++x) {
    const uint8_t *px = in + x * 3 * inBytes;
    uint32_t s[3];
    for (int c = 0; c < 3; ++c) s[c] = inBytes == 2 ? Load16(px + 2 * c) : px[c];
    if (grey) s[0] = s[1] = s[2] = GreyOf(s[0], s[1], s[2]);
    uint8_t *o = out + x * outSamples * outBytes;
    for (int c = 0; c < outSamples; ++c) {
      if (to8 && inBytes == 2)
        o[c] = To8(s[c]);
      else if (outBytes == 2)
        Store16(o + 2 * c, static_cast<uint16_t>(s[c]));
      else
        o[c] = static_cast<uint8_t>(s[c]);
    }
  }
}

bool ValidBits(int bits) {
  return bits == 8 || bits == 16 || bits == kBits16As8;
}
int InputBytes(int bits) {
  return bits == 8 ? 1 : 2;
}
int OutputBits(int bits) {
  return bits == kBits16As8 ? 8 : bits;
}

bool FitsClassicTiff(uint64_t dataBytes) {
  return dataBytes + kClassicTiffOverhead <= kClassicTiffLimit;
}

// The blocks of rows that WriteStrips appends, read and built ahead of the writer on a
// thread of their own: block k + 1 is read (and built into output rows by convertRow when
// there is one, its rows spread over the processors) while block k goes to the TIFF, each
// into one of two slots whose buffers serve every block of the call.
class TifBlockReader {
 public:
  using Convert = std::function<void(const uint8_t *, uint8_t *)>;
  TifBlockReader(std::FILE *in, uint64_t rows, uint64_t blockRows, uint64_t inRowBytes, uint64_t outRowBytes,
                 const Convert &convertRow)
      : m_in(in),
        m_rows(rows),
        m_blockRows(blockRows),
        m_inRowBytes(inRowBytes),
        m_outRowBytes(outRowBytes),
        m_convert(convertRow) {
    for (Slot &slot : m_slots) {
      slot.in.resize(blockRows * inRowBytes);
      if (convertRow) slot.out.resize(blockRows * outRowBytes);
    }
    try {
      m_thread = std::thread([this] { ReadAll(); });
    } catch (const std::system_error &) {
      // Without a thread of its own each block is read when it is asked for.
    }
  }
  ~TifBlockReader() {
    if (!m_thread.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  TifBlockReader(const TifBlockReader &) = delete;
  TifBlockReader &operator=(const TifBlockReader &) = delete;

  // The next block's output rows and their count; null when the input ended short. The
  // rows stay valid until the next call.
  const uint8_t *Next(uint64_t *n) {
    const uint64_t k = m_taken++;
    Slot &slot = m_slots[k % 2];
    if (!m_thread.joinable()) {
      if (!Read(slot)) return nullptr;
    } else {
      std::unique_lock<std::mutex> hold(m_lock);
      // The block before this one is written: its slot may take the block after this one.
      m_released = k;
      m_changed.notify_all();
      m_changed.wait(hold, [&] { return m_ready > k || m_short; });
      if (m_ready <= k) return nullptr;
    }
    *n = slot.rows;
    return m_convert ? slot.out.data() : slot.in.data();
  }

 private:
  struct Slot {
    std::vector<uint8_t> in, out;
    uint64_t rows = 0;
  };

  // Reads the block that starts at m_next into slot and builds its output rows.
  bool Read(Slot &slot) {
    const uint64_t n = std::min(m_blockRows, m_rows - m_next);
    if (std::fread(slot.in.data(), 1, n * m_inRowBytes, m_in) != n * m_inRowBytes) return false;
    if (m_convert)
      IPParallelRows(static_cast<int>(n), 1, [&](int first, int end) {
        for (int r = first; r < end; ++r)
          m_convert(slot.in.data() + r * m_inRowBytes, slot.out.data() + r * m_outRowBytes);
      });
    slot.rows = n;
    m_next += n;
    return true;
  }

  void ReadAll() {
    for (uint64_t k = 0; m_next < m_rows; ++k) {
      {
        // Slot k % 2 is free once block k - 2 is written (block k - 1 has been asked for).
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [&] { return m_stop || k < 2 || m_released + 2 > k; });
        if (m_stop) return;
      }
      const bool read = Read(m_slots[k % 2]);
      std::lock_guard<std::mutex> hold(m_lock);
      if (!read) {
        m_short = true;
        m_changed.notify_all();
        return;
      }
      m_ready = k + 1;
      m_changed.notify_all();
    }
  }

  std::FILE *const m_in;
  const uint64_t m_rows, m_blockRows, m_inRowBytes, m_outRowBytes;
  const Convert &m_convert;
  Slot m_slots[2];
  uint64_t m_next = 0;   // the first row of the next block to read (the reading thread's)
  uint64_t m_taken = 0;  // blocks asked for (the writer's)
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint64_t m_ready = 0, m_released = 0;  // blocks read; the block the writer has asked for last
  bool m_short = false, m_stop = false;
  std::thread m_thread;
};

// Appends rows of raw input to the TIFF's strips of rowsPerStrip rows, in blocks of about
// kTifBlockBytes: a block is read, built into output rows by convertRow when there is one
// (else written as read), and appended to the strips its rows belong to, one write for
// each, through no row buffer of libtiff's, while the next block is read and built. The
// TIFF is opened little-endian like the raw files. Progress by block.
bool WriteStrips(TIFF *tif, std::FILE *in, uint64_t rows, uint64_t rowsPerStrip, uint64_t inRowBytes,
                 uint64_t outRowBytes, const std::function<void(const uint8_t *, uint8_t *)> &convertRow) {
  if (rows == 0 || rowsPerStrip == 0) return true;
  const uint64_t blockRows =
      std::clamp<uint64_t>(kTifBlockBytes / std::max(inRowBytes, outRowBytes), 1, rows);
  TifBlockReader blocks(in, rows, blockRows, inRowBytes, outRowBytes, convertRow);
  for (uint64_t y = 0; y < rows;) {
    uint64_t n = 0;
    const uint8_t *out = blocks.Next(&n);
    if (!out) return false;
    for (uint64_t r = y; r < y + n;) {
      const uint64_t strip = r / rowsPerStrip;
      const uint64_t m = std::min(y + n, (strip + 1) * rowsPerStrip) - r;
      const tmsize_t bytes = static_cast<tmsize_t>(m * outRowBytes);
      uint8_t *rowsOut = const_cast<uint8_t *>(out + (r - y) * outRowBytes);
      if (!Wrote(TIFFWriteRawStrip(tif, static_cast<uint32_t>(strip), rowsOut, bytes) == bytes)) return false;
      r += m;
    }
    y += n;
    SetRowProgress(y, rows);
  }
  return true;
}

// The fields common to every TIFF the writers produce.
void SetCommonFields(TIFF *tif, uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                     const char *description, uint16_t photometric, int dpi) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  if (description) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(dpi));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(dpi));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, kTifResolutionUnitInch);
}

std::vector<uint8_t> ReadWholeFile(const fs::path &path, uint64_t expected) {
  std::vector<uint8_t> data;
  TifFile f = OpenFile(path.c_str(), "rb");
  if (!f) return data;
  data.resize(expected + 1);
  size_t n = std::fread(data.data(), 1, data.size(), f.get());
  data.resize(n == expected ? n : 0);
  return data;
}

// Reads the width and height of a headered raw file and checks them against the file's
// size before anything is allocated for them.
bool ReadHeaderedSize(std::FILE *f, const char *path, int bytesPerPixel, uint32_t *width, uint32_t *height) {
  uint8_t h[kHeaderedSizeBytes];
  if (std::fread(h, 1, sizeof h, f) != sizeof h) return false;
  const uint32_t w = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
  const uint32_t ht = h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<uint32_t>(h[7]) << 24);
  if (w == 0 || ht == 0 || w > 0x7FFFFFFF || ht > 0x7FFFFFFF) return false;
  std::error_code ec;
  const uint64_t fileSize = fs::file_size(path, ec);
  if (ec) return false;
  // The rows must be in the file; compared by division so that no product can wrap.
  const uint64_t rowBytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(bytesPerPixel);
  if (fileSize < kHeaderedSizeBytes || rowBytes > (fileSize - kHeaderedSizeBytes) / ht) return false;
  *width = w;
  *height = ht;
  return true;
}

// libjpeg reports a fatal error through error_exit; this one returns to the writer.
struct TifJpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void TifJpegErrorExit(j_common_ptr cinfo) {
  Wrote(false);  // a failed write of the destination ends here first
  TifJpegError *err = reinterpret_cast<TifJpegError *>(cinfo->err);
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(err->jump, 1);
}

// The compression itself, kept free of objects with destructors so that the error jump
// skips none.
bool CompressJpeg(jpeg_compress_struct *cinfo, std::FILE *in, std::FILE *out, uint32_t width, uint32_t height,
                  int inBytes, bool grey, int dpi, const char *comment, int quality, uint8_t *inRow,
                  uint8_t *outRow, size_t inRowBytes) {
  TifJpegError err;
  cinfo->err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = TifJpegErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(cinfo);
    return false;
  }
  jpeg_create_compress(cinfo);
  jpeg_stdio_dest(cinfo, out);
  cinfo->image_width = width;
  cinfo->image_height = height;
  cinfo->input_components = grey ? 1 : 3;
  cinfo->in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->density_unit = 1;
  cinfo->X_density = static_cast<UINT16>(dpi);
  cinfo->Y_density = static_cast<UINT16>(dpi);
  jpeg_start_compress(cinfo, TRUE);
  const char *text = comment ? comment : "";
  jpeg_write_marker(cinfo, JPEG_COM, reinterpret_cast<const JOCTET *>(text),
                    static_cast<unsigned int>(std::strlen(text) + 1));
  bool ok = true;
  for (uint32_t y = 0; y < height; ++y) {
    if (std::fread(inRow, 1, inRowBytes, in) != inRowBytes) {
      ok = false;
      break;
    }
    BuildRgbRow(inRow, width, inBytes, grey, true, grey ? 1 : 3, outRow);
    JSAMPROW row = outRow;
    jpeg_write_scanlines(cinfo, &row, 1);
    SetRowProgress(y + 1, height);
  }
  if (ok) jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return ok;
}

}  // namespace

TIFF *OpenTiffKeepingErrors(const char *path, const char *mode) {
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(),
                                                                        TIFFOpenOptionsFree);
  if (options) {
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, nullptr);
  }
  return TIFFOpenExt(path, mode, options.get());
}

int LastOutputError() {
  return g_outputError;
}

bool UsesTifTemplate(int width, int height, int bits) {
  return bits == 16 &&
         static_cast<float>(width) / 1000.0f * (static_cast<float>(height) / 1000.0f) * 2.0f * 3.0f > 1900.0f;
}

bool WriteTifFromTemplate(int width, int height, const char *inPath, const char *outPath, int dpi,
                          bool grey) {
  BeginOutput();
  if (width <= 0 || height <= 0) return false;
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t rowBytes = w * 6;
  const uint64_t size = rowBytes * static_cast<uint64_t>(height);  // S
  // The header holds S + 11372 and the tail follows S: all must fit 32-bit offsets.
  if (size + kTifTemplateHeadSize + kTifTemplateTailSize > kClassicTiffLimit) {
    Log(kLogError, __LINE__, "WriteTif : picture too large for a TIFF file");
    return false;
  }
  const fs::path res = ProgramFolder / "res";
  std::vector<uint8_t> head = ReadWholeFile(res / "tifstart.dat", kTifTemplateHeadSize);
  std::vector<uint8_t> tail = ReadWholeFile(res / "tifend.dat", kTifTemplateTailSize);
  if (head.empty() || tail.empty()) {
    Log(kLogError, __LINE__, "WriteTif : TIFF template missing");
    return false;
  }
  const uint32_t s32 = static_cast<uint32_t>(size);
  Store32(&head[kTifTemplateWidthOffset], static_cast<uint32_t>(width));
  Store32(&head[kTifTemplateHeightOffset], static_cast<uint32_t>(height));
  Store32(&head[kTifTemplateRowsPerStripOffset], static_cast<uint32_t>(height));
  Store32(&head[kTifTemplateStripBytesOffset], s32);
  Store32(&head[kTifTemplateExifIfdOffset], s32 + kTifTemplateHeadSize + 2);
  for (int offset : {kTifTemplateXResolutionOffset, kTifTemplateYResolutionOffset}) {
    Store32(&head[offset], static_cast<uint32_t>(dpi));
    Store32(&head[offset + 4], 1);
  }
  StoreBig16(&head[kTifTemplateResInfoXOffset], static_cast<uint16_t>(dpi));
  StoreBig16(&head[kTifTemplateResInfoYOffset], static_cast<uint16_t>(dpi));

  TifFile in = OpenFile(inPath, "rb");
  if (!in) return false;
  TifFile out = OpenFile(outPath, "wb");
  if (!Wrote(out != nullptr)) return false;
  bool ok = Wrote(std::fwrite(head.data(), 1, head.size(), out.get()) == head.size());
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < height && ok; ++y) {
    ok = std::fread(row.data(), 1, rowBytes, in.get()) == rowBytes;
    if (ok && grey) BuildRgbRow(row.data(), w, 2, true, false, 3, row.data());
    ok = ok && Wrote(std::fwrite(row.data(), 1, rowBytes, out.get()) == rowBytes);
    SetRowProgress(y + 1, height);
  }
  ok = ok && Wrote(std::fwrite(tail.data(), 1, tail.size(), out.get()) == tail.size());
  ok = CloseWrittenTif(out) && ok;
  return FinishOutput(ok, outPath);
}

bool WriteTif(int width, int height, int bits, const char *inPath, const char *outPath, int dpi,
              const char *description, bool grey) {
  BeginOutput();
  SetProgress(0);
  char text[96];
  std::snprintf(text, sizeof text, "WriteTif : iWidth =%d , iHeight=%d", width, height);
  Log(kLogMessage, __LINE__, text);
  if (width <= 0 || height <= 0 || !ValidBits(bits)) return false;
  if (UsesTifTemplate(width, height, bits))
    return WriteTifFromTemplate(width, height, inPath, outPath, dpi, grey);

  const uint64_t w = static_cast<uint64_t>(width);
  const int inBytes = InputBytes(bits);
  const bool to8 = bits == kBits16As8;
  const int outSamples = grey ? 1 : 3;
  const uint64_t outRowBytes = w * outSamples * (OutputBits(bits) / 8);
  if (!FitsClassicTiff(outRowBytes * static_cast<uint64_t>(height))) {
    Log(kLogError, __LINE__, "WriteTif : picture too large for a TIFF file");
    return false;
  }
  TifFile in = OpenFile(inPath, "rb");
  if (!in) return false;
  TifTiff tif = OpenTiffOutput(outPath, "wl");
  if (!tif) return false;
  SetCommonFields(tif.get(), width, height, outSamples, OutputBits(bits), description,
                  grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB, dpi);
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
  TIFFSetField(tif.get(), TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(0));

  const uint64_t inRowBytes = w * 3 * inBytes;
  // Rows that need no conversion are written from the block they were read into.
  const bool asRead = !grey && (!to8 || inBytes == 1);
  const auto build = [&](const uint8_t *inRow, uint8_t *outRow) {
    BuildRgbRow(inRow, w, inBytes, grey, to8, outSamples, outRow);
  };
  bool ok = WriteStrips(tif.get(), in.get(), static_cast<uint64_t>(height), static_cast<uint64_t>(height),
                        inRowBytes, outRowBytes, asRead ? nullptr : std::function(build));
  ok = CloseTiff(tif) && ok;
  return FinishOutput(ok, outPath, __LINE__, "WriteTif : writing the TIFF failed");
}

bool WriteJpg(int width, int height, int bits, const char *inPath, const char *outPath, int dpi,
              const char *comment, bool grey) {
  return WriteJpg(width, height, bits, inPath, outPath, dpi, comment, grey, JPEGQuality);
}

bool WriteJpg(int width, int height, int bits, const char *inPath, const char *outPath, int dpi,
              const char *comment, bool grey, int quality) {
  BeginOutput();
  // Baseline JPEG holds at most 65535 pixels a side.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535 || (bits != 8 && bits != 16)) return false;
  TifFile in = OpenFile(inPath, "rb");
  if (!in) return false;
  TifFile out = OpenFile(outPath, "w+b");
  if (!Wrote(out != nullptr)) return false;
  const int inBytes = InputBytes(bits);
  const size_t inRowBytes = static_cast<size_t>(width) * 3 * inBytes;
  std::vector<uint8_t> inRow(inRowBytes), outRow(static_cast<size_t>(width) * 3);
  jpeg_compress_struct cinfo;
  bool ok = CompressJpeg(&cinfo, in.get(), out.get(), width, height, inBytes, grey, dpi, comment, quality,
                         inRow.data(), outRow.data(), inRowBytes);
  ok = CloseWrittenTif(out) && ok;
  return FinishOutput(ok, outPath, __LINE__, "WriteJpg : writing the JPEG failed");
}

bool WriteTifGrey(int width, int height, int bits, const char *inPath, const char *outPath, int dpi,
                  const char *description) {
  BeginOutput();
  SetProgress(0);
  if (width <= 0 || height <= 0 || (bits != 8 && bits != 16)) return false;
  const uint64_t rowBytes = static_cast<uint64_t>(width) * (bits / 8);
  if (!FitsClassicTiff(rowBytes * static_cast<uint64_t>(height))) {
    Log(kLogError, __LINE__, "WriteTifGrey : picture too large for a TIFF file");
    return false;
  }
  TifFile in = OpenFile(inPath, "rb");
  if (!in) return false;
  TifTiff tif = OpenTiffOutput(outPath, "wl");
  if (!tif) return false;
  SetCommonFields(tif.get(), width, height, 1, bits, description, PHOTOMETRIC_MINISBLACK, dpi);
  const uint32_t rowsPerStrip = TIFFDefaultStripSize(tif.get(), static_cast<uint32_t>(rowBytes));
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  bool ok =
      WriteStrips(tif.get(), in.get(), static_cast<uint64_t>(height), rowsPerStrip, rowBytes, rowBytes, {});
  ok = CloseTiff(tif) && ok;
  return FinishOutput(ok, outPath, __LINE__, "WriteTifGrey : writing the TIFF failed");
}

namespace {

// Both headered writers: RGB input rows written as read (or reduced to 8 bits in mode
// 160), or one-sample rows repeated into R, G and B.
bool WriteTifFromHeadered(const char *inPath, const char *outPath, const char *description, int bits, int dpi,
                          bool greyInput) {
  BeginOutput();
  SetProgress(0);
  if (!ValidBits(bits)) return false;
  TifFile in = OpenFile(inPath, "rb");
  if (!in) return false;
  const int inBytes = InputBytes(bits);
  const int inSamples = greyInput ? 1 : 3;
  uint32_t width = 0, height = 0;
  if (!ReadHeaderedSize(in.get(), inPath, inSamples * inBytes, &width, &height)) {
    Log(kLogError, __LINE__, "WriteTif : size header does not match the file");
    return false;
  }
  // Mode 160 reduces the RGB dump to 8 bits; the one-sample dump keeps its samples.
  const bool to8 = bits == kBits16As8 && !greyInput;
  const int outBytes = to8 ? 1 : inBytes;
  const uint64_t inRowBytes = static_cast<uint64_t>(width) * inSamples * inBytes;
  const uint64_t outRowBytes = static_cast<uint64_t>(width) * 3 * outBytes;
  if (!FitsClassicTiff(outRowBytes * height)) return false;
  TifTiff tif = OpenTiffOutput(outPath, "w");
  if (!tif) return false;
  SetCommonFields(tif.get(), width, height, 3, static_cast<uint16_t>(outBytes * 8), description,
                  PHOTOMETRIC_RGB, dpi);
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(outRowBytes));
  std::vector<uint8_t> inRow(inRowBytes), outRow(outRowBytes);
  bool ok = true;
  for (uint32_t y = 0; y < height && ok; ++y) {
    ok = std::fread(inRow.data(), 1, inRowBytes, in.get()) == inRowBytes;
    if (!ok) break;
    if (greyInput) {
      for (uint64_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) std::memcpy(&outRow[(x * 3 + c) * inBytes], &inRow[x * inBytes], inBytes);
    } else {
      BuildRgbRow(inRow.data(), width, inBytes, false, to8, 3, outRow.data());
    }
    ok = TIFFWriteScanline(tif.get(), outRow.data(), y, 0) >= 0;
    SetRowProgress(y + 1, height);
  }
  ok = CloseTiff(tif) && ok;
  return FinishOutput(ok, outPath);
}

}  // namespace

bool WriteTifFromHeaderedRgb(const char *inPath, const char *outPath, const char *description, int bits,
                             int dpi) {
  return WriteTifFromHeadered(inPath, outPath, description, bits, dpi, false);
}

bool WriteTifFromHeaderedGrey(const char *inPath, const char *outPath, const char *description, int bits,
                              int dpi) {
  return WriteTifFromHeadered(inPath, outPath, description, bits, dpi, true);
}

bool WriteRawWithHeader(int width, int height, int bits, const char *inPath, const char *outPath, int dpi,
                        bool grey) {
  BeginOutput();
  if (width <= 0 || height <= 0 || !ValidBits(bits)) return false;
  TifFile in = OpenFile(inPath, "rb");
  if (!in) return false;
  TifFile out = OpenFile(outPath, "w+b");
  if (!Wrote(out != nullptr)) return false;
  const uint64_t w = static_cast<uint64_t>(width);
  const int inBytes = InputBytes(bits);
  const bool to8 = bits == kBits16As8;
  const int outBytes = OutputBits(bits) / 8;
  uint8_t header[kRawHeaderBytes];
  Store32(header, static_cast<uint32_t>(width));
  Store32(header + 4, static_cast<uint32_t>(height));
  Store32(header + 8, static_cast<uint32_t>(outBytes));
  Store32(header + 12, static_cast<uint32_t>(dpi));
  bool ok = Wrote(std::fwrite(header, 1, sizeof header, out.get()) == sizeof header);
  const uint64_t inRowBytes = w * 3 * inBytes, outRowBytes = w * 3 * outBytes;
  std::vector<uint8_t> inRow(inRowBytes), outRow(outRowBytes);
  for (int y = 0; y < height && ok; ++y) {
    ok = std::fread(inRow.data(), 1, inRowBytes, in.get()) == inRowBytes;
    if (!ok) break;
    BuildRgbRow(inRow.data(), w, inBytes, grey, to8, 3, outRow.data());
    ok = Wrote(std::fwrite(outRow.data(), 1, outRowBytes, out.get()) == outRowBytes);
    SetRowProgress(y + 1, height);
  }
  ok = CloseWrittenTif(out) && ok;
  return FinishOutput(ok, outPath);
}
