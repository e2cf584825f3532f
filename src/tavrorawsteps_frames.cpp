// Frame steps: the frame search on the colour and infrared previews, the infrared crop and
// the mask beside the frame.
#include <algorithm>
#include <cstring>
#include <list>

#include <opencv2/imgproc.hpp>

#include "ipimageprocess.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavrorawsteps.h"
#include "tavrorawsteps_ops.h"

namespace {

struct ModelIdRow {
  int modelCode;
  int detection;
  int mask;
};
// The steps' own model ids of the frame search (the engine maps some codes differently).
constexpr ModelIdRow kModelIds[] = {
    {44, 10, 10}, {46, 9, 9},   {48, 9, 9},   {47, 7, 7},    {49, 6, 6},   {54, 8, 8},
    {65, 8, 8},   {58, 5, 5},   {85, 5, 5},   {89, 5, 5},    {70, 11, 11}, {71, 11, 11},
    {77, 11, 11}, {83, 11, 11}, {84, 11, 11}, {100, 11, 11}, {72, 12, 12}, {81, 14, 14},
    {87, 15, 15}, {88, 18, 18}, {90, 16, 16}, {91, 17, 17},  {92, 19, 19}, {93, 20, 20},
    {94, 21, 21}, {95, 22, 22}, {99, 22, 22}, {96, 15, 23},  {97, 24, 4},  {98, 25, 25},
};
constexpr int kDefaultModelId = 4;

const ModelIdRow *FindModel(int modelCode) {
  for (const ModelIdRow &row : kModelIds)
    if (row.modelCode == modelCode) return &row;
  return nullptr;
}

// Models whose preview holds one frame at a fixed place for colour and negative film.
bool HasFixedFrame(int modelCode) {
  return modelCode == 58 || modelCode == 85 || modelCode == 88 || modelCode == 89;
}

// Models whose preview shows one frame of the strip or the slide at a time (the HX loader
// and slide holder): a frame found there covers most of the preview.
bool ShowsOneFrame(int modelCode) {
  return modelCode == 93;
}

// A rectangle under two thirds of the preview in either direction is a piece of the picture
// that the search took for the frame (a dense sky, the clipped half of a film read as another
// type), not the frame of a preview that shows one frame: a scan of it would be a sliver.
bool IsSliverOfOneFrame(const IPRect &r) {
  return 3 * (r.right - r.left + 1) < 2 * g_iImageWidth || 3 * (r.bottom - r.top + 1) < 2 * g_iImageHeight;
}

CropRecord RecordOf(int x0, int y0, int x1, int y1) {
  CropRecord record;
  record.x0 = x0;
  record.y0 = y0;
  record.x1 = x1;
  record.y1 = y1;
  record.referenceWidth = g_iImageWidth;
  record.referenceHeight = g_iImageHeight;
  return record;
}

// Lends an RGB image of the current geometry to a record.
void LendRgb(CIP_RawImg &image, uint8_t *data) {
  image.iWidth = g_iImageWidth;
  image.iHeight = g_iImageHeight;
  image.iBits = g_iImageBits;
  image.iChannels = 3;
  image.dwDataSize = CIP_RawImg::DataSizeFor(g_iImageBits, 3, g_iImageWidth, g_iImageHeight);
  image.pImageData = data;
}

}  // namespace

int FrameDetectionModelId(int modelCode) {
  const ModelIdRow *row = FindModel(modelCode);
  return row ? row->detection : kDefaultModelId;
}

int MaskModelId(int modelCode) {
  const ModelIdRow *row = FindModel(modelCode);
  return row ? row->mask : kDefaultModelId;
}

bool DetectFramesInRawFile(const char *in) {
  int status = 0;
  const bool ran = RunWholeImageStep(
      in, nullptr,
      [](CIP_RawImg &image) {
        if (HasFixedFrame(CurrentModelCode) && (FilmTypeForTerms == 0 || FilmTypeForTerms == 1)) {
          const float W = static_cast<float>(g_iImageWidth), H = static_cast<float>(g_iImageHeight);
          CropRecordList.clear();
          CropRecordList.push_back(RecordOf(static_cast<int>(0.1f * W), static_cast<int>(0.1f * H),
                                            static_cast<int>(0.9f * W), static_cast<int>(0.9f * H)));
          return 0;
        }
        return DetectFramesInBuffer(image.pImageData, false) ? 0 : 1;
      },
      &status);
  return ran && status == 0;
}

// A black-and-white negative left as scanned shows its densest picture (a bright sky) as
// dark as the holder beside the strip and its clear base as bright as the light through the
// perforations: the search takes the picture's dense half for border and the perforation
// band for the frame.
bool FramesSearchedInverted(int filmType) {
  return filmType == 1 || filmType == 2;
}

bool DetectFramesInIRFile(const char *in) {
  TavroAutoMutex lock(PipelineLock);
  if (!in) return false;
  FILE *fp = std::fopen(in, "rb");
  if (!fp) return false;
  const uint64_t s1 = RawImageBytes(1);
  uint8_t *buffer = SharedImageBuffer;
  // The single channel is read behind the room of its RGB expansion; an image too large
  // for that is a failed detection (the list stays as it was).
  if (s1 == 0 || !buffer || 4 * s1 >= kWholeImageLimit) {
    std::fclose(fp);
    return false;
  }
  const bool read = ReadExactly(fp, buffer + 3 * s1, s1);
  std::fclose(fp);
  if (!read) return false;
  // Each sample three times: OpenCV's grey-to-colour conversion copies it into every
  // channel, in bands over the pool; other sample widths than 8 and 16 bits one by one.
  const int bps = g_iImageBits / 8;
  uint8_t *src = buffer + 3 * s1;
  if (bps == 1 || bps == 2) {
    const int depth = bps == 1 ? CV_8U : CV_16U;
    const cv::Mat grey(g_iImageHeight, g_iImageWidth, CV_MAKETYPE(depth, 1), src);
    cv::Mat colour(g_iImageHeight, g_iImageWidth, CV_MAKETYPE(depth, 3), buffer);
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  } else {
    const uint64_t samples = s1 / bps;
    for (uint64_t i = 0; i < samples; ++i)
      for (int c = 0; c < 3; ++c) std::memcpy(buffer + (3 * i + c) * bps, src + i * bps, bps);
  }
  return DetectFramesInBuffer(buffer, true);
}

bool DetectFramesInBuffer(uint8_t *buffer, bool infrared) {
  TavroAutoMutex lock(PipelineLock);
  if (!buffer) return false;
  CIP_RawImg image;
  LendRgb(image, buffer);
  std::list<IPRect> rects;
  const int status = g_ImageProcess.iAutoCrop(&image, FrameDetectionModelId(CurrentModelCode), HolderCode(),
                                              FilmKindCode(), 0, &rects, infrared ? 1 : 0);
  image.pImageData = nullptr;
  if (status != 0) return false;
  // Such a search failed: the frames stay those found before.
  if (ShowsOneFrame(CurrentModelCode) && !rects.empty() && IsSliverOfOneFrame(rects.front())) return false;
  CropRecordList.clear();
  for (const IPRect &r : rects) CropRecordList.push_back(RecordOf(r.left, r.top, r.right, r.bottom));
  return true;
}

CropRecord RawStepIRAutoCrop(const char *rgbIn, const char *irIn, int level) {
  return rawops::IRAutoCropStep(g_ImageProcess, rgbIn, irIn, level);
}

bool RawStepMaskOutsideFrame(const char *in, int modelCode) {
  TavroAutoMutex lock(PipelineLock);
  if (HolderKind == 0 || FilmTypeForTerms == 0) return true;
  int status = 0;
  const bool written = RunWholeImageStep(
      in, in,
      [&](CIP_RawImg &image) {
        std::list<IPRect> rects;
        const int found = g_ImageProcess.iAutoCrop(&image, MaskModelId(modelCode), HolderCode(),
                                                   FilmKindCode(), 1, &rects, 0);
        if (found != 0 || rects.empty()) return found;
        // White in the columns 0 .. x0 and x1 .. W - 1 of every line.
        const int W = image.iWidth, x0 = std::clamp(rects.front().left, 0, W - 1);
        const int x1 = std::clamp(rects.front().right, 0, W - 1);
        for (int y = 0; y < image.iHeight; ++y)
          for (int x = 0; x < W; ++x) {
            if (x > x0 && x < x1) continue;
            const size_t i = (static_cast<size_t>(y) * W + x) * 3;
            if (image.iBits == 8) {
              std::memset(image.pImageData + i, 0xFF, 3);
            } else {
              std::memset(image.pImageData + 2 * i, 0xFF, 6);
            }
          }
        return 0;
      },
      &status);
  return written && status == 0;
}
