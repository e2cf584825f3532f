// Control sizes that hold their content. The windows place their controls at fixed
// positions and sizes; a size smaller than what the toolkit needs for a control's text or
// picture cuts the text (a colour-depth box showing "8 b") or, for buttons and spin
// buttons, leaves the toolkit no room for the content at all.
#pragma once

#include <wx/gdicmn.h>

#include <vector>

class wxButton;
class wxWindow;

// Grows every shown or hidden control under window (depth first) that is narrower or lower
// than its best size to that size, keeping its top-left corner; a one-line text box grows
// to the width of the value it shows (its best size is a comfortable width, not its
// content). Picture buttons keep their sizes: their places are laid out for them and their
// pictures fit. The controls in keep keep their sizes too (a window that switches one
// between sizes of its own). Then, in each window, a shown control that covers a later one
// moves that one the least way off it (right on a shared row, else down), group boxes grow
// around the controls that started inside them, and the window grows over what reaches
// past its edge: the fixed places hold wherever the texts fit.
void GrowControlsToBestSize(wxWindow *window, const std::vector<wxWindow *> &keep = {});

// Grows window's controls now and again each time window is shown: the toolkit measures
// some controls (combo boxes) fully only once their window is on the screen.
void KeepControlsToBestSize(wxWindow *window, const std::vector<wxWindow *> &keep = {});

// The small "i" button that explains the control it stands beside: at pos, as small as its
// letter allows (a fixed 15 x 18 leaves the toolkit no room for the letter).
wxButton *NewInfoButton(wxWindow *parent, int id, const wxPoint &pos);
