// The film-term service; see ip_filmterm.h.
#include "ip_filmterm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "ip_rawfile.h"

namespace tavro::drvimg {

namespace {

// Keeps one process-wide set of loaded film terms, their file names and a crop list, and applies
// them to the raw image that the job state describes. SelectFilmTermFolder has to run before
// LoadFilmTermList, which searches the folder of the stored pattern. Loading a term builds its
// 16-bit lookup tables; ApplyGenericFilmTerm later finds a term by film name and maps a file
// through those tables line by line. The crop functions lend a pixel buffer to the engine's auto
// crop, then either store the rectangles or whiten the columns outside the first one.
constexpr size_t kEntries = 65536;

struct FilmTermService {
  std::vector<std::unique_ptr<TavroIPFilmTerm>> list;
  std::vector<std::string> names;
  std::string pattern;
  int modelClass = 0;
  std::vector<std::array<int32_t, 7>> crops;
};

// Built on the first call, so it is ready whenever another function here needs it.
FilmTermService &Service() {
  static FilmTermService s;
  return s;
}

bool EqualNoCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

int ModelClassOf(int modelCode, const FilmTermModels &models) {
  return models.IsZT71(modelCode) ? 5 : 4;
}

// The job's image, read whole.
bool ReadImage(const std::filesystem::path &path, std::vector<uint8_t> &own, uint8_t *&data) {
  RawJobState &s = RawJob();
  const uint64_t bytes = s.FileBytes();
  // A job without an image size is refused, as is a file too short for it; a longer file passes
  // and only its first bytes are read.
  if (bytes == 0 || FileSize(path) < static_cast<int64_t>(bytes)) return false;
  FilePtr f = OpenRawFile(path, "rb");
  if (!f) return false;
  // The job's work buffer saves an allocation when the image fits. Otherwise data points into own,
  // so the caller must keep own alive and unresized while it uses data.
  if (bytes < kWholeFileLimit && s.workBuffer && s.workBufferSize >= bytes) {
    data = s.workBuffer;
  } else {
    own.resize(bytes);
    data = own.data();
  }
  return std::fread(data, 1, bytes, f.get()) == bytes;
}

// Describes a caller's buffer as a three-channel image without taking it over. The destructor body
// runs before img is destroyed, so img no longer holds the pointer by then and the buffer stays
// the caller's.
struct LentImage {
  CIP_RawImg img;
  explicit LentImage(uint8_t *buffer) {
    const RawJobState &s = RawJob();
    img.width = s.width;
    img.height = s.height;
    img.bits = s.bits;
    img.channels = 3;
    img.bgrFlag = 0;
    img.data = buffer;
    // The size field has 32 bits, so a larger image is capped instead of wrapping to a small
    // number.
    img.dataSize = static_cast<uint32_t>(std::min<uint64_t>(s.FileBytes(), UINT32_MAX));
  }
  ~LentImage() { img.data = nullptr; }
};

bool Crop(uint8_t *data, int modelCode, const FilmTermModels &models, int flag, std::vector<Rect> &rects) {
  RawJobState &s = RawJob();
  if (!data) return false;
  LentImage image(data);
  return s.engine.iAutoCrop(image.img, ModelClassOf(modelCode, models), s.HolderKind(), s.FilmType(), flag,
                            rects) == kIpOk;
}

}  // namespace

TavroIPFilmTerm::TavroIPFilmTerm(std::string fileName, std::unique_ptr<CIP_FilmTermReader> reader)
    : m_fileName(std::move(fileName)), m_reader(std::move(reader)) {}

void TavroIPFilmTerm::BuildTables() {
  m_grey = m_reader->filmName == "Generic B&W";
  const int count = m_grey ? 1 : 3;
  // The tables lie one after another, while the reader's values are interleaved. For level 10, red
  // moves from values[30] to entry 10 and blue from values[32] to entry 131082.
  m_tables.assign(count * kEntries, 0);
  std::vector<float> values(3 * kEntries);
  // Entries the reader does not supply stay 0 from the vector's initialisation.
  m_reader->CopyFilmTable(values.data(), values.size());
  for (size_t i = 0; i < kEntries; ++i)
    for (int c = 0; c < count; ++c) {
      // Converting a float outside the 16-bit range would be undefined, so the value is limited
      // first.
      const float v = std::clamp(values[3 * i + c], 0.0f, 65535.0f);
      m_tables[c * kEntries + i] = static_cast<uint16_t>(v);
    }
}

const uint16_t *TavroIPFilmTerm::Table(int channel) const {
  return m_tables.data() + (m_grey ? 0 : static_cast<size_t>(channel) * kEntries);
}

bool FilmTermModels::IsZT71(int modelCode) const {
  // Searching only the first count codes keeps the padding zeros of the reference list from
  // matching model code 0.
  const auto end = zt71Codes.begin() + std::min(count, zt71Codes.size());
  return std::find(zt71Codes.begin(), end, modelCode) != end;
}

int SelectFilmTermFolder(int modelCode, const FilmTermModels &models) {
  FilmTermService &s = Service();
  s.pattern = models.IsZT71(modelCode) ? "./data/ZT71/*.ft" : "./data/ZK58/*.ft";
  s.modelClass = ModelClassOf(modelCode, models);
  // A cancel left over from earlier work would otherwise stop the next ApplyGenericFilmTerm after
  // its first line.
  RawJob().cancel = 0;
  return RawJob().FilmType();
}

const std::string &FilmTermPattern() {
  return Service().pattern;
}

int FilmTermModelClass() {
  return Service().modelClass;
}

bool LoadFilmTerm(const std::filesystem::path &path) {
  auto reader = std::make_unique<CIP_FilmTermReader>();
  if (!reader->ReadFile(path)) return false;
  auto term = std::make_unique<TavroIPFilmTerm>(path.string(), std::move(reader));
  term->BuildTables();
  Service().list.push_back(std::move(term));
  return true;
}

// Only the names are reset here. Terms are appended to those already loaded, so call
// ClearFilmTermList first to replace them.
bool LoadFilmTermList() {
  FilmTermService &s = Service();
  s.names.clear();
  if (!s.pattern.empty()) {
    const std::filesystem::path folder = std::filesystem::path(s.pattern).parent_path();
    // With the error code, a folder that cannot be opened gives an empty iteration instead of an
    // exception.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
      std::string ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (entry.is_regular_file(ec) && ext == ".ft") s.names.push_back(entry.path().string());
    }
    // Directory order is unspecified. Sorting fixes the load order, and with it which of two terms
    // with the same film name is found first.
    std::sort(s.names.begin(), s.names.end());
  }
  for (const std::string &name : s.names) LoadFilmTerm(name);
  return true;
}

const std::vector<std::string> &FilmTermNames() {
  return Service().names;
}

const std::vector<std::unique_ptr<TavroIPFilmTerm>> &FilmTermList() {
  return Service().list;
}

void ClearFilmTermList() {
  Service().list.clear();
}

bool ApplyGenericFilmTerm(const std::filesystem::path &in, const std::filesystem::path &out,
                          bool useDefault) {
  RawJobState &s = RawJob();
  const bool negative = s.filmKindIndex != 0;
  const std::string profile =
      std::string(useDefault ? "Default " : "Generic ") + (negative ? "Negative" : "Positive");
  const TavroIPFilmTerm *term = nullptr;
  for (const auto &t : Service().list)
    if (EqualNoCase(t->Reader().filmName, profile)) {
      term = t.get();
      break;
    }
  if (!term) return false;
  const int bps = s.bits > 8 ? 2 : 1;
  const size_t line = static_cast<size_t>(s.width) * 3 * bps;
  if (line == 0 || s.height <= 0 || FileSize(in) < static_cast<int64_t>(line * s.height)) return false;
  FilePtr input = OpenRawFile(in, "rb");
  ReplacementFile output(out);
  if (!input || !output.IsOpen()) return false;
  // For a grey term all three pointers name the same table, so the loops below need no special
  // case.
  const uint16_t *t[3] = {term->Table(0), term->Table(1), term->Table(2)};
  std::vector<uint8_t> buffer(line);
  for (int y = 0; y < s.height; ++y) {
    if (std::fread(buffer.data(), 1, line, input.get()) != line) return false;
    if (bps == 2) {
      auto *p = reinterpret_cast<uint16_t *>(buffer.data());
      for (size_t i = 0; i < static_cast<size_t>(s.width) * 3; ++i) p[i] = t[i % 3][p[i]];
    } else {
      // An 8-bit sample is scaled up to index the 16-bit table and the result scaled back: 200
      // reads entry 51200, and a value of 40000 there is stored as 156.
      for (size_t i = 0; i < line; ++i) buffer[i] = static_cast<uint8_t>(t[i % 3][buffer[i] * 256] / 256);
    }
    if (!output.Write(buffer.data(), line)) return false;
    if (s.cancel.load() != 0) return false;  // the output is dropped, never half written
  }
  // Closes the input before the commit, so this function holds no open handle on it if in and out
  // name the same file.
  input.reset();
  return output.Commit();
}

const std::vector<std::array<int32_t, 7>> &CropList() {
  return Service().crops;
}

bool AutoCropToList(uint8_t *data, int modelCode, const FilmTermModels &models) {
  std::vector<Rect> rects;
  if (!Crop(data, modelCode, models, 0, rects)) return false;
  auto &crops = Service().crops;
  crops.clear();
  for (const Rect &r : rects) crops.push_back({r.left, r.top, r.right, r.bottom, 0, 1, 2});
  return true;
}

bool AutoCropAndWhiten(uint8_t *data, int modelCode, const FilmTermModels &models) {
  RawJobState &s = RawJob();
  if (s.holderIndex == 0) return true;
  std::vector<Rect> rects;
  if (!Crop(data, modelCode, models, 1, rects) || rects.empty()) return false;
  const Rect r = rects.front();
  // A frame of no width is no frame: whitening around it would whiten the whole image.
  if (r.right <= r.left) return false;
  const int bps = s.bits > 8 ? 2 : 1;
  const size_t pixel = 3 * static_cast<size_t>(bps);
  for (int y = 0; y < s.height; ++y) {
    uint8_t *row = data + static_cast<size_t>(y) * s.width * pixel;
    // The left edge itself is whitened, the right edge is the first column of the right margin.
    // With width 100, left 4 and right 95, columns 0 to 4 and 95 to 99 turn white. The lower limit
    // of -1 makes left + 1 zero, so nothing is whitened on that side.
    const int left = std::clamp(r.left, -1, s.width - 1), right = std::clamp(r.right, 0, s.width);
    std::memset(row, 0xFF, static_cast<size_t>(left + 1) * pixel);
    std::memset(row + static_cast<size_t>(right) * pixel, 0xFF, static_cast<size_t>(s.width - right) * pixel);
  }
  return true;
}

bool AutoCropRawFile(const std::filesystem::path &path, int modelCode) {
  std::vector<uint8_t> own;
  uint8_t *data = nullptr;
  return ReadImage(path, own, data) && AutoCropToList(data, modelCode);
}

bool AutoCropAndWhitenRawFile(const std::filesystem::path &path, int modelCode) {
  RawJobState &s = RawJob();
  if (s.holderIndex == 0 || s.filmKindIndex == 0) return true;
  std::vector<uint8_t> own;
  uint8_t *data = nullptr;
  if (!ReadImage(path, own, data)) return false;
  // A failed crop leaves the pixels as they were read, yet the file is still rewritten with them;
  // the crop's result is returned only after that.
  const bool cropped = AutoCropAndWhiten(data, modelCode);
  if (!ReplaceFileContents(path, data, s.FileBytes())) return false;
  return cropped;
}

}  // namespace tavro::drvimg
