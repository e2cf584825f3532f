// The image-adjustment pages' button pictures (see iaicons.h).
#include "iaicons.h"

#include "toolpictures.h"

namespace {
// Nearest-neighbour scaling keeps the mask colour exact at the edges.
wxBitmap Sized(ToolPicture picture, int side) {
  wxImage image = ToolPictureImage(picture);
  if (side != image.GetWidth()) image = image.Scale(side, side, wxIMAGE_QUALITY_NEAREST);
  image.SetMaskColour(kToolMaskGrey, kToolMaskGrey, kToolMaskGrey);
  return wxBitmap(image);
}
}  // namespace

wxBitmap IAZoomInBitmap() {
  return Sized(ToolPicture::ZoomIn, 24);
}
wxBitmap IAZoomOutBitmap() {
  return Sized(ToolPicture::ZoomOut, 25);
}
wxBitmap IARevertBitmap() {
  return Sized(ToolPicture::Revert, 32);
}
