// The About dialog's two controls with hidden double clicks: MyStaticText, the caption of
// the software-version row (shows the full version), and MyStaticBox, the system-
// information group box (its top strip switches engineer mode with the plain titles).
// Both reach the dialog through AboutDialog and pass no event on.
#pragma once

#include <wx/statbox.h>
#include <wx/stattext.h>

class MyStaticText : public wxStaticText {
 public:
  using wxStaticText::wxStaticText;
  void OnLeftDClick(wxMouseEvent &event);

 private:
  wxDECLARE_EVENT_TABLE();
};

class MyStaticBox : public wxStaticBox {
 public:
  using wxStaticBox::wxStaticBox;
  void OnLeftDClick(wxMouseEvent &event);

 private:
  wxDECLARE_EVENT_TABLE();
};
