// Motor control of the HX controller: the two built-in speed curves, the scan and fast
// slopes (acceleration tables in controller memory) with their length registers, the
// feed before the first line, the scan window, motor current, direction, power, step
// factor and step types, the start of a move and the wait for its end, and the motor
// phase tables. The controller has one motor channel; the HX command object chooses the
// mechanism (carriage, focus, film loader, slide feeder) with its outputs. Every
// operation returns 1 for success and 0 for failure.
#pragma once

#include <cstdint>

#include "asicstate.h"

// Speed curves, steps per second, strictly increasing.
inline constexpr int kSpeedCurve0Entries = 996;  // 83 to 9019, for targets above 2095
inline constexpr int kSpeedCurve1Entries = 506;  // 78 to 2096, for targets of 2095 and below
inline constexpr float kSpeedCurve1Limit = 2095.0f;
const float *AsicSpeedCurve(int curve);
int AsicSpeedCurveEntries(int curve);
// The curve a target speed uses: 0 above 2095 steps per second, else 1.
int AsicSpeedCurveFor(float speed);

// Slope areas and their length registers.
inline constexpr uint32_t kScanSlopeArea[3] = {0x10000000, 0x10004000, 0x10008000};
inline constexpr uint16_t kRegScanSlopeLength[3] = {164, 170, 172};
inline constexpr uint32_t kFastSlopeArea[2] = {0x1000C000, 0x10010000};
inline constexpr uint16_t kRegFastSlopeLength[2] = {174, 176};
inline constexpr int kSlopeMaxEntries = 8192;

// Motor registers.
inline constexpr uint16_t kRegMotorControl = 2;  // b2 backward, b3 fast feed, b4 power, b5, b6
inline constexpr uint16_t kRegMotorEnable = 10;  // b5
inline constexpr uint16_t kRegPhaseCommand = 13;
inline constexpr uint16_t kRegMotorStart = 15;
inline constexpr uint16_t kRegStepFactor = 28;     // b0-2
inline constexpr uint16_t kRegFeedSteps = 61;      // 61-63, 20 bits
inline constexpr uint16_t kRegLinePeriod = 125;    // 125-127
inline constexpr uint16_t kRegStepTypes = 0xA0;    // b0-2 scan, b3-5 fast
inline constexpr uint16_t kRegScanStepType = 162;  // 162/163
inline constexpr uint16_t kRegWindowLines = 166;   // 166/167
inline constexpr uint16_t kRegWindowFirst = 178;   // 178-180
inline constexpr uint16_t kRegWindowSecond = 181;  // 181-183
inline constexpr uint16_t kRegPhaseSelect = 187;
inline constexpr uint16_t kRegPhaseTable = 188;
inline constexpr uint16_t kRegMotorCurrentX = 59;
inline constexpr uint16_t kRegMotorCurrentY = 60;
inline constexpr uint8_t kStatusMotorBusy = 0x01;  // status register 0x101 bit 0
inline constexpr int kPhaseTableBytes = 128;

// Motor register operations.
int AsicStartMotor();
int AsicSetMotorPower(int on);
int AsicSetRegister2Bit5(int v);
int AsicSetMotorDirection(int forward);
int AsicSetRegister2Bit6(int v);
int AsicSetFeedMode(int fast);
int AsicSetFeedSteps(uint32_t steps);
int AsicSetMotorEnable(int on);
int AsicSetScanStepType(uint32_t type);
int AsicSetFastStepType(uint32_t type);
int AsicSetStepFactor(uint32_t factor);
int AsicSetStepFactorFromDpi(uint32_t k);
int AsicWriteWindow(uint32_t first, uint32_t second);
int AsicWaitMotorIdle();
// The same wait with its limit counted from start (NowMs), not from the call: a move's poll
// and its wait for the motor share one limit, so a motor that never stops costs a move that
// limit once. A wait called after the limit has passed reads the status once.
int AsicWaitMotorIdleSince(uint32_t start);

// Slopes and moves. The builders return the table length, 0 on failure.
int AsicBuildScanSlope(const float *curve, int entries, float speed, uint32_t stepType, int *length);
int AsicBuildFastSlope(const float *curve, int entries, float speed, uint32_t stepType, int *length);
int AsicWriteScanSlope(const uint16_t *table, int n);
int AsicWriteFastSlope(const uint16_t *table, int n);
int AsicSumSlope(const uint16_t *table, int n);
int AsicSetFeedDistance(uint32_t steps);
int AsicSetScanWindow();
int AsicSetMotorCurrent(uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4);
int AsicRunMotor(float speed, uint32_t steps, int direction);
int AsicWriteMotorTableB();
int AsicWriteMotorTableC();

// Chip API.
int AsicMoveMotor(float speed, uint32_t steps, int direction);
int AsicWaitMotorStop();
