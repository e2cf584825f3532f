// The engine's operations at the edges of the pipeline: the test-image settings of
// LOAD_IMAGE.INI and the DNG hand-over.
#include "ipexport.h"

#include <limits>
#include <vector>

#include "ipcore.h"
#include "ipimageprocess.h"

const char kDngMaker[] = "Zelmar Optronics Co., Ltd";
const char kDngModel[] = "Davav Izada Duvovuz";
const char kDngProfileName[] = "VA Radevuz profile";

int DngWriterUnbound(const DngExportRequest &) {
  IPWriteLog(1, "ipexport", __LINE__, "no DNG writer bound");
  return IP_ERR_DNG_EXPORT;
}

void CIP_ImageProcess::iReadLoadImageIni() {
  const std::string path = IPCore().programFolder + "LOAD_IMAGE.INI";
  // A value as float: the text's double narrowed; empty (or missing) gives the default, and
  // so does a value outside the key's range (logged), so that every size fits an image side.
  auto read = [&](const char *key, float defaultValue, IPIniRange range) {
    return IPReadIniFloatInRange("LOAD_IMAGE", key, defaultValue, range, path.c_str());
  };
  constexpr IPIniRange kSwitch{-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
  constexpr IPIniRange kSide{0.0f, 65535.0f};  // the raw image's 16-bit size fields
  constexpr IPIniRange kBits{0.0f, 16.0f};
  m_bLoadImageOn = read("LOAD_IMAGE_ON", 0.0f, kSwitch) != 0.0f ? 1 : 0;
  m_iPreImgWidth = static_cast<int>(read("PRE_IMG_WIDTH", 360.0f, kSide));
  m_iPreImgHeight = static_cast<int>(read("PRE_IMG_HEIGHT", 239.0f, kSide));
  m_iPreColorBit = static_cast<int>(read("PRE_COLOR_BIT", 8.0f, kBits));
  m_iScanImgWidth = static_cast<int>(read("SCAN_IMG_WIDTH", 1118.0f, kSide));
  m_iScanImgHeight = static_cast<int>(read("SCAN_IMG_HEIGHT", 1687.0f, kSide));
  m_iScanColorBit = static_cast<int>(read("SCAN_COLOR_BIT", 16.0f, kBits));
}

int CIP_ImageProcess::iExportDNG(CIP_RawImg *image, int mode, int resolution) {
  if (!image || !image->pImageData) return IP_ERR_NO_SOURCE;
  CIP_RawImg grey;
  const CIP_RawImg *pixels = image;
  if (mode == 1) {
    // A request without pixels is never handed over.
    const int status = grey.ConvertToGrey(image);
    if (status != IP_OK) return status;
    pixels = &grey;
  }
  DngExportRequest request;
  request.strBasePath = m_strExportBase.c_str();
  request.iImageKind = kDngAllSamples;
  request.iWidth = image->iWidth;
  request.iHeight = image->iHeight;
  request.iBits = image->iBits;
  request.iChannels = pixels->iChannels;
  request.iResolutionX = resolution;
  request.iResolutionY = resolution;
  request.pPixels = pixels->pImageData;
  request.strMaker = kDngMaker;
  request.strModel = kDngModel;
  request.strProfileName = kDngProfileName;
  request.bWritePreviews = 0;
  request.bWriteRender = 0;
  std::vector<CZEL_Mem_Chunk> chunks;
  for (int entry : {0, 2, 4})
    chunks.push_back(CZEL_Mem_Chunk{SharedBufferTable[entry].pBuffer,
                                    static_cast<uint32_t>(SharedBufferTable[entry].dwSize)});
  request.pool.SetChunks(std::move(chunks));
  const IPCoreServices &core = IPCore();
  return core.exportDng ? core.exportDng(request) : DngWriterUnbound(request);
}
