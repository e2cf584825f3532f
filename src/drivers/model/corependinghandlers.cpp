// Handlers every older-line library carries unchanged whose scanner work is not built
// yet: each one fails (0) and the caller then reads the transport's error word through
// command 18. They live in the core, so that each group file that builds them joins
// model_core in their place.
#include "scannerdevice.h"

// Carriage and raw-scan requests (motion.cpp).
int CScannerDevice::MotorMove(const MotorMoveBlock *) {
  return 0;
}
int CScannerDevice::StartScanRaw() {
  return 0;
}
int CScannerDevice::CarriageHome() {
  return 0;
}

// The parameter record read (exposurecore.cpp).
int CScannerDevice::GetParamBlock(ParamBlock *) {
  return 0;
}
