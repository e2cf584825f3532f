// The frame of the raw processing steps. Every step of the pipeline reads one raw file of
// the work folder, runs one operation of the image library on it and writes the next raw
// file. The frame does what all of them share: open the input, size it by the global
// image geometry, read it into the large work buffer (or a heap buffer when it does not
// fit), lend the buffer to a CIP_RawImg, run the step's operation, write the output and
// free what it took. A step is then one short function that names its operation and its
// arguments (tavrorawsteps.h).
//
// Two forms:
// - RunWholeImageStep: the whole image at once. in and out may name the same file (in
//   every form, since the output is renamed into place only when complete).
// - RunBandedStep: pointwise operations on large images, streamed through the large work
//   buffer in bands with up to 50 lines of context above and below the lines each band
//   writes (BandPlan); the file written equals the whole-image result.
//
// Promises of both forms: a missing input, a file shorter than the geometry, a buffer
// that cannot be had, or a failed write give false
// and leave no output file (the output is written to a temporary beside it and renamed
// over it only after a checked write). The operation's own status does not fail a step:
// a failed operation passes its input on unchanged.
//
// Every step takes PipelineLock (tavroglobals.h) for its duration; callers hold it for
// their whole chain.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "iprawimg.h"

// One detected frame, passed by value to the steps that take a record. The steps read
// the rectangle (right and bottom inclusive, as the automatic crop reports them).
struct CropRecord {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int exposure[3] = {133, 140, 135};
  int highExposure[3] = {100, 100, 100};
  int lowExposure[3] = {100, 100, 100};
  int referenceWidth = 0, referenceHeight = 0;  // the image size at detection
  int cropWidth = 0, cropHeight = 0;            // size of the cut-out frame image
  uint8_t exposureBlock[140] = {};              // the scanner's per-scan exposure block
  uint8_t exposureBlockFlag = 0;
};
using CropRecordVector = std::vector<CropRecord>;
// One record per detected frame, in the order found; frame detection replaces it.
extern CropRecordVector CropRecordList;

// The size of an image that decides between the large work buffer and a heap buffer:
// below it (strictly) the image is read into the large work buffer.
constexpr uint64_t kWholeImageLimit = 0xD200000;

// Bytes of an RGB raw file of the current geometry: (bits / 8) x height x width x 3.
uint64_t RawImageBytes(int channels = 3);

// An operation on the image lent to it. Returns the library's status; kStepFailed marks a
// step that cannot go on (a second input it needs is short); the step then fails and
// writes nothing.
using RawStepOp = std::function<int(CIP_RawImg &image)>;
constexpr int kStepFailed = -0x7FFE;

// Reads the whole image, runs op and writes it to out (null: no output, the step only
// measures). The status of op is stored in *status when given. True once out is written
// (or, without out, once the image was read and op ran).
bool RunWholeImageStep(const char *in, const char *out, const RawStepOp &op, int *status = nullptr);

// Bands of a pointwise step. For a line of B bytes of one channel, N = numerator / B
// lines; the stride is N - strideLess; the first band reads N + firstExtra lines, later
// bands N + laterExtra, starting 50 lines above their stride.
struct BandPlan {
  uint64_t numerator;
  int strideLess;
  int firstExtra;
  int laterExtra;
};
constexpr BandPlan kInvertBands{0x1E00000, 0, 50, 100};
constexpr BandPlan kSaturationBands{0x1E00000, 100, -50, 0};
constexpr BandPlan kHueSaturationBands{0x1A400000 / 7, 100, -50, 0};
// Lines of context a band carries above the lines it writes.
constexpr int kBandContext = 50;

// Runs op over the image: the whole-image form below kWholeImageLimit, bands from there
// on. The bands change g_iImageHeight for the duration of op and restore it. in and out
// may name the same file in both forms: the output is written to a temporary beside it
// and renamed over it once complete.
bool RunBandedStep(const char *in, const char *out, const BandPlan &plan, const RawStepOp &op);
// The banded form at any size (the benchmarks and tests compare it with the whole form).
bool RunBandsAlways(const char *in, const char *out, const BandPlan &plan, const RawStepOp &op);

// An output written through a temporary beside it: Commit renames it over the output
// after a checked close; without Commit the temporary is removed. The crop and resize
// steps write through it too.
// Outputs that could not be created or whose write or commit failed, counted since the
// start: a chain compares it around a step to tell a failed write (a full disk) from a
// step that refused its input.
extern std::atomic<uint64_t> RawOutputFailures;
// Counts a failed raw write (an in-place one too), right after it while errno still tells
// why.
void CountRawOutputFailure();

class RawOutputFile {
 public:
  explicit RawOutputFile(const char *path);
  ~RawOutputFile();
  RawOutputFile(const RawOutputFile &) = delete;
  RawOutputFile &operator=(const RawOutputFile &) = delete;

  bool IsOpen() const { return m_fp != nullptr; }
  FILE *Get() const { return m_fp; }
  // The output's own name and the temporary it is written to until the commit.
  const std::string &Path() const { return m_path; }
  const std::string &TemporaryPath() const { return m_temp; }
  // Writes all bytes or fails (the output is then dropped at Commit).
  bool Write(const void *data, uint64_t bytes);
  // Hands what the stream still holds to the file, so that a reader of the temporary sees
  // every byte written so far.
  bool Flush();
  bool Commit();

 private:
  std::string m_path, m_temp;
  FILE *m_fp = nullptr;
  bool m_failed = false;
};

// Moves the file from to the name to, as a commit does: a file already there is replaced,
// its pages and blocks released on a thread of its own. False, nothing moved, when it
// cannot be.
bool MoveRawFile(const std::string &from, const std::string &to);
// Copies the file from to the name to through a RawOutputFile (a failed write is counted
// and leaves nothing under the name); false when from cannot be read or to not written.
bool CopyRawFile(const std::string &from, const std::string &to);

// Writes pieces of memory to an output in the order they are given. When more than one
// thread works (OpenCV's pool or the image library's own band threads), the pieces are
// written by a thread of its own, so that a step computes its next piece while the last
// one goes to the file: the file itself takes one write at a time. On one thread each piece
// is written at once. A piece must stay unchanged until Wait returns.
class RawOrderedWriter {
 public:
  explicit RawOrderedWriter(RawOutputFile &out);
  ~RawOrderedWriter();
  RawOrderedWriter(const RawOrderedWriter &) = delete;
  RawOrderedWriter &operator=(const RawOrderedWriter &) = delete;

  // Queues a piece; false once a write has failed (the pieces after it are dropped).
  bool Write(const void *data, uint64_t bytes);
  // Waits until every queued piece is written; true when all of them were.
  bool Wait();
  // Waits until the first bytes of the output are in the file, readable through its
  // temporary, or no more will come (a write failed, or the queued pieces are all written
  // and hold fewer); true when they are there.
  bool WaitWritten(uint64_t bytes);
  // A write has failed (without waiting for the pieces still queued).
  bool Failed() const;

 private:
  struct State;
  RawOutputFile &m_out;
  std::unique_ptr<State> m_state;  // null: the pieces are written on the caller's thread
  bool m_failed = false;
  uint64_t m_written = 0;  // on the caller's thread: bytes written
};

// The hand-over of an output that its step leaves still being written to the step after
// it, in a scan chain: the step's last pieces go on to the file on its writer's thread
// while the next step starts, and a table pass reads the file as they arrive. The chain
// finishes the output (its last pieces written, the file committed) before anything else
// uses the file, and the hand-over finishes it at its end whatever happened. While one
// lives, RawStepISDR leaves its output with it; there is at most one at a time (the
// pipeline lock's holder).
class RawHandOver {
 public:
  RawHandOver();
  ~RawHandOver();
  RawHandOver(const RawHandOver &) = delete;
  RawHandOver &operator=(const RawHandOver &) = delete;

  // The hand-over that takes outputs now, or null.
  static RawHandOver *Current();

  // Takes an output whose pieces, bytes in all, are queued on writer; the pieces not yet
  // written lie in [memory, memory + memoryBytes), which must stay unchanged until they
  // are. An output already there is finished first.
  void Leave(std::unique_ptr<RawOutputFile> file, std::unique_ptr<RawOrderedWriter> writer, uint64_t bytes,
             const void *memory, uint64_t memoryBytes);

  // An output left here: its file, the writer (destroyed first), the bytes queued in all
  // and the memory the writer still reads.
  struct InFlight {
    std::unique_ptr<RawOutputFile> file;
    std::unique_ptr<RawOrderedWriter> writer;
    uint64_t bytes;
    const uint8_t *memory;
    uint64_t memoryBytes;
    // Whether [data, data + size) shares bytes with the memory the writer still reads.
    bool Overlaps(const void *data, uint64_t size) const;
  };
  // The output left under path (its own name), for a reader that follows its writer; any
  // other output left here is finished first, so that a file under another spelling of
  // its name is whole. Null when none is left under path.
  const InFlight *Follow(const char *path);

  // Finishes the output left here, if any: its pieces written and the file committed.
  // False when that failed, now or in a finish this one had to make before (Leave,
  // Follow) and that no call has told yet; path (when given) then names the output.
  bool Finish(std::string *path = nullptr);

 private:
  void FinishLeft();
  std::unique_ptr<InFlight> m_inFlight;
  std::string m_failed;  // the output whose finish failed and has not been told
  RawHandOver *m_outer = nullptr;
};

// The buffer of one step: the large work buffer when bytes is at most sharedLimit (and
// the buffer exists and holds it), else a heap buffer of bytes; Data() is null (logged)
// when that cannot be had.
class RawStepBuffer {
 public:
  RawStepBuffer(uint64_t bytes, uint64_t sharedLimit);
  ~RawStepBuffer();
  RawStepBuffer(const RawStepBuffer &) = delete;
  RawStepBuffer &operator=(const RawStepBuffer &) = delete;
  uint8_t *Data() const { return m_data; }

 private:
  uint8_t *m_data = nullptr;
  uint8_t *m_heap = nullptr;
};

// Reads exactly bytes; false on a short read.
bool ReadExactly(FILE *fp, void *data, uint64_t bytes);
// Reads exactly bytes of fd from offset at, without moving its position (interrupted reads
// are resumed); false on a short read or an error.
bool ReadExactlyAt(int fd, void *data, uint64_t bytes, uint64_t at);
// Opens path ("rb"), reads exactly bytes into data and closes it; false when it cannot be
// opened or is shorter (logged).
bool ReadRawFile(const char *path, void *data, uint64_t bytes);
