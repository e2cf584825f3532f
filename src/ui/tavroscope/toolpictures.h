// The built-in 32 x 32 button pictures of the tool panels, drawn in code. Their colour
// (192, 192, 192) is the transparent one: ToolBitmap turns it into the bitmap's mask.
#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>

enum class ToolPicture {
  CropOn,       // a dashed selection rectangle
  CropLocked,   // the same rectangle with a padlock
  ZoomIn,       // a magnifier with a plus
  ZoomOut,      // a magnifier with a minus
  RotateLeft,   // a page with an arrow turning left
  RotateRight,  // a page with an arrow turning right
  FlipHorizontal,
  FlipVertical,
  Revert,  // a circular arrow
};

constexpr int kToolPictureSize = 32;
constexpr unsigned char kToolMaskGrey = 192;

wxImage ToolPictureImage(ToolPicture picture);
wxBitmap ToolBitmap(ToolPicture picture);
