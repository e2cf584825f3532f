// The image document (see tavroimage.h).
#include "tavroimage.h"

#include <wx/dcmemory.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ipimageprocess.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavroimagemodify.h"
#include "tavrolog.h"
#include "tavroprescan.h"
#include "tavroscan_chain.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

namespace {

// The composed picture is stretched to exactly this size, so the thumbnail does not keep its
// proportions.
constexpr int kThumbnailWidth = 70;
constexpr int kThumbnailHeight = 61;
// The halving never takes a side below this many pixels.
constexpr double kSmallestHalvedSide = 100.0;
// The scanner whose pictures are halved once at a zoom above 1, and whose 35 mm holders
// take their own default crop area.
constexpr int kModelHalvesAtZoom = 97;
// The name Update is given before the prescan has a file.
const char kPlaceholderPath[] = "xxxx.raw";

// The result indexes the per-film setting arrays without further checks, so a setting outside the
// range is pulled to the nearest valid index.
int FilmType() {
  return std::clamp(FilmTypeIndex, 0, kFilmTypes - 1);
}

std::string WorkFile(const std::string &name) {
  return ToNarrowPath(WorkFolder / name);
}

// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct ImageFileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using ImageFile = std::unique_ptr<std::FILE, ImageFileCloser>;

}  // namespace

// ---- TavroImageFrame ----

TavroImageFrame::TavroImageFrame(int width, int height, int resolution)
    : m_nLeft(0),
      m_nTop(0),
      m_nRight(width),
      m_nBottom(height),
      m_nRefWidth(width),
      m_nRefHeight(height),
      m_nResolution(resolution) {}

// Moves the rectangle and resolution to a picture of another width. One factor, taken from the
// widths, serves both axes; the height is only recorded, so the rectangle fits only while the
// picture keeps its proportions.
void TavroImageFrame::Rescale(int width, int height) {
  if (width != m_nRefWidth) {
    const double f = static_cast<double>(width) / static_cast<double>(m_nRefWidth);
    // The precise values are hundredths of a pixel taken from the old integers, so they come
    // before the integers are overwritten. Going from width 800 to 400, a left edge of 101 gives
    // m_dLeft 5050 and m_nLeft 50.
    m_dLeft = std::trunc(m_nLeft * f * 100.0);
    m_dTop = std::trunc(m_nTop * f * 100.0);
    m_dRight = std::trunc(m_nRight * f * 100.0);
    m_dBottom = std::trunc(m_nBottom * f * 100.0);
    m_dResolution = std::trunc(m_nResolution * f * 100.0);
    m_nResolution = static_cast<int>(m_nResolution * f);
    m_nRefWidth = width;
    m_nRefHeight = height;
    m_nLeft = static_cast<int>(m_nLeft * f);
    m_nTop = static_cast<int>(m_nTop * f);
    m_nRight = static_cast<int>(m_nRight * f);
    m_nBottom = static_cast<int>(m_nBottom * f);
  } else {
    // Values changed since the last rescale become the new precise values.
    if (m_nLeft != m_nSyncLeft) m_dLeft = m_nLeft * 100.0;
    if (m_nTop != m_nSyncTop) m_dTop = m_nTop * 100.0;
    if (m_nRight != m_nSyncRight) m_dRight = m_nRight * 100.0;
    if (m_nBottom != m_nSyncBottom) m_dBottom = m_nBottom * 100.0;
    if (m_nResolution != m_nSyncResolution) m_dResolution = m_nResolution * 100.0;
    m_nRefHeight = height;
  }
  // Remembers the integers as this call leaves them, so that the next call at the same width can
  // tell an edit from its own rounding: an untouched 50 keeps its 5050, while an edge moved to 60
  // becomes 6000.
  m_nSyncLeft = m_nLeft;
  m_nSyncTop = m_nTop;
  m_nSyncRight = m_nRight;
  m_nSyncBottom = m_nBottom;
  m_nSyncResolution = m_nResolution;
}

// ---- TavroImage ----

TavroImage::TavroImage(const void *owner) : m_pOwner(owner) {
  // Identity tables: mapping through them changes nothing until SetExposure fills them.
  for (int i = 0; i < 256; ++i) m_ExposureR[i] = m_ExposureG[i] = m_ExposureB[i] = static_cast<uint8_t>(i);
  const int n = FilmType();
  // A default resolution enabled for the film type replaces both the general scan and the general
  // output resolution.
  m_nScanDPI = EnableDefaultDPI[n] ? DefaultDPI[n] : DPI;
  m_nOutputDPI = EnableDefaultDPI[n] ? DefaultDPI[n] : OutputDPI;
  m_nPreviewDPI = PrescanDPI[n];
  m_nColorDepth = ColorDepth;
  m_nSpeedMode = SpeedMode;
}

// Frames are deleted in every case. With ImageAdjustmentKeepAll set, the operations stay alive and
// the document only drops its pointers to them.
TavroImage::~TavroImage() {
  if (!ImageAdjustmentKeepAll)
    for (TavroImageModify *op : m_listModify) delete op;
  m_listModify.clear();
  for (TavroImageFrame *frame : m_listFrame) delete frame;
  m_listFrame.clear();
}

// A new frame covers the whole picture unless automatic cropping is on for the film type. The crop
// settings are fractions of the picture: X 0.25 and W 0.5 on a width of 1000 give left 250 and
// right 750.
void TavroImage::AddFrame(int width, int height, int resolution) {
  auto *frame = new TavroImageFrame(width, height, resolution);
  const int n = FilmType();
  if (AutoCrop[n]) {
    float X = AutoCrop_X[n], Y = AutoCrop_Y[n], W = AutoCrop_Width[n], H = AutoCrop_Height[n];
    // Without a scanner the holder counts as 0, which selects the 135 area for the model tested
    // below.
    const int holder = TheScanner ? TheScanner->m_nHolderState.load() : 0;
    if (ModelCode == kModelHalvesAtZoom && (holder == 0 || holder == 1)) {
      X = AutoCrop_135_X[n], Y = AutoCrop_135_Y[n], W = AutoCrop_135_Width[n], H = AutoCrop_135_Height[n];
    }
    float x0 = X, y0 = Y, x1 = X + W, y1 = Y + H;
    // A negative width or height puts the corners in reverse order. X 0.75 with W -0.5 runs from
    // 0.75 to 0.25 and is turned into 0.25 to 0.75, so left never exceeds right.
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    x0 = std::clamp(x0, 0.0f, 1.0f), x1 = std::clamp(x1, 0.0f, 1.0f);
    y0 = std::clamp(y0, 0.0f, 1.0f), y1 = std::clamp(y1, 0.0f, 1.0f);
    frame->m_nLeft = static_cast<int>(x0 * frame->m_nRefWidth);
    frame->m_nTop = static_cast<int>(y0 * frame->m_nRefHeight);
    frame->m_nRight = static_cast<int>(x1 * frame->m_nRefWidth);
    frame->m_nBottom = static_cast<int>(y1 * frame->m_nRefHeight);
  }
  m_listFrame.push_back(frame);
}

// Fills the picture's own buffer from a headerless file of interleaved three-channel pixels. The
// picture's size decides how much is read, and false means only that the file could not be opened.
// A depth other than 8 or 16 reads nothing and leaves the pixels as they were.
bool TavroImage::ReadRawPicture(wxImage &picture, int bits, const wxString &path, bool grey) {
  ImageFile fp(std::fopen(ToNarrowPath(path).c_str(), "rb"));
  if (!fp) return false;
  uint8_t *dst = picture.GetData();
  const size_t w = static_cast<size_t>(picture.GetWidth()), h = static_cast<size_t>(picture.GetHeight());
  const size_t pixels = w * h;
  if (bits == 8) {
    // A short file leaves the rest black.
    (void)std::fread(dst, 1, pixels * 3, fp.get());
  } else if (bits == 16) {
    std::vector<uint16_t> row(w * 3);
    for (size_t y = 0; y < h; ++y) {
      // Items of 6 bytes make fread count whole pixels, so a pixel cut off by the end of the file
      // is not converted.
      const size_t got = std::fread(row.data(), 6, w, fp.get());
      uint8_t *out = dst + y * w * 3;
      // Scales the full 16-bit range to 8 bits and truncates: 65535 becomes 255 and 32768 becomes
      // 127.
      for (size_t i = 0; i < got * 3; ++i) out[i] = static_cast<uint8_t>(row[i] / 65535.0 * 255.0);
      if (got < w) break;
    }
  }
  if (grey) {
    for (size_t i = 0; i < pixels; ++i) {
      uint8_t *p = dst + i * 3;
      // The weights add up to 0.9999 and the result is truncated, so pure white, 255 in all
      // channels, becomes 254.
      const uint8_t v = static_cast<uint8_t>(0.587f * p[1] + 0.2989f * p[0] + 0.114f * p[2]);
      p[0] = p[1] = p[2] = v;
    }
  }
  return true;
}

// Replaces the loaded picture and drops what was derived from the previous one. An empty size
// leaves the document as it was; a file that cannot be opened gives a white picture of the
// requested size.
void TavroImage::Update(int width, int height, int bits, const wxString &path, bool grey) {
  if (width <= 0 || height <= 0) return;
  wxImage picture(width, height, true);
  if (!picture.IsOk()) return;
  WriteLog(2, "tavroimage", __LINE__, path);
  // The placeholder names no file: nothing of that name is read from the current folder.
  if (path == kPlaceholderPath || !ReadRawPicture(picture, bits, path, grey)) {
    if (path != kPlaceholderPath) {
      ImageFile info(std::fopen(WorkFile("preview_info.txt").c_str(), "a"));
      if (!picture.GetData()) {
        if (info) std::fputs("TavroImage::Update : pBufferDst NULL !\n\n", info.get());
        return;
      }
      if (info) std::fprintf(info.get(), "open file failed : %s\r\n\n", ToNarrowPath(path).c_str());
    }
    std::memset(picture.GetData(), 255, static_cast<size_t>(width) * height * 3);
  }
  m_imgLoaded = picture;
  m_imgWorking = picture.Copy();
  // The exposure state has to be reset before Render, which would otherwise choose the exposed
  // picture of the previous scan or map the new one through the old tables.
  m_bExposureShown = false;
  m_imgExposed = wxImage();
  m_PreviewScan.clear();
  m_RocGemPreviews.clear();
  Render(ZoomLevel);
}

void TavroImage::LoadPrescanResult() {
  LoadPrescanResult(CollectPrescanResult());
}

// Update has to come first, because it clears the kept scan and the ROC and GEM previews that are
// filled again below. The frames are placed after its Render, so their new rectangles show only
// when the previews are next rebuilt.
void TavroImage::LoadPrescanResult(const PrescanResult &result) {
  Update(result.width, result.height, result.bits, wxString::FromUTF8(result.previewFile), result.grey);
  SetColorRestoreFlag(result.fadingFilm);
  m_bPrescanAutoColor = result.autoColor;
  m_bPrescanAutoBalance = result.autoBalance;
  m_bPrescanAutoExposure = result.autoExposure;
  m_bPrescanMultiExposure = result.multipleExposure;
  m_nPrescanGemLevel = result.gemLevel;
  m_nPrescanRocLevel = result.rocLevel;
  m_nFilmType = result.filmType;
  m_nScanMode = result.scanMode;
  m_nFilmIndex = result.filmIndex;
  m_nFilmIndex135 = result.filmIndex135;
  // The scanned exposure and the one in force start equal, so every gain is 1 until SetExposure
  // changes the second.
  std::copy(std::begin(result.exposure), std::end(result.exposure), m_nScannedExposure);
  std::copy(std::begin(result.exposure), std::end(result.exposure), m_nExposure);
  KeepPreviewScan(result.scanFile, result.scanWidth, result.scanHeight, result.scanBits, result.records,
                  result.prescanDpi);
  m_RocGemPreviews = result.rocGemPreviews;
  // These records accumulate over successive prescans, while KeepPreviewScan replaces its own
  // list.
  m_PrescanRecords.insert(m_PrescanRecords.end(), result.records.begin(), result.records.end());
  // With a manual crop area the frames keep their rectangles; everything above still has to be
  // taken over.
  if (result.manualCropArea) return;

  // The rectangle goes through single precision on its way into the frame.
  const auto place = [](TavroImageFrame *frame, const CropRecord &record) {
    frame->m_nLeft = static_cast<int>(static_cast<float>(record.x0));
    frame->m_nTop = static_cast<int>(static_cast<float>(record.y0));
    frame->m_nRight = static_cast<int>(static_cast<float>(record.x1));
    frame->m_nBottom = static_cast<int>(static_cast<float>(record.y1));
  };
  bool first = true;
  for (const CropRecord &record : result.records) {
    // The first record reuses the current frame and each later one appends a frame: three records
    // change one frame and add two.
    TavroImageFrame *frame = first ? GetCurrentFrame() : nullptr;
    if (frame) {
      // The record is in prescan pixels, so the reference size must be the prescan's; the next
      // Rescale then brings the rectangle to display pixels.
      frame->m_nRefWidth = result.width;
      frame->m_nRefHeight = result.height;
      frame->m_nResolution = result.prescanDpi;
    } else {
      // A document without a current frame gets one for the first record too.
      frame = new TavroImageFrame(result.width, result.height, result.prescanDpi);
      m_listFrame.push_back(frame);
    }
    place(frame, record);
    first = false;
  }
}

// Halves both sides until the picture fits the viewer or a side would fall below the limit. 2000 x
// 1500 in a viewer of 800 x 600 becomes 1000 x 750, then 500 x 375. 3000 x 180 stays as it is,
// since half of 180 is under 100, so the result can still be larger than the viewer.
wxSize TavroImage::HalvedSize(int width, int height, int viewerWidth, int viewerHeight) {
  double w = width, h = height;
  for (;;) {
    if (static_cast<int>(w) <= viewerWidth && static_cast<int>(h) <= viewerHeight) break;
    if (w * 0.5 < kSmallestHalvedSide || h * 0.5 < kSmallestHalvedSide) break;
    w *= 0.5;
    h *= 0.5;
  }
  return wxSize(static_cast<int>(w), static_cast<int>(h));
}

// Sizes the source into m_imgWorking and leaves the zoom to FinishDisplay. A picture too large for
// the viewer is halved until it fits at zoom 1; at a higher zoom only the one model halves it,
// once, so 1600 pixels become 800 and show as 1600 at zoom 2.
void TavroImage::Render(int zoom) {
  const wxImage &source = m_bExposureShown && m_imgExposed.IsOk() ? m_imgExposed : m_imgLoaded;
  if (!source.IsOk()) return;
  const int VW = ViewerClientWidth, VH = ViewerClientHeight;
  const int sw = source.GetWidth(), sh = source.GetHeight();
  const bool fits = sw <= VW && sh <= VH;
  if (zoom == 1 && !fits) {
    const wxSize size = HalvedSize(sw, sh, VW, VH);
    m_imgWorking = source.Scale(size.x, size.y, wxIMAGE_QUALITY_NORMAL);
  } else if (ModelCode == kModelHalvesAtZoom && !fits) {
    m_imgWorking =
        source.Scale(static_cast<int>(sw * 0.5), static_cast<int>(sh * 0.5), wxIMAGE_QUALITY_NORMAL);
  } else {
    m_imgWorking = source.Copy();
  }
  FinishDisplay(zoom);
}

// Builds the display picture, the frame previews and the thumbnail, in that order, since each is
// made from the one before. The frame previews are drawn only into the composed copy for the
// thumbnail; m_bmpDisplay is made without them.
void TavroImage::FinishDisplay(int zoom) {
  const int dw = zoom * m_imgWorking.GetWidth(), dh = zoom * m_imgWorking.GetHeight();
  m_imgDisplay = m_imgWorking.Scale(dw, dh, wxIMAGE_QUALITY_NORMAL);
  // With a kept scan the exposure is already in the source picture, by way of
  // ApplyPreviewProcessing, and the tables would apply it a second time.
  if (m_bExposureShown && m_PreviewScan.empty())
    MapThroughExposure(m_imgDisplay.GetData(), static_cast<size_t>(dw) * dh);
  m_bmpDisplay = wxBitmap(m_imgDisplay);
  UpdateFramePreviews(-1);
  wxBitmap composed(m_imgDisplay);
  {
    // The inner block ends the device context before the bitmap is converted; a bitmap should not
    // be read while it is still selected into one.
    wxMemoryDC dc(composed);
    for (TavroImageFrame *frame : m_listFrame)
      if (frame->m_bmpPreview.IsOk())
        dc.DrawBitmap(frame->m_bmpPreview, frame->m_nLeft, frame->m_nTop, false);
  }
  m_bmpThumbnail.Create(kThumbnailWidth, kThumbnailHeight);
  {
    const wxImage small =
        composed.ConvertToImage().Scale(kThumbnailWidth, kThumbnailHeight, wxIMAGE_QUALITY_NORMAL);
    wxMemoryDC dc(m_bmpThumbnail);
    dc.DrawBitmap(wxBitmap(small), 0, 0, false);
  }
  m_bThumbnailReady = 1;
}

// Takes a position in the frame list, or -1 for all frames. Every frame is rescaled to the display
// size whichever is chosen, so no rectangle falls behind; only the chosen ones get new pictures.
void TavroImage::UpdateFramePreviews(int which) {
  if (!m_imgDisplay.IsOk()) return;
  const int DW = m_imgDisplay.GetWidth(), DH = m_imgDisplay.GetHeight();
  int i = 0;
  for (TavroImageFrame *frame : m_listFrame) {
    frame->Rescale(DW, DH);
    if (which == i || which == -1) {
      // An empty or reversed rectangle counts as one pixel: a width of 0 becomes 1, and -5 becomes
      // -4 here and 1 through std::max.
      int w = frame->m_nRight - frame->m_nLeft, h = frame->m_nBottom - frame->m_nTop;
      if (w <= 0) ++w;
      if (h <= 0) ++h;
      // A rectangle that reaches outside the display image is cut to it (and kept at
      // least one pixel wide and high inside it).
      wxRect rect(frame->m_nLeft, frame->m_nTop, std::max(w, 1), std::max(h, 1));
      rect.Intersect(wxRect(0, 0, DW, DH));
      // GetSubImage needs a rectangle inside the image, so a frame wholly outside gets invalid
      // pictures, which the drawing code skips by testing IsOk.
      if (rect.IsEmpty()) {
        frame->m_imgSub = wxImage();
      } else {
        frame->m_imgSub = m_imgDisplay.GetSubImage(rect);
        for (TavroImageModify *op : frame->m_listModify) op->ApplyPreview(frame->m_imgSub);
      }
      frame->m_imgPreview = frame->m_imgSub.IsOk() ? frame->m_imgSub.Copy() : wxImage();
      frame->m_bmpPreview = frame->m_imgPreview.IsOk() ? wxBitmap(frame->m_imgPreview) : wxBitmap();
    }
    ++i;
  }
}

// Returns a copy that the caller may change without touching the frame, or an invalid image when
// there is no current frame or it has no preview.
wxImage TavroImage::GetCurrentFramePreview() {
  TavroImageFrame *frame = GetCurrentFrame();
  if (!frame || !frame->m_imgSub.IsOk()) return wxImage();
  return frame->m_imgSub.Copy();
}

// The index is checked first because stepping a list iterator past the end is undefined; callers
// must expect null.
TavroImageFrame *TavroImage::GetCurrentFrame() {
  if (m_nCurrentFrame < 0 || m_nCurrentFrame >= static_cast<int>(m_listFrame.size())) return nullptr;
  return *std::next(m_listFrame.begin(), m_nCurrentFrame);
}

// Takes the frame out of the list without deleting it, so the caller becomes its owner. The first
// frame becomes current even when the index is out of range and null is returned.
TavroImageFrame *TavroImage::RemoveFrame(int index) {
  m_nCurrentFrame = 0;
  if (index < 0 || index >= static_cast<int>(m_listFrame.size())) return nullptr;
  auto it = std::next(m_listFrame.begin(), index);
  TavroImageFrame *frame = *it;
  m_listFrame.erase(it);
  return frame;
}

// Runs the operation on the document before listing it, newest first. The document then holds the
// pointer, and its destructor deletes it unless ImageAdjustmentKeepAll is set.
void TavroImage::AddModify(TavroImageModify *op) {
  if (!op) return;
  op->Do(this);
  m_listModify.push_front(op);
  Render(ZoomLevel);
}

void TavroImage::MapThroughExposure(unsigned char *pixels, size_t count) const {
  for (size_t i = 0; i < count * 3; i += 3) {
    pixels[i] = m_ExposureR[pixels[i]];
    pixels[i + 1] = m_ExposureG[pixels[i + 1]];
    pixels[i + 2] = m_ExposureB[pixels[i + 2]];
  }
}

// Stores the exposure and rebuilds the three display tables from its change since the scan.
// Nothing is redrawn here; RefreshFromOriginal has to follow for the change to show.
void TavroImage::SetExposure(int red, int green, int blue) {
  m_nExposure[0] = red, m_nExposure[1] = green, m_nExposure[2] = blue;
  // The scanner's exposure acts on the film, before the picture is inverted: on a
  // negative, more light through a layer is less of its colour in the picture, so the
  // change shows as its reciprocal.
  const bool negative = m_nFilmType != 0;
  const auto fill = [negative](uint8_t *table, int inForce, int scanned) {
    // The change since the scan, in percent, rounded.
    if (negative && inForce > 0 && scanned > 0) std::swap(inForce, scanned);
    // Adding half the divisor rounds to the nearest percent. From 100 to 150 this gives 150 on a
    // positive; on a negative the swapped values give 67. Without a scanned exposure the value
    // itself is taken as the percentage.
    const int percent = scanned > 0 ? (inForce * 200 + scanned) / (2 * scanned) : inForce;
    if (percent <= 100) {
      // The engine's brightness levels are made for raising (a ratio of at least 100): at
      // and below 100 % each value is scaled.
      for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>((v * std::max(percent, 0) + 50) / 100);
      return;
    }
    // The engine's brightness levels for the exposure: its frame tables, read at every
    // 256th entry, become the frame-setting table and this channel's table.
    TavroAutoMutex lock(PipelineLock);
    const int base[3] = {100, 101, 101}, target[3] = {percent, percent, percent};
    // The engine and its frame tables are shared, so the lock must stay held until the results are
    // copied out below.
    g_ImageProcess.InitLevelTable(0, base, target);
    for (int v = 0; v < 256; ++v) {
      // Entry v * 256 is the 16-bit place of the 8-bit value v, the last being 65280, and the
      // shift brings the result back to 8 bits.
      FrameSettingTable[v] = static_cast<uint8_t>(g_ImageProcess.m_wFrameLutR[v * 256] >> 8);
      table[v] = FrameSettingTable[v];
    }
  };
  // FrameSettingTable is rewritten by each channel above 100 percent, so it ends up with the last
  // of them in this order; channels at or below 100 leave it alone.
  fill(m_ExposureR, red, m_nScannedExposure[0]);
  fill(m_ExposureG, green, m_nScannedExposure[1]);
  fill(m_ExposureB, blue, m_nScannedExposure[2]);
}

// An empty m_PreviewScan is the mark that no scan is kept, and each failure here leaves it so.
// Exposure changes are then shown through the 8-bit tables instead of the scan chain.
void TavroImage::KeepPreviewScan(const std::string &path, int width, int height, int bits,
                                 const CropRecordVector &records, int dpi) {
  m_PreviewScan.clear();
  if (path.empty()) return;
  // An 8-bit preview as the scanner's 16-bit scan of the same light.
  RocGemPreview scan = ReadRocGemPreview(path, width, height, bits, dpi);
  if (!scan.Ok()) return;
  m_PreviewScan = std::move(scan.pixels);
  m_nPreviewScanWidth = width, m_nPreviewScanHeight = height, m_nPreviewScanDpi = dpi;
  m_PreviewScanRecords = records;
}

// Runs the scan chain over each frame at the scanned and at the new exposure and adds the
// difference to the picture, in place. False means there is no kept scan to work from; true with
// the picture untouched means the exposure has not changed.
bool TavroImage::ApplyPreviewProcessing(wxImage &picture) const {
  if (m_PreviewScan.empty() || !picture.IsOk()) return false;
  float gain[3];
  bool changed = false;
  for (int c = 0; c < 3; ++c) {
    // The ratio of new to scanned exposure, so 150 over 100 gives 1.5; a channel without a scanned
    // exposure counts as unchanged.
    gain[c] = m_nScannedExposure[c] > 0 ? static_cast<float>(m_nExposure[c]) / m_nScannedExposure[c] : 1.0f;
    changed = changed || gain[c] != 1.0f;
  }
  if (!changed) return true;
  const float same[3] = {1.0f, 1.0f, 1.0f};
  const ScanChainSettings settings = ScanChainSettings::FromProgram(false);
  // The tone tables of the holder position this document was prescanned at, not those of
  // the scanner's last prescan.
  const int owner = m_nHolderKey >= 0 ? m_nHolderKey : TheScanner ? TheScanner->m_nImageOwnerKey : 0;
  // The picture may be a resized copy of the scan: rectangles follow its size.
  const double fx = static_cast<double>(picture.GetWidth()) / m_nPreviewScanWidth,
               fy = static_cast<double>(picture.GetHeight()) / m_nPreviewScanHeight;
  for (size_t k = 0; k < m_PreviewScanRecords.size(); ++k) {
    const CropRecord &record = m_PreviewScanRecords[k];
    const auto run = [&](const float *g) {
      return RunScanChainOverPreview(settings, owner, static_cast<int>(k), record, m_nPreviewScanDpi,
                                     m_nScanDPI, m_PreviewScan.data(), m_nPreviewScanWidth,
                                     m_nPreviewScanHeight, g,
                                     RocGemPreviewOf(m_RocGemPreviews, static_cast<int>(k)));
    };
    // The two runs differ only in the gain, so whatever else the chain does to both cancels out
    // where the results are subtracted.
    const ScanChainPreview before = run(same), after = run(gain);
    if (before.pixels.empty() || after.pixels.empty() || before.width != after.width ||
        before.height != after.height)
      continue;
    // The chain's pictures at 8 bits, as Update reads a 16-bit file, and in the picture's
    // pixels over the frame's rectangle.
    const auto eight = [](const ScanChainPreview &p) {
      wxImage out(p.width, p.height, false);
      unsigned char *d = out.GetData();
      for (size_t i = 0; i < p.pixels.size(); ++i)
        d[i] = static_cast<unsigned char>(p.pixels[i] / 65535.0 * 255.0);
      return out;
    };
    // At half the scan's width, a record from 200 to 600 covers 200 pixels starting at 100. The
    // intersection keeps the writes below inside the picture's buffer.
    const wxRect rect = wxRect(static_cast<int>(record.x0 * fx), static_cast<int>(record.y0 * fy),
                               std::max(1, static_cast<int>((record.x1 - record.x0) * fx)),
                               std::max(1, static_cast<int>((record.y1 - record.y0) * fy)))
                            .Intersect(wxRect(picture.GetSize()));
    if (rect.IsEmpty()) continue;
    // Both pictures are scaled to the same rectangle so that one index addresses the same pixel in
    // each.
    const wxImage from = eight(before).Scale(rect.width, rect.height, wxIMAGE_QUALITY_NORMAL),
                  to = eight(after).Scale(rect.width, rect.height, wxIMAGE_QUALITY_NORMAL);
    const unsigned char *a = from.GetData(), *b = to.GetData();
    unsigned char *d = picture.GetData();
    for (int y = 0; y < rect.height; ++y)
      for (int x = 0; x < rect.width; ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t i = (static_cast<size_t>(y) * rect.width + x) * 3 + c;
          unsigned char &v = d[(static_cast<size_t>(rect.y + y) * picture.GetWidth() + rect.x + x) * 3 + c];
          // The sum is formed in int and clamped before it is narrowed, so it cannot wrap: 120
          // with a change from 60 to 90 becomes 150, and 250 with the same change stops at 255.
          v = static_cast<unsigned char>(std::clamp(v + b[i] - a[i], 0, 255));
        }
  }
  return true;
}

// Starts again from m_imgLoaded instead of the picture on show, because the gains and the tables
// both express the whole change since the scan, not the latest step.
void TavroImage::RefreshFromOriginal() {
  if (!m_imgLoaded.IsOk()) return;
  m_imgExposed = wxImage();
  if (!m_PreviewScan.empty()) {
    // A deep copy is needed because wxImage assignment shares pixels and ApplyPreviewProcessing
    // writes in place.
    wxImage exposed = m_imgLoaded.Copy();
    if (ApplyPreviewProcessing(exposed)) m_imgExposed = exposed;
  }
  const wxImage &source = m_imgExposed.IsOk() ? m_imgExposed : m_imgLoaded;
  const int sw = source.GetWidth(), sh = source.GetHeight();
  const int zoom = ZoomLevel;
  if (zoom == 1 && (sw > ViewerClientWidth || sh > ViewerClientHeight)) {
    const wxSize size = HalvedSize(sw, sh, ViewerClientWidth, ViewerClientHeight);
    m_imgWorking = source.Scale(size.x, size.y, wxIMAGE_QUALITY_NORMAL);
  } else {
    m_imgWorking = source.Copy();
  }
  // Set before FinishDisplay, which tests it to decide on the mapping. It stays set, so later
  // Render calls keep showing the exposure until Update loads another picture.
  m_bExposureShown = true;
  FinishDisplay(zoom);
}
