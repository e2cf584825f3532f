// `make run` with a display starts the program as a person finds the scanner: its film in
// the holder or the loader and that film's type chosen, which the main tool panel's film
// label shows from the start; whether the person's data folder holds no settings of the
// model yet or those an earlier session left with another film type (whose other
// settings stay as they were).
#include <gtest/gtest.h>

#include "journey_fixture.h"

namespace journey {
namespace {

struct MakeRunRow {
  const char *name;
  const char *profile;  // the scanner `make run` is started on
  // The film type an earlier session left in the model's settings, -1: no settings yet.
  int earlierFilmType;
  const char *label;  // the film label of the profile's film type
};
void PrintTo(const MakeRunRow &row, std::ostream *os) {
  *os << row.name;
}

class MakeRunJourney : public Journey, public ::testing::WithParamInterface<MakeRunRow> {};

TEST_P(MakeRunJourney, StartsWithTheFilmsTypeChosen) {
  const MakeRunRow &row = GetParam();
  StartOptions options = Staged(row.profile, 600);
  ASSERT_FALSE(options.profile.empty()) << "no staged profile " << row.profile;
  // The data folder as the person's earlier sessions left it.
  options.settings = {{"FileType", 1}};
  if (row.earlierFilmType >= 0) options.settings.push_back({"FilmType", row.earlierFilmType});
  const fs::path settings = m_work / ("setup_5.20_" + std::to_string(options.model) + ".xml");
  // Then `make run`; the program starts on the scanner it gave.
  options.prepare = [&](const fs::path &) {
    if (row.earlierFilmType < 0) fs::remove(settings);
    options.profile = tavrotest::RunStageOnDisplay(row.profile, m_home->Root() / "make-run");
  };
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ASSERT_FALSE(options.profile.empty()) << "make run did not start the program";
  TavroToolMain *panel = MainWindow->m_pToolMain;
  ASSERT_TRUE(panel && panel->FilmLabel(0));
  EXPECT_EQ(panel->FilmLabel(0)->GetLabel().utf8_string(), row.label);
  if (row.earlierFilmType >= 0)
    EXPECT_NE(ReadText(settings).find("<FileType Value=\"1\" />"), std::string::npos)
        << "the earlier session's settings: " << ReadText(settings);
}

INSTANTIATE_TEST_SUITE_P(Scanners, MakeRunJourney,
                         ::testing::Values(MakeRunRow{"Zk58_65FirstStart", "zk58-65", -1, "Negative"},
                                           MakeRunRow{"Hx93AfterAPositiveSession", "hx-93", 0, "Negative"},
                                           MakeRunRow{"Zk58_46AfterANegativeSession", "zk58-46", 1,
                                                      "Positive"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace journey
