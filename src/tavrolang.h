// Language tables: every user-visible text of the program is looked up by key in the
// table of the current language.
//
// A language file lang/TavroScope/<Language>.inf is UTF-16LE; its first code unit (the
// byte-order mark) is skipped, a zero code unit ends it, a trailing odd byte is ignored.
// A carriage return or a line feed ends a line; empty lines are skipped; a line holds at
// most 999 code units (the rest of a longer line is dropped). Each line reads
// Key="Text": the key is what precedes the first "=", the text what follows the last "="
// without its first and last code unit (the delimiters); backslash and a lower-case n
// make a line feed; nothing is trimmed. A line without "=" gives no entry.
// Lookup is exact (case matters); the first of duplicate keys wins; a missing key gives
// an empty text.
//
// The tables are built on the GUI thread at start-up (by the language dialog) and only
// read afterwards, so any thread may read them without a lock.
#pragma once

#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

struct TavroLangPair {
  wxString key;
  wxString text;
};

// Keys with a member getter and a free function.
#define TAVRO_LANG_KEYS_BOTH(X)            \
  X(Base_Custom)                           \
  X(Base_Scan)                             \
  X(Menu_ImageAdjustment)                  \
  X(Menu_Scan_Prescan)                     \
  X(Menu_Scan_Prescan_1_100)               \
  X(Menu_Scan_Prescan_1_36)                \
  X(Menu_Scan_Prescan_1_50)                \
  X(Menu_Scan_Prescan_1_80)                \
  X(Menu_Scan_Prescan_All)                 \
  X(Menu_Scan_Prescan_Custom)              \
  X(Menu_Scan_Prescan_PrescanCurrentFrame) \
  X(Menu_Scan_Scan_All)                    \
  X(Menu_Scan_Scan_MultiScanToFile)        \
  X(Menu_Scan_Scan_ScanCurrentFrame)       \
  X(Menu_Scan_Scan_ScanSelectedToFile)

// Keys with a member getter only.
#define TAVRO_LANG_KEYS_MEMBER(X) \
  X(Base_AppName)                 \
  X(Base_Cancel)                  \
  X(Base_DPI)                     \
  X(Base_Height)                  \
  X(Base_No)                      \
  X(Base_OK)                      \
  X(Base_Output)                  \
  X(Base_Revert)                  \
  X(Base_Width)                   \
  X(Base_Yes)                     \
  X(Base_ZoomIn)                  \
  X(Base_ZoomOut)

// Keys with a free function only.
#define TAVRO_LANG_KEYS_FREE(X)                       \
  X(Base_120FilmSize)                                 \
  X(Base_BW)                                          \
  X(Base_Generic)                                     \
  X(Base_Negative)                                    \
  X(Base_Positive)                                    \
  X(Customer)                                         \
  X(Dialog_About)                                     \
  X(Dialog_ActiveFrameSetting)                        \
  X(Dialog_ActiveFrameSetting_ApplyToAll)             \
  X(Dialog_ActiveFrameSetting_ColorDepth)             \
  X(Dialog_ActiveFrameSetting_HeightFormat)           \
  X(Dialog_ActiveFrameSetting_Information)            \
  X(Dialog_ActiveFrameSetting_LeftFormat)             \
  X(Dialog_ActiveFrameSetting_Normal)                 \
  X(Dialog_ActiveFrameSetting_ScanMode)               \
  X(Dialog_ActiveFrameSetting_ScanMode_Fast)          \
  X(Dialog_ActiveFrameSetting_ScanMode_Normal)        \
  X(Dialog_ActiveFrameSetting_ScanMode_Quality)       \
  X(Dialog_ActiveFrameSetting_SizeFomrat)             \
  X(Dialog_ActiveFrameSetting_TopFormat)              \
  X(Dialog_ActiveFrameSetting_WidthFormat)            \
  X(Dialog_Calibrate_WarningMsg)                      \
  X(Dialog_DropBox_UploadOK)                          \
  X(Dialog_ExposureSetting_Close)                     \
  X(Dialog_ExposureSetting_Reset)                     \
  X(Dialog_ImageAdjustment_ColorBalance_Brightness)   \
  X(Dialog_ImageAdjustment_ColorBalance_Contrast)     \
  X(Dialog_ImageAdjustment_CurvesAndLevels_InFormat)  \
  X(Dialog_ImageAdjustment_CurvesAndLevels_OutFormat) \
  X(Dialog_Init_ErrorMsg)                             \
  X(Dialog_Init_WaitMsg)                              \
  X(Dialog_Internet_WarningMsg)                       \
  X(Dialog_MultiPrescanSetup_SetRange)                \
  X(Dialog_Preference)                                \
  X(Dialog_Preference_AdvancedSetting)                \
  X(Dialog_Preference_CloudStorage)                   \
  X(Dialog_Preference_DefaultScanningArea)            \
  X(Dialog_Preference_DefaultScanningArea_Default)    \
  X(Dialog_Preference_DefaultScanningArea_Offset)     \
  X(Dialog_Preference_FLK_AutoColor)                  \
  X(Dialog_Preference_FLK_AutoContrast)               \
  X(Dialog_Preference_FLK_MultiExposure)              \
  X(Dialog_Preference_FleckAway_AutoColor)            \
  X(Dialog_Preference_ICE_ROC_GEM)                    \
  X(Dialog_Preference_Reset)                          \
  X(Dialog_Preference_ScanSetting)                    \
  X(Dialog_Preference_ScanSetting_Bit)                \
  X(Dialog_Preference_ScanSetting_Normal)             \
  X(Dialog_Preference_ScanSetting_PrescanResolution)  \
  X(Dialog_Preference_ScanSetting_Quality)            \
  X(Dialog_Preference_ScanSetting_ScanMode)           \
  X(Dialog_Preference_Sharing)                        \
  X(Dialog_ScanSetup_AutoUpdateCheck)                 \
  X(Dialog_ScanSetup_AutoUpdateCheckInfo)             \
  X(Dialog_ScanSetup_BaseFileName)                    \
  X(Dialog_ScanSetup_Browse)                          \
  X(Dialog_ScanSetup_Digits)                          \
  X(Dialog_ScanSetup_Directory)                       \
  X(Dialog_ScanSetup_FileExist)                       \
  X(Dialog_ScanSetup_FileType)                        \
  X(Dialog_ScanSetup_FilenameExample)                 \
  X(Dialog_ScanSetup_JPEGQuality)                     \
  X(Dialog_ScanSetup_Options)                         \
  X(Dialog_ScanSetup_TrailingIndexafterBaseFileName)  \
  X(Dialog_ScanSetup_UseFilmIndex)                    \
  X(Dialog_ScanSetup_UserDefinedStartNumber)          \
  X(Dialog_Scan_Msg)                                  \
  X(Dialog_UpdateFW_NotFile)                          \
  X(Dialog_UpdateFW_OldFile)                          \
  X(Dialog_facebook_UploadOK)                         \
  X(Film_Format_Half)                                 \
  X(Film_Format_Standard)                             \
  X(Menu_ImageAdjustment_ColorBalance)                \
  X(Menu_ImageAdjustment_CurveandLevels)              \
  X(Menu_ImageAdjustment_Variations)                  \
  X(Menu_Scan_Preference)                             \
  X(Menu_Scan_UpdateChecking)                         \
  X(Tool_Main_AutoCalibrate)                          \
  X(Tool_Main_BackwardOneFrame)                       \
  X(Tool_Main_FilmType)                               \
  X(Tool_Main_ForwardOneFrame)                        \
  X(Tool_Main_GoTo)                                   \
  X(Tool_Main_ReloadMagazine)                         \
  X(Tool_Main_SetCurrentPosition)                     \
  X(Tool_Status_ColorInfo)                            \
  X(Tool_Status_ExposureInfo)                         \
  X(Tool_Status_LocationInfo)                         \
  X(Tool_Status_MouseInfo)                            \
  X(Tool_Status_SelectionInfo)                        \
  X(Tool_Status_ZoomInfo)

// Keys that the program looks up by name through GetText.
#define TAVRO_LANG_KEYS_TEXT(X)                                \
  X(Base_Apply)                                                \
  X(Base_BW2)                                                  \
  X(Base_Process)                                              \
  X(Base_Resolution)                                           \
  X(Dialog_About_DeviceInformation)                            \
  X(Dialog_About_DeviceOptical)                                \
  X(Dialog_About_DeviceScanCount)                              \
  X(Dialog_About_DeviceType)                                   \
  X(Dialog_About_FirmwareVersion)                              \
  X(Dialog_About_HardwareVersion)                              \
  X(Dialog_About_Host)                                         \
  X(Dialog_About_ModelName)                                    \
  X(Dialog_About_OS)                                           \
  X(Dialog_About_ProductInformation)                           \
  X(Dialog_About_ProductName)                                  \
  X(Dialog_About_ReleaseNote)                                  \
  X(Dialog_About_SoftwareVersion)                              \
  X(Dialog_About_SystemInformation)                            \
  X(Dialog_ActiveFrameSetting_Advance)                         \
  X(Dialog_Calibrating)                                        \
  X(Dialog_Cancel_Scan_Msg)                                    \
  X(Dialog_FilmIndex_Msg)                                      \
  X(Dialog_FilmMove_Frame)                                     \
  X(Dialog_FilmMove_MoveFrameTo)                               \
  X(Dialog_FileNotOpened)                                      \
  X(Dialog_FileOpenerFailed)                                   \
  X(Dialog_FolderNotOpened)                                    \
  X(Dialog_FolderOpenerFailed)                                 \
  X(Dialog_Focus_Auto)                                         \
  X(Dialog_Focus_Manual)                                       \
  X(Dialog_ImageAdjustment)                                    \
  X(Dialog_ImageAdjustment_ApplyToAllFrames)                   \
  X(Dialog_ImageAdjustment_ColorBalance)                       \
  X(Dialog_ImageAdjustment_ColorBalance_After)                 \
  X(Dialog_ImageAdjustment_ColorBalance_Before)                \
  X(Dialog_ImageAdjustment_ColorBalance_Blue)                  \
  X(Dialog_ImageAdjustment_ColorBalance_Cyan)                  \
  X(Dialog_ImageAdjustment_ColorBalance_Green)                 \
  X(Dialog_ImageAdjustment_ColorBalance_Magenta)               \
  X(Dialog_ImageAdjustment_ColorBalance_Red)                   \
  X(Dialog_ImageAdjustment_ColorBalance_Saturation)            \
  X(Dialog_ImageAdjustment_ColorBalance_Yellow)                \
  X(Dialog_ImageAdjustment_CurvesAndLevels)                    \
  X(Dialog_ImageAdjustment_CurvesAndLevels_After)              \
  X(Dialog_ImageAdjustment_CurvesAndLevels_Before)             \
  X(Dialog_ImageAdjustment_CurvesAndLevels_Blue)               \
  X(Dialog_ImageAdjustment_CurvesAndLevels_Channel)            \
  X(Dialog_ImageAdjustment_CurvesAndLevels_Green)              \
  X(Dialog_ImageAdjustment_CurvesAndLevels_RGB)                \
  X(Dialog_ImageAdjustment_CurvesAndLevels_Red)                \
  X(Dialog_ImageAdjustment_Variations)                         \
  X(Dialog_ImageAdjustment_Variations_Coarse)                  \
  X(Dialog_ImageAdjustment_Variations_CurrentPick)             \
  X(Dialog_ImageAdjustment_Variations_Darker)                  \
  X(Dialog_ImageAdjustment_Variations_Fine)                    \
  X(Dialog_ImageAdjustment_Variations_Highlights)              \
  X(Dialog_ImageAdjustment_Variations_Lighter)                 \
  X(Dialog_ImageAdjustment_Variations_Midtones)                \
  X(Dialog_ImageAdjustment_Variations_MoreBlue)                \
  X(Dialog_ImageAdjustment_Variations_MoreCyan)                \
  X(Dialog_ImageAdjustment_Variations_MoreGreen)               \
  X(Dialog_ImageAdjustment_Variations_MoreMagenta)             \
  X(Dialog_ImageAdjustment_Variations_MoreRed)                 \
  X(Dialog_ImageAdjustment_Variations_MoreYellow)              \
  X(Dialog_ImageAdjustment_Variations_Original)                \
  X(Dialog_ImageAdjustment_Variations_Shadows)                 \
  X(Dialog_ManualFocus_Msg)                                    \
  X(Dialog_MultiPrescanSetup_CurrentFrame)                     \
  X(Dialog_MultiPrescanSetup_Custom)                           \
  X(Dialog_Preference_AdvancedSetting_AutoExposure)            \
  X(Dialog_Preference_AdvancedSetting_DigitalNoiseReduction)   \
  X(Dialog_Preference_AdvancedSetting_Intensity)               \
  X(Dialog_Preference_DefaultScanningArea_EnableAutoCrop)      \
  X(Dialog_Preference_DefaultScanningArea_GetCurrentCropValue) \
  X(Dialog_Preference_DefaultScanningArea_ScanOffset)          \
  X(Dialog_Preference_DefaultScanningArea_ScanSize)            \
  X(Dialog_Preference_FLK_AutoBalance)                         \
  X(Dialog_Preference_FLK_FleckAway_High)                      \
  X(Dialog_Preference_FLK_FleckAway_Low)                       \
  X(Dialog_Preference_FLK_FleckAway_Normal)                    \
  X(Dialog_Preference_FLK_MultiSampling)                       \
  X(Dialog_Preference_IGR_DigitalICE)                          \
  X(Dialog_Preference_IGR_EnableGEM)                           \
  X(Dialog_Preference_IGR_EnableROC)                           \
  X(Dialog_Preference_Sharing_CloudStorage)                    \
  X(Dialog_Prescan)                                            \
  X(Dialog_PrescanStop_Msg)                                    \
  X(Dialog_RemoveHolder_WarningMsg)                            \
  X(Dialog_ScanSetup_PathNotExit)                              \
  X(Dialog_Scan_DNG_Size_WarningMsg)                           \
  X(Dialog_Scan_ScanningTo)                                    \
  X(Dialog_ThumbnailPanel)                                     \
  X(Dialog_ThumbnailPanel_Total)                               \
  X(Dialog_Update_DL)                                          \
  X(Dialog_UploadChecking_NewVersion)                          \
  X(Dialog_UploadChecking_Success)                             \
  X(Dialog_UploadChecking_TRS)                                 \
  X(Dialog_UploadChecking_Title)                               \
  X(Dialog_UploadChecking_VersionInfo)                         \
  X(Dialog_UploadChecking_YousVersion)                         \
  X(Dont_Remind_Me_Again)                                      \
  X(Faded_Film_Color_Restoration)                              \
  X(MemNoRotateFlip)                                           \
  X(Menu_Help)                                                 \
  X(Menu_Help_About)                                           \
  X(Menu_Help_UpdateFirmware)                                  \
  X(Menu_Help_UserManual)                                      \
  X(Menu_Help_UserManual_Missing)                              \
  X(Menu_Preview)                                              \
  X(Menu_Preview_FlipHorizontal)                               \
  X(Menu_Preview_FlipVertical)                                 \
  X(Menu_Preview_Rotate90Left)                                 \
  X(Menu_Preview_Rotate90Right)                                \
  X(Menu_Scan)                                                 \
  X(Menu_Scan_Exit)                                            \
  X(Menu_Scan_Focus)                                           \
  X(Menu_Window)                                               \
  X(Menu_Window_ExposureSetting)                               \
  X(Msg_Film_Stuck)                                            \
  X(ScanError_FilmBox_NoInserted)                              \
  X(ScanError_TrayCover_Open)                                  \
  X(Tool_Func_FlipHorizontal)                                  \
  X(Tool_Func_FlipVertical)                                    \
  X(Tool_Func_Rotate90Left)                                    \
  X(Tool_Func_Rotate90Right)                                   \
  X(Tool_Func_Select)                                          \
  X(Dialog_DminAlignment)                                      \
  X(Dialog_FilmManualModeMsg)                                  \
  X(Dialog_UploadChecking_Pass)                                \
  X(Disk_Full)                                                 \
  X(Save_Original_Restored_Image)                              \
  X(Tip_Color_Restoration)

// The program's own texts (messages that name a cause): each has its text in every
// language file; the English text here stands in only where no language file gives one
// (before the languages are read, or when the files lack the key).
#define TAVRO_LANG_KEYS_OWN(X)                                                                         \
  X(Own_SettingsUnreadable, "The settings file %s could not be read. The default settings are used.")  \
  X(Own_SettingsKeptAside, "It was kept as %s.")                                                       \
  X(Own_SettingsNotSaved,                                                                              \
    "The settings could not be saved to %s: %s. The file keeps the settings saved before.")            \
  X(Own_SettingsNotSavedNoFile, "The settings could not be saved to %s: %s.")                          \
  X(Own_ImageNameRefused,                                                                              \
    "\"%s\" cannot be the base file name: it must name a file in the chosen folder, without \"/\" or " \
    "\"\\\", and must not be empty, \".\" or \"..\".")                                                 \
  X(Own_LanguageLacksTexts,                                                                            \
    "The language file %s lacks some of the program's texts; the English texts stand in for them.")    \
  X(Own_ParameterFileDamaged,                                                                          \
    "The parameter file %s is damaged: some of its values are not numbers or lie outside their "       \
    "range. The program's own values stand in for them, so the frames and colours it finds may be "    \
    "wrong. Please install the program again.")                                                        \
  X(Own_DiskSpaceNeeded, "%0.2fMB needed")                                                             \
  X(Own_DiskSpaceFree, "%0.2fMB free")                                                                 \
  X(Own_DiskPath, "Path: %s")                                                                          \
  X(Own_FolderNotUsable, "The folder %s cannot be written to: %s. Please choose another folder.")      \
  X(Own_WorkFolderNotUsable,                                                                           \
    "The work folder %s cannot be written to: %s. Please start the program again once it can write "   \
    "there.")                                                                                          \
  X(Own_FileNotCreated, "The file %s cannot be created: %s. Please choose another folder.")            \
  X(Own_WritingFailed, "writing %s failed")                                                            \
  X(Own_WritingFailedCause, "writing %s failed because %s")                                            \
  X(Own_HandOverNotWritten, "the hand-over image could not be written")                                \
  X(Own_DngExportFailed, "the DNG export failed")                                                      \
  X(Own_UnknownFileType, "unknown file type %d")                                                       \
  X(Own_MovingRestoredFailed, "moving the restored image over %s failed")                              \
  X(Own_TurningFailed, "turning %s into the preview's orientation failed")                             \
  X(Own_StepFileFailed, "%s - %s failed !")                                                            \
  X(Own_OpenFileFailed, "open file failed %d")                                                         \
  X(Own_BackScanReadFailed, "ProcessBackScan : open file failed - read")                               \
  X(Own_BackScanWriteFailed, "ProcessBackScan : open file failed - write")                             \
  X(Own_CauseDiskFull, "the disk is full")                                                             \
  X(Own_CauseNoFileEntries, "the disk can hold no more files")                                         \
  X(Own_CauseQuota, "your disk quota is used up")                                                      \
  X(Own_CauseIOError, "the disk reports an input/output error")                                        \
  X(Own_CauseReadOnly, "the disk is read-only")                                                        \
  X(Own_CauseFolderInPlace, "a folder is in the file's place")                                         \
  X(Own_CauseFileInPlace, "a file is in the folder's place")                                           \
  X(Own_CauseFolderMissing, "the folder does not exist")                                               \
  X(Own_CauseNoPermission, "permission to write there is denied")                                      \
  X(Own_CauseFileTooLarge, "the file would grow larger than the system allows")                        \
  X(Own_CauseNameTooLong, "the name is too long")                                                      \
  X(Own_CauseFolderPathTooLong, "its path is too long")                                                \
  X(Own_CauseOther, "the system reported an error")                                                    \
  X(Own_NameTooLong, "The file name %s is too long. Please choose a shorter base file name.")          \
  X(Own_StartCause, "Cause: %s")                                                                       \
  X(Own_StartNoScanner, "no scanner was found")                                                        \
  X(Own_StartNoAnswer, "the scanner did not answer")                                                   \
  X(Own_StartNotReadied,                                                                               \
    "the scanner answered, but it did not complete its start-up (a motor or the image sensor did not " \
    "respond); please switch the scanner off and on again")                                            \
  X(Own_ScannerWord, "the scanner reported error 0x%X")                                                \
  X(Own_ScannerDeliveredNothing, "the scanner did not deliver the image")                              \
  X(Own_CauseBusyFor, "the scanner stayed busy for %d s")                                              \
  X(Own_CauseGettingReadyFor,                                                                          \
    "the scanner was still getting ready after %d s; please start the program again when it is ready") \
  X(Own_CauseBusy,                                                                                     \
    "the scanner was still getting ready; please start the program again when it is "                  \
    "ready")                                                                                           \
  X(Own_CauseConnection,                                                                               \
    "the connection to the scanner failed; please check that it is connected and switched on")         \
  X(Own_CauseModelNotSupported, "this scanner model is not supported")                                 \
  X(Own_CauseOutOfStep,                                                                                \
    "the exchange with the scanner broke off: it answered out of step; please switch the scanner off " \
    "and on again")                                                                                    \
  X(Own_CauseInternalFault,                                                                            \
    "the scanner reported an internal fault; please switch the scanner off and on again")              \
  X(Own_CauseTransferBrokeOff,                                                                         \
    "the exchange with the scanner broke off during the image transfer; please switch the scanner "    \
    "off and on again")                                                                                \
  X(Own_ScannerLost, "The scanner stopped answering.")                                                 \
  X(Own_WorkFolderCannotKeepImage, "the scanner's image could not be kept in the work folder %s: %s")  \
  X(Own_LampDidNotLight, "the scanner's lamp did not light: %s")                                       \
  X(Own_CalibrationFailed, "the scanner's calibration failed: %s")                                     \
  X(Own_ScanFailed, "The scan failed.")                                                                \
  X(Own_ScanFailedCause, "The scan failed: %s.")                                                       \
  X(Own_PrescanFailed, "The prescan failed.")                                                          \
  X(Own_PrescanFailedCause, "The prescan failed: %s.")                                                 \
  X(Own_PrescanNoFrame,                                                                                \
    "The prescan found no frame on the film. Please check the film type, or draw the frame on the "    \
    "preview before you scan.")                                                                        \
  X(Own_ScanEmptyFrame,                                                                                \
    "The frame has no width or height, so there is nothing to scan. Please draw the frame on the "     \
    "preview, or prescan again.")                                                                      \
  X(Own_FilmMoveFailed, "The film could not be moved to frame %s: %s.")                                \
  X(Own_CauseNoHolder, "no film holder is in the scanner; please insert the film holder")              \
  X(Own_CauseHolderDidNotMove,                                                                         \
    "the film holder did not move; please switch the scanner off "                                     \
    "and on again")                                                                                    \
  X(Own_CauseMoveRefused, "the scanner refused the move")

class TavroLang {
 public:
  TavroLang() = default;
  virtual ~TavroLang() = default;

  // The two texts that the firmware update reaches through the object.
  virtual wxString Get_Dialog_UpdateFW_Fail() const { return GetText("Dialog_UpdateFW_Fail"); }
  virtual wxString Get_Dialog_UpdateFW_Success() const { return GetText("Dialog_UpdateFW_Success"); }

  // Loads a language file (8-bit path). False when it cannot be opened: the table is then
  // empty and its file name unchanged. On success the file name is the path's last part.
  bool Load(const std::string &path);
  // Takes the entries from the bytes of a language file (UTF-16LE after its byte-order
  // mark), as Load does; the path and file name stay as they were.
  void LoadBytes(const std::string &bytes);
  // The text of the first entry with exactly this key, or an empty text.
  wxString GetText(const wxString &key) const;

  const wxString &GetFileName() const { return m_strFileName; }
  // The path Load was last given, and whether it could be read.
  const std::string &GetPath() const { return m_strPath; }
  bool WasRead() const { return m_bRead; }
  const std::vector<TavroLangPair> &Entries() const { return m_Entries; }
  size_t Count() const { return m_Entries.size(); }

#define TAVRO_LANG_MEMBER_GETTER(key) \
  wxString Get_##key() const {        \
    return GetText(#key);             \
  }
  TAVRO_LANG_KEYS_BOTH(TAVRO_LANG_MEMBER_GETTER)
  TAVRO_LANG_KEYS_MEMBER(TAVRO_LANG_MEMBER_GETTER)
#undef TAVRO_LANG_MEMBER_GETTER

 private:
  wxString m_strFileName;
  std::vector<TavroLangPair> m_Entries;
  std::string m_strPath;
  bool m_bRead = false;
};

// The language files' text split into entries (without the byte-order mark), as Load
// does; kept apart for the parser's tests.
std::vector<TavroLangPair> ParseLanguageText(const std::u16string &units);

// UTF-16 code units to text (a lone surrogate becomes U+FFFD).
wxString FromUtf16(const std::u16string &units);

// The four languages, in the order of the language dialog's list.
constexpr int kLanguageCount = 4;
extern const char *const LanguageNames[kLanguageCount];

// One table per language of LanguageNames, in that order (filled by the language dialog).
extern std::vector<std::unique_ptr<TavroLang>> LanguageList;
// The table in use (set once by the main window at start-up; null before).
extern TavroLang *CurrentLanguage;
// The first table whose file name is name + ".inf", or the first table, or null.
TavroLang *FindLanguage(const wxString &name);
// Frees the tables and clears CurrentLanguage (at exit).
void ClearLanguageList();
// What the program says when the language in use holds no texts: which file it read and
// what is wrong with it (it could not be read, or it holds no texts); null: no language.
wxString LanguageFileFailureText(const TavroLang *language);

// Free getters on CurrentLanguage (an empty text while no language is set).
#define TAVRO_LANG_FREE_DECL(key) wxString LangText_##key();
TAVRO_LANG_KEYS_BOTH(TAVRO_LANG_FREE_DECL)
TAVRO_LANG_KEYS_FREE(TAVRO_LANG_FREE_DECL)
#undef TAVRO_LANG_FREE_DECL
// GetText on CurrentLanguage; where it lacks the key, the English table's text.
wxString LangText(const wxString &key);
// One of the program's own texts (TAVRO_LANG_KEYS_OWN): the current language's, else the
// English table's, else the English text of the list.
wxString OwnText(const char *key);
// What the program says once at start when the language in use lacks some of the texts the
// program uses (naming its file); empty when it has them all.
wxString LanguageLacksTextsText(const TavroLang *language);

// Every key the program uses (all the lists above).
const std::vector<std::string> &LanguageKeys();

// A language text used as a format for integer values. The text serves as the format
// only when its conversions are exactly one integer conversion per value (%d, %i, %u,
// %x or %X with flags, width and precision; "%%" is a percent sign and counts for none).
// Any other text (a "%s", too many or too few conversions, a length modifier, "*" or a
// positional argument) is never used as a format: it stays as it is and the values
// follow it, each after a space.
wxString LangFormat(const wxString &text, const std::vector<int> &values);
// The same for one real value: the text is the format only when it holds exactly one
// %f, %e or %g conversion (flags, width and precision allowed); otherwise the value
// follows the text as " %0.2f".
wxString LangFormatReal(const wxString &text, double value);
// The same for one text value: the text is the format only when it holds exactly one %s
// conversion (no flags, width or precision); otherwise the value follows the
// text after a space. The value itself is never read as a format.
wxString LangFormatText(const wxString &text, const wxString &value);
// The same for several text values: the text is the format only when it holds exactly one
// plain %s per value, filled in order; otherwise the values follow the text, each after a
// space.
wxString LangFormatTexts(const wxString &text, const std::vector<wxString> &values);
