// The image document: one prescanned picture of one position of the film holder. It holds
// the picture as loaded from the prescan's raw file, the versions of it the preview viewer
// shows, its crop frames (TavroImageFrame), the undo list of the user's operations
// (TavroImageModify, newest first), the prescan's per-frame records and the values the
// final scan of this picture needs.
//
// The methods run on the user-interface thread; the final scan's worker only reads the
// frames, records and operations while it runs. ImageList (tavroimagelist.h) owns the
// open documents and deletes them through the virtual destructor.
#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "tavrorawstep.h"
#include "tavrorg.h"

class TavroImageModify;
struct PrescanResult;

// The prescan's per-frame record: the crop rectangle in preview pixels, the frame's
// processing values (133, 140, 135 and six times 100 from frame detection) and the
// picture's size; the rest belongs to the pipeline.
using PrescanFrameRecord = CropRecord;

// One crop frame of a document.
class TavroImageFrame {
 public:
  // Rectangle (0, 0, width, height) of reference size width x height at resolution.
  TavroImageFrame(int width, int height, int resolution);
  // Copying copies every value, shares the pictures (reference-counted) and copies the
  // operation list as the same pointers; destruction never deletes the operations.
  TavroImageFrame(const TavroImageFrame &) = default;
  TavroImageFrame &operator=(const TavroImageFrame &) = default;
  ~TavroImageFrame() = default;

  // Brings the rectangle to a new reference size: every value scales by width / reference
  // width (the resolution too); the precise values keep the hundredths.
  void Rescale(int width, int height);

  int m_nLeft, m_nTop, m_nRight, m_nBottom;
  int m_nRefWidth, m_nRefHeight;
  int m_nResolution;
  // Copies taken at the end of each Rescale.
  int m_nSyncLeft = 0, m_nSyncTop = 0, m_nSyncRight = 0, m_nSyncBottom = 0, m_nSyncResolution = 0;
  // The rectangle and the resolution in hundredths of a pixel.
  double m_dLeft = 0, m_dTop = 0, m_dRight = 0, m_dBottom = 0, m_dResolution = 0;
  // The frame's part of the display image with the frame's operations applied, its copy
  // and that copy as a bitmap (drawn into the thumbnail).
  wxImage m_imgSub;
  wxImage m_imgPreview;
  wxBitmap m_bmpPreview;
  // The operations applied to this frame, in the order done (not owned).
  std::list<TavroImageModify *> m_listModify;
};

class TavroImage {
 public:
  // A document in its initial state: identity exposure tables, the resolutions, colour
  // depth and speed mode from the settings of the current film type, no frames. owner is
  // the key FindImageByOwner compares.
  explicit TavroImage(const void *owner = nullptr);
  // Deletes the undo list's operations unless ImageAdjustmentKeepAll is on, and every
  // frame.
  virtual ~TavroImage();
  TavroImage(const TavroImage &) = delete;
  TavroImage &operator=(const TavroImage &) = delete;

  const void *GetOwner() const { return m_pOwner; }

  // Appends a frame of the given reference size and resolution; with AutoCrop_<n> on its
  // rectangle is the default area of the settings.
  void AddFrame(int width, int height, int resolution);
  // Loads a raw RGB file (8 or 16 bits, grey on request) as the loaded image and renders.
  // A file that does not open leaves a white picture (logged in preview_info.txt unless it
  // is the placeholder "xxxx.raw"); a picture that cannot be created changes nothing.
  void Update(int width, int height, int bits, const wxString &path, bool grey);
  // Turns a finished prescan into this document: loads preview_final.raw of the work
  // folder (the scanner's preview size and depth, grey for black-and-white film), sets the
  // engine's fading-film switch, stores the settings the prescan ran with, appends the
  // prescan's records and, unless the manual crop area is on, makes one frame per record
  // (the first record takes the current frame, each further one a new frame of the
  // preview size at the prescan resolution).
  void LoadPrescanResult();
  // The same from a result gathered by CollectPrescanResult (tavroprescan.h).
  void LoadPrescanResult(const PrescanResult &result);
  // Rebuilds the preview of frame which (position in the list), or of all with -1.
  void UpdateFramePreviews(int which);
  // A deep copy of the current frame's sub-image with its operations applied; an empty
  // picture when there is no current frame.
  wxImage GetCurrentFramePreview();
  // The frame at the current frame index, or null past the end of the list.
  TavroImageFrame *GetCurrentFrame();
  // Unlinks the frame at index and hands it to the caller (null when there is none); the
  // current frame index becomes 0.
  TavroImageFrame *RemoveFrame(int index);
  // Rebuilds the working and display images, the display bitmap, every frame preview and
  // the thumbnail at zoom (ZoomLevel, 1 to 3). Once RefreshFromOriginal has shown the
  // exposure, every later render (zoom, crop, selection, operations) maps the display
  // through the exposure tables too, until Update loads a new picture.
  void Render(int zoom);
  // Does op on the document, records it at the front of the undo list and renders; null
  // does nothing.
  void AddModify(TavroImageModify *op);
  // Rebuilds the display from the loaded image with the exposure in force applied
  // (ApplyPreviewProcessing, or the exposure tables for a document without a scan of its
  // own); the renders that follow keep it, at every zoom, until Update loads a picture.
  void RefreshFromOriginal();
  // The preview's processing of an exposure change, as the file gets it: the loaded image
  // is the prescan's preview_final.raw, which the prescan's chain has processed already,
  // so the change is not mapped onto it. Each prescan record's frame of the prescan's own
  // scan (kept from LoadPrescanResult) runs through the scan's chain twice, with each
  // channel's light as the scanned exposure gave it and as the exposure in force gives it
  // (the inversion, colour restoration and tone tables in the scan's order), and picture
  // (the loaded image's size) takes the difference inside the frame. False, picture
  // untouched, when the document holds no scan of its own.
  bool ApplyPreviewProcessing(wxImage &picture) const;
  // Records the exposures in force (percent, m_nExposure) for ApplyPreviewProcessing, and
  // fills the exposure tables, which show them on a document without a scan of its own
  // (see RefreshFromOriginal). The scanner takes the
  // exposure with every scan, the prescan's too, so each table shows the change from the
  // exposure the picture was scanned with (m_nScannedExposure; identity when they are
  // equal): a change above 100 % from the engine's brightness levels (InitLevelTable),
  // which also leave the frame-setting table, a change below 100 % as each value scaled.
  // The exposure acts on the film before a negative is inverted, so on a negative (film
  // type not 0) a channel shows the reciprocal change: more light, less of its colour.
  void SetExposure(int red, int green, int blue);
  // Keeps the prescan's own scan (RGB raw file of width x height at 8 or 16 bits, before
  // the preview chain; kept at 16 bits as the scan delivers them), its records and
  // resolution for ApplyPreviewProcessing; an empty path or a file that does not read
  // keeps none.
  void KeepPreviewScan(const std::string &path, int width, int height, int bits,
                       const CropRecordVector &records, int dpi);
  // The kept scan (16-bit RGB samples, empty when none) and its width and height.
  const std::vector<uint16_t> &PreviewScan() const { return m_PreviewScan; }
  int PreviewScanWidth() const { return m_nPreviewScanWidth; }
  int PreviewScanHeight() const { return m_nPreviewScanHeight; }
  // Per record of the prescan: the preview its Digital ROC measured (RocGemPreview), which
  // the scans of the record's frames are restored as; empty without ROC.
  const std::vector<RocGemPreview> &RocGemPreviews() const { return m_RocGemPreviews; }

  // The size the halving rule gives a width x height picture in a viewer of
  // viewerWidth x viewerHeight: halved while it does not fit and no half side falls
  // below 100 pixels.
  static wxSize HalvedSize(int width, int height, int viewerWidth, int viewerHeight);
  // Reads width x height pixels of a raw RGB file (bits 8 or 16; any other depth leaves
  // black) into picture, made grey on request. False, picture untouched, when the file
  // does not open.
  static bool ReadRawPicture(wxImage &picture, int bits, const wxString &path, bool grey);

  // ---- The document's values, in this order ----
  uint8_t m_ExposureR[256], m_ExposureG[256], m_ExposureB[256];
  int m_nScanDPI;
  int m_nOutputDPI;
  int m_nPreviewDPI;
  int m_nColorDepth;
  int m_nSpeedMode;
  // The scanner's film index when the prescan dialog was opened; -1 until set.
  int m_nHolderKey = -1;
  uint8_t m_bThumbnailReady = 0;
  // The thumbnail panel's check box: the batch scan takes the image (true after every
  // prescan).
  bool m_bSelected = true;
  wxBitmap m_bmpDisplay;    // the display image without the frames' previews
  wxBitmap m_bmpThumbnail;  // 70 x 61
  wxImage m_imgWorking;     // the loaded image fitted to the viewer
  wxImage m_imgDisplay;     // the working image at the zoom; frame rectangles are in its pixels
  wxImage m_imgLoaded;      // the raw file as Update read it
  int m_nCurrentFrame = 0;
  // What the prescan used: auto colour, auto balance, auto exposure, multiple exposure.
  uint8_t m_bPrescanAutoColor = 0, m_bPrescanAutoBalance = 0, m_bPrescanAutoExposure = 0,
          m_bPrescanMultiExposure = 0;
  int m_nPrescanGemLevel = 0, m_nPrescanRocLevel = 0;
  int m_nFilmType = 1;  // 0 positive, 1 negative, 2 black and white
  int m_nScanMode = 0;
  int m_nFilmIndex = 1;
  int m_nFilmIndex135 = 0;
  // The exposure (percent, red, green, blue) the loaded picture was scanned with: 100
  // until the prescan result loader stores the prescan's.
  int m_nScannedExposure[3] = {100, 100, 100};
  std::vector<PrescanFrameRecord> m_PrescanRecords;
  // The exposure in force (percent, red, green, blue), as SetExposure last received it.
  int m_nExposure[3] = {100, 100, 100};
  std::list<TavroImageFrame *> m_listFrame;    // owned, in the order added
  std::list<TavroImageModify *> m_listModify;  // owned, newest first

 protected:
  // The object that created the document; FindImageByOwner compares it.
  const void *m_pOwner;

 private:
  // Render's steps 4 to 7 from the working image at zoom: the display image (through the
  // exposure tables while m_bExposureShown), the display bitmap, the frame previews and
  // the thumbnail.
  void FinishDisplay(int zoom);
  // Maps count RGB pixels through the three exposure tables in place.
  void MapThroughExposure(unsigned char *pixels, size_t count) const;
  // The display carries the exposure: set by RefreshFromOriginal, cleared when Update
  // loads a picture (which the scanner delivered with the exposure in force).
  bool m_bExposureShown = false;
  // The loaded image with the exposure change as ApplyPreviewProcessing makes it; empty
  // while nothing changed or without a scan of its own.
  wxImage m_imgExposed;
  // The prescan's own scan, its records and resolution (KeepPreviewScan).
  std::vector<uint16_t> m_PreviewScan;
  int m_nPreviewScanWidth = 0, m_nPreviewScanHeight = 0, m_nPreviewScanDpi = 0;
  CropRecordVector m_PreviewScanRecords;
  std::vector<RocGemPreview> m_RocGemPreviews;
};
