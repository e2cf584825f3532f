// A person on a scanner that offers Digital ROC and GEM (model 46, negative film, Digital ROC
// on as the model starts) prescans and scans, then switches Digital GEM on at level 100 on
// the ROC/GEM page of the Preference dialog and scans again: the scan takes the new level
// (it previews again, as the level stored with the preview differs) and writes the frame.
// On model 44 the automatic frame of each such new preview is the film's frame.
#include <gtest/gtest.h>
#include <wx/notebook.h>

#include "journey_fixture.h"
#include "tavrodialogpreference.h"
#include "tavrodialogpreference_igr.h"

namespace journey {
namespace {

class GemLevelJourney : public Journey {
 protected:
  // The Preference dialog from the tool panel: its ROC/GEM tab clicked, the page's steps
  // (given the page and the mouse), then OK.
  void WorkRocGemPage(const std::function<std::vector<std::function<bool()>>(
                          TavroDialogPreference_IGR *&, wxUIActionSimulator &)> &pageSteps) {
    wxUIActionSimulator sim;
    TavroDialogPreference *dialog = nullptr;
    TavroDialogPreference_IGR *page = nullptr;
    wxPoint tab;
    std::vector<std::function<bool()>> steps = {
        [&] {
          dialog = dynamic_cast<TavroDialogPreference *>(ModalDialog());
          if (!dialog || !dialog->m_pIGR || !dialog->m_pButtonOK->IsShownOnScreen()) return false;
          // The tab of the ROC/GEM page, found where the notebook says it lies.
          const int index = dialog->m_pNotebook->FindPage(dialog->m_pIGR);
          if (index == wxNOT_FOUND) return false;
          for (int y = 2; y < 60; y += 4)
            for (int x = 2; x < dialog->m_pNotebook->GetSize().x; x += 4)
              if (dialog->m_pNotebook->HitTest(wxPoint(x, y)) == index) {
                tab = dialog->m_pNotebook->ClientToScreen(wxPoint(x + 6, y + 4));
                sim.MouseMove(tab.x, tab.y);
                page = dialog->m_pIGR;
                return true;
              }
          return false;
        },
        [&] { return sim.MouseClick(); }};
    for (auto &step : pageSteps(page, sim)) steps.push_back(step);
    steps.push_back([&] { return MoveTo(sim, dialog->m_pButtonOK); });
    steps.push_back([&] { return sim.MouseClick(); });
    steps.push_back([&] { return !ModalDialog(); });
    Steps script(steps);
    RunInPreferenceDialog(script);
  }

  // Digital GEM ticked and its level typed over with the given text.
  void ChooseGemLevel(const std::string &level) {
    WorkRocGemPage([level](TavroDialogPreference_IGR *&page, wxUIActionSimulator &sim) {
      return std::vector<std::function<bool()>>{
          [&] { return page->m_pCheckGEM->IsShownOnScreen() && MoveTo(sim, page->m_pCheckGEM); },
          [&] { return page->m_pCheckGEM->GetValue() || sim.MouseClick(); },
          [&] { return page->m_pCheckGEM->GetValue() && page->m_pTextGEMLevel->IsEnabled(); },
          [&] { return MoveTo(sim, page->m_pTextGEMLevel); },
          [&] { return sim.MouseClick(); },
          [&] { return sim.Char('a', wxMOD_CONTROL); },
          [&sim, level] { return sim.Text(level.c_str()); },
          [&page, level] { return page->m_pTextGEMLevel->GetValue() == level; }};
    });
  }

  // The scan report of the latest scan (each scan's base name has its own).
  std::string LatestScanReport() const {
    fs::path latest;
    fs::file_time_type when{};
    for (const auto &entry : fs::directory_iterator(m_work))
      if (entry.path().filename().string().find("scan_info.txt") != std::string::npos &&
          (latest.empty() || entry.last_write_time() > when))
        latest = entry.path(), when = entry.last_write_time();
    return latest.empty() ? std::string() : ReadText(latest);
  }

  // Digital ROC unticked.
  void UntickRoc() {
    WorkRocGemPage([](TavroDialogPreference_IGR *&page, wxUIActionSimulator &sim) {
      return std::vector<std::function<bool()>>{
          [&] { return page->m_pCheckROC->IsShownOnScreen() && MoveTo(sim, page->m_pCheckROC); },
          [&] { return !page->m_pCheckROC->GetValue() || sim.MouseClick(); },
          [&] { return !page->m_pCheckROC->GetValue(); }};
    });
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

namespace journey {
namespace {

// The frame a scan's own preview chose, as its scan report gives it in the preview's pixels,
// against the film's first frame under the holder window of Zm41qk44() (placement 13.95, 5
// mm): IoU at least 0.9, so all of the frame and little else; the file is that frame at
// the scan resolution.
void ExpectTheFilmsFrame(const std::string &report, const Picture &scan, int previewDpi, int scanDpi,
                         const char *after) {
  SCOPED_TRACE(after);
  ASSERT_NE(report.find("Preview Total Time"), std::string::npos) << "the scan did not preview again";
  std::array<int, 4> found{};
  const size_t at = report.rfind("Final Crop 0:");
  ASSERT_NE(at, std::string::npos) << report;
  ASSERT_EQ(std::sscanf(report.c_str() + at, "Final Crop 0: %d %d %d %d", &found[0], &found[1], &found[2],
                        &found[3]),
            4);
  const auto scene = tavro::simfilm::Scene::Create("negative-135");
  ASSERT_TRUE(scene);
  const tavro::simfilm::Rect f = scene->Frames().at(0);
  const double p = previewDpi / 25.4;
  const std::array<int, 4> truth = {int(std::lround((f.left - 13.95) * p)), int(std::lround((f.top - 5) * p)),
                                    int(std::lround((f.right - 13.95) * p)),
                                    int(std::lround((f.bottom - 5) * p))};
  const double ix = std::min(found[2], truth[2]) - std::max(found[0], truth[0]);
  const double iy = std::min(found[3], truth[3]) - std::max(found[1], truth[1]);
  const double inter = ix > 0 && iy > 0 ? ix * iy : 0;
  const double areaFound = double(found[2] - found[0]) * (found[3] - found[1]);
  const double areaTruth = double(truth[2] - truth[0]) * (truth[3] - truth[1]);
  EXPECT_GE(inter / (areaFound + areaTruth - inter), 0.9)
      << "the new frame " << found[0] << " " << found[1] << " " << found[2] << " " << found[3]
      << ", the film's frame " << truth[0] << " " << truth[1] << " " << truth[2] << " " << truth[3];
  const double k = double(scanDpi) / previewDpi;
  EXPECT_NEAR(scan.width, (found[2] - found[0]) * k, 0.03 * (found[2] - found[0]) * k + 2);
  EXPECT_NEAR(scan.height, (found[3] - found[1]) * k, 0.03 * (found[3] - found[1]) * k + 2);
}

// On zm41qk-44 (negative film, Digital ROC on as the model starts) a person prescans, then
// switches Digital GEM on and scans, then switches Digital ROC off and scans again: each
// scan previews again, as a level stored with the preview differs, and its new automatic
// frame is still the film's frame.
TEST_F(GemLevelJourney, GemOnThenRocOffAfterThePrescanStillScanTheFilmsFrame) {
  ASSERT_NO_FATAL_FAILURE(Start(Zm41qk44()));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const int previewDpi = CurrentDocument()->GetCurrentFrame()->m_nResolution;
  ASSERT_NO_FATAL_FAILURE(ChooseGemLevel("50"));
  ASSERT_FALSE(HasFailure());
  const Picture gem = ReadPicture(Scan());
  ASSERT_TRUE(gem.Ok());
  ExpectTheFilmsFrame(LatestScanReport(), gem, previewDpi, 600, "GEM on");
  ASSERT_NO_FATAL_FAILURE(UntickRoc());
  ASSERT_FALSE(HasFailure());
  const Picture noRoc = ReadPicture(Scan());
  ASSERT_TRUE(noRoc.Ok());
  ExpectTheFilmsFrame(LatestScanReport(), noRoc, previewDpi, 600, "then ROC off");
}

}  // namespace
}  // namespace journey
