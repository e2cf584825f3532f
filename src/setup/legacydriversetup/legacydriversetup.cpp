// LegacyDriverSetup: run once by the installer, it installs the scanner's driver
// information file ZELScanner.inf, which the installer has placed in the system's folder
// of driver information files. It asks nothing, shows nothing and always ends with 0:
// the outcome of the installation is not reported.
#include "setupapi.h"
#include "setuptemplate.h"

namespace {

using namespace setup_template;

constexpr StringResource kStrings[] = {{IDS_APP_TITLE, "LegacyDriverSetup"},
                                       {IDC_PROGRAM, "LEGACYDRIVERSETUP"}};
constexpr const char *kDriverInf = "ZELScanner.inf";

}  // namespace

int main() {
  char title[kMaxLoadString];
  char windowClass[kMaxLoadString];
  LoadStringResource(kStrings, IDS_APP_TITLE, title, kMaxLoadString);
  LoadStringResource(kStrings, IDC_PROGRAM, windowClass, kMaxLoadString);

  namespace sa = tavro::setupapi;
  const auto inf = sa::InfFolder() / kDriverInf;
  // Neither step is checked: a missing file, a missing utility or a refused copy all
  // end the same way.
  sa::RunPnpUtil({"-i", inf.string()});
  sa::CopyOemInf(inf, sa::SPOST_PATH, sa::SP_COPY_NEWER);
  return 0;
}
