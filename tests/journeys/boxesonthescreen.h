// A person at the message boxes of a journey: answers each box on the screen from a timer
// (so also while a box holds the event loop), reading it, moving the pointer onto its OK and
// clicking, again while the box stays (a click may be lost while the box maps). A box that
// twenty seconds of clicks do not close (its OK off the screen) is ended through the
// toolkit, so that the journey can tell it.
#pragma once

#include <wx/timer.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "toolkitboxes.h"

namespace journey {

// What the person saw of a box: its text, its bottom and the middle of its OK on the screen.
struct SeenBox {
  std::string text;
  int bottom = 0;
  int okX = 0, okY = 0;
};

class BoxesOnTheScreen : public wxTimer {
 public:
  BoxesOnTheScreen() { Start(100); }
  void Notify() override {
    const tavrotest::ToolkitBoxes boxes;
    if (!boxes.Bound()) return;
    void *box = nullptr;
    boxes.ForEachShown([&box](void *shown) {
      box = shown;
      return false;
    });
    m_open = box != nullptr;
    if (!box) return;
    int x = 0, y = 0;
    if (!boxes.OkCentre(box, &x, &y)) return;
    if (!boxes.Seen(box)) {
      boxes.MarkSeen(box);
      SeenBox seen{boxes.Text(box), 0, x, y};
      int top = 0;
      boxes.TopAndBottom(box, &top, &seen.bottom);
      m_seen.push_back(seen);
      m_ticks = 0;
      m_sim.MouseMove(x, y);
      return;
    }
    if (++m_ticks > kClickTicks) {
      m_forced = true;
      boxes.PressOk(box);
    } else if (m_ticks % 10 == 1) {
      m_sim.MouseMove(x, y);
      m_sim.MouseClick();
    }
  }
  const std::vector<SeenBox> &Seen() const { return m_seen; }
  // The texts of the boxes seen, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const SeenBox &seen : m_seen) texts.push_back(seen.text);
    return texts;
  }
  // Whether a box was on the screen at the last look.
  bool BoxOpen() const { return m_open; }
  // Whether a box had to be ended through the toolkit.
  bool Forced() const { return m_forced; }

 private:
  static constexpr int kClickTicks = 200;
  wxUIActionSimulator m_sim;
  std::vector<SeenBox> m_seen;
  bool m_open = false;
  bool m_forced = false;
  int m_ticks = 0;
};

}  // namespace journey
