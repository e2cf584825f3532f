// The HX command objects' white and infrared lamp switches and the device close.
#include "asicreg.h"
#include "hxcommand.h"

int HXCommand::SetLampPower(bool on) {
  AsicSetRegisterBits(25, 0, 1, 0);
  AsicSetRegisterBits(54, 5, 3, 1);
  AsicSetRegisterBits(51, 5, 3, 7);
  AsicSetRegisterBits(25, 1, 1, 0);
  AsicSetRegisterBits(kRegLamp, 4, 1, on ? 1 : 0);
  return 1;
}

// The infrared lamp output; the slide feeder's motor output is the same line.
int HXCommand::SetIRLamp(int value) {
  AsicSetRegisterBits(52, 3, 1, 1);
  AsicSetRegisterBits(49, 3, 1, value ? 1 : 0);
  return 1;
}

bool HXCommand::CloseDevice() {
  ChipClose();
  return true;
}
