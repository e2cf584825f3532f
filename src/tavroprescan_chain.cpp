// The preview processing chain (see tavroprescan_chain.h).
#include "tavroprescan_chain.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>

#include "clock.h"
#include "ipimageprocess.h"
#include "msgbox.h"
#include "orientgrid.h"
#include "tavrofilmterm.h"
#include "tavrofilmtermprofile.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavrorawsize.h"
#include "tavrorawsteps.h"
#include "tavrorg.h"
#include "tavroscan_chain.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

// Timing() walks these rows until the one with step 0, so that row must stay last. withFrame says
// which arguments the format gets: the frame number and the milliseconds, or the milliseconds
// alone. A format with two %d therefore needs true and a format with one needs false. Steps 10 and
// 16 share a text because, in the prescan, a model runs the automatic colour at one of the two
// places and not at both.
const PreviewChainVariant::TimingLine PreviewChainVariant::kPrescanTiming[] = {
    {5, "Preview Crop%d Colorrestore Time: %d\r\n", true},
    {7, "Preview Crop%d YellowingProcess Time: %d\r\n", true},
    {8, "Preview Crop%d YellowingProcess Time: %d\r\n", true},
    {9, "\r\nAutoRGBBalance Analysis Time: %d\r\n", false},
    {10, "AutoColor Analysis Time: %d\r\n", false},
    {11, "\r\nCompute Gamma Curve Analysis Time: %d\r\n\r\n", false},
    {16, "AutoColor Analysis Time: %d\r\n", false},
    {0, nullptr, false},
};

const PreviewChainVariant kPrescanChainVariant{"prescan", true, true, true, true, true, true};
// Built by a lambda that runs once when the constant is initialised, so the fields that differ are
// set by name and the rest keep their defaults. With rocSteps off, RunFrame passes over rows 20 to
// 23, and a frame ends with whatever file the rows up to 19 left.
const PreviewChainVariant kHdrChainVariant = [] {
  PreviewChainVariant v{"hdr", true, false, false, false, true, true};
  v.statusRefresh = false;
  v.hdrLogTexts = true;
  v.earlyAutoColorOn92 = true;
  v.resetInvertAfterBalance = false;
  v.invertBeforeFilmTerms = true;
  v.pauseAfterIt8 = true;
  // Steps 15 and 19 look at this before they call Fail. Without it a failed film term there is
  // reported, and the run goes on with the step's output.
  v.filmTermFailuresEnd = true;
  v.rocSteps = false;
  return v;
}();

namespace {
const PreviewChainVariant::TimingLine kScanPreviewTiming[] = {
    {5, "Preview Crop%d Colorrestore Time: %d\r\n", true},
    {9, "Preview Crop%d AutoRGBBalance Time: %d\r\n", true},
    {10, "Preview Crop%d AutoColor Time: %d\r\n", true},
    {11, "Preview Crop%d GammaCurve Time: %d\r\n", true},
    {13, "Preview Crop%d FilmTermGamma Time: %d\r\n", true},
    {15, "Preview Crop%d FilmTermGamma2 Time: %d\r\n", true},
    {16, "AutoColor Analysis Time: %d\r\n", false},
    {17, "Preview Crop%d AutoContrast Time: %d\r\n", true},
    {21, "Preview Crop%d Gem Time: %d\r\n", true},
    {0, nullptr, false},
};
}  // namespace

const PreviewChainVariant kScanPreviewChainVariant = [] {
  PreviewChainVariant v{"scan preview", true, true, true, true, true, true};
  v.timing = kScanPreviewTiming;
  // Bit masks indexed by step number. Bit 13 in goesOnAfter lets the run continue after a failed
  // first film-term step. Bit 18 in unchecked makes Fail return at once for the midtone step,
  // before a message is shown.
  v.goesOnAfter = 1u << 13;
  v.unchecked = 1u << 18;
  v.pauseSteps = 1u << 2;
  v.filmTermLabels[0][0] = "11. Preview";
  v.filmTermLabels[0][1] = "11. Scan";
  v.filmTermLabels[1][0] = v.filmTermLabels[1][1] = "12.";
  v.filmTermLabels[2][0] = v.filmTermLabels[2][1] = "13.";
  v.balanceFile = "preview_crop%d_rgbbalance.raw";
  v.resetInvertAfterBalance = false;
  v.saturationProgress = false;
  // Step 21 still calls the rocGem operation, but with run false. The real operation then fills in
  // the source and destination and returns false, so the frame's current file stays as it is.
  v.rocGemRuns = false;
  v.setsEngineSwitches = false;
  v.pastePiece = "preview_AutoExposure_crop%d_crop";
  return v;
}();

// Takes a snapshot of the program's settings, so a chain keeps working with the same values when
// the globals change during the run.
PreviewChainSettings PreviewChainSettings::FromProgram() {
  PreviewChainSettings s;
  // An index outside the film types reads the settings of type 0, which keeps the array accesses
  // in range. The filmType field still gets the unclamped index, and the step conditions compare
  // that one.
  const int ft = (FilmTypeIndex >= 0 && FilmTypeIndex < kFilmTypes) ? FilmTypeIndex : 0;
  s.modelCode = TheScanner ? TheScanner->GetModelCode() : ModelCode;
  s.filmType = FilmTypeIndex;
  s.scanMode = ScanMode;
  s.fileType = FileType;
  s.prescanDpi = PrescanDPI[ft];
  s.colorRestore = ColorRestore;
  s.roc = ROC[ft];
  s.autoBalance = AutoBalance[ft];
  s.autoColor = AutoColor[ft];
  s.autoContrast = AutoContrast[ft];
  return s;
}

// Reduces the settings to the switches the step conditions test. ROC turns off automatic balance,
// colour and contrast whatever the user set, so with ROC on the conditions of rows 9 to 17 fail,
// kHdrInvertStep aside.
PreviewChainSwitches PreviewChainSwitches::From(const PreviewChainSettings &s) {
  PreviewChainSwitches w{};
  const int m = s.modelCode;
  w.roc = s.roc;
  w.autoBalance = !s.roc && s.autoBalance;
  w.autoColor = !s.roc && s.autoColor;
  w.autoContrast = !s.roc && s.autoContrast;
  // For example, model 93 with film type 0 and file type 2 gives true: steps 1 and 2 run, and
  // steps 11 and 13 are left out. With another file type the same model takes the ordinary path,
  // while model 99 does not look at the file type.
  w.it8 = s.filmType == 0 && (m == 99 || ((m == 93 || m == 95) && s.fileType == 2));
  w.it8Group = m == 93 || m == 95 || m == 99;
  // Model 96 belongs to neither group. The super group is the plus group with models 90 to 92
  // added, so a plus model also meets each condition that asks for the super group.
  w.plusGroup = (m >= 93 && m <= 95) || (m >= 97 && m <= 99);
  w.superGroup = (m >= 90 && m <= 95) || (m >= 97 && m <= 99);
  return w;
}

// Binds the chain's operations to the real engine. Since the chain calls its image steps through
// this structure, a caller can pass other functions in their place.
PreviewChainOps PreviewChainOps::Real() {
  PreviewChainOps o;
  o.invert = RawStepInvertColor;
  o.it8Hsb = RawStepIT8HSB;
  o.saturation = RawStepSaturation;
  o.readBalance = RawStepReadBalanceParameters;
  o.selectedFilmTerm = RawStepSelectedFilmTerm;
  o.cutFrame = [](const char *in, const char *out, int x0, int y0, int x1, int y1) {
    return CropRawFile(in, out, g_iImageWidth, g_iImageBits, 3, x0, y0, x1, y1);
  };
  o.colorRestore = RawStepColorRestore;
  o.yellowing = RawStepYellowingFactor;
  o.autoBalance = RawStepAutoRGBBalance;
  o.autoColor = RawStepAutoColor;
  o.autoContrast = RawStepAutoContrast;
  o.midtone = RawStepMidtoneCurve;
  o.gammaCurve = RawStepGammaCurve;
  o.filmTermGamma = RawStepFilmTermGamma;
  o.saveTable = SaveGammaTable;
  o.resize = [](const char *in, const char *out, float f) { return ResizeRawFile(in, out, f, f, 3); };
  // Source and destination are filled in even when run is false; the && then keeps RGRun from
  // being called. The names arrive without the folder, as step 21 strips it.
  o.rocGem = [](const std::string &in, const std::string &out, int dpi, bool run, bool negative) {
    RocGemSource.Set(g_iImageWidth, g_iImageHeight, 3, g_iImageBits, in);
    RocGemSource.resolution = dpi;
    RocGemDestination.Set(g_iImageWidth, g_iImageHeight, 3, g_iImageBits, out);
    return run && RGRun(negative);
  };
  o.yellowingSwitch = [] { return g_ImageProcess.m_bYellowedFilm != 0; };
  o.pause = [](uint32_t ms) { tavro::clock::SleepMs(ms); };
  return o;
}

// Writes the high exposures to entries 3 to 5 and the low ones to entries 6 to 8, one per colour,
// and leaves entries 0 to 2 untouched. The values are narrowed to 16 bits, so one above 65535
// would wrap.
void SetPassBrackets(TavroScanner *sc) {
  ComputeMultipleExposure();
  for (int c = 0; c < 3; ++c) {
    sc->m_Exposure[3 + c] = static_cast<uint16_t>(HighExposure[c]);
    sc->m_Exposure[6 + c] = static_cast<uint16_t>(LowExposure[c]);
  }
}

// Decides by model group, and the first group that contains the model gives the answer. Only the
// first group looks at autoExposureOff and ScanMode; the other two need film type 0 and a
// FilmIndex135Copy other than 1. A model in none of the groups gets no infrared.
bool PreviewInfraredOn(int model, int ft, int scannerHolder, int mainHolder, bool autoExposureOff) {
  using previewrun::OneOf;
  if (OneOf(model, kReseatModels)) {
    bool ir = autoExposureOff ? false : ft != 2;
    // For example, model 95 with film type 1 has true from the line above and ends with false
    // here, while film type 0 keeps it.
    if (model == 95 || model == 99) ir = ir && ft == 0;
    if (model == 81 && ScanMode == 0) ir = false;
    return ir;
  }
  if (OneOf(model, {60, 61, 64, 66, 67, 86, 97}))
    return scannerHolder == 0 && ft == 0 && FilmIndex135Copy != 1;
  // Holder 1 rules out infrared just for models 72, 91 and 93. Model 92 with the same holder and
  // film type 0 still gets it unless FilmIndex135Copy is 1.
  if (OneOf(model, {65, 70, 71, 72, 90, 91, 92, 93, 94, 98}) && ft == 0)
    return !(OneOf(model, {72, 91, 93}) && mainHolder == 1) && FilmIndex135Copy != 1;
  return false;
}

// Turns the scanned files and then publishes the new size in both the globals and the scanner
// object, which later steps read.
void OrientPreviewFiles(TavroScanner *sc, const std::string &rgb, const std::string &ir, bool withIr) {
  const int mode = sc->m_ScanParam.colorMode;
  int w = g_iImageWidth, h = g_iImageHeight;
  if (withIr) {
    // The infrared file is turned with its own copies of the size. The colour file below must
    // start from the size as scanned, and a shared pair would already have been changed by the
    // first transform.
    int iw = w, ih = h;
    if (mode == 12)
      OrientGrid::RawTransformC(&iw, &ih, ir);
    else
      OrientGrid::RawTransformA(&iw, &ih, ir);
  }
  if (mode == 7 || mode == 12)
    OrientGrid::RawRotateLeft(&w, &h, rgb);
  else
    OrientGrid::RawTransformB(&w, &h, rgb);
  g_iImageWidth = w, g_iImageHeight = h;
  sc->m_nWidth = w, sc->m_nHeight = h;
}

// Model 81 has its frames looked for in the colour file even when the preview was made with
// infrared.
void DetectFramesOnInfrared(int model, const std::string &colourFile, const std::string &irFile) {
  if (model == 81)
    DetectFramesInRawFile(colourFile.c_str());
  else
    DetectFramesInIRFile(irFile.c_str());
}

void DetectFinalFrames(const PreviewChainResult &chain, int model, int ft, bool ir,
                       const std::string &irFile) {
  if (ir)
    DetectFramesOnInfrared(model, chain.baseFile, irFile);
  else
    DetectFramesInRawFile(FinalDetectionFile(chain, model, ft).c_str());
}

// Picks the file left before rows 18 and 19 for models 95 and 99 with film type 2, so that the
// midtone and dark-gamma steps do not influence the detection. It is the last frame's file, not
// the combined preview. If no frame was finished the list is empty and the base file is used.
std::string FinalDetectionFile(const PreviewChainResult &chain, int model, int ft) {
  if ((model == 95 || model == 99) && ft == 2 && !chain.contrastFrames.empty())
    return chain.contrastFrames.back();
  return chain.baseFile;
}

// Doubles the factor until both sides are above 512, not equal to it. A 300 by 200 picture fails
// at 2 (600 by 400) and gets 4 (1200 by 800); 256 by 256 also gets 4, since 512 is not enough.
// Both sides must be positive, or the loop has no end.
float EnlargeFactor(int width, int height) {
  float f = 2.0f;
  while (!(f * width > 512 && f * height > 512)) f *= 2.0f;
  return f;
}

// Leaves a margin of one thirty-sixth of the height below the previous frame. With a bottom at
// 1000 and a height of 3600 the result is 1100; a height under 36 adds nothing because the
// division is whole.
int PasteBackTop(int previousBottom, int height) {
  return previousBottom + height / 36;
}

namespace previewrun {

// The result is cut to 1023 characters, which matters for messages that carry a long path. Many
// formats come from the variant tables, so the compiler cannot check them against the arguments.
std::string Printf(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Uses the steady clock, so setting the system time during a step does not distort its timing.
// Only differences between two calls have a meaning.
long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool OneOf(int value, std::initializer_list<int> list) {
  for (int v : list)
    if (v == value) return true;
  return false;
}

// Uses the program's global work folder, unlike Frame::Work, which uses the folder given to the
// chain.
std::string Work(const std::string &name) {
  return (WorkFolder / name).string();
}

}  // namespace previewrun

using previewrun::NowMs;
using previewrun::Printf;

// The state of one frame's run and the helpers every step uses.
struct PreviewChain::Frame {
  // References into the chain that runs the frame, so a Frame must not outlive the RunFrame call
  // that made it. What the steps write to res is already part of the chain's result.
  PreviewChain &chain;
  PreviewChainInput &in;
  PreviewChainResult &res;
  // Zero-based index into the records. It also goes into the file names, which keeps the frames'
  // files apart.
  int k;
  CropRecord record;
  std::string current;  // full path of the file the next step reads
  // Set by steps 13 and 20 for the rows after them: 14 and 15 follow a run of 13, and 22 follows a
  // run of 20.
  bool ranStep13 = false, ranStep20 = false;
  float factor = 1.0f;
  long long started = 0;
  int step = 0;  // the step running
  // The file the running step writes last (Output) and, where a table of the step failed
  // to be written first, that table: what a failed write of the step names.
  std::string writing, failedFile;
  uint64_t failuresAtStep = 0;  // ScanWriteFailures when the step started

  const PreviewChainSwitches &sw() const { return chain.m_sw; }
  const PreviewChainSettings &set() const { return chain.m_settings; }
  const PreviewChainVariant &var() const { return chain.m_variant; }
  PreviewChainOps &ops() { return chain.m_ops; }

  // The folder and a single slash in front of the name is a form other code relies on: Take and
  // step 21 get the bare name back by dropping the folder's length plus one character.
  std::string Work(const std::string &name) const { return chain.m_in.workFolder + "/" + name; }
  // The path of a file the step writes, kept as the one a failed write names.
  std::string Output(const std::string &name) {
    writing = Work(name);
    return writing;
  }
  std::string Name(const char *format) const { return Printf(format, k); }
  // The format takes the owner's number first and the frame second: owner 3 and frame 0 turn
  // "%d_preview_crop%d_cropimage.raw" into "3_preview_crop0_cropimage.raw".
  std::string Owned(const char *format) const { return Printf(format, chain.m_in.ownerId, k); }

  void Progress(int value) {
    if (var().progress) ScanProgress = value;
  }
  // Puts the progress back to 0 along with the status text. FilmTerm passes the progress of that
  // moment to its operation, so a call after this one starts from 0 unless the variant leaves the
  // status alone.
  void Refresh() {
    if (!var().statusRefresh) return;
    ScanProgress = 0;
    SetStatusText(chain.m_in.statusText);
  }
  void Info(const std::string &line) {
    if (chain.m_in.info) std::fputs(line.c_str(), chain.m_in.info);
  }
  // A log text of the running step; the HDR preview logs only its own few.
  void Log(const char *text) {
    if (!text) return;
    if (var().hdrLogTexts && !HdrLogText(step, text)) return;
    TAVRO_LOG(2, text);
  }
  void Start(const char *log) {
    Log(log);
    // Timing measures from here, so a step that reports its time must call Start first, with a
    // null text when it has nothing to log.
    started = NowMs();
  }
  static bool HdrLogText(int step, const char *text) {
    static const struct {
      int step;
      const char *text;
    } kTexts[] = {{1, "IT8 HSB Process Start"},  {1, "Saturation Process End"}, {5, "Color Restore End"},
                  {7, "YellowingProcess Start"}, {7, "YellowingProcess End"},   {8, "YellowingProcess Start"},
                  {8, "YellowingProcess End"},   {11, "GammaCurve Start"},      {17, "AutoContrast Start"},
                  {17, "AutoContrast End"}};
    for (const auto &t : kTexts)
      if (t.step == step && std::strcmp(t.text, text) == 0) return true;
    return false;
  }
  // The step's timing line of the variant, if it has one.
  void Timing(int step) {
    if (!var().timingLines) return;
    const int ms = static_cast<int>(NowMs() - started);
    for (const PreviewChainVariant::TimingLine *t = var().timing; t && t->step != 0; ++t) {
      if (t->step != step) continue;
      Info(t->withFrame ? Printf(t->format, k, ms) : Printf(t->format, ms));
    }
  }
  // The output becomes the current file; its debug image is named after it.
  void Take(const std::string &out, bool debug = true) {
    // Every later step reads this path, so taking an output is what links one step to the next. A
    // step that returns without calling Take leaves the next one with the same input it had
    // itself.
    current = out;
    if (!debug || !var().debugImages) return;
    // Drops the folder and the four characters of ".raw": preview_crop0_gamma.raw in the work
    // folder is reported as preview_crop0_gamma. The output must therefore lie in the work folder.
    std::string name = out.substr(chain.m_in.workFolder.size() + 1);
    if (name.size() > 4) name.resize(name.size() - 4);
    if (chain.m_in.debugStep) chain.m_in.debugStep(wxString::FromUTF8(name));
  }
  void Message(const std::string &text) {
    if (var().messages) tavro::msgbox::Show(text, "Message", tavro::msgbox::kOk);
  }
  // A failure that ends the run (when the variant says so): false ends it.
  bool Fail(int step, const std::string &message) {
    // The order of the tests matters: an unchecked step returns before the message, while a step
    // in goesOnAfter shows it and then goes on. When this returns true, the steps that return its
    // value directly skip their Take, so the failed output is not used. Step 13 is different and
    // goes on to take its output.
    if (var().unchecked & (1u << step)) return true;
    if (!message.empty()) Message(message);
    if (!var().failuresEndRun || (var().goesOnAfter & (1u << step))) return true;
    chain.m_result.ok = false;
    chain.m_result.failedStep = step;
    return false;
  }
  void Pause(int step) {
    const bool pause =
        (var().filmTermPause && (var().pauseSteps & (1u << step))) || (var().pauseAfterIt8 && step == 2);
    if (pause && ops().pause) ops().pause(1000);
  }

  // A film-term gamma step; the report of a failure goes to SaveLog.txt and a message.
  // The report numbers differ for an unreadable term (unreadable) and a missing list
  // (missing).
  int FilmTerm(const char *unreadable, const char *missing, int mode, const std::string &out) {
    // Receives the name of the film term from the operation. Clearing it first and measuring it
    // with strnlen keeps the text within 50 characters even if no terminator was written.
    char name[50];
    std::memset(name, 0, sizeof name);
    const int code = ops().filmTermGamma(current.c_str(), out.c_str(), mode, ScanProgress.load(), name);
    if (code == 0) return 0;
    const std::string term(name, strnlen(name, sizeof name));
    std::string message;
    // Opened for appending, so reports of earlier failures stay. When the log cannot be opened,
    // put drops the lines and the message is still shown.
    FILE *log = std::fopen(Work("SaveLog.txt").c_str(), "a+t");
    auto put = [&](const std::string &line) {
      if (log) std::fputs(line.c_str(), log);
    };
    put("\n");
    // The label depends on the code. In the scan preview, step 13 reports an unreadable term as
    // "11. Preview" and a missing list as "11. Scan". An unknown code is written to the log but
    // leaves the message empty, so no message appears.
    switch (code) {
      case 1:
        put(Printf("******%s FilmTermGamma : Can not read the film term list(%s)!\r\n", unreadable,
                   term.c_str()));
        message = Printf("%s FilmTermGamma : Can not read the film term list(%s)!", unreadable, term.c_str());
        break;
      case 2:
        put("FilmTermGamma : Open szFilenameRGB file fail!\r\n");
        put(Printf("szFilenameRGB file path : %s\r\n", current.c_str()));
        message = Printf("FilmTermGamma : Open szFilenameRGB file fail!\n file path : %s", current.c_str());
        break;
      case 3:
        put("FilmTermGamma : Open szFilenameOut file fail!\r\n");
        put(Printf("szFilenameOut file path : %s\r\n", out.c_str()));
        message = Printf("FilmTermGamma : Open szFilenameOut file fail!\n file path : %s", out.c_str());
        break;
      case 4:
        put(Printf("******%s FilmTermGamma : No any film term list!\r\n", missing));
        message = Printf("%s FilmTermGamma : No any film term list!", missing);
        break;
      default: put("FilmTermGamma : Unknow the result!\r\n"); break;
    }
    put("\n");
    if (log) std::fclose(log);
    if (!message.empty()) Message(message);
    return code;
  }
};

namespace {

using Frame = PreviewChain::Frame;

// One row of the chain: its number, its condition and its work (false ends the run).
struct ChainStep {
  // Goes into stepsRun and failedStep and selects the step's bits in the variant's masks, so
  // renumbering a row means changing the variants, the timing tables and the tests in RunFrame
  // with it.
  int number;
  // Plain function pointers, so the lambdas cannot capture anything. What a row has to remember
  // for a later one must be kept in the Frame.
  bool (*when)(Frame &);
  bool (*run)(Frame &);
};

// Shared by steps 3 to 6, which work as a unit: invert the picture, cut out the frame, restore the
// colours with the help of that cut-out, and invert back.
bool CutOutCase(Frame &f) {
  return f.sw().plusGroup && f.set().filmType == 1 && f.set().scanMode == 0;
}
bool It8Case(Frame &f) {
  return f.sw().it8Group && f.sw().it8;
}
// Selects the film-term mode of steps 13 and 15 (0 and 2 when true, 1 and 3 otherwise) and the
// last argument of the gamma curve. One of the two switches is enough.
bool Balanced(Frame &f) {
  return f.sw().autoBalance || f.sw().autoColor;
}

// Saves the engine's tone tables; false when the save failed. A failed write of the table
// that is the step's first is what the step's failure names.
bool SaveTable(Frame &f, const char *kind) {
  const std::string path = f.Work(Printf("%s_%d_%d.tab", kind, f.in.ownerId, f.k));
  const uint64_t before = ScanWriteFailures();
  const bool saved = f.ops().saveTable(path.c_str());
  // The counter went up during this save and had not moved since the step began, so the table is
  // the first thing that failed. If the step's picture had failed before, failedFile stays empty
  // and RunFrame names the picture.
  if (ScanWriteFailures() != before && before == f.failuresAtStep) f.failedFile = path;
  return saved;
}

// The rows run from top to bottom for each frame, and a row's condition is tested just before the
// row would run. The order is therefore part of the behaviour: conditions can depend on flags,
// sizes and engine state left by the rows above, and each row reads the file the last Take left.
const ChainStep kChainSteps[] = {
    {1, It8Case,
     [](Frame &f) {
       f.Start("IT8 HSB Process Start");
       const std::string out = f.Output(f.Name("preview_crop%d_it8_hsb.raw"));
       f.Refresh();
       f.ops().it8Hsb(f.current.c_str(), out.c_str());
       // The HDR preview needs this wording, because HdrLogText lets only listed pairs of step and
       // text through.
       f.Log(f.var().hdrLogTexts ? "Saturation Process End" : "IT8 HSB Process End");
       f.Take(out);
       return true;
     }},
    {2, It8Case,
     [](Frame &f) {
       const std::string out = f.Output(f.Name("preview_crop%d_it8_gamma.raw"));
       f.Refresh();
       // The code is not used here, so the run goes on with this output after a reported film-term
       // failure. A failed write still ends the run in RunFrame.
       f.FilmTerm("9.", "9.", 5, out);
       f.Pause(2);
       f.Take(out);
       return true;
     }},
    {3, CutOutCase,
     [](Frame &f) {
       const std::string out = f.Output(f.Owned("%d_preview_crop%d_invertcolor.raw"));
       if (!f.ops().invert(f.current.c_str(), out.c_str()))
         return f.Fail(3, StepFileFailedText("InvertColor", f.Name("preview_crop%d_invertcolor.raw")));
       f.Take(out);
       return true;
     }},
    {4, CutOutCase,
     [](Frame &f) {
       const std::string out = f.Output(f.Owned("%d_preview_crop%d_cropimage.raw"));
       // The size globals are saved and put back on both ways out, so the steps that follow see
       // the size of the whole picture whatever the crop left in them.
       const int w = g_iImageWidth, h = g_iImageHeight, b = g_iImageBits;
       const CropRecord &r = f.record;
       if (!f.ops().cutFrame(f.current.c_str(), out.c_str(), r.x0, r.y0, r.x1, r.y1)) {
         TAVRO_LOG(1, "Preview Crop Image Error");
         g_iImageWidth = w, g_iImageHeight = h, g_iImageBits = b;
         return f.Fail(4, "");
       }
       // The cut-out is kept beside the chain and not taken: step 5 still reads the whole inverted
       // picture and receives this path as an extra argument.
       f.res.cropImagePath = out;
       CropImageWidth = r.x1 - r.x0;
       CropImageHeight = r.y1 - r.y0;
       CropImageBits = b;
       g_iImageWidth = w, g_iImageHeight = h, g_iImageBits = b;
       return true;
     }},
    {5, CutOutCase,
     [](Frame &f) {
       f.Start("Color Restore Start");
       const std::string out = f.Output(f.Name("preview_crop%d_colorrestore.raw"));
       const bool ok =
           f.ops().colorRestore(f.current.c_str(), out.c_str(), f.record, f.res.cropImagePath.c_str());
       f.Log("Color Restore End");
       f.Timing(5);
       if (!ok)
         return f.Fail(5, StepFileFailedText("Colorrestore", f.Name("preview_crop%d_colorrestore.raw")));
       f.Take(out);
       return true;
     }},
    {6, CutOutCase,
     [](Frame &f) {
       const std::string out = f.Output(f.Name("preview_crop%d_invertcolor_2.raw"));
       SetInvertedDataFlag(0);
       if (!f.ops().invert(f.current.c_str(), out.c_str()))
         return f.Fail(6, StepFileFailedText("InvertColor", f.Name("preview_crop%d_invertcolor_2.raw")));
       f.Take(out);
       return true;
     }},
    {7, [](Frame &f) { return f.sw().plusGroup && f.set().filmType != 0 && f.set().colorRestore; },
     [](Frame &f) {
       f.Start("YellowingProcess Start");
       const std::string out = f.Output(f.Name("preview_crop%d_yellowingprocess.raw"));
       const bool ok = f.ops().yellowing(f.current.c_str(), out.c_str(), f.record);
       f.Log("YellowingProcess End");
       f.Timing(7);
       // The analysis only decides step 8; the current file stays.
       if (!ok)
         return f.Fail(7,
                       StepFileFailedText("YellowingProcess", f.Name("preview_crop%d_yellowingprocess.raw")));
       return true;
     }},
    {8,
     [](Frame &f) {
       // yellowingSwitch is asked after step 7 has run, so it sees the result of that analysis.
       // The real one reads the engine's m_bYellowedFilm. Both steps use the same output name,
       // which works because step 7's file is not taken as the current one.
       return f.sw().plusGroup && f.set().colorRestore && f.ops().yellowingSwitch() && f.set().filmType != 0;
     },
     [](Frame &f) {
       f.Start("YellowingProcess Start");
       const std::string out = f.Output(f.Name("preview_crop%d_yellowingprocess.raw"));
       const bool ok = f.ops().readBalance(f.current.c_str(), out.c_str());
       f.Log("YellowingProcess End");
       f.Timing(8);
       if (!ok)
         return f.Fail(8,
                       StepFileFailedText("YellowingProcess", f.Name("preview_crop%d_yellowingprocess.raw")));
       f.Take(out);
       return true;
     }},
    {9, Balanced,
     [](Frame &f) {
       // Also runs when just the automatic colour is on, since Balanced accepts either switch.
       f.Start("AutoRGBBalance Start");
       const std::string out = f.Output(f.Name(f.var().balanceFile));
       f.ops().autoBalance(f.current.c_str(), out.c_str(), f.record);
       f.Log("AutoRGBBalance End");
       f.Timing(9);
       SaveTable(f, "autobalance");
       if (f.var().resetInvertAfterBalance) SetInvertedDataFlag(0);
       f.Progress(40);
       f.Take(out);
       return true;
     }},
    {10,
     [](Frame &f) {
       const int m = f.set().modelCode;
       // The HDR preview runs it on model 92 too.
       const bool skipped = f.var().earlyAutoColorOn92 ? (f.sw().superGroup && m != 92) : f.sw().superGroup;
       // Super-group models leave automatic colour to step 16, after the film term. That step
       // excludes film type 0, so positive film on those models gets neither unless the HDR
       // exception for model 92 applies.
       return !skipped && f.sw().autoColor;
     },
     [](Frame &f) {
       f.Start("AutoColor Start");
       const std::string out = f.Output(f.Name("preview_crop%d_autocolor.raw"));
       f.ops().autoColor(f.current.c_str(), out.c_str(), f.record);
       f.Log("AutoColor End");
       f.Timing(10);
       SaveTable(f, "autocolor");
       f.Progress(60);
       f.Take(out);
       return true;
     }},
    {11, [](Frame &f) { return !f.sw().it8 && !f.sw().roc && (f.set().filmType != 0 || !Balanced(f)); },
     [](Frame &f) {
       f.Start("GammaCurve Start");
       const std::string out = f.Output(f.Name("preview_crop%d_gammacurve.raw"));
       // The last argument is true when neither balance nor colour ran. For film type 0 the row's
       // condition already requires that, so it varies just for the other types.
       f.ops().gammaCurve(f.current.c_str(), out.c_str(), f.record, !Balanced(f));
       f.Log("GammaCurve End");
       f.Timing(11);
       SaveTable(f, "gammacurve");
       f.Progress(80);
       f.Take(out);
       return true;
     }},
    {12,
     [](Frame &f) {
       return f.sw().superGroup && !f.sw().roc && f.set().filmType != 0 && f.set().scanMode != 0;
     },
     [](Frame &f) {
       f.Start("Saturation Process Start");
       const std::string out = f.Output(f.Name("preview_crop%d_saturation.raw"));
       f.Refresh();
       f.ops().saturation(f.current.c_str(), out.c_str());
       f.Log("Saturation Process End");
       // Refresh has just set the progress to 0 where the variant refreshes the status, so a value
       // is put back here.
       if (f.var().saturationProgress) f.Progress(60);
       f.Take(out);
       return true;
     }},
    {kHdrInvertStep,
     [](Frame &f) {
       // For film other than positive on models outside the plus group. Balance alone or colour
       // alone still leads to the inversion; with both on it is left out.
       return f.var().invertBeforeFilmTerms && !f.sw().plusGroup && f.set().filmType != 0 &&
              !(f.sw().autoBalance && f.sw().autoColor);
     },
     [](Frame &f) {
       const std::string out = f.Output(f.Name("preview_crop%d_invert3.raw"));
       f.ops().invert(f.current.c_str(), out.c_str());
       f.Take(out);
       return true;
     }},
    {13, [](Frame &f) { return !f.sw().it8 && !f.sw().roc; },
     [](Frame &f) {
       // Set before the film term is applied, so steps 14 and 15 also follow a failure that the
       // variant lets pass.
       f.ranStep13 = true;
       f.Start(nullptr);
       const std::string out = f.Output(f.Name("preview_crop%d_gamma.raw"));
       f.Refresh();
       const auto &label = f.var().filmTermLabels[0];
       const int code = f.FilmTerm(label[0], label[1], Balanced(f) ? 0 : 1, out);
       // Where the failure does not end the run, it goes on with the step's output.
       if (code != 0 && !f.Fail(13, "")) return false;
       if (code == 0) f.Pause(13);
       f.Timing(13);
       f.Take(out);
       return true;
     }},
    {14, [](Frame &f) { return f.set().modelCode == 64 && f.ranStep13; },
     [](Frame &f) {
       const std::string out = f.Output(f.Name("preview_crop%d_filmterm.raw"));
       f.Refresh();
       // Taken only on success; otherwise the chain goes on with the file from step 13.
       if (f.ops().selectedFilmTerm(f.current.c_str(), out.c_str())) f.Take(out);
       return true;
     }},
    {15, [](Frame &f) { return f.ranStep13 && f.set().filmType == 0; },
     [](Frame &f) {
       f.Start(nullptr);
       const std::string out = f.Output(f.Name("preview_crop%d_gamma2.raw"));
       f.Refresh();
       const auto &label = f.var().filmTermLabels[1];
       if (f.FilmTerm(label[0], label[1], Balanced(f) ? 2 : 3, out) != 0 && f.var().filmTermFailuresEnd)
         return f.Fail(15, "");
       f.Pause(15);
       f.Timing(15);
       f.Take(out);
       return true;
     }},
    {16, [](Frame &f) { return f.sw().superGroup && f.set().filmType != 0 && f.sw().autoColor; },
     [](Frame &f) {
       f.Start("AutoColor Start");
       const std::string out = f.Output(f.Name("preview_crop%d_autocolor.raw"));
       const bool ok = f.ops().autoColor(f.current.c_str(), out.c_str(), f.record);
       f.Log("AutoColor End");
       f.Timing(16);
       if (!ok) return f.Fail(16, StepFileFailedText("AutoColor", f.Name("preview_crop%d_autocolor.raw")));
       // Here a table that cannot be saved counts as a failure of the step, whereas steps 9 and 10
       // ignore the result of SaveTable.
       if (!SaveTable(f, "autocolor"))
         return f.Fail(16, StepFileFailedText("SaveGammaTable", f.Owned("autocolor_%d_%d.tab")));
       f.Progress(90);
       f.Take(out);
       return true;
     }},
    {17, [](Frame &f) { return f.sw().autoContrast; },
     [](Frame &f) {
       f.Start("AutoContrast Start");
       const std::string out = f.Output(f.Name("preview_crop%d_autocontrast.raw"));
       f.ops().autoContrast(f.current.c_str(), out.c_str(), f.record);
       f.Log("AutoContrast End");
       f.Timing(17);
       f.Take(out);
       return true;
     }},
    {18, [](Frame &f) { return f.sw().superGroup && f.set().filmType != 0; },
     [](Frame &f) {
       f.Start("AdjustMidtoneCurve Start");
       const std::string out = f.Output(f.Name("preview_crop%d_midtone.raw"));
       const bool ok = f.ops().midtone(f.current.c_str(), out.c_str(), f.record);
       f.Log("AdjustMidtoneCurve End");
       // In the scan preview Fail returns true here, and the frame goes on with the file from
       // before the midtone step.
       if (!ok)
         return f.Fail(18, StepFileFailedText("AdjustMidtoneCurve", f.Name("preview_crop%d_midtone.raw")));
       if (!SaveTable(f, "midtonecurve"))
         return f.Fail(18, StepFileFailedText("SaveGammaTable", f.Owned("midtonecurve_%d_%d.tab")));
       f.Take(out);
       return true;
     }},
    {19, [](Frame &f) { return f.sw().superGroup && f.set().filmType == 2; },
     [](Frame &f) {
       const std::string out = f.Output(f.Name("preview_crop%d_darkgamma.raw"));
       f.Refresh();
       const auto &label = f.var().filmTermLabels[2];
       if (f.FilmTerm(label[0], label[1], 4, out) != 0 && f.var().filmTermFailuresEnd) return f.Fail(19, "");
       f.Take(out);
       return true;
     }},
    {20, [](Frame &) { return g_iImageWidth < 512 || g_iImageHeight < 512; },
     [](Frame &f) {
       f.ranStep20 = true;
       // Kept for step 22, which scales by the inverse. A picture of 400 by 300 gets factor 2, and
       // step 22 then uses 0.5.
       f.factor = EnlargeFactor(g_iImageWidth, g_iImageHeight);
       const std::string out = f.Output(f.Name("preview_crop%d_resize.raw"));
       f.Refresh();
       f.ops().resize(f.current.c_str(), out.c_str(), f.factor);
       f.Take(out);
       return true;
     }},
    {21, [](Frame &) { return true; },
     [](Frame &f) {
       f.Start(nullptr);
       // The rocGem operation takes names relative to the work folder, while ReadRocGemPreview
       // above the call gets the full path.
       const std::string name = f.current.substr(f.in.workFolder.size() + 1);
       const std::string outName = f.Name("preview_crop%d_gem.raw");
       // Called only for its side effect: it records the file that a failed write of this step is
       // to name.
       f.Output(outName);
       f.Refresh();
       // What Digital ROC measures here is what the scans of the frame are restored as.
       RocGemPreview &kept = f.res.rocGemPreviews[f.k];
       // Without ROC or with scan mode 0 the frame's entry stays at its default, so the list still
       // has one entry per record.
       if (f.set().scanMode != 0 && f.sw().roc)
         kept = ReadRocGemPreview(f.current, g_iImageWidth, g_iImageHeight, g_iImageBits, f.set().prescanDpi);
       const bool run = f.var().rocGemRuns && f.set().scanMode != 0;
       if (f.ops().rocGem(name, outName, f.set().prescanDpi, run, f.set().filmType != 0)) {
         // Set directly and not through Take, because the debug image of this file goes through
         // debugStepFile, which wants the full path. When the operation returns false, the file
         // from the step before stays current.
         f.current = f.Work(outName);
         if (f.var().debugImages && f.in.debugStepFile)
           f.in.debugStepFile(wxString::FromUTF8(f.current),
                              wxString::FromUTF8(f.Name("preview_crop%d_gem")));
       }
       f.Timing(21);
       return true;
     }},
    {22, [](Frame &f) { return f.ranStep20; },
     [](Frame &f) {
       const std::string out = f.Output(f.Name("preview_crop%d_resize2.raw"));
       f.Refresh();
       f.ops().resize(f.current.c_str(), out.c_str(), 1.0f / f.factor);
       f.Take(out);
       return true;
     }},
    {23, [](Frame &f) { return f.sw().roc && f.set().filmType != 0; },
     [](Frame &f) {
       const std::string out = f.Output(f.Owned("%d_preview_crop%d_invertcolor.raw"));
       f.Refresh();
       // With ROC on, the rows that treat the film as a negative were left out, so the inversion
       // comes last, after the ROC pass. The output has the same name as that of step 3 and
       // replaces it.
       f.ops().invert(f.current.c_str(), out.c_str());
       f.Take(out, false);
       return true;
     }},
};

}  // namespace

PreviewChain::PreviewChain(const PreviewChainVariant &variant, const PreviewChainSettings &settings,
                           PreviewChainInput input, PreviewChainOps ops)
    : m_variant(variant),
      m_settings(settings),
      m_sw(PreviewChainSwitches::From(settings)),
      m_in(std::move(input)),
      m_ops(std::move(ops)) {}

PreviewChainResult PreviewChain::Run() {
  // Held for the whole run, because the steps pass the picture size and the engine's flags through
  // globals that another pipeline would overwrite.
  TavroAutoMutex lock(PipelineLock);
  m_result = PreviewChainResult{};
  m_result.baseFile = m_in.baseFile;
  m_result.width = m_in.width;
  m_result.height = m_in.height;
  if (m_variant.setsEngineSwitches) {
    SetIt8Flag(m_sw.it8 ? 1 : 0);
    SetColorRestoreFlag(m_settings.colorRestore ? 1 : 0);
  } else if (m_settings.filmType == 0) {
    SetIt8Flag(m_sw.it8 ? 1 : 0);
  }
  // Sized before the first frame because step 21 stores its measurement by frame index.
  m_result.rocGemPreviews.resize(m_in.records.size());
  // The first frame that fails ends the run, and the result keeps what the earlier frames
  // produced. With no records no step runs, and the result is the base file as it was given.
  for (size_t k = 0; k < m_in.records.size(); ++k)
    if (!RunFrame(static_cast<int>(k), m_in.records[k])) return m_result;
  PasteBack();  // a failure is in the result
  return m_result;
}

bool PreviewChain::RunFrame(int k, const CropRecord &record) {
  // Steps may change the size globals, so each frame starts again from the size of the base
  // picture.
  g_iImageWidth = m_in.width;
  g_iImageHeight = m_in.height;
  g_iImageBits = m_in.bits;
  // The braces fill the members in the order they are declared, so a new field in Frame must be
  // added here at the same place. Each frame starts from the base file and not from the previous
  // frame's output; PasteBack joins them afterwards.
  Frame f{*this, m_in, m_result, k, record, m_in.baseFile, false, false, 1.0f, 0, 0, {}, {}, 0};
  f.Info(Printf("preview Crop %d: %d %d %d %d\r\n", k, record.x0, record.y0, record.x1, record.y1));
  if (m_variant.statusRefresh) SetStatusText(m_in.statusText);
  f.Progress(20);
  std::string afterContrast;
  for (const ChainStep &step : kChainSteps) {
    // The row after the contrast step: the file the contrast step left (or, skipped, found).
    if (step.number == 18) afterContrast = f.current;
    // Reached whether or not step 20 itself runs, so the progress gets to 100 for small and large
    // pictures alike.
    if (step.number == 20) f.Progress(100);
    if (step.number >= 20 && step.number <= 23 && !m_variant.rocSteps) continue;
    f.step = step.number;
    if (!step.when(f)) continue;
    // Entered before the step runs, so after a failure the last entry is the step that failed.
    m_result.stepsRun.push_back(step.number);
    f.writing.clear();
    f.failedFile.clear();
    f.failuresAtStep = ScanWriteFailures();
    const bool ran = step.run(f);
    if (ScanWriteFailures() != f.failuresAtStep) {
      // The steps after a failed write would read a file cut short or missing and show a
      // blank preview, or none.
      WriteFailed(k, step.number, f.failedFile.empty() ? f.writing : f.failedFile);
      return false;
    }
    if (!ran) return false;
  }
  m_result.stepsRun.push_back(0);  // end of the frame
  // These three lists grow together, so index i means the same frame in all of them. PasteBack
  // relies on that, and on the records having the same order.
  m_result.processedFrames.push_back(f.current);
  m_result.processedSizes.emplace_back(g_iImageWidth, g_iImageHeight);
  m_result.contrastFrames.push_back(afterContrast);
  return true;
}

void PreviewChain::WriteFailed(int k, int step, const std::string &path) {
  // The bytes of a full preview with three channels: 1000 by 1500 at 16 bits gives 9,000,000. The
  // max calls keep a negative size from turning into a huge unsigned number and count a depth
  // below 8 bits as one byte.
  const uint64_t previewBytes = static_cast<uint64_t>(std::max(m_result.width, 0)) *
                                static_cast<uint64_t>(std::max(m_result.height, 0)) * 3 *
                                static_cast<uint64_t>(std::max(m_in.bits / 8, 1));
  const std::string told = TellFailedWrite(path, m_in.workFolder, previewBytes);
  TAVRO_LOGF(1, "Preview chain, frame %d: step %d: %s", k, step, told.c_str());
  m_result.ok = false;
  m_result.failedStep = step;
}

// Joins the frames by using the first frame's file as the base and pasting into it the lower part
// of each later frame. The pastes go in record order and each reaches down to the bottom edge, so
// every strip holds the picture processed for its own frame. The first frame's file is changed in
// place.
bool PreviewChain::PasteBack() {
  const auto &frames = m_result.processedFrames;
  for (size_t i = 0; i < frames.size(); ++i) {
    const int w = m_result.processedSizes[i].first, h = m_result.processedSizes[i].second;
    if (i == 0) {
      m_result.baseFile = frames[0];
      m_result.width = w;
      m_result.height = h;
      continue;
    }
    // With a height of 1800 and a previous bottom at 800 the strip starts at 850 and runs to row
    // 1799.
    const int top = PasteBackTop(m_in.records[i - 1].y1, h);
    // A previous frame reaching the bottom leaves nothing of this one to paste.
    if (top > h - 1 || w < 3) continue;
    // The cut and the paste take no size of their own, so the globals must describe the file in
    // hand: this frame's picture for the cut, and the base for the paste further down.
    g_iImageWidth = w;
    g_iImageHeight = h;
    const std::string pieceName = Printf(m_variant.pastePiece, static_cast<int>(i));
    const std::string piece = m_in.workFolder + "/" + pieceName + ".raw";
    // A piece or a paste that could not be written ends the run: the combined preview
    // would lack the frame's part.
    uint64_t failures = ScanWriteFailures();
    const bool cut = CutOutRawFile(frames[i].c_str(), piece.c_str(), 1, top, w - 1, h - 1);
    if (ScanWriteFailures() != failures) {
      WriteFailed(static_cast<int>(i), kPasteBackStep, piece);
      return false;
    }
    if (cut && m_variant.debugImages && m_in.debugStep) m_in.debugStep(wxString::FromUTF8(pieceName));
    g_iImageWidth = m_result.width;
    g_iImageHeight = m_result.height;
    failures = ScanWriteFailures();
    // If the cut returned false without a failed write, nothing is pasted and this part keeps the
    // picture already in the base.
    if (cut) PasteRawFile(m_result.baseFile.c_str(), piece.c_str(), 1, top, w - 1, h - 1);
    if (ScanWriteFailures() != failures) {
      WriteFailed(static_cast<int>(i), kPasteBackStep, m_result.baseFile);
      return false;
    }
  }
  // Leaves the globals describing the combined preview for the code that runs after the chain.
  g_iImageWidth = m_result.width;
  g_iImageHeight = m_result.height;
  g_iImageBits = m_in.bits;
  if (!frames.empty() && m_variant.debugImages && m_in.debugStepFile)
    m_in.debugStepFile(wxString::FromUTF8(m_result.baseFile), "preview_combine");
  return true;
}
