// The frame of the raw processing steps (see tavrorawstep.h).
#include "tavrorawstep.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ipparallel.h"
#include "tavroglobals.h"
#include "ipcore.h"
#include "tavrolog.h"

// Runs image operations on raw files: the input is checked against the global geometry, read into
// a RawStepBuffer, lent to a CIP_RawImg, changed in place by the operation and written through
// RawOutputFile, which gives the output its final name only at Commit. Images below
// kWholeImageLimit pass in one piece, larger ones as overlapping bands. RawOrderedWriter can move
// the writes to a thread of its own, and RawHandOver keeps such an output together with its writer
// until it is finished. The geometry globals and the shared work buffer are common state, so the
// step functions hold PipelineLock while they use them.
CropRecordVector CropRecordList;

namespace {

// Lends data to image as a W x height image of the current bits with the given channels.
void LendImage(CIP_RawImg &image, uint8_t *data, int height, int channels) {
  image.iWidth = g_iImageWidth;
  image.iHeight = height;
  image.iBits = g_iImageBits;
  image.iChannels = channels;
  image.bTwoSample = 0;
  // The size follows the height passed in, which for a band is the band's and not the whole
  // image's.
  image.dwDataSize = CIP_RawImg::DataSizeFor(g_iImageBits, channels, g_iImageWidth, height);
  image.pImageData = data;
}

// Takes the buffer back from the image so that its release never frees it.
void TakeBack(CIP_RawImg &image) {
  image.pImageData = nullptr;
  image.dwDataSize = 0;
}

bool SeekTo(FILE *fp, uint64_t offset) {
  return fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// The file that a move replaces: held open across the rename and closed on a thread
// of its own, so that dropping its last reference, which releases its pages and blocks (a
// hundred megabytes and more for a frame), does not hold up the step. -1 when there is none.
int HoldReplaced(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;  // only a regular file
  // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since the stat. A
  // failed open also gives -1, and the move then falls back to a plain rename.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}
void ReleaseReplaced(int fd) {
  if (fd < 0) return;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error &) {
    ::close(fd);
  }
}

// Puts temp in the place of path. A file already there is swapped with temp and its old
// name then removed, rather than renamed over: ext4 writes a file renamed over another
// out to the disk at once, in the caller, which for a frame costs the step its time and
// the machine a hundred megabytes of disk writes for a file the next step replaces.
bool PutInPlace(const std::string &temp, const std::string &path, bool replacing) {
  // The exchange fails where the file system does not support it or the target has vanished
  // meanwhile; the plain rename below then does the work.
  if (replacing && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange temp names the old file. Failing to remove it does not undo the move, so
    // the result is still true.
    if (::unlink(temp.c_str()) != 0)
      TAVRO_LOGF(1, "Raw step: the old %s stays as %s", path.c_str(), temp.c_str());
    return true;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

uint64_t RawImageBytes(int channels) {
  // Zero marks an unusable geometry, and RunWholeImageStep refuses it. For example, 6000 x 4000 at
  // 16 bits with 3 channels gives 2 x 4000 x 6000 x 3 = 144,000,000 bytes.
  if (g_iImageWidth <= 0 || g_iImageHeight <= 0 || g_iImageBits < 8) return 0;
  return static_cast<uint64_t>(g_iImageBits / 8) * static_cast<uint64_t>(g_iImageHeight) *
         static_cast<uint64_t>(g_iImageWidth) * static_cast<uint64_t>(channels);
}

RawStepBuffer::RawStepBuffer(uint64_t bytes, uint64_t sharedLimit) {
  if (bytes <= sharedLimit && SharedImageBuffer && bytes <= SharedImageBufferSize) {
    // The shared buffer is borrowed: m_heap stays null, so the destructor frees nothing. Two
    // buffers alive at once could be the same memory.
    m_data = SharedImageBuffer;
    return;
  }
  if (bytes > static_cast<uint64_t>(SIZE_MAX)) return;
  // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
  // requested.
  m_heap = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
  m_data = m_heap;
  if (!m_data) TAVRO_LOGF(1, "Raw step: no memory for %llu bytes", static_cast<unsigned long long>(bytes));
}

RawStepBuffer::~RawStepBuffer() {
  std::free(m_heap);
}

bool ReadExactly(FILE *fp, void *data, uint64_t bytes) {
  if (!fp) return false;
  if (bytes == 0) return true;
  // A large read (4 MB and more: a frame's file, a piece of a table pass) is made in
  // pieces at once, each from its own offset, and the stream is then set after them; a
  // stream that cannot tell its position is read in one go.
  constexpr uint64_t kPiece = uint64_t{2} << 20;
  // The flush brings the descriptor in line with the stream, and ftello gives the offset that the
  // pieces count from.
  const off_t at = bytes >= 2 * kPiece && std::fflush(fp) == 0 ? ftello(fp) : -1;
  if (at < 0) return std::fread(data, 1, bytes, fp) == bytes;
  const int fd = fileno(fp);
  uint8_t *const bytesOut = static_cast<uint8_t *>(data);
  std::atomic<bool> complete{true};
  // The piece count is rounded up: 5 MB makes three pieces of 2, 2 and 1 MB. The pieces write
  // disjoint parts of data, so they share only the complete flag, which makes the others stop
  // early after a failure.
  IPParallelRows(static_cast<int>((bytes + kPiece - 1) / kPiece), 1, [&](int first, int end) {
    for (int piece = first; piece < end && complete.load(std::memory_order_relaxed); ++piece) {
      const uint64_t offset = static_cast<uint64_t>(piece) * kPiece;
      if (!ReadExactlyAt(fd, bytesOut + offset, std::min(kPiece, bytes - offset),
                         static_cast<uint64_t>(at) + offset))
        complete = false;
    }
  });
  // The positioned reads leave the stream where it was, so it is moved past the block for the next
  // read to continue there.
  return complete && fseeko(fp, at + static_cast<off_t>(bytes), SEEK_SET) == 0;
}

bool ReadExactlyAt(int fd, void *data, uint64_t bytes, uint64_t at) {
  uint8_t *out = static_cast<uint8_t *>(data);
  for (uint64_t done = 0; done < bytes;) {
    const ssize_t got = ::pread(fd, out + done, bytes - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the end of the file came before all bytes were read; data is then partly filled.
    if (got <= 0) return false;
    done += static_cast<uint64_t>(got);
  }
  return true;
}

bool ReadRawFile(const char *path, void *data, uint64_t bytes) {
  FILE *fp = path ? std::fopen(path, "rb") : nullptr;
  if (!fp) return false;
  const bool read = ReadExactly(fp, data, bytes);
  std::fclose(fp);
  if (!read) TAVRO_LOGF(1, "Raw step: %s is shorter than its geometry", path);
  return read;
}

std::atomic<uint64_t> RawOutputFailures{0};

void CountRawOutputFailure() {
  IPNoteWriteError(errno);
  ++RawOutputFailures;
}

RawOutputFile::RawOutputFile(const char *path) {
  // Without a name the object stays closed, and this is not counted as a write failure.
  if (!path || !*path) return;
  m_path = path;
  m_temp = m_path + ".part";
  m_fp = std::fopen(m_temp.c_str(), "w+b");
  if (!m_fp) CountRawOutputFailure();
}

RawOutputFile::~RawOutputFile() {
  if (m_fp) std::fclose(m_fp);
  // A finished Commit has cleared m_temp, and one that failed has closed m_fp but set m_failed. If
  // the open itself failed neither holds, and nothing is removed.
  if (!m_temp.empty() && (m_fp || m_failed)) std::remove(m_temp.c_str());
}

bool RawOutputFile::Write(const void *data, uint64_t bytes) {
  if (!m_fp || m_failed) return false;
  if (bytes && std::fwrite(data, 1, bytes, m_fp) != bytes) {
    // The failure is permanent: later writes return at once and Commit refuses, so it is counted
    // once.
    m_failed = true;
    CountRawOutputFailure();
  }
  return !m_failed;
}

bool RawOutputFile::Flush() {
  if (!m_fp || m_failed) return false;
  if (std::fflush(m_fp) != 0) {
    m_failed = true;
    CountRawOutputFailure();
  }
  return !m_failed;
}

bool MoveRawFile(const std::string &from, const std::string &to) {
  // The old file has to be opened before the move, because afterwards its name leads to the new
  // one.
  const int replaced = HoldReplaced(to);
  if (!PutInPlace(from, to, replaced >= 0)) {
    if (replaced >= 0) ::close(replaced);
    return false;
  }
  ReleaseReplaced(replaced);
  return true;
}

bool CopyRawFile(const std::string &from, const std::string &to) {
  FILE *in = std::fopen(from.c_str(), "rb");
  if (!in) return false;
  RawOutputFile out(to.c_str());
  std::vector<uint8_t> piece(uint64_t{1} << 20);
  bool ok = out.IsOpen();
  for (size_t n; ok && (n = std::fread(piece.data(), 1, piece.size(), in)) > 0;)
    ok = out.Write(piece.data(), n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells a complete copy
  // from a broken one.
  ok = ok && !std::ferror(in);
  std::fclose(in);
  return ok && out.Commit();
}

bool RawOutputFile::Commit() {
  if (!m_fp) return false;
  bool ok = !m_failed && std::fflush(m_fp) == 0 && !std::ferror(m_fp);
  // fclose stands first so that the file is closed even after an earlier failure, and its own
  // result counts because it can still report a write error. The rename comes only after it.
  ok = (std::fclose(m_fp) == 0) && ok;
  m_fp = nullptr;
  if (ok && MoveRawFile(m_temp, m_path)) {
    m_temp.clear();
    return true;
  }
  TAVRO_LOGF(1, "Raw step: writing %s failed", m_path.c_str());
  // A failure in Write or Flush was counted there already. Setting m_failed afterwards lets the
  // destructor remove the temporary although m_fp is null by now.
  if (!m_failed) CountRawOutputFailure();
  m_failed = true;
  return false;
}

struct RawOrderedWriter::State {
  std::mutex lock;
  std::condition_variable changed;
  // Only pointers and sizes are queued, so the memory stays the caller's and must outlive the
  // write.
  std::deque<std::pair<const void *, uint64_t>> pieces;
  uint64_t written = 0;  // bytes in the file
  // busy covers the piece already taken off the queue but not yet written; without it Wait would
  // return while that memory is still being read.
  bool busy = false, failed = false, closing = false;
  std::thread thread;
};

RawOrderedWriter::RawOrderedWriter(RawOutputFile &out) : m_out(out) {
  if (std::max(cv::getNumThreads(), IPBandThreads().load()) <= 1) return;
  auto state = std::make_unique<State>();
  try {
    // The thread gets the raw State pointer because m_state is set only after the start. If no
    // thread can be had, m_state stays null and the pieces are written on the caller's thread.
    state->thread = std::thread([this, state = state.get()] {
      std::unique_lock<std::mutex> hold(state->lock);
      for (;;) {
        state->changed.wait(hold, [state] { return state->closing || !state->pieces.empty(); });
        // An empty queue after the wait means closing, so pieces still queued at destruction are
        // written before the thread ends.
        if (state->pieces.empty()) return;
        const auto piece = state->pieces.front();
        state->pieces.pop_front();
        state->busy = true;
        // After a failure the remaining pieces are taken off without being written, so that the
        // queue empties and waiting callers wake up.
        const bool skip = state->failed;
        hold.unlock();
        // Each piece is flushed to the file, where a step that follows the writer reads it.
        const bool written = skip || (m_out.Write(piece.first, piece.second) && m_out.Flush());
        hold.lock();
        state->busy = false;
        if (!written) state->failed = true;
        if (written && !skip) state->written += piece.second;
        state->changed.notify_all();
      }
    });
  } catch (const std::system_error &) {
    return;
  }
  m_state = std::move(state);
}

RawOrderedWriter::~RawOrderedWriter() {
  if (!m_state) return;
  {
    std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->closing = true;
  }
  m_state->changed.notify_all();
  // The join waits for the queued pieces, so the output and their memory must live until here.
  m_state->thread.join();
}

bool RawOrderedWriter::Write(const void *data, uint64_t bytes) {
  if (!m_state) {
    if (!m_failed && !m_out.Write(data, bytes)) m_failed = true;
    if (!m_failed) m_written += bytes;
    return !m_failed;
  }
  std::lock_guard<std::mutex> hold(m_state->lock);
  if (m_state->failed) return false;
  // True means queued, not written; a failure of this piece shows in a later call.
  m_state->pieces.emplace_back(data, bytes);
  m_state->changed.notify_all();
  return true;
}

bool RawOrderedWriter::Wait() {
  if (!m_state) return !m_failed;
  std::unique_lock<std::mutex> hold(m_state->lock);
  m_state->changed.wait(hold, [this] { return m_state->pieces.empty() && !m_state->busy; });
  return !m_state->failed;
}

bool RawOrderedWriter::WaitWritten(uint64_t bytes) {
  if (!m_state) {
    if (!m_failed && !m_out.Flush()) m_failed = true;
    return !m_failed && m_written >= bytes;
  }
  std::unique_lock<std::mutex> hold(m_state->lock);
  m_state->changed.wait(hold, [&] {
    return m_state->written >= bytes || m_state->failed || (m_state->pieces.empty() && !m_state->busy);
  });
  // The byte count decides, not the failure flag: bytes that arrived before a later piece failed
  // are still readable.
  return m_state->written >= bytes;
}

bool RawOrderedWriter::Failed() const {
  if (!m_state) return m_failed;
  std::lock_guard<std::mutex> hold(m_state->lock);
  return m_state->failed;
}

namespace {
RawHandOver *CurrentHandOver = nullptr;
}  // namespace

// Hand-overs nest as a stack: each remembers the one before it and restores it at its end, so they
// must end in reverse order.
RawHandOver::RawHandOver() : m_outer(CurrentHandOver) {
  CurrentHandOver = this;
}

RawHandOver::~RawHandOver() {
  FinishLeft();
  if (!m_failed.empty()) TAVRO_LOGF(1, "Raw step: %s was not written whole", m_failed.c_str());
  CurrentHandOver = m_outer;
}

RawHandOver *RawHandOver::Current() {
  return CurrentHandOver;
}

void RawHandOver::Leave(std::unique_ptr<RawOutputFile> file, std::unique_ptr<RawOrderedWriter> writer,
                        uint64_t bytes, const void *memory, uint64_t memoryBytes) {
  FinishLeft();
  // Without memory the size becomes 0, and Overlaps then answers false.
  m_inFlight.reset(new InFlight{std::move(file), std::move(writer), bytes,
                                static_cast<const uint8_t *>(memory), memory ? memoryBytes : 0});
}

bool RawHandOver::InFlight::Overlaps(const void *data, uint64_t size) const {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // Both ranges are half-open: with memory at 100 and 100 bytes long, data starting at 200 does
  // not overlap, since 200 < 200 is false.
  return memoryBytes && size && p && p < memory + memoryBytes && memory < p + size;
}

const RawHandOver::InFlight *RawHandOver::Follow(const char *path) {
  // The names are compared as text. The returned pointer is valid only until this output is
  // finished.
  if (m_inFlight && path && m_inFlight->file->Path() == path) return m_inFlight.get();
  FinishLeft();
  return nullptr;
}

void RawHandOver::FinishLeft() {
  if (!m_inFlight) return;
  const std::unique_ptr<InFlight> left = std::move(m_inFlight);
  const bool written = left->writer->Wait();
  // The writer's thread is joined before Commit closes the file it writes to. Only the first
  // failure's name is kept, until Finish reports it.
  left->writer.reset();
  // Without the commit the file's temporary is removed with it.
  if (!(written && left->file->Commit()) && m_failed.empty()) m_failed = left->file->Path();
}

bool RawHandOver::Finish(std::string *path) {
  FinishLeft();
  if (m_failed.empty()) return true;
  if (path) *path = m_failed;
  m_failed.clear();
  return false;
}

bool RunWholeImageStep(const char *in, const char *out, const RawStepOp &op, int *status) {
  // RunBandedStep calls this with the lock already held, so the lock has to allow the same thread
  // to take it again.
  TavroAutoMutex lock(PipelineLock);
  if (!in) return false;
  FILE *fp = std::fopen(in, "rb");
  if (!fp) return false;
  const uint64_t size = RawImageBytes();
  // A file shorter than its geometry is refused before the geometry sizes any buffer.
  std::error_code ec;
  const uintmax_t fileSize = std::filesystem::file_size(in, ec);
  if (ec || fileSize < size) {
    std::fclose(fp);
    TAVRO_LOGF(1, "Raw step: %s is shorter than its geometry", in);
    return false;
  }
  // RawStepBuffer accepts sizes up to and including its limit, while kWholeImageLimit is
  // exclusive, hence the minus one.
  RawStepBuffer buffer(size, kWholeImageLimit - 1);
  const bool read = size != 0 && buffer.Data() && ReadExactly(fp, buffer.Data(), size);
  std::fclose(fp);
  if (!read) {
    if (buffer.Data()) TAVRO_LOGF(1, "Raw step: %s is shorter than its geometry", in);
    return false;
  }

  CIP_RawImg image;
  LendImage(image, buffer.Data(), g_iImageHeight, 3);
  const int result = op(image);
  TakeBack(image);
  if (status) *status = result;
  // Other status values pass to the caller through status, and the buffer is still written as op
  // left it.
  if (result == kStepFailed) return false;
  if (!out) return true;

  RawOutputFile output(out);
  return output.IsOpen() && output.Write(buffer.Data(), size) && output.Commit();
}

bool RunBandsAlways(const char *in, const char *out, const BandPlan &plan, const RawStepOp &op) {
  TavroAutoMutex lock(PipelineLock);
  if (!in || !out) return false;
  FILE *fp = std::fopen(in, "rb");
  if (!fp) return false;
  struct Closer {
    FILE *fp;
    ~Closer() { std::fclose(fp); }
  } closer{fp};

  const int H = g_iImageHeight;
  const uint64_t B = static_cast<uint64_t>(g_iImageWidth > 0 ? g_iImageWidth : 0) * (g_iImageBits / 8);
  if (B == 0 || H <= 0) return false;
  // Each plan gives first = S + 50 and later = S + 100, so a band carries 50 lines on each inner
  // side. With kInvertBands, a width of 10000 and 16 bits, B = 20000, N = S = 1572, first = 1622
  // and later = 1672.
  const int64_t N = static_cast<int64_t>(plan.numerator / B);
  const int64_t S = N - plan.strideLess;
  const int64_t first = N + plan.firstExtra, later = N + plan.laterExtra;
  if (S < kBandContext || first <= 0 || later <= kBandContext) {
    TAVRO_LOGF(1, "Raw step: lines of %llu bytes are too long for bands", static_cast<unsigned long long>(B));
    return false;
  }
  const uint64_t line = 3 * B;
  std::error_code ec;
  if (std::filesystem::file_size(in, ec) < line * static_cast<uint64_t>(H) || ec) {
    TAVRO_LOGF(1, "Raw step: %s is shorter than its geometry", in);
    return false;
  }
  RawStepBuffer buffer(line * static_cast<uint64_t>(std::min<int64_t>(std::max(first, later), H)),
                       kWholeImageLimit - 1);
  if (!buffer.Data()) return false;

  RawOutputFile output(out);
  if (!output.IsOpen()) return false;
  for (int64_t s = 0; s < H; s += S) {
    const int64_t e = s == 0 ? 0 : s - kBandContext;
    int64_t r = s == 0 ? first : later;
    // The last band is cut at the image's end. Since s < H it still holds at least one line beyond
    // its context.
    if (e + r > H) r = H - e;
    if (!SeekTo(fp, static_cast<uint64_t>(e) * line) || !ReadExactly(fp, buffer.Data(), r * line))
      return false;

    CIP_RawImg image;
    // The global height has to match the band while op runs, and it is restored before any return
    // so that the callers keep their geometry.
    g_iImageHeight = static_cast<int>(r);
    LendImage(image, buffer.Data(), static_cast<int>(r), 3);
    const int result = op(image);
    TakeBack(image);
    g_iImageHeight = H;
    if (result == kStepFailed) return false;

    const int64_t from = s == 0 ? 0 : kBandContext;
    const int64_t w = std::min(s == 0 ? r : r - kBandContext, S);
    if (!output.Write(buffer.Data() + from * line, w * line)) return false;
  }
  return output.Commit();
}

bool RunBandedStep(const char *in, const char *out, const BandPlan &plan, const RawStepOp &op) {
  TavroAutoMutex lock(PipelineLock);
  // An unusable geometry counts as 0 bytes and so takes the whole-image form, which refuses it. An
  // image of exactly kWholeImageLimit bytes goes in bands.
  if (RawImageBytes() < kWholeImageLimit) return RunWholeImageStep(in, out, op);
  return RunBandsAlways(in, out, plan, op);
}
