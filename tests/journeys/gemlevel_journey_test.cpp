// A person on a scanner that offers Digital ROC and GEM (model 46, negative film, Digital ROC
// on as the model starts) prescans and scans, then switches Digital GEM on at level 100 on
// the ROC/GEM page of the Preference dialog and scans again: the scan takes the new level
// (it previews again, as the level stored with the preview differs) and writes the frame.
#include <gtest/gtest.h>
#include <wx/notebook.h>

#include "journey_fixture.h"
#include "tavrodialogpreference.h"
#include "tavrodialogpreference_igr.h"

namespace journey {
namespace {

class GemLevelJourney : public Journey {
 protected:
  // The Preference dialog from the tool panel: its ROC/GEM tab clicked, Digital GEM
  // ticked, the level typed over with the given text, then OK.
  void ChooseGemLevel(const std::string &level) {
    wxUIActionSimulator sim;
    TavroDialogPreference *dialog = nullptr;
    wxPoint tab;
    const auto moveTo = [&sim](wxWindow *w) {
      const wxRect r = w->GetScreenRect();
      sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
      return true;
    };
    Steps script(
        {[&] {
           dialog = dynamic_cast<TavroDialogPreference *>(ModalDialog());
           if (!dialog || !dialog->m_pIGR || !dialog->m_pButtonOK->IsShownOnScreen()) return false;
           // The tab of the ROC/GEM page, found where the notebook says it lies.
           const int page = dialog->m_pNotebook->FindPage(dialog->m_pIGR);
           if (page == wxNOT_FOUND) return false;
           for (int y = 2; y < 60; y += 4)
             for (int x = 2; x < dialog->m_pNotebook->GetSize().x; x += 4)
               if (dialog->m_pNotebook->HitTest(wxPoint(x, y)) == page) {
                 tab = dialog->m_pNotebook->ClientToScreen(wxPoint(x + 6, y + 4));
                 sim.MouseMove(tab.x, tab.y);
                 return true;
               }
           return false;
         },
         [&] { return sim.MouseClick(); },
         [&] {
           return dialog->m_pIGR->m_pCheckGEM->IsShownOnScreen() && moveTo(dialog->m_pIGR->m_pCheckGEM);
         },
         [&] { return dialog->m_pIGR->m_pCheckGEM->GetValue() || sim.MouseClick(); },
         [&] {
           return dialog->m_pIGR->m_pCheckGEM->GetValue() && dialog->m_pIGR->m_pTextGEMLevel->IsEnabled();
         },
         [&] { return moveTo(dialog->m_pIGR->m_pTextGEMLevel); }, [&] { return sim.MouseClick(); },
         [&] { return sim.Char('a', wxMOD_CONTROL); }, [&] { return sim.Text(level.c_str()); },
         [&] { return dialog->m_pIGR->m_pTextGEMLevel->GetValue() == level; },
         [&] { return moveTo(dialog->m_pButtonOK); }, [&] { return sim.MouseClick(); },
         [&] { return !ModalDialog(); }});
    script.Run(60000);
    Click(ToolButton(toolmain::ToolButton::Preference));
    PumpUntil([&script] { return script.Done(); }, 60000);
    script.Stop();
    EXPECT_TRUE(script.Done()) << script.Left() << " steps of the preference dialog were not done";
  }
};

TEST_F(GemLevelJourney, GemChosenOnTheRocGemPageReachesTheScan) {
  StartOptions options;
  options.profile = "profile = zk58-46\nscene = negative-135\nplacement = 13.95, 5\n";
  options.model = 46;
  options.settings = {{"FilmType", 1}, {"FileType", 1}, {"DPI", 600}};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const Picture plain = ReadPicture(Scan());
  ASSERT_TRUE(plain.Ok());
  EXPECT_EQ(ScanReport().find("Preview Total Time"), std::string::npos) << "the first scan previewed again";

  ASSERT_NO_FATAL_FAILURE(ChooseGemLevel("100"));
  ASSERT_FALSE(HasFailure());
  const Picture gem = ReadPicture(Scan());
  ASSERT_TRUE(gem.Ok());
  EXPECT_NE(ScanReport().find("Preview Total Time"), std::string::npos)
      << "the scan did not see the level that differs from the preview's";
  // The new preview pass takes a fresh automatic crop: the frame, within a few percent.
  EXPECT_NEAR(gem.width, plain.width, 0.06 * plain.width);
  EXPECT_NEAR(gem.height, plain.height, 0.06 * plain.height);
  EXPECT_EQ(Written(m_stageBefore, Listing(".")), std::vector<std::string>())
      << "the program wrote into the folder it was started from";
}

}  // namespace
}  // namespace journey
