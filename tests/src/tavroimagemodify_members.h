// Every member of the image-operation family, one factory each, for the contract test of
// the base. A row names the member, makes it with parameters that differ from its
// defaults, says what its Clone gives and how two of them compare, and, where the member
// needs the caller's part around Do (the viewer appending a frame before a CropAdd,
// changing the rectangle after a CropRect), does that part.
//
// TestInvert is the base's own test member: a frame-level operation whose kernels invert
// every sample, with a file form at both depths that reports progress.
#pragma once

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tavroimage.h"
#include "tavroimagemodify.h"
#include "tavroimagemodify_colour.h"
#include "tavroimagemodify_curve.h"
#include "tavroimagemodify_geometry.h"
#include "tavroimagemodify_tone.h"

namespace modifytest {

// Lists the image operations as table rows, so that one parameterised test body can run against
// each row. AllMembers builds the rows; a test calls make for a new operation, runs beforeDo, Do,
// afterDo and Undo in that order, and compares a clone with its source through sameParameters. The
// Make functions set parameters after construction, and the Fields functions gather them into
// values with ==, which SameBy wraps into a comparison. TestInvert sits in the same table, and its
// plain arithmetic lets a test work out the expected bytes by itself.
class TestInvert : public TavroImageModify {
 public:
  explicit TestInvert(int strength = 255) : m_nStrength(strength) {}
  void ApplyPreview(wxImage &image) override { ApplyKernelToPicture(image); }
  TavroImageModify *Clone() const override { return new TestInvert(m_nStrength); }

  // These numbers end the message shown when the raw file cannot be opened for writing, "open file
  // failed 98" at 8 bits and 99 at 16, so a test can tell which depth failed.
  static constexpr int kMessage8 = 98;
  static constexpr int kMessage16 = 99;
  int m_nStrength;  // 8-bit samples become strength - v (wrapping); 16-bit 257 x strength - v

 protected:
  // The form is a function-local static, so the returned pointer stays valid after the call and is
  // shared by all instances.
  const FileForm *GetFileForm() const override {
    static const FileForm form{kMessage8, kMessage16, true};
    return &form;
  }
  // count is in pixels, hence three samples for each. With strength 200 a sample of 250 gives -50,
  // which the cast wraps to 206.
  void Kernel8(uint8_t *rgb, size_t count) const override {
    for (size_t i = 0; i < count * 3; ++i) rgb[i] = static_cast<uint8_t>(m_nStrength - rgb[i]);
  }
  // The factor 257 maps 255 to 65535. At strength 255 this inverts both bytes of a sample
  // separately, so a test can check a 16-bit file byte by byte with 255 - b.
  void Kernel16(uint16_t *rgb, size_t count) const override {
    for (size_t i = 0; i < count * 3; ++i) rgb[i] = static_cast<uint16_t>(257 * m_nStrength - rgb[i]);
  }
};

// What Clone must return: nullptr, an operation with equal parameters, or an operation of the same
// class that holds no kept picture. NewGeometry must give an object for FreshGeometry rows and
// nullptr for the others.
enum class CloneKind { Null, SameParameters, FreshGeometry };
// Decides the expected holders after Do: a Frame operation is also in the current frame's modify
// list (use count 2), an Image operation is in no frame's list (use count 1).
enum class Level { Frame, Image };

// The rows in AllMembers are brace-initialised by position, so the order of these fields must
// match them; the two hooks come last with defaults so that a row can leave them out.
struct Member {
  // Also becomes the suffix of the test name, so it must be unique and hold only letters, digits
  // and underscores. The failed-write test picks out the eye-droppers and the curve by this
  // string.
  std::string name;
  // Returns a new object on each call, and the caller owns it.
  std::function<TavroImageModify *()> make;
  CloneKind clone;
  Level level;
  // True when a and b (of this member's class) have the same parameters.
  std::function<bool(const TavroImageModify &a, const TavroImageModify &b)> sameParameters;
  // The caller's part before Do and after it (may be empty).
  std::function<void(TavroImage &)> beforeDo = {};
  // Runs only in the test that does and then undoes, where Undo must also take back what this
  // changed. Check either hook for empty before calling it, since an empty std::function throws.
  std::function<void(TavroImage &)> afterDo = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Member.
inline void PrintTo(const Member &m, std::ostream *os) {
  *os << m.name;
}

// Members of one class compared field by field.
template <typename T, typename F>
std::function<bool(const TavroImageModify &, const TavroImageModify &)> SameBy(F fields) {
  // The getter is captured by copy, so the returned function can outlive this call.
  return [fields](const TavroImageModify &a, const TavroImageModify &b) {
    // The reference casts throw std::bad_cast for an object that is not a T. T may be a shared
    // base, as in the HSL rows, so equality here does not prove that both have the same concrete
    // class.
    return fields(dynamic_cast<const T &>(a)) == fields(dynamic_cast<const T &>(b));
  };
}

// The floats are compared exactly, which suits a clone: it should carry the same values, not
// recomputed ones.
inline auto HslFields(const TavroImageModify_HSLLinear &o) {
  return std::make_tuple(o.m_fLightInLow, o.m_fLightInHigh, o.m_fSatInLow, o.m_fSatInHigh, o.m_fLightOutLow,
                         o.m_fLightOutHigh, o.m_fSatOutLow, o.m_fSatOutHigh, o.m_nValue);
}

// T needs a default constructor and an m_nValue; the other fields keep what the constructor of T
// gave them, and HslFields still compares them.
template <typename T>
TavroImageModify *MakeHsl(int value) {
  auto *op = new T;
  op->m_nValue = value;
  return op;
}

template <typename T>
TavroImageModify *MakeEyeDrop(int r, int g, int b) {
  auto *op = new T;
  op->m_nThresholdR = r, op->m_nThresholdG = g, op->m_nThresholdB = b;
  return op;
}

inline auto EyeDropFields(const TavroImageModifyEyeDrop &o) {
  return std::make_tuple(o.m_nThresholdR, o.m_nThresholdG, o.m_nThresholdB);
}

inline auto BalanceFields(const TavroImageModifyBalance &o) {
  return o.m_nValue;
}

// Serves the More rows too: their step argument is not compared itself, only the target, amount
// and tone range the object holds.
inline auto ColorFields(const TavroImageModify_Color &o) {
  return std::make_tuple(o.m_fTargetR, o.m_fTargetG, o.m_fTargetB, o.m_fAmount, o.m_nToneRange);
}

// Copies the points into pairs because pairs compare member by member; a different order or number
// of points makes two curves unequal.
inline std::vector<std::pair<double, double>> CurvePoints(const IP_Curve &c) {
  std::vector<std::pair<double, double>> out;
  for (const IP_CurvePos &p : c.Points()) out.emplace_back(p.x, p.y);
  return out;
}

inline auto CurveFields(const TavroImageModify_Curve &o) {
  return std::make_tuple(CurvePoints(o.m_curveMaster), CurvePoints(o.m_curveRed), CurvePoints(o.m_curveGreen),
                         CurvePoints(o.m_curveBlue));
}

// Gives master, red and green different points and adds none to blue, so a clone that swaps or
// drops a curve compares unequal.
inline TavroImageModify *MakeCurve() {
  auto *op = new TavroImageModify_Curve;
  for (IP_CurvePos p : {IP_CurvePos{0, 0}, IP_CurvePos{128, 192}, IP_CurvePos{255, 255}})
    op->m_curveMaster.AddPoint(p);
  // The ends map 0 to 10 and 255 to 240, so this curve does not keep black and white where they
  // are.
  for (IP_CurvePos p : {IP_CurvePos{0, 10}, IP_CurvePos{100, 90}, IP_CurvePos{255, 240}})
    op->m_curveRed.AddPoint(p);
  op->m_curveGreen.AddPoint({0, 0});
  op->m_curveGreen.AddPoint({255, 128});  // two points: takes no part
  return op;
}

// Flattens five arrays of four floats into one vector of 20, because raw arrays would decay to
// pointers and compare by address.
inline auto HistogramFields(const TavroImageModify_Histogram &o) {
  std::vector<float> v;
  for (const float *a : {o.m_fOutLow, o.m_fOutHigh, o.m_fInLow, o.m_fMid, o.m_fInHigh})
    v.insert(v.end(), a, a + 4);
  return v;
}

// Changes a different set of fields at each of the four indexes, so a copy that mixes up indexes
// or misses an array is noticed.
inline TavroImageModify *MakeHistogram() {
  auto *op = new TavroImageModify_Histogram;
  op->m_fInLow[0] = 0.1f, op->m_fMid[0] = 0.5f;
  op->m_fInHigh[1] = 0.8f, op->m_fMid[1] = 0.45f;
  op->m_fOutLow[2] = 0.2f;
  // Low and high are equal, so the input range at this index has zero width.
  op->m_fInLow[3] = 0.4f, op->m_fInHigh[3] = 0.4f;  // black on white
  return op;
}

inline std::vector<Member> AllMembers() {
  // Fills the slot for rows whose Clone gives nullptr or a fresh geometry; the clone test calls
  // sameParameters only for SameParameters rows.
  auto noParameters = [](const TavroImageModify &, const TavroImageModify &) { return true; };
  return {
      {"TestInvert", [] { return new TestInvert(200); }, CloneKind::SameParameters, Level::Frame,
       [](const TavroImageModify &a, const TavroImageModify &b) {
         return dynamic_cast<const TestInvert &>(a).m_nStrength ==
                dynamic_cast<const TestInvert &>(b).m_nStrength;
       }},
      {"CropAdd", [] { return new TavroImageModify_CropAdd; }, CloneKind::Null, Level::Image, noParameters,
       [](TavroImage &image) {
         // The viewer appends the new frame and makes it current before the operation.
         image.AddFrame(image.m_imgLoaded.GetWidth(), image.m_imgLoaded.GetHeight(), 300);
         // In a document of three frames the appended one is the fourth, so the current index
         // becomes 4 - 1 = 3.
         image.m_nCurrentFrame = static_cast<int>(image.m_listFrame.size()) - 1;
       }},
      {"CropDel", [] { return new TavroImageModify_CropDel; }, CloneKind::Null, Level::Image, noParameters},
      {"CropRect", [] { return new TavroImageModify_CropRect; }, CloneKind::Null, Level::Image, noParameters,
       nullptr,
       [](TavroImage &image) {
         // The viewer changes the rectangle after the operation has saved it.
         TavroImageFrame *f = image.GetCurrentFrame();
         // Moves all four edges and the reference width, so an Undo that forgets one of them
         // fails. A rectangle of 1, 1, 6, 5 becomes 4, 3, 5, 4 and is still not empty.
         f->m_nLeft += 3, f->m_nTop += 2, f->m_nRight -= 1, f->m_nBottom -= 1, f->m_nRefWidth += 7;
       }},
      {"MirrorX", [] { return new TavroImageModify_MirrorX; }, CloneKind::FreshGeometry, Level::Image,
       noParameters},
      {"MirrorY", [] { return new TavroImageModify_MirrorY; }, CloneKind::FreshGeometry, Level::Image,
       noParameters},
      {"RotateL", [] { return new TavroImageModify_RotateL; }, CloneKind::FreshGeometry, Level::Image,
       noParameters},
      {"RotateR", [] { return new TavroImageModify_RotateR; }, CloneKind::FreshGeometry, Level::Image,
       noParameters},
      {"Brightness", [] { return MakeHsl<TavroImageModify_Brightness>(35); }, CloneKind::SameParameters,
       Level::Frame, SameBy<TavroImageModify_HSLLinear>(HslFields)},
      {"Contrast", [] { return MakeHsl<TavroImageModify_Contrast>(-40); }, CloneKind::SameParameters,
       Level::Frame, SameBy<TavroImageModify_HSLLinear>(HslFields)},
      {"Saturation", [] { return MakeHsl<TavroImageModify_Saturation>(60); }, CloneKind::SameParameters,
       Level::Frame, SameBy<TavroImageModify_HSLLinear>(HslFields)},
      {"BlackEyeDrop", [] { return MakeEyeDrop<TavroImageModify_BlackEyeDrop>(60, 90, 120); },
       CloneKind::SameParameters, Level::Frame, SameBy<TavroImageModifyEyeDrop>(EyeDropFields)},
      {"WhiteEyeDrop", [] { return MakeEyeDrop<TavroImageModify_WhiteEyeDrop>(200, 150, 180); },
       CloneKind::SameParameters, Level::Frame, SameBy<TavroImageModifyEyeDrop>(EyeDropFields)},
      {"CyanRed", [] { return new TavroImageModify_CyanRed(50); }, CloneKind::SameParameters, Level::Frame,
       SameBy<TavroImageModifyBalance>(BalanceFields)},
      {"MagentaGreen", [] { return new TavroImageModify_MagentaGreen(-120); }, CloneKind::SameParameters,
       Level::Frame, SameBy<TavroImageModifyBalance>(BalanceFields)},
      {"YellowBlue", [] { return new TavroImageModify_YellowBlue(170); }, CloneKind::SameParameters,
       Level::Frame, SameBy<TavroImageModifyBalance>(BalanceFields)},
      {"Color", [] { return new TavroImageModify_Color(0.2f, 0.7f, 0.4f, 0.3f, ToneShadows); },
       CloneKind::SameParameters, Level::Frame, SameBy<TavroImageModify_Color>(ColorFields)},
      {"MoreRed", [] { return new TavroImageModify_MoreRed(2); }, CloneKind::SameParameters, Level::Frame,
       SameBy<TavroImageModify_Color>(ColorFields)},
      {"MoreGreen", [] { return new TavroImageModify_MoreGreen(3); }, CloneKind::SameParameters, Level::Frame,
       SameBy<TavroImageModify_Color>(ColorFields)},
      {"MoreBlue", [] { return new TavroImageModify_MoreBlue(4); }, CloneKind::SameParameters, Level::Frame,
       SameBy<TavroImageModify_Color>(ColorFields)},
      {"MoreCyan", [] { return new TavroImageModify_MoreCyan(1); }, CloneKind::SameParameters, Level::Frame,
       SameBy<TavroImageModify_Color>(ColorFields)},
      {"MoreMagenta", [] { return new TavroImageModify_MoreMagenta(5); }, CloneKind::SameParameters,
       Level::Frame, SameBy<TavroImageModify_Color>(ColorFields)},
      {"MoreYellow", [] { return new TavroImageModify_MoreYellow(2); }, CloneKind::SameParameters,
       Level::Frame, SameBy<TavroImageModify_Color>(ColorFields)},
      {"MoreLighter", [] { return new TavroImageModify_MoreLighter(3); }, CloneKind::SameParameters,
       Level::Frame, SameBy<TavroImageModify_Color>(ColorFields)},
      {"MoreDarker", [] { return new TavroImageModify_MoreDarker(3); }, CloneKind::SameParameters,
       Level::Frame, SameBy<TavroImageModify_Color>(ColorFields)},
      {"Curve", MakeCurve, CloneKind::SameParameters, Level::Frame,
       SameBy<TavroImageModify_Curve>(CurveFields)},
      {"Histogram", MakeHistogram, CloneKind::SameParameters, Level::Frame,
       SameBy<TavroImageModify_Histogram>(HistogramFields)},
  };
}

}  // namespace modifytest
