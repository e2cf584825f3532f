// Tone-table files, composition, film-term profiles and the table pass (see
// tavrofilmtermprofile.h).
#include "tavrofilmtermprofile.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ipimageprocess.h"
#include "ipparallel.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavrorawstep.h"

std::string SelectedFilmTermName;
int BrandTypeForTerms = 0;
int FilmTermTypeForTerms = 0;

namespace {

constexpr size_t kTableBytes = kToneTableEntries * sizeof(uint16_t);
// Bytes of a table pass's piece: read and mapped, then written while the next one is read
// and mapped; and of the chunks a piece is read and mapped in, each by one thread. A piece
// of a megabyte is still in the cache when it is written, and a write of a megabyte makes
// the file's new pages in blocks small enough for the system to serve from memory freed a
// moment ago: with pieces of 8 MB (pages of 2 MB) the first scan's pass took about twice
// a later one's, its new pages coming from memory the machine had to fetch anew.
constexpr uint64_t kTablePieceBytes = uint64_t{1} << 20;
constexpr uint64_t kTableChunkBytes = uint64_t{256} << 10;

void Compose(uint16_t *A, const uint16_t *T) {
  for (int i = 0; i < kToneTableEntries; ++i) A[i] = T[A[i]];
}

// The profile term of a mode in FilmTermList; when log is open, every term looked at is
// written to it first. A term with only the grey table does not serve.
TavroIPFilmTerm *FindProfile(const IPString &name, FILE *log) {
  for (const auto &term : FilmTermList) {
    const IPString &version = term->m_pReader->Version;
    if (log) std::fprintf(log, "%s\r\n", version.c_str());
    if (version.GetLength() == name.GetLength() && strcasecmp(version.c_str(), name.c_str()) == 0)
      return term->HasColourTables() ? term.get() : nullptr;
  }
  return nullptr;
}

template <typename Sample>
void MapPixels(uint8_t *data, uint64_t pixels, const uint16_t *const tables[3]) {
  Sample *p = reinterpret_cast<Sample *>(data);
  for (uint64_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      Sample &v = p[3 * i + c];
      if constexpr (sizeof(Sample) == 2)
        v = tables[c][v];
      else
        v = static_cast<uint8_t>(static_cast<float>(tables[c][256 * v]) * 0.00390625f);
    }
}

// Reads the lines of a piece from offset of fd into data and maps them, in chunks of
// kTableChunkBytes spread over the threads: each chunk is mapped by the thread that read
// it while it is still in that processor's cache, instead of being fetched again from
// memory by a pass of its own. False when the file ends before the piece does.
bool ReadAndMap(int fd, uint64_t offset, uint8_t *data, uint64_t lines, uint64_t lineBytes, uint64_t width,
                int bits, const uint16_t *const tables[3]) {
  const uint64_t chunkLines = std::max<uint64_t>(1, kTableChunkBytes / lineBytes);
  std::atomic<bool> complete{true};
  IPParallelRows(static_cast<int>((lines + chunkLines - 1) / chunkLines), 1, [&](int first, int end) {
    for (int chunk = first; chunk < end && complete.load(std::memory_order_relaxed); ++chunk) {
      const uint64_t line = static_cast<uint64_t>(chunk) * chunkLines;
      const uint64_t n = std::min(chunkLines, lines - line);
      uint8_t *at = data + line * lineBytes;
      if (!ReadExactlyAt(fd, at, n * lineBytes, offset + line * lineBytes)) {
        complete = false;
        return;
      }
      if (bits == 16)
        MapPixels<uint16_t>(at, n * width, tables);
      else
        MapPixels<uint8_t>(at, n * width, tables);
    }
  });
  return complete;
}

// The table pass over the current geometry; progress follows the mapped lines.
bool TablePass(const uint16_t *R, const uint16_t *G, const uint16_t *B, const char *in, const char *out,
               bool progress, int *failure) {
  TavroAutoMutex lock(PipelineLock);
  // An input that the step before is still writing (a chain's hand-over) is read through
  // its temporary as its pieces arrive.
  RawHandOver *handOver = RawHandOver::Current();
  const RawHandOver::InFlight *flight = handOver ? handOver->Follow(in) : nullptr;
  FILE *fp = in ? std::fopen(flight ? flight->file->TemporaryPath().c_str() : in, "rb") : nullptr;
  if (!fp) {
    *failure = kFilmTermNoInput;
    return false;
  }
  struct Closer {
    FILE *fp;
    ~Closer() { std::fclose(fp); }
  } closer{fp};
  const int H = g_iImageHeight, W = g_iImageWidth, bits = g_iImageBits;
  RawOutputFile output(out);
  if (!output.IsOpen()) {
    *failure = kFilmTermNoOutput;
    return false;
  }
  if (W <= 0 || H <= 0) {
    *failure = kFilmTermNoInput;
    return false;
  }
  if (bits != 8 && bits != 16) return output.Commit();  // nothing to map: out stays empty
  const uint64_t L = static_cast<uint64_t>(W) * bits * 3 / 8;
  std::error_code ec;
  const uint64_t inputBytes = flight ? flight->bytes : std::filesystem::file_size(in, ec);
  if (inputBytes < L * H || ec) {
    TAVRO_LOGF(1, "Table pass: %s is shorter than its geometry", in);
    *failure = kFilmTermNoInput;
    return false;
  }
  const uint64_t bufferSize = SharedImageBuffer ? SharedImageBufferSize : kSharedImageBufferSize;
  const uint64_t N = bufferSize / L;
  if (N == 0) {
    *failure = kFilmTermNoInput;
    return false;
  }
  RawStepBuffer buffer(std::min<uint64_t>(N, H) * L, SharedImageBufferSize);
  if (!buffer.Data()) {
    *failure = kFilmTermNoInput;
    return false;
  }
  // Lines the input's writer still reads from memory this pass would overwrite are
  // written first.
  if (flight && flight->Overlaps(buffer.Data(), std::min<uint64_t>(N, H) * L)) flight->writer->Wait();
  // Each block is read and mapped in pieces, and each piece goes to the file while the next
  // one is read and mapped; the next block is read once the last one's pieces are written.
  const uint64_t pieceLines = std::max<uint64_t>(1, kTablePieceBytes / L);
  const uint16_t *const tables[3] = {R, G, B};
  const int fd = fileno(fp);
  RawOrderedWriter writer(output);
  uint64_t done = 0;
  auto block = [&](uint64_t lines) {
    if (!writer.Wait()) return false;
    for (uint64_t first = 0; first < lines; first += pieceLines) {
      const uint64_t n = std::min(pieceLines, lines - first);
      uint8_t *piece = buffer.Data() + first * L;
      if (flight && !flight->writer->WaitWritten((done + first + n) * L)) return false;
      if (!ReadAndMap(fd, (done + first) * L, piece, n, L, W, bits, tables)) return false;
      if (!writer.Write(piece, n * L)) return false;
    }
    done += lines;
    if (progress) ScanProgress = static_cast<int>(static_cast<float>(done) / static_cast<float>(H) * 100.0f);
    return true;
  };
  uint64_t left = H;
  while (left >= N) {
    if (!block(N)) return false;
    left -= N;
    if (StepCancel) break;
  }
  if (H % N != 0 && !block(H % N)) return false;
  if (!writer.Wait()) return false;
  return output.Commit();
}

// Rebuilds Tb2FilmTermList with the selected term alone; null when the conditions do not
// hold (the lists untouched) or the term is not found.
TavroIPFilmTerm *LoadSelectedFilmTerm() {
  if (FilmTypeForTerms == 0 || (BrandTypeForTerms == 0 && FilmTermTypeForTerms == 0)) return nullptr;
  const std::string name = SelectedFilmTermName;
  Tb2FilmTermList.clear();
  Tb2FilmTermPathList.clear();
  Tb2FilmTermPathList.emplace_back((std::string(FilmTermFolder.c_str()) + name + ".ft").c_str());
  LoadTb2FilmTerms();
  TavroIPFilmTerm *term = FindFilmTerm(Tb2FilmTermList, name.c_str());
  return term && term->HasColourTables() ? term : nullptr;
}

}  // namespace

bool ComposeSelectedFilmTerm(uint16_t *R, uint16_t *G, uint16_t *B) {
  TavroIPFilmTerm *term = LoadSelectedFilmTerm();
  if (!term) return false;
  Compose(R, term->m_pRed.get());
  Compose(G, term->m_pGreen.get());
  Compose(B, term->m_pBlue.get());
  return true;
}

bool RawStepSelectedFilmTerm(const char *in, const char *out) {
  TavroIPFilmTerm *term = LoadSelectedFilmTerm();
  int failure = 0;
  return term &&
         TablePass(term->m_pRed.get(), term->m_pGreen.get(), term->m_pBlue.get(), in, out, false, &failure);
}

bool SaveGammaTable(const char *path) {
  RawOutputFile output(path);
  const CIP_ImageProcess &engine = g_ImageProcess;
  return output.IsOpen() && output.Write(engine.m_wToneLutR, kTableBytes) &&
         output.Write(engine.m_wToneLutG, kTableBytes) && output.Write(engine.m_wToneLutB, kTableBytes) &&
         output.Commit();
}

bool LoadGammaTable(const char *path) {
  FILE *fp = path ? std::fopen(path, "rb") : nullptr;
  if (!fp) return false;
  std::vector<uint16_t> tables(3 * kToneTableEntries);
  const bool whole = ReadExactly(fp, tables.data(), kToneTableFileSize);
  std::fclose(fp);
  if (!whole) {
    TAVRO_LOGF(1, "LoadGammaTable: %s is not a whole tone-table file", path);
    return false;
  }
  CIP_ImageProcess &engine = g_ImageProcess;
  std::memcpy(engine.m_wToneLutR, tables.data(), kTableBytes);
  std::memcpy(engine.m_wToneLutG, tables.data() + kToneTableEntries, kTableBytes);
  std::memcpy(engine.m_wToneLutB, tables.data() + 2 * kToneTableEntries, kTableBytes);
  return true;
}

void ComposeToneTables(uint16_t *R, uint16_t *G, uint16_t *B) {
  Compose(R, g_ImageProcess.m_wToneLutR);
  Compose(G, g_ImageProcess.m_wToneLutG);
  Compose(B, g_ImageProcess.m_wToneLutB);
}

bool ComposeFilmTermProfile(uint16_t *R, uint16_t *G, uint16_t *B, int mode) {
  TavroIPFilmTerm *term = FindProfile(FilmTermProfileName(mode), nullptr);
  if (!term) return false;
  Compose(R, term->m_pRed.get());
  Compose(G, term->m_pGreen.get());
  Compose(B, term->m_pBlue.get());
  return true;
}

bool ApplyTablesToRawFile(const uint16_t *R, const uint16_t *G, const uint16_t *B, const char *in,
                          const char *out) {
  int failure = 0;
  return TablePass(R, G, B, in, out, true, &failure);
}

int RawStepFilmTermGamma(const char *in, const char *out, int mode, int progress, char *nameOut) {
  const IPString name = FilmTermProfileName(mode);
  if (FilmTermList.empty()) return kFilmTermListEmpty;
  if (nameOut && !name.IsEmpty()) std::memcpy(nameOut, name.c_str(), name.GetLength());
  FILE *log = nullptr;
  CIP_ImageProcess &engine = g_ImageProcess;
  if (engine.m_bSaveLog) log = std::fopen((engine.m_strLogFolder + "FilmTermList.txt").c_str(), "a+t");
  TavroIPFilmTerm *term = FindProfile(name, log);
  if (log) std::fclose(log);
  if (!term) return kFilmTermNotFound;
  int failure = 0;
  if (!TablePass(term->m_pRed.get(), term->m_pGreen.get(), term->m_pBlue.get(), in, out, true, &failure))
    return failure ? failure : kFilmTermNoInput;
  return kFilmTermDone;
}
