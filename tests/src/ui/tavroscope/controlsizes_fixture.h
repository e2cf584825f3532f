// Finds the shown controls of a window that are smaller than their best size, the size the
// toolkit asks for to show their text whole. A button or spin button given less has its
// text cut and makes the toolkit warn while allocating it. A picture button needs room for
// its picture (its best size adds a margin of the framework's own). Text boxes are left out:
// their best size is a comfortable width, not their content, and their content scrolls.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/combobox.h>
#include <wx/control.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tavrolang.h"
#include "tavrosettings.h"

// One line per undersized control: its class, its label and both sizes.
inline void CollectUndersizedControls(wxWindow *window, std::vector<std::string> &found) {
  for (wxWindow *child : window->GetChildren()) {
    if (child->IsTopLevel() || !child->IsShown()) continue;
    CollectUndersizedControls(child, found);
    if (!dynamic_cast<wxControl *>(child) || dynamic_cast<wxStaticBox *>(child)) continue;
    if (dynamic_cast<wxTextCtrl *>(child)) continue;
    child->InvalidateBestSize();
    auto *picture = dynamic_cast<wxBitmapButton *>(child);
    const wxSize best = picture ? picture->GetBitmap().GetSize() : child->GetBestSize(),
                 size = child->GetSize();
    if (size.x >= best.x && size.y >= best.y) continue;
    wxString label = child->GetLabel();
    if (auto *combo = dynamic_cast<wxComboBox *>(child)) label = combo->GetValue();
    found.push_back(wxString(child->GetClassInfo()->GetClassName()).utf8_string() + " \"" +
                    label.utf8_string() + "\" " + std::to_string(size.x) + "x" + std::to_string(size.y) +
                    " < " + std::to_string(best.x) + "x" + std::to_string(best.y));
  }
}

inline std::vector<std::string> UndersizedControls(wxWindow *window) {
  std::vector<std::string> found;
  CollectUndersizedControls(window, found);
  return found;
}

// Makes the shipped language file of name (an entry of LanguageNames) the current
// language; the loaded tables live until the test program ends. False when it fails to load.
inline bool UseShippedLanguage(const char *name) {
  static std::map<std::string, TavroLang> loaded;
  TavroLang &language = loaded[name];
  if (language.GetFileName().empty()) {
    const std::filesystem::path file =
        std::filesystem::path(TAVRO_SOURCE_DIR) / "assets/lang/TavroScope" / (std::string(name) + ".inf");
    if (!language.Load(file.string())) return false;
  }
  CurrentLanguage = &language;
  LanguageName = name;
  return true;
}
