// Writes the seeds of real size that the corpora in the tree do not hold, as the program
// writes those files: a tone table (".tab", three whole curves) and a per-model settings
// file with every key and the language setting. tools/fuzz/run replays them with each
// target's corpus and fuzzes from them.
//   fuzz_seeds <folder>   writes <folder>/tonetable/ and <folder>/settings/
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "ipimageprocess.h"
#include "tavrofilmtermprofile.h"
#include "tavroglobals.h"
#include "tavrosettings.h"

namespace fs = std::filesystem;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  std::error_code ec;
  fs::create_directories(root / "tonetable", ec);
  fs::create_directories(root / "settings", ec);

  // A tone table of display curves, one gamma per channel, as a film term's table is.
  const double gammas[3] = {1.0 / 2.2, 1.0 / 2.0, 1.0 / 1.8};
  uint16_t *tables[3] = {g_ImageProcess.m_wToneLutR, g_ImageProcess.m_wToneLutG, g_ImageProcess.m_wToneLutB};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < kToneTableEntries; ++i)
      tables[c][i] = static_cast<uint16_t>(std::lround(65535.0 * std::pow(i / 65535.0, gammas[c])));
  if (!SaveGammaTable((root / "tonetable" / "curves.tab").c_str())) return 1;

  // Every key with its start value, for a model that reads its own keys too.
  WorkFolder = root / "settings";
  ModelCode = 97;
  ResetSettings();
  if (!SaveSettings() || !SaveLanguageSetting()) return 1;
  return 0;
}
