// The rulers' scales and film-step markers, free of any window: where the ticks of each
// unit fall along one axis, how long they are and what they read, which marker a press
// picks, where a dragged marker stops and how many motor steps its offset makes.
#pragma once

#include <string>
#include <vector>

namespace rulerticks {

// The units of MeasureUnit.
enum Unit { kPixels = 0, kCentimetres = 1, kInches = 2 };

struct Tick {
  int pos = 0;        // window position along the axis
  int length = 0;     // 10 or 5 pixels
  bool text = false;  // a label is drawn (it may be empty)
  std::string label;
};

// The axis a ruler draws: client length, display-image length D, working-image length B
// (half the base resolution without an image), scan-area length in inches, ZoomLevel and
// the scroll position.
struct Axis {
  int client = 0;
  int display = 0;
  int working = 0;
  float areaInches = 0;
  int zoom = 1;
  int scroll = 0;
};

// The working-image pixels between two ticks: half a centimetre or half an inch of the
// scan area; 0 when the unit has no such step or the values give none.
float Step(Unit unit, const Axis &axis);

// Every tick of the unit on the axis. Pixels: a tick every 10 image pixels, 10 long and
// labelled "%d" every 150. Centimetres: a tick every half centimetre, labelled "%0.1f" on
// the whole ones (the half ones carry an empty label). Inches: every half inch, all
// labelled. A step that is not a finite pixel or more gives no ticks.
std::vector<Tick> Ticks(int unit, const Axis &axis);

// The marker a press at window x picks on a display image D wide: 1 the left (x <= 5),
// 2 the right (within 5 of D - 1), 0 none.
int PickMarker(int x, int D);
// A dragged marker's position, kept on the display image.
int ClampMarker(int x, int D);
// The motor steps of a marker offset: the display width is 360 steps.
int StepsOf(int offset, int D);

}  // namespace rulerticks
