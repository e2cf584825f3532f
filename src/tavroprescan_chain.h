// The preview processing chain: for every frame of CropRecordList the whole preview runs
// through a fixed table of file-to-file steps (inversion, colour restore, yellowing,
// balance, colour, gamma, saturation, film-term tables, contrast, midtone, ROC/GEM and the
// resize around it) with that frame's own record; a paste-back then builds one combined
// preview in which each frame's region comes from its own processed image.
//
// The prescan, the scan's preview pass and the HDR preview run the same table; what
// differs between them (which failures end the run, pauses, progress, timing lines, debug
// images) is a PreviewChainVariant. The operations are a PreviewChainOps of the real raw
// steps by default, so tests can put fakes in where the real step is not the point.
#pragma once

#include <wx/string.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tavrorawstep.h"
#include "tavrorg.h"

class TavroScanner;

// Small helpers the preview runs share (the prescan, the scan's preview pass, the chain).
namespace previewrun {
std::string Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Milliseconds of the steady clock.
long long NowMs();
bool OneOf(int value, std::initializer_list<int> list);
// The models whose infrared follows the film type and the auto-exposure setting, and that
// reseat the film when no frame is found.
inline const std::initializer_list<int> kReseatModels = {47, 58, 81, 85, 88, 89, 95, 99};
// The path of a work file of the preview runs (WorkFolder / name).
std::string Work(const std::string &name);
}  // namespace previewrun

// What differs between the runs of the chain.
struct PreviewChainVariant {
  const char *name;
  bool failuresEndRun;  // the failures of steps 3-8, 13, 16, 18 end the run
  bool filmTermPause;   // the 1000 ms pauses after the film-term steps
  bool progress;        // the progress values of the frame
  bool timingLines;     // the timing lines in the information file
  bool debugImages;     // the debug step images
  bool messages;        // the failure message boxes

  // ---- Texts and rules that differ per run (the prescan's by default) ----
  // The timing lines of the steps (a step without a row writes none; the list ends with
  // step 0), the frame index first when withFrame.
  struct TimingLine {
    int step;
    const char *format;
    bool withFrame;
  };
  const TimingLine *timing = kPrescanTiming;
  // Steps whose failure is reported but does not end the run, and steps whose result
  // (and table save) is not looked at at all (bit n: step n).
  uint32_t goesOnAfter = 0;
  uint32_t unchecked = 0;
  // The steps followed by the 1000 ms pause (with filmTermPause).
  uint32_t pauseSteps = (1u << 2) | (1u << 13) | (1u << 15);
  // The number of the film-term gamma reports of steps 13, 15 and 19: for "Can not read
  // the film term list" and for "No any film term list".
  const char *filmTermLabels[3][2] = {{"8.", "8."}, {"9.", "9."}, {"10.", "10."}};
  const char *balanceFile = "preview_crop%d_autobalance.raw";  // step 9's output
  bool resetInvertAfterBalance = true;                         // step 9
  bool saturationProgress = true;                              // step 12 sets 60
  bool rocGemRuns = true;  // false: step 21 only describes the images to the glue
  // Before the first frame: the IT8, fading-film and keep-both-scans switches; false: only
  // the IT8 switch, and only for positive film.
  bool setsEngineSwitches = true;
  const char *pastePiece = "preview_crop%d_crop";  // the paste-back's cut pieces (no ".raw")

  // What the HDR preview of a multiple-exposure scan does differently (the defaults are
  // the prescan's):
  bool statusRefresh = true;           // the status text and progress refreshes of the steps
  bool hdrLogTexts = false;            // only the HDR preview's few log texts
  bool earlyAutoColorOn92 = false;     // step 10 runs on model 92 too
  bool invertBeforeFilmTerms = false;  // the inversion to "preview_crop%d_invert3.raw" after step 12
  bool pauseAfterIt8 = false;          // the pause after step 2 (without filmTermPause)
  bool filmTermFailuresEnd = false;    // failures of steps 15 and 19 end the run
  bool rocSteps = true;                // steps 20 to 23 (enlarge, ROC/GEM, shrink, invert)

  static const TimingLine kPrescanTiming[];
};
// The prescan's variant: every failure listed ends it, all reports on.
extern const PreviewChainVariant kPrescanChainVariant;
// The scan's preview pass: the film-term and midtone failures go on, no pauses after the
// film-term steps of the frame, its own timing lines and report numbers, ROC/GEM described
// but never run.
extern const PreviewChainVariant kScanPreviewChainVariant;
// The HDR preview's variant: one frame over the tone-mapped preview, no progress, status
// or timing reports, the film-term steps 13, 15 and 19 ending the run on failure, no
// ROC/GEM steps.
extern const PreviewChainVariant kHdrChainVariant;
// The number under which the HDR preview's extra inversion after step 12 is recorded.
constexpr int kHdrInvertStep = 121;
// The step number a failed write of the paste-back ends the run with.
constexpr int kPasteBackStep = 100;

// The settings the chain reads, taken once before the first frame.
struct PreviewChainSettings {
  int modelCode = 0;
  int filmType = 0;  // 0 positive, 1 negative, 2 black and white
  int scanMode = 1;
  int fileType = 0;
  int prescanDpi = 0;
  bool colorRestore = false;
  bool roc = false, autoBalance = false, autoColor = false, autoContrast = false;
  // From the current film type's settings and the scanner's model code.
  static PreviewChainSettings FromProgram();
};

// The effective switches and model groups of one run.
struct PreviewChainSwitches {
  bool roc, autoBalance, autoColor, autoContrast, it8;
  bool it8Group, plusGroup, superGroup;
  static PreviewChainSwitches From(const PreviewChainSettings &settings);
};

// The operations of the steps (the real raw steps by default). Paths are full.
struct PreviewChainOps {
  std::function<bool(const char *, const char *)> invert, it8Hsb, saturation, readBalance, selectedFilmTerm;
  std::function<bool(const char *, const char *, int, int, int, int)> cutFrame;  // x0, y0, x1, y1
  std::function<bool(const char *, const char *, CropRecord, const char *)> colorRestore;
  std::function<bool(const char *, const char *, CropRecord)> yellowing, autoBalance, autoColor, autoContrast,
      midtone;
  std::function<bool(const char *, const char *, CropRecord, bool)> gammaCurve;
  std::function<int(const char *, const char *, int, int, char *)> filmTermGamma;
  std::function<bool(const char *)> saveTable;
  std::function<bool(const char *, const char *, float)> resize;  // 3 channels, same factor both ways
  // ROC/GEM of in (relative to the work folder) into out (relative); runs only when asked.
  std::function<bool(const std::string &, const std::string &, int dpi, bool run, bool negative)> rocGem;
  std::function<bool()> yellowingSwitch;  // the engine's yellowing verdict of step 7
  std::function<void(uint32_t)> pause;
  static PreviewChainOps Real();
};

struct PreviewChainInput {
  std::string workFolder;  // ends without a separator
  std::string baseFile;    // full path of the base preview file
  int width = 0, height = 0, bits = 8;
  int ownerId = 0;
  CropRecordVector records;
  FILE *info = nullptr;  // the open information file, or null
  wxString statusText;
  // The debug writers (colour step by name; colour file by path); may be empty.
  std::function<void(const wxString &)> debugStep;
  std::function<void(const wxString &, const wxString &)> debugStepFile;
};

struct PreviewChainResult {
  bool ok = true;
  int failedStep = 0;                               // the step that ended the run (0: none)
  std::string baseFile;                             // the combined preview
  int width = 0, height = 0;                        // the combined preview's geometry (frame 0's)
  std::string cropImagePath;                        // the cut-out frame image of step 4, when made
  std::vector<std::string> processedFrames;         // ProcessedFrameList
  std::vector<std::pair<int, int>> processedSizes;  // ProcessedSizeList
  std::vector<std::string> contrastFrames;          // per frame, the current file after step 17
  std::vector<int> stepsRun;                        // per frame in order: the numbers of the steps that ran
  // Per frame: the image its ROC/GEM step was given, where Digital ROC measures it (the scan
  // mode not 0, ROC on); not Ok() otherwise.
  std::vector<RocGemPreview> rocGemPreviews;
};

// The brackets of a multi-exposure preview pass at CurrentExposure: computed, and set as
// the scanner's high (exposure words 3 to 5) and low (6 to 8) exposures.
void SetPassBrackets(TavroScanner *sc);
// Whether a preview scans the infrared channel, by model, film type (0 positive, 1
// negative, 2 black and white), ScanMode and FilmIndex135Copy: scannerHolder is the
// scanner's holder state, mainHolder the main window's copy of it (the rule of models 72,
// 91 and 93 reads the copy); autoExposureOff turns it off on the reseat models (the
// prescan with AutoExposure on).
bool PreviewInfraredOn(int model, int ft, int scannerHolder, int mainHolder, bool autoExposureOff);
// A quarter turn left of a preview's files by the scan's colour mode (the infrared file
// first, its geometry untouched); the colour file's new geometry goes to the image and the
// scanner.
void OrientPreviewFiles(TavroScanner *sc, const std::string &rgb, const std::string &ir, bool withIr);
// The frame detection of a preview with the infrared pass: on the infrared file, but on
// the colour file for model 81.
void DetectFramesOnInfrared(int model, const std::string &colourFile, const std::string &irFile);
// The colour file of the final frame detection without the infrared pass: the combined
// preview, but for models 95 and 99 on black-and-white film the last frame's file after
// the contrast step (before the midtone and dark-gamma steps darken it).
std::string FinalDetectionFile(const PreviewChainResult &chain, int model, int ft);
// The final frame detection after a chain run, the same for the prescan and the scan's
// preview: with the infrared pass, on the infrared file (model 81: on the combined
// preview); without it, on FinalDetectionFile.
void DetectFinalFrames(const PreviewChainResult &chain, int model, int ft, bool ir,
                       const std::string &irFile);

// The factor of the enlarge step: 2.0, doubled until both f x width and f x height exceed
// 512.
float EnlargeFactor(int width, int height);
// The first line of the part of a later frame that the paste-back takes: the previous
// frame's bottom plus height / 36.
int PasteBackTop(int previousBottom, int height);

class PreviewChain {
 public:
  PreviewChain(const PreviewChainVariant &variant, const PreviewChainSettings &settings,
               PreviewChainInput input, PreviewChainOps ops = PreviewChainOps::Real());
  // Runs every frame and the paste-back; holds PipelineLock throughout.
  PreviewChainResult Run();

  struct Frame;  // the state of one frame's run

 private:
  bool RunFrame(int k, const CropRecord &record);
  bool PasteBack();
  // Ends the run after a failed write of path in step (kPasteBackStep: the paste-back) of
  // frame k, told by its cause.
  void WriteFailed(int k, int step, const std::string &path);

  const PreviewChainVariant &m_variant;
  PreviewChainSettings m_settings;
  PreviewChainSwitches m_sw;
  PreviewChainInput m_in;
  PreviewChainOps m_ops;
  PreviewChainResult m_result;
};
