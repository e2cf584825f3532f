// The colour operations: colour balance and the tone-range blend with its presets, through
// the preview and both file forms.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tavroimagemodify_colour.h"
#include "tavroimagemodify_pixels.h"

using modifytest::PixelTest;
using modifytest::Rgb;

namespace {

// Gives a factory rather than an operation, so that a table can name a preset without building it.
// A call makes a new object that the caller must delete. The constructor takes only the step, so
// the tone range is set afterwards.
template <typename T>
std::function<TavroImageModify *()> Preset(int step, int toneRange) {
  return [=] {
    auto *op = new T(step);
    op->m_nToneRange = toneRange;
    return op;
  };
}

// The same kind of factory for the balance operations, whose single argument is the signed
// strength: 50 strengthens the channel under test and -100 halves it.
template <typename T>
std::function<TavroImageModify *()> Balance(int value) {
  return [=] { return new T(value); };
}

// An empty in16 means that the case has no 16-bit part, and the loop then skips both 16-bit runs.
struct ColourCase {
  const char *name;
  std::function<TavroImageModify *()> make;
  std::vector<Rgb> in, out;
  std::vector<Rgb> in16, out16;
};

class ColourOperations : public PixelTest {};

TEST_F(ColourOperations, CasesThroughPreviewAndBothFileForms) {
  // A preset blends a pixel towards its target by 0.05 a step and cuts off the fraction. MoreBlue
  // 4 has the amount 0.2, so 30 becomes 30 x 0.8 = 24 in red and green and 24 + 255 x 0.2 = 75 in
  // blue. MoreRed 2 takes 200 to 180 + 25.5 = 205.5, stored as 205. In 16 bits the top is 65535,
  // so black under MoreBlue 4 gets 13107 in blue.
  const ColourCase cases[] = {
      {"CyanRed 50: red times 1.25 up to the top, the others times 0.75",
       Balance<TavroImageModify_CyanRed>(50),
       {{200, 200, 200}, {220, 200, 200}},
       {{250, 150, 150}, {255, 150, 150}},
       {{51400, 51400, 51400}, {56540, 51400, 51400}},
       {{64250, 38550, 38550}, {65535, 38550, 38550}}},
      {"MagentaGreen -100: green halved, red and blue times 1.5",
       Balance<TavroImageModify_MagentaGreen>(-100),
       {{100, 100, 100}, {200, 201, 3}},
       {{150, 50, 150}, {255, 100, 4}},
       {{40000, 40000, 10000}},
       {{60000, 20000, 15000}}},
      {"YellowBlue -100: blue halved, red and green times 1.5",
       Balance<TavroImageModify_YellowBlue>(-100),
       {{100, 100, 100}},
       {{150, 150, 50}},
       {{50000, 1, 65535}},
       {{65535, 1, 32767}}},
      {"MoreDarker 1, midtones",
       Preset<TavroImageModify_MoreDarker>(1, ToneMidtones),
       {{128, 128, 128}},
       {{121, 121, 121}},
       {},
       {}},
      {"MoreLighter 1, midtones",
       Preset<TavroImageModify_MoreLighter>(1, ToneMidtones),
       {{128, 128, 128}},
       {{134, 134, 134}},
       {},
       {}},
      {"MoreRed 2, highlights: luma 0.37 counts as a highlight",
       Preset<TavroImageModify_MoreRed>(2, ToneHighlights),
       {{200, 50, 50}},
       {{205, 45, 45}},
       {},
       {}},
      {"MoreBlue 4, highlights: luma 0.12 is out of range",
       Preset<TavroImageModify_MoreBlue>(4, ToneHighlights),
       {{30, 30, 30}},
       {{30, 30, 30}},
       {{7710, 7710, 7710}},
       {{7710, 7710, 7710}}},
      {"MoreBlue 4, shadows",
       Preset<TavroImageModify_MoreBlue>(4, ToneShadows),
       {{30, 30, 30}},
       {{24, 24, 75}},
       {{0, 0, 0}},
       {{0, 0, 13107}}},
      {"midtones: the limits are strict",
       Preset<TavroImageModify_MoreDarker>(4, ToneMidtones),
       {{0, 0, 0}, {255, 255, 255}, {64, 64, 64}},
       {{0, 0, 0}, {255, 255, 255}, {51, 51, 51}},
       {},
       {}},
      {"tone range 3 changes no pixel",
       Preset<TavroImageModify_MoreMagenta>(6, 3),
       {{128, 128, 128}, {10, 20, 30}, {250, 240, 230}},
       {{128, 128, 128}, {10, 20, 30}, {250, 240, 230}},
       {{32896, 32896, 32896}},
       {{32896, 32896, 32896}}},
  };
  for (const ColourCase &c : cases) {
    SCOPED_TRACE(c.name);
    // One object serves the preview and the file runs of its case, so an operation must not carry
    // anything from one run into the next.
    std::unique_ptr<TavroImageModify> op(c.make());
    EXPECT_EQ(Preview(*op, c.in), c.out);
    EXPECT_EQ(File(*op, 8, c.in), c.out);
    // The last argument switches to the other file form, which has to give the same pixels as the
    // first.
    EXPECT_EQ(File(*op, 8, c.in, true), c.out);
    if (!c.in16.empty()) {
      EXPECT_EQ(File(*op, 16, c.in16), c.out16);
      EXPECT_EQ(File(*op, 16, c.in16, true), c.out16);
    }
  }
}

TEST_F(ColourOperations, PresetsAndTheirPlainClones) {
  TavroImageModify_MoreGreen green(3);
  // Three steps of 0.05. The range checked next is the one a preset has when nobody sets it.
  EXPECT_FLOAT_EQ(green.m_fAmount, 0.15f);
  EXPECT_EQ(green.m_nToneRange, ToneMidtones);
  std::unique_ptr<TavroImageModify> clone(green.Clone());
  // typeid on the dereferenced pointer gives the dynamic type. The clone is the general colour
  // operation and not a MoreGreen, so its amount, target and range must have been carried over for
  // the pixels below to agree.
  EXPECT_EQ(typeid(*clone), typeid(TavroImageModify_Color));
  std::vector<Rgb> pixels;
  // Gives 86 pixels whose channels move at different rates, for example (60, 44, 195) for v = 60,
  // so the comparison covers dark, middle and bright tones.
  for (int v = 0; v < 256; v += 3) pixels.push_back({v, (v * 5) % 256, 255 - v});
  EXPECT_EQ(Preview(*clone, pixels), Preview(green, pixels));
  const struct {
    TavroImageModify_Color *op;
    Rgb target;
  } presets[] = {
      {new TavroImageModify_MoreRed(1), {1, 0, 0}},     {new TavroImageModify_MoreGreen(1), {0, 1, 0}},
      {new TavroImageModify_MoreBlue(1), {0, 0, 1}},    {new TavroImageModify_MoreCyan(1), {0, 1, 1}},
      {new TavroImageModify_MoreMagenta(1), {1, 0, 1}}, {new TavroImageModify_MoreYellow(1), {1, 1, 0}},
      {new TavroImageModify_MoreLighter(1), {1, 1, 1}}, {new TavroImageModify_MoreDarker(1), {0, 0, 0}}};
  for (const auto &p : presets) {
    // The table holds bare pointers from new; this takes ownership, so each operation is freed at
    // the end of its turn.
    std::unique_ptr<TavroImageModify_Color> op(p.op);
    // Targets are fractions from 0 to 1. The ones expected here are exactly 0 or 1, so they can be
    // compared as an Rgb of ints.
    EXPECT_EQ((Rgb{static_cast<int>(op->m_fTargetR), static_cast<int>(op->m_fTargetG),
                   static_cast<int>(op->m_fTargetB)}),
              p.target);
  }
}

// Every colour operation reports progress on both paths: int((height - 1) / height x 100)
// after the last row.
TEST_F(ColourOperations, ProgressOnBothPaths) {
  const std::function<TavroImageModify *()> makes[] = {
      Balance<TavroImageModify_CyanRed>(30), Balance<TavroImageModify_MagentaGreen>(30),
      Balance<TavroImageModify_YellowBlue>(30), Preset<TavroImageModify_MoreCyan>(2, ToneShadows)};
  const std::filesystem::path file = m_dir / "scan.raw";
  for (const auto &make : makes) {
    std::unique_ptr<TavroImageModify> op(make());
    for (int bits : {8, 16})
      for (uint64_t limit : {kWorkBufferSize, uint64_t{0}}) {
        // Five by four pixels of three samples: 60 bytes at 8 bits and 120 at 16. The file is
        // written afresh for each run because the operation before it changed the contents.
        WriteAll(file, std::vector<uint8_t>(5 * 4 * (bits / 8) * 3, 90));
        // The limit chooses the path: the small file fits under kWorkBufferSize, while a limit of
        // 0 leaves no room for handling it whole.
        ImageModifySeams().wholeFileLimit = limit;
        // Progress starts at -1, a value outside the percentages, so an operation that reports
        // nothing fails the check. With four rows the last report is int(3 / 4 x 100) = 75.
        int width = 5, height = 4, progress = -1;
        if (bits == 8)
          op->ApplyToFile8(&width, &height, wxString(file.string()), &progress);
        else
          op->ApplyToFile16(&width, &height, wxString(file.string()), &progress);
        EXPECT_EQ(progress, 75) << bits << " bits, limit " << limit;
      }
  }
}

}  // namespace
