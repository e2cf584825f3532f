// A driver library's own message box reaches the person in the window: on zk58-65 whose
// scanner refuses the exposure record's write, the prescan shows the driver's box on the
// screen while the window waits for the run, the person reads it and clicks its OK with the
// pointer, the run ends with the program's own cause in a box of its own, and Scan > Exit
// ends the program.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "journey_fixture.h"
#include "toolkitboxes.h"

namespace journey {
namespace {

class DriverBoxJourney : public Journey {};

struct ShownBox {
  std::string title, text;
};

// A step that answers the next message box on the screen as a person does: once a box is
// shown its title and text are kept, the pointer goes to its OK and clicks there, again
// while the box stays; the step is done when the box has gone.
std::function<bool()> ClickOkOfNextBox(std::shared_ptr<std::vector<ShownBox>> shown) {
  struct State {
    void *box = nullptr;
    std::string text;
    bool pointed = false;
    wxUIActionSimulator sim;
  };
  auto state = std::make_shared<State>();
  return [shown, state] {
    const tavrotest::ToolkitBoxes boxes;
    if (!boxes.Bound()) return false;
    void *now = nullptr;
    boxes.ForEachShown([&](void *box) {
      if (!state->box || (box == state->box && boxes.Text(box) == state->text)) now = box;
      return !now;
    });
    if (!state->box) {
      if (!now) return false;
      state->box = now;
      state->text = boxes.Text(now);
      shown->push_back({boxes.Title(now), state->text});
    } else if (!now) {
      return true;  // the box has gone
    }
    int x = 0, y = 0;
    if (!boxes.OkCentre(now, &x, &y)) return false;
    // The pointer goes there first, the click comes at the next step.
    if (!state->pointed) {
      state->sim.MouseMove(x, y);
      state->pointed = true;
    } else {
      state->sim.MouseClick();
      state->pointed = false;
    }
    return false;
  };
}

TEST_F(DriverBoxJourney, TheDriversOldFirmwareBoxIsShownAndThenTheProgramsCause) {
  StartOptions options = Zk5865();
  options.profile += "fault = check-condition on=0xDC sense=05/24/00 times=forever\n";
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  // From here the boxes are the window's own, read and answered on the screen.
  m_boxes.reset();
  auto shown = std::make_shared<std::vector<ShownBox>>();
  Steps answer({ClickOkOfNextBox(shown), ClickOkOfNextBox(shown)});
  answer.Run(180000);
  Click(ToolButton(toolmain::ToolButton::Prescan));
  EXPECT_TRUE(PumpUntil(
      [&] {
        return answer.Done() && !ModalDialog() && ToolButton(toolmain::ToolButton::Prescan)->IsEnabled();
      },
      180000))
      << "the prescan did not end with its two boxes answered";
  answer.Stop();
  m_boxes = std::make_unique<tavro::msgbox::Recorder>();
  ASSERT_EQ(shown->size(), 2u);
  EXPECT_EQ((*shown)[0].text, "Your firmware is old , please download new firmware and update it .");
  EXPECT_EQ((*shown)[0].title, "");
  EXPECT_EQ((*shown)[1].title, "TavroScope");
  EXPECT_EQ((*shown)[1].text, "The prescan failed: the scanner reported error 0x52400.");
  Menu(kMenuExit);
  ASSERT_TRUE(PumpUntil([] { return !MainWindow; }, 20000)) << "the program did not close";
}

}  // namespace
}  // namespace journey
