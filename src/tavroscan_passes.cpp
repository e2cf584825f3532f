// One frame of a final scan up to its raw files: the frame set-up (resolutions, the frame
// mapped to the scanner, the matched preview record, the area, the exposures, the DNG size
// check) and the exposure passes (the normal pass, the infrared pass of an RGB+IR pair and
// the high and low passes of a multiple exposure), each extra pass measured against the
// normal one and cropped to the same frame, the exposures merged in blocks of rows and
// tone-mapped. The frame's RGB (and IR) file and the geometry globals always describe the
// same image: a stage that fails leaves the normal pass with its own size.
#include <wx/filefn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "ipimageprocess.h"
#include "msgbox.h"
#include "tavrofilmterm.h"
#include "tavrofilmtermprofile.h"
#include "tavroglobals.h"
#include "tavroimagemodify.h"
#include "tavroimagemodify_geometry.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavroprescan.h"
#include "tavroprescan_chain.h"
#include "tavrorawsize.h"
#include "tavrorawsteps.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

namespace {

using previewrun::NowMs;
using previewrun::OneOf;
using previewrun::Printf;

// The pass flag of a multiple-exposure scan in the block's flag word.
constexpr uint32_t kMultiExposureFlag = 4;
// The merge never holds more than this many rows of each exposure.
constexpr int kMergeBlockRows = 250;
// The nine multiple-exposure ints of the scan block start at block byte 189, inside the
// exposure record that starts at byte 84.
constexpr size_t kMultiExposureOffset = 189 - 84;
// The size of the DNG step's work buffer; a larger 16-bit RGB frame cannot be a DNG.
constexpr uint64_t kDngLimit = 0xD200000;

std::string Work(const std::string &name) {
  return (WorkFolder / name).string();
}

// Without an open report file the line is dropped, so callers need not check for one.
void Report(const std::string &line) {
  if (ScanReportFile) std::fputs(line.c_str(), ScanReportFile);
}

// Film type 0 gives 16, type 1 gives 32 and any other type 48. The passes test "filmCode > 16" to
// mean any film type but 0, and turn 16, 32 and 48 into the merge kinds 1, 2 and 4.
int FilmCodeOf(int ft) {
  return ft == 0 ? 16 : ft == 1 ? 32 : 48;
}

struct FileCloser {
  // The result of fclose is lost here. A file whose last buffered bytes matter is therefore
  // released and closed by hand, as the merge does, so that a failed flush is noticed.
  void operator()(std::FILE *f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Open(const std::string &path, const char *mode) {
  return File(std::fopen(path.c_str(), mode));
}

// The last argument lets the copy replace an existing target, which is needed because the work
// files keep the same names from frame to frame.
bool Copy(const std::string &from, const std::string &to) {
  return wxCopyFile(from, to, true);
}
bool Move(const std::string &from, const std::string &to) {
  return wxRenameFile(from, to, true);
}

// The measured shift of one extra pass.
struct Shift {
  // Tells whether the measurement itself succeeded. It stays true when an axis is set to 0
  // afterwards because its shift is beyond the margin.
  bool ok = false;
  int x = 0, y = 0;          // applied
  int realX = 0, realY = 0;  // measured
};

}  // namespace

// The limits are tested against clampedDpi, but dpi is what comes back when none applies. Model 77
// at 7200 gives 5000, model 97 at 4000 gives 3200, and model 97 at 2400 stays at 2400.
int ScanBlockResolution(int model, int dpi, int clampedDpi) {
  if (clampedDpi > 5000 && (OneOf(model, {77, 83, 84, 85, 89, 91}) || IsPlusModel(model))) return 5000;
  if (model == 98 && clampedDpi > 3600) return 3600;
  if (model == 97 && clampedDpi > 3200) return 3200;
  return dpi;
}

// Counts 6 bytes per pixel, three channels of 16 bits. An area of 1 x 1.5 inches at 5000 dpi is
// 5000 x 7500 pixels or 225,000,000 bytes, above the limit of 220,200,960; at 4000 dpi it is
// 144,000,000 and fits. The edges must be in order, since a negative size has no defined
// conversion to the unsigned type.
bool ExceedsDngLimit(float left, float right, float top, float bottom, int resolution) {
  const uint64_t w = static_cast<uint64_t>(std::floor((right - left) * resolution));
  const uint64_t h = static_cast<uint64_t>(std::floor((bottom - top) * resolution));
  return w * h * 6 > kDngLimit;
}

// Takes bare file names, while the code that reads the results looks for them under the work
// folder. False means that there is no scanner or that its scan failed.
bool TavroScan::FrameScan(const std::string &rgbFile, const std::string &irFile, int flag83) {
  return TheScanner && TheScanner->Scan(wxString::FromUTF8(rgbFile), wxString::FromUTF8(irFile), flag83);
}

// Fills the job and the scanner's parameter block for ScanExposurePasses, which must follow a true
// return: the scanner's exposures have been replaced by then, and that method puts the saved ones
// back. False comes only from a declined DNG warning, with the exposures already restored.
// TheScanner must be set.
bool TavroScan::SetUpFrame(ScanFrameJob &job) {
  TavroScanner *sc = TheScanner;
  const int model = sc->GetModelCode();
  const int ft = m_nFilmType;
  ScanBlock &block = sc->m_ScanParam;
  // The document's frames are scanned whenever there is one: its operations map them.
  TavroImage *doc = m_pDocument;

  // 1-2. Resolutions.
  int scanDpi = DPI, outputDpi = OutputDPI;
  // The document's resolutions come first, then the film type's default when it is enabled, and
  // the settings DPI and OutputDPI only when neither applies.
  if (m_pDocument) {
    scanDpi = m_pDocument->m_nScanDPI;
    outputDpi = m_pDocument->m_nOutputDPI;
  } else if (EnableDefaultDPI[ft]) {
    scanDpi = outputDpi = DefaultDPI[ft];
  }
  // At least 1, so that the index count - 1 below stays inside the table when no resolutions are
  // reported.
  const int count = std::max(1, sc->m_nResolutionCount.load());
  const InquiryBlock inquiry = sc->Inquiry();
  const int lowest = inquiry.resolutions[0], highest = inquiry.resolutions[count - 1];
  // std::clamp needs its lower bound not to exceed the upper one, so an empty or unordered table
  // leaves both resolutions as they are.
  if (lowest > 0 && highest >= lowest) {
    scanDpi = std::clamp(scanDpi, lowest, highest);
    outputDpi = std::clamp(outputDpi, lowest, highest);
  }
  job.scanDpi = scanDpi;
  job.outputDpi = outputDpi;
  // The block asks for the clamped resolution: an unclamped setting (or one the document
  // does not use) is never sent to the driver.
  job.blockDpi = block.dpi = ScanBlockResolution(model, scanDpi, scanDpi);
  Report(Printf("****** 1. dpi = %d\r\n", DPI));

  // 3. The frame mapped back through the document's whole-image operations.
  auto assign = [this](const TavroImageFrame &mapped) {
    // The working frame keeps its own operations: they are replayed on the scan.
    std::list<TavroImageModify *> ops = std::move(m_Frame.m_listModify);
    m_Frame = mapped;
    m_Frame.m_listModify = std::move(ops);
  };
  double accuracy[5] = {0, 0, 0, 0, 0};
  if (doc) {
    for (TavroImageModify *op : doc->m_listModify) {
      // Operations whose use count is not 1 are passed over. The others each map the result of the
      // one before, so the order of the list matters.
      if (!op || op->m_nUseCount != 1) continue;
      const int left = m_Frame.m_nLeft, top = m_Frame.m_nTop;
      TavroImageFrame mapped(m_Frame);
      assign(op->MapFrame(mapped, m_Frame));
      // These values are only logged; the area to scan comes from m_Frame. They stay 0 unless an
      // operation moves both the left and the top edge, and the last one to do so wins.
      if (model == 97 && m_Frame.m_nLeft != left && m_Frame.m_nTop != top) {
        accuracy[0] = m_Frame.m_nLeft * 100.0, accuracy[1] = m_Frame.m_nTop * 100.0;
        accuracy[2] = m_Frame.m_nRight * 100.0, accuracy[3] = m_Frame.m_nBottom * 100.0;
        accuracy[4] = m_Frame.m_nResolution * 100.0;
      }
    }
  }

  // 4. The nearest preview record.
  if (m_pDocument && !m_pDocument->m_PrescanRecords.empty()) {
    // The document's newest record is the fallback. When the loop below finds a near enough entry
    // it replaces the record, and recordIndex then counts in CropRecordList and no longer in the
    // document's list.
    job.record = m_pDocument->m_PrescanRecords.back();
    job.recordIndex = static_cast<int>(m_pDocument->m_PrescanRecords.size()) - 1;
  }
  double best = 1000000.0;
  for (size_t k = 0; k < CropRecordList.size(); ++k) {
    const CropRecord &r = CropRecordList[k];
    // Brings the record's corner to the frame's reference width before comparing. With widths of
    // 500 for the record and 1000 for the frame the scale is 2, so an x0 of 100 becomes 200 and
    // lies 10 from a left edge at 210.
    const double scale = r.referenceWidth > 0 ? double(m_Frame.m_nRefWidth) / r.referenceWidth : 1.0;
    const double dx = scale * r.x0 - m_Frame.m_nLeft, dy = scale * r.y0 - m_Frame.m_nTop;
    const double d = std::sqrt(dx * dx + dy * dy);
    // The comparison is strict, so of two records at the same distance the earlier one stays.
    if (d < best) {
      best = d;
      job.record = r;
      job.recordIndex = static_cast<int>(k);
    }
  }

  // 5. The prescan turned these previews a quarter turn left.
  if (sc->m_nHolderState != 3 && OneOf(model, {47, 58, 81, 85, 88, 89, 95, 99})) {
    // The turn comes after the record search, which compares corners with the frame as it was
    // before this step. The area in inches below is taken from the turned frame.
    TavroImageModify_RotateL rotate;
    TavroImageFrame mapped(m_Frame);
    assign(rotate.MapFrame(mapped, m_Frame));
  }

  // 6-7.
  CropImageWidth = job.record.cropWidth;
  CropImageHeight = job.record.cropHeight;
  if (model == 97) {
    Report(Printf("m_dAccuracyLeft: %d\r\n", static_cast<int>(accuracy[0])));
    Report(Printf("m_dAccuracyTop: %d\r\n", static_cast<int>(accuracy[1])));
    Report(Printf("m_dAccuracyRight: %d\r\n", static_cast<int>(accuracy[2])));
    Report(Printf("m_dAccuracyBottom: %d\r\n", static_cast<int>(accuracy[3])));
    TAVRO_LOGF(2, "m_iLeft = %d", m_Frame.m_nLeft);
    TAVRO_LOGF(2, "m_iTop = %d", m_Frame.m_nTop);
    TAVRO_LOGF(2, "m_iRight = %d", m_Frame.m_nRight);
    TAVRO_LOGF(2, "m_iBottom = %d", m_Frame.m_nBottom);
    TAVRO_LOGF(2, "m_dAccuracyLeft = %d", static_cast<int>(accuracy[0]));
    TAVRO_LOGF(2, "m_dAccuracyTop = %d", static_cast<int>(accuracy[1]));
    TAVRO_LOGF(2, "m_dAccuracyRight = %d", static_cast<int>(accuracy[2]));
    TAVRO_LOGF(2, "m_dAccuracyBottom = %d", static_cast<int>(accuracy[3]));
    TAVRO_LOG(2, "scanCrop-m_dAccuracy");
    TAVRO_LOG(2, "scanCrop-org");
  }

  // 8. The area in inches.
  const float res = m_Frame.m_nResolution > 0 ? static_cast<float>(m_Frame.m_nResolution) : 1.0f;
  // Pixels divided by the frame's own resolution: a left edge of 1200 at 2400 gives 0.5 inch.
  // Without a resolution the divisor is 1, which avoids a division by zero.
  block.left = m_Frame.m_nLeft / res;
  block.top = m_Frame.m_nTop / res;
  block.right = m_Frame.m_nRight / res;
  block.bottom = m_Frame.m_nBottom / res;
  // These models lose a hundredth of an inch on the left and on the right, about 36 columns a side
  // at 3600 dpi. Top and bottom stay.
  if (model == 95 || model == 99) {
    block.left += 0.01f;
    block.right -= 0.01f;
  }

  // 9. The exposures of the passes.
  std::memcpy(m_SavedExposure, sc->m_Exposure, sizeof m_SavedExposure);
  // Clearing the flag sends these models to the else branch, which takes the three exposures of
  // the matched record.
  if (IsPlusModel(model)) PreviewMultiExposure = 0;
  if (MultipleExposure[ft] && PreviewMultiExposure) {
    int32_t nine[9];
    // The values start 105 bytes into the record, which is no multiple of four, so they are copied
    // out and not read through an int pointer.
    std::memcpy(nine, block.infoRecord + kMultiExposureOffset, sizeof nine);
    for (int c = 0; c < 9; ++c) sc->m_Exposure[c] = static_cast<uint16_t>(nine[c]);
  } else {
    // Only the first three exposures are replaced; the other six keep what the scanner holds.
    for (int c = 0; c < 3; ++c) sc->m_Exposure[c] = static_cast<uint16_t>(job.record.exposure[c]);
  }

  // 10. DNG size check.
  if (FileType == 2 && ExceedsDngLimit(block.left, block.right, block.top, block.bottom, block.dpi)) {
    const int answer = tavro::msgbox::Show(LangText("Dialog_Scan_DNG_Size_WarningMsg").utf8_string(),
                                           LangText("Base_AppName").utf8_string(), tavro::msgbox::kOkCancel);
    if (answer == tavro::msgbox::kIdCancel) {
      // ScanExposurePasses does not follow a false return, so the exposures have to be put back
      // here.
      std::memcpy(sc->m_Exposure, m_SavedExposure, sizeof m_SavedExposure);
      ScanCancel = 1;
      CheckCancel();
      return false;
    }
    job.tooLargeForDng = true;
  }
  return true;
}

// Scans the normal pass into the job's files, then replaces them by aligned or merged versions as
// the settings ask. It relies on SetUpFrame for the area, the resolution and m_SavedExposure.
// False means a cancel or a failed scan command. A file error in a later stage is logged, the
// remaining stages are skipped, and the frame still goes on with true.
bool TavroScan::ScanExposurePasses(ScanFrameJob &job) {
  TavroScanner *sc = TheScanner;
  const int model = sc->GetModelCode();
  const int ft = m_nFilmType;
  const bool plus = IsPlusModel(model);
  const bool multi = MultipleExposure[ft];
  const bool ir = IR[ft];
  const int filmCode = FilmCodeOf(ft);
  ScanBlock &block = sc->m_ScanParam;
  uint8_t *tail = sc->m_ScanParamReserve;
  const int flag83 = (model == 88 && m_bNewPreview) ? 1 : 0;
  // The scanner gets these bare names while the copies and crops below use the job's paths, so
  // both must lead to the same files. Index 3 gives scan_crop03_sdkRGB.raw.
  const std::string rgbName = Printf("scan_crop%02d_sdkRGB.raw", job.index);
  const std::string irName = Printf("scan_crop%02d_sdkIR.raw", job.index);
  const std::string &rgb = job.rgbFile, &irFile = job.irFile;
  // Kept aside because the crop size is worked out from the area first asked for, and because it
  // is written back to the block before each extra pass.
  const TavroScanArea requested{block.left, block.right, block.top, block.bottom};

  auto restoreExposure = [&] { std::memcpy(sc->m_Exposure, m_SavedExposure, sizeof m_SavedExposure); };
  // Whichever way the passes end (a cancel included), the scanner gets its exposures back.
  struct RestoreAtEnd {
    std::function<void()> restore;
    ~RestoreAtEnd() { restore(); }
  } restoreAtEnd{restoreExposure};
  // A failed scan command ends the run as cancelled.
  auto scanFailed = [&] {
    sc->m_strStatusText.clear();
    restoreExposure();
    ScanCancel = 1;
    CheckCancel();
    return false;
  };
  auto setRequestedArea = [&] {
    block.left = requested.fScanAreaLeft;
    block.right = requested.fScanAreaRight;
    block.top = requested.fScanAreaTop;
    block.bottom = requested.fScanAreaBottom;
  };

  // 11-12.
  if (plus && multi) {
    ExposurePass = 0;
    tail[kScanReservePassKind] = 1;
  }
  // Looks at the colour mode as it came in, before infrared sets it to 12 below, and can override
  // the pass 0 chosen above. Film type 1 with ScanMode on gets pass 3. Multiple exposure gets 4
  // when the film type is 0 or ScanMode is 0. Otherwise ExposurePass is left alone.
  if (plus && block.colorMode >= 8) {
    if (filmCode > 16 && ScanMode != 0) {
      tail[kScanReservePassKind] = 1;
      ExposurePass = 3;
    } else if (multi) {
      ExposurePass = 4;
      tail[kScanReservePassKind] = 1;
    }
  }

  File shiftInfo;
  bool merge = false;
  // W and H are the size after cropping and m is the margin around it. A W of 0 means that
  // geometry() has not run yet, which the multiple-exposure stage tests.
  int W = 0, H = 0, m = 0, filmKind = 1;
  const std::string exportFile = Work("scan_export_image.raw");

  auto shiftLines = [&](const char *label, const char *pair, const Shift &s, long long t) {
    Report(Printf("%s Image Shift Adjust: %d\r\n", label, static_cast<int>(NowMs() - t)));
    Report(Printf("%s Adjust: w_%d x h_%d\r\n", pair, sc->m_nWidth, sc->m_nHeight));
    const std::string a =
        Printf("%s Image Shift Adjust: bImgShiftAdjust=%d\t,\tiX_Shift=%d\t,\tiY_Shift=%d\r\n", label,
               s.ok ? 1 : 0, s.x, s.y);
    const std::string b =
        Printf("%s Image Shift Adjust: bImgShiftAdjust=%d\t,\tReal_iX_Shift=%d\t,\tReal_iY_Shift=%d\r\n",
               label, s.ok ? 1 : 0, s.realX, s.realY);
    Report(a);
    Report(b);
    if (shiftInfo) {
      std::fputs(a.c_str(), shiftInfo.get());
      std::fputs(b.c_str(), shiftInfo.get());
    }
  };
  // geometry() must have run before this: with m still 0 every measured shift would count as
  // beyond the margin and be dropped.
  auto measure = [&](const std::string &first, const std::string &second) {
    Shift s;
    int progress = 0;
    s.ok =
        RawStepMeasureShift(first.c_str(), second.c_str(), sc->m_nWidth, sc->m_nHeight, sc->m_nBitsPerSample,
                            &s.x, &s.y, static_cast<uint8_t>(filmCode), m_bDarkFrame ? 1 : 0, &progress);
    if (!s.ok) {
      // A failed measurement is no error for the frame: the pass is cropped unshifted.
      s.x = s.y = 0;
    } else {
      // The step leaves the measured values in globals, so they are taken before the next
      // measurement can replace them.
      s.realX = MeasuredShiftX;
      s.realY = MeasuredShiftY;
    }
    // A shift beyond the margin cannot be cropped: that axis goes unshifted.
    if (std::abs(s.x) > m) s.x = 0;
    if (std::abs(s.y) > m) s.y = 0;
    return s;
  };
  auto geometry = [&] {
    const float res = static_cast<float>(block.dpi);
    // Each edge is rounded down to a pixel before subtracting, and an odd size then loses one
    // pixel. At 1000 dpi, edges at 0.125 and 1.25 inch give 1250 - 125 = 1125, which becomes 1124.
    W = static_cast<int>(std::floor(res * requested.fScanAreaRight)) -
        static_cast<int>(std::floor(res * requested.fScanAreaLeft));
    H = static_cast<int>(std::floor(res * requested.fScanAreaBottom)) -
        static_cast<int>(std::floor(res * requested.fScanAreaTop));
    if (W % 2) --W;
    if (H % 2) --H;
    m = sc->m_nAreaMargin;
  };
  // The window moves against the shift: with m = 20 and dx = 5 it runs from column 15 to 15 + W.
  // As measure() keeps shifts within the margin, the window never starts below 0. The size is W x
  // H for any shift, which lets the passes be merged row by row.
  auto crop = [&](const std::string &in, const std::string &out, int channels, int dx, int dy) {
    return CropRawFile(in.c_str(), out.c_str(), sc->m_nWidth, sc->m_nBitsPerSample, channels, m - dx, m - dy,
                       m + W - dx, m + H - dy);
  };

  // The stages, left by break on a file error (logged) or on a cancel (returns).
  bool irCropPending = false;  // scan_ir_crop.raw waits for the merged frame
  // A break in the infrared stage also skips the high and low passes. The merge flag then stays
  // false and the normal pass remains the frame.
  do {
    // 13. The test-image mode: the tester's files stand in for the scans.
    if (LoadImageTestMode) {
      const std::string text =
          multi ? "Test image mode: copy scan_normal_expo_crop.raw, scan_high_expo_crop.raw and "
                  "scan_low_expo_crop.raw into the debug folder"
                : "Test image mode: copy " + rgbName + " into the debug folder";
      tavro::msgbox::Show(text, "Message", tavro::msgbox::kOk);
      g_iImageWidth = sc->m_nWidth = g_ImageProcess.m_iScanImgWidth;
      g_iImageHeight = sc->m_nHeight = g_ImageProcess.m_iScanImgHeight;
      g_iImageBits = sc->m_nBitsPerSample = g_ImageProcess.m_iScanColorBit;
      if (multi) {
        // No crop follows in this mode, so the whole image size serves as the merge size and the
        // three files must already match it.
        W = sc->m_nWidth, H = sc->m_nHeight;
        filmKind = filmCode == 32 ? 2 : filmCode == 48 ? 4 : 1;
        merge = true;
      }
      break;
    }

    // 14-15. The normal pass, with the infrared channel whenever infrared is on.
    if (plus && multi && ft == 0) {
      block.flags |= kMultiExposureFlag;
      tail[kScanReserveExposureSet] = 1;
      // A first exposure of 119 counts as dark, 120 does not. For a dark frame the high and low
      // files are later overwritten with the normal pass.
      m_bDarkFrame = sc->m_Exposure[0] < 120 && ScanMode != 0;
    }
    if (ir) block.colorMode = 12;
    if (!FrameScan(rgbName, irName, flag83)) return scanFailed();
    if (CheckCancel()) return false;

    // 16.
    ShiftDetectDpi = job.blockDpi;
    // Opened for appending, so the lines of earlier frames stay. If it cannot be opened, the
    // shifts go to the report alone.
    shiftInfo = Open(Work("image_shift_info.txt"), "a+b");

    // 17-22. The RGB+IR pair: the infrared pass aligned to the normal pass.
    if (plus && ir && filmCode > 16 && ScanMode != 0) {
      block.colorMode = 12;
      ExposurePass = 4;
      tail[kScanReservePassKind] = multi ? 1 : 2;
      setRequestedArea();
      // The infrared goes to the same name as in the normal pass, so from here irFile holds this
      // second pass. The RGB image scanned with it is what the shift is measured on.
      if (!FrameScan("shift_RGB_Image.raw", irName, flag83)) return scanFailed();
      if (CheckCancel()) return false;
      geometry();
      if (!Copy(rgb, Work("scan_rgb_crop.raw"))) {
        TAVRO_LOG(1, "scan_rgb_crop.raw Error");
        break;
      }
      if (!Copy(Work("shift_RGB_Image.raw"), Work("scan_shift_rgb_no_crop.raw"))) {
        TAVRO_LOG(1, "scan_shift_rgb_no_crop.raw Error");
        break;
      }
      if (CheckCancel()) return false;
      const long long t = NowMs();
      const Shift s = measure(Work("scan_rgb_crop.raw"), Work("scan_shift_rgb_no_crop.raw"));
      shiftLines("RGB+IR", "scan_rgb_crop & scan_shift_rgb_no_crop", s, t);
      if (!Copy(irFile, Work("No_Crop_sdkIR.raw"))) {
        TAVRO_LOG(1, "copy No_Crop_sdkIR.raw Error");
        break;
      }
      // The shift found between the two RGB images is applied to the infrared, which was scanned
      // together with the second of them.
      if (!crop(irFile, Work("scan_ir_crop.raw"), 1, s.x, s.y)) {
        TAVRO_LOG(1, "CropImage IR Image Error");
        break;
      }
      if (!crop(Work("scan_shift_rgb_no_crop.raw"), Work("scan_shift_rgb_crop.raw"), 3, s.x, s.y)) {
        TAVRO_LOG(1, "CropImage scan_shift_rgb_no_crop Image Error");
        break;
      }
      if (CheckCancel()) return false;
      if (!multi) {
        // The normal pass is the reference and is cropped without a shift. It goes to a side file
        // first, so a failed crop leaves the RGB file whole.
        if (!crop(rgb, Work("scan_normal_crop.raw"), 3, 0, 0)) {
          TAVRO_LOG(1, "CropImage Normal Image Error");
          break;
        }
        // Both files and the size change together.
        if (!Move(Work("scan_normal_crop.raw"), rgb) || !Move(Work("scan_ir_crop.raw"), irFile)) {
          TAVRO_LOG(1, "CropImage Normal Image Error");
          break;
        }
        sc->m_nWidth = W;
        sc->m_nHeight = H;
      }
      // With multiple exposure the aligned infrared waits in scan_ir_crop.raw until the
      // merged image replaces the RGB file.
      irCropPending = multi;
      if (CheckCancel()) return false;
    }

    // 23. The high and low passes of a multiple exposure.
    if (plus && multi) {
      // The infrared stage may have worked out the size already; it depends only on the requested
      // area and the block's resolution.
      if (W == 0) geometry();
      if (!Copy(rgb, Work("scan_normal_expo.raw"))) TAVRO_LOG(1, "scan_normal_expo.raw Error");
      struct Pass {
        // byte1 goes to the pass-kind byte. byte2 goes to the exposure-set byte, for film type 0
        // only, where the normal pass used 1, so high is 2 and low is 3.
        int exposurePass, byte1, byte2;
        const char *scanFile, *cropCopy, *cropFile, *label, *pair, *copyError, *cropError;
      };
      static const Pass kPasses[2] = {
          {1, 1, 2, "scan_high_expo.raw", "scan_highexpo_rgb_crop.raw", "scan_high_expo_crop.raw", "High",
           "scan_rgb_crop & scan_highexpo_rgb_crop", "scan_highexpo_rgb_crop.raw Error",
           "CropImage High Image Error"},
          {2, 2, 3, "scan_low_expo.raw", "scan_lowexpo_rgb_crop.raw", "scan_low_expo_crop.raw", "Low",
           "scan_rgb_crop & scan_lowexpo_rgb_crop", "scan_lowexpo_rgb_crop.raw Error",
           "CropImage Low Image Error"},
      };
      for (const Pass &p : kPasses) {
        block.colorMode = 7;
        ExposurePass = p.exposurePass;
        tail[kScanReservePassKind] = static_cast<uint8_t>(p.byte1);
        setRequestedArea();
        if (ft == 0) {
          block.flags |= kMultiExposureFlag;
          tail[kScanReserveExposureSet] = static_cast<uint8_t>(p.byte2);
        }
        // The infrared name is a throwaway file, so that these passes do not overwrite the
        // infrared image already in irFile.
        if (!FrameScan(p.scanFile, "Temp_None_IR.raw", flag83)) {
          ExposurePass = 5;
          return scanFailed();
        }
        if (CheckCancel()) return false;
        // A dark frame merges three copies of the normal pass.
        if (m_bDarkFrame) Copy(rgb, Work(p.scanFile));
      }
      ExposurePass = 5;
      // A break inside the loop leaves only the loop, so the flag carries the error out to the
      // stage block.
      bool fileError = false;
      for (const Pass &p : kPasses) {
        if (!Copy(rgb, Work("scan_rgb_crop.raw"))) {
          TAVRO_LOG(1, "scan_rgb_crop.raw Error");
          fileError = true;
          break;
        }
        if (!Copy(Work(p.scanFile), Work(p.cropCopy))) {
          TAVRO_LOG(1, p.copyError);
          fileError = true;
          break;
        }
        if (CheckCancel()) return false;
        const long long t = NowMs();
        const Shift s = measure(Work("scan_rgb_crop.raw"), Work(p.cropCopy));
        shiftLines(p.label, p.pair, s, t);
        ScanProgress += 15;
        if (!crop(Work(p.scanFile), Work(p.cropFile), 3, s.x, s.y)) {
          TAVRO_LOG(1, p.cropError);
          fileError = true;
          break;
        }
        ScanProgress += 15;
      }
      if (fileError) break;
      if (!crop(rgb, Work("scan_normal_expo_crop.raw"), 3, 0, 0)) {
        TAVRO_LOG(1, "CropImage Normal Image Error");
        break;
      }
      // The exact opposite of the condition for the separate infrared pass. The infrared here
      // comes from the normal pass, so it already lines up with it and needs no shift.
      if (ir && (ft == 0 || ScanMode == 0)) {
        if (!crop(irFile, Work("scan_ir_crop.raw"), 1, 0, 0)) {
          TAVRO_LOG(1, "CropImage IR Image Error");
          break;
        }
        irCropPending = true;
      }
      // The two passes added 15 + 15 each, so with this step the stage adds 90. The merge then
      // counts anew from its own rows.
      ScanProgress += 30;
      filmKind = filmCode == 32 ? 2 : filmCode == 48 ? 4 : 1;
      merge = true;
      if (CheckCancel()) return false;
    }
  } while (false);

  // 24-28. The merge of the three exposures, in blocks of rows.
  if (merge) {
    const long long t0 = NowMs();
    const int bits = 16;
    // Three channels of two bytes: a width of 4000 gives 24,000 bytes a row and 6,000,000 for a
    // full block of 250 rows.
    const size_t rowBytes = static_cast<size_t>(W) * 3 * (bits / 8);
    bool merged = false;
    do {
      File normal = Open(Work("scan_normal_expo_crop.raw"), "rb");
      File high = Open(Work("scan_high_expo_crop.raw"), "rb");
      File low = Open(Work("scan_low_expo_crop.raw"), "rb");
      File out = Open(exportFile, "w+b");
      if (!normal || !high || !low || !out) {
        TAVRO_LOG(1, "MultiExpoProcess Open normal high low export File Error");
        break;
      }
      // The block's exposures from the scanner's multiple-exposure values.
      int32_t nine[9];
      std::memcpy(nine, sc->m_ExposureSet, sizeof nine);
      double factor = 1.0;
      // For film type 0 all nine exposures shrink by one factor, so that the first does not exceed
      // the red limit while their ratios hold. With 500 against a limit of 400 the factor is 0.8.
      // It never goes above 1, so exposures are not raised.
      if (ft == 0 && nine[0] > 0) factor = std::min(1.0, double(sc->m_nRedExposureLimit) / nine[0]);
      uint16_t e[9];
      for (int c = 0; c < 9; ++c) e[c] = static_cast<uint16_t>(nine[c] * factor);
      // Six bytes are three 16-bit values: the first three exposures are the normal set, the next
      // three the high set and the last three the low set.
      std::memcpy(block.colorBalance, e, 6);
      std::memcpy(block.highExposure, e + 3, 6);
      std::memcpy(block.lowExposure, e + 6, 6);
      g_iImageWidth = W, g_iImageHeight = H, g_iImageBits = bits;
      if (!PrepareHDRToneMapping(block, W, H, model, job.recordIndex)) break;
      g_iImageWidth = W, g_iImageHeight = H, g_iImageBits = bits;
      std::vector<uint8_t> rows(rowBytes * kMergeBlockRows);
      bool failed = false;
      for (int done = 0; done < H && !failed;) {
        // The last block takes what is left: 620 rows are merged as 250, 250 and 120.
        const int n = std::min(kMergeBlockRows, H - done);
        const size_t bytes = rowBytes * n;
        static const char *const kBlockFiles[3] = {"normal_expo.raw", "high_expo.raw", "low_expo.raw"};
        std::FILE *sources[3] = {normal.get(), high.get(), low.get()};
        for (int k = 0; k < 3 && !failed; ++k) {
          File blockFile = Open(Work(kBlockFiles[k]), "w+b");
          if (!blockFile) {
            TAVRO_LOG(1, "MultiExpoProcess Open block expo File Error");
            failed = true;
            break;
          }
          if (std::fread(rows.data(), 1, bytes, sources[k]) != bytes ||
              std::fwrite(rows.data(), 1, bytes, blockFile.get()) != bytes) {
            TAVRO_LOG(1, "MultiExpoProcess Error");
            failed = true;
          }
          // Closed before the merge step opens the file by name; otherwise its last rows could
          // still sit in the buffer. A failed close counts as a write error.
          if (std::fclose(blockFile.release()) != 0) failed = true;
        }
        if (failed) break;
        if (!RawStepMergeExposures(Work("normal_expo.raw").c_str(), Work("high_expo.raw").c_str(),
                                   Work("low_expo.raw").c_str(), Work("export_image.raw").c_str(), W, n, bits,
                                   filmKind)) {
          TAVRO_LOG(1, "MultiExpoProcess Error");
          failed = true;
          break;
        }
        File piece = Open(Work("export_image.raw"), "rb");
        if (!piece) {
          TAVRO_LOG(1, "MultiExpoProcess Open fpBlockExport File Error");
          failed = true;
          break;
        }
        if (std::fread(rows.data(), 1, bytes, piece.get()) != bytes ||
            std::fwrite(rows.data(), 1, bytes, out.get()) != bytes) {
          TAVRO_LOG(1, "MultiExpoProcess Error");
          failed = true;
          break;
        }
        done += n;
        ScanProgress = static_cast<int>(static_cast<int64_t>(done) * 100 / H);
        // Not asked after the last block, so a merge that is complete goes on to replace the
        // frame's files.
        if (done < H && CheckCancel()) return false;
      }
      if (failed) break;
      // The export is read again by name below, so it must be completely written and closed before
      // the merge counts as done.
      if (std::fclose(out.release()) != 0) {
        TAVRO_LOG(1, "MultiExpoProcess Error");
        break;
      }
      Report(Printf("MultiExpoProcess : %d\r\n", static_cast<int>(NowMs() - t0)));
      ScanProgress = 100;
      merged = true;
    } while (false);
    g_iImageWidth = W, g_iImageHeight = H, g_iImageBits = bits;
    if (merged) {
      // Identity tables, each entry holding its own index. If the gamma table below cannot be
      // loaded, they stay in force and change no value.
      for (uint16_t *lut : {m_pLutR.get(), m_pLutG.get(), m_pLutB.get()})
        for (int i = 0; i < kToneTableEntries; ++i) lut[i] = static_cast<uint16_t>(i);
      SaveDebugStep("scan_export_image");
      bool placed = false;
      if (m_bHdrToneMap) {
        // Film types other than 0 are inverted before the tone tables are applied, as the tables
        // work on the inverted values.
        if (ft != 0 && RawStepInvertColor(exportFile.c_str(), Work("scan_export_image_invert.raw").c_str()))
          Move(Work("scan_export_image_invert.raw"), exportFile);
        // The name carries the same record index that was given to PrepareHDRToneMapping.
        const std::string table = Work(Printf("hdrtonemapping_%d_%d.tab", FileOwner(), job.recordIndex));
        if (LoadGammaTable(table.c_str())) ComposeToneTables(m_pLutR.get(), m_pLutG.get(), m_pLutB.get());
        placed = ApplyTablesToRawFile(m_pLutR.get(), m_pLutG.get(), m_pLutB.get(), exportFile.c_str(),
                                      rgb.c_str());
      } else {
        placed = Move(exportFile, rgb);
      }
      // The merged frame, its infrared and the size change together.
      if (placed && (!irCropPending || Move(Work("scan_ir_crop.raw"), irFile))) {
        // The scanner's size changes only once the files are in place, because the geometry
        // globals are taken from it at the end.
        sc->m_nWidth = W;
        sc->m_nHeight = H;
        sc->m_nBitsPerSample = bits;
        Copy(rgb, Work("Scan_HDR_ToneMapping.raw"));
      } else {
        TAVRO_LOG(1, "MultiExpoProcess Error");
      }
    }
  }

  // 29-31. End of the passes (every path).
  if (shiftInfo) std::fputs("\r\n", shiftInfo.get());
  shiftInfo.reset();
  ClearHdrMergedFlag(0);
  {
    // The lock is held over both the check and the send, so no other holder of it can come between
    // them.
    TavroScannerAutoLock lock(sc);
    if (sc->CheckRequest(false)) sc->Send(ID_ScanDone, nullptr);
  }
  sc->m_strStatusText.clear();
  // Done here and not left to the guard, so that the saved exposures are back before
  // ProcessBackScan runs.
  restoreExposure();
  if (sc->m_bReverseScan) {
    ScanProgress = 0;
    SetStatusText(LangText("Base_Process") + "...");
    sc->ProcessBackScan();
  }
  Report(Printf("Scan Crop %d Time: %d\r\n", job.index, static_cast<int>(NowMs() - job.startedMs)));
  // A merge that failed has left W x H in these globals while the RGB file is still the uncropped
  // normal pass. Reading the scanner's size again brings them back in line with the file.
  g_iImageWidth = sc->m_nWidth;
  g_iImageHeight = sc->m_nHeight;
  g_iImageBits = sc->m_nBitsPerSample;
  SaveDebugStep(wxString::Format("scan_crop%02d_sdkRGB", job.index));
  if (ir) SaveDebugStepIR(wxString::Format("scan_crop%02d_sdkIR", job.index));
  job.currentFile = rgb;
  return true;
}
