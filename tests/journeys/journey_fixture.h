// Journeys: the staged program as a person uses it. Each journey starts the program in
// this process as its own application object, from the stage folder (the program reads its
// own files beside its executable, where the build links the stage's folders next to the
// journeys' programs), on a simulated scanner, with a private data folder that holds the version marker
// and English as the stored language, as tools/run-stage prepares it. From then on the
// journey gives only what a person gives: mouse and key input through the display server
// (wxUIActionSimulator) on the real controls, and menu commands as the menu bar sends them.
// It sets no value of the program; it reads the windows, the written files and the
// simulated film's ground truth. One journey runs per process (CTest starts each test case
// as a process of its own).
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filmselection.h"
#include "msgbox.h"
#include "privatehome.h"
#include "runstage.h"
#include "simfilm.h"
#include "tavroapp.h"
#include "tavrodialogia_colorbalance.h"
#include "tavrodialogimageadjust.h"
#include "tavrodialogpreference.h"
#include "tavrodialogthumbnail.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavromain.h"
#include "tavromain_func.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "tavrotoolmain.h"
#include "tavroviewer.h"
#include "toolmainlayout.h"

namespace journey {

namespace fs = std::filesystem;

// ---- Written pictures, read back with libtiff and libjpeg ----

// Interleaved samples of a written picture, scaled to 0..255 whatever the file's depth.
struct Picture {
  int width = 0, height = 0, channels = 0;
  std::vector<float> samples;

  bool Ok() const { return width > 0 && height > 0 && channels > 0; }
  float At(int x, int y, int c) const { return samples[(size_t(y) * width + x) * channels + c]; }
  double Mean(int c) const {
    double sum = 0;
    for (size_t i = c; i < samples.size(); i += channels) sum += samples[i];
    return samples.empty() ? 0 : sum * channels / samples.size();
  }
  // The picture turned a quarter clockwise.
  Picture TurnedRight() const {
    Picture t{height, width, channels, std::vector<float>(samples.size())};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c)
          t.samples[(size_t(x) * t.width + (height - 1 - y)) * channels + c] = At(x, y, c);
    return t;
  }
};

inline Picture ReadTiff(const fs::path &file) {
  Picture p;
  std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(file.c_str(), "r"), TIFFClose);
  if (!tif) return p;
  uint32_t w = 0, h = 0;
  uint16_t bits = 8, spp = 1, config = PLANARCONFIG_CONTIG;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &config);
  if (config != PLANARCONFIG_CONTIG || (bits != 8 && bits != 16)) return p;
  std::vector<uint8_t> line(TIFFScanlineSize(tif.get()));
  std::vector<float> samples(size_t(w) * h * spp);
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif.get(), line.data(), y) < 0) return p;
    for (uint32_t i = 0; i < w * spp; ++i)
      samples[size_t(y) * w * spp + i] =
          bits == 8 ? line[i] : reinterpret_cast<const uint16_t *>(line.data())[i] / 257.0f;
  }
  p.width = int(w), p.height = int(h), p.channels = spp;
  p.samples = std::move(samples);
  return p;
}

inline Picture ReadJpeg(const fs::path &file) {
  Picture p;
  std::unique_ptr<FILE, int (*)(FILE *)> in(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!in) return p;
  jpeg_decompress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  err.error_exit = [](j_common_ptr c) { throw std::runtime_error("jpeg"); };
  try {
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in.get());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    const int stride = info.output_width * info.output_components;
    std::vector<uint8_t> line(stride);
    p.samples.resize(size_t(stride) * info.output_height);
    while (info.output_scanline < info.output_height) {
      const size_t y = info.output_scanline;
      JSAMPROW row = line.data();
      jpeg_read_scanlines(&info, &row, 1);
      std::copy(line.begin(), line.end(), p.samples.begin() + y * stride);
    }
    p.width = info.output_width, p.height = info.output_height, p.channels = info.output_components;
    jpeg_finish_decompress(&info);
  } catch (const std::exception &) {
    p = Picture();
  }
  jpeg_destroy_decompress(&info);
  return p;
}

inline Picture ReadPicture(const fs::path &file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  return ext == ".jpg" || ext == ".jpeg" ? ReadJpeg(file) : ReadTiff(file);
}

// The mean absolute difference of two pictures of one size over all samples (0..255).
inline double MeanDifference(const Picture &a, const Picture &b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) sum += std::abs(a.samples[i] - b.samples[i]);
  return a.samples.empty() ? 255 : sum / a.samples.size();
}

// The correlation of two pictures' brightness after scaling both to w x h by box means.
inline double Correlation(const Picture &a, const Picture &b, int w = 64, int h = 48) {
  auto shrink = [w, h](const Picture &p) {
    std::vector<double> out(size_t(w) * h, 0), count(size_t(w) * h, 0);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const size_t k = size_t(y * h / p.height) * w + x * w / p.width;
        for (int c = 0; c < std::min(p.channels, 3); ++c) out[k] += p.At(x, y, c);
        count[k] += 1;
      }
    for (size_t k = 0; k < out.size(); ++k) out[k] = count[k] ? out[k] / count[k] : 0;
    return out;
  };
  const std::vector<double> u = shrink(a), v = shrink(b);
  double mu = 0, mv = 0;
  for (size_t k = 0; k < u.size(); ++k) mu += u[k], mv += v[k];
  mu /= u.size(), mv /= v.size();
  double suv = 0, suu = 0, svv = 0;
  for (size_t k = 0; k < u.size(); ++k) {
    suv += (u[k] - mu) * (v[k] - mv);
    suu += (u[k] - mu) * (u[k] - mu);
    svv += (v[k] - mv) * (v[k] - mv);
  }
  return suu > 0 && svv > 0 ? suv / std::sqrt(suu * svv) : 0;
}

// A part of the preview's display image as a picture.
inline Picture FromImage(const wxImage &image, const wxRect &part) {
  Picture p{part.width, part.height, 3, std::vector<float>(size_t(part.width) * part.height * 3)};
  for (int y = 0; y < part.height; ++y)
    for (int x = 0; x < part.width; ++x) {
      const int sx = part.x + x, sy = part.y + y;
      float *s = &p.samples[(size_t(y) * part.width + x) * 3];
      s[0] = image.GetRed(sx, sy), s[1] = image.GetGreen(sx, sy), s[2] = image.GetBlue(sx, sy);
    }
  return p;
}

// ---- Waiting ----

// Runs the event loop for about ms milliseconds.
inline void Pump(int ms) {
  for (int i = 0; i < std::max(ms / 10, 1); ++i) {
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
}

// Runs the event loop until done() or about ms milliseconds have passed. The limits are
// generous: the journeys share a loaded machine.
inline bool PumpUntil(const std::function<bool()> &done, int ms) {
  for (int i = 0; i < ms / 20 && !done(); ++i) Pump(20);
  return done();
}

// Steps run from a timer while a modal dialog holds the event loop: each step is tried
// every 100 ms until it returns true, then the next one. A step does not wait itself.
class Steps : public wxTimer {
 public:
  explicit Steps(std::vector<std::function<bool()>> steps) : m_steps(steps.begin(), steps.end()) {}
  // Past the deadline the dialog that is still open is cancelled, so that a journey
  // whose dialog did not do what it should fails instead of waiting for good.
  void Notify() override {
    if (m_busy || m_steps.empty()) return;
    const bool runaway = ResidentBytes() > kResidentLimit;
    if (runaway && !m_runaway) ADD_FAILURE() << "the program's memory ran away while its dialog was open";
    m_runaway = m_runaway || runaway;
    if (m_runaway || wxGetLocalTimeMillis() > m_deadline) {
      for (wxWindow *w : wxTopLevelWindows)
        if (auto *d = dynamic_cast<wxDialog *>(w); d && d->IsModal()) d->EndModal(wxID_CANCEL);
      return;
    }
    m_busy = true;
    if (m_steps.front()()) m_steps.pop_front();
    m_busy = false;
  }
  void Run(int ms) {
    m_deadline = wxGetLocalTimeMillis() + ms;
    Start(100);
  }
  bool Done() const { return m_steps.empty(); }
  size_t Left() const { return m_steps.size(); }

 private:
  // The resident size of this process.
  static size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
  }
  static constexpr size_t kResidentLimit = size_t(5) << 30;

  std::deque<std::function<bool()>> m_steps;
  wxLongLong m_deadline;
  bool m_busy = false, m_runaway = false;
};

// The steps that drag a slider's knob with the mouse in a modal dialog: once the slider is
// on the screen and enabled (a dialog may enable its controls a moment after it opens, and
// a press on a disabled slider is lost while the moves after it still reach the slider),
// the pointer goes to the knob, the left button is pressed, the pointer moves to the target
// in five steps and the button is released. find() gives the slider, null while it is not
// there; at(rect, value) is the point of the slider's screen rectangle where the knob
// stands at a value.
inline std::vector<std::function<bool()>> SliderDragSteps(std::function<wxSlider *()> find,
                                                          std::function<wxPoint(const wxRect &, int)> at,
                                                          int target) {
  struct Drag {
    wxUIActionSimulator sim;
    wxPoint from, to;
    int moved = 0;
  };
  auto drag = std::make_shared<Drag>();
  return {[=] {
            wxSlider *slider = find();
            if (!slider || !slider->IsShownOnScreen() || !slider->IsEnabled()) return false;
            const wxRect r = slider->GetScreenRect();
            drag->from = at(r, slider->GetValue());
            drag->to = at(r, target);
            drag->sim.MouseMove(drag->from.x, drag->from.y);
            return true;
          },
          [=] { return drag->sim.MouseDown(); },
          [=] {
            const wxPoint p = drag->from + (drag->to - drag->from) * ++drag->moved / 5;
            drag->sim.MouseMove(p.x, p.y);
            return drag->moved == 5;
          },
          [=] { return drag->sim.MouseUp(); }};
}

// Step lists one after another.
inline std::vector<std::function<bool()>> Then(
    std::initializer_list<std::vector<std::function<bool()>>> lists) {
  std::vector<std::function<bool()>> all;
  for (const auto &list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

// The main window's Scan > Exit.
constexpr int kMenuExit = 1307;

// The top-level window of type T that is shown, else null.
template <typename T>
T *Shown() {
  for (wxWindow *w : wxTopLevelWindows)
    if (auto *t = dynamic_cast<T *>(w); t && t->IsShown()) return t;
  return nullptr;
}

// The steps that click a button with the mouse once it is on the screen and enabled.
inline std::vector<std::function<bool()>> ClickSteps(std::function<wxWindow *()> find) {
  auto sim = std::make_shared<wxUIActionSimulator>();
  return {[=] {
            wxWindow *button = find();
            if (!button || !button->IsShownOnScreen() || !button->IsEnabled()) return false;
            const wxRect r = button->GetScreenRect();
            sim->MouseMove(r.x + r.width / 2, r.y + r.height / 2);
            return true;
          },
          [=] { return sim->MouseClick(); }};
}

// The steps that click a button of a modal dialog with the mouse; then the dialog is gone.
inline std::vector<std::function<bool()>> ClickToCloseSteps(std::function<wxWindow *()> find) {
  std::vector<std::function<bool()>> steps = ClickSteps(std::move(find));
  steps.push_back([] {
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<wxDialog *>(w); d && d->IsModal() && d->IsShown()) return false;
    return true;
  });
  return steps;
}

// ---- The program ----

struct StartOptions {
  // The simulated scanner's profile lines.
  std::string profile;
  // The stored settings of the model (setup_5.20_<model>.xml) as the program wrote them.
  int model = 65;
  std::vector<std::pair<std::string, int>> settings;
  // Stored switches, written as the program writes them ("True" or "False").
  std::vector<std::pair<std::string, std::string>> textSettings;
  // The stored language (a name of the language files, as the first-run dialog stores it).
  std::string language = "English";
  // Whether the scanner answers, so that Start waits for the prescan button; a journey on a
  // scanner that does not answer goes on from the main window's start.
  bool scannerAnswers = true;
  // The stored text settings (Directory, ImageName, ...), encoded as the program stores them.
  std::vector<std::pair<std::string, std::string>> texts;
  // The folder the program is started from, as a launcher or a shell would; empty: the stage.
  fs::path startFolder;
  // Steps worked on the dialogs the start shows (the first run's language dialog).
  std::vector<std::function<bool()>> startSteps;
  // Run on the work folder once the stored files are written, before the program starts
  // (a file damaged or put out of reach as a person's disk may hold it).
  std::function<void(const fs::path &work)> prepare;
  // The message boxes are shown on the screen for the journey to answer as a person does;
  // else they are recorded and answered at once.
  bool boxesOnTheWindow = false;
  // Run once the toolkit has started, before the program starts (the journey's own answerer
  // of the boxes the program's start may show).
  std::function<void()> toolkitStarted;
};

// A start on a scanner that opens and then stays "becoming ready" (sense 02/04/01 on every
// Test Unit Ready) for ever: the start waits from the main window's start, not for the
// prescan button.
inline StartOptions NeverReady(StartOptions o) {
  o.profile += "fault = check-condition sense=02/04/01 on=0xdd times=forever\n";
  o.scannerAnswers = false;
  return o;
}

// zk58-65 as tools/run-stage shows it: the synthetic negative strip, a holder window of 1.5 x
// 1.6 inch over its first frame, negative film chosen, TIFF files at 600 dpi.
inline StartOptions Zk5865() {
  StartOptions o;
  o.profile =
      "profile = zk58-65\nscene = negative-135\nplacement = 13.95, 5\ninquiry_42 = 128\ninquiry_43 = 22\n";
  o.model = 65;
  o.settings = {{"FilmType", 1}, {"FileType", 1}, {"DPI", 600}};
  return o;
}

// zm41qk-44 as tools/run-stage shows it: the synthetic negative strip under a 1.5 x 1.6
// inch window, taken in by the holder's transport so far that its D-min alignment brings
// the first frame under the window, and moved from frame to frame by it; negative film,
// TIFF files at 600 dpi.
inline StartOptions Zm41qk44() {
  StartOptions o = Zk5865();
  o.profile =
      "profile = zm41qk-44\nscene = negative-135\nplacement = 19.5, 5\nfilm_moves = 1\n"
      "inquiry_42 = 128\ninquiry_43 = 22\n";
  o.model = 44;
  return o;
}

// zt71-58 on the synthetic slide strip in its own window: the strip lies along the scan
// (the program turns the model's pictures a quarter left) with its first frame in the
// window's middle; positive film, TIFF files at 500 dpi.
inline StartOptions Zt7158Slide() {
  tavro::simfilm::SceneOptions along;
  along.filmLength = tavro::simfilm::Axis::Y;
  const auto scene = tavro::simfilm::Scene::Create("slide-135", along);
  const tavro::simfilm::Rect frame = scene->Frames().at(0);
  StartOptions o;
  o.profile = "profile = zt71-58\nscene = slide-135\nplacement = " + std::to_string(frame.left - 3.0) + ", " +
              std::to_string(frame.top - 4.5) + "\n";
  o.model = 58;
  o.settings = {{"FilmType", 0}, {"FileType", 1}, {"DPI", 500}};
  return o;
}

// hx-93 with the synthetic negative strip pushed into its film loader, which takes it in and
// brings its last frame under the window; negative film, TIFF files at 500 dpi.
inline StartOptions Hx93() {
  StartOptions o;
  o.profile = "profile = hx-93\nscene = negative-135\ninsert_strip = 1\n";
  o.model = 93;
  o.settings = {{"FilmType", 1}, {"FileType", 1}, {"DPI", 500}, {"OutputDPI", 500}};
  return o;
}

// The scanner `make run` starts on the profile `name`, as tools/run-stage gives its lines
// (run-stage --profile): its film in the holder or the loader, the film's type chosen; TIFF
// files at `dpi`. Empty profile lines when run-stage does not know the name.
inline StartOptions Staged(const std::string &name, int dpi) {
  StartOptions o;
  const std::string text = tavrotest::RunStageProfile(name);
  if (text.empty()) return o;
  o.profile = text;
  int filmType = 1;
  std::sscanf(text.c_str() + std::min(text.size(), text.find("# model = ")), "# model = %d", &o.model);
  std::sscanf(text.c_str() + std::min(text.size(), text.find("# film_type = ")), "# film_type = %d",
              &filmType);
  o.settings = {{"FilmType", filmType}, {"FileType", 1}, {"DPI", dpi}, {"OutputDPI", dpi}};
  return o;
}

// ---- The desktop's opener ----
//
// The program hands folders and documents to the desktop's opener, xdg-open, which it looks
// up on the search path. While an object of this class lives, the search path is `folder`
// alone, and that folder holds an xdg-open of the journey's own with the shell script `body`
// (none when the body is empty: no opener can be started). The search path is restored when
// the object goes.
class DesktopOpener {
 public:
  DesktopOpener(const fs::path &folder, const std::string &body) : m_program(folder / "xdg-open") {
    fs::create_directories(folder);
    if (!body.empty()) {
      std::ofstream(m_program) << "#!/bin/sh\n" << body;
      fs::permissions(m_program, fs::perms::owner_all);
    }
    const char *path = std::getenv("PATH");
    m_savedPath = path ? path : "";
    setenv("PATH", folder.c_str(), 1);
  }
  ~DesktopOpener() { setenv("PATH", m_savedPath.c_str(), 1); }
  DesktopOpener(const DesktopOpener &) = delete;
  DesktopOpener &operator=(const DesktopOpener &) = delete;

  // An opener that ends with `code` at once.
  static std::string Exiting(int code) { return "exit " + std::to_string(code) + "\n"; }
  // An opener that records what it was asked to open, one line a call, in Record(), with
  // the shell's own printf alone (the search path holds nothing else).
  static std::string Recording() { return "printf '%s\\n' \"$1\" >> \"$0.opened\"\n"; }
  // The recording opener's lines so far; a line counts once its end is written.
  std::vector<std::string> Record() const {
    std::ifstream in(m_program.string() + ".opened", std::ios::binary);
    std::vector<std::string> lines;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    return lines;
  }

 private:
  fs::path m_program;
  std::string m_savedPath;
};

// ---- A stage of its own ----
//
// The program reads its language files and model data beside its executable, which every
// journey shares with the stage. A journey that needs such a file damaged runs in a stage
// of its own: a copy of its test program in the private home, beside links to the stage's
// folders, and started again there for its one case.

// Set, to the private stage's folder, in the copy that runs the journey itself.
constexpr const char *kOwnStageVariable = "TAVRO_JOURNEY_OWN_STAGE";

// How one folder of the own stage is made from the stage's: shipped, own.
using OwnFolderMaker = std::function<void(const fs::path &, const fs::path &)>;

// Each entry of the stage's folder `shipped` linked into `own`, but for the files for which
// `replace` gives content: those are written with it.
inline void LinkFolderReplacing(const fs::path &shipped, const fs::path &own,
                                const std::function<std::optional<std::string>(const fs::path &)> &replace) {
  fs::create_directories(own);
  for (const auto &e : fs::directory_iterator(shipped)) {
    const fs::path target = own / e.path().filename();
    if (const auto content = e.is_regular_file() ? replace(e.path()) : std::nullopt)
      std::ofstream(target, std::ios::binary) << *content;
    else if (e.is_directory())
      fs::create_directory_symlink(e.path(), target);
    else
      fs::create_symlink(e.path(), target);
  }
}

// The own stage in `folder`: this program copied there, the stage's data, plug-ins,
// resources, languages and manuals linked, but for the folders `own` names, which their
// makers fill.
// The program's path.
inline fs::path OwnStage(const fs::path &folder, const std::map<std::string, OwnFolderMaker> &own) {
  const fs::path stage(TAVRO_STAGE_DIR);
  fs::create_directories(folder);
  for (const char *shared : {"data", "plugins", "res", "lang", "pdf"}) {
    const auto maker = own.find(shared);
    if (maker == own.end())
      fs::create_directory_symlink(stage / shared, folder / shared);
    else
      maker->second(stage / shared, folder / shared);
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path program = folder / self.filename();
  fs::copy_file(self, program);
  return program;
}

// Runs the current test case in the copy `program`, with its stage named in the variable;
// its exit status.
// The running test case run again in a process of its own, by program (a test program),
// with the environment variable set to value: its exit code, or -1 when it did not exit
// (a signal ended it).
inline int RunThisTestInChild(const fs::path &program, const char *variable, const std::string &value) {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const pid_t child = fork();
  if (child == 0) {
    setenv(variable, value.c_str(), 1);
    execl(program.c_str(), program.c_str(), filter.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
inline int RunInOwnStage(const fs::path &program) {
  return RunThisTestInChild(program, kOwnStageVariable, program.parent_path().string());
}

// A row of a journey that runs on more than one scanner: its name and its start.
struct ScannerRow {
  const char *name;
  StartOptions (*options)();
};
inline void PrintTo(const ScannerRow &row, std::ostream *os) {
  *os << row.name;
}
// The older-line scanners with the strip holder on the negative strip: zk58-65 and zm41qk-44.
inline const ScannerRow kZk5865Row{"Zk58_65", Zk5865}, kZm41qk44Row{"Zm41qk_44", Zm41qk44};
// The ZT71 scanner on the slide strip in its own window.
inline const ScannerRow kZt7158SlideRow{"Zt71_58Slide", Zt7158Slide};
// The HX scanner's film loader on the negative strip.
inline const ScannerRow kHx93Row{"Hx93", Hx93};
inline auto StripHolderRows() {
  return ::testing::Values(kZk5865Row, kZm41qk44Row);
}
inline std::string RowName(const ::testing::TestParamInfo<ScannerRow> &info) {
  return info.param.name;
}

class Journey : public ::testing::Test {
 protected:
  static constexpr rlim_t kDataLimit = rlim_t(6) << 30;

  void SetUp() override {
    m_home = std::make_unique<tavro::test::PrivateHome>("journey");
    m_data = m_home->Root() / "data";
    m_work = m_data / "TavroScope5";
    m_pictures = m_home->Root() / "Pictures";
  }

  void TearDown() override {
    if (m_started) {
      if (m_boxes)
        for (const auto &r : m_boxes->Requests()) ADD_FAILURE() << "message shown: " << r.text;
      if (MainWindow) MainWindow->Destroy();
      Pump(200);
      m_boxes.reset();
      wxTheApp->OnExit();
      wxEntryCleanup();
      m_started = false;
    }
    if (!m_cwd.empty()) std::filesystem::current_path(m_cwd);
    unsetenv("TAVRO_SIMULATED_SCANNER");
    m_home.reset();
  }

  // Prepares the data folder, then starts the program from the stage folder and waits for
  // its first timer tick, which enables the prescan button.
  void Start(const StartOptions &options) {
    // The toolkit and the program's globals start once per process.
    static bool startedBefore = false;
    if (startedBefore) GTEST_SKIP() << "one journey per process: run it alone (CTest does)";
    startedBefore = true;
    fs::create_directories(m_work);
    fs::create_directories(m_pictures);
    {
      std::ofstream marker(m_data / "TavroScope5_INFO", std::ios::binary);
      marker.write("\x70\xcb", 2);  // 52080: the folder is prepared by this version
    }
    WriteText(m_work / "setup_5.20.xml", "<?xml version=\"1.0\" ?>\n<root>\n    <Lang Value=\"" +
                                             EncodeDecimalBytes(wxString::FromUTF8(options.language)) +
                                             "\" />\n</root>\n");
    std::string model = "<?xml version=\"1.0\" ?>\n<root>\n";
    for (const auto &[key, value] : options.settings)
      model += "    <" + key + " Value=\"" + std::to_string(value) + "\" />\n";
    for (const auto &[key, value] : options.textSettings)
      model += "    <" + key + " Value=\"" + value + "\" />\n";
    for (const auto &[key, text] : options.texts)
      model += "    <" + key + " Value=\"" + EncodeDecimalBytes(wxString::FromUTF8(text)) + "\" />\n";
    WriteText(m_work / ("setup_5.20_" + std::to_string(options.model) + ".xml"), model + "</root>\n");
    if (options.prepare) options.prepare(m_work);
    const fs::path profile = m_home->Root() / "scanner.profile";
    WriteText(profile, options.profile);
    setenv("TAVRO_SIMULATED_SCANNER", profile.c_str(), 1);

    // A program that runs away with memory fails its journey instead of starving the
    // machine the tests share.
    const rlimit data{kDataLimit, kDataLimit};
    setrlimit(RLIMIT_DATA, &data);

    m_cwd = fs::current_path();
    fs::current_path(options.startFolder.empty() ? fs::path(TAVRO_STAGE_DIR) : options.startFolder);
    m_stageBefore = Listing(".");

    static char name[] = "TavroScope";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxApp::SetInstance(new TavroApp());
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no connection to the display";
    m_started = true;
    if (options.toolkitStarted) options.toolkitStarted();
    wxSetAssertHandler(
        [](const wxString &file, int line, const wxString &func, const wxString &cond, const wxString &msg) {
          ADD_FAILURE() << "wx assertion " << cond.utf8_string() << " in " << func.utf8_string() << " ("
                        << file.utf8_string() << ":" << line << "): " << msg.utf8_string();
        });
    std::unique_ptr<Steps> startSteps;
    if (!options.startSteps.empty()) {
      startSteps = std::make_unique<Steps>(options.startSteps);
      startSteps->Run(60000);
    }
    ASSERT_TRUE(wxTheApp->CallOnInit()) << "the program did not start";
    if (startSteps) EXPECT_TRUE(startSteps->Done()) << "the start's dialogs were not worked through";
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // Unless the journey answers the boxes on the screen, any message box is an unexpected
    // turn of the journey: it is recorded, answered with its default and reported at the end.
    if (!options.boxesOnTheWindow) m_boxes = std::make_unique<tavro::msgbox::Recorder>();
    ASSERT_TRUE(MainWindow) << "no main window";
    if (!options.scannerAnswers) return;
    MainWindow->Raise();
    ASSERT_TRUE(PumpUntil(
        [] {
          return ToolButton(toolmain::ToolButton::Prescan) &&
                 ToolButton(toolmain::ToolButton::Prescan)->IsEnabled();
        },
        60000))
        << "the prescan button was never enabled";
    Pump(300);
  }

  static wxWindow *ToolButton(toolmain::ToolButton b) {
    return MainWindow && MainWindow->m_pToolMain ? MainWindow->m_pToolMain->Button(b) : nullptr;
  }

  // ---- Input ----

  // A left click in the middle of a control, repeated while the control has not seen it
  // (for a moment another window may lie over it). A button's action may run a modal
  // dialog inside the click; this returns once the click was seen.
  void Click(wxWindow *w) {
    ASSERT_TRUE(w);
    bool seen = false;
    auto down = [&seen](wxMouseEvent &e) {
      seen = true;
      e.Skip();
    };
    auto button = [&seen](wxCommandEvent &e) {
      seen = true;
      e.Skip();
    };
    w->Bind(wxEVT_LEFT_DOWN, down);
    w->Bind(wxEVT_BUTTON, button);
    // What the click does may destroy the control while the events are pumped (a lost
    // scanner closes the main window).
    const wxWeakRef<wxWindow> alive(w);
    for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
      wxGetTopLevelParent(w)->Raise();
      Pump(100);
      wxUIActionSimulator sim;
      const wxRect r = w->GetScreenRect();
      sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
      Pump(50);
      sim.MouseClick();
      PumpUntil([&seen] { return seen; }, 1000);
    }
    if (alive) {
      w->Unbind(wxEVT_LEFT_DOWN, down);
      w->Unbind(wxEVT_BUTTON, button);
    }
    EXPECT_TRUE(seen) << "the click did not reach the control";
  }

  // A left-button drag in a window's client area from one point to another, in steps.
  void Drag(wxWindow *w, wxPoint from, wxPoint to) {
    bool pressed = false;
    auto down = [&pressed](wxMouseEvent &e) {
      pressed = true;
      e.Skip();
    };
    w->Bind(wxEVT_LEFT_DOWN, down);
    wxUIActionSimulator sim;
    for (int attempt = 0; attempt < 10 && !pressed; ++attempt) {
      MainWindow->Raise();
      Pump(100);
      const wxPoint at = w->ClientToScreen(from);
      sim.MouseMove(at.x, at.y);
      Pump(100);
      sim.MouseDown();
      if (!PumpUntil([&pressed] { return pressed; }, 1000)) {
        sim.MouseUp();
        Pump(100);
      }
    }
    w->Unbind(wxEVT_LEFT_DOWN, down);
    ASSERT_TRUE(pressed) << "the press did not reach the window";
    constexpr int kSteps = 10;
    for (int i = 1; i <= kSteps; ++i) {
      const wxPoint at = w->ClientToScreen(from + (to - from) * i / kSteps);
      sim.MouseMove(at.x, at.y);
      Pump(50);
    }
    sim.MouseUp();
    Pump(300);
  }

  // A menu command of the main window's menu bar, as choosing the enabled entry sends it.
  void Menu(int id) {
    wxMenuBar *bar = MainWindow->GetMenuBar();
    ASSERT_TRUE(bar);
    wxMenuItem *item = bar->FindItem(id);
    ASSERT_TRUE(item) << "no menu entry " << id;
    ASSERT_TRUE(item->IsEnabled()) << "menu entry " << id << " is disabled";
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(MainWindow);
    MainWindow->ProcessWindowEvent(event);
    Pump(200);
  }

  // Scan > Prescan All Frames (or another prescan of the strip's frames, such as Scan >
  // Prescan Frames 1-36) as soon as the menu offers it, through to the end of the strip's
  // prescan (no dialog left and the Scan button back).
  static constexpr int kMenuPrescanAll = 1102, kMenuPrescan1To36 = 1103;
  void PrescanAllFrames(int menu = kMenuPrescanAll) {
    ASSERT_TRUE(PumpUntil(
        [menu] {
          const wxMenuItem *item = MainWindow->GetMenuBar()->FindItem(menu);
          return item && item->IsEnabled();
        },
        20000))
        << "prescanning the strip's frames (menu " << menu << ") is not offered";
    ASSERT_NO_FATAL_FAILURE(Menu(menu));
    ASSERT_TRUE(PumpUntil(
        [] { return !ModalDialog() && ToolButton(toolmain::ToolButton::Scan)->IsEnabled(); }, 300000))
        << "the prescan of the strip did not end";
  }

  // A click on the thumbnail panel's cell of image `index`, as a person clicks it, until that
  // image is current (a click that came before the panel took the pointer is tried again).
  void ClickThumbnail(int index) {
    ThumbnailPanel->Raise();
    for (int attempt = 0; attempt < 10 && CurrentImageIndex != index; ++attempt) {
      Pump(100);
      wxUIActionSimulator sim;
      const wxRect &cell = ThumbnailPanel->m_rectCell[index];
      const wxPoint at = ThumbnailPanel->ClientToScreen(cell.GetPosition() + cell.GetSize() / 2);
      sim.MouseMove(at.x, at.y);
      Pump(50);
      sim.MouseClick();
      PumpUntil([index] { return CurrentImageIndex == index; }, 1000);
    }
  }

  // A menu command whose dialog is then worked by steps (see Steps) while it is open.
  void MenuWithDialog(int id, std::vector<std::function<bool()>> steps, int ms = 60000) {
    Steps script(std::move(steps));
    script.Run(ms);
    Menu(id);
    if (::testing::Test::HasFatalFailure()) return;
    PumpUntil([&script] { return script.Done(); }, ms);
    script.Stop();
    EXPECT_TRUE(script.Done()) << script.Left() << " steps of the dialog were not done";
  }

  // ---- Edits on the preview ----

  // The menu commands of the preview's edits.
  static constexpr int kMenuRotateRight = 1404;
  static constexpr int kMenuScanSelected = 1202;
  static constexpr int kMenuColorBalance = 1501;

  // The colour-balance dialog from the menu: the Cyan-Red slider's knob dragged from its
  // middle a quarter of its length towards Red, then OK.
  // The current frame's bottom edge dragged up by a third of its height on the viewer;
  // returns the frame as it was before the drag.
  TavroImageFrame DragBottomEdgeUpAThird() {
    const TavroImageFrame before = *CurrentDocument()->GetCurrentFrame();
    const int third = (before.m_nBottom - before.m_nTop) / 3;
    const int x = (before.m_nLeft + before.m_nRight) / 2;
    Drag(MainWindow->m_pViewer, wxPoint(x, before.m_nBottom - 1), wxPoint(x, before.m_nBottom - 1 - third));
    const TavroImageFrame after = *CurrentDocument()->GetCurrentFrame();
    EXPECT_NEAR(after.m_nBottom - after.m_nTop, before.m_nBottom - before.m_nTop - third, 3)
        << "the drag did not move the edge";
    return before;
  }

  void BalanceTowardsRed() {
    wxSlider *slider = nullptr;
    const auto find = [&slider]() -> wxSlider * {
      if (!g_pIAColorBalance || !ModalDialog()) return nullptr;
      const auto &groups = iacolorbalance::Groups();
      for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].adjustment == iacolorbalance::CyanRed) slider = g_pIAColorBalance->m_groups[i].slider;
      return slider;
    };
    // The knob stands in the middle at 0 and at the ends at the range's ends.
    const auto at = [&slider](const wxRect &r, int value) {
      return wxPoint(r.x + r.width / 2 + r.width * value / (slider->GetMax() - slider->GetMin()),
                     r.y + r.height / 2);
    };
    MenuWithDialog(kMenuColorBalance, Then({SliderDragSteps(find, at, 50),
                                            {[&slider] { return slider->GetValue() >= 20; }},
                                            ClickToCloseSteps([]() -> wxWindow * {
                                              auto *dialog =
                                                  dynamic_cast<TavroDialogImageAdjustment *>(ModalDialog());
                                              return dialog ? dialog->m_pButtonOK : nullptr;
                                            })}));
  }

  // ---- What the program shows and writes ----

  // Moves the pointer to the middle of a window on the screen.
  static bool MoveTo(wxUIActionSimulator &sim, wxWindow *w) {
    const wxRect r = w->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    return true;
  }

  // Opens the Preference dialog from the tool panel and runs the script on it until its
  // last step, which closes the dialog.
  void RunInPreferenceDialog(Steps &script) {
    script.Run(60000);
    Click(ToolButton(toolmain::ToolButton::Preference));
    PumpUntil([&script] { return script.Done(); }, 60000);
    script.Stop();
    EXPECT_TRUE(script.Done()) << script.Left() << " steps of the preference dialog were not done";
  }

  // The Preference dialog from the tool panel: the tab of a page clicked, a check box of
  // the page clicked until it shows `on`, then OK. page and box find them in the open
  // dialog (null while they are not there).
  void SetPreferenceBox(std::function<wxWindow *(TavroDialogPreference &)> page,
                        std::function<wxCheckBox *(TavroDialogPreference &)> box, bool on) {
    wxUIActionSimulator sim;
    TavroDialogPreference *dialog = nullptr;
    Steps script(
        {[&] {
           dialog = dynamic_cast<TavroDialogPreference *>(ModalDialog());
           if (!dialog || !dialog->m_pNotebook || !dialog->m_pButtonOK->IsShownOnScreen() || !page(*dialog))
             return false;
           // The page's tab, found where the notebook says it lies.
           const int index = dialog->m_pNotebook->FindPage(page(*dialog));
           if (index == wxNOT_FOUND) return false;
           for (int y = 2; y < 60; y += 4)
             for (int x = 2; x < dialog->m_pNotebook->GetSize().x; x += 4)
               if (dialog->m_pNotebook->HitTest(wxPoint(x, y)) == index) {
                 const wxPoint tab = dialog->m_pNotebook->ClientToScreen(wxPoint(x + 6, y + 4));
                 sim.MouseMove(tab.x, tab.y);
                 return true;
               }
           return false;
         },
         [&] { return sim.MouseClick(); },
         [&] { return box(*dialog) && box(*dialog)->IsShownOnScreen() && MoveTo(sim, box(*dialog)); },
         [&] { return box(*dialog)->GetValue() == on || sim.MouseClick(); },
         [&] { return box(*dialog)->GetValue() == on; }, [&] { return MoveTo(sim, dialog->m_pButtonOK); },
         [&] { return sim.MouseClick(); }, [&] { return !ModalDialog(); }});
    RunInPreferenceDialog(script);
  }

  // The film type chosen as a person does: the film type button clicked, and in its popup
  // the entry of film type t (0 positive, 1 negative, 2 black and white) walked to with the
  // arrow keys and taken with Return; on the models whose popup holds a submenu of frame
  // formats per film type, the submenu opened and its first entry, the standard frame,
  // taken. Waits until the panel's film label shows `label`.
  void ChooseFilmType(int t, const wxString &label) {
    TavroToolMain *panel = MainWindow ? MainWindow->m_pToolMain : nullptr;
    ASSERT_TRUE(panel && panel->FilmTypeButton());
    const bool formats = TheScanner && filmselection::PopupsFor(TheScanner->GetModelCode()).formats;
    bool opened = false;
    const auto open = [&opened](wxMenuEvent &e) {
      opened = true;
      e.Skip();
    };
    panel->Bind(wxEVT_MENU_OPEN, open);
    auto sim = std::make_shared<wxUIActionSimulator>();
    std::vector<std::function<bool()>> keys = {[&opened] { return opened; }, [] { return true; }};
    for (int i = 0; i <= t; ++i) keys.push_back([sim] { return sim->Char(WXK_DOWN); });
    if (formats) keys.push_back([sim] { return sim->Char(WXK_RIGHT); });
    keys.push_back([sim] { return sim->Char(WXK_RETURN); });
    Steps script(keys);
    script.Run(30000);
    Click(panel->FilmTypeButton());
    PumpUntil([&script] { return script.Done(); }, 30000);
    script.Stop();
    panel->Unbind(wxEVT_MENU_OPEN, open);
    ASSERT_TRUE(script.Done()) << script.Left() << " steps of the film popup were not done";
    ASSERT_TRUE(PumpUntil([&] { return panel->FilmLabel(0)->GetLabelText() == label; }, 10000))
        << "the film label shows " << panel->FilmLabel(0)->GetLabelText().utf8_string() << ", not "
        << label.utf8_string();
    Pump(300);
  }

  // The prescan button; waits until the prescan has put its image in the strip and the
  // scanning controls are back.
  void Prescan() {
    Click(ToolButton(toolmain::ToolButton::Prescan));
    ASSERT_TRUE(PumpUntil(
        [] { return !ImageList.empty() && ToolButton(toolmain::ToolButton::Scan)->IsEnabled(); }, 120000))
        << "no image after the prescan";
    Pump(500);
  }

  // The scan button; returns a copy of the one picture file the scan wrote (a later scan
  // may write a file of the same name).
  fs::path Scan() {
    const std::map<fs::path, fs::file_time_type> before = Pictures();
    Click(ToolButton(toolmain::ToolButton::Scan));
    std::vector<fs::path> written;
    const bool ended = PumpUntil(
        [&] {
          written.clear();
          for (const auto &[file, time] : Pictures()) {
            const auto old = before.find(file);
            if (old == before.end() || old->second != time) written.push_back(file);
          }
          return !written.empty() && !SingleFrameScanFlag &&
                 ToolButton(toolmain::ToolButton::Scan)->IsEnabled();
        },
        180000);
    EXPECT_TRUE(ended) << "the scan wrote no picture";
    Pump(300);
    EXPECT_EQ(written.size(), 1u);
    if (written.empty()) return fs::path();
    const fs::path kept =
        m_home->Root() / "kept" / (std::to_string(++m_nScans) + "_" + written[0].filename().string());
    fs::create_directories(kept.parent_path());
    fs::copy_file(written[0], kept, fs::copy_options::overwrite_existing);
    return kept;
  }
  // Scan > Scan Selection to File: waits until `count` picture files new since the call
  // are written and the scanning controls are back; returns every new file in name order,
  // the order of the scans.
  std::vector<fs::path> ScanSelectionToFiles(size_t count) {
    const std::map<fs::path, fs::file_time_type> before = Pictures();
    Menu(kMenuScanSelected);
    std::vector<fs::path> written;
    if (HasFatalFailure()) return written;
    PumpUntil(
        [&] {
          written.clear();
          for (const auto &[file, time] : Pictures())
            if (!before.count(file)) written.push_back(file);
          return written.size() >= count && !ModalDialog() &&
                 ToolButton(toolmain::ToolButton::Scan)->IsEnabled();
        },
        300000);
    Pump(500);
    std::sort(written.begin(), written.end());
    return written;
  }
  // Every scan picture of the pictures folder with its time of writing.
  std::map<fs::path, fs::file_time_type> Pictures() const {
    std::map<fs::path, fs::file_time_type> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(m_pictures, ec), end; !ec && it != end; it.increment(ec)) {
      std::string ext = it->path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (it->is_regular_file() && (ext == ".tif" || ext == ".jpg" || ext == ".dng"))
        found[it->path()] = it->last_write_time(ec);
    }
    return found;
  }

  // The message boxes shown since the start or the last call, taken out of the record
  // (a journey that expects messages reads them here; any left are reported at its end).
  std::vector<tavro::msgbox::Request> TakeMessages() {
    std::vector<tavro::msgbox::Request> shown = m_boxes->Requests();
    m_boxes.reset();
    m_boxes = std::make_unique<tavro::msgbox::Recorder>();
    return shown;
  }

  // A run that ends with a message: the button is clicked, and the wait lasts until the
  // first message is shown (a fault that the journey holds only that long ends there).
  void ClickUntilTold(toolmain::ToolButton button) {
    Click(ToolButton(button));
    EXPECT_TRUE(PumpUntil([&] { return m_boxes->Count() >= 1; }, 120000)) << "the run said nothing";
  }
  // Then the program is ready again for the same button, and the messages are taken.
  std::vector<tavro::msgbox::Request> TakeWhenReady(toolmain::ToolButton button) {
    EXPECT_TRUE(PumpUntil([&] { return ToolButton(button)->IsEnabled(); }, 60000))
        << "the program was not ready again";
    Pump(500);
    return TakeMessages();
  }
  std::vector<tavro::msgbox::Request> RunUntilTold(toolmain::ToolButton button) {
    ClickUntilTold(button);
    return TakeWhenReady(button);
  }

  // The dialog that runs modally now, else null.
  static wxDialog *ModalDialog() {
    for (wxWindow *w : wxTopLevelWindows) {
      auto *d = dynamic_cast<wxDialog *>(w);
      if (d && d->IsModal() && d->IsShown()) return d;
    }
    return nullptr;
  }

  static TavroImage *CurrentDocument() {
    return CurrentImageIndex >= 0 && CurrentImageIndex < int(ImageList.size())
               ? ImageList[CurrentImageIndex].get()
               : nullptr;
  }

  // The names in a folder with their times of writing.
  static std::map<std::string, fs::file_time_type> Listing(const fs::path &folder) {
    std::map<std::string, fs::file_time_type> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names[it->path().filename().string()] = it->last_write_time(ec);
    return names;
  }
  // The names of a listing that are new or written again in a later one.
  static std::vector<std::string> Written(const std::map<std::string, fs::file_time_type> &before,
                                          const std::map<std::string, fs::file_time_type> &after) {
    std::vector<std::string> written;
    for (const auto &[name, time] : after) {
      const auto old = before.find(name);
      if (old == before.end() || old->second != time) written.push_back(name);
    }
    return written;
  }
  static std::string ReadText(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Every scan report (scan_info.txt of each scan's base name) in the work folder, joined.
  std::string ScanReport() const {
    std::string report;
    for (const auto &entry : fs::directory_iterator(m_work))
      if (entry.path().filename().string().find("scan_info.txt") != std::string::npos)
        report += ReadText(entry.path());
    return report;
  }
  static void WriteText(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  std::unique_ptr<tavro::test::PrivateHome> m_home;
  fs::path m_data, m_work, m_pictures, m_cwd;
  std::map<std::string, fs::file_time_type> m_stageBefore;
  std::unique_ptr<tavro::msgbox::Recorder> m_boxes;
  bool m_started = false;
  int m_nScans = 0;
};

}  // namespace journey
