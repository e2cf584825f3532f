// The table of shipped film terms, derived from the lookups of the film-term layer.
#include "filmtermgen.h"

#include <algorithm>
#include <set>

#include "ipimageprocess.h"
#include "tavrofilmterm.h"

namespace {

// Builds the table by running the film-term lookup itself and recording which names it returns.
// ShippedFilmTermTable gathers the data folders, ModelCodesOfFolder turns each folder back into
// model codes, and ProfilesLookedUpFor collects the names for one code. The lookup takes its
// inputs from FilmTypeForTerms and g_ImageProcess, so these globals change during a run and
// nothing else may use them until it returns.
bool InSuperGroup(int code) {
  return (code >= 90 && code <= 95) || (code >= 97 && code <= 99);
}
// All three codes also pass InSuperGroup, so such a model gets lookup 5 as well as lookup 4.
bool InIt8Group(int code) {
  return code == 93 || code == 95 || code == 99;
}

// The linear search keeps names in the order first found, which a sorted set would lose.
void AddUnique(std::vector<std::string> &list, const std::string &name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

}  // namespace

std::vector<int> ModelCodesOfFolder(const std::string &folder) {
  std::vector<int> codes;
  for (int code : ModelDataCodes())
    if (folder == ModelDataFor(code).folder) codes.push_back(code);
  // Code 64 joins the folder that -1 resolves to without a check for duplicates; a repeat would
  // add nothing to the table, since names are merged by AddUnique.
  if (folder == ModelDataFor(-1).folder) codes.push_back(64);
  return codes;
}

std::vector<std::string> ProfilesLookedUpFor(int modelCode) {
  // The lookups depend on the film type, the engine's model id and the S-curve variant
  // and over-exposure flag of the automatic balance: try every combination.
  const int savedFilmType = FilmTypeForTerms;
  const int savedId = g_ImageProcess.m_iModelId, savedCurve = g_ImageProcess.m_iS_Curve;
  const uint8_t savedOver = g_ImageProcess.m_bIsOverExposure;
  std::vector<std::string> names;
  g_ImageProcess.m_iModelId = ModelDataFor(modelCode).engineModelId;
  for (int filmType = 0; filmType < 3; ++filmType) {
    FilmTypeForTerms = filmType;
    // Per film type, 4 curves x 2 flags x 2 lookups make 16 calls, 48 over the three types;
    // repeated names collapse.
    for (int curve = 0; curve < 4; ++curve) {
      for (int over = 0; over < 2; ++over) {
        g_ImageProcess.m_iS_Curve = curve;
        g_ImageProcess.m_bIsOverExposure = static_cast<uint8_t>(over);
        AddUnique(names, FilmTermProfileName(0).c_str());
        AddUnique(names, FilmTermProfileName(1).c_str());
      }
    }
    // The loops above have left curve 3 and over-exposure 1 set, so these lookups see only that
    // combination.
    if (filmType == 0) {
      AddUnique(names, FilmTermProfileName(2).c_str());
      AddUnique(names, FilmTermProfileName(3).c_str());
      if (InIt8Group(modelCode)) AddUnique(names, FilmTermProfileName(5).c_str());
    }
    if (filmType == 2 && InSuperGroup(modelCode)) AddUnique(names, FilmTermProfileName(4).c_str());
  }
  FilmTypeForTerms = savedFilmType;
  g_ImageProcess.m_iModelId = savedId;
  g_ImageProcess.m_iS_Curve = savedCurve;
  g_ImageProcess.m_bIsOverExposure = savedOver;
  return names;
}

std::vector<std::string> BrandProfileNames() {
  return {"Agfa 100",
          "Agfa 200",
          "Agfa 400",
          "Fuji 100",
          "Fuji 200",
          "Fuji 400",
          "Fuji 800",
          "Fuji Reala",
          "Fuji NPS 160",
          "Kodak 100",
          "Kodak 200",
          "Kodak 400",
          "Kodak 800",
          "Kodak Royal 100",
          "Kodak Royal 200",
          "Kodak Royal 400",
          "Kodak Portra 160 NC",
          "Konica 100",
          "Konica 200",
          "Konica 400",
          "Ferrania 100",
          "Ferrania 200",
          "Ferrania 400",
          "Kodak T400CN",
          "Ilford XP2 400"};
}

std::vector<ShippedFilmTerms> ShippedFilmTermTable() {
  std::set<std::string> folders;
  for (int code : ModelDataCodes()) folders.insert(ModelDataFor(code).folder);
  // The set sorts the folders and drops repeats, giving one table entry per folder in name order.
  folders.insert(ModelDataFor(-1).folder);
  std::vector<ShippedFilmTerms> table;
  for (const std::string &folder : folders) {
    ShippedFilmTerms entry{folder, {}, {}};
    for (int code : ModelCodesOfFolder(folder)) {
      for (const std::string &name : ProfilesLookedUpFor(code)) AddUnique(entry.profiles, name);
      if (code == 64) entry.tb2Profiles = BrandProfileNames();
    }
    table.push_back(entry);
  }
  return table;
}
