#include "tavroapp.h"

#include <wx/frame.h>

bool TavroApp::OnInit() {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "TavroScope5", wxDefaultPosition, wxSize(1024, 700));
  frame->Show();
  return true;
}

int TavroApp::OnExit() { return 0; }
