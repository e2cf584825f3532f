// The main window.
#include "tavromain.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tavrodialoginit.h"
#include "tavrodialoglang.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

namespace fs = std::filesystem;

wxBEGIN_EVENT_TABLE(TavroMain, wxFrame) EVT_TIMER(wxID_ANY, TavroMain::OnMainTimer)
    EVT_CLOSE(TavroMain::OnClose) wxEND_EVENT_TABLE()

        TavroMain::TavroMain(wxWindow *parent, const wxString &title)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxSize(1024, 700)), m_MainTimer(this) {
  ChooseLanguage(this);
  {
    TavroDialogInit init(this);
    init.ShowModal();
  }
  if (TheScanner) TheScanner->SetLogFolder();
  m_MainTimer.Start(1000);
}

TavroMain::~TavroMain() {
  m_MainTimer.Stop();
  delete TheScanner;  // stops the poller, sends command 2 and unloads the library
  TheScanner = nullptr;
}

void TavroMain::OnMainTimer(wxTimerEvent &event) {
  if (event.GetTimer().GetId() != m_MainTimer.GetId()) return;
  if (m_bFirstTick) {
    m_bFirstTick = false;
    FirstTick();
  }
}

void TavroMain::FirstTick() {
  KeepStartupLog();
  DeleteWorkImages();
}

void TavroMain::OnClose(wxCloseEvent &event) {
  m_MainTimer.Stop();
  SaveSettingsOnClose(TheScanner && TheScanner->m_bDeviceAnswered);
  Destroy();
}

void KeepStartupLog() {
  if (WorkFolder.empty()) return;
  std::error_code ec;
  fs::path log = WorkFolder / "Debug.log";
  if (!fs::exists(log, ec)) return;
  fs::copy_file(log, WorkFolder / "Debug-Init.log", fs::copy_options::overwrite_existing, ec);
  fs::remove(log, ec);
}

void DeleteWorkImages() {
  if (WorkFolder.empty()) return;
  std::error_code ec;
  for (fs::directory_iterator it(WorkFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".jpg" || ext == ".tif") fs::remove(it->path(), fileEc);
  }
}
