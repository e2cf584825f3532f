// The pipeline's film-term layer. Every scanner model has a data folder under the program
// folder, data/<folder>/, holding its film-term files, with a "TB2 FilmTerm" subfolder of
// further film terms that the user picks by name. SelectModelData binds the connected model
// to its folder, its default exposure and its engine model id; the two catalogues hold the
// film terms loaded from the model folder and the one selected from "TB2 FilmTerm"; a film
// term is found by its Version text. The setters hand names, files and flags to the
// engine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "ipfilmtermreader.h"
#include "iputil.h"

// One loaded film term: its reader and the 16-bit tone tables built from it.
class TavroIPFilmTerm {
 public:
  TavroIPFilmTerm(IPString name, std::unique_ptr<CIP_FilmTermReader> reader);
  virtual ~TavroIPFilmTerm();

  // Red, green and blue tables from the reader's table, or only the grey table for the
  // term named "Generic B&W".
  void BuildTables();
  bool HasColourTables() const { return m_pRed != nullptr; }

  IPString m_strName;  // the file's path
  std::unique_ptr<CIP_FilmTermReader> m_pReader;
  std::unique_ptr<uint16_t[]> m_pRed;
  std::unique_ptr<uint16_t[]> m_pGreen;
  std::unique_ptr<uint16_t[]> m_pBlue;
  std::unique_ptr<uint16_t[]> m_pGrey;
};

using FilmTermCatalogue = std::vector<std::unique_ptr<TavroIPFilmTerm>>;

// The catalogues, in load order.
extern std::vector<IPString> FilmTermPathList;
extern FilmTermCatalogue FilmTermList;
extern std::vector<IPString> Tb2FilmTermPathList;
extern FilmTermCatalogue Tb2FilmTermList;

// Model data set by SelectModelData.
extern int CurrentModelCode;
extern IPString FilmTermPattern;  // program folder + data/<folder>/*.ft
extern IPString FilmTermFolder;   // program folder + data/<folder>/TB2 FilmTerm/

// What the dialog set-ups copy for SelectModelData and the profile steps.
extern int FilmTypeForTerms;  // 0 positive, 1 negative, 2 black-and-white
extern int HolderKind;        // 0 35 mm holders, 1 and 2 the two 120-film holders
extern int HolderFilmIndex;   // the 120 picture size
extern int FilmIndex135Copy;  // 1 half frame
extern int FilmTermChoice;    // the film-term choice of the film-reel models
extern int HolderStateForTerms;
extern int ScanModeForTerms;
extern int IsdrOptionForTerms;

// One row of the model table.
struct ModelDataRow {
  const char *folder;
  int exposure[3];  // all 0: the model keeps the current exposure
  int engineModelId;
};
// The row of a model code (the ZK58 row for codes without one of their own).
const ModelDataRow &ModelDataFor(int modelCode);
// Every model code with a row of its own.
const std::vector<int> &ModelDataCodes();

void SelectModelData(int modelCode);
// The FilmTermPattern that SelectModelData sets for a model code.
IPString FilmTermPatternFor(int modelCode);
bool LoadFilmTerms();
bool LoadTb2FilmTerms();
// Also waits for a preload and drops it.
void ClearFilmTermLists();

// The film terms searched and loaded ahead, on a thread of their own: start-up starts it
// once the scanner is known, so that the first set-up that finds none loaded takes them
// instead of searching and loading them on the window thread. `search` gives the files
// that match a pattern, in the order found (the set-ups' search).
using FilmTermSearch = std::function<std::vector<IPString>(const IPString &pattern)>;
void PreloadFilmTerms(const IPString &pattern, FilmTermSearch search);
// When neither a film term nor a path is loaded and a preload of FilmTermPattern was
// started: waits for it to end and makes its paths and film terms the loaded ones, as the
// set-up's own search and load would have; true then. Otherwise false with nothing loaded
// (a preload of another pattern is dropped).
bool AdoptPreloadedFilmTerms();

// The first term of the catalogue whose Version text equals name, ignoring ASCII case;
// null when there is none.
TavroIPFilmTerm *FindFilmTerm(const FilmTermCatalogue &list, const char *name);
// The name of the film-term profile of a mode for the current film type and engine state.
IPString FilmTermProfileName(int mode);

// Engine setters: each stores its argument in one engine field.
void SetEngineLogFile(FILE *fp);
void SetEngineImageName(const char *name);
void SetEngineExportBase(const char *base);
void SetColorRestoreFlag(uint8_t flag);
void SetInvertedDataFlag(uint8_t flag);
void SetStepFlag(uint8_t flag);
void SetIt8Flag(uint8_t flag);
void ClearHdrMergedFlag(uint8_t ignored);
