// Sensors, status parts and the film-loader and slide-feeder sequences of the HX command
// objects. Several sensors share one input pin; register 55 bit 0 selects the group the
// pin shows. Each read prints its line and keeps its value in the object. A read whose
// register read fails returns false and changes neither the object nor the holder state.
#include "asicmotor.h"
#include "asicreg.h"
#include "chipdiag.h"
#include "hxcommand.h"

namespace {

constexpr int kHolderPresent = 0x01;
constexpr int kHolderPositioned = 0x04;
constexpr int kHolderEntryClear = 0x08;
constexpr int kHolderExitClear = 0x10;
constexpr int kHolderFilmEnd = 0x20;
constexpr int kHolderCore = 0x40;  // written by the driver core

// Set-up G: the inputs of the select group.
void SetupInputs(int select) {
  AsicSetRegisterBits(48, 4, 1, 0);
  AsicSetRegisterBits(58, 7, 1, 0);
  AsicSetRegisterBits(58, 1, 1, 0);
  AsicSetRegisterBits(58, 0, 1, 0);
  AsicSetRegisterBits(56, 0, 1, 1);
  AsicSetRegisterBits(kRegInputSelect, 0, 1, static_cast<uint8_t>(select));
  AsicSetRegisterBits(56, 1, 1, 0);
  AsicSetRegisterBits(52, 7, 1, 0);
  AsicSetRegisterBits(53, 0, 1, 0);
}

bool ReadBit(uint16_t reg, uint8_t bit, int *value) {
  uint8_t v = 0;
  if (!AsicReadRegister(reg, &v)) return false;
  *value = (v >> bit) & 1;
  return true;
}

void SetHolderBit(int bit, bool on) {
  AsicState.holderState = on ? AsicState.holderState | bit : AsicState.holderState & ~bit;
}

}  // namespace

bool HXCommand::ReadSensorValue(int select, uint16_t reg, uint8_t bit, int *value) {
  SetupInputs(select);
  return ReadBit(reg, bit, value);
}

bool HXCommand::ReadHome2Sensor() {
  AsicSetRegisterBits(56, 0, 1, 1);
  AsicSetRegisterBits(kRegInputSelect, 0, 1, 1);
  AsicWriteRegister(kRegMotorEnable, 0x40);
  int v = 0;
  if (!ReadBit(kRegStatus, 3, &v)) return false;
  home2Sensor = v;
  ChipPrintf("HOME2 sensor = %d\n", v);
  return v != 0;
}

bool HXCommand::ReadAFLOutSensor(int *out) {
  int v = 0;
  if (!ReadSensorValue(1, 50, 0, &v)) return false;
  aflOut = v;
  SetHolderBit(kHolderExitClear, v == 0);
  ChipPrintf("AFL_OUT sensor = %d\n", v);
  if (out) *out = v;
  return true;
}

bool HXCommand::ReadAFLInSensor(int *out) {
  AsicSetRegisterBits(58, 7, 1, 0);
  AsicSetRegisterBits(56, 0, 1, 1);
  AsicSetRegisterBits(kRegInputSelect, 0, 1, 1);
  AsicSetRegisterBits(56, 1, 1, 0);
  int v = 0;
  if (!ReadBit(kRegInputSelect, 1, &v)) return false;
  aflIn = v;
  SetHolderBit(kHolderEntryClear, v == 0);
  ChipPrintf("AFL_IN sensor = %d\n", v);
  if (out) *out = v;
  return true;
}

bool HXCommand::ReadAFLMidSensor(int *out) {
  int v = 0;
  if (!ReadSensorValue(1, 49, 7, &v)) return false;
  aflMid = v;
  ChipPrintf("AFL_MIDL sensor = %d\n", v);
  if (out) *out = v;
  return true;
}

bool HXCommand::ReadAFLInMidSensors() {
  SetupInputs(1);
  int in = 0, mid = 0;
  if (!ReadBit(kRegInputSelect, 1, &in) || !ReadBit(49, 7, &mid)) return false;
  ChipPrintf("iAFL_IN sensor = %d\n", in);
  ChipPrintf("iAFL_MIDL sensor = %d\n", mid);
  aflIn = in;
  aflMid = mid;
  return in == 0 && mid == 0;
}

bool HXCommand::ReadAFTopSensor(int *out) {
  int v = 0;
  if (!ReadSensorValue(0, kRegInputSelect, 1, &v)) return false;
  afTop = v;
  ChipPrintf("AF_TOP sensor = %d\n", v);
  if (out) *out = v;
  return true;
}

bool HXCommand::ReadSlideInSensor(int *out) {
  int v = 0;
  if (!ReadSensorValue(0, 49, 7, &v)) return false;
  slideIn = v;
  ChipPrintf("SLIDE_IN sensor = %d\n", v);
  if (out) *out = v;
  return true;
}

bool HXCommand::ReadSlideFeedSensor() {
  AsicSetRegisterBits(54, 1, 1, 0);
  int v = 0;
  if (!ReadBit(51, 1, &v)) return false;
  ChipPrintf("SLIDE IN sensor = %d\n", v);
  return v != 0;
}

bool HXCommand::ReadSlideUpSensor() {
  AsicSetRegisterBits(58, 0, 1, 0);
  AsicSetRegisterBits(52, 7, 1, 0);
  int v = 0;
  if (!ReadBit(49, 7, &v)) return false;
  ChipPrintf("SLIDE UP sensor = %d\n", v);
  return v == 0;
}

void HXCommand::ReadFilmSensors() {
  ReadAFLInSensor(nullptr);
  ReadAFLOutSensor(nullptr);
  if (AsicState.holderState & kHolderPositioned) SetHolderBit(kHolderPresent, false);
}

bool HXCommand::ReadSlideState() {
  int in = 0;
  if (!ReadSlideInSensor(&in)) return true;
  if (in == 1) {
    if (AsicState.holderState & (kHolderPresent | kHolderCore)) return true;
    SetIRLamp(1);
    AsicSetMotorEnable(1);
    FocusMoveTo(0, 10.0f);
    FocusMotorMove(80, 10.0f);
    FocusMoveTo(0, 10.0f);
    AsicState.focusPosition = 0;
    AsicState.holderState = (AsicState.holderState & ~(kHolderPresent | kHolderPositioned)) | kHolderPresent;
    MotorRelease();
    return true;
  }
  if (!(AsicState.holderState & kHolderPositioned)) SetHolderBit(kHolderPresent, false);
  MotorRelease();
  return true;
}

bool HXCommand::ReadFilmState() {
  if (AsicState.holderState & kHolderPresent) return true;
  int in = 0;
  if (!ReadAFLInSensor(&in)) return true;
  if (in != AsicState.lastAflIn) {
    if (ReadAFLInSensor(&in) && (AsicState.holderState & kHolderEntryClear)) PositionInsertedFilm(4.0f);
  }
  if (ReadAFLInSensor(&in)) AsicState.lastAflIn = in;
  return true;
}

bool HXCommand::ReadExtraStatus() {
  return true;
}

bool HXCommand::ReadGpio15To18() {
  uint8_t v = 0;
  if (AsicReadRegister(53, &v)) AsicWriteRegister(53, v & 0x3F);
  if (AsicReadRegister(54, &v)) AsicWriteRegister(54, v & 0xFC);
  uint8_t snap50 = 0, snap51 = 0;
  const bool have50 = AsicReadRegister(50, &snap50);
  if (!AsicReadRegister(51, &snap51)) return false;
  snap50 &= 0xC0;
  snap51 &= 0x03;
  uint8_t now = 0;
  if (AsicReadRegister(50, &now)) {
    now &= 0xC0;
    gpio15 = now & 0x40;
    gpio16 = now & 0x80;
    if (have50 && ((now ^ snap50) & 0x40)) ChipPrintf("GPIO 15 read : 0x%02x\n", now);
    if (have50 && ((now ^ snap50) & 0x80)) ChipPrintf("GPIO 16 read : 0x%02x\n", now);
  }
  if (AsicReadRegister(51, &now)) {
    now &= 0x03;
    gpio17 = now & 0x01;
    gpio18 = now & 0x02;
    if ((now ^ snap51) & 0x01) ChipPrintf("GPIO 17 read : 0x%02x\n", now);
    if ((now ^ snap51) & 0x02) ChipPrintf("GPIO 18 read : 0x%02x\n", now);
  }
  return true;
}

namespace {
// Whether the motor has come to rest. A move ends with its feed set to 0 and a wait for
// the motor within the poll limit; a motor still running after that does not obey the
// controller (it is stuck), and so does one whose status no longer reads.
bool MotorAtRest() {
  uint8_t status = 0;
  return AsicReadRegister(kRegStatus, &status) && !(status & kStatusMotorBusy);
}
}  // namespace

bool HXCommand::LoadFilm(int mode) {
  // The loader's moves may end at their sensors or at the poll limit; a motor that never
  // comes to rest ends the load with false after releasing the motors, the film state
  // left as it was, so the caller does not send more moves after it.
  const auto stuck = [this] {
    if (MotorAtRest()) return false;
    MotorRelease();
    ChipPrintf("......Test Error !!\n");
    return true;
  };
  if (mode == 1) {
    FilmFeedToOutSensor(20000, 4.0f);
    if (stuck()) return false;
  } else {
    int mid = 0, in = 0;
    if (ReadAFLMidSensor(&mid) && mid == 0) FilmFeedToMidSensor(20000, 4.0f);
    if (stuck()) return false;
    if (ReadAFLInSensor(&in) && in == 0) FilmFeedToMidSensor(20000, 4.0f);
    if (stuck()) return false;
    FilmMotorForward(1000, 4.0f);
    if (stuck()) return false;
  }
  MotorRelease();
  AsicState.filmReversed = 0;
  AsicState.frameIndex = 0;
  SetHolderBit(kHolderPresent, false);
  ReadFilmSensors();
  MotorMoveBack(0.7f);
  AsicState.filmMoveFlag = 0;
  return true;
}

namespace {
void MarkFilmPositioned() {
  AsicState.frameIndex = 0;
  AsicState.holderState = (AsicState.holderState | kHolderPresent | kHolderPositioned) & ~kHolderFilmEnd;
  AsicState.filmAtFirstFrame = 1;
  AsicState.filmAtLastFrame = 0;
  AsicState.filmEndReached = 0;
}
}  // namespace

bool HXCommand::PositionInsertedFilm(float x) {
  int slide = 0;
  if (ReadSlideInSensor(&slide) && slide == 1) return true;
  AsicState.filmMoveFlag = 0;
  AsicState.filmBackedOff = 0;
  ReadAFLInMidSensors();
  if (aflIn == 0 && aflMid == 1) {
    SetIRLamp(1);
    FocusMoveTo(0, 10.0f);
    AsicState.filmCleared = 0;
    FilmMotorEject(x);
    FilmMotorForward(525, x);
    int out = 0;
    ReadAFLOutSensor(&out);
    if (out == 1) {
      ReadAFLInMidSensors();
      if (!(aflMid == 1 && aflIn == 1)) {
        AsicState.filmReversed = 0;
        MarkFilmPositioned();
      }
    } else {
      FilmMotorBackward(AsicState.filmCleared ? 500 : 1500, x);
      AsicState.filmBackedOff = 1;
      MarkFilmPositioned();
    }
  } else if (aflMid == 0) {
    AsicState.holderState |= kHolderPresent | kHolderPositioned;
  }
  return true;
}

int HXCommand::SlideMotorOn() {
  AsicSetRegisterBits(52, 3, 1, 1);
  return AsicSetRegisterBits(49, 3, 1, 1);
}

int HXCommand::SlideMotorOff() {
  AsicSetRegisterBits(52, 3, 1, 1);
  return AsicSetRegisterBits(49, 3, 1, 0);
}

bool HXCommand::SlideFeedIn() {
  SlideFeed(3);
  SlideMotorOff();
  return true;
}

bool HXCommand::SlideFeedInOut() {
  SlideFeed(3);
  SlideFeed(4);
  SlideMotorOff();
  return true;
}
