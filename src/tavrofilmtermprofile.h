// Tone tables outside the engine's operations: the tone-table file (".tab": red, green
// and blue, 65536 little-endian 16-bit entries each, no header), composing tables onto a
// caller's table set, the film-term profiles chosen by a mode and the film type, and the
// table pass that writes a raw file through three tables.
//
// A table set is three caller-owned arrays of 65536 entries; composing T onto A means
// A[i] = T[A[i]], so T applies after what A already did.
#pragma once

#include <cstdint>
#include <string>

constexpr int kToneTableEntries = 65536;
constexpr uint64_t kToneTableFileSize = 3ull * kToneTableEntries * 2;  // 393,216 bytes

// Writes the engine's three tone tables as a ".tab" file. False when it cannot be written.
bool SaveGammaTable(const char *path);
// Reads a ".tab" file into the engine's tone tables. False, with the tables unchanged,
// when the file cannot be opened or is not a whole ".tab" file.
bool LoadGammaTable(const char *path);
// Composes the engine's tone tables onto the set.
void ComposeToneTables(uint16_t *R, uint16_t *G, uint16_t *B);
// Composes the profile of the mode (FilmTermList) onto the set; false, set unchanged, when
// no term with colour tables matches.
bool ComposeFilmTermProfile(uint16_t *R, uint16_t *G, uint16_t *B, int mode);
// The table pass from in to out, with progress: false when in cannot be read whole, out
// cannot be written, or the geometry is empty (nothing written then).
bool ApplyTablesToRawFile(const uint16_t *R, const uint16_t *G, const uint16_t *B, const char *in,
                          const char *out);

// The film term picked by name from the model's "TB2 FilmTerm" folder, and the two
// choices that switch it on (set by the dialog set-ups).
extern std::string SelectedFilmTermName;
extern int BrandTypeForTerms;
extern int FilmTermTypeForTerms;
// Loads the selected film term (Tb2FilmTermList rebuilt with it alone) and composes its
// tables onto the set. False, touching nothing, unless the film is not positive and a
// brand or film-term type is chosen; false, set unchanged, when the term is not found.
bool ComposeSelectedFilmTerm(uint16_t *R, uint16_t *G, uint16_t *B);
// The same term through the table pass from in to out, without progress.
bool RawStepSelectedFilmTerm(const char *in, const char *out);

// Results of RawStepFilmTermGamma.
enum : int {
  kFilmTermDone = 0,
  kFilmTermNotFound = 1,
  kFilmTermNoInput = 2,
  kFilmTermNoOutput = 3,
  kFilmTermListEmpty = 4,
};
// The table pass with the profile of the mode. nameOut (may be null; a zeroed buffer of
// 50 bytes) receives the profile name, without a terminator, before the search.
int RawStepFilmTermGamma(const char *in, const char *out, int mode, int progress, char *nameOut);
