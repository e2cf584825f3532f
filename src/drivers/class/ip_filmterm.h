// The film-term service of the driver image library: the list of loaded film terms
// (TavroIPFilmTerm, a film-term file with its lookup tables), the generic film term
// applied to a raw file, and the automatic crop of raw images into the crop list. All of
// it works on the raw-file job state (ip_rawfile.h).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ip_filmtermreader.h"

namespace tavro::drvimg {

class TavroIPFilmTerm {
 public:
  TavroIPFilmTerm(std::string fileName, std::unique_ptr<CIP_FilmTermReader> reader);
  virtual ~TavroIPFilmTerm() = default;

  // The reader's first 3 x 65536 values (R, G, B interleaved) as tables, each value
  // truncated; "Generic B&W" (exact spelling) keeps one grey table from the R values.
  void BuildTables();
  bool IsGrey() const { return m_grey; }
  // The table of a channel (the grey table for every channel of a grey film term).
  const uint16_t *Table(int channel) const;
  const std::string &FileName() const { return m_fileName; }
  const CIP_FilmTermReader &Reader() const { return *m_reader; }

 private:
  std::string m_fileName;
  std::unique_ptr<CIP_FilmTermReader> m_reader;
  std::vector<uint16_t> m_tables;
  bool m_grey = false;
};

// The model codes that count as ZT71 models for the film-term folder and the auto crop's
// model class: 58 alone in the reference library, 0x3A, 0x55 and 0x59 in the ZT71
// library. Every other code counts as a ZK58 model.
struct FilmTermModels {
  std::array<int, 3> zt71Codes;
  size_t count;
  bool IsZT71(int modelCode) const;
};
inline constexpr FilmTermModels kReferenceFilmTermModels = {{58, 0, 0}, 1};
inline constexpr FilmTermModels kZT71FilmTermModels = {{0x3A, 0x55, 0x59}, 3};

// A ZT71 model selects "./data/ZT71/*.ft" and model class 5, any other
// "./data/ZK58/*.ft" and class 4; clears the job's cancel flag; returns the film type.
int SelectFilmTermFolder(int modelCode, const FilmTermModels &models = kReferenceFilmTermModels);
const std::string &FilmTermPattern();
int FilmTermModelClass();
bool LoadFilmTerm(const std::filesystem::path &path);
// Fills the name list from the selected pattern's folder (its ".ft" files in name order)
// and loads every name; files that do not read are skipped. Always true.
bool LoadFilmTermList();
const std::vector<std::string> &FilmTermNames();
const std::vector<std::unique_ptr<TavroIPFilmTerm>> &FilmTermList();
void ClearFilmTermList();
// Maps a raw file through the first film term named "Default/Generic Negative/Positive"
// (negative unless the film-kind index is 0). False when none matches, a file cannot be
// read or written, or the job was cancelled (the output is then dropped).
bool ApplyGenericFilmTerm(const std::filesystem::path &in, const std::filesystem::path &out, bool useDefault);

// The crop list: each rectangle followed by 0, 1, 2.
const std::vector<std::array<int32_t, 7>> &CropList();
// The auto crop of the job's image in data into the crop list; false (list unchanged)
// when the crop fails.
bool AutoCropToList(uint8_t *data, int modelCode, const FilmTermModels &models = kReferenceFilmTermModels);
// Whitens the columns up to the first frame's left edge and from its right edge on; true
// and nothing changed with holder index 0; false (image unchanged) when the crop fails or
// finds no frame.
bool AutoCropAndWhiten(uint8_t *data, int modelCode, const FilmTermModels &models = kReferenceFilmTermModels);
bool AutoCropRawFile(const std::filesystem::path &path, int modelCode);
// Rewrites the file through a replacement written beside it.
bool AutoCropAndWhitenRawFile(const std::filesystem::path &path, int modelCode);

}  // namespace tavro::drvimg
