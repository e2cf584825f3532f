// The application object: start-up and shutdown of the main program.
#pragma once

#include <wx/app.h>

class TavroApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;
};

wxDECLARE_APP(TavroApp);
