// Start-up and shutdown of the main program.
#include "tavroapp.h"

#include <wx/control.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>
#include <wx/settings.h>
#include <wx/stdpaths.h>
#include <wx/thread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "folders.h"
#include "ipcore.h"
#include "launch.h"
#include "msgbox.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavroimagesave_dng.h"
#include "tavrolang.h"
#include "tavrosettings.h"
#include "tavrolog.h"
#include "tavrostatefile.h"
#include "progressmodel.h"
#include "tavrodialogprescanstop.h"
#include "tavrodialogprogressbase.h"
#include "tavromain.h"
#include "threads.h"

namespace fs = std::filesystem;

TavroXml ExifTemplate;

namespace {

const char *const kSharedFiles[] = {"facebook.xml", "dropbox.xml"};

// What the program itself writes into the work folder: an update removes these and nothing
// else (names as wildcard patterns, matched without regard to case).
const char *const kWorkFolderFiles[] = {
    "setup_*.xml",
    "*.raw",
    "*.tmp",
    "*.log",
    "ReleaseNote.xml",
    "update.xml",
    "SaveLog.txt",
    "ScanProcessInfo.txt",
    "*scan_info.txt",
    "memory_info.txt",
    "image_shift_info.txt",
    "CompressBackup.txt",
};

bool IsWorkFolderFile(const fs::path &file) {
  const wxString name = wxString::FromUTF8(file.filename().string()).Lower();
  for (const char *pattern : kWorkFolderFiles)
    if (wxMatchWild(wxString(pattern).Lower(), name, false)) return true;
  return false;
}

// Deletes the program's own files from the work folder; the folder, its subfolders and
// every other file stay.
void DeleteWorkFiles(const fs::path &folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if ((it->is_regular_file(fileEc) || it->is_symlink(fileEc)) && IsWorkFolderFile(it->path()))
      fs::remove(it->path(), fileEc);
  }
}

// Moves a sharing file out of the work folder into the pictures folder. A file of the
// person's already there is never replaced: the work folder's copy then stays where it is.
void MoveSharingFileOut(const fs::path &from, const fs::path &to) {
  std::error_code ec;
  if (!fs::is_regular_file(from, ec) || fs::exists(to, ec)) return;
  if (fs::copy_file(from, to, fs::copy_options::none, ec) && !ec) fs::remove(from, ec);
}

void CopyIfExists(const fs::path &from, const fs::path &to) {
  std::error_code ec;
  if (fs::is_regular_file(from, ec)) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

void WriteMarker(const fs::path &marker, uint16_t value) {
  const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  WriteStateFile(marker, std::string(bytes, 2));
}

WorkBufferAllocator &Allocator() {
  static WorkBufferAllocator allocator;
  return allocator;
}

uint8_t *Allocate(size_t size) {
  void *p = Allocator().allocate ? Allocator().allocate(size) : std::malloc(size);
  return static_cast<uint8_t *>(p);
}

void Release(void *p) {
  if (!p) return;
  if (Allocator().release)
    Allocator().release(p);
  else
    std::free(p);
}

int ToWxStyle(int style) {
  int wx = 0;
  switch (style & 0xF) {
    case tavro::msgbox::kOkCancel: wx = wxOK | wxCANCEL; break;
    case tavro::msgbox::kYesNo: wx = wxYES_NO; break;
    case tavro::msgbox::kYesNoCancel: wx = wxYES_NO | wxCANCEL; break;
    default: wx = wxOK; break;
  }
  switch (style & 0xF0) {
    case tavro::msgbox::kIconError: wx |= wxICON_ERROR; break;
    case tavro::msgbox::kIconQuestion: wx |= wxICON_QUESTION; break;
    case tavro::msgbox::kIconWarning: wx |= wxICON_WARNING; break;
    case tavro::msgbox::kIconInformation: wx |= wxICON_INFORMATION; break;
    default: break;
  }
  if (style & tavro::msgbox::kTopmost) wx |= wxSTAY_ON_TOP;
  return wx;
}

int ShowWxMessageBox(const tavro::msgbox::Request &r) {
  const int answer =
      ShowFittedMessageBox(wxString::FromUTF8(r.text), wxString::FromUTF8(r.caption), ToWxStyle(r.style));
  switch (answer) {
    case wxYES: return tavro::msgbox::kIdYes;
    case wxNO: return tavro::msgbox::kIdNo;
    case wxCANCEL: return tavro::msgbox::kIdCancel;
    default: return tavro::msgbox::kIdOk;
  }
}

// Hands the image library what it needs of the core: the program folder, the reserved
// work buffers, the debug flag, the log and the DNG writer. The library's large buffer is
// SharedImageBuffer with its upper half; its two half-size buffers are WorkBuffer1 and
// WorkBuffer2.
void BindImageLibrary() {
  IPCoreServices &core = IPCore();
  core.programFolder = ProgramFolderNarrow;
  core.largeWorkBuffer = SharedImageBuffer;
  core.largeWorkBufferSize = SharedImageBufferSize;
  core.largeWorkBufferUpperHalf = SharedImageBufferHigh;
  core.workBuffer2 = WorkBuffer1;
  core.workBuffer3 = WorkBuffer2;
  core.debugFlag = DebugFlag.load() != 0;
  core.logFolder = WorkFolder.string();
  core.writeLog = [](int level, const char *source, int line, const char *text) {
    WriteLog(level, source, line, text);
  };
  BindDngExport();
}

}  // namespace

namespace {
// The longest run without a space that a line of a message box holds.
constexpr size_t kLongestRun = 48;

// The lines a box shows for a text that FitMessageText broke: each of its lines, and each
// further line the box wraps a longer line of words into (counted at the run's length, so
// that the count is rather more than the box shows).
int BoxLines(const wxString &fitted) {
  int lines = 0;
  for (const wxString &line : wxSplit(fitted, '\n', '\0'))
    lines += static_cast<int>(std::max<size_t>(1, (line.length() + kLongestRun - 1) / kLongestRun));
  return lines;
}

// The text with each run without a space longer than keep characters cut in its middle to
// the width of its first keep characters: its start and its end stay.
wxString CutLongRuns(const wxString &text, size_t keep, const wxDC &dc) {
  wxString out, run;
  const auto flush = [&] {
    if (run.length() > keep)
      run = wxControl::Ellipsize(run, dc, wxELLIPSIZE_MIDDLE, dc.GetTextExtent(run.Left(keep)).GetWidth(),
                                 wxELLIPSIZE_FLAGS_NONE);
    out += run;
    run.clear();
  };
  for (wxUniChar c : text) {
    if (wxIsspace(c)) {
      flush();
      out += c;
    } else {
      run += c;
    }
  }
  flush();
  return out;
}

size_t LongestRun(const wxString &text) {
  size_t longest = 0, run = 0;
  for (wxUniChar c : text) {
    run = wxIsspace(c) ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// The client area of the display that the program's window is on (the first display
// without a window).
wxRect BoxScreenArea() {
  wxWindow *top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  const int index = top ? wxDisplay::GetFromWindow(top) : wxNOT_FOUND;
  return wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
}
}  // namespace

wxString FitMessageTextToScreen(const wxString &text, const wxDC &dc, int screenHeight) {
  // Half the screen for the text leaves the box's title, icon, margins and buttons room on
  // any screen; a line is taken a quarter higher than the font for the box's spacing.
  const int lineHeight = std::max(1, dc.GetCharHeight() * 5 / 4);
  const int maxLines = std::max(4, screenHeight / 2 / lineHeight);
  wxString fitted = FitMessageText(text);
  // The paths give way first: each is cut to what the rest of the text leaves of the box.
  size_t keep = LongestRun(text);
  for (int round = 0; round < 32 && keep > kLongestRun && BoxLines(fitted) > maxLines; ++round) {
    const size_t over = static_cast<size_t>(BoxLines(fitted) - maxLines);
    keep = keep > kLongestRun + over * kLongestRun ? keep - over * kLongestRun : kLongestRun;
    fitted = FitMessageText(CutLongRuns(text, keep, dc));
  }
  if (BoxLines(fitted) <= maxLines) return fitted;
  // Words enough to fill the screen by themselves: the text is broken into lines between
  // its words as the box would, its first and last lines stay and those between them give
  // way to one line of dots.
  wxArrayString lines;
  for (const wxString &line : wxSplit(fitted, '\n', '\0')) {
    wxString part;
    for (const wxString &word : wxSplit(line, ' ', '\0')) {
      if (!part.empty() && part.length() + 1 + word.length() > kLongestRun) {
        lines.push_back(part);
        part.clear();
      }
      part += part.empty() ? word : " " + word;
    }
    lines.push_back(part);
  }
  if (lines.size() <= static_cast<size_t>(maxLines)) return wxJoin(lines, '\n', '\0');
  const size_t head = static_cast<size_t>(maxLines) / 2;
  const size_t tail = static_cast<size_t>(maxLines) - head - 1;
  wxString out;
  for (size_t i = 0; i < head; ++i) out += lines[i] + "\n";
  out += "...";
  for (size_t i = lines.size() - tail; i < lines.size(); ++i) out += "\n" + lines[i];
  return out;
}

int ShowFittedMessageBox(const wxString &text, const wxString &caption, int wxStyle, wxWindow *parent) {
  wxScreenDC dc;
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  const wxString fitted = FitMessageTextToScreen(text, dc, BoxScreenArea().GetHeight());
  wxString whole = text, shown = fitted;
  whole.Replace("\n", "");
  shown.Replace("\n", "");
  if (shown != whole)
    TAVRO_LOG(2, "The message box shows its text shortened to fit the screen; the whole text: " + text);
  return wxMessageBox(fitted, caption, wxStyle, parent);
}

wxString FitMessageText(const wxString &text) {
  // The box wraps its text between words only: a run without a space (a long path or file
  // name) would widen it beyond the screen, so such a run is broken into lines, after a
  // folder separator where one lies near the end of the line.
  wxString out;
  size_t run = 0;
  for (wxUniChar c : text) {
    if (wxIsspace(c)) {
      run = 0;
      out += c;
      continue;
    }
    if (run >= kLongestRun) {
      const size_t separator = out.find_last_of("/\\");
      const size_t lineStart = out.length() - run;
      if (separator != wxString::npos && separator >= lineStart + kLongestRun / 2 &&
          separator + 1 < out.length()) {
        out.insert(separator + 1, "\n");
        run = out.length() - separator - 2;
      } else {
        out += '\n';
        run = 0;
      }
    }
    out += c;
    ++run;
  }
  return out;
}

bool SetupAppDataFolders() {
  std::error_code ec;
  LocalAppDataFolder = tavro::folders::LocalAppData();
  fs::create_directories(LocalAppDataFolder, ec);
  WorkFolder = LocalAppDataFolder / "TavroScope5";
  BackupFolder = LocalAppDataFolder / "TRS_BACKUP";
  fs::path pictures = tavro::folders::Pictures();
  PicturesFolder = fs::is_directory(pictures, ec) ? pictures : LocalAppDataFolder;

  fs::path marker = LocalAppDataFolder / "TavroScope5_INFO";
  // A missing marker is a new install (read as 50000); a marker that is there but cannot be
  // read is no evidence of another version, so it is taken as this version's and rewritten.
  std::optional<uint16_t> stored = 50000;
  if (fs::exists(marker, ec)) stored = ReadVersionMarker(marker);
  if (!stored) {
    TAVRO_LOG(1, "the version marker cannot be read; it is written anew");
    WriteMarker(marker, kVersionMarkerValue);
  } else if (*stored != kVersionMarkerValue) {
    // A new install or an update: keep the two sharing files, start a clean work folder.
    for (const char *name : kSharedFiles) MoveSharingFileOut(WorkFolder / name, PicturesFolder / name);
    DeleteWorkFiles(WorkFolder);
    WriteMarker(marker, kVersionMarkerValue);
    // The 120-film calibration caches of the drivers, made by the previous version.
    fs::remove(LocalAppDataFolder / "120DarkCaliData.raw", ec);
    fs::remove(LocalAppDataFolder / "120WhiteCaliData.raw", ec);
  }
  if (!fs::exists(WorkFolder, ec)) {
    fs::create_directories(WorkFolder, ec);
    for (const char *name : kSharedFiles) CopyIfExists(PicturesFolder / name, WorkFolder / name);
  }
  if (!fs::exists(BackupFolder, ec)) fs::create_directories(BackupFolder, ec);
  LoadLanguageSetting();
  return true;
}

bool IsHandOverArgCount(int argc) {
  return argc == 2;
}

void CreateHandOverMarker() {
  std::ofstream(WorkFolder / "image_ok.tmp", std::ios::binary | std::ios::trunc);
}

void SetWorkBufferAllocator(WorkBufferAllocator allocator) {
  Allocator() = std::move(allocator);
}

int ReserveWorkBuffers() {
  SharedImageBufferSize = kSharedImageBufferSize;
  if (!SharedImageBuffer) SharedImageBuffer = Allocate(SharedImageBufferSize);
  if (!SharedImageBuffer) return 1;
  if (!WorkBuffer1) WorkBuffer1 = Allocate(kWorkBufferSize);
  if (!WorkBuffer1) return 1;
  if (!WorkBuffer2) WorkBuffer2 = Allocate(kWorkBufferSize);
  if (!WorkBuffer2) return 2;
  SharedImageBufferHigh = SharedImageBuffer + SharedImageBufferSize / 2;
  if (!SharedImageBufferHigh) return 5;
  return 0;
}

namespace {
// The thread of MapWorkBuffers, joined at the latest when the program ends, and its stop
// request (FreeWorkBuffers does not wait for pages it is about to release).
struct JoinedThread {
  std::thread thread;
  std::atomic<bool> stop{false};
  ~JoinedThread() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};
JoinedThread &Mapping() {
  static JoinedThread mapping;
  return mapping;
}

// Maps the whole pages of [p, p + size) writable, in large pages where the system offers
// them, a few megabytes at a time until asked to stop; a system without the populate
// advice maps them at the first write as before.
void MapPages(uint8_t *p, size_t size, const std::atomic<bool> &stop) {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) / page * page;
  if (!p || end <= first) return;
  ::madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
  constexpr uintptr_t kStep = 32u << 20;
  for (uintptr_t at = first; at < end && !stop; at += kStep)
    if (::madvise(reinterpret_cast<void *>(at), std::min(kStep, end - at), MADV_POPULATE_WRITE) != 0) return;
}
}  // namespace

void MapWorkBuffers() {
  WaitWorkBuffersMapped();
  const std::pair<uint8_t *, size_t> buffers[] = {{SharedImageBuffer, SharedImageBufferSize},
                                                  {WorkBuffer1, kWorkBufferSize},
                                                  {WorkBuffer2, kWorkBufferSize}};
  JoinedThread &mapping = Mapping();
  mapping.stop = false;
  mapping.thread = std::thread([buffers, &mapping] {
    for (const auto &[p, size] : buffers) MapPages(p, size, mapping.stop);
  });
}

void WaitWorkBuffersMapped() {
  if (Mapping().thread.joinable()) Mapping().thread.join();
}

void FreeWorkBuffers() {
  Mapping().stop = true;
  WaitWorkBuffersMapped();
  Release(WorkBuffer1);
  Release(WorkBuffer2);
  bool inShared = SharedImageBuffer && SharedImageBufferHigh >= SharedImageBuffer &&
                  SharedImageBufferHigh < SharedImageBuffer + SharedImageBufferSize;
  if (SharedImageBufferHigh && !inShared) Release(SharedImageBufferHigh);
  Release(SharedImageBuffer);
  WorkBuffer1 = WorkBuffer2 = SharedImageBufferHigh = SharedImageBuffer = nullptr;
  // The image library must not keep the freed buffers.
  IPCoreServices &core = IPCore();
  core.largeWorkBuffer = core.largeWorkBufferUpperHalf = core.workBuffer2 = core.workBuffer3 = nullptr;
  core.largeWorkBufferSize = 0;
}

wxString NotEnoughMemoryText(int number) {
  return wxString::Format(
      "Not enough memory (%d) to launch.(Please close some un-used programs or reboot the system.)", number);
}

wxString LockFileFailureText(const wxString &folder) {
  return wxString::Format("TavroScope5 cannot create its lock file in %s and does not start.", folder);
}

namespace {
// wx's own messages (a file it could not remove, an image it could not read) go to the
// program's log: the person is told by the program's own messages, which name the cause,
// never by a toolkit box about an internal file.
class ProgramLogTarget : public wxLog {
 protected:
  void DoLogRecord(wxLogLevel level, const wxString &text, const wxLogRecordInfo &) override {
    if (level > wxLOG_Info) return;  // wx's debug and trace lines
    const int ours = level <= wxLOG_Error ? 1 : level == wxLOG_Warning ? 0 : 2;
    WriteLog(ours, __FILE__, __LINE__, "wx: " + text);
  }
};
}  // namespace

void InstallProgramLogTarget() {
  delete wxLog::SetActiveTarget(new ProgramLogTarget);
}

fs::path ExecutableFolder() {
  const fs::path executable = wxStandardPaths::Get().GetExecutablePath().utf8_string();
  return executable.has_parent_path() ? executable.parent_path() : fs::path(".");
}

bool LoadExifTemplate() {
  return ExifTemplate.Load(wxString::FromUTF8((ProgramFolder / "res" / "exif.xml").string()));
}

void InstallGuiMessageBoxes(std::function<int(const tavro::msgbox::Request &)> show) {
  if (!show) show = ShowWxMessageBox;
  // Shown by the window thread's event loop, or by its waits for another thread.
  tavro::msgbox::SetWindowPresenter(show, [] {
    if (!wxTheApp) return false;
    wxTheApp->CallAfter([] { tavro::msgbox::ShowWaiting(); });
    return true;
  });
}

bool TavroStartUp(int argc, std::unique_ptr<wxSingleInstanceChecker> &checker) {
  SetupAppDataFolders();
  if (IsHandOverArgCount(argc)) HandOverMode = 1;
  // The program's own files lie beside it, whatever folder it was started from.
  ProgramFolder = ExecutableFolder();
  ProgramFolderNarrow = (ProgramFolder / "").string();

  checker = std::make_unique<wxSingleInstanceChecker>();
  if (!checker->Create(kSingleInstanceName)) {
    // Without its lock file the program cannot tell whether it runs twice: that is an
    // error to report, not a second instance.
    checker.reset();
    tavro::msgbox::Show(std::string(LockFileFailureText(wxGetHomeDir()).utf8_str()), "Message",
                        tavro::msgbox::kOk);
    if (HandOverMode) CreateHandOverMarker();
    return false;
  }
  if (checker->IsAnotherRunning()) {
    checker.reset();
    if (HandOverMode) CreateHandOverMarker();
    return false;
  }
  // The only instance: a save temporary left in the work folder is a save that never ended.
  RemoveStaleStateFileTemporaries(WorkFolder);

  wxInitAllImageHandlers();

  int failure = ReserveWorkBuffers();
  if (failure != 0) {
    tavro::msgbox::Show(std::string(NotEnoughMemoryText(failure).utf8_str()), "Message", tavro::msgbox::kOk);
    if (HandOverMode) CreateHandOverMarker();
    return false;
  }

  BindImageLibrary();
  ProgressTarget = &ScanProgress;
  LoadExifTemplate();  // the writers work without the template
  return true;
}

void TavroShutDown(std::unique_ptr<wxSingleInstanceChecker> &checker) {
  if (OpenWorkFolderOnExit) tavro::launch::OpenWithDesktop(WorkFolder);
  checker.reset();
  if (HandOverMode) CreateHandOverMarker();
  ClearFilmTermLists();
  FreeWorkBuffers();
  ClearLanguageList();
}

namespace {

// A termination request (SIGTERM, as a session's end sends it; SIGINT, Ctrl-C in the
// terminal the program was started from; SIGHUP, that terminal closed): the handler only
// marks it; the watch below ends the program as a person would, so that the settings are
// saved and no report is left cut off.
volatile sig_atomic_t g_terminationRequested = 0;

void OnTerminationSignal(int) {
  g_terminationRequested = 1;
}

// Every 200 ms on the window thread, once a termination was asked for: a running prescan
// or scan is cancelled through its Cancel button and the confirmation's Yes, any other
// dialog as its Cancel closes it, then the main window closes as Exit closes it.
class TerminationWatch : public wxTimer {
 public:
  void Notify() override {
    if (!g_terminationRequested) return;
    if (!m_logged) {
      TAVRO_LOG(1, "a termination was asked for: the program ends as Exit ends it");
      m_logged = true;
    }
    for (wxWindow *w : wxTopLevelWindows) {
      auto *dialog = dynamic_cast<wxDialog *>(w);
      if (!dialog || !dialog->IsModal()) continue;
      if (auto *run = dynamic_cast<TavroDialogProgressBase *>(dialog)) {
        if (run->m_pStopDialog && run->m_pStopDialog->IsModal()) {
          run->m_pStopDialog->EndModal(progress::kConfirmYes);
        } else if (run->m_pButtonCancel && run->m_pButtonCancel->IsEnabled() && !run->m_pStopDialog) {
          wxCommandEvent click(wxEVT_BUTTON, run->m_pButtonCancel->GetId());
          click.SetEventObject(run->m_pButtonCancel);
          run->m_pButtonCancel->GetEventHandler()->AddPendingEvent(click);
        }
        return;  // the run's dialog ends itself once its thread has ended
      }
      if (!dynamic_cast<TavroDialogPrescanStop *>(dialog)) dialog->EndModal(wxID_CANCEL);
      return;
    }
    if (MainWindow) MainWindow->Close(false);
    Stop();
  }

 private:
  bool m_logged = false;
};

TerminationWatch &Watch() {
  static TerminationWatch watch;
  return watch;
}

void WatchForTermination() {
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal the program's starter had set to be ignored (nohup, a background start)
    // stays ignored.
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  Watch().Start(200);
}

}  // namespace

bool TavroApp::OnInit() {
  // Under a file-size limit (ulimit -f) the system ends a program at its first write beyond
  // the limit; ignored, the write fails with EFBIG instead, and the writer tells that cause.
  std::signal(SIGXFSZ, SIG_IGN);
  // Sockets start here, on the main thread: the scan thread's internet check before an
  // upload cannot start them itself.
  wxSocketBase::Initialize();
  InstallGuiMessageBoxes();
  InstallProgramLogTarget();
  if (!TavroStartUp(argc, m_pChecker)) return false;
  auto *frame = new TavroMain("TavroScope5");
  frame->Show();
  WatchForTermination();
  // The work buffers' pages are mapped only now: the mapping holds the address space's lock
  // for each piece it maps, so while the window was built every memory request of this
  // thread waited for a piece, which delayed the window by one to two seconds.
  MapWorkBuffers();
  return true;
}

int TavroApp::OnExit() {
  Watch().Stop();
  TavroShutDown(m_pChecker);
  tavro::msgbox::SetWindowPresenter(nullptr, nullptr);
  return 0;
}
