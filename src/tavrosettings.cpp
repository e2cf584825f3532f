// The settings values and their two files.
#include "tavrosettings.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "msgbox.h"
#include "tavrofileerror.h"
#include "tavroglobals.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavrostatefile.h"

// Holds the program's settings as global variables and moves them to and from XML files in the
// work folder. One table ties each key to the address, kind and start value of its variable;
// resetting, saving and loading all walk that table, so a setting needs a variable and a table row
// to be kept. The full set goes into a file for each scanner model, and the language also goes
// into a file without a model number. ModelCode and WorkFolder must therefore be set before a load
// or save. After a load, listed numbers outside their range return to their start values and the
// image name is checked.
wxString LanguageName;

// Arrays sized by kFilmTypes are entered in the table with Three, which addresses elements 0 to 2,
// so kFilmTypes must not fall below 3.
bool DMin, AdjImgApplyToAllFrame, EnableDefaultDPI[kFilmTypes];
// MeasureUnit is stored under the key "Unit". The variable can be renamed freely, but a changed
// key would no longer find the value in files already written.
int ColorDepth, SpeedMode, ScanMode, FilmFormat, DefaultDPI[kFilmTypes], DPISelect, DPI, OutputDPI,
    MeasureUnit;
bool IR[kFilmTypes];
int PrescanDPI[kFilmTypes], RotateMode;
wxString ImageName, Subject, Comments, Keyword;
int FileType, JPEGdegree, JPEGQuality, FleckAwayDegree;
bool Sharing, CloudStorage;
int SharingItem, CloudStorageItem, StartNumber, Digits, MultiSampleList;
bool TrailingIndex;
int GEMLevel[kFilmTypes];
bool GEM[kFilmTypes];
int ROCLevel[kFilmTypes];
bool ROC[kFilmTypes];
wxString SupportWebPage, UpdateServerBase;
int ExposureR, ExposureG, ExposureB;
bool AutoExposure[kFilmTypes], MultipleExposure[kFilmTypes], MultipleSampling[kFilmTypes],
    AutoBalance[kFilmTypes], AutoColor[kFilmTypes], AutoContrast[kFilmTypes];
// FilmTypeIndex is stored under the key "FilmType" and is held to 0 to 2 on loading.
int BrandType, FilmTermType, FilmTypeIndex;
bool DNR[kFilmTypes];
int DNRIntensity[kFilmTypes], FilmIndex, FilmIndex135;
bool AutoCrop[kFilmTypes];
// The start values 0, 0, 1, 1 describe the full area. Each number is held to 0 to 1 by itself on
// loading, without regard to the other three.
float AutoCrop_X[kFilmTypes], AutoCrop_Y[kFilmTypes], AutoCrop_Width[kFilmTypes], AutoCrop_Height[kFilmTypes];
// These four are read and written only when ModelCode is 97; with another model they keep the
// values they have in memory.
float AutoCrop_135_X[kFilmTypes], AutoCrop_135_Y[kFilmTypes], AutoCrop_135_Width[kFilmTypes],
    AutoCrop_135_Height[kFilmTypes];
bool CreateSubFolder, DontRemindMe, DontRemindMeUpdate, DontRemindMeFilmMsg, IgnorThisUpdate;
int ScanCount;
bool ColorRestore, KeepBothScan;
int IALastSetting, HighlightLevel, ShadowLevel, ContrastLevel, BrightnessLevel;
float IgnorSWVersion, IgnorFWVersion;
bool OnlyFirstStripDmin, LoadImage, SaveDebugTif, CheckDisk, RemindMatters, AutoUpdateCheck,
    ImageAdjustmentKeepAll;

namespace {

using K = SettingKind;

// One row of the key table: a single key or a row of three (_0, _1, _2) with start values.
struct Row {
  const char *key;
  K kind;
  // The address carries no type, so kind alone decides the cast. A row whose kind does not match
  // its variable compiles, but reads and writes memory as the wrong type.
  void *value;
  int count;
  bool only97;
  // One start value for each element, held as double for all numeric kinds and converted by
  // ResetSettings: 0 becomes false for a bool, 3200 becomes the int 3200.
  double start[3];
  // Used by Text rows only, which must set it; the other kinds leave it null.
  const char *startText;
};

Row Single(const char *key, K kind, void *value, double start) {
  return {key, kind, value, 1, false, {start}, nullptr};
}
Row Text(const char *key, void *value, const char *start) {
  return {key, K::Text, value, 1, false, {0}, start};
}
Row Three(const char *key, K kind, void *value, double a, double b, double c, bool only97 = false) {
  return {key, kind, value, 3, only97, {a, b, c}, nullptr};
}
// Gives the three elements the same start value. The calls are told apart by their argument count:
// up to five arguments reach this form, six or more the one with separate start values.
Row Three(const char *key, K kind, void *value, double all, bool only97 = false) {
  return Three(key, kind, value, all, all, all, only97);
}

// The table in file order, with the start values.
const std::vector<Row> &Rows() {
  // Built on the first call rather than as a plain global, because ResetSettings needs it while
  // the file's globals are still being initialised. The row order is the order of the elements in
  // the saved file.
  static const std::vector<Row> rows = {
      Single("DMin", K::Bool, &DMin, 1),
      Single("AdjImgApplyToAllFrame", K::Bool, &AdjImgApplyToAllFrame, 0),
      Three("EnableDefaultDPI", K::Bool, EnableDefaultDPI, 0),
      Single("ColorDepth", K::Int, &ColorDepth, 0),
      Single("SpeedMode", K::Int, &SpeedMode, 3),
      Single("ScanMode", K::Int, &ScanMode, 3),
      Single("FilmFormat", K::Int, &FilmFormat, 2),
      Three("DefaultDPI", K::Int, DefaultDPI, 3200),
      Single("DPISelect", K::Int, &DPISelect, 0),
      Single("DPI", K::Int, &DPI, 0),
      Single("OutputDPI", K::Int, &OutputDPI, 1000),
      Single("Unit", K::Int, &MeasureUnit, 0),
      Three("IR", K::Bool, IR, 0),
      Three("PrescanDPI", K::Int, PrescanDPI, 250),
      {"Directory", K::Folder, &PicturesFolder, 1, false, {0}, nullptr},
      Single("RotateMode", K::Int, &RotateMode, 2),
      Text("ImageName", &ImageName, "image"),
      Text("Subject", &Subject, ""),
      Text("Comments", &Comments, ""),
      Text("Keyword", &Keyword, ""),
      Single("FileType", K::Int, &FileType, 0),
      Single("JPEGdegree", K::Int, &JPEGdegree, 1),
      Single("JPEGQuality", K::Int, &JPEGQuality, 100),
      Single("FleckAwayDegree", K::Int, &FleckAwayDegree, 1),
      Single("Sharing", K::Flag, &Sharing, 0),
      Single("CloudStorage", K::Flag, &CloudStorage, 0),
      Single("SharingItem", K::Int, &SharingItem, 0),
      Single("CloudStorageItem", K::Int, &CloudStorageItem, 0),
      Single("StartNumber", K::Int, &StartNumber, 1),
      Single("Digits", K::Int, &Digits, 3),
      Single("MultiSampleList", K::Int, &MultiSampleList, 0),
      Single("TrailingIndex", K::Flag, &TrailingIndex, 1),
      Three("GEMLevel", K::Int, GEMLevel, 75),
      Three("GEM", K::Bool, GEM, 0),
      Three("ROCLevel", K::Int, ROCLevel, 75),
      Three("ROC", K::Bool, ROC, 0, 1, 1),
      Single("ExposureR", K::Int, &ExposureR, 100),
      Single("ExposureG", K::Int, &ExposureG, 100),
      Single("ExposureB", K::Int, &ExposureB, 100),
      Three("AutoExposure", K::Bool, AutoExposure, 1),
      Three("MultipleExposure", K::Bool, MultipleExposure, 0),
      Three("MultipleSampling", K::Bool, MultipleSampling, 0),
      Three("AutoBalance", K::Bool, AutoBalance, 0, 1, 1),
      Three("AutoColor", K::Bool, AutoColor, 0, 1, 1),
      Three("AutoContrast", K::Bool, AutoContrast, 0),
      Single("BrandType", K::Int, &BrandType, 0),
      Single("FilmTermType", K::Int, &FilmTermType, 0),
      Single("FilmType", K::Int, &FilmTypeIndex, 0),
      Three("DNR", K::Bool, DNR, 0),
      Three("DNRIntensity", K::Int, DNRIntensity, 100),
      Single("FilmIndex", K::Int, &FilmIndex, 1),
      Single("FilmIndex135", K::Int, &FilmIndex135, 0),
      Three("AutoCrop", K::Bool, AutoCrop, 0),
      Three("AutoCrop_X", K::Float, AutoCrop_X, 0.0),
      Three("AutoCrop_Y", K::Float, AutoCrop_Y, 0.0),
      Three("AutoCrop_Width", K::Float, AutoCrop_Width, 1.0),
      Three("AutoCrop_Height", K::Float, AutoCrop_Height, 1.0),
      Three("AutoCrop_135_X", K::Float, AutoCrop_135_X, 0.0, true),
      Three("AutoCrop_135_Y", K::Float, AutoCrop_135_Y, 0.0, true),
      Three("AutoCrop_135_Width", K::Float, AutoCrop_135_Width, 1.0, true),
      Three("AutoCrop_135_Height", K::Float, AutoCrop_135_Height, 1.0, true),
      Single("CreateSubFolder", K::Bool, &CreateSubFolder, 1),
      Single("DontRemindMe", K::Bool, &DontRemindMe, 0),
      Single("DontRemindMeUpdate", K::Bool, &DontRemindMeUpdate, 0),
      Single("DontRemindMeFilmMsg", K::Bool, &DontRemindMeFilmMsg, 0),
      Single("IgnorThisUpdate", K::Bool, &IgnorThisUpdate, 0),
      Text("Lang", &LanguageName, ""),
      Single("ScanCount", K::Int, &ScanCount, 0),
      Single("ColorRestore", K::Bool, &ColorRestore, 0),
      Single("KeepBothScan", K::Bool, &KeepBothScan, 0),
      Single("IALastSetting", K::Int, &IALastSetting, 0),
      Single("HighlightLevel", K::Int, &HighlightLevel, 0),
      Single("ShadowLevel", K::Int, &ShadowLevel, 0),
      Single("ContrastLevel", K::Int, &ContrastLevel, 0),
      Single("BrightnessLevel", K::Int, &BrightnessLevel, 0),
      Single("IgnorSWVersion", K::Float, &IgnorSWVersion, 0.0),
      Single("IgnorFWVersion", K::Float, &IgnorFWVersion, 0.0),
      Single("OnlyFirstStripDmin", K::Bool, &OnlyFirstStripDmin, 0),
      Single("LoadImage", K::Bool, &LoadImage, 0),
      Single("SaveDebugTif", K::Bool, &SaveDebugTif, 0),
      Single("CheckDisk", K::Bool, &CheckDisk, 1),
      Single("RemindMatters", K::Bool, &RemindMatters, 1),
      Single("AutoUpdateCheck", K::Bool, &AutoUpdateCheck, 1),
      Single("ImageAdjustmentKeepAll", K::Bool, &ImageAdjustmentKeepAll, 0),
      Text("SupportWebPage", &SupportWebPage, kDefaultSupportWebPage),
      Text("UpdateServerBase", &UpdateServerBase, kDefaultUpdateServerBase),
  };
  return rows;
}

void *Element(const Row &row, int i) {
  // The cast comes before the addition so that i steps by whole elements. Text and Folder ignore i
  // and return the first address, so rows of these kinds must have a count of 1.
  switch (row.kind) {
    case K::Bool:
    case K::Flag: return static_cast<bool *>(row.value) + i;
    case K::Int: return static_cast<int *>(row.value) + i;
    case K::Float: return static_cast<float *>(row.value) + i;
    default: return row.value;
  }
}

// The values start out as the table says, before anything else runs.
const bool kStartValuesSet = (ResetSettings(), true);

wxString FolderText(const std::filesystem::path &p) {
  return wxString::FromUTF8(p.string());
}

// Bool and Flag are both bool variables and differ only in the file: Bool is written as "True" or
// "False", Flag as 1 or 0. ReadEntry must use the matching reader, so changing the kind of an
// existing row alters how older files are understood.
void WriteEntry(TavroXmlNode root, const SettingEntry &e) {
  switch (e.kind) {
    case K::Bool: SetSettingBool(root, e.key, *static_cast<bool *>(e.value)); break;
    case K::Flag: SetSettingInt(root, e.key, *static_cast<bool *>(e.value) ? 1 : 0); break;
    case K::Int: SetSettingInt(root, e.key, *static_cast<int *>(e.value)); break;
    case K::Float: SetSettingFloat(root, e.key, *static_cast<float *>(e.value)); break;
    case K::Text: SetSettingText(root, e.key, *static_cast<wxString *>(e.value)); break;
    case K::Folder:
      SetSettingText(root, e.key, FolderText(*static_cast<std::filesystem::path *>(e.value)));
      break;
  }
}

// The value in use is passed as the default, so a key that the file lacks leaves its variable as
// it was. A file with fewer keys than the table therefore still loads.
void ReadEntry(TavroXmlNode root, const SettingEntry &e) {
  switch (e.kind) {
    case K::Bool: {
      bool &v = *static_cast<bool *>(e.value);
      v = GetSettingBool(root, e.key, v);
      break;
    }
    case K::Flag: {
      bool &v = *static_cast<bool *>(e.value);
      v = GetSettingInt(root, e.key, v ? 1 : 0) != 0;
      break;
    }
    case K::Int: {
      int &v = *static_cast<int *>(e.value);
      v = GetSettingInt(root, e.key, v);
      break;
    }
    case K::Float: {
      float &v = *static_cast<float *>(e.value);
      v = GetSettingFloat(root, e.key, v);
      break;
    }
    case K::Text: {
      wxString &v = *static_cast<wxString *>(e.value);
      v = GetSettingText(root, e.key, v);
      break;
    }
    case K::Folder: {
      auto &v = *static_cast<std::filesystem::path *>(e.value);
      v = std::filesystem::path(std::string(GetSettingText(root, e.key, FolderText(v)).utf8_str()));
      break;
    }
  }
}

// Part of both settings file names. Changing it makes the program look for new files, and values
// stored under the former name are no longer read.
const char *const kVersion = "5.20";

}  // namespace

namespace {

// The ranges the windows and the Parts' tables give these values (the exposure sliders,
// the film type and the two format lists, the colour depth and unit choices, the quality,
// digits, dust-removal degree and sample-count lists, the GEM, ROC and noise-reduction
// levels, the default scanning area as fractions of the full area): a value read outside
// its range (or not a number) is put back to its start value and logged.
template <typename T>
struct Range {
  // Must be the same address as the value of a table row, since KeepInRange finds the start values
  // by comparing the two. For an array that is its first element.
  const T *value;  // the first of count values
  int count;
  // Both limits belong to the range: an exposure of 50 or 200 is kept, 49 or 201 is replaced.
  T low, high;
};
const Range<int> kIntRanges[] = {
    {&ExposureR, 1, 50, 200},
    {&ExposureG, 1, 50, 200},
    {&ExposureB, 1, 50, 200},
    {&FilmTypeIndex, 1, 0, 2},
    {&FilmIndex, 1, 0, 8},
    {&FilmIndex135, 1, 0, 1},
    {&ColorDepth, 1, 0, 1},
    {&MeasureUnit, 1, 0, 2},
    {&JPEGQuality, 1, 0, 100},
    {&Digits, 1, 0, 5},
    {&FleckAwayDegree, 1, 0, 2},
    {&MultiSampleList, 1, 0, 1},
    {GEMLevel, kFilmTypes, 0, 100},
    {ROCLevel, kFilmTypes, 0, 100},
    {DNRIntensity, kFilmTypes, 0, 200},
};
const Range<float> kFloatRanges[] = {
    {AutoCrop_X, kFilmTypes, 0, 1},         {AutoCrop_Y, kFilmTypes, 0, 1},
    {AutoCrop_Width, kFilmTypes, 0, 1},     {AutoCrop_Height, kFilmTypes, 0, 1},
    {AutoCrop_135_X, kFilmTypes, 0, 1},     {AutoCrop_135_Y, kFilmTypes, 0, 1},
    {AutoCrop_135_Width, kFilmTypes, 0, 1}, {AutoCrop_135_Height, kFilmTypes, 0, 1},
};

// Finds the range that covers the entry's address, then the table row with the same first address,
// and takes the start value by the element's offset. For GEMLevel_2 read as 140, the address is
// GEMLevel + 2, the range is 0 to 100, and start[2] puts back 75. An entry that no range covers is
// left as read.
template <typename T, size_t N>
void KeepInRange(const SettingEntry &e, const Range<T> (&ranges)[N]) {
  T *value = static_cast<T *>(e.value);
  for (const Range<T> &r : ranges) {
    const std::less<const T *> before;  // an order over values of different arrays
    // The range is half open: the address after the last element belongs to no range, so a
    // neighbouring variable placed there is not taken for an element.
    if (before(value, r.value) || !before(value, r.value + r.count)) continue;
    if (*value >= r.low && *value <= r.high) return;  // false for a value that is no number
    for (const Row &row : Rows()) {
      if (row.value != r.value) continue;
      const T start = static_cast<T>(row.start[value - r.value]);
      TAVRO_LOGF(1, "Settings: %s = %g is outside %g to %g; %g is used", e.key.c_str(),
                 static_cast<double>(*value), static_cast<double>(r.low), static_cast<double>(r.high),
                 static_cast<double>(start));
      *value = start;
    }
    return;
  }
}

}  // namespace

// Flattens the rows into one entry for each stored value: IR becomes IR_0, IR_1 and IR_2, each
// pointing at its own element, while a single row keeps its plain key. The entries hold addresses,
// not copies, so the table is built once and still reaches the current values.
const std::vector<SettingEntry> &SettingsTable() {
  static const std::vector<SettingEntry> table = [] {
    std::vector<SettingEntry> t;
    for (const Row &row : Rows()) {
      if (row.count == 1)
        t.push_back({row.key, row.kind, row.value, row.only97});
      else
        for (int i = 0; i < row.count; ++i)
          t.push_back(
              {std::string(row.key) + "_" + std::to_string(i), row.kind, Element(row, i), row.only97});
    }
    return t;
  }();
  return table;
}

// Also runs during static initialisation through kStartValuesSet. Globals of one file are
// initialised from top to bottom, so the wxString settings must stay defined above that constant;
// otherwise this would assign to strings not yet constructed. Nothing is written to disk here.
void ResetSettings() {
  for (const Row &row : Rows()) {
    for (int i = 0; i < row.count; ++i) {
      void *p = Element(row, i);
      switch (row.kind) {
        case K::Bool:
        case K::Flag: *static_cast<bool *>(p) = row.start[i] != 0; break;
        case K::Int: *static_cast<int *>(p) = static_cast<int>(row.start[i]); break;
        case K::Float: *static_cast<float *>(p) = static_cast<float>(row.start[i]); break;
        case K::Text: *static_cast<wxString *>(p) = wxString::FromUTF8(row.startText); break;
        case K::Folder: break;  // set with the folders at start-up
      }
    }
  }
}

// With ModelCode 97 the name is setup_5.20_97.xml. Each model so keeps its own settings, and a
// change of ModelCode changes which file the next load or save uses.
wxString SettingsFilePath() {
  return wxString::FromUTF8(
      (WorkFolder / wxString::Format("setup_%s_%i.xml", kVersion, ModelCode).ToStdString()).string());
}

// The name, setup_5.20.xml, has no model number, so the language can be loaded before the scanner
// model is known.
wxString LanguageSettingsFilePath() {
  return wxString::FromUTF8((WorkFolder / wxString::Format("setup_%s.xml", kVersion).ToStdString()).string());
}

namespace {

// Starts from an empty document on each save, so a key in the old file that the table does not
// list is gone after the next save.
void BuildSettingsDocument(TavroXml &xml) {
  xml.Create("1.0", "root", "");
  TavroXmlNode root = xml.GetRoot();
  for (const SettingEntry &e : SettingsTable())
    if (!e.modelOnly97 || ModelCode == 97) WriteEntry(root, e);
}

}  // namespace

namespace {

bool SaveSettingsFile(int *error) {
  TavroXml xml;
  BuildSettingsDocument(xml);
  return xml.Save(SettingsFilePath(), error);
}

// The language is also a table row and so stands in the model's file too. LoadSettings takes it
// from there when the key is present, replacing what LoadLanguageSetting read before.
bool SaveLanguageFile(int *error) {
  TavroXml xml;
  xml.Create("1.0", "root", "");
  SetSettingText(xml.GetRoot(), "Lang", LanguageName);
  return xml.Save(LanguageSettingsFilePath(), error);
}

}  // namespace

// Passes no place for the error, so a caller learns only that the save failed; SaveSettingsTold is
// the form that also shows the cause.
bool SaveSettings() {
  return SaveSettingsFile(nullptr);
}

// The values are copied into the document during this call, so a setting changed afterwards is not
// part of this save.
void SaveSettingsLater() {
  TavroXml xml;
  BuildSettingsDocument(xml);
  xml.SaveLater(SettingsFilePath());
}

namespace {

// Reads one settings file. A file that is there but cannot be read is moved aside, so that
// the values in use are not written over it at exit, and the person is told.
bool LoadSettingsFile(TavroXml &xml, const wxString &path) {
  const std::filesystem::path file(path.utf8_string());
  WaitStateFilesWritten();  // a save still on its way is what the file holds
  std::error_code ec;
  // A missing file is an ordinary case, such as the first run with a model: the result is false
  // without a message, and the values in use stay.
  if (!std::filesystem::exists(file, ec)) return false;
  if (xml.Load(path)) return true;
  const std::filesystem::path aside = KeepStateFileAside(file);
  wxString text = LangFormatText(OwnText("Own_SettingsUnreadable"), path);
  // An empty path means that no copy was kept, so the message then leaves out where to find it.
  if (!aside.empty())
    text += "\n" + LangFormatText(OwnText("Own_SettingsKeptAside"), wxString::FromUTF8(aside.string()));
  tavro::msgbox::Show(text.utf8_string(), "Message", tavro::msgbox::kOk | tavro::msgbox::kIconWarning);
  return false;
}

// Tells a failed save with the cause the write reported. That the file keeps the settings
// saved before is said only where a file is there to keep them (not where the folder went
// or a folder took the file's place).
void TellSaveFailed(const wxString &path, int error) {
  const std::filesystem::path file(path.utf8_string());
  std::error_code ec;
  // The error_code form does not throw; if the check itself fails the answer is false, and the
  // message makes no promise that older settings are still there.
  const bool kept = std::filesystem::is_regular_file(file, ec);
  const wxString text = LangFormatTexts(OwnText(kept ? "Own_SettingsNotSaved" : "Own_SettingsNotSavedNoFile"),
                                        {path, FileErrorCause(error, file)});
  tavro::msgbox::Show(text.utf8_string(), "Message", tavro::msgbox::kOk | tavro::msgbox::kIconWarning);
}

}  // namespace

// Accepts a name that can stand as a single path component: not empty, not "." or "..", and free
// of both slashes, control characters and DEL. "roll 1" and "a..b" pass, "roll/1" does not. The
// backslash is refused on every platform.
bool IsPlainImageName(const wxString &name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (wxUniChar c : name)
    if (c == '/' || c == '\\' || c.GetValue() < 0x20 || c.GetValue() == 0x7F) return false;
  return true;
}

wxString ImageNameRefusedText(const wxString &name) {
  return LangFormatText(OwnText("Own_ImageNameRefused"), name);
}

// True means refused, the opposite sense of IsPlainImageName, and the person has then already been
// told; the caller only has to stop.
bool RefuseImageName(const wxString &name) {
  if (IsPlainImageName(name)) return false;
  tavro::msgbox::Show(ImageNameRefusedText(name).utf8_string(), "Message",
                      tavro::msgbox::kOk | tavro::msgbox::kIconWarning);
  return true;
}

// For a name that comes from a file rather than from typing: it is replaced and logged, with no
// message box.
wxString UsableImageName(const wxString &stored) {
  if (IsPlainImageName(stored)) return stored;
  TAVRO_LOGF(1, "the stored image name \"%s\" is not a plain file name; \"%s\" is used",
             stored.utf8_string().c_str(), DefaultImageName.c_str());
  return wxString::FromUTF8(DefaultImageName);
}

// Returns false with all values untouched when no file could be read. Values are not reset first,
// so a key missing from the file keeps what was in memory, possibly from another model; call
// ResetSettings before this where start values are wanted instead.
bool LoadSettings() {
  TavroXml xml;
  if (!LoadSettingsFile(xml, SettingsFilePath())) return false;
  TavroXmlNode root = xml.GetRoot();
  for (const SettingEntry &e : SettingsTable()) {
    if (e.modelOnly97 && ModelCode != 97) continue;
    ReadEntry(root, e);
    // The check follows directly on the read, since it works on the variable itself. ExposureR
    // stored as "abc" reads as 0, lies below 50 and returns to 100.
    if (e.kind == K::Int) KeepInRange(e, kIntRanges);
    if (e.kind == K::Float) KeepInRange(e, kFloatRanges);
    // Model 88 starts at number 1 after each successful load, whatever the file says. The entry is
    // recognised by the address of its variable, so the key name plays no part.
    if (e.value == &StartNumber && ModelCode == 88) StartNumber = 1;
  }
  // Runs after the loop, when the name has its final value, whether that came from the file or was
  // kept from before.
  ImageName = UsableImageName(ImageName);
  return true;
}

bool SaveLanguageSetting() {
  return SaveLanguageFile(nullptr);
}

bool LoadLanguageSetting() {
  TavroXml xml;
  if (!LoadSettingsFile(xml, LanguageSettingsFilePath())) return false;
  LanguageName = GetSettingText(xml.GetRoot(), "Lang", LanguageName);
  return true;
}

bool SaveSettingsTold() {
  int error = 0;
  if (SaveSettingsFile(&error)) return true;
  TellSaveFailed(SettingsFilePath(), error);
  return false;
}

void SaveLanguageSettingOnClose() {
  int error = 0;
  if (!SaveLanguageFile(&error)) TellSaveFailed(LanguageSettingsFilePath(), error);
}

void SaveSettingsOnClose(bool deviceAnswered) {
  // Without an answer from the scanner or without a loaded language neither file is written, and
  // those on disk stay as they are. The null test must come before Count.
  if (!deviceAnswered || !CurrentLanguage || CurrentLanguage->Count() == 0) return;
  // The result is ignored on purpose of order: the language file is tried even when this save
  // failed, and each failure shows its own message.
  SaveSettingsTold();
  SaveLanguageSettingOnClose();
}

// Text is stored as decimal digits, so quotes, line breaks and characters of any script need no
// care in the XML attribute. GetSettingText decodes it again.
void SetSettingText(TavroXmlNode parent, const wxString &key, const wxString &value) {
  if (parent.IsNull()) return;
  parent.AddChild(key).SetAttr("Value", wxString::FromUTF8(EncodeDecimalBytes(value)));
}

void SetSettingBool(TavroXmlNode parent, const wxString &key, bool value) {
  if (parent.IsNull()) return;
  parent.AddChild(key).SetAttr("Value", value ? "True" : "False");
}

void SetSettingInt(TavroXmlNode parent, const wxString &key, int value) {
  if (parent.IsNull()) return;
  parent.AddChild(key).SetAttr("Value", wxString::Format("%d", value));
}

void SetSettingFloat(TavroXmlNode parent, const wxString &key, float value) {
  if (parent.IsNull()) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", static_cast<double>(value));  // "." whatever the locale says
  parent.AddChild(key).SetAttr("Value", buf);
}

namespace {
// The "Value" text of the first element of that name, or false when there is none.
bool ValueText(TavroXmlNode parent, const wxString &key, std::string &out) {
  TavroXmlNode node = parent.GetChild(key);
  const char *v = node.IsNull() ? nullptr : node.Element()->Attribute("Value");
  if (!v) return false;
  out = v;
  return true;
}
}  // namespace

wxString GetSettingText(TavroXmlNode parent, const wxString &key, const wxString &defaultValue) {
  std::string v;
  return ValueText(parent, key, v) ? DecodeDecimalBytes(v) : defaultValue;
}

// The default serves only a missing key or attribute. Any text present other than "True", in any
// letter case, gives false, including "1"; this is why Flag values go through GetSettingInt.
bool GetSettingBool(TavroXmlNode parent, const wxString &key, bool defaultValue) {
  std::string v;
  return ValueText(parent, key, v) ? wxString(v).CmpNoCase("True") == 0 : defaultValue;
}

// Text that does not start with a number gives 0, not the default, and "12abc" gives 12. The
// ranges applied in LoadSettings catch such a 0 only where 0 lies outside them.
int GetSettingInt(TavroXmlNode parent, const wxString &key, int defaultValue) {
  std::string v;
  return ValueText(parent, key, v) ? std::atoi(v.c_str()) : defaultValue;
}

float GetSettingFloat(TavroXmlNode parent, const wxString &key, float defaultValue) {
  std::string v;
  return ValueText(parent, key, v) ? static_cast<float>(std::strtod(v.c_str(), nullptr)) : defaultValue;
}

// Writes each UTF-16 unit as six digits, low byte first, three digits for each byte: "A" (0x0041)
// becomes "065000" and the euro sign (0x20AC) becomes "172032". The fixed width lets the decoder
// cut the text without separators.
std::string EncodeDecimalBytes(const wxString &text) {
  std::string out;
  auto put = [&out](unsigned unit) {
    char buf[8];
    // The masks keep each number at 255 or less, so the output is exactly six digits and its
    // terminator, which fits the eight bytes.
    std::snprintf(buf, sizeof buf, "%03u%03u", unit & 0xFF, (unit >> 8) & 0xFF);
    out += buf;
  };
  for (wxUniChar ch : text) {
    unsigned c = ch.GetValue();
    // A character above 0xFFFF is split into a surrogate pair. For U+1F600 the remainder is
    // 0xF600, which gives 0xD83D and 0xDE00, written as "061216000222".
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// Reverses EncodeDecimalBytes: "172032" gives low byte 172 and high byte 32, so 0x20AC. Surrogate
// pairs stay two units here and are left to FromUtf16.
wxString DecodeDecimalBytes(const std::string &coded) {
  std::u16string units;
  // Only whole groups of six are read; up to five digits left over at the end are dropped.
  for (size_t i = 0; i + 6 <= coded.size(); i += 6) {
    unsigned lo = static_cast<unsigned>(std::atoi(coded.substr(i, 3).c_str())) & 0xFF;
    unsigned hi = static_cast<unsigned>(std::atoi(coded.substr(i + 3, 3).c_str())) & 0xFF;
    char16_t unit = static_cast<char16_t>(lo | (hi << 8));
    // A zero unit ends the text. Groups without digits also read as zero, so a plain "image1"
    // typed into the file decodes to nothing; for the image name, LoadSettings then puts the
    // default name in its place.
    if (unit == 0) break;
    units.push_back(unit);
  }
  return FromUtf16(units);
}
