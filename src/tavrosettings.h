// The user settings: program-wide values, one per key, and the two XML files in the work
// folder that keep them.
//
// setup_5.20_<model code>.xml holds every key of SettingsTable() (136 keys for model code
// 97, 124 for every other model: the twelve AutoCrop_135 keys belong to model 97 only);
// setup_5.20.xml holds the language name ("Lang"). Each key is one element under the root
// "root" with one attribute "Value": bools as "True"/"False", ints as "%d", flags stored
// as ints, floats as "%f", and texts as three decimal digits per byte of their UTF-16LE
// form. A missing file, element or "Value" leaves the values as they were.
//
// Keys ending in _0, _1, _2 are arrays indexed by the film type FilmTypeIndex
// (0 positive, 1 negative, 2 black-and-white). The threads, the main window and the
// dialogs read and write the values directly, without a lock.
#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

#include "tavroglobals.h"
#include "tavroxml.h"

constexpr int kFilmTypes = 3;

// The chosen language name ("English", "German", "Japanese", "Simplified Chinese"), key
// "Lang"; the name of the current language for every window that compares it.
extern wxString LanguageName;

extern bool DMin;
extern bool AdjImgApplyToAllFrame;
extern bool EnableDefaultDPI[kFilmTypes];
extern int ColorDepth;
extern int SpeedMode;
extern int ScanMode;
extern int FilmFormat;
extern int DefaultDPI[kFilmTypes];
extern int DPISelect;
extern int DPI;
extern int OutputDPI;
extern int MeasureUnit;  // key "Unit"
extern bool IR[kFilmTypes];
extern int PrescanDPI[kFilmTypes];
// key "Directory": the output folder is PicturesFolder of tavroglobals.h
extern int RotateMode;
extern wxString ImageName;

// Whether an image name can be the base of the output files' names: not empty, not "." or
// "..", without a folder separator or a control character, so that the files it names stay
// in the chosen folder and are not hidden. The dialogs refuse any other name.
bool IsPlainImageName(const wxString &name);
// What the dialogs say when they refuse a name.
wxString ImageNameRefusedText(const wxString &name);
// True, after telling the person so, when a name typed in a dialog cannot be the image name.
bool RefuseImageName(const wxString &name);
// The stored image name when it is plain, else the default name "image" (logged).
wxString UsableImageName(const wxString &stored);
extern wxString Subject;
extern wxString Comments;
extern wxString Keyword;
extern int FileType;
extern int JPEGdegree;
extern int JPEGQuality;
extern int FleckAwayDegree;
extern bool Sharing;
extern bool CloudStorage;
extern int SharingItem;
extern int CloudStorageItem;
extern int StartNumber;
extern int Digits;
extern int MultiSampleList;
extern bool TrailingIndex;
extern int GEMLevel[kFilmTypes];
extern bool GEM[kFilmTypes];
extern int ROCLevel[kFilmTypes];
extern bool ROC[kFilmTypes];
// The maker's support web page, which the About dialog's release-note button opens.
extern wxString SupportWebPage;
constexpr const char *kDefaultSupportWebPage = "https://www.tavroscope.invalid/support/";
// The update server's base address: https, port 8888, "/Software/".
extern wxString UpdateServerBase;
constexpr const char *kDefaultUpdateServerBase = "https://updates.tavroscope.invalid:8888/Software/";
extern int ExposureR;
extern int ExposureG;
extern int ExposureB;
extern bool AutoExposure[kFilmTypes];
extern bool MultipleExposure[kFilmTypes];
extern bool MultipleSampling[kFilmTypes];
extern bool AutoBalance[kFilmTypes];
extern bool AutoColor[kFilmTypes];
extern bool AutoContrast[kFilmTypes];
extern int BrandType;
extern int FilmTermType;
extern int FilmTypeIndex;  // key "FilmType"
extern bool DNR[kFilmTypes];
extern int DNRIntensity[kFilmTypes];
extern int FilmIndex;
extern int FilmIndex135;
extern bool AutoCrop[kFilmTypes];
extern float AutoCrop_X[kFilmTypes];
extern float AutoCrop_Y[kFilmTypes];
extern float AutoCrop_Width[kFilmTypes];
extern float AutoCrop_Height[kFilmTypes];
extern float AutoCrop_135_X[kFilmTypes];
extern float AutoCrop_135_Y[kFilmTypes];
extern float AutoCrop_135_Width[kFilmTypes];
extern float AutoCrop_135_Height[kFilmTypes];
extern bool CreateSubFolder;
extern bool DontRemindMe;
extern bool DontRemindMeUpdate;
extern bool DontRemindMeFilmMsg;
extern bool IgnorThisUpdate;
// key "Lang": LanguageName
extern int ScanCount;
extern bool ColorRestore;
extern bool KeepBothScan;
extern int IALastSetting;
extern int HighlightLevel;
extern int ShadowLevel;
extern int ContrastLevel;
extern int BrightnessLevel;
extern float IgnorSWVersion;
extern float IgnorFWVersion;
extern bool OnlyFirstStripDmin;
extern bool LoadImage;
extern bool SaveDebugTif;
extern bool CheckDisk;
extern bool RemindMatters;
extern bool AutoUpdateCheck;
extern bool ImageAdjustmentKeepAll;

// One key of the per-model file.
enum class SettingKind { Bool, Int, Flag, Float, Text, Folder };
struct SettingEntry {
  std::string key;
  SettingKind kind;
  void *value;  // bool*, int*, float*, wxString* or std::filesystem::path*
  bool modelOnly97;
};
// Every key in file order.
const std::vector<SettingEntry> &SettingsTable();
// Puts every value back to its start value (the output folder and the model code stay).
void ResetSettings();

// A save replaces the file whole or leaves it as it was. A load of a file that is there but
// cannot be read moves it aside (".unreadable"), tells the person and keeps the values.
bool SaveSettings();
// The file's content taken from the values now, written on the state-file writer's thread
// (the scan's save, which does not wait for the disk; a failure is logged).
void SaveSettingsLater();
bool LoadSettings();
bool SaveLanguageSetting();
bool LoadLanguageSetting();
// At close: both files are saved only when the scanner has answered and the current
// language holds texts; a save that fails keeps the old file and is told with its cause.
void SaveSettingsOnClose(bool deviceAnswered);
// At a close after a failed start: the language file alone, told when its save fails.
void SaveLanguageSettingOnClose();
// SaveSettings, telling a failure through the program's message box with the cause the
// write reported ("the disk is full") and, where a file is there, that it keeps the
// settings saved before; any thread may call it.
bool SaveSettingsTold();

// The per-model file and the language file.
wxString SettingsFilePath();
wxString LanguageSettingsFilePath();

// Value writers: one new child element named by the key with its "Value".
void SetSettingText(TavroXmlNode parent, const wxString &key, const wxString &value);
void SetSettingBool(TavroXmlNode parent, const wxString &key, bool value);
void SetSettingInt(TavroXmlNode parent, const wxString &key, int value);
void SetSettingFloat(TavroXmlNode parent, const wxString &key, float value);
// Value readers: the first child of that name, or the default when it or its "Value" is missing.
wxString GetSettingText(TavroXmlNode parent, const wxString &key, const wxString &defaultValue);
bool GetSettingBool(TavroXmlNode parent, const wxString &key, bool defaultValue);
int GetSettingInt(TavroXmlNode parent, const wxString &key, int defaultValue);
float GetSettingFloat(TavroXmlNode parent, const wxString &key, float defaultValue);

// The text coding: each byte of the UTF-16LE form as three decimal digits.
std::string EncodeDecimalBytes(const wxString &text);
wxString DecodeDecimalBytes(const std::string &coded);
