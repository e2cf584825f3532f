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
  // The main tool panel.
  FilmPositive,     // a colour slide in its mount
  FilmNegative,     // an orange negative strip
  FilmMono,         // a grey strip
  Prescan,          // an eye
  Scan,             // a film frame crossed by a scan line
  ImageAdjust,      // a colour wheel
  Calibrate,        // a bar chart with a pointer
  EjectLeft,        // a left arrow with a bar
  Backward,         // a left triangle
  Forward,          // a right triangle
  EjectRight,       // a right arrow with a bar
  Reload,           // a film magazine
  SetPosition,      // a screen showing a number sign
  GoTo,             // a slide holder with an arrow
  Preference,       // gear wheels
  AdvancedSetting,  // a lightning bolt marked FX
  UpdateChecking,   // circular arrows marked UPDATE
};

constexpr int kToolPictureSize = 32;
constexpr unsigned char kToolMaskGrey = 192;

wxImage ToolPictureImage(ToolPicture picture);
wxBitmap ToolBitmap(ToolPicture picture);

// The drop-down arrows' picture: one small down-pointing triangle, 9 x 32, with the
// same transparent colour.
constexpr int kDropTriangleWidth = 9;
wxImage DropTriangleImage();
wxBitmap DropTriangleBitmap();
