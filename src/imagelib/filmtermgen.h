// Which film terms each model data folder ships: the profiles that the preview and scan
// chains look up by their Version text for the models of the folder, and, in the
// "TB2 FilmTerm" subfolder, the brand profiles that a user can choose.
#pragma once

#include <string>
#include <vector>

struct ShippedFilmTerms {
  std::string folder;                    // data/<folder>
  std::vector<std::string> profiles;     // Version texts of the folder's own files
  std::vector<std::string> tb2Profiles;  // Version texts in "TB2 FilmTerm"
};

// Model codes that use a folder (codes without a row of their own stand for the ZK58
// folder through code 64, the model with brand profiles).
std::vector<int> ModelCodesOfFolder(const std::string &folder);
// The profile names that the chains can look up for a model code.
std::vector<std::string> ProfilesLookedUpFor(int modelCode);
// The brand profiles a user can choose (film type, brand and profile not all generic).
std::vector<std::string> BrandProfileNames();
// Every model data folder with its film terms.
std::vector<ShippedFilmTerms> ShippedFilmTermTable();
