// The prescan's debug step images.
#include "tavrodebugimage.h"
#include "tavroglobals.h"
#include "tavroprescan.h"
#include "tavroscanner.h"

namespace {

// Writes the numbered debug images of the prescan's steps: each writer first draws an output name
// from one shared counter, then hands a raw file to the image writer as colour or grey. The number
// is used up before the write starts, so a write that fails still leaves a gap in the numbering.
std::filesystem::path StepRawFile(const wxString &step) {
  return WorkFolder / (step + ".raw").utf8_string();
}

// The debug file of the next step; advances the counter.
std::filesystem::path NextDebugFile(int &counter, const wxString &step) {
  const int owner = TheScanner ? TheScanner->m_nImageOwnerKey : 0;
  return WorkFolder / DebugStepFileName(owner, counter++, step).utf8_string();
}

}  // namespace

void TavroPrescan::SaveDebugStep(const wxString &step) {
  const std::filesystem::path tiff = NextDebugFile(DebugStepCounter, step);
  WriteDebugStepImage(StepRawFile(step), tiff, step, DebugImageKind::Colour);
}

void TavroPrescan::SaveDebugStepIR(const wxString &step) {
  const std::filesystem::path tiff = NextDebugFile(DebugStepCounter, step);
  WriteDebugStepImage(StepRawFile(step), tiff, step, DebugImageKind::Grey);
}

// Takes rawFile as a complete path instead of building one from the step name; step only labels
// the output.
void TavroPrescan::SaveDebugStepFile(const wxString &rawFile, const wxString &step) {
  const std::filesystem::path tiff = NextDebugFile(DebugStepCounter, step);
  WriteDebugStepImage(std::filesystem::path(rawFile.utf8_string()), tiff, step, DebugImageKind::Colour);
}
