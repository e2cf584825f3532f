// The film-term catalogue and the model data folders.
#include "tavrofilmterm.h"

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <strings.h>

#include "ipcore.h"
#include "ipimageprocess.h"

// Turns a scanner model code into a data folder, a default exposure and an engine model id, and
// fills the film-term catalogues. SelectModelData reads the globals below, so they must be set
// before it runs; it publishes the search pattern and writes the shared engine object. The paths
// then lead to loaded terms either through the load functions on the calling thread or through one
// background preload, which is adopted only if its pattern equals the selected one. Lookups by
// version text and the profile names build on that state.
std::vector<IPString> FilmTermPathList;
FilmTermCatalogue FilmTermList;
std::vector<IPString> Tb2FilmTermPathList;
FilmTermCatalogue Tb2FilmTermList;

int CurrentModelCode = 0;
IPString FilmTermPattern;
IPString FilmTermFolder;

int FilmTypeForTerms = 0;
int HolderKind = 0;
int HolderFilmIndex = 0;
int FilmIndex135Copy = 0;
int FilmTermChoice = 0;
int HolderStateForTerms = 0;
int ScanModeForTerms = 0;
int IsdrOptionForTerms = 0;

namespace {

struct ModelTableEntry {
  int code;
  ModelDataRow row;
};

constexpr ModelDataRow kDefaultRow = {"ZK58", {0, 0, 0}, 4};

// Searched from the top by code, so each code needs just one entry; models that share data repeat
// the row, as 46 and 48 do.
const ModelTableEntry kModelTable[] = {
    {44, {"52QK", {139, 140, 137}, 10}},
    {46, {"ZM41V", {137, 139, 133}, 9}},
    {48, {"ZM41V", {137, 139, 133}, 9}},
    {47, {"ZT58", {139, 140, 137}, 7}},
    {49, {"41QK", {139, 140, 137}, 6}},
    {54, {"ZN38", {136, 143, 135}, 8}},
    {65, {"ZN38", {136, 143, 135}, 8}},
    {58, {"ZT71", {0, 0, 0}, 5}},
    {85, {"ZT71", {0, 0, 0}, 5}},
    {89, {"ZT71", {0, 0, 0}, 5}},
    {70, {"ZMQ", {136, 143, 135}, 11}},
    {71, {"ZMQ", {136, 143, 135}, 11}},
    {72, {"ZMQ-BTR", {136, 143, 135}, 12}},
    {77, {"ZV-ARCH", {100, 100, 100}, 13}},
    {83, {"ZV-ARCH", {100, 100, 100}, 13}},
    {84, {"ZV-ARCH", {100, 100, 100}, 13}},
    {100, {"ZV-ARCH", {100, 100, 100}, 26}},
    {81, {"ZR52", {139, 140, 137}, 14}},
    {87, {"ZW-REEL", {136, 140, 135}, 15}},
    {88, {"ZR27", {139, 140, 137}, 18}},
    {90, {"ZMQEt", {136, 143, 135}, 16}},
    {91, {"ZMQAt", {136, 143, 135}, 17}},
    {92, {"ZM38t", {136, 143, 135}, 19}},
    {93, {"ZMQA_Max", {140, 140, 140}, 20}},
    {94, {"ZMQE_Max", {140, 140, 140}, 21}},
    {95, {"ZNQ_Max", {140, 140, 140}, 22}},
    {99, {"ZNQ_Max", {140, 140, 140}, 22}},
    {96, {"ZWREEL_max", {140, 140, 140}, 23}},
    {97, {"ZM66_Max", {140, 140, 140}, 24}},
    {98, {"ZM41_Max", {140, 140, 140}, 25}},
};

std::string DataPath(const char *folder) {
  return (std::filesystem::path(IPCore().programFolder) / "data" / folder).string();
}

// Float table values outside the int range would make the conversion undefined.
uint16_t TableEntry(float value) {
  // Written as a negated comparison so that NaN is caught here too; the low 16 bits of INT_MIN
  // give 0.
  if (!(value > static_cast<float>(INT_MIN))) return static_cast<uint16_t>(INT_MIN);
  // INT_MAX rounds up to 2147483648 as a float, hence >= and not >; the result is 65535.
  if (value >= static_cast<float>(INT_MAX)) return static_cast<uint16_t>(INT_MAX);
  // The fraction is dropped and the value wraps at 16 bits rather than clamping: 70000.0 becomes
  // 4464.
  return static_cast<uint16_t>(static_cast<int>(value));
}

// The file a failed film-term load is noted in.
std::string FilmTermErrorFile() {
  return (std::filesystem::path(IPLogFolder()) / "FilmTermError.txt").string();
}

// Loads the paths into the list; a path that cannot be read is noted in errorFile (when
// not empty).
void LoadCatalogue(const std::vector<IPString> &paths, FilmTermCatalogue &list,
                   const std::string &errorFile) {
  // Appends to the list without clearing it. Failed files leave no gap, so an index into the list
  // need not match the same index into paths.
  for (const IPString &path : paths) {
    auto reader = std::make_unique<CIP_FilmTermReader>();
    if (reader->ReadFile(path.c_str())) {
      auto term = std::make_unique<TavroIPFilmTerm>(path, std::move(reader));
      term->BuildTables();
      list.push_back(std::move(term));
    } else if (!errorFile.empty()) {
      if (FILE *fp = std::fopen(errorFile.c_str(), "a+")) {
        std::fprintf(fp, "pFTReader->ReadFile(szFilename) error : %s\n", path.c_str());
        std::fclose(fp);
      }
    }
  }
}

// The preload: its thread writes the paths and terms; the thread that started it reads
// them only after joining it.
struct Preload {
  std::thread thread;
  IPString pattern;
  std::vector<IPString> paths;
  FilmTermCatalogue terms;
  // Destroying a std::thread that is still joinable ends the program, so the join in Drop must
  // come first.
  ~Preload() { Drop(); }
  void Drop() {
    // The thread reads pattern and fills paths and terms, so none of them may be touched before it
    // has ended.
    if (thread.joinable()) thread.join();
    pattern = IPString();
    paths.clear();
    terms.clear();
  }
};
Preload &ThePreload() {
  static Preload preload;
  return preload;
}

}  // namespace

TavroIPFilmTerm::TavroIPFilmTerm(IPString name, std::unique_ptr<CIP_FilmTermReader> reader)
    : m_strName(name), m_pReader(std::move(reader)) {}

TavroIPFilmTerm::~TavroIPFilmTerm() = default;

void TavroIPFilmTerm::BuildTables() {
  if (!m_pReader) return;
  // Interleaved triples: 65536 inputs times 3 channels, so 196608 floats are read in the colour
  // case.
  const float *lut = m_pReader->FilmLut;
  if (strcasecmp(m_pReader->FilmName.c_str(), "Generic B&W") == 0) {
    m_pGrey.reset(new uint16_t[65536]);
    // Only the first value of each triple is used, and the early return leaves the colour tables
    // null, which HasColourTables relies on.
    for (int i = 0; i < 65536; ++i) m_pGrey[i] = TableEntry(lut[3 * i]);
    return;
  }
  m_pRed.reset(new uint16_t[65536]);
  m_pGreen.reset(new uint16_t[65536]);
  m_pBlue.reset(new uint16_t[65536]);
  for (int i = 0; i < 65536; ++i) {
    m_pRed[i] = TableEntry(lut[3 * i]);
    m_pGreen[i] = TableEntry(lut[3 * i + 1]);
    m_pBlue[i] = TableEntry(lut[3 * i + 2]);
  }
}

// The reference points into static data and stays valid. Code 48 yields engine id 9; code 50 has
// no entry and yields the default row with id 4.
const ModelDataRow &ModelDataFor(int modelCode) {
  for (const ModelTableEntry &entry : kModelTable)
    if (entry.code == modelCode) return entry.row;
  return kDefaultRow;
}

// Built once on first use, in table order and not sorted: 48 comes before 47.
const std::vector<int> &ModelDataCodes() {
  static const std::vector<int> codes = [] {
    std::vector<int> list;
    for (const ModelTableEntry &entry : kModelTable) list.push_back(entry.code);
    return list;
  }();
  return codes;
}

IPString FilmTermPatternFor(int modelCode) {
  return (std::filesystem::path(DataPath(ModelDataFor(modelCode).folder)) / "*.ft").string().c_str();
}

void SelectModelData(int modelCode) {
  CurrentModelCode = modelCode;
  const ModelDataRow &row = ModelDataFor(modelCode);
  FilmTermPattern = FilmTermPatternFor(modelCode);
  // Joining an empty last part leaves a trailing separator, so a file name can be appended
  // directly.
  FilmTermFolder = (std::filesystem::path(DataPath(row.folder)) / "TB2 FilmTerm" / "").string().c_str();
  // One non-zero value is enough to copy all three.
  if (row.exposure[0] || row.exposure[1] || row.exposure[2])
    for (int c = 0; c < 3; ++c) IPCore().currentExposure[c] = row.exposure[c];

  CIP_ImageProcess &engine = g_ImageProcess;
  engine.m_iModelId = row.engineModelId;
  // For these two codes m_iHalfFrame is not written and keeps its earlier value.
  if (modelCode == 87 || modelCode == 96) {
    engine.m_iFrameIndex = FilmTermChoice;
  } else {
    engine.m_iFrameIndex = HolderFilmIndex;
    engine.m_iHalfFrame = FilmIndex135Copy;
  }
  static const int kFormats[3] = {0, 1, 2};
  static const int kKinds[3] = {1, 2, 4};
  // An index outside 0 to 2 leaves the engine's field unchanged. Within range, film type 2 is
  // stored as kind 4.
  if (HolderKind >= 0 && HolderKind < 3) engine.m_iFilmFormat = kFormats[HolderKind];
  if (FilmTypeForTerms >= 0 && FilmTypeForTerms < 3) engine.m_iFilmKind = kKinds[FilmTypeForTerms];
  engine.m_iScanMode = ScanModeForTerms;
  engine.m_iIsdrOption = IsdrOptionForTerms;
  engine.m_iHolderState = HolderStateForTerms;

  // These flags are reset on each selection, so SetIt8Flag has to be called afterwards to have an
  // effect.
  engine.m_bHdrMerged = 0;
  engine.m_bIt8Flag = 0;
  IPCore().stepCancel->store(0);
  // Identity table: each byte maps to itself.
  for (int i = 0; i < 256; ++i) IPCore().frameSettingTable[i] = static_cast<uint8_t>(i);
}

// Returns true even if files failed to load; the catalogue itself shows what was loaded. Calling
// it twice without clearing adds the terms twice.
bool LoadFilmTerms() {
  LoadCatalogue(FilmTermPathList, FilmTermList, FilmTermErrorFile());
  return true;
}

// The empty error file name means that failed loads are not noted.
bool LoadTb2FilmTerms() {
  LoadCatalogue(Tb2FilmTermPathList, Tb2FilmTermList, std::string());
  return true;
}

void PreloadFilmTerms(const IPString &pattern, FilmTermSearch search) {
  Preload &preload = ThePreload();
  // Blocks until an earlier preload has ended, so at most one thread fills the record.
  preload.Drop();
  preload.pattern = pattern;
  // The pattern is stored before the thread starts, so it needs no lock. The error file name is
  // worked out here, on the calling thread.
  preload.thread = std::thread([&preload, search = std::move(search), errorFile = FilmTermErrorFile()] {
    preload.paths = search(preload.pattern);
    LoadCatalogue(preload.paths, preload.terms, errorFile);
  });
}

bool AdoptPreloadedFilmTerms() {
  Preload &preload = ThePreload();
  // An empty pattern marks that no preload is pending. Returning here leaves a running preload
  // untouched.
  if (!FilmTermList.empty() || !FilmTermPathList.empty() || preload.pattern.GetLength() == 0) return false;
  if (preload.thread.joinable()) preload.thread.join();
  if (strcmp(preload.pattern.c_str(), FilmTermPattern.c_str()) != 0) {
    preload.Drop();
    return false;
  }
  // Moved out before Drop, which would otherwise destroy them; Drop then empties the pattern, so a
  // second call returns false.
  FilmTermPathList = std::move(preload.paths);
  FilmTermList = std::move(preload.terms);
  preload.Drop();
  return true;
}

// The catalogues own their terms, so pointers obtained from FindFilmTerm are invalid after this.
void ClearFilmTermLists() {
  ThePreload().Drop();
  FilmTermList.clear();
  Tb2FilmTermList.clear();
  FilmTermPathList.clear();
  Tb2FilmTermPathList.clear();
}

TavroIPFilmTerm *FindFilmTerm(const FilmTermCatalogue &list, const char *name) {
  const char *wanted = name ? name : "";
  for (const auto &term : list) {
    // Relies on every term having a reader, as LoadCatalogue ensures.
    const IPString &version = term->m_pReader->Version;
    if (version.GetLength() == std::strlen(wanted) && strcasecmp(version.c_str(), wanted) == 0)
      return term.get();
  }
  return nullptr;
}

IPString FilmTermProfileName(int mode) {
  // Black-and-white therefore takes the negative names.
  const bool positive = FilmTypeForTerms == 0;
  switch (mode) {
    case 0: {
      if (positive) return "Generic Positive";
      const CIP_ImageProcess &engine = g_ImageProcess;
      const int id = engine.m_iModelId;
      // Id 18 is left out on purpose of the range test, so it gets the plain name below. With id
      // 20, curve 2 and over-exposure set, the result is "Generic Negative_Blue_OverExpo".
      if (id == 15 || id == 16 || id == 17 || (id >= 19 && id <= 25)) {
        IPString name;
        switch (engine.m_iS_Curve) {
          case 1: name = "Generic Negative_Red"; break;
          case 2: name = "Generic Negative_Blue"; break;
          case 3: name = "Generic Negative_Green"; break;
          default: name = "Generic Negative_Default"; break;
        }
        return engine.m_bIsOverExposure ? name + "_OverExpo" : name;
      }
      return "Generic Negative";
    }
    case 1: return positive ? "Default Positive" : "Default Negative";
    case 2: return "Generic Positive 2";
    case 3: return "Default Positive 2";
    case 4: return "Dark BW";
    case 5: return "Positive IT8";
    default: return IPString();
  }
}

// Only the pointer is stored; opening and closing the file stays with the caller.
void SetEngineLogFile(FILE *fp) {
  g_ImageProcess.m_fpSaveLog = fp;
}
void SetEngineImageName(const char *name) {
  g_ImageProcess.m_strImageName = name;
}
void SetEngineExportBase(const char *base) {
  g_ImageProcess.m_strExportBase = base;
}
void SetColorRestoreFlag(uint8_t flag) {
  g_ImageProcess.m_bColorRestore = flag;
}
void SetInvertedDataFlag(uint8_t flag) {
  g_ImageProcess.m_bInvertedData = flag;
}
void SetStepFlag(uint8_t flag) {
  g_ImageProcess.m_bStepFlag = flag;
}
void SetIt8Flag(uint8_t flag) {
  g_ImageProcess.m_bIt8Flag = flag;
}
// The argument has no effect: the flag is cleared even when 1 is passed.
void ClearHdrMergedFlag(uint8_t) {
  g_ImageProcess.m_bHdrMerged = 0;
}
