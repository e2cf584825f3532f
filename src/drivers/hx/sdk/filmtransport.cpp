// ZEL_FwFunction's film transport: carriage to the holder sensor, the window test, film
// unload, frame moves with their fine positioning on the film holes, single film steps,
// the load to the first frame, the focus test image, and the slide-feeder procedures.
//
// The film state lives in the chip layer's record AsicState under its own names:
// frame index frameIndex, holder status holderState, the frame limits filmAtFirstFrame,
// filmAtLastFrame and filmEndReached, film loaded filmReversed, loader state
// filmMoveFlag, the film-entry state of the last move aflInSeen (the film moves set it)
// and that of the last frame move lastFrameEntryState.
//
// A motor move or a line reading that the chip layer reports as failed ends a procedure
// with 0; a frame the fine positioning cannot match within 10 single steps still counts
// as reached.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "scannerdriver.h"
#include "zel_fwfunction.h"

using tavro::drvimg::CIP_RawImg;

namespace {

constexpr float kFilmSpeed = 4.0f;
constexpr float kCarriageSpeed = 0.7f;
constexpr int kHolderLoaded = 0x01;
constexpr int kHolderAtFrame = 0x04;
constexpr int kHolderFilmEnd = 0x20;
constexpr int kCoarseFrameSteps = 360;
constexpr int kCoarseBackSteps = 350;
constexpr int kFineStepsMax = 10;
constexpr int kUnloadSteps = 370;
constexpr int kLoaderTravelSteps = 20000;
// The loader's whole travel: a film still seen after this many unload moves is stuck.
constexpr int kUnloadMovesMax = kLoaderTravelSteps / kUnloadSteps + 1;
constexpr int kLoadSearchSteps = 30;
// The same for the load's moves back out of the window.
constexpr int kLoadBackMovesMax = kLoaderTravelSteps / kLoadSearchSteps + 1;

void SetHolderBit(int bit, bool on) {
  AsicState.holderState = on ? AsicState.holderState | bit : AsicState.holderState & ~bit;
}

std::filesystem::path DataFile(const char *name) {
  return std::filesystem::path(std::string(g_szChipDataFolder, strnlen(g_szChipDataFolder, kHXPathChars))) /
         name;
}

}  // namespace

void ZEL_FwFunction::LineSetup() {
  ScanCommand().m_iScanMode = 1;
  for (int &b : ScanCommand().m_iBalance) b = 100;
  for (int c = 0; c < 3; ++c) m_ScanInfo.iGain[c] = m_ScanInfo.m_iCalibGain[c];
  ScanCommand().ResetRegisters();
}

void ZEL_FwFunction::FilmPreamble() {
  ScanCommand().SetIRLamp(1);
  LineSetup();
  ModelLog("=====Move one frame=====\n");
}

bool ZEL_FwFunction::ReadFilmLine(CIP_RawImg *image) {
  uint8_t *line = new uint8_t[kFwLineBytes]();
  m_wLineWidth = kFwLinePixels;
  m_ScanInfo.iScanXPos = m_iMachineEdge;
  const bool ok = ScanCommand().ScanLines(line, 0) != 0;
  WrapLine(line, image);  // the image owns the line from here
  return ok;
}

void ZEL_FwFunction::CheckCarriage() {
  if (AsicState.carriagePosition != AsicState.home2Position || AsicState.carriagePosition == 0)
    PositionCarriage();
}

bool ZEL_FwFunction::MoveFilm(bool forward, int steps) {
  const bool ok = forward ? ScanCommand().FilmMotorForward(steps, kFilmSpeed)
                          : ScanCommand().FilmMotorBackward(steps, kFilmSpeed);
  ScanCommand().MotorStop();
  return ok;
}

int ZEL_FwFunction::PositionCarriage() {
  ScanCommand().SetLampPower(true);
  ScanCommand().MotorMoveBack(kCarriageSpeed);
  DelayMs(50);
  // The move leaves the holder sensor position in both carriage fields.
  ScanCommand().MotorMoveBackwardEx(1, kCarriageSpeed, 1);
  return 0;
}

bool ZEL_FwFunction::IsFilmAtWindow() {
  FilmPreamble();
  if (AsicState.carriagePosition != AsicState.home2Position || AsicState.carriagePosition == 0) return false;
  CIP_RawImg image;
  if (!ReadFilmLine(&image)) return false;
  return IsWindowDark(&image);
}

int ZEL_FwFunction::UnloadFilm(int direction) {
  if (AsicState.filmMoveFlag <= 0 && !AsicState.filmReversed) {
    // A loader motor that never comes to rest fails the unload.
    return ScanCommand().LoadFilm(direction) ? 1 : 0;
  }
  const bool forward = direction == 2;
  int moves = 0;
  do {
    if (!MoveFilm(forward, kUnloadSteps)) return 0;
    if (++moves > kUnloadMovesMax) return 0;  // the film never clears the window
  } while (IsFilmAtWindow());
  if (!MoveFilm(forward, 400)) return 0;
  ScanCommand().MotorRelease();
  AsicState.filmReversed = 0;
  AsicState.frameIndex = 0;
  SetHolderBit(kHolderLoaded, false);
  ScanCommand().ReadFilmSensors();
  ScanCommand().MotorMoveBack(kCarriageSpeed);
  AsicState.filmMoveFlag = 0;
  return 1;
}

int ZEL_FwFunction::FineFramePosition(bool forward, bool rename, CIP_RawImg *image) {
  int r = iCheckMoveFrame(image, forward ? 2 : 1);
  for (int steps = 0; r != 0 && steps < kFineStepsMax; ++steps) {
    if (!MoveFilm(forward, 1)) return 0;
    if (!ReadFilmLine(image)) return 0;
    if (rename) {
      std::error_code ignored;
      std::filesystem::rename(DataFile("ScanLineData_1.csv"), DataFile("ScanLineData_MoveFrame.csv"),
                              ignored);
    }
    r = iCheckMoveFrame(image, forward ? 2 : 1);
  }
  return 1;
}

int ZEL_FwFunction::FrameMove(bool forward, int coarseSteps, CIP_RawImg *image, bool *atEnd) {
  ScanCommand().SetLampPower(true);
  CheckCarriage();
  if (!ReadFilmLine(image)) return 0;
  if (!m_bKeepReference) AnalyseFilmHoles(image);
  ScanCommand().FilmMotorStep();
  if (!MoveFilm(forward, coarseSteps)) return 0;
  if (!ReadFilmLine(image)) return 0;
  if (atEnd && AsicState.filmReversed && !IsWindowDark(image)) {
    *atEnd = true;
    return 1;
  }
  return FineFramePosition(forward, forward, image);
}

int ZEL_FwFunction::HandleFilmEnd() {
  m_bKeepReference = 1;
  const int r = MoveOneFrame(1);
  AsicState.filmAtLastFrame = 1;
  AsicState.filmEndReached = 1;
  AsicState.lastFrameEntryState = AsicState.aflInSeen;
  AsicState.filmAtFirstFrame = 0;
  SetHolderBit(kHolderFilmEnd, true);
  return r;
}

int ZEL_FwFunction::MoveFrame(int direction) {
  if (direction != 1 && direction != 2) return 0;
  FilmPreamble();
  AsicState.aflInSeen = 0;
  CIP_RawImg image;
  if (direction == 2) {
    if (AsicState.filmAtLastFrame) return 1;
    bool atEnd = false;
    if (!FrameMove(true, kCoarseFrameSteps, &image, &atEnd)) return 0;
    if (atEnd) return HandleFilmEnd();
    ScanCommand().MotorRelease();
    ++AsicState.frameIndex;
    if (!AsicState.filmReversed) {
      int mid = 0, in = 0;
      const bool midRead = ScanCommand().ReadAFLMidSensor(&mid);
      const bool inRead = ScanCommand().ReadAFLInSensor(&in);
      if (midRead && inRead && mid == 1) {
        if (in != 1) {
          AsicState.filmMoveFlag = 1;
        } else if (AsicState.filmMoveFlag <= 0 ||
                   (AsicState.aflInSeen > 0 && AsicState.lastFrameEntryState != 0)) {
          AsicState.filmAtLastFrame = 1;
          AsicState.filmEndReached = 1;
        }
      }
    } else if (!IsWindowDark(&image)) {
      return HandleFilmEnd();
    }
    AsicState.lastFrameEntryState = AsicState.aflInSeen;
    AsicState.filmAtFirstFrame = 0;
    SetHolderBit(kHolderFilmEnd, AsicState.filmAtLastFrame != 0);
    return 1;
  }
  if (AsicState.filmAtFirstFrame) return 1;
  if (!FrameMove(false, kCoarseFrameSteps, &image, nullptr)) return 0;
  AsicState.lastFrameEntryState = AsicState.aflInSeen;
  ScanCommand().MotorRelease();
  if (AsicState.frameIndex > 0) --AsicState.frameIndex;
  if (AsicState.frameIndex == 0) AsicState.filmAtFirstFrame = 1;
  if (!AsicState.filmAtLastFrame) AsicState.filmEndReached = 0;
  AsicState.filmAtLastFrame = 0;
  SetHolderBit(kHolderFilmEnd, false);
  return 1;
}

int ZEL_FwFunction::MoveOneFrame(int direction) {
  if (direction != 1 && direction != 2) return 0;
  FilmPreamble();
  AsicState.aflInSeen = 0;
  CIP_RawImg image;
  if (direction == 2) {
    if (AsicState.filmAtLastFrame) return 1;
    if (!FrameMove(true, kCoarseFrameSteps, &image, nullptr)) return 0;
    ScanCommand().MotorRelease();
    ++AsicState.frameIndex;
    return 1;
  }
  if (AsicState.filmAtFirstFrame) return 1;
  if (!FrameMove(false, kCoarseBackSteps, &image, nullptr)) return 0;
  AsicState.lastFrameEntryState = AsicState.aflInSeen;
  ScanCommand().MotorRelease();
  return 1;
}

int fnMoveFilmStep(bool forward, int steps) {
  ZEL_FwFunction &fw = g_FwFunction;
  fw.LineSetup();
  if (steps == 0) return 1;
  ScanCommand().SetLampPower(true);
  fw.CheckCarriage();
  fw.m_bKeepReference = 0;
  CIP_RawImg image;
  if (!fw.ReadFilmLine(&image)) return 0;
  fw.AnalyseFilmHoles(&image);
  fw.StepLog("\n", false);
  fw.StepLog("*** fnMoveFilmStep-Left ***", false);
  int r = fw.iCheckMoveStep(&image);
  for (int single = 0; r != 0 && single < 11; ++single) {
    ScanCommand().FilmMotorStep();
    if (!fw.MoveFilm(forward, 1)) return 0;
    if (!fw.ReadFilmLine(&image)) return 0;
    fw.StepLog("\n", false);
    fw.StepLog("*** fnMoveFilmStep-Right ***", false);
    r = fw.iCheckMoveStep(&image);
  }
  if (steps - 1 > 0) {
    ScanCommand().FilmMotorStep();
    if (!fw.MoveFilm(forward, steps - 1)) return 0;
  }
  return 1;
}

bool ZEL_FwFunction::HolePatternFits() const {
  if (m_HolePositions.size() < 2) return false;
  auto p = m_HolePositions.begin();
  const int first = *p++;
  const int gap = *p - first;
  return gap >= 100 && gap <= 700;
}

int ZEL_FwFunction::LoadFirstFrame() {
  FilmPreamble();
  AsicState.aflInSeen = 0;
  ScanCommand().SetLampPower(true);
  CheckCarriage();
  CIP_RawImg image;
  if (!ReadFilmLine(&image)) return 0;
  AnalyseFilmHolesLoad(&image);
  const bool pattern = HolePatternFits();
  if (!pattern) {
    ScanCommand().FilmMotorStep();
    if (!MoveFilm(true, 400)) return 0;
  }
  for (int forwardMoves = 0, backMoves = 0;;) {
    if (!ReadFilmLine(&image)) return 0;
    AnalyseFilmHolesLoad(&image);
    if (!IsFilmAtWindow()) {
      ScanCommand().FilmMotorStep();
      if (!MoveFilm(true, kLoadSearchSteps)) return 0;
      if (++forwardMoves > 30) break;  // no film came: not loaded
    } else if (forwardMoves == 0) {
      // Film covers the window: back out of it, over at most the loader's travel (a film
      // that never clears the window is stuck).
      ScanCommand().FilmMotorStep();
      if (!MoveFilm(false, kLoadSearchSteps)) return 0;
      if (++backMoves > kLoadBackMovesMax) return 0;
    } else {
      if (!ScanCommand().FilmMotorForward(pattern ? 170 : 180, kFilmSpeed)) return 0;
      AsicState.filmReversed = 1;
      AsicState.frameIndex = 0;
      AsicState.holderState = (AsicState.holderState | kHolderLoaded | kHolderAtFrame) & ~kHolderFilmEnd;
      AsicState.filmAtFirstFrame = 1;
      AsicState.filmAtLastFrame = 0;
      AsicState.filmEndReached = 0;
      break;
    }
  }
  return 1;
}

int ZEL_FwFunction::ScanFocusTestImage(bool stripHolder) {
  // Each step starts from where the one before it left the carriage and the focus, and the
  // focus image is taken where they stand: a move or the focus scan that did not complete
  // (a motor that never came to rest) ends the procedure there.
  HXCommand &cmd = ScanCommand();
  cmd.SetLampPower(true);
  const int position = AsicState.carriagePosition;
  const bool placed = position > 6000 ? cmd.MotorMoveBackward(position - 6000, kCarriageSpeed)
                                      : cmd.MotorMoveForward(6000 - position, kCarriageSpeed);
  if (!placed) return kFwMoveIncomplete;
  DelayMs(50);
  if (!cmd.FocusMoveTo(0, 10.0f)) return kFwMoveIncomplete;
  DelayMs(50);
  m_wLineWidth = kFwLinePixels;
  cmd.m_iScanMode = 1;
  m_ScanInfo.iScanBeginLine = 0;
  m_ScanInfo.iColorMode = 0;
  m_ScanInfo.iLines = stripHolder ? 40 : 80;
  m_ScanInfo.iAutoReturn = 0;
  m_ScanInfo.bKeepBeginLine = 0;
  m_ScanInfo.iXRes = 600;
  m_ScanInfo.iYRes = 5000;
  m_ScanInfo.iPixels = 7200;
  m_ScanInfo.iDepth = 8;
  for (int &b : cmd.m_iBalance) b = 120;
  for (int c = 0; c < 3; ++c) m_ScanInfo.iGain[c] = m_ScanInfo.m_iCalibGain[c];
  cmd.ResetRegisters();
  if (!cmd.ScanFocusImage() || !cmd.FocusMoveTo(0, 10.0f) || !cmd.MotorMoveBack(kCarriageSpeed))
    return kFwMoveIncomplete;
  m_ScanInfo.iAutoReturn = 1;
  DelayMs(50);
  return 0;
}

int ZEL_FwFunction::SlideEject() {
  if (!ScanCommand().ReadSlideUpSensor() || m_bSlideOut) return 1;
  ScanCommand().SlideMotorOff();
  ScanCommand().MotorMoveBack(kCarriageSpeed);
  ScanCommand().SlideFeedInOut();
  ScanCommand().SlideMotorOff();
  m_bSlideOut = 1;
  return 1;
}

int ZEL_FwFunction::SlideLoad() {
  if (!ScanCommand().ReadSlideUpSensor() || !m_bSlideOut) return 1;
  ScanCommand().SlideMotorOff();
  ScanCommand().MotorMoveBack(kCarriageSpeed);
  ScanCommand().SlideFeedIn();
  ScanCommand().SlideFeed(1);
  ScanCommand().SlideFeed(5);
  ScanCommand().SlideMotorOff();
  m_bSlideOut = 0;
  return 1;
}

int ZEL_FwFunction::SlideStep(int type) {
  if (!ScanCommand().ReadSlideUpSensor()) return 0;
  if (type == 1)
    ScanCommand().SlideMotorOn();
  else
    ScanCommand().SlideMotorOff();
  ScanCommand().SlideFeed(type);
  if (type == 2)
    ++AsicState.frameIndex;
  else if (AsicState.frameIndex >= 0)
    --AsicState.frameIndex;
  ScanCommand().SlideFeed(5);
  ScanCommand().SlideMotorOff();
  return 1;
}

bool ZEL_FwFunction::WhiteLineMeans(float means[3]) {
  CIP_RawImg image;
  if (!ReadFilmLine(&image)) return false;
  if (image.ComputeHistogram(tavro::drvimg::Rect{0, 0, image.width, 1}, 0, nullptr, nullptr, -1) != 0)
    return false;
  for (int c = 0; c < 3; ++c) means[c] = image.channelMean[c];
  return true;
}

int ZEL_FwFunction::CheckSlideAndFeed() {
  float means[3];
  if (WhiteLineMeans(means) && (means[0] > 100 || means[1] > 100 || means[2] > 100)) SlideStep(1);
  return 1;
}

bool ZEL_FwFunction::IsSlideLineDark() {
  m_ScanInfo.iDepth = 8;
  float means[3];
  return WhiteLineMeans(means) && means[0] <= 100 && means[1] <= 100 && means[2] <= 100;
}
