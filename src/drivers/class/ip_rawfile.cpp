// Job state and file helpers of the raw-file layer; see ip_rawfile.h.
#include "ip_rawfile.h"

#include <unistd.h>

#include <system_error>

namespace tavro::drvimg {

int RawJobState::FilmType() const {
  constexpr int kFilmTypes[3] = {1, 2, 4};
  return filmKindIndex >= 0 && filmKindIndex < 3 ? kFilmTypes[filmKindIndex] : 0;
}

int RawJobState::HolderKind() const {
  constexpr int kHolderKinds[8] = {0, 1, 0, 0, 0, 0, 0, 0};
  return holderIndex >= 0 && holderIndex < 8 ? kHolderKinds[holderIndex] : 0;
}

uint64_t RawJobState::FileBytes() const {
  if (width <= 0 || height <= 0 || bits <= 0) return 0;
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3u * static_cast<uint64_t>(bits) / 8u;
}

RawJobState &RawJob() {
  static RawJobState state;
  return state;
}

void SetRawJob(int width, int height, int bits, int filmKindIndex, int holderIndex, uint8_t *workBuffer,
               size_t workBufferSize) {
  RawJobState &s = RawJob();
  s.width = width;
  s.height = height;
  s.bits = bits;
  s.filmKindIndex = filmKindIndex;
  s.holderIndex = holderIndex;
  s.workBuffer = workBuffer;
  s.workBufferSize = workBuffer ? workBufferSize : 0;
  s.cancel = 0;
}

FilePtr OpenRawFile(const std::filesystem::path &p, const char *mode) {
  return FilePtr(std::fopen(p.c_str(), mode));
}

int64_t FileSize(const std::filesystem::path &p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

ReplacementFile::ReplacementFile(const std::filesystem::path &target) : m_target(target) {
  m_temp = target;
  m_temp += ".tmp" + std::to_string(::getpid());
  m_file = std::fopen(m_temp.c_str(), "wb");
}

ReplacementFile::~ReplacementFile() {
  if (m_file) {
    std::fclose(m_file);
    std::error_code ec;
    std::filesystem::remove(m_temp, ec);
  }
}

bool ReplacementFile::Write(const void *data, size_t bytes) {
  if (!m_file || !m_ok) return false;
  if (bytes != 0 && std::fwrite(data, 1, bytes, m_file) != bytes) m_ok = false;
  return m_ok;
}

bool ReplacementFile::Commit() {
  if (!m_file) return false;
  bool ok = m_ok && std::fflush(m_file) == 0;
  ok = std::fclose(m_file) == 0 && ok;
  m_file = nullptr;
  std::error_code ec;
  if (ok) std::filesystem::rename(m_temp, m_target, ec);
  if (!ok || ec) {
    std::filesystem::remove(m_temp, ec);
    return false;
  }
  return true;
}

bool ReplaceFileContents(const std::filesystem::path &path, const void *data, size_t bytes) {
  ReplacementFile out(path);
  return out.Write(data, bytes) && out.Commit();
}

}  // namespace tavro::drvimg
