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
#include <vector>

#include "tavroimage.h"
#include "tavroimagemodify.h"
#include "tavroimagemodify_geometry.h"

namespace modifytest {

class TestInvert : public TavroImageModify {
 public:
  explicit TestInvert(int strength = 255) : m_nStrength(strength) {}
  void ApplyPreview(wxImage &image) override { ApplyKernelToPicture(image); }
  TavroImageModify *Clone() const override { return new TestInvert(m_nStrength); }

  static constexpr int kMessage8 = 98;
  static constexpr int kMessage16 = 99;
  int m_nStrength;  // 8-bit samples become strength - v (wrapping); 16-bit 257 x strength - v

 protected:
  const FileForm *GetFileForm() const override {
    static const FileForm form{kMessage8, kMessage16, true};
    return &form;
  }
  void Kernel8(uint8_t *rgb, size_t count) const override {
    for (size_t i = 0; i < count * 3; ++i) rgb[i] = static_cast<uint8_t>(m_nStrength - rgb[i]);
  }
  void Kernel16(uint16_t *rgb, size_t count) const override {
    for (size_t i = 0; i < count * 3; ++i) rgb[i] = static_cast<uint16_t>(257 * m_nStrength - rgb[i]);
  }
};

enum class CloneKind { Null, SameParameters, FreshGeometry };
enum class Level { Frame, Image };

struct Member {
  std::string name;
  std::function<TavroImageModify *()> make;
  CloneKind clone;
  Level level;
  // True when a and b (of this member's class) have the same parameters.
  std::function<bool(const TavroImageModify &a, const TavroImageModify &b)> sameParameters;
  // The caller's part before Do and after it (may be empty).
  std::function<void(TavroImage &)> beforeDo = {};
  std::function<void(TavroImage &)> afterDo = {};
};

inline void PrintTo(const Member &m, std::ostream *os) {
  *os << m.name;
}

inline std::vector<Member> AllMembers() {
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
         image.m_nCurrentFrame = static_cast<int>(image.m_listFrame.size()) - 1;
       }},
      {"CropDel", [] { return new TavroImageModify_CropDel; }, CloneKind::Null, Level::Image, noParameters},
      {"CropRect", [] { return new TavroImageModify_CropRect; }, CloneKind::Null, Level::Image, noParameters,
       nullptr,
       [](TavroImage &image) {
         // The viewer changes the rectangle after the operation has saved it.
         TavroImageFrame *f = image.GetCurrentFrame();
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
  };
}

}  // namespace modifytest
