// Definitions of the values shared by the scan requests (see tavroscanshared.h).
#include "tavroscanshared.h"

std::atomic<int> ExposurePass{5};
std::atomic<uint16_t> ExposureDefaults[9] = {133, 140, 135, 100, 100, 100, 100, 100, 100};
std::atomic<uint8_t> ScanToggle{1};
std::atomic<uint8_t> PrescanRunning{0};
std::atomic<uint8_t> CancelConfirmed{0};
std::atomic<uint8_t> LampOffDue{0};
std::atomic<uint8_t> LampOffSent{0};
std::atomic<int> LastFilmTypeSent{0};
std::atomic<int> RawImageWidth{0};
std::atomic<int> RawImageHeight{0};
std::atomic<int> RawImageBits{0};
std::atomic<uint8_t> RawImageInverted{0};
std::atomic<uint8_t> ActivityMark{0};
std::FILE *ScanReportFile = nullptr;
std::string ImageEngineWorkFolder;
