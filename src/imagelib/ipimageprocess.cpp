// The engine object, its model ids and the scheme by which its operations find their
// per-model parameter files.
#include "ipimageprocess.h"

#include <cstdarg>
#include <cstring>
#include <filesystem>

#include "ipcore.h"

// Holds the single engine object and works out which parameter file an operation reads for a
// scanner model. A model code is first mapped to an engine id; the id and the kind of file then
// select a folder, which is the id's own, a shared fallback or none, and the film format can also
// change the file name. The remaining code sets the engine's start state, supplies a default
// measuring rectangle and manages the diagnostic log. The log handle may belong to someone else,
// so opening and closing go by an ownership flag.
CIP_ImageProcess g_ImageProcess;

namespace {

struct ModelCodeId {
  int code;
  int id;
};

// Several codes may share an id (58, 85 and 89 all give 5), but each code should appear once, as
// the search stops at the first match.
constexpr ModelCodeId kModelIds[] = {
    {58, 5},  {85, 5},  {89, 5},  {49, 6},  {47, 7},  {54, 8},  {65, 8},  {46, 9},  {48, 9},  {44, 10},
    {70, 11}, {71, 11}, {72, 12}, {77, 13}, {83, 13}, {84, 13}, {81, 14}, {87, 15}, {90, 16}, {91, 17},
    {88, 18}, {92, 19}, {93, 20}, {94, 21}, {95, 22}, {99, 22}, {96, 23}, {97, 24}, {98, 25}, {100, 26},
};

// The parameter folder of each engine id (index = id); null for ids without one.
constexpr const char *kModelFolders[] = {
    nullptr, nullptr, nullptr,    nullptr,    "ZK58",    "ZT71",       "41QK",     "ZT58",     "ZN38",
    "ZM41V", "52QK",  "ZMQ",      "ZMQ-BTR",  nullptr,   "ZR52",       "ZW-REEL",  "ZMQEt",    "ZMQAt",
    "ZR27",  "ZM38t", "ZMQA_Max", "ZMQE_Max", "ZNQ_Max", "ZWREEL_max", "ZM66_Max", "ZM41_Max", nullptr,
};
constexpr int kMaxModelId = static_cast<int>(sizeof kModelFolders / sizeof kModelFolders[0]) - 1;

bool InList(int id, std::initializer_list<int> ids) {
  for (int i : ids)
    if (i == id) return true;
  return false;
}

bool InRange(int id, int first, int last) {
  return id >= first && id <= last;
}

const char *OwnFolder(int id) {
  // Ids outside the table, such as a negative one, give null instead of reading past its ends.
  return (id >= 0 && id <= kMaxModelId) ? kModelFolders[id] : nullptr;
}

}  // namespace

int EngineModelIdFromModelCode(int modelCode) {
  for (const ModelCodeId &entry : kModelIds)
    if (entry.code == modelCode) return entry.id;
  return 4;
}

const char *EngineParameterFolder(int id, IPParamFile file) {
  switch (file) {
    case IPParamFile::AutoCropV2:
      // Null means that the id reads no such file at all, unlike the fallback below, which ids
      // such as 13 and 26 get.
      if (id == 15 || id == 23) return nullptr;
      if (InRange(id, 4, 12) || id == 14 || InRange(id, 16, 22) || id == 24 || id == 25) return OwnFolder(id);
      return "ZM41V";
    case IPParamFile::AutoCrop: return id == 22 ? OwnFolder(id) : nullptr;
    case IPParamFile::RgbBalanceV3:
      return (InRange(id, 4, 12) || InRange(id, 14, 25)) ? OwnFolder(id) : "ZT58";
    case IPParamFile::RgbBalanceV2:
      // Id 7 is not listed, yet gets its own folder, because the fallback is that folder.
      return InList(id, {4, 5, 6, 8, 9, 10, 11, 12, 14, 18}) ? OwnFolder(id) : "ZT58";
    case IPParamFile::AutoColor: return (InRange(id, 4, 12) || id == 14 || id == 18) ? OwnFolder(id) : "ZT58";
    case IPParamFile::MultiExpoV2:
      // These two spellings differ in case from the folder table, which matters on a
      // case-sensitive file system, so OwnFolder cannot serve here.
      if (id == 24) return "ZM66_max";
      if (id == 25) return "ZM41_max";
      return (InRange(id, 4, 12) || InRange(id, 14, 23)) ? OwnFolder(id) : "ZT58";
    case IPParamFile::ImagePathParameter: return InList(id, {20, 22, 24, 25}) ? OwnFolder(id) : "ZMQE_Max";
  }
  return nullptr;
}

CIP_ImageProcess::CIP_ImageProcess()
    : m_fIsdrFactor(1.0f),
      m_rtProcessArea{0, 0, 0, 0},
      m_iModelId(0),
      m_iFilmFormat(0),
      m_iScanMode(3),
      m_iFilmKind(0),
      m_iFrameIndex(0),
      m_iHalfFrame(0),
      m_iHolderState(0),
      m_iIsdrOption(0),
      m_bInvertedData(0),
      m_bStepFlag(0),
      m_iDebugImageIndex(0),
      m_bHdrMerged(0),
      m_bIt8Flag(0),
      m_bLoadImageOn(0),
      m_iPreImgWidth(0),
      m_iPreImgHeight(0),
      m_iPreColorBit(0),
      m_iScanImgWidth(0),
      m_iScanImgHeight(0),
      m_iScanColorBit(0),
      m_fpSaveLog(nullptr),
      m_bSaveLog(1),
      m_iFrameTilt(0),
      m_fImgSaturation(0.0f),
      m_fImgHue(0.0f),
      m_fMeanColourHsv{0.0f, 0.0f, 0.0f},
      m_iS_Curve(0),
      m_bIsOverExposure(0),
      m_fYellowingFilmFactor(0.0f),
      m_bYellowedFilm(0),
      m_bColorRestore(0) {
  // Clears the plain records and tables as raw bytes, so none of them may gain a member with a
  // constructor, such as an IPString. A lookup table maps every value to 0 until it is built.
  // m_IsdrParams is not cleared here.
  std::memset(&m_BalanceV2, 0, sizeof m_BalanceV2);
  std::memset(&m_BalanceV3, 0, sizeof m_BalanceV3);
  std::memset(&m_AutoColor, 0, sizeof m_AutoColor);
  std::memset(&m_MidtoneLevels, 0, sizeof m_MidtoneLevels);
  std::memset(m_fBalanceCropPercent, 0, sizeof m_fBalanceCropPercent);
  std::memset(&m_SlideCropParams, 0, sizeof m_SlideCropParams);
  std::memset(&m_FrameCropParams, 0, sizeof m_FrameCropParams);
  std::memset(m_LevelSets, 0, sizeof m_LevelSets);
  std::memset(m_ToneCurvePoints, 0, sizeof m_ToneCurvePoints);
  std::memset(m_wMasterLut, 0, sizeof m_wMasterLut);
  std::memset(m_wLutR, 0, sizeof m_wLutR);
  std::memset(m_wLutG, 0, sizeof m_wLutG);
  std::memset(m_wLutB, 0, sizeof m_wLutB);
  std::memset(m_wToneLutR, 0, sizeof m_wToneLutR);
  std::memset(m_wToneLutG, 0, sizeof m_wToneLutG);
  std::memset(m_wToneLutB, 0, sizeof m_wToneLutB);
  std::memset(m_wFrameLutR, 0, sizeof m_wFrameLutR);
  std::memset(m_wFrameLutG, 0, sizeof m_wFrameLutG);
  std::memset(m_wFrameLutB, 0, sizeof m_wFrameLutB);
  std::memset(m_wReservedLut, 0, sizeof m_wReservedLut);
}

CIP_ImageProcess::~CIP_ImageProcess() {
  // Closes the log only if the engine opened it; a handle set from outside stays open.
  CloseSaveLog();
  m_imgEqualizeWork.Release(0);
  m_imgEqualizeOut.Release(0);
}

IPString CIP_ImageProcess::ParameterFilePath(IPParamFile file) const {
  return ParameterFilePathFor(m_iModelId, m_iFilmFormat, file);
}

IPString CIP_ImageProcess::ParameterFilePathFor(int id, int filmFormat, IPParamFile file) const {
  const char *folder = EngineParameterFolder(id, file);
  // Must come before the path is joined, which needs a real folder string.
  if (!folder) return IPString();
  const char *name = "";
  switch (file) {
    case IPParamFile::AutoCropV2:
      // Both ids use the ZK58 file names, each in its own folder: id 4 with film format 1 reads
      // data/ZK58/AUTOCROP_V2-ZK58 - 120.INI, and any format but 1 and 2 takes the 135 file.
      if (id == 4 || id == 24)
        name = (filmFormat == 1 || filmFormat == 2) ? "AUTOCROP_V2-ZK58 - 120.INI"
                                                    : "AUTOCROP_V2-ZK58 - 135.INI";
      else
        name = "AUTOCROP_V2.INI";
      break;
    case IPParamFile::AutoCrop: name = "AUTOCROP.INI"; break;
    case IPParamFile::RgbBalanceV3: name = "RGB_Balance_V3-CCD.INI"; break;
    case IPParamFile::RgbBalanceV2: name = "RGB_Balance_V2-CCD.INI"; break;
    case IPParamFile::AutoColor: name = "AUTOCOLOR-CCD.INI"; break;
    case IPParamFile::MultiExpoV2: name = "MULTI_EXPO_V2.INI"; break;
    case IPParamFile::ImagePathParameter: name = "IMAGE_PATH_PARAMETER.INI"; break;
  }
  // Only builds the path; whether the file exists is not checked.
  std::filesystem::path path = std::filesystem::path(IPCore().programFolder) / "data" / folder / name;
  return IPString(path.string().c_str());
}

void CIP_ImageProcess::DefaultProcessArea(int width, int height) {
  // A rectangle once set is kept, even for an image of another size, until right and bottom are 0
  // again. For 1001 x 600 the result is 250, 150, 750, 450, as fractions are cut off.
  if (m_rtProcessArea.right != 0 || m_rtProcessArea.bottom != 0) return;
  m_rtProcessArea.left = static_cast<int>(static_cast<float>(width) * 25.0f / 100.0f);
  m_rtProcessArea.top = static_cast<int>(static_cast<float>(height) * 25.0f / 100.0f);
  m_rtProcessArea.right = static_cast<int>(static_cast<float>(width) * 75.0f / 100.0f);
  m_rtProcessArea.bottom = static_cast<int>(static_cast<float>(height) * 75.0f / 100.0f);
}

bool CIP_ImageProcess::OpenSaveLog() {
  // True is returned only to the call that really opened the file. A nested CIP_SaveLogScope
  // therefore gets false and does not close the log while the outer one still needs it.
  if (m_fpSaveLog) return false;  // a log handed in from outside (the scan report) stays open
  std::filesystem::path path = m_strLogFolder.IsEmpty()
                                   ? std::filesystem::path("SaveLog.txt")
                                   : std::filesystem::path(m_strLogFolder.c_str()) / "SaveLog.txt";
  m_strSaveLogPath = path.string().c_str();
  m_fpSaveLog = std::fopen(m_strSaveLogPath.c_str(), "a+");
  m_bOwnsSaveLog = m_fpSaveLog != nullptr;
  return m_bOwnsSaveLog;
}

void CIP_ImageProcess::CloseSaveLog() {
  if (m_fpSaveLog && m_bOwnsSaveLog) std::fclose(m_fpSaveLog);
  // The handle is dropped only if owned, so that no closed file is written to; a second call does
  // nothing.
  if (m_bOwnsSaveLog) m_fpSaveLog = nullptr;
  m_bOwnsSaveLog = false;
}

void CIP_ImageProcess::SaveLogPrintf(const char *format, ...) {
  // Also covers a log that could not be opened: the text is then dropped silently. No line end is
  // added, so the format has to bring its own.
  if (m_bSaveLog != 1 || !m_fpSaveLog) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(m_fpSaveLog, format, args);
  va_end(args);
}
