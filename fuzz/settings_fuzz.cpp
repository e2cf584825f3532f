// The settings XML loader: the per-model settings and the language setting, read from the
// work folder as at start-up.
#include "fuzzinput.h"
#include "tavroglobals.h"
#include "tavrosettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WorkFolder = fuzz::Folder();
  ModelCode = data && size > 0 && (data[0] & 1) ? 97 : 58;  // 97 reads its own keys too
  ResetSettings();
  fuzz::WriteInput(data, size, SettingsFilePath().ToStdString());
  fuzz::WriteInput(data, size, LanguageSettingsFilePath().ToStdString());
  LoadSettings();
  LoadLanguageSetting();
  return 0;
}
