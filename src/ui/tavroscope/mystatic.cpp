// The About dialog's hidden double clicks (see mystatic.h).
#include "mystatic.h"

#include "engineermode.h"
#include "tavrodialogabout.h"

// clang-format off
wxBEGIN_EVENT_TABLE(MyStaticText, wxStaticText)
  EVT_LEFT_DCLICK(MyStaticText::OnLeftDClick)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(MyStaticBox, wxStaticBox)
  EVT_LEFT_DCLICK(MyStaticBox::OnLeftDClick)
wxEND_EVENT_TABLE()
    // clang-format on

    void MyStaticText::OnLeftDClick(wxMouseEvent &) {
  // The dialog is reached through a global pointer rather than as this control's parent, so both
  // pointers are tested before the label is written.
  if (AboutDialog && AboutDialog->m_pTextSoftwareVersion)
    AboutDialog->m_pTextSoftwareVersion->SetLabel(FullSoftwareVersion());
}

void MyStaticBox::OnLeftDClick(wxMouseEvent &event) {
  // Outside the strip nothing happens, because the return comes before the host is built.
  if (!StaticBoxToggles(event.GetY())) return;
  ProgramEngineerHost host;
  ToggleEngineerModePlain(host);
}
