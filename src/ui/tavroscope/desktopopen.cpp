// The desktop's opener, started and watched without blocking (see desktopopen.h).
#include "desktopopen.h"

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/process.h>
#include <wx/utils.h>

#include "tavrolog.h"
#include "tellpath.h"

namespace {

constexpr const char *kOpener = "xdg-open";

// The texts of a target that could not be opened: the opener could not be started, or it
// started and ended with a failure (the opener's name and exit code after the path).
struct OpenerTexts {
  const char *notStarted, *failed;
};
OpenerTexts TextsOf(DesktopTarget kind) {
  if (kind == DesktopTarget::Folder) return {"Dialog_FolderNotOpened", "Dialog_FolderOpenerFailed"};
  return {"Dialog_FileNotOpened", "Dialog_FileOpenerFailed"};
}

// One started opener; the event loop calls OnTerminate when it ends, and the watch then goes.
class OpenerWatch : public wxProcess {
 public:
  OpenerWatch(std::filesystem::path target, DesktopTarget kind) : m_target(std::move(target)), m_kind(kind) {}

  void OnTerminate(int, int status) override {
    if (status != 0) {
      TAVRO_LOGF(1, "%s %s ended with %d", kOpener, m_target.c_str(), status);
      // The message waits for the person, so it is shown once this notice has returned.
      wxTheApp->CallAfter([target = m_target, kind = m_kind, status] {
        TellPath(TextsOf(kind).failed, target, {kOpener, wxString::Format("%d", status)});
      });
    }
    delete this;
  }

 private:
  std::filesystem::path m_target;
  DesktopTarget m_kind;
};

void TellNotStarted(const std::filesystem::path &target, DesktopTarget kind) {
  TAVRO_LOGF(1, "%s could not be started for %s", kOpener, target.c_str());
  TellPath(TextsOf(kind).notStarted, target);
}

}  // namespace

void OpenOnDesktop(const std::filesystem::path &target, DesktopTarget kind) {
  // Looked up first: a program that cannot be executed at all is told as not started, not
  // as an opener that failed.
  wxPathList search;
  search.AddEnvList("PATH");
  const wxString opener = search.FindAbsoluteValidPath(kOpener);
  if (opener.empty() || !wxFileName::IsFileExecutable(opener)) return TellNotStarted(target, kind);
  const wxString path = wxString::FromUTF8(target.string());
  const wchar_t *argv[] = {opener.wc_str(), path.wc_str(), nullptr};
  auto *watch = new OpenerWatch(target, kind);
  if (wxExecute(argv, wxEXEC_ASYNC, watch) == 0) {
    delete watch;  // not started: the toolkit never calls it
    TellNotStarted(target, kind);
  }
}
