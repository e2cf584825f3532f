// The XML loaders: the per-model settings and the language setting, read from the work
// folder as at start-up, and the release notes of a downloaded update.
#include "fuzzinput.h"
#include "tavroglobals.h"
#include "tavroimagelist.h"
#include "tavrosettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WorkFolder = fuzz::Folder();
  ModelCode = data && size > 0 && (data[0] & 1) ? 97 : 58;  // 97 reads its own keys too
  ResetSettings();
  fuzz::WriteInput(data, size, SettingsFilePath().ToStdString());
  fuzz::WriteInput(data, size, LanguageSettingsFilePath().ToStdString());
  LoadSettings();
  LoadLanguageSetting();
  fuzz::WriteInput(data, size, "ReleaseNote.xml");
  LoadReleaseNotes();
  return 0;
}
