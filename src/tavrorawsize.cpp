// Crop, cut-out, paste-back, resize and 8-bit steps (see tavrorawsize.h).
#include "tavrorawsize.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <type_traits>
#include <vector>

#include "ipimageprocess.h"
#include "ipparallel.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavrorawstep.h"

// Cuts, pastes and rescales headerless raw images line by line or through a memory buffer. The
// file steps hold PipelineLock, check the input's size against its geometry and, except for
// PasteRawFile, which writes into its target, fill a RawOutputFile that counts once Commit
// succeeds. Some steps take their geometry from the g_iImage globals and others from arguments;
// CutOutRawFile and ResizeRawFile also store the new size there for the next step. Images within
// kWholeImageLimit go through BilinearResize and larger ones through StreamResize, while
// ResizeRawFile16 works in strips. ResizeStatus belongs to ResizeRawFile16 alone: 0 at its start,
// 1 for the source, 2 for the output, 3 for the sizes.
std::atomic<int> ResizeStatus{0};

namespace {

// An input file, closed on every return.
class InputFile {
 public:
  // A null path gives a closed file and an empty name, since std::string may not be built from
  // null.
  explicit InputFile(const char *path, const char *mode = "rb")
      : m_fp(path ? std::fopen(path, mode) : nullptr), m_path(path ? path : "") {}
  ~InputFile() {
    if (m_fp) std::fclose(m_fp);
  }
  // A copy would close the same FILE a second time.
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  FILE *Get() const { return m_fp; }
  explicit operator bool() const { return m_fp != nullptr; }
  // Asks the file system, so the read position stays where it is. On an error file_size returns
  // the largest value, which would pass the callers' length checks; 0 fails them instead.
  uint64_t Size() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_path, ec);
    return ec ? 0 : size;
  }
  bool Seek(uint64_t offset) const { return fseeko(m_fp, static_cast<off_t>(offset), SEEK_SET) == 0; }
  bool Read(void *data, uint64_t bytes) const { return ReadExactly(m_fp, data, bytes); }

 private:
  FILE *m_fp;
  std::string m_path;
};

bool Refuse(const char *step, const char *why) {
  TAVRO_LOGF(1, "%s: %s; nothing written", step, why);
  return false;
}

// Fewest lines a band of a parallel loop gets: smaller jobs stay on the caller's thread.
constexpr int kMinBandLines = 8;
// Bytes of output lines a resize in memory computes before handing them to the writer.
constexpr uint64_t kResizePieceBytes = uint64_t{1} << 20;

int BytesPerSample() {
  return g_iImageBits / 8;
}

// Output size of a scale: trunc(size x scale) in single precision.
int Scaled(int size, float scale) {
  // 1001 at 0.5 gives 500, and 1 at 0.5 gives 0, which the callers refuse as an empty image.
  return static_cast<int>(static_cast<float>(size) * scale);
}

// Per output column of the bilinear form: the two source columns, the weight f of the
// second and the weight 1 - f of the first.
struct Taps {
  std::vector<int> i0, i1;
  std::vector<double> f, g;
};
// Column j samples the source at j x inSize / outSize, counted from the left edge. From 4 to 8
// columns the ratio is 0.5: column 3 lies at 1.5 and mixes columns 1 and 2 equally, and column 7
// lies at 3.5 and uses column 3 twice, as there is no column 4. From 4 to 2 the weights f are 0,
// so every second column is copied without averaging.
Taps BilinearTaps(int outSize, int inSize) {
  Taps t;
  t.i0.resize(outSize);
  t.i1.resize(outSize);
  t.f.resize(outSize);
  t.g.resize(outSize);
  const double ratio = static_cast<double>(inSize) / static_cast<double>(outSize);
  for (int j = 0; j < outSize; ++j) {
    const double x = j * ratio;
    int x0 = static_cast<int>(x);
    int x1 = x0 == inSize - 1 ? x0 : x0 + 1;
    t.f[j] = x - x0;
    t.g[j] = 1 - t.f[j];
    t.i0[j] = std::clamp(x0, 0, inSize - 1);
    t.i1[j] = std::clamp(x1, 0, inSize - 1);
  }
  return t;
}

// One output line of the bilinear form over C channels; shift > 0 stores the high bits as
// bytes. The taps are read through pointers of the loop's own, which byte stores of the
// output cannot change.
template <int C, typename In, typename Out>
void BilinearLine(const In *src, int W, const Taps &xs, int y0, int y1, double fy, Out *dst, int shift) {
  // The line offset is computed as size_t because line x width x channels can exceed int in a
  // large image.
  const In *const r0 = src + static_cast<size_t>(y0) * W * C;
  const In *const r1 = src + static_cast<size_t>(y1) * W * C;
  const int *const i0 = xs.i0.data(), *const i1 = xs.i1.data();
  const double *const f = xs.f.data(), *const g = xs.g.data();
  const double gy = 1 - fy;
  const int newW = static_cast<int>(xs.f.size());
  for (int j = 0; j < newW; ++j, dst += C) {
    const double fx = f[j], gx = g[j];
    const size_t a = static_cast<size_t>(i0[j]) * C, b = static_cast<size_t>(i1[j]) * C;
    for (int c = 0; c < C; ++c) {
      // The weights add up to 1, so the result stays within the range of the samples. With fy = 0
      // and fx = 0.25, samples 100 and 200 give 75 + 50 = 125.
      const double v = (r1[b + c] * fx + r1[a + c] * gx) * fy + (r0[b + c] * fx + r0[a + c] * gx) * gy;
      // The fraction is cut off, not rounded, and a shift of 8 keeps the high byte: 0xABCD becomes
      // 0xAB.
      dst[c] = static_cast<Out>(static_cast<unsigned>(v) >> shift);
    }
  }
}

// The bilinear form over an image in memory: output lines computed in parallel a piece at
// a time, each piece going to the file on the writer's thread while the next one is
// computed. The pieces lie one after another in block (blockBytes) as far as it holds them;
// it is reused once the writer has written them. channels 1 or 3; sampleBytes 1 or 2;
// outShift 8 turns 16-bit input into bytes.
bool BilinearResize(const uint8_t *src, int W, int H, int channels, int sampleBytes, int newW, int newH,
                    int outShift, uint8_t *block, uint64_t blockBytes, RawOutputFile &out) {
  const Taps xs = BilinearTaps(newW, W);
  const double yRatio = static_cast<double>(H) / static_cast<double>(newH);
  const int outSampleBytes = outShift ? 1 : sampleBytes;
  const uint64_t outLine = static_cast<uint64_t>(newW) * channels * outSampleBytes;
  // Counts at least one line even if blockBytes is smaller, so the caller must supply room for one
  // output line. Both callers test this against kWholeImageLimit first.
  const int blockLines =
      static_cast<int>(std::max<uint64_t>(1, std::min<uint64_t>(blockBytes / outLine, newH)));
  // An output line of 6000 bytes gives 1048576 / 6000 = 174 lines a piece, and a smaller block
  // lowers that to what it holds.
  const int pieceLines = static_cast<int>(
      std::clamp<uint64_t>(kResizePieceBytes / outLine, 1, static_cast<uint64_t>(blockLines)));
  RawOrderedWriter writer(out);
  int at = 0;  // the line of block the next piece starts at
  for (int first = 0; first < newH; first += pieceLines) {
    const int last = std::min(newH, first + pieceLines);
    // With 400 lines in the block and 174 a piece, pieces start at 0 and 174. The third would end
    // at 522, so it waits for the writer and starts at 0; without the wait it would overwrite
    // lines still being written.
    if (at + (last - first) > blockLines) {
      if (!writer.Wait()) return false;
      at = 0;
    }
    uint8_t *const piece = block + static_cast<uint64_t>(at) * outLine;
    // The band's numbers count from the start of the piece, so first is added for the source
    // position and left out for the place in the piece. Bands write separate lines and only read
    // the source and the taps.
    IPParallelRows(last - first, kMinBandLines, [&](int bandFirst, int bandEnd) {
      for (int i = first + bandFirst; i < first + bandEnd; ++i) {
        const double y = i * yRatio;
        int y0 = static_cast<int>(y);
        // The last source line is its own lower neighbour, so nothing is read past the image.
        int y1 = y0 == H - 1 ? y0 : y0 + 1;
        const double fy = y - y0;
        y0 = std::clamp(y0, 0, H - 1);
        y1 = std::clamp(y1, 0, H - 1);
        uint8_t *line = piece + static_cast<uint64_t>(i - first) * outLine;
        // Turns the channel count into a compile-time constant, which gives the innermost loop of
        // BilinearLine a fixed length.
        const auto lineOf = [&](auto count) {
          constexpr int C = decltype(count)::value;
          if (sampleBytes == 1)
            BilinearLine<C>(src, W, xs, y0, y1, fy, line, 0);
          else if (outShift)
            BilinearLine<C>(reinterpret_cast<const uint16_t *>(src), W, xs, y0, y1, fy, line, outShift);
          else
            BilinearLine<C>(reinterpret_cast<const uint16_t *>(src), W, xs, y0, y1, fy,
                            reinterpret_cast<uint16_t *>(line), 0);
        };
        if (channels == 1)
          lineOf(std::integral_constant<int, 1>{});
        else
          lineOf(std::integral_constant<int, 3>{});
      }
    });
    if (!writer.Write(piece, static_cast<uint64_t>(last - first) * outLine)) return false;
    at += last - first;
  }
  // The last pieces may still be on their way to the file. Their failure shows up only here, and
  // the caller releases the block after this returns.
  return writer.Wait();
}

// The streaming form: nearest neighbour in 16.16 fixed point, one source line at a time.
// highByte turns 16-bit samples into their high bytes.
bool StreamResize(const InputFile &in, int W, int H, int bpp, float scaleY, int newW, int newH, bool highByte,
                  RawOutputFile &out) {
  const int outBpp = highByte ? bpp / 2 : bpp;
  std::vector<uint8_t> src(static_cast<size_t>(W) * bpp), dst(static_cast<size_t>(newW) * outBpp);
  // 3000 columns to 2000 give a step of 98304, which is 1.5 in 16.16, so the output takes columns
  // 0, 1, 3, 4 and so on.
  const uint64_t xStep = (static_cast<uint64_t>(W) << 16) / newW;
  const uint64_t yStep = (static_cast<uint64_t>(H) << 16) / newH;
  std::vector<uint32_t> column(newW);
  for (uint64_t k = 0, x = 0; k < static_cast<uint64_t>(newW); ++k, x += xStep)
    column[k] = static_cast<uint32_t>(std::min<uint64_t>(x >> 16, W - 1));
  // At a vertical scale of exactly 1 the lines are read in file order and no seek is needed. This
  // relies on the input standing at its first byte.
  const bool lineByLine = scaleY == 1.0f;
  const int lines = lineByLine ? H : newH;
  uint64_t y = 0;
  for (int i = 0; i < lines; ++i, y += yStep) {
    // The line number is the whole part of y, held at H - 1 so that the seek stays inside the
    // image.
    if (!lineByLine && !in.Seek(std::min<uint64_t>(y >> 16, H - 1) * src.size())) return false;
    if (!in.Read(src.data(), src.size())) return Refuse("Resize", "the source is shorter than its geometry");
    for (int k = 0; k < newW; ++k) {
      const uint8_t *p = src.data() + static_cast<size_t>(column[k]) * bpp;
      uint8_t *q = dst.data() + static_cast<size_t>(k) * outBpp;
      // Samples are stored low byte first, so the high byte of sample c is at 2c + 1.
      if (highByte)
        for (int c = 0; c < outBpp; ++c) q[c] = p[2 * c + 1];
      else
        std::memcpy(q, p, bpp);
    }
    if (!out.Write(dst.data(), dst.size())) return false;
    ScanProgress = static_cast<int>(static_cast<float>(i) / static_cast<float>(newH) * 100.0f);
    if (StepCancel) break;
  }
  return true;
}

}  // namespace

// x1 and y1 lie just outside the rectangle: x0 = 10 and x1 = 20 keep 10 pixels. The geometry comes
// from the arguments, and the g_iImage globals are neither read nor changed.
bool CropRawFile(const char *in, const char *out, int sourceWidth, int bits, int channels, int x0, int y0,
                 int x1, int y1) {
  TavroAutoMutex lock(PipelineLock);
  InputFile input(in);
  if (!input) return false;
  // A channel count of 0 or less, or a depth below 8 bits, makes bpp 0, which the next check
  // refuses.
  const uint64_t bpp = static_cast<uint64_t>(bits / 8) * (channels > 0 ? channels : 0);
  const uint64_t sourceLine = bpp * (sourceWidth > 0 ? sourceWidth : 0);
  if (bpp == 0 || x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0 || x1 > sourceWidth)
    return Refuse("CropRawFile", "empty, inverted or outside rectangle");
  // Only the lines down to y1 have to exist, so a source that is cut short below the rectangle can
  // still be cropped.
  if (static_cast<uint64_t>(y1) * sourceLine > input.Size())
    return Refuse("CropRawFile", "the rectangle reaches below the source");
  RawOutputFile output(out);
  if (!output.IsOpen()) return false;
  const uint64_t lineBytes = static_cast<uint64_t>(x1 - x0) * bpp;
  std::vector<uint8_t> line(lineBytes);
  for (int y = y0; y < y1; ++y) {
    if (!input.Seek(static_cast<uint64_t>(y) * sourceLine + x0 * bpp) ||
        !input.Read(line.data(), lineBytes) || !output.Write(line.data(), lineBytes))
      return false;
  }
  return output.Commit();
}

// Unlike in CropRawFile, x1 and y1 belong to the rectangle: 10 to 19 keeps 10 pixels. The source
// geometry is read from the globals and samples are taken as RGB.
bool CutOutRawFile(const char *in, const char *out, int x0, int y0, int x1, int y1) {
  TavroAutoMutex lock(PipelineLock);
  InputFile input(in);
  if (!input) return false;
  const int W = g_iImageWidth, H = g_iImageHeight;
  // A corner beyond the image is pulled back to its last column or line, so a caller may pass a
  // large number to mean the edge.
  x1 = std::min(x1, W - 1);
  y1 = std::min(y1, H - 1);
  const uint64_t bpp = static_cast<uint64_t>(BytesPerSample()) * 3;
  if (bpp == 0 || x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0)
    return Refuse("CutOutRawFile", "empty or inverted rectangle");
  const uint64_t fullLine = static_cast<uint64_t>(W) * bpp;
  if (static_cast<uint64_t>(y1 + 1) * fullLine > input.Size())
    return Refuse("CutOutRawFile", "the source is shorter than its geometry");
  RawOutputFile output(out);
  if (!output.IsOpen()) return false;
  std::vector<uint8_t> line(fullLine);
  const uint64_t pieceLine = static_cast<uint64_t>(x1 - x0 + 1) * bpp;
  for (int y = y0; y <= y1; ++y) {
    if (!input.Seek(y * fullLine) || !input.Read(line.data(), fullLine) ||
        !output.Write(line.data() + x0 * bpp, pieceLine))
      return false;
  }
  if (!output.Commit()) return false;
  // The globals change only after Commit, so a failed cut leaves them describing the source. After
  // a success they describe the piece.
  g_iImageHeight = y1 - y0 + 1;
  g_iImageWidth = x1 - x0 + 1;
  return true;
}

// The inverse of CutOutRawFile, with the same inclusive corners. The globals must describe the
// whole target here, yet CutOutRawFile leaves them at the size of the piece, so the caller has to
// restore them in between. The mode "r+b" keeps the pixels outside the rectangle.
bool PasteRawFile(const char *target, const char *piece, int x0, int y0, int x1, int y1) {
  TavroAutoMutex lock(PipelineLock);
  InputFile targetFile(target, "r+b");
  if (!targetFile) return false;
  InputFile pieceFile(piece);
  if (!pieceFile) return false;
  const int W = g_iImageWidth, H = g_iImageHeight;
  x1 = std::min(x1, W - 1);
  y1 = std::min(y1, H - 1);
  const uint64_t bpp = static_cast<uint64_t>(BytesPerSample()) * 3;
  if (bpp == 0 || x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0)
    return Refuse("PasteRawFile", "empty or inverted rectangle");
  const uint64_t lineBytes = static_cast<uint64_t>(x1 - x0 + 1) * bpp;
  // The piece must be the cut-out of this rectangle, and the target the whole image.
  if (pieceFile.Size() != lineBytes * (y1 - y0 + 1))
    return Refuse("PasteRawFile", "the piece has another size");
  if (targetFile.Size() < static_cast<uint64_t>(W) * H * bpp)
    return Refuse("PasteRawFile", "the target is shorter than its geometry");
  // The piece is read completely before the first write, so a failed read leaves the target
  // untouched.
  std::vector<uint8_t> piecePixels(pieceFile.Size());
  if (!pieceFile.Read(piecePixels.data(), piecePixels.size())) return false;
  // A write into the target that fails is counted as a failed raw write: the target is
  // cut short of what it should hold.
  for (int y = y0; y <= y1; ++y) {
    // Each line needs its own seek, since the pixels right and left of the rectangle have to be
    // skipped.
    if (!targetFile.Seek((static_cast<uint64_t>(y) * W + x0) * bpp))
      return Refuse("PasteRawFile", "the target could not be written");
    if (std::fwrite(piecePixels.data() + (y - y0) * lineBytes, 1, lineBytes, targetFile.Get()) != lineBytes) {
      CountRawOutputFailure();
      return Refuse("PasteRawFile", "the target could not be written");
    }
  }
  // Writes may still sit in stdio's buffer. Flushing here makes a full disk visible, whereas the
  // destructor ignores what fclose returns.
  if (std::fflush(targetFile.Get()) == 0) return true;
  CountRawOutputFailure();
  return false;
}

// Reads its geometry and depth from the globals and replaces width and height with the new size
// after Commit. A later step therefore sees the scaled image, and after a failure the old one.
bool ResizeRawFile(const char *in, const char *out, float scaleX, float scaleY, int channels) {
  TavroAutoMutex lock(PipelineLock);
  InputFile input(in);
  if (!input) return false;
  const int W = g_iImageWidth, H = g_iImageHeight, bps = BytesPerSample();
  const int newW = Scaled(W, scaleX), newH = Scaled(H, scaleY);
  if (newW <= 0 || newH <= 0 || W <= 0 || H <= 0 || (channels != 1 && channels != 3))
    return Refuse("ResizeRawFile", "the scale gives an empty image");
  const uint64_t inBytes = static_cast<uint64_t>(bps) * H * W * channels;
  const uint64_t outLine = static_cast<uint64_t>(bps) * newW * channels;
  if (input.Size() < inBytes) return Refuse("ResizeRawFile", "the source is shorter than its geometry");
  RawOutputFile output(out);
  if (!output.IsOpen()) return false;

  bool ok = true;
  // The sum must fit the limit, which also proves that the output block of kWholeImageLimit bytes
  // behind the image holds at least one line.
  if (inBytes + outLine <= kWholeImageLimit) {
    // The image at the start of the work buffer, output lines computed behind it.
    RawStepBuffer buffer(inBytes + kWholeImageLimit, SharedImageBufferSize);
    if (!buffer.Data() || !input.Read(buffer.Data(), inBytes)) return false;
    // Other depths than 8 and 16 bits leave the output empty.
    if (g_iImageBits == 8 || g_iImageBits == 16)
      ok = BilinearResize(buffer.Data(), W, H, channels, bps, newW, newH, 0, buffer.Data() + inBytes,
                          kWholeImageLimit, output);
  } else {
    // The streaming form picks nearest pixels, so an image over the limit is not interpolated as a
    // smaller one is.
    ok = StreamResize(input, W, H, bps * channels, scaleY, newW, newH, false, output);
  }
  if (!ok || !output.Commit()) return false;
  g_iImageWidth = newW;
  g_iImageHeight = newH;
  return true;
}

// Bilinear resampling of an RGB strip in whole numbers, with positions in hundredths of a pixel.
// From 300 to 200 columns the step is 150, so column 1 lies at 150 and mixes source columns 1 and
// 2 half and half. Source and destination must not overlap, since bands write while others read.
void ResampleStrip16(const uint16_t *source, int a, int b, uint16_t *destination, int count, int n) {
  if (a <= 0 || b <= 0 || count <= 0 || n <= 0) return;
  const int xStep = static_cast<int>(static_cast<float>(a) / static_cast<float>(count) * 100.0f);
  const int yStep = static_cast<int>(static_cast<float>(b) / static_cast<float>(n) * 100.0f);
  const int maxX = (a - 1) * 100, maxY = (b - 1) * 100;
  // Gives the pixel at or before p and its right or lower neighbour, both in hundredths. At the
  // last pixel both are the same, so nothing is read beyond the strip.
  auto corners = [](int p, int maximum, int *p0, int *p1) {
    const int whole = 100 * (p / 100);
    *p0 = std::min(whole, maximum);
    *p1 = whole == maximum ? *p0 : std::min(*p0 + 100, maximum);
  };
  std::vector<int> X0(count), X1(count), FX(count);
  for (int j = 0, X = 0; j < count; ++j, X += xStep) {
    corners(X, maxX, &X0[j], &X1[j]);
    FX[j] = X % 100;
  }
  IPParallelRows(n, kMinBandLines, [&](int bandFirst, int bandEnd) {
    for (int i = bandFirst; i < bandEnd; ++i) {
      // The position comes from the line number and not from a running sum, because each band
      // starts at a line of its own.
      const int Y = i * yStep;
      int Y0, Y1;
      corners(Y, maxY, &Y0, &Y1);
      const int fy = Y % 100;
      const uint16_t *r0 = source + static_cast<size_t>(Y0 / 100) * a * 3;
      const uint16_t *r1 = source + static_cast<size_t>(Y1 / 100) * a * 3;
      uint16_t *d = destination + static_cast<size_t>(i) * count * 3;
      for (int j = 0; j < count; ++j) {
        const int fx = FX[j];
        const size_t p0 = static_cast<size_t>(X0[j] / 100) * 3, p1 = static_cast<size_t>(X1[j] / 100) * 3;
        for (int c = 0; c < 3; ++c) {
          const int64_t top =
              static_cast<int64_t>(fx) * r0[p1 + c] + static_cast<int64_t>(100 - fx) * r0[p0 + c];
          const int64_t bottom =
              static_cast<int64_t>(fx) * r1[p1 + c] + static_cast<int64_t>(100 - fx) * r1[p0 + c];
          // The weights of both directions add up to 100 x 100, which the division removes.
          // Samples 1000 and 2000 with fx = 50 and fy = 0 give 150000 x 100 / 10000 = 1500.
          d[static_cast<size_t>(j) * 3 + c] = static_cast<uint16_t>((top * (100 - fy) + bottom * fy) / 10000);
        }
      }
    }
  });
}

// Takes 16-bit RGB sizes from the arguments and leaves the globals alone. Strips are resampled
// independently, so no line is interpolated across the border between two of them.
bool ResizeRawFile16(const char *source, int sourceWidth, int sourceHeight, const char *destination,
                     int destinationWidth, int destinationHeight) {
  TavroAutoMutex lock(PipelineLock);
  ResizeStatus = 0;
  const int srcW = sourceWidth, srcH = sourceHeight, dstW = destinationWidth, dstH = destinationHeight;
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) {
    ResizeStatus = 3;
    return Refuse("ResizeRawFile16", "empty size");
  }
  // Strips: the whole large work buffer split between source and destination in
  // proportion to their sizes.
  const uint64_t bufferSize = SharedImageBuffer ? SharedImageBufferSize : kSharedImageBufferSize;
  const float srcBytes = static_cast<float>(srcW) * 6.0f * static_cast<float>(srcH);
  const float dstBytes = static_cast<float>(dstW) * 6.0f * static_cast<float>(dstH);
  const float total = srcBytes + dstBytes;
  const uint64_t srcArea = static_cast<uint64_t>(srcBytes / total * static_cast<float>(bufferSize) - 1.0f);
  const uint64_t dstArea = static_cast<uint64_t>(dstBytes / total * static_cast<float>(bufferSize) - 1.0f);
  // The strip holds as many whole source lines as fit its share, and no more than the image has.
  int r = static_cast<int>(std::min<uint64_t>(srcArea / (static_cast<uint64_t>(srcW) * 6), srcH));
  int u = static_cast<int>(std::min<uint64_t>(dstArea / (static_cast<uint64_t>(dstW) * 6), dstH));
  const float ratio = static_cast<float>(dstH) / static_cast<float>(srcH);
  // Source and destination strips must cover the same part of the picture, so the larger one
  // shrinks. With 3000 lines to 1500, r = 1000 asks for 500 destination lines: if u is 400, r
  // drops to 800; if u is 600, u drops to 500.
  const float t = static_cast<float>(r) * ratio;
  if (t > static_cast<float>(u))
    r = static_cast<int>(static_cast<float>(u) / ratio);
  else
    u = static_cast<int>(t);
  // The loop below takes r lines off the source each time and would not end with r = 0.
  if (r <= 0 || u <= 0) {
    ResizeStatus = 3;
    return Refuse("ResizeRawFile16", "no strip plan for these sizes");
  }

  InputFile input(source);
  if (!input) {
    ResizeStatus = 1;
    return false;
  }
  RawOutputFile output(destination);
  if (!output.IsOpen()) {
    ResizeStatus = 2;
    return false;
  }
  if (input.Size() < static_cast<uint64_t>(srcW) * 6 * srcH) {
    ResizeStatus = 3;
    return Refuse("ResizeRawFile16", "the source is shorter than its geometry");
  }
  RawStepBuffer buffer(bufferSize, bufferSize);
  if (!buffer.Data()) return false;
  uint16_t *srcStrip = reinterpret_cast<uint16_t *>(buffer.Data());
  // Rounding the offset up to an even number keeps the 16-bit pointer aligned: 1001 becomes 1002.
  uint16_t *dstStrip = reinterpret_cast<uint16_t *>(buffer.Data() + ((srcArea + 1) & ~uint64_t{1}));
  const uint64_t srcLine = static_cast<uint64_t>(srcW) * 6, dstLine = static_cast<uint64_t>(dstW) * 6;
  int srcLeft = srcH, dstLeft = dstH;
  while (srcLeft >= r) {
    // The strip that ends the source takes every destination line left: the single-
    // precision ratio can make u a line short (1417 lines to 472 give 471.99997).
    const int lines = srcLeft == r && static_cast<uint64_t>(dstLeft) * dstLine <= dstArea ? dstLeft : u;
    if (lines <= 0) break;
    if (!input.Read(srcStrip, r * srcLine)) return false;
    ResampleStrip16(srcStrip, srcW, r, dstStrip, dstW, lines);
    if (!output.Write(dstStrip, lines * dstLine)) return false;
    dstLeft -= lines;
    srcLeft -= r;
  }
  // Handles a source that is not a multiple of r. With 2500 lines to 1250, r = 1000 and u = 500,
  // two full strips leave 500 source lines for the last 250. The file is read without seeks, so
  // this has to come after the loop.
  if (srcLeft > 0 && dstLeft > 0) {
    if (!input.Read(srcStrip, srcLeft * srcLine)) return false;
    ResampleStrip16(srcStrip, srcW, srcLeft, dstStrip, dstW, dstLeft);
    if (!output.Write(dstStrip, dstLeft * dstLine)) return false;
  }
  return output.Commit();
}

// Width and height are arguments, but the depth comes from g_iImageBits, which must give 2 bytes a
// sample. The globals are not changed. At scale 1 both forms simply keep the high byte of each
// sample.
bool ResizeRawFileTo8Bit(const char *in, const char *out, int width, int height, float scaleX, float scaleY) {
  TavroAutoMutex lock(PipelineLock);
  InputFile input(in);
  if (!input) return false;
  const int bps = BytesPerSample();
  const int newW = Scaled(width, scaleX), newH = Scaled(height, scaleY);
  if (bps != 2) return Refuse("ResizeRawFileTo8Bit", "the input is not 16-bit");
  if (newW <= 0 || newH <= 0 || width <= 0 || height <= 0)
    return Refuse("ResizeRawFileTo8Bit", "the scale gives an empty image");
  const uint64_t inBytes = 3ull * bps * width * height;
  // Counted at the input's depth, twice what an 8-bit line takes, so the block has more than
  // enough room for one.
  const uint64_t outLine = 3ull * bps * newW;
  if (input.Size() < inBytes) return Refuse("ResizeRawFileTo8Bit", "the source is shorter than its geometry");
  RawOutputFile output(out);
  if (!output.IsOpen()) return false;
  bool ok;
  if (outLine + inBytes <= kWholeImageLimit) {
    RawStepBuffer buffer(inBytes + kWholeImageLimit, SharedImageBufferSize);
    if (!buffer.Data() || !input.Read(buffer.Data(), inBytes)) return false;
    ok = BilinearResize(buffer.Data(), width, height, 3, 2, newW, newH, 8, buffer.Data() + inBytes,
                        kWholeImageLimit, output);
  } else {
    ok = StreamResize(input, width, height, 6, scaleY, newW, newH, true, output);
  }
  return ok && output.Commit();
}

// Replaces each sample by the maximum minus itself, in place: at 12 bits 100 becomes 4095 - 100 =
// 3995. Depths other than 8 are handled as 16-bit words, and three samples a pixel are assumed.
// More than 16 bits would not fit a word and leaves the data as it is.
void InvertSamples(uint8_t *data, int width, int height, int bits) {
  if (!data || width <= 0 || height <= 0 || bits <= 0 || bits > 16) return;
  const size_t lineSamples = static_cast<size_t>(width) * 3;
  const unsigned maximum = (1u << bits) - 1;
  IPParallelRows(height, kMinBandLines, [&](int bandFirst, int bandEnd) {
    // Bands are cut at line borders, so no two threads touch the same sample.
    const size_t first = bandFirst * lineSamples, last = bandEnd * lineSamples;
    if (bits == 8) {
      for (size_t i = first; i < last; ++i) data[i] = static_cast<uint8_t>(maximum - data[i]);
    } else {
      uint16_t *words = reinterpret_cast<uint16_t *>(data);
      for (size_t i = first; i < last; ++i) words[i] = static_cast<uint16_t>(maximum - words[i]);
    }
  });
}

// Taking PipelineLock keeps the engine from rereading its settings while another thread is inside
// one of the steps above that hold it.
void ReadLoadImageSwitch() {
  TavroAutoMutex lock(PipelineLock);
  g_ImageProcess.iReadLoadImageIni();
}
