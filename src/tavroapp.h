// The application object: start-up and shutdown of the main program.
//
// Start-up (OnInit): prepare the application-data folders, mark hand-over mode when the
// program was started with exactly one argument (the TWAIN source passes "twain"),
// refuse a second instance ("TavroScope5"), reserve the work buffers, load the EXIF
// template res/exif.xml and create the main window. In hand-over mode every way of ending
// without an image (second instance, no memory, exit) leaves image_ok.tmp in the work
// folder so the TWAIN source stops waiting.
#pragma once

#include <wx/app.h>
#include <wx/snglinst.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "msgbox.h"
#include "tavroxml.h"

// The value of the version marker that marks a work folder prepared by this version.
constexpr uint16_t kVersionMarkerValue = 52080;
// The name of the single-instance check.
constexpr const char *kSingleInstanceName = "TavroScope5";

// Sets the folders of tavroglobals.h and prepares them; on a new install or an update it
// deletes the program's own files from the work folder (and no other file). A version
// marker that cannot be read counts as this version's and is written anew. Always true.
bool SetupAppDataFolders();

// Hand-over mode is selected by an argument count of 2 (program name and one argument).
bool IsHandOverArgCount(int argc);

// Creates the empty hand-over marker image_ok.tmp in the work folder.
void CreateHandOverMarker();

// The work buffers are reserved through an allocator that tests may replace
// (an empty function restores malloc and free).
struct WorkBufferAllocator {
  std::function<void *(size_t)> allocate;
  std::function<void(void *)> release;
};
void SetWorkBufferAllocator(WorkBufferAllocator allocator);
// Reserves SharedImageBuffer, WorkBuffer1 and WorkBuffer2 in that order. Returns 0, or
// the number of the "Not enough memory" message of the first failure (1, 2 or 5).
int ReserveWorkBuffers();
// Has the system map every page of the work buffers now, on a thread of its own, without
// touching their contents: otherwise the first scan pays a page fault for each page it
// writes (some 880 MB of them), and later scans none. The program starts it once its main
// window is shown, not in TavroStartUp. FreeWorkBuffers stops the mapping and waits for its
// thread.
void MapWorkBuffers();
// Waits until the pages that MapWorkBuffers asked for are mapped.
void WaitWorkBuffersMapped();
void FreeWorkBuffers();
wxString NotEnoughMemoryText(int number);
// The message when the single-instance lock file cannot be created in folder.
wxString LockFileFailureText(const wxString &folder);
// A message box's text with every run of characters without a space (a long path) broken
// into lines, so that the box is never wider than the screen.
wxString FitMessageText(const wxString &text);
// The text a message box shows on a screen whose client area is screenHeight pixels high,
// measured with dc (set to the box's font): FitMessageText's text while its lines take at
// most half that height; else each run without a space (a path) is cut in its middle, its
// start and its last names kept, and where the words alone are still too many lines, lines
// from the text's middle give way, so that the box and its buttons lie on the screen.
wxString FitMessageTextToScreen(const wxString &text, const wxDC &dc, int screenHeight);
// Shows the toolkit's message box (every box of the program and of its drivers comes here)
// with its text fitted to the screen the program's window is on; a text that had to be
// shortened is written whole to the log. Returns the toolkit's answer (wxOK, wxYES ...).
int ShowFittedMessageBox(const wxString &text, const wxString &caption, int wxStyle,
                         wxWindow *parent = nullptr);

// Sends wx's own log messages to Debug.log instead of the toolkit's message boxes.
void InstallProgramLogTarget();

// The folder of the running program's executable: its plug-ins, languages, resources and
// model data lie there (ProgramFolder), whatever the current folder is.
std::filesystem::path ExecutableFolder();

// The EXIF template of the image writers, loaded from ProgramFolder / "res/exif.xml".
extern TavroXml ExifTemplate;
bool LoadExifTemplate();

// Shows message boxes of the msgbox layer, the program's and its drivers', on the GUI
// thread; a request from another thread is marshalled there and its caller waits for the
// answer. show presents one box on the GUI thread (the framework's message box unless a
// test gives its own).
void InstallGuiMessageBoxes(std::function<int(const tavro::msgbox::Request &)> show = nullptr);

// OnInit's steps before the main window, with the argument count and the checker that
// the application keeps. False ends the program.
bool TavroStartUp(int argc, std::unique_ptr<wxSingleInstanceChecker> &checker);
// OnExit's steps.
void TavroShutDown(std::unique_ptr<wxSingleInstanceChecker> &checker);

class TavroApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;

 private:
  std::unique_ptr<wxSingleInstanceChecker> m_pChecker;
};

wxDECLARE_APP(TavroApp);
