// The scan setup, scan-setting page and exposure tests under Xvfb: the service dialogs'
// fixture (the fake driver bound to the scanner object) with a language holding the
// texts these windows show, a scanner identity the test chooses and the naming settings
// at their start values. User actions are sent as the events the controls raise.
#pragma once

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>

#include "servicedialog_fixture.h"
#include "tavroglobals.h"
#include "tavromainstate.h"

namespace setuptest {

// Prepares the state that the setup and settings dialog tests start from, and stands in for the
// user's hand on their controls. The language installer writes a small language file, loads it and
// makes it current; the fixture calls it after the base set-up, then fills in the scanner identity
// and the global settings. Tests may change the model or flags afterwards and then build a dialog.
// The helpers at the end put a control in its new state first and send its event second, so
// handlers see the state a user would have left.
inline void InstallSetupLanguage(const std::filesystem::path &folder, const wxString &name) {
  static const char *const kLines[] = {
      "Base_AppName=\"TavroScope5\"",
      "Base_OK=\"OK\"",
      "Base_Cancel=\"Cancel\"",
      "Base_DPI=\"dpi\"",
      "Dialog_ScanSetup_Directory=\"Folder\"",
      "Dialog_ScanSetup_BaseFileName=\"Base file name\"",
      "Dialog_ScanSetup_Browse=\"Browse\"",
      "Dialog_ScanSetup_TrailingIndexafterBaseFileName=\"Number after the base name\"",
      "Dialog_ScanSetup_Digits=\"Digits\"",
      "Dialog_ScanSetup_Options=\"Numbering\"",
      "Dialog_ScanSetup_UseFilmIndex=\"Number from the frame index\"",
      "Dialog_ScanSetup_UserDefinedStartNumber=\"Start number\"",
      "Dialog_ScanSetup_FileType=\"File type\"",
      "Dialog_ScanSetup_JPEGQuality=\"JPEG quality\"",
      "Dialog_ScanSetup_FilenameExample=\"Example\"",
      "Dialog_ScanSetup_AutoUpdateCheck=\"Check for updates\"",
      "Dialog_ScanSetup_AutoUpdateCheckInfo=\"Looks for new software at start-up\"",
      "Dialog_Preference_ScanSetting_PrescanResolution=\"Prescan resolution\"",
      "Dialog_ActiveFrameSetting_ColorDepth=\"Colour depth\"",
      "Dialog_Preference_ScanSetting_Bit=\"bit\"",
      "Dialog_Preference_ScanSetting_ScanMode=\"Scan mode\"",
      "Dialog_Preference_ScanSetting_Normal=\"Normal\"",
      "Dialog_Preference_ScanSetting_Quality=\"Quality\"",
      "Dialog_ExposureSetting_Reset=\"Reset\"",
      "Dialog_ExposureSetting_Close=\"Close\"",
      "Dialog_Preference=\"Preference\"",
      "Base_Positive=\"Positive\"",
      "Base_Negative=\"Negative\"",
      "Base_BW2=\"Black and white\"",
      "Base_Width=\"Width\"",
      "Base_Height=\"Height\"",
      "Dialog_Preference_Reset=\"Default\"",
      "Dialog_Preference_ScanSetting=\"Scan setting\"",
      "Dialog_Preference_DefaultScanningArea=\"Default area\"",
      "Dialog_Preference_ICE_ROC_GEM=\"ICE ROC GEM\"",
      "Dialog_Preference_FleckAway_AutoColor=\"Dust removal\"",
      "Dialog_Preference_IGR_DigitalICE=\"Infrared clean\"",
      "Dialog_Preference_IGR_EnableGEM=\"Grain reduction\"",
      "Dialog_Preference_IGR_EnableROC=\"Colour restoration\"",
      "Dialog_Preference_FLK_AutoColor=\"Automatic colour\"",
      "Dialog_Preference_FLK_FleckAway_High=\"High\"",
      "Dialog_Preference_FLK_FleckAway_Normal=\"Normal\"",
      "Dialog_Preference_FLK_FleckAway_Low=\"Low\"",
      "Dialog_Preference_DefaultScanningArea_EnableAutoCrop=\"Automatic crop\"",
      "Dialog_Preference_DefaultScanningArea_ScanSize=\"Scan size (cm)\"",
      "Dialog_Preference_DefaultScanningArea_Default=\"Default\"",
      "Dialog_Preference_DefaultScanningArea_Offset=\"Offset\"",
      "Dialog_Preference_DefaultScanningArea_ScanOffset=\"Scan offset (cm)\"",
      "Dialog_Preference_DefaultScanningArea_GetCurrentCropValue=\"Take the current frame\"",
      "Dialog_Preference_AdvancedSetting=\"Advanced\"",
      "Dialog_Preference_AdvancedSetting_AutoExposure=\"Automatic exposure\"",
      "Dialog_Preference_FLK_AutoBalance=\"Automatic balance\"",
      "Dialog_Preference_FLK_AutoContrast=\"Automatic contrast\"",
      "Dialog_Preference_FLK_MultiExposure=\"Multiple exposure\"",
      "Dialog_Preference_FLK_MultiSampling=\"Multi-sampling\"",
      "Faded_Film_Color_Restoration=\"Faded colour restoration\"",
      "Save_Original_Restored_Image=\"Keep both\"",
      "Dialog_Preference_AdvancedSetting_DigitalNoiseReduction=\"Noise reduction\"",
      "Dialog_Preference_AdvancedSetting_Intensity=\"Intensity\"",
      "Tool_Status_ExposureInfo=\"Exposure R:%d%% G:%d%% B:%d%%\"",
  };
  // The file is UTF-16 with a byte order mark in front; the units are later written just as they
  // lie in memory.
  std::u16string text = u"\xFEFF";
  for (const char *line : kLines) {
    // Widening one char at a time is right for ASCII only, so the texts above must stay ASCII: a
    // UTF-8 letter of two bytes would become two wrong units.
    for (const char *c = line; *c; ++c) text += static_cast<char16_t>(*c);
    text += u"\r\n";
  }
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "Setup.inf";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Load opens the file. The length is in bytes, two for each unit: 10 units give 20 bytes.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char *>(text.data()), static_cast<std::streamsize>(text.size() * 2));
  // Static because CurrentLanguage keeps pointing at it after the return; each call loads into
  // this same object.
  static TavroLang language;
  // A failed load returns from here, leaving CurrentLanguage and LanguageName as they were.
  ASSERT_TRUE(language.Load(file.string()));
  CurrentLanguage = &language;
  LanguageName = name;
}

class SetupDialogTest : public servicetest::ServiceDialogTest {
 protected:
  void SetUp() override {
    // Must come first: the lines below use m_home and write through TheScanner.
    ServiceDialogTest::SetUp();
    InstallSetupLanguage(m_home / "lang", "English");
    SetModel(65);
    const uint16_t list[] = {600, 900, 1800, 3600};
    for (int i = 0; i < 4; ++i) TheScanner->m_Inquiry.resolutions[i] = list[i];
    // Has to match the number of entries filled in just above.
    TheScanner->m_nResolutionCount = 4;
    SetFrameIndexFlag(true);
    TheScanner->m_nFrameIndex = 0;
    PicturesFolder = m_home / "Pictures/";
    ImageName = "image";
    TrailingIndex = true;
    Digits = 2;
    StartNumber = 1;
    FileType = 1;
    JPEGQuality = 100;
    SpeedMode = 1;
    ColorDepth = 0;
    AutoUpdateCheck = true;
    FleckAwayDegree = 3;
    // The loop variable is a reference so that the array itself is written, not a copy.
    for (int &dpi : PrescanDPI) dpi = 600;
  }
  void SetModel(int model) { TheScanner->m_Inquiry.modelCode = static_cast<uint16_t>(model); }
  // Sets the flag by its place, byte 3 of m_FunctionInfo, as 1 or 0; a change to that structure's
  // layout would move it.
  void SetFrameIndexFlag(bool on) { reinterpret_cast<uint8_t *>(&TheScanner->m_FunctionInfo)[3] = on; }
};

// The event a control raises for the user, sent through the control.
inline void Raise(wxControl *control, wxEventType type) {
  // The event carries the control's id, so handlers bound by id are found.
  wxCommandEvent event(type, control->GetId());
  event.SetEventObject(control);
  // A real check box event carries the new state, 1 or 0, which IsChecked reads. For the other
  // types the integer stays 0, so handlers must ask the control.
  if (type == wxEVT_CHECKBOX) event.SetInt(static_cast<wxCheckBox *>(control)->GetValue());
  // Handlers run before this returns, so a test can check the outcome on its next line.
  control->GetEventHandler()->ProcessEvent(event);
}
inline void Click(wxControl *button) {
  Raise(button, wxEVT_BUTTON);
}
// SetValue sends no event of its own, hence the Raise. It must follow, since Raise reads the box's
// value.
inline void Tick(wxCheckBox *box, bool on) {
  box->SetValue(on);
  Raise(box, wxEVT_CHECKBOX);
}
// Setting one radio button clears the others of its group, again without an event.
inline void Choose(wxRadioButton *radio) {
  radio->SetValue(true);
  Raise(radio, wxEVT_RADIOBUTTON);
}
// The index counts from 0 and must exist in the list; SetSelection is silent too.
inline void Select(wxComboBox *combo, int index) {
  combo->SetSelection(index);
  Raise(combo, wxEVT_COMBOBOX);
}

}  // namespace setuptest
