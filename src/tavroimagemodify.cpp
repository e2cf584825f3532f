// The image-operation base: the default body of every entry and the one file application
// that every member with pixel kernels shares (see tavroimagemodify.h).
//
// The file application replaces the raw file only by a rename of a complete, checked
// output, so a failure at any step (the write-open, the write, the disk filling up, a
// file shorter than its geometry) leaves the scan's raw file as it was, and is logged.
// - Whole-file path (below 0xD200000 bytes with SharedImageBuffer): one read into the
//   buffer, one banded pass of the kernel, one write to a temporary beside the file, whose
//   write-open is tried six times 500 ms apart before the member's message is shown.
// - Streamed path (larger files, or no buffer): blocks of rows from the file through the
//   kernel into "temp.raw" in the work folder, which then replaces the file.
#include "tavroimagemodify.h"

#include <opencv2/core.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "clock.h"
#include "ipcore.h"
#include "msgbox.h"
#include "tavrofileerror.h"
#include "tavroglobals.h"
#include "tavroimage.h"
#include "tavrolog.h"

namespace fs = std::filesystem;

namespace {

// A write-open that fails is tried this many more times, this far apart.
constexpr int kOpenRetries = 5;
constexpr uint32_t kOpenRetryDelayMs = 500;
// Rows of the streamed path handled together (at most this many bytes).
constexpr uint64_t kStreamBlockBytes = 4u << 20;
// Progress steps of the whole-file pass: the rows go through the kernel in this many
// blocks, each spread over the processor's threads.
constexpr int kProgressBlocks = 100;

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Closes a written file; true when every byte reached the file.
bool CloseWritten(File &f) {
  std::FILE *raw = f.release();
  const bool ok = std::fflush(raw) == 0 && !std::ferror(raw);
  return std::fclose(raw) == 0 && ok;
}

void RemoveQuietly(const fs::path &p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

// The complete output takes the permissions of the file it replaces.
void KeepMode(const std::string &output, const std::string &source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) == 0) (void)::chmod(output.c_str(), st.st_mode & 07777);
}

// A source that the user may not write counts as a failed write-open, as it would for an
// in-place rewrite.
std::FILE *OpenOutput(const std::string &source, const std::string &temp) {
  if (::access(source.c_str(), W_OK) != 0) return nullptr;
  const ImageModifyFileSeams &seams = ImageModifySeams();
  return seams.openForWrite ? seams.openForWrite(temp, "wb") : std::fopen(temp.c_str(), "wb");
}

// Puts the complete output at temp in place of the source: a rename, or across file
// systems a checked copy beside the source that is then renamed.
bool ReplaceSource(const fs::path &temp, const fs::path &source) {
  std::error_code ec;
  fs::rename(temp, source, ec);
  if (!ec) return true;
  fs::path beside = source;
  beside += ".part";
  ec.clear();
  fs::copy_file(temp, beside, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(beside, source, ec);
  if (ec) RemoveQuietly(beside);
  RemoveQuietly(temp);
  return !ec;
}

int RowProgress(uint64_t row, uint64_t height) {
  return static_cast<int>(static_cast<double>(row) / static_cast<double>(height) * 100.0);
}

}  // namespace

ImageModifyFileSeams &ImageModifySeams() {
  static ImageModifyFileSeams seams{kWorkBufferSize, {}};
  return seams;
}

bool TavroImageModify::TakesWholeFilePath(uint64_t bytes) {
  return bytes < ImageModifySeams().wholeFileLimit && SharedImageBuffer != nullptr &&
         bytes <= SharedImageBufferSize;
}

// ---- Defaults ----

void TavroImageModify::ApplyToFile8(int *width, int *height, const wxString &path, int *progress) {
  ApplyFileForm(8, width, height, path, progress);
}

void TavroImageModify::ApplyToFile16(int *width, int *height, const wxString &path, int *progress) {
  ApplyFileForm(16, width, height, path, progress);
}

void TavroImageModify::TransformGrid(OrientGrid &) {}

void TavroImageModify::Do(TavroImage *image) {
  TavroImageFrame *frame = image ? image->GetCurrentFrame() : nullptr;
  // Without a current frame there is nothing to attach to: the operation stays unattached.
  if (!frame) return;
  m_pFrame = frame;
  ++m_nUseCount;
  frame->m_listModify.push_back(this);
  ApplyPreview(frame->m_imgSub);
}

void TavroImageModify::ApplyPreview(wxImage &) {}

TavroImageFrame &TavroImageModify::MapFrame(TavroImageFrame &record, const TavroImageFrame &frame) {
  record = TavroImageFrame(frame.m_nRefWidth, frame.m_nRefHeight, frame.m_nResolution);
  record.m_nLeft = frame.m_nLeft;
  record.m_nTop = frame.m_nTop;
  record.m_nRight = frame.m_nRight;
  record.m_nBottom = frame.m_nBottom;
  record.m_dLeft = frame.m_dLeft;
  record.m_dTop = frame.m_dTop;
  record.m_dRight = frame.m_dRight;
  record.m_dBottom = frame.m_dBottom;
  record.m_dResolution = frame.m_dResolution;
  return record;
}

void TavroImageModify::Undo(TavroImage *) {
  if (!m_pFrame) return;  // never done
  auto &ops = m_pFrame->m_listModify;
  auto it = std::find(ops.begin(), ops.end(), this);
  if (it != ops.end()) ops.erase(it);
}

TavroImageModify *TavroImageModify::NewGeometry() const {
  return nullptr;
}

void TavroImageModify::Kernel8(uint8_t *, size_t) const {}
void TavroImageModify::Kernel16(uint16_t *, size_t) const {}

void TavroImageModify::ApplyKernelToPicture(wxImage &image) const {
  if (!image.IsOk() || !image.GetData()) return;
  uint8_t *data = image.GetData();
  const int w = image.GetWidth(), h = image.GetHeight();
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range &rows) {
    Kernel8(data + static_cast<size_t>(rows.start) * w * 3, static_cast<size_t>(rows.end - rows.start) * w);
  });
}

// ---- The file application ----

void TavroImageModify::ApplyFileForm(int bits, const int *width, const int *height, const wxString &path,
                                     int *progress) {
  const FileForm *form = GetFileForm();
  const int message = form ? (bits == 8 ? form->message8 : form->message16) : 0;
  if (!message || !width || !height || *width <= 0 || *height <= 0) return;
  int *const reported = form->reportsProgress ? progress : nullptr;

  const std::string source = ToNarrowPath(path);
  File in(std::fopen(source.c_str(), "rb"));
  if (!in) return;  // missing or unreadable: nothing happens

  const uint64_t w = static_cast<uint64_t>(*width), h = static_cast<uint64_t>(*height);
  const uint64_t pixelBytes = bits == 8 ? 3 : 6;
  const uint64_t rowBytes = w * pixelBytes;
  const uint64_t bytes = rowBytes * h;
  // A file shorter than its geometry is left alone before its stated size drives a read.
  struct stat st {};
  if (::fstat(::fileno(in.get()), &st) != 0 || static_cast<uint64_t>(st.st_size) < bytes) {
    TAVRO_LOGF(1, "TavroImageModify: %s is shorter than %llu bytes, left unchanged", source.c_str(),
               static_cast<unsigned long long>(bytes));
    return;
  }

  // The kernel over rows [first, last) of data.
  auto runRows = [&](uint8_t *data, uint64_t first, uint64_t last) {
    cv::parallel_for_(cv::Range(static_cast<int>(first), static_cast<int>(last)), [&](const cv::Range &r) {
      uint8_t *p = data + (static_cast<uint64_t>(r.start) - first) * rowBytes;
      const size_t count = static_cast<size_t>(r.end - r.start) * w;
      if (bits == 8)
        Kernel8(p, count);
      else
        Kernel16(reinterpret_cast<uint16_t *>(p), count);
    });
  };

  if (!form->alwaysStreams && TakesWholeFilePath(bytes)) {
    uint8_t *buffer = SharedImageBuffer;
    if (std::fread(buffer, 1, bytes, in.get()) != bytes) {
      TAVRO_LOGF(1, "TavroImageModify: %s is shorter than %llu bytes, left unchanged", source.c_str(),
                 static_cast<unsigned long long>(bytes));
      return;
    }
    in.reset();
    const uint64_t block = std::max<uint64_t>(1, (h + kProgressBlocks - 1) / kProgressBlocks);
    for (uint64_t row = 0; row < h; row += block) {
      const uint64_t last = std::min(h, row + block);
      runRows(buffer + row * rowBytes, row, last);
      if (reported) *reported = RowProgress(last - 1, h);
    }

    const std::string temp = source + ".part";
    File out;
    for (int attempt = 0; attempt <= kOpenRetries && !out; ++attempt) {
      if (attempt > 0) tavro::clock::SleepMs(kOpenRetryDelayMs);
      out.reset(OpenOutput(source, temp));
    }
    if (!out) {
      IPNoteWriteFailure();
      TAVRO_LOGF(1, "TavroImageModify: %s cannot be written, left unchanged", source.c_str());
      tavro::msgbox::Show(OpenFileFailedText(message).utf8_string(), "Message", tavro::msgbox::kOk);
      return;
    }
    bool ok = std::fwrite(buffer, 1, bytes, out.get()) == bytes;
    ok = CloseWritten(out) && ok;
    if (ok) {
      KeepMode(temp, source);
      ok = std::rename(temp.c_str(), source.c_str()) == 0;
    }
    if (!ok) {
      RemoveQuietly(temp);
      IPNoteWriteFailure();
      TAVRO_LOGF(1, "TavroImageModify: writing %s failed, left unchanged", source.c_str());
    }
    return;
  }

  // Streamed path through "temp.raw" (a second name when the file is "temp.raw" itself).
  fs::path temp = WorkFolder / "temp.raw";
  std::error_code ec;
  if (fs::equivalent(temp, fs::path(source), ec)) temp = WorkFolder / "temp_modify.raw";
  File out(std::fopen(temp.c_str(), "w+b"));
  if (!out) {
    IPNoteWriteFailure();
    TAVRO_LOGF(1, "TavroImageModify: %s cannot be created, %s left unchanged", temp.c_str(), source.c_str());
    return;
  }
  const uint64_t blockRows = std::max<uint64_t>(1, kStreamBlockBytes / rowBytes);
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(h, blockRows) * rowBytes));
  bool ok = true, readShort = false;
  for (uint64_t row = 0; row < h && ok; row += blockRows) {
    const uint64_t last = std::min(h, row + blockRows);
    const uint64_t n = (last - row) * rowBytes;
    if (std::fread(chunk.data(), 1, n, in.get()) != n) {
      TAVRO_LOGF(1, "TavroImageModify: %s is shorter than %llu bytes, left unchanged", source.c_str(),
                 static_cast<unsigned long long>(bytes));
      ok = false;
      readShort = true;
      break;
    }
    runRows(chunk.data(), row, last);
    ok = std::fwrite(chunk.data(), 1, n, out.get()) == n;
    if (reported) *reported = RowProgress(last - 1, h);
  }
  in.reset();
  ok = CloseWritten(out) && ok;
  if (ok) KeepMode(temp.string(), source);
  if (!ok || !ReplaceSource(temp, source)) {
    RemoveQuietly(temp);
    if (!readShort) IPNoteWriteFailure();
    TAVRO_LOGF(1, "TavroImageModify: writing %s failed, left unchanged", source.c_str());
  }
}
