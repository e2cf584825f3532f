// A scanned image against the synthetic film's ground truth: the colour samples outside
// the defect mask that lie further from the clean picture than the noise allows, one
// linear fit per colour channel against the clean picture, and the infrared samples that
// disagree with the mask. The scanned pixel p is compared with the
// truth's pixel `truthPixel(p)`, so a test says how its scanner lays the film out (a
// mirrored line, a line of another pitch) in one function.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "simfilm.h"

namespace tavrotest {

// The 16-bit samples of a raw file.
inline std::vector<uint16_t> ReadSamples16(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint16_t> words(bytes.size() / 2);
  std::memcpy(words.data(), bytes.data(), words.size() * 2);
  return words;
}

// How far a sample may lie from the clean picture: factor x (noise + spread x truth) +
// floor, the truth scaled by the factor (a scan's overall response); a scaled truth above
// `clip` is not compared.
struct FilmNoise {
  double noise = 96;
  double spread = 0.003;
  double floor = 4;
  double factor = 1;
  double clip = 65000;
};

struct FilmMatch {
  size_t compared = 0, bad = 0;
  double worstExcess = 0;  // the largest distance beyond the tolerance, 0 if none
};

struct IdentityPixel {
  size_t operator()(size_t p) const { return p; }
};

// The first three of `samples` samples a pixel against the truth's R, G and B, over the
// truth's pixels outside the defect mask.
template <typename TruthPixel = IdentityPixel>
FilmMatch MatchFilm(const std::vector<uint16_t> &words, int samples, const tavro::simfilm::FrameImage &truth,
                    const FilmNoise &noise, TruthPixel truthPixel = {}) {
  FilmMatch m;
  const size_t pixels = std::min(truth.defectMask.size(), words.size() / samples);
  for (size_t p = 0; p < pixels; ++p) {
    const size_t q = truthPixel(p);
    if (truth.defectMask[q]) continue;
    for (int k = 0; k < 3; ++k) {
      const double clean = truth.rgbi[4 * q + k];
      const double want = clean * noise.factor;
      if (want > noise.clip) continue;
      const double tolerance = noise.factor * (noise.noise + noise.spread * clean) + noise.floor;
      const double excess = std::fabs(words[samples * p + k] - want) - tolerance;
      m.worstExcess = std::max(m.worstExcess, excess);
      ++m.compared;
      m.bad += excess > 0;
    }
  }
  return m;
}

// One linear fit per colour channel of the scanned samples against the clean picture
// (what a scanner's gains, offsets and shading make of the film), over the truth's pixels
// outside the defect mask whose samples are not clipped (at or above `clip`), every
// `step`-th pixel: the slope, the intercept and the residual's RMS.
struct FilmFit {
  double slope[3] = {0, 0, 0}, intercept[3] = {0, 0, 0}, rms[3] = {0, 0, 0};
  size_t compared = 0;
};

template <typename TruthPixel = IdentityPixel>
FilmFit FitFilm(const std::vector<uint16_t> &words, int samples, const tavro::simfilm::FrameImage &truth,
                TruthPixel truthPixel = {}, size_t step = 1, double clip = 65000) {
  FilmFit fit;
  const size_t pixels = words.size() / samples;
  for (int k = 0; k < 3; ++k) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (size_t p = 0; p < pixels; p += step) {
      const size_t q = truthPixel(p);
      const double v = words[samples * p + k];
      if (q >= truth.defectMask.size() || truth.defectMask[q] || v >= clip) continue;
      const double t = truth.rgbi[4 * q + k];
      n += 1;
      sx += t;
      sy += v;
      sxx += t * t;
      sxy += t * v;
      syy += v * v;
    }
    if (n < 2 || n * sxx == sx * sx) return FilmFit{};
    const double a = (n * sxy - sx * sy) / (n * sxx - sx * sx), b = (sy - a * sx) / n;
    // The residual's sum of squares from the sums: sum (v - a t - b)^2.
    const double e = syy - 2 * a * sxy - 2 * b * sy + a * a * sxx + 2 * a * b * sx + n * b * b;
    fit.slope[k] = a;
    fit.intercept[k] = b;
    fit.rms[k] = std::sqrt(std::max(e, 0.0) / n);
    fit.compared += static_cast<size_t>(n);
  }
  return fit;
}

// The infrared sample (`channel` of `samples` a pixel) against the mask: `level` is the
// median outside the mask, `wrong` the pixels dark (below half the level) off the mask or
// clear on it, `flagged` the pixels on the mask.
struct InfraredMatch {
  double level = 0;
  size_t flagged = 0, wrong = 0;
};

template <typename TruthPixel = IdentityPixel>
InfraredMatch MatchInfrared(const std::vector<uint16_t> &words, int samples, int channel,
                            const tavro::simfilm::FrameImage &truth, TruthPixel truthPixel = {}) {
  InfraredMatch m;
  const size_t pixels = std::min(truth.defectMask.size(), words.size() / samples);
  std::vector<uint16_t> clear;
  for (size_t p = 0; p < pixels; ++p)
    if (!truth.defectMask[truthPixel(p)]) clear.push_back(words[samples * p + channel]);
  if (clear.empty()) return m;
  std::nth_element(clear.begin(), clear.begin() + clear.size() / 2, clear.end());
  m.level = clear[clear.size() / 2];
  for (size_t p = 0; p < pixels; ++p) {
    const bool onMask = truth.defectMask[truthPixel(p)] != 0;
    m.flagged += onMask;
    m.wrong += (words[samples * p + channel] < 0.5 * m.level) != onMask;
  }
  return m;
}

}  // namespace tavrotest
