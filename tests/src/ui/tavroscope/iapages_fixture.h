// Two open images of three frames each, every frame's preview rendered from the
// synthetic slide film, for the image-adjustment pages' models. The hand-over's display
// steps are replaced by recorders: no display is needed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "iapagemodel.h"
#include "simfilm.h"
#include "tavroglobals.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavroimagemodify.h"

class IAPagesFixture : public ::testing::Test {
 protected:
  static constexpr int kImages = 2, kFrames = 3;

  void SetUp() override {
    ClearImageList();
    auto scene = tavro::simfilm::Scene::Create("slide-135");
    ASSERT_TRUE(scene);
    for (int i = 0; i < kImages; ++i) {
      auto image = std::make_unique<TavroImage>();
      for (int k = 0; k < kFrames; ++k) {
        image->AddFrame(200, 150, 300);
        image->m_listFrame.back()->m_imgSub = Preview(*scene, i * kFrames + k);
      }
      image->m_nCurrentFrame = 1 + i;  // frames 1 and 2 are current
      ImageList.push_back(std::move(image));
    }
    CurrentImageIndex = 0;
    m_steps.render = [this](TavroImage &image) { m_renders.push_back(&image); };
    m_steps.updatePreview = [this](TavroImage &image, int frame) { m_previews.emplace_back(&image, frame); };
  }
  void TearDown() override {
    ClearImageList();
    CurrentImageIndex = -1;
  }

  // Frame k's picture at 20 dpi as 8-bit RGB.
  static wxImage Preview(const tavro::simfilm::Scene &scene, int k) {
    const tavro::simfilm::FrameImage f = scene.RenderFrame(k % 6, 20, false);
    wxImage img(f.width, f.height, false);
    unsigned char *p = img.GetData();
    for (int i = 0; i < f.width * f.height; ++i)
      for (int c = 0; c < 3; ++c) p[i * 3 + c] = static_cast<unsigned char>(f.rgbi[i * 4 + c] >> 8);
    return img;
  }

  static TavroImage &Image(int i) { return *ImageList[i]; }
  static TavroImageFrame &Frame(int i, int k) { return **std::next(Image(i).m_listFrame.begin(), k); }
  static std::vector<TavroImageModify *> Undo(int i) {
    return {Image(i).m_listModify.begin(), Image(i).m_listModify.end()};
  }

  iapage::HandOverSteps m_steps;
  std::vector<TavroImage *> m_renders;
  std::vector<std::pair<TavroImage *, int>> m_previews;
};

// Pixels of two images equal.
inline bool SamePixels(const wxImage &a, const wxImage &b) {
  if (!a.IsOk() || !b.IsOk()) return a.IsOk() == b.IsOk();
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
  const size_t n = static_cast<size_t>(a.GetWidth()) * a.GetHeight() * 3;
  return std::equal(a.GetData(), a.GetData() + n, b.GetData());
}
