// Definitions of the program-wide state (see tavroglobals.h).
#include "tavroglobals.h"

#include "ipcore.h"
#include "tavroscanshared.h"

std::filesystem::path WorkFolder;
int ModelCode = 0;
std::filesystem::path LocalAppDataFolder;
std::filesystem::path BackupFolder;
std::filesystem::path PicturesFolder;
std::filesystem::path ProgramFolder = "./";
std::string ProgramFolderNarrow = "./";
std::string DefaultImageName = "image";

std::atomic<uint8_t> HandOverMode{0};
std::atomic<uint8_t> DebugFlag{0};
std::atomic<uint8_t> DebugDumpFlag{0};
std::atomic<uint8_t> OpenWorkFolderOnExit{0};

int ZoomLevel = 1;
int ViewerClientWidth = 0;
int ViewerClientHeight = 0;
std::atomic<int> HolderType{0};
std::atomic<int> ScanProgress{0};
std::atomic<int> *ProgressTarget = nullptr;
std::atomic<uint8_t> ScanCancel{0};
std::atomic<uint8_t> ScanFailedFlag{0};
wxString StatusText;
TavroMutex StatusTextMutex;

void SetStatusText(const wxString &text) {
  TavroAutoMutex lock(StatusTextMutex);
  StatusText = text;
}

wxString GetStatusText() {
  TavroAutoMutex lock(StatusTextMutex);
  // A deep copy, so the caller's string shares nothing with the guarded one.
  return wxString(StatusText.wc_str());
}

uint8_t *SharedImageBuffer = nullptr;
size_t SharedImageBufferSize = kSharedImageBufferSize;
uint8_t *SharedImageBufferHigh = nullptr;
uint8_t *WorkBuffer1 = nullptr;
uint8_t *WorkBuffer2 = nullptr;

int g_iImageWidth = 0;
int g_iImageHeight = 0;
int g_iImageBits = 0;
std::atomic<uint8_t> StepCancel{0};
int CurrentExposure[3] = {0, 0, 0};
uint8_t FrameSettingTable[256] = {};
int HighExposure[3] = {0, 0, 0};
int LowExposure[3] = {0, 0, 0};
int CropImageWidth = 0;
int CropImageHeight = 0;
int CropImageBits = 0;
int RocLevel = 0;
int GemLevel = 0;
TavroMutex PipelineLock;

namespace {
// The image library reads and writes the current exposure and polls the step cancel
// through its core record, and its strip-wise filters read the raw steps' width and depth:
// point it at the program's own globals before anything runs.
const bool kPipelineGlobalsBound = [] {
  IPCore().currentExposure = CurrentExposure;
  IPCore().stepCancel = &StepCancel;
  IPCore().frameSettingTable = FrameSettingTable;
  IPCore().imageWidth = &g_iImageWidth;
  IPCore().imageBits = &g_iImageBits;
  IPCore().damagedParameterFile = TellDamagedParameterFile;
  return true;
}();
}  // namespace
