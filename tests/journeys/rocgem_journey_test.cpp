// A person on a scanner that offers Digital ROC and GEM (model 46) opens the Preference
// dialog from the tool panel: the dialog offers the ROC/GEM page, since the start-up found
// the model offers it.
#include <gtest/gtest.h>
#include <wx/notebook.h>

#include "journey_fixture.h"
#include "tavrodialogpreference.h"
#include "tavrodialogpreference_igr.h"

namespace journey {
namespace {

// The steps run while the modal dialog is open: they look through its notebook, then cancel it,
// and the checks on what they noted follow once it has closed.
TEST_F(Journey, ThePreferenceDialogOffersRocAndGemOnAModelThatHasThem) {
  StartOptions options;
  options.profile = "profile = zk58-46\nscene = negative-135\n";
  options.model = 46;
  options.settings = {{"FilmType", 1}};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  // A skip raised inside Start is no fatal failure, so the assertion above lets it through and the
  // test has to leave by itself.
  if (IsSkipped()) return;

  wxUIActionSimulator sim;
  wxWindow *button = ToolButton(toolmain::ToolButton::Preference);
  ASSERT_TRUE(button && button->IsShownOnScreen()) << "no preference button";
  bool offered = false, opened = false;
  wxString pages;
  Steps script({[&] {
                  auto *dialog = dynamic_cast<TavroDialogPreference *>(ModalDialog());
                  // Returning false has the step tried again, so nothing is read before the
                  // dialog's Cancel button is on the screen.
                  if (!dialog || !dialog->m_pNotebook || !dialog->m_pButtonCancel->IsShownOnScreen())
                    return false;
                  opened = true;
                  for (size_t i = 0; i < dialog->m_pNotebook->GetPageCount(); ++i) {
                    pages += dialog->m_pNotebook->GetPageText(i) + "; ";
                    // The page is known by its window, not its label; the labels gathered in pages
                    // serve only the failure message.
                    offered = offered || (dialog->m_pIGR && dialog->m_pNotebook->GetPage(i) ==
                                                                static_cast<wxWindow *>(dialog->m_pIGR));
                  }
                  const wxRect r = dialog->m_pButtonCancel->GetScreenRect();
                  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
                  return true;
                },
                [&] { return sim.MouseClick(); }, [&] { return !ModalDialog(); }});
  // Started before the click, so that the steps are already waiting when the modal dialog opens.
  script.Run(60000);
  Click(button);
  PumpUntil([&script] { return script.Done(); }, 60000);
  script.Stop();
  ASSERT_TRUE(opened) << "the preference dialog did not open";
  EXPECT_TRUE(offered) << "pages: " << pages;
}

}  // namespace
}  // namespace journey
