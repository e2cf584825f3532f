// Bad input a person meets on zk58-65: the program started from a folder other than its
// own, as a desktop launcher or a shell in another folder starts it, and an image name that
// would take the pictures out of the folder the person chose, stored in the settings and
// typed into the Preference dialog. The program reads its own files beside its executable,
// and every picture lands in the pictures folder under a plain name.
#include <gtest/gtest.h>
#include <wx/textctrl.h>

#include "journey_fixture.h"
#include "tavrodialogpreference.h"
#include "tavrodialogpreference_scansetting.h"

namespace journey {
namespace {

class BadInputJourney : public Journey {
 protected:
  // Every file whose name starts with the text: below the private home, and in the folder
  // that holds the home (where a name two folders above the pictures folder would land).
  std::vector<fs::path> FilesNamed(const std::string &start) const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(m_home->Root(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind(start, 0) == 0) found.push_back(it->path());
    for (fs::directory_iterator it(m_home->Root().parent_path(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind(start, 0) == 0) found.push_back(it->path());
    return found;
  }

  // The Preference dialog from the tool panel: the base file name typed over with the given
  // text and OK clicked; the dialog must stay open with one message, then Cancel closes it.
  void TypeRefusedImageName(const std::string &name) {
    wxUIActionSimulator sim;
    TavroDialogPreference *dialog = nullptr;
    size_t boxesBefore = 0;
    Steps script(
        {[&] {
           dialog = dynamic_cast<TavroDialogPreference *>(ModalDialog());
           if (!dialog || !dialog->m_pScanSetting || !dialog->m_pButtonOK->IsShownOnScreen()) return false;
           return dialog->m_pScanSetting->m_pTextBaseFileName->IsShownOnScreen() &&
                  MoveTo(sim, dialog->m_pScanSetting->m_pTextBaseFileName);
         },
         [&] { return sim.MouseClick(); }, [&] { return sim.Char('a', wxMOD_CONTROL); },
         [&] { return sim.Text(name.c_str()); },
         [&] { return dialog->m_pScanSetting->m_pTextBaseFileName->GetValue() == wxString::FromUTF8(name); },
         [&] {
           boxesBefore = m_boxes->Count();
           return MoveTo(sim, dialog->m_pButtonOK);
         },
         [&] { return sim.MouseClick(); },
         // The refusal: one message, and the dialog still open for the name to be mended.
         [&] { return m_boxes->Count() > boxesBefore; },
         [&] { return ModalDialog() == dialog && MoveTo(sim, dialog->m_pButtonCancel); },
         [&] { return sim.MouseClick(); }, [&] { return !ModalDialog(); }});
    RunInPreferenceDialog(script);
  }
};

TEST_F(BadInputJourney, StartedElsewhereWithAClimbingImageNameEveryPictureStaysInThePicturesFolder) {
  StartOptions options = Zk5865();
  const fs::path desktop = m_home->Root() / "Desktop";
  fs::create_directories(desktop);
  options.startFolder = desktop;
  // A name of this test's own, so that no other test's file is taken for it.
  const std::string escaping = "../../escaped_" + m_home->Root().filename().string();
  options.texts = {{"ImageName", escaping}};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  // The language file was found: the menus carry their texts.
  EXPECT_FALSE(MainWindow->GetMenuBar()->GetMenuLabelText(0).empty());

  ASSERT_NO_FATAL_FAILURE(Prescan());
  const TavroImageFrame frame = *CurrentDocument()->GetCurrentFrame();
  const wxImage preview = CurrentDocument()->m_imgDisplay.Copy();
  const fs::path first = Scan();
  ASSERT_FALSE(first.empty());
  const std::map<fs::path, fs::file_time_type> pictures = Pictures();
  ASSERT_EQ(pictures.size(), 1u);
  const fs::path written = pictures.begin()->first;
  EXPECT_EQ(written.parent_path(), m_pictures);
  EXPECT_EQ(written.filename().string().rfind("image", 0), 0u) << written;
  const Picture scan = ReadPicture(first);
  ASSERT_TRUE(scan.Ok());
  const wxRect shown(frame.m_nLeft, frame.m_nTop, frame.m_nRight - frame.m_nLeft,
                     frame.m_nBottom - frame.m_nTop);
  EXPECT_GE(Correlation(scan, FromImage(preview, shown)), 0.9) << "the file is not the previewed frame";

  // Typed where the person sets it, the same name is refused and the next scan keeps the
  // plain name.
  ASSERT_NO_FATAL_FAILURE(TypeRefusedImageName(escaping));
  const std::vector<tavro::msgbox::Request> boxes = TakeMessages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("cannot be the base file name"), std::string::npos) << boxes[0].text;
  ASSERT_FALSE(Scan().empty());
  for (const auto &[file, time] : Pictures()) {
    EXPECT_EQ(file.parent_path(), m_pictures);
    EXPECT_EQ(file.filename().string().rfind("image", 0), 0u) << file;
  }
  EXPECT_EQ(FilesNamed("escaped_" + m_home->Root().filename().string()), std::vector<fs::path>());
  EXPECT_EQ(Written(m_stageBefore, Listing(".")), std::vector<std::string>())
      << "the program wrote into the folder it was started from";
}

}  // namespace
}  // namespace journey
