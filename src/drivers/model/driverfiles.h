// The reference driver's own files in the local application-data folder: the 120-film
// calibration log and the information file that carries the scan count and the USB link
// timing from one load of the library to the next; and the bounded formatting of names.
#pragma once

#include <filesystem>

#include "scannerdevice.h"

// The information file: five 32-bit words in host order.
inline constexpr const char *kInfoFileName = "ZK58_Info.txt";
inline constexpr const char *kCalibrationLogName = "120Cali.log";
// The raw calibration blocks of the last dark and light (or middle) read of the 120-film
// models, in the local application-data folder itself.
inline constexpr const char *kDarkCacheName = "120DarkCaliData.raw";
inline constexpr const char *kWhiteCacheName = "120WhiteCaliData.raw";

// Where the files go: the information file in the local application-data folder, the
// 120-film calibration log in the program's folder under it ("SampleRanger" for 'V').
std::filesystem::path InfoFilePath();
std::filesystem::path CalibrationLogPath(uint16_t modelCode);
// The calibration cache of a model (dark or light block); empty for the models that keep
// none (every model but '<', '=', '@', 'B' and 'C').
std::filesystem::path CalibrationCachePath(uint16_t modelCode, bool dark);

// Format into a caller buffer of 260 or 30 characters. A text that does not fit leaves
// the buffer empty and gives false: a cut name never reaches a file call.
bool FormatPath260(char (&buffer)[260], const char *format, ...) __attribute__((format(printf, 2, 3)));
bool FormatPath30(char (&buffer)[30], const char *format, ...) __attribute__((format(printf, 2, 3)));
