// StalePluginCleaner: run once by the installer, it replaces the TWAIN and WIA
// acquisition plug-ins of an outside image organizer with the versions the installer
// has placed beside them, so that the organizer acquires through this system. It asks
// nothing, shows nothing and always ends with 0; every step that fails is passed over.
#include <filesystem>
#include <system_error>

#include "setupapi.h"
#include "setuptemplate.h"

namespace fs = std::filesystem;

namespace {

using namespace setup_template;

constexpr StringResource kStrings[] = {{IDS_APP_TITLE, "StalePluginCleaner"},
                                       {IDC_PROGRAM, "STALEPLUGINCLEANER"}};
constexpr const char *kPlugins[] = {"twainmanager.mox", "WIAManager.mox"};

// Puts the replacement over the organizer's plug-in. An organizer's plug-in is only
// ever replaced, never just deleted: without its replacement it stays as it is. The
// copy is written beside the plug-in and renamed over it, so a failed copy leaves the
// old one, and a link in the plug-in's place is replaced, not written through.
void ReplacePlugin(const fs::path &replacement, const fs::path &plugin) {
  std::error_code ec;
  if (!fs::is_regular_file(replacement, ec)) return;
  if (!fs::is_directory(plugin.parent_path(), ec)) return;
  if (!tavro::setupapi::InsideSystemRoot(plugin.parent_path())) return;
  const fs::path part = plugin.parent_path() / (plugin.filename().string() + ".part");
  fs::remove(part, ec);
  if (!fs::copy_file(replacement, part, ec) || ec) {
    fs::remove(part, ec);
    return;
  }
  fs::rename(part, plugin, ec);
  if (ec) fs::remove(part, ec);
}

}  // namespace

int main() {
  char title[kMaxLoadString];
  char windowClass[kMaxLoadString];
  LoadStringResource(kStrings, IDS_APP_TITLE, title, kMaxLoadString);
  LoadStringResource(kStrings, IDC_PROGRAM, windowClass, kMaxLoadString);

  namespace sa = tavro::setupapi;
  for (const fs::path &root : {sa::ProgramFilesX86(), sa::ProgramFiles()}) {
    const fs::path organizer = root / "Adobe" / "Elements 12 Organizer";
    for (const char *plugin : kPlugins)
      ReplacePlugin(organizer / "moxplugins-zel" / plugin, organizer / "moxplugins" / plugin);
  }
  return 0;
}
