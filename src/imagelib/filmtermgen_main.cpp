// Writes the film terms that the program ships into <stage>/data: for every model data
// folder the profiles its models look up, and the brand profiles in "TB2 FilmTerm". Each
// profile's file is written once and linked into the other folders that ship it.
//
// Tone tables: the default negative profile, which the chains use when neither the
// automatic balance nor the automatic colour ran, inverts the film and removes its base
// (the scanner's D-min alignment brings the base close to white in every channel), with
// the density range of a normally exposed negative and a display gamma. The generic
// negative profiles follow the automatic balance, whose curve has already inverted the
// negative: they only shape the positive picture (the S-curve variants hold back the
// dominant channel). The positive profiles that the chains apply first (default and
// generic) take the slide's linear transmission to the display gamma the negatives end in,
// so that a slide's shadows keep their steps in the file instead of crowding at black. The
// brand profiles and the second-stage profiles ("... 2", "Dark BW") are applied after a
// generic or default profile, so they work on display-encoded images and only adjust them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "filmtermgen.h"

namespace fs = std::filesystem;

namespace {

struct Profile {
  const char *filmClass;  // NEG, REV or B&&W
  bool negative;          // the table inverts a negative
  double densityRange;    // negatives: density above the base that becomes white
  double gamma[3];        // per channel exponent of the output
  bool display = false;   // positives: the linear transmission encoded for display
};

constexpr double kDisplayGamma = 1.0 / 2.2;

Profile ProfileFor(const std::string &name) {
  auto has = [&](const char *part) { return name.find(part) != std::string::npos; };
  if (name.rfind("Generic Negative", 0) == 0 || name == "Default Negative") {
    Profile p{"NEG", name == "Default Negative", has("_OverExpo") ? 1.5 : 1.2, {1.0, 1.0, 1.0}};
    int channel = has("_Red") ? 0 : has("_Green") ? 1 : has("_Blue") ? 2 : -1;
    if (channel >= 0) p.gamma[channel] = 1.08;  // the S-curve variants hold back the dominant channel
    if (name == "Default Negative") p.gamma[0] = p.gamma[1] = p.gamma[2] = 1.04;
    return p;
  }
  if (name == "Default Positive") return Profile{"REV", false, 0, {0.95, 0.95, 0.95}, true};
  if (name == "Generic Positive") return Profile{"REV", false, 0, {1.0, 1.0, 1.0}, true};
  if (name == "Dark BW") return Profile{"B&&W", false, 0, {1.25, 1.25, 1.25}};
  if (name == "Kodak T400CN") return Profile{"B&&W", false, 0, {0.97, 0.97, 0.97}};
  if (name == "Ilford XP2 400") return Profile{"B&&W", false, 0, {1.04, 1.04, 1.04}};
  // Brand profiles of negative film: a mild cast of the brand, a little more contrast
  // for faster film.
  double speed = has("800") ? 1.04 : has("400") ? 1.02 : 1.0;
  if (name.rfind("Agfa", 0) == 0) return Profile{"NEG", false, 0, {0.97 * speed, speed, 1.03 * speed}};
  if (name.rfind("Fuji", 0) == 0) return Profile{"NEG", false, 0, {1.01 * speed, 0.98 * speed, speed}};
  if (name.rfind("Kodak", 0) == 0) return Profile{"NEG", false, 0, {0.98 * speed, speed, 1.02 * speed}};
  if (name.rfind("Konica", 0) == 0) return Profile{"NEG", false, 0, {speed, 0.99 * speed, 0.99 * speed}};
  if (name.rfind("Ferrania", 0) == 0)
    return Profile{"NEG", false, 0, {0.99 * speed, 1.02 * speed, 0.99 * speed}};
  return Profile{"REV", false, 0, {1.0, 1.0, 1.0}};  // IT8 and the second-stage positives
}

// Output level of input level `in` (0..65535) for one channel.
unsigned ToneLevel(const Profile &p, int channel, unsigned in) {
  double x = in / 65535.0;
  double y;
  if (p.negative) {
    const double base = 0.94, gammaFilm = 0.6, gammaDisplay = kDisplayGamma;
    double t = std::max(x / base, 1e-6);
    double d = std::max(-std::log10(t), 0.0);  // density above the film base
    double v =
        std::pow(std::pow(10.0, (std::min(d, p.densityRange) - p.densityRange) / gammaFilm), gammaDisplay);
    double v0 = std::pow(std::pow(10.0, -p.densityRange / gammaFilm), gammaDisplay);
    y = (v - v0) / (1.0 - v0);
  } else {
    y = p.display ? std::pow(x, kDisplayGamma) : x;
  }
  y = std::pow(std::clamp(y, 0.0, 1.0), p.gamma[channel]);
  return static_cast<unsigned>(std::lround(y * 65535.0));
}

std::string FilmTermText(const std::string &name, const Profile &p) {
  std::ostringstream s;
  // The driver libraries read these files too. Their reader knows neither "Version" nor
  // "ColorBit" and skips a comment up to the next semicolon: the comment line holds none,
  // so it hides the Version statement from them, and ColorBit (unused) is left out.
  s << "# TavroScope film term\n";
  s << "Version = " << name << ";\n";
  s << "ModelName\tTavroScope;\n";
  s << "FilmDefalut\t250;\n";
  s << "DMinValue = " << (p.negative ? "240, 240, 240" : "0, 0, 0") << ";\n";
  s << "FilmClass\t" << p.filmClass << ";\n";
  s << "FilmMfgr\t" << name.substr(0, name.find(' ')) << ";\n";
  s << "FilmName\t" << name << ";\n";
  s << "CreationDate\t12152026;\n";
  s << "FilmBalance\t100, 100, 100;\n";
  s << "FilmExposure\t0;\n";
  s << "FilmGain\t0;\n";
  s << "FilmLevel\t-1,-1,-1;\n";
  s << "FilmLut\n";
  for (unsigned i = 0; i < 65536; ++i) {
    s << ToneLevel(p, 0, i) << ',' << ToneLevel(p, 1, i) << ',' << ToneLevel(p, 2, i);
    s << (i == 65535 ? ";\n" : (i % 16 == 15 ? ",\n" : ","));
  }
  s << "FilmMatR\t1, 0, 0, 0;\nFilmMatG\t0, 1, 0, 0;\nFilmMatB\t0, 0, 1, 0;\n";
  return s.str();
}

// Writes the profile's file the first time, links it afterwards.
bool Place(const fs::path &target, const std::string &name, std::map<std::string, fs::path> &written) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  fs::remove(target, ec);
  auto found = written.find(name);
  if (found != written.end()) {
    fs::create_hard_link(found->second, target, ec);
    if (!ec) return true;
    return fs::copy_file(found->second, target, ec);
  }
  std::ofstream out(target, std::ios::binary);
  out << FilmTermText(name, ProfileFor(name));
  if (!out.flush()) return false;
  written[name] = target;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <data folder>\n", argv[0]);
    return 2;
  }
  const fs::path data = argv[1];
  std::map<std::string, fs::path> written;
  for (const ShippedFilmTerms &entry : ShippedFilmTermTable()) {
    std::error_code ec;
    fs::create_directories(data / entry.folder / "TB2 FilmTerm", ec);
    for (const std::string &name : entry.profiles)
      if (!Place(data / entry.folder / (name + ".ft"), name, written)) return 1;
    for (const std::string &name : entry.tb2Profiles)
      if (!Place(data / entry.folder / "TB2 FilmTerm" / (name + ".ft"), name, written)) return 1;
  }
  return 0;
}
